#pragma once
// Layout tests that hold in any font: a check run in a window's own font,
// whatever face the machine substitutes for it, and in one forced wide.
#include <QFont>
#include <QWidget>

#include <functional>

namespace ombrel::test {

// Runs Check in Window's font, in the same face at 40 pixels (far wider than
// any label's room in a base layout) and in Window's font again. Check is told
// which font it sees and whether it is the wide one.
inline void CheckInEachFont(QWidget& Window,
                            const std::function<void(const char* FontName, bool Wide)>& Check) {
    const QFont Normal = Window.font();
    Check("the window's font", false);
    QFont Wide = Normal;
    Wide.setPixelSize(40);
    Window.setFont(Wide);
    Check("a wide font", true);
    Window.setFont(Normal);
    Check("the window's font again", false);
}

} // namespace ombrel::test
