#pragma once
// The pump's look at the event loop's descriptors, through one epoll set.
//
// A pump that must not wait asks the event loop whether any of its
// descriptors is ready, and the loop answers with a poll(2) of all of them.
// On many machines a system call costs more than a transfer of a header
// line, and poll's cost grows with every descriptor it walks; an epoll set
// that holds the same descriptors answers the same question in one call that
// only reads the list of those already ready. TEpollMirror keeps such a set
// for the array it was last given and rebuilds it when the array changes.
// Only polls that do not wait go through it; a poll that waits is poll(2)
// itself, so an idle loop sleeps exactly as before, and the set is built
// anew after it.
#include <poll.h>
#include <sys/epoll.h>

#include <memory>
#include <vector>

class TEpollMirror {
public:
    TEpollMirror() = default;
    TEpollMirror(const TEpollMirror&) = delete;
    TEpollMirror& operator=(const TEpollMirror&) = delete;
    ~TEpollMirror();

    // poll(2)'s contract: each entry's revents is set, the result is the
    // number of entries with events (or -1 with errno). An array that epoll
    // cannot watch (a regular file, a descriptor that is not open, one
    // descriptor twice) is passed to poll(2) as it is.
    int Poll(pollfd* Fds, nfds_t Count, int Timeout);

    // True while the set built for the last array serves it.
    bool Mirrors() const { return Usable; }

private:
    bool Watches(const pollfd* Fds, nfds_t Count) const;
    void Rebuild(const pollfd* Fds, nfds_t Count);

    int Epoll = -1;
    bool Built = false;
    bool Usable = false;
    // The array the set was built for: descriptors and requested events.
    std::vector<pollfd> Watched;
    // What epoll_wait fills: one entry per member of the set.
    std::vector<epoll_event> Ready;
};

// The GUI thread's GLib main context, when Qt's event loop runs on it,
// polls through a TEpollMirror whenever it does not wait, and keeps a
// TReadinessWatch on the descriptors it polls, while a TLoopPollHook lives:
// its making puts the poll function in, its end puts the context's own one
// back, so that GLib never calls into it after its owner (the application
// object, TApplicationRun in Forms.h) has gone. One at a time: a second one
// while one lives, or one made without a GLib loop on this thread, installs
// nothing.
struct _GPollFD;
class TLoopPollHook {
public:
    TLoopPollHook();
    ~TLoopPollHook();
    TLoopPollHook(const TLoopPollHook&) = delete;
    TLoopPollHook& operator=(const TLoopPollHook&) = delete;

    // The poll the context asks for, through the mirror.
    int Poll(_GPollFD* Fds, unsigned Count, int Timeout);
    // See the free LoopHasNoNews below.
    bool LoopHasNoNews();

private:
    struct TState;
    std::unique_ptr<TState> S;
};

// Whether the loop polls through an installed TLoopPollHook now.
bool MirrorEventLoopPolls();

// A pump that does not wait may leave the event loop alone while the loop
// can have nothing for it. Every pass of the loop polls; between two polls
// the loop has news only when one of its descriptors became ready (a
// socket, the display's connection, the wake-up counter that every event
// posted to Qt writes to), or a timer of its own came due. The watch tells
// the first, the window timers' due times part of the second; Qt's other
// timers and the sources without a descriptor are served by a pass at least
// every LoopQuietPumps pumps and every LoopQuietSpanMs milliseconds, so
// that a click or a tick is never kept waiting longer than that.
constexpr int LoopQuietPumps = 64;
constexpr int LoopQuietSpanMs = 4;
// Whether this pump may skip the loop's pass; each true answer counts as
// one pump. False until the loop has polled through the installed hook's
// mirror, and while none is installed.
bool LoopHasNoNews();
