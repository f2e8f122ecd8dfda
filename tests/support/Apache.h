#pragma once
// Apache as a real origin server for tests, started and stopped as the peers
// of Peers.h are: a static document root on a free 127.0.0.1 port. When it
// cannot start, the constructor throws std::runtime_error with Apache's own
// messages, so the test fails.
#include "tests/support/Peers.h"

#include <cstdint>
#include <string>

namespace ombrel::test {

class ApacheServer {
public:
    // apache2 as one process (-X) on a free 127.0.0.1 port with a
    // configuration of its own: static files, no modules beyond the MPM and
    // access rules (apache2-bin alone, no system service); waits until it
    // answers.
    ApacheServer();
    ~ApacheServer();
    ApacheServer(const ApacheServer&) = delete;
    ApacheServer& operator=(const ApacheServer&) = delete;

    uint16_t Port() const;
    // Writes Bytes to the document root as Name (a plain file name).
    void WriteFile(const std::string& Name, const std::string& Bytes);

private:
    TempDir Dir;
    PeerProcess Process;
    uint16_t ListenPort = 0;
};

} // namespace ombrel::test
