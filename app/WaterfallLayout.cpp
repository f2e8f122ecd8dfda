#include "app/WaterfallLayout.h"

#include "body/ContentCoding.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// Whether a request head announces a body: a Content-Length above 0.
bool AnnouncesBody(std::string_view Head) {
    for (std::string_view Rest = Head; !Rest.empty();) {
        const std::size_t End = Rest.find("\r\n");
        const std::string_view Line = Rest.substr(0, End);
        if (Line.size() > 15 && LowerCase(Line.substr(0, 15)) == "content-length:") {
            const std::string Value = Trim(Line.substr(15));
            int64_t Length = 0;
            std::from_chars(Value.data(), Value.data() + Value.size(), Length);
            return Length > 0;
        }
        if (End == std::string_view::npos) break;
        Rest.remove_prefix(End + 2);
    }
    return false;
}

// The phases of one hop, read from its marks in order. Each phase begins
// where the one before it ended, so that the bars of a hop cover it
// without gaps; only connect attempts run side by side.
class THopReader {
public:
    THopReader(const TExchange& AExchange, std::size_t AIndex, int64_t AStart, int64_t AEnd,
               bool ACompleted)
        : Exchange(AExchange), Index(AIndex), Hop(AExchange.Hops[AIndex]), Start(AStart), End(AEnd),
          Completed(ACompleted), Cursor(AStart) {}

    TWaterfallHop Read() {
        TWaterfallHop Result;
        // A URL typed without a scheme is an http:// one.
        Result.Request =
            Hop.Method + " " + (Hop.URL.Scheme.empty() ? "http://" : "") + Hop.URL.Text;
        Result.Start = Start;
        FindFinalStatus();
        for (std::size_t I = 0; I < Exchange.Marks.size(); ++I) {
            const TPhaseMark& Mark = Exchange.Marks[I];
            if (Mark.Hop == Index) Take(Mark, I);
        }
        Finish();
        Result.Bars = std::move(Bars);
        Result.End = Start;
        for (const TWaterfallBar& Bar : Result.Bars)
            Result.End = std::max(Result.End, Bar.To);
        return Result;
    }

private:
    // What would come next, so that the phase under way is known when the
    // hop ends early.
    enum class TNext { Lookup, Connect, Tunnel, TLS, Sent, Waiting, Receiving, None };

    struct TAttempt {
        int64_t From = -1;
        int64_t FailedAt = -1;
    };

    // The final response's status line: the last one after the request
    // went out that no interim response followed.
    void FindFinalStatus() {
        bool Requested = false;
        for (std::size_t I = 0; I < Exchange.Marks.size(); ++I) {
            const TPhaseMark& Mark = Exchange.Marks[I];
            if (Mark.Hop != Index) continue;
            if (Mark.Phase == TPhase::HeadSent) Requested = true;
            if (Requested && Mark.Phase == TPhase::StatusLineReceived) FinalStatus = I;
            if (Mark.Phase == TPhase::InterimReceived) FinalStatus = NoMark;
        }
    }

    void Add(TWaterfallPhase Phase, int64_t From, int64_t To, bool Unfinished = false) {
        TWaterfallBar Bar;
        Bar.Phase = Phase;
        Bar.From = From;
        Bar.To = std::max(From, To);
        Bar.Unfinished = Unfinished;
        Bars.push_back(std::move(Bar));
    }

    TAttempt& AttemptAt(int64_t Count) {
        const auto At = static_cast<std::size_t>(std::max<int64_t>(Count, 0));
        if (At >= Attempts.size()) Attempts.resize(At + 1);
        return Attempts[At];
    }

    std::string AddressOf(std::size_t Attempt) const {
        const auto& Known = Hop.Connection.Attempts;
        return Attempt < Known.size() ? Known[Attempt].Address : std::string();
    }

    // The attempt that connected: the one the connection facts say
    // connected, else the one still under way at the address connected to,
    // else the last one still under way.
    std::optional<std::size_t> Winner() const {
        const auto& Known = Hop.Connection.Attempts;
        const auto UnderWay = [this](std::size_t I) {
            return Attempts[I].From >= 0 && Attempts[I].FailedAt < 0;
        };
        for (std::size_t I = 0; I < Attempts.size(); ++I)
            if (UnderWay(I) && I < Known.size() &&
                Known[I].Outcome == TmsConnectAttempt::TOutcome::Connected)
                return I;
        for (std::size_t I = Attempts.size(); I-- > 0;)
            if (UnderWay(I) && AddressOf(I) == Hop.Connection.Address) return I;
        for (std::size_t I = Attempts.size(); I-- > 0;)
            if (UnderWay(I)) return I;
        return std::nullopt;
    }

    // The attempts' bars, in the order they began: those that lost, and the
    // winner's (none when nothing connected), which ends at ConnectedAt.
    void AddAttempts(std::optional<std::size_t> Won, int64_t ConnectedAt) {
        for (std::size_t I = 0; I < Attempts.size(); ++I) {
            const TAttempt& A = Attempts[I];
            if (A.From < 0) continue;
            TWaterfallBar Bar;
            Bar.Phase = TWaterfallPhase::Connect;
            Bar.Attempt = I;
            Bar.Address = AddressOf(I);
            Bar.From = A.From;
            if (A.FailedAt >= 0) {
                Bar.Lost = Bar.Failed = true;
                Bar.To = A.FailedAt;
            } else if (Won && *Won == I) {
                Bar.To = ConnectedAt;
            } else if (Won) {
                // Closed when the winner connected.
                Bar.Lost = true;
                Bar.To = ConnectedAt;
            } else {
                Bar.To = End;
                Bar.Unfinished = true;
            }
            Bar.To = std::max(Bar.From, Bar.To);
            Bars.push_back(std::move(Bar));
        }
        Attempts.clear();
    }

    void Take(const TPhaseMark& Mark, std::size_t At) {
        const int64_t T = Mark.Micros;
        switch (Mark.Phase) {
        case TPhase::LookupDone:
            Add(TWaterfallPhase::Lookup, Cursor, T);
            Cursor = T;
            Next = TNext::Connect;
            break;
        case TPhase::AttemptStarted:
            AttemptAt(Mark.Count).From = T;
            Next = TNext::Connect;
            break;
        case TPhase::AttemptFailed:
            AttemptAt(Mark.Count).FailedAt = T;
            break;
        case TPhase::Connected: {
            const std::optional<std::size_t> Won = Winner();
            AddAttempts(Won, T);
            if (!Won) Add(TWaterfallPhase::Connect, Cursor, T);
            Cursor = T;
            Next = !Hop.URL.Secure                 ? TNext::Sent
                   : !Hop.Connection.Proxy.empty() ? TNext::Tunnel
                                                   : TNext::TLS;
            break;
        }
        case TPhase::TunnelHeadSent:
            InTunnel = true;
            Next = TNext::Tunnel;
            break;
        case TPhase::TunnelOpened:
            Add(TWaterfallPhase::Tunnel, Cursor, T);
            Cursor = T;
            InTunnel = false;
            TunnelAnswerAt = -1;
            Next = TNext::TLS;
            break;
        case TPhase::TLSHandshakeDone:
            Add(TWaterfallPhase::TLS, Cursor, T);
            Cursor = T;
            Next = TNext::Sent;
            break;
        case TPhase::HeadSent:
            if (SentTo < 0) SentFrom = Cursor;
            SentTo = T;
            Next = AnnouncesBody(Hop.Request.Head) ? TNext::Sent : TNext::Waiting;
            break;
        case TPhase::BodySent:
            if (SentTo < 0) SentFrom = Cursor;
            SentTo = T;
            if (Next == TNext::Sent) Next = TNext::Waiting;
            break;
        case TPhase::StatusLineReceived:
        case TPhase::HeadReceived:
        case TPhase::BodyReceived:
            if (InTunnel) {
                // The proxy's answer to the CONNECT that refused it.
                TunnelAnswerAt = T;
                break;
            }
            if (At == FinalStatus) {
                // The response began: what was to go out has gone, or no
                // longer matters.
                EndSending(false);
                Add(TWaterfallPhase::Waiting, Cursor, T);
                Cursor = ReceivingTo = T;
                Next = TNext::Receiving;
            } else if (Next == TNext::Receiving) {
                ReceivingTo = T;
                if (Mark.Phase == TPhase::BodyReceived) {
                    Add(TWaterfallPhase::Receiving, Cursor, T);
                    Cursor = T;
                    Next = TNext::None;
                }
            }
            break;
        case TPhase::InterimReceived:
        case TPhase::Disconnected:
        case TPhase::Redirected:
        case TPhase::LeftOut:
        case TPhase::Ended:
            break;
        }
    }

    // The request's bar, from the end of the phase before it to the last
    // of its bytes; at the hop's end (AtEnd) it goes on to it while its
    // body was still going out.
    void EndSending(bool AtEnd) {
        const bool Sending = AtEnd && Next == TNext::Sent && !Completed;
        Add(TWaterfallPhase::Sent, SentFrom, Sending ? End : SentTo, Sending);
        Cursor = Sending ? End : SentTo;
        SentTo = -1;
        if (Sending) Next = TNext::None;
    }

    // The hop ended: the phase under way, if any, is drawn to its end.
    void Finish() {
        if (!Attempts.empty()) {
            AddAttempts(std::nullopt, End);
            return;
        }
        if (SentTo >= 0) EndSending(true);
        const bool Broken = !Completed;
        switch (Next) {
        case TNext::Lookup: {
            // Nothing was timed: the request was refused before it began
            // (its URL, its method, a body file), unless it ran, or ended
            // looking up the name or waiting for it.
            const TOutcomeKind Kind = Exchange.Outcome.Kind;
            if (Exchange.Running || Kind == TOutcomeKind::Lookup ||
                Kind == TOutcomeKind::TimedOut || Kind == TOutcomeKind::Canceled)
                if (Broken) Add(TWaterfallPhase::Lookup, Cursor, End, true);
            break;
        }
        case TNext::Connect:
            if (Broken) Add(TWaterfallPhase::Connect, Cursor, End, true);
            break;
        case TNext::Tunnel:
            // A proxy that answered with a refusal ended the tunnel itself.
            if (TunnelAnswerAt >= 0)
                Add(TWaterfallPhase::Tunnel, Cursor, TunnelAnswerAt);
            else if (Broken)
                Add(TWaterfallPhase::Tunnel, Cursor, End, true);
            break;
        case TNext::TLS:
            if (Broken) Add(TWaterfallPhase::TLS, Cursor, End, true);
            break;
        case TNext::Sent:
            // The head was going out when the hop ended.
            if (Broken) Add(TWaterfallPhase::Sent, Cursor, End, true);
            break;
        case TNext::Waiting:
            if (Broken) Add(TWaterfallPhase::Waiting, Cursor, End, true);
            break;
        case TNext::Receiving:
            // A response without a body (HEAD, 204) is complete with its head.
            Add(TWaterfallPhase::Receiving, Cursor, Broken ? End : ReceivingTo, Broken);
            break;
        case TNext::None:
            break;
        }
    }

    static constexpr std::size_t NoMark = static_cast<std::size_t>(-1);

    const TExchange& Exchange;
    const std::size_t Index;
    const THop& Hop;
    const int64_t Start;
    const int64_t End;
    // The hop came to its end: a redirect was followed from it, or its
    // response arrived.
    const bool Completed;
    int64_t Cursor;
    TNext Next = TNext::Lookup;
    std::vector<TAttempt> Attempts;
    std::vector<TWaterfallBar> Bars;
    std::size_t FinalStatus = NoMark;
    bool InTunnel = false;
    int64_t TunnelAnswerAt = -1;
    int64_t SentFrom = 0;
    int64_t SentTo = -1;
    int64_t ReceivingTo = 0;
};

// The words of a bar's phase in a sentence, lower case.
std::string BarWords(const TWaterfallBar& Bar) {
    switch (Bar.Phase) {
    case TWaterfallPhase::Lookup:
        return "lookup";
    case TWaterfallPhase::Connect:
        if (!Bar.Lost) return "connect";
        return (Bar.Address.empty() ? "connect attempt " + std::to_string(Bar.Attempt + 1)
                                    : "connect to " + Bar.Address) +
               (Bar.Failed ? " failed" : " abandoned");
    case TWaterfallPhase::Tunnel:
        return "tunnel";
    case TWaterfallPhase::TLS:
        return "TLS handshake";
    case TWaterfallPhase::Sent:
        return "sent";
    case TWaterfallPhase::Waiting:
        return "waiting";
    case TWaterfallPhase::Receiving:
        return "receiving";
    }
    return {};
}

std::string Capitalized(std::string Text) {
    if (!Text.empty() && Text[0] >= 'a' && Text[0] <= 'z')
        Text[0] = static_cast<char>(Text[0] - 32);
    return Text;
}

// "0.3 ms", "1,234.5 ms, not finished": what is written beside a bar.
QString DurationText(const TWaterfallBar& Bar, bool Running) {
    std::string Text = WaterfallDuration(Bar.Micros());
    if (Bar.Lost && !Bar.Address.empty()) Text += ", " + Bar.Address;
    if (Bar.Unfinished) Text += Running ? " so far" : ", not finished";
    return QString::fromStdString(Text);
}

} // namespace

TWaterfall WaterfallOf(const TExchange& Exchange, int64_t Now) {
    TWaterfall Result;
    Result.Running = Exchange.Running;
    if (Exchange.Hops.empty()) return Result;
    // Where each hop begins: Go, or the redirect that made it.
    std::vector<int64_t> Starts(Exchange.Hops.size(), -1);
    Starts[0] = 0;
    int64_t Last = 0;
    std::optional<int64_t> Ended;
    for (const TPhaseMark& Mark : Exchange.Marks) {
        if (Mark.Phase == TPhase::Redirected && Mark.Hop < Starts.size() && Starts[Mark.Hop] < 0)
            Starts[Mark.Hop] = Mark.Micros;
        if (Mark.Phase == TPhase::Ended) Ended = Mark.Micros;
        Last = std::max(Last, Mark.Micros);
    }
    const int64_t ExchangeEnd = Exchange.Running ? std::max(Now, Last) : Ended.value_or(Last);
    for (std::size_t I = 1; I < Starts.size(); ++I)
        if (Starts[I] < 0) Starts[I] = Starts[I - 1];
    for (std::size_t I = 0; I < Exchange.Hops.size(); ++I) {
        const bool LastHop = I + 1 == Exchange.Hops.size();
        const int64_t End = LastHop ? ExchangeEnd : Starts[I + 1];
        const bool Completed = !LastHop || (!Exchange.Running && Exchange.Outcome.Arrived());
        Result.Hops.push_back(THopReader(Exchange, I, Starts[I], End, Completed).Read());
    }
    bool AnyBar = false;
    for (const TWaterfallHop& Hop : Result.Hops)
        for (const TWaterfallBar& Bar : Hop.Bars) {
            AnyBar = true;
            Result.Total = std::max(Result.Total, Bar.To);
        }
    if (!AnyBar) Result.Total = ExchangeEnd;
    return Result;
}

std::string WaterfallDuration(int64_t Micros) {
    const int64_t Tenths = (std::max<int64_t>(Micros, 0) + 50) / 100;
    return GroupedNumber(static_cast<uint64_t>(Tenths / 10)) + "." + std::to_string(Tenths % 10) +
           " ms";
}

std::string WaterfallBarName(const TWaterfallBar& Bar) {
    switch (Bar.Phase) {
    case TWaterfallPhase::Lookup:
        return "Name lookup";
    case TWaterfallPhase::Connect:
        if (!Bar.Lost) return "Connect";
        return "Attempt " + std::to_string(Bar.Attempt + 1) +
               (Bar.Failed ? " failed" : " abandoned");
    case TWaterfallPhase::Tunnel:
        return "Proxy tunnel";
    case TWaterfallPhase::TLS:
        return "TLS handshake";
    case TWaterfallPhase::Sent:
        return "Request sent";
    case TWaterfallPhase::Waiting:
        return "Waiting";
    case TWaterfallPhase::Receiving:
        return "Receiving";
    }
    return {};
}

std::string WaterfallText(const TWaterfall& Waterfall) {
    const auto Phases = [&Waterfall](const TWaterfallHop& Hop) {
        std::string Text;
        for (const TWaterfallBar& Bar : Hop.Bars) {
            if (!Text.empty()) Text += ", ";
            Text += BarWords(Bar) + " " + WaterfallDuration(Bar.Micros());
            if (Bar.Unfinished) Text += Waterfall.Running ? " so far" : " (not finished)";
        }
        return Text;
    };
    if (Waterfall.Hops.size() == 1) {
        const std::string Text = Phases(Waterfall.Hops[0]);
        return (Text.empty() ? std::string("No phases were timed") : Capitalized(Text)) +
               "; total " + WaterfallDuration(Waterfall.Total);
    }
    std::string Text;
    for (std::size_t I = 0; I < Waterfall.Hops.size(); ++I) {
        const TWaterfallHop& Hop = Waterfall.Hops[I];
        const std::string Each = Phases(Hop);
        Text += "Hop " + std::to_string(I + 1) + ", " + Hop.Request + ": " +
                (Each.empty() ? std::string("no phases were timed")
                              : Each + "; total " + WaterfallDuration(Hop.End - Hop.Start)) +
                ". ";
    }
    return Text + "Total " + WaterfallDuration(Waterfall.Total);
}

std::optional<int64_t> FirstByteWait(const TExchange& Exchange) {
    const TWaterfall Waterfall = WaterfallOf(Exchange, Exchange.Elapsed());
    if (Waterfall.Hops.empty()) return std::nullopt;
    for (const TWaterfallBar& Bar : Waterfall.Hops.back().Bars)
        if (Bar.Phase == TWaterfallPhase::Waiting && !Bar.Unfinished) return Bar.Micros();
    return std::nullopt;
}

std::string FirstByteWaitNote(const TExchange& Exchange) {
    const std::optional<int64_t> Wait = FirstByteWait(Exchange);
    if (!Wait || *Wait < 1000) return {};
    return " (wait " + GroupedNumber(static_cast<uint64_t>((*Wait + 500) / 1000)) + " ms)";
}

int TWaterfallLayout::X(int64_t Micros) const {
    if (Total <= 0) return AxisLeft;
    const double Share =
        static_cast<double>(std::clamp<int64_t>(Micros, 0, Total)) / static_cast<double>(Total);
    return AxisLeft + static_cast<int>(std::lround(Share * AxisWidth));
}

TWaterfallLayout LayoutWaterfall(const TWaterfall& Waterfall, const QFontMetrics& Metrics,
                                 int Width) {
    TWaterfallLayout Layout;
    Layout.Total = Waterfall.Total;
    const int Line = Metrics.height();
    const int RowHeight = Line + std::max(2, Line / 3);
    const int Margin = std::max(2, Line / 3);
    const int Gap = std::max(4, Metrics.averageCharWidth());
    const bool Headings = Waterfall.Hops.size() > 1;
    Layout.RowHeight = RowHeight;
    Layout.Margin = Margin;

    // The left column is as wide as the longest name, up to a third of the
    // width.
    const QString TotalName = QStringLiteral("Total");
    const QString TotalText = QString::fromStdString(WaterfallDuration(Waterfall.Total));
    int NameWidth = Metrics.horizontalAdvance(TotalName);
    int DurationWidth = Metrics.horizontalAdvance(TotalText);
    for (const TWaterfallHop& Hop : Waterfall.Hops)
        for (const TWaterfallBar& Bar : Hop.Bars) {
            NameWidth =
                std::max(NameWidth,
                         Metrics.horizontalAdvance(QString::fromStdString(WaterfallBarName(Bar))));
            DurationWidth = std::max(
                DurationWidth, Metrics.horizontalAdvance(DurationText(Bar, Waterfall.Running)));
        }
    const int Inner = std::max(0, Width - 2 * Margin);
    // A pixel more than the rounded advances, which elision measures more
    // finely.
    NameWidth = std::min(NameWidth + 1, Inner / 3);
    // The durations are written beside their bars' ends: room for the
    // longest past the axis' end, unless that would leave the axis less
    // than half of what is left.
    const int Rest = std::max(0, Inner - NameWidth - Gap);
    DurationWidth = std::min(DurationWidth + Gap, Rest / 2);
    Layout.AxisLeft = Margin + NameWidth + Gap;
    Layout.AxisWidth = std::max(1, Rest - DurationWidth);
    const int AxisRight = Layout.AxisLeft + Layout.AxisWidth;

    int Top = Margin;
    const auto NewRow = [&](TWaterfallRow::TKind Kind) -> TWaterfallRow& {
        TWaterfallRow& Row = Layout.Rows.emplace_back();
        Row.Kind = Kind;
        Row.Band = QRect(0, Top, Width, RowHeight);
        Top += RowHeight;
        return Row;
    };
    const int BarHeight = std::max(2, Line * 2 / 3);
    for (std::size_t H = 0; H < Waterfall.Hops.size(); ++H) {
        const TWaterfallHop& Hop = Waterfall.Hops[H];
        if (Headings) {
            TWaterfallRow& Row = NewRow(TWaterfallRow::TKind::Heading);
            Row.Hop = H;
            Row.NameAt = QRect(Margin, Row.Band.top(), Inner, RowHeight);
            Row.Name = Metrics.elidedText(QStringLiteral("Hop %1: ").arg(H + 1) +
                                              QString::fromStdString(Hop.Request),
                                          Qt::ElideRight, Inner);
        }
        for (std::size_t I = 0; I < Hop.Bars.size(); ++I) {
            const TWaterfallBar& Bar = Hop.Bars[I];
            TWaterfallRow& Row = NewRow(TWaterfallRow::TKind::Bar);
            Row.Hop = H;
            Row.Index = I;
            Row.NameAt = QRect(Margin, Row.Band.top(), NameWidth, RowHeight);
            Row.Name = Metrics.elidedText(QString::fromStdString(WaterfallBarName(Bar)),
                                          Qt::ElideRight, NameWidth);
            const int Left = Layout.X(Bar.From);
            // However short, a bar is seen.
            const int Right = std::max(Layout.X(Bar.To), Left + 1);
            Row.Bar =
                QRect(Left, Row.Band.top() + (RowHeight - BarHeight) / 2, Right - Left, BarHeight);
            const QString Text = DurationText(Bar, Waterfall.Running);
            const int TextWidth = Metrics.horizontalAdvance(Text);
            // Beside the bar's end, or before its start where the end leaves
            // no room; where neither has room (a large font in a narrow
            // window) at the widget's edge, over the bar.
            int TextLeft = Right + Gap;
            if (TextLeft + TextWidth > Width - Margin) {
                if (Left - Gap - TextWidth >= Layout.AxisLeft)
                    TextLeft = Left - Gap - TextWidth;
                else
                    TextLeft = std::max(0, Width - Margin - TextWidth);
            }
            Row.Duration = Text;
            Row.DurationAt = QRect(TextLeft, Row.Band.top(), TextWidth, RowHeight);
        }
    }
    TWaterfallRow& Total = NewRow(TWaterfallRow::TKind::Total);
    Total.Name = TotalName;
    Total.NameAt = QRect(Margin, Total.Band.top(), NameWidth, RowHeight);
    Total.Duration = TotalText;
    Total.DurationAt =
        QRect(AxisRight + Gap, Total.Band.top(), Metrics.horizontalAdvance(TotalText), RowHeight);
    // Where the total would not fit past the axis, it ends at the axis' end.
    if (Total.DurationAt.right() > Width - Margin)
        Total.DurationAt.moveRight(std::max(Layout.AxisLeft, AxisRight));
    Layout.Height = Top + Margin;
    return Layout;
}
