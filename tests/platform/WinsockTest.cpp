// The socket library module, called by name as the binding calls it, over
// real loopback sockets and the real event loop. The peers are plain POSIX
// sockets on 127.0.0.1 driven from the test itself.
#include "platform/winsock/Winsock.h"

#include "platform/forms/Forms.h"
#include "platform/win32/Windows.h"
#include "tests/support/EventLoop.h"
#include "tests/support/Ipv6.h"
#include "tests/support/WinsockModule.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using ombrel::test::PumpUntil;

namespace {

// Checks a Winsock-style library from outside: a test calls the exported functions on one end of a
// TCP connection, drives the other end with system calls, and compares results, last errors and
// the window messages that come back. Recorders decode those messages into a list while the event
// loop is pumped, so nothing is recorded until a test waits. The fixture starts the library, keeps
// the sockets and peer descriptors to be closed afterwards, and holds a marker connection. To show
// that a message does not come, a test first sends a byte through the marker and waits for its
// notice, then counts.
constexpr uint32_t NotifyMsg = WM_USER + 1122;
// The mask used unless a test picks its own. Exact counts of a socket's messages depend on it: a
// connection to a listener normally yields FD_CONNECT and FD_WRITE before any data moves.
constexpr int32_t AllEvents = FD_READ | FD_WRITE | FD_OOB | FD_CONNECT | FD_CLOSE;

// The module's functions, looked up by name in a loaded copy.
using Winsock = ombrel::test::WinsockModule;

// A POSIX socket bound to the loopback address of Family (127.0.0.1 or
// ::1) at a free port; returns its port.
uint16_t BindLoopback(int Fd, int Family) {
    // Zeroed storage leaves the port at 0, which asks bind to choose a free one, so tests running
    // side by side do not compete for a fixed port.
    sockaddr_storage S{};
    socklen_t L = 0;
    if (Family == AF_INET6) {
        auto* A = reinterpret_cast<sockaddr_in6*>(&S);
        A->sin6_family = AF_INET6;
        A->sin6_addr = in6addr_loopback;
        L = sizeof *A;
    } else {
        auto* A = reinterpret_cast<sockaddr_in*>(&S);
        A->sin_family = AF_INET;
        A->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        L = sizeof *A;
    }
    bind(Fd, reinterpret_cast<sockaddr*>(&S), L);
    // Reads back the port that bind chose. S is overwritten and L is both input and output, so it
    // must still hold the size of the address for the family.
    getsockname(Fd, reinterpret_cast<sockaddr*>(&S), &L);
    // The port sits in a family-specific structure and in network order; callers get it in host
    // order.
    return ntohs(Family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&S)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&S)->sin_port);
}

// A listening POSIX socket on 127.0.0.1 (or ::1) at a free port.
class Listener {
public:
    // A ReceiveBuffer of 0 keeps the system's default size. The accepted descriptor belongs to the
    // caller, not to this object.
    explicit Listener(int ReceiveBuffer = 0, int Family = AF_INET) {
        Fd = ::socket(Family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before listen, because accepted connections inherit the buffer size from the
        // listening socket and the window is settled during the handshake.
        if (ReceiveBuffer > 0)
            setsockopt(Fd, SOL_SOCKET, SO_RCVBUF, &ReceiveBuffer, sizeof ReceiveBuffer);
        Port = BindLoopback(Fd, Family);
        listen(Fd, 8);
    }
    ~Listener() { ::close(Fd); }
    // The destructor closes Fd, so a copy would close the same descriptor twice, and the second
    // close could hit an unrelated one that had reused the number.
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // The connection is already in the backlog once the client's connect
    // has completed, so this does not wait for the client.
    int Accept() const { return ::accept4(Fd, nullptr, nullptr, SOCK_CLOEXEC); }

    int Fd = -1;
    uint16_t Port = 0;
};

// A port on 127.0.0.1 (or ::1) that is bound but not listening: connects
// are refused.
class ClosedPort {
public:
    // Keeps the socket bound for the object's lifetime, so no other program can take the port and
    // start listening on it while a test expects a refusal.
    explicit ClosedPort(int Family = AF_INET) {
        Fd = ::socket(Family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        Port = BindLoopback(Fd, Family);
    }
    ~ClosedPort() { ::close(Fd); }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int Fd = -1;
    uint16_t Port = 0;
};

// MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE that
// would end the test program. A failed assertion leaves only this helper; the calling test goes
// on.
void PeerSend(int Fd, const std::string& Data) {
    ASSERT_EQ(::send(Fd, Data.data(), Data.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(Data.size()));
}

void PeerReset(int Fd) {
    // Lingering switched on with a time of zero makes close drop the connection with a reset
    // instead of an orderly FIN. The descriptor is gone afterwards, so a caller must first take it
    // out of the fixture's Peers, or TearDown would close that number again.
    linger L{1, 0};
    setsockopt(Fd, SOL_SOCKET, SO_LINGER, &L, sizeof L);
    ::close(Fd);
}

// One socket message, unpacked: the handle comes from WParam, the event from the low half of
// LParam and the error from the high half.
struct Notification {
    TSocket Socket;
    int32_t Event;
    int32_t Error;
};

// A hidden window that records the socket notifications it receives.
class Recorder {
public:
    // OnMessage runs inside the window procedure, after the notification has been stored, so a
    // test can close or create sockets in the middle of a delivery. Without it the recorder only
    // stores.
    explicit Recorder(std::function<void(const Notification&)> OnMessage = {})
        : Hook(std::move(OnMessage)) {
        // The procedure captures this, so a Recorder must stay at one address while its window
        // lives; the deleted copy operations see to that.
        Window = AllocateHWnd([this](TMessage& M) {
            if (M.Msg != NotifyMsg) return;
            // Unsigned, so the shift below brings no sign bits down. For example 0x27460020 splits
            // into event 0x20, FD_CLOSE, and error 0x2746, which is 10054, WSAECONNRESET.
            const auto P = static_cast<uint32_t>(M.LParam);
            Notification N{M.WParam, static_cast<int32_t>(P & 0xFFFF),
                           static_cast<int32_t>(P >> 16)};
            Seen.push_back(N);
            if (Hook) Hook(N);
        });
    }
    ~Recorder() { DeallocateHWnd(Window); }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Returns a copy, so a list taken before more pumping does not change under the test. The
    // filter goes by handle value alone: two sockets that had the same handle in turn appear as
    // one.
    std::vector<Notification> For(TSocket S) const {
        std::vector<Notification> R;
        for (const auto& N : Seen)
            if (N.Socket == S) R.push_back(N);
        return R;
    }
    // Counts over the recorder's whole life and ignores the error code, so a failed FD_CONNECT
    // counts like a successful one.
    int Count(TSocket S, int32_t Event) const {
        int C = 0;
        for (const auto& N : Seen)
            if (N.Socket == S && N.Event == Event) ++C;
        return C;
    }
    // Times is a running total, not a number of new messages. To wait for a second FD_READ pass 2;
    // with 1 the call is satisfied at once by the first.
    bool WaitFor(TSocket S, int32_t Event, int Times = 1) const {
        return PumpUntil([&] { return Count(S, Event) >= Times; });
    }

    HWND Window = nullptr;
    // Grows in order of delivery and is never cleared, which is what makes the running totals in
    // Count and WaitFor work.
    std::vector<Notification> Seen;

private:
    std::function<void(const Notification&)> Hook;
};

// The peer sends Data to S; true once R has heard S's FD_READ.
bool Arrives(int Peer, const std::string& Data, const Recorder& R, TSocket S) {
    PeerSend(Peer, Data);
    // Satisfied by any earlier FD_READ of S as well, so this suits the first data on a fresh
    // connection; later arrivals need WaitFor with a higher total.
    return R.WaitFor(S, FD_READ);
}

// Makes failure messages readable: a connect followed by a write notice, both without error, comes
// out as "16/0 2/0 ".
std::string EventsText(const std::vector<Notification>& Ns) {
    std::string T;
    for (const auto& N : Ns)
        T += std::to_string(N.Event) + "/" + std::to_string(N.Error) + " ";
    return T;
}

// Gives a test one start-up of the library and the marker connection. Sockets and peer descriptors
// made through its helpers are collected here, so a test that stops at a failed assertion still
// gets cleaned up. Locals of the test body, recorder windows among them, are destroyed before
// TearDown closes those sockets.
class WinsockTest : public ::testing::Test {
protected:
    void SetUp() override {
        TWSAData Data{};
        // Must come before OpenMarker, since socket fails with WSANOTINITIALISED until a start-up
        // has succeeded.
        ASSERT_EQ(Ws.Exports.WSAStartup(0x0101, &Data), 0);
        OpenMarker();
    }
    void TearDown() override {
        // Library sockets go first, while the start-up still holds; after WSACleanup closesocket
        // would be refused. The marker needs no step of its own, because its two ends were added
        // to the same lists.
        for (TSocket S : Opened)
            Ws.Exports.closesocket(S); // fails harmlessly for closed ones
        for (int Fd : Peers)
            ::close(Fd);
        Ws.Exports.WSACleanup();
    }

    // The new socket blocks until a test registers it or sets FIONBIO. A failure is recorded but
    // does not stop the test, so INVALID_SOCKET can be returned.
    TSocket NewSocket() {
        TSocket S = Ws.Exports.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
        EXPECT_NE(S, INVALID_SOCKET);
        Opened.push_back(S);
        return S;
    }

    // S connected to the listener without notifications, by a connect that
    // waits; returns the peer's end, or -1 when the connect failed.
    int ConnectBlocking(TSocket S, const Listener& L) {
        TSockAddrIn A = Ws.Loopback(L.Port);
        // No notifications are registered, so the connect returns with the final result, and
        // Accept below finds the connection waiting.
        const int32_t Result = Ws.Exports.connect(S, &A, sizeof A);
        EXPECT_EQ(Result, 0);
        if (Result != 0) return -1;
        const int Peer = L.Accept();
        if (Peer >= 0) Peers.push_back(Peer);
        return Peer;
    }

    // A registered socket connected to the listener; returns the peer's end.
    int ConnectRegistered(TSocket S, const Listener& L, Recorder& R, int32_t Mask = AllEvents) {
        // Registration comes before connect for two reasons: it makes the socket non-blocking, and
        // it ensures that the outcome of the connect is announced to R.
        EXPECT_EQ(Ws.Exports.WSAAsyncSelect(S, R.Window, NotifyMsg, Mask), 0);
        TSockAddrIn A = Ws.Loopback(L.Port);
        const int32_t Result = Ws.Exports.connect(S, &A, sizeof A);
        // A non-blocking connect normally reports WSAEWOULDBLOCK while the handshake runs, but
        // over loopback it may also be finished at once, so both outcomes are accepted.
        if (Result != 0) {
            EXPECT_EQ(Result, SOCKET_ERROR);
            EXPECT_EQ(Ws.Exports.WSAGetLastError(), WSAEWOULDBLOCK);
        }
        // Waiting for FD_CONNECT is possible only if the mask asks for it. With another mask
        // Accept itself does the waiting, as the listening socket blocks.
        if (Mask & FD_CONNECT) {
            EXPECT_TRUE(R.WaitFor(S, FD_CONNECT));
        }
        const int Peer = L.Accept();
        EXPECT_GE(Peer, 0);
        Peers.push_back(Peer);
        return Peer;
    }

    // A socket registered with a recorder of its own and connected to a
    // listener of its own, whose receive buffer is ReceiveBuffer bytes
    // unless 0; Peer is the listener's end. A test takes it apart as
    // `auto&& [L, R, S, Peer] = NewConnection();`.
    struct Connection {
        // ConnectRegistered uses S, L and R, so they have to be complete before Peer is
        // initialised. Members are initialised in the order of their declaration below, not in the
        // order written here; moving Peer up would hand over unbuilt objects.
        Connection(WinsockTest& T, int ReceiveBuffer)
            : L(ReceiveBuffer), S(T.NewSocket()), Peer(T.ConnectRegistered(S, L, R)) {}
        Listener L;
        Recorder R;
        TSocket S;
        int Peer;
    };
    // The object is built directly in the caller's storage, with no copy or move, which Listener
    // and Recorder would not allow. Binding it with auto&& keeps it alive to the end of the scope.
    // S and Peer are not closed with it; TearDown does that.
    Connection NewConnection(int ReceiveBuffer = 0) { return Connection(*this, ReceiveBuffer); }

    // A connection of the fixture's, open from the start of every test, whose
    // FD_READ marks a point in the event stream: once it has arrived, every
    // earlier event has been turned into messages (Settle).
    void OpenMarker() {
        // NewSocket and ConnectRegistered put both ends in the fixture's lists. The FD_CONNECT is
        // awaited here, and later marker messages other than FD_READ do not disturb Settle, which
        // counts FD_READ alone.
        Marker = NewSocket();
        MarkerPeer = ConnectRegistered(Marker, MarkerListener, MarkerRecorder);
    }
    void Settle() {
        // Taken before the byte is sent, because the total keeps growing: the first Settle of a
        // test waits for 1, the next for 2.
        const int Before = MarkerRecorder.Count(Marker, FD_READ);
        PeerSend(MarkerPeer, "m");
        ASSERT_TRUE(MarkerRecorder.WaitFor(Marker, FD_READ, Before + 1));
        char C;
        // The byte must be taken out again. Left unread, it would keep FD_READ from being
        // announced for the next marker byte, and the next Settle would wait in vain.
        ASSERT_EQ(Ws.Exports.recv(Marker, &C, 1, 0), 1);
    }

    // Declared first, so it is destroyed last, after the marker's recorder and listener.
    Winsock Ws;
    std::vector<TSocket> Opened;
    std::vector<int> Peers;
    Listener MarkerListener;
    Recorder MarkerRecorder;
    TSocket Marker = INVALID_SOCKET;
    int MarkerPeer = -1;
};

TEST(WinsockModule, ExportsItsTwentyFunctionsByName) {
    const TModuleExports E = WinsockExports();
    const char* Names[] = {"WSAStartup",
                           "WSACleanup",
                           "WSAGetLastError",
                           "WSACancelBlockingCall",
                           "WSAAsyncSelect",
                           "socket",
                           "connect",
                           "ioctlsocket",
                           "send",
                           "recv",
                           "closesocket",
                           "htons",
                           "inet_addr",
                           "inet_ntoa",
                           "gethostbyname",
                           "WSAAsyncGetHostByName",
                           "WSACancelAsyncRequest",
                           "WSAAsyncGetAddrInfo",
                           "inet_pton",
                           "inet_ntop"};
    // The size check catches an export that is not in the list, and the loop below catches a
    // listed name that is missing or has no function behind it.
    EXPECT_EQ(E.size(), std::size(Names));
    for (const char* N : Names) {
        auto It = E.find(N);
        ASSERT_NE(It, E.end()) << N;
        EXPECT_NE(It->second, nullptr) << N;
    }
}

TEST(WinsockModule, StartupAnswersForVersionOneOneAndRefusesEarlierOnes) {
    Winsock Ws;
    struct Case {
        uint16_t Requested;
        int32_t Result;
    };
    // The low byte of a version is the major number and the high byte the minor one: 0x0201 asks
    // for 1.2 and 0x0002 for 2.0, which are answered with 1.1, while 0x0001 is 1.0 and 0x0100 is
    // 0.1, both too early.
    const Case Cases[] = {
        {0x0101, 0},
        {0x0201, 0},
        {0x0202, 0},
        {0x0002, 0},
        {0x0001, WSAVERNOTSUPPORTED},
        {0x0000, WSAVERNOTSUPPORTED},
        {0x0100, WSAVERNOTSUPPORTED},
    };
    for (const Case& C : Cases) {
        TWSAData Data;
        // Filled with a non-zero pattern so that the checks prove the library wrote the fields.
        // With zeroed memory the terminator search and the null lpVendorInfo would succeed even if
        // nothing had been written.
        std::memset(&Data, 0x5A, sizeof Data);
        const int32_t R = Ws.Exports.WSAStartup(C.Requested, &Data);
        EXPECT_EQ(R, C.Result) << std::hex << C.Requested;
        // A refused start-up has no cleanup to pair with it. An accepted one is undone at the end
        // of the round, so every version is tried on an unstarted library.
        if (R != 0) continue;
        EXPECT_EQ(Data.wVersion, 0x0101);
        EXPECT_EQ(Data.wHighVersion, 0x0101);
        EXPECT_NE(std::memchr(Data.szDescription, 0, sizeof Data.szDescription), nullptr);
        EXPECT_GT(std::strlen(Data.szDescription), 0u);
        EXPECT_STREQ(Data.szSystemStatus, "Running");
        EXPECT_GT(Data.iMaxSockets, 0);
        EXPECT_GT(Data.iMaxUdpDg, 0);
        EXPECT_EQ(Data.lpVendorInfo, nullptr);
        EXPECT_EQ(Ws.Exports.WSACleanup(), 0);
    }
    // WSAStartup hands back its error code as the result, so there is no last error to look up
    // here.
    EXPECT_EQ(Ws.Exports.WSAStartup(0x0101, nullptr), WSAEFAULT);
}

TEST(WinsockModule, CallsNeedAStartupAndCleanupClosesWhatIsLeftOpen) {
    Winsock Ws;
    // Before the first start-up even creating a socket fails, and so does a cleanup with nothing
    // to undo.
    EXPECT_EQ(Ws.Exports.socket(AF_INET_WS, SOCK_STREAM_WS, 0), INVALID_SOCKET);
    EXPECT_EQ(Ws.Exports.WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(Ws.Exports.WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(Ws.Exports.WSAGetLastError(), WSANOTINITIALISED);

    TWSAData Data{};
    // Start-ups are counted. Two are made here so that the first cleanup leaves the socket working
    // and the second one takes it away.
    ASSERT_EQ(Ws.Exports.WSAStartup(0x0101, &Data), 0);
    ASSERT_EQ(Ws.Exports.WSAStartup(0x0101, &Data), 0);
    Listener L;
    const TSocket S = Ws.Exports.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
    ASSERT_NE(S, INVALID_SOCKET);
    TSockAddrIn A = Ws.Loopback(L.Port);
    ASSERT_EQ(Ws.Exports.connect(S, &A, sizeof A), 0); // blocking: connects at once
    const int Peer = L.Accept();
    ASSERT_GE(Peer, 0);

    EXPECT_EQ(Ws.Exports.WSACleanup(), 0); // one start-up still holds the library
    EXPECT_EQ(Ws.Exports.send(S, "x", 1, 0), 1);
    EXPECT_EQ(Ws.Exports.WSACleanup(), 0); // the last one closes the socket
    char Buffer[4];
    // The byte sent between the two cleanups arrives first, then 0 marks the orderly end of the
    // stream, so the closing cleanup does not lose data already sent.
    EXPECT_EQ(::recv(Peer, Buffer, sizeof Buffer, 0), 1);
    EXPECT_EQ(::recv(Peer, Buffer, sizeof Buffer, 0), 0) << "the peer sees the close";
    ::close(Peer);

    // A new start-up does not bring old handles back. The error is now WSAENOTSOCK instead of
    // WSANOTINITIALISED, because the library is running and it is the handle that is unknown.
    ASSERT_EQ(Ws.Exports.WSAStartup(0x0101, &Data), 0);
    EXPECT_EQ(Ws.Exports.send(S, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(Ws.Exports.WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(Ws.Exports.WSACleanup(), 0);
}

TEST_F(WinsockTest, SocketAcceptsIPv4AndIPv6Streams) {
    struct Case {
        int32_t Af, Type, Protocol, Error;
    };
    // A failing row has one wrong argument, so its error can be tied to it: family, type or
    // protocol. Protocol 0 leaves the choice to the library, 6 names TCP outright, and 17 is UDP,
    // which does not fit a stream socket.
    const Case Cases[] = {
        {AF_INET_WS, SOCK_STREAM_WS, 0, 0},
        {AF_INET_WS, SOCK_STREAM_WS, 6, 0},
        {AF_INET6_WS, SOCK_STREAM_WS, 0, 0},
        {AF_INET6_WS, SOCK_STREAM_WS, 6, 0},
        {10, SOCK_STREAM_WS, 0, WSAEAFNOSUPPORT}, // the POSIX AF_INET6 is not Winsock's
        {AF_INET6_WS, 3, 0, WSAESOCKTNOSUPPORT},
        {AF_INET_WS, 3, 0, WSAESOCKTNOSUPPORT},
        {AF_INET_WS, SOCK_STREAM_WS, 17, WSAEPROTONOSUPPORT},
    };
    for (const Case& C : Cases) {
        const TSocket S = Ws.Exports.socket(C.Af, C.Type, C.Protocol);
        if (C.Error == 0) {
            ASSERT_NE(S, INVALID_SOCKET);
            EXPECT_EQ(Ws.Exports.closesocket(S), 0);
        } else {
            EXPECT_EQ(S, INVALID_SOCKET);
            EXPECT_EQ(Ws.Exports.WSAGetLastError(), C.Error);
        }
    }
}

TEST_F(WinsockTest, CallsOnAnUnknownOrClosedSocketFailWithNotASocket) {
    const TSocket Closed = NewSocket();
    ASSERT_EQ(Ws.Exports.closesocket(Closed), 0);
    Recorder R;
    // Three kinds of bad handle: one that was valid until just now, a large number not obtained
    // from the library, and 0. Handles are system descriptors and 0 is normally the standard
    // input, so the library has to go by the sockets it made, not by whether a descriptor is open.
    for (TSocket S : {Closed, TSocket{0x7FFF0000u}, TSocket{0}}) {
        char Buffer[4] = {};
        uint32_t Arg = 1;
        TSockAddrIn A = Ws.Loopback(80);
        // The other arguments are valid, so the handle alone can be the reason for a failure.
        // Wrapping the calls lets one loop check result and last error for all six.
        const std::vector<std::pair<const char*, std::function<int32_t()>>> Calls = {
            {"connect", [&] { return Ws.Exports.connect(S, &A, sizeof A); }},
            {"ioctlsocket", [&] { return Ws.Exports.ioctlsocket(S, FIONBIO_WS, &Arg); }},
            {"send", [&] { return Ws.Exports.send(S, Buffer, 1, 0); }},
            {"recv", [&] { return Ws.Exports.recv(S, Buffer, 1, 0); }},
            {"closesocket", [&] { return Ws.Exports.closesocket(S); }},
            {"WSAAsyncSelect",
             [&] { return Ws.Exports.WSAAsyncSelect(S, R.Window, NotifyMsg, 1); }},
        };
        for (const auto& [Name, Call] : Calls) {
            EXPECT_EQ(Call(), SOCKET_ERROR) << Name << " on " << S;
            EXPECT_EQ(Ws.Exports.WSAGetLastError(), WSAENOTSOCK) << Name << " on " << S;
        }
    }
}

TEST_F(WinsockTest, InetAddrReadsDottedDecimalTextOnly) {
    struct Case {
        const char* Text;
        uint32_t HostOrder; // INADDR_NONE: not an address
    };
    // Four plain decimal parts from 0 to 255 are required. A leading zero is refused instead of
    // being read as octal, and blanks at either end are not trimmed. The broadcast address is
    // reported as a failure, its value being the same as INADDR_NONE.
    const Case Cases[] = {
        {"127.0.0.1", 0x7F000001},
        {"10.1.2.3", 0x0A010203},
        {"0.0.0.0", 0},
        {"192.168.255.254", 0xC0A8FFFE},
        {"255.255.255.255", INADDR_NONE}, // the address that equals the failure value
        {"256.1.1.1", INADDR_NONE},
        {"1.2.3", INADDR_NONE},
        {"1.2.3.4.5", INADDR_NONE},
        {"1..2.3", INADDR_NONE},
        {"01.2.3.4", INADDR_NONE},
        {"1.2.3.4 ", INADDR_NONE},
        {" 1.2.3.4", INADDR_NONE},
        {"1.2.3.1000", INADDR_NONE},
        {"a.b.c.d", INADDR_NONE},
        {"localhost", INADDR_NONE},
        {"", INADDR_NONE},
    };
    for (const Case& C : Cases) {
        const uint32_t A = Ws.Exports.inet_addr(C.Text);
        // A valid result is in network order and is turned round for the comparison; the failure
        // value is compared as it is. After a success the last error must read 0, which is how a
        // caller can tell the two apart.
        EXPECT_EQ(A == INADDR_NONE ? INADDR_NONE : ntohl(A), C.HostOrder) << '"' << C.Text << '"';
        EXPECT_EQ(Ws.Exports.WSAGetLastError(), C.HostOrder == INADDR_NONE ? WSAEINVAL : 0)
            << C.Text;
    }
    EXPECT_EQ(Ws.Exports.inet_addr(nullptr), INADDR_NONE);
    EXPECT_EQ(Ws.Exports.WSAGetLastError(), WSAEFAULT);
}

TEST_F(WinsockTest, InetNtoaAndHtonsWorkInNetworkOrder) {
    TInAddr A{htonl(0xC0A80A01)};
    const char* Text = Ws.Exports.inet_ntoa(A);
    EXPECT_STREQ(Text, "192.168.10.1");
    EXPECT_STREQ(Ws.Exports.inet_ntoa(TInAddr{htonl(0xFFFFFFFF)}), "255.255.255.255");
    // The result points to one buffer that later calls overwrite, so the pointer is the same as
    // the first one and Text changes with it. A caller has to copy the text if it needs it after
    // another inet_ntoa.
    EXPECT_EQ(Ws.Exports.inet_ntoa(TInAddr{0}), Text) << "the text lives in the library's storage";
    EXPECT_STREQ(Text, "0.0.0.0");
    // The parentheses keep a system macro named htons from being expanded in place of the member.
    // On a little-endian machine 0x1F90, port 8080, becomes 0x901F.
    EXPECT_EQ((Ws.Exports.htons)(0x1F90), htons(0x1F90));
    EXPECT_EQ((Ws.Exports.htons)(40000), htons(40000));
}

TEST_F(WinsockTest, GetHostByNameResolvesToIPv4AndMapsFailures) {
    struct Case {
        const char* Name;
        const char* First; // nullptr: fails with Error
        int32_t Error;
    };
    // Letter case and a closing dot do not matter for the lookup, and a numeric address resolves
    // to itself. Names under .invalid are reserved and do not resolve, so these rows do not depend
    // on the network's name servers.
    const Case Cases[] = {
        {"localhost", "127.0.0.1", 0},
        {"LocalHost.", "127.0.0.1", 0},
        {"127.0.0.2", "127.0.0.2", 0},
        {"no-such-host.invalid", nullptr, WSAHOST_NOT_FOUND},
        {"x.INVALID.", nullptr, WSAHOST_NOT_FOUND},
        {"", nullptr, WSAHOST_NOT_FOUND},
    };
    for (const Case& C : Cases) {
        THostEnt* H = Ws.Exports.gethostbyname(C.Name);
        if (!C.First) {
            EXPECT_EQ(H, nullptr) << C.Name;
            EXPECT_EQ(Ws.Exports.WSAGetLastError(), C.Error) << C.Name;
            continue;
        }
        ASSERT_NE(H, nullptr) << C.Name;
        EXPECT_EQ(H->h_addrtype, AF_INET_WS);
        EXPECT_EQ(H->h_length, 4);
        ASSERT_NE(H->h_addr_list, nullptr);
        ASSERT_NE(H->h_addr_list[0], nullptr);
        TInAddr A;
        // The list entry is a plain byte pointer with no promise of alignment, so the four bytes
        // are copied instead of being read through a cast.
        std::memcpy(&A.S_addr, H->h_addr_list[0], 4);
        EXPECT_STREQ(Ws.Exports.inet_ntoa(A), C.First) << C.Name;
        // The name comes back as it was given, so "LocalHost." keeps its capitals and its dot.
        EXPECT_STREQ(H->h_name, C.Name);
        ASSERT_NE(H->h_aliases, nullptr);
        // The alias list exists but is empty: a caller can walk it without first testing the
        // pointer, and stops at the first entry.
        EXPECT_EQ(H->h_aliases[0], nullptr);
    }
    EXPECT_EQ(Ws.Exports.gethostbyname(nullptr), nullptr);
    EXPECT_EQ(Ws.Exports.WSAGetLastError(), WSAEFAULT);
}

TEST_F(WinsockTest, CancelBlockingCallHasNothingToCancel) {
    // No blocking call is under way in the thread that asks, so the request fails instead of
    // quietly succeeding.
    EXPECT_EQ(Ws.Exports.WSACancelBlockingCall(), SOCKET_ERROR);
    EXPECT_EQ(Ws.Exports.WSAGetLastError(), WSAEINVAL);
}

TEST_F(WinsockTest, ConnectRefusesTheAnyAddressAndPortZero) {
    const TSocket S = NewSocket();
    TSockAddrIn A = Ws.Loopback(0);
    EXPECT_EQ(Ws.Exports.connect(S, &A, sizeof A), SOCKET_ERROR);
    EXPECT_EQ(Ws.Exports.WSAGetLastError(), WSAEADDRNOTAVAIL);
    A = Ws.Loopback(80);
    A.sin_addr.S_addr = 0;
    EXPECT_EQ(Ws.Exports.connect(S, &A, sizeof A), SOCKET_ERROR);
    EXPECT_EQ(Ws.Exports.WSAGetLastError(), WSAEADDRNOTAVAIL);
    A = Ws.Loopback(80);
    EXPECT_EQ(Ws.Exports.connect(S, &A, 8), SOCKET_ERROR);
    EXPECT_EQ(Ws.Exports.WSAGetLastError(), WSAEFAULT);
    A.sin_family = 23;
    EXPECT_EQ(Ws.Exports.connect(S, &A, sizeof A), SOCKET_ERROR);
    EXPECT_EQ(Ws.Exports.WSAGetLastError(), WSAEAFNOSUPPORT);
}

TEST_F(WinsockTest, BlockingSocketsConnectSendAndReceiveDirectly) {
    Listener L;
    const TSocket S = NewSocket();
    // The socket is never registered and never set non-blocking, so the calls below wait for their
    // result and the event loop is not needed.
    const int Peer = ConnectBlocking(S, L);
    ASSERT_GE(Peer, 0);
    EXPECT_EQ(Ws.Exports.send(S, "GET", 3, 0), 3);
    char Buffer[8] = {};
    ASSERT_EQ(::recv(Peer, Buffer, sizeof Buffer, 0), 3);
    EXPECT_EQ(std::string(Buffer, 3), "GET");
    PeerSend(Peer, "OK");
    EXPECT_EQ(Ws.Exports.recv(S, Buffer, sizeof Buffer, 0), 2) << "a blocking recv waits for data";
    EXPECT_EQ(std::string(Buffer, 2), "OK");
    ::shutdown(Peer, SHUT_WR);
    // The peer has shut down its sending side, so recv returns 0, the end of the stream. The
    // socket still counts as connected, which is why the connect that follows is refused with
    // WSAEISCONN.
    EXPECT_EQ(Ws.Exports.recv(S, Buffer, sizeof Buffer, 0), 0);
    TSockAddrIn A = Ws.Loopback(L.Port);
    EXPECT_EQ(Ws.Exports.connect(S, &A, sizeof A), SOCKET_ERROR);
    EXPECT_EQ(Ws.Exports.WSAGetLastError(), WSAEISCONN);
}

TEST_F(WinsockTest, NonBlockingRecvWithoutDataWouldBlock) {
    Listener L;
    const TSocket S = NewSocket();
    TSockAddrIn A = Ws.Loopback(L.Port);
    ASSERT_EQ(Ws.Exports.connect(S, &A, sizeof A), 0);
    Peers.push_back(L.Accept());
    // A value other than zero switches blocking off. Without this the recv below would wait for
    // data that the peer does not send.
    uint32_t On = 1;
    ASSERT_EQ(Ws.Exports.ioctlsocket(S, FIONBIO_WS, &On), 0);
    char Buffer[4];
    EXPECT_EQ(Ws.Exports.recv(S, Buffer, sizeof Buffer, 0), SOCKET_ERROR);
    EXPECT_EQ(Ws.Exports.WSAGetLastError(), WSAEWOULDBLOCK);
    // Starts at 99 so that reading 0 afterwards proves the call stored the count.
    uint32_t Count = 99;
    ASSERT_EQ(Ws.Exports.ioctlsocket(S, FIONREAD_WS, &Count), 0);
    EXPECT_EQ(Count, 0u);
    EXPECT_EQ(Ws.Exports.ioctlsocket(S, 0x12345678, &Count), SOCKET_ERROR);
    EXPECT_EQ(Ws.Exports.WSAGetLastError(), WSAEINVAL);
    EXPECT_EQ(Ws.Exports.ioctlsocket(S, FIONBIO_WS, nullptr), SOCKET_ERROR);
    EXPECT_EQ(Ws.Exports.WSAGetLastError(), WSAEFAULT);
}

TEST_F(WinsockTest, ConnectToAListenerPostsConnectThenWrite) {
    auto&& [L, R, S, Peer] = NewConnection();
    // FD_WRITE is the later of the two messages, so once it has been seen both entries compared
    // below should be in the list.
    ASSERT_TRUE(R.WaitFor(S, FD_WRITE));
    const auto Ns = R.For(S);
    ASSERT_GE(Ns.size(), 2u);
    EXPECT_EQ(Ns[0].Event, FD_CONNECT);
    EXPECT_EQ(Ns[0].Error, 0);
    EXPECT_EQ(Ns[1].Event, FD_WRITE);
    EXPECT_EQ(Ns[1].Error, 0);
    // Lets any surplus message arrive before the count is checked, so a repeated FD_CONNECT or
    // FD_WRITE would show up as a third entry.
    Settle();
    EXPECT_EQ(R.For(S).size(), 2u) << EventsText(R.For(S));
}

TEST_F(WinsockTest, ConnectToAClosedPortPostsConnectWithConnectionRefused) {
    ClosedPort P;
    Recorder R;
    const TSocket S = NewSocket();
    ASSERT_EQ(Ws.Exports.WSAAsyncSelect(S, R.Window, NotifyMsg, AllEvents), 0);
    TSockAddrIn A = Ws.Loopback(P.Port);
    ASSERT_EQ(Ws.Exports.connect(S, &A, sizeof A), SOCKET_ERROR);
    ASSERT_EQ(Ws.Exports.WSAGetLastError(), WSAEWOULDBLOCK);
    ASSERT_TRUE(R.WaitFor(S, FD_CONNECT));
    // The refused connect must yield one message, carrying the error. Settling first gives a
    // wrongly posted FD_WRITE or FD_CLOSE the time to appear.
    Settle();
    const auto Ns = R.For(S);
    ASSERT_EQ(Ns.size(), 1u) << EventsText(Ns);
    EXPECT_EQ(Ns[0].Event, FD_CONNECT);
    EXPECT_EQ(Ns[0].Error, WSAECONNREFUSED);
}

TEST_F(WinsockTest, AddressTextsOfBothFamiliesConvertBothWays) {
    struct Case {
        int32_t Family;
        const char* Text;
        int32_t Result;
        const char* Shown; // inet_ntop of what inet_pton wrote
    };
    // Text that is not an address of the family gives 0, which is not the same as SOCKET_ERROR.
    // The way back yields the short form: lower-case digits, the run of zeros folded to "::", and
    // a dotted tail for an IPv4-mapped address. A zone suffix and square brackets are not part of
    // the address text.
    const Case Cases[] = {
        {AF_INET_WS, "192.168.1.20", 1, "192.168.1.20"},
        {AF_INET_WS, "192.168.01.20", 0, nullptr},
        {AF_INET_WS, "::1", 0, nullptr},
        {AF_INET6_WS, "::1", 1, "::1"},
        {AF_INET6_WS, "2001:DB8:0:0:0:0:0:1", 1, "2001:db8::1"},
        {AF_INET6_WS, "::ffff:10.0.0.1", 1, "::ffff:10.0.0.1"},
        {AF_INET6_WS, "fe80::1%eth0", 0, nullptr},
        {AF_INET6_WS, "[::1]", 0, nullptr},
        {AF_INET6_WS, "1::2::3", 0, nullptr},
        {AF_INET6_WS, "127.0.0.1", 0, nullptr},
        {AF_INET6_WS, "", 0, nullptr},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Text);
        unsigned char Bytes[16] = {};
        ASSERT_EQ(Ws.Exports.inet_pton(C.Family, C.Text, Bytes), C.Result);
        if (!C.Shown) continue;
        char Text[INET6_ADDRSTRLEN_WS] = {};
        EXPECT_STREQ(Ws.Exports.inet_ntop(C.Family, Bytes, Text, sizeof Text), C.Shown);
    }
    unsigned char Bytes[16] = {};
    // An unknown family is an error with a last error set, unlike text that does not parse.
    EXPECT_EQ(Ws.Exports.inet_pton(99, "::1", Bytes), SOCKET_ERROR);
    EXPECT_EQ(Ws.Exports.WSAGetLastError(), WSAEAFNOSUPPORT);
    char Small[8] = {};
    ASSERT_EQ(Ws.Exports.inet_pton(AF_INET6_WS, "2001:db8::1", Bytes), 1);
    // "2001:db8::1" has 11 characters and needs 12 bytes with its terminator, so a buffer of 8 is
    // refused.
    EXPECT_EQ(Ws.Exports.inet_ntop(AF_INET6_WS, Bytes, Small, sizeof Small), nullptr);
    EXPECT_EQ(Ws.Exports.WSAGetLastError(), WSAEINVAL);
}

TEST_F(WinsockTest, ConnectTakesOnlyAnAddressOfTheSocketsFamily) {
    const TSocket V4 = NewSocket();
    const TSocket V6 = Ws.Exports.socket(AF_INET6_WS, SOCK_STREAM_WS, 0);
    ASSERT_NE(V6, INVALID_SOCKET);
    Opened.push_back(V6);
    TSockAddrIn6 A6 = Ws.Loopback6(80);
    TSockAddrIn A4 = Ws.Loopback(80);
    struct Case {
        const char* Name;
        TSocket S;
        const void* Address;
        int32_t Length;
        int32_t Error;
    };
    TSockAddrIn6 Unspecified = Ws.Loopback6(80);
    // Loopback is ::1, whose last byte is the one that is set; clearing it gives ::, the
    // unspecified address.
    Unspecified.sin6_addr.Byte[15] = 0;
    const TSockAddrIn6 PortZero = Ws.Loopback6(0);
    // The first two rows pass a complete address of the other family, so the family decides. In
    // the third the family is right, but 16 bytes, the size of an IPv4 address structure, are too
    // few for an IPv6 one.
    const Case Cases[] = {
        {"IPv6 address, IPv4 socket", V4, &A6, sizeof A6, WSAEAFNOSUPPORT},
        {"IPv4 address, IPv6 socket", V6, &A4, sizeof A4, WSAEAFNOSUPPORT},
        {"IPv6 address cut to 16 bytes", V6, &A6, 16, WSAEFAULT},
        {"unspecified address", V6, &Unspecified, sizeof Unspecified, WSAEADDRNOTAVAIL},
        {"port 0", V6, &PortZero, sizeof PortZero, WSAEADDRNOTAVAIL},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // connect is declared with the IPv4 structure for both families, so the cast only
        // satisfies the type; family and length tell what is really behind the pointer.
        EXPECT_EQ(Ws.Exports.connect(C.S, static_cast<const TSockAddrIn*>(C.Address), C.Length),
                  SOCKET_ERROR);
        EXPECT_EQ(Ws.Exports.WSAGetLastError(), C.Error);
    }
}

TEST_F(WinsockTest, AnIPv6SocketConnectsTransfersAndIsRefusedAsAnIPv4OneIs) {
    OMBREL_REQUIRE_IPV6();
    Listener L(0, AF_INET6);
    ClosedPort Closed(AF_INET6);
    // One recorder serves both sockets; For and WaitFor keep their messages apart by handle.
    Recorder R;
    const TSocket S = Ws.Exports.socket(AF_INET6_WS, SOCK_STREAM_WS, 0);
    const TSocket Refused = Ws.Exports.socket(AF_INET6_WS, SOCK_STREAM_WS, 0);
    ASSERT_NE(S, INVALID_SOCKET);
    ASSERT_NE(Refused, INVALID_SOCKET);
    Opened.push_back(S);
    Opened.push_back(Refused);
    // Both connects are started before the loop is pumped, so a success and a refusal are in
    // progress at the same time and must not be mixed up.
    for (const TSocket Each : {S, Refused}) {
        ASSERT_EQ(Ws.Exports.WSAAsyncSelect(Each, R.Window, NotifyMsg, AllEvents), 0);
        const TSockAddrIn6 A = Ws.Loopback6(Each == S ? L.Port : Closed.Port);
        ASSERT_EQ(Ws.Exports.connect(Each, reinterpret_cast<const TSockAddrIn*>(&A), sizeof A),
                  SOCKET_ERROR);
        ASSERT_EQ(Ws.Exports.WSAGetLastError(), WSAEWOULDBLOCK);
    }
    ASSERT_TRUE(R.WaitFor(S, FD_WRITE));
    ASSERT_TRUE(R.WaitFor(Refused, FD_CONNECT));
    EXPECT_EQ(R.For(S)[0].Event, FD_CONNECT);
    EXPECT_EQ(R.For(S)[0].Error, 0);
    EXPECT_EQ(R.For(Refused)[0].Error, WSAECONNREFUSED);

    const int Peer = L.Accept();
    ASSERT_GE(Peer, 0);
    Peers.push_back(Peer);
    EXPECT_EQ(Ws.Exports.send(S, "ping", 4, 0), 4);
    char Got[4] = {};
    // MSG_WAITALL makes the peer wait for the full four bytes even if the stream delivers them in
    // pieces.
    ASSERT_EQ(::recv(Peer, Got, sizeof Got, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(Got, 4), "ping");
    ASSERT_TRUE(Arrives(Peer, "pong", R, S));
    EXPECT_EQ(Ws.Exports.recv(S, Got, sizeof Got, 0), 4);
    EXPECT_EQ(std::string(Got, 4), "pong");
}

TEST_F(WinsockTest, ReadIsPostedOncePerArrivalAndReArmedByRecv) {
    auto&& [L, R, S, Peer] = NewConnection();
    ASSERT_TRUE(Arrives(Peer, "hello", R, S));
    // The data is left unread on purpose. Further rounds of the event loop must not announce it
    // again, since only a recv re-arms FD_READ.
    Settle();
    Settle();
    EXPECT_EQ(R.Count(S, FD_READ), 1) << "unread data is announced once";

    char Buffer[16];
    // Takes "he" and leaves three bytes, which brings the second FD_READ. The next recv takes
    // those three and leaves nothing, so the total stays at 2 until new data arrives as the third.
    ASSERT_EQ(Ws.Exports.recv(S, Buffer, 2, 0), 2);
    EXPECT_EQ(std::string(Buffer, 2), "he");
    ASSERT_TRUE(R.WaitFor(S, FD_READ, 2)) << "data left after a recv is announced again";
    ASSERT_EQ(Ws.Exports.recv(S, Buffer, sizeof Buffer, 0), 3);
    EXPECT_EQ(std::string(Buffer, 3), "llo");
    Settle();
    EXPECT_EQ(R.Count(S, FD_READ), 2) << "nothing left, nothing announced";
    EXPECT_EQ(Ws.Exports.recv(S, Buffer, sizeof Buffer, 0), SOCKET_ERROR);
    EXPECT_EQ(Ws.Exports.WSAGetLastError(), WSAEWOULDBLOCK);

    PeerSend(Peer, "again");
    ASSERT_TRUE(R.WaitFor(S, FD_READ, 3));
    ASSERT_EQ(Ws.Exports.recv(S, Buffer, sizeof Buffer, 0), 5);
    EXPECT_EQ(std::string(Buffer, 5), "again");
    EXPECT_EQ(R.Count(S, FD_CLOSE), 0);
}

TEST_F(WinsockTest, APeekLeavesItsDataAnnouncedAndReadable) {
    auto&& [L, R, S, Peer] = NewConnection();
    ASSERT_TRUE(Arrives(Peer, "peek", R, S));
    char Buffer[16];
    ASSERT_EQ(Ws.Exports.recv(S, Buffer, sizeof Buffer, MSG_PEEK_WS), 4);
    EXPECT_EQ(std::string(Buffer, 4), "peek");
    // A peek counts as a recv that leaves data behind, so it re-arms FD_READ: the arrival gave the
    // first message, the peek gives the second.
    ASSERT_TRUE(R.WaitFor(S, FD_READ, 2)) << "what a peek saw is still there, and announced";
    ASSERT_EQ(Ws.Exports.recv(S, Buffer, 4, 0), 4);
    EXPECT_EQ(std::string(Buffer, 4), "peek");
    Settle();
    EXPECT_EQ(R.Count(S, FD_READ), 2) << "taking exactly what the peek saw leaves nothing";
    EXPECT_EQ(Ws.Exports.recv(S, Buffer, sizeof Buffer, MSG_PEEK_WS), SOCKET_ERROR);
    EXPECT_EQ(Ws.Exports.WSAGetLastError(), WSAEWOULDBLOCK);
}

TEST_F(WinsockTest, DataThatArrivesAfterAPeekIsAnnouncedWhenTheRecvLeavesIt) {
    auto&& [L, R, S, Peer] = NewConnection();
    ASSERT_TRUE(Arrives(Peer, "abcd", R, S));
    char Buffer[16];
    // The peek sees all there is; more comes while FD_READ is not re-armed.
    ASSERT_EQ(Ws.Exports.recv(S, Buffer, sizeof Buffer, MSG_PEEK_WS), 4);
    ASSERT_TRUE(R.WaitFor(S, FD_READ, 2));
    PeerSend(Peer, "efgh");
    Settle();
    // "abcd" has been announced and not yet taken, so the four new bytes bring no message of their
    // own; the total stays at 2.
    EXPECT_EQ(R.Count(S, FD_READ), 2);
    // Takes exactly what the peek saw. The library must look beyond those four bytes to find
    // "efgh", or the later data would sit there without a message.
    ASSERT_EQ(Ws.Exports.recv(S, Buffer, 4, 0), 4);
    EXPECT_EQ(std::string(Buffer, 4), "abcd");
    ASSERT_TRUE(R.WaitFor(S, FD_READ, 3)) << "the later bytes are left, and announced";
    ASSERT_EQ(Ws.Exports.recv(S, Buffer, sizeof Buffer, 0), 4);
    EXPECT_EQ(std::string(Buffer, 4), "efgh");
}

TEST_F(WinsockTest, ReadWaitsInTheQueueAtMostOnceHoweverManyRecvsLeaveData) {
    auto&& [L, R, S, Peer] = NewConnection();
    ASSERT_TRUE(Arrives(Peer, "abcdefgh", R, S));
    // Each of these leaves data, and none is followed by a pump.
    char Buffer[16];
    // Of "abcdefgh" these calls take a, look at bcde, take bc and take d. Each would ask for an
    // FD_READ, but one is already waiting in the queue, so the pump brings a single new message
    // and the total is 2.
    ASSERT_EQ(Ws.Exports.recv(S, Buffer, 1, 0), 1);
    ASSERT_EQ(Ws.Exports.recv(S, Buffer, 4, MSG_PEEK_WS), 4);
    ASSERT_EQ(Ws.Exports.recv(S, Buffer, 2, 0), 2);
    ASSERT_EQ(Ws.Exports.recv(S, Buffer, 1, 0), 1);
    Settle();
    EXPECT_EQ(R.Count(S, FD_READ), 2) << EventsText(R.For(S));
    // Delivered, the next recv that leaves data queues one again.
    ASSERT_EQ(Ws.Exports.recv(S, Buffer, 1, 0), 1);
    Settle();
    EXPECT_EQ(R.Count(S, FD_READ), 3) << EventsText(R.For(S));
    ASSERT_EQ(Ws.Exports.recv(S, Buffer, sizeof Buffer, 0), 3);
    EXPECT_EQ(std::string(Buffer, 3), "fgh");
    Settle();
    EXPECT_EQ(R.Count(S, FD_READ), 3);
}

// The bytes a recv takes, in order, whatever sizes the calls ask for; a peek
// takes nothing and FIONREAD counts what is left, held ahead or not.
TEST_F(WinsockTest, ReceivesOfAnySizeTakeTheBytesInOrderAndFionreadCountsTheRest) {
    auto&& [L, R, S, Peer] = NewConnection();
    std::string Sent;
    // A plain step of 7 would repeat every 26 bytes and hide a shift of that length. The I / 251
    // term moves the pattern on by one every 251 bytes, so lost, doubled or swapped stretches are
    // far more likely to show.
    for (int I = 0; I < 70000; ++I)
        Sent.push_back(static_cast<char>('a' + (I * 7 + I / 251) % 26));
    PeerSend(Peer, Sent);
    uint32_t Waiting = 0;
    // Waits until all 70000 bytes are there, so that the counts below depend on what was taken and
    // not on how quickly the rest arrives.
    ASSERT_TRUE(PumpUntil([&] {
        return Ws.Exports.ioctlsocket(S, FIONREAD_WS, &Waiting) == 0 && Waiting == Sent.size();
    }));
    struct Step {
        int32_t Len;
        int32_t Flags;
    };
    // Mixes tiny, medium and large reads with two peeks, on both sides of 16384. If each read is
    // filled, those before the last two steps take 46495 bytes and the next takes the remaining
    // 23505; the final step is a reserve in case a read returns less than it asked for.
    const Step Steps[] = {{1, 0},     {3, MSG_PEEK_WS}, {3, 0},     {2, 0},
                          {30000, 0}, {100, 0},         {16384, 0}, {16383, MSG_PEEK_WS},
                          {5, 0},     {65536, 0},       {65536, 0}};
    std::string Taken;
    std::vector<char> Buffer(65536);
    for (const Step& St : Steps) {
        SCOPED_TRACE(St.Len);
        const int32_t N = Ws.Exports.recv(S, Buffer.data(), St.Len, St.Flags);
        ASSERT_GT(N, 0);
        ASSERT_LE(N, St.Len);
        const std::string Got(Buffer.data(), static_cast<std::size_t>(N));
        // Taken.size() is the position in the stream. A peek is compared at that position but does
        // not move it, so the read after it must return the same bytes. EXPECT_TRUE keeps
        // thousands of characters out of a failure message.
        EXPECT_TRUE(Got == Sent.substr(Taken.size(), Got.size())) << "bytes out of order";
        if (St.Flags == 0) Taken += Got;
        ASSERT_EQ(Ws.Exports.ioctlsocket(S, FIONREAD_WS, &Waiting), 0);
        // The count must include bytes the library has already fetched from the system but not yet
        // handed out, as well as those still in the system's buffer.
        EXPECT_EQ(Waiting, Sent.size() - Taken.size());
        if (Taken.size() == Sent.size()) break;
    }
    EXPECT_EQ(Taken.size(), Sent.size());
    EXPECT_EQ(Ws.Exports.recv(S, Buffer.data(), 10, 0), SOCKET_ERROR);
    EXPECT_EQ(Ws.Exports.WSAGetLastError(), WSAEWOULDBLOCK);
}

// A receive that fills its whole buffer announces FD_READ again exactly when
// data is left behind it: a byte or more, with or without the end of the
// stream after them; the end alone is no data.
TEST_F(WinsockTest, AFullReceiveAnnouncesWhatItLeavesAndNotTheEndAlone) {
    // Extra is the number of bytes sent beyond one full buffer, Close says whether the peer then
    // ends the stream, and Announced is how many FD_READ messages the receive should add.
    const struct {
        std::size_t Extra;
        bool Close;
        int Announced;
    } Cases[] = {
        {0, false, 0}, {1, false, 1}, {2, false, 1}, {0, true, 0}, {1, true, 1}, {2, true, 1},
    };
    constexpr std::size_t Full = 32768;
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::to_string(C.Extra) + (C.Close ? " and the end" : ""));
        auto&& [L, R, S, Peer] = NewConnection();
        PeerSend(Peer, std::string(Full + C.Extra, 'x'));
        if (C.Close) ::shutdown(Peer, SHUT_WR);
        uint32_t Waiting = 0;
        // Holds the receive back until the bytes have arrived and, where the stream ends, its
        // FD_CLOSE has been seen. Otherwise a late byte could be announced as a new arrival and
        // blur the count.
        ASSERT_TRUE(PumpUntil([&] {
            return Ws.Exports.ioctlsocket(S, FIONREAD_WS, &Waiting) == 0 &&
                   Waiting == Full + C.Extra && (!C.Close || R.Count(S, FD_CLOSE) == 1);
        }));
        ASSERT_TRUE(R.WaitFor(S, FD_READ));
        std::vector<char> Buffer(Full);
        ASSERT_EQ(Ws.Exports.recv(S, Buffer.data(), static_cast<int32_t>(Full), 0),
                  static_cast<int32_t>(Full));
        Settle();
        // The 1 is the message for the arrival itself. With one extra byte the recv of 32768
        // leaves that byte and the total is 2; with no extra byte and the stream ended, it stays
        // at 1.
        EXPECT_EQ(R.Count(S, FD_READ), 1 + C.Announced) << EventsText(R.For(S));
        // Ends the notifications before this round's window is destroyed. TearDown tries the
        // handle again later, which does no harm.
        Ws.Exports.closesocket(S);
    }
}

TEST_F(WinsockTest, BytesHeldAheadAreReadBeforeTheEndOrTheReset) {
    for (const bool Reset : {false, true}) {
        SCOPED_TRACE(Reset ? "reset" : "close");
        auto&& [L, R, S, Peer] = NewConnection();
        ASSERT_TRUE(Arrives(Peer, "abcdef", R, S));
        char Buffer[16];
        // Taking a single byte makes the library read ahead, so the other five are held by it when
        // the connection ends.
        ASSERT_EQ(Ws.Exports.recv(S, Buffer, 1, 0), 1);
        if (Reset) {
            // PeerReset closes the descriptor, so it has to leave the list first. NewConnection
            // added it last, which makes it the one at the back.
            Peers.pop_back();
            PeerReset(Peer);
        } else {
            ::shutdown(Peer, SHUT_WR);
        }
        ASSERT_TRUE(R.WaitFor(S, FD_CLOSE));
        // FD_CLOSE has already been delivered, yet the held bytes come first. After them the
        // ending itself is reported: WSAECONNRESET for a reset, 0 for an orderly close.
        ASSERT_EQ(Ws.Exports.recv(S, Buffer, sizeof Buffer, 0), 5);
        EXPECT_EQ(std::string(Buffer, 5), "bcdef");
        if (Reset) {
            EXPECT_EQ(Ws.Exports.recv(S, Buffer, sizeof Buffer, 0), SOCKET_ERROR);
            EXPECT_EQ(Ws.Exports.WSAGetLastError(), WSAECONNRESET);
        } else {
            EXPECT_EQ(Ws.Exports.recv(S, Buffer, sizeof Buffer, 0), 0);
        }
    }
}

TEST_F(WinsockTest, BytesHeldAheadAreAnnouncedToANewRegistration) {
    auto&& [L, R, S, Peer] = NewConnection();
    ASSERT_TRUE(Arrives(Peer, "held", R, S));
    char Buffer[4];
    // Leaves "eld" in the library's own store, where asking the system for waiting data would no
    // longer find it. The new registration has to count that store too.
    ASSERT_EQ(Ws.Exports.recv(S, Buffer, 1, 0), 1);
    Recorder Second;
    ASSERT_EQ(Ws.Exports.WSAAsyncSelect(S, Second.Window, NotifyMsg, FD_READ), 0);
    ASSERT_TRUE(Second.WaitFor(S, FD_READ)) << "the three bytes left are waiting data";
    ASSERT_EQ(Ws.Exports.recv(S, Buffer, sizeof Buffer, 0), 3);
    EXPECT_EQ(std::string(Buffer, 3), "eld");
    Settle();
    EXPECT_EQ(Second.Count(S, FD_READ), 1);
}

TEST_F(WinsockTest, ABlockingRecvReturnsBytesHeldAheadWithoutWaitingForMore) {
    // A few bytes, and exactly the 16 KiB the library reads ahead at once,
    // after which it cannot tell whether more are waiting.
    for (const std::size_t Size : {std::size_t{3}, std::size_t{16384}}) {
        SCOPED_TRACE(Size);
        Listener L;
        const TSocket S = NewSocket();
        const int Peer = ConnectBlocking(S, L);
        ASSERT_GE(Peer, 0);
        const std::string Sent(Size, 'b');
        PeerSend(Peer, Sent);
        uint32_t Waiting = 0;
        // The whole amount must be there before the first recv, so that this one call can read all
        // of it ahead; for 16384 bytes it leaves 16383 held.
        ASSERT_TRUE(PumpUntil([&] {
            return Ws.Exports.ioctlsocket(S, FIONREAD_WS, &Waiting) == 0 && Waiting == Size;
        }));
        std::vector<char> Buffer(65536);
        ASSERT_EQ(Ws.Exports.recv(S, Buffer.data(), 1, 0), 1);
        // Should the recv wait for more, this byte ends the wait and shows.
        std::mutex Mutex;
        std::condition_variable Returned;
        bool Done = false;
        // A guard against a hang: if the recv has not returned within three seconds, the peer
        // sends one more byte to release it. A recv that returns in time sets Done, and the thread
        // ends without sending.
        std::thread Late([&] {
            std::unique_lock Lock(Mutex);
            if (!Returned.wait_for(Lock, std::chrono::seconds(3), [&] { return Done; }))
                ::send(Peer, "X", 1, MSG_NOSIGNAL);
        });
        const int32_t N = Ws.Exports.recv(S, Buffer.data(), static_cast<int32_t>(Buffer.size()), 0);
        {
            // Done is changed under the mutex so that the thread cannot miss it between testing
            // the flag and going to sleep, which would cost the full three seconds.
            std::lock_guard Lock(Mutex);
            Done = true;
        }
        Returned.notify_all();
        Late.join();
        // 2 bytes for a size of 3, and 16383 for 16384. A recv that took the thread's extra byte
        // along would return one more.
        EXPECT_EQ(N, static_cast<int32_t>(Size - 1)) << "the held bytes, and only those";
    }
}

TEST_F(WinsockTest, PeerCloseIsPostedOnceEvenWithDataUnread) {
    auto&& [L, R, S, Peer] = NewConnection();
    ASSERT_TRUE(Arrives(Peer, "bye", R, S));
    ::shutdown(Peer, SHUT_WR);
    ASSERT_TRUE(R.WaitFor(S, FD_CLOSE)) << "the close must not wait for the data to be read";
    Settle();
    // The arrival and the close give one message each although the data has not been read; neither
    // is repeated while it lies there.
    EXPECT_EQ(R.Count(S, FD_CLOSE), 1);
    EXPECT_EQ(R.Count(S, FD_READ), 1);
    for (const auto& N : R.For(S))
        EXPECT_EQ(N.Error, 0);

    char Buffer[16];
    ASSERT_EQ(Ws.Exports.recv(S, Buffer, sizeof Buffer, 0), 3);
    EXPECT_EQ(std::string(Buffer, 3), "bye");
    EXPECT_EQ(Ws.Exports.recv(S, Buffer, sizeof Buffer, 0), 0);
    // Reading up to the end must not re-arm anything: a recv that returns 0 leaves no data to
    // announce and does not bring a second FD_CLOSE.
    Settle();
    EXPECT_EQ(R.Count(S, FD_CLOSE), 1);
    EXPECT_EQ(R.Count(S, FD_READ), 1) << "the end of the stream is no data";
}

TEST_F(WinsockTest, PeerCloseWithoutDataPostsCloseAlone) {
    auto&& [L, R, S, Peer] = NewConnection();
    ::shutdown(Peer, SHUT_WR);
    ASSERT_TRUE(R.WaitFor(S, FD_CLOSE));
    Settle();
    // An end of stream also makes a descriptor readable for the system. The library has to tell it
    // from data, or this would bring an FD_READ with nothing to read.
    EXPECT_EQ(R.Count(S, FD_READ), 0);
    EXPECT_EQ(R.Count(S, FD_CLOSE), 1);
    char Buffer[4];
    EXPECT_EQ(Ws.Exports.recv(S, Buffer, sizeof Buffer, 0), 0);
}

TEST_F(WinsockTest, ResetIsPostedAsCloseWithConnectionResetAndRecvReportsIt) {
    auto&& [L, R, S, Peer] = NewConnection();
    Peers.pop_back();
    PeerReset(Peer);
    ASSERT_TRUE(R.WaitFor(S, FD_CLOSE));
    const auto Ns = R.For(S);
    // FD_CONNECT, and possibly FD_WRITE, come earlier in the list, so the last entry is the one to
    // look at.
    EXPECT_EQ(Ns.back().Event, FD_CLOSE);
    EXPECT_EQ(Ns.back().Error, WSAECONNRESET);
    char Buffer[4];
    EXPECT_EQ(Ws.Exports.recv(S, Buffer, sizeof Buffer, 0), SOCKET_ERROR)
        << "a reset is no graceful end";
    EXPECT_EQ(Ws.Exports.WSAGetLastError(), WSAECONNRESET);
    EXPECT_EQ(Ws.Exports.send(S, "x", 1, 0), SOCKET_ERROR);
    // Which error a send meets after the reset has been reported is left open; it must merely set
    // one.
    EXPECT_NE(Ws.Exports.WSAGetLastError(), 0);
}

// A reset that comes after the peer's FIN (which the system reports as
// EPIPE) is a reset however the socket meets it: in the close
// notification, or in a recv or a send made before any notification.
TEST_F(WinsockTest, AResetAfterThePeersFinIsAConnectionReset) {
    // The three ways in which the library can first learn of the reset. The order of calls in a
    // round decides which one it is, so nothing may pump the event loop before the switch on How.
    enum class Meets { Notification, Recv, Send };
    const struct {
        const char* Name;
        Meets How;
    } Cases[] = {
        {"the close notification", Meets::Notification},
        {"a recv", Meets::Recv},
        {"a send", Meets::Send},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        auto&& [L, R, S, Peer] = NewConnection();
        PeerSend(Peer, "abc");
        ::shutdown(Peer, SHUT_WR);
        Peers.pop_back();
        PeerReset(Peer);
        // Both have reached the socket once it shows an error or is shut
        // both ways, which only the reset does here (the library's handles
        // are the system's descriptors); the library has not looked yet.
        pollfd Ready{static_cast<int>(S), 0, 0};
        // No events are requested, because poll reports POLLERR and POLLHUP regardless. Waiting
        // here keeps the test from running ahead of the FIN and the reset.
        ASSERT_EQ(::poll(&Ready, 1, 10000), 1);
        ASSERT_NE(Ready.revents & (POLLERR | POLLHUP), 0);
        char Buffer[16];
        // The send comes first and without a pump, so it meets the reset itself. The round ends
        // here, with the three bytes unread.
        if (C.How == Meets::Send) {
            EXPECT_EQ(Ws.Exports.send(S, "x", 1, 0), SOCKET_ERROR);
            EXPECT_EQ(Ws.Exports.WSAGetLastError(), WSAECONNRESET);
            continue;
        }
        // Pumps until the close message has come. The recv case skips this and reaches the calls
        // below before any notice has been delivered.
        if (C.How == Meets::Notification) {
            ASSERT_TRUE(R.WaitFor(S, FD_CLOSE));
            EXPECT_EQ(R.For(S).back().Error, WSAECONNRESET);
        }
        // The data sent before the FIN can still be read in both remaining cases; the error
        // follows it, where an orderly end would have given 0.
        ASSERT_EQ(Ws.Exports.recv(S, Buffer, sizeof Buffer, 0), 3);
        EXPECT_EQ(std::string(Buffer, 3), "abc");
        EXPECT_EQ(Ws.Exports.recv(S, Buffer, sizeof Buffer, 0), SOCKET_ERROR)
            << "a reset is no graceful end";
        EXPECT_EQ(Ws.Exports.WSAGetLastError(), WSAECONNRESET);
    }
}

TEST_F(WinsockTest, WriteIsPostedAgainOnlyAfterASendWouldBlock) {
    // A small receive buffer on the peer's side helps the connection fill up after fewer sends.
    auto&& [L, R, S, Peer] = NewConnection(4096);
    ASSERT_TRUE(R.WaitFor(S, FD_WRITE));
    const std::string Block(65536, 'w');
    // Small enough to fit, so the send does not meet a full buffer and FD_WRITE stays at its first
    // message.
    ASSERT_EQ(Ws.Exports.send(S, Block.data(), 1000, 0), 1000);
    Settle();
    EXPECT_EQ(R.Count(S, FD_WRITE), 1) << "a send that went through re-arms nothing";

    int64_t Sent = 1000;
    int32_t Result = 0;
    // Sends until the buffers are full. A send may take part of the block, so the actual results
    // are added up. The limit of 4096 rounds, at most 256 MiB, ends the loop if the connection
    // never fills.
    for (int I = 0; I < 4096 && Result != SOCKET_ERROR; ++I) {
        Result = Ws.Exports.send(S, Block.data(), static_cast<int32_t>(Block.size()), 0);
        if (Result > 0) Sent += Result;
    }
    ASSERT_EQ(Result, SOCKET_ERROR) << "the buffers never filled";
    ASSERT_EQ(Ws.Exports.WSAGetLastError(), WSAEWOULDBLOCK);

    // The peer reads until the space that came free is announced.
    int64_t Read = 0;
    std::vector<char> Sink(65536);
    ASSERT_TRUE(PumpUntil([&] {
        ssize_t N;
        // Drains what is there without waiting, so control returns to the event loop, which has to
        // run for the second FD_WRITE to be delivered.
        while ((N = ::recv(Peer, Sink.data(), Sink.size(), MSG_DONTWAIT)) > 0)
            Read += N;
        return R.Count(S, FD_WRITE) >= 2;
    }));
    EXPECT_EQ(R.Count(S, FD_WRITE), 2);
    EXPECT_GT(Ws.Exports.send(S, Block.data(), 100, 0), 0);
    // The peer cannot have read more than was accepted for sending; the 100 allows for the last
    // send.
    EXPECT_LE(Read, Sent + 100);
}

TEST_F(WinsockTest, MaskZeroSilencesTheNotifications) {
    auto&& [L, R, S, Peer] = NewConnection();
    ASSERT_TRUE(R.WaitFor(S, FD_WRITE));
    ASSERT_EQ(Ws.Exports.WSAAsyncSelect(S, R.Window, NotifyMsg, 0), 0);
    // Taken after the mask was cleared: FD_CONNECT and FD_WRITE are already in the list, and
    // neither data nor close may add to it.
    const size_t Before = R.For(S).size();
    PeerSend(Peer, "quiet");
    ::shutdown(Peer, SHUT_WR);
    Settle();
    Settle();
    EXPECT_EQ(R.For(S).size(), Before) << EventsText(R.For(S));
    char Buffer[16];
    // Clearing the mask stops the messages but not the traffic: the five bytes of "quiet" are
    // readable without an FD_READ, and the end of the stream follows.
    EXPECT_EQ(Ws.Exports.recv(S, Buffer, sizeof Buffer, 0), 5)
        << "the socket stays non-blocking and usable";
    EXPECT_EQ(Ws.Exports.recv(S, Buffer, sizeof Buffer, 0), 0);
}

TEST_F(WinsockTest, BlockingModeIsRefusedWhileNotificationsAreRegistered) {
    auto&& [L, R, S, Peer] = NewConnection();
    uint32_t Off = 0;
    uint32_t On = 1;
    // Notifications depend on a non-blocking socket, so switching blocking on is refused while a
    // mask is set. Asking for non-blocking changes nothing and is accepted.
    EXPECT_EQ(Ws.Exports.ioctlsocket(S, FIONBIO_WS, &Off), SOCKET_ERROR);
    EXPECT_EQ(Ws.Exports.WSAGetLastError(), WSAEINVAL);
    EXPECT_EQ(Ws.Exports.ioctlsocket(S, FIONBIO_WS, &On), 0);
    // Mask 0 ends the registration but leaves the socket non-blocking; the explicit FIONBIO after
    // it is what restores blocking.
    ASSERT_EQ(Ws.Exports.WSAAsyncSelect(S, R.Window, NotifyMsg, 0), 0);
    EXPECT_EQ(Ws.Exports.ioctlsocket(S, FIONBIO_WS, &Off), 0);
    char Buffer[4];
    PeerSend(Peers.back(), "b");
    EXPECT_EQ(Ws.Exports.recv(S, Buffer, sizeof Buffer, 0), 1) << "blocking again";
}

TEST_F(WinsockTest, RegistrationNeedsAWindowAndKnownEvents) {
    Recorder R;
    const TSocket S = NewSocket();
    HWND Gone = AllocateHWnd([](TMessage&) {});
    // The handle had a window once, so this checks that the library looks at whether the window
    // still exists, not just at whether the handle is zero.
    DeallocateHWnd(Gone);
    EXPECT_EQ(Ws.Exports.WSAAsyncSelect(S, Gone, NotifyMsg, AllEvents), SOCKET_ERROR);
    EXPECT_EQ(Ws.Exports.WSAGetLastError(), WSAEINVAL);
    EXPECT_EQ(Ws.Exports.WSAAsyncSelect(S, R.Window, NotifyMsg, 0x40), SOCKET_ERROR);
    EXPECT_EQ(Ws.Exports.WSAGetLastError(), WSAEINVAL);
    // The same socket is registered after two refusals, which shows that a failed call leaves it
    // usable.
    EXPECT_EQ(Ws.Exports.WSAAsyncSelect(S, R.Window, NotifyMsg, AllEvents), 0);
}

TEST_F(WinsockTest, CloseSocketStopsNotificationsButQueuedOnesStay) {
    Listener L;
    TSocket S = INVALID_SOCKET;
    // Starts at 1 so that a 0 afterwards proves that the callback ran and that closesocket
    // succeeded inside it.
    int32_t CloseResult = 1;
    // Closing the socket while its FD_WRITE is already queued behind FD_CONNECT.
    Recorder R([&](const Notification& N) {
        if (N.Socket == S && N.Event == FD_CONNECT) CloseResult = Ws.Exports.closesocket(S);
    });
    // Assigned before the connect, since the callback compares against S by reference and runs
    // when ConnectRegistered pumps.
    S = NewSocket();
    const int Peer = ConnectRegistered(S, L, R);
    ASSERT_TRUE(R.WaitFor(S, FD_WRITE)) << "the message queued before the close is delivered";
    EXPECT_EQ(CloseResult, 0);
    PeerSend(Peer, "late");
    ::shutdown(Peer, SHUT_WR);
    Settle();
    Settle();
    const auto Ns = R.For(S);
    // FD_CONNECT and the FD_WRITE that was already queued. The data and the close sent afterwards
    // find no registration and add nothing.
    ASSERT_EQ(Ns.size(), 2u) << EventsText(Ns);
    char Buffer[4];
    EXPECT_EQ(Ws.Exports.recv(S, Buffer, sizeof Buffer, 0), SOCKET_ERROR);
    EXPECT_EQ(Ws.Exports.WSAGetLastError(), WSAENOTSOCK);
    // The peer's late data may meet the closed socket and come back as a reset.
    const ssize_t PeerResult = ::recv(Peer, Buffer, sizeof Buffer, 0);
    EXPECT_TRUE(PeerResult == 0 || (PeerResult < 0 && errno == ECONNRESET))
        << "the peer sees the close";
}

TEST_F(WinsockTest, AQueuedMessageOfAClosedSocketNeverReachesTheSocketThatReusesItsHandle) {
    Listener L;
    TSocket First = INVALID_SOCKET;
    TSocket Second = INVALID_SOCKET;
    // At FD_CONNECT the FD_WRITE is queued already; the socket is closed and
    // a new one made, which the system gives the same descriptor.
    Recorder R([&](const Notification& N) {
        // Reacts once, to the first socket's FD_CONNECT. NewSocket adds the replacement to the
        // fixture's list, so TearDown closes it.
        if (N.Socket != First || N.Event != FD_CONNECT) return;
        EXPECT_EQ(Ws.Exports.closesocket(First), 0);
        Second = NewSocket();
    });
    First = NewSocket();
    ConnectRegistered(First, L, R);
    ASSERT_NE(Second, INVALID_SOCKET);
    // Without the same handle there is nothing to mix up, so the case cannot be tested in this
    // run.
    if (Second != First) GTEST_SKIP() << "the system gave the new socket another descriptor";
    Settle();
    // Only the FD_CONNECT of the first socket came under the handle.
    const auto Ns = R.For(First);
    // Both sockets share the handle, so this list would also show a message meant for the second
    // one. That one was never registered; a second entry could only be the first socket's old
    // FD_WRITE.
    ASSERT_EQ(Ns.size(), 1u) << EventsText(Ns);
    EXPECT_EQ(Ns[0].Event, FD_CONNECT);
}

TEST_F(WinsockTest, ANewRegistrationReportsWhatAlreadyHolds) {
    auto&& [L, R, S, Peer] = NewConnection();
    ASSERT_TRUE(Arrives(Peer, "held", R, S));
    Recorder Second;
    // The second registration replaces the first. Both conditions were already reported to the old
    // window, yet they are checked afresh, so the new one hears of the unread data and of the free
    // send space.
    ASSERT_EQ(Ws.Exports.WSAAsyncSelect(S, Second.Window, NotifyMsg, FD_READ | FD_WRITE), 0);
    ASSERT_TRUE(Second.WaitFor(S, FD_READ));
    ASSERT_TRUE(Second.WaitFor(S, FD_WRITE));
    Settle();
    EXPECT_EQ(Second.For(S).size(), 2u) << EventsText(Second.For(S));
    EXPECT_EQ(R.Count(S, FD_READ), 1) << "the old window hears nothing more";
}

// The window queue is one: the library's notices and the messages posted
// with PostMessageA reach the windows in the order they were posted, also
// when a procedure pumps in the middle of them.
TEST_F(WinsockTest, NoticesAndPostedMessagesArriveInTheOrderPosted) {
    Listener L;
    std::vector<std::string> Log;
    bool PumpInside = false;
    // A window of its own instead of a Recorder, because posted messages and socket notices must
    // go into one log to show their order. Notices are logged with their event number, posts with
    // their WParam.
    HWND W = AllocateHWnd([&](TMessage& M) {
        if (M.Msg == NotifyMsg) {
            Log.push_back("notice " + std::to_string(M.LParam & 0xFFFF));
            return;
        }
        Log.push_back("post " + std::to_string(M.WParam));
        // Only the first post pumps again from inside the procedure, so the messages queued behind
        // it are handled before this one has finished.
        if (M.WParam == 1 && PumpInside) {
            Application::ProcessMessages();
            Log.push_back("pumped");
        }
    });
    const TSocket S = NewSocket();
    // FD_READ alone, so connect and write notices do not appear in the log.
    ASSERT_EQ(Ws.Exports.WSAAsyncSelect(S, W, NotifyMsg, FD_READ), 0);
    TSockAddrIn A = Ws.Loopback(L.Port);
    Ws.Exports.connect(S, &A, sizeof A);
    const int Peer = L.Accept();
    ASSERT_GE(Peer, 0);
    Peers.push_back(Peer);
    PeerSend(Peer, "abc");
    ASSERT_TRUE(PumpUntil([&] { return !Log.empty(); }));
    ASSERT_EQ(Log, std::vector<std::string>{"notice 1"});

    // A nested pump must not change the order. In the second row "pumped" comes last, because the
    // inner pump delivers the notice and the second post before it returns.
    const struct {
        bool Pump;
        std::vector<std::string> Expected;
    } Cases[] = {
        {false, {"post 1", "notice 1", "post 2"}},
        {true, {"post 1", "notice 1", "post 2", "pumped"}},
    };
    for (const auto& C : Cases) {
        Log.clear();
        PumpInside = C.Pump;
        ASSERT_TRUE(PostMessageA(W, WM_USER, 1, 0));
        // A receive that leaves data queues FD_READ between the two posts.
        char Byte = 0;
        // Of "abc" the first round takes a and the second takes b, so data is left both times and
        // FD_READ is queued between the two posts.
        ASSERT_EQ(Ws.Exports.recv(S, &Byte, 1, 0), 1);
        ASSERT_TRUE(PostMessageA(W, WM_USER, 2, 0));
        EXPECT_TRUE(Log.empty()) << "posting delivers nothing";
        Application::ProcessMessages();
        EXPECT_EQ(Log, C.Expected) << (C.Pump ? "pumping inside" : "one pump");
    }
    // The procedure refers to Log and PumpInside by reference, so the window has to go before they
    // leave scope.
    DeallocateHWnd(W);
}

} // namespace
