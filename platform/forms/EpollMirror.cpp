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

// What the pumps know of the loop's last poll. GLib polls a context only
// from the thread that holds it, the GUI thread, which is also the one
// that pumps: one caller at a time.
struct LastPoll {
    TReadinessWatch Watch;
    bool Polled = false;
    int64_t At = 0;
    // Pumps since then that left the loop alone.
    int Skipped = 0;
};

LastPoll& Loop() {
    // Never destroyed: the loop may still poll during static destruction.
    static LastPoll* const L = new LastPoll;
    return *L;
}

gint MirroredPoll(GPollFD* Fds, guint Count, gint Timeout) {
    static TEpollMirror Mirror;
    pollfd* const Polled = reinterpret_cast<pollfd*>(Fds);
    LastPoll& L = Loop();
    // What became ready before this poll is this poll's to see; only what
    // becomes ready after it is news for the next pump.
    L.Watch.Follow(Polled, Count);
    L.Watch.Settle();
    L.Polled = true;
    L.At = CoarseMicroseconds();
    L.Skipped = 0;
    return Mirror.Poll(Polled, Count, Timeout);
}

bool Install() {
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) return false;
    // Qt runs the GUI thread's loop on GLib's default context unless it was
    // built without GLib or told not to use it.
    const QAbstractEventDispatcher* const Dispatcher = QAbstractEventDispatcher::instance();
    if (!Dispatcher || !Dispatcher->inherits("QEventDispatcherGlib")) return false;
    g_main_context_set_poll_func(g_main_context_default(), MirroredPoll);
    return true;
}

} // namespace

bool LoopHasNoNews() {
    LastPoll& L = Loop();
    if (!L.Polled || L.Skipped >= LoopQuietPumps) return false;
    const int64_t Now = CoarseMicroseconds();
    if (Now - L.At >= int64_t{LoopQuietSpanMs} * 1000) return false;
    if (L.Watch.Stirred() || WindowTimerDue(Now)) return false;
    ++L.Skipped;
    return true;
}

bool MirrorEventLoopPolls() {
    // Undecided until there is an application whose loop to look at.
    enum class Answer { Undecided, Yes, No };
    static Answer Mirrored = Answer::Undecided;
    if (Mirrored == Answer::Undecided && QCoreApplication::instance())
        Mirrored = Install() ? Answer::Yes : Answer::No;
    return Mirrored == Answer::Yes;
}
