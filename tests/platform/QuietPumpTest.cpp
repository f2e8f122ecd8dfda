// Pumps in quick succession, as before each line of a long response head:
// what the event loop has for them is handled at once when a descriptor
// tells of it, and within LoopQuietPumps pumps when only a timer does.
#include "platform/forms/EpollMirror.h"
#include "platform/forms/Forms.h"
#include "platform/win32/Windows.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace std::chrono_literals;

namespace {

struct Pipe {
    int Read = -1, Write = -1;
    Pipe() {
        int Ends[2];
        EXPECT_EQ(::pipe2(Ends, O_CLOEXEC | O_NONBLOCK), 0);
        Read = Ends[0];
        Write = Ends[1];
    }
    ~Pipe() {
        ::close(Read);
        ::close(Write);
    }
};

// Pumps until Done holds, at most Limit times; returns the pumps it took.
int PumpsUntil(const std::function<bool()>& Done, int Limit) {
    for (int Pumps = 1; Pumps <= Limit; ++Pumps) {
        Application::ProcessMessages();
        if (Done()) return Pumps;
    }
    return Limit + 1;
}

struct SeenAtOnceCase {
    const char* Name;
    // Makes Handled true through the event loop.
    std::function<void(bool& Handled, QObject& Receiver, Pipe& P)> Cause;
};

TEST(QuietPump, WhatADescriptorTellsOfIsHandledByTheNextPump) {
    Pipe P;
    QObject Receiver;
    bool Handled = false;
    QSocketNotifier Notifier(P.Read, QSocketNotifier::Read);
    QObject::connect(&Notifier, &QSocketNotifier::activated, [&] {
        char Byte;
        while (::read(P.Read, &Byte, 1) > 0) {
        }
        Handled = true;
    });
    HWND Window = AllocateHWnd([&](TMessage&) { Handled = true; });
    const SeenAtOnceCase Cases[] = {
        {"data for a socket notifier",
         [](bool&, QObject&, Pipe& Ends) { ASSERT_EQ(::write(Ends.Write, "x", 1), 1); }},
        {"an event posted to Qt",
         [](bool& Done, QObject& To, Pipe&) {
             QMetaObject::invokeMethod(
                 &To, [&Done] { Done = true; }, Qt::QueuedConnection);
         }},
        {"a zero-time single-shot timer",
         [](bool& Done, QObject& To, Pipe&) {
             QTimer::singleShot(0, &To, [&Done] { Done = true; });
         }},
        {"a message posted to a window",
         [Window](bool&, QObject&, Pipe&) { PostMessageA(Window, WM_USER, 0, 0); }},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Pumps with nothing to do first, as between lines.
        for (int I = 0; I < 3; ++I)
            Application::ProcessMessages();
        Handled = false;
        C.Cause(Handled, Receiver, P);
        Application::ProcessMessages();
        EXPECT_TRUE(Handled);
    }
    DeallocateHWnd(Window);
}

struct TimerCase {
    const char* Name;
    // Starts a timer whose tick makes Ticked true.
    std::function<void(bool& Ticked, QObject& Receiver, HWND Window)> Start;
};

TEST(QuietPump, ATimerThatCameDueTicksWithinTheQuietPumps) {
    bool WindowTicked = false;
    HWND Window = nullptr;
    Window = AllocateHWnd([&](TMessage& M) {
        if (M.Msg != WM_TIMER) return;
        KillTimer(Window, M.WParam);
        WindowTicked = true;
    });
    QTimer Zero;
    Zero.setInterval(0);
    const TimerCase Cases[] = {
        {"a window timer", [](bool&, QObject&, HWND W) { ASSERT_NE(SetTimer(W, 3, 1), 0u); }},
        {"a Qt single-shot timer",
         [](bool& Ticked, QObject& To, HWND) {
             QTimer::singleShot(1, &To, [&Ticked] { Ticked = true; });
         }},
        {"a Qt timer of no interval",
         [&Zero](bool& Ticked, QObject& To, HWND) {
             QObject::connect(&Zero, &QTimer::timeout, &To, [&Ticked, &Zero] {
                 Ticked = true;
                 Zero.stop();
             });
             Zero.start();
         }},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        QObject Receiver;
        bool Ticked = false;
        WindowTicked = false;
        for (int I = 0; I < 3; ++I)
            Application::ProcessMessages();
        C.Start(Ticked, Receiver, Window);
        // Due before the next pump.
        std::this_thread::sleep_for(3ms);
        const int Pumps = PumpsUntil([&] { return Ticked || WindowTicked; }, 10 * LoopQuietPumps);
        EXPECT_LE(Pumps, LoopQuietPumps + 1);
    }
    DeallocateHWnd(Window);
}

} // namespace
