#include "app/CvURLLabel.h"

#include "platform/forms/Forms.h"
#include "platform/forms/widgets/ConnectGuarded.h"
#include "platform/forms/widgets/Dialogs.h"
#include "platform/forms/widgets/QtText.h"
#include "platform/rtl/SysUtils.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>

namespace {

// What screen readers see of the label: a link named by its caption, whose
// press action opens it as a click does.
class TURLLabelAccessible : public QAccessibleWidget {
public:
    explicit TURLLabelAccessible(TCvURLLabel* Label)
        : QAccessibleWidget(Label, QAccessible::Link) {}

    TCvURLLabel* Label() const { return static_cast<TCvURLLabel*>(widget()); }

    QString text(QAccessible::Text Kind) const override {
        if (Kind == QAccessible::Name) return Label()->text();
        return QAccessibleWidget::text(Kind);
    }
    QAccessible::State state() const override {
        QAccessible::State State = QAccessibleWidget::state();
        State.linked = true;
        return State;
    }
    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& Name) override {
        if (Name == pressAction()) {
            Label()->Activate();
            return;
        }
        QAccessibleWidget::doAction(Name);
    }
};

QAccessibleInterface* LabelFactory(const QString& ClassName, QObject* Object) {
    if (ClassName == QLatin1String("TCvURLLabel") && Object && Object->isWidgetType())
        return new TURLLabelAccessible(static_cast<TCvURLLabel*>(Object));
    return nullptr;
}

bool IsActivationKey(const QKeyEvent* Event) {
    const int Key = Event->key();
    return (Key == Qt::Key_Return || Key == Qt::Key_Enter || Key == Qt::Key_Space) &&
           (Event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

constexpr const char* kURLLabelAuthor = "TCvURLLabel by R. Ombrel, Corvane, January 2026";

} // namespace

TCvURLLabel::TCvURLLabel(QWidget* AOwner) : QLabel(AOwner) {
    static const bool Installed = [] {
        QAccessible::installFactory(LabelFactory);
        return true;
    }();
    (void)Installed;
    // A caption is shown as it is, never read as markup.
    setTextFormat(Qt::PlainText);
    // Tab reaches the link; Enter or Space opens it.
    setFocusPolicy(Qt::StrongFocus);
    SetCaption(kURLLabelDefaultAddress);
    // Transparent: the parent's background shows through.
    setAutoFillBackground(false);
    setCursor(Qt::PointingHandCursor);

    ClickedColor = QColor(128, 0, 128);
    SetFontColor(QColor(0, 0, 255));
    SetUnderline(true);

    URLTarget = kURLLabelDefaultAddress;
    // Set directly: the underline is already there.
    UnderlineAlways = true;

    Menu = new QMenu(this);
    CopyItem = new QAction(QStringLiteral("Copy"), Menu);
    ConnectGuarded(CopyItem, &QAction::triggered, this, [this] { CopyToClipboard(CopyItem); });
    Menu->addAction(CopyItem);
}

// The menu and its item are children of the label and go with it.
TCvURLLabel::~TCvURLLabel() = default;

std::string TCvURLLabel::Author() const {
    return kURLLabelAuthor;
}

void TCvURLLabel::SetStaticUnderline(bool Value) {
    if (Value == UnderlineAlways) return;
    UnderlineAlways = Value;
    SetUnderline(Value);
}

std::string TCvURLLabel::Caption() const {
    return FromQString(text());
}

void TCvURLLabel::SetCaption(std::string_view Value) {
    setText(ToQString(Value));
    adjustSize();
}

QColor TCvURLLabel::FontColor() const {
    return palette().color(QPalette::WindowText);
}

void TCvURLLabel::SetFontColor(const QColor& Value) {
    QPalette P = palette();
    P.setColor(QPalette::WindowText, Value);
    setPalette(P);
}

void TCvURLLabel::SetUnderline(bool On) {
    QFont F = font();
    F.setUnderline(On);
    setFont(F);
}

void TCvURLLabel::CopyToClipboard(QObject*) {
    QClipboard* Clipboard = QGuiApplication::clipboard();
    Clipboard->clear();
    Clipboard->setText(text());
}

void TCvURLLabel::Click() {
    if (OnClick) OnClick(this);
    const std::string Target = Trim(URLTarget).empty() ? std::string() : URLTarget;
    if (!Trim(Target).empty() && !ShellOpen(Target) && OnOpenFailed) OnOpenFailed(Target);
}

void TCvURLLabel::Activate() {
    Application::Guarded([this] { Click(); });
}

void TCvURLLabel::keyPressEvent(QKeyEvent* Event) {
    if (!IsActivationKey(Event)) {
        QLabel::keyPressEvent(Event);
        return;
    }
    // Taken before the dialog's default button sees it.
    Event->accept();
    if (!Event->isAutoRepeat()) Activate();
}

void TCvURLLabel::focusInEvent(QFocusEvent* Event) {
    QLabel::focusInEvent(Event);
    update();
}

void TCvURLLabel::focusOutEvent(QFocusEvent* Event) {
    QLabel::focusOutEvent(Event);
    update();
}

// A dotted frame round the text shows where the keyboard is.
void TCvURLLabel::paintEvent(QPaintEvent* Event) {
    QLabel::paintEvent(Event);
    if (!hasFocus()) return;
    QPainter Painter(this);
    QPen Pen(palette().color(QPalette::WindowText));
    Pen.setStyle(Qt::DotLine);
    Painter.setPen(Pen);
    Painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TCvURLLabel::LeftDown() {
    // One colour is remembered per press, however many press events it sends.
    if (LeftIsDown) return;
    SavedColor = FontColor();
    LeftIsDown = true;
    SetFontColor(ClickedColor);
}

void TCvURLLabel::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::LeftButton) LeftDown();
    QLabel::mousePressEvent(Event);
    // Taking the press keeps the mouse with the label until the release,
    // wherever the pointer goes meanwhile.
    Event->accept();
}

void TCvURLLabel::mouseDoubleClickEvent(QMouseEvent* Event) {
    // The second press of a double-click: the text shows the press as for any
    // other, but when the first click opened the target its release is not a
    // second click, so the target is not opened twice.
    if (Event->button() == Qt::LeftButton) {
        LeftDown();
        SecondPress = Clicked;
    }
    Event->accept();
}

void TCvURLLabel::mouseReleaseEvent(QMouseEvent* Event) {
    const bool WasLeftDown = Event->button() == Qt::LeftButton && LeftIsDown;
    const bool WasLeftClick = WasLeftDown && !SecondPress;
    if (WasLeftDown) {
        LeftIsDown = false;
        SecondPress = false;
        SetFontColor(SavedColor);
    }
    QLabel::mouseReleaseEvent(Event);
    Event->accept();
    if (Event->button() != Qt::LeftButton) return;
    Clicked = WasLeftClick && rect().contains(Event->position().toPoint());
    if (Clicked) Application::Guarded([this] { Click(); });
}

void TCvURLLabel::enterEvent(QEnterEvent* Event) {
    QLabel::enterEvent(Event);
    if (!UnderlineAlways) SetUnderline(true);
}

void TCvURLLabel::leaveEvent(QEvent* Event) {
    if (!UnderlineAlways) SetUnderline(false);
    QLabel::leaveEvent(Event);
}

void TCvURLLabel::contextMenuEvent(QContextMenuEvent* Event) {
    Menu->popup(Event->globalPos());
    Event->accept();
}
