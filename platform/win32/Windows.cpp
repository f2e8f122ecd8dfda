#include "platform/win32/Windows.h"

#include "platform/forms/Forms.h"
#include "platform/rtl/SysUtils.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimerEvent>

#include <chrono>
#include <memory>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

namespace {

const QEvent::Type PostedMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class MessageEvent : public QEvent {
public:
    explicit MessageEvent(const TMessage& M) : QEvent(PostedMessageEvent), Message(M) {}
    TMessage Message;
};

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
        Timers.clear();
        killAllTimers();
        if (Depth > 0)
            deleteLater();
        else
            delete this;
    }

    uint32_t StartTimer(uint32_t Id, uint32_t Elapse) {
        StopTimer(Id);
        int QtId = startTimer(std::chrono::milliseconds(Elapse));
        if (QtId == 0) return 0;
        Timers[Id] = QtId;
        return Id == 0 ? 1 : Id;
    }

    bool StopTimer(uint32_t Id) {
        auto It = Timers.find(Id);
        if (It == Timers.end()) return false;
        killTimer(It->second);
        Timers.erase(It);
        return true;
    }

protected:
    bool event(QEvent* E) override {
        if (E->type() == PostedMessageEvent) {
            Dispatch(static_cast<MessageEvent*>(E)->Message);
            return true;
        }
        return QObject::event(E);
    }

    void timerEvent(QTimerEvent* E) override {
        for (const auto& [Id, QtId] : Timers) {
            if (QtId == E->timerId()) {
                TMessage M{WM_TIMER, Id, 0, 0};
                Dispatch(M);
                return;
            }
        }
    }

private:
    void killAllTimers() {
        // Qt removes an object's timers when it is deleted; deleteLater keeps
        // them alive until then, so they are killed here at once.
        for (const auto& [Id, QtId] : Timers)
            killTimer(QtId);
    }

    TWndMethod Procedure;
    std::map<uint32_t, int> Timers;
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

// Export names hashed as they are spelt, so that a lookup by a caller's
// text neither copies the text nor walks a tree of comparisons.
struct ExportNameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view Name) const noexcept {
        return std::hash<std::string_view>{}(Name);
    }
};
using ExportTable = std::unordered_map<std::string, FARPROC, ExportNameHash, std::equal_to<>>;

struct Module {
    std::string Name;
    ExportTable Exports;
};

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
    HiddenWindow* W = Find(Window);
    if (!W) return false;
    QCoreApplication::postEvent(W, new MessageEvent(TMessage{Msg, WParam, LParam, 0}));
    return true;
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
    const auto* M = reinterpret_cast<const Module*>(Handle);
    auto It = M->Exports.find(std::string_view(ProcName));
    return It == M->Exports.end() ? nullptr : It->second;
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
