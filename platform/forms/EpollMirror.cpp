#include "platform/forms/EpollMirror.h"

#include "platform/forms/ReadinessWatch.h"
#include "platform/win32/Windows.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

#include <glib.h>

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

// GLib hands its descriptors over as GPollFD, which on this system is laid
// out as struct pollfd (GLib's own poll passes the one as the other).
static_assert(sizeof(GPollFD) == sizeof(pollfd));
static_assert(offsetof(GPollFD, fd) == offsetof(pollfd, fd));
static_assert(offsetof(GPollFD, events) == offsetof(pollfd, events));
static_assert(offsetof(GPollFD, revents) == offsetof(pollfd, revents));
// poll's and epoll's event bits are the same numbers on Linux.
static_assert(POLLIN == EPOLLIN && POLLPRI == EPOLLPRI && POLLOUT == EPOLLOUT &&
              POLLERR == EPOLLERR && POLLHUP == EPOLLHUP && POLLRDHUP == EPOLLRDHUP);

TEpollMirror::~TEpollMirror() {
    if (Epoll >= 0) ::close(Epoll);
}

int TEpollMirror::Poll(pollfd* Fds, nfds_t Count, int Timeout) {
    if (Timeout != 0) {
        // The set is built anew after every wait. A descriptor closed while
        // still in the array drops out of the set unseen, and its number may
        // come back as another file's; poll(2) sees that file, and from the
        // next wait on the set does too.
        Built = false;
        return ::poll(Fds, Count, Timeout);
    }
    if (!Watches(Fds, Count)) Rebuild(Fds, Count);
    if (!Usable) return ::poll(Fds, Count, 0);
    for (nfds_t I = 0; I < Count; ++I)
        Fds[I].revents = 0;
    if (Ready.empty()) return 0;
    const int N = ::epoll_wait(Epoll, Ready.data(), static_cast<int>(Ready.size()), 0);
    if (N < 0) {
        if (errno == EINTR) return -1;
        return ::poll(Fds, Count, 0);
    }
    // Each descriptor is in the set once, so each event is one entry.
    for (int I = 0; I < N; ++I)
        Fds[Ready[static_cast<std::size_t>(I)].data.u32].revents =
            static_cast<short>(Ready[static_cast<std::size_t>(I)].events);
    return N;
}

bool TEpollMirror::Watches(const pollfd* Fds, nfds_t Count) const {
    if (!Built || Watched.size() != Count) return false;
    for (nfds_t I = 0; I < Count; ++I)
        if (Watched[I].fd != Fds[I].fd || Watched[I].events != Fds[I].events) return false;
    return true;
}

void TEpollMirror::Rebuild(const pollfd* Fds, nfds_t Count) {
    // A new set rather than removals from the old one: a descriptor closed
    // since has already left the old set, and its number may now be another
    // file's.
    if (Epoll >= 0) ::close(Epoll);
    Epoll = ::epoll_create1(EPOLL_CLOEXEC);
    Watched.assign(Fds, Fds + Count);
    Built = true;
    Usable = Epoll >= 0;
    std::size_t Members = 0;
    for (nfds_t I = 0; Usable && I < Count; ++I) {
        // poll skips a negative descriptor and reports nothing for it.
        if (Fds[I].fd < 0) continue;
        epoll_event Event{};
        Event.events = static_cast<uint16_t>(Fds[I].events);
        Event.data.u32 = static_cast<uint32_t>(I);
        Usable = ::epoll_ctl(Epoll, EPOLL_CTL_ADD, Fds[I].fd, &Event) == 0;
        ++Members;
    }
    // Room for every member to be ready at once.
    Ready.resize(Members);
}

namespace {

// The monotonic clock to a few milliseconds, read without a system call.
int64_t CoarseMicroseconds() {
    timespec T{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &T);
    return static_cast<int64_t>(T.tv_sec) * 1000000 + T.tv_nsec / 1000;
}

} // namespace

// What the pumps know of the loop's last poll. GLib polls a context only
// from the thread that holds it, the GUI thread, which is also the one
// that pumps: one caller at a time.
struct TLoopPollHook::TState {
    TEpollMirror Mirror;
    TReadinessWatch Watch;
    bool Polled = false;
    int64_t At = 0;
    // Pumps since then that left the loop alone.
    int Skipped = 0;
    // The context's poll function before the hook's.
    GPollFunc Previous = nullptr;
};

namespace {

// The hook that is installed; GLib's poll function has no room for one.
TLoopPollHook* Installed = nullptr;

gint MirroredPoll(GPollFD* Fds, guint Count, gint Timeout) {
    return Installed->Poll(Fds, Count, Timeout);
}

// Qt runs the GUI thread's loop on GLib's default context unless it was
// built without GLib or told not to use it.
bool LoopIsGlibs() {
    if (!QCoreApplication::instance() ||
        QThread::currentThread() != QCoreApplication::instance()->thread())
        return false;
    const QAbstractEventDispatcher* const Dispatcher = QAbstractEventDispatcher::instance();
    return Dispatcher && Dispatcher->inherits("QEventDispatcherGlib");
}

} // namespace

TLoopPollHook::TLoopPollHook() {
    if (Installed || !LoopIsGlibs()) return;
    S = std::make_unique<TState>();
    S->Previous = g_main_context_get_poll_func(g_main_context_default());
    g_main_context_set_poll_func(g_main_context_default(), MirroredPoll);
    Installed = this;
}

TLoopPollHook::~TLoopPollHook() {
    if (Installed != this) return;
    g_main_context_set_poll_func(g_main_context_default(), S->Previous);
    Installed = nullptr;
}

int TLoopPollHook::Poll(GPollFD* Fds, unsigned Count, int Timeout) {
    pollfd* const Polled = reinterpret_cast<pollfd*>(Fds);
    // What became ready before this poll is this poll's to see; only what
    // becomes ready after it is news for the next pump.
    S->Watch.Follow(Polled, Count);
    S->Watch.Settle();
    S->Polled = true;
    S->At = CoarseMicroseconds();
    S->Skipped = 0;
    return S->Mirror.Poll(Polled, Count, Timeout);
}

bool TLoopPollHook::LoopHasNoNews() {
    if (!S || !S->Polled || S->Skipped >= LoopQuietPumps) return false;
    const int64_t Now = CoarseMicroseconds();
    if (Now - S->At >= int64_t{LoopQuietSpanMs} * 1000) return false;
    if (S->Watch.Stirred() || WindowTimerDue(Now)) return false;
    ++S->Skipped;
    return true;
}

bool MirrorEventLoopPolls() {
    return Installed != nullptr;
}

bool LoopHasNoNews() {
    return Installed && Installed->LoopHasNoNews();
}
