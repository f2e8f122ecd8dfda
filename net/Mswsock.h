#pragma once
// The one binding through which every socket-library function is called.
// The library is loaded at run time and each function is looked up by name
// at every call, so the binding keeps no state but the library handle and
// the values start-up reported.
#include "platform/rtl/ShortString.h"
#include "platform/rtl/SysUtils.h"
#include "platform/winsock/Winsock.h"

#include <cstdint>
#include <string>
#include <utility>

// A failure of the socket library. Code is the library's error code (its
// low 16 bits, WSAECONNREFUSED and the like) where the failure has one, so
// that code above can tell a lookup from a connection without reading the
// text; 0 for the binding's own failures ("Winsock not loaded").
class EWinsockError : public Exception {
public:
    explicit EWinsockError(std::string Msg, int32_t ACode = 0)
        : Exception(std::move(Msg)), Code(ACode) {}
    int32_t Code;
};

// The text users read for a socket error code (only its low 16 bits count):
// the stored text, or the empty text when there is none.
std::string SocketErrorText(uint32_t Code);

// What the binding's caller of a function returns: the function's result,
// or, for a text in the library's own buffer (char*, overwritten by its next
// call), a copy of it.
template <class R> struct TSocketCallResultOf { using Type = R; };
template <> struct TSocketCallResultOf<char*> { using Type = std::string; };
template <class R> using TSocketCallResult = typename TSocketCallResultOf<R>::Type;

// A declaration of the binding's caller of each function.
#define OMBREL_SOCKET_CALLER(NAME, RESULT, PARAMETERS, ARGUMENTS)                                  \
    TSocketCallResult<RESULT> NAME PARAMETERS const;

class TmsWinsock {
public:
    explicit TmsWinsock(uint16_t RequestedVersion);
    virtual ~TmsWinsock();
    TmsWinsock(const TmsWinsock&) = delete;
    TmsWinsock& operator=(const TmsWinsock&) = delete;

    void Load();
    void Unload();
    bool IsLoaded() const;
    FARPROC GetProc(const char* Name) const;

    // Host name or dotted address to dotted address; raises EWinsockError.
    // Both take texts of at most 255 bytes (a buffer of 256 with its
    // terminating zero, so every host a short string holds) and refuse
    // longer ones with the text of WSAENAMETOOLONG.
    std::string LookupHost(const std::string& Name) const;
    // Whether Name is a dotted address, which is taken as it stands without a
    // lookup; raises for a name longer than 255 bytes, as LookupHost does.
    bool IsDottedAddress(const std::string& Name) const;
    // The first IPv4 address of a host entry as dotted text; raises the text
    // of WSANO_DATA for an entry without one.
    std::string HostAddress(const THostEnt* Host) const;
    // Dotted address to a 32-bit address in network byte order.
    uint32_t StrToAddr(const std::string& Text) const;
    [[noreturn]] void CheckError(int32_t Code) const;
    static uint16_t WSAGetSelectError(int32_t Param);
    static uint16_t WSAGetSelectEvent(int32_t Param);
    // The halves of an asynchronous lookup's answer: the error (0 = none)
    // and the bytes of the buffer used (needed, with WSAENOBUFS).
    static uint16_t WSAGetAsyncError(int32_t Param);
    static uint16_t WSAGetAsyncBuflen(int32_t Param);

    // The library's functions, under their own names, each looked up at every
    // call; results unchanged but for a text in the library's own buffer,
    // which is copied at once (inet_ntoa).
    OMBREL_SOCKET_EXPORTS(OMBREL_SOCKET_CALLER)
    // connect with an address of either family.
    int32_t connect(TSocket S, const TSockAddrAny* Name, int32_t NameLen) const;
    // The address's text, copied; empty when the library refuses it.
    std::string inet_ntop(int32_t Family, const void* Addr) const;

    // The loaded library; none when it could not be loaded.
    HMODULE GetLibraryHandle() const { return LibraryHandle; }
    // What the library reported at start-up.
    uint16_t GetWinsockVersion() const { return WinsockVersion; }
    uint16_t GetWinsockHighVersion() const { return WinsockHighVersion; }
    const ShortString& GetDescription() const { return Description; }
    const ShortString& GetSystemStatus() const { return SystemStatus; }
    uint16_t GetMaxSockets() const { return MaxSockets; }
    uint16_t GetMaxUdpDg() const { return MaxUdpDg; }

private:
    // The destruction steps, also run when construction fails: clean up
    // (result ignored) if loaded, then unload. Raises nothing.
    void Release() noexcept;

    HMODULE LibraryHandle = nullptr;
    uint16_t WinsockVersion = 0;
    uint16_t WinsockHighVersion = 0;
    ShortString Description;
    ShortString SystemStatus;
    uint16_t MaxSockets = 0;
    uint16_t MaxUdpDg = 0;
};
#undef OMBREL_SOCKET_CALLER

// The one binding; set by SocketServicesStartup, cleared by its shut-down.
extern TmsWinsock* SocketLibrary;

// Start-up of the socket services: registers the library module (unless a
// module of that name is already there) and creates SocketLibrary for
// version 1.1. Raises "Invalid winsock version" when the library refuses to
// start; then SocketLibrary stays unset.
void SocketServicesStartup();
// Destroys SocketLibrary (cleaning up and unloading the library).
void SocketServicesShutdown();
