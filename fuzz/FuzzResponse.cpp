// The response reader on any bytes: a peer on a loopback connection plays
// the fuzzer's input as the server's answer to a GET and to a POST, then
// ends its side; the client reads the head and the body as it would from a
// real server. Every failure the client reports is an exception of the
// system's own family; anything else escapes and is a finding.
#include "FuzzSupport.h"

#include "http/mshttp.h"
#include "net/Mswsock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace {

// A listener on 127.0.0.1, made once for the whole run.
int Listener() {
    static const int Fd = [] {
        const int S = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (S < 0 || bind(S, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
            listen(S, 4) != 0)
            std::abort();
        return S;
    }();
    return Fd;
}

uint16_t ListenerPort() {
    sockaddr_in Address{};
    socklen_t Length = sizeof Address;
    getsockname(Listener(), reinterpret_cast<sockaddr*>(&Address), &Length);
    return ntohs(Address.sin_port);
}

bool Readable(int Fd, int Milliseconds) {
    pollfd P{Fd, POLLIN, 0};
    return poll(&P, 1, Milliseconds) > 0;
}

// The server's side of one connection: send the whole input, end the
// sending side, and read what the client sends until it closes, so that the
// close never turns into a reset that could drop bytes still in flight.
void Serve(std::string_view Response) {
    if (!Readable(Listener(), 5000)) return;
    const int Peer = accept(Listener(), nullptr, nullptr);
    if (Peer < 0) return;
    std::size_t Sent = 0;
    while (Sent < Response.size()) {
        const ssize_t N = send(Peer, Response.data() + Sent, Response.size() - Sent, MSG_NOSIGNAL);
        if (N <= 0) break;
        Sent += static_cast<std::size_t>(N);
    }
    shutdown(Peer, SHUT_WR);
    char Buffer[4096];
    while (Readable(Peer, 5000) && recv(Peer, Buffer, sizeof Buffer, 0) > 0) {
    }
    close(Peer);
}

// One transaction against a peer that plays Response.
void Exchange(std::string_view Response, bool Post) {
    TmsHTTPClient Client;
    Client.SetTimeOut(1);
    // Small head limits, so that short inputs reach them too.
    Client.SetHeadLineLimit(64);
    Client.SetHeadByteLimit(2048);
    Client.SetURL("http://127.0.0.1:" + std::to_string(ListenerPort()) + "/fuzz");
    if (Post) Client.GetPostStream()->Write("a=1&b=2");

    std::thread Peer(Serve, Response);
    bool Completed = false;
    try {
        if (Post)
            Client.Post();
        else
            Client.Get();
        Completed = true;
    } catch (const EmsResponseError&) {
        Require(Client.GetHeaders().Count() >= 1);
    } catch (const Exception&) {
        // Time-outs and socket errors are reported failures; framing faults
        // (malformed chunk sizes included) are response errors, above.
    }
    Peer.join();

    Require(Client.GetSocket() == INVALID_SOCKET);
    Require(Client.GetResponseStream()->Position() == 0);
    Require(Client.GetResponseStream()->Size() <= static_cast<int64_t>(Response.size()));
    if (Completed) {
        const TmsHeaders& Head = Client.GetHeaders();
        Require(Head.Count() >= 1 && Head.Count() <= Client.GetHeadLineLimit());
        Require(Head[Head.Count() - 1].empty());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    static const bool Started = [] {
        SocketServicesStartup();
        return SocketLibrary != nullptr;
    }();
    Require(Started);
    const std::string_view Response = FuzzInput(Data, Size);
    Exchange(Response, false);
    Exchange(Response, true);
    return 0;
}
