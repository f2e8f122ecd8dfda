#pragma once
// Whether any of the event loop's descriptors became ready, known without a
// system call.
//
// A pump before each line of a response head asks the loop, thousands of
// times a second, whether anything happened; nearly always nothing did, and
// even one epoll_wait per line costs more than reading the line. The watch
// keeps an epoll set of the descriptors the loop polls and one multishot
// io_uring poll on that set: the kernel writes a completion into a ring
// shared with this process whenever a descriptor of the set is woken and the
// set has something ready, so the question is a read of the ring's tail.
//
// A descriptor becomes news when it is woken (data, a write to a wake-up
// counter, a hang-up), not while it stays ready: readiness the loop has seen
// and left in place is no news until the loop polls again. The completion
// comes in the task that woke the descriptor, or at the GUI thread's next
// entry into the kernel when another thread woke it. Without io_uring each
// question is one epoll_wait of the set, which is still less than a pass of
// the loop.
#include <poll.h>

#include <cstdint>
#include <vector>

class TReadinessWatch {
public:
    // Without UseRing every question is an epoll_wait (tests of that path).
    explicit TReadinessWatch(bool UseRing = true);
    TReadinessWatch(const TReadinessWatch&) = delete;
    TReadinessWatch& operator=(const TReadinessWatch&) = delete;
    ~TReadinessWatch();

    // The descriptors and events the loop polls now; the set follows them.
    // Cheap when they are the ones of the last call.
    void Follow(const pollfd* Fds, nfds_t Count);
    // Whether the set holds every descriptor of the array it follows, so
    // that Stirred can answer for all of them.
    bool Covers() const { return Covering; }
    // Whether a descriptor may have become ready since the last Settle
    // (true whenever the watch cannot tell).
    bool Stirred();
    // From now on only what becomes ready later is news. The loop calls it
    // just before it polls, so that its poll sees all that was news before.
    void Settle();
    // Whether the kernel's completions serve Stirred (else each call is an
    // epoll_wait).
    bool Ringed() const { return Ring.Fd >= 0 && Ring.Armed; }

private:
    struct Registration {
        int Fd;
        uint32_t Events;
    };
    struct CompletionRing {
        int Fd = -1;
        void* Rings = nullptr;
        std::size_t RingsSize = 0;
        void* Entries = nullptr;
        std::size_t EntriesSize = 0;
        unsigned* SqTail = nullptr;
        unsigned* SqMask = nullptr;
        unsigned* SqArray = nullptr;
        unsigned* SqFlags = nullptr;
        unsigned* CqHead = nullptr;
        unsigned* CqTail = nullptr;
        unsigned* CqMask = nullptr;
        void* Cqes = nullptr;
        bool Armed = false;
    };

    bool OpenRing();
    void CloseRing();
    bool Arm();
    void Register(const std::vector<Registration>& Wanted);

    int Set = -1;
    bool Covering = false;
    // Without the ring: an epoll_wait found an edge that no Settle followed.
    bool Pending = false;
    // The array as it was last followed, and what the set holds for it.
    std::vector<pollfd> Followed;
    std::vector<Registration> Held;
    CompletionRing Ring;
};
