/*
 * Checks the scripted server from the client's side: a test queues a Script, connects a RawClient
 * to the server's port, and compares what the client receives with what the server recorded.
 * Connections are numbered from 0 in the order they are accepted, and that number selects the
 * bytes, the finished state and the error text. The server works while the test runs, so the tests
 * wait with a time limit before they read state that the client's own reads do not already settle.
 * The last two tests cover ports that refuse a connection or leave it pending.
 */
#include "tests/support/ScriptedServer.h"
#include "tests/support_selftest/RawClient.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <optional>

using namespace std::chrono_literals;
using namespace std::string_literals;
using ombrel::test::ClosedLoopbackPort;
using ombrel::test::RawClient;
using ombrel::test::Script;
using ombrel::test::ScriptedServer;
using ombrel::test::UnansweredListener;

namespace {

// Matches a part of the text, so a test names only the step it expects to fail and not the whole
// message.
bool AnyErrorMentions(const std::vector<std::string>& Errors, const std::string& Text) {
    for (const std::string& E : Errors)
        if (E.find(Text) != std::string::npos) return true;
    return false;
}

TEST(ScriptedServer, RecordsExactlyWhatEachClientSent) {
    ScriptedServer Server;
    // The head and the body arrive in one piece: the body read starts where
    // the head's text ended, not where the step started.
    Server.AddConnection(Script().ReadUntil("\r\n\r\n").ReadBytes(5).Send("ok"));
    // The s suffix makes a string that keeps the NUL byte; a plain literal would end there on
    // conversion.
    const std::string Head = "POST /x HTTP/1.1\r\nX-Bin: \0\xff\x7f\r\n\r\n"s;
    const std::string Body = "a&b=%";

    RawClient First(Server.Port());
    ASSERT_TRUE(First.Connected());
    ASSERT_TRUE(Server.WaitForConnections(1, 5s));
    ASSERT_TRUE(First.Send(Head + Body));
    // The script's last step is Send, so the server closes after "ok" and this read comes to an
    // end.
    RawClient::Chunk Answer = First.ReceiveToEnd();
    EXPECT_EQ(Answer.Bytes, "ok");
    EXPECT_EQ(Answer.Error, 0) << "the script ends with a normal close";
    EXPECT_EQ(Server.Received(0), Head + Body);
    EXPECT_TRUE(Server.Finished(0));

    // No script left: the second connection is read until the client closes.
    RawClient Second(Server.Port());
    ASSERT_TRUE(Second.Connected());
    ASSERT_TRUE(Second.Send("second\r\n"));
    ASSERT_TRUE(Second.Send(std::string(100000, 'z')));
    // The close ends the recording, since a connection without a script has no step that would end
    // it; the wait below depends on it.
    Second.Close();
    EXPECT_TRUE(Server.WaitForFinished(1, 5s));
    EXPECT_EQ(Server.Received(1), "second\r\n" + std::string(100000, 'z'));
    EXPECT_TRUE(Server.ClientClosed(1));
    EXPECT_EQ(Server.Connections(), 2u);
    EXPECT_EQ(Server.Received(0), Head + Body) << "connections are recorded apart";
    // An index that had no connection gives an empty string.
    EXPECT_EQ(Server.Received(7), "");
    EXPECT_TRUE(Server.Errors().empty());
}

TEST(ScriptedServer, SendsPausesAndHalfClosesWhileStillReading) {
    ScriptedServer Server;
    Server.AddConnection(Script()
                             .ReadUntil("ping")
                             .Send("pong")
                             .Pause(20ms)
                             .ShutdownWrite()
                             .ReadUntil("after")
                             .WaitForClientClose());
    RawClient Client(Server.Port());
    ASSERT_TRUE(Client.Connected());
    ASSERT_TRUE(Client.Send("ping"));
    // Exactly four bytes are taken, so that the next receive can show the half-close alone.
    EXPECT_EQ(Client.ReceiveExactly(4), "pong");
    // Sent during the pause: recorded all the same.
    ASSERT_TRUE(Client.Send("-during"));
    RawClient::Chunk End = Client.ReceiveOnce();
    EXPECT_TRUE(End.End);
    EXPECT_EQ(End.Error, 0) << "a half-close reads as end of stream";
    EXPECT_TRUE(End.Bytes.empty());
    // So far the server can have read only "ping-during", which does not contain "after".
    EXPECT_FALSE(Server.Finished(0)) << "the server still waits for \"after\"";
    ASSERT_TRUE(Client.Send("after")) << "the client can still send after the half-close";
    // The client's half-close is enough for WaitForClientClose, the last step of the script.
    Client.ShutdownWrite();
    EXPECT_TRUE(Server.WaitForFinished(0, 5s));
    // The bytes sent during the pause stay in front of "after": ReadUntil passes over them to find
    // its text, and the record keeps them.
    EXPECT_EQ(Server.Received(0), "ping-duringafter");
    EXPECT_TRUE(Server.Errors().empty());
}

TEST(ScriptedServer, SendSlowlyDeliversEveryByteInOrder) {
    ScriptedServer Server;
    const std::string Response = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody";
    Server.AddConnection(Script().SendSlowly(Response, 3, 1ms).Close());
    RawClient Client(Server.Port());
    ASSERT_TRUE(Client.Connected());
    RawClient::Chunk All = Client.ReceiveToEnd();
    // A TCP stream shows no piece boundaries, so the check covers the bytes and their order, not
    // the pacing.
    EXPECT_EQ(All.Bytes, Response);
    EXPECT_EQ(All.Error, 0);
    EXPECT_TRUE(Server.WaitForFinished(0, 5s));
}

TEST(ScriptedServer, ResetReachesTheClientAsConnectionReset) {
    ScriptedServer Server;
    // Waiting for "go" puts the reset after the client has connected and sent; an earlier one
    // could make those steps fail instead of the receive.
    Server.AddConnection(Script().ReadUntil("go").Reset());
    RawClient Client(Server.Port());
    ASSERT_TRUE(Client.Connected());
    ASSERT_TRUE(Client.Send("go"));
    RawClient::Chunk End = Client.ReceiveToEnd();
    EXPECT_EQ(End.Error, ECONNRESET);
    EXPECT_TRUE(Server.WaitForFinished(0, 5s));
}

// A wait that cannot succeed is recorded with its connection, the rest of
// the script is dropped and the connection closed.
struct FailedWaitCase {
    // Shown through SCOPED_TRACE, so a failed check tells which case it belongs to.
    const char* Name;
    Script Steps;
    std::optional<std::string> ClientSendsAndCloses; // nullopt: stays idle
    // Text the recorded error has to contain: the awaited text or the name of the step.
    const char* ErrorMentions;
};

TEST(ScriptedServer, FailedWaitsAreRecordedAndCloseTheConnection) {
    // Each script ends in a Send that must not run. "abc" never contains "never", 5 bytes are
    // fewer than the 10 asked for, and an idle client outlasts the 100ms limit.
    const FailedWaitCase Cases[] = {
        {"client closes first", Script().ReadUntil("never").Send("unreached"), "abc", "never"},
        {"too few bytes", Script().ReadBytes(10).Send("unreached"), "12345", "ReadBytes 10"},
        {"limit runs out", Script().WaitForClientClose(100ms).Send("unreached"), std::nullopt,
         "WaitForClientClose"},
    };
    for (const FailedWaitCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        ScriptedServer Server;
        Server.AddConnection(C.Steps);
        RawClient Client(Server.Port());
        ASSERT_TRUE(Client.Connected());
        if (C.ClientSendsAndCloses) {
            ASSERT_TRUE(Client.Send(*C.ClientSendsAndCloses));
            // Only the sending side is closed: the server sees the end of the input, while the
            // client can still read how the server closes.
            Client.ShutdownWrite();
        }
        RawClient::Chunk End = Client.ReceiveToEnd();
        EXPECT_EQ(End.Bytes, "") << "no step after the failed one ran";
        EXPECT_EQ(End.Error, 0);
        // False although the connection is over: a script that was cut short does not count as
        // finished.
        EXPECT_FALSE(Server.WaitForFinished(0, 5s));
        std::vector<std::string> Errors = Server.Errors();
        // An ASSERT, because the checks below index Errors[0].
        ASSERT_EQ(Errors.size(), 1u);
        EXPECT_NE(Errors[0].find("connection 0"), std::string::npos) << Errors[0];
        EXPECT_TRUE(AnyErrorMentions(Errors, C.ErrorMentions)) << Errors[0];
    }
}

TEST(ScriptedServer, StepsAfterACloseAreReported) {
    ScriptedServer Server;
    // The client sees an ordinary empty answer here; only the recorded error tells that the Send
    // had no open connection left.
    Server.AddConnection(Script().Close().Send("x"));
    RawClient Client(Server.Port());
    ASSERT_TRUE(Client.Connected());
    EXPECT_EQ(Client.ReceiveToEnd().Bytes, "");
    EXPECT_FALSE(Server.WaitForFinished(0, 5s));
    EXPECT_EQ(Server.Errors().size(), 1u);
}

TEST(ScriptedServer, DestructionDoesNotWaitForARunningScript) {
    // The optional lets the test destroy the server at a chosen point while the client lives on.
    std::optional<ScriptedServer> Server(std::in_place);
    // With an hour's pause, a destructor that waited for the script would visibly hang the test.
    Server->AddConnection(Script().Pause(std::chrono::hours(1)).Send("never"));
    RawClient Client(Server->Port());
    ASSERT_TRUE(Client.Connected());
    // A connect can succeed from the listen queue before the server has accepted it, so the test
    // waits until the connection is counted.
    ASSERT_TRUE(Server->WaitForConnections(1, 5s));
    EXPECT_FALSE(Server->Finished(0));
    Server.reset();
    RawClient::Chunk End = Client.ReceiveToEnd();
    EXPECT_EQ(End.Bytes, "");
    // Either a normal close or a reset is accepted; what matters is that the client is released
    // and gets no data.
    EXPECT_TRUE(End.Error == 0 || End.Error == ECONNRESET) << End.Error;
}

TEST(LoopbackPorts, AClosedPortRefusesConnections) {
    RawClient Client(ClosedLoopbackPort());
    EXPECT_FALSE(Client.Connected());
    EXPECT_EQ(Client.ConnectError(), ECONNREFUSED);
}

TEST(LoopbackPorts, AnUnansweredListenerLeavesAConnectPending) {
    UnansweredListener Listener;
    // Non-blocking, so that connect returns at once with EINPROGRESS and the pending state can be
    // watched with poll.
    int Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(Fd, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_port = htons(Listener.Port());
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int Result = connect(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A);
    // errno is saved before the checks, which may make calls that change it.
    int Error = errno;
    EXPECT_EQ(Result, -1);
    EXPECT_EQ(Error, EINPROGRESS);
    pollfd Pf{Fd, POLLOUT, 0};
    // 0 means that a whole second passed without an event. A completed connect would report
    // POLLOUT, and a failed one POLLERR or POLLHUP, which poll reports even when not asked for.
    EXPECT_EQ(poll(&Pf, 1, 1000), 0)
        << "the connect completed or failed (revents " << Pf.revents << ")";
    close(Fd);
}

} // namespace
