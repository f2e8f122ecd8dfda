#include "net/Mswsock.h"

#include <cstring>
#include <memory>

TmsWinsock* SocketLibrary = nullptr;

namespace {

// The binding SocketServicesStartup made; SocketLibrary points to it.
std::unique_ptr<TmsWinsock> StartedLibrary;

// Host names and address texts are handed to the library in buffers of this
// size, terminating zero included: room for any host a short string holds
// (a name of up to 253 bytes, or a bracketed IPv6 literal).
constexpr std::size_t NameBufferSize = ShortString::Capacity + 1;

template <class F> F Proc(const TmsWinsock& Library, const char* Name) {
    return reinterpret_cast<F>(Library.GetProc(Name));
}

} // namespace

TmsWinsock::TmsWinsock(uint16_t RequestedVersion) {
    TWSAData Data;
    std::memset(&Data, 0, sizeof Data);
    Load();
    if (!IsLoaded()) return; // every later operation reports "Winsock not loaded"
    try {
        // Only the result counts: the version the library settles on is its own.
        if (WSAStartup(RequestedVersion, &Data) != 0)
            throw EWinsockError("Invalid winsock version");
    } catch (...) {
        Release();
        throw;
    }
    WinsockVersion = Data.wVersion;
    WinsockHighVersion = Data.wHighVersion;
    // The texts end at their terminating zero, or at the end of their field
    // when a library leaves it out.
    Description = std::string_view(Data.szDescription,
                                   strnlen(Data.szDescription, sizeof Data.szDescription));
    SystemStatus = std::string_view(Data.szSystemStatus,
                                    strnlen(Data.szSystemStatus, sizeof Data.szSystemStatus));
    MaxSockets = Data.iMaxSockets;
    MaxUdpDg = Data.iMaxUdpDg;
}

TmsWinsock::~TmsWinsock() {
    Release();
}

void TmsWinsock::Release() noexcept {
    if (IsLoaded()) {
        try {
            WSACleanup();
        } catch (const EWinsockError&) {
            // A library without WSACleanup is still unloaded.
        }
    }
    Unload();
}

void TmsWinsock::Load() {
    Unload();
    // No system message box when the file cannot be found or opened.
    const uint32_t OldMode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
    LibraryHandle = LoadLibraryA(WinsockModuleName);
    SetErrorMode(OldMode);
}

void TmsWinsock::Unload() {
    if (!IsLoaded()) return;
    FreeLibrary(LibraryHandle);
    LibraryHandle = nullptr;
}

bool TmsWinsock::IsLoaded() const {
    return LibraryHandle != nullptr;
}

FARPROC TmsWinsock::GetProc(const char* Name) const {
    if (!IsLoaded()) throw EWinsockError("Winsock not loaded");
    FARPROC Address = GetProcAddress(LibraryHandle, Name);
    if (!Address) throw EWinsockError(std::string("Function ") + Name + " not found");
    return Address;
}

namespace {

// Copies Text into Buffer with its terminating zero. A text that does not
// fit is refused before anything is copied.
void CopyName(const TmsWinsock& Library, const std::string& Text, char (&Buffer)[NameBufferSize]) {
    if (Text.size() >= NameBufferSize) Library.CheckError(WSAENAMETOOLONG);
    std::memcpy(Buffer, Text.data(), Text.size());
    Buffer[Text.size()] = '\0';
}

} // namespace

std::string TmsWinsock::LookupHost(const std::string& Name) const {
    char Buffer[NameBufferSize];
    CopyName(*this, Name, Buffer);
    if (inet_addr(Buffer) != INADDR_NONE) return Name;
    THostEnt* Host = gethostbyname(Buffer);
    if (!Host) CheckError(WSAGetLastError());
    return HostAddress(Host);
}

bool TmsWinsock::IsDottedAddress(const std::string& Name) const {
    char Buffer[NameBufferSize];
    CopyName(*this, Name, Buffer);
    return inet_addr(Buffer) != INADDR_NONE;
}

std::string TmsWinsock::HostAddress(const THostEnt* Host) const {
    // An entry without an IPv4 address has no data of the requested type.
    if (!Host->h_addr_list || !Host->h_addr_list[0] || Host->h_length < 4) CheckError(WSANO_DATA);
    TInAddr Address;
    std::memcpy(&Address.S_addr, Host->h_addr_list[0], sizeof Address.S_addr);
    return inet_ntoa(Address);
}

uint32_t TmsWinsock::StrToAddr(const std::string& Text) const {
    char Buffer[NameBufferSize];
    CopyName(*this, Text, Buffer);
    const uint32_t Address = inet_addr(Buffer);
    if (Address == INADDR_NONE) CheckError(WSAGetLastError());
    return Address;
}

void TmsWinsock::CheckError(int32_t Code) const {
    const uint32_t Low = static_cast<uint32_t>(Code) & 0xFFFFu;
    std::string Message = SocketErrorText(Low);
    if (Message.empty()) Message = "Winsock error no " + IntToStr(Low);
    throw EWinsockError(Message, static_cast<int32_t>(Low));
}

uint16_t TmsWinsock::WSAGetSelectError(int32_t Param) {
    return static_cast<uint16_t>(static_cast<uint32_t>(Param) >> 16);
}

uint16_t TmsWinsock::WSAGetSelectEvent(int32_t Param) {
    return static_cast<uint16_t>(static_cast<uint32_t>(Param) & 0xFFFFu);
}

// A lookup's answer packs its parameter as a notification does.
uint16_t TmsWinsock::WSAGetAsyncError(int32_t Param) {
    return WSAGetSelectError(Param);
}

uint16_t TmsWinsock::WSAGetAsyncBuflen(int32_t Param) {
    return WSAGetSelectEvent(Param);
}

namespace {

// A caller's result as TSocketCallResult says: the function's own, or a copy
// of the library's text (empty for none).
template <class R> R CallResult(R Value) {
    return Value;
}

std::string CallResult(char* Text) {
    return Text ? std::string(Text) : std::string();
}

} // namespace

#define OMBREL_SOCKET_CALLER(NAME, RESULT, PARAMETERS, ARGUMENTS)                                  \
    TSocketCallResult<RESULT> TmsWinsock::NAME PARAMETERS const {                                  \
        return CallResult(Proc<WinsockProc::NAME>(*this, #NAME) ARGUMENTS);                        \
    }
OMBREL_SOCKET_EXPORTS(OMBREL_SOCKET_CALLER)
#undef OMBREL_SOCKET_CALLER

int32_t TmsWinsock::connect(TSocket S, const TSockAddrAny* Name, int32_t NameLen) const {
    // The library reads the family first and the length it implies.
    return connect(S, &Name->In, NameLen);
}

std::string TmsWinsock::inet_ntop(int32_t Family, const void* Addr) const {
    char Buffer[INET6_ADDRSTRLEN_WS] = {};
    const char* Text = inet_ntop(Family, Addr, Buffer, sizeof Buffer);
    return Text ? std::string(Text) : std::string();
}

void SocketServicesStartup() {
    if (SocketLibrary) return;
    // A module registered beforehand (a test's replacement) is used as it is.
    if (!IsModuleRegistered(WinsockModuleName)) RegisterWinsockModule();
    // When construction raises, the object is gone and SocketLibrary stays unset.
    StartedLibrary = std::make_unique<TmsWinsock>(0x0101);
    SocketLibrary = StartedLibrary.get();
}

void SocketServicesShutdown() {
    SocketLibrary = nullptr;
    StartedLibrary.reset();
}
