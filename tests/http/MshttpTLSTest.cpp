// HTTPS in the HTTP client against real peers on loopback: nginx with TLS
// and certificates made by a test authority, the bad certificates, a TLS
// origin that ends its connections with and without a close notice, hostile
// peers that do not speak TLS properly, and tunnels through tinyproxy and
// Squid; the sessions kept from one connection to the next, and the trust
// store loaded again when it changes.
#include "http/mshttp.h"
#include "net/MsTLS.h"
#include "net/Mswsock.h"
#include "platform/rtl/ShortString.h"
#include "tests/support/EventLoop.h"
#include "tests/support/Forwarder.h"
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
#include <functional>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace ombrel::test;

namespace {

class MshttpTLSTest : public ombrel::test::WithTlsWorld<SocketServicesTest> {
protected:
    void SetUp() override {
        WithTlsWorld::SetUp();
        if (HasFatalFailure()) return;
        Client.SetTimeOut(20);
        Client.SetUserAgent("Corvane Ombrel/1.00.win32");
        Client.SetOnDataSent([this](TObject*, const char* Data, int32_t Count) {
            Sent.append(Data, static_cast<std::size_t>(Count));
        });
    }
    void TearDown() override { Client.Disconnect(); }

    // Host can be changed so that the same kind of site is asked for by name or by address, which
    // is what its certificate is then checked against.
    static std::string SiteUrl(const std::string& Site, const std::string& Path,
                               const std::string& Host = "localhost") {
        return "https://" + Host + ":" + std::to_string(World->Nginx->Port(Site)) + Path;
    }
    static std::string OriginUrl(const std::string& Path) {
        return "https://localhost:" + std::to_string(World->OriginPort) + Path;
    }
    // The message the last call raised, or "(nothing raised)".
    template <typename F> std::string Outcome(F Call) {
        // Exceptions derived from std::exception become text; others pass through to the test
        // framework. The fixed text for a call that raised nothing lets success be compared like a
        // failure.
        try {
            Call();
        } catch (const std::exception& E) {
            return E.what();
        }
        return "(nothing raised)";
    }

    TmsHTTPClient Client;
    std::string Sent;
};

TEST_F(MshttpTLSTest, GetOverTLSFetchesTheFileAndRecordsTheSession) {
    Client.SetURL(SiteUrl("good", "/blob.bin"));
    EXPECT_EQ(Client.Get(), 200);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 300000 bytes.
    EXPECT_TRUE(Client.GetResponseStream()->ToString() == std::string(300000, 'z'));
    const TmsTLSInfo& Tls = Client.GetTLSInfo();
    EXPECT_TRUE(Tls.Used);
    EXPECT_TRUE(Tls.HandshakeDone);
    EXPECT_TRUE(Tls.Verified) << Tls.Problem;
    EXPECT_TRUE(Tls.Version == "TLSv1.3" || Tls.Version == "TLSv1.2") << Tls.Version;
    EXPECT_FALSE(Tls.Cipher.empty());
    EXPECT_EQ(Tls.Alpn, "http/1.1");
    // A wrong size ends the test, since the lines below index both entries. The site's certificate
    // comes first and the intermediate second, so the issuer of entry 0 is the subject of entry 1.
    ASSERT_EQ(Tls.Chain.size(), 2u);
    EXPECT_EQ(Tls.Chain[0].Subject, "CN=localhost,O=Corvane Tests");
    EXPECT_EQ(Tls.Chain[0].Issuer, "CN=Ombrel Test Intermediate,O=Corvane Tests");
    EXPECT_EQ(Tls.Chain[0].AltNames, (std::vector<std::string>{"DNS:localhost", "IP:127.0.0.1"}));
    // 32 bytes at two hex digits each, with one separator between neighbours: 64 + 31 = 95
    // characters.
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
    // Sent equals what the origin decrypted, so the callback gets the plain request and no
    // handshake bytes.
    EXPECT_EQ(Sent, Client.GetResponseStream()->ToString());
}

// One nginx site, the host to ask it by, and the full message expected both as the raised text and
// as the recorded problem.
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
        // Each of the seven sites is asked twice, first with verification on and then with it off.
        // Problem must be the same both times: the switch changes whether the request goes out,
        // not what is found.
        for (const bool Verify : {true, false}) {
            // The unverified pass leaves its request in Sent, which would break the check for an
            // empty Sent at the next site.
            Sent.clear();
            Client.SetVerifyCertificates(Verify);
            Client.SetURL(SiteUrl(C.Site, "/hello", C.Host));
            if (Verify) {
                EXPECT_EQ(Outcome([&] { Client.Get(); }), C.Message);
                EXPECT_EQ(Sent, "");
                // The refusal itself must close the socket; TearDown has not disconnected yet.
                EXPECT_EQ(Client.GetSocket(), INVALID_SOCKET);
            } else {
                // Unverified, the request goes and the reason is kept.
                EXPECT_EQ(Client.Get(), 200);
                EXPECT_EQ(Client.GetResponseStream()->ToString(), "hello over TLS\n");
            }
            // True even for a refused certificate: the handshake finishes first, and the refusal
            // falls between it and the first request byte.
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
    // EndedByClose says that the end of the connection marked the end of the body, WithoutNotice
    // that no close notice was seen. Error is the start of the expected message, or empty when the
    // request must succeed. For example, /eof-cut succeeds with both flags true, while
    // /length-short raises an error with only the second one true.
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
            // The origin sends the request back as the body, so a body that arrived starts with
            // the method.
            EXPECT_EQ(Client.GetResponseStream()->ToString().substr(0, 4), "GET ");
        } else {
            EXPECT_EQ(Raised.substr(0, C.Error.size()), C.Error);
        }
        EXPECT_EQ(Client.BodyEndedByClose(), C.EndedByClose);
        // One client serves all the cases, so the flag must be set anew for each request: it is
        // true after /eof-cut and must be false after /eof-notify.
        EXPECT_EQ(Client.GetTLSInfo().EndedWithoutCloseNotify, C.WithoutNotice);
    }
}

TEST_F(MshttpTLSTest, OldVersionsAndHugeChainsAreRefusedClearly) {
    Client.SetURL(SiteUrl("old versions only", "/hello"));
    EXPECT_EQ(Outcome([&] { Client.Get(); }),
              "The server offers only TLS versions older than 1.2, which are not accepted");
    // Sent is not cleared in this test, so both refusals must come before the good request, which
    // fills it.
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
    // Play is what the server does on its single connection. Message is the start of the expected
    // text; an empty one accepts any error.
    struct HostileCase {
        const char* Name;
        Script Play;
        std::string Message;
    };
    // The length is given because the text holds a zero byte, at which a plain C string would end
    // after 3 bytes. The 5 leading bytes and the 16 of the readable text make 21.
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
        // A new server for each case, so its one connection has index 0 in the calls below.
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
        // The script must have finished before Received is read, or a late request byte could be
        // missed. Sent shows the client's side, and this shows what reached the peer.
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
        // The silence of 3 s outlasts both the 1 s time-out and the 2.5 s bound below, so a client
        // that waits for the server to hang up fails the test.
        Server.AddConnection(Script().ReadBytes(5).Pause(3s));
        Client.SetTimeOut(1);
        Client.SetURL("https://127.0.0.1:" + std::to_string(Server.Port()) + "/");
        PumpAction Cancel([&] { Client.Cancel(); });
        // Posted before Get, which does not return until the request has ended. The time-out is 1
        // s here too, so the message tells which of the two ended the wait.
        if (Stop) Cancel.Post();
        const auto Begin = std::chrono::steady_clock::now();
        EXPECT_EQ(Outcome([&] { Client.Get(); }),
                  Stop ? "Operation has been canceled" : "Operation timed out");
        EXPECT_LT(std::chrono::steady_clock::now() - Begin, 2500ms);
    }
}

// ---------------------------------------------------------------------------
// Sessions kept from one connection to the next

class MshttpTLSSessionTest : public MshttpTLSTest {
protected:
    void SetUp() override {
        MshttpTLSTest::SetUp();
        TmsTLSTransport::ForgetSessions();
    }
    void TearDown() override {
        MshttpTLSTest::TearDown();
        // The world's trust, whatever a test changed.
        setenv("SSL_CERT_FILE", (World->Dir.Path() + "/trusted.pem").c_str(), 1);
        setenv("SSL_CERT_DIR", (World->Dir.Path() + "/certs").c_str(), 1);
        WriteText(World->Dir.Path() + "/trusted.pem", World->Root.CertificatePem());
    }
    static void WriteText(const std::string& Path, const std::string& Text) {
        std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
        Out << Text;
    }

    // One connection and what is known after it: with Verify, a Problem
    // refuses it before any request byte; without, the request goes and
    // the problem is kept.
    struct Connection {
        std::string URL;
        bool Verify;
        bool Resumed;
        std::string Problem; // empty: verified
    };
    void Expect(const Connection& C) {
        Sent.clear();
        Client.SetVerifyCertificates(C.Verify);
        Client.SetURL(C.URL);
        const std::string Raised = Outcome([&] { Client.Get(); });
        const TmsTLSInfo& Tls = Client.GetTLSInfo();
        if (C.Verify && !C.Problem.empty()) {
            EXPECT_EQ(Raised, C.Problem);
            EXPECT_EQ(Sent, "");
        } else {
            EXPECT_EQ(Raised, "(nothing raised)");
            EXPECT_EQ(Client.GetResponseStream()->ToString(), "hello over TLS\n");
        }
        EXPECT_TRUE(Tls.HandshakeDone);
        EXPECT_EQ(Tls.Resumed, C.Resumed);
        EXPECT_EQ(Tls.Problem, C.Problem);
        EXPECT_EQ(Tls.Verified, C.Problem.empty());
    }
    void ExpectInTurn(const std::vector<Connection>& Connections) {
        for (std::size_t I = 0; I < Connections.size(); ++I) {
            SCOPED_TRACE("connection " + std::to_string(I + 1) + ", " + Connections[I].URL +
                         (Connections[I].Verify ? ", verifying" : ", not verifying"));
            Expect(Connections[I]);
        }
    }
};

// TLS 1.3 by ticket, TLS 1.2 by ticket and by session identifier: the
// second and third connections resume, and still show the server's chain.
TEST_F(MshttpTLSSessionTest, TheNextConnectionResumesTheSession) {
    struct ResumeCase {
        const char* Site;
        const char* Version;
    };
    const ResumeCase Cases[] = {
        {"TLS 1.3", "TLSv1.3"},
        {"TLS 1.2 only", "TLSv1.2"},
        {"TLS 1.2 by session identifier", "TLSv1.2"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Site);
        std::string FirstDigest;
        for (int I = 0; I < 3; ++I) {
            SCOPED_TRACE("connection " + std::to_string(I + 1));
            Expect({SiteUrl(C.Site, "/hello"), true, I > 0, ""});
            const TmsTLSInfo& Tls = Client.GetTLSInfo();
            EXPECT_EQ(Tls.Version, C.Version);
            EXPECT_EQ(Tls.Alpn, "http/1.1");
            ASSERT_EQ(Tls.Chain.size(), 2u);
            if (I == 0) FirstDigest = Tls.Chain[0].Sha256;
            EXPECT_EQ(Tls.Chain[0].Sha256, FirstDigest);
        }
    }
}

// One nginx site answers both names; the certificate of "no IP entry" is
// for localhost only, so a session made for localhost, were it offered for
// 127.0.0.1 and resumed, would let the wrong name pass.
TEST_F(MshttpTLSSessionTest, ASessionIsOfferedOnlyForTheNameItWasMadeFor) {
    struct NameCase {
        const char* Both;    // a certificate for both names
        const char* OnlyOne; // for localhost only
    };
    const NameCase Cases[] = {{"good", "no IP entry"}, {"TLS 1.3", "no IP entry, TLS 1.3"}};
    const std::string Mismatch = "The server's certificate is for localhost, not 127.0.0.1";
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.OnlyOne);
        ExpectInTurn({
            {SiteUrl(C.Both, "/hello"), true, false, ""},
            {SiteUrl(C.Both, "/hello", "127.0.0.1"), true, false, ""},
            {SiteUrl(C.Both, "/hello"), true, true, ""},
            {SiteUrl(C.Both, "/hello", "127.0.0.1"), true, true, ""},
            {SiteUrl(C.OnlyOne, "/hello"), true, false, ""},
            {SiteUrl(C.OnlyOne, "/hello", "127.0.0.1"), true, false, Mismatch},
            {SiteUrl(C.OnlyOne, "/hello", "127.0.0.1"), false, false, Mismatch},
            {SiteUrl(C.OnlyOne, "/hello"), true, true, ""},
        });
    }
}

// The same name and port, a session kept for them, and another server
// behind them: it cannot resume the session, sends its own certificate, and
// that is checked.
TEST_F(MshttpTLSSessionTest, AnotherServerAtTheSamePlaceIsVerifiedAfresh) {
    for (const char* Site : {"good", "TLS 1.3"}) {
        SCOPED_TRACE(Site);
        TmsTLSTransport::ForgetSessions();
        Forwarder Front(World->Nginx->Port(Site));
        const std::string URL = "https://localhost:" + std::to_string(Front.Port()) + "/hello";
        Expect({URL, true, false, ""});
        Expect({URL, true, true, ""});
        Front.SetTarget(World->Nginx->Port("wrong host"));
        Expect({URL, true, false, "The server's certificate is for other.example, not localhost"});
        // The refused server left no session of the place behind.
        Front.SetTarget(World->Nginx->Port(Site));
        Expect({URL, true, false, ""});
        Expect({URL, true, true, ""});
    }
}

// Sessions made without verification are kept apart from verified ones, and
// a resumed unverified one still says why it did not verify.
TEST_F(MshttpTLSSessionTest, VerifyingAndNotVerifyingKeepTheirSessionsApart) {
    const std::string Good = SiteUrl("good", "/hello");
    const std::string Wrong = SiteUrl("wrong host", "/hello");
    const std::string Mismatch = "The server's certificate is for other.example, not localhost";
    ExpectInTurn({
        {Good, true, false, ""},
        {Good, true, true, ""},
        {Good, false, false, ""},
        {Good, false, true, ""},
        {Good, true, true, ""},
        {Wrong, false, false, Mismatch},
        {Wrong, false, true, Mismatch},
        {Wrong, true, false, Mismatch},
        {Wrong, false, true, Mismatch},
    });
}

// Whatever makes the test authority untrusted, by SSL_CERT_FILE,
// SSL_CERT_DIR or the file's content, the next connection is checked
// against the new store, sessions kept before or not.
TEST_F(MshttpTLSSessionTest, TheTrustStoreIsLoadedAgainWhenItChanges) {
    const std::string D = World->Dir.Path();
    WriteText(D + "/other.pem", World->Other.CertificatePem());
    WriteText(D + "/empty.pem", "");
    std::filesystem::create_directory(D + "/trusted-certs");
    WriteText(D + "/trusted-certs/" + World->Root.HashedFileName(), World->Root.CertificatePem());
    auto Env = [](const std::string& File, const std::string& Dir) {
        setenv("SSL_CERT_FILE", File.c_str(), 1);
        setenv("SSL_CERT_DIR", Dir.c_str(), 1);
    };
    struct StoreCase {
        const char* Name;
        std::function<void()> Trust;
        std::function<void()> Distrust;
    };
    const StoreCase Cases[] = {
        {"SSL_CERT_FILE names another file", [&] { Env(D + "/trusted.pem", D + "/certs"); },
         [&] { Env(D + "/other.pem", D + "/certs"); }},
        {"SSL_CERT_DIR names another folder", [&] { Env(D + "/empty.pem", D + "/trusted-certs"); },
         [&] { Env(D + "/empty.pem", D + "/certs"); }},
        // Twice, so that the file's size changes whatever the certificates'
        // own: its time may not, within one tick of the file system's clock.
        {"the file is written again",
         [&] { WriteText(D + "/trusted.pem", World->Root.CertificatePem()); },
         [&] {
             WriteText(D + "/trusted.pem",
                       World->Other.CertificatePem() + World->Other.CertificatePem());
         }},
    };
    const std::string Untrusted = "The certificate of Ombrel Test Intermediate in the server's "
                                  "chain is not issued by an authority this system trusts "
                                  "(issuer: Ombrel Test CA)";
    const std::string Good = SiteUrl("good", "/hello");
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        C.Trust();
        Expect({Good, true, false, ""});
        Expect({Good, true, true, ""});
        C.Distrust();
        Expect({Good, true, false, Untrusted});
        Expect({Good, false, false, Untrusted});
        C.Trust();
        Expect({Good, true, false, ""});
        Env(D + "/trusted.pem", D + "/certs");
    }
}

// ---------------------------------------------------------------------------
// Tunnels

class MshttpTunnelTest : public MshttpTLSTest {};

// Runs the same request through both proxies and checks it at each end: what the client sent, what
// the origin received, and that the certificate seen through the tunnel is the origin's verified
// one.
TEST_F(MshttpTunnelTest, ThroughTinyproxyAndSquid) {
    TinyproxyServer Tiny;
    SquidServer Squid;
    for (const uint16_t ProxyPort : {Tiny.Port(), Squid.Port()}) {
        SCOPED_TRACE(ProxyPort == Tiny.Port() ? "tinyproxy" : "squid");
        // Sent is compared as a whole below, so the first proxy's bytes must be gone before the
        // second pass.
        Sent.clear();
        Client.SetProxy(ShortString("127.0.0.1:" + std::to_string(ProxyPort)));
        const std::string Authority = "localhost:" + std::to_string(World->OriginPort);
        Client.SetURL("https://" + Authority + "/length");
        EXPECT_EQ(Client.Get(), 200);
        EXPECT_TRUE(Client.GetTLSInfo().Verified) << Client.GetTLSInfo().Problem;
        // The tunnel request names host and port in both its first line and its Host line. It
        // carries the user agent, but not the Accept and Connection lines of the GET.
        const std::string Connect = "CONNECT " + Authority + " HTTP/1.1\r\nHost: " + Authority +
                                    "\r\nUser-Agent: Corvane Ombrel/1.00.win32\r\n\r\n";
        const std::string Request = "GET /length HTTP/1.1\r\nHost: " + Authority +
                                    "\r\nAccept: */*\r\nUser-Agent: Corvane "
                                    "Ombrel/1.00.win32\r\nConnection: close\r\n\r\n";
        // The plain CONNECT to the proxy and the GET sent inside TLS both pass through the
        // callback, in that order, with nothing reported for the handshake between them.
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
    // Started with "443", this Squid refuses the tunnel to the origin's port, which the one in the
    // test above let through.
    SquidServer Squid("443");
    Client.SetProxy(ShortString("127.0.0.1:" + std::to_string(Squid.Port())));
    Client.SetURL(OriginUrl("/length"));
    EXPECT_EQ(Outcome([&] { Client.Get(); }),
              "The proxy refused the tunnel: HTTP/1.1 403 Forbidden");
    EXPECT_EQ(Client.GetHeaders()[0], "HTTP/1.1 403 Forbidden");
    // The proxy's error page is kept as the response body, so a user can read why the tunnel was
    // refused even though Get raised an error.
    EXPECT_NE(Client.GetResponseStream()->ToString().find("<html"), std::string::npos);
    // The refusal comes before any handshake, so the session record must say that TLS was not
    // used.
    EXPECT_FALSE(Client.GetTLSInfo().Used);
    Client.SetProxy(ShortString(""));
}

} // namespace
