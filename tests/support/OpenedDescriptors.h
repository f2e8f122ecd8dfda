#pragma once
// Descriptors a test case opens (pipes, eventfds, sockets), closed at its
// end, and ones it closes itself along the way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace ombrel::test {

struct Opened {
    std::vector<int> Fds;
    Opened() = default;
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    ~Opened() {
        for (const int Fd : Fds)
            if (Fd >= 0) ::close(Fd);
    }
    // A pipe: {read end, write end}, both non-blocking.
    std::pair<int, int> Pipe() {
        int Ends[2];
        EXPECT_EQ(::pipe2(Ends, O_CLOEXEC | O_NONBLOCK), 0);
        Fds.push_back(Ends[0]);
        Fds.push_back(Ends[1]);
        return {Ends[0], Ends[1]};
    }
    int Add(int Fd) {
        EXPECT_GE(Fd, 0);
        Fds.push_back(Fd);
        return Fd;
    }
    void Close(int Fd) {
        for (int& Own : Fds)
            if (Own == Fd) Own = -1;
        ::close(Fd);
    }
};

} // namespace ombrel::test
