// HTTPS in the HTTP client against real peers on loopback: nginx with TLS
// and certificates made by a test authority, the bad certificates, a TLS
// origin that ends its connections with and without a close notice, hostile
// peers that do not speak TLS properly, and tunnels through tinyproxy and
// Squid.
#include "http/mshttp.h"
#include "net/MsTLS.h"
#include "net/Mswsock.h"
#include "platform/rtl/ShortString.h"
#include "tests/support/EventLoop.h"
#include "tests/support/Peers.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"
#include "tests/support/TestAuthority.h"
#include "tests/support/TlsWorld.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace ombrel::test;

namespace {

class MshttpTLSTest : public SocketServicesTest {
protected:
    static void SetUpTestSuite() {
        SocketServicesTest::SetUpTestSuite();
        try {
            World = new TlsWorld();
        } catch (const std::exception& E) {
            StartError = E.what();
        }
    }
    static void TearDownTestSuite() {
        delete World;
        World = nullptr;
        SocketServicesTest::TearDownTestSuite();
    }
    void SetUp() override {
        ASSERT_TRUE(StartError.empty()) << StartError;
        Client.SetTimeOut(20);
        Client.SetUserAgent("Corvane Ombrel/1.00.win32");
        Client.SetOnDataSent([this](TObject*, const char* Data, int32_t Count) {
            Sent.append(Data, static_cast<std::size_t>(Count));
        });
    }
    void TearDown() override { Client.Disconnect(); }

    static std::string SiteUrl(const std::string& Site, const std::string& Path,
                               const std::string& Host = "localhost") {
        return "https://" + Host + ":" + std::to_string(World->Nginx->Port(Site)) + Path;
    }
    static std::string OriginUrl(const std::string& Path) {
        return "https://localhost:" + std::to_string(World->OriginPort) + Path;
    }
    // The message the last call raised, or "(nothing raised)".
    template <typename F> std::string Outcome(F Call) {
        try {
            Call();
        } catch (const std::exception& E) {
            return E.what();
        }
        return "(nothing raised)";
    }

    static inline TlsWorld* World = nullptr;
    static inline std::string StartError;
    TmsHTTPClient Client;
    std::string Sent;
};

TEST_F(MshttpTLSTest, GetOverTLSFetchesTheFileAndRecordsTheSession) {
    Client.SetURL(SiteUrl("good", "/blob.bin"));
    EXPECT_EQ(Client.Get(), 200);
    EXPECT_TRUE(Client.GetResponseStream()->ToString() == std::string(300000, 'z'));
    const TmsTLSInfo& Tls = Client.GetTLSInfo();
    EXPECT_TRUE(Tls.Used);
    EXPECT_TRUE(Tls.HandshakeDone);
    EXPECT_TRUE(Tls.Verified) << Tls.Problem;
    EXPECT_TRUE(Tls.Version == "TLSv1.3" || Tls.Version == "TLSv1.2") << Tls.Version;
    EXPECT_FALSE(Tls.Cipher.empty());
    EXPECT_EQ(Tls.Alpn, "http/1.1");
    ASSERT_EQ(Tls.Chain.size(), 2u);
    EXPECT_EQ(Tls.Chain[0].Subject, "CN=localhost,O=Corvane Tests");
    EXPECT_EQ(Tls.Chain[0].Issuer, "CN=Ombrel Test Intermediate,O=Corvane Tests");
    EXPECT_EQ(Tls.Chain[0].AltNames, (std::vector<std::string>{"DNS:localhost", "IP:127.0.0.1"}));
    EXPECT_EQ(Tls.Chain[0].Sha256.size(), 32u * 3 - 1);
    EXPECT_EQ(Tls.Chain[1].Subject, "CN=Ombrel Test Intermediate,O=Corvane Tests");
    // nginx ends a "Connection: close" answer with its close notice.
    EXPECT_FALSE(Tls.EndedWithoutCloseNotify);
}

TEST_F(MshttpTLSTest, HeadAndPostOverTLS) {
    Client.SetURL(SiteUrl("good", "/hello"));
    EXPECT_EQ(Client.Head(), 200);
    Client.GetPostStream()->Write("a=1");
    Client.SetURL(SiteUrl("good", "/hello"));
    // nginx answers a POST to a "return" location as it answers a GET.
    EXPECT_EQ(Client.Post(), 200);
    EXPECT_EQ(Client.GetResponseStream()->ToString(), "hello over TLS\n");
}

// The request the origin got, byte for byte, comes back as the body.
TEST_F(MshttpTLSTest, RequestsOverTLSAreByteExact) {
    const std::string Port = std::to_string(World->OriginPort);
    Client.SetURL(OriginUrl("/length"));
    EXPECT_EQ(Client.Get(), 200);
    EXPECT_EQ(Client.GetResponseStream()->ToString(),
              "GET /length HTTP/1.1\r\n"
              "Host: localhost:" +
                  Port +
                  "\r\n"
                  "Accept: */*\r\n"
                  "User-Agent: Corvane Ombrel/1.00.win32\r\n"
                  "Connection: close\r\n\r\n");
    EXPECT_EQ(Sent, Client.GetResponseStream()->ToString());
}

struct BadCertificateCase {
    const char* Site;
    const char* Host;
    std::string Message;
};

TEST_F(MshttpTLSTest, BadCertificatesEndTheRequestBeforeAnyRequestByte) {
    const BadCertificateCase Cases[] = {
        {"expired", "localhost", "The server's certificate expired on " + DateFromNow(-2)},
        {"not yet valid", "localhost",
         "The server's certificate is not valid before " + DateFromNow(3)},
        {"self-signed", "localhost", "The server's certificate is self-signed"},
        {"unknown authority", "localhost",
         "The server's certificate is issued by Other CA, an authority this system does not "
         "trust"},
        {"wrong host", "localhost", "The server's certificate is for other.example, not localhost"},
        {"missing intermediate", "localhost",
         "The server's certificate is not issued by an authority this system trusts (issuer: "
         "Ombrel Test Intermediate)"},
        {"no IP entry", "127.0.0.1", "The server's certificate is for localhost, not 127.0.0.1"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Site);
        for (const bool Verify : {true, false}) {
            Sent.clear();
            Client.SetVerifyCertificates(Verify);
            Client.SetURL(SiteUrl(C.Site, "/hello", C.Host));
            if (Verify) {
                EXPECT_EQ(Outcome([&] { Client.Get(); }), C.Message);
                EXPECT_EQ(Sent, "");
                EXPECT_EQ(Client.GetSocket(), INVALID_SOCKET);
            } else {
                // Unverified, the request goes and the reason is kept.
                EXPECT_EQ(Client.Get(), 200);
                EXPECT_EQ(Client.GetResponseStream()->ToString(), "hello over TLS\n");
            }
            EXPECT_TRUE(Client.GetTLSInfo().HandshakeDone);
            EXPECT_FALSE(Client.GetTLSInfo().Verified);
            EXPECT_EQ(Client.GetTLSInfo().Problem, C.Message);
        }
    }
    // An IP literal with its IP entry verifies.
    Client.SetVerifyCertificates(true);
    Client.SetURL(SiteUrl("good", "/hello", "127.0.0.1"));
    EXPECT_EQ(Client.Get(), 200);
    EXPECT_TRUE(Client.GetTLSInfo().Verified);
}

// A body that ends with the connection is whole only when the close notice
// came first; a counted or chunked body that came whole is complete.
TEST_F(MshttpTLSTest, TheEndOfTheConnectionAndTheCloseNotice) {
    struct EndCase {
        const char* Path;
        bool EndedByClose;
        bool WithoutNotice;
        std::string Error;
    };
    const EndCase Cases[] = {
        // A whole counted or chunked body is not read past, so its end is
        // never looked for.
        {"/length", false, false, ""},
        {"/chunked", false, false, ""},
        {"/eof-cut", true, true, ""},
        {"/eof-notify", true, false, ""},
        {"/length-short", false, true, "The server closed the connection after "},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Path);
        Client.SetURL(OriginUrl(C.Path));
        const std::string Raised = Outcome([&] { Client.Get(); });
        if (C.Error.empty()) {
            EXPECT_EQ(Raised, "(nothing raised)");
            EXPECT_EQ(Client.GetResponseStream()->ToString().substr(0, 4), "GET ");
        } else {
            EXPECT_EQ(Raised.substr(0, C.Error.size()), C.Error);
        }
        EXPECT_EQ(Client.BodyEndedByClose(), C.EndedByClose);
        EXPECT_EQ(Client.GetTLSInfo().EndedWithoutCloseNotify, C.WithoutNotice);
    }
}

TEST_F(MshttpTLSTest, OldVersionsAndHugeChainsAreRefusedClearly) {
    Client.SetURL(SiteUrl("old versions only", "/hello"));
    EXPECT_EQ(Outcome([&] { Client.Get(); }),
              "The server offers only TLS versions older than 1.2, which are not accepted");
    EXPECT_EQ(Sent, "");
    Client.SetURL(SiteUrl("huge chain", "/hello"));
    EXPECT_EQ(Outcome([&] { Client.Get(); }),
              "The server sent a certificate chain larger than the limit of 100 KiB");
    EXPECT_EQ(Sent, "");
    // The next request works.
    Client.SetURL(SiteUrl("good", "/hello"));
    EXPECT_EQ(Client.Get(), 200);
}

// Servers that do not speak TLS as they should, scripted: each ends with a
// clear message, nothing of the request reaches them, and the next request
// works.
TEST_F(MshttpTLSTest, HostilePeersEndWithAClearMessage) {
    struct HostileCase {
        const char* Name;
        Script Play;
        std::string Message;
    };
    const std::string Garbage("\x16\x03\x03\x00\x10garbage-garbage!", 21);
    const HostileCase Cases[] = {
        {"plain HTTP", Script().ReadBytes(5).Send("HTTP/1.1 400 Bad Request\r\n\r\n").Close(),
         "The server did not answer with TLS: is this an http:// URL?"},
        {"no TLS record", Script().ReadBytes(5).Send(std::string("\x01\x02\x03", 3)).Close(),
         "The server did not answer with TLS: its first bytes are no TLS record"},
        {"close in the handshake", Script().ReadBytes(5).Close(),
         "The server closed the connection during the TLS handshake"},
        {"garbage record", Script().ReadBytes(5).Send(Garbage).Pause(200ms).Close(),
         "The TLS handshake failed: "},
        {"reset in the handshake", Script().ReadBytes(5).Reset(), ""},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        ScriptedServer Server;
        Server.AddConnection(C.Play);
        Sent.clear();
        Client.SetURL("https://localhost:" + std::to_string(Server.Port()) + "/");
        const std::string Raised = Outcome([&] { Client.Get(); });
        if (C.Message.empty()) {
            // The socket library's own text for a reset.
            EXPECT_NE(Raised, "(nothing raised)");
        } else {
            EXPECT_EQ(Raised.substr(0, C.Message.size()), C.Message) << Raised;
        }
        EXPECT_EQ(Sent, "");
        EXPECT_TRUE(Server.WaitForFinished(0, 10s));
        EXPECT_EQ(Server.Received(0).find("GET "), std::string::npos);
    }
    Client.SetURL(SiteUrl("good", "/hello"));
    EXPECT_EQ(Client.Get(), 200);
}

TEST_F(MshttpTLSTest, ASilentHandshakeTimesOutOrStops) {
    for (const bool Stop : {false, true}) {
        SCOPED_TRACE(Stop ? "stop" : "time-out");
        ScriptedServer Server;
        Server.AddConnection(Script().ReadBytes(5).Pause(3s));
        Client.SetTimeOut(1);
        Client.SetURL("https://127.0.0.1:" + std::to_string(Server.Port()) + "/");
        PumpAction Cancel([&] { Client.Cancel(); });
        if (Stop) Cancel.Post();
        const auto Begin = std::chrono::steady_clock::now();
        EXPECT_EQ(Outcome([&] { Client.Get(); }),
                  Stop ? "Operation has been canceled" : "Operation timed out");
        EXPECT_LT(std::chrono::steady_clock::now() - Begin, 2500ms);
    }
}

// ---------------------------------------------------------------------------
// Tunnels

class MshttpTunnelTest : public MshttpTLSTest {};

TEST_F(MshttpTunnelTest, ThroughTinyproxyAndSquid) {
    TinyproxyServer Tiny;
    SquidServer Squid;
    for (const uint16_t ProxyPort : {Tiny.Port(), Squid.Port()}) {
        SCOPED_TRACE(ProxyPort == Tiny.Port() ? "tinyproxy" : "squid");
        Sent.clear();
        Client.SetProxy(ShortString("127.0.0.1:" + std::to_string(ProxyPort)));
        const std::string Authority = "localhost:" + std::to_string(World->OriginPort);
        Client.SetURL("https://" + Authority + "/length");
        EXPECT_EQ(Client.Get(), 200);
        EXPECT_TRUE(Client.GetTLSInfo().Verified) << Client.GetTLSInfo().Problem;
        const std::string Connect = "CONNECT " + Authority + " HTTP/1.1\r\nHost: " + Authority +
                                    "\r\nUser-Agent: Corvane Ombrel/1.00.win32\r\n\r\n";
        const std::string Request = "GET /length HTTP/1.1\r\nHost: " + Authority +
                                    "\r\nAccept: */*\r\nUser-Agent: Corvane "
                                    "Ombrel/1.00.win32\r\nConnection: close\r\n\r\n";
        EXPECT_EQ(Sent, Connect + Request);
        // The origin got the request in origin form.
        EXPECT_EQ(Client.GetResponseStream()->ToString(), Request);
        // The panes get the origin's head, not the proxy's.
        EXPECT_EQ(Client.GetHeaders()[0], "HTTP/1.1 200 OK");
    }
    Client.SetProxy(ShortString(""));
}

// The proxy's login goes to the proxy with the CONNECT, never through the
// tunnel to the origin.
TEST_F(MshttpTunnelTest, TheProxysLoginStaysWithTheProxy) {
    TinyproxyServer Tiny;
    Client.SetProxy(ShortString("127.0.0.1:" + std::to_string(Tiny.Port())));
    Client.SetProxyAuthorization(true);
    Client.SetProxyUserName("proxyuser");
    Client.SetProxyPassword("proxysecret");
    const std::string Authority = "localhost:" + std::to_string(World->OriginPort);
    Client.SetURL("https://" + Authority + "/length");
    Sent.clear();
    EXPECT_EQ(Client.Get(), 200);
    const std::string Login = "Proxy-Authorization: Basic cHJveHl1c2VyOnByb3h5c2VjcmV0\r\n";
    const std::size_t Connect = Sent.find("\r\n\r\n");
    ASSERT_NE(Connect, std::string::npos) << Sent;
    EXPECT_NE(Sent.substr(0, Connect + 2).find(Login), std::string::npos) << Sent;
    EXPECT_EQ(Sent.find(Login, Connect), std::string::npos) << Sent;
    // The origin got no proxy login.
    EXPECT_EQ(Client.GetResponseStream()->ToString().find("Proxy-Authorization"),
              std::string::npos);
    Client.SetProxyAuthorization(false);
    Client.SetProxy(ShortString(""));
}

TEST_F(MshttpTunnelTest, ARefusedTunnelShowsTheProxysAnswer) {
    SquidServer Squid("443");
    Client.SetProxy(ShortString("127.0.0.1:" + std::to_string(Squid.Port())));
    Client.SetURL(OriginUrl("/length"));
    EXPECT_EQ(Outcome([&] { Client.Get(); }),
              "The proxy refused the tunnel: HTTP/1.1 403 Forbidden");
    EXPECT_EQ(Client.GetHeaders()[0], "HTTP/1.1 403 Forbidden");
    EXPECT_NE(Client.GetResponseStream()->ToString().find("<html"), std::string::npos);
    EXPECT_FALSE(Client.GetTLSInfo().Used);
    Client.SetProxy(ShortString(""));
}

} // namespace
