#pragma once
// The application object: title, help file, the message pump and the
// application-wide exception handler, and what the application holds while
// main runs.
#include <exception>
#include <functional>
#include <memory>
#include <string>

class TLoopPollHook;
class TPagePopulator;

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

// What the application holds for as long as main runs: made by main once
// the Qt application exists and before the first pump, and gone before it.
// - The event loop's poll hook (TLoopPollHook): a pump that does not wait
//   would cost a poll(2) of every descriptor of the loop, which on many
//   machines is more than the transfer of a header line; through the hook
//   the loop asks one epoll set, and a pump with nothing new leaves the
//   loop alone. It is taken out again before the loop goes.
// - The page populator's thread (TPagePopulator): it makes a large body's
//   pages present ahead of the writes, so that receiving one takes fewer
//   page faults; it is joined here, so it never outlives main.
// Without one the pump and the streams work as they would without either.
class TApplicationRun {
public:
    TApplicationRun();
    ~TApplicationRun();
    TApplicationRun(const TApplicationRun&) = delete;
    TApplicationRun& operator=(const TApplicationRun&) = delete;

private:
    const std::unique_ptr<TPagePopulator> Pages;
    const std::unique_ptr<TLoopPollHook> LoopHook;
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
