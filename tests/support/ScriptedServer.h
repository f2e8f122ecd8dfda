#pragma once
// A loopback TCP server for tests. It runs on its own thread, records every
// byte each client sends and plays a script per connection (sends, pauses,
// half-closes, closes, resets), so a test can assert the client's bytes
// exactly and stage any server behaviour, while the code under test pumps
// the event loop on the main thread.
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ombrel::test {

// One connection's script: steps run in order on the server thread. While
// any step runs, the server keeps reading what the client sends and records
// it.
//
// The read steps share one cursor into the bytes received on the connection:
// ReadUntil consumes up to the end of the text it found, ReadBytes consumes
// Count bytes past the cursor. So "ReadUntil("\r\n\r\n"); ReadBytes(7)" waits
// for a head and a 7-byte body, whether they arrive together or apart.
//
// Every step that waits has a limit; a wait that fails (limit reached, the
// client closed before the bytes came, a send failed) is recorded in Errors()
// and closes the connection. After the last step of a script that did not
// close, the connection is closed normally.
class Script {
public:
    // Waits until the bytes received past the cursor contain Text (10 s limit).
    Script& ReadUntil(std::string Text);
    // Waits until Count more bytes past the cursor have arrived (10 s limit).
    Script& ReadBytes(std::size_t Count);
    // Sends all of Bytes (10 s limit while the client's window is full).
    Script& Send(std::string Bytes);
    // Sends Bytes in pieces of Chunk bytes (at least 1) with Gap between them.
    Script& SendSlowly(std::string Bytes, std::size_t Chunk, std::chrono::milliseconds Gap);
    // Waits Time, reading and recording meanwhile.
    Script& Pause(std::chrono::milliseconds Time);
    // Waits until Condition, asked on the server's thread every few
    // milliseconds, holds (10 s limit): the test says when it has seen what
    // the bytes so far should have done.
    Script& WaitFor(std::function<bool()> Condition);
    // Half-closes: sends FIN and keeps reading.
    Script& ShutdownWrite();
    // Closes normally (FIN). Steps after it are reported as errors.
    Script& Close();
    // Closes with RST (SO_LINGER 0).
    Script& Reset();
    // Waits until the client closes its side (recv gives 0, or the client
    // resets the connection).
    Script& WaitForClientClose(std::chrono::milliseconds Limit = std::chrono::seconds(10));

    enum class StepKind {
        ReadUntil,
        ReadBytes,
        Send,
        Pause,
        WaitFor,
        ShutdownWrite,
        Close,
        Reset,
        WaitForClientClose
    };
    struct Step {
        StepKind Kind;
        std::string Bytes;                // ReadUntil, Send
        std::size_t Count = 0;            // ReadBytes
        std::chrono::milliseconds Time{}; // limit of a wait, length of a pause
        std::function<bool()> Condition;  // WaitFor
    };
    const std::vector<Step>& Steps() const { return StepList; }

private:
    std::vector<Step> StepList;
};

// A script that waits for the request's head, sends Bytes and closes.
inline Script Answer(const std::string& Bytes) {
    Script S;
    S.ReadUntil("\r\n\r\n").Send(Bytes).Close();
    return S;
}

class ScriptedServer {
public:
    // Listens on 127.0.0.1 (or ::1, with AF_INET6) at Port (0: an ephemeral
    // one), at once; throws std::runtime_error when no listener can be had.
    explicit ScriptedServer(int Family = AF_INET, uint16_t Port = 0);
    // Listens on the IPv4 address IPv4Address at Port: another loopback
    // address (127.0.0.2) is a second host on the same machine, and may
    // share a port with a listener on 127.0.0.1.
    ScriptedServer(const std::string& IPv4Address, uint16_t Port);
    // Stops the thread without waiting for any script and closes everything.
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    uint16_t Port() const;
    // The next accepted connection plays S (a queue, one script per
    // connection). A connection accepted with no script queued is read until
    // the client closes, then closed.
    void AddConnection(Script S);
    // The bytes the client sent on connection N (0-based, in accept order),
    // as far as the server has read them; empty for a connection not accepted
    // yet. Bytes after the script's last read step may still be in flight:
    // WaitForFinished first when they matter.
    std::string Received(std::size_t Connection = 0) const;
    // Connections accepted so far.
    std::size_t Connections() const;
    // Waits until N connections have been accepted; false after Limit.
    bool WaitForConnections(std::size_t N, std::chrono::milliseconds Limit);
    // The connection's script has run to its end without an error.
    bool Finished(std::size_t Connection = 0) const;
    // Waits until the server is done with connection N (its script ended,
    // failed, or the client closed an unscripted connection) and returns
    // Finished(N); false when that did not happen within Limit.
    bool WaitForFinished(std::size_t Connection, std::chrono::milliseconds Limit);
    // The client closed or reset connection N (as far as the server has read).
    bool ClientClosed(std::size_t Connection = 0) const;
    // Script failures, each naming its connection ("connection 0: ...").
    std::vector<std::string> Errors() const;

private:
    // Listens on BoundSocket, which it owns from now on.
    struct Bound {
        int Socket;
    };
    explicit ScriptedServer(Bound Listener);

    struct Impl;
    std::unique_ptr<Impl> P;
};

// A 127.0.0.1 (or ::1) port with no listener (bound to port 0, read, closed).
uint16_t ClosedLoopbackPort(int Family = AF_INET);

// A loopback port of Family held bound without listening while this lives,
// so that connects to it are refused and nothing else can listen there.
// Throws std::runtime_error when the port is taken.
class ClosedPortHolder {
public:
    ClosedPortHolder(int Family, uint16_t Port);
    ~ClosedPortHolder();
    ClosedPortHolder(const ClosedPortHolder&) = delete;
    ClosedPortHolder& operator=(const ClosedPortHolder&) = delete;

private:
    int Fd = -1;
};

// A listener whose accept queue is full, so a new connect to it stays pending
// (its SYN is dropped) until the client gives up: for connect time-out tests.
// Throws std::runtime_error when the queue cannot be filled.
class UnansweredListener {
public:
    explicit UnansweredListener(int Family = AF_INET, uint16_t Port = 0);
    ~UnansweredListener();
    UnansweredListener(const UnansweredListener&) = delete;
    UnansweredListener& operator=(const UnansweredListener&) = delete;
    uint16_t Port() const;

private:
    int Listener = -1;
    std::vector<int> Fillers;
    uint16_t ListenPort = 0;
};

} // namespace ombrel::test
