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

    void SetEnabled(bool Value);
    void SetOnTimer(TNotifyEvent Handler);
    void UpdateTimer();
    virtual void DoTimer();
    void WndProc(TMessage& Message);

    int32_t Interval = 1000;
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

    std::unique_ptr<TmsTimer> Timer;
    int32_t Remaining = 0;
    int32_t TimeOut = 60;
    bool TimedOut = false;
};
