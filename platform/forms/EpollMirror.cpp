#include "platform/forms/EpollMirror.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

#include <glib.h>

#include <unistd.h>

#include <cerrno>
#include <cstddef>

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

gint MirroredPoll(GPollFD* Fds, guint Count, gint Timeout) {
    // GLib polls a context only from the thread that holds it: one caller
    // at a time.
    static TEpollMirror Mirror;
    return Mirror.Poll(reinterpret_cast<pollfd*>(Fds), Count, Timeout);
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

bool MirrorEventLoopPolls() {
    // Undecided until there is an application whose loop to look at.
    enum class Answer { Undecided, Yes, No };
    static Answer Mirrored = Answer::Undecided;
    if (Mirrored == Answer::Undecided && QCoreApplication::instance())
        Mirrored = Install() ? Answer::Yes : Answer::No;
    return Mirrored == Answer::Yes;
}
