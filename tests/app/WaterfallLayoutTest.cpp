// The waterfall's reading of an exchange, from hand-built exchanges with
// known phase times: which bars, from when to when, the words a screen
// reader hears, the wait the summary adds, and where the bars go in a
// widget of a given width in any font.
#include "tests/app/HandBuiltExchange.h"

#include "app/WaterfallLayout.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A bar as the table writes it: "Waiting 600-83600", with " lost",
// " failed" and " unfinished" after it where they hold, and the attempt's
// address of a lost one.
std::string Written(const TWaterfallBar& Bar) {
    // Indexed by the numeric value of Bar.Phase, so the order here must follow the order of that
    // enumeration's values. A phase added or moved there without the same change here would write
    // wrong names or read past the end of the array.
    static const char* const Names[] = {"Lookup", "Connect", "Tunnel",   "TLS",
                                        "Sent",   "Waiting", "Receiving"};
    // The " " is a std::string because two const char pointers cannot be added. From and To are
    // microseconds on the clock of the whole exchange.
    std::string Text = Names[static_cast<int>(Bar.Phase)] + std::string(" ") +
                       std::to_string(Bar.From) + "-" + std::to_string(Bar.To);
    // The marks come in a fixed order, lost, failed, unfinished, and the expected strings depend
    // on it: a refused attempt is "Connect 300-400 lost ::1 failed", an abandoned one "Connect
    // 300-800 lost ::1".
    if (Bar.Lost) Text += " lost " + Bar.Address;
    if (Bar.Failed) Text += " failed";
    if (Bar.Unfinished) Text += " unfinished";
    return Text;
}

// Turns the bars into strings, so that a failed comparison prints readable text. A hop without
// bars still gets its own empty list, which is how {{}} differs from no hop at all.
std::vector<std::vector<std::string>> WrittenHops(const TWaterfall& W) {
    std::vector<std::vector<std::string>> Hops;
    for (const TWaterfallHop& Hop : W.Hops) {
        // The reference stays valid while the inner loop fills it, because Hops grows again only
        // on the next pass.
        auto& Bars = Hops.emplace_back();
        for (const TWaterfallBar& Bar : Hop.Bars)
            Bars.push_back(Written(Bar));
    }
    return Hops;
}

using TOutcome = TmsConnectAttempt::TOutcome;
using ombrel::test::TBuild;

// One row of the table: how to build an exchange and what each reading of it must give. The fields
// are filled by position, so a new field must be added to each row in the same place.
struct WaterfallCase {
    const char* Name;
    // A function rather than a finished exchange, so each test that asks for the case builds a
    // fresh one.
    std::function<TExchange()> Make;
    // The time a running exchange is read at.
    int64_t Now;
    // Outer list by hop, inner list by bar, in the form Written gives.
    std::vector<std::vector<std::string>> Hops;
    // Where the last bar ends, not where the exchange ended: PlainGet ends at 85000 but totals
    // 84800. With no bars at all it is the end of the exchange, as in RefusedBeforeAnything, 100.
    int64_t Total;
    // The whole text a screen reader gets. Durations are rounded one by one, so the parts need not
    // add up to the total.
    std::string Text;
    // What the main window's summary adds.
    std::string WaitNote;
};

// All times are microseconds from the start of the exchange. Finished cases pass 0 for Now, since
// their open bars end where the exchange ended; the running cases need a real Now. The names also
// serve as test names and as keys for CaseNamed.
const WaterfallCase kCases[] = {
    {"PlainGet",
     [] { return TBuild().Hop("http://h/").Plain(300, 500, 600, 83600, 84800).Ended(85000); },
     0,
     {{"Lookup 0-300", "Connect 300-500", "Sent 500-600", "Waiting 600-83600",
       "Receiving 83600-84800"}},
     84800,
     "Lookup 0.3 ms, connect 0.2 ms, sent 0.1 ms, waiting 83.0 ms, receiving 1.2 ms; total "
     "84.8 ms",
     " (wait 83 ms)"},
    {"TLSDirect",
     [] {
         // The TLS bar starts where Connect ends, at 500, and runs to TLSHandshakeDone at 12900,
         // which is 12.4 ms. Disconnected at 97300 adds nothing, so the total stays at the end of
         // the body, 97200.
         return TBuild()
             .Hop("https://h/")
             .At(300, TPhase::LookupDone)
             .At(300, TPhase::AttemptStarted, 0)
             .At(500, TPhase::Connected)
             .At(12900, TPhase::TLSHandshakeDone)
             .At(13000, TPhase::HeadSent, 40)
             .At(96000, TPhase::StatusLineReceived)
             .At(96100, TPhase::HeadReceived, 38)
             .At(97200, TPhase::BodyReceived, 1234)
             .At(97300, TPhase::Disconnected)
             .Ended(98000);
     },
     0,
     {{"Lookup 0-300", "Connect 300-500", "TLS 500-12900", "Sent 12900-13000",
       "Waiting 13000-96000", "Receiving 96000-97200"}},
     97200,
     "Lookup 0.3 ms, connect 0.2 ms, TLS handshake 12.4 ms, sent 0.1 ms, waiting 83.0 ms, "
     "receiving 1.2 ms; total 97.2 ms",
     " (wait 83 ms)"},
    {"TunnelThenTLS",
     [] {
         // The proxy's answer brings a status line and a head of its own, at 2000 and 2100. They
         // belong to the tunnel bar, which spans Connected to TunnelOpened, 200 to 2200. The wait
         // is counted from the HeadSent that follows, 5300 to 9300, so the note says 4 ms and not
         // the proxy's time.
         return TBuild()
             .Hop("https://h/", "GET", "proxy")
             .At(100, TPhase::LookupDone)
             .At(100, TPhase::AttemptStarted, 0)
             .At(200, TPhase::Connected)
             .At(250, TPhase::TunnelHeadSent, 60)
             .At(2000, TPhase::StatusLineReceived)
             .At(2100, TPhase::HeadReceived, 39)
             .At(2200, TPhase::TunnelOpened)
             .At(5200, TPhase::TLSHandshakeDone)
             .At(5300, TPhase::HeadSent, 40)
             .At(9300, TPhase::StatusLineReceived)
             .At(9400, TPhase::HeadReceived, 38)
             .At(9500, TPhase::BodyReceived, 5)
             .Ended(9600);
     },
     0,
     {{"Lookup 0-100", "Connect 100-200", "Tunnel 200-2200", "TLS 2200-5200", "Sent 5200-5300",
       "Waiting 5300-9300", "Receiving 9300-9500"}},
     9500,
     "Lookup 0.1 ms, connect 0.1 ms, tunnel 2.0 ms, TLS handshake 3.0 ms, sent 0.1 ms, "
     "waiting 4.0 ms, receiving 0.2 ms; total 9.5 ms",
     " (wait 4 ms)"},
    {"TunnelRefusedByTheProxy",
     [] {
         // TunnelOpened never comes, so the proxy's complete response closes the tunnel bar at
         // 3200. The bar is neither failed nor unfinished, although the request ended with an
         // error. No request went to the server, so there is no waiting bar and no wait note.
         return TBuild()
             .Hop("https://h/", "GET", "proxy")
             .At(100, TPhase::LookupDone)
             .At(100, TPhase::AttemptStarted, 0)
             .At(200, TPhase::Connected)
             .At(250, TPhase::TunnelHeadSent, 60)
             .At(3000, TPhase::StatusLineReceived)
             .At(3100, TPhase::HeadReceived, 39)
             .At(3200, TPhase::BodyReceived, 0)
             .Ended(3300, TOutcomeKind::Protocol);
     },
     0,
     {{"Lookup 0-100", "Connect 100-200", "Tunnel 200-3200"}},
     3200,
     "Lookup 0.1 ms, connect 0.1 ms, tunnel 3.0 ms; total 3.2 ms",
     ""},
    // The IPv6 attempt did not connect within the fallback delay; the IPv4
    // one started beside it connected first, and the first was closed.
    {"LostRaceAbandoned",
     [] {
         // The last argument of AttemptStarted is the attempt's index in the order of the Attempt
         // calls. An abandoned attempt has no closing event of its own, so its bar ends when the
         // other one connects, 300 to 800. The winner's bar begins at its own start, 550, and its
         // 250 microseconds read as 0.3 ms.
         return TBuild()
             .Hop("http://h/")
             .Attempt("::1", TOutcome::Abandoned)
             .Attempt("127.0.0.1", TOutcome::Connected)
             .At(300, TPhase::LookupDone)
             .At(300, TPhase::AttemptStarted, 0)
             .At(550, TPhase::AttemptStarted, 1)
             .At(800, TPhase::Connected)
             .At(900, TPhase::HeadSent, 40)
             .At(1900, TPhase::StatusLineReceived)
             .At(2000, TPhase::HeadReceived, 38)
             .At(2100, TPhase::BodyReceived, 5)
             .Ended(2200);
     },
     0,
     {{"Lookup 0-300", "Connect 300-800 lost ::1", "Connect 550-800", "Sent 800-900",
       "Waiting 900-1900", "Receiving 1900-2100"}},
     2100,
     "Lookup 0.3 ms, connect to ::1 abandoned 0.5 ms, connect 0.3 ms, sent 0.1 ms, waiting 1.0 "
     "ms, receiving 0.2 ms; total 2.1 ms",
     " (wait 1 ms)"},
    // The first attempt was refused; the next address connected.
    {"LostRaceFailed",
     [] {
         // Unlike an abandoned attempt, a refused one ends at its own AttemptFailed, 400, and not
         // at Connected, 600. The wait is 100 microseconds, too short for the summary, so the note
         // is empty.
         return TBuild()
             .Hop("http://h/")
             .Attempt("::1", TOutcome::Failed)
             .Attempt("127.0.0.1", TOutcome::Connected)
             .At(300, TPhase::LookupDone)
             .At(300, TPhase::AttemptStarted, 0)
             .At(400, TPhase::AttemptFailed, 0)
             .At(400, TPhase::AttemptStarted, 1)
             .At(600, TPhase::Connected)
             .At(700, TPhase::HeadSent, 40)
             .At(800, TPhase::StatusLineReceived)
             .At(900, TPhase::HeadReceived, 38)
             .At(1000, TPhase::BodyReceived, 5)
             .Ended(1100);
     },
     0,
     {{"Lookup 0-300", "Connect 300-400 lost ::1 failed", "Connect 400-600", "Sent 600-700",
       "Waiting 700-800", "Receiving 800-1000"}},
     1000,
     "Lookup 0.3 ms, connect to ::1 failed 0.1 ms, connect 0.2 ms, sent 0.1 ms, waiting 0.1 ms, "
     "receiving 0.2 ms; total 1.0 ms",
     ""},
    // Every attempt was refused: the request ends there.
    {"ConnectionRefused",
     [] {
         // AttemptFailed has closed the bar at 350, so it is failed but not unfinished, and the 50
         // microseconds until the end at 400 count for nothing. Halves round up: 150 reads as 0.2
         // ms and 350 as 0.4 ms.
         return TBuild()
             .Hop("http://h/")
             .Attempt("127.0.0.1", TOutcome::Failed)
             .At(200, TPhase::LookupDone)
             .At(200, TPhase::AttemptStarted, 0)
             .At(350, TPhase::AttemptFailed, 0)
             .Ended(400, TOutcomeKind::Connection);
     },
     0,
     {{"Lookup 0-200", "Connect 200-350 lost 127.0.0.1 failed"}},
     350,
     "Lookup 0.2 ms, connect to 127.0.0.1 failed 0.2 ms; total 0.4 ms",
     ""},
    {"RefusedBeforeAnything",
     [] { return TBuild().Hop("http://h/").Ended(100, TOutcomeKind::Refused); },
     0,
     {{}},
     100,
     "No phases were timed; total 0.1 ms",
     ""},
    {"LookupFailed",
     [] { return TBuild().Hop("http://nowhere/").Ended(2500, TOutcomeKind::Lookup); },
     0,
     {{"Lookup 0-2500 unfinished"}},
     2500,
     "Lookup 2.5 ms (not finished); total 2.5 ms",
     ""},
    // The server never answered: the wait broke off with the time-out.
    {"TimedOutWaiting",
     [] {
         // With no status line the waiting bar stays open and is closed by the end of the
         // exchange, 1000600. Its length is known, but it is not a time to first byte, so the
         // summary adds no wait.
         return TBuild()
             .Hop("http://h/")
             .At(300, TPhase::LookupDone)
             .At(300, TPhase::AttemptStarted, 0)
             .At(500, TPhase::Connected)
             .At(600, TPhase::HeadSent, 40)
             .Ended(1000600, TOutcomeKind::TimedOut);
     },
     0,
     {{"Lookup 0-300", "Connect 300-500", "Sent 500-600", "Waiting 600-1000600 unfinished"}},
     1000600,
     "Lookup 0.3 ms, connect 0.2 ms, sent 0.1 ms, waiting 1,000.0 ms (not finished); total "
     "1,000.6 ms",
     ""},
    // The connection broke while the body went out.
    {"BrokeOffWhileSendingTheBody",
     [] {
         // The request announces a body, so HeadSent at 600 does not end the sent bar; that takes
         // BodySent. As it never comes, the bar runs unfinished to 4600 and no waiting bar begins.
         return TBuild()
             .Hop("http://h/", "POST")
             .Head("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\n")
             .At(300, TPhase::LookupDone)
             .At(300, TPhase::AttemptStarted, 0)
             .At(500, TPhase::Connected)
             .At(600, TPhase::HeadSent, 60)
             .Ended(4600, TOutcomeKind::Connection);
     },
     0,
     {{"Lookup 0-300", "Connect 300-500", "Sent 500-4600 unfinished"}},
     4600,
     "Lookup 0.3 ms, connect 0.2 ms, sent 4.1 ms (not finished); total 4.6 ms",
     ""},
    // The body broke off: the wait is known, the receiving unfinished.
    {"BodyCutShort",
     [] {
         // The status line at 5600 ended the wait, so the note is given even though the exchange
         // failed. Without BodyReceived the receiving bar stays open until the end, 7000.
         return TBuild()
             .Hop("http://h/")
             .At(300, TPhase::LookupDone)
             .At(300, TPhase::AttemptStarted, 0)
             .At(500, TPhase::Connected)
             .At(600, TPhase::HeadSent, 40)
             .At(5600, TPhase::StatusLineReceived)
             .At(5700, TPhase::HeadReceived, 38)
             .Ended(7000, TOutcomeKind::Protocol);
     },
     0,
     {{"Lookup 0-300", "Connect 300-500", "Sent 500-600", "Waiting 600-5600",
       "Receiving 5600-7000 unfinished"}},
     7000,
     "Lookup 0.3 ms, connect 0.2 ms, sent 0.1 ms, waiting 5.0 ms, receiving 1.4 ms (not "
     "finished); total 7.0 ms",
     " (wait 5 ms)"},
    // An interim 100 is part of the wait, which ends with the final status
    // line; the body went out before it.
    {"PostWith100Continue",
     [] {
         // The first status line, at 1400, looks like the end of the wait until InterimReceived
         // marks it as interim. The wait therefore runs from BodySent at 400 to the second status
         // line at 3400. Sent covers head and body together, 200 to 400.
         return TBuild()
             .Hop("http://h/", "POST")
             .Head("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\n")
             .At(100, TPhase::LookupDone)
             .At(100, TPhase::AttemptStarted, 0)
             .At(200, TPhase::Connected)
             .At(300, TPhase::HeadSent, 60)
             .At(400, TPhase::BodySent, 3)
             .At(1400, TPhase::StatusLineReceived)
             .At(1500, TPhase::HeadReceived, 25)
             .At(1500, TPhase::InterimReceived, 0)
             .At(3400, TPhase::StatusLineReceived)
             .At(3500, TPhase::HeadReceived, 38)
             .At(3600, TPhase::BodyReceived, 5)
             .Ended(3700);
     },
     0,
     {{"Lookup 0-100", "Connect 100-200", "Sent 200-400", "Waiting 400-3400",
       "Receiving 3400-3600"}},
     3600,
     "Lookup 0.1 ms, connect 0.1 ms, sent 0.2 ms, waiting 3.0 ms, receiving 0.2 ms; total 3.6 "
     "ms",
     " (wait 3 ms)"},
    // HEAD reads no body: its response is complete with its head.
    {"Head",
     [] {
         // No BodyReceived follows, yet the receiving bar must not be marked unfinished: it closes
         // at HeadReceived, 2400. The later Disconnected at 2500 does not lengthen it.
         return TBuild()
             .Hop("http://h/", "HEAD")
             .At(100, TPhase::LookupDone)
             .At(100, TPhase::AttemptStarted, 0)
             .At(200, TPhase::Connected)
             .At(300, TPhase::HeadSent, 40)
             .At(2300, TPhase::StatusLineReceived)
             .At(2400, TPhase::HeadReceived, 38)
             .At(2500, TPhase::Disconnected)
             .Ended(2600);
     },
     0,
     {{"Lookup 0-100", "Connect 100-200", "Sent 200-300", "Waiting 300-2300",
       "Receiving 2300-2400"}},
     2400,
     "Lookup 0.1 ms, connect 0.1 ms, sent 0.1 ms, waiting 2.0 ms, receiving 0.1 ms; total 2.4 "
     "ms",
     " (wait 2 ms)"},
    // Each hop a group of its own, from the redirect that led to it; the
    // summary's wait is the last hop's.
    {"Redirected",
     [] {
         // The second hop's times continue on the same clock, and its lookup starts at Redirected,
         // 10600. Its own total is measured from there: 13000 - 10600 = 2.4 ms. The gap from 10400
         // to 10600 lies in neither hop, which is why 10.4 and 2.4 do not add up to 13.0.
         TBuild B;
         B.Hop("http://h/first").Plain(100, 200, 300, 10300, 10400).At(10500, TPhase::Disconnected);
         B.Hop("http://h/final").At(10600, TPhase::Redirected);
         B.Plain(10700, 10800, 10900, 12900, 13000);
         return B.Ended(13100);
     },
     0,
     {{"Lookup 0-100", "Connect 100-200", "Sent 200-300", "Waiting 300-10300",
       "Receiving 10300-10400"},
      {"Lookup 10600-10700", "Connect 10700-10800", "Sent 10800-10900", "Waiting 10900-12900",
       "Receiving 12900-13000"}},
     13000,
     "Hop 1, GET http://h/first: lookup 0.1 ms, connect 0.1 ms, sent 0.1 ms, waiting 10.0 ms, "
     "receiving 0.1 ms; total 10.4 ms. Hop 2, GET http://h/final: lookup 0.1 ms, connect 0.1 "
     "ms, sent 0.1 ms, waiting 2.0 ms, receiving 0.1 ms; total 2.4 ms. Total 13.0 ms",
     " (wait 2 ms)"},
    // A redirect the client could not follow: the new hop failed before
    // anything was timed.
    {"RedirectToARefusedHop",
     [] {
         // The refused hop keeps its place as an empty group. Since the first hop has bars, the
         // total is the end of its last one, 1400, and not the end of the exchange, 1600. The
         // first hop's wait of 1 ms is not used in place of the missing one.
         TBuild B;
         B.Hop("http://h/first").Plain(100, 200, 300, 1300, 1400);
         B.Hop("http://h/next").At(1500, TPhase::Redirected);
         return B.Ended(1600, TOutcomeKind::Refused);
     },
     0,
     {{"Lookup 0-100", "Connect 100-200", "Sent 200-300", "Waiting 300-1300",
       "Receiving 1300-1400"},
      {}},
     1400,
     "Hop 1, GET http://h/first: lookup 0.1 ms, connect 0.1 ms, sent 0.1 ms, waiting 1.0 ms, "
     "receiving 0.1 ms; total 1.4 ms. Hop 2, GET http://h/next: no phases were timed. Total "
     "1.4 ms",
     ""},
    // While it runs, the phase under way grows to now.
    {"RunningWhileWaiting",
     [] {
         // An open bar of a running exchange is closed at Now, 20600, and the words say "so far"
         // where an ended exchange would say "(not finished)". The test does not compare WaitNote
         // for a running exchange.
         return TBuild()
             .Hop("http://h/")
             .At(300, TPhase::LookupDone)
             .At(300, TPhase::AttemptStarted, 0)
             .At(500, TPhase::Connected)
             .At(600, TPhase::HeadSent, 40)
             .Running();
     },
     20600,
     {{"Lookup 0-300", "Connect 300-500", "Sent 500-600", "Waiting 600-20600 unfinished"}},
     20600,
     "Lookup 0.3 ms, connect 0.2 ms, sent 0.1 ms, waiting 20.0 ms so far; total 20.6 ms",
     ""},
    {"RunningWhileLookingUp",
     [] { return TBuild().Hop("http://h/").Running(); },
     1500,
     {{"Lookup 0-1500 unfinished"}},
     1500,
     "Lookup 1.5 ms so far; total 1.5 ms",
     ""},
};

// Lets the layout tests reuse an exchange from the table. The reference points into kCases, which
// lives as long as the program.
const WaterfallCase& CaseNamed(const std::string& Name) {
    for (const WaterfallCase& C : kCases)
        if (Name == C.Name) return C;
    // A renamed or mistyped case stops the calling test with its name in the message, rather than
    // testing some other exchange.
    throw std::invalid_argument("no case " + Name);
}

// Needs no set-up of its own; it exists so that each row of the table runs as a separate test.
class WaterfallOfTest : public ::testing::TestWithParam<WaterfallCase> {};

// Checks the bars first, since the total and the words are read from the same TWaterfall: when the
// bars are wrong, later mismatches usually follow from them. The wait note is computed from the
// exchange itself, not from the waterfall.
TEST_P(WaterfallOfTest, BarsTotalWordsAndWait) {
    const WaterfallCase& C = GetParam();
    const TExchange Exchange = C.Make();
    const TWaterfall W = WaterfallOf(Exchange, C.Now);
    EXPECT_EQ(WrittenHops(W), C.Hops);
    EXPECT_EQ(W.Total, C.Total);
    EXPECT_EQ(WaterfallText(W), C.Text);
    // A running exchange has no summary to compare yet, so the empty WaitNote of those rows is a
    // filler.
    if (!Exchange.Running) {
        EXPECT_EQ(FirstByteWaitNote(Exchange), C.WaitNote);
    }
}

// GoogleTest builds the test name from this, so each Name must be unique and made of letters,
// digits and underscores, without blanks.
INSTANTIATE_TEST_SUITE_P(Exchanges, WaterfallOfTest, ::testing::ValuesIn(kCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Microseconds are rounded to tenths of a millisecond, halves up: 49 gives 0.0, 50 gives 0.1 and
// 12449 gives 12.4. A negative duration reads as zero rather than with a minus sign.
TEST(WaterfallTextTest, DurationsHaveOneDecimalAndGroupedThousands) {
    const std::pair<int64_t, const char*> Cases[] = {
        {0, "0.0 ms"},      {49, "0.0 ms"},          {50, "0.1 ms"}, {12449, "12.4 ms"},
        {83000, "83.0 ms"}, {1234567, "1,234.6 ms"}, {-5, "0.0 ms"}, {60000000, "60,000.0 ms"},
    };
    for (const auto& [Micros, Text] : Cases)
        EXPECT_EQ(WaterfallDuration(Micros), Text) << Micros;
}

// The summary's wait: whole milliseconds, and nothing below one.
TEST(WaterfallTextTest, TheSummarysWaitIsLeftOutBelowOneMillisecond) {
    // The limit applies before rounding: 999 microseconds would round to 1 ms but is left out.
    // From 1000 on the value is rounded, so 1499 gives 1 and 1500 gives 2.
    const std::pair<int64_t, const char*> Cases[] = {
        {999, ""},
        {1000, " (wait 1 ms)"},
        {1499, " (wait 1 ms)"},
        {1500, " (wait 2 ms)"},
        {1234567, " (wait 1,235 ms)"},
    };
    for (const auto& [Wait, Note] : Cases) {
        // The third and fourth arguments of Plain are the ends of sending and of waiting, so the
        // wait is exactly Wait: with 1500 it runs from 300 to 1800. The later times move along to
        // keep the events in order.
        const TExchange E = TBuild()
                                .Hop("http://h/")
                                .Plain(100, 200, 300, 300 + Wait, 400 + Wait)
                                .Ended(500 + Wait);
        EXPECT_EQ(FirstByteWaitNote(E), Note) << Wait;
    }
}

// The layout at several widths and fonts: the bars in their order one
// row each, each bar's share of the axis within a pixel of its share of the
// total, every text inside the widget and beside its bar, not over it.
TEST(WaterfallLayoutTest, BarsKeepTheirShareOfTheAxisInAnyFontAndWidth) {
    // This case suits the layout test because two connect bars overlap in time, 300 to 800 and 550
    // to 800, yet need separate rows, and because an abandoned attempt has a long name.
    const TWaterfall W = WaterfallOf(CaseNamed("LostRaceAbandoned").Make(), 0);
    ASSERT_EQ(W.Hops.size(), 1u);
    const std::vector<TWaterfallBar>& Bars = W.Hops[0].Bars;
    // Small, usual and very large text, each at a narrow, a medium and a wide width, so that the
    // name column and the axis compete for room in different ways.
    for (const int PointSize : {6, 10, 24}) {
        QFont Font = QApplication::font();
        Font.setPointSize(PointSize);
        const QFontMetrics Metrics(Font);
        for (const int Width : {300, 560, 1200}) {
            SCOPED_TRACE(testing::Message() << PointSize << " pt, " << Width << " px");
            const TWaterfallLayout L = LayoutWaterfall(W, Metrics, Width);
            // The bars, then the total; no heading for a single hop.
            ASSERT_EQ(L.Rows.size(), Bars.size() + 1);
            // The row count was asserted above, so the last row and the rows indexed in the loop
            // below do exist.
            EXPECT_EQ(L.Rows.back().Kind, TWaterfallRow::TKind::Total);
            EXPECT_EQ(L.Rows.back().Duration, QStringLiteral("2.1 ms"));
            EXPECT_GT(L.AxisWidth, 0);
            EXPECT_LE(L.AxisLeft + L.AxisWidth, Width);
            // Carries the lower edge of the previous row from one pass to the next.
            int Bottom = 0;
            for (std::size_t I = 0; I < Bars.size(); ++I) {
                const TWaterfallRow& Row = L.Rows[I];
                ASSERT_EQ(Row.Kind, TWaterfallRow::TKind::Bar);
                // With a single hop and no heading, a bar's row number and its index in Bars are
                // the same.
                EXPECT_EQ(Row.Index, I);
                // Rows as tall as the font, one under the other.
                EXPECT_GE(Row.Band.height(), Metrics.height());
                EXPECT_GE(Row.Band.top(), Bottom);
                Bottom = Row.Band.bottom();
                // Pixels per microsecond. An axis 420 pixels wide over a total of 2100 gives 0.2,
                // so the bar from 300 to 800 starts 60 pixels into the axis and is 100 wide.
                const double Scale =
                    static_cast<double>(L.AxisWidth) / static_cast<double>(W.Total);
                EXPECT_NEAR(Row.Bar.left(), L.AxisLeft + static_cast<double>(Bars[I].From) * Scale,
                            1.0);
                // A bar is expected to be at least one pixel wide, so that a very short phase can
                // still be seen. The tolerance of one pixel leaves room for rounding to whole
                // pixels.
                EXPECT_NEAR(Row.Bar.width(),
                            std::max(1.0, static_cast<double>(Bars[I].Micros()) * Scale), 1.0);
                EXPECT_TRUE(Row.Band.contains(Row.Bar)) << I;
                // The duration beside the bar, not over it, where the width
                // leaves room for it.
                if (Width >= 560 && PointSize <= 10) {
                    EXPECT_TRUE(Row.DurationAt.left() > Row.Bar.right() ||
                                Row.DurationAt.right() < Row.Bar.left())
                        << I;
                }
                // Holds at each width and font, including the cramped ones where the check for
                // overlap with the bar is skipped.
                EXPECT_GE(Row.DurationAt.left(), 0);
                EXPECT_LE(Row.DurationAt.right(), Width) << I;
                EXPECT_LE(Row.NameAt.right(), L.AxisLeft) << I;
                // Name is the text after any cutting, so it must fit its column as it stands.
                EXPECT_LE(Metrics.horizontalAdvance(Row.Name), Row.NameAt.width()) << I;
            }
            // A name too long for its column is cut with an ellipsis.
            EXPECT_EQ(L.Rows[1].Name, Metrics.elidedText(QStringLiteral("Attempt 1 abandoned"),
                                                         Qt::ElideRight, L.Rows[1].NameAt.width()));
            // The space below the last row equals the space above the first. The 1 is there
            // because bottom() names the last pixel line inside the band, not the one after it.
            EXPECT_EQ(L.Height, L.Rows.back().Band.bottom() + 1 + L.Rows.front().Band.top());
        }
    }
}

// A redirect chain: a heading row before each hop's bars, naming it.
TEST(WaterfallLayoutTest, EachHopHasAHeadingRow) {
    const TWaterfall W = WaterfallOf(CaseNamed("Redirected").Make(), 0);
    const QFontMetrics Metrics(QApplication::font());
    // Wide enough for both headings to appear uncut, which the exact texts below rely on.
    const TWaterfallLayout L = LayoutWaterfall(W, Metrics, 2000);
    std::vector<std::string> Kinds;
    // A heading is recorded by its text and other rows by their kind, so one comparison checks the
    // order of the rows and the naming of the hops.
    for (const TWaterfallRow& Row : L.Rows)
        Kinds.push_back(Row.Kind == TWaterfallRow::TKind::Heading ? Row.Name.toStdString()
                        : Row.Kind == TWaterfallRow::TKind::Bar   ? "bar"
                                                                  : "total");
    // Two headings, five bars for each hop and one total for the whole chain; a hop's own total
    // gets no row.
    const std::vector<std::string> Expected = {"Hop 1: GET http://h/first",
                                               "bar",
                                               "bar",
                                               "bar",
                                               "bar",
                                               "bar",
                                               "Hop 2: GET http://h/final",
                                               "bar",
                                               "bar",
                                               "bar",
                                               "bar",
                                               "bar",
                                               "total"};
    EXPECT_EQ(Kinds, Expected);
    // The second hop's bars lie right of the first's.
    EXPECT_GE(L.Rows[7].Bar.left(), L.Rows[5].Bar.right());
    // A heading too long for the width is cut with an ellipsis.
    const TWaterfallLayout Narrow =
        LayoutWaterfall(W, Metrics, Metrics.horizontalAdvance("Hop 1: GET"));
    // The width given is that of the heading's first words alone, so the full text cannot fit.
    // U+2026 is the single ellipsis character, not three dots.
    EXPECT_TRUE(Narrow.Rows[0].Name.endsWith(QChar(0x2026))) << Narrow.Rows[0].Name.toStdString();
}

} // namespace
