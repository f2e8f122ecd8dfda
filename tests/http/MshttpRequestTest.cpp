// The HTTP client's URL split and the bytes of its requests: GET, HEAD and
// POST heads and bodies, direct and through a proxy, with and without
// credentials, as a loopback server records them.
#include "http/mshttp.h"
#include "net/Msexcept.h"
#include "net/Mswsock.h"
#include "platform/rtl/ShortString.h"
#include "tests/support/ClientLogins.h"
#include "tests/support/RefusedRequest.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using ombrel::test::Script;
using ombrel::test::ScriptedServer;
using ombrel::test::SocketServicesTest;

namespace {

// ---------------------------------------------------------------------------
// URL split

struct UrlCase {
    const char* Name;
    std::string Url;
    bool ThroughProxy;
    int16_t PortBefore;
    std::string Host;
    int16_t Port;
    std::string Path;
};

const UrlCase kUrls[] = {
    {"scheme, no path", "HTTP://host", false, 0, "host", 80, "/"},
    {"scheme in lower case", "http://host/", false, 0, "host", 80, "/"},
    {"scheme in mixed case", "hTtP://host/x", false, 0, "host", 80, "/x"},
    {"explicit port, path and query", "HTTP://Host:8080/a/b.html?x=1", false, 0, "Host", 8080,
     "/a/b.html?x=1"},
    {"explicit port through a proxy", "HTTP://Host:8080/a/b.html?x=1", true, 0, "Host:8080", 80,
     "/a/b.html?x=1"},
    {"no scheme", "host/x", false, 0, "host", 80, "/x"},
    {"query without a slash", "HTTP://host?x=1", false, 0, "host", 80, "/?x=1"},
    {"query without a slash through a proxy", "HTTP://host?x=1", true, 0, "host", 80, "/?x=1"},
    {"query and port without a slash", "HTTP://host:81?x=/a", false, 0, "host", 81, "/?x=/a"},
    {"user part is not kept as the host", "HTTP://user:pw@host:81/a", false, 0, "host", 81, "/a"},
    {"user part is not kept through a proxy", "HTTP://user:pw@host:81/a", true, 0, "host:81", 80,
     "/a"},
    {"an @ in the path is no user part", "HTTP://host/a@b", false, 0, "host", 80, "/a@b"},
    {"https, default port 443", "HTTPS://host/x", false, 0, "host", 443, "/x"},
    {"https in mixed case, explicit port", "hTTpS://host:8443/x", false, 0, "host", 8443, "/x"},
    {"https through a proxy", "https://host/x", true, 0, "host", 443, "/x"},
    {"https with its port through a proxy", "https://host:8443/x", true, 0, "host:8443", 443, "/x"},
    {"http after https falls back to 80", "http://host:abc/", false, 443, "host", 80, "/"},
    {"another scheme is not one", "FTP://host/x", false, 0, "FTP", 80, "//host/x"},
    {"port that is no number", "HTTP://host:abc/", false, 0, "host", 80, "/"},
    {"empty text", "", false, 0, "", 80, "/"},
    {"scheme alone", "HTTP://", false, 0, "", 80, "/"},
    {"shorter than a scheme", "HTTP:/", false, 0, "HTTP", 80, "/"},
    {"path alone", "/only/a/path", false, 0, "", 80, "/only/a/path"},
    {"earlier port does not outlive SetURL", "HTTP://host/", false, 8000, "host", 80, "/"},
    {"port above 32767 keeps its 16 bits", "HTTP://host:40000/", false, 0, "host", -25536, "/"},
    {"later slashes stay in the path", "HTTP://host//a//b/", false, 0, "host", 80, "//a//b/"},
};

TEST(MshttpUrlTest, SplitsIntoHostPortAndPath) {
    for (const auto& C : kUrls) {
        SCOPED_TRACE(C.Name);
        TmsHTTPClient Client;
        if (C.ThroughProxy) Client.SetProxy(ShortString("proxy.corvane.example:3128"));
        Client.SetPort(C.PortBefore);
        Client.SetURL(C.Url);
        EXPECT_EQ(Client.GetURL(), C.Url);
        EXPECT_EQ(Client.GetHost().str(), C.Host);
        EXPECT_EQ(Client.GetPort(), C.Port);
        EXPECT_EQ(Client.GetPath(), C.Path);
    }
}

// What SetURL records against a URL that cannot be requested; the next
// transaction refuses it with that text.
TEST(MshttpUrlTest, RecordsWhyAUrlCannotBeRequested) {
    const std::string Scheme = "Only http:// and https:// URLs are supported";
    const std::string User = "User names and passwords in URLs are not supported";
    const std::string Port = "The port in the URL must be a number from 1 to 65535";
    struct UrlErrorCase {
        std::string Url;
        std::string Error;
    };
    const UrlErrorCase Cases[] = {
        {"http://host/", ""},
        {"HTTP://host", ""},
        {"host/x", ""},
        {"host:8080/x", ""},
        {"", ""},
        {"https://host/", ""},
        {"HTTPS://host:8443/x", ""},
        {"https://host:0/", Port},
        {"https://user@host/", User},
        {"httpx://host/", Scheme},
        {"ftp://host/", Scheme},
        {"svn+ssh://host/", Scheme},
        {"http://user:pw@host/", User},
        {"http://user@host/", User},
        {"http://@host/", User},
        {"http://host/a@b?c=d@e", ""},
        {"http://host?to=a@b", ""},
        {"http://host:1/", ""},
        {"http://host:65535/", ""},
        {"http://host:080/", ""},
        {"http://host:/", ""},
        {"http://host:0/", Port},
        {"http://host:65536/", Port},
        {"http://host:70000/", Port},
        {"http://host:abc/", Port},
        {"http://host:-1/", Port},
        // The text-to-integer rule reads these as 80 and 8080.
        {"http://host:+80/", ""},
        {"http://host: 80/", ""},
        {"http://host:$1F90/", ""},
        {"http://host:08080/", ""},
        {"http://host:$10000/", Port},
        {"http://host:99999999999/", Port},
        {"http://host:80:81/", Port},
        {"http://host:8x?q=1", Port},
        // A fragment is no part of the host, nor a user part.
        {"http://host#a:b@c", ""},
        {"http://host/x#@", ""},
        {"http://bücher.example/", ""},
        {"http://good€evil.example/",
         "The server host \"good€evil.example\" cannot be used: it is not a valid "
         "international domain name (string contains a disallowed character)"},
        {"http://a b/", "The server host \"a b\" cannot be used: it holds a blank"},
        {"http://a\\b/", "The server host \"a\\b\" cannot be used: it holds a \"\\\""},
        // Scheme first, then the user part, then the port.
        {"ftp://user:pw@host:0/", Scheme},
        {"http://user:pw@host:0/", User},
    };
    for (const bool ThroughProxy : {false, true}) {
        for (const auto& C : Cases) {
            SCOPED_TRACE(C.Url + (ThroughProxy ? " through a proxy" : ""));
            TmsHTTPClient Client;
            if (ThroughProxy) Client.SetProxy(ShortString("proxy.corvane.example:3128"));
            Client.SetURL("http://earlier:0/");
            Client.SetURL(C.Url);
            EXPECT_EQ(Client.GetURLError(), C.Error);
            EXPECT_EQ(Client.GetURL(), C.Url);
        }
    }
}

// A long host part is refused with a message, never cut: a cut would lose
// its port or change its name.
TEST(MshttpUrlTest, LongHostPartsAreRefusedNotCut) {
    const std::string TooLong = "it is longer than 253 bytes";
    struct LongCase {
        std::string HostPart;
        bool ThroughProxy;
        std::string Host;
        int16_t Port;
        std::string Error; // a part of it
    };
    const LongCase Cases[] = {
        {std::string(300, 'h'), false, std::string(255, 'h'), 80, TooLong + " (300)"},
        {std::string(254, 'p') + ":81", false, std::string(254, 'p'), 81, TooLong + " (254)"},
        {std::string(253, 'q'), false, std::string(253, 'q'), 80, ""},
        {std::string(253, 'q') + ":8181", false, std::string(253, 'q'), 8181, ""},
        {std::string(250, 'q') + ":81819", false, std::string(250, 'q'), 80,
         "must be a number from 1 to 65535"},
        {std::string(250, 'q') + ":8181", true, std::string(250, 'q') + ":8181", 80, ""},
        {std::string(251, 'q') + ":8181", true, std::string(251, 'q') + ":818", 80,
         "longer than 255 bytes together"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::to_string(C.HostPart.size()) +
                     (C.ThroughProxy ? " through a proxy" : ""));
        TmsHTTPClient Client;
        if (C.ThroughProxy) Client.SetProxy(ShortString("proxy.corvane.example:3128"));
        Client.SetURL("HTTP://" + C.HostPart + "/x");
        EXPECT_EQ(Client.GetHost().str(), C.Host);
        EXPECT_EQ(Client.GetPort(), C.Port);
        EXPECT_EQ(Client.GetPath(), "/x");
        if (C.Error.empty()) {
            EXPECT_EQ(Client.GetURLError(), "");
        } else {
            EXPECT_NE(Client.GetURLError().find(C.Error), std::string::npos)
                << Client.GetURLError();
        }
    }
}

TEST(MshttpUrlTest, ProxyIsJudgedWhenTheUrlIsSet) {
    TmsHTTPClient Client;
    Client.SetURL("HTTP://host:8080/");
    EXPECT_EQ(Client.GetHost().str(), "host");
    EXPECT_EQ(Client.GetPort(), 8080);
    Client.SetProxy(ShortString("proxy.corvane.example:3128"));
    EXPECT_EQ(Client.GetHost().str(), "host"); // not split again until the next SetURL
    Client.SetURL("HTTP://host:8080/");
    EXPECT_EQ(Client.GetHost().str(), "host:8080");
    EXPECT_EQ(Client.GetPort(), 80);
}

TEST(MshttpUrlTest, ANewClientStartsWithItsDeclaredValues) {
    TmsHTTPClient Client;
    EXPECT_FALSE(Client.GetAuthorization());
    EXPECT_EQ(Client.GetUserName(), "");
    EXPECT_EQ(Client.GetPassword(), "");
    EXPECT_FALSE(Client.GetProxyAuthorization());
    EXPECT_EQ(Client.GetProxyUserName(), "");
    EXPECT_EQ(Client.GetProxyPassword(), "");
    EXPECT_EQ(Client.GetPort(), 80);
    EXPECT_EQ(Client.GetDefaultPort(), 80);
    EXPECT_EQ(Client.GetProxy().str(), "");
    EXPECT_EQ(Client.GetProxyPort(), 0);
    EXPECT_EQ(Client.GetHost().str(), "");
    EXPECT_EQ(Client.GetURL(), "");
    EXPECT_EQ(Client.GetPath(), "");
    EXPECT_EQ(Client.GetUserAgent(), "");
    EXPECT_EQ(Client.GetContentType(), "application/x-www-form-urlencoded");
    EXPECT_EQ(Client.GetHeaders().Count(), 0);
    ASSERT_NE(Client.GetResponseStream(), nullptr);
    ASSERT_NE(Client.GetPostStream(), nullptr);
    EXPECT_EQ(Client.GetResponseStream()->Size(), 0);
    EXPECT_EQ(Client.GetPostStream()->Size(), 0);
    EXPECT_FALSE(Client.GetOnSendingRequest());
    EXPECT_FALSE(Client.GetOnRequestSent());
}

TEST(MshttpUrlTest, HeadersWrittenAreCopied) {
    TmsHTTPClient Client;
    TmsHeaders Mine;
    Mine.Add("HTTP/1.1 200 OK");
    Mine.Add("X-One: 1");
    Client.SetHeaders(Mine);
    Mine.Add("X-Two: 2");
    ASSERT_EQ(Client.GetHeaders().Count(), 2);
    EXPECT_EQ(Client.GetHeaders()[1], "X-One: 1");
    Client.GetHeaders().Clear();
    EXPECT_EQ(Mine.Count(), 3);
}

// ---------------------------------------------------------------------------
// Request bytes

// Decodes the whole four-character groups of a Base64 text.
std::string DecodeGroups(const std::string& Text) {
    static const std::string Alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string Out;
    for (std::size_t I = 0; I + 4 <= Text.size(); I += 4) {
        uint32_t Bits = 0;
        int Pad = 0;
        for (std::size_t J = 0; J < 4; ++J) {
            const char C = Text[I + J];
            Bits <<= 6;
            if (C == '=') {
                ++Pad;
                continue;
            }
            const auto V = Alphabet.find(C);
            if (V == std::string::npos) return "(not Base64)";
            Bits |= static_cast<uint32_t>(V);
        }
        Out.push_back(static_cast<char>(Bits >> 16));
        if (Pad < 2) Out.push_back(static_cast<char>((Bits >> 8) & 0xFF));
        if (Pad < 1) Out.push_back(static_cast<char>(Bits & 0xFF));
    }
    return Out;
}

// The value of the line that begins with Prefix in a request head, or a text
// that says it is missing.
std::string LineAfter(const std::string& Head, const std::string& Prefix) {
    const auto At = Head.find("\r\n" + Prefix);
    if (At == std::string::npos) return "(no line " + Prefix + ")";
    const auto Begin = At + 2;
    return Head.substr(Begin, Head.find("\r\n", Begin) - Begin);
}

class MshttpRequestTest : public SocketServicesTest {
protected:
    std::string PortText() const { return std::to_string(Server.Port()); }

    // The next connection reads a head (and BodyBytes more), answers with a
    // short complete response and closes.
    void Answer(std::size_t BodyBytes = 0) {
        Script S;
        S.ReadUntil("\r\n\r\n");
        if (BodyBytes > 0) S.ReadBytes(BodyBytes);
        S.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok").Close();
        Server.AddConnection(S);
    }

    // Runs one transaction against the server, directly (Target is the part
    // after "HTTP://127.0.0.1:port") or through it as a proxy (Target is the
    // whole URL), and returns what the server received on it.
    std::string Exchange(TmsHTTPClient& Client, const std::string& Method, bool ThroughProxy,
                         const std::string& Target) {
        const std::size_t Index = Server.Connections();
        Answer(Method == "POST" ? static_cast<std::size_t>(Client.GetPostStream()->Size()) : 0);
        Client.SetTimeOut(10);
        if (ThroughProxy) {
            Client.SetProxy(ShortString("127.0.0.1:" + PortText()));
            Client.SetURL(Target);
        } else {
            Client.SetURL("HTTP://127.0.0.1:" + PortText() + Target);
        }
        int32_t Status = 0;
        if (Method == "GET") Status = Client.Get();
        if (Method == "HEAD") Status = Client.Head();
        if (Method == "POST") Status = Client.Post();
        EXPECT_EQ(Status, 200);
        EXPECT_TRUE(Server.WaitForFinished(Index, 10s));
        EXPECT_TRUE(Server.Errors().empty());
        return Server.Received(Index);
    }

    // Text with the server's port, after a ":", written as {port}.
    std::string WithPortMarked(std::string Text) const {
        const std::string Port = ":" + PortText();
        for (auto At = Text.find(Port); At != std::string::npos; At = Text.find(Port, At))
            Text.replace(At + 1, Port.size() - 1, "{port}");
        return Text;
    }

    ScriptedServer Server;
};

struct RequestCase {
    const char* Name;
    std::string Method;
    bool ThroughProxy;
    std::string Target;
    std::function<void(TmsHTTPClient&)> Setup;
    std::string Expected;
};

void Agent(TmsHTTPClient& C) {
    C.SetUserAgent("Corvane Ombrel/1.00.win32");
}
void Nothing(TmsHTTPClient&) {}

// RFC 7617's example login for the server, a short one for the proxy.
const ombrel::test::Logins kAladdin{"Aladdin", "open sesame", "pu", "pp"};

const std::vector<RequestCase>& RequestCases() {
    static const std::vector<RequestCase> Cases = {
        {"direct GET with a user agent", "GET", false, "/", Agent,
         "GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept: */*\r\n"
         "User-Agent: Corvane Ombrel/1.00.win32\r\nConnection: close\r\n\r\n"},
        {"direct GET without a user agent", "GET", false, "/a/b.html?x=1&y=%20", Nothing,
         "GET /a/b.html?x=1&y=%20 HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept: */*\r\n"
         "Connection: close\r\n\r\n"},
        {"direct HEAD", "HEAD", false, "/index.html", Agent,
         "HEAD /index.html HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept: */*\r\n"
         "User-Agent: Corvane Ombrel/1.00.win32\r\nConnection: close\r\n\r\n"},
        {"both authorizations, in order before the agent", "GET", false, "/",
         [](TmsHTTPClient& C) {
             Agent(C);
             ombrel::test::AuthorizeBoth(C, kAladdin);
         },
         "GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept: */*\r\n"
         "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
         "Proxy-Authorization: Basic cHU6cHA=\r\n"
         "User-Agent: Corvane Ombrel/1.00.win32\r\nConnection: close\r\n\r\n"},
        {"credentials set but switched off", "GET", false, "/",
         [](TmsHTTPClient& C) { ombrel::test::SetLogins(C, kAladdin); },
         "GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept: */*\r\nConnection: close\r\n\r\n"},
        {"empty password keeps the colon", "HEAD", false, "/",
         [](TmsHTTPClient& C) {
             C.SetAuthorization(true);
             C.SetUserName("user");
         },
         "HEAD / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept: */*\r\n"
         "Authorization: Basic dXNlcjo=\r\nConnection: close\r\n\r\n"},
        {"empty credentials are the colon alone", "GET", false, "/",
         [](TmsHTTPClient& C) { C.SetProxyAuthorization(true); },
         "GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept: */*\r\n"
         "Proxy-Authorization: Basic Og==\r\nConnection: close\r\n\r\n"},
        {"proxy target gets a slash", "GET", true, "HTTP://host", Agent,
         "GET HTTP://host/ HTTP/1.1\r\nHost: host\r\nAccept: */*\r\n"
         "User-Agent: Corvane Ombrel/1.00.win32\r\nConnection: close\r\n\r\n"},
        {"proxy target with a path is whole", "GET", true, "HTTP://host/a", Nothing,
         "GET HTTP://host/a HTTP/1.1\r\nHost: host\r\nAccept: */*\r\nConnection: close\r\n\r\n"},
        {"proxy target keeps the letter case of its scheme", "HEAD", true, "http://Host/x", Nothing,
         "HEAD http://Host/x HTTP/1.1\r\nHost: Host\r\nAccept: */*\r\n"
         "Connection: close\r\n\r\n"},
        {"proxy target with a query gets the slash before it", "GET", true, "HTTP://host?x=1",
         Nothing,
         "GET HTTP://host/?x=1 HTTP/1.1\r\nHost: host\r\nAccept: */*\r\n"
         "Connection: close\r\n\r\n"},
        {"proxy target with a query holding a slash", "GET", true, "http://host:81?x=/a", Nothing,
         "GET http://host:81/?x=/a HTTP/1.1\r\nHost: host:81\r\nAccept: */*\r\n"
         "Connection: close\r\n\r\n"},
        {"proxy target without a scheme", "GET", true, "host/x", Nothing,
         "GET host/x/ HTTP/1.1\r\nHost: host\r\nAccept: */*\r\nConnection: close\r\n\r\n"},
        // The "/" is looked for from the eighth character on: the first
        // target has it there, the second only as its seventh.
        {"proxy target whose eighth character is a slash", "GET", true, "HTTP:///x", Nothing,
         "GET HTTP:///x HTTP/1.1\r\nHost: \r\nAccept: */*\r\nConnection: close\r\n\r\n"},
        {"proxy target with a slash only as its seventh character", "GET", true, "abcdef/", Nothing,
         "GET abcdef// HTTP/1.1\r\nHost: abcdef\r\nAccept: */*\r\nConnection: close\r\n\r\n"},
        {"proxy Host line keeps the port", "GET", true, "HTTP://www.corvane.example:8080/a",
         Nothing,
         "GET HTTP://www.corvane.example:8080/a HTTP/1.1\r\n"
         "Host: www.corvane.example:8080\r\nAccept: */*\r\nConnection: close\r\n\r\n"},
        {"Host of 249 bytes is sent whole", "GET", true, "HTTP://" + std::string(249, 'h') + "/",
         Nothing,
         "GET HTTP://" + std::string(249, 'h') + "/ HTTP/1.1\r\nHost: " + std::string(249, 'h') +
             "\r\nAccept: */*\r\nConnection: close\r\n\r\n"},
        {"Host line of more than 255 bytes keeps the port", "GET", true,
         "HTTP://" + std::string(252, 'h') + ":81/", Nothing,
         "GET HTTP://" + std::string(252, 'h') + ":81/ HTTP/1.1\r\nHost: " + std::string(252, 'h') +
             ":81\r\nAccept: */*\r\nConnection: close\r\n\r\n"},
        {"direct POST", "POST", false, "/form?ignored=1",
         [](TmsHTTPClient& C) {
             Agent(C);
             C.GetPostStream()->Write("a=1&b=%20x");
         },
         "POST /form?ignored=1 HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept: */*\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n"
         "User-Agent: Corvane Ombrel/1.00.win32\r\nContent-Length: 10\r\n"
         "Connection: close\r\n\r\na=1&b=%20x"},
        {"POST through a proxy with both authorizations", "POST", true,
         "HTTP://www.corvane.example:8080",
         [](TmsHTTPClient& C) {
             Agent(C);
             ombrel::test::AuthorizeBoth(C, kAladdin);
             // Sent whole from the start, whatever its position.
             C.GetPostStream()->Write("q=ombrel");
             C.GetPostStream()->SetPosition(3);
         },
         "POST HTTP://www.corvane.example:8080/ HTTP/1.1\r\n"
         "Host: www.corvane.example:8080\r\nAccept: */*\r\n"
         "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
         "Proxy-Authorization: Basic cHU6cHA=\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n"
         "User-Agent: Corvane Ombrel/1.00.win32\r\nContent-Length: 8\r\n"
         "Connection: close\r\n\r\nq=ombrel"},
        {"POST with an empty body", "POST", false, "/", Nothing,
         "POST / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept: */*\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 0\r\n"
         "Connection: close\r\n\r\n"},
    };
    return Cases;
}

TEST_F(MshttpRequestTest, SendsTheseBytesExactly) {
    for (const auto& C : RequestCases()) {
        SCOPED_TRACE(C.Name);
        TmsHTTPClient Client;
        C.Setup(Client);
        EXPECT_EQ(WithPortMarked(Exchange(Client, C.Method, C.ThroughProxy, C.Target)), C.Expected);
    }
}

TEST_F(MshttpRequestTest, HeadLeavesInOneWriteAndTheBodyInAnother) {
    // The head is composed in memory and sent by one stream transfer: the
    // progress event reports its size in one step, then the body's.
    TmsHTTPClient Client;
    Client.GetPostStream()->Write("abc");
    std::vector<int32_t> Progress;
    Client.SetOnTransferProgress([&](TObject*, int32_t, int32_t Bytes, int32_t) {
        if (Progress.size() < 2) Progress.push_back(Bytes);
    });
    const std::string Wire = Exchange(Client, "POST", false, "/");
    ASSERT_EQ(Progress.size(), 2u);
    EXPECT_EQ(Progress[0], static_cast<int32_t>(Wire.size() - 3));
    EXPECT_EQ(Progress[1], 3);
}

TEST_F(MshttpRequestTest, PostStreamIsKeptAndSentAgainWithWhatWasAdded) {
    TmsHTTPClient Client;
    Client.GetPostStream()->Write("a=1");
    const std::string First = Exchange(Client, "POST", false, "/");
    EXPECT_TRUE(First.ends_with("Content-Length: 3\r\nConnection: close\r\n\r\na=1"));
    EXPECT_EQ(Client.GetPostStream()->ToString(), "a=1");
    EXPECT_EQ(Client.GetPostStream()->Position(), 3);

    // Written at the position the first POST left: its end.
    Client.GetPostStream()->Write("&b=2");
    const std::string Second = Exchange(Client, "POST", false, "/");
    EXPECT_TRUE(Second.ends_with("Content-Length: 7\r\nConnection: close\r\n\r\na=1&b=2"));
}

TEST_F(MshttpRequestTest, PostHeadAloneRewindsTheBody) {
    Server.AddConnection(Script().ReadUntil("\r\n\r\n").WaitForClientClose());
    TmsHTTPClient Client;
    Client.SetTimeOut(10);
    Client.GetPostStream()->Write("abc");
    Client.SetURL("HTTP://127.0.0.1:" + PortText() + "/p");
    Client.Connect();
    Client.SendPostRequest();
    EXPECT_EQ(Client.GetPostStream()->Position(), 0);
    EXPECT_EQ(Client.GetPostStream()->ToString(), "abc");
    Client.Disconnect();
    ASSERT_TRUE(Server.WaitForFinished(0, 10s));
    EXPECT_TRUE(Server.Received(0).ends_with("Content-Length: 3\r\nConnection: close\r\n\r\n"));
}

TEST_F(MshttpRequestTest, CredentialsAreEncodedAnewForEveryRequest) {
    TmsHTTPClient Client;
    Client.SetAuthorization(true);
    Client.SetUserName("Aladdin");
    Client.SetPassword("open sesame");
    const std::string First = Exchange(Client, "GET", false, "/");
    EXPECT_EQ(LineAfter(First, "Authorization: "),
              "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    Client.SetPassword("x");
    const std::string Second = Exchange(Client, "HEAD", false, "/");
    EXPECT_EQ(LineAfter(Second, "Authorization: "), "Authorization: Basic QWxhZGRpbjp4");
}

TEST_F(MshttpRequestTest, CredentialsAreCutToFitTheLine) {
    struct LengthCase {
        bool Proxy;
        std::size_t Length;
    };
    // 174 and 171 bytes are the longest that fit each line whole; 189 the
    // longest the encoder takes whole; 300 is cut to 255 before encoding.
    const LengthCase Cases[] = {{false, 174}, {false, 175}, {false, 189}, {false, 190},
                                {false, 300}, {true, 171},  {true, 172},  {true, 300}};
    for (const auto& C : Cases) {
        SCOPED_TRACE((C.Proxy ? "proxy " : "server ") + std::to_string(C.Length));
        TmsHTTPClient Client;
        // User name and colon, then a password with every letter and digit.
        std::string Password;
        for (std::size_t I = 0; Password.size() + 5 < C.Length; ++I)
            Password.push_back("abcdefghijklmnopqrstuvwxyz0123456789"[I % 36]);
        const std::string Credentials = "user:" + Password;
        ASSERT_EQ(Credentials.size(), C.Length);
        const std::string Field = C.Proxy ? "Proxy-Authorization: Basic " : "Authorization: Basic ";
        if (C.Proxy) {
            Client.SetProxyAuthorization(true);
            Client.SetProxyUserName("user");
            Client.SetProxyPassword(Password);
        } else {
            Client.SetAuthorization(true);
            Client.SetUserName("user");
            Client.SetPassword(Password);
        }
        const std::string Line = LineAfter(Exchange(Client, "GET", false, "/"), Field);
        ASSERT_TRUE(Line.starts_with(Field)) << Line;
        const std::string Encoded = Line.substr(Field.size());
        const std::string Decoded = DecodeGroups(Encoded);
        if (Field.size() + (C.Length + 2) / 3 * 4 <= 255) {
            EXPECT_EQ(Decoded, Credentials);
        } else {
            EXPECT_EQ(Line.size(), 255u);
            EXPECT_TRUE(Credentials.starts_with(Decoded)) << Decoded;
            EXPECT_GE(Decoded.size(), 168u);
        }
    }
}

// Bytes a request line cannot hold go percent-encoded in the target, directly
// and through a proxy; "%" and everything else go as typed, and the POST body
// goes exactly as it was written.
TEST_F(MshttpRequestTest, TargetCarriesBlanksControlsAndHighBytesPercentEncoded) {
    struct EncodingCase {
        const char* Name;
        std::string Method;
        bool ThroughProxy;
        std::string Target;
        std::string Body;
        std::string FirstLine;
    };
    const EncodingCase Cases[] = {
        {"blank in the query", "GET", false, "/x?a=1 b", "", "GET /x?a=1%20b HTTP/1.1"},
        {"percent and reserved bytes as typed, the fragment left out", "GET", false,
         "/a%20b?c=%41&d=#e", "", "GET /a%20b?c=%41&d= HTTP/1.1"},
        {"CR LF and a field after it", "GET", false, "/x?a=1\r\nX-Injected: y", "",
         "GET /x?a=1%0D%0AX-Injected:%20y HTTP/1.1"},
        {"control, DEL and high bytes", "HEAD", false,
         std::string("/\x01\t\x1f\x7f\x80\xe9\xff", 8), "", "HEAD /%01%09%1F%7F%80%E9%FF HTTP/1.1"},
        {"NUL", "GET", false, std::string("/a\0b", 4), "", "GET /a%00b HTTP/1.1"},
        {"through a proxy", "GET", true, "HTTP://host/a b?c=\xe9", "",
         "GET HTTP://host/a%20b?c=%E9 HTTP/1.1"},
        {"POST target encoded, body as typed", "POST", false, "/f m", "a=1 b\r\n\xe9",
         "POST /f%20m HTTP/1.1"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        TmsHTTPClient Client;
        Client.GetPostStream()->Write(C.Body);
        const std::string Wire = Exchange(Client, C.Method, C.ThroughProxy, C.Target);
        EXPECT_EQ(Wire.substr(0, Wire.find("\r\n")), C.FirstLine);
        if (C.Method == "POST") {
            EXPECT_TRUE(Wire.ends_with("\r\n\r\n" + C.Body)) << Wire;
        }
    }
}

// The Host line names the port whenever it is not 80. The head goes out on a
// connection to the server, composed for the URL set after the connect.
TEST_F(MshttpRequestTest, HostLineNamesEveryPortButEighty) {
    struct HostCase {
        std::string Url;
        bool ThroughProxy;
        std::string HostLine;
    };
    const HostCase Cases[] = {
        {"HTTP://www.corvane.example/", false, "Host: www.corvane.example"},
        {"HTTP://www.corvane.example:80/", false, "Host: www.corvane.example"},
        {"HTTP://www.corvane.example:/", false, "Host: www.corvane.example"},
        {"HTTP://www.corvane.example:8080/", false, "Host: www.corvane.example:8080"},
        {"HTTP://www.corvane.example:40000/", false, "Host: www.corvane.example:40000"},
        {"HTTP://www.corvane.example:65535?q", false, "Host: www.corvane.example:65535"},
        {"HTTP://www.corvane.example:8080/", true, "Host: www.corvane.example:8080"},
        {"HTTP://www.corvane.example/", true, "Host: www.corvane.example"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Url + (C.ThroughProxy ? " through a proxy" : ""));
        const std::size_t Index = Server.Connections();
        Server.AddConnection(Script().ReadUntil("\r\n\r\n").WaitForClientClose());
        TmsHTTPClient Client;
        Client.SetTimeOut(10);
        if (C.ThroughProxy) {
            Client.SetProxy(ShortString("127.0.0.1:" + PortText()));
        } else {
            Client.SetURL("HTTP://127.0.0.1:" + PortText() + "/");
        }
        Client.Connect();
        Client.SetURL(C.Url);
        Client.SendRequest("GET");
        Client.Disconnect();
        ASSERT_TRUE(Server.WaitForFinished(Index, 10s));
        EXPECT_EQ(LineAfter(Server.Received(Index), "Host: "), C.HostLine);
    }
}

// A request that cannot be sent ends before any connect with a message that
// says why (and never shows a password); the next good request is then the
// server's first connection, and nothing of the refused one reached it.
TEST_F(MshttpRequestTest, RefusedRequestsEndBeforeAnyConnect) {
    struct RefusalCase {
        const char* Name;
        bool ThroughProxy;
        std::string Url; // "{server}" stands for 127.0.0.1 and the server's port
        std::function<void(TmsHTTPClient&)> Setup;
        std::string Message;
    };
    const RefusalCase Cases[] = {
        {"ftp", false, "ftp://{server}/", Nothing, "Only http:// and https:// URLs are supported"},
        {"ftp through a proxy", true, "ftp://www.corvane.example/", Nothing,
         "Only http:// and https:// URLs are supported"},
        {"user part", false, "http://user:secret@{server}/", Nothing,
         "User names and passwords in URLs are not supported"},
        {"user part through a proxy", true, "http://user:secret@www.corvane.example/", Nothing,
         "User names and passwords in URLs are not supported"},
        {"port out of range", false, "http://127.0.0.1:70000/", Nothing,
         "The port in the URL must be a number from 1 to 65535"},
        {"port that is no number", true, "http://www.corvane.example:abc/", Nothing,
         "The port in the URL must be a number from 1 to 65535"},
        {"line break in the host", false, "http://local\r\nX-Injected/", Nothing,
         "The server host \"local\\x0D\\x0AX-Injected\" cannot be used: it holds a control "
         "byte"},
        {"NUL in the host through a proxy", true, std::string("http://a\0b/", 11), Nothing,
         "The server host \"a\\x00b\" cannot be used: it holds a NUL byte"},
        {"line break in the user agent", false, "http://{server}/",
         [](TmsHTTPClient& C) { C.SetUserAgent("agent\r\nX-Injected: y"); },
         "Request not sent: its User-Agent line would hold a line break or NUL byte"},
        {"lone LF in the user agent of a POST", false, "http://{server}/",
         [](TmsHTTPClient& C) { C.SetUserAgent("agent\nX: y"); },
         "Request not sent: its User-Agent line would hold a line break or NUL byte"},
    };
    const std::vector<std::string> Methods = {"GET", "HEAD", "POST"};
    for (const auto& C : Cases) {
        for (const auto& Method : Methods) {
            SCOPED_TRACE(std::string(C.Name) + ", " + Method);
            TmsHTTPClient Client;
            Client.SetTimeOut(10);
            C.Setup(Client);
            if (C.ThroughProxy) Client.SetProxy(ShortString("127.0.0.1:" + PortText()));
            std::string Url = C.Url;
            if (const auto At = Url.find("{server}"); At != std::string::npos)
                Url.replace(At, 8, "127.0.0.1:" + PortText());
            Client.SetURL(Url);
            ombrel::test::ExpectRefusedBeforeConnect(
                Client,
                [&] {
                    if (Method == "GET") Client.Get();
                    if (Method == "HEAD") Client.Head();
                    if (Method == "POST") Client.Post();
                },
                C.Message);
        }
    }
    // Nothing above connected: the first connection the server sees is this.
    TmsHTTPClient Client;
    Exchange(Client, "GET", false, "/after");
    EXPECT_EQ(Server.Connections(), 1u);
    EXPECT_TRUE(Server.Received(0).starts_with("GET /after HTTP/1.1\r\n"));
    EXPECT_EQ(Server.Received(0).find("secret"), std::string::npos);
}

} // namespace

// ---------------------------------------------------------------------------
// The tunnel's head

namespace {

TEST(MshttpTunnelHeadTest, AsksForTheOriginWithTheProxysLinesOnly) {
    struct Case {
        const char* Name;
        std::string Url;
        bool ProxyLogin;
        std::string UserAgent;
        std::string Bytes;
    };
    const std::string Long(240, 'a');
    const Case Cases[] = {
        {"default port", "https://h.example/x", false, "",
         "CONNECT h.example:443 HTTP/1.1\r\nHost: h.example:443\r\n\r\n"},
        {"URL's port as a number", "https://h.example:$1F90/x", false, "Agent/1",
         "CONNECT h.example:8080 HTTP/1.1\r\nHost: h.example:8080\r\nUser-Agent: Agent/1\r\n\r\n"},
        {"IPv6 literal", "https://[::1]:8443/", false, "",
         "CONNECT [::1]:8443 HTTP/1.1\r\nHost: [::1]:8443\r\n\r\n"},
        {"the proxy's login", "https://h.example/", true, "",
         "CONNECT h.example:443 HTTP/1.1\r\nHost: h.example:443\r\nProxy-Authorization: Basic "
         "cHU6cHM=\r\n\r\n"},
        // Only the Host line is cut to 255 bytes; the request line is whole.
        {"long name", "https://" + Long + ".example:8443/", false, "",
         "CONNECT " + Long + ".example:8443 HTTP/1.1\r\n" +
             ("Host: " + Long + ".example:8443").substr(0, 255) + "\r\n\r\n"},
    };
    for (const Case& C : Cases) {
        TmsHTTPClient Client;
        Client.SetProxy(ShortString("proxy.example:3128"));
        Client.SetURL(C.Url);
        Client.SetProxyAuthorization(C.ProxyLogin);
        Client.SetProxyUserName("pu");
        Client.SetProxyPassword("ps");
        Client.SetAuthorization(true);
        Client.SetUserName("origin-user");
        Client.SetUserAgent(C.UserAgent);
        EXPECT_EQ(Client.ComposeTunnelHead().Bytes(), C.Bytes) << C.Name;
    }
}

TEST(MshttpTunnelHeadTest, RefusesALineBreakBeforeAnythingIsSent) {
    TmsHTTPClient Client;
    Client.SetProxy(ShortString("proxy.example:3128"));
    Client.SetURL("https://h.example/");
    Client.SetUserAgent("Agent\r\nX-Injected: 1");
    try {
        Client.ComposeTunnelHead();
        ADD_FAILURE() << "nothing raised";
    } catch (const EmsError& E) {
        EXPECT_STREQ(E.what(),
                     "Request not sent: the tunnel request would hold a line break or NUL byte");
    }
}

} // namespace
