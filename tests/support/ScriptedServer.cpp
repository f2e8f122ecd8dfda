/*
 * Plays scripted TCP exchanges on loopback and provides ports that refuse a connect or leave it
 * pending. Script calls append steps, and ScriptedServer hands one script to each accepted
 * connection. Its thread runs a single poll loop: read what arrived, accept, then advance each
 * connection's steps until one has to wait. Test threads reach the thread's results through
 * records guarded by one mutex, and a condition variable announces new connections and outcomes.
 * Queue a script before the client connects, since the pairing happens at accept.
 */
#include "tests/support/ScriptedServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace ombrel::test {

namespace {

using Clock = std::chrono::steady_clock;

// These limits cover a whole step, counted from its start; bytes that trickle in or out do not
// extend them.
constexpr std::chrono::milliseconds ReadLimit = std::chrono::seconds(10);
constexpr std::chrono::milliseconds SendLimit = std::chrono::seconds(10);
// An unscripted connection waits for the client as long as the server lives.
constexpr std::chrono::milliseconds NoLimit = std::chrono::hours(24 * 365);

std::string ErrnoText(int Error) {
    return std::string(std::strerror(Error));
}

// Shows bytes in an error message: printable ASCII as is, the rest escaped,
// long texts cut.
std::string Printable(const std::string& Bytes) {
    // The loop variable is unsigned so that a byte such as 0xff gives the table indexes 15 and 15;
    // a signed char could shift to a negative index. Byte 0x1b has the halves 1 and 11 and comes
    // out as \x1b.
    static const char Hex[] = "0123456789abcdef";
    std::string Out;
    for (unsigned char C : Bytes) {
        // The length counts output characters, escapes included, and is tested before a byte is
        // added. A plain text of 61 characters is therefore shown whole, while one of 62 shows 61
        // characters and then the dots.
        if (Out.size() > 60) {
            Out += "...";
            break;
        }
        if (C == '\r')
            Out += "\\r";
        else if (C == '\n')
            Out += "\\n";
        else if (C == '\t')
            Out += "\\t";
        else if (C == '"' || C == '\\')
            (Out += '\\') += static_cast<char>(C);
        else if (C >= 0x20 && C < 0x7f)
            Out += static_cast<char>(C);
        else
            (Out += "\\x") += std::string{Hex[C >> 4], Hex[C & 15]};
    }
    return Out;
}

// The loopback address of Family (127.0.0.1 or ::1) at Port, and its length.
struct LoopbackSockAddr {
    // sockaddr_storage is large and aligned enough for both families. Length holds the size of the
    // family's own structure, which is what bind and connect expect.
    sockaddr_storage Storage{};
    socklen_t Length = 0;
    // The pointer leads into this object, so the object must outlive the call that uses the
    // address.
    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&Storage); }
};

// IPv4 is the address for AF_INET in network order, 127.0.0.1 unless given.
LoopbackSockAddr LoopbackAddress(uint16_t Port, int Family = AF_INET,
                                 in_addr_t IPv4 = htonl(INADDR_LOOPBACK)) {
    LoopbackSockAddr R;
    if (Family == AF_INET6) {
        auto* A = reinterpret_cast<sockaddr_in6*>(&R.Storage);
        A->sin6_family = AF_INET6;
        A->sin6_port = htons(Port);
        A->sin6_addr = in6addr_loopback;
        R.Length = sizeof *A;
    } else {
        auto* A = reinterpret_cast<sockaddr_in*>(&R.Storage);
        A->sin_family = AF_INET;
        A->sin_port = htons(Port);
        // IPv4 is already in network order and is stored unchanged, whereas Port comes in host
        // order and needs htons.
        A->sin_addr.s_addr = IPv4;
        R.Length = sizeof *A;
    }
    return R;
}

// Asks the kernel instead of trusting the requested port: after a bind to port 0 only getsockname
// tells which port was picked. The result is in host order.
uint16_t BoundPort(int Fd) {
    sockaddr_storage A{};
    socklen_t Len = sizeof A;
    if (getsockname(Fd, reinterpret_cast<sockaddr*>(&A), &Len) != 0)
        throw std::runtime_error("getsockname failed: " + ErrnoText(errno));
    return ntohs(A.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&A)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&A)->sin_port);
}

// A TCP socket bound to 127.0.0.1 (or ::1, or the IPv4 address IPv4Text) at
// Port (0: any free one); closed on failure.
int BoundLoopbackSocket(int ExtraType, int Family = AF_INET, uint16_t Port = 0,
                        const std::string& IPv4Text = "127.0.0.1") {
    // The text is parsed before the socket exists, so a bad address throws with nothing to close.
    // For AF_INET6 the parsed value goes unused, because LoopbackAddress takes ::1 instead.
    in_addr IPv4{};
    if (inet_pton(AF_INET, IPv4Text.c_str(), &IPv4) != 1)
        throw std::runtime_error("not an IPv4 address: " + IPv4Text);
    int Fd = socket(Family, SOCK_STREAM | SOCK_CLOEXEC | ExtraType, 0);
    if (Fd < 0) throw std::runtime_error("socket failed: " + ErrnoText(errno));
    const LoopbackSockAddr A = LoopbackAddress(Port, Family, IPv4.s_addr);
    if (bind(Fd, A.Get(), A.Length) != 0) {
        // errno is saved first because close may overwrite it before the message is built.
        int Error = errno;
        close(Fd);
        throw std::runtime_error("bind to " + (Family == AF_INET6 ? "[::1]" : IPv4Text) + ":" +
                                 std::to_string(Port) + " failed: " + ErrnoText(Error));
    }
    return Fd;
}

} // namespace

// ---------------------------------------------------------------- Script

Script& Script::ReadUntil(std::string Text) {
    StepList.push_back({StepKind::ReadUntil, std::move(Text), 0, ReadLimit, {}});
    return *this;
}

Script& Script::ReadBytes(std::size_t Count) {
    StepList.push_back({StepKind::ReadBytes, {}, Count, ReadLimit, {}});
    return *this;
}

Script& Script::Send(std::string Bytes) {
    StepList.push_back({StepKind::Send, std::move(Bytes), 0, SendLimit, {}});
    return *this;
}

Script& Script::SendSlowly(std::string Bytes, std::size_t Chunk, std::chrono::milliseconds Gap) {
    // A Chunk of 0 would keep At in place and loop forever, so it counts as 1.
    Chunk = std::max<std::size_t>(Chunk, 1);
    for (std::size_t At = 0; At < Bytes.size(); At += Chunk) {
        // The pause goes between pieces, not before the first or after the last. Five bytes with
        // Chunk 2 become Send 2, Pause, Send 2, Pause, Send 1; empty Bytes add no step.
        if (At > 0) Pause(Gap);
        Send(Bytes.substr(At, Chunk));
    }
    return *this;
}

Script& Script::Pause(std::chrono::milliseconds Time) {
    // For this step Time is the length of the wait and not a limit: Advance treats its expiry as
    // success.
    StepList.push_back({StepKind::Pause, {}, 0, Time, {}});
    return *this;
}

Script& Script::WaitFor(std::function<bool()> Condition) {
    StepList.push_back({StepKind::WaitFor, {}, 0, ReadLimit, std::move(Condition)});
    return *this;
}

Script& Script::ShutdownWrite() {
    StepList.push_back({StepKind::ShutdownWrite, {}, 0, {}, {}});
    return *this;
}

Script& Script::Close() {
    StepList.push_back({StepKind::Close, {}, 0, {}, {}});
    return *this;
}

Script& Script::Reset() {
    StepList.push_back({StepKind::Reset, {}, 0, {}, {}});
    return *this;
}

Script& Script::WaitForClientClose(std::chrono::milliseconds Limit) {
    StepList.push_back({StepKind::WaitForClientClose, {}, 0, Limit, {}});
    return *this;
}

// ---------------------------------------------------------------- server

namespace {

// What other threads may read about a connection; guarded by Impl::Lock and
// written only by the server thread.
struct Record {
    std::string Received;
    bool Finished = false;     // the script ran to its end
    bool Done = false;         // the server is through with the connection
    bool ClientClosed = false; // recv gave 0 or a reset
};

// The server thread's own state of a live connection.
struct Live {
    std::size_t Index = 0;
    int Fd = -1;
    std::vector<Script::Step> Steps;
    std::size_t Next = 0;       // the step running now
    // Cleared when a step completes, so that Advance sets up the next one on first sight. Run
    // takes a connection's deadline into account only while this is set.
    bool StepStarted = false;   // its start time and limit are set
    Clock::time_point Deadline; // of the running step
    // Stays at or below the size of Received, which only grows; the subtractions in Advance rely
    // on that.
    std::size_t Cursor = 0;     // read position shared by the read steps
    std::size_t SearchFrom = 0; // where ReadUntil looks next
    std::size_t SendOffset = 0; // bytes of the running Send already sent
    bool PeerClosed = false;    // recv gave 0 or failed: stop reading
    bool WantWrite = false;     // the running Send waits for space
};

} // namespace

// State shared by the public methods and the server thread. The descriptors and ListenPort are set
// before the thread starts and then stay fixed, so they are read without Lock. Pending, Records
// and ErrorList need Lock when touched from both sides. The thread keeps a plain pointer to this
// object, so it must be joined before the object goes away.
struct ScriptedServer::Impl {
    int Listener = -1;
    int WakeRead = -1;
    int WakeWrite = -1;
    uint16_t ListenPort = 0;
    std::atomic<bool> Stopping{false};
    std::thread Thread;

    mutable std::mutex Lock;
    // Notified when a connection is accepted, when its client closes and when the server is done
    // with it. Waiters check their condition under Lock.
    std::condition_variable Changed;
    std::deque<Script> Pending;
    // Entries are kept after their connection ends, so an index stays valid for the server's
    // lifetime and matches the accept order.
    std::deque<Record> Records; // deque: references stay valid as it grows
    std::vector<std::string> ErrorList;

    std::vector<Live> Conns; // server thread only

    void Run();
    void AcceptAll();
    void ReadAvailable(Live& C);
    void Advance(Live& C);
    void Fail(Live& C, const std::string& What);
    void End(Live& C, bool Completed, bool WithReset = false);
    void Error(const std::string& Text) {
        std::lock_guard<std::mutex> G(Lock);
        ErrorList.push_back(Text);
    }
    Record& RecordOf(const Live& C) { return Records[C.Index]; } // read without lock: only we write
};

// The listener is non-blocking because AcceptAll accepts until the queue is empty; a blocking
// accept would stop the thread there and hold up the running scripts.
ScriptedServer::ScriptedServer(int Family, uint16_t Port)
    : ScriptedServer(Bound{BoundLoopbackSocket(SOCK_NONBLOCK, Family, Port)}) {}

ScriptedServer::ScriptedServer(const std::string& IPv4Address, uint16_t Port)
    : ScriptedServer(Bound{BoundLoopbackSocket(SOCK_NONBLOCK, AF_INET, Port, IPv4Address)}) {}

ScriptedServer::ScriptedServer(Bound Listener) : P(std::make_unique<Impl>()) {
    P->Listener = Listener.Socket;
    // From here the kernel completes client connects by itself, even before the thread has reached
    // its first poll.
    if (listen(P->Listener, SOMAXCONN) != 0) {
        int Error = errno;
        close(P->Listener);
        throw std::runtime_error("listen failed: " + ErrnoText(Error));
    }
    P->ListenPort = BoundPort(P->Listener);
    int Wake[2];
    // Both ends are non-blocking: Run drains the read end until it is empty, and the destructor's
    // write must not hang on a full pipe.
    if (pipe2(Wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        int Error = errno;
        close(P->Listener);
        throw std::runtime_error("pipe failed: " + ErrnoText(Error));
    }
    P->WakeRead = Wake[0];
    P->WakeWrite = Wake[1];
    // Started last, because Run reads the descriptors set above without a lock.
    P->Thread = std::thread([Server = P.get()] { Server->Run(); });
}

ScriptedServer::~ScriptedServer() {
    // Set before the byte is written, so the thread finds the flag set when that byte wakes it.
    // The join then comes before the closes, since the thread uses these descriptors until it
    // returns.
    P->Stopping = true;
    char Byte = 1;
    // The pipe is only a wake-up; a full pipe already wakes the thread.
    [[maybe_unused]] ssize_t Ignored = write(P->WakeWrite, &Byte, 1);
    P->Thread.join();
    close(P->WakeRead);
    close(P->WakeWrite);
    close(P->Listener);
}

uint16_t ScriptedServer::Port() const {
    return P->ListenPort;
}

void ScriptedServer::AddConnection(Script S) {
    std::lock_guard<std::mutex> G(P->Lock);
    // Scripts are taken from the front as connections are accepted. A connection accepted before
    // this call has already been given the wait for the client's close and does not get S later.
    P->Pending.push_back(std::move(S));
}

std::string ScriptedServer::Received(std::size_t Connection) const {
    std::lock_guard<std::mutex> G(P->Lock);
    // Returns a copy made under the lock, because the server thread may append to the string at
    // any moment.
    return Connection < P->Records.size() ? P->Records[Connection].Received : std::string();
}

std::size_t ScriptedServer::Connections() const {
    std::lock_guard<std::mutex> G(P->Lock);
    return P->Records.size();
}

bool ScriptedServer::WaitForConnections(std::size_t N, std::chrono::milliseconds Limit) {
    std::unique_lock<std::mutex> G(P->Lock);
    // Counts ended connections too, as records are not removed. Returns at once when N have
    // already been accepted.
    return P->Changed.wait_for(G, Limit, [&] { return P->Records.size() >= N; });
}

bool ScriptedServer::Finished(std::size_t Connection) const {
    std::lock_guard<std::mutex> G(P->Lock);
    return Connection < P->Records.size() && P->Records[Connection].Finished;
}

bool ScriptedServer::WaitForFinished(std::size_t Connection, std::chrono::milliseconds Limit) {
    std::unique_lock<std::mutex> G(P->Lock);
    // Waits for Done and not for Finished, so a failed script ends the wait at once instead of
    // using up Limit.
    bool Done = P->Changed.wait_for(
        G, Limit, [&] { return Connection < P->Records.size() && P->Records[Connection].Done; });
    // The lock is still held after wait_for, so this read is guarded. When the wait timed out,
    // Done is false and the record, which may not exist, is not touched.
    return Done && P->Records[Connection].Finished;
}

bool ScriptedServer::ClientClosed(std::size_t Connection) const {
    std::lock_guard<std::mutex> G(P->Lock);
    return Connection < P->Records.size() && P->Records[Connection].ClientClosed;
}

std::vector<std::string> ScriptedServer::Errors() const {
    std::lock_guard<std::mutex> G(P->Lock);
    return P->ErrorList;
}

void ScriptedServer::Impl::Run() {
    bool Listening = true;
    std::vector<pollfd> Polled;
    while (!Stopping) {
        Polled.clear();
        Polled.push_back({WakeRead, POLLIN, 0});
        // poll skips a negative descriptor and reports no events for it. Putting -1 in place of an
        // unused entry keeps the positions fixed: wake pipe, listener, then Conns[I] at I + 2.
        Polled.push_back({Listening ? Listener : -1, POLLIN, 0});
        auto Now = Clock::now();
        auto Wait = std::chrono::milliseconds(NoLimit);
        for (Live& C : Conns) {
            short Events = 0;
            if (!C.PeerClosed) Events |= POLLIN;
            if (C.WantWrite) Events |= POLLOUT;
            // A socket with nothing to wait for stays out of the set: a
            // closed peer would otherwise report POLLHUP at every turn.
            Polled.push_back({Events ? C.Fd : -1, Events, 0});
            if (C.StepStarted) {
                // Rounded up, so that 0.3 ms left becomes a wait of 1 ms. Rounding down would give
                // 0 and make the loop spin until the deadline.
                auto Left = std::chrono::ceil<std::chrono::milliseconds>(C.Deadline - Now);
                Wait = std::min(Wait, std::max(Left, std::chrono::milliseconds(0)));
                // A condition is asked again after a short wait.
                if (C.Next < C.Steps.size() && C.Steps[C.Next].Kind == Script::StepKind::WaitFor)
                    Wait = std::min(Wait, std::chrono::milliseconds(5));
            }
        }
        // The cap keeps the value within int: NoLimit is 31,536,000,000 ms. Waking early after 60
        // s does no harm, as Advance compares the deadline itself.
        int Timeout = static_cast<int>(std::min<long long>(Wait.count(), 1000 * 60));
        int Ready = poll(Polled.data(), Polled.size(), Timeout);
        if (Ready < 0 && errno != EINTR) {
            Error("poll failed: " + ErrnoText(errno));
            break;
        }
        if (Polled[0].revents) {
            char Drain[64];
            while (read(WakeRead, Drain, sizeof Drain) > 0) {
            }
        }
        if (Stopping) break;
        // Connections first, so that the Polled entries still line up with
        // Conns; new connections are appended after.
        for (std::size_t I = 0; I < Conns.size(); ++I) {
            Live& C = Conns[I];
            short Got = Polled[I + 2].revents;
            // A hang-up or error is read as well, because recv is what turns it into PeerClosed
            // and the record's ClientClosed.
            if (Got & (POLLIN | POLLHUP | POLLERR)) ReadAvailable(C);
            // Also cleared on an error, so the socket is not polled for space in vain; Advance
            // tries the send again and reports what it returns.
            if (Got & (POLLOUT | POLLHUP | POLLERR)) C.WantWrite = false;
        }
        if (Listening && Polled[1].revents) {
            if (Polled[1].revents & (POLLERR | POLLNVAL)) {
                Error("the listener failed");
                Listening = false;
            } else {
                AcceptAll();
            }
        }
        // Runs for connections without events too, since a deadline may have passed or a WaitFor
        // condition may now hold.
        for (Live& C : Conns)
            Advance(C);
        // End marks a finished connection with Fd -1, and the removal waits until the loop is
        // over, because erasing inside it would shift the elements it walks through.
        std::erase_if(Conns, [](const Live& C) { return C.Fd < 0; });
    }
    // Connections cut off by the stop become Done but not Finished, so a thread in WaitForFinished
    // wakes and gets false.
    for (Live& C : Conns) {
        close(C.Fd);
        std::lock_guard<std::mutex> G(Lock);
        RecordOf(C).Done = true;
    }
    Conns.clear();
    Changed.notify_all();
}

void ScriptedServer::Impl::AcceptAll() {
    for (;;) {
        int Fd = accept4(Listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (Fd < 0) {
            // These four cases are no failure of the listener: nothing is left to accept, a signal
            // came, or the client gave up early. If more connections wait, the next poll reports
            // the listener again.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
                Error("accept failed: " + ErrnoText(errno));
            return;
        }
        Live C;
        C.Fd = Fd;
        {
            // One lock covers the new record and the script taken for it, so record N and the Nth
            // accepted connection stay paired.
            std::lock_guard<std::mutex> G(Lock);
            C.Index = Records.size();
            Records.emplace_back();
            if (!Pending.empty()) {
                C.Steps = Pending.front().Steps();
                Pending.pop_front();
            } else {
                C.Steps.push_back({Script::StepKind::WaitForClientClose, {}, 0, NoLimit, {}});
            }
        }
        Changed.notify_all();
        // May move the existing elements, so it must not happen while Run loops over Conns; Run
        // calls this between its two loops.
        Conns.push_back(std::move(C));
    }
}

// Reads until the socket is empty or the client's side has ended. Run calls it when poll reports
// something, and End calls it to collect the last bytes before closing.
void ScriptedServer::Impl::ReadAvailable(Live& C) {
    char Buffer[65536];
    while (!C.PeerClosed) {
        ssize_t N = recv(C.Fd, Buffer, sizeof Buffer, MSG_DONTWAIT);
        if (N > 0) {
            std::lock_guard<std::mutex> G(Lock);
            RecordOf(C).Received.append(Buffer, static_cast<std::size_t>(N));
            continue;
        }
        if (N < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (N < 0 && errno == EINTR) continue;
        // 0 is the client's FIN; an error (a reset) ends the reading too.
        C.PeerClosed = true;
        {
            std::lock_guard<std::mutex> G(Lock);
            RecordOf(C).ClientClosed = true;
        }
        Changed.notify_all();
    }
}

void ScriptedServer::Impl::Advance(Live& C) {
    using K = Script::StepKind;
    // Completed steps follow one another in the same turn; the function returns when a step must
    // wait or the connection has ended. A script without steps goes straight to End and counts as
    // finished.
    while (C.Fd >= 0 && C.Next < C.Steps.size()) {
        const Script::Step& S = C.Steps[C.Next];
        auto Now = Clock::now();
        if (!C.StepStarted) {
            C.StepStarted = true;
            C.Deadline = Now + S.Time;
            C.SendOffset = 0;
            C.SearchFrom = C.Cursor;
        }
        bool Expired = Now >= C.Deadline;
        // Read without Lock, as this thread is the only writer. The lock is also free when a
        // WaitFor condition runs, so that condition may call Received or Connections on the same
        // server.
        const std::string& Got = RecordOf(C).Received;
        switch (S.Kind) {
        case K::ReadUntil: {
            // The search comes before the checks for expiry and close, so text that has already
            // arrived counts even if the client has closed since or the turn runs late.
            std::size_t At = Got.find(S.Bytes, C.SearchFrom);
            if (At != std::string::npos) {
                C.Cursor = At + S.Bytes.size();
                break;
            }
            // Only the tail that a later byte could complete needs a second look.
            if (Got.size() >= S.Bytes.size())
                C.SearchFrom = std::max(C.SearchFrom, Got.size() - S.Bytes.size() + 1);
            if (!C.PeerClosed && !Expired) return;
            Fail(C, "ReadUntil \"" + Printable(S.Bytes) + "\": " +
                        (C.PeerClosed
                             ? "the client closed before it came"
                             : "not received within " + std::to_string(S.Time.count()) + " ms") +
                        "; received " + std::to_string(Got.size()) + " bytes: \"" +
                        Printable(Got.substr(C.Cursor)) + "\"");
            return;
        }
        case K::ReadBytes:
            // With the cursor at 8 after a head, 11 bytes received and Count 7, 3 bytes are there
            // and the step waits. At 15 bytes it completes and the cursor moves to 15. Bytes
            // beyond that are left for the next read step.
            if (Got.size() - C.Cursor >= S.Count) {
                C.Cursor += S.Count;
                break;
            }
            if (!C.PeerClosed && !Expired) return;
            Fail(C, "ReadBytes " + std::to_string(S.Count) + ": only " +
                        std::to_string(Got.size() - C.Cursor) + " bytes came " +
                        (C.PeerClosed ? "before the client closed"
                                      : "within " + std::to_string(S.Time.count()) + " ms"));
            return;
        case K::Send: {
            // PeerClosed does not stop the sending: a client that has only shut down its own
            // sending side can still read the answer.
            while (C.SendOffset < S.Bytes.size()) {
                // MSG_NOSIGNAL makes a send to a closed connection return an error; otherwise
                // SIGPIPE would end the whole test process.
                ssize_t N = send(C.Fd, S.Bytes.data() + C.SendOffset, S.Bytes.size() - C.SendOffset,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
                if (N >= 0) {
                    C.SendOffset += static_cast<std::size_t>(N);
                    continue;
                }
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    if (Expired) {
                        Fail(C, "Send: the client took no more than " +
                                    std::to_string(C.SendOffset) + " of " +
                                    std::to_string(S.Bytes.size()) + " bytes within " +
                                    std::to_string(S.Time.count()) + " ms");
                        return;
                    }
                    // Run now polls for space and calls again; SendOffset keeps the position, so
                    // nothing is sent twice.
                    C.WantWrite = true;
                    return;
                }
                Fail(C, "Send failed after " + std::to_string(C.SendOffset) + " of " +
                            std::to_string(S.Bytes.size()) + " bytes: " + ErrnoText(errno));
                return;
            }
            break;
        }
        case K::Pause:
            if (!Expired) return;
            break;
        case K::WaitFor:
            // An empty Condition is not called, which would throw on this thread; the step then
            // runs into its limit and fails.
            if (S.Condition && S.Condition()) break;
            if (!Expired) return;
            Fail(C, "WaitFor: the condition did not hold within " + std::to_string(S.Time.count()) +
                        " ms");
            return;
        case K::ShutdownWrite:
            shutdown(C.Fd, SHUT_WR);
            break;
        case K::Close:
        case K::Reset: {
            // With 5 steps and this one at index 3, one step is left over. The connection is still
            // closed, but an error is recorded and the script does not count as finished.
            std::size_t Left = C.Steps.size() - C.Next - 1;
            if (Left > 0)
                Error("connection " + std::to_string(C.Index) + ": " + std::to_string(Left) +
                      " steps after the connection was closed");
            End(C, Left == 0, S.Kind == K::Reset);
            return;
        }
        case K::WaitForClientClose:
            if (C.PeerClosed) break;
            if (!Expired) return;
            Fail(C, "WaitForClientClose: the client did not close within " +
                        std::to_string(S.Time.count()) + " ms");
            return;
        }
        // Reached through break, which means the step succeeded; waiting and failing steps return
        // before this.
        ++C.Next;
        C.StepStarted = false;
    }
    // The steps ran out without a Close or Reset, so the connection is closed normally here.
    if (C.Fd >= 0) End(C, true);
}

void ScriptedServer::Impl::Fail(Live& C, const std::string& What) {
    Error("connection " + std::to_string(C.Index) + ": " + What);
    End(C, false);
}

// The outcome is recorded before the client can see the close, so a test
// that has seen it finds the connection's record final. Whatever the client
// sent is read first: closing a socket with unread bytes would send RST
// instead of FIN.
void ScriptedServer::Impl::End(Live& C, bool Completed, bool WithReset) {
    ReadAvailable(C);
    {
        std::lock_guard<std::mutex> G(Lock);
        RecordOf(C).Finished = Completed;
        RecordOf(C).Done = true;
    }
    Changed.notify_all();
    if (WithReset) {
        // Lingering switched on with a time of 0 makes close drop the connection with RST instead
        // of FIN.
        linger L{1, 0};
        setsockopt(C.Fd, SOL_SOCKET, SO_LINGER, &L, sizeof L);
    } else {
        shutdown(C.Fd, SHUT_WR);
        ReadAvailable(C);
    }
    close(C.Fd);
    // Tells Advance to stop and Run to remove the entry, and keeps the closed descriptor number
    // from being used again.
    C.Fd = -1;
}

// ---------------------------------------------------------------- ports

ClosedPortHolder::ClosedPortHolder(int Family, uint16_t Port)
    : Fd(BoundLoopbackSocket(0, Family, Port)) {}

ClosedPortHolder::~ClosedPortHolder() {
    close(Fd);
}

uint16_t ClosedLoopbackPort(int Family) {
    int Fd = BoundLoopbackSocket(0, Family);
    uint16_t Port = 0;
    // BoundPort throws when getsockname fails, and the socket has no owning object, so it is
    // closed here before the exception goes on.
    try {
        Port = BoundPort(Fd);
    } catch (...) {
        close(Fd);
        throw;
    }
    close(Fd);
    return Port;
}

namespace {

// The listener's accept queue: Linux reports its length and its limit in
// TCP_INFO of a listening socket.
struct QueueState {
    std::size_t Length = 0;
    bool Full = false;
};

QueueState AcceptQueue(int Listener) {
    tcp_info Info{};
    socklen_t Len = sizeof Info;
    if (getsockopt(Listener, IPPROTO_TCP, TCP_INFO, &Info, &Len) != 0)
        throw std::runtime_error("TCP_INFO of a listener failed: " + ErrnoText(errno));
    // For a listening socket Linux puts the queue's length in tcpi_unacked and its limit in
    // tcpi_sacked. The kernel treats the queue as full when the length exceeds the limit: with
    // backlog 0, one waiting connection gives 1 > 0.
    return {Info.tcpi_unacked, Info.tcpi_unacked > Info.tcpi_sacked};
}

} // namespace

UnansweredListener::UnansweredListener(int Family, uint16_t Port) {
    Listener = BoundLoopbackSocket(0, Family, Port);
    try {
        ListenPort = BoundPort(Listener);
        // Backlog 0 admits one completed connection; nothing accepts it, so
        // the queue stays full and the kernel drops every later SYN.
        if (listen(Listener, 0) != 0)
            throw std::runtime_error("listen failed: " + ErrnoText(errno));
        // A filler joins the queue when the kernel has processed its last
        // ACK; wait for that state (bounded), then add another if the queue
        // still has room.
        auto Limit = Clock::now() + std::chrono::seconds(5);
        // Usually runs like this: length 0 and no filler, so one is added; length 0 with one
        // filler, so it waits; length 1, so the queue is full and the loop ends.
        for (QueueState Q = AcceptQueue(Listener); !Q.Full; Q = AcceptQueue(Listener)) {
            if (Clock::now() > Limit || Fillers.size() > 16)
                throw std::runtime_error("could not fill the accept queue of loopback port " +
                                         std::to_string(ListenPort));
            // A filler that has not reached the queue yet must not be counted as missing, or more
            // would be added than needed.
            if (Q.Length < Fillers.size()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            int F = socket(Family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (F < 0) throw std::runtime_error("socket failed: " + ErrnoText(errno));
            // Stored before connect, so the catch block closes it too if connect fails.
            Fillers.push_back(F);
            const LoopbackSockAddr A = LoopbackAddress(ListenPort, Family);
            // The socket is non-blocking, so EINPROGRESS is the normal answer while the handshake
            // is still under way.
            if (connect(F, A.Get(), A.Length) != 0 && errno != EINPROGRESS)
                throw std::runtime_error("connect failed: " + ErrnoText(errno));
        }
    } catch (...) {
        // The destructor does not run when a constructor throws, so the sockets are closed here.
        for (int F : Fillers)
            close(F);
        Fillers.clear();
        close(Listener);
        Listener = -1;
        throw;
    }
}

UnansweredListener::~UnansweredListener() {
    for (int F : Fillers)
        close(F);
    if (Listener >= 0) close(Listener);
}

uint16_t UnansweredListener::Port() const {
    return ListenPort;
}

} // namespace ombrel::test
