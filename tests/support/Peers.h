#pragma once
// Real peers for tests: an nginx origin server and a tinyproxy HTTP proxy,
// each started on a free 127.0.0.1 port with a configuration written into its
// own temporary folder, and stopped with it. A peer that cannot start throws
// std::runtime_error (with the peer's own messages), so the test fails.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ombrel::test {

// A fresh folder (mode 0700) under the system's temporary folder, removed
// with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const;

private:
    std::string DirPath;
};

// A child process started with its output (stdout and stderr) in a file;
// stopped with a signal and, when it does not end in time, killed. It is
// also killed when the thread that started it ends, so a test that crashes
// leaves no peer behind: start peers from the test's own thread.
class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    // Throws std::runtime_error when the program cannot be started.
    void Start(const std::vector<std::string>& Args, const std::string& OutputFile);
    bool Running();
    // Sends Signal, waits up to GraceMs, then kills; no-op when not running.
    void Stop(int Signal, int GraceMs);
    // How the process ended ("exited with status 1", ...), once it has.
    std::string EndText() const;

private:
    pid_t Pid = -1;
    int Status = 0;
    bool Ended = false;
};

class NginxServer {
public:
    // nginx as one process (daemon off, master_process off) on a free
    // 127.0.0.1 port; waits until it answers.
    NginxServer();
    // Stops it (SIGTERM, then SIGKILL) and removes its folder.
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    uint16_t Port() const;
    // The document root: a file written here is served at /name.
    std::string Root() const;
    // Writes Bytes to Root()/Name; Name may hold sub-folders, never ".." or
    // an absolute path (std::invalid_argument).
    void WriteFile(const std::string& Name, const std::string& Bytes);
    // The bodies of the requests to /echo (which answers "received\n"), in
    // the order nginx finished them, joined with nothing between them: after
    // one POST, exactly the bytes of its body.
    std::string PostedBodies() const;
    // The same bodies, one entry per request (an empty one for a request
    // without a body). With AtLeast, waits (up to 10 s) until that many
    // requests are logged: a proxied request may be logged only after its
    // client has read the whole answer.
    std::vector<std::string> PostedBodyList(std::size_t AtLeast = 0) const;

private:
    TempDir Dir;
    PeerProcess Process;
    uint16_t ListenPort = 0;
    std::string Token; // answered at /__ombrel_ready, tells our nginx from any other
};

class TinyproxyServer {
public:
    // tinyproxy in the foreground on a free 127.0.0.1 port, allowing
    // 127.0.0.1 only, no upstream proxy; waits until it answers.
    TinyproxyServer();
    ~TinyproxyServer();
    TinyproxyServer(const TinyproxyServer&) = delete;
    TinyproxyServer& operator=(const TinyproxyServer&) = delete;

    uint16_t Port() const;

private:
    TempDir Dir;
    PeerProcess Process;
    uint16_t ListenPort = 0;
};

// One TLS site of a TlsNginxServer: its certificate file's text (the
// server's certificate, then any chain it sends), its key, and any further
// directives for its server block ("@OK@" in them stands for a plain
// http:// address of the same nginx that answers "received\n", for a
// proxy_pass that makes nginx read a body). Http2: the site offers "h2" by
// ALPN and speaks HTTP/2 to a client that picks it.
struct TlsSite {
    std::string Name;
    std::string CertificatePem;
    std::string KeyPem;
    std::string Directives;
    bool Http2 = false;
};

class TlsNginxServer {
public:
    // nginx with one "listen ... ssl" server per site, each on a free
    // 127.0.0.1 port, serving one document root; waits until it answers.
    explicit TlsNginxServer(const std::vector<TlsSite>& Sites);
    ~TlsNginxServer();
    TlsNginxServer(const TlsNginxServer&) = delete;
    TlsNginxServer& operator=(const TlsNginxServer&) = delete;

    // The port of the site named Name (std::invalid_argument for none).
    uint16_t Port(const std::string& Name) const;
    // Writes Bytes to the document root as Name (a plain file name).
    void WriteFile(const std::string& Name, const std::string& Bytes);
    // The requests site Name finished, one entry each in order, as
    // "request|protocol|http2|Host|Content-Length|X-Ombrel|Connection|body"
    // (nginx's $request, $server_protocol, $http2, the fields, then
    // $request_body, which only a location that proxies has), each value
    // as it came (empty for none). Waits up to 10 s until AtLeast are logged.
    std::vector<std::string> RequestLog(const std::string& Name, std::size_t AtLeast = 0) const;

private:
    TempDir Dir;
    PeerProcess Process;
    std::vector<std::pair<std::string, uint16_t>> Ports;
};

class SquidServer {
public:
    // Squid in the foreground on a free 127.0.0.1 port, no cache, allowing
    // 127.0.0.1 only; CONNECT is allowed to TunnelPorts (a Squid port list
    // such as "1-65535" or "443"); waits until it answers.
    explicit SquidServer(const std::string& TunnelPorts = "1-65535");
    ~SquidServer();
    SquidServer(const SquidServer&) = delete;
    SquidServer& operator=(const SquidServer&) = delete;

    uint16_t Port() const;

private:
    TempDir Dir;
    PeerProcess Process;
    uint16_t ListenPort = 0;
};

// Sends Request to 127.0.0.1:Port on a new connection and returns everything
// received until the server closes (10 s limit per wait). Throws
// std::runtime_error when the connection fails or a wait runs out.
std::string LoopbackExchange(uint16_t Port, const std::string& Request);

} // namespace ombrel::test
