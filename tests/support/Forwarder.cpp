/*
 * Accepts loopback TCP connections on a port the kernel picks and copies bytes between each one
 * and the target port. The constructor sets up the listener and starts a thread, which accepts a
 * client, relays it to its end and only then takes the next. The target is read when a relay
 * connects, so changing it leaves a running relay alone. The destructor's stop flag is checked by
 * both loops.
 */
#include "tests/support/Forwarder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace ombrel::test {

namespace {

sockaddr_in Loopback(uint16_t Port) {
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_port = htons(Port);
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return A;
}

// Writes all of Data; false when the peer went away.
bool WriteAll(int Fd, const char* Data, std::size_t Size) {
    while (Size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; SIGPIPE would by
        // default end the whole process.
        const ssize_t N = send(Fd, Data, Size, MSG_NOSIGNAL);
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0) return false;
        Data += N;
        Size -= static_cast<std::size_t>(N);
    }
    return true;
}

} // namespace

Forwarder::Forwarder(uint16_t Target) : TargetPort(Target) {
    Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Listener < 0) throw std::runtime_error("forwarder: no socket");
    sockaddr_in A = Loopback(0);
    socklen_t Length = sizeof A;
    if (bind(Listener, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 ||
        listen(Listener, 16) != 0 ||
        getsockname(Listener, reinterpret_cast<sockaddr*>(&A), &Length) != 0) {
        // Taken before close, which may overwrite errno.
        const std::string Why = std::strerror(errno);
        close(Listener);
        throw std::runtime_error("forwarder: no listener: " + Why);
    }
    ListenPort = ntohs(A.sin_port);
    // Started last, so the thread finds the listener ready and no throw above leaves it running.
    Thread = std::thread([this] { Run(); });
}

Forwarder::~Forwarder() {
    Stopping = true;
    // Joined before the close, since Run still polls the listener until it returns.
    Thread.join();
    close(Listener);
}

void Forwarder::Run() {
    while (!Stopping) {
        pollfd P{Listener, POLLIN, 0};
        // The 20 ms timeout lets the loop notice Stopping without a connection arriving.
        if (poll(&P, 1, 20) <= 0) continue;
        const int Client = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (Client < 0) continue;
        Relay(Client);
        close(Client);
    }
}

// One connection at a time, both ways, each end's close passed on as a
// half-close, until both ends have closed or either failed.
void Forwarder::Relay(int Client) {
    const int Server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Server < 0) return;
    const sockaddr_in A = Loopback(TargetPort);
    if (connect(Server, reinterpret_cast<const sockaddr*>(&A), sizeof A) != 0) {
        close(Server);
        return;
    }
    int Ends[2] = {Client, Server};
    bool Open[2] = {true, true};
    char Block[16384];
    while ((Open[0] || Open[1]) && !Stopping) {
        // poll skips a descriptor of -1; an end already at end-of-file would otherwise stay
        // readable and spin the loop.
        pollfd P[2] = {{Open[0] ? Client : -1, POLLIN, 0}, {Open[1] ? Server : -1, POLLIN, 0}};
        if (poll(P, 2, 20) <= 0) continue;
        for (int I = 0; I < 2; ++I) {
            if (!P[I].revents) continue;
            const ssize_t N = recv(Ends[I], Block, sizeof Block, 0);
            if (N < 0 && errno == EINTR) continue;
            if (N > 0 && WriteAll(Ends[1 - I], Block, static_cast<std::size_t>(N))) continue;
            if (N < 0 || N > 0) {
                // A reset or a failed write ends both directions.
                Open[0] = Open[1] = false;
                break;
            }
            // N is 0 here: if the client finishes sending, the server sees end-of-file but its
            // reply still flows back.
            Open[I] = false;
            shutdown(Ends[1 - I], SHUT_WR);
        }
    }
    close(Server);
}

} // namespace ombrel::test
