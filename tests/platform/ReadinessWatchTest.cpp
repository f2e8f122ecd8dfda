#include "platform/forms/ReadinessWatch.h"
#include "tests/support/OpenedDescriptors.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using ombrel::test::Opened;

namespace {

void Put(int Fd) {
    ASSERT_EQ(::write(Fd, "x", 1), 1);
}

void Count(int Counter) {
    const uint64_t One = 1;
    ASSERT_EQ(::write(Counter, &One, sizeof One), static_cast<ssize_t>(sizeof One));
}

// Both ways of answering: the kernel's completion ring, and an epoll_wait
// for each question. Where the machine has no io_uring both are the second.
class ReadinessWatchTest : public testing::TestWithParam<bool> {
protected:
    TReadinessWatch Watch{GetParam()};
    Opened O;

    void Follow(const std::vector<pollfd>& Fds) { Watch.Follow(Fds.data(), Fds.size()); }
};

struct WakeCase {
    const char* Name;
    // Opens what the case needs and returns the array the loop polls; Wake
    // is set to what makes one of its descriptors ready.
    std::function<std::vector<pollfd>(Opened&, std::function<void()>& Wake)> Make;
};

TEST_P(ReadinessWatchTest, WhatBecomesReadyAfterSettleIsNewsUntilTheNextSettle) {
    const WakeCase Cases[] = {
        {"data in a pipe",
         [](Opened& Own, std::function<void()>& Wake) {
             const auto [Read, Write] = Own.Pipe();
             Wake = [Write = Write] { Put(Write); };
             return std::vector<pollfd>{{Read, POLLIN, 0}};
         }},
        {"a write to the wake-up counter, second in the array",
         [](Opened& Own, std::function<void()>& Wake) {
             const auto [Read, Write] = Own.Pipe();
             const int Counter = Own.Add(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
             Wake = [Counter] { Count(Counter); };
             return std::vector<pollfd>{{Read, POLLIN, 0}, {Counter, POLLIN, 0}};
         }},
        {"the writer of a pipe gone: a hang-up",
         [](Opened& Own, std::function<void()>& Wake) {
             const auto [Read, Write] = Own.Pipe();
             Wake = [&Own, Write = Write] { Own.Close(Write); };
             return std::vector<pollfd>{{Read, POLLIN, 0}};
         }},
        {"a member of an epoll set the loop polls",
         [](Opened& Own, std::function<void()>& Wake) {
             const int Inner = Own.Add(::epoll_create1(EPOLL_CLOEXEC));
             const auto [Read, Write] = Own.Pipe();
             epoll_event Event{};
             Event.events = EPOLLIN | EPOLLET;
             EXPECT_EQ(::epoll_ctl(Inner, EPOLL_CTL_ADD, Read, &Event), 0);
             Wake = [Write = Write] { Put(Write); };
             return std::vector<pollfd>{{Inner, POLLIN, 0}};
         }},
        {"room to write again in a pipe that was full",
         [](Opened& Own, std::function<void()>& Wake) {
             const auto [Read, Write] = Own.Pipe();
             char Block[4096] = {};
             while (::write(Write, Block, sizeof Block) > 0) {
             }
             Wake = [Read = Read] {
                 char Buffer[65536];
                 while (::read(Read, Buffer, sizeof Buffer) > 0) {
                 }
             };
             return std::vector<pollfd>{{Write, POLLOUT, 0}};
         }},
    };
    // Every case's descriptors stay open to the end, so that no case's
    // numbers are those of an earlier one.
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::function<void()> Wake;
        Follow(C.Make(O, Wake));
        EXPECT_TRUE(Watch.Covers());
        Watch.Settle();
        EXPECT_FALSE(Watch.Stirred()) << "nothing happened";
        Wake();
        EXPECT_TRUE(Watch.Stirred());
        EXPECT_TRUE(Watch.Stirred()) << "asking again changes nothing";
        Watch.Settle();
        EXPECT_FALSE(Watch.Stirred()) << "still ready, but no news after the poll";
    }
}

TEST_P(ReadinessWatchTest, ADescriptorLeftReadyIsNoNewsButItsNextWakeUpIs) {
    const auto [Read, Write] = O.Pipe();
    const auto [Read2, Write2] = O.Pipe();
    Put(Write);
    Follow({{Read, POLLIN, 0}, {Read2, POLLIN, 0}});
    Watch.Settle();
    EXPECT_FALSE(Watch.Stirred());
    Put(Write);
    EXPECT_TRUE(Watch.Stirred()) << "more data for the same descriptor";
    Watch.Settle();
    Put(Write2);
    EXPECT_TRUE(Watch.Stirred()) << "the other descriptor";
}

TEST_P(ReadinessWatchTest, TheSetFollowsTheArray) {
    const auto [Read, Write] = O.Pipe();
    const auto [Read2, Write2] = O.Pipe();
    Follow({{Read, POLLIN, 0}});
    Watch.Settle();
    Put(Write2);
    EXPECT_FALSE(Watch.Stirred()) << "not in the array";
    // A descriptor joins the array with data waiting: news at once.
    Follow({{Read, POLLIN, 0}, {Read2, POLLIN, 0}});
    EXPECT_TRUE(Watch.Stirred());
    Watch.Settle();
    // One leaves it: no news from it any more.
    Follow({{Read2, POLLIN, 0}});
    Watch.Settle();
    Put(Write);
    EXPECT_FALSE(Watch.Stirred());
    Put(Write2);
    EXPECT_TRUE(Watch.Stirred());
    // The events asked of a descriptor change: the new ones count.
    Watch.Settle();
    Follow({{Read2, POLLIN, 0}, {Write2, POLLOUT, 0}});
    EXPECT_TRUE(Watch.Stirred()) << "a pipe with room is ready to write";
}

TEST_P(ReadinessWatchTest, ANumberGivenToAnotherFileIsWatchedWhenTheArrayChanges) {
    const auto [Read, Write] = O.Pipe();
    const auto [Other, OtherWrite] = O.Pipe();
    Follow({{Read, POLLIN, 0}});
    Watch.Settle();
    // The watched read end is closed and its number given to a new pipe;
    // the loop's array names the number again beside another descriptor.
    O.Close(Read);
    O.Close(Write);
    const auto [NewRead, NewWrite] = O.Pipe();
    ASSERT_EQ(NewRead, Read) << "the lowest free number is given first";
    Follow({{NewRead, POLLIN, 0}, {Other, POLLIN, 0}});
    Watch.Settle();
    Put(NewWrite);
    EXPECT_TRUE(Watch.Stirred());
}

TEST_P(ReadinessWatchTest, WhatEpollCannotWatchMakesEveryQuestionNews) {
    char Folder[] = "/tmp/readiness-watch-XXXXXX";
    ASSERT_NE(::mkdtemp(Folder), nullptr);
    const std::string File = std::string(Folder) + "/plain";
    const int Plain = O.Add(::open(File.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
    const auto [Read, Write] = O.Pipe();
    Follow({{Read, POLLIN, 0}, {Plain, POLLIN, 0}});
    EXPECT_FALSE(Watch.Covers());
    Watch.Settle();
    EXPECT_TRUE(Watch.Stirred());
    // Without the file the watch answers for the rest again.
    Follow({{Read, POLLIN, 0}});
    EXPECT_TRUE(Watch.Covers());
    Watch.Settle();
    EXPECT_FALSE(Watch.Stirred());
    ::unlink(File.c_str());
    ::rmdir(Folder);
}

TEST_P(ReadinessWatchTest, AWakeUpFromAnotherThreadIsNewsByThisThreadsNextSystemCall) {
    const int Counter = O.Add(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    Follow({{Counter, POLLIN, 0}});
    for (int Round = 0; Round < 3; ++Round) {
        Watch.Settle();
        EXPECT_FALSE(Watch.Stirred());
        std::thread([Counter] { Count(Counter); }).join();
        // Any call into the kernel will do; the event loop makes many.
        (void)::getppid();
        EXPECT_TRUE(Watch.Stirred()) << "round " << Round;
    }
}

TEST_P(ReadinessWatchTest, MoreWakeUpsThanTheRingHoldsLoseNothing) {
    const int Counter = O.Add(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    Follow({{Counter, POLLIN, 0}});
    Watch.Settle();
    for (int I = 0; I < 500; ++I)
        Count(Counter);
    EXPECT_TRUE(Watch.Stirred());
    Watch.Settle();
    EXPECT_FALSE(Watch.Stirred()) << "still ready, but no news after the poll";
    // The watch still answers afterwards.
    for (int Round = 0; Round < 3; ++Round) {
        Count(Counter);
        EXPECT_TRUE(Watch.Stirred()) << "round " << Round;
        Watch.Settle();
        EXPECT_FALSE(Watch.Stirred()) << "round " << Round;
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, ReadinessWatchTest, testing::Values(true, false),
                         [](const auto& Info) { return Info.param ? "Ring" : "EpollWait"; });

} // namespace
