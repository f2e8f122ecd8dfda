#pragma once
// A loopback port that relays each connection to another port, which can be
// changed between connections: one address whose server is replaced, as
// when a site moves to other hardware, for the tests of what a client keeps
// from one connection to the next.
#include <atomic>
#include <cstdint>
#include <thread>

namespace ombrel::test {

class Forwarder {
public:
    // Listens on 127.0.0.1 at an ephemeral port and relays to 127.0.0.1 at
    // Target; throws std::runtime_error when no listener can be had.
    explicit Forwarder(uint16_t Target);
    ~Forwarder();
    Forwarder(const Forwarder&) = delete;
    Forwarder& operator=(const Forwarder&) = delete;

    uint16_t Port() const { return ListenPort; }
    // The connections accepted from now on go to Target.
    void SetTarget(uint16_t Target) { TargetPort = Target; }

private:
    void Run();
    void Relay(int Client);

    int Listener = -1;
    uint16_t ListenPort = 0;
    std::atomic<uint16_t> TargetPort;
    std::atomic<bool> Stopping{false};
    std::thread Thread;
};

} // namespace ombrel::test
