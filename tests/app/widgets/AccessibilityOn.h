#pragma once
// Switches Qt's accessibility on for a test, as an assistive tool on the
// accessibility bus does, and records every event it would be sent. The
// offscreen platform has no bridge to switch it on, so the test does what a
// bridge does; the events are the ones Qt would hand to the bridge.
#include <private/qguiapplication_p.h>
#include <QAccessible>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <QtTest/qtestaccessible.h>

#include <vector>

class AccessibilityOn {
public:
    AccessibilityOn() {
        QTestAccessibility::initialize();
        Clear();
        Platform()->setActive(true);
    }
    ~AccessibilityOn() {
        Platform()->setActive(false);
        Clear();
        QTestAccessibility::cleanup();
    }
    AccessibilityOn(const AccessibilityOn&) = delete;
    AccessibilityOn& operator=(const AccessibilityOn&) = delete;

    // The events of one type about Object, oldest first.
    static std::vector<QAccessibleEvent*> Events(QObject* Object, QAccessible::Event Type) {
        std::vector<QAccessibleEvent*> Out;
        for (QAccessibleEvent* E : QTestAccessibility::events())
            if (E->object() == Object && E->type() == Type) Out.push_back(E);
        return Out;
    }
    // Qt's clearEvents forgets the recorded copies without freeing them.
    static void Clear() {
        qDeleteAll(QTestAccessibility::events());
        QTestAccessibility::clearEvents();
    }

private:
    static QPlatformAccessibility* Platform() {
        return QGuiApplicationPrivate::platformIntegration()->accessibility();
    }
};
