// The body as it comes: the scripted server sends a body's first part and
// waits until the test has seen what the document pane holds then, and
// sends the rest; the pane holds the first part while the rest is still to
// come (read through the pane's text and its accessible text), and the
// whole body at the end, the caret where the user put it. A body in a
// coding, or JSON to format, shows nothing before it has come whole.
#include "tests/app/UtamaTest.h"
#include "tests/support/BodyCodings.h"
#include "tests/support/ScriptedServer.h"

#include <private/qguiapplication_p.h>
#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QAction>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <QScrollBar>
#include <QTimer>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using ombrel::test::Script;

namespace {

// Lines enough to scroll the pane, and a start longer than the 1,024 bytes
// in which a body may name its own charset.
std::string Lines(const std::string& Word, int Count) {
    std::string Text;
    for (int I = 0; I < Count; ++I)
        Text += Word + " line " + std::to_string(I) + "\n";
    return Text;
}

const std::string kFirst = Lines("first", 120);
const std::string kRest = Lines("rest", 40);

std::string Chunk(const std::string& Bytes) {
    char Size[32];
    std::snprintf(Size, sizeof Size, "%zx\r\n", Bytes.size());
    return Size + Bytes + "\r\n";
}

struct LiveCase {
    const char* Name;
    // The head's lines after the status line, without the framing.
    std::string Head;
    bool Chunked;
    // The body's bytes as sent, cut in two, and what the pane holds at the
    // end.
    std::string First, Rest, Shown;
    // Whether the pane shows the first part as it comes.
    bool Live;
    // "Show formatted JSON" is checked.
    bool FormatJson = false;
    // "Show as received" is checked: the bytes are not text, and only they
    // are compared.
    bool AsReceived = false;
};

const LiveCase kCases[] = {
    {"Utf8ByLength", "Content-Type: text/plain; charset=utf-8\r\n", false, kFirst, kRest,
     kFirst + kRest, true},
    {"Chunked", "Content-Type: text/plain; charset=utf-8\r\n", true, kFirst, kRest, kFirst + kRest,
     true},
    // Without a charset the body's first 1,024 bytes decide the view first.
    {"NoCharset", "Content-Type: text/html\r\n", false, kFirst, kRest, kFirst + kRest, true},
    // A character cut between the parts is whole at the end.
    {"CharacterCut", "Content-Type: text/plain; charset=utf-8\r\n", false, kFirst + "caf\xC3",
     "\xA9\n" + kRest, kFirst + "caf\xC3\xA9\n" + kRest, true},
    {"Gzip", "Content-Type: text/plain\r\nContent-Encoding: gzip\r\n", false,
     ombrel::test::Gzip(kFirst + kRest).substr(0, 40),
     ombrel::test::Gzip(kFirst + kRest).substr(40), kFirst + kRest, false},
    // As received, a coded body shows as it comes, its bytes as they came.
    {"GzipAsReceived", "Content-Type: text/plain; charset=utf-8\r\nContent-Encoding: gzip\r\n",
     false, ombrel::test::Gzip(kFirst + kRest).substr(0, 40),
     ombrel::test::Gzip(kFirst + kRest).substr(40), ombrel::test::Gzip(kFirst + kRest), true, false,
     true},
    {"FormattedJson", "Content-Type: application/json\r\n", false, "{\"a\":", "1}",
     "{\n  \"a\": 1\n}", false, true},
    {"UnformattedJson", "Content-Type: application/json\r\n", false, "{\"a\":", "1}", "{\"a\":1}",
     true},
};

// Accessibility switched on, as an assistive tool's bridge switches it
// (the offscreen platform has no bridge), with the text insertions and
// removals Qt would hand the tool recorded.
class TInsertions {
public:
    TInsertions() : Previous(QAccessible::installUpdateHandler(&Record)) {
        Platform()->setActive(true);
    }
    ~TInsertions() {
        Platform()->setActive(false);
        QAccessible::installUpdateHandler(Previous);
        Told().clear();
    }
    TInsertions(const TInsertions&) = delete;
    TInsertions& operator=(const TInsertions&) = delete;
    // Where text was inserted into Object and what, and whether it was removed.
    struct TTold {
        QObject* Object;
        bool Removed;
        int Position;
        QString Text;
    };
    static std::vector<TTold>& Told() {
        static std::vector<TTold> Events;
        return Events;
    }

private:
    static QPlatformAccessibility* Platform() {
        return QGuiApplicationPrivate::platformIntegration()->accessibility();
    }
    static void Record(QAccessibleEvent* E) {
        if (E->type() == QAccessible::TextInserted) {
            const auto* In = static_cast<QAccessibleTextInsertEvent*>(E);
            Told().push_back({E->object(), false, In->changePosition(), In->textInserted()});
        } else if (E->type() == QAccessible::TextRemoved) {
            const auto* Out = static_cast<QAccessibleTextRemoveEvent*>(E);
            Told().push_back({E->object(), true, Out->changePosition(), Out->textRemoved()});
        }
    }
    QAccessible::UpdateHandler Previous;
};

} // namespace

class MainFormLiveBodyTest : public MainFormServerTest,
                             public ::testing::WithParamInterface<LiveCase> {
protected:
    TTextPane* Pane() const { return Find<TTextPane>("reDoc"); }
    // The pane's text as a screen reader reads it.
    static QString AccessibleText(TTextPane* Pane) {
        QAccessibleInterface* Face = QAccessible::queryAccessibleInterface(Pane);
        QAccessibleTextInterface* Text = Face ? Face->textInterface() : nullptr;
        return Text ? Text->text(0, Text->characterCount()) : QStringLiteral("(no text)");
    }

    // Plays the case: the head and first part, then, once Seen holds on the
    // window's thread, the rest. Seen is asked every few milliseconds while
    // the request runs, until it has held once.
    void Play(const LiveCase& C, const std::function<bool()>& Seen) {
        auto Saw = std::make_shared<std::atomic<bool>>(false);
        const std::string Framing =
            C.Chunked
                ? std::string("Transfer-Encoding: chunked\r\n")
                : "Content-Length: " + std::to_string(C.First.size() + C.Rest.size()) + "\r\n";
        Script S;
        S.ReadUntil("\r\n\r\n")
            .Send("HTTP/1.1 200 OK\r\n" + C.Head + Framing + "\r\n" +
                  (C.Chunked ? Chunk(C.First) : C.First))
            .WaitFor([Saw] { return Saw->load(); })
            .Send(C.Chunked ? Chunk(C.Rest) + "0\r\n\r\n" : C.Rest);
        Server.AddConnection(std::move(S));
        QTimer Watch;
        QObject::connect(&Watch, &QTimer::timeout, [&] {
            if (!Saw->load() && Seen()) Saw->store(true);
        });
        Watch.start(2);
        MethodList()->setCurrentText(QStringLiteral("GET"));
        URLEdit()->setText(QString::fromStdString(ServerURL("/live")));
        GoButton()->click();
        Watch.stop();
        EXPECT_TRUE(Saw->load());
        EXPECT_TRUE(Server.WaitForFinished(0, std::chrono::seconds(5)));
    }
};

TEST_P(MainFormLiveBodyTest, ThePaneHoldsTheFirstPartBeforeTheRestIsSent) {
    const LiveCase& C = GetParam();
    if (C.FormatJson) Find<QAction>("ShowFormattedJson1")->trigger();
    if (C.AsReceived) Find<QAction>("ShowAsReceived1")->trigger();
    std::string AtPause;
    QString ReadAtPause;
    Play(C, [&] {
        const TMemoryStream* Stream = Form->HttpClient().GetResponseStream();
        const bool FirstCame = Form->HttpClient().BodyBegun() && Stream &&
                               Stream->Size() >= static_cast<int64_t>(C.First.size());
        if (!FirstCame) return false;
        AtPause = DocumentPane();
        ReadAtPause = AccessibleText(Pane());
        // A pane that shows the body as it comes holds all of the first part
        // once a refresh has passed; one that holds it back never shows any.
        return !C.Live || AtPause == C.First;
    });
    if (C.Live) {
        EXPECT_EQ(AtPause, C.First);
        // A character cut at the end of what came reads as U+FFFD, as drawn.
        if (!C.AsReceived) {
            EXPECT_EQ(ReadAtPause, QString::fromUtf8(C.First));
        }
    } else {
        EXPECT_EQ(AtPause, "");
        EXPECT_EQ(ReadAtPause, QString());
    }
    EXPECT_EQ(DocumentPane(), C.Shown);
    EXPECT_EQ(StatusText(), "Done");
}

INSTANTIATE_TEST_SUITE_P(Bodies, MainFormLiveBodyTest, ::testing::ValuesIn(kCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(MainFormServerTest, TheCaretAndScrollStayWhereTheUserPutThemWhileTheBodyComes) {
    TInsertions Reader;
    TTextPane* Pane = Find<TTextPane>("reDoc");
    auto Saw = std::make_shared<std::atomic<bool>>(false);
    Script S;
    S.ReadUntil("\r\n\r\n")
        .Send("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
              std::to_string(kFirst.size() + kRest.size()) + "\r\n\r\n" + kFirst)
        .WaitFor([Saw] { return Saw->load(); })
        .Send(kRest);
    Server.AddConnection(std::move(S));
    const TTextPane::TPosition Put{100, 3};
    int Scrolled = -1;
    QTimer Watch;
    QObject::connect(&Watch, &QTimer::timeout, [&] {
        if (Saw->load() || DocumentPane() != kFirst) return;
        // The user goes down into what has come.
        Pane->SetCursorPosition(Put);
        Scrolled = Pane->verticalScrollBar()->value();
        TInsertions::Told().clear();
        Saw->store(true);
    });
    Watch.start(2);
    MethodList()->setCurrentText(QStringLiteral("GET"));
    URLEdit()->setText(QString::fromStdString(ServerURL("/log")));
    GoButton()->click();
    Watch.stop();
    ASSERT_TRUE(Saw->load());
    EXPECT_EQ(DocumentPane(), kFirst + kRest);
    EXPECT_EQ(Pane->CursorPosition(), Put);
    EXPECT_GT(Scrolled, 0);
    EXPECT_EQ(Pane->verticalScrollBar()->value(), Scrolled);
    // A screen reader is told of the rest as it is added after the first
    // part, not of a new text.
    bool RestTold = false;
    for (const TInsertions::TTold& E : TInsertions::Told()) {
        if (E.Object != Pane) continue;
        EXPECT_FALSE(E.Removed) << E.Text.left(40).toStdString();
        EXPECT_NE(E.Position, 0);
        if (E.Position == static_cast<int>(kFirst.size()) &&
            E.Text == QString::fromStdString(kRest))
            RestTold = true;
    }
    EXPECT_TRUE(RestTold);
}
