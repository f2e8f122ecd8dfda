/*
 * Gives a splitter's handles keyboard movement, a visible focus and a value that assistive tools
 * can read and set. Key presses, SetFirstSize and SetHandlePercent all end in the handle's MoveTo,
 * and so in Qt's moveSplitter, whose splitterMoved signal comes back to the constructor's lambda.
 * That lambda records the first pane's new share and announces the new value. Resizing takes
 * another path: resizeEvent lays the panes out, and ApplyShare then sets the sizes from the
 * recorded share, without that signal.
 */
#include "app/PaneSplitter.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

namespace {

// Pixels for one arrow key press, and the least that a Page key moves.
constexpr int kArrowStep = 8;

// Has no Q_OBJECT, so its meta-object still says QSplitterHandle; HandleFactory depends on that
// name.
class TPaneHandle : public QSplitterHandle {
public:
    TPaneHandle(Qt::Orientation Orientation, TPaneSplitter* Parent)
        : QSplitterHandle(Orientation, Parent) {
        // Splitter handles take no focus by default; StrongFocus lets both Tab and a click give
        // it.
        setFocusPolicy(Qt::StrongFocus);
    }

    // The legal position keeps to the panes' minimum sizes, so callers may pass a Pos far outside
    // the splitter.
    void MoveTo(int Pos) { moveSplitter(closestLegalPosition(Pos)); }
    // The place moveSplitter takes: where the panes before the handle end
    // (the style may draw the handle a pixel over them).
    int Pos() const {
        // With sizes 200, 300, 100 and handles 3 wide, handle 2 is at 200 + 300 + 3 = 503: the
        // handles before it count, its own width does not.
        const QList<int> Sizes = splitter()->sizes();
        const int Index = splitter()->indexOf(const_cast<TPaneHandle*>(this));
        int At = 0;
        for (int I = 0; I < Index && I < Sizes.size(); ++I)
            At += Sizes[I] + (I > 0 ? splitter()->handleWidth() : 0);
        return At;
    }

protected:
    void keyPressEvent(QKeyEvent* Event) override {
        const bool Vertical = orientation() == Qt::Vertical;
        const int Room = Vertical ? splitter()->height() : splitter()->width();
        // A tenth of 600 is 60; in a room of 50 it would be 5, less than an arrow step, so 8 is
        // taken.
        const int Page = std::max(kArrowStep, Room / 10);
        // Zero stays for keys that mean nothing here, arrows across the direction of movement
        // among them.
        int Step = 0;
        switch (Event->key()) {
        case Qt::Key_Up:
            if (Vertical) Step = -kArrowStep;
            break;
        case Qt::Key_Down:
            if (Vertical) Step = kArrowStep;
            break;
        case Qt::Key_Left:
            if (!Vertical) Step = -kArrowStep;
            break;
        case Qt::Key_Right:
            if (!Vertical) Step = kArrowStep;
            break;
        case Qt::Key_PageUp:
            Step = -Page;
            break;
        case Qt::Key_PageDown:
            Step = Page;
            break;
        case Qt::Key_Home:
            // A step of the whole room overshoots, and MoveTo brings it back to the nearest legal
            // end.
            Step = -Room;
            break;
        case Qt::Key_End:
            Step = Room;
            break;
        default:
            break;
        }
        // Keypad arrows carry KeypadModifier, so it is let through; with Ctrl, Shift or Alt the
        // key goes to the base class.
        if (Step == 0 || Event->modifiers() & ~Qt::KeypadModifier) {
            QSplitterHandle::keyPressEvent(Event);
            return;
        }
        MoveTo(Pos() + Step);
        Event->accept();
    }

    void focusInEvent(QFocusEvent* Event) override {
        QSplitterHandle::focusInEvent(Event);
        // The colour depends on hasFocus, so a change of focus has to ask for a repaint.
        update();
    }
    void focusOutEvent(QFocusEvent* Event) override {
        QSplitterHandle::focusOutEvent(Event);
        update();
    }

    // A handle with the focus is drawn in the highlight colour, so that the
    // keyboard's place can be seen on a line three pixels thin.
    void paintEvent(QPaintEvent* Event) override {
        if (!hasFocus()) {
            QSplitterHandle::paintEvent(Event);
            return;
        }
        QPainter Painter(this);
        Painter.fillRect(rect(), palette().color(QPalette::Highlight));
    }
};

class TPaneHandleAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit TPaneHandleAccessible(QWidget* Handle)
        : QAccessibleWidget(Handle, QAccessible::Separator) {}

    // The cast comes before the pointer turns into void*: the value interface is the second base
    // and lies at another address than the object itself.
    void* interface_cast(QAccessible::InterfaceType Type) override {
        if (Type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(Type);
    }

    QString text(QAccessible::Text Type) const override {
        // Read from the splitter at each request, so a name set after the handle was made still
        // counts.
        if (Type == QAccessible::Name) return Splitter()->property(kNameProperty).toString();
        return QAccessibleWidget::text(Type);
    }

    QVariant currentValue() const override { return Splitter()->HandlePercent(); }
    void setCurrentValue(const QVariant& Value) override {
        Splitter()->SetHandlePercent(Value.toInt());
    }
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

    static constexpr const char* kNameProperty = "ombrelHandleName";

private:
    // The static cast holds because HandleFactory makes this interface just for handles whose
    // splitter is a TPaneSplitter.
    TPaneSplitter* Splitter() const {
        return static_cast<TPaneSplitter*>(static_cast<QSplitterHandle*>(widget())->splitter());
    }
};

// Qt asks this for all kinds of objects; null leaves the others, plain splitters' handles
// included, to the next factory.
QAccessibleInterface* HandleFactory(const QString& ClassName, QObject* Object) {
    if (ClassName == QLatin1String("QSplitterHandle") && Object && Object->isWidgetType() &&
        qobject_cast<TPaneSplitter*>(static_cast<QSplitterHandle*>(Object)->splitter()))
        return new TPaneHandleAccessible(static_cast<QWidget*>(Object));
    return nullptr;
}

} // namespace

TPaneSplitter::TPaneSplitter(Qt::Orientation Orientation, QWidget* Parent)
    : QSplitter(Orientation, Parent) {
    // A static local runs its initialiser once per process, so further splitters do not install
    // the factory again.
    static const bool Installed = [] {
        QAccessible::installFactory(HandleFactory);
        return true;
    }();
    (void)Installed;
    connect(this, &QSplitter::splitterMoved, this, [this](int, int Index) {
        // A move while a first size is still pending must not replace it, and an empty room would
        // divide by zero.
        if (KeepShare && PendingFirstSize < 0 && Room() > 0)
            Share = static_cast<double>(FirstSize()) / Room();
        if (QSplitterHandle* Handle = handle(Index)) {
            QAccessibleValueChangeEvent Event(Handle, HandlePercent());
            QAccessible::updateAccessibility(&Event);
        }
    });
}

void TPaneSplitter::SetHandleName(const QString& Name) {
    setProperty(TPaneHandleAccessible::kNameProperty, Name);
}

QSplitterHandle* TPaneSplitter::createHandle() {
    return new TPaneHandle(orientation(), this);
}

int TPaneSplitter::FirstSize() const {
    const QList<int> Sizes = sizes();
    return Sizes.isEmpty() ? 0 : Sizes.front();
}

// Goes through moveSplitter rather than setSizes, so the move also updates Share and is announced.
void TPaneSplitter::SetFirstSize(int Size) {
    if (count() < 2) return;
    auto* Handle = static_cast<TPaneHandle*>(handle(1));
    // The first handle sits right after the first pane.
    Handle->MoveTo(Size);
}

// For a range of 100 to 500, a handle at 300 gives 200 * 100 / 400 = 50. A handle that cannot move
// gives 0, which also avoids dividing by zero.
int TPaneSplitter::HandlePercent() const {
    if (count() < 2) return 0;
    int Min = 0, Max = 0;
    getRange(1, &Min, &Max);
    if (Max <= Min) return 0;
    const auto* Handle = static_cast<const TPaneHandle*>(handle(1));
    return std::clamp((Handle->Pos() - Min) * 100 / (Max - Min), 0, 100);
}

void TPaneSplitter::SetHandlePercent(int Percent) {
    if (count() < 2) return;
    int Min = 0, Max = 0;
    getRange(1, &Min, &Max);
    SetFirstSize(Min + (Max - Min) * std::clamp(Percent, 0, 100) / 100);
}

// Before the splitter is shown with some room, the size just waits in PendingFirstSize for
// resizeEvent.
void TPaneSplitter::KeepFirstShare(int FirstSize) {
    KeepShare = true;
    PendingFirstSize = FirstSize;
    if (Room() > 0 && isVisible()) ApplyShare();
}

// The sum of the panes without the handles, zero before there is a layout.
int TPaneSplitter::Room() const {
    int Total = 0;
    for (const int Size : sizes())
        Total += Size;
    return Total;
}

void TPaneSplitter::resizeEvent(QResizeEvent* Event) {
    // The base class has to spread the new room first, since ApplyShare reads the total from
    // sizes().
    QSplitter::resizeEvent(Event);
    if (KeepShare) ApplyShare();
    emit Resized();
}

void TPaneSplitter::ApplyShare() {
    const int Total = Room();
    if (count() != 2 || Total <= 0) return;
    if (PendingFirstSize >= 0) {
        // 200 asked for in a room of 800 becomes 0.25; the -1 then makes later calls reuse the
        // share.
        Share = static_cast<double>(PendingFirstSize) / Total;
        PendingFirstSize = -1;
    }
    // The splitter keeps each pane within its minimum size.
    const int First = static_cast<int>(Share * Total + 0.5);
    // At 1001 the share 0.25 gives 250 and 751, which add up to the total. Where a minimum size
    // forces another split, Share keeps its value and takes effect again once there is room.
    setSizes({First, Total - First});
}
