// Requests with any method, header lines of the caller's own and a body: the
// bytes each sends as a loopback server records them, the requests refused
// before any connect, and the head as data that the send writes.
#include "http/mshttp.h"
#include "net/Msexcept.h"
#include "net/Mswsock.h"
#include "platform/rtl/ShortString.h"
#include "tests/support/ClientLogins.h"
#include "tests/support/RefusedRequest.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using ombrel::test::Script;
using ombrel::test::ScriptedServer;
using ombrel::test::SocketServicesTest;

namespace {

// Sends requests through a TmsHTTPClient to a scripted loopback server and compares the recorded
// bytes with requests written out in full. Table rows go through Exchange, which queues a script,
// runs the request and returns what arrived, and WithPortMarked then hides the port, which differs
// from run to run. The other tests hold Get, Head and Post against Request, the composed head
// against the sent one, and the reading of answers against the method. A script has to be queued
// before its request, while the refusal tests queue none because no connection may be made.
constexpr const char* kAgent = "Corvane Ombrel/1.00.win32";

// Each test gets a fixture object of its own, so connection indexes start at 0 in every test and
// grow with each exchange inside it.
class MshttpAnyRequestTest : public SocketServicesTest {
protected:
    std::string PortText() const { return std::to_string(Server.Port()); }

    // Text with the server's port, after a ":", written as {port}.
    std::string WithPortMarked(std::string Text) const {
        // The colon is part of the search text so that the same digits elsewhere, as in a body or
        // a length, stay as they are.
        const std::string Port = ":" + PortText();
        // With port 8080 the text ":8080" is found and the four digits after the colon are
        // replaced. The next search starts at that same colon, which is now followed by "{", so it
        // can't match there again and the loop ends.
        for (auto At = Text.find(Port); At != std::string::npos; At = Text.find(Port, At))
            Text.replace(At + 1, Port.size() - 1, "{port}");
        return Text;
    }

    // Runs Request(Method, Body) against the server (directly, or through it
    // as a proxy for Url) and returns what the server received.
    std::string Exchange(TmsHTTPClient& Client, const std::string& Method, TmsRequestBody Body,
                         bool ThroughProxy = false, const std::string& Url = "/x") {
        // Taken before AddConnection, the count is the index of the connection this exchange is
        // about to add. The first exchange of a test gets 0, the next 1.
        const std::size_t Index = Server.Connections();
        Script S;
        S.ReadUntil("\r\n\r\n");
        // The script must also wait for the body, or it would answer and close after the head
        // alone. With None, Empty or an empty post stream nothing follows the head, so there is
        // nothing to wait for. The post stream must therefore be filled before Exchange is called.
        if (Body == TmsRequestBody::PostStream && Client.GetPostStream()->Size() > 0)
            S.ReadBytes(static_cast<std::size_t>(Client.GetPostStream()->Size()));
        // The same answer serves every method. For HEAD the two body bytes are sent as well, and
        // the client leaves them unread.
        S.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok").Close();
        Server.AddConnection(S);
        Client.SetTimeOut(10);
        // Here the scripted server plays the proxy, so the host named in Url is never contacted.
        // The proxy is set before the URL because the client splits a URL differently when it has
        // a proxy.
        if (ThroughProxy) {
            Client.SetProxy(ShortString("127.0.0.1:" + PortText()));
            Client.SetURL(Url);
        } else {
            Client.SetURL("HTTP://127.0.0.1:" + PortText() + Url);
        }
        // These checks are EXPECT and not ASSERT because gtest's fatal assertions return without a
        // value and so don't compile in a function that returns a string.
        EXPECT_EQ(Client.Request(Method, Body), 200);
        // The record is complete only once the script has finished, so this wait has to come
        // before Received is read.
        EXPECT_TRUE(Server.WaitForFinished(Index, 10s));
        EXPECT_TRUE(Server.Errors().empty());
        return Server.Received(Index);
    }

    ScriptedServer Server;
};

// One row of the table: what the client is given, and the exact bytes the server must then have
// recorded.
struct AnyRequestCase {
    const char* Name;
    std::string Method;
    TmsRequestBody Body;
    std::vector<std::string> Lines;
    // A std::string and not a C string, since one row's body begins with a NUL byte.
    // Content-Length in Expected has to agree with its size.
    std::string PostBytes;
    // Runs after the header lines and post bytes are in place and before the request, for state
    // that the other fields can't express.
    std::function<void(TmsHTTPClient&)> Setup;
    // Holds the head and the body together, with the port written as {port} because the real one
    // is known only at run time.
    std::string Expected;
    // The default lets rows leave the field out; only the last row, with an absolute URL in its
    // request line, sets it.
    bool ThroughProxy = false;
};

// Fills Setup in rows that need no preparation. The test calls Setup without checking it, and an
// empty std::function would throw.
void Nothing(TmsHTTPClient&) {}

// Has to stay above kOwnTail, which is built from it: strings at namespace scope are initialized
// in the order they are written.
const std::string kAgentLine = "User-Agent: Corvane Ombrel/1.00.win32\r\n";
// The end of a head that has no body and no added lines. Rows with a body can't use it, because
// Content-Length stands between User-Agent and Connection, and rows with added lines need those
// before the blank line.
const std::string kOwnTail = kAgentLine + "Connection: close\r\n\r\n";

// The table is built on the first call, when the strings above already exist, and lives until the
// program ends, so the returned reference stays valid.
const std::vector<AnyRequestCase>& AnyRequestCases() {
    using B = TmsRequestBody;
    // The rows fix how the caller's lines merge with the client's own. The first line with an own
    // name replaces that line in place and keeps the caller's spelling, so "accept:
    // application/json" stands where Accept stood. An empty value removes an own line, but
    // "X-Empty:" matches none and is sent with an empty value. Everything else follows Connection
    // in the order given, including a second line of an own name. Values lose their outer blanks:
    // "X-Trace:  abc  " becomes "X-Trace: abc".
    static const std::vector<AnyRequestCase> Cases = {
        // With no lines of the caller's own, the heads are those of Get,
        // Head and Post.
        {"GET with no lines of its own",
         "GET",
         B::None,
         {},
         "",
         Nothing,
         "GET /x HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept: */*\r\n" + kOwnTail},
        {"POST with no lines of its own",
         "POST",
         B::PostStream,
         {},
         "a=1",
         Nothing,
         "POST /x HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept: */*\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n"
         "User-Agent: Corvane Ombrel/1.00.win32\r\nContent-Length: 3\r\n"
         "Connection: close\r\n\r\na=1"},
        {"blank lines are no lines",
         "HEAD",
         B::None,
         {"", "   ", "\t"},
         "",
         Nothing,
         "HEAD /x HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept: */*\r\n" + kOwnTail},
        {"DELETE without a body",
         "DELETE",
         B::None,
         {},
         "",
         Nothing,
         "DELETE /x HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept: */*\r\n" + kOwnTail},
        {"OPTIONS without a body",
         "OPTIONS",
         B::None,
         {},
         "",
         Nothing,
         "OPTIONS /x HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept: */*\r\n" + kOwnTail},
        {"PATCH with an empty body",
         "PATCH",
         B::Empty,
         {},
         "",
         Nothing,
         "PATCH /x HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept: */*\r\n"
         "User-Agent: Corvane Ombrel/1.00.win32\r\nContent-Length: 0\r\n"
         "Connection: close\r\n\r\n"},
        {"PUT of JSON with its own Content-Type in place",
         "PUT",
         B::PostStream,
         {"Content-Type: application/json"},
         "{\"a\": 1}\n",
         Nothing,
         "PUT /x HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept: */*\r\n"
         "Content-Type: application/json\r\nUser-Agent: Corvane Ombrel/1.00.win32\r\n"
         "Content-Length: 9\r\nConnection: close\r\n\r\n{\"a\": 1}\n"},
        {"a method of the caller's own with a binary body",
         "X-Ombrel.Try_1~",
         B::PostStream,
         {},
         std::string("\0\r\n\xff", 4),
         Nothing,
         "X-Ombrel.Try_1~ /x HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept: */*\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n"
         "User-Agent: Corvane Ombrel/1.00.win32\r\nContent-Length: 4\r\n"
         "Connection: close\r\n\r\n" +
             std::string("\0\r\n\xff", 4)},
        {"replaced in place as typed, removed, added in order",
         "GET",
         B::None,
         {"accept: application/json", "User-Agent:", "X-Trace:  abc  ", "Authorization: Bearer t",
          "X-Empty:"},
         "",
         Nothing,
         "GET /x HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\naccept: application/json\r\n"
         "Connection: close\r\nX-Trace: abc\r\nAuthorization: Bearer t\r\nX-Empty: \r\n\r\n"},
        {"Host and Connection replaced, every own line removed",
         "GET",
         B::None,
         {"Host: www.corvane.example", "Accept:", "User-Agent:", "Connection: keep-alive"},
         "",
         Nothing,
         "GET /x HTTP/1.1\r\nHost: www.corvane.example\r\nConnection: keep-alive\r\n\r\n"},
        {"a second line of an own name is added",
         "GET",
         B::None,
         {"Accept: text/html", "Accept: text/plain", "User-Agent:", "User-Agent: other"},
         "",
         Nothing,
         "GET /x HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept: text/html\r\n"
         "Connection: close\r\nAccept: text/plain\r\nUser-Agent: other\r\n\r\n"},
        {"Content-Type of a request without a body is only added",
         "DELETE",
         B::None,
         {"Content-Type: text/plain"},
         "",
         Nothing,
         "DELETE /x HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept: */*\r\n" + kAgentLine +
             "Connection: close\r\nContent-Type: text/plain\r\n\r\n"},
        {"the server's authorization is replaced, the proxy's kept",
         "POST",
         B::PostStream,
         {"Authorization: Bearer abc.def"},
         "q",
         [](TmsHTTPClient& C) {
             // Gives the client a login for the server and one for a proxy, so that it has both
             // authorization lines of its own. The caller's Authorization line may displace only
             // the first. Proxy-Authorization is expected although this row uses no proxy.
             ombrel::test::AuthorizeBoth(C, {"u", "p", "pu", "pp"});
         },
         "POST /x HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept: */*\r\n"
         "Authorization: Bearer abc.def\r\nProxy-Authorization: Basic cHU6cHA=\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n"
         "User-Agent: Corvane Ombrel/1.00.win32\r\nContent-Length: 1\r\n"
         "Connection: close\r\n\r\nq"},
        {"values go as their bytes, colons and all",
         "GET",
         B::None,
         {"X-Name: caf\xc3\xa9 \xe2\x9c\x93", "X-Url: http://h:1/a?b=c:d", "X-Quote: \"a;b=c\""},
         "",
         Nothing,
         "GET /x HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept: */*\r\n" + kAgentLine +
             "Connection: close\r\nX-Name: caf\xc3\xa9 \xe2\x9c\x93\r\n"
             "X-Url: http://h:1/a?b=c:d\r\nX-Quote: \"a;b=c\"\r\n\r\n"},
        {"through a proxy the Host line is replaced too",
         "PUT",
         B::PostStream,
         {"Host: origin.corvane.example"},
         "b",
         Nothing,
         "PUT HTTP://www.corvane.example/a HTTP/1.1\r\nHost: origin.corvane.example\r\n"
         "Accept: */*\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "User-Agent: Corvane Ombrel/1.00.win32\r\nContent-Length: 1\r\n"
         "Connection: close\r\n\r\nb",
         true},
    };
    return Cases;
}

TEST_F(MshttpAnyRequestTest, SendsTheseBytesExactly) {
    // Each row gets a new client, so header lines, post bytes, logins and the proxy of one row
    // can't reach the next.
    for (const auto& C : AnyRequestCases()) {
        SCOPED_TRACE(C.Name);
        TmsHTTPClient Client;
        Client.SetUserAgent(kAgent);
        Client.SetRequestHeaderLines(C.Lines);
        Client.GetPostStream()->Write(C.PostBytes);
        C.Setup(Client);
        const std::string Wire = Exchange(Client, C.Method, C.Body, C.ThroughProxy,
                                          C.ThroughProxy ? "HTTP://www.corvane.example/a" : "/x");
        // Compares head and body in one piece, so the order, spelling and spacing of the lines
        // count as much as their presence.
        EXPECT_EQ(WithPortMarked(Wire), C.Expected);
    }
}

// Each method runs twice on the same client, first through Request and then through its own call.
// The second run relies on the URL and time-out that Exchange has set.
TEST_F(MshttpAnyRequestTest, GetHeadAndPostAreRequestsOfTheirMethod) {
    TmsHTTPClient Client;
    Client.SetUserAgent(kAgent);
    Client.GetPostStream()->Write("a=1");
    for (const std::string Method : {"GET", "HEAD", "POST"}) {
        SCOPED_TRACE(Method);
        // The post stream holds "a=1" in all three rounds, yet GET and HEAD must not send it. Only
        // the body kind decides that, not whether the stream has content.
        const auto Body = Method == "POST" ? TmsRequestBody::PostStream : TmsRequestBody::None;
        const std::string ByRequest = Exchange(Client, Method, Body);
        // Exchange has already added a connection of its own, so the count is read again: the
        // rounds use indexes 0 and 1, then 2 and 3, then 4 and 5.
        const std::size_t Index = Server.Connections();
        Script S;
        S.ReadUntil("\r\n\r\n");
        // The three bytes are "a=1". That POST sends them a second time shows that sending leaves
        // the post stream filled.
        if (Method == "POST") S.ReadBytes(3);
        S.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok").Close();
        Server.AddConnection(S);
        if (Method == "GET") Client.Get();
        if (Method == "HEAD") Client.Head();
        if (Method == "POST") Client.Post();
        ASSERT_TRUE(Server.WaitForFinished(Index, 10s));
        // No port marking is needed, since both requests went to the same server and carry the
        // same port.
        EXPECT_EQ(Server.Received(Index), ByRequest);
    }
}

// The head the checks compose is the one that goes out: its bytes are the
// wire's, up to the body.
TEST_F(MshttpAnyRequestTest, TheComposedHeadIsWhatIsSent) {
    TmsHTTPClient Client;
    Client.SetUserAgent(kAgent);
    Client.SetRequestHeaderLines({"Accept: text/plain", "X-A: 1"});
    Client.GetPostStream()->Write("body");
    // The head depends on the URL, so it is set before composing. It has to be the same URL that
    // Exchange sets later with its default "/x", or the two heads would differ.
    Client.SetURL("HTTP://127.0.0.1:" + PortText() + "/x");
    const TmsRequestHead Head = Client.ComposeHead("PUT", TmsRequestBody::PostStream);
    // Six lines are the client's own: Host, Accept, Content-Type, User-Agent, Content-Length and
    // Connection. X-A is added as the seventh. The request line is not among the fields. The check
    // is fatal because the lines below index up to 6.
    ASSERT_EQ(Head.Fields.size(), 7u);
    EXPECT_EQ(Head.Fields[1].Name, "Accept");
    // UserLine is the number of the caller's line, counted from 1, that a field came from. A field
    // the client made itself has 0, as the first one shows.
    EXPECT_EQ(Head.Fields[1].UserLine, 1);
    EXPECT_EQ(Head.Fields[6].Name, "X-A");
    EXPECT_EQ(Head.Fields[6].UserLine, 2);
    EXPECT_EQ(Head.Fields[0].UserLine, 0);
    EXPECT_EQ(Exchange(Client, "PUT", TmsRequestBody::PostStream), Head.Bytes() + "body");
}

// A body stream goes instead of PostStream, read from its start for each
// request and counted by its size: a file of a few megabytes arrives byte
// for byte, twice, as a redirect that repeats the body sends it; without the
// stream PostStream is the body again.
TEST_F(MshttpAnyRequestTest, ABodyStreamIsSentInsteadOfThePostStream) {
    QTemporaryDir Dir;
    const std::string Path = Dir.path().toStdString() + "/upload.bin";
    std::string Bytes(3 * 1024 * 1024 + 5, '\0');
    for (std::size_t I = 0; I < Bytes.size(); ++I)
        Bytes[I] = static_cast<char>((I * 13 + I / 4093) & 0xFF);
    {
        std::ofstream Out(Path, std::ios::binary);
        Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    }
    TmsHTTPClient Client;
    Client.SetTimeOut(10);
    Client.SetURL("HTTP://127.0.0.1:" + PortText() + "/up");
    Client.GetPostStream()->Write("typed");
    Client.SetBodyStream(std::make_unique<TFileStream>(Path));
    const std::string Length = "\r\nContent-Length: " + std::to_string(Bytes.size()) + "\r\n";
    for (std::size_t Index = 0; Index < 2; ++Index) {
        Server.AddConnection(Script()
                                 .ReadUntil("\r\n\r\n")
                                 .ReadBytes(Bytes.size())
                                 .Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
                                 .Close());
        EXPECT_EQ(Client.Request("PUT", TmsRequestBody::PostStream), 200);
        ASSERT_TRUE(Server.WaitForFinished(Index, 10s));
        const std::string Wire = Server.Received(Index);
        const std::size_t HeadEnd = Wire.find("\r\n\r\n");
        ASSERT_NE(HeadEnd, std::string::npos);
        EXPECT_NE(Wire.substr(0, HeadEnd + 2).find(Length), std::string::npos)
            << Wire.substr(0, HeadEnd);
        EXPECT_TRUE(Wire.substr(HeadEnd + 4) == Bytes)
            << Wire.size() - HeadEnd - 4 << " body bytes";
    }
    EXPECT_EQ(Client.GetPostStream()->ToString(), "typed");
    Client.SetBodyStream(nullptr);
    EXPECT_TRUE(Exchange(Client, "PUT", TmsRequestBody::PostStream).ends_with("\r\n\r\ntyped"));
}

// Reading the answer: HEAD reads none, every other method reads its body,
// and a request with a body answers one interim 100 as POST does.
TEST_F(MshttpAnyRequestTest, ReadsTheAnswerAsItsMethodAndBodySay) {
    TmsHTTPClient Client;
    Client.SetTimeOut(10);
    Client.SetURL("HTTP://127.0.0.1:" + PortText() + "/x");

    // The body "gone" also serves the next step, which checks that a HEAD leaves the response
    // stream as it was.
    Server.AddConnection(Script()
                             .ReadUntil("\r\n\r\n")
                             .Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ngone")
                             .Close());
    EXPECT_EQ(Client.Request("DELETE", TmsRequestBody::None), 200);
    EXPECT_EQ(Client.GetResponseStream()->ToString(), "gone");

    // The server sends a body that HEAD must not read, then waits for the client to close. The
    // client therefore has to finish on the head alone, despite the Content-Length of 4.
    Server.AddConnection(Script()
                             .ReadUntil("\r\n\r\n")
                             .Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody")
                             .WaitForClientClose());
    EXPECT_EQ(Client.Request("HEAD", TmsRequestBody::None), 200);
    EXPECT_EQ(Client.GetResponseStream()->ToString(), "gone");

    Client.GetPostStream()->Write("{}");
    std::vector<std::string> Events;
    // The handler notes the status line the client holds when the event fires. A single entry with
    // the 201 shows that the event comes once, after the final head, and not at the interim 100.
    Client.SetOnRequestSent(
        [&](TObject*) { Events.push_back("sent after " + Client.GetHeaders()[0]); });
    // After the 100 the script reads two more bytes. They are the line break with which the client
    // answers the interim response, so the record ends with the body "{}" and then "\r\n".
    Server.AddConnection(Script()
                             .ReadUntil("\r\n\r\n")
                             .ReadBytes(2)
                             .Send("HTTP/1.1 100 Continue\r\n\r\n")
                             .ReadBytes(2)
                             .Send("HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok")
                             .Close());
    EXPECT_EQ(Client.Request("PUT", TmsRequestBody::PostStream), 201);
    EXPECT_EQ(Client.GetResponseStream()->ToString(), "ok");
    EXPECT_EQ(Events, std::vector<std::string>{"sent after HTTP/1.1 201 Created"});
    // This is the third connection of the test, hence index 2.
    ASSERT_TRUE(Server.WaitForFinished(2, 10s));
    EXPECT_TRUE(Server.Received(2).ends_with("\r\n\r\n{}\r\n")) << Server.Received(2);
    EXPECT_TRUE(Server.Errors().empty());
}

// What is refused ends the request before any connect with a message that
// names the method or the line's number, and never repeats a line's text.
TEST_F(MshttpAnyRequestTest, RefusesBadMethodsAndLinesBeforeAnyConnect) {
    // The messages are compared whole, so a header line's value showing up in one would fail the
    // test. A refused method, in contrast, is quoted as given, line breaks included.
    const std::string Token = " is not an HTTP token (only letters, digits and !#$%&'*+-.^_`|~)";
    const std::string NoName = " has no field name before its colon (only letters, digits and "
                               "!#$%&'*+-.^_`|~, no blanks)";
    struct RefusalCase {
        const char* Name;
        std::string Method;
        std::vector<std::string> Lines;
        std::string Message;
    };
    const RefusalCase Cases[] = {
        {"empty method", "", {}, "Request not sent: the method \"\"" + Token},
        {"blank in the method", "GE T", {}, "Request not sent: the method \"GE T\"" + Token},
        {"blank around the method", "PUT ", {}, "Request not sent: the method \"PUT \"" + Token},
        {"line break in the method",
         "GET\r\nX: y",
         {},
         "Request not sent: the method \"GET\r\nX: y\"" + Token},
        {"non-ASCII method",
         "G\xc3\x89T",
         {},
         "Request not sent: the method \"G\xc3\x89T\"" + Token},
        {"separator in the method", "(GET)", {}, "Request not sent: the method \"(GET)\"" + Token},
        {"line without a colon",
         "GET",
         {"X-A: 1", "Bearer secret"},
         "Request not sent: header line 2 has no colon between a name and a value"},
        {"blank lines count",
         "GET",
         {"", "", "secret"},
         "Request not sent: header line 3 has no colon between a name and a value"},
        {"blank before the colon",
         "PUT",
         {"X-Secret : v"},
         "Request not sent: header line 1" + NoName},
        {"blanks inside the name",
         "PUT",
         {"Auth secret: v"},
         "Request not sent: header line 1" + NoName},
        {"no name", "GET", {": secret"}, "Request not sent: header line 1" + NoName},
        {"non-ASCII name", "GET", {"X-\xc3\xa9: v"}, "Request not sent: header line 1" + NoName},
        {"NUL in the value",
         "GET",
         {std::string("X-A: sec\0ret", 12)},
         "Request not sent: header line 1 would hold a line break or NUL byte"},
        {"CR in the value",
         "POST",
         {"X-A: 1", "X-B: secret\rX-C: 2"},
         "Request not sent: header line 2 would hold a line break or NUL byte"},
        {"Content-Length",
         "POST",
         {"Content-Length: 5"},
         "Request not sent: header line 1 names Content-Length, but the body's framing is the "
         "program's own"},
        {"Transfer-Encoding in any case",
         "PUT",
         {"X-A: 1", "transfer-encoding: chunked"},
         "Request not sent: header line 2 names transfer-encoding, but the body's framing is the "
         "program's own"},
        {"an empty Content-Length too",
         "GET",
         {"Content-Length:"},
         "Request not sent: header line 1 names Content-Length, but the body's framing is the "
         "program's own"},
        {"the first bad line counts",
         "GET",
         {"bad", "Content-Length: 1"},
         "Request not sent: header line 1 has no colon between a name and a value"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        TmsHTTPClient Client;
        Client.SetTimeOut(10);
        Client.SetRequestHeaderLines(C.Lines);
        // The URL is valid and names a listening server, so the method or the header line is the
        // only reason left for a refusal.
        Client.SetURL("HTTP://127.0.0.1:" + PortText() + "/x");
        ombrel::test::ExpectRefusedBeforeConnect(
            Client, [&] { Client.Request(C.Method, TmsRequestBody::PostStream); }, C.Message);
    }
    // The URL's own faults come first.
    TmsHTTPClient Client;
    // Three things are wrong at once here: the header line, the scheme and the method "G T". The
    // message must be the one about the scheme.
    Client.SetRequestHeaderLines({"bad"});
    Client.SetURL("ftp://127.0.0.1/");
    try {
        Client.Request("G T", TmsRequestBody::None);
        // Records a failure without leaving the test, so the connection count below is still
        // checked.
        ADD_FAILURE() << "nothing raised";
    } catch (const EmsError& E) {
        EXPECT_EQ(E.message(), "Only http:// and https:// URLs are supported");
    }
    EXPECT_EQ(Server.Connections(), 0u);
}

// IsHttpToken decides by single characters: at least one is needed, and one outside the allowed
// set spoils the whole text.
TEST(MshttpTokenTest, TokensAreLettersDigitsAndTheMarks) {
    EXPECT_TRUE(IsHttpToken("GET"));
    EXPECT_TRUE(IsHttpToken("m-search"));
    EXPECT_TRUE(IsHttpToken("!#$%&'*+-.^_`|~09azAZ"));
    // Covers the empty text, the blank, separators such as ":" and "/", the DEL character and
    // bytes above ASCII.
    for (const char* Bad : {"", " ", "A B", "A:B", "A/B", "(A)", "A\"", "A,B", "A;B", "A=B", "A@B",
                            "A[B]", "A{B}", "A\\B", "A?", "\x7f", "\xc3\xa9"})
        EXPECT_FALSE(IsHttpToken(Bad)) << Bad;
    // The length of 2 keeps the NUL in the string. Without it the text would be "A", which is a
    // token.
    EXPECT_FALSE(IsHttpToken(std::string("A\0", 2)));
    EXPECT_FALSE(IsHttpToken("A\tB"));
}

} // namespace
