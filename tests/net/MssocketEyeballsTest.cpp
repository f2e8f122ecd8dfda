// The client socket's connection to a name of several addresses, IPv6 and
// IPv4: each address in the resolver's order, the next one as soon as an
// attempt fails or after the fallback delay, the first connection winning,
// one time-out for the whole wait, Stop during an attempt, and no socket
// left behind. Names are answered by a stand-in resolver; the servers are
// real sockets on 127.0.0.1 and ::1.
#include "net/Msexcept.h"
#include "net/Mssocket.h"
#include "net/Mswsock.h"
#include "tests/support/EventLoop.h"
#include "tests/support/Ipv6.h"
#include "tests/support/Raised.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"
#include "tests/support/StandInResolver.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using ombrel::test::ClosedPortHolder;
using ombrel::test::PumpAction;
using ombrel::test::Raised;
using ombrel::test::Script;
using ombrel::test::ScriptedServer;
using ombrel::test::SocketServicesTest;
using ombrel::test::StandInResolver;
using ombrel::test::UnansweredListener;
using Answer = ombrel::test::StandInResolver::Answer;
using Outcome = TmsConnectAttempt::TOutcome;

namespace {

// The descriptors this process has open.
int OpenDescriptors() {
    int Count = 0;
    if (DIR* D = opendir("/proc/self/fd")) {
        while (readdir(D))
            ++Count;
        closedir(D);
    }
    return Count;
}

// Whether the count of open descriptors comes back to Count: the server's
// thread closes its ends of the connections a moment after the client.
bool DescriptorsComeBackTo(int Count) {
    const auto Limit = std::chrono::steady_clock::now() + 10s;
    while (OpenDescriptors() != Count) {
        if (std::chrono::steady_clock::now() > Limit) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// What stands at one address of the test's port.
enum class Peer { Server, Refused, Unanswered };

// A server on one loopback address and, at the same port on the other
// family's, a port that refuses or never answers.
struct TwoFamilies {
    TwoFamilies(int ServerFamily, Peer Other) {
        const int OtherFamily = ServerFamily == AF_INET ? AF_INET6 : AF_INET;
        // The other family's port may be taken; a few tries find a free one.
        for (int Try = 0; Try < 20 && !Server; ++Try) {
            auto S = std::make_unique<ScriptedServer>(ServerFamily);
            try {
                if (Other == Peer::Refused)
                    Closed.emplace(OtherFamily, S->Port());
                else if (Other == Peer::Unanswered)
                    Silent = std::make_unique<UnansweredListener>(OtherFamily, S->Port());
                Server = std::move(S);
            } catch (const std::runtime_error&) {
            }
        }
        if (!Server) throw std::runtime_error("no port free on both loopback addresses");
    }
    std::string Port() const { return std::to_string(Server->Port()); }

    std::unique_ptr<ScriptedServer> Server;
    std::optional<ClosedPortHolder> Closed;
    std::unique_ptr<UnansweredListener> Silent;
};

std::vector<Outcome> OutcomesOf(const TmsClientSocket& S) {
    std::vector<Outcome> R;
    for (const TmsConnectAttempt& A : S.GetAttempts())
        R.push_back(A.Outcome);
    return R;
}

std::vector<std::string> AddressesOf(const TmsClientSocket& S) {
    std::vector<std::string> R;
    for (const TmsConnectAttempt& A : S.GetAttempts())
        R.push_back(A.Address);
    return R;
}

class MssocketEyeballsTest : public SocketServicesTest {
protected:
    void SetUp() override {
        OMBREL_REQUIRE_IPV6();
        // The library makes its watchers at its first lookup and its first
        // registration, and keeps them: made before any count is taken.
        ScriptedServer Warm;
        Resolver.Set("warm.test", Answer{{"127.0.0.1"}});
        Client.SetHost(ShortString("warm.test:" + std::to_string(Warm.Port())));
        Client.Connect();
        Client.Disconnect();
    }
    void TearDown() override { Client.Disconnect(); }

    void Record() {
        Client.SetOnConnecting([this](TObject*) { Events.push_back("connecting"); });
        Client.SetOnConnected([this](TObject*) { Events.push_back("connected"); });
        Client.SetOnDisconnected([this](TObject*) { Events.push_back("disconnected"); });
        Client.SetOnTrace([this](TObject*, TmsTraceStep Step, int64_t Count) {
            if (Step == TmsTraceStep::AttemptStarted)
                Events.push_back("attempt " + std::to_string(Count));
            if (Step == TmsTraceStep::AttemptFailed)
                Events.push_back("failed " + std::to_string(Count));
        });
    }

    StandInResolver Resolver;
    TmsClientSocket Client;
    std::vector<std::string> Events;
};

TEST_F(MssocketEyeballsTest, EachAddressIsTriedInTurnUntilOneConnects) {
    struct Case {
        const char* Name;
        int ServerFamily;
        std::vector<std::string> Addresses; // the resolver's answer; none: not asked
        std::vector<std::string> Tried;
        std::vector<Outcome> Outcomes;
        int32_t Family;
        std::vector<std::string> Events;
    };
    const Case Cases[] = {
        {"v6only.test",
         AF_INET6,
         {"::1"},
         {"::1"},
         {Outcome::Connected},
         AF_INET6_WS,
         {"connecting", "attempt 0", "connected", "connected"}},
        {"fallback.test",
         AF_INET6,
         {"127.0.0.1", "::1"},
         {"127.0.0.1", "::1"},
         {Outcome::Failed, Outcome::Connected},
         AF_INET6_WS,
         {"connecting", "attempt 0", "failed 0", "attempt 1", "connected", "connected"}},
        {"sixfirst.test",
         AF_INET,
         {"::1", "127.0.0.1"},
         {"::1", "127.0.0.1"},
         {Outcome::Failed, Outcome::Connected},
         AF_INET_WS,
         {"connecting", "attempt 0", "failed 0", "attempt 1", "connected", "connected"}},
        // Both loopback addresses, the IPv4 one first, without asking.
        {"localhost",
         AF_INET6,
         {},
         {"127.0.0.1", "::1"},
         {Outcome::Failed, Outcome::Connected},
         AF_INET6_WS,
         {"connecting", "attempt 0", "failed 0", "attempt 1", "connected", "connected"}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        if (!C.Addresses.empty()) Resolver.Set(C.Name, Answer{C.Addresses});
        TwoFamilies Peers(C.ServerFamily, Peer::Refused);
        Peers.Server->AddConnection(Script().ReadUntil("ping\r\n").Send("pong\r\n"));
        Client.SetHost(ShortString(std::string(C.Name) + ":" + Peers.Port()));
        Events.clear();
        Record();
        Client.Connect();
        EXPECT_TRUE(Client.IsConnected());
        EXPECT_EQ(Events, C.Events);
        EXPECT_EQ(AddressesOf(Client), C.Tried);
        EXPECT_EQ(OutcomesOf(Client), C.Outcomes);
        EXPECT_EQ(Client.GetPeerAddress(), C.Tried.back());
        EXPECT_EQ(Client.GetPeerFamily(), C.Family);
        Client.SendLine("ping");
        std::string Line;
        Client.ReceiveLine(Line);
        EXPECT_EQ(Line, "pong");
        Client.Disconnect();
        EXPECT_TRUE(Peers.Server->WaitForFinished(0, 10s));
        EXPECT_EQ(Peers.Server->Connections(), 1u);
    }
}

TEST_F(MssocketEyeballsTest, ANameWhoseEveryAddressFailsShowsTheFirstFailure) {
    TwoFamilies Peers(AF_INET6, Peer::Refused);
    // Nothing listens on ::1 at the port either once the server is gone.
    const std::string Port = Peers.Port();
    Peers.Server.reset();
    Resolver.Set("nowhere.test", Answer{{"127.0.0.1", "::1"}});
    Client.SetHost(ShortString("nowhere.test:" + Port));
    Record();
    const int Before = OpenDescriptors();
    EXPECT_EQ(Raised<EWinsockError>([&] { Client.Connect(); }), "[10061] Connection refused");
    EXPECT_EQ(OutcomesOf(Client), (std::vector<Outcome>{Outcome::Failed, Outcome::Failed}));
    EXPECT_EQ(Client.GetAttempts()[0].Error, WSAECONNREFUSED);
    EXPECT_EQ(Client.GetAttempts()[1].Error, WSAECONNREFUSED);
    EXPECT_EQ(Events, (std::vector<std::string>{"connecting", "attempt 0", "failed 0", "attempt 1",
                                                "failed 1"}));
    EXPECT_EQ(Client.GetSocket(), INVALID_SOCKET);
    EXPECT_EQ(OpenDescriptors(), Before);
}

TEST_F(MssocketEyeballsTest, AnAttemptThatHangsIsJoinedByTheNextAfterTheDelay) {
    // The first address never answers; the second is tried alongside it
    // after the fallback delay, wins, and the first is closed.
    TwoFamilies Peers(AF_INET, Peer::Unanswered);
    Peers.Server->AddConnection(Script().ReadUntil("ping\r\n"));
    Resolver.Set("slow.test", Answer{{"::1", "127.0.0.1"}});
    Client.SetHost(ShortString("slow.test:" + Peers.Port()));
    Client.SetTimeOut(60);
    std::vector<std::chrono::steady_clock::time_point> Started;
    Client.SetOnTrace([&](TObject*, TmsTraceStep Step, int64_t) {
        if (Step == TmsTraceStep::AttemptStarted)
            Started.push_back(std::chrono::steady_clock::now());
    });
    const int Before = OpenDescriptors();
    Client.Connect();
    EXPECT_TRUE(Client.IsConnected());
    EXPECT_EQ(OutcomesOf(Client), (std::vector<Outcome>{Outcome::Abandoned, Outcome::Connected}));
    EXPECT_EQ(Client.GetPeerFamily(), AF_INET_WS);
    ASSERT_EQ(Started.size(), 2u);
    // Not before the delay: a timer's tick may come a little early, never much.
    EXPECT_GE(Started[1] - Started[0],
              std::chrono::milliseconds(TmsClientSocket::FallbackDelay) * 4 / 5);
    Client.SendLine("ping");
    EXPECT_TRUE(Peers.Server->WaitForFinished(0, 10s));
    // The winner was the one socket left.
    Client.Disconnect();
    EXPECT_TRUE(DescriptorsComeBackTo(Before));
}

TEST_F(MssocketEyeballsTest, StopAndTheTimeOutEndEveryAttemptUnderWay) {
    struct Case {
        const char* Name;
        bool Stop;
        std::string Message;
        std::vector<std::string> Events;
    };
    const Case Cases[] = {
        {"stop",
         true,
         "Operation has been canceled",
         {"connecting", "attempt 0", "attempt 1", "disconnected"}},
        {"time-out", false, "Operation timed out", {"connecting", "attempt 0", "attempt 1"}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Both addresses at one port, neither answering; the port may be
        // taken on one of them, so a few tries find one free on both.
        std::unique_ptr<UnansweredListener> Six, Four;
        for (int Try = 0; Try < 20 && !Four; ++Try) {
            Six = std::make_unique<UnansweredListener>(AF_INET6);
            try {
                Four = std::make_unique<UnansweredListener>(AF_INET, Six->Port());
            } catch (const std::runtime_error&) {
            }
        }
        ASSERT_TRUE(Four) << "no port free on both loopback addresses";
        Resolver.Set("hang.test", Answer{{"::1", "127.0.0.1"}});
        Client.SetHost(ShortString("hang.test:" + std::to_string(Six->Port())));
        Client.SetTimeOut(C.Stop ? 60 : 1);
        Events.clear();
        Record();
        PumpAction Stop([&] { Client.Cancel(); });
        if (C.Stop) {
            auto Trace = Client.GetOnTrace();
            Client.SetOnTrace([&, Trace](TObject* Sender, TmsTraceStep Step, int64_t Count) {
                Trace(Sender, Step, Count);
                // Both attempts are under way: Stop then.
                if (Step == TmsTraceStep::AttemptStarted && Count == 1) Stop.Post();
            });
        }
        const int Before = OpenDescriptors();
        EXPECT_EQ(Raised<Exception>([&] { Client.Connect(); }), C.Message);
        EXPECT_EQ(Events, C.Events);
        EXPECT_EQ(OutcomesOf(Client),
                  (std::vector<Outcome>{Outcome::Abandoned, Outcome::Abandoned}));
        EXPECT_EQ(Client.GetSocket(), INVALID_SOCKET);
        EXPECT_EQ(OpenDescriptors(), Before);
    }
}

TEST_F(MssocketEyeballsTest, AThousandFallbacksLeaveNoDescriptorBehind) {
    TwoFamilies Peers(AF_INET6, Peer::Refused);
    Resolver.Set("many.test", Answer{{"127.0.0.1", "::1"}});
    Client.SetHost(ShortString("many.test:" + Peers.Port()));
    const int Before = OpenDescriptors();
    for (int I = 0; I < 1000; ++I) {
        Client.Connect();
        ASSERT_EQ(OutcomesOf(Client), (std::vector<Outcome>{Outcome::Failed, Outcome::Connected}))
            << "connection " << I;
        Client.Disconnect();
    }
    EXPECT_TRUE(Peers.Server->WaitForConnections(1000, 10s));
    EXPECT_TRUE(DescriptorsComeBackTo(Before))
        << OpenDescriptors() << " open, " << Before << " before";
}

TEST_F(MssocketEyeballsTest, ASingleIPv4AddressConnectsAsBefore) {
    // One attempt, on the IPv4 socket made before the lookup.
    ScriptedServer Server;
    Resolver.Set("four.test", Answer{{"127.0.0.1"}});
    Client.SetHost(ShortString("four.test:" + std::to_string(Server.Port())));
    Record();
    Client.Connect();
    EXPECT_EQ(Events,
              (std::vector<std::string>{"connecting", "attempt 0", "connected", "connected"}));
    EXPECT_EQ(Client.GetResolvedAddresses(), (std::vector<std::string>{"127.0.0.1"}));
    EXPECT_EQ(Client.GetPeerAddress(), "127.0.0.1");
    EXPECT_EQ(Client.GetPeerFamily(), AF_INET_WS);
    EXPECT_TRUE(Server.WaitForConnections(1, 10s));
}

} // namespace
