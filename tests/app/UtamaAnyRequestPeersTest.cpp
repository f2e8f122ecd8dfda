// The method list, the request header lines and the body through the real
// window against a real peer: httpbin's /anything answers with the method,
// the header lines and the body it read.
#include "tests/app/UtamaTest.h"
#include "tests/support/Httpbin.h"

#include "app/RequestPanel.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>

#include <exception>
#include <string>

using ombrel::test::HttpbinServer;

namespace {

// Takes the length from Bytes instead of looking for a terminating NUL, so a NUL inside the text
// survives; the cast is there because Qt counts in signed qsizetype.
QString Utf8(const std::string& Bytes) {
    return QString::fromUtf8(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
}

} // namespace

class MainFormAnyRequestPeersTest : public MainFormServerTest {
protected:
    static void SetUpTestSuite() {
        MainFormServerTest::SetUpTestSuite();
        try {
            // One server start serves the whole suite. A constructor that throws leaves Peer null,
            // and the message is kept for SetUp, which can then fail each test with the reason.
            Peer = new HttpbinServer();
        } catch (const std::exception& E) {
            StartError = E.what();
        }
    }
    static void TearDownTestSuite() {
        // After a failed start Peer is null and the delete does nothing.
        delete Peer;
        Peer = nullptr;
        MainFormServerTest::TearDownTestSuite();
    }
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so Go cannot reach the
        // null Peer. TearDown still runs.
        ASSERT_TRUE(StartError.empty()) << StartError;
        MainFormServerTest::SetUp();
        Form->HttpClient().SetTimeOut(30);
    }
    void TearDown() override {
        // The test's prompt captures its local Path by reference; dropping the prompt here keeps
        // it from lingering after that string is gone.
        SetOpenPathPrompt({});
        MainFormServerTest::TearDown();
    }

    // Types it all and presses Go; returns httpbin's echo.
    QJsonObject Go(const std::string& Method, const std::string& Query, const std::string& Lines,
                   const std::string& Body) {
        MethodList()->setEditText(Utf8(Method));
        QueryEdit()->setText(Utf8(Query));
        URLEdit()->setText(Utf8("http://127.0.0.1:" + std::to_string(Peer->Port()) + "/anything"));
        Find<TRequestEdit>("mRequestHeaders")->setPlainText(Utf8(Lines));
        Find<TRequestEdit>("mRequestBody")->setPlainText(Utf8(Body));
        // Go depends on click() returning only when the request has ended: the status and the pane
        // are read right after it, with no wait.
        GoButton()->click();
        EXPECT_EQ(StatusText(), "Done");
        // An answer that is not a JSON object gives an empty object here, so the caller's lookups
        // yield empty strings and its check of the method fails.
        return QJsonDocument::fromJson(QByteArray::fromStdString(DocumentPane())).object();
    }

    static inline std::string StartError;
    static inline HttpbinServer* Peer = nullptr;
};

TEST_F(MainFormAnyRequestPeersTest, HttpbinGetsTheMethodTheLinesAndTheBodyAsTyped) {
    const std::string Json = "{\"name\": \"caf\xc3\xa9\", \"tags\": [\"a\", \"b\"]}";
    // The blank line between the typed headers is to be skipped, not to end the head early:
    // X-Trace after it must still arrive.
    const QJsonObject Echo = Go("PUT", "v=1",
                                "Content-Type: application/json; charset=utf-8\n"
                                "Authorization: Bearer abc\n\nX-Trace: 42",
                                Json);
    EXPECT_EQ(Echo["method"].toString().toStdString(), "PUT");
    EXPECT_EQ(Echo["data"].toString(), Utf8(Json));
    EXPECT_EQ(Echo["json"].toObject()["name"].toString(), Utf8("caf\xc3\xa9"));
    EXPECT_EQ(Echo["args"].toObject()["v"].toString().toStdString(), "1");
    const QJsonObject Lines = Echo["headers"].toObject();
    EXPECT_EQ(Lines["Content-Type"].toString().toStdString(), "application/json; charset=utf-8");
    EXPECT_EQ(Lines["Authorization"].toString().toStdString(), "Bearer abc");
    EXPECT_EQ(Lines["X-Trace"].toString().toStdString(), "42");
    EXPECT_EQ(Lines["User-Agent"].toString().toStdString(), "Corvane Ombrel/1.00.win32");

    // DELETE without a body, and the agent removed.
    const QJsonObject Deleted = Go("DELETE", "", "User-Agent:", "");
    EXPECT_EQ(Deleted["method"].toString().toStdString(), "DELETE");
    EXPECT_EQ(Deleted["data"].toString().toStdString(), "");
    EXPECT_FALSE(Deleted["headers"].toObject().contains("User-Agent"));
    EXPECT_FALSE(Deleted["headers"].toObject().contains("Content-Length"));

    // A body from a file, its bytes as they are.
    const std::string Path = Dir.Path() + "/body.json";
    ombrel::test::WriteAll(Path, "[1,\r\n2]");
    SetOpenPathPrompt([&](QWidget*, const QString&) { return QString::fromStdString(Path); });
    Find<QPushButton>("btnLoadBody")->click();
    // Go() is bypassed because it would set the body edit's text. URL and query stay from the
    // DELETE call, the query being empty.
    MethodList()->setEditText(QStringLiteral("PATCH"));
    Find<TRequestEdit>("mRequestHeaders")->setPlainText(QStringLiteral("Content-Type: text/plain"));
    GoButton()->click();
    EXPECT_EQ(StatusText(), "Done");
    const QJsonObject Patched =
        QJsonDocument::fromJson(QByteArray::fromStdString(DocumentPane())).object();
    EXPECT_EQ(Patched["method"].toString().toStdString(), "PATCH");
    EXPECT_EQ(Patched["data"].toString().toStdString(), "[1,\r\n2]");
}
