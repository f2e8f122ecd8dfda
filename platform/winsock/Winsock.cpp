// The module "wsock32.dll": Winsock 1.1 over POSIX sockets, on the one GUI
// thread, with the Winsock 2 pieces of IPv6 (AF_INET6 sockets, inet_pton
// and inet_ntop, the address-list lookup). Handles are the file descriptors; only sockets made by
// this module are known to it, so a call on any other handle fails with WSAENOTSOCK.
//
// Asynchronous select is one epoll set watched by a QSocketNotifier. A
// registered socket stays in the set, edge-triggered, for as long as it can
// report anything: readiness wakes the event loop once per change (new data,
// space after a full buffer, the end), never again for a condition already
// seen. Which of those changes become messages is decided here in user
// space by Winsock's re-arm rules, so arming and re-arming cost no system
// call. A message goes out through the window queue, which tells the module
// when it has been delivered: a socket has at most one message of each kind
// waiting in the queue.
//
// Name lookups, gethostbyname's resolver and the asynchronous lookup, are in
// WinsockLookup.cpp.
#include "platform/winsock/Winsock.h"

#include "platform/winsock/WinsockLookup.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

thread_local int32_t LastError = 0;

// A recv for less than this is served from the socket's read-ahead; a larger
// one with nothing held goes straight to the caller's buffer.
constexpr std::size_t ReadAhead = 16384;

int32_t Fail(int32_t Code) {
    LastError = Code;
    return SOCKET_ERROR;
}

void Succeed() {
    LastError = 0;
}

int32_t ErrnoToWsa(int E) {
    switch (E) {
    case EAGAIN:
    case EINPROGRESS:
        return WSAEWOULDBLOCK; // EWOULDBLOCK is EAGAIN here
    case EALREADY:
        return WSAEALREADY;
    case EINTR:
        return WSAEINTR;
    case EBADF:
    case ENOTSOCK:
        return WSAENOTSOCK;
    case EACCES:
    case EPERM:
        return WSAEACCES;
    case EFAULT:
        return WSAEFAULT;
    case EINVAL:
        return WSAEINVAL;
    case EMFILE:
    case ENFILE:
        return WSAEMFILE;
    case EDESTADDRREQ:
        return WSAEDESTADDRREQ;
    case EMSGSIZE:
        return WSAEMSGSIZE;
    case EPROTOTYPE:
        return WSAEPROTOTYPE;
    case ENOPROTOOPT:
        return WSAENOPROTOOPT;
    case EPROTONOSUPPORT:
        return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT:
        return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP:
        return WSAEOPNOTSUPP;
    case EPFNOSUPPORT:
        return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT:
        return WSAEAFNOSUPPORT;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case ENETDOWN:
        return WSAENETDOWN;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case ENETRESET:
        return WSAENETRESET;
    case ECONNABORTED:
        return WSAECONNABORTED;
    case ECONNRESET:
    // A reset that comes after the peer's FIN is reported by the system as
    // EPIPE, to a send and as the socket's error; this library never shuts
    // a socket's sending side down itself, so for it EPIPE is always that
    // reset.
    case EPIPE:
        return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
        return WSAENOBUFS;
    case EISCONN:
        return WSAEISCONN;
    case ENOTCONN:
        return WSAENOTCONN;
    case ESHUTDOWN:
        return WSAESHUTDOWN;
    case ETOOMANYREFS:
        return WSAETOOMANYREFS;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case ELOOP:
        return WSAELOOP;
    case ENAMETOOLONG:
        return WSAENAMETOOLONG;
    case EHOSTDOWN:
        return WSAEHOSTDOWN;
    case EHOSTUNREACH:
        return WSAEHOSTUNREACH;
    case ENOTEMPTY:
        return WSAENOTEMPTY;
    case EUSERS:
        return WSAEUSERS;
    case EDQUOT:
        return WSAEDQUOT;
    case ESTALE:
        return WSAESTALE;
    case EREMOTE:
        return WSAEREMOTE;
    default:
        return WSAEINVAL;
    }
}

// The test seam's faults: every Nth system read or write of a socket fails
// with EINTR, fails with EAGAIN (non-blocking only) or moves at most half of
// what it was asked for, in turn. 0: none.
int32_t FaultEvery = 0;
uint64_t FaultCalls = 0;
int FaultNext = 0;

enum class Fault { None, Interrupt, WouldBlock, Short };

Fault NextFault(int Fd) {
    if (FaultEvery <= 0 || ++FaultCalls % static_cast<uint64_t>(FaultEvery) != 0)
        return Fault::None;
    const int Kind = FaultNext++ % 3;
    if (Kind == 0) return Fault::Interrupt;
    if (Kind == 1) return (fcntl(Fd, F_GETFL) & O_NONBLOCK) ? Fault::WouldBlock : Fault::Short;
    return Fault::Short;
}

// One system call of a socket's transfer, with the seam's fault, if any, in
// front of it; Call(Length) makes the call. A fault that fails the call
// returns -1 with errno set, as the system's own failure would.
template <typename F> ssize_t Faulted(int Fd, std::size_t Length, F Call) {
    switch (NextFault(Fd)) {
    case Fault::Interrupt:
        errno = EINTR;
        return -1;
    case Fault::WouldBlock:
        errno = EAGAIN;
        return -1;
    case Fault::Short:
        return Call(Length > 1 ? Length / 2 : Length);
    case Fault::None:
        break;
    }
    return Call(Length);
}

// An interrupted call is made again: a signal is no failure of the transfer.
template <typename F> ssize_t Retried(int Fd, std::size_t Length, F Call) {
    for (;;) {
        const ssize_t Result = Faulted(Fd, Length, Call);
        if (Result >= 0 || errno != EINTR) return Result;
    }
}

// Whether the socket is ready for Events (POLLIN, POLLOUT) now, without waiting.
bool ReadyNow(int Fd, short Events) {
    pollfd P{Fd, Events, 0};
    int Result = 0;
    do {
        Result = ::poll(&P, 1, 0);
    } while (Result < 0 && errno == EINTR);
    return Result > 0 && (P.revents & Events) != 0;
}

// What the module knows about one of its sockets.
struct SocketState {
    int Fd = -1;
    int32_t Family = AF_INET_WS; // AF_INET_WS or AF_INET6_WS
    uint32_t Serial = 0;         // tells a reused descriptor from its predecessor
    // The registration of WSAAsyncSelect; Mask 0 = none.
    HWND Window = nullptr;
    uint32_t Msg = 0;
    int32_t Mask = 0;
    bool Connecting = false; // a connect is under way, FD_CONNECT not yet posted
    bool Connected = false;
    // Winsock reports each of these once and waits for the call that re-arms it.
    bool ReadArmed = true;   // FD_READ; re-armed by recv
    bool WriteArmed = false; // FD_WRITE; re-armed by a send that would block
    bool OobArmed = true;    // FD_OOB; re-armed by recv
    bool PeerClosed = false; // FD_CLOSE has been reported (or would have been)
    bool ReadDone = false;   // end of stream seen with nothing left to read
    bool Parked = false;     // hung up: nothing more can ever be reported
    // A reset seen by the module; later calls report it instead of a quiet
    // end of stream, as Winsock does.
    int32_t StickyError = 0;
    bool InEpoll = false;
    uint32_t Watched = 0;
    // Bytes read from the system ahead of the caller, [RxStart, RxEnd) of
    // Rx: a small recv is served from here, so that a line or a chunk-size
    // line costs no system call of its own. A recv still returns only bytes
    // that had arrived, never waits for more than Winsock would, and a peek
    // or FIONREAD sees these bytes as waiting.
    std::vector<char> Rx;
    std::size_t RxStart = 0;
    std::size_t RxEnd = 0;
    // The system may hold bytes beyond these: its last read filled all it
    // was asked for or counted bytes left, or data arrived since.
    bool MayHoldMore = true;
    // Reads count the bytes they leave in the system (TCP_INQ), and the last
    // one counted some for certain: no FIONREAD needs to ask.
    bool CountsLeft = false;
    bool LeftCounted = false;
    // The registration the socket's messages belong to, and the kinds of
    // message (FD_ bits) of it posted and not yet delivered.
    uint32_t Registration = 0;
    int32_t Queued = 0;
};

struct HostEntry {
    std::string Name;
    std::vector<TInAddr> Addresses;
    std::vector<char*> AddressList;
    char* Aliases[1] = {nullptr};
    THostEnt Entry{};
};

// The socket's error, taken (so the system reports it once), or 0.
int PendingError(int Fd) {
    int Error = 0;
    socklen_t Length = sizeof Error;
    if (getsockopt(Fd, SOL_SOCKET, SO_ERROR, &Error, &Length) != 0) return errno;
    return Error;
}

class Library {
public:
    // Never destroyed: sockets and the notifier may outlive static destruction.
    static Library& Get() {
        static Library* Instance = new Library;
        return *Instance;
    }

    int StartupCount = 0;
    std::map<TSocket, SocketState> Sockets;
    uint32_t NextSerial = 1;
    HostEntry Host;
    char NtoaText[16] = {};

    SocketState* Find(TSocket S) {
        if (StartupCount == 0) {
            Fail(WSANOTINITIALISED);
            return nullptr;
        }
        auto It = Sockets.find(S);
        if (It == Sockets.end()) {
            Fail(WSAENOTSOCK);
            return nullptr;
        }
        return &It->second;
    }

    bool EnsureWatcher() {
        if (EpollFd < 0) EpollFd = epoll_create1(EPOLL_CLOEXEC);
        if (EpollFd < 0) return false;
        if (!Notifier) {
            QCoreApplication* App = QCoreApplication::instance();
            if (!App) return false;
            Notifier = new QSocketNotifier(EpollFd, QSocketNotifier::Read, App);
            QObject::connect(Notifier, &QSocketNotifier::activated, Notifier,
                             [] { Library::Get().OnReady(); });
        }
        return true;
    }

    // Brings the socket's epoll entry in line with its registration: in the
    // set while it is registered and can still report something. Fresh
    // re-adds it even when nothing changed, so that what already holds is
    // reported again.
    void Sync(SocketState& S, bool Fresh = false) {
        const bool Want = S.Mask != 0 && (S.Connecting || S.Connected) && !S.Parked;
        if (!Want || EpollFd < 0) {
            if (S.InEpoll) epoll_ctl(EpollFd, EPOLL_CTL_DEL, S.Fd, nullptr);
            S.InEpoll = false;
            S.Watched = 0;
            return;
        }
        // The end of the stream is watched whatever the mask, so that it is known.
        const uint32_t Events = S.Connecting
                                    ? (EPOLLOUT | EPOLLET)
                                    : (EPOLLIN | EPOLLOUT | EPOLLPRI | EPOLLRDHUP | EPOLLET);
        if (S.InEpoll && Events == S.Watched && !Fresh) return;
        epoll_event E{};
        E.events = Events;
        E.data.u64 = (static_cast<uint64_t>(S.Serial) << 32) | static_cast<uint32_t>(S.Fd);
        // A modification, like an addition, reports at once what holds now.
        if (S.InEpoll) {
            epoll_ctl(EpollFd, EPOLL_CTL_MOD, S.Fd, &E);
        } else if (epoll_ctl(EpollFd, EPOLL_CTL_ADD, S.Fd, &E) == 0) {
            S.InEpoll = true;
        }
        S.Watched = Events;
    }

    // Whether the socket may report FD_READ now: registered for it,
    // connected, not at the end, and re-armed since the last report.
    static bool ReadReportable(const SocketState& S) {
        return (S.Mask & FD_READ) && S.Connected && !S.ReadDone && S.ReadArmed;
    }

    // Posts FD_READ when the socket may report it and none is waiting in the
    // queue already; either way it is now reported until the next recv.
    void AnnounceRead(SocketState& S, TSocket H) {
        if (!ReadReportable(S)) return;
        Post(S, H, FD_READ, 0);
        S.ReadArmed = false;
    }

    // Posts FD_WRITE when the socket may report it and none is waiting.
    void AnnounceWrite(SocketState& S, TSocket H) {
        if (!(S.Mask & FD_WRITE) || !S.Connected || !S.WriteArmed) return;
        Post(S, H, FD_WRITE, 0);
        S.WriteArmed = false;
    }

    // A notification leaves the queue for its window: the socket may queue
    // another. The tag names the socket's serial and registration. A closed
    // socket's message still reaches its window under the old handle,
    // unless that handle names a new socket by now (the descriptor was
    // reused, which a Winsock handle never is so soon): it would read as
    // the new socket's, and is dropped.
    static bool Delivered(const TMessage& M, uint64_t Tag) {
        Library& L = Get();
        auto It = L.Sockets.find(static_cast<TSocket>(M.WParam));
        if (It == L.Sockets.end()) return true;
        if (It->second.Serial != static_cast<uint32_t>(Tag >> 32)) return false;
        if (It->second.Registration == static_cast<uint32_t>(Tag))
            It->second.Queued &= ~(M.LParam & 0xFFFF);
        return true;
    }

    static int Available(int Fd) {
        int Count = 0;
        if (ioctl(Fd, FIONREAD, &Count) != 0) return 0;
        return Count;
    }

    void Close(SocketState& S) {
        if (S.InEpoll) epoll_ctl(EpollFd, EPOLL_CTL_DEL, S.Fd, nullptr);
        S.InEpoll = false;
        ::close(S.Fd);
    }

    void CloseAll() {
        for (auto& [Handle, S] : Sockets)
            Close(S);
        Sockets.clear();
    }

private:
    // Posts through the window queue, which reports when the notice leaves
    // it, so that a socket has at most one notice of each kind waiting.
    void Post(SocketState& S, TSocket Handle, int32_t Event, int32_t Error) {
        if (S.Queued & Event) return;
        const uint32_t Param =
            (static_cast<uint32_t>(Error & 0xFFFF) << 16) | static_cast<uint32_t>(Event);
        const uint64_t Tag = (static_cast<uint64_t>(S.Serial) << 32) | S.Registration;
        if (PostMessageWithReceipt(S.Window, S.Msg, Handle, static_cast<int32_t>(Param),
                                   &Library::Delivered, Tag))
            S.Queued |= Event;
    }

    void OnReady() {
        epoll_event Events[64];
        const int Count = epoll_wait(EpollFd, Events, 64, 0);
        for (int I = 0; I < Count; ++I) {
            const auto Fd = static_cast<TSocket>(Events[I].data.u64 & 0xFFFFFFFFu);
            const auto Serial = static_cast<uint32_t>(Events[I].data.u64 >> 32);
            auto It = Sockets.find(Fd);
            if (It == Sockets.end() || It->second.Serial != Serial) continue;
            HandleEvents(It->first, It->second, Events[I].events);
        }
    }

    void HandleEvents(TSocket H, SocketState& S, uint32_t Ev) {
        if (S.Mask == 0) return Sync(S);
        if (S.Connecting) {
            if (!(Ev & (EPOLLOUT | EPOLLERR | EPOLLHUP))) return;
            S.Connecting = false;
            const int Error = PendingError(S.Fd);
            if (Error != 0) {
                // A failed connect ends the socket's story: no FD_CLOSE follows.
                if (S.Mask & FD_CONNECT) Post(S, H, FD_CONNECT, ErrnoToWsa(Error));
                return Sync(S);
            }
            S.Connected = true;
            if (S.Mask & FD_CONNECT) Post(S, H, FD_CONNECT, 0);
            // A new connection can be written to at once.
            if (S.Mask & FD_WRITE) {
                Post(S, H, FD_WRITE, 0);
                S.WriteArmed = false;
            } else {
                S.WriteArmed = true;
            }
            // Data or a close that came with the connection shows up in the
            // next round, after FD_CONNECT.
            return Sync(S);
        }
        if (!S.Connected) {
            S.Parked = true;
            return Sync(S);
        }
        const bool Ending = S.PeerClosed || (Ev & (EPOLLRDHUP | EPOLLHUP | EPOLLERR));
        // Bytes arrived that the last recv did not see (or the end came).
        if (Ev & EPOLLIN) {
            S.MayHoldMore = true;
            S.LeftCounted = false;
        }
        if ((Ev & EPOLLIN) && S.ReadArmed && !S.ReadDone && (S.Mask & FD_READ)) {
            // At the end of the stream the socket is readable with nothing to
            // read; Winsock reports that as FD_CLOSE alone. Before the end,
            // readable means data, without asking.
            if (!Ending || S.RxEnd > S.RxStart || Available(S.Fd) > 0) {
                AnnounceRead(S, H);
            } else {
                S.ReadDone = true;
            }
        }
        if ((Ev & EPOLLPRI) && S.OobArmed && (S.Mask & FD_OOB)) {
            Post(S, H, FD_OOB, 0);
            S.OobArmed = false;
        }
        if ((Ev & EPOLLOUT) && S.WriteArmed && (S.Mask & FD_WRITE)) {
            Post(S, H, FD_WRITE, 0);
            S.WriteArmed = false;
        }
        if (Ev & EPOLLERR) {
            const int Error = PendingError(S.Fd);
            if (Error != 0) S.StickyError = ErrnoToWsa(Error);
        }
        if (!S.PeerClosed && (Ev & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
            S.PeerClosed = true;
            if (S.Mask & FD_CLOSE) Post(S, H, FD_CLOSE, S.StickyError);
        }
        // A hung-up socket stays ready for ever; every later call on it
        // returns at once, so there is nothing left to wait for.
        if (Ev & (EPOLLHUP | EPOLLERR)) S.Parked = true;
        Sync(S);
    }

    int EpollFd = -1;
    QPointer<QSocketNotifier> Notifier;
};

bool SetNonBlocking(int Fd, bool On) {
    const int Flags = fcntl(Fd, F_GETFL);
    if (Flags < 0) return false;
    const int Wanted = On ? (Flags | O_NONBLOCK) : (Flags & ~O_NONBLOCK);
    return Wanted == Flags || fcntl(Fd, F_SETFL, Wanted) == 0;
}

// The exports of the sockets.

int32_t Ws_WSAStartup(uint16_t VersionRequested, TWSAData* Data) {
    if (!Data) return WSAEFAULT;
    const unsigned Major = VersionRequested & 0xFFu;
    const unsigned Minor = VersionRequested >> 8;
    if (Major < 1 || (Major == 1 && Minor < 1)) return WSAVERNOTSUPPORTED;
    std::memset(Data, 0, sizeof *Data);
    // A request for a later version is answered with the one this library has.
    Data->wVersion = 0x0101;
    Data->wHighVersion = 0x0101;
    std::snprintf(Data->szDescription, sizeof Data->szDescription,
                  "Windows Sockets 1.1 over POSIX sockets");
    std::snprintf(Data->szSystemStatus, sizeof Data->szSystemStatus, "Running");
    rlimit Limit{};
    rlim_t Max = 1024;
    if (getrlimit(RLIMIT_NOFILE, &Limit) == 0 && Limit.rlim_cur != RLIM_INFINITY)
        Max = Limit.rlim_cur;
    Data->iMaxSockets = static_cast<uint16_t>(std::min<rlim_t>(Max, 0xFFFF));
    Data->iMaxUdpDg = 65507; // 65535 less the IPv4 and UDP headers
    Data->lpVendorInfo = nullptr;
    ++Library::Get().StartupCount;
    return 0;
}

int32_t Ws_WSACleanup() {
    Library& L = Library::Get();
    if (L.StartupCount == 0) return Fail(WSANOTINITIALISED);
    // The last clean-up closes what is still open and withdraws the lookups
    // under way, as Winsock does.
    if (--L.StartupCount == 0) {
        L.CloseAll();
        winsock_module::CancelAllLookups();
    }
    Succeed();
    return 0;
}

int32_t Ws_WSAGetLastError() {
    return LastError;
}

int32_t Ws_WSACancelBlockingCall() {
    if (Library::Get().StartupCount == 0) return Fail(WSANOTINITIALISED);
    // Nothing here blocks in a way that could be canceled.
    return Fail(WSAEINVAL);
}

int32_t Ws_WSAAsyncSelect(TSocket S, HWND Window, uint32_t Msg, int32_t Event) {
    Library& L = Library::Get();
    SocketState* St = L.Find(S);
    if (!St) return SOCKET_ERROR;
    if (Event & ~(FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE))
        return Fail(WSAEINVAL);
    if (Event != 0 && !IsWindow(Window)) return Fail(WSAEINVAL);
    if (Event != 0 && !L.EnsureWatcher()) return Fail(WSASYSNOTREADY);
    if (!SetNonBlocking(St->Fd, true)) return Fail(ErrnoToWsa(errno));
    St->Window = Event != 0 ? Window : nullptr;
    St->Msg = Msg;
    St->Mask = Event;
    // Messages already queued belong to the old registration.
    ++St->Registration;
    St->Queued = 0;
    if (Event != 0) {
        // A new registration reports again whatever holds now.
        St->ReadArmed = true;
        St->OobArmed = true;
        St->WriteArmed = St->Connected;
        St->PeerClosed = false;
        St->ReadDone = false;
        St->Parked = false;
    }
    L.Sync(*St, Event != 0);
    // Held bytes are waiting data too, though the system no longer shows them.
    if (St->RxEnd > St->RxStart) L.AnnounceRead(*St, S);
    Succeed();
    return 0;
}

TSocket Ws_socket(int32_t Af, int32_t Type, int32_t Protocol) {
    Library& L = Library::Get();
    if (L.StartupCount == 0) {
        Fail(WSANOTINITIALISED);
        return INVALID_SOCKET;
    }
    int32_t Code = 0;
    if (Af != AF_INET_WS && Af != AF_INET6_WS)
        Code = WSAEAFNOSUPPORT;
    else if (Type != SOCK_STREAM_WS)
        Code = WSAESOCKTNOSUPPORT;
    else if (Protocol != 0 && Protocol != IPPROTO_TCP)
        Code = WSAEPROTONOSUPPORT;
    if (Code != 0) {
        Fail(Code);
        return INVALID_SOCKET;
    }
    const int Fd =
        ::socket(Af == AF_INET6_WS ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (Fd < 0) {
        Fail(ErrnoToWsa(errno));
        return INVALID_SOCKET;
    }
    const auto Handle = static_cast<TSocket>(Fd);
    SocketState State;
    State.Fd = Fd;
    State.Family = Af;
    State.Serial = L.NextSerial++;
    const int On = 1;
    State.CountsLeft = setsockopt(Fd, IPPROTO_TCP, TCP_INQ, &On, sizeof On) == 0;
    L.Sockets[Handle] = State;
    Succeed();
    return Handle;
}

int32_t Ws_connect(TSocket S, const TSockAddrIn* Name, int32_t NameLen) {
    Library& L = Library::Get();
    SocketState* St = L.Find(S);
    if (!St) return SOCKET_ERROR;
    if (!Name || NameLen < static_cast<int32_t>(sizeof(TSockAddrIn))) return Fail(WSAEFAULT);
    // The family is read alone first: Name may be the shorter of the two.
    int16_t Family = 0;
    std::memcpy(&Family, Name, sizeof Family);
    if (Family != St->Family) return Fail(WSAEAFNOSUPPORT);
    sockaddr_storage Storage{};
    socklen_t Length = 0;
    if (Family == AF_INET6_WS) {
        if (NameLen < static_cast<int32_t>(sizeof(TSockAddrIn6))) return Fail(WSAEFAULT);
        TSockAddrIn6 In6{};
        std::memcpy(&In6, Name, sizeof In6);
        // Winsock refuses the unspecified address and port 0 as a destination.
        static constexpr uint8_t Unspecified[16] = {};
        if (std::memcmp(In6.sin6_addr.Byte, Unspecified, 16) == 0 || In6.sin6_port == 0)
            return Fail(WSAEADDRNOTAVAIL);
        auto* Address = reinterpret_cast<sockaddr_in6*>(&Storage);
        Address->sin6_family = AF_INET6;
        Address->sin6_port = In6.sin6_port;
        Address->sin6_flowinfo = In6.sin6_flowinfo;
        std::memcpy(Address->sin6_addr.s6_addr, In6.sin6_addr.Byte, 16);
        Address->sin6_scope_id = In6.sin6_scope_id;
        Length = sizeof(sockaddr_in6);
    } else {
        // Winsock refuses the "any" address and port 0 as a destination.
        if (Name->sin_addr.S_addr == 0 || Name->sin_port == 0) return Fail(WSAEADDRNOTAVAIL);
        auto* Address = reinterpret_cast<sockaddr_in*>(&Storage);
        Address->sin_family = AF_INET;
        Address->sin_port = Name->sin_port;
        Address->sin_addr.s_addr = Name->sin_addr.S_addr;
        Length = sizeof(sockaddr_in);
    }
    if (::connect(St->Fd, reinterpret_cast<const sockaddr*>(&Storage), Length) == 0) {
        // With notifications registered the success is still reported as FD_CONNECT.
        if (St->Mask != 0)
            St->Connecting = true;
        else
            St->Connected = true;
        L.Sync(*St);
        Succeed();
        return 0;
    }
    const int E = errno;
    if (E == EINPROGRESS) {
        St->Connecting = true;
        L.Sync(*St);
        return Fail(WSAEWOULDBLOCK);
    }
    return Fail(ErrnoToWsa(E));
}

int32_t Ws_ioctlsocket(TSocket S, uint32_t Cmd, uint32_t* Arg) {
    Library& L = Library::Get();
    SocketState* St = L.Find(S);
    if (!St) return SOCKET_ERROR;
    if (!Arg) return Fail(WSAEFAULT);
    if (Cmd == FIONBIO_WS) {
        // A socket with registered notifications stays non-blocking.
        if (*Arg == 0 && St->Mask != 0) return Fail(WSAEINVAL);
        if (!SetNonBlocking(St->Fd, *Arg != 0)) return Fail(ErrnoToWsa(errno));
        Succeed();
        return 0;
    }
    if (Cmd == FIONREAD_WS) {
        int Count = 0;
        if (ioctl(St->Fd, FIONREAD, &Count) != 0) return Fail(ErrnoToWsa(errno));
        *Arg = static_cast<uint32_t>(Count) + static_cast<uint32_t>(St->RxEnd - St->RxStart);
        Succeed();
        return 0;
    }
    return Fail(WSAEINVAL);
}

int32_t Ws_send(TSocket S, const char* Buf, int32_t Len, int32_t Flags) {
    Library& L = Library::Get();
    SocketState* St = L.Find(S);
    if (!St) return SOCKET_ERROR;
    if (Len < 0) return Fail(WSAEINVAL);
    if (!Buf && Len > 0) return Fail(WSAEFAULT);
    if (Flags & ~(MSG_OOB_WS | MSG_DONTROUTE_WS)) return Fail(WSAEOPNOTSUPP);
    int PosixFlags = MSG_NOSIGNAL;
    if (Flags & MSG_OOB_WS) PosixFlags |= MSG_OOB;
    if (Flags & MSG_DONTROUTE_WS) PosixFlags |= MSG_DONTROUTE;
    const ssize_t Sent = Retried(St->Fd, static_cast<size_t>(Len), [&](std::size_t Length) {
        return ::send(St->Fd, Buf, Length, PosixFlags);
    });
    if (Sent >= 0) {
        Succeed();
        return static_cast<int32_t>(Sent);
    }
    const int E = errno;
    if (E == EAGAIN) {
        St->WriteArmed = true;
        L.Sync(*St);
        // Space that came free since the system refused (or that was there
        // all along) makes no new readiness edge: FD_WRITE follows at once.
        if (ReadyNow(St->Fd, POLLOUT)) L.AnnounceWrite(*St, S);
        return Fail(WSAEWOULDBLOCK);
    }
    // Once the connection has failed, every later send reports how it did.
    if (E == EPIPE && St->StickyError != 0) return Fail(St->StickyError);
    if (E == ECONNRESET || E == EPIPE) St->StickyError = WSAECONNRESET;
    return Fail(ErrnoToWsa(E));
}

// A read from the system, as recv reads. Where the socket counts what a read
// leaves (TCP_INQ), the count comes with it, so that whether the system holds
// more is known without a FIONREAD. Asked is what the read was asked for.
ssize_t SystemReceive(SocketState& S, char* Buf, std::size_t Asked, int Flags) {
    int Left = -1;
    ssize_t Received = 0;
    if (!S.CountsLeft) {
        Received = Retried(S.Fd, Asked,
                           [&](std::size_t Length) { return ::recv(S.Fd, Buf, Length, Flags); });
    } else {
        iovec Part{Buf, Asked};
        alignas(cmsghdr) char Control[CMSG_SPACE(sizeof(int))];
        msghdr Message{};
        Message.msg_iov = &Part;
        Message.msg_iovlen = 1;
        Message.msg_control = Control;
        Message.msg_controllen = sizeof Control;
        Received = Retried(S.Fd, Asked, [&](std::size_t Length) {
            Part.iov_len = Length;
            return ::recvmsg(S.Fd, &Message, Flags);
        });
        if (Received >= 0) {
            for (cmsghdr* C = CMSG_FIRSTHDR(&Message); C; C = CMSG_NXTHDR(&Message, C))
                if (C->cmsg_level == IPPROTO_TCP && C->cmsg_type == TCP_CM_INQ)
                    std::memcpy(&Left, CMSG_DATA(C), sizeof Left);
        }
    }
    if (Received < 0 || Asked == 0) return Received;
    if (Left < 0) {
        S.MayHoldMore = static_cast<std::size_t>(Received) == Asked;
        S.LeftCounted = false;
    } else {
        // The count takes a received end of stream for one byte, so a count
        // of 1 may be the end alone: only a larger one is data for certain.
        S.MayHoldMore = Received > 0 && Left > 0;
        S.LeftCounted = Left >= 2;
    }
    return Received;
}

int32_t Ws_recv(TSocket S, char* Buf, int32_t Len, int32_t Flags) {
    Library& L = Library::Get();
    SocketState* St = L.Find(S);
    if (!St) return SOCKET_ERROR;
    if (Len < 0) return Fail(WSAEINVAL);
    if (!Buf && Len > 0) return Fail(WSAEFAULT);
    if (Flags & ~(MSG_OOB_WS | MSG_PEEK_WS)) return Fail(WSAEOPNOTSUPP);
    const bool Peek = (Flags & MSG_PEEK_WS) != 0;
    // Every recv re-arms FD_READ: if data is left, the next one follows.
    St->ReadArmed = true;
    St->OobArmed = true;
    if (Flags & MSG_OOB_WS) {
        // Urgent data bypass the read-ahead.
        const ssize_t Received =
            ::recv(St->Fd, Buf, static_cast<size_t>(Len), MSG_OOB | (Peek ? MSG_PEEK : 0));
        if (Received >= 0) {
            Succeed();
            return static_cast<int32_t>(Received);
        }
        return Fail(ErrnoToWsa(errno));
    }
    const auto Want = static_cast<std::size_t>(Len);
    std::size_t Held = St->RxEnd - St->RxStart;
    ssize_t Received = 0;
    int E = 0;
    if (Held == 0 && (Want >= ReadAhead || Want == 0)) {
        // A large receive goes straight from the system to the caller.
        Received = SystemReceive(*St, Buf, Want, Peek ? MSG_PEEK : 0);
        E = errno;
        if (Received < 0 && E == EAGAIN) St->MayHoldMore = false;
    } else {
        // Once the held bytes are taken the system is asked again (waiting,
        // on a blocking socket); short of bytes, it is asked for more only
        // when it may have some, and never waited for.
        if (Held < Want && (Held == 0 || St->MayHoldMore)) {
            if (St->Rx.empty()) St->Rx.resize(ReadAhead);
            if (St->RxStart > 0) {
                std::memmove(St->Rx.data(), St->Rx.data() + St->RxStart, Held);
                St->RxStart = 0;
                St->RxEnd = Held;
            }
            const std::size_t Room = St->Rx.size() - St->RxEnd;
            const ssize_t Read =
                SystemReceive(*St, St->Rx.data() + St->RxEnd, Room, Held > 0 ? MSG_DONTWAIT : 0);
            E = errno;
            if (Read > 0) {
                St->RxEnd += static_cast<std::size_t>(Read);
            } else {
                St->MayHoldMore = false;
                // A reset seen while bytes are held is reported once they are taken.
                if (Read < 0 && (E == ECONNRESET || E == EPIPE)) St->StickyError = WSAECONNRESET;
            }
            Held = St->RxEnd - St->RxStart;
            if (Held == 0) Received = Read;
        }
        if (Held > 0) {
            const std::size_t N = std::min(Held, Want);
            std::memcpy(Buf, St->Rx.data() + St->RxStart, N);
            if (!Peek) St->RxStart += N;
            if (St->RxStart == St->RxEnd) St->RxStart = St->RxEnd = 0;
            Received = static_cast<ssize_t>(N);
        }
    }
    // Data left: bytes held, or in the system as its read counted them or,
    // short of a count, as FIONREAD tells; asked only where the answer can
    // be reported (never in blocking mode).
    const bool Left = Received > 0 && Library::ReadReportable(*St) &&
                      (St->RxEnd > St->RxStart ||
                       (St->MayHoldMore && (St->LeftCounted || Library::Available(St->Fd) > 0)));
    if (Left) L.AnnounceRead(*St, S);
    if (Received > 0) {
        Succeed();
        return static_cast<int32_t>(Received);
    }
    if (Received == 0) {
        // A reset is not a graceful end of the stream. The system reports
        // the end of a stream the peer reset after its FIN, and keeps the
        // reset as the socket's error, which the notifications may not have
        // read yet.
        if (Len > 0 && St->StickyError == 0) {
            if (const int Pending = PendingError(St->Fd); Pending != 0)
                St->StickyError = ErrnoToWsa(Pending);
        }
        if (Len > 0 && St->StickyError != 0) return Fail(St->StickyError);
        Succeed();
        return 0;
    }
    if (E == ECONNRESET || E == EPIPE) St->StickyError = WSAECONNRESET;
    // Bytes that wait though the system said none did make no new readiness
    // edge: FD_READ follows at once.
    if (E == EAGAIN && Library::ReadReportable(*St) && ReadyNow(St->Fd, POLLIN))
        L.AnnounceRead(*St, S);
    return Fail(ErrnoToWsa(E));
}

int32_t Ws_closesocket(TSocket S) {
    Library& L = Library::Get();
    SocketState* St = L.Find(S);
    if (!St) return SOCKET_ERROR;
    // Notifications stop here; messages already posted stay queued.
    L.Close(*St);
    L.Sockets.erase(S);
    Succeed();
    return 0;
}

uint16_t Ws_htons(uint16_t HostShort) {
    return htons(HostShort);
}

// Four decimal numbers 0 to 255 separated by dots, nothing else; a number
// has no leading zero, so that no text is read differently than it looks.
uint32_t Ws_inet_addr(const char* Text) {
    if (!Text) {
        Fail(WSAEFAULT);
        return INADDR_NONE;
    }
    std::array<unsigned char, 4> Bytes{};
    const char* P = Text;
    for (int Part = 0; Part < 4; ++Part) {
        if (Part > 0 && *P++ != '.') {
            Fail(WSAEINVAL);
            return INADDR_NONE;
        }
        unsigned Value = 0;
        int Digits = 0;
        const char* Start = P;
        while (*P >= '0' && *P <= '9' && Digits < 4) {
            Value = Value * 10 + static_cast<unsigned>(*P - '0');
            ++P;
            ++Digits;
        }
        if (Digits == 0 || Digits > 3 || Value > 255 || (Digits > 1 && *Start == '0')) {
            Fail(WSAEINVAL);
            return INADDR_NONE;
        }
        Bytes[static_cast<size_t>(Part)] = static_cast<unsigned char>(Value);
    }
    if (*P != '\0') {
        Fail(WSAEINVAL);
        return INADDR_NONE;
    }
    uint32_t Address = 0;
    std::memcpy(&Address, Bytes.data(), 4);
    // 255.255.255.255 is INADDR_NONE itself, and callers cannot tell it apart.
    if (Address == INADDR_NONE)
        Fail(WSAEINVAL);
    else
        Succeed();
    return Address;
}

char* Ws_inet_ntoa(TInAddr Addr) {
    Library& L = Library::Get();
    unsigned char B[4];
    std::memcpy(B, &Addr.S_addr, 4);
    std::snprintf(L.NtoaText, sizeof L.NtoaText, "%u.%u.%u.%u", B[0], B[1], B[2], B[3]);
    return L.NtoaText;
}

int32_t Ws_inet_pton(int32_t Family, const char* Text, void* Addr) {
    if (Family != AF_INET_WS && Family != AF_INET6_WS) return Fail(WSAEAFNOSUPPORT);
    if (!Text || !Addr) return Fail(WSAEFAULT);
    // The forms of RFC 4291, section 2.2, and four decimal numbers without
    // leading zeros; no zone, no prefix length.
    const int Result = ::inet_pton(Family == AF_INET6_WS ? AF_INET6 : AF_INET, Text, Addr);
    Succeed();
    return Result == 1 ? 1 : 0;
}

const char* Ws_inet_ntop(int32_t Family, const void* Addr, char* Buf, std::size_t BufLen) {
    if (Family != AF_INET_WS && Family != AF_INET6_WS) {
        Fail(WSAEAFNOSUPPORT);
        return nullptr;
    }
    if (!Addr || !Buf) {
        Fail(WSAEFAULT);
        return nullptr;
    }
    // The shortest form of RFC 5952 for IPv6.
    if (!::inet_ntop(Family == AF_INET6_WS ? AF_INET6 : AF_INET, Addr, Buf,
                     static_cast<socklen_t>(std::min<std::size_t>(BufLen, 0x7FFFFFFF)))) {
        Fail(WSAEINVAL);
        return nullptr;
    }
    Succeed();
    return Buf;
}

THostEnt* Ws_gethostbyname(const char* Name) {
    Library& L = Library::Get();
    if (L.StartupCount == 0) {
        Fail(WSANOTINITIALISED);
        return nullptr;
    }
    if (!Name) {
        Fail(WSAEFAULT);
        return nullptr;
    }
    std::vector<TInAddr> Found;
    if (const int32_t Code = winsock_module::ResolveName(Name, Found); Code != 0) {
        Fail(Code);
        return nullptr;
    }
    HostEntry& H = L.Host;
    H.Name.assign(Name);
    // The addresses are kept as they came, four bytes in network order each.
    H.Addresses = std::move(Found);
    H.AddressList.clear();
    for (TInAddr& A : H.Addresses)
        H.AddressList.push_back(reinterpret_cast<char*>(&A.S_addr));
    H.AddressList.push_back(nullptr);
    H.Aliases[0] = nullptr;
    H.Entry.h_name = H.Name.data();
    H.Entry.h_aliases = H.Aliases;
    H.Entry.h_addrtype = AF_INET_WS;
    H.Entry.h_length = 4;
    H.Entry.h_addr_list = H.AddressList.data();
    Succeed();
    return &H.Entry;
}

// The lookups' exports are written in WinsockLookup.cpp under names of their own.
constexpr auto& Ws_WSAAsyncGetHostByName = winsock_module::AsyncGetHostByName;
constexpr auto& Ws_WSACancelAsyncRequest = winsock_module::CancelAsyncRequest;
constexpr auto& Ws_WSAAsyncGetAddrInfo = winsock_module::AsyncGetAddrInfo;

// An export's entry: Function must have the signature it is looked up by.
template <class F> FARPROC Export(F Function) {
    return reinterpret_cast<FARPROC>(Function);
}

} // namespace

TModuleExports WinsockExports() {
#define OMBREL_SOCKET_EXPORT(NAME, RESULT, PARAMETERS, ARGUMENTS)                                  \
    {#NAME, Export<WinsockProc::NAME>(&Ws_##NAME)},
    return {OMBREL_SOCKET_EXPORTS(OMBREL_SOCKET_EXPORT)};
#undef OMBREL_SOCKET_EXPORT
}

void winsock_module::SetLastError(int32_t Code) {
    LastError = Code;
}

bool winsock_module::IsStarted() {
    return Library::Get().StartupCount > 0;
}

void SetWinsockFaultsForTesting(int32_t Every) {
    FaultEvery = Every;
    FaultCalls = 0;
    FaultNext = 0;
}

void RegisterWinsockModule() {
    RegisterModule(WinsockModuleName, WinsockExports());
}
