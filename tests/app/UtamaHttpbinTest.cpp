// Text beyond Latin-1 through the real window against a real peer: httpbin
// answers with what it read of the request (the query's arguments, the
// form's fields, the Host line, the URL), directly and through tinyproxy.
#include "tests/app/UtamaTest.h"
#include "tests/support/Httpbin.h"
#include "tests/support/StandInResolver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

using ombrel::test::HttpbinServer;
using ombrel::test::StandInResolver;
using ombrel::test::TinyproxyServer;

namespace {

// Types text beyond Latin-1 into the window's edits and compares httpbin's JSON echo with what was
// typed. Echo makes the round trip: it fills the edits, presses Go, checks the status and head,
// and parses the document pane, from which each test takes the part it needs. Three tests send
// their request directly and then through tinyproxy, which must make no difference to what
// arrives. The last one checks a host name and port that are rewritten on the way to the Host
// line.
constexpr int kGet = 0, kPost = 1;

QString Utf8(const std::string& Bytes) {
    return QString::fromUtf8(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
}

const std::string kKonnichiwa = "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF";
// One character of four UTF-8 bytes, which QString holds as two UTF-16 units, so code that handles
// units singly would break it.
const std::string kRocket = "\xF0\x9F\x9A\x80";

} // namespace

class MainFormHttpbinTest : public MainFormServerTest {
protected:
    // One httpbin and one tinyproxy for the whole suite keep the run short.
    static void SetUpTestSuite() {
        MainFormServerTest::SetUpTestSuite();
        try {
            Peer = new HttpbinServer();
            Proxy = new TinyproxyServer();
        } catch (const std::exception& E) {
            // Kept for SetUp to report. If only the proxy failed to start, Peer is already set and
            // is still deleted at the end.
            StartError = E.what();
        }
    }
    static void TearDownTestSuite() {
        // Deleting null does nothing, so this also fits a start that failed halfway.
        delete Proxy;
        delete Peer;
        Proxy = nullptr;
        Peer = nullptr;
        MainFormServerTest::TearDownTestSuite();
    }
    void SetUp() override {
        // A peer that cannot start fails every test with its own messages.
        ASSERT_TRUE(StartError.empty()) << StartError;
        // Reached only when both servers run. GoogleTest skips the test body after a fatal failure
        // in SetUp, so the tests use Peer and Proxy without a null check.
        MainFormServerTest::SetUp();
        Form->HttpClient().SetTimeOut(30);
    }

    std::string PeerURL(const std::string& Path) const {
        return "http://127.0.0.1:" + std::to_string(Peer->Port()) + Path;
    }
    void ThroughProxy() {
        Form->HttpClient().SetProxy(ShortString("127.0.0.1:" + std::to_string(Proxy->Port())));
    }

    // Types Query and URL (UTF-8), presses Go and reads httpbin's echo.
    QJsonObject Echo(int Method, const std::string& Query, const std::string& URL) {
        MethodList()->setCurrentIndex(Method);
        QueryEdit()->setText(Utf8(Query));
        URLEdit()->setText(Utf8(URL));
        GoButton()->click();
        EXPECT_EQ(StatusText(), "Done");
        EXPECT_EQ(HeaderPane().rfind("HTTP/1.", 0), 0u) << HeaderPane();
        const std::string Body = DocumentPane();
        QJsonParseError Error{};
        const QJsonDocument Json = QJsonDocument::fromJson(QByteArray::fromStdString(Body), &Error);
        EXPECT_EQ(Error.error, QJsonParseError::NoError) << Body;
        return Json.object();
    }

    static inline std::string StartError;
    static inline HttpbinServer* Peer = nullptr;
    static inline TinyproxyServer* Proxy = nullptr;
};

TEST_F(MainFormHttpbinTest, AQueryReadsBackAsTyped) {
    for (const bool Proxied : {false, true}) {
        SCOPED_TRACE(Proxied ? "through tinyproxy" : "directly");
        if (Proxied) ThroughProxy();
        const QJsonObject Args =
            Echo(kGet, "q=" + kKonnichiwa + "&e=" + kRocket + "&s=a b#1", PeerURL("/get"))["args"]
                .toObject();
        EXPECT_EQ(Args["q"].toString(), Utf8(kKonnichiwa));
        EXPECT_EQ(Args["e"].toString(), Utf8(kRocket));
        EXPECT_EQ(Args["s"].toString(), QStringLiteral("a b#1"));
        // httpbin answers in JSON without a charset: the UTF-8 view.
        EXPECT_TRUE(Find<TTextPane>("reDoc")->IsUtf8());
    }
}

TEST_F(MainFormHttpbinTest, AFormFieldReadsBackAsTyped) {
    for (const bool Proxied : {false, true}) {
        SCOPED_TRACE(Proxied ? "through tinyproxy" : "directly");
        if (Proxied) ThroughProxy();
        const QJsonObject Fields =
            Echo(kPost, "emoji=" + kRocket + "&name=Jos\xC3\xA9 \xC3\x91&q=" + kKonnichiwa,
                 PeerURL("/post"))["form"]
                .toObject();
        EXPECT_EQ(Fields["emoji"].toString(), Utf8(kRocket));
        EXPECT_EQ(Fields["name"].toString(), Utf8("Jos\xC3\xA9 \xC3\x91"));
        EXPECT_EQ(Fields["q"].toString(), Utf8(kKonnichiwa));
    }
    // Text that is no form at all arrives as typed, as one field's name.
    const std::string Json = "{\"emoji\": \"" + kRocket + "\"}";
    const QJsonObject Fields = Echo(kPost, Json, PeerURL("/post"))["form"].toObject();
    EXPECT_TRUE(Fields.contains(Utf8(Json))) << QJsonDocument(Fields).toJson().toStdString();
}

TEST_F(MainFormHttpbinTest, TheFragmentStaysHome) {
    for (const bool Proxied : {false, true}) {
        SCOPED_TRACE(Proxied ? "through tinyproxy" : "directly");
        if (Proxied) ThroughProxy();
        const QJsonObject Got = Echo(kGet, "b=2", PeerURL("/anything/x?a=1#secret"));
        EXPECT_EQ(Got["url"].toString().toStdString(), PeerURL("/anything/x?a=1&b=2"));
        EXPECT_EQ(QJsonDocument(Got).toJson().indexOf("secret"), -1);
    }
}

TEST_F(MainFormHttpbinTest, AHostOutsideAsciiArrivesAsItsALabelOnThePortTyped) {
    StandInResolver Resolver;
    Resolver.Set("xn--bcher-kva.example", StandInResolver::Answer{{"127.0.0.1"}});
    char Hex[16];
    std::snprintf(Hex, sizeof Hex, "%X", static_cast<unsigned>(Peer->Port()));
    const QJsonObject Got = Echo(kGet, "",
                                 "http://b\xC3\xBC"
                                 "cher.example:$" +
                                     std::string(Hex) + "/headers");
    EXPECT_EQ(Got["headers"].toObject()["Host"].toString().toStdString(),
              "xn--bcher-kva.example:" + std::to_string(Peer->Port()));
}
