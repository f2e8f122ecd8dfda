#pragma once
// Pumping the event loop from a test, as the program's own waits pump it.
#include "platform/forms/Forms.h"
#include "platform/win32/Windows.h"

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

namespace ombrel::test {

// Pumps the event loop until Done holds or Limit has passed; the limit only
// keeps a broken test from hanging.
inline bool PumpUntil(const std::function<bool()>& Done,
                      std::chrono::milliseconds Limit = std::chrono::seconds(10)) {
    const auto End = std::chrono::steady_clock::now() + Limit;
    while (!Done()) {
        if (std::chrono::steady_clock::now() > End) return false;
        Application::ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Pumps the event loop for Time, handling whatever arrives meanwhile.
inline void PumpFor(std::chrono::milliseconds Time) {
    const auto End = std::chrono::steady_clock::now() + Time;
    while (std::chrono::steady_clock::now() < End) {
        Application::ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Runs an action from inside the message pump: Post queues a message to a
// window of its own, and the action runs when the code under test next
// pumps.
class PumpAction {
public:
    explicit PumpAction(std::function<void()> Fn) : Action(std::move(Fn)) {
        Window = AllocateHWnd([this](TMessage& M) {
            if (M.Msg == WM_USER + 1) Action();
        });
    }
    ~PumpAction() { DeallocateHWnd(Window); }
    PumpAction(const PumpAction&) = delete;
    PumpAction& operator=(const PumpAction&) = delete;
    void Post() { PostMessageA(Window, WM_USER + 1, 0, 0); }

private:
    std::function<void()> Action;
    HWND Window = nullptr;
};

} // namespace ombrel::test
