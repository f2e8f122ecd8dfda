// Program start and end: the framework, the error box, the socket services,
// the application's title and help file, the main window and its loop.
#include "app/Help.h"
#include "app/uUtama.h"
#include "net/Mswsock.h"
#include "platform/forms/Forms.h"
#include "platform/forms/widgets/Dialogs.h"

#include <QApplication>

#include <exception>
#include <memory>

int main(int argc, char** argv) {
    QApplication Qt(argc, argv);
    // The loop's poll hook and the page populator, for as long as main runs.
    const TApplicationRun Run;
    InstallMessageBoxErrorBox();
    try {
        SocketServicesStartup();
    } catch (const std::exception& E) {
        Application::ShowErrorBox(E.what());
        return 1;
    }
    Application::Title = "Corvane Ombrel";
    Application::HelpFile = DefaultHelpFile();

    auto MainForm = std::make_unique<TMainForm>();
    MainForm->show();
    // The loop ends when the main window has closed; a close during a
    // request is put off until the request has unwound.
    const int Result = QApplication::exec();

    SocketServicesShutdown();
    // The window and its client go after the socket services; their
    // destruction makes no socket call.
    MainForm.reset();
    return Result;
}
