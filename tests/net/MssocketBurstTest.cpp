// The waits of the socket components with a slow peer: data that come in
// bursts with pauses between them arrive whole and in order, a peer that
// reads slowly still gets every byte, the waits sleep through the pauses
// instead of calling the library over and over, and a command that comes
// while no socket event does still ends a wait.
#include "net/Msexcept.h"
#include "net/Mssocket.h"
#include "net/Mswsock.h"
#include "platform/forms/Forms.h"
#include "platform/winsock/Winsock.h"
#include "tests/support/EventLoop.h"
#include "tests/support/Pattern.h"
#include "tests/support/Raised.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using ombrel::test::Pattern;
using ombrel::test::PumpUntil;
using ombrel::test::Raised;
using ombrel::test::RecordingSocketLibrary;
using ombrel::test::Script;
using ombrel::test::ScriptedServer;
using ombrel::test::SocketCall;
using ombrel::test::SocketServicesTest;
using ombrel::test::UnansweredListener;

namespace {

// The send and recv calls that found nothing to move (-1 with "would
// block"), and the sends that moved data, among those recorded behind the
// one binding.
struct IdleCalls {
    int Send = 0;
    int Recv = 0;
    int SendsThatMoved = 0;
};
IdleCalls Idle() {
    const auto Count = [](const std::vector<SocketCall>& Calls, auto Which) {
        return static_cast<int>(std::count_if(Calls.begin(), Calls.end(), Which));
    };
    const auto WouldBlock = [](const SocketCall& C) { return C.WouldBlock(); };
    return {Count(RecordingSocketLibrary::Sends, WouldBlock),
            Count(RecordingSocketLibrary::Recvs, WouldBlock),
            Count(RecordingSocketLibrary::Sends, [](const SocketCall& C) { return C.Result > 0; })};
}

// A wait that sleeps through a pause calls the library about once for it
// (once more for each tick of the counter or other stray wake-up); one that
// polls calls it many thousand times. The bound leaves room for a busy
// machine.
constexpr int kIdleCallsPerPause = 10;

// A peer that accepts one connection on 127.0.0.1, reads nothing until Delay
// has passed (or Finish is called), then reads until the client closes. Its
// receive buffer is small, so a large send fills the window at once.
class SlowReader {
public:
    explicit SlowReader(std::chrono::milliseconds Delay) : ReadDelay(Delay) {
        Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (Listener < 0) throw std::runtime_error("socket failed");
        const int Small = 16384;
        // Set before listen, so that the accepted socket has it from the start.
        ::setsockopt(Listener, SOL_SOCKET, SO_RCVBUF, &Small, sizeof Small);
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t Length = sizeof Address;
        if (::bind(Listener, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
            ::listen(Listener, 1) != 0 ||
            ::getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Length) != 0) {
            ::close(Listener);
            throw std::runtime_error("no loopback listener");
        }
        ListenPort = ntohs(Address.sin_port);
        Thread = std::thread([this] { Serve(); });
    }
    ~SlowReader() { Finish(); }
    SlowReader(const SlowReader&) = delete;
    SlowReader& operator=(const SlowReader&) = delete;

    uint16_t Port() const { return ListenPort; }

    // Lets the reader read at once, waits until the client has closed and
    // returns everything it sent.
    std::string Finish() {
        if (Thread.joinable()) {
            {
                std::lock_guard Lock(Mutex);
                Stop = true;
            }
            Wake.notify_all();
            // Ends an accept that never got its client.
            ::shutdown(Listener, SHUT_RDWR);
            Thread.join();
            ::close(Listener);
        }
        return Got;
    }

private:
    void Serve() {
        const int Fd = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (Fd < 0) return;
        // A client that never closes cannot hold the test for ever.
        timeval Limit{10, 0};
        ::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &Limit, sizeof Limit);
        {
            std::unique_lock Lock(Mutex);
            Wake.wait_for(Lock, ReadDelay, [this] { return Stop; });
        }
        char Buffer[65536];
        for (;;) {
            const ssize_t N = ::recv(Fd, Buffer, sizeof Buffer, 0);
            if (N <= 0) break;
            Got.append(Buffer, static_cast<std::size_t>(N));
        }
        ::close(Fd);
    }

    std::chrono::milliseconds ReadDelay;
    int Listener = -1;
    uint16_t ListenPort = 0;
    std::mutex Mutex;
    std::condition_variable Wake;
    bool Stop = false;
    std::string Got;
    std::thread Thread;
};

// Ends a wait that nothing wakes. A timer of the event loop cannot do it:
// the loop wakes up for a timer that is almost due and would let the wait
// find its data, hiding the fault. Here a thread waits out Limit and only
// then hands OnHang to the main thread's queue, which wakes the loop and
// runs it there.
class HangGuard {
public:
    HangGuard(std::function<void()> OnHang, std::chrono::milliseconds Limit)
        : Action(std::move(OnHang)) {
        Thread = std::thread([this, Limit] {
            std::unique_lock Lock(Mutex);
            if (Wake.wait_for(Lock, Limit, [this] { return Done; })) return;
            Fired = true;
            QMetaObject::invokeMethod(
                &Context, [this] { Action(); }, Qt::QueuedConnection);
        });
    }
    // The thread is joined before Context goes, which drops a call that
    // was handed over and not yet run.
    ~HangGuard() {
        {
            std::lock_guard Lock(Mutex);
            Done = true;
        }
        Wake.notify_all();
        Thread.join();
    }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

    bool HasFired() {
        std::lock_guard Lock(Mutex);
        return Fired;
    }

private:
    std::function<void()> Action;
    QObject Context;
    std::mutex Mutex;
    std::condition_variable Wake;
    bool Done = false;
    bool Fired = false;
    std::thread Thread;
};

class MssocketBurstTest : public SocketServicesTest {
protected:
    void SetUp() override {
        Counting = std::make_unique<RecordingSocketLibrary>();
        Client = std::make_unique<TmsClientSocket>();
        // Far beyond every pause: these waits must end by their data.
        Client->SetTimeOut(5);
        Client->SetOnTransferProgress([this](TObject*, int32_t Perc, int32_t Bytes, int32_t) {
            Percents.push_back(Perc);
            ByteCounts.push_back(Bytes);
        });
        Client->SetOnDisconnected([this](TObject*) { ++Disconnects; });
    }

    void TearDown() override {
        if (Guard) {
            EXPECT_FALSE(Guard->HasFired()) << "nothing woke the wait";
        }
        Guard.reset();
        if (Client) Client->Disconnect();
        if (Server) {
            EXPECT_TRUE(Server->WaitForFinished(0, 10s));
            const auto Errors = Server->Errors();
            EXPECT_TRUE(Errors.empty()) << Errors.front();
        }
        Client.reset();
        Server.reset();
        Counting.reset();
    }

    void ConnectClient(uint16_t Port) {
        Client->SetHost(ShortString("127.0.0.1:" + std::to_string(Port)));
        Client->Connect();
    }

    // A fresh server playing S to the connected client.
    void ConnectTo(Script S) {
        Server = std::make_unique<ScriptedServer>();
        Server->AddConnection(std::move(S));
        ConnectClient(Server->Port());
    }

    // With Ticks false the counter's tick is put an hour apart, so that no
    // tick can wake a wait and only the socket library's notifications can.
    // The guard cancels a wait that nothing wakes, which fails the test
    // instead of hanging it. Called before the connect, so its wait is
    // watched too.
    void WatchTheWaits(bool Ticks) {
        if (!Ticks) Client->SetTickInterval(3600 * 1000);
        Guard = std::make_unique<HangGuard>([this] { Client->Cancel(); }, 8s);
    }

    std::string ReadLine() {
        std::string Line = "(not filled)";
        Client->ReceiveLine(Line);
        return Line;
    }

    std::unique_ptr<RecordingSocketLibrary> Counting;
    std::unique_ptr<ScriptedServer> Server;
    std::unique_ptr<TmsClientSocket> Client;
    std::unique_ptr<HangGuard> Guard;
    std::vector<int32_t> Percents;
    std::vector<int32_t> ByteCounts;
    int Disconnects = 0;
};

// ---------------------------------------------------------------------------
// Bursts

// Every burst test runs twice: with the counter's one-second tick, and with
// no tick in reach, where a wake-up that only a tick would bring leaves the
// wait hanging until the guard cancels it.
struct TickCase {
    const char* Name;
    bool Ticks;
};

const TickCase kTicks[] = {
    {"with the counter's ticks (TimeOut 5)", true},
    {"no tick: only notifications wake the wait", false},
};

TEST_F(MssocketBurstTest, HeaderLinesInBurstsArriveWhole) {
    for (const auto& T : kTicks) {
        SCOPED_TRACE(T.Name);
        TearDown();
        SetUp();
        WatchTheWaits(T.Ticks);
        // The bursts end inside a line, between a CR and its LF, and right
        // after a line, so that line waits start, go on and end in a pause.
        ConnectTo(Script()
                      .Send("HTTP/1.1 200 OK\r\nContent-Ty")
                      .Pause(150ms)
                      .Send("pe: text/plain\r")
                      .Pause(150ms)
                      .Send("\nX-Burst: 1\r\n")
                      .Pause(150ms)
                      .Send("\r\n")
                      .WaitForClientClose());
        std::vector<std::string> Lines;
        do {
            Lines.push_back(ReadLine());
        } while (!Lines.back().empty() && Lines.size() < 10);
        EXPECT_EQ(Lines, (std::vector<std::string>{"HTTP/1.1 200 OK", "Content-Type: text/plain",
                                                   "X-Burst: 1", ""}));
        // The head ended by its empty line, not by the end of the connection.
        EXPECT_FALSE(Client->IsClosed());
        EXPECT_LE(Idle().Recv, 3 * kIdleCallsPerPause);
    }
}

struct BodyCase {
    const char* Name;
    int32_t Count;   // the receive's count; -1: to the end of the connection
    bool CloseAtEnd; // the server closes after the last burst
    int32_t LastPerc;
};

const BodyCase kBodies[] = {
    {"counted", 100000, false, 100},
    {"to the end of the connection", -1, true, -1},
};

TEST_F(MssocketBurstTest, BodiesInBurstsArriveWholeAndInOrder) {
    const std::string Body = Pattern(100000);
    for (const auto& T : kTicks)
        for (const auto& C : kBodies) {
            SCOPED_TRACE(T.Name);
            SCOPED_TRACE(C.Name);
            TearDown();
            SetUp();
            Percents.clear();
            ByteCounts.clear();
            // One burst larger than a block, one of a single byte, and bursts
            // that end in the middle of a block.
            Script S;
            S.Send(Body.substr(0, 40000))
                .Pause(120ms)
                .Send(Body.substr(40000, 1))
                .Pause(120ms)
                .Send(Body.substr(40001, 29999))
                .Pause(120ms)
                .Send(Body.substr(70000));
            if (C.CloseAtEnd)
                S.Close();
            else
                S.WaitForClientClose();
            WatchTheWaits(T.Ticks);
            ConnectTo(std::move(S));
            // The first burst is reported before the receive begins, so its
            // notification has been handled when the wait starts.
            bool Reported = false;
            Client->SetOnDataAvailable([&](TObject*) { Reported = true; });
            ASSERT_TRUE(PumpUntil([&] { return Reported; }));
            RecordingSocketLibrary::Clear();

            TMemoryStream Stream;
            Client->ReceiveStream(Stream, C.Count, 0);
            ASSERT_EQ(Stream.Size(), static_cast<int64_t>(Body.size()));
            EXPECT_TRUE(std::string(Stream.Memory(), Body.size()) == Body)
                << "the bytes differ from those sent";
            ASSERT_FALSE(ByteCounts.empty());
            for (std::size_t I = 1; I < ByteCounts.size(); ++I)
                EXPECT_GT(ByteCounts[I], ByteCounts[I - 1]);
            EXPECT_EQ(ByteCounts.back(), static_cast<int32_t>(Body.size()));
            EXPECT_EQ(Percents.back(), C.LastPerc);
            EXPECT_EQ(Client->IsClosed(), C.CloseAtEnd);
            EXPECT_LE(Idle().Recv, 3 * kIdleCallsPerPause);
        }
}

TEST_F(MssocketBurstTest, ASendToASlowReaderDeliversEveryByte) {
    // Far more than the socket buffers hold, so that the send has to wait
    // for the reader again and again.
    const std::string Data = Pattern(16u << 20);
    for (const auto& T : kTicks) {
        SCOPED_TRACE(T.Name);
        TearDown();
        SetUp();
        SlowReader Peer(200ms);
        WatchTheWaits(T.Ticks);
        ConnectClient(Peer.Port());
        Client->SendBuffer(Data.data(), static_cast<int32_t>(Data.size()));
        EXPECT_GT(Idle().Send, 0) << "the send never had to wait: the test staged nothing";
        // Each wait sleeps until the socket can take more, so nearly every
        // send that found the window full is followed by one that moves data.
        EXPECT_LE(Idle().Send, Idle().SendsThatMoved + kIdleCallsPerPause);
        Client->Disconnect();
        const std::string Got = Peer.Finish();
        ASSERT_EQ(Got.size(), Data.size());
        EXPECT_TRUE(Got == Data) << "the bytes differ from those sent";
    }
}

// ---------------------------------------------------------------------------
// Commands while nothing comes from the socket

enum class Stall { Connect, Line, Stream, Send };
enum class Command { Timer, PostedMessage };

struct StallCase {
    const char* Name;
    Stall Wait;
    Command Stop;
};

const StallCase kStalls[] = {
    {"connect wait, timer", Stall::Connect, Command::Timer},
    {"connect wait, posted message", Stall::Connect, Command::PostedMessage},
    {"line wait, timer", Stall::Line, Command::Timer},
    {"line wait, posted message", Stall::Line, Command::PostedMessage},
    {"stream wait, timer", Stall::Stream, Command::Timer},
    {"stream wait, posted message", Stall::Stream, Command::PostedMessage},
    {"send wait, timer", Stall::Send, Command::Timer},
    {"send wait, posted message", Stall::Send, Command::PostedMessage},
};

TEST_F(MssocketBurstTest, ACancelThatComesWhileTheSocketIsSilentEndsTheWait) {
    for (const auto& C : kStalls) {
        SCOPED_TRACE(C.Name);
        TearDown();
        SetUp();
        // Long enough that only the cancel can end the wait.
        Client->SetTimeOut(30);
        Disconnects = 0;

        std::unique_ptr<UnansweredListener> Unanswered;
        std::unique_ptr<SlowReader> Reader;
        std::string Data;
        std::function<void()> Wait;
        switch (C.Wait) {
        case Stall::Connect:
            Unanswered = std::make_unique<UnansweredListener>();
            Client->SetHost(ShortString("127.0.0.1:" + std::to_string(Unanswered->Port())));
            Wait = [&] { Client->Connect(); };
            break;
        case Stall::Line:
            ConnectTo(Script().Send("HTTP/1.1 2").WaitForClientClose());
            Wait = [&] { ReadLine(); };
            break;
        case Stall::Stream:
            ConnectTo(Script().Send("abc").WaitForClientClose());
            Wait = [&] {
                TMemoryStream Stream;
                Client->ReceiveStream(Stream, 10, 0);
            };
            break;
        case Stall::Send:
            Data = Pattern(16u << 20);
            Reader = std::make_unique<SlowReader>(30s);
            ConnectClient(Reader->Port());
            Wait = [&] { Client->SendBuffer(Data.data(), static_cast<int32_t>(Data.size())); };
            break;
        }

        // The command arrives while the wait runs; the context object drops
        // a timer that has not fired by the end of the case.
        int Commands = 0;
        QObject Context;
        HWND Window = AllocateHWnd([&](TMessage& M) {
            if (M.Msg != WM_USER + 1) return;
            ++Commands;
            Client->Cancel();
        });
        QTimer::singleShot(50ms, &Context, [&] {
            if (C.Stop == Command::PostedMessage) {
                PostMessageA(Window, WM_USER + 1, 0, 0);
            } else {
                ++Commands;
                Client->Cancel();
            }
        });

        EXPECT_EQ(Raised<EmsCanceledError>(Wait), "Operation has been canceled");
        DeallocateHWnd(Window);
        EXPECT_EQ(Commands, 1);
        EXPECT_TRUE(Client->IsCanceled());
        EXPECT_FALSE(Client->IsTimedOut());
        EXPECT_EQ(Client->GetSocket(), INVALID_SOCKET);
        EXPECT_EQ(Disconnects, 1);
        if (Reader) Reader->Finish();
    }
}

} // namespace
