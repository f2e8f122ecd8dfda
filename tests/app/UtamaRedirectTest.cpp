// The main window following redirects when the setting is on: each code's
// next method and body, relative Locations, loops, the hop limit, other
// schemes and the proxy, against the scripted server; every hop in the Last
// request trace.
#include "app/RequestTrace.h"
#include "tests/app/UtamaTest.h"
#include "tests/support/ScriptedServer.h"

#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using ombrel::test::Script;

namespace {

// A hop's answer: a redirect (Location set) or a final 200 with its body.
struct Answer {
    std::string Status; // "301 Moved Permanently"
    std::string Location;
};

struct RedirectCase {
    const char* Name;
    const char* Method; // as typed into the method list
    std::string Body;   // the request body (a POST's query string)
    std::vector<Answer> Answers;
    std::vector<std::string> RequestLines; // each connection's request line ({p} the port)
    std::vector<std::string> Bodies;       // each connection's request body
    std::string Status;                    // the last status text ({p} the port)
};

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

class MainFormRedirectTest : public MainFormServerTest {
protected:
    std::string Marked(std::string Text) const {
        const std::string Port = std::to_string(Server.Port());
        for (auto At = Text.find("{p}"); At != std::string::npos; At = Text.find("{p}"))
            Text.replace(At, 3, Port);
        return Text;
    }
    void Serve(const Answer& A, std::size_t RequestBody) {
        Script S;
        S.ReadUntil("\r\n\r\n");
        if (RequestBody > 0) S.ReadBytes(RequestBody);
        std::string Head = "HTTP/1.1 " + A.Status + "\r\n";
        const std::string Body = A.Location.empty() ? "final" : "moved";
        if (!A.Location.empty()) Head += "Location: " + Marked(A.Location) + "\r\n";
        S.Send(Head + "Content-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body)
            .WaitForClientClose();
        Server.AddConnection(S);
    }
    void Go(const char* Method, const std::string& Query, const std::string& URL) {
        MethodList()->setEditText(QString::fromLatin1(Method));
        QueryEdit()->setText(QString::fromStdString(Query));
        URLEdit()->setText(QString::fromStdString(URL));
        GoButton()->click();
    }
    static std::string RequestLine(const std::string& Bytes) {
        return Bytes.substr(0, Bytes.find("\r\n"));
    }
    static std::string RequestBody(const std::string& Bytes) {
        const std::size_t End = Bytes.find("\r\n\r\n");
        return End == std::string::npos ? "" : Bytes.substr(End + 4);
    }
};

TEST_F(MainFormRedirectTest, FollowsEachCodeAsItSays) {
    Form->HttpClient().SetFollowRedirects(true);
    for (const RedirectCase& C : kCases) {
        SCOPED_TRACE(C.Name);
        const std::size_t First = Server.Connections();
        for (std::size_t I = 0; I < C.Answers.size(); ++I)
            Serve(C.Answers[I], C.Bodies[I].size());
        Go(C.Method, C.Body, ServerURL("/start"));
        EXPECT_EQ(StatusText(), Marked(C.Status));
        ASSERT_EQ(Server.Connections() - First, C.RequestLines.size());
        for (std::size_t I = 0; I < C.RequestLines.size(); ++I) {
            ASSERT_TRUE(Server.WaitForFinished(First + I, 10s));
            const std::string Bytes = Server.Received(First + I);
            EXPECT_EQ(RequestLine(Bytes), C.RequestLines[I]) << "hop " << I;
            EXPECT_EQ(RequestBody(Bytes), C.Bodies[I]) << "hop " << I;
        }
        // The header pane shows the last response.
        const std::string Last = C.Answers.back().Status;
        EXPECT_EQ(HeaderPane().rfind("HTTP/1.1 " + Last, 0), 0u) << HeaderPane();
    }
}

TEST_F(MainFormRedirectTest, OffByDefaultTheRedirectIsShownAsItCame) {
    EXPECT_FALSE(Form->HttpClient().GetFollowRedirects());
    Serve({"301 Moved Permanently", "/next"}, 0);
    Go("GET", "", ServerURL("/start"));
    EXPECT_EQ(StatusText(), "Done");
    EXPECT_EQ(DocumentPane(), "moved");
    EXPECT_EQ(Server.Connections(), 1u);
}

TEST_F(MainFormRedirectTest, TheEleventhHopIsRefusedAndEveryHopIsTraced) {
    Form->HttpClient().SetFollowRedirects(true);
    for (int I = 0; I <= 10; ++I)
        Serve({"302 Found", "/r" + std::to_string(I + 1)}, 0);
    Go("GET", "", ServerURL("/r0"));
    EXPECT_EQ(StatusText(), "Stopped after 10 redirects: the server sends a next one to /r11");
    EXPECT_EQ(Server.Connections(), 11u);
    std::vector<std::string> Hops;
    for (const TRequestTrace::TStep& Step : Form->RequestTrace().Steps())
        if (Step.Name == "Redirect followed") Hops.push_back(Step.Detail);
    ASSERT_EQ(Hops.size(), 10u);
    EXPECT_EQ(Hops[0], "HTTP/1.1 302 Found -> " + Marked("http://127.0.0.1:{p}/r1"));
    // The trace holds every hop's request bytes.
    EXPECT_NE(Form->RequestTrace().SentBytes().find("GET /r10 HTTP/1.1\r\n"), std::string::npos);
}

TEST_F(MainFormRedirectTest, AHopToAnotherHostKeepsTheProxy) {
    Form->HttpClient().SetFollowRedirects(true);
    Form->HttpClient().SetProxy(ShortString("127.0.0.1:" + std::to_string(Server.Port())));
    Serve({"302 Found", "http://other.corvane.example:8080/b"}, 0);
    Serve({"200 OK", ""}, 0);
    Go("GET", "", "http://origin.corvane.example/a");
    EXPECT_EQ(StatusText(), "Done");
    ASSERT_TRUE(Server.WaitForFinished(1, 10s));
    EXPECT_EQ(RequestLine(Server.Received(0)), "GET http://origin.corvane.example/a HTTP/1.1");
    EXPECT_EQ(RequestLine(Server.Received(1)), "GET http://other.corvane.example:8080/b HTTP/1.1");
    EXPECT_NE(Server.Received(1).find("\r\nHost: other.corvane.example:8080\r\n"),
              std::string::npos);
}

// A Location far longer than a short string is followed whole: a cut one
// would lead to another resource.
TEST_F(MainFormRedirectTest, ALongLocationIsFollowedToItsWholeURL) {
    Form->HttpClient().SetFollowRedirects(true);
    const std::string Origin = "http://127.0.0.1:" + std::to_string(Server.Port());
    // 2,000 bytes in all, segments of letters, the query at the very end.
    const std::string Query = "?end=1";
    std::string Path;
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
    EXPECT_EQ(RequestLine(Server.Received(1)), "GET " + Path + " HTTP/1.1");
    std::vector<std::string> Hops;
    for (const TRequestTrace::TStep& Step : Form->RequestTrace().Steps())
        if (Step.Name == "Redirect followed") Hops.push_back(Step.Detail);
    EXPECT_EQ(Hops, std::vector<std::string>{"HTTP/1.1 302 Found -> " + Location});
    EXPECT_EQ(DocumentPane(), "final");
}
