#include "app/Waterfall.h"

#include "platform/forms/Forms.h"

#include <QEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

// How often a running exchange's phase under way is drawn anew.
constexpr int TickMilliseconds = 250;

// Rows the area shows at least before it scrolls: those of one hop with
// every phase, a lost attempt and the total.
constexpr int LeastRows = 10;

} // namespace

QColor WaterfallColour(TWaterfallPhase Phase) {
    // The Okabe-Ito colours, told apart with every common kind of colour
    // blindness, and readable on a light and a dark background.
    switch (Phase) {
    case TWaterfallPhase::Lookup:
        return {0x56, 0xB4, 0xE9}; // sky blue
    case TWaterfallPhase::Connect:
        return {0xE6, 0x9F, 0x00}; // orange
    case TWaterfallPhase::Tunnel:
        return {0xCC, 0x79, 0xA7}; // reddish purple
    case TWaterfallPhase::TLS:
        return {0x00, 0x9E, 0x73}; // bluish green
    case TWaterfallPhase::Sent:
        return {0xF0, 0xE4, 0x42}; // yellow
    case TWaterfallPhase::Waiting:
        return {0x00, 0x72, 0xB2}; // blue
    case TWaterfallPhase::Receiving:
        return {0xD5, 0x5E, 0x00}; // vermillion
    }
    return Qt::gray;
}

Qt::BrushStyle WaterfallPattern(const TWaterfallBar& Bar) {
    if (Bar.Lost) return Qt::BDiagPattern;
    if (Bar.Unfinished) return Qt::Dense4Pattern;
    return Qt::SolidPattern;
}

TWaterfallView::TWaterfallView(QWidget* Parent) : QWidget(Parent) {
    setObjectName(QStringLiteral("Waterfall"));
    setAccessibleName(QStringLiteral("Waterfall"));
    setToolTip(QStringLiteral("The request's phases on one time axis"));
    // Reached by Tab, so that a screen reader reads its description.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    Tick = new QTimer(this);
    Tick->setInterval(TickMilliseconds);
    connect(Tick, &QTimer::timeout, this, [this] {
        // A hidden picture catches up when the window shows it again.
        if (!isVisible()) {
            Tick->stop();
            return;
        }
        Application::Guarded([this] { Read(false); });
    });
    Read(true);
}

void TWaterfallView::Show(std::shared_ptr<const TExchange> Exchange) {
    Shown = std::move(Exchange);
    Read(true);
}

void TWaterfallView::Read(bool Words) {
    if (Shown)
        Current = WaterfallOf(*Shown, Shown->Running ? Shown->Elapsed() : 0);
    else
        Current = {};
    if (Words) {
        const QString Text = Shown ? QString::fromStdString(WaterfallText(Current))
                                   : QStringLiteral("No request yet");
        if (accessibleDescription() != Text) setAccessibleDescription(Text);
    }
    if (Current.Running && !Tick->isActive())
        Tick->start();
    else if (!Current.Running)
        Tick->stop();
    const int NewHeight = ContentHeight();
    if (NewHeight != Height) {
        Height = NewHeight;
        setFixedHeight(Height);
        updateGeometry();
        emit HeightChanged();
    }
    update();
}

TWaterfallLayout TWaterfallView::Layout() const {
    return LayoutWaterfall(Current, fontMetrics(), width());
}

int TWaterfallView::ContentHeight() const {
    // The rows' height does not depend on the width.
    return LayoutWaterfall(Current, fontMetrics(), std::max(width(), 1)).Height;
}

QSize TWaterfallView::sizeHint() const {
    return {fontMetrics().averageCharWidth() * 60, ContentHeight()};
}

QSize TWaterfallView::minimumSizeHint() const {
    return {fontMetrics().averageCharWidth() * 20, ContentHeight()};
}

void TWaterfallView::changeEvent(QEvent* Event) {
    QWidget::changeEvent(Event);
    if (Event->type() == QEvent::FontChange || Event->type() == QEvent::StyleChange) Read(false);
}

void TWaterfallView::paintEvent(QPaintEvent* /*Event*/) {
    QStylePainter Painter(this);
    const QPalette& P = palette();
    Painter.fillRect(rect(), P.color(QPalette::Base));
    const TWaterfallLayout L = Layout();
    const QColor Text = P.color(QPalette::Text);
    QColor Faint = Text;
    Faint.setAlpha(110);
    const int AxisRight = L.AxisLeft + L.AxisWidth;

    // Go and the total as lines through every row.
    if (!L.Rows.empty()) {
        Painter.setPen(QPen(P.color(QPalette::Mid), 0, Qt::DotLine));
        const int Top = L.Rows.front().Band.top();
        const int Bottom = L.Rows.back().Band.bottom();
        Painter.drawLine(L.AxisLeft, Top, L.AxisLeft, Bottom);
        Painter.drawLine(AxisRight, Top, AxisRight, Bottom);
    }
    for (const TWaterfallRow& Row : L.Rows) {
        Painter.setPen(Text);
        switch (Row.Kind) {
        case TWaterfallRow::TKind::Heading:
            Painter.setPen(QPen(P.color(QPalette::Mid), 0));
            Painter.drawLine(Row.Band.topLeft(), Row.Band.topRight());
            Painter.setPen(Text);
            Painter.drawText(Row.NameAt, Qt::AlignLeft | Qt::AlignVCenter, Row.Name);
            break;
        case TWaterfallRow::TKind::Bar: {
            const TWaterfallBar& Bar = Current.Hops[Row.Hop].Bars[Row.Index];
            const QColor Colour = WaterfallColour(Bar.Phase);
            const Qt::BrushStyle Pattern = WaterfallPattern(Bar);
            if (Pattern != Qt::SolidPattern) Painter.fillRect(Row.Bar, P.color(QPalette::Base));
            Painter.fillRect(Row.Bar, QBrush(Colour, Pattern));
            // An outline keeps a pale colour (yellow on white) in view.
            Painter.setPen(QPen(Faint, 0));
            Painter.setBrush(Qt::NoBrush);
            Painter.drawRect(Row.Bar.adjusted(0, 0, -1, -1));
            Painter.setPen(Text);
            Painter.drawText(Row.NameAt, Qt::AlignLeft | Qt::AlignVCenter, Row.Name);
            // A duration with no room beside its bar is written over it, on
            // the background's colour.
            if (Row.DurationAt.intersects(Row.Bar))
                Painter.fillRect(Row.DurationAt.intersected(Row.Band), P.color(QPalette::Base));
            Painter.drawText(Row.DurationAt, Qt::AlignLeft | Qt::AlignVCenter, Row.Duration);
            break;
        }
        case TWaterfallRow::TKind::Total: {
            // The axis from Go to the end, and the total at its end.
            const int Middle = Row.Band.center().y();
            const int Notch = std::max(2, fontMetrics().height() / 4);
            Painter.setPen(QPen(Text, 0));
            Painter.drawLine(L.AxisLeft, Middle, AxisRight, Middle);
            Painter.drawLine(L.AxisLeft, Middle - Notch, L.AxisLeft, Middle + Notch);
            Painter.drawLine(AxisRight, Middle - Notch, AxisRight, Middle + Notch);
            Painter.drawText(Row.NameAt, Qt::AlignLeft | Qt::AlignVCenter, Row.Name);
            Painter.drawText(Row.DurationAt, Qt::AlignLeft | Qt::AlignVCenter, Row.Duration);
            break;
        }
        }
    }
    if (hasFocus()) {
        QStyleOptionFocusRect Focus;
        Focus.initFrom(this);
        Focus.backgroundColor = P.color(QPalette::Base);
        Painter.drawPrimitive(QStyle::PE_FrameFocusRect, Focus);
    }
}

TWaterfallPane::TWaterfallPane(QWidget* Parent) : QScrollArea(Parent) {
    setObjectName(QStringLiteral("WaterfallPane"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    View = new TWaterfallView(this);
    setWidget(View);
    connect(View, &TWaterfallView::HeightChanged, this, [this] { Fit(); });
    Fit();
}

void TWaterfallPane::Fit() {
    // Never taller than the rows: the room below goes to the timeline.
    setMaximumHeight(View->ContentHeight());
    updateGeometry();
}

QSize TWaterfallPane::sizeHint() const {
    return {View->sizeHint().width(), View->ContentHeight()};
}

QSize TWaterfallPane::minimumSizeHint() const {
    const TWaterfallLayout L = LayoutWaterfall(View->Waterfall(), View->fontMetrics(), 1);
    return {View->minimumSizeHint().width(),
            std::min(L.Height, 2 * L.Margin + LeastRows * L.RowHeight)};
}
