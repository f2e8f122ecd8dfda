#include "platform/forms/EpollMirror.h"
#include "platform/forms/Forms.h"
#include "tests/support/OpenedDescriptors.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using ombrel::test::Opened;

namespace {

void Put(int Fd, const char* Text = "x") {
    ASSERT_EQ(::write(Fd, Text, 1), 1);
}

void Drain(int Fd) {
    char Buffer[64];
    while (::read(Fd, Buffer, sizeof Buffer) > 0) {
    }
}

// What poll(2) says of the array, untouched.
std::vector<short> PollSays(std::vector<pollfd> Fds, int& Result) {
    Result = ::poll(Fds.data(), Fds.size(), 0);
    std::vector<short> Events;
    for (const pollfd& Fd : Fds)
        Events.push_back(Fd.revents);
    return Events;
}

// Polls through the mirror and expects poll(2)'s answer, entry by entry.
void ExpectAsPoll(TEpollMirror& Mirror, std::vector<pollfd> Fds) {
    int Expected = 0;
    const std::vector<short> Events = PollSays(Fds, Expected);
    for (pollfd& Fd : Fds)
        Fd.revents = -1;
    EXPECT_EQ(Mirror.Poll(Fds.data(), Fds.size(), 0), Expected);
    for (std::size_t I = 0; I < Fds.size(); ++I)
        EXPECT_EQ(Fds[I].revents, Events[I]) << "entry " << I << ", descriptor " << Fds[I].fd;
}

struct PollCase {
    const char* name;
    // Opens what the case needs and returns the array to poll.
    std::function<std::vector<pollfd>(Opened&)> make;
    bool mirrored;
};

} // namespace

TEST(EpollMirror, ItAnswersAsPollForEveryKindOfDescriptor) {
    char Folder[] = "/tmp/epoll-mirror-XXXXXX";
    ASSERT_NE(::mkdtemp(Folder), nullptr);
    const std::string File = std::string(Folder) + "/plain";
    const PollCase Cases[] = {
        {"nothing ready",
         [](Opened& O) {
             const auto [Read, Write] = O.Pipe();
             return std::vector<pollfd>{{Read, POLLIN, 0}};
         },
         true},
        {"data to read, room to write",
         [](Opened& O) {
             const auto [Read, Write] = O.Pipe();
             Put(Write);
             return std::vector<pollfd>{{Read, POLLIN, 0}, {Write, POLLOUT, 0}};
         },
         true},
        {"the writer gone: a hang-up, also where no event was asked for",
         [](Opened& O) {
             const auto [Read, Write] = O.Pipe();
             O.Close(Write);
             return std::vector<pollfd>{{Read, POLLIN, 0}};
         },
         true},
        {"an event counter and an epoll set with a member ready",
         [](Opened& O) {
             const int Counter = O.Add(::eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK));
             const int Inner = O.Add(::epoll_create1(EPOLL_CLOEXEC));
             const auto [Read, Write] = O.Pipe();
             epoll_event Event{};
             Event.events = EPOLLIN;
             EXPECT_EQ(::epoll_ctl(Inner, EPOLL_CTL_ADD, Read, &Event), 0);
             Put(Write);
             return std::vector<pollfd>{{Counter, POLLIN, 0}, {Inner, POLLIN, 0}};
         },
         true},
        {"a negative descriptor is skipped",
         [](Opened& O) {
             const auto [Read, Write] = O.Pipe();
             Put(Write);
             return std::vector<pollfd>{{-1, POLLIN, 0}, {Read, POLLIN, 0}};
         },
         true},
        {"no descriptors", [](Opened&) { return std::vector<pollfd>{}; }, true},
        {"a regular file (epoll cannot watch it)",
         [&File](Opened& O) {
             const int Fd = O.Add(::open(File.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
             return std::vector<pollfd>{{Fd, POLLIN | POLLOUT, 0}};
         },
         false},
        {"a descriptor that is not open",
         [](Opened& O) {
             // A number far above any the test opens, so that no descriptor
             // made later takes it.
             const int Closed = 999999;
             const auto [Read, Write] = O.Pipe();
             return std::vector<pollfd>{{Closed, POLLIN, 0}, {Write, POLLOUT, 0}};
         },
         false},
        {"one descriptor twice",
         [](Opened& O) {
             const auto [Read, Write] = O.Pipe();
             Put(Write);
             return std::vector<pollfd>{{Read, POLLIN, 0}, {Read, POLLIN | POLLPRI, 0}};
         },
         false},
    };
    for (const PollCase& Case : Cases) {
        SCOPED_TRACE(Case.name);
        Opened O;
        TEpollMirror Mirror;
        const std::vector<pollfd> Fds = Case.make(O);
        ExpectAsPoll(Mirror, Fds);
        EXPECT_EQ(Mirror.Mirrors(), Case.mirrored);
        // The second poll of the same array uses the set built by the first.
        ExpectAsPoll(Mirror, Fds);
    }
    std::remove(File.c_str());
    ::rmdir(Folder);
}

TEST(EpollMirror, ItFollowsTheDescriptorsAsTheyChangeAndTheArrayAsItChanges) {
    Opened O;
    TEpollMirror Mirror;
    const auto [Read, Write] = O.Pipe();
    const auto [Read2, Write2] = O.Pipe();
    std::vector<pollfd> Fds{{Read, POLLIN, 0}};
    ExpectAsPoll(Mirror, Fds);
    Put(Write);
    ExpectAsPoll(Mirror, Fds);
    Drain(Read);
    ExpectAsPoll(Mirror, Fds);
    // A descriptor added, the events asked for changed, another descriptor
    // in its place, one taken out.
    Put(Write2);
    Fds.push_back({Read2, POLLIN, 0});
    ExpectAsPoll(Mirror, Fds);
    Put(Write);
    Fds[0].events = POLLPRI;
    ExpectAsPoll(Mirror, Fds);
    Fds[0] = {Write, POLLOUT, 0};
    ExpectAsPoll(Mirror, Fds);
    Fds.erase(Fds.begin());
    ExpectAsPoll(Mirror, Fds);
    EXPECT_TRUE(Mirror.Mirrors());
}

TEST(EpollMirror, AfterAWaitADescriptorsNumberTakenByAnotherFileIsSeen) {
    Opened O;
    TEpollMirror Mirror;
    auto [Read, Write] = O.Pipe();
    const std::vector<pollfd> Fds{{Read, POLLIN, 0}};
    ExpectAsPoll(Mirror, Fds);
    // The watched read end is closed and its number given to a new pipe
    // with data waiting; the array stays as it was.
    O.Close(Read);
    O.Close(Write);
    const auto [NewRead, NewWrite] = O.Pipe();
    ASSERT_EQ(NewRead, Read) << "the lowest free number is given first";
    Put(NewWrite);
    // A poll that waits is poll(2) itself and sees the new file...
    std::vector<pollfd> Waiting = Fds;
    EXPECT_EQ(Mirror.Poll(Waiting.data(), Waiting.size(), 1000), 1);
    EXPECT_EQ(Waiting[0].revents, POLLIN);
    // ... and the polls after it see it too.
    ExpectAsPoll(Mirror, Fds);
    EXPECT_EQ(Fds[0].fd, NewRead);
}

TEST(EpollMirror, ThePumpSeesReadinessThroughTheMirror) {
    const bool Glib = QAbstractEventDispatcher::instance()->inherits("QEventDispatcherGlib");
    EXPECT_EQ(MirrorEventLoopPolls(), Glib);
    Opened O;
    const auto [Read, Write] = O.Pipe();
    const auto [Read2, Write2] = O.Pipe();
    int Seen = 0, Seen2 = 0;
    QSocketNotifier Notifier(Read, QSocketNotifier::Read);
    QObject::connect(&Notifier, &QSocketNotifier::activated, [&] {
        ++Seen;
        Drain(Read);
    });
    Application::ProcessMessages();
    EXPECT_EQ(Seen, 0);
    Put(Write);
    Application::ProcessMessages();
    EXPECT_EQ(Seen, 1);
    // A notifier made between two pumps is watched by the next one.
    QSocketNotifier Notifier2(Read2, QSocketNotifier::Read);
    QObject::connect(&Notifier2, &QSocketNotifier::activated, [&] {
        ++Seen2;
        Drain(Read2);
    });
    Put(Write2);
    Application::ProcessMessages();
    EXPECT_EQ(Seen2, 1);
    EXPECT_EQ(Seen, 1);
}
