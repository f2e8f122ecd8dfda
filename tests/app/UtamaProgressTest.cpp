// What the main window's status line and progress bar say while a request
// runs, against the scripted loopback server: the bytes sent, the wait for
// the response with its seconds, the bytes received of a known or unknown
// length, and a body of known size going out.
#include "tests/app/UtamaTest.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"

#include "app/DocumentType.h"
#include "app/RequestPanel.h"

#include <QProgressBar>
#include <QRegularExpression>

#include <chrono>
#include <string>
#include <vector>

using ombrel::test::Script;
using namespace std::chrono_literals;

namespace {

const std::string kHello = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
// A body larger than any loopback socket's buffers, so that part of it
// waits for the server to read.
constexpr std::size_t kLargeBody = 32'000'000;
const std::string kRate = " \xC2\xB7 \\d+(\\.\\d)? (B|KB|MB|GB|TB)/s";

// A status text as it was written, with the progress bar's state then.
struct TShown {
    std::string Text;
    int Minimum = -1, Maximum = -1, Value = -1;
    bool Visible = false;
};

} // namespace

class MainFormProgressTest : public MainFormServerTest {
protected:
    void SetUp() override {
        MainFormServerTest::SetUp();
        Bar = Find<QProgressBar>("pbProgress");
        QObject::connect(Find<QStatusBar>("sbStatus"), &QStatusBar::messageChanged,
                         [this](const QString& Text) {
                             Shown.push_back({Text.toStdString(), Bar->minimum(), Bar->maximum(),
                                              Bar->value(), Bar->isVisible()});
                         });
    }
    void Go(const char* Method, const std::string& Path) {
        MethodList()->setCurrentText(QString::fromLatin1(Method));
        QueryEdit()->setText(QString());
        URLEdit()->setText(QString::fromStdString(ServerURL(Path)));
        ASSERT_TRUE(GoButton()->isEnabled());
        GoButton()->click();
    }
    // The texts written that match Pattern in full.
    std::vector<TShown> Matching(const std::string& Pattern) const {
        const QRegularExpression Expression(
            QRegularExpression::anchoredPattern(QString::fromStdString(Pattern)));
        std::vector<TShown> Found;
        for (const TShown& S : Shown)
            if (Expression.match(QString::fromStdString(S.Text)).hasMatch()) Found.push_back(S);
        return Found;
    }

    QProgressBar* Bar = nullptr;
    std::vector<TShown> Shown;
};

struct ProgressCase {
    const char* Name;
    const char* Method;
    bool LargeBody;
    // The progress interval: 0 shows every step, so that a body that goes
    // out without a wait is seen going.
    int IntervalMs;
    Script Play;
    // A text the status line shows while the server pauses, and the
    // progress bar's range then (0, 0: busy) and, for a share, its value.
    std::string Pattern;
    int Maximum;
    int Value;
};

TEST_F(MainFormProgressTest, TheStatusLineSaysWhatTheRequestIsDoing) {
    const std::string File = Dir.Path() + "/large.bin";
    ombrel::test::WriteAll(File, std::string(kLargeBody, 'b'));
    const ProgressCase Cases[] = {
        {"Waiting", "GET", false, 50,
         Script().ReadUntil("\r\n\r\n").Pause(1500ms).Send(kHello).Close(),
         "Sent \\d+ bytes, waiting for the response\xE2\x80\xA6 \\d+ s", 0, -1},
        {"ReceivingALength", "GET", false, 50,
         Script()
             .ReadUntil("\r\n\r\n")
             .Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc")
             .Pause(1500ms)
             .Send("defghij")
             .Close(),
         "Receiving\xE2\x80\xA6 3 bytes of 10 bytes \\(30 %\\)" + kRate, 100, 30},
        {"ReceivingToTheClose", "GET", false, 50,
         Script()
             .ReadUntil("\r\n\r\n")
             .Send("HTTP/1.1 200 OK\r\n\r\nabc")
             .Pause(1500ms)
             .Send("def")
             .Close(),
         "Receiving\xE2\x80\xA6 3 bytes" + kRate, 0, -1},
        {"SendingABody", "POST", true, 0,
         Script().ReadUntil("\r\n\r\n").ReadBytes(kLargeBody).Send(kHello).Close(),
         "Sending\xE2\x80\xA6 \\d+(\\.\\d)? (B|KB|MB) of 32 MB \\((\\d+) %\\)", 100, -1},
    };
    auto* Panel = Find<TRequestPanel>("Panel3");
    std::size_t Connection = 0;
    for (const ProgressCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        Panel->SetBodyFile(C.LargeBody ? File : std::string());
        Form->SetProgressInterval(C.IntervalMs);
        Server.AddConnection(C.Play);
        Shown.clear();
        Go(C.Method, "/x");
        ASSERT_EQ(StatusText(), "Done");

        const std::vector<TShown> Found = Matching(C.Pattern);
        std::string All;
        for (const TShown& S : Shown)
            All += S.Text + "\n";
        ASSERT_FALSE(Found.empty()) << All;
        for (const TShown& S : Found) {
            EXPECT_TRUE(S.Visible) << S.Text;
            EXPECT_EQ(S.Minimum, 0) << S.Text;
            EXPECT_EQ(S.Maximum, C.Maximum) << S.Text;
            if (C.Value >= 0) {
                EXPECT_EQ(S.Value, C.Value) << S.Text;
            }
            // A share in the text is the bar's.
            const QRegularExpressionMatch Share =
                QRegularExpression(QStringLiteral("\\((\\d+) %\\)"))
                    .match(QString::fromStdString(S.Text));
            if (Share.hasMatch()) {
                EXPECT_EQ(Share.captured(1).toInt(), S.Value) << S.Text;
            }
        }
        // The request's head is counted as it went out, whole.
        const std::string SentHead =
            "Sent " +
            ReadableSize(static_cast<int64_t>(Server.Received(Connection).find("\r\n\r\n") + 4));
        if (std::string(C.Name) == "Waiting") {
            EXPECT_EQ(Found.front().Text.rfind(SentHead + ",", 0), 0u) << Found.front().Text;
        }
        // Once the request has ended the bar is gone.
        EXPECT_FALSE(Bar->isVisible());
        ++Connection;
    }
}
