#include "net/Mstimer.h"

#include "platform/forms/Forms.h"
#include "platform/rtl/SysUtils.h"

#include <limits>

namespace {
constexpr uint32_t TimerId = 1;
}

TmsTimer::TmsTimer() {
    // No system timer yet: there is no handler to call.
    Window = AllocateHWnd([this](TMessage& Message) { WndProc(Message); });
}

TmsTimer::~TmsTimer() {
    Enabled = false;
    UpdateTimer(); // only kills the timer, so it cannot raise here
    DeallocateHWnd(Window);
}

void TmsTimer::SetEnabled(bool Value) {
    // The same value changes nothing, so a running timer keeps its phase.
    if (Value == Enabled) return;
    Enabled = Value;
    UpdateTimer();
}

void TmsTimer::SetOnTimer(TNotifyEvent Handler) {
    OnTimer = std::move(Handler);
    UpdateTimer();
}

void TmsTimer::UpdateTimer() {
    KillTimer(Window, TimerId);
    if (Interval != 0 && Enabled && OnTimer) {
        if (SetTimer(Window, TimerId, static_cast<uint32_t>(Interval), nullptr) == 0)
            throw EOutOfResources("Not enough timers");
    }
}

void TmsTimer::DoTimer() {
    if (OnTimer) OnTimer(this);
}

void TmsTimer::WndProc(TMessage& Message) {
    if (Message.Msg == WM_TIMER) {
        // A failing handler is reported and the timer goes on ticking. The
        // handler may free this timer, so nothing here touches it afterwards.
        Application::Guarded([this] { DoTimer(); });
        return;
    }
    Message.Result = DefWindowProcA(Window, Message.Msg, Message.WParam, Message.LParam);
}

TmsTimeCounter::TmsTimeCounter() : Timer(std::make_unique<TmsTimer>()) {
    Timer->SetEnabled(false);
    Timer->SetOnTimer([this](TObject* Sender) { Tick(Sender); });
}

TmsTimeCounter::~TmsTimeCounter() = default;

void TmsTimeCounter::Start() {
    Remaining = TimeOut;
    Timer->SetEnabled(true);
}

void TmsTimeCounter::Stop() {
    Timer->SetEnabled(false);
}

void TmsTimeCounter::Restart() {
    Remaining = TimeOut;
    TimedOut = false;
    if (!Timer->IsEnabled()) Timer->SetEnabled(true);
}

void TmsTimeCounter::Tick(TObject* /*Sender*/) {
    // The count keeps going below zero after expiry; it stops at the
    // smallest value rather than wrap round to a large positive one.
    if (Remaining > std::numeric_limits<int32_t>::min()) --Remaining;
    if (Remaining <= 0) TimedOut = true;
}
