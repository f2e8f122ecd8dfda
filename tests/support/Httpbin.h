#pragma once
// httpbin (python3-httpbin, a Flask application that answers with what it
// received: the query's arguments, the form's fields, the head's lines, the
// URL) as a real peer: started on a free 127.0.0.1 port in its own
// temporary folder, and stopped with it. When it cannot start, the
// constructor throws std::runtime_error with httpbin's own messages, so the
// test fails.
#include "tests/support/Peers.h"

#include <cstdint>
#include <string>

namespace ombrel::test {

class HttpbinServer {
public:
    // Waits until it answers as ours.
    HttpbinServer();
    // Stops it (SIGTERM, then SIGKILL) and removes its folder.
    ~HttpbinServer();
    HttpbinServer(const HttpbinServer&) = delete;
    HttpbinServer& operator=(const HttpbinServer&) = delete;

    uint16_t Port() const { return ListenPort; }

private:
    TempDir Dir;
    PeerProcess Process;
    uint16_t ListenPort = 0;
};

} // namespace ombrel::test
