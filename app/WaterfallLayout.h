#pragma once
// The Last request window's waterfall, as values: an exchange's phases as
// bars on one time axis (name lookup, each connect attempt, the proxy's
// tunnel, the TLS handshake, the request going out, the wait for the
// status line, the response coming in), one group per hop; the same facts
// in words for screen readers; and where each row, bar and text goes in a
// widget of a given width and font. Nothing here paints.
#include "exchange/Exchange.h"

#include <QFontMetrics>
#include <QRect>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class TWaterfallPhase { Lookup, Connect, Tunnel, TLS, Sent, Waiting, Receiving };

struct TWaterfallBar {
    TWaterfallPhase Phase = TWaterfallPhase::Lookup;
    // Microseconds since Go, on the exchange's steady clock.
    int64_t From = 0;
    int64_t To = 0;
    // Connect: a connect attempt that lost the race, by failing (Failed)
    // or because another one connected first; its index in the hop's
    // Attempts, and its address.
    bool Lost = false;
    bool Failed = false;
    std::size_t Attempt = 0;
    std::string Address;
    // Under way when the exchange was read (while it runs), or when it
    // ended (it failed or was stopped during this phase).
    bool Unfinished = false;

    int64_t Micros() const { return To - From; }
};

struct TWaterfallHop {
    // "GET http://host/path".
    std::string Request;
    // When the hop began (Go, or the redirect that led to it), and when
    // its last bar ends.
    int64_t Start = 0;
    int64_t End = 0;
    // In the order they are drawn, which is the order they began.
    std::vector<TWaterfallBar> Bars;
};

struct TWaterfall {
    std::vector<TWaterfallHop> Hops;
    // From Go to the end of the last bar, or to the end of the exchange
    // when nothing was timed.
    int64_t Total = 0;
    // Read while the exchange ran: an unfinished bar is still growing.
    bool Running = false;
};

// The phases of Exchange as bars; a phase under way ends at Now
// (microseconds since the exchange began) while the exchange runs, at
// its end after it failed.
TWaterfall WaterfallOf(const TExchange& Exchange, int64_t Now);

// Microseconds as milliseconds with one decimal: "0.3 ms", "1,234.5 ms".
std::string WaterfallDuration(int64_t Micros);
// The bar's name in the picture: "Name lookup", "Attempt 1 failed", ...
std::string WaterfallBarName(const TWaterfallBar& Bar);
// The facts in words: "Lookup 0.3 ms, connect 0.2 ms, TLS handshake 12.4
// ms, sent 0.1 ms, waiting 83.0 ms, receiving 1.2 ms; total 97.2 ms", one
// sentence per hop after a redirect ("Hop 2, GET http://...: ...").
std::string WaterfallText(const TWaterfall& Waterfall);

// The wait for the status line of the exchange's last hop, in
// microseconds; none when that status line has not come.
std::optional<int64_t> FirstByteWait(const TExchange& Exchange);
// The wait as the main window's summary adds it: " (wait 83 ms)", or
// nothing below 1 ms or when unknown.
std::string FirstByteWaitNote(const TExchange& Exchange);

// Where the waterfall's parts go in a widget Width wide, every size taken
// from the font's metrics.
struct TWaterfallRow {
    enum class TKind { Heading, Bar, Total };
    TKind Kind = TKind::Bar;
    // The row's band, the full width.
    QRect Band;
    // Heading: the hop ("Hop 2: GET http://..."), elided to the width.
    // Bar and Total: the name in the left column.
    QString Name;
    QRect NameAt;
    // Bar: the bar itself and its index in its hop's Bars.
    QRect Bar;
    std::size_t Hop = 0;
    std::size_t Index = 0;
    // Bar: the duration beside the bar; Total: the total at the axis' end.
    QString Duration;
    QRect DurationAt;
};

struct TWaterfallLayout {
    std::vector<TWaterfallRow> Rows;
    // The time axis: Go at AxisLeft, the total at AxisLeft + AxisWidth.
    int AxisLeft = 0;
    int AxisWidth = 0;
    // What the rows need, margins included, and each row's height.
    int Height = 0;
    int RowHeight = 0;
    int Margin = 0;
    // Where time Micros lies on the axis.
    int X(int64_t Micros) const;
    int64_t Total = 0;
};

TWaterfallLayout LayoutWaterfall(const TWaterfall& Waterfall, const QFontMetrics& Metrics,
                                 int Width);
