#pragma once
// nghttpd (nghttp2's HTTP/2 server, package nghttp2-server) as a real peer
// for HTTP/2 with prior knowledge: plain TCP on a free loopback port, a
// document root of its own, and its verbose log of every frame it received
// and sent. Stopped with it; when it cannot start, the constructor throws
// std::runtime_error with nghttpd's own messages, so the test fails.
#include "tests/support/Peers.h"

#include <cstdint>
#include <string>

namespace ombrel::test {

class NghttpdServer {
public:
    // Waits until it answers a connection preface with its SETTINGS, on
    // Address (127.0.0.1, or ::1).
    explicit NghttpdServer(std::string Address = "127.0.0.1");
    ~NghttpdServer();
    NghttpdServer(const NghttpdServer&) = delete;
    NghttpdServer& operator=(const NghttpdServer&) = delete;

    uint16_t Port() const { return ListenPort; }
    // Writes Bytes to the document root as Name (a plain file name).
    void WriteFile(const std::string& Name, const std::string& Bytes);
    // What nghttpd printed so far (-v: each frame, with its header fields).
    std::string Log() const;

private:
    TempDir Dir;
    PeerProcess Process;
    uint16_t ListenPort = 0;
};

} // namespace ombrel::test
