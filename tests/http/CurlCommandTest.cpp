// The curl command built from a request's bytes: run by a real shell and a
// real curl against the scripted server, it sends what the client sent.
#include "http/CurlCommand.h"
#include "http/mshttp.h"
#include "platform/rtl/ShortString.h"
#include "tests/support/RequestParts.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using ombrel::test::ParseRequest;
using ombrel::test::RunShell;
using ombrel::test::Script;
using ombrel::test::ScriptedServer;
using ombrel::test::SocketServicesTest;

namespace {

TEST(ShellQuote, EveryByteComesThroughTheShellAsItWas) {
    const std::string kArguments[] = {
        "plain-word",
        "",
        "two words",
        "it's",
        "$HOME `id` $(id) \\ \" ! * ? ~ # ; & | < > { } [ ]",
        "line one\nline two\r\n",
        std::string("tab\there, bell\a, escape\x1b[31m, delete\x7f"),
        "caf\xc3\xa9 \xf0\x9f\x9a\x80",
        "-starts-with-a-dash",
    };
    for (const std::string& A : kArguments) {
        // printf '%s' adds no newline and interprets nothing in its argument, so the output is
        // exactly what the shell passed on.
        EXPECT_EQ(RunShell("printf '%s' " + ShellQuote(A)), A) << ShellQuote(A);
    }
    EXPECT_EQ(ShellQuote("plain-word"), "plain-word");
    // Nothing can be escaped inside single quotes, so the quoting closes, adds an escaped quote
    // and opens again: 'it' then \' then 's'.
    EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");
}

class CurlCommandTest : public SocketServicesTest {
protected:
    // The next connection reads a head and BodyBytes more, then answers.
    void Answer(std::size_t BodyBytes) {
        Script S;
        // The script must take in the whole request before it answers, or the recorded bytes could
        // lack the body. BodyBytes therefore has to be the exact body length.
        S.ReadUntil("\r\n\r\n");
        if (BodyBytes > 0) S.ReadBytes(BodyBytes);
        // Closing after one answer gives the client and curl a connection each, which the test
        // relies on to tell their requests apart.
        S.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok").Close();
        Server.AddConnection(S);
    }

    ScriptedServer Server;
};

// Target is a path when the request goes straight to the server, and a full URL when it goes
// through the proxy.
struct CurlCase {
    const char* Name;
    const char* Method;
    bool ThroughProxy;
    std::string Target;
    std::string Body;
};

// These are requests curl would change if left to its defaults: it resolves "/../" and "/./" in a
// path, and its data options read a leading "@" as the name of a file to send. The shell, for its
// part, would expand $HOME and the backquotes if the body were not quoted.
const CurlCase kCases[] = {
    {"GET with a query", "GET", false, "/a/b?x=1&y=%20z", ""},
    {"GET with dot segments kept", "GET", false, "/a/../b/./c", ""},
    {"HEAD", "HEAD", false, "/head", ""},
    {"POST form", "POST", false, "/form", "q=ombrel&n=1"},
    {"POST with shell syntax in the body", "POST", false, "/s",
     "it's $HOME `id` \"quoted\"\r\nline two\n@not-a-file"},
    {"POST starting with @", "POST", false, "/at", "@/etc/passwd"},
    {"GET through a proxy", "GET", true, "http://origin.corvane.example:8080/p?q=1", ""},
    {"POST through a proxy", "POST", true, "http://origin.corvane.example/post", "a=1&b=2"},
};

TEST_F(CurlCommandTest, TheCommandSendsWhatTheClientSent) {
    for (const CurlCase& C : kCases) {
        SCOPED_TRACE(C.Name);
        const std::string Port = std::to_string(Server.Port());
        // The server is shared by all cases and its count keeps growing, so this case's client
        // request is connection First and curl's repeat is First + 1.
        const std::size_t First = Server.Connections();

        TmsHTTPClient Client;
        Client.SetUserAgent("Corvane Ombrel/1.00.win32");
        Client.SetTimeOut(10);
        if (C.ThroughProxy) {
            // The scripted server plays the proxy, so the origin host in Target is never
            // contacted.
            Client.SetProxy(ShortString("127.0.0.1:" + Port));
            Client.SetURL(C.Target);
        } else {
            Client.SetURL("http://127.0.0.1:" + Port + C.Target);
        }
        Client.GetPostStream()->Write(C.Body);
        // The answer has to be queued before the request starts, since the call below returns only
        // when it has a reply. Curl's run needs another one, queued further down.
        Answer(C.Body.size());
        const std::string Method = C.Method;
        const int32_t Status = Method == "GET"    ? Client.Get()
                               : Method == "HEAD" ? Client.Head()
                                                  : Client.Post();
        ASSERT_EQ(Status, 200);
        ASSERT_TRUE(Server.WaitForFinished(First, 10s));
        const std::string FromClient = Server.Received(First);

        CurlRequest R;
        // The 4 keeps the blank line in the head, so the body starts right after it, and is empty
        // for GET and HEAD.
        const std::size_t HeadEnd = FromClient.find("\r\n\r\n") + 4;
        R.Head = std::string_view(FromClient).substr(0, HeadEnd);
        R.Body = std::string_view(FromClient).substr(HeadEnd);
        if (C.ThroughProxy) R.Proxy = "127.0.0.1:" + Port;
        const std::string Command = CurlCommand(R);

        Answer(C.Body.size());
        // The added options silence curl and discard the reply. Its exit isn't checked here; what
        // counts is the request the server received.
        RunShell(Command + " -s -o /dev/null");
        ASSERT_TRUE(Server.WaitForFinished(First + 1, 10s)) << Command;
        EXPECT_EQ(ParseRequest(Server.Received(First + 1)), ParseRequest(FromClient)) << Command;
    }
    EXPECT_TRUE(Server.Errors().empty());
}

TEST(CurlCommand, NamesTheFileProxyAndUnverifiedTls) {
    CurlRequest R;
    R.Head = "PUT /up HTTP/1.1\r\nHost: api.corvane.example\r\nContent-Type: text/plain\r\n"
             "Content-Length: 4\r\n\r\n";
    R.Body = "data";
    // With a file named, the command refers to it after "@" and the four bytes of Body don't
    // appear. The blank in the path is what makes the quotes necessary.
    R.BodyFile = "/home/me/my body.txt";
    R.Https = true;
    R.Proxy = "proxy.corvane.example:3128";
    R.Insecure = true;
    // The whole text is compared, so the order of options matters too. Host moves into the URL,
    // with the scheme from Https, and Content-Length is left for curl to work out. A header name
    // with nothing after its colon tells curl not to send its own, so User-Agent, Accept and
    // Expect don't appear in a request that never had them.
    EXPECT_EQ(CurlCommand(R),
              "curl --http1.1 --path-as-is -X PUT -H 'Content-Type: text/plain' -H User-Agent: -H "
              "Accept: -H Expect: "
              "-H Proxy-Connection: --data-binary '@/home/me/my body.txt' "
              "-x http://proxy.corvane.example:3128 -k https://api.corvane.example/up");
}

} // namespace
