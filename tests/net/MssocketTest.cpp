// The socket component core and the client socket: notifications, state,
// cancel and close, host and proxy parsing, and connecting over loopback.
#include "net/Mssocket.h"
#include "net/Msexcept.h"
#include "net/Mswsock.h"
#include "platform/forms/Forms.h"
#include "tests/support/EventLoop.h"
#include "tests/support/Raised.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using ombrel::test::ClosedLoopbackPort;
using ombrel::test::DefaultPortSocket;
using ombrel::test::PumpAction;
using ombrel::test::PumpUntil;
using ombrel::test::Raised;
using ombrel::test::Script;
using ombrel::test::ScriptedServer;
using ombrel::test::SocketServicesTest;
using ombrel::test::UnansweredListener;

namespace {

// Counts every event a component fires, in order.
struct EventLog {
    // Names stand in firing order with repeats kept, so a test that compares the whole list checks
    // both order and number.
    std::vector<std::string> Events;
    // Matches the whole name, so an event with a wrong sender, logged as "read from a stranger",
    // does not count as "read".
    int Count(const std::string& Name) const {
        int N = 0;
        for (const auto& E : Events)
            N += E == Name ? 1 : 0;
        return N;
    }
    // The handlers keep the address of this log and a reference to S, so the log must stay where
    // it is while S can still fire. A handler set on S afterwards replaces the one set here.
    void Attach(TmsClientSocket& S) {
        S.SetOnConnecting([this, &S](TObject* Sender) { Record("connecting", Sender, S); });
        S.SetOnConnected([this, &S](TObject* Sender) { Record("connected", Sender, S); });
        S.SetOnDisconnected([this, &S](TObject* Sender) { Record("disconnected", Sender, S); });
        S.SetOnDataAvailable([this, &S](TObject* Sender) { Record("read", Sender, S); });
        S.SetOnReadyToWrite([this, &S](TObject* Sender) { Record("write", Sender, S); });
        S.SetOnOutOfBandData([this, &S](TObject* Sender) { Record("oob", Sender, S); });
    }
    void Record(const std::string& Name, TObject* Sender, TmsClientSocket& S) {
        // A wrong sender changes the text, not the number of entries, so any comparison with plain
        // event names fails and shows which event it was.
        Events.push_back(Sender == &S ? Name : Name + " from a stranger");
    }
};

class MssocketTest : public SocketServicesTest {
protected:
    // Runs before the members are destroyed. That matters because Log is declared after Client and
    // goes first: a "disconnected" event fired here still finds its log.
    void TearDown() override { Client.Disconnect(); }

    // SetHost splits the text at the colon, so one call sets both host and port, provided that
    // Client has no proxy.
    void Target(uint16_t Port) { Client.SetHost(ShortString("127.0.0.1:" + std::to_string(Port))); }

    // Connects Client to a server of its own and returns the socket, whose
    // notifications the tests then hand to the window themselves. Nothing
    // is pumped in between, so only theirs arrive.
    TSocket ConnectedSocket() {
        // The server is kept in a member, not a local, so the connection is still open when the
        // caller uses the returned handle.
        Peer = std::make_unique<ScriptedServer>();
        Target(Peer->Port());
        Client.Connect();
        return Client.GetSocket();
    }

    // Declared before Client and so destroyed after it; the server outlives the client connected
    // to it.
    std::unique_ptr<ScriptedServer> Peer;
    TmsClientSocket Client;
    EventLog Log;
};

// ---------------------------------------------------------------------------
// Properties and state

TEST_F(MssocketTest, VersionReadsTheSameWhateverWasWritten) {
    Client.SetVersion("9.99");
    EXPECT_EQ(Client.GetVersion(), "2.02");
}

// The time-out lives in two places, the component and its counter. The setter has to write both,
// or a running wait would go on with the old 60.
TEST_F(MssocketTest, TimeOutWrittenWithACounterReachesTheCounter) {
    ASSERT_NE(Client.GetTimeCounter(), nullptr);
    EXPECT_EQ(Client.GetTimeOut(), 60);
    EXPECT_EQ(Client.GetTimeCounter()->TimeOut, 60);
    Client.SetTimeOut(7);
    EXPECT_EQ(Client.GetTimeOut(), 7);
    EXPECT_EQ(Client.GetTimeCounter()->TimeOut, 7);
}

// Blocking mode drops the counter, so a time-out written then can only be stored in the component.
// Going back makes a new counter, which must start from the stored 9 and not from the default 60.
TEST_F(MssocketTest, TimeOutWrittenInBlockingModeIsTakenByTheNextCounter) {
    ScriptedServer Server;
    Target(Server.Port());
    Client.Connect();
    ASSERT_NE(Client.GetSocket(), INVALID_SOCKET);
    Client.SetBlockingMode(true);
    EXPECT_EQ(Client.GetTimeCounter(), nullptr);
    // Must answer without a counter, since blocking mode has none.
    EXPECT_FALSE(Client.IsTimedOut());
    Client.SetTimeOut(9);
    EXPECT_EQ(Client.GetTimeOut(), 9);
    Client.SetBlockingMode(false);
    ASSERT_NE(Client.GetTimeCounter(), nullptr);
    EXPECT_EQ(Client.GetTimeCounter()->TimeOut, 9);
}

// With no socket open there is nothing to close, so Cancel fires no event and leaves just the
// flag, which would end a later wait if ResetState did not clear it.
TEST_F(MssocketTest, CancelWhileIdleOnlySetsTheFlagUntilTheNextReset) {
    Log.Attach(Client);
    Client.Cancel();
    EXPECT_TRUE(Client.IsCanceled());
    EXPECT_EQ(Log.Count("disconnected"), 0);
    Client.ResetState();
    EXPECT_FALSE(Client.IsCanceled());
}

// The first call leaves INVALID_SOCKET behind, and the second takes that as nothing to do. The
// event therefore counts closes, not calls.
TEST_F(MssocketTest, DisconnectTwiceClosesAndFiresOnce) {
    ScriptedServer Server;
    Target(Server.Port());
    Log.Attach(Client);
    Client.Connect();
    Client.Disconnect();
    EXPECT_EQ(Client.GetSocket(), INVALID_SOCKET);
    // Read before the second Disconnect, so the result belongs to the close itself.
    EXPECT_EQ(Client.GetLastResult(), 0);
    Client.Disconnect();
    EXPECT_EQ(Log.Count("disconnected"), 1);
    // The server sees the close.
    EXPECT_TRUE(PumpUntil([&] { return Server.ClientClosed(0); }));
}

// ---------------------------------------------------------------------------
// Notifications

struct NotificationCase {
    const char* Name;
    // The event code is in the low word and the error in the high word: a refused connect carries
    // FD_CONNECT below and 10061 above.
    int32_t LParam;
    std::vector<std::string> Events;
    // State expected after this one message, starting from a reset client.
    bool Connected;
    bool Closed;
    uint16_t AsyncError;
};

// The last two rows repeat connect and close with an error: then neither the event nor the flag
// may appear, and the error code alone is kept. FD_ACCEPT and the unknown code 64 change nothing
// at all.
const NotificationCase kNotifications[] = {
    {"read", FD_READ, {"read"}, false, false, 0},
    {"write", FD_WRITE, {"write"}, false, false, 0},
    {"oob", FD_OOB, {"oob"}, false, false, 0},
    {"connect", FD_CONNECT, {"connected"}, true, false, 0},
    {"close", FD_CLOSE, {"disconnected"}, false, true, 0},
    {"accept", FD_ACCEPT, {}, false, false, 0},
    {"unknown", 64, {}, false, false, 0},
    {"refused connect", FD_CONNECT | (WSAECONNREFUSED << 16), {}, false, false, WSAECONNREFUSED},
    {"reset close", FD_CLOSE | (WSAECONNRESET << 16), {}, false, false, WSAECONNRESET},
};

TEST_F(MssocketTest, NotificationsSetFlagsAndFireEventsOnlyWithoutError) {
    const TSocket S = ConnectedSocket();
    for (const auto& C : kNotifications) {
        SCOPED_TRACE(C.Name);
        // Without the reset, the connected flag set by the "connect" row would still be up in the
        // "close" row, which expects it down.
        Client.ResetState();
        Log = {};
        Log.Attach(Client);
        // SendMessageA returns after the window procedure has handled the message, so the checks
        // need no pumping, which could also let in real notifications of the open connection.
        const int32_t Result = SendMessageA(Client.GetWindow(), WM_ASYNCSELECT, S, C.LParam);
        EXPECT_EQ(Result, 0);
        EXPECT_EQ(Log.Events, C.Events);
        EXPECT_EQ(Client.IsConnected(), C.Connected);
        EXPECT_EQ(Client.IsClosed(), C.Closed);
        EXPECT_EQ(Client.GetAsyncError(), C.AsyncError);
    }
}

// The error part describes the latest notification and is not collected: an FD_WRITE without an
// error wipes the WSAENETDOWN left by the FD_READ before it.
TEST_F(MssocketTest, EveryNotificationReplacesTheErrorPart) {
    const TSocket S = ConnectedSocket();
    SendMessageA(Client.GetWindow(), WM_ASYNCSELECT, S, FD_READ | (WSAENETDOWN << 16));
    EXPECT_EQ(Client.GetAsyncError(), WSAENETDOWN);
    SendMessageA(Client.GetWindow(), WM_ASYNCSELECT, S, FD_WRITE);
    EXPECT_EQ(Client.GetAsyncError(), 0);
}

TEST_F(MssocketTest, NotificationsOfAnotherSocketAreIgnored) {
    const TSocket S = ConnectedSocket();
    // Connect left the connected flag set. Cleared here, it can be up below only if the foreign
    // FD_CONNECT was taken as the client's own.
    Client.ResetState();
    Log.Attach(Client);
    // S + 1 differs from the client's handle, and that difference alone must make the window
    // ignore the message.
    SendMessageA(Client.GetWindow(), WM_ASYNCSELECT, S + 1, FD_CONNECT);
    SendMessageA(Client.GetWindow(), WM_ASYNCSELECT, S + 1, FD_CLOSE | (WSAECONNRESET << 16));
    EXPECT_TRUE(Log.Events.empty());
    EXPECT_FALSE(Client.IsConnected());
    EXPECT_EQ(Client.GetAsyncError(), 0);
}

TEST_F(MssocketTest, OtherMessagesGetTheDefaultResult) {
    TMessage M;
    M.Msg = WM_USER + 7;
    // A value the default handler does not return: if WndProc left Result untouched, the 12345
    // would still be there.
    M.Result = 12345;
    Client.WndProc(M);
    EXPECT_EQ(M.Result, DefWindowProcA(Client.GetWindow(), WM_USER + 7, 0, 0));
    EXPECT_NE(M.Result, 12345);
}

// ---------------------------------------------------------------------------
// Host and proxy

struct HostCase {
    const char* Name;
    const char* Proxy;
    int16_t DefaultPort;
    // Set before the host, to tell a port that SetHost leaves alone from one it overwrites.
    int16_t PortBefore;
    const char* Value;
    const char* Host;
    int16_t Port;
};

// The port is a signed 16-bit value, so larger numbers wrap: 70000 - 65536 = 4464 and 40000 -
// 65536 = -25536. A colon with unusable text after it gives the default port, even when that is 0;
// a bare name with default 0 keeps the earlier 1234. Of two colons the first one splits, and
// "81:82" is no number, hence 80. With a proxy the value stays whole and its port text is not
// read.
const HostCase kHosts[] = {
    {"name and port", "", 0, 0, "name:8080", "name", 8080},
    {"hex port", "", 0, 0, "name:$1F90", "name", 8080},
    {"empty port text", "", 80, 0, "name:", "name", 80},
    {"port text not a number", "", 80, 0, "name:abc", "name", 80},
    {"port text not a number, no default", "", 0, 1234, "name:abc", "name", 0},
    {"bare name, default 80", "", 80, 1234, "name", "name", 80},
    {"bare name, default 0", "", 0, 1234, "name", "name", 1234},
    {"two colons", "", 80, 0, "name:81:82", "name", 80},
    {"beyond 16 bits", "", 80, 0, "name:70000", "name", 4464},
    {"above 32767", "", 80, 0, "name:40000", "name", -25536},
    {"nothing before the colon", "", 80, 0, ":8080", "", 8080},
    {"through a proxy", "proxy", 80, 0, "name:8080", "name:8080", 80},
    {"through a proxy, default 0", "proxy", 0, 1234, "name:8080", "name:8080", 1234},
};

TEST_F(MssocketTest, SetHostSplitsOrKeepsTheValue) {
    for (const auto& C : kHosts) {
        SCOPED_TRACE(C.Name);
        DefaultPortSocket S(C.DefaultPort);
        // Proxy and port go first because SetHost looks at both: a proxy stops the split, and the
        // earlier port may survive it.
        S.SetProxy(C.Proxy);
        S.SetPort(C.PortBefore);
        S.SetHost(C.Value);
        EXPECT_EQ(S.GetHost().str(), C.Host);
        EXPECT_EQ(S.GetPort(), C.Port);
    }
}

// The 300 letters push ":8080" past the 255 bytes that are kept, so SetHost finds no colon and the
// whole remainder becomes the name.
TEST_F(MssocketTest, SetHostCutsALongNameTo255Bytes) {
    TmsClientSocket S;
    S.SetHost(std::string(300, 'h') + ":8080"); // the value itself is cut first
    EXPECT_EQ(S.GetHost().str(), std::string(255, 'h'));
}

struct ProxyCase {
    const char* Name;
    // Written over the proxy "old:1"; the fields after it are the state expected then.
    const char* Value;
    const char* Proxy;
    int16_t ProxyPort;
    const char* Host;
    int16_t Port;
};

// Each case starts with a proxy set and the host kept whole as name:8080.
const ProxyCase kProxies[] = {
    {"proxy and port", "proxy:3128", "proxy", 3128, "name:8080", 80},
    {"bare proxy name", "proxy", "proxy", 0, "name:8080", 80},
    {"proxy port not a number", "proxy:x", "proxy", 0, "name:8080", 80},
    {"nothing before the colon", ":3128", "", 3128, "name:8080", 80},
    {"cleared: the host is split again", "", "", 0, "name", 8080},
};

// Setting a proxy also decides anew how the host is read. Cleared with "", "name:8080" is split
// into name and 8080; with a new proxy it stays whole on the default port 80. The value ":3128"
// leaves an empty proxy name but still does not split the host.
TEST_F(MssocketTest, SetProxySplitsAndReappliesTheHost) {
    for (const auto& C : kProxies) {
        SCOPED_TRACE(C.Name);
        DefaultPortSocket S(80);
        S.SetProxy("old:1");
        S.SetHost("name:8080");
        // Checks the starting point: had the host been split already, the rows that expect it
        // whole would fail for another reason.
        ASSERT_EQ(S.GetHost().str(), "name:8080");
        S.SetProxy(C.Value);
        EXPECT_EQ(S.GetProxy().str(), C.Proxy);
        EXPECT_EQ(S.GetProxyPort(), C.ProxyPort);
        EXPECT_EQ(S.GetHost().str(), C.Host);
        EXPECT_EQ(S.GetPort(), C.Port);
    }
}

// ---------------------------------------------------------------------------
// Connect

TEST_F(MssocketTest, NonBlockingConnectFiresConnectingOnceAndConnectedTwice) {
    ScriptedServer Server;
    Target(Server.Port());
    Log.Attach(Client);
    // Set on purpose: were the flag still up during the wait, this connect would end as canceled.
    Client.Cancel(); // a flag left from before is cleared by the connect
    Client.Connect();
    EXPECT_TRUE(Client.IsConnected());
    EXPECT_FALSE(Client.IsCanceled());
    EXPECT_NE(Client.GetSocket(), INVALID_SOCKET);
    // Read and write notifications come when the connection is ready for them, so their number is
    // not fixed; the comparison leaves them out.
    std::vector<std::string> Lifecycle;
    for (const auto& E : Log.Events)
        if (E != "write" && E != "read") Lifecycle.push_back(E);
    EXPECT_EQ(Lifecycle, (std::vector<std::string>{"connecting", "connected", "connected"}));
    EXPECT_TRUE(Server.WaitForConnections(1, 10s));
}

// The port is held as int16_t, so 40000 reads as -25536. Cast back to uint16_t it is 40000 again,
// and that is the value the connection must use.
TEST_F(MssocketTest, PortAbove32767ReadsNegativeAndStillConnects) {
    ScriptedServer Server;
    Target(Server.Port());
    EXPECT_EQ(static_cast<uint16_t>(Client.GetPort()), Server.Port());
    // The server's port differs from run to run, so the sign can be checked only when it falls in
    // the upper half.
    if (Server.Port() >= 32768) {
        EXPECT_LT(Client.GetPort(), 0);
    }
    Client.Connect();
    EXPECT_TRUE(Server.WaitForConnections(1, 10s));
}

// The listening server plays the proxy. The host must come through the connect unchanged, with its
// ":8080", because the proxy settings decide where the socket goes.
TEST_F(MssocketTest, ConnectThroughAProxyGoesToTheProxyAndKeepsTheHost) {
    ScriptedServer Proxy;
    DefaultPortSocket Http(80);
    Http.SetProxy(ShortString("127.0.0.1:" + std::to_string(Proxy.Port())));
    // Never resolved: only the proxy's name is looked up.
    Http.SetHost("origin.corvane.example:8080");
    Http.Connect();
    EXPECT_TRUE(Proxy.WaitForConnections(1, 10s));
    EXPECT_EQ(Http.GetHost().str(), "origin.corvane.example:8080");
    // Closed by hand: TearDown knows only Client, and destroying a component leaves its socket
    // open.
    Http.Disconnect();
}

// The socket is closed on failure, yet no "disconnected" event follows, since the connection never
// stood.
TEST_F(MssocketTest, RefusedConnectionRaisesTheRefusalAndClosesItsSocket) {
    Target(ClosedLoopbackPort());
    Log.Attach(Client);
    EXPECT_EQ(Raised<EWinsockError>([&] { Client.Connect(); }), "[10061] Connection refused");
    EXPECT_EQ(Log.Events, (std::vector<std::string>{"connecting"}));
    EXPECT_FALSE(Client.IsConnected());
    EXPECT_EQ(Client.GetSocket(), INVALID_SOCKET);
}

TEST_F(MssocketTest, UnansweredConnectTimesOut) {
    UnansweredListener Listener;
    Target(Listener.Port());
    // One second in place of the default 60 keeps the test short.
    Client.SetTimeOut(1);
    Log.Attach(Client);
    EXPECT_THROW(Client.Connect(), EmsTimedOutError);
    EXPECT_EQ(Log.Count("connected"), 0);
    EXPECT_EQ(Client.GetSocket(), INVALID_SOCKET);
}

TEST_F(MssocketTest, CancelDuringTheConnectWaitClosesAndRaises) {
    UnansweredListener Listener;
    Target(Listener.Port());
    PumpAction Stop([&] { Client.Cancel(); });
    // Attach comes first, since the handler set below replaces its "connecting" one; the other
    // events still go to the log.
    Log.Attach(Client);
    // Posted once the socket is about to be made, delivered by the wait.
    Client.SetOnConnecting([&](TObject*) {
        Log.Events.push_back("connecting");
        Stop.Post();
    });
    EXPECT_EQ(Raised<EmsCanceledError>([&] { Client.Connect(); }), "Operation has been canceled");
    EXPECT_EQ(Log.Events, (std::vector<std::string>{"connecting", "disconnected"}));
    // The flag outlives the exception; the next connect clears it.
    EXPECT_TRUE(Client.IsCanceled());
    EXPECT_EQ(Client.GetSocket(), INVALID_SOCKET);
}

TEST_F(MssocketTest, AProxyPortOfZeroIsUsedAsPortZero) {
    ScriptedServer Origin;
    DefaultPortSocket Http(80);
    Http.SetProxy("127.0.0.1");
    ASSERT_EQ(Http.GetProxyPort(), 0);
    // The origin is a live server on the same address, so a wrong fall back to its port would
    // connect and be noticed.
    Http.SetHost(ShortString("127.0.0.1:" + std::to_string(Origin.Port())));
    // Port 0 is no destination; the origin's own port is not used instead.
    EXPECT_EQ(Raised<EWinsockError>([&] { Http.Connect(); }),
              "[10049] Cannot assign requested address");
    EXPECT_EQ(Origin.Connections(), 0u);
    EXPECT_EQ(Http.GetSocket(), INVALID_SOCKET);
}

TEST_F(MssocketTest, WithoutTheLibraryConnectFailsWithNotLoaded) {
    struct Case {
        const char* Name;
        bool Binding; // a binding whose library could not be loaded, or none at all
    };
    const Case Cases[] = {{"library file missing", true}, {"no binding", false}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // The binding is global and shared by all sockets, so the real one is set aside for the
        // later cases and tests.
        TmsWinsock* const Saved = SocketLibrary;
        // The module is hidden just while the binding is built, so its load fails. Registering it
        // again at once does not repair this binding, as the assertion below checks.
        UnregisterModule(WinsockModuleName);
        TmsWinsock Unloaded(0x0101);
        RegisterWinsockModule();
        ASSERT_FALSE(Unloaded.IsLoaded());
        SocketLibrary = C.Binding ? &Unloaded : nullptr;
        TmsClientSocket S;
        S.SetHost("127.0.0.1:80");
        EventLog Events;
        Events.Attach(S);
        const std::string Message = Raised<EWinsockError>([&] { S.Connect(); });
        // Put back before Unloaded goes out of scope, or the global pointer would refer to a
        // destroyed object.
        SocketLibrary = Saved;
        EXPECT_EQ(Message, "Winsock not loaded");
        // OnConnecting fires before the library is needed, so it appears although no socket was
        // ever made.
        EXPECT_EQ(Events.Events, (std::vector<std::string>{"connecting"}));
        EXPECT_EQ(S.GetSocket(), INVALID_SOCKET);
    }
}

TEST_F(MssocketTest, DestroyingAComponentLeavesItsSocketOpen) {
    ScriptedServer Server;
    // The script ends only after one byte and the client's close, so its finish proves that both
    // calls on the bare handle worked.
    Server.AddConnection(Script().ReadBytes(1).WaitForClientClose());
    TSocket Left = INVALID_SOCKET;
    {
        TmsClientSocket S;
        S.SetHost(ShortString("127.0.0.1:" + std::to_string(Server.Port())));
        S.Connect();
        Left = S.GetSocket();
    }
    // The handle still works after its component has gone.
    EXPECT_EQ(SocketLibrary->send(Left, "x", 1, 0), 1);
    // With the component gone, closing the handle is up to whoever copied it.
    EXPECT_EQ(SocketLibrary->closesocket(Left), 0);
    ASSERT_TRUE(Server.WaitForFinished(0, 10s));
    EXPECT_EQ(Server.Received(0), "x");
}

TEST_F(MssocketTest, BlockingModeCancelsTheNotificationsFirst) {
    ScriptedServer Server;
    Target(Server.Port());
    Client.Connect();
    ASSERT_NE(Client.GetTimeCounter(), nullptr);
    // The library keeps a socket with registered notifications non-blocking,
    // so the switch only succeeds when they are cancelled before it.
    Client.SetBlockingMode(true);
    EXPECT_EQ(Client.GetTimeCounter(), nullptr);
    // Asks for blocking mode once more, directly at the library. The call would be refused if a
    // notification were still registered.
    uint32_t Off = 0;
    EXPECT_EQ(SocketLibrary->ioctlsocket(Client.GetSocket(), FIONBIO_WS, &Off), 0);
}

TEST_F(MssocketTest, BlockingConnectSendsAndReceives) {
    ScriptedServer Server;
    Server.AddConnection(Script().ReadUntil("ping\r\n").Send("pong\r\n"));
    Target(Server.Port());
    // Chosen before Connect, so the whole connect runs in blocking mode: without a counter, and
    // with one "connected" event where the non-blocking connect fires two.
    Client.SetBlocking(true);
    Log.Attach(Client);
    Client.Connect();
    EXPECT_EQ(Client.GetTimeCounter(), nullptr);
    EXPECT_EQ(Log.Events, (std::vector<std::string>{"connecting", "connected"}));
    Client.SendLine("ping");
    std::string Line;
    Client.ReceiveLine(Line);
    EXPECT_EQ(Line, "pong");
    // The server's view of the exchange: the line it got matched its script.
    EXPECT_TRUE(Server.Errors().empty());
}

} // namespace
