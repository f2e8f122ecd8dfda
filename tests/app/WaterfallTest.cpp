// The Last request window's waterfall against the scripted loopback server,
// through the real runner and window: the bars in the order of the phases
// and in proportion to their times, the same facts in words for screen
// readers, the picture following a request that is still waiting, a group
// per redirect hop, a lost connect attempt on a row of its own, and the
// main window's summary with the wait for the first byte.
#include "tests/app/HandBuiltExchange.h"
#include "tests/app/UtamaTest.h"
#include "tests/support/Ipv6.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/StandInResolver.h"

#include "app/RequestTrace.h"
#include "app/StatusField.h"
#include "app/uLastRequest.h"
#include "app/Waterfall.h"

#include <QAccessible>
#include <QAction>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>

#include <chrono>
#include <cmath>
#include <optional>

using ombrel::test::Script;

namespace {

constexpr auto kLimit = std::chrono::seconds(10);

std::vector<TWaterfallPhase> Phases(const TWaterfallHop& Hop) {
    std::vector<TWaterfallPhase> Result;
    for (const TWaterfallBar& Bar : Hop.Bars)
        Result.push_back(Bar.Phase);
    return Result;
}

const TWaterfallBar* BarOf(const TWaterfallHop& Hop, TWaterfallPhase Phase) {
    for (const TWaterfallBar& Bar : Hop.Bars)
        if (Bar.Phase == Phase && !Bar.Lost) return &Bar;
    return nullptr;
}

} // namespace

class WaterfallTest : public MainFormServerTest {
protected:
    void Go(const std::string& URL) {
        MethodList()->setCurrentIndex(0);
        QueryEdit()->clear();
        URLEdit()->setText(QString::fromStdString(URL));
        ASSERT_TRUE(GoButton()->isEnabled());
        GoButton()->click();
    }
    QString Summary() const { return Find<TStatusField>("lblSummary")->text(); }

    // Every bar's width is its phase's share of the total, within a pixel,
    // and the bars come one row each in the order of the phases.
    static void ExpectInProportion(const TWaterfallView& View) {
        const TWaterfall& W = View.Waterfall();
        const TWaterfallLayout L = View.Layout();
        ASSERT_GT(W.Total, 0);
        ASSERT_GT(L.AxisWidth, View.width() / 4);
        int LastTop = -1;
        for (const TWaterfallRow& Row : L.Rows) {
            EXPECT_GT(Row.Band.top(), LastTop);
            LastTop = Row.Band.top();
            if (Row.Kind != TWaterfallRow::TKind::Bar) continue;
            const TWaterfallBar& Bar = W.Hops[Row.Hop].Bars[Row.Index];
            const double Scale = static_cast<double>(L.AxisWidth) / static_cast<double>(W.Total);
            EXPECT_NEAR(Row.Bar.left(), L.AxisLeft + static_cast<double>(Bar.From) * Scale, 1.0);
            EXPECT_NEAR(Row.Bar.width(), std::max(1.0, static_cast<double>(Bar.Micros()) * Scale),
                        1.0);
            EXPECT_LE(Row.Bar.right(), View.width());
        }
    }
};

// The server waits 300 ms before its answer and 150 ms within it: the wait
// and the receiving are at least that long, and the bars show them so.
TEST_F(WaterfallTest, ShowsThePhasesInOrderAndInProportionAndSaysThemInWords) {
    Server.AddConnection(Script()
                             .ReadUntil("\r\n\r\n")
                             .Pause(std::chrono::milliseconds(300))
                             .Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n")
                             .Pause(std::chrono::milliseconds(150))
                             .Send("0123456789")
                             .Close());
    TLastRequestForm* Window = OpenLastRequestWindow();
    ASSERT_NE(Window, nullptr);
    TWaterfallView* View = Window->Waterfall;
    ASSERT_NE(View, nullptr);
    EXPECT_EQ(View->objectName(), QStringLiteral("Waterfall"));

    // When the head has gone the request is waiting, and the picture says
    // so while it runs.
    std::optional<TWaterfall> WhileWaiting;
    QString WaitingWords;
    const QMetaObject::Connection Watch =
        QObject::connect(&Form->RequestTrace(), &TRequestTrace::Changed, View, [&] {
            const auto& E = Form->RequestTrace().Exchange();
            if (WhileWaiting || !E || !E->Running || E->Marks.empty() ||
                E->Marks.back().Phase != TPhase::HeadSent)
                return;
            WhileWaiting = View->Waterfall();
            WaitingWords = View->accessibleDescription();
        });
    Go(ServerURL("/slow"));
    QObject::disconnect(Watch);
    ASSERT_EQ(StatusText(), "Done");
    ASSERT_TRUE(Server.WaitForFinished(0, kLimit));

    ASSERT_TRUE(WhileWaiting);
    ASSERT_EQ(WhileWaiting->Hops.size(), 1u);
    ASSERT_FALSE(WhileWaiting->Hops[0].Bars.empty());
    EXPECT_EQ(WhileWaiting->Hops[0].Bars.back().Phase, TWaterfallPhase::Waiting);
    EXPECT_TRUE(WhileWaiting->Hops[0].Bars.back().Unfinished);
    EXPECT_TRUE(WaitingWords.contains(QStringLiteral(" so far; total ")))
        << WaitingWords.toStdString();

    const TWaterfall& W = View->Waterfall();
    ASSERT_EQ(W.Hops.size(), 1u);
    const std::vector<TWaterfallPhase> Expected = {
        TWaterfallPhase::Lookup, TWaterfallPhase::Connect, TWaterfallPhase::Sent,
        TWaterfallPhase::Waiting, TWaterfallPhase::Receiving};
    EXPECT_EQ(Phases(W.Hops[0]), Expected);
    for (const TWaterfallBar& Bar : W.Hops[0].Bars)
        EXPECT_FALSE(Bar.Unfinished);
    const TWaterfallBar* Waiting = BarOf(W.Hops[0], TWaterfallPhase::Waiting);
    const TWaterfallBar* Receiving = BarOf(W.Hops[0], TWaterfallPhase::Receiving);
    ASSERT_TRUE(Waiting && Receiving);
    // The server's pauses began once it had the head, which the client
    // sent after it connected: the status line came 300 ms after the
    // sending began at the least, the body's end 150 ms after that.
    const TWaterfallBar* Sent = BarOf(W.Hops[0], TWaterfallPhase::Sent);
    ASSERT_NE(Sent, nullptr);
    EXPECT_GE(Waiting->To - Sent->From, 300000);
    EXPECT_GE(Receiving->To - Sent->From, 450000);
    // One phase after the other from Go; from the connection on, without a
    // gap.
    EXPECT_EQ(W.Hops[0].Bars.front().From, 0);
    for (std::size_t I = 1; I < W.Hops[0].Bars.size(); ++I) {
        EXPECT_GE(W.Hops[0].Bars[I].From, W.Hops[0].Bars[I - 1].To) << I;
        if (I >= 2) {
            EXPECT_EQ(W.Hops[0].Bars[I].From, W.Hops[0].Bars[I - 1].To) << I;
        }
    }
    EXPECT_EQ(W.Total, Receiving->To);
    ExpectInProportion(*View);

    // The picture's rows: the bars, named, then the total; all of them in
    // view without scrolling.
    const TWaterfallLayout L = View->Layout();
    std::vector<QString> Names;
    for (const TWaterfallRow& Row : L.Rows)
        Names.push_back(Row.Name);
    const std::vector<QString> Rows = {QStringLiteral("Name lookup"),  QStringLiteral("Connect"),
                                       QStringLiteral("Request sent"), QStringLiteral("Waiting"),
                                       QStringLiteral("Receiving"),    QStringLiteral("Total")};
    EXPECT_EQ(Names, Rows);
    EXPECT_EQ(L.Rows.back().Duration, QString::fromStdString(WaterfallDuration(W.Total)));
    EXPECT_EQ(View->height(), L.Height);
    EXPECT_EQ(Window->WaterfallPane->verticalScrollBar()->maximum(), 0);
    EXPECT_GE(Window->WaterfallPane->viewport()->height(), View->height());

    // The words: each phase with its duration, then the total.
    const QString Words = View->accessibleDescription();
    const QString Ms = QStringLiteral("[\\d,]+\\.\\d ms");
    const QRegularExpression Sentence(QRegularExpression::anchoredPattern(
        QStringLiteral("Lookup %1, connect %1, sent %1, waiting (%1), receiving (%1); total (%1)")
            .arg(Ms)));
    const QRegularExpressionMatch Match = Sentence.match(Words);
    ASSERT_TRUE(Match.hasMatch()) << Words.toStdString();
    EXPECT_EQ(Match.captured(1).toStdString(), WaterfallDuration(Waiting->Micros()));
    EXPECT_EQ(Match.captured(2).toStdString(), WaterfallDuration(Receiving->Micros()));
    EXPECT_EQ(Match.captured(3).toStdString(), WaterfallDuration(W.Total));
    QAccessibleInterface* Reader = QAccessible::queryAccessibleInterface(View);
    ASSERT_NE(Reader, nullptr);
    EXPECT_EQ(Reader->text(QAccessible::Name), QStringLiteral("Waterfall"));
    EXPECT_EQ(Reader->text(QAccessible::Description), Words);

    // The summary adds the wait for the status line, in whole milliseconds.
    const QRegularExpressionMatch Said =
        QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral(
                               "200 OK \u00B7 10 bytes \u00B7 \\d+ ms \\(wait (\\d+) ms\\)")))
            .match(Summary());
    ASSERT_TRUE(Said.hasMatch()) << Summary().toStdString();
    EXPECT_EQ(Said.captured(1).toLongLong(), (Waiting->Micros() + 500) / 1000);
}

// After a redirect each hop is a group of its own under a heading, its
// bars after the hop before; the words go hop by hop.
TEST_F(WaterfallTest, EachRedirectHopIsAGroupOfItsOwn) {
    Form->HttpClient().SetFollowRedirects(true);
    Server.AddConnection(Script()
                             .ReadUntil("\r\n\r\n")
                             .Send("HTTP/1.1 302 Found\r\nLocation: /final\r\nContent-Length: 0"
                                   "\r\n\r\n")
                             .Close());
    Server.AddConnection(Script()
                             .ReadUntil("\r\n\r\n")
                             .Pause(std::chrono::milliseconds(50))
                             .Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")
                             .Close());
    TLastRequestForm* Window = OpenLastRequestWindow();
    ASSERT_NE(Window, nullptr);
    Go(ServerURL("/first"));
    ASSERT_EQ(StatusText(), "Done");
    TWaterfallView* View = Window->Waterfall;
    const TWaterfall& W = View->Waterfall();
    ASSERT_EQ(W.Hops.size(), 2u);
    const std::vector<TWaterfallPhase> Expected = {
        TWaterfallPhase::Lookup, TWaterfallPhase::Connect, TWaterfallPhase::Sent,
        TWaterfallPhase::Waiting, TWaterfallPhase::Receiving};
    EXPECT_EQ(Phases(W.Hops[0]), Expected);
    EXPECT_EQ(Phases(W.Hops[1]), Expected);
    EXPECT_GE(W.Hops[1].Start, W.Hops[0].End);
    const TWaterfallBar* Sent = BarOf(W.Hops[1], TWaterfallPhase::Sent);
    ASSERT_NE(Sent, nullptr);
    EXPECT_GE(BarOf(W.Hops[1], TWaterfallPhase::Waiting)->To - Sent->From, 50000);
    ExpectInProportion(*View);

    const std::string First = "http://" + ServerURL("/first");
    const std::string Final = "http://" + ServerURL("/final");
    std::vector<QString> Headings;
    for (const TWaterfallRow& Row : View->Layout().Rows)
        if (Row.Kind == TWaterfallRow::TKind::Heading) Headings.push_back(Row.Name);
    const std::vector<QString> Named = {QString::fromStdString("Hop 1: GET " + First),
                                        QString::fromStdString("Hop 2: GET " + Final)};
    EXPECT_EQ(Headings, Named);
    const std::string Words = View->accessibleDescription().toStdString();
    EXPECT_TRUE(Words.starts_with("Hop 1, GET " + First + ": lookup ")) << Words;
    EXPECT_NE(Words.find(". Hop 2, GET " + Final + ": lookup "), std::string::npos) << Words;
    EXPECT_TRUE(Words.ends_with(". Total " + WaterfallDuration(W.Total))) << Words;
    // The summary's wait is the last hop's.
    EXPECT_TRUE(Summary().contains(
        QStringLiteral("(wait %1 ms)")
            .arg((BarOf(W.Hops[1], TWaterfallPhase::Waiting)->Micros() + 500) / 1000)))
        << Summary().toStdString();
}

// The name's first address (::1) refuses; the second connects. The attempt
// that lost has a row of its own, named so, beside the one that won.
TEST_F(WaterfallTest, AConnectAttemptThatLostHasARowOfItsOwn) {
    OMBREL_REQUIRE_IPV6();
    using Answer = ombrel::test::StandInResolver::Answer;
    ombrel::test::StandInResolver Resolver;
    Resolver.Set("race.corvane.example", Answer{{"::1", "127.0.0.1"}});
    const ombrel::test::ClosedPortHolder Refusing(AF_INET6, Server.Port());
    Server.AddConnection(Script()
                             .ReadUntil("\r\n\r\n")
                             .Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
                             .Close());
    TLastRequestForm* Window = OpenLastRequestWindow();
    ASSERT_NE(Window, nullptr);
    Go("http://race.corvane.example:" + std::to_string(Server.Port()) + "/");
    ASSERT_EQ(StatusText(), "Done");
    TWaterfallView* View = Window->Waterfall;
    const TWaterfall& W = View->Waterfall();
    ASSERT_EQ(W.Hops.size(), 1u);
    const auto& Bars = W.Hops[0].Bars;
    ASSERT_GE(Bars.size(), 3u);
    EXPECT_EQ(Bars[1].Phase, TWaterfallPhase::Connect);
    EXPECT_TRUE(Bars[1].Lost && Bars[1].Failed);
    EXPECT_EQ(Bars[1].Address, "::1");
    EXPECT_EQ(Bars[2].Phase, TWaterfallPhase::Connect);
    EXPECT_FALSE(Bars[2].Lost);
    EXPECT_GE(Bars[2].From, Bars[1].From);
    // The exchange names the attempt that won, as the connection was made.
    const auto& Attempts = Form->RequestTrace().Exchange()->Hops[0].Connection.Attempts;
    ASSERT_EQ(Attempts.size(), 2u);
    EXPECT_EQ(Attempts[0].Outcome, TmsConnectAttempt::TOutcome::Failed);
    EXPECT_EQ(Attempts[1].Outcome, TmsConnectAttempt::TOutcome::Connected);
    EXPECT_EQ(WaterfallPattern(Bars[1]), Qt::BDiagPattern);
    EXPECT_EQ(WaterfallPattern(Bars[2]), Qt::SolidPattern);
    const TWaterfallLayout L = View->Layout();
    ASSERT_GE(L.Rows.size(), 3u);
    EXPECT_EQ(L.Rows[1].Name, QStringLiteral("Attempt 1 failed"));
    EXPECT_TRUE(L.Rows[1].Duration.endsWith(QStringLiteral(", ::1")));
    EXPECT_EQ(L.Rows[2].Name, QStringLiteral("Connect"));
    EXPECT_LT(L.Rows[1].Band.bottom(), L.Rows[2].Band.top());
    EXPECT_TRUE(View->accessibleDescription().contains(QStringLiteral(", connect to ::1 failed ")))
        << View->accessibleDescription().toStdString();
}

// A connection refused ends with the attempt that failed, and a request
// refused before anything connected has no phase to draw; neither summary
// names a wait.
TEST_F(WaterfallTest, ARefusedConnectionOrRequestHasNoWait) {
    TLastRequestForm* Window = OpenLastRequestWindow();
    ASSERT_NE(Window, nullptr);
    const TWaterfall& W = Window->Waterfall->Waterfall();

    Go("http://127.0.0.1:" + std::to_string(ombrel::test::ClosedLoopbackPort()) + "/");
    ASSERT_EQ(StatusText(), "[10061] Connection refused");
    ASSERT_EQ(W.Hops.size(), 1u);
    const std::vector<TWaterfallPhase> Expected = {TWaterfallPhase::Lookup,
                                                   TWaterfallPhase::Connect};
    EXPECT_EQ(Phases(W.Hops[0]), Expected);
    EXPECT_TRUE(W.Hops[0].Bars.back().Lost && W.Hops[0].Bars.back().Failed);
    EXPECT_FALSE(Summary().contains(QStringLiteral("wait"))) << Summary().toStdString();

    // A blank in the host is refused before anything connects.
    Go("http://bad host/");
    ASSERT_NE(StatusText(), "Done");
    ASSERT_EQ(W.Hops.size(), 1u);
    EXPECT_TRUE(W.Hops[0].Bars.empty());
    EXPECT_TRUE(Window->Waterfall->accessibleDescription().startsWith(
        QStringLiteral("No phases were timed; total ")))
        << Window->Waterfall->accessibleDescription().toStdString();
    // The picture keeps its total row.
    EXPECT_EQ(Window->Waterfall->Layout().Rows.size(), 1u);
}

// The window gives the waterfall the room its rows need for one hop with
// every phase and a lost attempt, the TLS part shown too, so it does not
// scroll; a long redirect chain scrolls in it, and the table below keeps
// its room.
TEST(WaterfallWindowTest, OneHopFitsAndALongChainScrolls) {
    using ombrel::test::TBuild;
    TBuild Tunnel;
    Tunnel.Hop("https://h.corvane.example/", "GET", "proxy")
        .TLS()
        .Attempt("::1", TmsConnectAttempt::TOutcome::Failed)
        .Attempt("127.0.0.1", TmsConnectAttempt::TOutcome::Connected)
        .At(100, TPhase::LookupDone)
        .At(100, TPhase::AttemptStarted, 0)
        .At(150, TPhase::AttemptFailed, 0)
        .At(150, TPhase::AttemptStarted, 1)
        .At(200, TPhase::Connected)
        .At(250, TPhase::TunnelHeadSent, 60)
        .At(2000, TPhase::StatusLineReceived)
        .At(2100, TPhase::HeadReceived, 39)
        .At(2200, TPhase::TunnelOpened)
        .At(5200, TPhase::TLSHandshakeDone)
        .At(5300, TPhase::HeadSent, 40)
        .At(9300, TPhase::StatusLineReceived)
        .At(9400, TPhase::HeadReceived, 38)
        .At(9500, TPhase::BodyReceived, 5);
    TBuild Chain;
    for (int Hop = 0; Hop < 5; ++Hop) {
        const int64_t T = Hop * 1000;
        Chain.Hop("http://h.corvane.example/" + std::to_string(Hop));
        if (Hop > 0) Chain.At(T, TPhase::Redirected);
        Chain.Plain(T + 100, T + 200, T + 300, T + 800, T + 900);
    }
    struct Case {
        const char* Name;
        TExchange Exchange;
        bool Scrolls;
    };
    const Case Cases[] = {{"TunnelTLSAndALostAttempt", Tunnel.Ended(9600), false},
                          {"FiveHops", Chain.Ended(5000), true}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TRequestTrace Trace;
        TLastRequestForm Window(Trace);
        Window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window));
        Trace.Show(std::make_shared<const TExchange>(C.Exchange));
        QCoreApplication::processEvents();
        TWaterfallView* View = Window.Waterfall;
        EXPECT_EQ(View->height(), View->ContentHeight());
        EXPECT_EQ(Window.WaterfallPane->verticalScrollBar()->maximum() > 0, C.Scrolls);
        if (!C.Scrolls) {
            EXPECT_GE(Window.WaterfallPane->viewport()->height(), View->height());
        }
        EXPECT_TRUE(Window.reTLS->isVisible() || C.Scrolls);
        EXPECT_GE(Window.tvTimeline->height(), Window.tvTimeline->minimumHeight());
    }
}
