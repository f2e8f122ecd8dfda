// The pump before each line of a long response head: Stop and timers are
// answered between two lines while the head flows in without a wait, within
// the pumps the event loop may be left alone for (LoopQuietPumps).
#include "http/mshttp.h"
#include "net/Msexcept.h"
#include "platform/forms/EpollMirror.h"
#include "platform/win32/Windows.h"
#include "tests/support/EventLoop.h"
#include "tests/support/Raised.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"
#include "tests/support/WinsockModule.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using ombrel::test::PumpAction;
using ombrel::test::Raised;
using ombrel::test::Script;
using ombrel::test::ScriptedServer;
using ombrel::test::SocketServicesTest;
using ombrel::test::WinsockModule;

namespace {

// The whole head: the status line, X-Line header lines, Content-Length and
// the empty line.
constexpr int HeadLines = 10000;
// The lines the server sends before it pauses; they fit the socket buffers.
constexpr int FirstPart = 1000;
// The line whose arrival starts the case.
constexpr int Trigger = 10;

// Header line I (1-based) without its line end; all are 15 bytes long.
std::string HeadLine(int I) {
    char Text[32];
    std::snprintf(Text, sizeof Text, "X-Line-%05d: v", I);
    return Text;
}

std::string LinesFrom(int From, int To) {
    std::string Text;
    for (int I = From; I <= To; ++I)
        Text += HeadLine(I) + "\r\n";
    return Text;
}

class MshttpPumpTest : public SocketServicesTest {
protected:
    void SetUp() override {
        Client.SetTimeOut(10);
        Client.SetOnLineReceived([this](TObject*, const std::string& Line) {
            ++Seen;
            if (Line == HeadLine(Trigger)) {
                WaitForLinesAhead();
                Started = Seen;
                if (OnTrigger) OnTrigger();
            }
        });
    }
    void TearDown() override {
        Client.Disconnect();
        EXPECT_TRUE(Server.Errors().empty());
    }

    void Direct() { Client.SetURL("HTTP://127.0.0.1:" + std::to_string(Server.Port()) + "/"); }

    // Waits until the rest of the first part has arrived, so that the
    // client reads it without waiting for the network: an answer within it
    // comes from the pumps between lines, never from a wait.
    void WaitForLinesAhead() {
        const auto Needed = static_cast<uint32_t>(LinesFrom(Trigger + 1, FirstPart).size());
        uint32_t Held = 0;
        const auto End = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < End) {
            ASSERT_EQ(Ws.Exports.ioctlsocket(Client.GetSocket(), FIONREAD_WS, &Held), 0);
            if (Held >= Needed) return;
            std::this_thread::sleep_for(1ms);
        }
        FAIL() << "only " << Held << " bytes arrived";
    }

    WinsockModule Ws;
    ScriptedServer Server;
    TmsHTTPClient Client;
    std::function<void()> OnTrigger;
    // Lines received, and their count when the case started.
    int Seen = 0;
    int Started = 0;
};

struct StopCase {
    const char* Name;
    // Makes Stop come through the event loop: Stop.Post() runs it from a
    // window's message, Now() runs it at once.
    std::function<void(PumpAction& Stop, const std::function<void()>& Now, QObject& Receiver)>
        Press;
};

TEST_F(MshttpPumpTest, StopDuringALongHeadEndsTheRequestWithinTheQuietPumps) {
    const StopCase Cases[] = {
        {"a message posted to a window",
         [](PumpAction& Stop, const std::function<void()>&, QObject&) { Stop.Post(); }},
        {"a message posted from another thread",
         [](PumpAction& Stop, const std::function<void()>&, QObject&) {
             std::thread([&] { Stop.Post(); }).join();
         }},
        {"an event posted to Qt",
         [](PumpAction&, const std::function<void()>& Now, QObject& Receiver) {
             QMetaObject::invokeMethod(&Receiver, Now, Qt::QueuedConnection);
         }},
        {"a zero-time single-shot timer, as the window's tests click Stop",
         [](PumpAction&, const std::function<void()>& Now, QObject& Receiver) {
             QTimer::singleShot(0, &Receiver, Now);
         }},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::size_t Index = Server.Connections();
        Seen = Started = 0;
        // The rest of the head would follow the client's close; it never does.
        Server.AddConnection(Script()
                                 .ReadUntil("\r\n\r\n")
                                 .Send("HTTP/1.1 200 OK\r\n" + LinesFrom(1, FirstPart))
                                 .WaitForClientClose());
        int CanceledAt = 0;
        const std::function<void()> Now = [&] {
            CanceledAt = Seen;
            Client.Cancel();
        };
        PumpAction Stop(Now);
        QObject Receiver;
        OnTrigger = [&] { C.Press(Stop, Now, Receiver); };
        Direct();
        EXPECT_EQ(Raised<EmsCanceledError>([&] { Client.Get(); }), "Operation has been canceled");
        EXPECT_GT(Started, 0);
        EXPECT_GT(CanceledAt, 0);
        // A message posted to Qt reaches its window one pump after Qt's own
        // pass delivers it.
        EXPECT_LE(CanceledAt - Started, LoopQuietPumps + 2);
        EXPECT_LT(Client.GetHeaders().Count(), FirstPart);
        EXPECT_TRUE(Server.WaitForFinished(Index, 10s));
    }
}

struct TimerCase {
    const char* Name;
    // Starts a timer of 1 ms whose tick calls Tick.
    std::function<void(std::function<void()> Tick, QObject&)> Start;
};

TEST_F(MshttpPumpTest, ATimerStartedMidHeadTicksWithinTheQuietPumps) {
    HWND Window = nullptr;
    std::function<void()> WindowTick;
    Window = AllocateHWnd([&](TMessage& M) {
        if (M.Msg != WM_TIMER) return;
        KillTimer(Window, M.WParam);
        if (WindowTick) WindowTick();
    });
    const TimerCase Cases[] = {
        {"a window timer",
         [&](std::function<void()> Tick, QObject&) {
             WindowTick = std::move(Tick);
             ASSERT_NE(SetTimer(Window, 7, 1), 0u);
         }},
        {"a Qt timer",
         [](std::function<void()> Tick, QObject& Receiver) {
             QTimer::singleShot(1, &Receiver, std::move(Tick));
         }},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::size_t Index = Server.Connections();
        Seen = Started = 0;
        Server.AddConnection(
            Script()
                .ReadUntil("\r\n\r\n")
                .Send("HTTP/1.1 200 OK\r\n" + LinesFrom(1, FirstPart))
                .Send(LinesFrom(FirstPart + 1, HeadLines - 3) + "Content-Length: 2\r\n\r\nok")
                .Close());
        QObject Receiver;
        int TickedAt = 0;
        OnTrigger = [&] {
            C.Start([&] { TickedAt = Seen; }, Receiver);
            // Due before the next line is read.
            std::this_thread::sleep_for(3ms);
        };
        Direct();
        EXPECT_EQ(Client.Get(), 200);
        EXPECT_EQ(Client.GetHeaders().Count(), HeadLines);
        EXPECT_EQ(Client.GetResponseStream()->ToString(), "ok");
        EXPECT_GT(Started, 0);
        EXPECT_GT(TickedAt, 0) << "the timer never ticked";
        EXPECT_LE(TickedAt - Started, LoopQuietPumps + 1);
        EXPECT_TRUE(Server.WaitForFinished(Index, 10s));
    }
    DeallocateHWnd(Window);
}

} // namespace
