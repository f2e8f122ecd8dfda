/*
 * Puts Qt's message box and desktop URL opener behind functions that take byte strings.
 */
#include "platform/forms/widgets/Dialogs.h"

#include "platform/forms/Forms.h"
#include "platform/forms/widgets/QtText.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

void InstallMessageBoxErrorBox() {
    Application::SetErrorBox([](const std::string& Caption, const std::string& Text) {
        // Without an active window the parent is null; the call returns once the box is closed.
        QMessageBox::critical(QApplication::activeWindow(), ToQString(Caption), ToQString(Text),
                              QMessageBox::Ok);
    });
}

bool ShellOpen(const std::string& Address) {
    // Bytes convert as Latin-1, so only ASCII addresses mean the same in UTF-8.
    return QDesktopServices::openUrl(QUrl(ToQString(Address)));
}
