#include "app/widgets/FindBar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>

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

bool IsFindKey(const QKeyEvent* Key) {
    return Key->key() == Qt::Key_Escape || Key->matches(QKeySequence::FindNext) ||
           Key->matches(QKeySequence::FindPrevious);
}

} // namespace

TFindBar::TFindBar(QWidget* Parent) : QWidget(Parent) {
    setObjectName(QStringLiteral("FindBar"));
    setAutoFillBackground(true);
    auto* Row = new QHBoxLayout(this);
    Row->setContentsMargins(4, 1, 2, 1);
    Row->setSpacing(4);

    auto* Label = new QLabel(tr("F&ind:"), this);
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
    Edit->setMinimumWidth(90);

    Row->addWidget(Label);
    Row->addWidget(Edit, 1);
    Row->addWidget(Previous);
    Row->addWidget(Next);
    Row->addWidget(MatchCase);
    Row->addWidget(Result);
    Row->addWidget(Close);
    // Tab goes along the row as it is laid out.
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

void TFindBar::ShowResult(TResult What) {
    switch (What) {
    case TResult::Found:
        Result->clear();
        break;
    case TResult::WrappedToTop:
        Result->setText(tr("From the top"));
        break;
    case TResult::WrappedToBottom:
        Result->setText(tr("From the bottom"));
        break;
    case TResult::NoMatch:
        Result->setText(tr("No match"));
        break;
    }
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
    return QWidget::event(Event);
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
