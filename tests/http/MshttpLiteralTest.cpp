// IPv6 literals in URLs and as the proxy: how the host, port and Host line
// are split from them, the refusal of a malformed one before any connect,
// and the bytes of requests to a server listening on ::1.
#include "http/mshttp.h"
#include "http/msurl.h"
#include "net/Msexcept.h"
#include "net/Mswsock.h"
#include "platform/rtl/ShortString.h"
#include "tests/support/Ipv6.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

using namespace std::chrono_literals;
using ombrel::test::Script;
using ombrel::test::ScriptedServer;
using ombrel::test::SocketServicesTest;

namespace {

// Checks IPv6 literals in stages: whether a text is one, how the client splits URLs and proxies
// that hold one, which malformed ones it refuses, and what it sends to a server on ::1. The first
// three tests only parse and use no socket fixture, while the request tests do. Setting a URL or
// proxy never raises in these tests; a malformed one surfaces as an exception from Get, before the
// connecting event.
TEST(MsurlLiteralTest, TellsIPv6LiteralsFromOtherText) {
    // A literal has eight groups of one to four hex digits, and a single "::" may stand for one or
    // more of them. So "1:2:3:4:5:6:7::" passes with seven groups, and the same with an eighth
    // fails. A dotted IPv4 part counts as two groups and must come last, with four numbers up to
    // 255 and no leading zero. A zone such as "%eth0" is not accepted.
    const struct {
        std::string Text;
        bool Literal;
    } Cases[] = {
        {"::1", true},
        {"::", true},
        {"2001:db8::1", true},
        {"2001:DB8:0:0:0:0:0:1", true},
        {"1:2:3:4:5:6:7::", true},
        {"::ffff:127.0.0.1", true},
        {"1:2:3:4:5:6:1.2.3.4", true},
        {"fe80::1:2", true},
        {"::g", false},
        {"1:2:3:4:5:6:7:8:9", false},
        {"1:2:3:4:5:6:7", false},
        {"1:2:3:4:5:6:7:8::", false},
        {"1::2::3", false},
        {":::1", false},
        {"12345::1", false},
        {"::1.2.3", false},
        {"::1.2.3.256", false},
        {"::01.2.3.4", false},
        {"1.2.3.4::", false},
        {"fe80::1%eth0", false},
        {"", false},
        {"127.0.0.1", false},
        {"host", false},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Text);
        EXPECT_EQ(IsIPv6Literal(C.Text), C.Literal);
    }
}

// The URL split: the host keeps its brackets, the port follows the "]";
// through a proxy the host is kept whole, port included.
TEST(MshttpLiteralTest, SplitsABracketedHostFromItsPort) {
    const struct {
        std::string Url;
        bool ThroughProxy;
        std::string Host;
        int16_t Port;
        std::string Path;
    } Cases[] = {
        {"http://[::1]:8080/path", false, "[::1]", 8080, "/path"},
        {"http://[::1]/", false, "[::1]", 80, "/"},
        {"http://[::1]:/", false, "[::1]", 80, "/"},
        {"https://[2001:db8::1]/", false, "[2001:db8::1]", 443, "/"},
        {"https://[2001:db8::1]:8443?q", false, "[2001:db8::1]", 8443, "/?q"},
        {"http://[::ffff:127.0.0.1]:81/a", false, "[::ffff:127.0.0.1]", 81, "/a"},
        {"http://[::1]:8080/path", true, "[::1]:8080", 80, "/path"},
        {"https://[2001:db8::1]/", true, "[2001:db8::1]", 443, "/"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Url + (C.ThroughProxy ? " through a proxy" : ""));
        TmsHTTPClient Client;
        // The proxy has to be known before SetURL splits the URL. Its name is never looked up,
        // because the test only sets and reads values.
        if (C.ThroughProxy) Client.SetProxy(ShortString("proxy.corvane.example:3128"));
        Client.SetURL(C.Url);
        EXPECT_EQ(Client.GetURLError(), "");
        EXPECT_EQ(Client.GetHost().str(), C.Host);
        EXPECT_EQ(Client.GetPort(), C.Port);
        EXPECT_EQ(Client.GetPath(), C.Path);
    }
}

// The proxy as an IPv6 literal, bracketed or bare, with or without a port.
TEST(MshttpLiteralTest, SplitsAnIPv6ProxyFromItsPort) {
    const struct {
        std::string Proxy;
        std::string Name;
        int16_t Port;
    } Cases[] = {
        {"[::1]:3128", "[::1]", 3128},
        {"[::1]", "[::1]", 0},
        {"::1", "::1", 0},
        {"2001:db8::1", "2001:db8::1", 0},
        {"[2001:db8::1]:8080", "[2001:db8::1]", 8080},
        {"127.0.0.1:3128", "127.0.0.1", 3128},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Proxy);
        TmsHTTPClient Client;
        Client.SetProxy(ShortString(C.Proxy));
        EXPECT_EQ(Client.GetProxy().str(), C.Name);
        EXPECT_EQ(Client.GetProxyPort(), C.Port);
    }
}

// Adds nothing to its base but gives the tests that make requests a suite name of their own.
class MshttpLiteralRequestTest : public SocketServicesTest {};

// A malformed literal, in the URL or as the proxy, is refused with a
// message before any connect.
TEST_F(MshttpLiteralRequestTest, MalformedLiteralsAreRefusedBeforeAnyConnect) {
    // An empty Proxy means that none is set. A malformed URL host is refused even when a valid
    // proxy would take the connection, and the message says whether the server or the proxy host
    // is at fault.
    const struct {
        std::string Url;
        std::string Proxy;
        std::string Message;
    } Cases[] = {
        {"http://[::1/", "",
         "The server host \"[::1\" cannot be used: its IPv6 address has no closing \"]\""},
        {"http://[::g]/", "",
         "The server host \"[::g]\" cannot be used: it is not an IPv6 address"},
        {"http://[::1]x/", "",
         "The server host \"[::1]x\" cannot be used: only a \":\" and a port may follow its \"]\""},
        {"http://[]/", "", "The server host \"[]\" cannot be used: it is not an IPv6 address"},
        {"http://[127.0.0.1]/", "",
         "The server host \"[127.0.0.1]\" cannot be used: it is not an IPv6 address"},
        {"http://[::1]:0/", "", "The port in the URL must be a number from 1 to 65535"},
        {"http://[::1]:x/", "", "The port in the URL must be a number from 1 to 65535"},
        {"http://[::1/", "127.0.0.1:3128",
         "The server host \"[::1\" cannot be used: its IPv6 address has no closing \"]\""},
        {"http://127.0.0.1/", "[::g]:3128",
         "The proxy host \"[::g]\" cannot be used: it is not an IPv6 address"},
        {"http://127.0.0.1/", "[::1",
         "The proxy host \"[::1\" cannot be used: its IPv6 address has no closing \"]\""},
        {"http://127.0.0.1/", "::g",
         "The proxy host \"::g\" cannot be used: it is not an IPv6 address"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Url + " proxy " + C.Proxy);
        TmsHTTPClient Client;
        Client.SetTimeOut(10);
        if (!C.Proxy.empty()) Client.SetProxy(ShortString(C.Proxy));
        Client.SetURL(C.Url);
        // Set by the connecting event, which must not fire for a refused request.
        bool Connecting = false;
        Client.SetOnConnecting([&](TObject*) { Connecting = true; });
        // Stays in place if Get returns normally, so a request that was wrongly accepted fails the
        // comparison with a readable text.
        std::string Message = "(nothing raised)";
        try {
            Client.Get();
        } catch (const EmsError& E) {
            Message = E.message();
        }
        EXPECT_EQ(Message, C.Message);
        EXPECT_FALSE(Connecting);
        // The client must be left without a socket after the refusal.
        EXPECT_EQ(Client.GetSocket(), INVALID_SOCKET);
    }
}

// Requests to a server on ::1, directly and with it as the proxy, bracketed
// and bare: the bytes as sent, the Host line keeping the brackets.
TEST_F(MshttpLiteralRequestTest, SendsBracketedHostLinesToAServerOnIPv6) {
    // Comes before the server is created, since that one has to listen on an IPv6 address.
    OMBREL_REQUIRE_IPV6();
    ScriptedServer Server(AF_INET6);
    const std::string P = std::to_string(Server.Port());
    // The Host line repeats the literal as typed, so "[0:0:0:0:0:0:0:1]" is not shortened to
    // "[::1]". It carries a port only if the URL does. Through the proxy the request line holds
    // the whole URL, and the proxy's own address appears nowhere in the head. There is no
    // User-Agent line because no agent is set here.
    const struct {
        std::string Url;
        std::string Proxy;
        std::string Head;
    } Cases[] = {
        {"http://[::1]:" + P + "/path?q=1", "",
         "GET /path?q=1 HTTP/1.1\r\nHost: [::1]:" + P +
             "\r\nAccept: */*\r\nConnection: close\r\n\r\n"},
        {"http://[0:0:0:0:0:0:0:1]:" + P + "/", "",
         "GET / HTTP/1.1\r\nHost: [0:0:0:0:0:0:0:1]:" + P +
             "\r\nAccept: */*\r\nConnection: close\r\n\r\n"},
        {"http://[2001:db8::1]:8080/x", "[::1]:" + P,
         "GET http://[2001:db8::1]:8080/x HTTP/1.1\r\nHost: [2001:db8::1]:8080\r\nAccept: "
         "*/*\r\nConnection: close\r\n\r\n"},
        {"http://[2001:db8::1]/x", "::1",
         "GET http://[2001:db8::1]/x HTTP/1.1\r\nHost: [2001:db8::1]\r\nAccept: */*\r\nConnection: "
         "close\r\n\r\n"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Url + " proxy " + C.Proxy);
        // Read before the script is added, so that it is the index of this row's connection; the
        // server is shared by all rows.
        const std::size_t Index = Server.Connections();
        Server.AddConnection(Script()
                                 .ReadUntil("\r\n\r\n")
                                 .Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
                                 .Close());
        TmsHTTPClient Client;
        Client.SetTimeOut(10);
        if (!C.Proxy.empty()) Client.SetProxy(ShortString(C.Proxy));
        // A bare proxy has no port of its own here: the server's goes with it.
        if (C.Proxy == "::1") Client.SetProxyPort(static_cast<int16_t>(Server.Port()));
        Client.SetURL(C.Url);
        EXPECT_EQ(Client.Get(), 200);
        ASSERT_TRUE(Server.WaitForFinished(Index, 10s));
        // A GET has no body, so the head is all that the server may have recorded. The real port
        // is already part of the expected text.
        EXPECT_EQ(Server.Received(Index), C.Head);
        EXPECT_TRUE(Server.Errors().empty());
    }
}

} // namespace
