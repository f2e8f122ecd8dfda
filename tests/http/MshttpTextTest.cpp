// Text beyond ASCII on the wire: UTF-8 paths, queries and form bodies
// percent-encoded, host names as their IDNA A-labels in the lookup and the
// Host line, the fragment kept home, port forms read as numbers; and the
// hosts a request cannot carry, refused before any connect. Directly and
// through a proxy (the scripted server playing it).
#include "http/mshttp.h"
#include "http/msurl.h"
#include "platform/rtl/ShortString.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"
#include "tests/support/StandInResolver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

using namespace std::chrono_literals;
using ombrel::test::Script;
using ombrel::test::ScriptedServer;
using ombrel::test::SocketServicesTest;
using ombrel::test::StandInResolver;
using Answer = ombrel::test::StandInResolver::Answer;

namespace {

// The literal is split after \xBC because a hexadecimal escape takes in each hexadecimal digit
// that follows it, and the "c" of "cher" is one.
const std::string kBucher = "b\xC3\xBC"
                            "cher.example";
const std::string kBucherAce = "xn--bcher-kva.example";
// Five characters of three UTF-8 bytes each. Percent-encoded, the 15 bytes become the 45
// characters of kKonnichiwaSent, "%" and two upper-case digits for each byte.
const std::string kKonnichiwa = "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF";
const std::string kKonnichiwaSent = "%E3%81%93%E3%82%93%E3%81%AB%E3%81%A1%E3%81%AF";

// GoogleTest builds a new fixture object for each test, so connection indexes and lookup counts
// start afresh in each one.
class MshttpTextTest : public SocketServicesTest {
protected:
    std::string PortText() const { return std::to_string(Server.Port()); }

    // Replaces {port} by the server's port and {hexport} by it as "$" and
    // hexadecimal digits.
    std::string WithPort(std::string Text) const {
        // "$", at most four digits (65535 is FFFF) and the terminator need 6 of the 16 bytes. Port
        // 8080 gives "$1F90".
        char Hex[16];
        std::snprintf(Hex, sizeof Hex, "$%X", static_cast<unsigned>(Server.Port()));
        // After a replacement the search resumes where the inserted text begins. That ends because
        // neither a decimal port nor the "$" form holds a mark.
        for (const auto& [Mark, By] :
             {std::pair<std::string, std::string>{"{port}", PortText()}, {"{hexport}", Hex}})
            for (auto At = Text.find(Mark); At != std::string::npos; At = Text.find(Mark, At))
                Text.replace(At, Mark.size(), By);
        return Text;
    }

    ScriptedServer Server;
    StandInResolver Resolver;
};

// Each case queues one scripted connection, sends one request to it and compares the bytes the
// server received with the expected request line, Host line and body.
TEST_F(MshttpTextTest, UnicodeGoesAsUtf8PercentEncodedAndHostsAsALabels) {
    struct WireCase {
        const char* Name;
        bool ThroughProxy;
        // May hold the marks that WithPort fills in, since the server's port is known only at run
        // time.
        std::string Url;
        std::string Method;
        std::string Body; // written to PostStream as a caller fills it
        std::string FirstLine;
        std::string HostLine;
        // Empty skips the lookup check. In the proxy cases the host name travels in the request
        // line, and the connection goes to the proxy's dotted address.
        std::string LookedUp; // the name the lookup was asked for (a dotted address needs none)
    };
    // Port forms come out in plain decimal: ":$1F90" and ":08080" are both sent as ":8080".
    // Through a proxy the scheme keeps its typed case, and an empty path becomes "/", also when a
    // query follows the host directly. The POST bodies are encoded by the case itself, because the
    // client is expected to send them as written.
    const WireCase Cases[] = {
        {"path and query", false, "http://127.0.0.1:{port}/caf\xC3\xA9?q=" + kKonnichiwa, "GET", "",
         "GET /caf%C3%A9?q=" + kKonnichiwaSent + " HTTP/1.1", "Host: 127.0.0.1:{port}", ""},
        {"host", false, "http://" + kBucher + ":{port}/x", "GET", "", "GET /x HTTP/1.1",
         "Host: " + kBucherAce + ":{port}", kBucherAce},
        {"fragment", false, "http://127.0.0.1:{port}/x?a=1#secret", "HEAD", "",
         "HEAD /x?a=1 HTTP/1.1", "Host: 127.0.0.1:{port}", ""},
        {"port in hexadecimal", false, "http://127.0.0.1:{hexport}/", "GET", "", "GET / HTTP/1.1",
         "Host: 127.0.0.1:{port}", ""},
        {"form body", false, "http://127.0.0.1:{port}/f\xC3\xA9", "POST",
         PercentEncodedQuery("emoji=\xF0\x9F\x9A\x80&q=" + kKonnichiwa), "POST /f%C3%A9 HTTP/1.1",
         "Host: 127.0.0.1:{port}", ""},
        {"path, query and host through a proxy", true,
         "http://" + kBucher + "/caf\xC3\xA9?q=" + kKonnichiwa + "#top", "GET", "",
         "GET http://" + kBucherAce + "/caf%C3%A9?q=" + kKonnichiwaSent + " HTTP/1.1",
         "Host: " + kBucherAce, ""},
        {"query right after the host through a proxy", true, "HTTP://" + kBucher + "?q=\xC3\xA9",
         "GET", "", "GET HTTP://" + kBucherAce + "/?q=%C3%A9 HTTP/1.1", "Host: " + kBucherAce, ""},
        {"fragment through a proxy", true, "HTTP://www.corvane.example#secret", "GET", "",
         "GET HTTP://www.corvane.example/ HTTP/1.1", "Host: www.corvane.example", ""},
        {"port forms through a proxy", true, "http://www.corvane.example:$1F90/x", "GET", "",
         "GET http://www.corvane.example:8080/x HTTP/1.1", "Host: www.corvane.example:8080", ""},
        {"form body through a proxy", true, "http://" + kBucher + ":08080/", "POST",
         PercentEncodedQuery("e=\xC3\xA9 #1"), "POST http://" + kBucherAce + ":8080/ HTTP/1.1",
         "Host: " + kBucherAce + ":8080", ""},
    };
    // Only the A-label is given the server's address, so the direct "host" case depends on the
    // client asking for that form of the name.
    Resolver.Set(kBucherAce, Answer{{"127.0.0.1"}});
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        // The number of connections so far is the index of the next one. It must be read before
        // the request, which raises the count.
        const std::size_t Index = Server.Connections();
        Script S;
        S.ReadUntil("\r\n\r\n");
        // The body has to be read before the reply and the close. Otherwise it would be missing
        // from the recorded bytes that the POST checks look at.
        if (!C.Body.empty()) S.ReadBytes(C.Body.size());
        S.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok").Close();
        // Queued before the request starts, so the script is there when the client connects.
        Server.AddConnection(S);

        TmsHTTPClient Client;
        Client.SetTimeOut(10);
        if (C.ThroughProxy) Client.SetProxy(ShortString("127.0.0.1:" + PortText()));
        // The proxied URLs hold no mark and pass through unchanged; there the server's port
        // appears in the proxy setting instead.
        Client.SetURL(WithPort(C.Url));
        Client.GetPostStream()->Write(C.Body);
        // Taken before the request, so the check below counts this case's lookups alone, whatever
        // earlier cases asked for.
        const int LookupsBefore = Resolver.Asked(C.LookedUp);
        // Stays 0 when the method matches none of the three calls, so a mistyped case fails the
        // status check.
        int32_t Status = 0;
        if (C.Method == "GET") Status = Client.Get();
        if (C.Method == "HEAD") Status = Client.Head();
        if (C.Method == "POST") Status = Client.Post();
        EXPECT_EQ(Status, 200);
        // An assertion rather than an expectation: what was received is complete only once the
        // connection has finished. A timeout ends the whole test, with the remaining cases.
        ASSERT_TRUE(Server.WaitForFinished(Index, 10s));
        const std::string Wire = Server.Received(Index);
        EXPECT_EQ(Wire.substr(0, Wire.find("\r\n")), WithPort(C.FirstLine));
        // The line ends on both sides make this a match of the whole line, so a longer port or
        // another field ending in the same text does not pass.
        EXPECT_NE(Wire.find("\r\n" + WithPort(C.HostLine) + "\r\n"), std::string::npos) << Wire;
        if (!C.LookedUp.empty()) {
            EXPECT_EQ(Resolver.Asked(C.LookedUp), LookupsBefore + 1);
        }
        // Everything sent is ASCII: nothing was replaced, everything encoded.
        EXPECT_FALSE(HasNonAscii(Wire)) << Wire;
        // The length is that of the encoded text: "e=\xC3\xA9 #1" becomes "e=%C3%A9%20%231", 15
        // bytes.
        if (C.Method == "POST") {
            EXPECT_NE(Wire.find("\r\nContent-Length: " + std::to_string(C.Body.size()) + "\r\n"),
                      std::string::npos);
            // The body follows the blank line byte for byte. A second encoding would turn its "%"
            // into "%25" and fail here.
            EXPECT_TRUE(Wire.ends_with("\r\n\r\n" + C.Body)) << Wire;
        }
    }
}

TEST_F(MshttpTextTest, AProxyNameOutsideAsciiIsLookedUpAsItsALabel) {
    Resolver.Set("xn--prxy-hra.example", Answer{{"127.0.0.1"}});
    Server.AddConnection(Script().ReadUntil("\r\n\r\n").Send("HTTP/1.1 204 No\r\n\r\n").Close());
    TmsHTTPClient Client;
    Client.SetTimeOut(10);
    // The port is split off and the name converted when the proxy is set, before any request, as
    // the two getters show.
    Client.SetProxy(ShortString("pr\xC3\xB8xy.example:" + PortText()));
    EXPECT_EQ(Client.GetProxy().str(), "xn--prxy-hra.example");
    // The expected port is narrowed to a signed 16-bit number, so one above 32767 is compared as a
    // negative value: 50000 becomes -15536.
    EXPECT_EQ(Client.GetProxyPort(), static_cast<int16_t>(Server.Port()));
    Client.SetURL("http://www.corvane.example/");
    EXPECT_EQ(Client.Get(), 204);
    // One lookup, for the proxy's name. The server host goes to the proxy inside the absolute URL
    // of the request line.
    EXPECT_EQ(Resolver.Asked("xn--prxy-hra.example"), 1);
    ASSERT_TRUE(Server.WaitForFinished(0, 10s));
    EXPECT_TRUE(Server.Received(0).starts_with("GET http://www.corvane.example/ HTTP/1.1\r\n"));
}

// Hosts that a Host line or a lookup cannot carry end the request before
// any connect (and any lookup), with a message that names them.
TEST_F(MshttpTextTest, HostsThatCannotBeCarriedEndTheRequestBeforeAnyConnect) {
    struct RefusalCase {
        const char* Name;
        std::string Proxy; // empty: direct
        std::string Url;
        std::string Message;
    };
    const std::string Proxy = "127.0.0.1:{port}";
    // The NUL case passes its length, 22, because a string built from a plain literal would end at
    // the NUL. The 254-byte host is quoted as its first 64 bytes and "...", while the length in
    // parentheses is the full one.
    const RefusalCase Cases[] = {
        {"blank in the server host", "", "http://a b.example/",
         "The server host \"a b.example\" cannot be used: it holds a blank"},
        {"backslash in the server host", Proxy, "http://a\\b.example/",
         "The server host \"a\\b.example\" cannot be used: it holds a \"\\\""},
        {"server host of 254 bytes", Proxy, "http://" + std::string(254, 'h') + "/",
         "The server host \"" + std::string(64, 'h') +
             "...\" cannot be used: it is longer than 253 bytes (254)"},
        {"a character IDNA disallows, directly", "",
         "http://good\xE2\x82\xAC"
         "evil.example/",
         "The server host \"good\xE2\x82\xAC"
         "evil.example\" cannot be used: it is not a valid international domain name (string "
         "contains a disallowed character)"},
        {"a character IDNA disallows, through a proxy", Proxy,
         "http://good\xE2\x82\xAC"
         "evil.example/",
         "The server host \"good\xE2\x82\xAC"
         "evil.example\" cannot be used: it is not a valid international domain name (string "
         "contains a disallowed character)"},
        {"NUL in the proxy host", std::string("127.0.0.1\0.evil:{port}", 22),
         "http://www.corvane.example/",
         "The proxy host \"127.0.0.1\\x00.evil\" cannot be used: it holds a NUL byte"},
        {"blank in the proxy host", "127.0.0.1 x:{port}", "http://www.corvane.example/",
         "The proxy host \"127.0.0.1 x\" cannot be used: it holds a blank"},
        {"@ in the proxy host", "user@127.0.0.1:{port}", "http://www.corvane.example/",
         "The proxy host \"user@127.0.0.1\" cannot be used: it holds an \"@\""},
        {"proxy host IDNA disallows",
         "pr\xE2\x82\xAC"
         "xy:{port}",
         "http://www.corvane.example/",
         "The proxy host \"pr\xE2\x82\xAC"
         "xy\" cannot be used: it is not a valid international domain name (string contains a "
         "disallowed character)"},
    };
    for (const auto& C : Cases) {
        // Nine cases with three methods give 27 requests, showing that the check does not depend
        // on the method.
        for (const char* Method : {"GET", "HEAD", "POST"}) {
            SCOPED_TRACE(std::string(C.Name) + ", " + Method);
            TmsHTTPClient Client;
            Client.SetTimeOut(10);
            // Setting the proxy and the URL happens outside the try block, so an exception from
            // either would fail the test: the refusal has to come from the request itself.
            if (!C.Proxy.empty()) Client.SetProxy(ShortString(WithPort(C.Proxy)));
            Client.SetURL(C.Url);
            bool Connecting = false;
            Client.SetOnConnecting([&](TObject*) { Connecting = true; });
            // Matches none of the expected messages, so a request that raises nothing shows up as
            // a readable mismatch.
            std::string Message = "(nothing raised)";
            try {
                if (std::string(Method) == "GET") Client.Get();
                if (std::string(Method) == "HEAD") Client.Head();
                if (std::string(Method) == "POST") Client.Post();
            } catch (const EmsError& E) {
                Message = E.message();
            }
            EXPECT_EQ(Message, C.Message);
            EXPECT_FALSE(Connecting);
        }
    }
    // Checked once after all the rounds: a single lookup or connection in any of them would leave
    // these totals above zero.
    EXPECT_EQ(Resolver.AskedInAll(), 0);
    EXPECT_EQ(Server.Connections(), 0u);
}

} // namespace
