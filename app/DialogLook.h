#pragma once
// What the program's dialogs share: their font and their place on the screen.
#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

// 8-point MS Sans Serif; where that face is missing, the system's sans-serif
// face stands in for it.
inline QFont DialogFont() {
    QFont Font(QStringLiteral("MS Sans Serif"));
    Font.setStyleHint(QFont::SansSerif);
    Font.setPointSize(8);
    return Font;
}

// Centres a dialog of its final size on the screen, not on the window that
// opened it.
inline void CentreOnScreen(QWidget& Dialog) {
    if (QScreen* Screen = QGuiApplication::primaryScreen()) {
        Dialog.move(Screen->availableGeometry().center() - Dialog.rect().center());
    }
}
