// The main window with a large response from the scripted loopback server:
// the body moves into the document pane without a copy, and the progress
// texts are shown at most once per interval, always ending on the latest.
#include "tests/app/UtamaTest.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"

#include "app/DocumentType.h"

#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using ombrel::test::Script;

namespace {

constexpr int kGet = 0, kPost = 1;
// Long enough that no interval ends during a test.
constexpr int kHourMs = 3600 * 1000;

// Text matches Pattern in full.
bool Matches(const std::string& Text, const std::string& Pattern) {
    return QRegularExpression(QRegularExpression::anchoredPattern(QString::fromStdString(Pattern)))
        .match(QString::fromStdString(Text))
        .hasMatch();
}

// The progress of a whole body of Size bytes received, with its rate.
std::string Received(std::size_t Size) {
    const std::string Total = ReadableSize(static_cast<int64_t>(Size));
    return "Receiving\xE2\x80\xA6 " +
           QRegularExpression::escape(QString::fromStdString(Total)).toStdString() + " of " +
           QRegularExpression::escape(QString::fromStdString(Total)).toStdString() +
           " \\(100 %\\) \xC2\xB7 \\d+(\\.\\d)? (B|KB|MB|GB|TB)/s";
}

// 4 MB of numbered lines: many receive blocks, so many progress events.
std::string LargeBody() {
    std::string Body;
    for (int I = 0; Body.size() < (4u << 20); ++I)
        Body +=
            "<tr><td>" + std::to_string(I) + "</td><td>some cells of a large table</td></tr>\r\n";
    return Body;
}

// Answers a request with Body by Content-Length, then waits for the client
// to close, so that no close notice arrives while the body is read.
Script Answer(const std::string& Body, std::size_t RequestBodyBytes = 0) {
    Script S;
    S.ReadUntil("\r\n\r\n");
    if (RequestBodyBytes > 0) S.ReadBytes(RequestBodyBytes);
    S.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body)
        .WaitForClientClose();
    return S;
}

} // namespace

class MainFormBodyTest : public MainFormServerTest {
protected:
    void SetUp() override {
        MainFormServerTest::SetUp();
        // Every progress event the client fires, passed on to the window.
        Form->HttpClient().SetOnTransferProgress(
            [this](TObject* Sender, int32_t Perc, int32_t ByteCount, int32_t LineCount) {
                Events.push_back(ByteCount);
                Form->httpMainTransferProgress(Sender, Perc, ByteCount, LineCount);
            });
    }
    void Go(int Method, const std::string& Query, const std::string& Path) {
        MethodList()->setCurrentIndex(Method);
        QueryEdit()->setText(QString::fromStdString(Query));
        URLEdit()->setText(QString::fromStdString(ServerURL(Path)));
        ASSERT_TRUE(GoButton()->isEnabled());
        GoButton()->click();
    }

    // The progress texts among the status texts, in order.
    std::vector<std::string> ProgressTexts() const {
        std::vector<std::string> Texts;
        for (const std::string& T : StatusTexts)
            if (T.rfind("Sent ", 0) == 0 || T.rfind("Receiving\xE2\x80\xA6 ", 0) == 0)
                Texts.push_back(T);
        return Texts;
    }

    // The size of the request's head as it went out.
    int64_t HeadSize() const {
        return static_cast<int64_t>(Server.Received(0).find("\r\n\r\n") + 4);
    }

    std::vector<int32_t> Events;
};

struct MethodCase {
    const char* Name;
    int Method;
    std::string Query;
};

class MainFormBodyMoveTest : public MainFormBodyTest,
                             public ::testing::WithParamInterface<MethodCase> {};

TEST_P(MainFormBodyMoveTest, TheBodyMovesIntoTheDocumentPaneWithoutACopy) {
    const MethodCase& C = GetParam();
    const std::string Body = LargeBody();
    Server.AddConnection(Answer(Body, C.Method == kPost ? C.Query.size() : 0));
    Server.AddConnection(Answer("hello"));
    // Where the client holds the body when the transaction closes, after
    // the last byte has arrived.
    const char* Received = nullptr;
    Form->HttpClient().SetOnDisconnected([&](TObject* Sender) {
        Received = Form->HttpClient().GetResponseStream()->Memory();
        Form->httpMainDisconnected(Sender);
    });
    Go(C.Method, C.Query, "/large");
    ASSERT_EQ(StatusText(), "Done");

    auto* reDoc = Find<TTextPane>("reDoc");
    ASSERT_EQ(reDoc->Text().size(), Body.size());
    EXPECT_TRUE(reDoc->Text() == Body);
    // The pane shows those very bytes; the client's stream is left empty.
    EXPECT_EQ(reDoc->Text().data(), Received);
    EXPECT_LT(reDoc->OwnBytesCapacity(), 1000u);
    EXPECT_EQ(Form->HttpClient().GetResponseStream()->Size(), 0);

    // The next response fills a stream of the client's own.
    Go(kGet, "", "/small");
    EXPECT_EQ(StatusText(), "Done");
    EXPECT_EQ(DocumentPane(), "hello");
}

INSTANTIATE_TEST_SUITE_P(Methods, MainFormBodyMoveTest,
                         ::testing::Values(MethodCase{"Get", kGet, "a=1"},
                                           MethodCase{"Post", kPost, "a=1&b=2"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(MainFormBodyTest, LoadDocumentShowsTheStreamsBytesInPlace) {
    auto Stream = std::make_unique<TMemoryStream>();
    Stream->Write(std::string_view("first\r\nsecond"));
    const char* Bytes = Stream->Memory();
    Form->LoadDocument(std::move(Stream));
    auto* reDoc = Find<TTextPane>("reDoc");
    EXPECT_EQ(reDoc->Text().data(), Bytes);
    ASSERT_EQ(reDoc->LineCount(), 2);
    EXPECT_EQ(reDoc->Line(1), "second");

    // No stream at all leaves an empty pane.
    Form->LoadDocument(nullptr);
    EXPECT_EQ(DocumentPane(), "");
}

TEST_F(MainFormBodyTest, ProgressWithinTheIntervalShowsOnlyTheFirstAndTheLatest) {
    Form->SetProgressInterval(kHourMs);
    const std::string Body = LargeBody();
    Server.AddConnection(Answer(Body));
    StatusTexts.clear();
    Go(kGet, "", "/large");

    // Every event still fired, the last one with the whole body; of them
    // only the bytes sent first are shown at once, and the whole body
    // before the next status text.
    ASSERT_GE(Events.size(), 3u);
    EXPECT_EQ(Events.back(), static_cast<int32_t>(Body.size()));
    ASSERT_EQ(StatusTexts.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(StatusTexts.begin(), StatusTexts.begin() + 3),
              (std::vector<std::string>{"Connecting to 127.0.0.1", "Connected to 127.0.0.1",
                                        "Sent " + ReadableSize(HeadSize())}));
    EXPECT_TRUE(Matches(StatusTexts[3], Received(Body.size()))) << StatusTexts[3];
    EXPECT_EQ(std::vector<std::string>(StatusTexts.begin() + 4, StatusTexts.end()),
              (std::vector<std::string>{"Disconnected from 127.0.0.1", "Done"}));
}

TEST_F(MainFormBodyTest, ProgressShownGoesFromSentToWaitingToReceivingAndEndsWithTheWhole) {
    const std::string Body = LargeBody();
    Server.AddConnection(Answer(Body));
    StatusTexts.clear();
    Go(kGet, "", "/large");
    ASSERT_EQ(StatusText(), "Done");

    // Each text is one of the three steps, never one before the step
    // before it; the last is the whole body.
    const std::string Steps[] = {"Sent \\d+ bytes",
                                 "Sent \\d+ bytes, waiting for the response\xE2\x80\xA6 \\d+ s",
                                 "Receiving\xE2\x80\xA6 .*"};
    const std::vector<std::string> Shown = ProgressTexts();
    ASSERT_FALSE(Shown.empty());
    std::size_t Step = 0;
    for (const std::string& Text : Shown) {
        while (Step < std::size(Steps) && !Matches(Text, Steps[Step]))
            ++Step;
        ASSERT_LT(Step, std::size(Steps)) << Text;
    }
    EXPECT_TRUE(Matches(Shown.back(), Received(Body.size()))) << Shown.back();
    EXPECT_LE(Shown.size(), Events.size() + 2);
}

TEST_F(MainFormBodyTest, WithoutARequestUnderWayProgressSaysNothing) {
    StatusTexts.clear();
    for (const int32_t Count : {100, 200, 300})
        Form->httpMainTransferProgress(&Form->HttpClient(), -1, Count, -1);
    QTest::qWait(100);
    EXPECT_TRUE(StatusTexts.empty()) << StatusTexts.front();
    EXPECT_FALSE(Find<QProgressBar>("pbProgress")->isVisible());
}

struct FlushCase {
    const char* Name;
    std::function<void(TMainForm&)> Next;
    std::string Text;
};

class MainFormProgressFlushTest : public MainFormBodyTest,
                                  public ::testing::WithParamInterface<FlushCase> {};

TEST_P(MainFormProgressFlushTest, AnotherStatusTextShowsTheWaitingProgressFirst) {
    const FlushCase& C = GetParam();
    Form->SetProgressInterval(kHourMs);
    Server.AddConnection(Script()
                             .ReadUntil("\r\n\r\n")
                             .Pause(std::chrono::milliseconds(1500))
                             .Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")
                             .Close());
    // Once the head is sent, the wait that began is waiting to be shown.
    Form->HttpClient().SetOnRequestSent(
        [&](TObject*) { QTimer::singleShot(0, Form.get(), [&] { C.Next(*Form); }); });
    StatusTexts.clear();
    Go(kGet, "", "/x");
    ASSERT_EQ(StatusText(), "Done");

    const std::string Sent = "Sent " + ReadableSize(HeadSize());
    ASSERT_GE(StatusTexts.size(), 6u);
    EXPECT_EQ(StatusTexts[2], Sent);
    EXPECT_TRUE(Matches(StatusTexts[3], Sent + ", waiting for the response\xE2\x80\xA6 0 s"))
        << StatusTexts[3];
    EXPECT_EQ(StatusTexts[4], C.Text);
    // Progress after it is shown at once: the interval began anew.
    EXPECT_TRUE(Matches(StatusTexts[5],
                        Sent + ", waiting for the response\xE2\x80\xA6 \\d+ s|" + Received(5)))
        << StatusTexts[5];
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MainFormProgressFlushTest,
    ::testing::Values(
        FlushCase{"Disconnected", [](TMainForm& F) { F.httpMainDisconnected(&F.HttpClient()); },
                  "Disconnected from 127.0.0.1"},
        FlushCase{"Connecting", [](TMainForm& F) { F.httpMainConnecting(&F.HttpClient()); },
                  "Connecting to 127.0.0.1"},
        FlushCase{"Message", [](TMainForm& F) { F.SetStatusText("Operation has been canceled"); },
                  "Operation has been canceled"}),
    [](const auto& Info) { return std::string(Info.param.Name); });
