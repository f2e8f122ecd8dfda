// The runner without a window: requests against the scripted server and the
// real peers (nginx with TLS, tinyproxy, Squid), and what their exchanges
// hold: each hop's request as it went, every head whole, the tunnel, the
// TLS facts, the phases in their order, and the outcome's kind and code.
#include "exchange/RequestRunner.h"

#include "net/Mswsock.h"
#include "platform/rtl/ShortString.h"
#include "platform/winsock/Winsock.h"
#include "tests/support/Peers.h"
#include "tests/support/RunnerParts.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"
#include "tests/support/StandInResolver.h"
#include "tests/support/TlsWorld.h"

#include <openssl/x509_vfy.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace ombrel::test;

namespace {

// What the runner told, in order, as the window would be told it.
class RecordingEvents : public TRequestEvents {
public:
    // The client's three connection events land in the same list as the runner's own, so Calls
    // shows how the two interleave. Tests that care about just one kind filter the other out.
    void Connecting(TObject*) override { Calls.push_back("Connecting"); }
    void Connected(TObject*) override { Calls.push_back("Connected"); }
    void Disconnected(TObject*) override { Calls.push_back("Disconnected"); }
    // Progress and Changed are left out of Calls, so the sequences that tests compare hold named
    // steps alone.
    void TransferProgress(TObject*, int32_t, int32_t, int32_t) override {}
    // Keeps a share of the exchange, so a test can check that Run returns the very object
    // announced here, and not a copy of it.
    void Begun(const std::shared_ptr<const TExchange>& Exchange) override {
        Calls.push_back("Begun");
        Seen = Exchange;
    }
    void Changed(const TExchange&, bool) override {}
    // The status goes into the entry, so "HeadArrived 200" and "HeadArrived 403" are told apart.
    // OnHead runs inside this call, while the request is still under way, which gives a test a
    // fixed point at which to cancel it.
    void HeadArrived(const TExchange& Exchange) override {
        Calls.push_back("HeadArrived " + std::to_string(Exchange.Response.Head.Status));
        if (OnHead) OnHead();
    }
    // The returned text becomes part of the outcome: an empty note leaves "Done", any other turns
    // it into "Done, but " and the note. The exchange must still be running here, since its
    // outcome depends on this answer.
    std::string ResponseArrived(const TExchange& Exchange) override {
        Calls.push_back("ResponseArrived");
        EXPECT_TRUE(Exchange.Running);
        return ViewNote;
    }
    // Running is still true in this last event and false once Run has returned, so a listener
    // cannot take Running as false to be the sign that Finished has come.
    void Finished(const TExchange& Exchange) override {
        Calls.push_back("Finished");
        EXPECT_TRUE(Exchange.Running);
    }

    std::vector<std::string> Calls;
    std::shared_ptr<const TExchange> Seen;
    // What ResponseArrived answers. It is empty unless a test sets it before the run.
    std::string ViewNote;
    std::function<void()> OnHead;
};

// Drops the times and hops of the marks, so that a whole run can be compared with a literal list
// of phases.
std::vector<TPhase> Phases(const TExchange& E) {
    std::vector<TPhase> Out;
    for (const TPhaseMark& M : E.Marks)
        Out.push_back(M.Phase);
    return Out;
}

// The hops' indexes of the marks, in order.
std::vector<std::size_t> MarkHops(const TExchange& E) {
    std::vector<std::size_t> Out;
    for (const TPhaseMark& M : E.Marks)
        Out.push_back(M.Hop);
    return Out;
}

bool Has(const TExchange& E, TPhase Phase) {
    for (const TPhaseMark& M : E.Marks)
        if (M.Phase == Phase) return true;
    return false;
}

// The marks come in the order of the steady clock.
void ExpectMarksInTimeOrder(const TExchange& E) {
    // Equal times are allowed, since two marks can fall within the same microsecond. Starting at 1
    // lets an exchange with no mark or a single one pass.
    for (std::size_t I = 1; I < E.Marks.size(); ++I)
        EXPECT_LE(E.Marks[I - 1].Micros, E.Marks[I].Micros) << I;
}

// One scripted server, one recorder and one runner per test. A test queues the server's answer
// first, then calls Run, which returns when the exchange is over, and then reads the exchange and
// the recorded calls.
class RequestRunnerTest : public SocketServicesTest {
protected:
    void SetUp() override {
        Runner.Client().SetTimeOut(10);
        // A fixed name, because the tunnel test compares the CONNECT head as a whole, User-Agent
        // line included.
        Runner.Client().SetUserAgent("Ombrel-Test");
    }
    // A script that did not go as written is noted by the server and becomes a test failure here,
    // even when the client's side looked right. ADD_FAILURE does not stop the loop, so all the
    // errors are listed.
    void TearDown() override {
        for (const std::string& E : Server.Errors())
            ADD_FAILURE() << E;
    }
    std::string URL(const std::string& Path) const {
        return "http://127.0.0.1:" + std::to_string(Server.Port()) + Path;
    }

    ScriptedServer Server;
    // Declared before Runner, which is built on it and reports to it: members are destroyed in
    // reverse order, so the recorder outlives the runner.
    RecordingEvents Events;
    TRequestRunner Runner{Events};
};

TEST_F(RequestRunnerTest, APlainRequestKeepsEveryHeadWholeAndItsPhasesInOrder) {
    // With 300 characters in the value, a line cut at 255 would show in the comparison below.
    const std::string Long(300, 'v');
    // The two heads are separate strings so that the kept bytes can be compared with each. They go
    // out in one answer with the body, so the reader has to find where the interim head, the final
    // head and "hello" end.
    const std::string Interim = "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n";
    const std::string Final = "HTTP/1.1 200 OK\r\nX-Long: " + Long +
                              "\r\nX-Folded: one\r\n  two\r\nContent-Length: 5\r\n\r\n";
    Server.AddConnection(Answer(Interim + Final + "hello"));
    const auto E = Runner.Run(RequestFor("GET", URL("/x"), "X-Mine: 1"));

    // Compares the pointers, not the contents.
    EXPECT_EQ(E, Events.Seen);
    EXPECT_FALSE(E->Running);
    EXPECT_EQ(E->Outcome, (TOutcome{TOutcomeKind::Done, 200, "Done"}));
    ASSERT_EQ(E->Hops.size(), 1u);
    const THop& Hop = E->Hops[0];
    EXPECT_EQ(Hop.Method, "GET");
    EXPECT_EQ(Hop.URL.Text, URL("/x"));
    // The request as it went: the composed head is the server's bytes.
    ASSERT_TRUE(Server.WaitForFinished(0, 10s));
    EXPECT_TRUE(Hop.Composed);
    EXPECT_TRUE(Hop.Request.HeadSent);
    EXPECT_EQ(Hop.Request.Head, Server.Received(0));
    EXPECT_NE(Hop.Request.Head.find("\r\nX-Mine: 1\r\n"), std::string::npos);
    // A GET carries no body, so all that was sent is the head.
    EXPECT_EQ(E->Sent, Server.Received(0));
    EXPECT_EQ(Hop.Request.BodySize, 0);
    // Where it went.
    EXPECT_EQ(Hop.Connection.Server, "127.0.0.1");
    EXPECT_EQ(Hop.Connection.ServerPort, Server.Port());
    EXPECT_EQ(Hop.Connection.Address, "127.0.0.1");
    EXPECT_TRUE(Hop.Connection.Connected);
    EXPECT_FALSE(Hop.Connection.TLS.Used);
    // The interim head and the final one, each line whole and in order.
    ASSERT_EQ(Hop.Interim.size(), 1u);
    EXPECT_EQ(Hop.Interim[0].Status, 103);
    // The list ends with an empty string: the blank line that closes a head is kept as a line of
    // its own.
    EXPECT_EQ(
        Hop.Interim[0].Lines.Lines(),
        (std::vector<std::string>{"HTTP/1.1 103 Early Hints", "Link: </a.css>; rel=preload", ""}));
    EXPECT_EQ(Hop.Interim[0].Bytes, Interim);
    ASSERT_TRUE(Hop.Response);
    EXPECT_EQ(Hop.Response->Status, 200);
    // The folded header stays two lines, the second with its leading spaces. Joining them would
    // lose the form in which the server sent them.
    EXPECT_EQ(Hop.Response->Lines.Lines(),
              (std::vector<std::string>{"HTTP/1.1 200 OK", "X-Long: " + Long, "X-Folded: one",
                                        "  two", "Content-Length: 5", ""}));
    EXPECT_EQ(Hop.Response->Bytes, Final);
    // What came of it, the body by reference.
    EXPECT_TRUE(E->Response.HeadBegun);
    EXPECT_TRUE(E->Response.BodyBegun);
    EXPECT_EQ(E->Response.Head.Bytes, Final);
    ASSERT_NE(E->Response.Body, nullptr);
    EXPECT_EQ(E->Response.Body->View(), "hello");
    EXPECT_EQ(E->Response.BodyBytes, 5);
    // After the run the client's own stream is empty, while the exchange still holds the five
    // bytes.
    EXPECT_EQ(Runner.Client().GetResponseStream()->Size(), 0);

    // Status line and head appear twice, first for the 103 and then for the 200. InterimReceived
    // follows the first pair, because a head is marked as received before it is marked as interim.
    EXPECT_EQ(Phases(*E),
              (std::vector<TPhase>{TPhase::LookupDone, TPhase::AttemptStarted, TPhase::Connected,
                                   TPhase::HeadSent, TPhase::StatusLineReceived,
                                   TPhase::HeadReceived, TPhase::InterimReceived,
                                   TPhase::StatusLineReceived, TPhase::HeadReceived,
                                   TPhase::BodyReceived, TPhase::Disconnected, TPhase::Ended}));
    ExpectMarksInTimeOrder(*E);
    // The runner's own events, in their order among the client's.
    std::vector<std::string> Own;
    // The client's events are taken out, so this list does not depend on where they fall. Note
    // that the 103 gives no HeadArrived: only the final head is announced.
    for (const std::string& Call : Events.Calls)
        if (Call != "Connecting" && Call != "Connected" && Call != "Disconnected")
            Own.push_back(Call);
    EXPECT_EQ(
        Own, (std::vector<std::string>{"Begun", "HeadArrived 200", "ResponseArrived", "Finished"}));
    // Begun is at index 0, so the first client event comes right after it. At the other end the
    // last three calls are Disconnected, ResponseArrived and Finished: the view is shown the
    // response once the connection is closed.
    EXPECT_EQ(Events.Calls[1], "Connecting");
    EXPECT_EQ(Events.Calls[Events.Calls.size() - 3], "Disconnected");
}

TEST_F(RequestRunnerTest, ABodyIsKeptUpToItsFirst64KiBAndCountedWhole) {
    // Larger than the part that is kept: with 64 KiB, or 65536 bytes, kept, 34464 of the 100000
    // are left out.
    const std::string Body(100000, 'b');
    Script S;
    // The server takes the whole body before it sends its 100. The two bytes it then waits for are
    // the line end that the client sends after an interim 100, and only after them does it send
    // the 201.
    S.ReadUntil("\r\n\r\n").ReadBytes(Body.size());
    S.Send("HTTP/1.1 100 Continue\r\n\r\n").ReadBytes(2);
    S.Send("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n").Close();
    Server.AddConnection(S);
    const auto E = Runner.Run(RequestFor("PUT", URL("/up"), "", Body));

    EXPECT_EQ(E->Outcome, (TOutcome{TOutcomeKind::Done, 201, "Done"}));
    const TSentRequest& Sent = E->Hops[0].Request;
    EXPECT_EQ(Sent.BodySize, 100000);
    EXPECT_EQ(Sent.BodyStart, Body.substr(0, TExchange::KeptBodyBytes));
    // The head announces the full size, though the exchange keeps just the start of the body.
    EXPECT_NE(Sent.Head.find("\r\nContent-Length: 100000\r\n"), std::string::npos);
    // The bytes as they went, the body cut after its kept start; the empty
    // line after the interim 100 is kept again.
    EXPECT_EQ(E->Sent, Sent.Head + Sent.BodyStart + "\r\n");
    ASSERT_EQ(E->Cuts.size(), 1u);
    // At is an offset into Sent, the place where the missing bytes would stand. Here it falls
    // after the head and the kept start, so the "\r\n" in Sent begins exactly there.
    EXPECT_EQ(E->Cuts[0].At, Sent.Head.size() + Sent.BodyStart.size());
    EXPECT_EQ(E->Cuts[0].Omitted, 100000 - TExchange::KeptBodyBytes);
    EXPECT_TRUE(Has(*E, TPhase::BodySent));
    ASSERT_EQ(E->Hops[0].Interim.size(), 1u);
    EXPECT_EQ(E->Hops[0].Interim[0].Status, 100);
}

TEST_F(RequestRunnerTest, RedirectsBecomeHopsAndSecretLinesStayAtTheirOrigin) {
    // A different loopback address, and not just a different port, makes the redirect lead to
    // another host. Port 0 lets the system pick a free one.
    ScriptedServer Other("127.0.0.2", 0);
    const std::string Next = "http://127.0.0.2:" + std::to_string(Other.Port()) + "/next";
    // A 303 asks for the next request to be a GET, so the second hop's method shows that the POST
    // was turned into one.
    Server.AddConnection(
        Answer("HTTP/1.1 303 See Other\r\nLocation: " + Next + "\r\nContent-Length: 0\r\n\r\n"));
    Other.AddConnection(Answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    Runner.Client().SetFollowRedirects(true);
    // Two header lines, one secret and one not: the second hop must lose the first and keep the
    // second.
    const auto E = Runner.Run(
        RequestFor("POST", URL("/form"), "Authorization: Bearer s3cret\nX-Trace: 7", "", "a=1"));

    EXPECT_EQ(E->Outcome, (TOutcome{TOutcomeKind::Done, 200, "Done"}));
    ASSERT_EQ(E->Hops.size(), 2u);
    EXPECT_EQ(E->Hops[0].Method, "POST");
    EXPECT_EQ(E->Hops[0].Response->Status, 303);
    EXPECT_EQ(E->Hops[1].Method, "GET");
    EXPECT_EQ(E->Hops[1].URL.Text, Next);
    EXPECT_EQ(E->Hops[1].Connection.Server, "127.0.0.2");
    EXPECT_EQ(E->Hops[1].LeftOut, "Authorization left out: the redirect goes to another host");
    // The first hop goes to the host the line was meant for, and its kept head shows the line in
    // full.
    EXPECT_NE(E->Hops[0].Request.Head.find("\r\nAuthorization: Bearer s3cret\r\n"),
              std::string::npos);
    const std::string& Second = E->Hops[1].Request.Head;
    EXPECT_EQ(Second.find("Authorization"), std::string::npos) << Second;
    EXPECT_NE(Second.find("\r\nX-Trace: 7\r\n"), std::string::npos) << Second;
    ASSERT_TRUE(Other.WaitForFinished(0, 10s));
    // Checked against the other server's bytes too, so the line is missing from what was sent and
    // not merely from the record.
    EXPECT_EQ(Second, Other.Received(0));
    EXPECT_EQ(E->Response.Body->View(), "ok");

    // The second hop's phases follow the first's, from the redirect on.
    const std::vector<TPhase> All = Phases(*E);
    const std::vector<std::size_t> Hops = MarkHops(*E);
    // Finds the first Redirected mark. If there is none, Redirect ends at All.size() and the
    // assertion below stops the test before it reads past the end.
    std::size_t Redirect = 0;
    while (Redirect < All.size() && All[Redirect] != TPhase::Redirected)
        ++Redirect;
    ASSERT_LT(Redirect + 1, All.size());
    EXPECT_EQ(All[Redirect - 1], TPhase::Disconnected);
    EXPECT_EQ(All[Redirect + 1], TPhase::LeftOut);
    // The Redirected mark itself already belongs to the second hop, hence I < Redirect and not <=.
    for (std::size_t I = 0; I < All.size(); ++I)
        EXPECT_EQ(Hops[I], I < Redirect ? 0u : 1u) << I;
    ExpectMarksInTimeOrder(*E);
}

TEST_F(RequestRunnerTest, ARedirectNotFollowedEndsWithTheAnswerShownAndWhy) {
    struct Case {
        std::string Response;
        TOutcome Outcome;
    };
    // The request goes to this same URL, so the first case's Location leads straight back to where
    // it came from.
    const std::string Self = URL("/loop");
    // In these cases the redirect's own answer is the result: the code is its status, 302 or 301,
    // and the text says why it was not followed.
    const Case Cases[] = {
        {"HTTP/1.1 302 Found\r\nLocation: " + Self + "\r\nContent-Length: 0\r\n\r\n",
         {TOutcomeKind::DoneWithNote, 302, "The redirects go round in a loop back to " + Self}},
        {"HTTP/1.1 301 Moved\r\nLocation: ftp://files.example/a\r\nContent-Length: 0\r\n\r\n",
         {TOutcomeKind::DoneWithNote, 301,
          "The redirect leads to another scheme: ftp://files.example/a"}},
        // Without a Location the answer is shown as it came.
        {"HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n", {TOutcomeKind::Done, 302, "Done"}},
    };
    Runner.Client().SetFollowRedirects(true);
    for (const Case& C : Cases) {
        // One connection per case is enough, since none of the three leads to a second request.
        Server.AddConnection(Answer(C.Response));
        const auto E = Runner.Run(RequestFor("GET", Self));
        EXPECT_EQ(E->Outcome, C.Outcome);
        EXPECT_EQ(E->Response.Head.Status, C.Outcome.Code);
    }
}

TEST_F(RequestRunnerTest, TheViewsNoteOnTheBodyIsPartOfTheOutcome) {
    // The body is five bytes long, as declared, so the transfer itself is complete. The complaint
    // comes from the view's note alone; the recorder does not look at the JSON.
    Server.AddConnection(Answer(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 5\r\n\r\n{\"a\":"));
    Events.ViewNote = "the body is not valid JSON at offset 5 (a value was expected): shown as it "
                      "came";
    const auto E = Runner.Run(RequestFor("GET", URL("/j"), "", "typed"));
    // The typed body is not sent with GET, and the outcome says so too.
    EXPECT_EQ(E->Outcome, (TOutcome{TOutcomeKind::DoneWithNote, 200,
                                    "Done, but " + Events.ViewNote +
                                        " (the request body is not sent with GET)"}));
}

// One way for a request to fail and the outcome it must have. Kind, Code and Text are compared
// together as one TOutcome, so a row must give the exact wording.
struct FailureRow {
    const char* Name;
    // Queues the server's part and sets the runner up; returns the request.
    std::function<TRequest()> Prepare;
    TOutcomeKind Kind;
    // The socket error for connection and lookup failures, the response's status where one was
    // read before the failure (200 for a cut body), and otherwise 0. A canceled request has 0 even
    // after a 200 head.
    int32_t Code;
    std::string Text;
    // The request reached the socket: its head was sent.
    bool HeadSent;
};

// Adds nothing to the fixture; it gives the failure tests a suite name of their own.
class RequestRunnerFailureTest : public RequestRunnerTest {};

TEST_F(RequestRunnerFailureTest, EveryFailureEndsWithItsKindAndCode) {
    // Answers for nowhere.example with a fixed error, so the lookup row does not depend on the
    // machine's network. It has to live until the rows have run.
    StandInResolver Resolver;
    Resolver.Set("nowhere.example", {{}, WSAHOST_NOT_FOUND});
    const uint16_t Closed = ClosedLoopbackPort();
    // The rows share one runner and one server and run in this order, so what a row leaves in the
    // client is there when the next one starts.
    const FailureRow Rows[] = {
        {"refused connection",
         [&] { return RequestFor("GET", "http://127.0.0.1:" + std::to_string(Closed) + "/"); },
         TOutcomeKind::Connection, WSAECONNREFUSED, SocketErrorText(WSAECONNREFUSED), false},
        {"unknown host", [] { return RequestFor("GET", "nowhere.example/"); }, TOutcomeKind::Lookup,
         WSAHOST_NOT_FOUND, SocketErrorText(WSAHOST_NOT_FOUND), false},
        {"another scheme", [] { return RequestFor("GET", "ftp://files.example/"); },
         TOutcomeKind::Refused, 0, "Only http:// and https:// URLs are supported", false},
        {"header line without a colon", [this] { return RequestFor("GET", URL("/"), "\nNoColon"); },
         TOutcomeKind::Refused, 0,
         "Request not sent: header line 2 has no colon between a name and a value", false},
        {"body file missing",
         [this] {
             // MakeRequest still returns a request for the missing file. The failure shows in Run,
             // before anything is sent.
             TRequestInput Input;
             Input.Method = "PUT";
             Input.URL = URL("/");
             Input.BodyFile = "/nonexistent/ombrel-body";
             return MakeRequest(Input);
         },
         TOutcomeKind::LocalIO, 0,
         "Request not sent: the body file /nonexistent/ombrel-body cannot be read: No such file "
         "or directory",
         false},
        {"no response",
         [this] {
             // The head is read and the connection closed without an answer, so the request counts
             // as sent but there is no status to report.
             Script S;
             S.ReadUntil("\r\n\r\n").Close();
             Server.AddConnection(S);
             return RequestFor("GET", URL("/"));
         },
         TOutcomeKind::Protocol, 0, "The server closed the connection without sending a response",
         true},
        {"cut body",
         [this] {
             // Ten bytes are declared and five sent before the connection ends. The status had
             // been read by then, so the code is 200 although the kind is a failure.
             Server.AddConnection(Answer("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello"));
             return RequestFor("GET", URL("/"));
         },
         TOutcomeKind::Protocol, 200, "The server closed the connection after 5 of 10 body bytes",
         true},
        {"head over its limit",
         [this] {
             // The status line and three headers already exceed a limit of 3. The status line
             // itself was read, so the code is 200. The loop puts the usual limit back before the
             // next row.
             Runner.Client().SetHeadLineLimit(3);
             Server.AddConnection(Answer("HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n"));
             return RequestFor("GET", URL("/"));
         },
         TOutcomeKind::Limit, 200, "Response head too long: more than 3 lines", true},
        {"time-out",
         [this] {
             // The server stays silent for three seconds after the head, longer than this
             // time-out, so the wait for a response is what fails.
             Runner.Client().SetTimeOut(1);
             Script S;
             S.ReadUntil("\r\n\r\n").Pause(3s);
             Server.AddConnection(S);
             return RequestFor("GET", URL("/"));
         },
         TOutcomeKind::TimedOut, 0, "Operation timed out", true},
        {"Stop while the body comes",
         [this] {
             // Cancels from inside HeadArrived. The server sends two of the ten bytes and then
             // holds the connection open, so the body can neither complete nor be cut off before
             // the cancel takes effect.
             Events.OnHead = [this] { Runner.Cancel(); };
             Script S;
             S.ReadUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab");
             S.Pause(3s);
             Server.AddConnection(S);
             return RequestFor("GET", URL("/"));
         },
         TOutcomeKind::Canceled, 0, "Operation has been canceled", true},
    };
    for (const FailureRow& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        // Assigned in place, because the runner goes on reporting to this same object. It also
        // clears OnHead, so the hook of one row cannot cancel another.
        Events = RecordingEvents();
        // The resets must come before Prepare, which runs as the argument of Run: a row's own
        // limit or time-out would otherwise be overwritten.
        Runner.Client().SetTimeOut(10);
        Runner.Client().SetHeadLineLimit(MaxHeadLines);
        const auto E = Runner.Run(Row.Prepare());
        EXPECT_EQ(E->Outcome, (TOutcome{Row.Kind, Row.Code, Row.Text}))
            << OutcomeKindName(E->Outcome.Kind) << " " << E->Outcome.Code << " " << E->Outcome.Text;
        EXPECT_FALSE(E->Running);
        // An assertion that stops the test, because back() on an empty vector is undefined.
        ASSERT_FALSE(E->Marks.empty());
        EXPECT_EQ(E->Marks.back().Phase, TPhase::Ended);
        // The mark and the hop's flag record the same fact in two places and must agree. Hops[0]
        // exists even for a request that was refused before it went out.
        EXPECT_EQ(Has(*E, TPhase::HeadSent), Row.HeadSent);
        EXPECT_EQ(E->Hops[0].Request.HeadSent, Row.HeadSent);
        // A response that never began has no head, whatever an earlier row's
        // response left in the client.
        if (!E->Response.HeadBegun) {
            // A status of -1 means that no head came.
            EXPECT_EQ(E->Response.Head.Status, -1);
            EXPECT_TRUE(E->Response.Head.Bytes.empty());
        }
        // The view hears of the failure once, and never of a response.
        ASSERT_FALSE(Events.Calls.empty());
        EXPECT_EQ(Events.Calls.back(), "Finished");
        // Holds for the cut body and the canceled one too: their heads arrived, but a response
        // that did not complete is not handed to the view as one.
        EXPECT_EQ(std::count(Events.Calls.begin(), Events.Calls.end(), "ResponseArrived"), 0);
    }
}

TEST_F(RequestRunnerFailureTest, WhatCameOfABrokenResponseIsKept) {
    // The same cut answer as in the table above, checked here for what is kept: the head, and the
    // five bytes that did arrive.
    Server.AddConnection(Answer("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello"));
    const auto E = Runner.Run(RequestFor("GET", URL("/")));
    EXPECT_TRUE(E->Response.HeadBegun);
    EXPECT_TRUE(E->Response.BodyBegun);
    EXPECT_EQ(E->Response.Head.Status, 200);
    ASSERT_NE(E->Response.Body, nullptr);
    EXPECT_EQ(E->Response.Body->View(), "hello");
    EXPECT_EQ(E->Response.BodyBytes, 5);

    // A HEAD reads no body.
    Server.AddConnection(Answer("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"));
    const auto Head = Runner.Run(RequestFor("HEAD", URL("/")));
    // The answer declares ten bytes and sends none. For HEAD that is a complete response and not a
    // cut one.
    EXPECT_EQ(Head->Outcome.Kind, TOutcomeKind::Done);
    EXPECT_TRUE(Head->Response.HeadBegun);
    // No body at all is a null pointer, which differs from a body of no bytes.
    EXPECT_EQ(Head->Response.Body, nullptr);
    EXPECT_TRUE(Head->Hops[0].Composed);
}

TEST_F(RequestRunnerFailureTest, AFailureBeforeAnyResponseKeepsNoEarlierHead) {
    const uint16_t Closed = ClosedLoopbackPort();
    const std::string Refused = "http://127.0.0.1:" + std::to_string(Closed) + "/";
    // Two failures at different depths: the first gets as far as a connection attempt, the second
    // is turned down for its scheme.
    for (const std::string& Then : {Refused, std::string("ftp://files.example/")}) {
        SCOPED_TRACE(Then);
        // A first request fills the client with a 503 head. Were it carried over, the next
        // exchange would show 503 where -1 is expected.
        Server.AddConnection(Answer("HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n"));
        EXPECT_EQ(Runner.Run(RequestFor("GET", URL("/")))->Response.Head.Status, 503);
        const auto E = Runner.Run(RequestFor("GET", Then));
        EXPECT_FALSE(E->Response.HeadBegun);
        EXPECT_EQ(E->Response.Head.Status, -1);
        EXPECT_TRUE(E->Response.Head.Bytes.empty());
        EXPECT_EQ(E->Response.Head.Lines.Count(), 0);
    }
}

TEST_F(RequestRunnerFailureTest, ARefusedRequestHasNoResponse) {
    const auto E = Runner.Run(RequestFor("GET", "ftp://files.example/"));
    EXPECT_FALSE(E->Response.HeadBegun);
    EXPECT_EQ(E->Response.Body, nullptr);
    // The hop is there, but no head was composed for it.
    EXPECT_FALSE(E->Hops[0].Composed);
    // Not even a lookup is marked: the scheme is refused before any network step, and Ended is
    // still set.
    EXPECT_EQ(Phases(*E), std::vector<TPhase>{TPhase::Ended});
}

// ---------------------------------------------------------------------------
// TLS and proxies

class RequestRunnerPeersTest : public ombrel::test::WithTlsWorld<RequestRunnerTest> {
protected:
    void SetUp() override {
        WithTlsWorld::SetUp();
        // A fatal failure in the base's SetUp returns from that function alone, so it has to be
        // checked here before going on.
        if (HasFatalFailure()) return;
        Runner.Client().SetTimeOut(20);
    }
    // Puts the proxy and the certificate check back first, then lets the base report the scripted
    // server's errors.
    void TearDown() override {
        Runner.Client().SetProxy(ShortString(""));
        Runner.Client().SetVerifyCertificates(true);
        RequestRunnerTest::TearDown();
    }
    // The host is localhost and not an address, and the same name must turn up as the session's
    // ServerName. World has to be set up before this is called.
    static std::string SiteURL(const std::string& Site, const std::string& Path) {
        return "https://localhost:" + std::to_string(World->Nginx->Port(Site)) + Path;
    }
    void ThroughProxy(uint16_t Port) {
        Runner.Client().SetProxy(ShortString("127.0.0.1:" + std::to_string(Port)));
    }
};

TEST_F(RequestRunnerPeersTest, OverTLSTheHopHoldsItsSessionAndTheCheckDecides) {
    struct Case {
        const char* Site;
        bool Verify;
        TOutcome Outcome;
        bool Verified;
    };
    // Worked out at run time, since the certificate's end date moves with the day of the test.
    const std::string Expired = "The server's certificate expired on " + DateFromNow(-2);
    // The expired site is asked twice. With the check on, it ends as a TLS failure whose code is
    // the X.509 verification error; with the check off, the answer arrives, but the outcome
    // carries a note and Verified stays false.
    const Case Cases[] = {
        {"good", true, {TOutcomeKind::Done, 200, "Done"}, true},
        {"expired", true, {TOutcomeKind::TLS, X509_V_ERR_CERT_HAS_EXPIRED, Expired}, false},
        {"expired",
         false,
         {TOutcomeKind::DoneWithNote, 200, "Done (certificate not verified)"},
         false},
        {"self-signed",
         true,
         {TOutcomeKind::TLS, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT,
          "The server's certificate is self-signed"},
         false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Site) + (C.Verify ? ", verified" : ", not verified"));
        Runner.Client().SetVerifyCertificates(C.Verify);
        const auto E = Runner.Run(RequestFor("GET", SiteURL(C.Site, "/blob.bin")));
        EXPECT_EQ(E->Outcome, C.Outcome);
        // Insecure follows the setting and not the certificate: it is false for the refused sites,
        // where the check was on.
        EXPECT_EQ(E->Insecure, !C.Verify);
        const TmsTLSInfo& TLS = E->Hops[0].Connection.TLS;
        EXPECT_TRUE(TLS.Used);
        // Holds for the refused certificates as well: the handshake completes, the session and its
        // chain are kept, and the check then decides.
        EXPECT_TRUE(TLS.HandshakeDone);
        EXPECT_EQ(TLS.Verified, C.Verified);
        EXPECT_EQ(TLS.ServerName, "localhost");
        EXPECT_FALSE(TLS.Chain.empty());
        // The handshake comes before anything of the request is sent, and
        // nothing is sent to a server that was refused.
        const std::vector<TPhase> All = Phases(*E);
        // Gives the first mark of a phase, or end() if there is none. Comparing two such iterators
        // compares the places of the phases in the run.
        const auto At = [&All](TPhase P) { return std::find(All.begin(), All.end(), P); };
        EXPECT_LT(At(TPhase::Connected), At(TPhase::TLSHandshakeDone));
        // Arrived() parts the outcomes that brought a response from the failures: HeadSent must be
        // marked for the former and absent for the latter.
        EXPECT_EQ(At(TPhase::HeadSent) != All.end(), C.Outcome.Arrived());
        if (C.Outcome.Arrived()) {
            EXPECT_LT(At(TPhase::TLSHandshakeDone), At(TPhase::HeadSent));
            EXPECT_EQ(E->Response.BodyBytes, 300000);
        }
    }
}

TEST_F(RequestRunnerPeersTest, ThroughAProxyTheHopHoldsItsTunnelOrItsAbsoluteTarget) {
    TinyproxyServer Tiny;
    ThroughProxy(Tiny.Port());

    // https://: a tunnel first, then TLS with the origin inside it.
    const std::string Origin = "localhost:" + std::to_string(World->Nginx->Port("good"));
    auto E = Runner.Run(RequestFor("GET", SiteURL("good", "/blob.bin")));
    EXPECT_EQ(E->Outcome, (TOutcome{TOutcomeKind::Done, 200, "Done"}));
    const THop& Hop = E->Hops[0];
    EXPECT_EQ(Hop.Connection.Proxy, "127.0.0.1");
    EXPECT_EQ(Hop.Connection.ProxyPort, Tiny.Port());
    ASSERT_TRUE(Hop.Tunnel);
    // Compared as a whole, so any further header in the message to the proxy would fail the test.
    EXPECT_EQ(Hop.Tunnel->Head, "CONNECT " + Origin + " HTTP/1.1\r\nHost: " + Origin +
                                    "\r\nUser-Agent: Ombrel-Test\r\n\r\n");
    ASSERT_TRUE(Hop.TunnelAnswer);
    EXPECT_EQ(Hop.TunnelAnswer->Status, 200);
    ASSERT_TRUE(Hop.Response);
    EXPECT_EQ(Hop.Response->Lines[0], "HTTP/1.1 200 OK");
    // Inside the tunnel the origin is addressed directly, so the target is the path alone. rfind
    // with position 0 returns 0 only when the text begins with the given string.
    EXPECT_EQ(Hop.Request.Head.rfind("GET /blob.bin HTTP/1.1\r\n", 0), 0u);
    // Sent holds the tunnel's head and right after it the request's head in plain text, not the
    // encrypted bytes that went over the wire.
    EXPECT_EQ(E->Sent.rfind(Hop.Tunnel->Head + Hop.Request.Head, 0), 0u);
    // The first status line and head are the proxy's answer to CONNECT, the second pair the
    // origin's. TLS starts only once the tunnel is open, and the request's head goes after that.
    const std::vector<TPhase> Expected = {TPhase::LookupDone,         TPhase::AttemptStarted,
                                          TPhase::Connected,          TPhase::TunnelHeadSent,
                                          TPhase::StatusLineReceived, TPhase::HeadReceived,
                                          TPhase::TunnelOpened,       TPhase::TLSHandshakeDone,
                                          TPhase::HeadSent,           TPhase::StatusLineReceived,
                                          TPhase::HeadReceived,       TPhase::BodyReceived,
                                          TPhase::Disconnected,       TPhase::Ended};
    EXPECT_EQ(Phases(*E), Expected);

    // http://: the proxy is handed the URL whole.
    Server.AddConnection(Answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    E = Runner.Run(RequestFor("GET", URL("/plain?q=1")));
    EXPECT_EQ(E->Outcome, (TOutcome{TOutcomeKind::Done, 200, "Done"}));
    EXPECT_FALSE(E->Hops[0].Tunnel);
    // The target is the full URL, query included, because the proxy has no tunnel to tell it where
    // the request is meant to go.
    EXPECT_EQ(E->Hops[0].Request.Head.rfind("GET " + URL("/plain?q=1") + " HTTP/1.1\r\n", 0), 0u);
}

TEST_F(RequestRunnerPeersTest, ATunnelTheProxyRefusesEndsWithItsAnswer) {
    SquidServer Squid("443");
    ThroughProxy(Squid.Port());
    const auto E = Runner.Run(RequestFor("GET", SiteURL("good", "/blob.bin")));
    // The code is the status the proxy gave, and the text quotes its status line.
    EXPECT_EQ(E->Outcome, (TOutcome{TOutcomeKind::Protocol, 403,
                                    "The proxy refused the tunnel: HTTP/1.1 403 Forbidden"}));
    const THop& Hop = E->Hops[0];
    ASSERT_TRUE(Hop.TunnelAnswer);
    EXPECT_EQ(Hop.TunnelAnswer->Status, 403);
    // The origin was never reached, so the hop has no response, no sent request and no TLS
    // session; the 403 stands in TunnelAnswer.
    EXPECT_FALSE(Hop.Response);
    EXPECT_FALSE(Hop.Request.HeadSent);
    EXPECT_FALSE(Hop.Connection.TLS.Used);
    // The proxy's answer is what came, and what the view is shown.
    EXPECT_EQ(E->Response.Head.Lines[0], "HTTP/1.1 403 Forbidden");
    ASSERT_NE(E->Response.Body, nullptr);
    // Looks just for the start of an HTML page, as the wording of the error page is Squid's own.
    EXPECT_NE(E->Response.Body->ToString().find("<html"), std::string::npos);
    EXPECT_NE(std::find(Events.Calls.begin(), Events.Calls.end(), "HeadArrived 403"),
              Events.Calls.end());
}

} // namespace
