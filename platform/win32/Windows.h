#pragma once
// Window handles, posted messages, window timers, Sleep and the module table,
// in the shape the components expect, on Qt's event loop.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

struct HWND__;
using HWND = HWND__*;
struct HINSTANCE__;
using HMODULE = HINSTANCE__*;
using FARPROC = void*;

// One window message as a window procedure sees it.
struct TMessage {
    uint32_t Msg = 0;
    uint32_t WParam = 0;
    int32_t LParam = 0;
    int32_t Result = 0;
};

using TWndMethod = std::function<void(TMessage&)>;

constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t INFINITE = 0xFFFFFFFFu;
constexpr uint32_t SEM_NOOPENFILEERRORBOX = 0x8000;

// A hidden window whose messages go to Procedure. Handles are never reused
// within a run, so a message for a freed window is dropped.
HWND AllocateHWnd(TWndMethod Procedure);
void DeallocateHWnd(HWND Window);
bool IsWindow(HWND Window);

// Queues a message for the window; the event loop delivers it later. The
// GUI thread's messages wait in one queue, first in, first out, delivered
// by the pumps and waits of Application and by every pass of Qt's loop.
// From another thread the message joins that queue once the GUI thread
// takes it from Qt's own queue; the result is then true whatever the window.
bool PostMessageA(HWND Window, uint32_t Msg, uint32_t WParam, int32_t LParam);
// The stand-ins' own posting (GUI thread only): as PostMessageA, and
// Receipt(Message, Tag) is called when the message leaves the queue, just
// before the window gets it (also when the window has gone since); when it
// returns false the message is dropped instead.
using TDeliveryReceipt = bool (*)(const TMessage& Message, uint64_t Tag);
bool PostMessageWithReceipt(HWND Window, uint32_t Msg, uint32_t WParam, int32_t LParam,
                            TDeliveryReceipt Receipt, uint64_t Tag);
// Delivers the messages queued so far, in order; false when there were none.
bool DispatchPostedMessages();
bool HasPostedMessages();
// Every pass of Qt's loop begins by delivering the queue; a pump that has
// just delivered it skips that of its own next pass (Skip false withdraws
// the skip if the pass did not take it), so that a message a procedure
// posts again waits for the next pump, as in Qt's own queue.
void SkipNextPassDispatch(bool Skip = true);
// Calls the window procedure at once and returns its result.
int32_t SendMessageA(HWND Window, uint32_t Msg, uint32_t WParam, int32_t LParam);
int32_t DefWindowProcA(HWND Window, uint32_t Msg, uint32_t WParam, int32_t LParam);

// Starts (or restarts) timer Id on the window: every Elapse milliseconds the
// window receives WM_TIMER with WParam = Id. Returns 0 when no timer is had.
uint32_t SetTimer(HWND Window, uint32_t Id, uint32_t Elapse, void* TimerFunc = nullptr);
bool KillTimer(HWND Window, uint32_t Id);
// Whether a window timer is due by Now (microseconds of the monotonic
// clock), so that a pump must let the event loop deliver its tick. Cheap
// until the earliest due time known comes; an overdue timer whose tick has
// not come yet answers true again a millisecond later.
bool WindowTimerDue(int64_t NowMicroseconds);
// Makes every later SetTimer fail (tests of the "no timer" path).
void SetTimerFailureForTesting(bool Fail);

void Sleep(uint32_t Milliseconds);
// Makes every later Sleep call Pause instead of sleeping (tests that count
// pauses); an empty function gives Sleep back its own pause. Returns the
// function it replaces.
using TSleepFunc = std::function<void(uint32_t)>;
TSleepFunc SetSleepForTesting(TSleepFunc Pause);

// The module table: named modules with named exports, loaded by name.
using TModuleExports = std::map<std::string, FARPROC>;
// Registers (or replaces) a module. Names compare without regard to case.
void RegisterModule(const std::string& Name, TModuleExports Exports);
void UnregisterModule(const std::string& Name);
bool IsModuleRegistered(const std::string& Name);

HMODULE LoadLibraryA(const char* FileName);
FARPROC GetProcAddress(HMODULE Module, const char* ProcName);
bool FreeLibrary(HMODULE Module);
uint32_t SetErrorMode(uint32_t Mode);
