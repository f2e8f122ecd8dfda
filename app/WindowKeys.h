#pragma once
// The keys every window of the program answers the same way: Shift+F10
// opens the context menu of the control with the focus, as the Menu key
// does; F10 opens the window's menu bar, as Alt leads to it; F1 shows the
// help. A window beside the main one also closes with Esc and Ctrl+W.
class QMenuBar;
class QWidget;

struct TWindowKeys {
    // The window's menu bar, or none.
    QMenuBar* MenuBar = nullptr;
    // A window beside the main one: Esc and Ctrl+W close it, and screen
    // readers see it as a frame named by its title.
    bool CloseKeys = false;
    // F1 shows the help contents (a window whose Help menu carries F1 has
    // it already).
    bool HelpKey = true;
};

void InstallWindowKeys(QWidget& Window, const TWindowKeys& Keys);

// Opens the context menu of Control as the Menu key would: at its text
// cursor when it has one, else in its middle.
void OpenContextMenu(QWidget& Control);
