#include "platform/win32/Windows.h"

#include "platform/forms/Forms.h"
#include "platform/rtl/SysUtils.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

int64_t Microseconds(Clock::time_point T) {
    return std::chrono::duration_cast<std::chrono::microseconds>(T.time_since_epoch()).count();
}

// No window timer is due before this time (microseconds of the monotonic
// clock, which the steady clock reads): the earliest due time noted since
// the timers were last looked at. A timer killed or restarted since leaves
// it early, which only costs one look.
int64_t EarliestDue = std::numeric_limits<int64_t>::max();

void NoteDue(Clock::time_point Due) {
    EarliestDue = std::min(EarliestDue, Microseconds(Due));
}

// The object behind a window handle.
class HiddenWindow : public QObject {
public:
    explicit HiddenWindow(TWndMethod P) : Procedure(std::move(P)) {}

    int32_t Dispatch(TMessage& M) {
        if (Freed) return 0;
        ++Depth;
        Application::Guarded([&] { Procedure(M); });
        --Depth;
        return M.Result;
    }

    // Dispatch has to finish before the object goes, so a window freed from
    // inside its own procedure is deleted once that call returns.
    void Free() {
        Freed = true;
        killAllTimers();
        Timers.clear();
        if (Depth > 0)
            deleteLater();
        else
            delete this;
    }

    uint32_t StartTimer(uint32_t Id, uint32_t Elapse) {
        const Clock::time_point Now = Clock::now();
        auto It = Timers.find(Id);
        // A timer stopped and started again with the same period (the
        // time-out count around every line read) keeps its Qt timer: the
        // restart only moves the due time of the next tick, which the first
        // tick of the old phase then checks. A timer in the middle of its
        // own tick gets a new one, so that it can tick in a nested loop.
        if (It != Timers.end() && It->second.QtId != 0 && It->second.Elapse == Elapse &&
            !It->second.CatchingUp && It->second.Firing == 0) {
            TimerSlot& T = It->second;
            T.Active = true;
            T.Rephased = true;
            T.Due = Now + std::chrono::milliseconds(Elapse);
            NoteDue(T.Due);
            return Id == 0 ? 1 : Id;
        }
        if (It != Timers.end()) {
            if (It->second.QtId != 0) killTimer(It->second.QtId);
            Timers.erase(It);
        }
        const int QtId = startTimer(std::chrono::milliseconds(Elapse));
        if (QtId == 0) return 0;
        Timers[Id] = TimerSlot{QtId, Elapse, Now + std::chrono::milliseconds(Elapse)};
        NoteDue(Timers[Id].Due);
        return Id == 0 ? 1 : Id;
    }

    // The earliest due time of the window's running timers after Now; one
    // already overdue counts as due a millisecond from Now. Overdue is set
    // when there is one.
    int64_t NextDue(int64_t Now, bool& Overdue) const {
        int64_t Next = std::numeric_limits<int64_t>::max();
        for (const auto& [Id, T] : Timers) {
            if (!T.Active || T.QtId == 0) continue;
            int64_t Due = Microseconds(T.Due);
            if (Due <= Now) {
                Overdue = true;
                Due = Now + 1000;
            }
            Next = std::min(Next, Due);
        }
        return Next;
    }

    bool StopTimer(uint32_t Id) {
        auto It = Timers.find(Id);
        if (It == Timers.end() || !It->second.Active) return false;
        // Left running, parked: a start soon after takes it up again, and
        // otherwise its next tick removes it.
        It->second.Active = false;
        return true;
    }

protected:
    void timerEvent(QTimerEvent* E) override {
        const int QtId = E->timerId();
        auto It = std::find_if(Timers.begin(), Timers.end(),
                               [QtId](const auto& Entry) { return Entry.second.QtId == QtId; });
        if (It == Timers.end()) {
            killTimer(QtId);
            return;
        }
        const uint32_t Id = It->first;
        TimerSlot& T = It->second;
        if (!T.Active) {
            killTimer(QtId);
            Timers.erase(It);
            return;
        }
        const Clock::time_point Now = Clock::now();
        if (T.Rephased) {
            T.Rephased = false;
            // A tick of the phase before the restart that comes before the
            // restart's due time (within the 5% a coarse timer may be off)
            // waits for it instead.
            const auto Slack = std::chrono::milliseconds(T.Elapse / 20);
            if (Now + Slack < T.Due) {
                const auto Left = std::chrono::ceil<std::chrono::milliseconds>(T.Due - Now);
                if (Rearm(T, Left, Qt::PreciseTimer)) T.CatchingUp = true;
                return;
            }
        }
        if (T.CatchingUp) {
            // The due tick of a restart: the period goes on from here.
            T.CatchingUp = false;
            Rearm(T, std::chrono::milliseconds(T.Elapse), Qt::CoarseTimer);
        }
        // The next tick is due a period from now.
        T.Due = Now + std::chrono::milliseconds(T.Elapse);
        NoteDue(T.Due);
        const int Fired = T.QtId;
        ++T.Firing;
        TMessage M{WM_TIMER, Id, 0, 0};
        Dispatch(M);
        if (Freed) return;
        auto After = Timers.find(Id);
        if (After != Timers.end() && After->second.QtId == Fired) --After->second.Firing;
    }

private:
    struct TimerSlot {
        int QtId = 0;
        uint32_t Elapse = 0;
        Clock::time_point Due;
        // Started and not killed; a slot that is not is parked.
        bool Active = true;
        // Started again on the same Qt timer: its next tick checks the due time.
        bool Rephased = false;
        // Its Qt timer runs once to the due time of a restart.
        bool CatchingUp = false;
        // Ticks of it being dispatched now.
        int Firing = 0;
    };

    // The slot's Qt timer anew; without one the slot is parked.
    bool Rearm(TimerSlot& T, std::chrono::milliseconds Interval, Qt::TimerType Type) {
        if (T.QtId != 0) killTimer(T.QtId);
        T.QtId = startTimer(Interval, Type);
        if (T.QtId == 0) T.Active = false;
        return T.QtId != 0;
    }

    void killAllTimers() {
        // Qt removes an object's timers when it is deleted; deleteLater keeps
        // them alive until then, so they are killed here at once.
        for (const auto& [Id, T] : Timers)
            if (T.QtId != 0) killTimer(T.QtId);
    }

    TWndMethod Procedure;
    std::map<uint32_t, TimerSlot> Timers;
    int Depth = 0;
    bool Freed = false;
};

std::unordered_map<uintptr_t, HiddenWindow*>& Windows() {
    static std::unordered_map<uintptr_t, HiddenWindow*> Map;
    return Map;
}

uintptr_t NextHandle = 0x1000;
bool TimerFailure = false;

TSleepFunc& SleepReplacement() {
    static TSleepFunc Pause;
    return Pause;
}

HiddenWindow* Find(HWND H) {
    auto It = Windows().find(reinterpret_cast<uintptr_t>(H));
    return It == Windows().end() ? nullptr : It->second;
}

// The posted messages of the GUI thread, first in, first out. They wait
// here rather than in Qt's event queue, because every Qt post writes to the
// loop's wake-up descriptor and the loop's next pass reads it again: two
// system calls per message, where a socket's notices come one per line of a
// response. Qt's loop learns of them only when it is about to sleep while
// some are waiting; every pass of the loop and every pump hands them on.
struct QueuedMessage {
    uint64_t Serial = 0;
    HWND Window = nullptr;
    TMessage Message;
    TDeliveryReceipt Receipt = nullptr;
    uint64_t Tag = 0;
};

const QEvent::Type WakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Receives the one Qt event that keeps the loop from sleeping on a queue
// that holds messages, and hands them on.
class QueueWaker : public QObject {
public:
    using QObject::QObject;
    bool Posted = false;

protected:
    bool event(QEvent* E) override {
        if (E->type() != WakeEvent) return QObject::event(E);
        Posted = false;
        DispatchPostedMessages();
        return true;
    }
};

struct MessageQueue {
    std::deque<QueuedMessage> Messages;
    uint64_t LastSerial = 0;
    // The event dispatcher of the GUI thread whose signals hand the queue
    // on; a new application brings a new one. The waker is its child, so a
    // wake-up lost with an old dispatcher is forgotten with it.
    QPointer<QAbstractEventDispatcher> Hooked;
    QPointer<QueueWaker> Waker;
    bool SkipPass = false;
};

MessageQueue& Queue() {
    static MessageQueue Q;
    return Q;
}

// Before Qt's loop would sleep: a queue with messages gets a wake-up event,
// so that the loop goes on and delivers it.
void WakeIfWaiting() {
    MessageQueue& Q = Queue();
    if (Q.Messages.empty() || !Q.Waker || Q.Waker->Posted) return;
    Q.Waker->Posted = true;
    QCoreApplication::postEvent(Q.Waker, new QEvent(WakeEvent));
}

// Ties the queue to the current thread's event dispatcher: every pass of
// Qt's loop (a pump, a wait, a modal dialog's loop, a test's wait) begins by
// delivering what is queued, and a loop about to sleep is kept awake.
void HookDispatcher() {
    MessageQueue& Q = Queue();
    QAbstractEventDispatcher* D = QAbstractEventDispatcher::instance();
    if (!D || D == Q.Hooked) return;
    Q.Hooked = D;
    Q.Waker = new QueueWaker(D);
    QObject::connect(D, &QAbstractEventDispatcher::awake, D, [] {
        if (!std::exchange(Queue().SkipPass, false)) DispatchPostedMessages();
    });
    QObject::connect(D, &QAbstractEventDispatcher::aboutToBlock, D, [] { WakeIfWaiting(); });
}

// Whether the caller runs on the thread of the windows and their queue.
bool OnGuiThread() {
    const QCoreApplication* App = QCoreApplication::instance();
    return !App || App->thread() == QThread::currentThread();
}

bool Enqueue(HWND Window, const TMessage& Message, TDeliveryReceipt Receipt, uint64_t Tag) {
    if (!Find(Window)) return false;
    MessageQueue& Q = Queue();
    if (Q.Messages.empty()) HookDispatcher();
    Q.Messages.push_back(QueuedMessage{++Q.LastSerial, Window, Message, Receipt, Tag});
    return true;
}

// Export names hashed as they are spelt, so that a lookup by a caller's
// text neither copies the text nor walks a tree of comparisons.
struct ExportNameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view Name) const noexcept {
        return std::hash<std::string_view>{}(Name);
    }
};
using ExportTable = std::unordered_map<std::string, FARPROC, ExportNameHash, std::equal_to<>>;

// A caller names an export by a text that usually stays where it is (the
// binding's literals), so a name seen before is found by its address: a
// small table keyed by the address remembers the export it named, and a
// comparison with that export's name confirms the text is still the same.
// A miss or a text that changed takes the hashed lookup.
struct NameCacheEntry {
    const char* Text = nullptr;
    const std::string* Name = nullptr; // the export's own key, stable in its table
    FARPROC Address = nullptr;
};
constexpr std::size_t NameCacheSize = 64;

struct Module {
    std::string Name;
    ExportTable Exports;
    std::array<NameCacheEntry, NameCacheSize> Seen{};

    static std::size_t Slot(const char* Text) {
        // Fibonacci hashing of the address; its low bits are alignment.
        const auto Bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(Text));
        return static_cast<std::size_t>((Bits * 0x9E3779B97F4A7C15ull) >> 58);
    }

    // Whether Text spells Name; a text that ends sooner stops the walk at
    // its terminating zero, which no name holds.
    static bool Spells(const char* Text, const std::string& Name) {
        for (std::size_t I = 0; I < Name.size(); ++I)
            if (Text[I] != Name[I]) return false;
        return Text[Name.size()] == '\0';
    }

    FARPROC Find(const char* Text) {
        NameCacheEntry& E = Seen[Slot(Text)];
        if (E.Text == Text && Spells(Text, *E.Name)) return E.Address;
        auto It = Exports.find(std::string_view(Text));
        if (It == Exports.end()) return nullptr;
        E = NameCacheEntry{Text, &It->first, It->second};
        return It->second;
    }
};
static_assert(NameCacheSize == std::size_t{1} << (64 - 58), "the slot takes the top bits");

std::string ModuleKey(const std::string& Name) {
    return LowerCase(Name);
}

std::map<std::string, TModuleExports>& ModuleTable() {
    static std::map<std::string, TModuleExports> Table;
    return Table;
}

uint32_t ErrorMode = 0;

} // namespace

HWND AllocateHWnd(TWndMethod Procedure) {
    uintptr_t Id = NextHandle++;
    HWND H = reinterpret_cast<HWND>(Id);
    Windows()[Id] = new HiddenWindow(std::move(Procedure));
    return H;
}

void DeallocateHWnd(HWND Window) {
    auto It = Windows().find(reinterpret_cast<uintptr_t>(Window));
    if (It == Windows().end()) return;
    HiddenWindow* W = It->second;
    Windows().erase(It);
    W->Free();
}

bool IsWindow(HWND Window) {
    return Find(Window) != nullptr;
}

bool PostMessageA(HWND Window, uint32_t Msg, uint32_t WParam, int32_t LParam) {
    if (!OnGuiThread()) {
        // Another thread wakes the GUI thread through Qt's own queue, which
        // is safe across threads; the message joins the queue there. Whether
        // the window still exists is known only then.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [=] {
                Enqueue(Window, TMessage{Msg, WParam, LParam, 0}, nullptr, 0);
            },
            Qt::QueuedConnection);
        return true;
    }
    return Enqueue(Window, TMessage{Msg, WParam, LParam, 0}, nullptr, 0);
}

bool PostMessageWithReceipt(HWND Window, uint32_t Msg, uint32_t WParam, int32_t LParam,
                            TDeliveryReceipt Receipt, uint64_t Tag) {
    return Enqueue(Window, TMessage{Msg, WParam, LParam, 0}, Receipt, Tag);
}

bool DispatchPostedMessages() {
    MessageQueue& Q = Queue();
    if (Q.Messages.empty()) return false;
    HookDispatcher();
    // Only what was queued before this call: a procedure that posts again
    // (a receive that leaves data re-posts FD_READ) is served by the next
    // pass, so that a pump always returns. A procedure that pumps takes the
    // next messages itself, in order.
    const uint64_t Last = Q.LastSerial;
    bool Any = false;
    while (!Q.Messages.empty() && Q.Messages.front().Serial <= Last) {
        const QueuedMessage Next = Q.Messages.front();
        Q.Messages.pop_front();
        Any = true;
        if (Next.Receipt && !Next.Receipt(Next.Message, Next.Tag)) continue;
        // Delivered as Windows delivers a posted message: a window freed
        // since gets nothing.
        if (HiddenWindow* W = Find(Next.Window)) {
            TMessage M = Next.Message;
            W->Dispatch(M);
        }
    }
    return Any;
}

bool HasPostedMessages() {
    return !Queue().Messages.empty();
}

void SkipNextPassDispatch(bool Skip) {
    Queue().SkipPass = Skip;
}

int32_t SendMessageA(HWND Window, uint32_t Msg, uint32_t WParam, int32_t LParam) {
    HiddenWindow* W = Find(Window);
    if (!W) return 0;
    TMessage M{Msg, WParam, LParam, 0};
    return W->Dispatch(M);
}

int32_t DefWindowProcA(HWND, uint32_t, uint32_t, int32_t) {
    return 0;
}

uint32_t SetTimer(HWND Window, uint32_t Id, uint32_t Elapse, void*) {
    HiddenWindow* W = Find(Window);
    if (!W || TimerFailure) return 0;
    return W->StartTimer(Id, Elapse);
}

bool KillTimer(HWND Window, uint32_t Id) {
    HiddenWindow* W = Find(Window);
    return W && W->StopTimer(Id);
}

bool WindowTimerDue(int64_t Now) {
    if (Now < EarliestDue) return false;
    bool Overdue = false;
    int64_t Next = std::numeric_limits<int64_t>::max();
    for (const auto& [Handle, W] : Windows())
        Next = std::min(Next, W->NextDue(Now, Overdue));
    EarliestDue = Next;
    return Overdue;
}

void SetTimerFailureForTesting(bool Fail) {
    TimerFailure = Fail;
}

void Sleep(uint32_t Milliseconds) {
    if (SleepReplacement()) {
        SleepReplacement()(Milliseconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

TSleepFunc SetSleepForTesting(TSleepFunc Pause) {
    return std::exchange(SleepReplacement(), std::move(Pause));
}

void RegisterModule(const std::string& Name, TModuleExports Exports) {
    ModuleTable()[ModuleKey(Name)] = std::move(Exports);
}

void UnregisterModule(const std::string& Name) {
    ModuleTable().erase(ModuleKey(Name));
}

bool IsModuleRegistered(const std::string& Name) {
    return ModuleTable().count(ModuleKey(Name)) != 0;
}

HMODULE LoadLibraryA(const char* FileName) {
    if (!FileName) return nullptr;
    auto It = ModuleTable().find(ModuleKey(FileName));
    if (It == ModuleTable().end()) return nullptr;
    // A loaded module keeps the exports it had when it was loaded.
    return reinterpret_cast<HMODULE>(
        new Module{It->first, ExportTable(It->second.begin(), It->second.end())});
}

FARPROC GetProcAddress(HMODULE Handle, const char* ProcName) {
    if (!Handle || !ProcName) return nullptr;
    return reinterpret_cast<Module*>(Handle)->Find(ProcName);
}

bool FreeLibrary(HMODULE Handle) {
    if (!Handle) return false;
    delete reinterpret_cast<Module*>(Handle);
    return true;
}

uint32_t SetErrorMode(uint32_t Mode) {
    uint32_t Previous = ErrorMode;
    ErrorMode = Mode;
    return Previous;
}
