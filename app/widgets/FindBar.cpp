#include "app/widgets/FindBar.h"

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
        const QFontMetrics Metrics = Result->fontMetrics();
        const int Frame = 2 * (Result->frameWidth() + Result->margin());
        for (const TResult What :
             {TResult::WrappedToTop, TResult::WrappedToBottom, TResult::NoMatch})
            Size.setWidth(
                std::max(Size.width(), Metrics.horizontalAdvance(ResultMessage(What)) + Frame));
    }
    return Size;
}

int TFindBar::Arrange(int Width, bool Apply) const {
    const QList<QWidget*> All = Controls();
    const int Avail = std::max(0, Width - kMargins.left() - kMargins.right());
    // Rows of controls, each row as long as the width allows; a control
    // wider than the whole width has a row of its own.
    QList<QList<QWidget*>> Rows(1);
    int Used = 0;
    for (QWidget* Control : All) {
        const int W = Room(Control).width();
        if (!Rows.back().isEmpty() && Used + kSpacing + W > Avail) {
            Rows.append(QList<QWidget*>());
            Used = 0;
        }
        Used += (Rows.back().isEmpty() ? 0 : kSpacing) + W;
        Rows.back().append(Control);
    }
    int Y = kMargins.top();
    for (const QList<QWidget*>& Row : Rows) {
        int RowWidth = -kSpacing, RowHeight = 0;
        for (const QWidget* Control : Row) {
            RowWidth += kSpacing + Room(Control).width();
            RowHeight = std::max(RowHeight, Room(Control).height());
        }
        if (Apply) {
            // The text to find takes what the row has to spare; without it
            // in the row the close button keeps to the right end.
            const int Spare = std::max(0, Avail - RowWidth);
            int X = kMargins.left();
            for (QWidget* Control : Row) {
                QSize Size = Room(Control);
                if (Control == Edit) Size.rwidth() += Spare;
                if (Control == Close && !Row.contains(Edit)) X += Spare;
                Control->setGeometry(X, Y + (RowHeight - Size.height()) / 2, Size.width(),
                                     Size.height());
                X += Size.width() + kSpacing;
            }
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
    int Widest = 0;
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

QString TFindBar::ResultMessage(TResult What) {
    switch (What) {
    case TResult::Found:
        return {};
    case TResult::WrappedToTop:
        return tr("From the top");
    case TResult::WrappedToBottom:
        return tr("From the bottom");
    case TResult::NoMatch:
        return tr("No match");
    }
    return {};
}

void TFindBar::ShowResult(TResult What) {
    Result->setText(ResultMessage(What));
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
