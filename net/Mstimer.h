#pragma once
// A window-message timer and the seconds count-down behind every time-out.
#include "platform/rtl/Classes.h"
#include "platform/win32/Windows.h"

#include <cstdint>
#include <memory>

class TmsTimer : public TObject {
public:
    TmsTimer();
    ~TmsTimer() override;
    TmsTimer(const TmsTimer&) = delete;
    TmsTimer& operator=(const TmsTimer&) = delete;

    // Whether the timer should run; a change (re)sets the system timer.
    bool IsEnabled() const { return Enabled; }
    void SetEnabled(bool Value);
    // The handler of each tick; setting it (re)sets the system timer.
    const TNotifyEvent& GetOnTimer() const { return OnTimer; }
    void SetOnTimer(TNotifyEvent Handler);
    void UpdateTimer();
    virtual void DoTimer();
    void WndProc(TMessage& Message);
    // The hidden window that owns the system timer and gets its ticks.
    HWND GetWindow() const { return Window; }

    // The period of the ticks in milliseconds; 0: no timer. Taken by the
    // next UpdateTimer.
    int32_t Interval = 1000;

private:
    HWND Window = nullptr;
    TNotifyEvent OnTimer;
    bool Enabled = true;
};

class TmsTimeCounter : public TObject {
public:
    TmsTimeCounter();
    ~TmsTimeCounter() override;
    TmsTimeCounter(const TmsTimeCounter&) = delete;
    TmsTimeCounter& operator=(const TmsTimeCounter&) = delete;

    void Start();
    void Stop();
    void Restart();
    void Tick(TObject* Sender);

    // The source of the one-second ticks.
    const TmsTimer& GetTimer() const { return *Timer; }
    // Sets the ticks' period in milliseconds, taken at the next start or
    // restart of a stopped counter.
    void SetTickInterval(int32_t Milliseconds) { Timer->Interval = Milliseconds; }
    // Ticks left before expiry; may go below 0.
    int32_t GetRemaining() const { return Remaining; }
    // Set when a tick brings Remaining to 0 or less; cleared by Restart.
    bool IsTimedOut() const { return TimedOut; }

    // The value Start and Restart load; the owner copies its time-out here.
    int32_t TimeOut = 60;

private:
    const std::unique_ptr<TmsTimer> Timer;
    int32_t Remaining = 0;
    bool TimedOut = false;
};
