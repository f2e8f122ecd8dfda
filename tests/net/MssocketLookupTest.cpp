// The client socket's name lookup: Connect waits for it in the message pump,
// Stop and the time-out end it, a failed lookup keeps its text, a slow one
// goes on to the connection, a canceled one neither delays the next connect
// nor reaches it with its late answer, and the program exits while one is
// still under way. Names are answered by a stand-in resolver; the servers
// are real loopback sockets.
#include "net/Msexcept.h"
#include "net/Mssocket.h"
#include "net/Mswsock.h"
#include "tests/support/EventLoop.h"
#include "tests/support/Raised.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"
#include "tests/support/StandInResolver.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using ombrel::test::DefaultPortSocket;
using ombrel::test::PumpAction;
using ombrel::test::Raised;
using ombrel::test::Script;
using ombrel::test::ScriptedServer;
using ombrel::test::SocketServicesTest;
using ombrel::test::StandInResolver;
using Answer = ombrel::test::StandInResolver::Answer;

extern char** environ;

namespace {

class MssocketLookupTest : public SocketServicesTest {
protected:
    void TearDown() override { Client.Disconnect(); }

    void Record(TmsClientSocket& S) {
        S.SetOnConnecting([this](TObject*) { Events.push_back("connecting"); });
        S.SetOnDisconnected([this](TObject*) { Events.push_back("disconnected"); });
    }

    TmsClientSocket Client;
    std::vector<std::string> Events;
};

TEST_F(MssocketLookupTest, ALookupThatEndsTheConnectEndsItWithItsText) {
    struct Case {
        const char* Name;
        Answer Given;
        bool Stop;       // Stop is pressed once the resolver has been asked
        int32_t TimeOut; // seconds
        std::string Message;
        std::vector<std::string> Events;
    };
    const Case Cases[] = {
        {"stop.test",
         Answer{{"127.0.0.1"}, 0, false, 60s},
         true,
         60,
         "Operation has been canceled",
         {"connecting", "disconnected"}},
        {"never.test",
         Answer{{"127.0.0.1"}, 0, true},
         false,
         1,
         "Operation timed out",
         {"connecting"}},
        {"unknown.test",
         Answer{{}, WSAHOST_NOT_FOUND},
         false,
         60,
         "[11001] Host not found",
         {"connecting"}},
        {"again.test",
         Answer{{}, WSATRY_AGAIN},
         false,
         60,
         "[11002] Non-Authoritative Host not found",
         {"connecting"}},
        {"nodata.test",
         Answer{},
         false,
         60,
         "[11004] Valid name, no data record of requested type",
         {"connecting"}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Its own resolver, which lets a lookup it holds go at the row's end.
        StandInResolver Resolver;
        Resolver.Set(C.Name, C.Given);
        ScriptedServer Server;
        Client.SetHost(ShortString(std::string(C.Name) + ":" + std::to_string(Server.Port())));
        Client.SetTimeOut(C.TimeOut);
        Events.clear();
        Record(Client);
        int AnsweredAtStop = -1;
        PumpAction Stop([&] {
            AnsweredAtStop = Resolver.Answered(C.Name);
            Client.Cancel();
        });
        // Posted once the resolver has the name, delivered by the lookup's wait.
        PumpAction WhenAsked([&] {
            if (!Resolver.WaitUntilAsked(C.Name)) return;
            if (C.Stop) Stop.Post();
        });
        Client.SetOnConnecting([&](TObject*) {
            Events.push_back("connecting");
            WhenAsked.Post();
        });

        EXPECT_EQ(Raised<Exception>([&] { Client.Connect(); }), C.Message);
        EXPECT_EQ(Events, C.Events);
        EXPECT_EQ(Client.GetSocket(), INVALID_SOCKET);
        EXPECT_EQ(Server.Connections(), 0u);
        EXPECT_EQ(Resolver.Asked(C.Name), 1);
        if (C.Stop) {
            // Stop ran while the lookup was still unanswered, and ended it.
            EXPECT_EQ(AnsweredAtStop, 0);
        }
        if (C.Given.Held || C.Given.Delay > 0ms) {
            // The connect ended without waiting for the resolver.
            EXPECT_EQ(Resolver.Answered(C.Name), 0);
        }
    }
}

TEST_F(MssocketLookupTest, ASlowLookupThatSucceedsGoesOnToTheConnection) {
    struct Case {
        const char* Name;
        bool ViaProxy;
        const char* Looked; // the name that is looked up
    };
    const Case Cases[] = {
        {"server", false, "slow.test"},
        {"proxy", true, "slowproxy.test"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        StandInResolver Resolver;
        Resolver.Set(C.Looked, Answer{{"127.0.0.1"}, 0, false, 300ms});
        ScriptedServer Server;
        Server.AddConnection(Script().ReadUntil("ping\r\n").Send("pong\r\n"));
        const std::string Port = std::to_string(Server.Port());
        DefaultPortSocket S(80);
        if (C.ViaProxy) {
            S.SetProxy(ShortString(std::string(C.Looked) + ":" + Port));
            S.SetHost("origin.test:8080");
        } else {
            S.SetHost(ShortString(std::string(C.Looked) + ":" + Port));
        }
        S.Connect();
        EXPECT_TRUE(S.IsConnected());
        S.SendLine("ping");
        std::string Line;
        S.ReceiveLine(Line);
        EXPECT_EQ(Line, "pong");
        S.Disconnect();
        EXPECT_EQ(Resolver.Asked(C.Looked), 1);
        EXPECT_EQ(Resolver.AskedInAll(), 1);
        EXPECT_TRUE(Server.WaitForFinished(0, 10s));
    }
}

TEST_F(MssocketLookupTest, ACanceledLookupsLateAnswerReachesNothing) {
    StandInResolver Resolver;
    // 127.0.0.2 is loopback too, but nothing listens there: a connect that
    // took the first answer would be refused.
    Resolver.Set("first.test", Answer{{"127.0.0.2"}, 0, true});
    Resolver.Set("second.test", Answer{{"127.0.0.1"}});
    ScriptedServer Server;
    Server.AddConnection(Script().ReadUntil("ping\r\n"));
    const std::string Port = std::to_string(Server.Port());

    Client.SetHost(ShortString("first.test:" + Port));
    PumpAction Stop([&] { Client.Cancel(); });
    PumpAction WhenAsked([&] {
        if (Resolver.WaitUntilAsked("first.test")) Stop.Post();
    });
    Client.SetOnConnecting([&](TObject*) { WhenAsked.Post(); });
    EXPECT_EQ(Raised<EmsCanceledError>([&] { Client.Connect(); }), "Operation has been canceled");
    EXPECT_EQ(Resolver.Answered("first.test"), 0);

    // The next connect's lookup does not wait for the abandoned one, which
    // the resolver still has.
    Client.SetOnConnecting(nullptr);
    Client.SetHost(ShortString("second.test:" + Port));
    Client.Connect();
    EXPECT_TRUE(Client.IsConnected());
    EXPECT_EQ(Client.GetPeerAddress(), "127.0.0.1");
    EXPECT_EQ(Resolver.Answered("first.test"), 0);

    // The first answer comes now, in the middle of the connection.
    Resolver.Release();
    ASSERT_TRUE(ombrel::test::PumpUntil([] { return WinsockLookupsOutstandingForTesting() == 0; }));
    EXPECT_EQ(Resolver.Answered("first.test"), 1);
    EXPECT_TRUE(Client.IsConnected());
    EXPECT_EQ(Client.GetPeerAddress(), "127.0.0.1");
    Client.SendLine("ping");
    EXPECT_TRUE(Server.WaitForFinished(0, 10s));
    EXPECT_EQ(Server.Connections(), 1u);
}

TEST_F(MssocketLookupTest, ADottedAddressIsNotLookedUp) {
    StandInResolver Resolver;
    ScriptedServer Server;
    Client.SetHost(ShortString("127.0.0.1:" + std::to_string(Server.Port())));
    Client.Connect();
    EXPECT_TRUE(Client.IsConnected());
    EXPECT_EQ(Resolver.AskedInAll(), 0);
    EXPECT_TRUE(Server.WaitForConnections(1, 10s));
}

// The helper connects to a name its resolver never answers, cancels, leaves
// a second lookup standing, shuts the socket services down and returns from
// main, while the lookup thread is still inside the resolver.
TEST(MssocketLookupExit, TheProgramExitsWhileALookupIsStillUnderWay) {
    char* const Argv[] = {const_cast<char*>(OMBREL_LOOKUP_EXIT_HELPER), nullptr};
    pid_t Child = 0;
    ASSERT_EQ(posix_spawn(&Child, OMBREL_LOOKUP_EXIT_HELPER, nullptr, nullptr, Argv, environ), 0);
    int Status = 0;
    pid_t Done = 0;
    // The helper needs milliseconds; the bound only keeps a hang from
    // lasting for ever. Its resolver never returns, so a program held up by
    // the lookup thread would never get past it.
    const auto Limit = std::chrono::steady_clock::now() + 60s;
    while ((Done = waitpid(Child, &Status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < Limit)
        std::this_thread::sleep_for(10ms);
    if (Done == 0) {
        kill(Child, SIGKILL);
        waitpid(Child, &Status, 0);
        FAIL() << "the program did not exit";
    }
    ASSERT_TRUE(WIFEXITED(Status)) << "status " << Status;
    EXPECT_EQ(WEXITSTATUS(Status), 0);
}

} // namespace
