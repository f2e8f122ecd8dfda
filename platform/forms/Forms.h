#pragma once
// The application object: title, help file, the message pump and the
// application-wide exception handler.
#include <exception>
#include <functional>
#include <string>

// Shows a modal error box with an OK button. The widget half installs the
// real box; tests install a function that captures the text instead.
using TErrorBoxFunc = std::function<void(const std::string& Caption, const std::string& Text)>;

class Application {
public:
    static std::string Title;
    static std::string HelpFile;

    // Handles every pending message (posted messages, timer ticks, socket
    // readiness, the user's input) and returns without waiting. Posted
    // messages, window timers and descriptors that became ready are seen at
    // once; Qt's own timers and the loop's sources without a descriptor
    // within LoopQuietPumps pumps or LoopQuietSpanMs (EpollMirror.h).
    static void ProcessMessages();
    // Waits until at least one message is there, then handles what is
    // pending, so an idle wait does not spin.
    static void HandleMessage();

    // The default handling of an exception that reached the event loop: its
    // message in the error box, with the application title as caption.
    static void HandleException(const std::exception& E);
    // Runs Handler where Qt hands control to the system's code (a window
    // procedure, a widget event, a click): an exception never crosses Qt's
    // event dispatch but goes to HandleException; one that is no
    // std::exception is reported as "Unknown exception".
    template <typename F> static void Guarded(F&& Handler) noexcept;

    // Replaces the error box; returns the one that was installed.
    static TErrorBoxFunc SetErrorBox(TErrorBoxFunc Box);
    static void ShowErrorBox(const std::string& Text);

private:
    static void HandleUnknownException() noexcept;
};

template <typename F> void Application::Guarded(F&& Handler) noexcept {
    try {
        try {
            Handler();
        } catch (const std::exception& E) {
            HandleException(E);
        } catch (...) {
            HandleUnknownException();
        }
    } catch (...) {
        // The error box itself failed (no memory left for its text): there
        // is nothing better to do than to go on with the event loop.
    }
}
