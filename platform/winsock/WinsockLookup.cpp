// Name lookups of the module "wsock32.dll": the resolver behind
// gethostbyname, and the asynchronous WSAAsyncGetHostByName and
// WSAAsyncGetAddrInfo with WSACancelAsyncRequest.
//
// The resolver (getaddrinfo, or a test's stand-in) may block for as long as
// the name servers take, and nothing can interrupt it, so an asynchronous
// lookup runs it on a lookup thread. The lookup threads touch nothing of the
// GUI thread's: they take names from a queue, put the answers in another and
// wake the GUI thread through an eventfd that a QSocketNotifier watches.
// There, in the order the answers came, an answer whose request still stands
// is copied into its caller's buffer and posted to its window; an answer to a
// withdrawn request is dropped. The caller's buffer is therefore written only
// on the GUI thread, only while the request stands, and never after
// WSACancelAsyncRequest or the last WSACleanup.
//
// A withdrawn lookup may keep its thread inside the resolver for as long as
// the name servers take, so a lookup never waits for another: a queued name
// that no idle thread will take starts a thread of its own, up to
// WinsockLookupThreads of them. Only while that many are all inside the
// resolver does a new name wait, for the first of them to come back. The
// threads stay for the next lookups once started.
//
// The threads are detached and the state they share is never destroyed, so
// a resolver call that never returns neither keeps the program from exiting
// nor finds its state gone when it does return. Names that need no resolver
// (an address literal, "localhost", a name under "invalid") are answered on
// the GUI thread without the queue, at the next pump.
#include "platform/winsock/WinsockLookup.h"

#include "platform/rtl/SysUtils.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Whether Name is the label Label (lower case) or ends with it as its last
// label, in any letter case; a final "." of a fully qualified name aside.
bool EndsWithLabel(std::string_view Name, std::string_view Label) {
    if (Name.ends_with('.')) Name.remove_suffix(1);
    const std::string Lower = LowerCase(Name);
    return Lower == Label || Lower.ends_with("." + std::string(Label));
}

int32_t GaiToWsa(int Code) {
    switch (Code) {
    case EAI_NONAME:
        return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        return WSATRY_AGAIN;
    case EAI_FAIL:
        return WSANO_RECOVERY;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
        return WSANO_DATA;
#endif
    case EAI_MEMORY:
        return WSAENOBUFS;
    default:
        return WSANO_RECOVERY;
    }
}

int32_t SystemResolve(const std::string& Name, int32_t Family,
                      std::vector<TResolvedAddress>& Addresses) {
    addrinfo Hints{};
    Hints.ai_family = Family == AF_INET_WS ? AF_INET : AF_UNSPEC;
    Hints.ai_socktype = SOCK_STREAM;
    // Only the families this host has addresses of: an IPv6 address is
    // worth trying only where IPv6 is configured.
    if (Family != AF_INET_WS) Hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* Result = nullptr;
    const int Code = getaddrinfo(Name.c_str(), nullptr, &Hints, &Result);
    if (Code != 0) return GaiToWsa(Code);
    for (addrinfo* A = Result; A; A = A->ai_next) {
        if (!A->ai_addr) continue;
        TResolvedAddress Address;
        if (A->ai_family == AF_INET) {
            Address.Family = AF_INET_WS;
            std::memcpy(Address.Bytes,
                        &reinterpret_cast<const sockaddr_in*>(A->ai_addr)->sin_addr.s_addr, 4);
        } else if (A->ai_family == AF_INET6) {
            const auto* In6 = reinterpret_cast<const sockaddr_in6*>(A->ai_addr);
            Address.Family = AF_INET6_WS;
            std::memcpy(Address.Bytes, In6->sin6_addr.s6_addr, 16);
            Address.ScopeId = In6->sin6_scope_id;
        } else {
            continue;
        }
        Addresses.push_back(Address);
    }
    freeaddrinfo(Result);
    return 0;
}

bool SameAddress(const TResolvedAddress& A, const TResolvedAddress& B) {
    return A.Family == B.Family && A.ScopeId == B.ScopeId &&
           std::memcmp(A.Bytes, B.Bytes, A.Family == AF_INET6_WS ? 16 : 4) == 0;
}

// An address literal of either family, as an address list answers it.
bool ParseLiteral(const std::string& Name, TResolvedAddress& Address) {
    if (inet_pton(AF_INET6, Name.c_str(), Address.Bytes) == 1) {
        Address.Family = AF_INET6_WS;
        return true;
    }
    if (inet_pton(AF_INET, Name.c_str(), Address.Bytes) == 1) {
        Address.Family = AF_INET_WS;
        return true;
    }
    return false;
}

using ResolverPtr = std::shared_ptr<const TWinsockResolver>;

// The answer for the names that need no resolver: an empty name, a name
// under "invalid" or "localhost", or an address literal of the family.
// Nothing for any other name.
std::optional<int32_t> AnswerWithoutResolver(const std::string& Name, int32_t Family,
                                             std::vector<TResolvedAddress>& Addresses) {
    Addresses.clear();
    // Names under "invalid" never resolve and "localhost" is the loopback
    // address, without asking anyone (RFC 6761, sections 6.3 and 6.4). An
    // address list has both loopback addresses, the IPv4 one first, so that
    // a server that answered there before still answers the first attempt.
    if (Name.empty() || EndsWithLabel(Name, "invalid")) return WSAHOST_NOT_FOUND;
    if (EndsWithLabel(Name, "localhost")) {
        TResolvedAddress V4;
        const uint32_t Loopback = htonl(INADDR_LOOPBACK);
        std::memcpy(V4.Bytes, &Loopback, 4);
        Addresses.push_back(V4);
        if (Family != AF_INET_WS) {
            TResolvedAddress V6;
            V6.Family = AF_INET6_WS;
            V6.Bytes[15] = 1;
            Addresses.push_back(V6);
        }
        return 0;
    }
    TResolvedAddress Literal;
    if (Family == AF_INET_WS ? inet_pton(AF_INET, Name.c_str(), Literal.Bytes) == 1
                             : ParseLiteral(Name, Literal)) {
        Addresses.push_back(Literal);
        return 0;
    }
    return std::nullopt;
}

// Runs on whichever thread asks: the special names, then the resolver.
int32_t Resolve(const std::string& Name, int32_t Family, std::vector<TResolvedAddress>& Addresses,
                const ResolverPtr& Resolver) {
    if (const std::optional<int32_t> Code = AnswerWithoutResolver(Name, Family, Addresses))
        return *Code;
    int32_t Code = 0;
    try {
        Code = Resolver ? (*Resolver)(Name, Family, Addresses)
                        : SystemResolve(Name, Family, Addresses);
    } catch (...) {
        // A resolver that fails in any way is a lookup that failed, and it
        // is answered so: no exception may leave the lookup thread.
        Code = WSANO_RECOVERY;
    }
    if (Code != 0) {
        Addresses.clear();
        return Code;
    }
    std::vector<TResolvedAddress> Unique;
    for (const TResolvedAddress& A : Addresses) {
        const bool Wanted = Family == AF_INET_WS
                                ? A.Family == AF_INET_WS
                                : A.Family == AF_INET_WS || A.Family == AF_INET6_WS;
        if (Wanted && std::none_of(Unique.begin(), Unique.end(),
                                   [&](const TResolvedAddress& U) { return SameAddress(U, A); }))
            Unique.push_back(A);
    }
    Addresses = std::move(Unique);
    return Addresses.empty() ? WSANO_DATA : 0;
}

// What an asynchronous lookup answers with.
enum class AnswerKind { HostEntry, AddressList };

struct Job {
    TAsyncHandle Handle = 0;
    std::string Name;
    AnswerKind Kind = AnswerKind::HostEntry;
    ResolverPtr Resolver; // the one set when the lookup started
};

struct Answer {
    TAsyncHandle Handle = 0;
    std::string Name;
    AnswerKind Kind = AnswerKind::HostEntry;
    int32_t Error = 0;
    std::vector<TResolvedAddress> Addresses;
};

// A request as its caller made it.
struct Request {
    HWND Window = nullptr;
    uint32_t Msg = 0;
    char* Buffer = nullptr;
    int32_t BufLen = 0;
};

class Lookups {
public:
    // Never destroyed: a lookup thread may still use it during and after
    // static destruction.
    static Lookups& Get() {
        static Lookups* Instance = new Lookups;
        return *Instance;
    }

    // Shared with the lookup threads, under Mutex.
    std::mutex Mutex;
    std::condition_variable Work;
    std::deque<Job> Jobs;
    std::deque<Answer> Answers;
    ResolverPtr Resolver; // none: the system's
    int Threads = 0;      // lookup threads started
    int Idle = 0;         // of them, those waiting for a job
    int WakeFd = -1;      // set before the first thread starts, never changed

    // The GUI thread's alone.
    std::map<TAsyncHandle, Request> Pending;
    TAsyncHandle NextHandle = 1;
    // Lookups whose answer has not been dealt with yet: queued, in the
    // resolver or waiting for the GUI thread, withdrawn ones included.
    int32_t Outstanding = 0;

    bool EnsureWatcher() {
        if (WakeFd < 0) WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (WakeFd < 0) return false;
        if (!Notifier) {
            QCoreApplication* App = QCoreApplication::instance();
            if (!App) return false;
            Notifier = new QSocketNotifier(WakeFd, QSocketNotifier::Read, App);
            QObject::connect(Notifier, &QSocketNotifier::activated, Notifier,
                             [] { Lookups::Get().DeliverAnswers(); });
        }
        return true;
    }

    // Queues J for a lookup thread, and starts one unless an idle one is
    // left for every queued job or the threads are all there. False, with
    // nothing queued, when there is no thread and none can be started.
    bool Queue(Job J) {
        {
            const std::lock_guard Lock(Mutex);
            Jobs.push_back(std::move(J));
            if (Jobs.size() > static_cast<std::size_t>(Idle) && Threads < WinsockLookupThreads) {
                try {
                    std::thread([this] { RunLookups(); }).detach();
                    ++Threads;
                } catch (const std::exception&) {
                    if (Threads == 0) {
                        Jobs.pop_back();
                        return false;
                    }
                    // The threads there take it when one is free.
                }
            }
        }
        Work.notify_one();
        ++Outstanding;
        return true;
    }

    TAsyncHandle NewHandle() {
        while (NextHandle == 0 || Pending.count(NextHandle) != 0)
            ++NextHandle;
        return NextHandle++;
    }

    void Withdraw(TAsyncHandle Handle) {
        Pending.erase(Handle);
        const std::lock_guard Lock(Mutex);
        const auto Kept = std::remove_if(Jobs.begin(), Jobs.end(),
                                         [&](const Job& J) { return J.Handle == Handle; });
        Outstanding -= static_cast<int32_t>(Jobs.end() - Kept);
        Jobs.erase(Kept, Jobs.end());
    }

    void WithdrawAll() {
        Pending.clear();
        const std::lock_guard Lock(Mutex);
        Outstanding -= static_cast<int32_t>(Jobs.size());
        Jobs.clear();
    }

    // Queues A for the GUI thread and wakes it; any thread.
    void PostAnswer(Answer A) {
        {
            const std::lock_guard Lock(Mutex);
            Answers.push_back(std::move(A));
        }
        const uint64_t One = 1;
        if (write(WakeFd, &One, sizeof One) < 0) {
            // The counter is full only if nobody reads it; the answer stays queued.
        }
    }

    // An answer made on the GUI thread, delivered at the next pump.
    void AnswerAtOnce(Answer A) {
        ++Outstanding;
        PostAnswer(std::move(A));
    }

private:
    // A lookup thread: one name at a time, for as long as the program runs.
    void RunLookups() {
        std::unique_lock Lock(Mutex);
        for (;;) {
            ++Idle;
            Work.wait(Lock, [this] { return !Jobs.empty(); });
            --Idle;
            Job Next = std::move(Jobs.front());
            Jobs.pop_front();
            Lock.unlock();
            Answer A;
            A.Handle = Next.Handle;
            A.Name = std::move(Next.Name);
            A.Kind = Next.Kind;
            A.Error = Resolve(A.Name, A.Kind == AnswerKind::HostEntry ? AF_INET_WS : AF_UNSPEC_WS,
                              A.Addresses, Next.Resolver);
            Next.Resolver.reset();
            PostAnswer(std::move(A));
            Lock.lock();
        }
    }

    // The GUI thread, woken by a lookup thread or by an answer made there.
    void DeliverAnswers() {
        uint64_t Count = 0;
        if (read(WakeFd, &Count, sizeof Count) < 0) {
            // Nothing was signalled: a spurious wake-up.
        }
        std::deque<Answer> Ready;
        {
            const std::lock_guard Lock(Mutex);
            Ready.swap(Answers);
        }
        for (const Answer& A : Ready) {
            --Outstanding;
            Deliver(A);
        }
    }

    // The bytes a host entry of A takes in its caller's buffer: the entry, an
    // empty alias list, the address list with its terminating null, the
    // addresses and the name with its terminating zero.
    static std::size_t EntrySize(const Answer& A) {
        return sizeof(THostEnt) + sizeof(char*) + (A.Addresses.size() + 1) * sizeof(char*) +
               A.Addresses.size() * 4 + A.Name.size() + 1;
    }

    static void WriteEntry(char* Buffer, const Answer& A) {
        char* const Aliases = Buffer + sizeof(THostEnt);
        char* const List = Aliases + sizeof(char*);
        char* const Bytes = List + (A.Addresses.size() + 1) * sizeof(char*);
        char* const Name = Bytes + A.Addresses.size() * 4;
        char* const Null = nullptr;
        std::memcpy(Aliases, &Null, sizeof Null);
        for (std::size_t I = 0; I < A.Addresses.size(); ++I) {
            char* const Address = Bytes + I * 4;
            std::memcpy(Address, A.Addresses[I].Bytes, 4);
            std::memcpy(List + I * sizeof(char*), &Address, sizeof Address);
        }
        std::memcpy(List + A.Addresses.size() * sizeof(char*), &Null, sizeof Null);
        std::memcpy(Name, A.Name.c_str(), A.Name.size() + 1);
        THostEnt Entry{};
        Entry.h_name = Name;
        Entry.h_aliases = reinterpret_cast<char**>(Aliases);
        Entry.h_addrtype = AF_INET_WS;
        Entry.h_length = 4;
        Entry.h_addr_list = reinterpret_cast<char**>(List);
        std::memcpy(Buffer, &Entry, sizeof Entry);
    }

    // An address list: for each address its entry and its socket address
    // (both sizes multiples of 8, so every entry stays aligned), then the
    // name with its terminating zero.
    static constexpr std::size_t ListSlot = sizeof(TAddrInfo) + sizeof(TSockAddrIn6) + 4;
    static_assert(ListSlot % alignof(TAddrInfo) == 0);

    static std::size_t ListSize(const Answer& A) {
        return A.Addresses.size() * ListSlot + A.Name.size() + 1;
    }

    static void WriteList(char* Buffer, const Answer& A) {
        char* const Name = Buffer + A.Addresses.size() * ListSlot;
        std::memcpy(Name, A.Name.c_str(), A.Name.size() + 1);
        for (std::size_t I = 0; I < A.Addresses.size(); ++I) {
            const TResolvedAddress& R = A.Addresses[I];
            char* const Slot = Buffer + I * ListSlot;
            char* const Address = Slot + sizeof(TAddrInfo);
            TAddrInfo Info{};
            Info.ai_family = R.Family;
            Info.ai_socktype = SOCK_STREAM_WS;
            Info.ai_protocol = IPPROTO_TCP;
            Info.ai_canonname = I == 0 ? Name : nullptr;
            Info.ai_addr = reinterpret_cast<TSockAddr*>(Address);
            Info.ai_next = I + 1 < A.Addresses.size()
                               ? reinterpret_cast<TAddrInfo*>(Slot + ListSlot)
                               : nullptr;
            if (R.Family == AF_INET6_WS) {
                TSockAddrIn6 In6{};
                In6.sin6_family = static_cast<int16_t>(AF_INET6_WS);
                std::memcpy(In6.sin6_addr.Byte, R.Bytes, 16);
                In6.sin6_scope_id = R.ScopeId;
                Info.ai_addrlen = sizeof In6;
                std::memcpy(Address, &In6, sizeof In6);
            } else {
                TSockAddrIn In{};
                In.sin_family = static_cast<int16_t>(AF_INET_WS);
                std::memcpy(&In.sin_addr.S_addr, R.Bytes, 4);
                Info.ai_addrlen = sizeof In;
                std::memcpy(Address, &In, sizeof In);
            }
            std::memcpy(Slot, &Info, sizeof Info);
        }
    }

    void Deliver(const Answer& Found) {
        const auto It = Pending.find(Found.Handle);
        if (It == Pending.end()) return; // withdrawn: the answer reaches nothing
        const Request R = It->second;
        Pending.erase(It);
        int32_t Error = Found.Error;
        std::size_t Length = 0;
        Answer A = Found;
        if (Error == 0) {
            const bool List = A.Kind == AnswerKind::AddressList;
            const auto SizeOf = [List](const Answer& Of) {
                return List ? ListSize(Of) : EntrySize(Of);
            };
            const std::size_t Room = static_cast<std::size_t>(R.BufLen);
            // A buffer too small for all addresses takes the first ones that
            // fit; one too small for even one gets the size all would need.
            Length = SizeOf(A);
            while (Length > Room && A.Addresses.size() > 1) {
                A.Addresses.pop_back();
                Length = SizeOf(A);
            }
            if (Length > Room) {
                Error = WSAENOBUFS;
                Length = SizeOf(Found);
            } else if (List)
                WriteList(R.Buffer, A);
            else
                WriteEntry(R.Buffer, A);
        }
        const uint32_t Param = (static_cast<uint32_t>(Error & 0xFFFF) << 16) |
                               static_cast<uint32_t>(std::min<std::size_t>(Length, 0xFFFF));
        PostMessageA(R.Window, R.Msg, A.Handle, static_cast<int32_t>(Param));
    }

    QPointer<QSocketNotifier> Notifier;
};

} // namespace

namespace winsock_module {

int32_t ResolveName(const char* Name, std::vector<TInAddr>& Addresses) {
    Lookups& L = Lookups::Get();
    ResolverPtr Current;
    {
        const std::lock_guard Lock(L.Mutex);
        Current = L.Resolver;
    }
    std::vector<TResolvedAddress> Found;
    const int32_t Code = Resolve(Name, AF_INET_WS, Found, Current);
    Addresses.clear();
    for (const TResolvedAddress& A : Found) {
        TInAddr Address{};
        std::memcpy(&Address.S_addr, A.Bytes, 4);
        Addresses.push_back(Address);
    }
    return Code;
}

void CancelAllLookups() {
    Lookups::Get().WithdrawAll();
}

namespace {

TAsyncHandle StartLookup(AnswerKind Kind, HWND Window, uint32_t Msg, const char* Name, char* Buf,
                         int32_t BufLen) {
    Lookups& L = Lookups::Get();
    const std::size_t Alignment =
        Kind == AnswerKind::HostEntry ? alignof(THostEnt) : alignof(TAddrInfo);
    int32_t Code = 0;
    if (!IsStarted())
        Code = WSANOTINITIALISED;
    else if (!Name || !Buf || reinterpret_cast<uintptr_t>(Buf) % Alignment != 0)
        Code = WSAEFAULT; // the entry is laid out at the start of the buffer
    else if (BufLen < 0 || !IsWindow(Window))
        Code = WSAEINVAL;
    else if (!L.EnsureWatcher())
        Code = WSASYSNOTREADY;
    if (Code != 0) {
        SetLastError(Code);
        return 0;
    }
    const TAsyncHandle Handle = L.NewHandle();
    const int32_t Family = Kind == AnswerKind::HostEntry ? AF_INET_WS : AF_UNSPEC_WS;
    Answer A{Handle, Name, Kind, 0, {}};
    if (const std::optional<int32_t> AtOnce = AnswerWithoutResolver(Name, Family, A.Addresses)) {
        // Answered here and delivered at the next pump, never queued behind
        // a slow lookup.
        A.Error = *AtOnce;
        L.AnswerAtOnce(std::move(A));
    } else {
        ResolverPtr Current;
        {
            const std::lock_guard Lock(L.Mutex);
            Current = L.Resolver;
        }
        if (!L.Queue(Job{Handle, Name, Kind, std::move(Current)})) {
            SetLastError(WSASYSNOTREADY);
            return 0;
        }
    }
    L.Pending[Handle] = Request{Window, Msg, Buf, BufLen};
    SetLastError(0);
    return Handle;
}

} // namespace

TAsyncHandle AsyncGetHostByName(HWND Window, uint32_t Msg, const char* Name, char* Buf,
                                int32_t BufLen) {
    return StartLookup(AnswerKind::HostEntry, Window, Msg, Name, Buf, BufLen);
}

TAsyncHandle AsyncGetAddrInfo(HWND Window, uint32_t Msg, const char* Name, char* Buf,
                              int32_t BufLen) {
    return StartLookup(AnswerKind::AddressList, Window, Msg, Name, Buf, BufLen);
}

int32_t CancelAsyncRequest(TAsyncHandle AsyncTaskHandle) {
    Lookups& L = Lookups::Get();
    if (!IsStarted()) {
        SetLastError(WSANOTINITIALISED);
        return SOCKET_ERROR;
    }
    if (L.Pending.count(AsyncTaskHandle) == 0) {
        // A handle once given out has been answered (or withdrawn) already.
        const bool Known = AsyncTaskHandle != 0 && AsyncTaskHandle < L.NextHandle;
        SetLastError(Known ? WSAEALREADY : WSAEINVAL);
        return SOCKET_ERROR;
    }
    L.Withdraw(AsyncTaskHandle);
    SetLastError(0);
    return 0;
}

} // namespace winsock_module

TWinsockResolver SetWinsockResolverForTesting(TWinsockResolver Resolver) {
    Lookups& L = Lookups::Get();
    ResolverPtr Next =
        Resolver ? std::make_shared<const TWinsockResolver>(std::move(Resolver)) : ResolverPtr();
    const std::lock_guard Lock(L.Mutex);
    ResolverPtr Previous = std::exchange(L.Resolver, std::move(Next));
    return Previous ? *Previous : TWinsockResolver();
}

int32_t WinsockLookupsOutstandingForTesting() {
    return Lookups::Get().Outstanding;
}
