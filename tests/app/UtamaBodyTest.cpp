// The main window with a large response from the scripted loopback server:
// the body moves into the document pane without a copy, and the progress
// counts are shown at most once per interval, always ending on the last one.
#include "tests/app/UtamaTest.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"

#include <QTest>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using ombrel::test::Script;

namespace {

constexpr int kGet = 0, kPost = 1;
// Long enough that no interval ends during a test.
constexpr int kHourMs = 3600 * 1000;

std::string ProgressText(int64_t Count) {
    return "Please wait... " + std::to_string(Count) + " bytes received";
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
            if (T.rfind("Please wait... ", 0) == 0) Texts.push_back(T);
        return Texts;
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

TEST_F(MainFormBodyTest, ProgressWithinTheIntervalShowsOnlyTheFirstAndTheLastCount) {
    Form->SetProgressInterval(kHourMs);
    const std::string Body = LargeBody();
    Server.AddConnection(Answer(Body));
    StatusTexts.clear();
    Go(kGet, "", "/large");

    // Every event still fired, the last one with the whole body.
    ASSERT_GE(Events.size(), 3u);
    EXPECT_EQ(Events.back(), static_cast<int32_t>(Body.size()));
    EXPECT_EQ(StatusTexts,
              (std::vector<std::string>{"Connecting to 127.0.0.1", "Connected to 127.0.0.1",
                                        ProgressText(Events.front()), ProgressText(Events.back()),
                                        "Disconnected from 127.0.0.1", "Done"}));
}

TEST_F(MainFormBodyTest, ProgressShownIsTheFiredCountsInOrderEndingWithTheLast) {
    const std::string Body = LargeBody();
    Server.AddConnection(Answer(Body));
    StatusTexts.clear();
    Go(kGet, "", "/large");
    ASSERT_EQ(StatusText(), "Done");

    std::vector<std::string> Fired;
    for (const int32_t Count : Events)
        Fired.push_back(ProgressText(Count));
    const std::vector<std::string> Shown = ProgressTexts();
    ASSERT_FALSE(Shown.empty());
    EXPECT_EQ(Shown.back(), ProgressText(static_cast<int64_t>(Body.size())));
    EXPECT_LE(Shown.size(), Fired.size());
    // Each text shown is a count that fired, later than the one before it.
    auto From = Fired.begin();
    for (const std::string& Text : Shown) {
        From = std::find(From, Fired.end(), Text);
        ASSERT_NE(From, Fired.end()) << Text;
        ++From;
    }
}

TEST_F(MainFormBodyTest, CountsWithinTheIntervalWaitAndOnlyTheLatestFollows) {
    StatusTexts.clear();
    // No event loop runs between these calls, so the interval cannot end.
    for (const int32_t Count : {100, 200, 300})
        Form->httpMainTransferProgress(&Form->HttpClient(), -1, Count, -1);
    EXPECT_EQ(StatusTexts, (std::vector<std::string>{ProgressText(100)}));
    // Once the interval ends, the latest count is shown.
    EXPECT_TRUE(QTest::qWaitFor([this] { return StatusTexts.size() >= 2; }));
    EXPECT_EQ(StatusTexts, (std::vector<std::string>{ProgressText(100), ProgressText(300)}));
}

struct FlushCase {
    const char* Name;
    std::function<void(TMainForm&)> Next;
    std::string Text;
};

class MainFormProgressFlushTest : public MainFormBodyTest,
                                  public ::testing::WithParamInterface<FlushCase> {};

TEST_P(MainFormProgressFlushTest, AnotherStatusTextShowsTheWaitingCountFirst) {
    const FlushCase& C = GetParam();
    Form->SetProgressInterval(kHourMs);
    Form->HttpClient().SetURL("http://example.corvane.example/");
    StatusTexts.clear();
    for (const int32_t Count : {10, 20, 30})
        Form->httpMainTransferProgress(&Form->HttpClient(), -1, Count, -1);
    C.Next(*Form);
    // A count after it is shown at once: the interval began anew.
    Form->httpMainTransferProgress(&Form->HttpClient(), -1, 40, -1);
    EXPECT_EQ(StatusTexts, (std::vector<std::string>{ProgressText(10), ProgressText(30), C.Text,
                                                     ProgressText(40)}));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MainFormProgressFlushTest,
    ::testing::Values(
        FlushCase{"Disconnected", [](TMainForm& F) { F.httpMainDisconnected(&F.HttpClient()); },
                  "Disconnected from example.corvane.example"},
        FlushCase{"Connecting", [](TMainForm& F) { F.httpMainConnecting(&F.HttpClient()); },
                  "Connecting to example.corvane.example"},
        FlushCase{"Message", [](TMainForm& F) { F.SetStatusText("Operation has been canceled"); },
                  "Operation has been canceled"}),
    [](const auto& Info) { return std::string(Info.param.Name); });
