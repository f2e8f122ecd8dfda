// HTTP/2 through the runner against real peers: nginx speaking HTTP/2 on its
// TLS port (and a site of it that does not), nghttpd with prior knowledge
// over plain TCP, and the scripted server for what a server does wrong
// (a reset stream, a GOAWAY, silence). What the server received is read
// from its own log; what the client shows from the exchange.
#include "exchange/RequestRunner.h"
#include "tests/support/Nghttpd.h"
#include "tests/support/Peers.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"
#include "tests/support/TestAuthority.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace ombrel::test;

namespace {

class Events : public TRequestEvents {
public:
    void Connecting(TObject*) override {}
    void Connected(TObject*) override {}
    void Disconnected(TObject*) override {}
    void TransferProgress(TObject*, int32_t, int32_t, int32_t) override {
        if (OnProgress) OnProgress();
    }
    void Begun(const std::shared_ptr<const TExchange>&) override {}
    void Changed(const TExchange&, bool) override {}
    void HeadArrived(const TExchange&) override {}
    std::string ResponseArrived(const TExchange&) override { return {}; }
    void Finished(const TExchange&) override {}
    std::function<void()> OnProgress;
};

// The test authority, trusted by this process alone, and one nginx with a
// site that speaks HTTP/2 and one that does not.
struct Http2World {
    Http2World() {
        std::ofstream(Dir.Path() + "/trusted.pem") << Root.CertificatePem();
        setenv("SSL_CERT_FILE", (Dir.Path() + "/trusted.pem").c_str(), 1);
        setenv("SSL_CERT_DIR", Dir.Path().c_str(), 1);
        CertificateSpec Spec;
        Spec.CommonName = "localhost";
        Spec.DnsNames = {"localhost"};
        Spec.IpAddresses = {"127.0.0.1"};
        std::string Cert, Key;
        Root.Issue(Spec, Cert, Key);
        const std::string Locations =
            "location = /echo { proxy_pass @OK@; }\n"
            "        location = /gzip { gzip on; gzip_min_length 1; gzip_types text/plain; "
            "default_type text/plain; }\n"
            "        location = /slow { limit_rate 20k; }\n";
        Nginx = std::make_unique<TlsNginxServer>(std::vector<TlsSite>{
            {"h2", Cert, Key, Locations, true}, {"h1", Cert, Key, Locations, false}});
    }
    TempDir Dir;
    TestAuthority Root{"Ombrel HTTP/2 Test CA"};
    std::unique_ptr<TlsNginxServer> Nginx;
};

class Http2RunnerTest : public SocketServicesTest {
protected:
    static void SetUpTestSuite() {
        SocketServicesTest::SetUpTestSuite();
        try {
            World = new Http2World();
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
        Runner.Client().SetTimeOut(10);
        Runner.Client().SetUserAgent("Ombrel-Test");
    }

    static std::string Site(const std::string& Name, const std::string& Path) {
        return "https://localhost:" + std::to_string(World->Nginx->Port(Name)) + Path;
    }
    std::shared_ptr<const TExchange> Run(const std::string& Method, const std::string& URL,
                                         const std::string& HeaderText = "",
                                         const std::string& Body = "",
                                         const std::string& BodyFile = "") {
        TRequestInput Input;
        Input.Method = Method;
        Input.URL = URL;
        Input.HeaderText = HeaderText;
        Input.BodyText = Body;
        Input.BodyFile = BodyFile;
        return Runner.Run(MakeRequest(Input));
    }

    static inline Http2World* World = nullptr;
    static inline std::string StartError;
    Events Seen;
    TRequestRunner Runner{Seen};
};

std::string BodyOf(const TExchange& E) {
    return E.Response.Body ? E.Response.Body->ToString() : std::string();
}

// The frames' summaries, one per line, "> " before those sent.
std::string FrameList(const THop& Hop) {
    std::string Text;
    for (const TFrameRecord& F : Hop.Frames)
        Text += (F.Sent ? "> " : "< ") + F.Summary + "\n";
    return Text;
}

TEST_F(Http2RunnerTest, GetOverTlsSpeaksHttp2WithNginx) {
    World->Nginx->WriteFile("index.html", "<p>hello over h2</p>\n");
    const auto E = Run("GET", Site("h2", "/index.html"));
    ASSERT_EQ(E->Outcome.Kind, TOutcomeKind::Done) << E->Outcome.Text;
    const THop& Hop = E->LastHop();
    EXPECT_EQ(Hop.HttpVersion, "HTTP/2");
    EXPECT_EQ(Hop.Connection.TLS.Alpn, "h2");
    EXPECT_EQ(BodyOf(*E), "<p>hello over h2</p>\n");
    ASSERT_GT(E->Response.Head.Lines.Count(), 2);
    EXPECT_EQ(E->Response.Head.Lines[0], "HTTP/2 200");
    EXPECT_EQ(E->Response.Head.Status, 200);
    EXPECT_EQ(E->Response.Head.Lines.RawFieldValue("Content-Type"), "text/html");
    EXPECT_EQ(E->Response.Head.Lines.RawFieldValue("content-length"), "21");
    EXPECT_TRUE(E->Response.Head.Bytes.starts_with("HTTP/2 200\r\nserver: nginx"))
        << E->Response.Head.Bytes;
    EXPECT_TRUE(E->Response.Head.Bytes.ends_with("\r\n\r\n"));
    const std::string Frames = FrameList(Hop);
    EXPECT_NE(Frames.find("> SETTINGS ENABLE_PUSH=0 INITIAL_WINDOW_SIZE=1048576\n"),
              std::string::npos)
        << Frames;
    EXPECT_NE(Frames.find("> HEADERS :method: GET, :scheme: https, :authority: localhost:"),
              std::string::npos)
        << Frames;
    EXPECT_NE(Frames.find("< HEADERS :status: 200, server: nginx"), std::string::npos) << Frames;
    EXPECT_NE(Frames.find("< DATA 21 bytes END_STREAM\n"), std::string::npos) << Frames;
    EXPECT_TRUE(E->Sent.starts_with(":method: GET\r\n:scheme: https\r\n:authority: localhost:"))
        << E->Sent;
    const std::vector<std::string> Log = World->Nginx->RequestLog("h2", 1);
    ASSERT_EQ(Log.size(), 1u);
    EXPECT_TRUE(Log[0].starts_with("GET /index.html HTTP/2.0|HTTP/2.0|h2|")) << Log[0];
}

} // namespace
