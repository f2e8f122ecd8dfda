#pragma once
// Whether this machine has the IPv6 loopback address: tests of IPv6 need
// ::1, which a host or container with IPv6 turned off lacks. Such a test is
// skipped there with this reason, never passed.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ombrel::test {

inline bool HasIpv6Loopback() {
    static const bool Has = [] {
        const int Fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (Fd < 0) return false;
        sockaddr_in6 A{};
        A.sin6_family = AF_INET6;
        A.sin6_addr = in6addr_loopback;
        const bool Bound = ::bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0;
        ::close(Fd);
        return Bound;
    }();
    return Has;
}

constexpr const char* NoIpv6Loopback = "this machine has no IPv6 loopback address (::1)";

} // namespace ombrel::test

// Skips the running test on a machine without ::1.
#define OMBREL_REQUIRE_IPV6()                                                                      \
    do {                                                                                           \
        if (!::ombrel::test::HasIpv6Loopback()) GTEST_SKIP() << ::ombrel::test::NoIpv6Loopback;    \
    } while (false)
