#pragma once
// A window's keyboard order as a table of names: where Tab and Shift+Tab take
// the focus, and where a mnemonic (Alt and a letter) puts it. A control is
// named by its object name, or by its accessible name when it has none of
// its own.
#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline std::string FocusName(QWidget* Control) {
    if (!Control) return "<none>";
    // Qt names some of its own parts "qt_...": those are no names of ours.
    const QString Name = Control->objectName();
    if (!Name.isEmpty() && !Name.startsWith(QLatin1String("qt_"))) return Name.toStdString();
    if (QAccessibleInterface* I = QAccessible::queryAccessibleInterface(Control))
        if (!I->text(QAccessible::Name).isEmpty()) return I->text(QAccessible::Name).toStdString();
    return Control->metaObject()->className();
}

inline std::string FocusName() {
    return FocusName(QApplication::focusWidget());
}

// Presses Key (Tab or Backtab) from the control with the focus until the
// focus is back there, and names each control it passes, the start last.
// A focus that is lost or never comes back ends the round within Limit keys.
inline std::vector<std::string> FocusRound(Qt::Key Key, int Limit = 40) {
    QWidget* Start = QApplication::focusWidget();
    std::vector<std::string> Names;
    for (int I = 0; I < Limit && QApplication::focusWidget(); ++I) {
        QTest::keyClick(QApplication::focusWidget(), Key,
                        Key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        Names.push_back(FocusName());
        if (QApplication::focusWidget() == Start) break;
    }
    return Names;
}

// With the focus on Start, named Order's first entry, Tab visits the rest of
// Order and comes back to Start, and Shift+Tab goes the same way back.
inline void ExpectTabRound(QWidget* Start, const std::vector<std::string>& Order) {
    ASSERT_FALSE(Order.empty());
    // The widgets learn of an activation after its window does.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == Start->window(); }));
    Start->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(FocusName(), Order.front());
    std::vector<std::string> Forward(Order.begin() + 1, Order.end());
    Forward.push_back(Order.front());
    EXPECT_EQ(FocusRound(Qt::Key_Tab), Forward) << "Tab";
    std::vector<std::string> Back(Order.rbegin(), Order.rend() - 1);
    Back.push_back(Order.front());
    EXPECT_EQ(FocusRound(Qt::Key_Backtab), Back) << "Shift+Tab";
}

// Alt and Letter pressed where the focus is; the name of the control that
// has the focus afterwards.
inline std::string AfterMnemonic(char Letter) {
    QWidget* Focus = QApplication::focusWidget();
    if (!Focus) return "<none>";
    QTest::keyClick(Focus, Letter, Qt::AltModifier);
    return FocusName();
}
