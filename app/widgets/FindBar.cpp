#include "app/widgets/FindBar.h"

#include <QAccessible>
#include <QCheckBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>

#include <algorithm>
#include <cstddef>

namespace {

// A small button that shows a symbol; screen readers read its text.
QToolButton* Button(QWidget* Parent, const char* Name, const QString& Text, const QString& Tip) {
    auto* B = new QToolButton(Parent);
    B->setObjectName(QString::fromLatin1(Name));
    B->setText(Text);
    B->setAccessibleName(Text);
    B->setToolTip(Tip);
    B->setAutoRaise(true);
    return B;
}

const QMargins kMargins(4, 1, 2, 1);
constexpr int kSpacing = 4;

// A count as it is read, its digits in groups of three: "1,234,567", in
// every locale alike.
QString Grouped(int64_t Value) {
    QString Digits = QString::number(Value);
    for (auto At = Digits.size() - 3; At > 0; At -= 3)
        Digits.insert(At, QLatin1Char(','));
    return Digits;
}

bool IsFindKey(const QKeyEvent* Key) {
    return Key->key() == Qt::Key_Escape || Key->matches(QKeySequence::FindNext) ||
           Key->matches(QKeySequence::FindPrevious);
}

} // namespace

TFindBar::TFindBar(QWidget* Parent) : QWidget(Parent) {
    setObjectName(QStringLiteral("FindBar"));
    setAutoFillBackground(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    Label = new QLabel(tr("F&ind:"), this);
    Label->setObjectName(QStringLiteral("FindLabel"));
    Edit = new QLineEdit(this);
    Edit->setObjectName(QStringLiteral("FindText"));
    Label->setBuddy(Edit);
    MatchCase = new QCheckBox(tr("Match &case"), this);
    MatchCase->setObjectName(QStringLiteral("FindCase"));
    Previous =
        Button(this, "FindPrevious", tr("Previous"), tr("Find the previous match (Shift+F3)"));
    Next = Button(this, "FindNext", tr("Next"), tr("Find the next match (F3)"));
    Result = new QLabel(this);
    Result->setObjectName(QStringLiteral("FindResult"));
    Close = Button(this, "FindClose", tr("Close"), tr("Close the find bar (Esc)"));
    // Arrows and a cross, so that the bar fits the window's width with room
    // for the text.
    Previous->setArrowType(Qt::UpArrow);
    Next->setArrowType(Qt::DownArrow);
    Close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton, nullptr, Close));
    // Tab goes along the rows as they are laid out.
    const std::vector<QWidget*> Order = TabOrder();
    for (std::size_t I = 1; I < Order.size(); ++I)
        setTabOrder(Order[I - 1], Order[I]);

    connect(Previous, &QToolButton::clicked, this, [this] { emit FindRequested(true); });
    connect(Next, &QToolButton::clicked, this, [this] { emit FindRequested(false); });
    connect(Close, &QToolButton::clicked, this, &TFindBar::CloseRequested);
    // A changed text or case starts a new search: the old result is gone.
    connect(Edit, &QLineEdit::textEdited, Result, &QLabel::clear);
    connect(MatchCase, &QCheckBox::toggled, Result, &QLabel::clear);
}

std::vector<QWidget*> TFindBar::TabOrder() const {
    return {Edit, Previous, Next, MatchCase, Close};
}

QList<QWidget*> TFindBar::Controls() const {
    return {Label, Edit, Previous, Next, MatchCase, Result, Close};
}

QSize TFindBar::Room(const QWidget* Control) const {
    QSize Size = Control->sizeHint();
    if (Control == Result) {
        const int Frame = 2 * (Result->frameWidth() + Result->margin());
        Size.setWidth(std::max(Size.width(), WidestResult() + Frame));
    }
    return Size;
}

// Every result with the most digits a count can have, each digit the
// widest of the font's, so that no count needs more room.
int TFindBar::WidestResult() const {
    if (WidestWidth >= 0 && WidestFont == Result->font()) return WidestWidth;
    const QFontMetrics Metrics = Result->fontMetrics();
    QChar Widest = QLatin1Char('0');
    for (char Digit = '1'; Digit <= '9'; ++Digit)
        if (Metrics.horizontalAdvance(QLatin1Char(Digit)) > Metrics.horizontalAdvance(Widest))
            Widest = QLatin1Char(Digit);
    QString Number = Grouped(TMatchList::kCap);
    for (QChar& C : Number)
        if (C.isDigit()) C = Widest;
    constexpr int64_t kMost = TMatchList::kCap;
    const TMatchPlace Places[] = {
        {}, {kMost, kMost, false}, {kMost, kMost, true}, {0, kMost, true}};
    // Measured as the label measures its text for its size hint.
    const int Align = static_cast<int>(Result->alignment());
    const auto Measure = [&](const QString& Text) {
        return Metrics.boundingRect(0, 0, 2000, 2000, Align, Text).width();
    };
    int Width = 0;
    for (const TResult What :
         {TResult::Found, TResult::WrappedToTop, TResult::WrappedToBottom, TResult::NoMatch})
        for (const TMatchPlace& Place : Places)
            Width = std::max(Width, Measure(ResultMessage(What, Place, Number, Number)));
    WidestFont = Result->font();
    WidestWidth = Width;
    return Width;
}

int TFindBar::Arrange(int Width, bool Apply) const {
    QList<QWidget*> Flow = Controls();
    Flow.removeOne(Close);
    const int Avail = std::max(0, Width - kMargins.left() - kMargins.right());
    const QSize CloseRoom = Room(Close);
    // Rows of controls, each row as long as the width allows, the first
    // leaving room for the close button at its right end; a control wider
    // than the whole width has a row of its own.
    QList<QList<QWidget*>> Rows(1);
    int Used = CloseRoom.width() + kSpacing;
    for (QWidget* Control : Flow) {
        const int W = Room(Control).width();
        if (!Rows.back().isEmpty() && Used + W > Avail) {
            Rows.append(QList<QWidget*>());
            Used = 0;
        }
        Used += W + kSpacing;
        Rows.back().append(Control);
    }
    int Y = kMargins.top();
    for (qsizetype R = 0; R < Rows.size(); ++R) {
        const QList<QWidget*>& Row = Rows[R];
        int RowWidth = R == 0 ? CloseRoom.width() : -kSpacing;
        int RowHeight = R == 0 ? CloseRoom.height() : 0;
        for (const QWidget* Control : Row) {
            RowWidth += kSpacing + Room(Control).width();
            RowHeight = std::max(RowHeight, Room(Control).height());
        }
        if (Apply) {
            // The text to find takes what its row has to spare, and the
            // result what a row without the text has, so that the result
            // line runs to the row's end.
            const int Spare = std::max(0, Avail - RowWidth);
            const QWidget* Taker =
                Row.contains(Edit) ? static_cast<QWidget*>(Edit) : static_cast<QWidget*>(Result);
            int X = kMargins.left();
            for (QWidget* Control : Row) {
                QSize Size = Room(Control);
                if (Control == Taker) Size.rwidth() += Spare;
                Control->setGeometry(X, Y + (RowHeight - Size.height()) / 2, Size.width(),
                                     Size.height());
                X += Size.width() + kSpacing;
            }
            if (R == 0)
                Close->setGeometry(kMargins.left() + std::max(0, Avail - CloseRoom.width()),
                                   Y + (RowHeight - CloseRoom.height()) / 2, CloseRoom.width(),
                                   CloseRoom.height());
        }
        Y += RowHeight + kSpacing;
    }
    return Y - kSpacing + kMargins.bottom();
}

QSize TFindBar::sizeHint() const {
    int Width = -kSpacing, Height = 0;
    for (const QWidget* Control : Controls()) {
        Width += kSpacing + Room(Control).width();
        Height = std::max(Height, Room(Control).height());
    }
    return {Width + kMargins.left() + kMargins.right(),
            Height + kMargins.top() + kMargins.bottom()};
}

QSize TFindBar::minimumSizeHint() const {
    // The first row holds the first control and the close button.
    int Widest = Room(Label).width() + kSpacing + Room(Close).width();
    for (const QWidget* Control : Controls())
        Widest = std::max(Widest, Room(Control).width());
    const int Width = Widest + kMargins.left() + kMargins.right();
    return {Width, heightForWidth(Width)};
}

int TFindBar::heightForWidth(int Width) const {
    return Arrange(Width, false);
}

void TFindBar::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    Arrange(width(), true);
}

QString TFindBar::Text() const {
    return Edit->text();
}

void TFindBar::SetText(const QString& Text) {
    Edit->setText(Text);
    Result->clear();
}

bool TFindBar::CaseSensitive() const {
    return MatchCase->isChecked();
}

void TFindBar::FocusText() {
    Edit->setFocus(Qt::ShortcutFocusReason);
    Edit->selectAll();
}

QString TFindBar::ResultMessage(TResult What, TMatchPlace Place) {
    return ResultMessage(What, Place, Grouped(Place.Ordinal), Grouped(Place.Count));
}

QString TFindBar::ResultMessage(TResult What, TMatchPlace Place, const QString& Ordinal,
                                const QString& Count) {
    if (What == TResult::NoMatch) return tr("No match");
    const bool Wrapped = What != TResult::Found;
    const QString From = What == TResult::WrappedToTop ? tr("From the top") : tr("From the bottom");
    if (Place.Count <= 0) return Wrapped ? From : QString();
    QString Which;
    if (Place.More && Place.Ordinal <= 0)
        // Counting stopped before the selected match.
        Which = Wrapped ? tr("a match after the first %1").arg(Count)
                        : tr("A match after the first %1").arg(Count);
    else if (Place.More)
        Which = tr("%1 of more than %2 matches").arg(Ordinal, Count);
    else if (Place.Count == 1)
        Which = tr("%1 of %2 match").arg(Ordinal, Count);
    else
        Which = tr("%1 of %2 matches").arg(Ordinal, Count);
    return Wrapped ? tr("%1: %2").arg(From, Which) : Which;
}

void TFindBar::ShowResult(TResult What, TMatchPlace Place) {
    const QString Text = ResultMessage(What, Place);
    // The label tells a screen reader of a new text as a change of its
    // name; a search that says the same again is told again, since it too
    // is an answer the reader waits for.
    if (Text == Result->text() && !Text.isEmpty()) {
        QAccessibleEvent Event(Result, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&Event);
    }
    Result->setText(Text);
}

void TFindBar::ClearResult() {
    Result->clear();
}

QString TFindBar::ResultText() const {
    return Result->text();
}

// Esc, F3 and Shift+F3 are the bar's while the focus is in it, before any
// window shortcut of the same keys.
bool TFindBar::event(QEvent* Event) {
    if (Event->type() == QEvent::ShortcutOverride && IsFindKey(static_cast<QKeyEvent*>(Event))) {
        Event->accept();
        return true;
    }
    const bool Handled = QWidget::event(Event);
    // A control asks for other room (a child's updateGeometry posts this to
    // a parent without a layout), or the bar's font changed.
    if (Event->type() == QEvent::LayoutRequest || Event->type() == QEvent::FontChange ||
        Event->type() == QEvent::StyleChange) {
        Arrange(width(), true);
        updateGeometry();
        emit RoomChanged();
    }
    return Handled;
}

// The keys the bar's controls leave unhandled come here.
void TFindBar::keyPressEvent(QKeyEvent* Event) {
    const bool Shift = Event->modifiers() & Qt::ShiftModifier;
    if (Event->key() == Qt::Key_Escape) {
        emit CloseRequested();
    } else if (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) {
        emit FindRequested(Shift);
    } else if (Event->matches(QKeySequence::FindNext)) {
        emit FindRequested(false);
    } else if (Event->matches(QKeySequence::FindPrevious)) {
        emit FindRequested(true);
    } else {
        QWidget::keyPressEvent(Event);
        return;
    }
    Event->accept();
}
