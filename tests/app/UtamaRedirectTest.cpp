// The main window following redirects when the setting is on: each code's
// next method and body, relative Locations, loops, the hop limit, other
// schemes and the proxy, against the scripted server; every hop in the Last
// request trace. The user's secret header lines reach only the origin typed,
// against a second scripted server on 127.0.0.2 and one on another port, and
// over TLS against the scripted TLS origin.
#include "app/RequestPanel.h"
#include "app/RequestTrace.h"
#include "tests/app/UtamaTest.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TlsWorld.h"

#include <chrono>
#include <exception>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using ombrel::test::Script;
using ombrel::test::ScriptedServer;
using ombrel::test::TlsWorld;

namespace {

// A hop's answer: a redirect (Location set) or a final 200 with its body.
struct Answer {
    std::string Status; // "301 Moved Permanently"
    // Empty means no redirect: Serve then leaves the Location header out and sends the final body.
    // The text may hold {p}, which Serve fills in.
    std::string Location;
};

// Answers, RequestLines and Bodies run in parallel, one entry per hop. The test looks up Bodies by
// the answer's index, so a new row needs an entry for every answer, an empty string where the hop
// sends no body.
struct RedirectCase {
    const char* Name;
    const char* Method; // as typed into the method list
    std::string Body;   // the request body (a POST's query string)
    std::vector<Answer> Answers;
    std::vector<std::string> RequestLines; // each connection's request line ({p} the port)
    std::vector<std::string> Bodies;       // each connection's request body
    std::string Status;                    // the last status text ({p} the port)
};

// A hop that must not happen has no answer queued. In the loop row /start leads to /other and
// /other back to /start, so two connections are expected and the repeat of /start is not
// requested. In the row relative to the directory, b/c?x=1#frag resolved against /start gives
// /b/c?x=1: the last path segment is replaced and the fragment stays off the wire.
const RedirectCase kCases[] = {
    {"301, relative",
     "GET",
     "",
     {{"301 Moved Permanently", "/next"}, {"200 OK", ""}},
     {"GET /start HTTP/1.1", "GET /next HTTP/1.1"},
     {"", ""},
     "Done"},
    {"302, relative to the directory",
     "GET",
     "",
     {{"302 Found", "b/c?x=1#frag"}, {"200 OK", ""}},
     {"GET /start HTTP/1.1", "GET /b/c?x=1 HTTP/1.1"},
     {"", ""},
     "Done"},
    {"303 after POST goes on as GET",
     "POST",
     "q=1",
     {{"303 See Other", "/result"}, {"200 OK", ""}},
     {"POST /start HTTP/1.1", "GET /result HTTP/1.1"},
     {"q=1", ""},
     "Done"},
    {"302 after POST goes on as GET",
     "POST",
     "q=2",
     {{"302 Found", "/got"}, {"200 OK", ""}},
     {"POST /start HTTP/1.1", "GET /got HTTP/1.1"},
     {"q=2", ""},
     "Done"},
    {"307 repeats POST and its body",
     "POST",
     "q=3",
     {{"307 Temporary Redirect", "/again"}, {"200 OK", ""}},
     {"POST /start HTTP/1.1", "POST /again HTTP/1.1"},
     {"q=3", "q=3"},
     "Done"},
    {"308 repeats the method",
     "DELETE",
     "",
     {{"308 Permanent Redirect", "http://127.0.0.1:{p}/moved"}, {"200 OK", ""}},
     {"DELETE /start HTTP/1.1", "DELETE /moved HTTP/1.1"},
     {"", ""},
     "Done"},
    {"a loop",
     "GET",
     "",
     {{"301 Moved", "/other"}, {"302 Found", "/start"}},
     {"GET /start HTTP/1.1", "GET /other HTTP/1.1"},
     {"", ""},
     "The redirects go round in a loop back to http://127.0.0.1:{p}/start"},
    {"another scheme",
     "GET",
     "",
     {{"301 Moved", "ftp://files.corvane.example/a"}},
     {"GET /start HTTP/1.1"},
     {""},
     "The redirect leads to another scheme: ftp://files.corvane.example/a"},
    {"no Location is shown as it came",
     "GET",
     "",
     {{"302 Found", ""}},
     {"GET /start HTTP/1.1"},
     {""},
     "Done"},
};

} // namespace

// A test queues its answers with Serve, starts the request with Go, then reads back what the
// server received and splits it with RequestLine and RequestBody.
class MainFormRedirectTest : public MainFormServerTest {
protected:
    std::string Marked(std::string Text) const {
        const std::string Port = std::to_string(Server.Port());
        for (auto At = Text.find("{p}"); At != std::string::npos; At = Text.find("{p}"))
            Text.replace(At, 3, Port);
        return Text;
    }
    // Queues the script for one connection, that is one hop. RequestBody is the exact number of
    // bytes the client will send after its head; the script waits for that many before it answers.
    void Serve(const Answer& A, std::size_t RequestBody) {
        Script S;
        S.ReadUntil("\r\n\r\n");
        // The blank line ends only the head. For q=3 three more bytes are read, so the body is
        // part of what the server received when the test compares it.
        if (RequestBody > 0) S.ReadBytes(RequestBody);
        std::string Head = "HTTP/1.1 " + A.Status + "\r\n";
        // The two bodies differ so that the document pane tells which answer is on show, the
        // redirect itself or the one it led to.
        const std::string Body = A.Location.empty() ? "final" : "moved";
        if (!A.Location.empty()) Head += "Location: " + Marked(A.Location) + "\r\n";
        // Content-Length lets the client know the answer is whole while the server still holds the
        // connection open.
        S.Send(Head + "Content-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body)
            .WaitForClientClose();
        Server.AddConnection(S);
    }
    // All three fields are overwritten, so a method or query from an earlier case does not carry
    // over. Lines set with SetHeaderLines are left as they are.
    void Go(const char* Method, const std::string& Query, const std::string& URL) {
        MethodList()->setEditText(QString::fromLatin1(Method));
        QueryEdit()->setText(QString::fromStdString(Query));
        URLEdit()->setText(QString::fromStdString(URL));
        GoButton()->click();
    }
    // Without a line end, find gives npos and substr returns all the bytes, so a failed comparison
    // shows everything that came.
    static std::string RequestLine(const std::string& Bytes) {
        return Bytes.substr(0, Bytes.find("\r\n"));
    }
    static std::string RequestBody(const std::string& Bytes) {
        const std::size_t End = Bytes.find("\r\n\r\n");
        // The check for npos is needed because npos + 4 would wrap round to 3 and return part of
        // the head as a body.
        return End == std::string::npos ? "" : Bytes.substr(End + 4);
    }
};

TEST_F(MainFormRedirectTest, FollowsEachCodeAsItSays) {
    Form->HttpClient().SetFollowRedirects(true);
    for (const RedirectCase& C : kCases) {
        SCOPED_TRACE(C.Name);
        // The server's connection numbers run on through the cases. The first row uses 0 and 1, so
        // the second starts with First at 2 and reads connections 2 and 3.
        const std::size_t First = Server.Connections();
        // Every answer is queued before Go, because the hops follow one another within that one
        // request.
        for (std::size_t I = 0; I < C.Answers.size(); ++I)
            Serve(C.Answers[I], C.Bodies[I].size());
        Go(C.Method, C.Body, ServerURL("/start"));
        EXPECT_EQ(StatusText(), Marked(C.Status));
        // Stops the test when a hop is missing or one too many was made, before the loop below
        // asks for a connection that may not exist.
        ASSERT_EQ(Server.Connections() - First, C.RequestLines.size());
        for (std::size_t I = 0; I < C.RequestLines.size(); ++I) {
            // The script ends when the client closes, so after this wait the received bytes are
            // complete.
            ASSERT_TRUE(Server.WaitForFinished(First + I, 10s));
            const std::string Bytes = Server.Received(First + I);
            EXPECT_EQ(RequestLine(Bytes), C.RequestLines[I]) << "hop " << I;
            EXPECT_EQ(RequestBody(Bytes), C.Bodies[I]) << "hop " << I;
        }
        // The header pane shows the last response.
        const std::string Last = C.Answers.back().Status;
        // rfind with position 0 tests for a prefix. It holds for the refused redirects too: after
        // the loop row the pane still shows the 302 that was not followed.
        EXPECT_EQ(HeaderPane().rfind("HTTP/1.1 " + Last, 0), 0u) << HeaderPane();
    }
}

TEST_F(MainFormRedirectTest, OffByDefaultTheRedirectIsShownAsItCame) {
    EXPECT_FALSE(Form->HttpClient().GetFollowRedirects());
    Serve({"301 Moved Permanently", "/next"}, 0);
    Go("GET", "", ServerURL("/start"));
    EXPECT_EQ(StatusText(), "Done");
    // This is the redirect's own body, and the single connection below shows that /next was not
    // requested.
    EXPECT_EQ(DocumentPane(), "moved");
    EXPECT_EQ(Server.Connections(), 1u);
}

TEST_F(MainFormRedirectTest, TheEleventhHopIsRefusedAndEveryHopIsTraced) {
    Form->HttpClient().SetFollowRedirects(true);
    // Eleven redirects are queued: /r0 leads to /r1, and so on up to /r10, which leads to /r11.
    // Ten of them are followed, so /r10 is the last one requested and its answer is the one
    // refused.
    for (int I = 0; I <= 10; ++I)
        Serve({"302 Found", "/r" + std::to_string(I + 1)}, 0);
    Go("GET", "", ServerURL("/r0"));
    EXPECT_EQ(StatusText(), "Stopped after 10 redirects: the server sends a next one to /r11");
    EXPECT_EQ(Server.Connections(), 11u);
    std::vector<std::string> Hops;
    for (const TRequestTrace::TStep& Step : Form->RequestTrace().Steps())
        if (Step.Name == "Redirect followed") Hops.push_back(Step.Detail);
    ASSERT_EQ(Hops.size(), 10u);
    // The server sent the relative /r1; the trace gives the resolved URL. The refusal in the
    // status line above names /r11 as it was sent.
    EXPECT_EQ(Hops[0], "HTTP/1.1 302 Found -> " + Marked("http://127.0.0.1:{p}/r1"));
    // The trace holds every hop's request bytes.
    EXPECT_NE(Form->RequestTrace().SentBytes().find("GET /r10 HTTP/1.1\r\n"), std::string::npos);
}

TEST_F(MainFormRedirectTest, AHopToAnotherHostKeepsTheProxy) {
    Form->HttpClient().SetFollowRedirects(true);
    // The scripted server plays the proxy. The host names in this test need no lookup by the
    // client, since both connections go to 127.0.0.1.
    Form->HttpClient().SetProxy(ShortString("127.0.0.1:" + std::to_string(Server.Port())));
    Serve({"302 Found", "http://other.corvane.example:8080/b"}, 0);
    Serve({"200 OK", ""}, 0);
    Go("GET", "", "http://origin.corvane.example/a");
    EXPECT_EQ(StatusText(), "Done");
    ASSERT_TRUE(Server.WaitForFinished(1, 10s));
    // A request through an HTTP proxy carries the whole URL in its request line. The second one
    // arriving on the same server shows that the proxy was kept although the redirect names
    // another host and port.
    EXPECT_EQ(RequestLine(Server.Received(0)), "GET http://origin.corvane.example/a HTTP/1.1");
    EXPECT_EQ(RequestLine(Server.Received(1)), "GET http://other.corvane.example:8080/b HTTP/1.1");
    EXPECT_NE(Server.Received(1).find("\r\nHost: other.corvane.example:8080\r\n"),
              std::string::npos);
}

namespace {

// The lines typed into the request panel for the secret-line tests.
const char* const kSecretLines = "Authorization: Bearer S\n"
                                 "Cookie: sid=C\n"
                                 "Host: origin.corvane.example\n"
                                 "X-Trace: 1";
// What each of them puts on the wire.
const char* const kSecretsOnWire[] = {"\r\nAuthorization: Bearer S\r\n", "\r\nCookie: sid=C\r\n",
                                      "\r\nHost: origin.corvane.example\r\n"};
// The sentence is left open: the cases add "host" or "port", whichever differs from the origin
// typed. X-Trace is not named because it goes on to every hop.
const char* const kLeftOutNote =
    "Authorization, Cookie, Host left out: the redirect goes to another ";

// Replaces whatever the field held, one header per line. The lines stay there for later calls of
// Go.
void SetHeaderLines(TMainForm& Form, const char* Lines) {
    Form.findChild<TRequestEdit*>("mRequestHeaders")->setPlainText(QString::fromUtf8(Lines));
}

// The details of the trace's steps named Name, in order.
std::vector<std::string> StepDetails(const TRequestTrace& Trace, const std::string& Name) {
    // Stays empty when no step has that name, which is what the cases without notes compare with.
    std::vector<std::string> Details;
    for (const TRequestTrace::TStep& Step : Trace.Steps())
        if (Step.Name == Name) Details.push_back(Step.Detail);
    return Details;
}

// Which scripted server a hop goes to: the one typed (127.0.0.1:{p}), one on
// another host at the same port (127.0.0.2:{p}), or one on another port
// (127.0.0.1:{q}).
enum class At { Origin, OtherHost, OtherPort };

struct SecretHop {
    // Must agree with the Location of the hop before it. The first hop is at Origin, because Go
    // starts at the main server's /start.
    At Where;
    std::string Status;   // the answer's status; a 200 ends the Go
    std::string Location; // {p}, {q} as above
    bool Secrets;         // whether this hop sends the secret lines
};

struct SecretCase {
    const char* Name;
    std::vector<SecretHop> Hops;
    // Empty when the lines stay in all the way. The row that goes away and back has one note, as
    // nothing is left to take out on the second redirect.
    std::vector<std::string> Notes; // the "Header lines left out" steps
};

// An origin is scheme, host and port together, so a change of port alone counts as leaving it. The
// rows vary the status code and the way the Location is written (relative, absolute,
// scheme-relative, scheme in capitals), since none of these may change the outcome.
const SecretCase kSecretCases[] = {
    {"same origin, relative",
     {{At::Origin, "302 Found", "/landing", true}, {At::Origin, "200 OK", "", true}},
     {}},
    {"same origin written out",
     {{At::Origin, "301 Moved Permanently", "http://127.0.0.1:{p}/landing", true},
      {At::Origin, "200 OK", "", true}},
     {}},
    {"another host, 302",
     {{At::Origin, "302 Found", "http://127.0.0.2:{p}/landing", true},
      {At::OtherHost, "200 OK", "", false}},
     {std::string(kLeftOutNote) + "host"}},
    {"another host, scheme-relative 301",
     {{At::Origin, "301 Moved Permanently", "//127.0.0.2:{p}/x", true},
      {At::OtherHost, "200 OK", "", false}},
     {std::string(kLeftOutNote) + "host"}},
    {"another port, 303",
     {{At::Origin, "303 See Other", "http://127.0.0.1:{q}/x", true},
      {At::OtherPort, "200 OK", "", false}},
     {std::string(kLeftOutNote) + "port"}},
    {"another host, 307 in capitals",
     {{At::Origin, "307 Temporary Redirect", "HTTP://127.0.0.2:{p}/y", true},
      {At::OtherHost, "200 OK", "", false}},
     {std::string(kLeftOutNote) + "host"}},
    {"another port, 308",
     {{At::Origin, "308 Permanent Redirect", "//127.0.0.1:{q}/z", true},
      {At::OtherPort, "200 OK", "", false}},
     {std::string(kLeftOutNote) + "port"}},
    {"away and back: left out for good",
     {{At::Origin, "302 Found", "http://127.0.0.2:{p}/away", true},
      {At::OtherHost, "302 Found", "http://127.0.0.1:{p}/back", false},
      {At::Origin, "200 OK", "", false}},
     {std::string(kLeftOutNote) + "host"}},
};

} // namespace

// Adds two servers to the inherited one. OtherHost takes its port from Server, which works in a
// member initializer because base class members are constructed first. Two servers can share a
// port number as long as their addresses differ.
class MainFormRedirectSecretsTest : public MainFormRedirectTest {
protected:
    ScriptedServer& ServerAt(At Where) {
        return Where == At::Origin ? Server : Where == At::OtherHost ? OtherHost : OtherPort;
    }
    std::string HostOf(At Where) const {
        return Where == At::OtherHost ? "127.0.0.2" : "127.0.0.1";
    }
    // OtherHost shares the port of Server, so only OtherPort needs a case of its own.
    uint16_t PortOf(At Where) const {
        return Where == At::OtherPort ? OtherPort.Port() : Server.Port();
    }
    // Marked fills in {p} first, then {q} is replaced in the same way. Inside the loop At is the
    // position found and hides the enum of that name.
    std::string WithPorts(std::string Text) const {
        Text = Marked(std::move(Text));
        const std::string Port = std::to_string(OtherPort.Port());
        for (auto At = Text.find("{q}"); At != std::string::npos; At = Text.find("{q}"))
            Text.replace(At, 3, Port);
        return Text;
    }
    // ADD_FAILURE does not end the function, so all the errors of both extra servers are reported
    // and the base class still gets its teardown.
    void TearDown() override {
        for (const std::string& E : OtherHost.Errors())
            ADD_FAILURE() << E;
        for (const std::string& E : OtherPort.Errors())
            ADD_FAILURE() << E;
        MainFormRedirectTest::TearDown();
    }

    // A second host on the same machine, at the same port as Server.
    ScriptedServer OtherHost{"127.0.0.2", Server.Port()};
    ScriptedServer OtherPort;
};

TEST_F(MainFormRedirectSecretsTest, SecretLinesReachOnlyTheOriginTyped) {
    Form->HttpClient().SetFollowRedirects(true);
    // Typed once for all the cases. Each case's first hop expects the secret lines again, so
    // leaving them out must last for one request and not change what the user typed.
    SetHeaderLines(*Form, kSecretLines);
    for (const SecretCase& C : kSecretCases) {
        SCOPED_TRACE(C.Name);
        // Each hop's connection number on its server.
        std::size_t Next[] = {Server.Connections(), OtherHost.Connections(),
                              OtherPort.Connections()};
        // For the row that goes away and back, on servers without earlier connections, this
        // becomes 0, 0, 1: first on Server, first on OtherHost, second on Server.
        std::vector<std::size_t> Connection;
        for (const SecretHop& Hop : C.Hops) {
            ScriptedServer& To = ServerAt(Hop.Where);
            // The enum's value is the index, so Next must list the servers in the order At
            // declares them. The increment reserves the number for this hop, so a later hop to the
            // same server gets the next one.
            Connection.push_back(Next[static_cast<int>(Hop.Where)]++);
            // Serve is not used here, because it queues on the main server and does not know {q}.
            Script S;
            S.ReadUntil("\r\n\r\n");
            std::string Head = "HTTP/1.1 " + Hop.Status + "\r\n";
            if (!Hop.Location.empty()) Head += "Location: " + WithPorts(Hop.Location) + "\r\n";
            S.Send(Head + "Content-Length: 2\r\n\r\nok").WaitForClientClose();
            To.AddConnection(S);
        }
        Go("GET", "", ServerURL("/start"));
        EXPECT_EQ(StatusText(), "Done");

        std::vector<std::string> Connected;
        for (std::size_t I = 0; I < C.Hops.size(); ++I) {
            const SecretHop& Hop = C.Hops[I];
            ScriptedServer& To = ServerAt(Hop.Where);
            ASSERT_TRUE(To.WaitForFinished(Connection[I], 10s)) << "hop " << I;
            const std::string Bytes = To.Received(Connection[I]);
            // Comparing with Hop.Secrets checks both directions: the lines must be there on hops
            // that may have them and absent on the others. The line ends around each one make it
            // match as a whole header line.
            for (const char* Secret : kSecretsOnWire)
                EXPECT_EQ(Bytes.find(Secret) != std::string::npos, Hop.Secrets)
                    << "hop " << I << ": " << Secret << "\n"
                    << Bytes;
            const std::string Own = HostOf(Hop.Where) + ":" + std::to_string(PortOf(Hop.Where));
            // Without the user's Host line the program names the hop's host.
            if (!Hop.Secrets) {
                EXPECT_NE(Bytes.find("\r\nHost: " + Own + "\r\n"), std::string::npos) << Bytes;
            }
            // Shows that the user's other lines are still sent after the secret ones were left
            // out.
            EXPECT_NE(Bytes.find("\r\nX-Trace: 1\r\n"), std::string::npos) << "hop " << I;
            Connected.push_back(HostOf(Hop.Where) + " port " + std::to_string(PortOf(Hop.Where)) +
                                " at " + HostOf(Hop.Where) + ", IPv4");
        }
        const TRequestTrace& Trace = Form->RequestTrace();
        EXPECT_EQ(StepDetails(Trace, "Header lines left out"), C.Notes);
        // Each hop's connect row, and the connection text, name its own host.
        EXPECT_EQ(StepDetails(Trace, "Connected"), Connected);
        // Unlike the connect rows, the connection text describes just the last hop.
        const At Last = C.Hops.back().Where;
        EXPECT_EQ(Trace.ConnectionText(), "Connected to " + HostOf(Last) + " port " +
                                              std::to_string(PortOf(Last)) + ", direct\nAddress " +
                                              HostOf(Last) + ", IPv4\n\n");
    }
}

TEST_F(MainFormRedirectSecretsTest, ThroughAProxyProxyAuthorizationStaysWithTheProxy) {
    Form->HttpClient().SetFollowRedirects(true);
    Form->HttpClient().SetProxy(ShortString("127.0.0.1:" + std::to_string(Server.Port())));
    // The two lines belong to different receivers. The proxy stays the same over the redirect, so
    // its line is kept, while the host behind it changes, so Authorization is dropped.
    SetHeaderLines(*Form, "Proxy-Authorization: Basic cHJveHk=\nAuthorization: Bearer S");
    Serve({"302 Found", "http://other.corvane.example/b"}, 0);
    Serve({"200 OK", ""}, 0);
    Go("GET", "", "http://origin.corvane.example/a");
    EXPECT_EQ(StatusText(), "Done");
    ASSERT_TRUE(Server.WaitForFinished(1, 10s));
    const std::string Second = Server.Received(1);
    EXPECT_NE(Second.find("\r\nProxy-Authorization: Basic cHJveHk=\r\n"), std::string::npos)
        << Second;
    // Looks for the value without its header name, so it would be found under any header.
    EXPECT_EQ(Second.find("Bearer S"), std::string::npos) << Second;
    // The note names just the lines that were really left out: no Cookie or Host was typed here,
    // and Proxy-Authorization is kept.
    EXPECT_EQ(
        StepDetails(Form->RequestTrace(), "Header lines left out"),
        std::vector<std::string>{"Authorization left out: the redirect goes to another host"});
}

// The same over TLS, against the scripted TLS origin: its /redirect/CODE?URL
// answers a redirect, and every answer's body is the head it got.
class MainFormRedirectTLSTest : public ombrel::test::WithTlsWorld<MainFormRedirectTest> {
protected:
    static std::string OriginAt(const std::string& Host) {
        return "https://" + Host + ":" + std::to_string(World->OriginPort);
    }
};

TEST_F(MainFormRedirectTLSTest, SecretLinesStayWithTheHttpsOriginAndHttpIsNotFollowed) {
    Form->HttpClient().SetFollowRedirects(true);
    SetHeaderLines(*Form, kSecretLines);
    struct TLSCase {
        const char* Name;
        std::string URL;
        std::string Status;
        std::string HeadStart;     // of the header pane (its lines end in LF)
        std::string DocumentStart; // the head the last server got
        bool Secrets;              // in the document pane
        std::vector<std::string> Notes;
    };
    // Points at the plain HTTP server, which has no script queued in this test, so a followed
    // redirect would show in its connection count.
    const std::string Landing = Marked("http://127.0.0.1:{p}/landing");
    // In the first row /redirect/302?/length sends the client on to /length. In the last one the
    // redirect is not followed, so the panes show the 302 itself; its body is the head of the
    // first request, which went to the origin typed and therefore holds the secret lines.
    const TLSCase Cases[] = {
        {"same origin",
         OriginAt("localhost") + "/redirect/302?/length",
         "Done",
         "HTTP/1.1 200 OK\n",
         "GET /length HTTP/1.1\r\n",
         true,
         {}},
        {"another host",
         OriginAt("localhost") + "/redirect/307?" + OriginAt("127.0.0.1") + "/length",
         "Done",
         "HTTP/1.1 200 OK\n",
         "GET /length HTTP/1.1\r\n",
         false,
         {std::string(kLeftOutNote) + "host"}},
        {"down to http",
         OriginAt("localhost") + "/redirect/302?" + Landing,
         "The redirect to " + Landing + " would leave HTTPS: not followed",
         "HTTP/1.1 302 Redirect\nLocation: " + Landing + "\n",
         "GET /redirect/302?",
         true,
         {}},
    };
    for (const TLSCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        Go("GET", "", C.URL);
        EXPECT_EQ(StatusText(), C.Status);
        EXPECT_EQ(HeaderPane().substr(0, C.HeadStart.size()), C.HeadStart);
        const std::string Got = DocumentPane();
        EXPECT_EQ(Got.substr(0, C.DocumentStart.size()), C.DocumentStart);
        // The body repeats the head the server got, so the document pane stands in for reading the
        // server's received bytes.
        for (const char* Secret : kSecretsOnWire)
            EXPECT_EQ(Got.find(Secret) != std::string::npos, C.Secrets) << Secret << "\n" << Got;
        EXPECT_EQ(StepDetails(Form->RequestTrace(), "Header lines left out"), C.Notes);
    }
    // Nothing went to the plain HTTP server.
    EXPECT_EQ(Server.Connections(), 0u);
}

// A Location far longer than a short string is followed whole: a cut one
// would lead to another resource.
TEST_F(MainFormRedirectTest, ALongLocationIsFollowedToItsWholeURL) {
    Form->HttpClient().SetFollowRedirects(true);
    const std::string Origin = "http://127.0.0.1:" + std::to_string(Server.Port());
    // 2,000 bytes in all, segments of letters, the query at the very end.
    const std::string Query = "?end=1";
    std::string Path;
    // Adds one byte a turn, so the total stops at exactly 2,000 whatever the number of digits in
    // the port. I = 0 gives the leading slash, 1 to 9 give b to j, and 10 gives the next slash.
    // The query's 6 bytes are counted already but appended after the loop.
    for (std::size_t I = 0; Origin.size() + Path.size() + Query.size() < 2000; ++I)
        Path += I % 10 == 0 ? '/' : static_cast<char>('a' + I % 26);
    Path += Query;
    const std::string Location = Origin + Path;
    ASSERT_EQ(Location.size(), 2000u);
    Serve({"302 Found", Location}, 0);
    Serve({"200 OK", ""}, 0);
    Go("GET", "", ServerURL("/start"));
    EXPECT_EQ(StatusText(), "Done");
    ASSERT_EQ(Server.Connections(), 2u);
    ASSERT_TRUE(Server.WaitForFinished(1, 10s));
    // Path ends in the query, so a Location cut anywhere would fail this comparison.
    EXPECT_EQ(RequestLine(Server.Received(1)), "GET " + Path + " HTTP/1.1");
    std::vector<std::string> Hops;
    for (const TRequestTrace::TStep& Step : Form->RequestTrace().Steps())
        if (Step.Name == "Redirect followed") Hops.push_back(Step.Detail);
    // One step, with the URL in full: the trace must not shorten it either.
    EXPECT_EQ(Hops, std::vector<std::string>{"HTTP/1.1 302 Found -> " + Location});
    EXPECT_EQ(DocumentPane(), "final");
}
