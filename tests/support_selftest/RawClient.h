#pragma once
// A plain blocking POSIX client for checking the test helpers from the
// outside; every receive is bounded by SO_RCVTIMEO, so no test can hang.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

namespace ombrel::test {

class RawClient {
public:
    // Connects to 127.0.0.1:Port; Connected() tells whether it worked and
    // ConnectError() why not.
    explicit RawClient(uint16_t Port) {
        Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval Limit{5, 0};
        setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &Limit, sizeof Limit);
        setsockopt(Fd, SOL_SOCKET, SO_SNDTIMEO, &Limit, sizeof Limit);
        sockaddr_in A{};
        A.sin_family = AF_INET;
        A.sin_port = htons(Port);
        A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0) ConnectErrno = errno;
    }
    ~RawClient() {
        if (Fd >= 0) close(Fd);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return ConnectErrno == 0; }
    int ConnectError() const { return ConnectErrno; }

    // True when every byte went out.
    bool Send(std::string_view Bytes) {
        while (!Bytes.empty()) {
            ssize_t N = send(Fd, Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
            if (N <= 0) return false;
            Bytes.remove_prefix(static_cast<std::size_t>(N));
        }
        return true;
    }

    // What one recv gives: bytes, or an end (Error 0) or an errno.
    struct Chunk {
        std::string Bytes;
        bool End = false;
        int Error = 0;
    };
    Chunk ReceiveOnce() {
        char Buffer[65536];
        ssize_t N = recv(Fd, Buffer, sizeof Buffer, 0);
        if (N > 0) return {std::string(Buffer, static_cast<std::size_t>(N)), false, 0};
        if (N == 0) return {{}, true, 0};
        return {{}, true, errno};
    }

    // Reads until Count bytes came or the stream ended.
    std::string ReceiveExactly(std::size_t Count) {
        std::string Got;
        while (Got.size() < Count) {
            Chunk C = ReceiveOnce();
            if (C.End) break;
            Got += C.Bytes;
        }
        return Got;
    }

    // Reads until the server closes; Error is 0 for a clean end.
    Chunk ReceiveToEnd() {
        Chunk All;
        for (;;) {
            Chunk C = ReceiveOnce();
            All.Bytes += C.Bytes;
            if (C.End) {
                All.End = true;
                All.Error = C.Error;
                return All;
            }
        }
    }

    void ShutdownWrite() { shutdown(Fd, SHUT_WR); }
    void Close() {
        close(Fd);
        Fd = -1;
    }
    int Handle() const { return Fd; }

private:
    int Fd = -1;
    int ConnectErrno = 0;
};

} // namespace ombrel::test
