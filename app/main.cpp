#include "platform/forms/Forms.h"
#include "platform/forms/widgets/Dialogs.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication Qt(argc, argv);
    InstallMessageBoxErrorBox();
    Application::Title = "Corvane Ombrel";
    // Until the main window exists, the program shows a placeholder.
    QLabel Window("Corvane Ombrel: the main window is not built yet.");
    Window.setWindowTitle("Corvane Ombrel");
    Window.setMargin(24);
    Window.show();
    return QApplication::exec();
}
