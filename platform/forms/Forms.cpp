#include "platform/forms/Forms.h"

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
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void Application::HandleMessage() {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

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
