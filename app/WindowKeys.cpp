/*
 * Gives a window its common keys by hanging shortcuts on it, each wired to a slot or lambda on the
 * window or its menu bar. InstallWindowKeys makes every shortcut through Key, and its Shift+F10
 * sends the focused control a context menu event through OpenContextMenu. For windows that close
 * by key it also sets a property that WindowFactory reads when Qt asks for an accessible
 * interface.
 */
#include "app/WindowKeys.h"

#include "app/Help.h"
#include "platform/forms/Forms.h"
#include "platform/forms/widgets/ConnectGuarded.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeySequence>
#include <QMenuBar>
#include <QShortcut>
#include <QWidget>

namespace {

constexpr const char* kWindowProperty = "ombrelWindow";

// A plain widget made a window is a "filler" to screen readers; the windows
// beside the main one are frames named by their titles.
QAccessibleInterface* WindowFactory(const QString& /*ClassName*/, QObject* Object) {
    // Null leaves the object to Qt's other factories; an object without the property reads as
    // false here.
    if (!Object || !Object->isWidgetType() || !Object->property(kWindowProperty).toBool())
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(Object), QAccessible::Window);
}

QShortcut* Key(QWidget& Window, const QKeySequence& Sequence) {
    auto* Shortcut = new QShortcut(Sequence, &Window);
    Shortcut->setContext(Qt::WindowShortcut);
    return Shortcut;
}

} // namespace

void OpenContextMenu(QWidget& Control) {
    QPoint At = Control.rect().center();
    const QRect Cursor = Control.inputMethodQuery(Qt::ImCursorRectangle).toRect();
    // A text cursor scrolled out of the control is passed over, so the menu opens in the middle
    // instead.
    if (Cursor.isValid() && Control.rect().contains(Cursor.center())) At = Cursor.center();
    QContextMenuEvent Event(QContextMenuEvent::Keyboard, At, Control.mapToGlobal(At));
    QCoreApplication::sendEvent(&Control, &Event);
}

void InstallWindowKeys(QWidget& Window, const TWindowKeys& Keys) {
    QWidget* Target = &Window;
    QObject::connect(Key(Window, QKeySequence(Qt::SHIFT | Qt::Key_F10)), &QShortcut::activated,
                     Target, [Target] {
                         QWidget* Focus = Target->focusWidget();
                         if (Focus) OpenContextMenu(*Focus);
                     });
    if (QMenuBar* Bar = Keys.MenuBar)
        QObject::connect(Key(Window, QKeySequence(Qt::Key_F10)), &QShortcut::activated, Bar, [Bar] {
            const QList<QAction*> Menus = Bar->actions();
            if (!Menus.isEmpty()) Bar->setActiveAction(Menus.front());
        });
    if (Keys.CloseKeys) {
        static const bool Installed = [] {
            QAccessible::installFactory(WindowFactory);
            return true;
        }();
        (void)Installed;
        // Set this before an assistive tool first asks for the window, since Qt keeps the
        // interface it has made.
        Window.setProperty(kWindowProperty, true);
        for (const QKeySequence& Close :
             {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)})
            QObject::connect(Key(Window, Close), &QShortcut::activated, Target, &QWidget::close);
    }
    // Two shortcuts on one key in a window are ambiguous to Qt, and activated fires for neither.
    if (Keys.HelpKey)
        ConnectGuarded(Key(Window, QKeySequence::HelpContents), &QShortcut::activated, Target,
                       [Target] { ShowHelpContents(Target); });
}
