#include "platform/forms/ReadinessWatch.h"

#include <linux/io_uring.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The one request of the ring: the multishot poll of the set.
constexpr uint64_t PollTag = 1;

unsigned Acquired(const unsigned* Word) {
    return __atomic_load_n(Word, __ATOMIC_ACQUIRE);
}

void Released(unsigned* Word, unsigned Value) {
    __atomic_store_n(Word, Value, __ATOMIC_RELEASE);
}

int Enter(int Ring, unsigned Submit, unsigned Flags) {
    return static_cast<int>(::syscall(__NR_io_uring_enter, Ring, Submit, 0, Flags, nullptr, 0));
}

} // namespace

TReadinessWatch::TReadinessWatch(bool UseRing) {
    Set = ::epoll_create1(EPOLL_CLOEXEC);
    if (UseRing && Set >= 0 && OpenRing() && !Arm()) CloseRing();
}

TReadinessWatch::~TReadinessWatch() {
    CloseRing();
    if (Set >= 0) ::close(Set);
}

bool TReadinessWatch::OpenRing() {
    io_uring_params Params{};
    // Completions for wake-ups from other threads wait for this thread's
    // next system call instead of interrupting it; those from this thread
    // are there when the call that caused them returns.
    Params.flags = IORING_SETUP_CQSIZE | IORING_SETUP_COOP_TASKRUN;
    Params.cq_entries = 64;
    int Fd = static_cast<int>(::syscall(__NR_io_uring_setup, 4, &Params));
    if (Fd < 0 && errno == EINVAL) {
        // A kernel before 5.19 has no cooperative mode.
        Params = io_uring_params{};
        Params.flags = IORING_SETUP_CQSIZE;
        Params.cq_entries = 64;
        Fd = static_cast<int>(::syscall(__NR_io_uring_setup, 4, &Params));
    }
    if (Fd < 0) return false;
    Ring.Fd = Fd;
    // One mapping for both rings, and no completion ever dropped: a kernel
    // without these is treated as one without io_uring.
    if (!(Params.features & IORING_FEAT_SINGLE_MMAP) || !(Params.features & IORING_FEAT_NODROP)) {
        CloseRing();
        return false;
    }
    Ring.RingsSize =
        std::max<std::size_t>(Params.sq_off.array + Params.sq_entries * sizeof(unsigned),
                              Params.cq_off.cqes + Params.cq_entries * sizeof(io_uring_cqe));
    void* Rings = ::mmap(nullptr, Ring.RingsSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                         Fd, IORING_OFF_SQ_RING);
    if (Rings == MAP_FAILED) {
        CloseRing();
        return false;
    }
    Ring.Rings = Rings;
    Ring.EntriesSize = Params.sq_entries * sizeof(io_uring_sqe);
    void* Entries = ::mmap(nullptr, Ring.EntriesSize, PROT_READ | PROT_WRITE,
                           MAP_SHARED | MAP_POPULATE, Fd, IORING_OFF_SQES);
    if (Entries == MAP_FAILED) {
        CloseRing();
        return false;
    }
    Ring.Entries = Entries;
    char* const Base = static_cast<char*>(Rings);
    Ring.SqTail = reinterpret_cast<unsigned*>(Base + Params.sq_off.tail);
    Ring.SqMask = reinterpret_cast<unsigned*>(Base + Params.sq_off.ring_mask);
    Ring.SqArray = reinterpret_cast<unsigned*>(Base + Params.sq_off.array);
    Ring.SqFlags = reinterpret_cast<unsigned*>(Base + Params.sq_off.flags);
    Ring.CqHead = reinterpret_cast<unsigned*>(Base + Params.cq_off.head);
    Ring.CqTail = reinterpret_cast<unsigned*>(Base + Params.cq_off.tail);
    Ring.CqMask = reinterpret_cast<unsigned*>(Base + Params.cq_off.ring_mask);
    Ring.Cqes = Base + Params.cq_off.cqes;
    return true;
}

void TReadinessWatch::CloseRing() {
    if (Ring.Entries) ::munmap(Ring.Entries, Ring.EntriesSize);
    if (Ring.Rings) ::munmap(Ring.Rings, Ring.RingsSize);
    if (Ring.Fd >= 0) ::close(Ring.Fd);
    Ring = CompletionRing{};
}

bool TReadinessWatch::Arm() {
    // The set is readable while any member is ready; the multishot poll
    // completes once for every wake-up of a member that finds the set so.
    const unsigned Tail = *Ring.SqTail;
    const unsigned Index = Tail & *Ring.SqMask;
    io_uring_sqe* const Entry = static_cast<io_uring_sqe*>(Ring.Entries) + Index;
    std::memset(Entry, 0, sizeof *Entry);
    Entry->opcode = IORING_OP_POLL_ADD;
    Entry->fd = Set;
    Entry->poll32_events = POLLIN;
    Entry->len = IORING_POLL_ADD_MULTI;
    Entry->user_data = PollTag;
    Ring.SqArray[Index] = Index;
    Released(Ring.SqTail, Tail + 1);
    int Submitted = 0;
    do {
        Submitted = Enter(Ring.Fd, 1, 0);
    } while (Submitted < 0 && errno == EINTR);
    Ring.Armed = Submitted == 1;
    return Ring.Armed;
}

void TReadinessWatch::Follow(const pollfd* Fds, nfds_t Count) {
    if (Followed.size() == Count &&
        std::equal(Fds, Fds + Count, Followed.begin(), [](const pollfd& A, const pollfd& B) {
            return A.fd == B.fd && A.events == B.events;
        }))
        return;
    Followed.assign(Fds, Fds + Count);
    // One registration per descriptor, for all the events asked of it.
    std::vector<Registration> Wanted;
    for (nfds_t I = 0; I < Count; ++I) {
        if (Fds[I].fd < 0) continue;
        const auto Events = static_cast<uint32_t>(static_cast<uint16_t>(Fds[I].events));
        auto It = std::find_if(Wanted.begin(), Wanted.end(),
                               [&](const Registration& R) { return R.Fd == Fds[I].fd; });
        if (It == Wanted.end())
            Wanted.push_back(Registration{Fds[I].fd, Events});
        else
            It->Events |= Events;
    }
    Register(Wanted);
}

void TReadinessWatch::Register(const std::vector<Registration>& Wanted) {
    Covering = Set >= 0;
    for (const Registration& Old : Held) {
        const bool Kept = std::any_of(Wanted.begin(), Wanted.end(),
                                      [&](const Registration& R) { return R.Fd == Old.Fd; });
        // A descriptor closed since has left the set by itself.
        if (!Kept) ::epoll_ctl(Set, EPOLL_CTL_DEL, Old.Fd, nullptr);
    }
    Held.clear();
    for (const Registration& R : Wanted) {
        // Every member is registered anew, also one that seems unchanged:
        // its number may name another file by now. Edge-triggered, so that
        // a member left ready is not reported again by the fallback's waits.
        epoll_event Event{};
        Event.events = R.Events | EPOLLET;
        Event.data.fd = R.Fd;
        int Result = ::epoll_ctl(Set, EPOLL_CTL_MOD, R.Fd, &Event);
        if (Result != 0 && errno == ENOENT) Result = ::epoll_ctl(Set, EPOLL_CTL_ADD, R.Fd, &Event);
        if (Result == 0)
            Held.push_back(R);
        else
            // A regular file or a descriptor that is not open: the loop's
            // own poll still sees it, the watch cannot.
            Covering = false;
    }
}

bool TReadinessWatch::Stirred() {
    if (!Covering) return true;
    if (Ring.Fd >= 0 && Ring.Armed)
        return Acquired(Ring.CqTail) != *Ring.CqHead ||
               (Acquired(Ring.SqFlags) & IORING_SQ_CQ_OVERFLOW) != 0;
    if (Pending) return true;
    // The set is edge-triggered: a wait takes the edges it reports, so
    // they are kept until the loop has polled.
    epoll_event Events[8];
    Pending = ::epoll_wait(Set, Events, 8, 0) != 0;
    return Pending;
}

void TReadinessWatch::Settle() {
    Pending = false;
    if (Ring.Fd < 0) {
        // The edges of the set so far are the loop's to see; taken here,
        // they are no news for the next question.
        epoll_event Events[8];
        while (Set >= 0 && ::epoll_wait(Set, Events, 8, 0) == 8) {
        }
        return;
    }
    // Each round takes what the ring holds. A poll that ended is armed anew,
    // and what its first look reports is taken too: the loop's poll, which
    // follows, sees all that is ready now. A kernel that keeps finding more
    // than the ring has room for is left to the next call.
    bool Refused = false;
    for (int Round = 0; Round < 4; ++Round) {
        const unsigned Tail = Acquired(Ring.CqTail);
        const auto* const Cqes = static_cast<const io_uring_cqe*>(Ring.Cqes);
        for (unsigned Head = *Ring.CqHead; Head != Tail; ++Head) {
            const io_uring_cqe& Done = Cqes[Head & *Ring.CqMask];
            if (Done.user_data != PollTag || (Done.flags & IORING_CQE_F_MORE)) continue;
            // The poll ended. A completion the ring had no room for ends it
            // with the events it found; a kernel that cannot poll the set
            // ends it with an error, and then the ring is given up.
            Ring.Armed = false;
            Refused = Refused || Done.res < 0;
        }
        Released(Ring.CqHead, Tail);
        if (Refused) break;
        if (Acquired(Ring.SqFlags) & IORING_SQ_CQ_OVERFLOW) {
            // Completions beyond the ring's room wait in the kernel until
            // it is asked for them.
            if (Enter(Ring.Fd, 0, IORING_ENTER_GETEVENTS) < 0 && errno != EINTR) break;
            continue;
        }
        if (Ring.Armed) return;
        if (!Arm()) break;
    }
    if (!Ring.Armed) CloseRing();
}
