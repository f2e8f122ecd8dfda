// The curl command built from a request's bytes: run by real shells (dash
// and bash) and a real curl against the scripted server, it sends what the
// client sent, and no byte of the request is ever read as shell syntax.
#include "http/CurlCommand.h"
#include "http/mshttp.h"
#include "platform/rtl/ShortString.h"
#include "tests/support/Peers.h"
#include "tests/support/RequestParts.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using ombrel::test::AsCurlSendsIt;
using ombrel::test::kShells;
using ombrel::test::RunShell;
using ombrel::test::Script;
using ombrel::test::ScriptedServer;
using ombrel::test::SocketServicesTest;
using ombrel::test::TempDir;

namespace {

// No argument holds a NUL, since a command-line argument cannot carry one; bodies with NUL are
// covered by the command test further down.
TEST(ShellQuote, EveryByteComesThroughEveryShellAsItWas) {
    const std::string kArguments[] = {
        "plain-word",
        "",
        "two words",
        "it's",
        "'",
        "''\\''",
        "$HOME `id` $(id) \\ \" ! * ? ~ # ; & | < > { } [ ]",
        "$'\\x41' \\n \\\\",
        "line one\nline two\r\n",
        std::string("tab\there, bell\a, escape\x1b[31m, \x01, delete\x7f"),
        "caf\xc3\xa9 \xf0\x9f\x9a\x80",
        "-starts-with-a-dash",
    };
    // printf '%s' writes its argument back unchanged, with no newline added, so the output equals
    // A only if the shell removed exactly the quoting that ShellQuote put on. The empty string
    // must survive as an argument too.
    for (const char* Shell : kShells) {
        for (const std::string& A : kArguments) {
            EXPECT_EQ(RunShell("printf '%s' " + ShellQuote(A), Shell), A)
                << Shell << ": " << ShellQuote(A);
        }
    }
    // These pin the exact spelling, which the round trip above leaves open. A plain word stays
    // bare. A single quote closes the quoted run, stands escaped, then opens a new run: it's
    // becomes 'it', \', 's'. A newline stays literal inside the quotes.
    EXPECT_EQ(ShellQuote("plain-word"), "plain-word");
    EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");
    EXPECT_EQ(ShellQuote("a\nb"), "'a\nb'");
}

// Answer must run before each connection, because both the client and curl block until the server
// replies. Each call queues a script for one connection.
class CurlCommandTest : public SocketServicesTest {
protected:
    // The next connection reads a head and BodyBytes more, then answers.
    void Answer(std::size_t BodyBytes) {
        Script S;
        S.ReadUntil("\r\n\r\n");
        // The body is read before the reply and close; otherwise the recorded request could lack
        // its end.
        if (BodyBytes > 0) S.ReadBytes(BodyBytes);
        S.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok").Close();
        Server.AddConnection(S);
    }

    ScriptedServer Server;
    TempDir Dir;
};

struct CurlCase {
    const char* Name;
    std::string Method;
    // Empty: directly to the scripted server; else the origin, as the URL
    // names it, behind the scripted server as the proxy.
    std::string Origin;
    // A path when Origin is empty, otherwise the absolute URL that goes to the proxy.
    std::string Target;
    std::vector<std::string> Lines;
    // Its size also tells the server how many bytes to await after the head.
    std::string Body;
    // A PUT without a body sends "Content-Length: 0".
    TmsRequestBody Kind;
    // What the command must hold for this request, if anything.
    std::string Holds;
};

TEST_F(CurlCommandTest, TheCommandSendsWhatTheClientSentInEveryShell) {
    // Touch is planted in bodies and header values. If a shell ever ran it as a command, the
    // marker file would exist. The file is never removed between cases, so the first failure names
    // the culprit.
    const std::string Marker = Dir.Path() + "/marker";
    const std::string Touch = "touch " + Marker;
    using K = TmsRequestBody;
    // Bodies with a NUL give their length explicitly, as a plain literal would end at the NUL.
    // Their command writes the body through printf: NUL becomes \000, a single quote \047, and a
    // leading dash \055, so that printf does not take it for an option; later dashes stay as they
    // are.
    const std::vector<CurlCase> Cases = {
        {"GET with a query", "GET", "", "/a/b?x=1&y=%20z", {}, "", K::None, ""},
        {"GET with dot segments kept", "GET", "", "/a/../b/./c", {}, "", K::None, ""},
        {"HEAD", "HEAD", "", "/head", {}, "", K::None, "--head"},
        {"POST form", "POST", "", "/form", {}, "q=ombrel&n=1", K::PostStream, ""},
        {"POST with shell syntax in the body",
         "POST",
         "",
         "/s",
         {},
         "it's $HOME `id` \"quoted\"\r\nline two\n@not-a-file\n'; " + Touch + " #",
         K::PostStream,
         ""},
        {"POST starting with @", "POST", "", "/at", {}, "@/etc/passwd", K::PostStream, ""},
        {"CR, tab and 0x01 in the body",
         "PUT",
         "",
         "/ctl",
         {},
         "a\rb\tc\x01d\x7f'\r\n; " + Touch,
         K::PostStream,
         ""},
        {"NUL in the body",
         "POST",
         "",
         "/nul",
         {},
         std::string("A\0B'; ", 6) + Touch + " # %s %% \\000 \\\\ \xc3\xa9",
         K::PostStream,
         "printf 'A\\000B\\047; "},
        {"NUL first, then a dash",
         "PATCH",
         "",
         "/dash",
         {},
         std::string("-X\0--", 5),
         K::PostStream,
         "printf '\\055X\\000--'"},
        {"bytes that are no UTF-8",
         "POST",
         "",
         "/latin1",
         {},
         "caf\xe9 \xff\xfe $(" + Touch + ")",
         K::PostStream,
         "--data-binary @-"},
        {"tab and 0x01 in header values",
         "GET",
         "",
         "/h",
         {"X-Tab: a\tb", "X-Ctl: \x01; " + Touch, "X-Quote: it's \"$(" + Touch + ")\""},
         "",
         K::None,
         ""},
        {"a method of shell characters", "X'|`&$~", "", "/m", {}, "", K::None, "-X 'X'\\''|`&$~'"},
        {"an empty PUT body", "PUT", "", "/empty", {}, "", K::Empty, "--data-binary ''"},
        {"an empty header value", "GET", "", "/e", {"X-Empty:"}, "", K::None, "-H 'X-Empty;'"},
        {"GET through a proxy",
         "GET",
         "origin.corvane.example:8080",
         "http://origin.corvane.example:8080/p?q=1",
         {},
         "",
         K::None,
         ""},
        {"POST through a proxy",
         "POST",
         "origin.corvane.example",
         "http://origin.corvane.example/post",
         {},
         "a=1&b=2",
         K::PostStream,
         "-H Proxy-Connection:"},
        {"a proxy target with the scheme's port and an empty query",
         "GET",
         "origin.corvane.example:80",
         "http://origin.corvane.example:80/p?",
         {},
         "",
         K::None,
         "--request-target"},
        {"a proxy target with an address in another form",
         "GET",
         "127.1:8080",
         "http://127.1:8080/x",
         {},
         "",
         K::None,
         "--request-target"},
        {"a proxy target with the scheme in capitals",
         "GET",
         "origin.corvane.example",
         "HTTP://origin.corvane.example/x",
         {},
         "",
         K::None,
         "--request-target"},
    };
    for (const CurlCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string Port = std::to_string(Server.Port());
        // Taken before the client connects, so it is the index of the client's own connection.
        const std::size_t First = Server.Connections();

        TmsHTTPClient Client;
        Client.SetUserAgent("Corvane Ombrel/1.00.win32");
        Client.SetTimeOut(10);
        Client.SetRequestHeaderLines(C.Lines);
        // The scripted server plays the proxy, so the origin's name never has to resolve.
        if (!C.Origin.empty()) {
            Client.SetProxy(ShortString("127.0.0.1:" + Port));
            Client.SetURL(C.Target);
        } else {
            Client.SetURL("http://127.0.0.1:" + Port + C.Target);
        }
        Client.GetPostStream()->Write(C.Body);
        Answer(C.Body.size());
        ASSERT_EQ(Client.Request(C.Method, C.Kind), 200);
        // The client can return before the server has finished the connection, so the record is
        // read only after this wait.
        ASSERT_TRUE(Server.WaitForFinished(First, 10s));
        const std::string FromClient = Server.Received(First);

        CurlRequest R;
        // The 4 keeps the blank line in the head. The first match is the right one even if the
        // body holds a blank line itself.
        const std::size_t HeadEnd = FromClient.find("\r\n\r\n") + 4;
        R.Head = std::string_view(FromClient).substr(0, HeadEnd);
        R.Body = std::string_view(FromClient).substr(HeadEnd);
        if (!C.Origin.empty()) {
            R.Proxy = "127.0.0.1:" + Port;
            R.Server = C.Origin;
        } else {
            R.Server = "127.0.0.1:" + Port;
        }
        const std::string Command = CurlCommand(R);
        // An empty Holds is found at position 0, so such a case passes here.
        EXPECT_NE(Command.find(C.Holds), std::string::npos) << Command;
        // The $'...' form is not understood by every POSIX shell. The search covers the whole
        // command, so a quoted value that ends in $ would also trip it.
        EXPECT_EQ(Command.find("$'"), std::string::npos) << Command;

        // With two shells, a case uses three connections: if First is 0, curl's are 1 and 2, and
        // the next case starts at 3.
        std::size_t Next = First + 1;
        for (const char* Shell : kShells) {
            SCOPED_TRACE(Shell);
            Answer(C.Body.size());
            // The added options silence curl, drop the reply and limit the time; none changes the
            // request sent.
            RunShell(Command + " -s -o /dev/null --max-time 20", Shell);
            EXPECT_FALSE(std::filesystem::exists(Marker)) << Command;
            ASSERT_TRUE(Server.WaitForFinished(Next, 10s)) << Command;
            // The client's bytes are first put in the form expected of curl, then compared whole,
            // head and body.
            EXPECT_EQ(Server.Received(Next), AsCurlSendsIt(FromClient)) << Command;
            ++Next;
        }
    }
    EXPECT_TRUE(Server.Errors().empty());
}

// Nothing is run here; the text is compared whole, so the order of the options counts as well.
TEST(CurlCommand, NamesTheFileProxyUnverifiedTlsAndRedirects) {
    CurlRequest R;
    // Host reappears only in the URL, as R.Server is unset, and Content-Length is left to curl.
    // The fields this head lacks, such as Accept, are taken back with an empty -H.
    R.Head = "PUT /up HTTP/1.1\r\nHost: api.corvane.example\r\nContent-Type: text/plain\r\n"
             "Content-Length: 4\r\n\r\n";
    R.Body = "data";
    // With a file named, the command refers to it by @ and the bytes in Body do not appear. The
    // space in the path forces the quotes around the whole argument.
    R.BodyFile = "/home/me/my body.txt";
    R.Https = true;
    R.Proxy = "proxy.corvane.example:3128";
    R.Insecure = true;
    R.FollowRedirects = true;
    EXPECT_EQ(CurlCommand(R),
              "curl --globoff --http1.1 --path-as-is -X PUT -H 'Content-Type: text/plain' "
              "-H User-Agent: -H Accept: -H Expect: --data-binary '@/home/me/my body.txt' "
              "-x http://proxy.corvane.example:3128 -k -L --max-redirs 10 "
              "https://api.corvane.example/up");
}

} // namespace
