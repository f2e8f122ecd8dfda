#pragma once
// A scripted, hostile HTTP/2 origin (tests/support/h2-server.py, on Python's
// h2) on two free loopback ports: one over TLS with ALPN h2 (or http/1.1 for
// a client that offers only that), with a certificate for localhost and
// 127.0.0.1 from a test authority, and one over plain TCP for prior
// knowledge. The request's path picks what the server does (an answer, a
// reset, a GOAWAY, a frame the client must refuse, silence, a stalled
// upload, an endless header block, ...: see the script), and every frame the
// client sent is recorded, so that a test can read what went out.
#include "tests/support/Peers.h"
#include "tests/support/TestAuthority.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ombrel::test {

// One record of the server's log: a frame the client sent (Type "HEADERS",
// "DATA", "RST_STREAM", ...), or what the server saw of a connection
// ("CONNECTION", "HTTP/1.1", "CLOSED", "SERVER ERROR").
struct H2Record {
    int Conn = 0;
    std::string Type;
    int32_t Stream = 0;
    std::vector<std::string> Flags;
    int64_t Length = 0;
    // A whole header block as the client wrote it (HEADERS, and the
    // CONTINUATION that ended it).
    std::vector<std::pair<std::string, std::string>> Headers;
    // RST_STREAM's and GOAWAY's error code by name ("CANCEL"), GOAWAY's last
    // stream and debug data.
    std::string Error;
    int32_t Last = 0;
    std::string Debug;
    // WINDOW_UPDATE's increment; SETTINGS as "NAME=value" items.
    int64_t Increment = 0;
    std::vector<std::string> Settings;
    // A DATA frame's first 200 bytes.
    std::string Data;
    // CONNECTION: over TLS, and the protocol ALPN chose (empty for none).
    bool Tls = false;
    std::string Alpn;
    // HTTP/1.1: the request head; SERVER ERROR: what went wrong.
    std::string Text;

    bool HasFlag(const std::string& Name) const;
    // The value of the first header field named Name, if any.
    std::optional<std::string> Field(const std::string& Name) const;
};

class H2Server {
public:
    // Starts the server with a certificate Issuer issues; throws
    // std::runtime_error when it cannot start.
    explicit H2Server(const TestAuthority& Issuer);
    ~H2Server();
    H2Server(const H2Server&) = delete;
    H2Server& operator=(const H2Server&) = delete;

    uint16_t TlsPort() const { return SecurePort; }
    uint16_t PlainPort() const { return ClearPort; }
    // "https://127.0.0.1:PORT" + Path over TLS, or "http://..." in the clear.
    std::string Url(bool Tls, const std::string& Path) const;

    // Every record so far, in the order they came.
    std::vector<H2Record> Records() const;
    // Waits up to Limit for a record that Match accepts, the first one from
    // the record From on (a test that counted Records() before a request
    // looks at that request's records only).
    std::optional<H2Record> WaitFor(const std::function<bool(const H2Record&)>& Match,
                                    std::chrono::milliseconds Limit = std::chrono::seconds(5),
                                    std::size_t From = 0) const;

private:
    TempDir Dir;
    PeerProcess Process;
    uint16_t SecurePort = 0;
    uint16_t ClearPort = 0;
};

// The server with its own test authority, which this process trusts alone
// (SSL_CERT_FILE and SSL_CERT_DIR) while it lives.
struct TrustedH2Server {
    TrustedH2Server();
    ~TrustedH2Server();
    TrustedH2Server(const TrustedH2Server&) = delete;
    TrustedH2Server& operator=(const TrustedH2Server&) = delete;

    TempDir Dir;
    TestAuthority Root{"Ombrel HTTP/2 Test CA"};
    std::unique_ptr<H2Server> Server;

private:
    // The trust the process had before, given back at the end.
    std::vector<std::pair<std::string, std::optional<std::string>>> Before;
};

} // namespace ombrel::test
