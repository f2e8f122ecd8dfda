/*
 * Makes a label's text available to assistive technology as a status bar and reports its changes.
 * The first field constructed registers a factory with Qt, which uses it to create the accessible
 * object when one is asked for. That object keeps no copy of the text but reads the label each
 * time, while Announce sets the text and sends the events.
 */
#include "app/StatusField.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <algorithm>

namespace {

// A status bar with a read-only text interface over the field's text.
class TStatusFieldAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TStatusFieldAccessible(QWidget* Field)
        : QAccessibleWidget(Field, QAccessible::StatusBar) {}

    void* interface_cast(QAccessible::InterfaceType Type) override {
        // The cast matters: the text interface is a second base class, so its address differs from
        // this, and a void pointer cannot be adjusted later.
        if (Type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(Type);
    }
    QString text(QAccessible::Text Type) const override {
        if (Type == QAccessible::Name) return Text();
        return QAccessibleWidget::text(Type);
    }

    void selection(int, int* Start, int* End) const override { *Start = *End = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int Start, int End) const override {
        const QString All = Text();
        Start = std::clamp(Start, 0, static_cast<int>(All.size()));
        // End is held at or above Start because mid takes a length of -1 as "to the end". For
        // "Ready", 3 to 99 gives "dy" and 3 to 1 gives nothing.
        End = std::clamp(End, Start, static_cast<int>(All.size()));
        return All.mid(Start, End - Start);
    }
    int characterCount() const override { return static_cast<int>(Text().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* Start, int* End) const override {
        *Start = 0;
        *End = characterCount();
        return {};
    }

private:
    // The cast to QLabel holds because Factory creates this object only for a TStatusField.
    QString Text() const { return static_cast<const QLabel*>(widget())->text(); }
};

QAccessibleInterface* Factory(const QString& ClassName, QObject* Object) {
    if (ClassName == QLatin1String("TStatusField") && Object && Object->isWidgetType())
        return new TStatusFieldAccessible(static_cast<QWidget*>(Object));
    // A null result lets Qt go on to its other factories.
    return nullptr;
}

} // namespace

TStatusField::TStatusField(QWidget* Parent) : QLabel(Parent) {
    static const bool Installed = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    (void)Installed;
    // Markup in a message is shown literally, so the text read out matches what is displayed.
    setTextFormat(Qt::PlainText);
}

void TStatusField::Announce(const QString& Text) {
    // Read before setText replaces it, as the removal event has to carry the old text. Going from
    // "Ready" to "Done" reports "Ready" removed at 0, then "Done" inserted at 0; an empty side
    // sends no event.
    const QString Old = text();
    setText(Text);
    if (!QAccessible::isActive()) return;
    if (!Old.isEmpty()) {
        QAccessibleTextRemoveEvent Removed(this, 0, Old);
        QAccessible::updateAccessibility(&Removed);
    }
    if (!Text.isEmpty()) {
        QAccessibleTextInsertEvent Inserted(this, 0, Text);
        QAccessible::updateAccessibility(&Inserted);
    }
}
