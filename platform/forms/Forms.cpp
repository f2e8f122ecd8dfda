#include "platform/forms/Forms.h"

#include "platform/forms/EpollMirror.h"
#include "platform/rtl/Classes.h"
#include "platform/win32/Windows.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <cstdio>

std::string Application::Title;
std::string Application::HelpFile;

namespace {

void PrintErrorBox(const std::string& Caption, const std::string& Text) {
    std::fprintf(stderr, "%s: %s\n", Caption.c_str(), Text.c_str());
}

TErrorBoxFunc& ErrorBox() {
    static TErrorBoxFunc Box = PrintErrorBox;
    return Box;
}

} // namespace

void Application::ProcessMessages() {
    const bool Mirrored = MirrorEventLoopPolls();
    // The messages posted before the pump, then Qt's own events; what those
    // post (a socket's readiness, a lookup's answer) waits for the next pump.
    DispatchPostedMessages();
    // A pump before each line of a response head nearly always finds the
    // loop with nothing new; a pass of it then costs more than the line.
    if (Mirrored && LoopHasNoNews()) return;
    SkipNextPassDispatch();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    SkipNextPassDispatch(false);
}

void Application::HandleMessage() {
    // A posted message that is waiting is one to handle: no sleep then.
    if (HasPostedMessages()) return ProcessMessages();
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

TApplicationRun::TApplicationRun()
    : Pages(std::make_unique<TPagePopulator>()), LoopHook(std::make_unique<TLoopPollHook>()) {}

// The hook goes first, then the populator's thread is joined.
TApplicationRun::~TApplicationRun() = default;

void Application::HandleException(const std::exception& E) {
    ShowErrorBox(E.what());
}

void Application::HandleUnknownException() noexcept {
    ShowErrorBox("Unknown exception");
}

TErrorBoxFunc Application::SetErrorBox(TErrorBoxFunc Box) {
    TErrorBoxFunc Previous = std::move(ErrorBox());
    ErrorBox() = Box ? std::move(Box) : TErrorBoxFunc(PrintErrorBox);
    return Previous;
}

void Application::ShowErrorBox(const std::string& Text) {
    ErrorBox()(Title, Text);
}
