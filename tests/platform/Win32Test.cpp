/*
 * Checks window messages, timers, named modules and the application loop by what a caller can
 * observe. Most tests allocate a window whose procedure is a lambda that records into the test's
 * locals, post to it or set a timer on it, run the loop and compare the record. Posting only
 * queues, so a test has to pump before it can expect a delivery. The locals are captured by
 * reference, so a window has to be freed before they go out of scope.
 */
#include "platform/forms/Forms.h"
#include "platform/rtl/SysUtils.h"
#include "platform/win32/Windows.h"
#include "tests/support/ErrorBoxCapture.h"
#include "tests/support/EventLoop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using ombrel::test::ErrorBoxCapture;
using ombrel::test::PumpFor;
using ombrel::test::PumpUntil;

namespace {

TEST(Windows, PostedMessagesArriveThroughTheEventLoopInOrder) {
    std::vector<TMessage> Seen;
    HWND W = AllocateHWnd([&](TMessage& M) { Seen.push_back(M); });
    ASSERT_TRUE(PostMessageA(W, 2146, 7, 0x00010020));
    // A negative LParam shows that the sign survives the queue.
    ASSERT_TRUE(PostMessageA(W, 2147, 8, -1));
    EXPECT_TRUE(Seen.empty()) << "posting must not call the procedure";
    Application::ProcessMessages();
    ASSERT_EQ(Seen.size(), 2u);
    EXPECT_EQ(Seen[0].Msg, 2146u);
    EXPECT_EQ(Seen[0].WParam, 7u);
    EXPECT_EQ(Seen[0].LParam, 0x00010020);
    EXPECT_EQ(Seen[1].Msg, 2147u);
    EXPECT_EQ(Seen[1].LParam, -1);
    DeallocateHWnd(W);
}

TEST(Windows, MessagesForAFreedWindowAreDroppedAndHandlesAreNotReused) {
    int Calls = 0;
    HWND W = AllocateHWnd([&](TMessage&) { ++Calls; });
    // Still queued when the window is freed, so the pump below has to discard it; a delivery would
    // make Calls 1.
    PostMessageA(W, 1, 0, 0);
    DeallocateHWnd(W);
    Application::ProcessMessages();
    EXPECT_EQ(Calls, 0);
    EXPECT_FALSE(PostMessageA(W, 1, 0, 0));
    EXPECT_FALSE(IsWindow(W));
    // Allocated straight after the free, when a recycled handle would be most likely to turn up. A
    // stale handle must not reach a later window.
    HWND Next = AllocateHWnd([](TMessage&) {});
    EXPECT_NE(Next, W);
    DeallocateHWnd(Next);
}

TEST(Windows, AWindowMayFreeItselfFromItsOwnProcedure) {
    // Declared ahead of the call because the procedure needs the handle that AllocateHWnd returns.
    // It first runs inside ProcessMessages, when W is already set.
    HWND W = nullptr;
    int Calls = 0;
    W = AllocateHWnd([&](TMessage&) {
        ++Calls;
        DeallocateHWnd(W);
    });
    PostMessageA(W, 1, 0, 0);
    // Accepted while the window exists, but the first message frees it, so this one is dropped and
    // Calls stays at 1.
    PostMessageA(W, 1, 0, 0);
    Application::ProcessMessages();
    EXPECT_EQ(Calls, 1);
}

TEST(Windows, SendMessageCallsTheProcedureAtOnceAndReturnsItsResult) {
    HWND W = AllocateHWnd([](TMessage& M) { M.Result = static_cast<int32_t>(M.WParam) * 2; });
    EXPECT_EQ(SendMessageA(W, 5, 21, 0), 42);
    // The default procedure is called directly and does not go through the lambda, so the result
    // is 0 and not 42.
    EXPECT_EQ(DefWindowProcA(W, 5, 21, 0), 0);
    DeallocateHWnd(W);
}

TEST(Windows, AnExceptionInAProcedureGoesToTheApplicationHandler) {
    ErrorBoxCapture Box;
    HWND W = AllocateHWnd([](TMessage&) { throw Exception("boom"); });
    PostMessageA(W, 1, 0, 0);
    Application::ProcessMessages();
    ASSERT_EQ(Box.Texts.size(), 1u);
    EXPECT_EQ(Box.Texts[0], "boom");
    DeallocateHWnd(W);
}

TEST(Timers, TicksArriveAsWmTimerWithTheIdUntilKilled) {
    std::vector<uint32_t> Ids;
    HWND W = AllocateHWnd([&](TMessage& M) {
        if (M.Msg == WM_TIMER) Ids.push_back(M.WParam);
    });
    ASSERT_NE(SetTimer(W, 1, 20), 0u);
    ASSERT_TRUE(PumpUntil([&] { return Ids.size() >= 3; }));
    for (uint32_t Id : Ids)
        EXPECT_EQ(Id, 1u);
    EXPECT_TRUE(KillTimer(W, 1));
    EXPECT_FALSE(KillTimer(W, 1));
    // Taken after the kill. The 100 ms that follow are five periods of 20 ms, enough for a
    // surviving timer to show.
    std::size_t Seen = Ids.size();
    PumpFor(100ms);
    EXPECT_EQ(Ids.size(), Seen);
    DeallocateHWnd(W);
}

// A timer killed and set again counts its period from the second SetTimer,
// whatever was left of the first period, and the next tick comes a period
// later. Only lower bounds: a busy machine makes ticks late, never early.
TEST(Timers, ARestartCountsThePeriodFromTheRestart) {
    using Clock = std::chrono::steady_clock;
    constexpr auto Period = 300ms;
    // 300 ms less 15 ms gives 285 ms, so a tick slightly before the nominal period still passes.
    constexpr auto Earliest = Period - Period / 20; // a coarse timer's 5%
    std::vector<Clock::time_point> Ticks;
    // Keeps a tick of the first timer, should a slow machine let one through, out of Ticks.
    bool Counting = false;
    HWND W = AllocateHWnd([&](TMessage& M) {
        if (M.Msg == WM_TIMER && Counting) Ticks.push_back(Clock::now());
    });
    ASSERT_NE(SetTimer(W, 1, Period.count()), 0u);
    // Uses up 200 ms of the first period. Were the remaining 100 ms carried over, the first
    // counted tick would come long before the 285 ms demanded below.
    PumpFor(Period * 2 / 3);
    EXPECT_TRUE(KillTimer(W, 1));
    ASSERT_NE(SetTimer(W, 1, Period.count()), 0u);
    const Clock::time_point Restart = Clock::now();
    Counting = true;
    ASSERT_TRUE(PumpUntil([&] { return Ticks.size() >= 2; }));
    EXPECT_GE(Ticks[0] - Restart, Earliest);
    EXPECT_GE(Ticks[1] - Restart, 2 * Earliest);
    EXPECT_TRUE(KillTimer(W, 1));
    DeallocateHWnd(W);
}

TEST(Timers, NoTickAfterTheWindowIsFreed) {
    int Ticks = 0;
    HWND W = AllocateHWnd([&](TMessage&) { ++Ticks; });
    ASSERT_NE(SetTimer(W, 1, 5), 0u);
    DeallocateHWnd(W);
    // Room for about ten periods of 5 ms. No KillTimer was called, so freeing the window alone has
    // to end the timer.
    PumpFor(50ms);
    EXPECT_EQ(Ticks, 0);
}

TEST(Timers, ForcedFailureReturnsZero) {
    HWND W = AllocateHWnd([](TMessage&) {});
    SetTimerFailureForTesting(true);
    EXPECT_EQ(SetTimer(W, 1, 1000), 0u);
    SetTimerFailureForTesting(false);
    EXPECT_NE(SetTimer(W, 1, 1000), 0u);
    DeallocateHWnd(W);
}

int FakeExport() {
    return 42;
}

TEST(Modules, LoadByNameLookUpExportsAndFree) {
    RegisterModule("Test.DLL", {{"FakeExport", reinterpret_cast<FARPROC>(&FakeExport)}});
    // Registered as Test.DLL and found as test.dll: module names ignore case, while the export
    // names below do not.
    HMODULE M = LoadLibraryA("test.dll");
    ASSERT_NE(M, nullptr);
    auto* F = reinterpret_cast<int (*)()>(GetProcAddress(M, "FakeExport"));
    ASSERT_NE(F, nullptr);
    EXPECT_EQ(F(), 42);
    EXPECT_EQ(GetProcAddress(M, "fakeexport"), nullptr) << "export names are exact";
    EXPECT_EQ(GetProcAddress(M, "Missing"), nullptr);
    EXPECT_TRUE(FreeLibrary(M));
    UnregisterModule("test.dll");
    EXPECT_EQ(LoadLibraryA("test.dll"), nullptr);
}

int OtherExport() {
    return 7;
}

// A name is looked up by its text wherever it lies: a buffer that held one
// name and now holds another, or a shorter one, finds what its text names.
TEST(Modules, AnExportIsFoundByTheNamesTextWhateverAddressHeldItBefore) {
    RegisterModule("names.dll", {{"First", reinterpret_cast<FARPROC>(&FakeExport)},
                                 {"Second", reinterpret_cast<FARPROC>(&OtherExport)}});
    HMODULE M = LoadLibraryA("names.dll");
    ASSERT_NE(M, nullptr);
    const FARPROC First = reinterpret_cast<FARPROC>(&FakeExport);
    const FARPROC Second = reinterpret_cast<FARPROC>(&OtherExport);
    // One buffer serves every case, so the address stays the same while the text changes. A lookup
    // that remembered the pointer would give the previous case's answer.
    char Buffer[16];
    const struct {
        const char* Text;
        FARPROC Expected;
    } Cases[] = {
        {"First", First},     {"First", First}, {"Second", Second}, {"Secon", nullptr},
        {"Seconds", nullptr}, {"First", First}, {"first", nullptr},
    };
    for (const auto& C : Cases) {
        std::strcpy(Buffer, C.Text);
        EXPECT_EQ(GetProcAddress(M, Buffer), C.Expected) << C.Text;
    }
    EXPECT_EQ(GetProcAddress(M, "Second"), Second);
    const std::string Copy = "Second";
    EXPECT_EQ(GetProcAddress(M, Copy.c_str()), Second);
    EXPECT_TRUE(FreeLibrary(M));
    UnregisterModule("names.dll");
}

TEST(Modules, ErrorModeReturnsThePreviousMode) {
    uint32_t Old = SetErrorMode(SEM_NOOPENFILEERRORBOX);
    // Puts the old mode back and, by its return value, shows that the first call took effect.
    EXPECT_EQ(SetErrorMode(Old), SEM_NOOPENFILEERRORBOX);
}

TEST(Application, HandleMessageWaitsForAPostedMessage) {
    int Calls = 0;
    HWND W = AllocateHWnd([&](TMessage&) { ++Calls; });
    PostMessageA(W, 1, 0, 0);
    Application::HandleMessage();
    EXPECT_EQ(Calls, 1);
    DeallocateHWnd(W);
}

// Qt's own loop, as a modal dialog runs it, delivers the window queue and
// never sleeps while the queue holds a message: one posted from a Qt event
// and one its procedure posts both arrive with nothing else to wake the
// loop. The guard only ends a broken test.
TEST(Windows, QtsOwnLoopDeliversPostedMessagesWithoutSleepingOnThem) {
    QEventLoop Loop;
    std::vector<uint32_t> Seen;
    HWND W = nullptr;
    W = AllocateHWnd([&](TMessage& M) {
        Seen.push_back(M.WParam);
        // The second message is posted from inside the delivery of the first, and only its arrival
        // ends the loop in time.
        if (M.WParam == 1) PostMessageA(W, 1, 2, 0);
        if (M.WParam == 2) Loop.quit();
    });
    QTimer::singleShot(0, [&] { PostMessageA(W, 1, 1, 0); });
    bool Guarded = false;
    QTimer::singleShot(5000, [&] {
        Guarded = true;
        Loop.quit();
    });
    Loop.exec();
    EXPECT_FALSE(Guarded) << "the loop slept on a queued message";
    EXPECT_EQ(Seen, (std::vector<uint32_t>{1, 2}));
    DeallocateHWnd(W);
}

// A message from another thread wakes a wait on its own and joins the
// queue behind what was posted on the GUI thread before it arrived.
TEST(Windows, AMessageFromAnotherThreadWakesAWaitAndKeepsItsPlace) {
    std::vector<uint32_t> Seen;
    HWND W = AllocateHWnd([&](TMessage& M) { Seen.push_back(M.WParam); });
    std::thread Poster([W] {
        std::this_thread::sleep_for(20ms);
        PostMessageA(W, 1, 2, 0);
    });
    const auto End = std::chrono::steady_clock::now() + 10s;
    while (Seen.empty() && std::chrono::steady_clock::now() < End)
        Application::HandleMessage();
    Poster.join();
    ASSERT_EQ(Seen, (std::vector<uint32_t>{2}));

    PostMessageA(W, 1, 3, 0);
    // Joining at once means 4 is posted before 5, yet it is delivered after it: a message from
    // another thread gets its place only when the GUI thread takes it in, here behind 3 and 5.
    std::thread([W] { PostMessageA(W, 1, 4, 0); }).join();
    PostMessageA(W, 1, 5, 0);
    ASSERT_TRUE(PumpUntil([&] { return Seen.size() == 4; }));
    EXPECT_EQ(Seen, (std::vector<uint32_t>{2, 3, 5, 4}));
    DeallocateHWnd(W);
}

} // namespace
