// The window-message timer and the seconds count-down. Ticks come through the
// real event loop with a shortened Interval; the count-down's arithmetic is
// driven by calling Tick directly, so that nothing depends on timing.
#include "net/Mstimer.h"

#include "platform/forms/Forms.h"
#include "platform/rtl/SysUtils.h"
#include "tests/support/ErrorBoxCapture.h"
#include "tests/support/EventLoop.h"
#include "tests/support/Raised.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using ombrel::test::ErrorBoxCapture;
using ombrel::test::PumpUntil;
using ombrel::test::Raised;

namespace {

// Used in place of the default period of 1000 so that waits for real ticks stay brief. Tests wait
// for a number of ticks, not for a length of time.
constexpr int32_t ShortInterval = 5;

// Another timer with the same period: once it has ticked a few times, a
// timer that was still running would have ticked too.
void LetTimersRun(int Ticks = 4) {
    TmsTimer Marker;
    Marker.Interval = ShortInterval;
    int Count = 0;
    Marker.SetOnTimer([&](TObject*) { ++Count; });
    // In a helper, a fatal assertion returns only from the helper: if the marker never ticks, the
    // failure is recorded but the calling test goes on.
    ASSERT_TRUE(PumpUntil([&] { return Count >= Ticks; }));
}

// Makes every SetTimer fail while it lives.
struct NoTimers {
    // The switch is global and does not nest. The destructor turns failures off whatever the state
    // was before, so an inner instance would end the refusals of an outer one.
    NoTimers() { SetTimerFailureForTesting(true); }
    ~NoTimers() { SetTimerFailureForTesting(false); }
    // A copy's destructor would let timers work again while the first object still lives.
    NoTimers(const NoTimers&) = delete;
    NoTimers& operator=(const NoTimers&) = delete;
};

TEST(Timer, ANewTimerHasItsWindowAndNoHandler) {
    TmsTimer T;
    EXPECT_EQ(T.Interval, 1000);
    EXPECT_TRUE(T.IsEnabled());
    EXPECT_FALSE(T.GetOnTimer());
    EXPECT_TRUE(IsWindow(T.GetWindow()));
}

TEST(Timer, TicksArriveThroughTheEventLoopWithTheTimerAsSender) {
    TmsTimer T;
    // The period is set before the handler, because SetOnTimer is the call that asks for the
    // system timer.
    T.Interval = ShortInterval;
    std::vector<TObject*> Senders;
    T.SetOnTimer([&](TObject* Sender) { Senders.push_back(Sender); });
    EXPECT_TRUE(Senders.empty()) << "ticks come only from the event loop";
    ASSERT_TRUE(PumpUntil([&] { return Senders.size() >= 3; }));
    for (TObject* S : Senders)
        EXPECT_EQ(S, &T);
}

TEST(Timer, DisablingStopsTheTicksAndEnablingStartsThemAgain) {
    TmsTimer T;
    T.Interval = ShortInterval;
    int Count = 0;
    T.SetOnTimer([&](TObject*) { ++Count; });
    ASSERT_TRUE(PumpUntil([&] { return Count >= 1; }));
    T.SetEnabled(false);
    // No messages are handled between SetEnabled and this read, so the number is exact and one
    // later tick would break the comparison.
    const int Stopped = Count;
    LetTimersRun();
    EXPECT_EQ(Count, Stopped);
    T.SetEnabled(true);
    ASSERT_TRUE(PumpUntil([&] { return Count > Stopped; }));
}

TEST(Timer, NoHandlerOrIntervalZeroMeansNoTimer) {
    int Count = 0;
    TmsTimer T;
    // This timer is enabled and gets a handler, so the zero interval alone must keep it silent.
    T.Interval = 0;
    T.SetOnTimer([&](TObject*) { ++Count; });
    TmsTimer U;
    U.Interval = ShortInterval;
    U.SetOnTimer([&](TObject*) { ++Count; });
    // The line above has already started a timer, so clearing the handler has to stop it. Both
    // timers share Count, and a tick from either fails the test.
    U.SetOnTimer(nullptr);
    LetTimersRun();
    EXPECT_EQ(Count, 0);
}

TEST(Timer, ARefusedTimerRaisesNotEnoughTimers) {
    TmsTimer T;
    T.Interval = ShortInterval;
    int Count = 0;
    {
        NoTimers Refuse;
        EXPECT_EQ(Raised<EOutOfResources>([&] { T.SetOnTimer([&](TObject*) { ++Count; }); }),
                  "Not enough timers");
        EXPECT_TRUE(T.IsEnabled()) << "Enabled keeps the value written";
        EXPECT_TRUE(T.GetOnTimer());
        // The same value again does nothing, so it does not raise either.
        EXPECT_EQ(Raised<EOutOfResources>([&] { T.SetEnabled(true); }), "(nothing raised)");
        // Switching off first makes the next SetEnabled(true) a real change, which asks for a
        // system timer again and meets the refusal.
        T.SetEnabled(false);
        EXPECT_EQ(Raised<EOutOfResources>([&] { T.SetEnabled(true); }), "Not enough timers");
    }
    // This has to wait until Refuse is gone, since the marker timer inside needs a system timer of
    // its own.
    LetTimersRun();
    EXPECT_EQ(Count, 0) << "no system timer exists after the refusal";
    T.SetEnabled(false);
    T.SetEnabled(true);
    ASSERT_TRUE(PumpUntil([&] { return Count >= 1; })) << "switched off and on, it runs";
}

TEST(Timer, AFailingHandlerIsReportedAndTheTimerGoesOn) {
    ErrorBoxCapture Box;
    TmsTimer T;
    T.Interval = ShortInterval;
    int Count = 0;
    T.SetOnTimer([&](TObject*) {
        // Only the first tick throws. Reaching a count of 3 shows that the timer outlived the
        // exception, and the single captured text shows that it was reported once.
        if (++Count == 1) throw EInOutError("Tick failed");
    });
    ASSERT_TRUE(PumpUntil([&] { return Count >= 3; }));
    ASSERT_EQ(Box.Texts.size(), 1u);
    EXPECT_EQ(Box.Texts[0], "Tick failed");

    // The window procedure itself stops the exception.
    T.SetOnTimer([](TObject*) { throw EInOutError("Direct failure"); });
    TMessage M{WM_TIMER, 1, 0, 0};
    // Calling the procedure directly leaves the event loop out, so nothing further up could have
    // caught the exception. No loop runs here either, so the second text comes from this call.
    EXPECT_NO_THROW(T.WndProc(M));
    ASSERT_EQ(Box.Texts.size(), 2u);
    EXPECT_EQ(Box.Texts[1], "Direct failure");
}

class CountingTimer : public TmsTimer {
public:
    // Replaces the handler call. With no handler set there is no system timer, so Ticks moves only
    // for the messages the test sends.
    void DoTimer() override { ++Ticks; }
    int Ticks = 0;
};

TEST(Timer, TimerMessagesGoToDoTimerAndOthersToTheDefaultProcedure) {
    CountingTimer T;
    EXPECT_EQ(SendMessageA(T.GetWindow(), WM_USER, 1, 2), 0);
    EXPECT_EQ(SendMessageA(T.GetWindow(), 0x0010, 0, 0), 0);
    EXPECT_EQ(T.Ticks, 0);
    SendMessageA(T.GetWindow(), WM_TIMER, 99, 0); // the identifier is not looked at
    SendMessageA(T.GetWindow(), WM_TIMER, 1, 0);
    EXPECT_EQ(T.Ticks, 2);
}

TEST(Timer, DestroyingARunningTimerRemovesItsWindowAndTicks) {
    int Count = 0;
    auto T = std::make_unique<TmsTimer>();
    T->Interval = ShortInterval;
    T->SetOnTimer([&](TObject*) { ++Count; });
    ASSERT_TRUE(PumpUntil([&] { return Count >= 1; }));
    // The handle is saved first because the timer can't be asked for it after reset.
    const HWND Window = T->GetWindow();
    T.reset();
    EXPECT_FALSE(IsWindow(Window));
    const int AtDestruction = Count;
    LetTimersRun();
    EXPECT_EQ(Count, AtDestruction);
}

TEST(Timer, AHandlerMayDestroyItsOwnTimer) {
    auto* T = new TmsTimer;
    T->Interval = ShortInterval;
    int Count = 0;
    T->SetOnTimer([&](TObject*) {
        ++Count;
        // Deletion comes last because the timer, and with it the handler it holds, may be gone
        // afterwards. A second tick would delete the same pointer again, hence the check that
        // Count stays 1.
        delete T;
    });
    ASSERT_TRUE(PumpUntil([&] { return Count >= 1; }));
    LetTimersRun();
    EXPECT_EQ(Count, 1);
}

TEST(TimeCounter, ANewCounterIsStoppedAndArmed) {
    TmsTimeCounter C;
    EXPECT_EQ(C.TimeOut, 60);
    // Zero remaining does not mean expired: the expiry is a state of its own, which a new counter
    // does not have until a tick sets it.
    EXPECT_EQ(C.GetRemaining(), 0);
    EXPECT_FALSE(C.IsTimedOut());
    ASSERT_TRUE(IsWindow(C.GetTimer().GetWindow()));
    EXPECT_FALSE(C.GetTimer().IsEnabled());
    EXPECT_EQ(C.GetTimer().Interval, 1000);
    EXPECT_TRUE(C.GetTimer().GetOnTimer());
}

TEST(TimeCounter, ExpiresOnTheTickThatBringsTheCountToZeroOrBelow) {
    struct Case {
        int32_t TimeOut;
        int ExpiringTick;
    };
    // From 3 the count goes 2, 1, 0 and expires on the third tick. From 0 or -5 the first tick
    // gives -1 or -6, already below zero, so it expires at once.
    const Case Cases[] = {{3, 3}, {1, 1}, {0, 1}, {-5, 1}, {10, 10}};
    for (const Case& C : Cases) {
        TmsTimeCounter Counter;
        Counter.TimeOut = C.TimeOut;
        Counter.Start();
        EXPECT_EQ(Counter.GetRemaining(), C.TimeOut);
        int Tick = 0;
        // The cap ends the loop if a counter never expires; Tick is then 100 and matches no case.
        while (!Counter.IsTimedOut() && Tick < 100) {
            Counter.Tick(nullptr);
            ++Tick;
        }
        EXPECT_EQ(Tick, C.ExpiringTick) << "TimeOut " << C.TimeOut;
    }
}

TEST(TimeCounter, TicksAfterExpiryKeepCountingDownAndStayExpired) {
    TmsTimeCounter C;
    C.TimeOut = 1;
    C.Start();
    C.Tick(nullptr);
    EXPECT_TRUE(C.IsTimedOut());
    EXPECT_EQ(C.GetRemaining(), 0);
    C.Tick(nullptr);
    EXPECT_EQ(C.GetRemaining(), -1);
    C.Tick(nullptr);
    EXPECT_EQ(C.GetRemaining(), -2);
    EXPECT_TRUE(C.IsTimedOut());
    EXPECT_TRUE(C.GetTimer().IsEnabled()) << "expiry does not stop the timer";
}

TEST(TimeCounter, TheCountStopsAtItsSmallestValue) {
    TmsTimeCounter C;
    // The first tick finds a count already below zero and expires. Subtracting one from this value
    // would overflow a signed integer, so the count has to stay where it is.
    C.TimeOut = INT32_MIN;
    C.Start();
    C.Tick(nullptr);
    C.Tick(nullptr);
    EXPECT_EQ(C.GetRemaining(), INT32_MIN);
    EXPECT_TRUE(C.IsTimedOut());
}

TEST(TimeCounter, StartAfterExpiryReloadsButStaysExpired) {
    TmsTimeCounter C;
    C.TimeOut = 1;
    C.Start();
    C.Tick(nullptr);
    ASSERT_TRUE(C.IsTimedOut());
    C.TimeOut = 5;
    C.Start();
    // The new count is loaded in full, yet the expiry from the earlier run remains beside it.
    EXPECT_EQ(C.GetRemaining(), 5);
    EXPECT_TRUE(C.IsTimedOut()) << "only Restart clears the expiry";
}

TEST(TimeCounter, StopKeepsTheCountAndRestartReloadsClearsAndRuns) {
    TmsTimeCounter C;
    C.TimeOut = 2;
    C.Start();
    C.Tick(nullptr);
    C.Tick(nullptr);
    ASSERT_TRUE(C.IsTimedOut());
    C.Stop();
    EXPECT_FALSE(C.GetTimer().IsEnabled());
    EXPECT_EQ(C.GetRemaining(), 0);
    EXPECT_TRUE(C.IsTimedOut());
    C.Restart();
    EXPECT_EQ(C.GetRemaining(), 2);
    EXPECT_FALSE(C.IsTimedOut());
    EXPECT_TRUE(C.GetTimer().IsEnabled());
}

TEST(TimeCounter, StartOrRestartWhileRunningLeavesTheSystemTimerAlone) {
    TmsTimeCounter C;
    C.TimeOut = 3;
    C.Start();
    C.Tick(nullptr);
    NoTimers Refuse; // any new system timer would now raise
    // The timer is already enabled, so Start only reloads the count: 3 drops to 2 with the tick
    // and returns to 3. Restart does the same after the next tick.
    C.Start();
    EXPECT_EQ(C.GetRemaining(), 3);
    C.Tick(nullptr);
    C.Restart();
    EXPECT_EQ(C.GetRemaining(), 3);
    EXPECT_TRUE(C.GetTimer().IsEnabled());
}

TEST(TimeCounter, AStoppedCounterAsksForAFreshTimerAndReportsARefusal) {
    TmsTimeCounter C;
    C.TimeOut = 7;
    NoTimers Refuse;
    EXPECT_EQ(Raised<EOutOfResources>([&] { C.Start(); }), "Not enough timers");
    // The count is loaded before the timer is asked for, so it holds 7 although Start raised.
    EXPECT_EQ(C.GetRemaining(), 7);
    // The refused Start leaves the timer marked enabled. Without Stop, Restart would see no
    // change, ask for no timer and raise nothing.
    C.Stop();
    while (!C.IsTimedOut())
        C.Tick(nullptr);
    EXPECT_EQ(Raised<EOutOfResources>([&] { C.Restart(); }), "Not enough timers");
    EXPECT_EQ(C.GetRemaining(), 7);
    // Restart reloads the count and clears the expiry before it enables the timer, so both hold
    // despite the exception.
    EXPECT_FALSE(C.IsTimedOut());
}

TEST(TimeCounter, ChangingTimeOutWhileRunningCountsFromTheNextStart) {
    TmsTimeCounter C;
    C.TimeOut = 4;
    C.Start();
    // TimeOut is read only when a count is loaded. The running count goes from 4 to 3 with the
    // next tick, and Restart then loads 1, which a single tick expires.
    C.TimeOut = 1;
    EXPECT_EQ(C.GetRemaining(), 4);
    C.Tick(nullptr);
    EXPECT_FALSE(C.IsTimedOut());
    C.Restart();
    C.Tick(nullptr);
    EXPECT_TRUE(C.IsTimedOut());
}

TEST(TimeCounter, RealTicksExpireTheCountAndStopEndsThem) {
    TmsTimeCounter C;
    C.SetTickInterval(ShortInterval);
    C.TimeOut = 3;
    C.Start();
    EXPECT_FALSE(C.IsTimedOut());
    ASSERT_TRUE(PumpUntil([&] { return C.IsTimedOut(); }));
    // Not an exact zero, because more than one tick may be handled before the wait ends.
    EXPECT_LE(C.GetRemaining(), 0);
    ASSERT_TRUE(PumpUntil([&] { return C.GetRemaining() <= -2; })) << "the timer keeps running";
    C.Stop();
    const int32_t Stopped = C.GetRemaining();
    LetTimersRun();
    EXPECT_EQ(C.GetRemaining(), Stopped);
    C.Restart();
    EXPECT_FALSE(C.IsTimedOut());
    ASSERT_TRUE(PumpUntil([&] { return C.IsTimedOut(); })) << "running again after Restart";
}

TEST(TimeCounter, DestroyingARunningCounterRemovesItsTimer) {
    auto C = std::make_unique<TmsTimeCounter>();
    C->SetTickInterval(ShortInterval);
    // High enough that the counter is still far from expiry, and its timer still running, when it
    // is destroyed.
    C->TimeOut = 1000;
    C->Start();
    ASSERT_TRUE(PumpUntil([&] { return C->GetRemaining() < 1000; }));
    const HWND Window = C->GetTimer().GetWindow();
    C.reset();
    EXPECT_FALSE(IsWindow(Window));
    LetTimersRun(); // a tick into the freed counter would be caught by the sanitizers
}

} // namespace
