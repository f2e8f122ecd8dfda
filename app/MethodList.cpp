/*
 * Gives combo boxes of class TMethodList an accessibility interface of their own, through which
 * assistive tools read the method, reach the popup list and the edit, and open or close the list.
 * The constructor installs Factory, which Qt calls when an interface is asked for and which
 * answers only to that class name. The interface keeps no copy of the list's state but reads the
 * live widget at each call.
 */
#include "app/MethodList.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QLineEdit>

namespace {

// childCount, child and indexOfChild must agree on the numbering: 0 is the popup's view, and 1 is
// the edit, which exists only while the list is editable.
class TMethodListAccessible : public QAccessibleWidget {
public:
    explicit TMethodListAccessible(QWidget* Widget)
        : QAccessibleWidget(Widget, QAccessible::ComboBox) {}

    // The name is the label's (or an accessible name set on the list); the
    // value is the method, chosen or typed.
    QString text(QAccessible::Text Kind) const override {
        // lineEdit() is null in a list that is not editable, so isEditable() has to be asked
        // first.
        if (Kind == QAccessible::Value)
            return List()->isEditable() ? List()->lineEdit()->text() : List()->currentText();
        return QAccessibleWidget::text(Kind);
    }

    QAccessible::State state() const override {
        QAccessible::State State = QAccessibleWidget::state();
        State.expandable = true;
        State.expanded = List()->view()->isVisible();
        State.editable = List()->isEditable();
        return State;
    }

    // The popup list first, then the edit of an editable list, as Qt's own
    // combo box has them.
    int childCount() const override { return List()->isEditable() ? 2 : 1; }
    QAccessibleInterface* child(int Index) const override {
        if (Index == 0) return QAccessible::queryAccessibleInterface(List()->view());
        if (Index == 1 && List()->isEditable())
            return QAccessible::queryAccessibleInterface(List()->lineEdit());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface* Child) const override {
        if (!Child) return -1;
        if (Child->object() == List()->view()) return 0;
        if (List()->isEditable() && Child->object() == List()->lineEdit()) return 1;
        return -1;
    }
    // X and Y are screen coordinates, hence the mapping into the edit. Elsewhere on the box there
    // is no child to name.
    QAccessibleInterface* childAt(int X, int Y) const override {
        if (List()->isEditable() &&
            List()->lineEdit()->rect().contains(List()->lineEdit()->mapFromGlobal(QPoint(X, Y))))
            return child(1);
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        if (List()->view()->hasFocus()) return child(0);
        if (List()->isEditable() && List()->lineEdit()->hasFocus()) return child(1);
        return nullptr;
    }

    // Showing the menu and pressing both open the popup list, or close it
    // when it is open.
    QStringList actionNames() const override {
        QStringList Names{showMenuAction(), pressAction()};
        Names += QAccessibleWidget::actionNames();
        return Names;
    }
    QString localizedActionDescription(const QString& Action) const override {
        if (Action == showMenuAction() || Action == pressAction())
            return QStringLiteral("Open the list of methods");
        return QAccessibleWidget::localizedActionDescription(Action);
    }
    void doAction(const QString& Action) override {
        if (Action != showMenuAction() && Action != pressAction()) {
            QAccessibleWidget::doAction(Action);
            return;
        }
        if (List()->view()->isVisible())
            List()->hidePopup();
        else
            List()->showPopup();
    }
    QStringList keyBindingsForAction(const QString& /*Action*/) const override { return {}; }

private:
    // The cast needs no check, because Factory makes this interface only for objects it knows by
    // class name.
    QComboBox* List() const { return static_cast<QComboBox*>(widget()); }
};

// Null tells Qt to go on to its other factories. An interface returned here is kept and deleted by
// Qt.
QAccessibleInterface* Factory(const QString& ClassName, QObject* Object) {
    if (ClassName == QLatin1String("TMethodList") && Object && Object->isWidgetType())
        return new TMethodListAccessible(static_cast<QWidget*>(Object));
    return nullptr;
}

} // namespace

TMethodList::TMethodList(QWidget* Parent) : QComboBox(Parent) {
    // A static local is initialised once, so the first list constructed installs the factory and
    // later ones do not add it again.
    static const bool Installed = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    (void)Installed;
}
