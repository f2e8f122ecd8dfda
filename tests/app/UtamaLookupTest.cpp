// The main window while the server's name is being looked up: the window
// keeps handling commands, Stop ends the request, an answer that comes late
// goes on to the request, a stopped lookup never delays the next request,
// and closing the window ends the request as canceled. The names are
// answered by a stand-in resolver; the server is the scripted loopback
// server.
#include "platform/winsock/Winsock.h"
#include "tests/app/UtamaTest.h"
#include "tests/support/EventLoop.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"
#include "tests/support/StandInResolver.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using ombrel::test::Script;
using ombrel::test::StandInResolver;
using Answer = ombrel::test::StandInResolver::Answer;

namespace {

class MainFormLookupTest : public MainFormServerTest {};

// Runs an action once, from a timer of the window's, as soon as the resolver
// has been asked for a name: inside the request's lookup wait.
class WhenAsked {
public:
    WhenAsked(QObject* Owner, const StandInResolver& Resolver, std::string Name,
              std::function<void()> Action) {
        Timer.setInterval(5);
        QObject::connect(&Timer, &QTimer::timeout, Owner,
                         [this, &Resolver, Name = std::move(Name), Action = std::move(Action)] {
                             if (Resolver.Asked(Name) == 0) return;
                             Timer.stop();
                             Action();
                         });
        Timer.start();
    }

private:
    QTimer Timer;
};

const std::string kHello = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

bool NoLateAnswerLeft() {
    return ombrel::test::PumpUntil([] { return WinsockLookupsOutstandingForTesting() == 0; });
}

TEST_F(MainFormLookupTest, TheWindowRunsCommandsWhileANameIsLookedUp) {
    struct Case {
        const char* Name;
        bool Stop; // Stop is pressed; otherwise the name is answered
        std::string Status;
        std::string Document;
    };
    const Case Cases[] = {
        {"stopped", true, "Operation has been canceled", ""},
        {"answered late", false, "Done", "hello"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // A resolver of its own per row, which holds the name until the timer
        // below acts and lets it go at the row's end.
        StandInResolver Resolver;
        const std::string Host = C.Stop ? "stopped.test" : "answered.test";
        Resolver.Set(Host, Answer{{"127.0.0.1"}, 0, true});
        if (!C.Stop)
            Server.AddConnection(Script()
                                     .ReadUntil("\r\n\r\n")
                                     .Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")
                                     .Close());
        const std::string URL = Host + ":" + std::to_string(Server.Port()) + "/x";

        // A timer of the window's, ticking while the lookup is pending.
        int Ticks = 0;
        bool StopEnabled = false;
        std::string StatusDuring;
        int AnsweredDuring = -1;
        QTimer Timer;
        Timer.setInterval(5);
        QObject::connect(&Timer, &QTimer::timeout, Form.get(), [&] {
            if (Resolver.Asked(Host) == 0 || ++Ticks < 3) return;
            Timer.stop();
            StopEnabled = StopButton()->isEnabled();
            StatusDuring = StatusText();
            AnsweredDuring = Resolver.Answered(Host);
            if (C.Stop)
                StopButton()->click();
            else
                Resolver.Release();
        });
        Timer.start();

        URLEdit()->setText(QString::fromStdString(URL));
        MethodList()->setCurrentIndex(0);
        GoButton()->click();
        Timer.stop();

        EXPECT_EQ(Ticks, 3);
        EXPECT_TRUE(StopEnabled);
        EXPECT_EQ(StatusDuring, "Connecting to " + Host);
        EXPECT_EQ(AnsweredDuring, 0);
        EXPECT_EQ(StatusText(), C.Status);
        EXPECT_EQ(DocumentPane(), C.Document);
        EXPECT_TRUE(Idle());
        EXPECT_TRUE(ErrorBox.Texts.empty());
    }
    EXPECT_EQ(Server.Connections(), 1u);
}

// The case: Stop during a lookup that the name servers hold, then a
// request to another name. The resolver still has the first name when the
// second request is done.
TEST_F(MainFormLookupTest, AStoppedLookupNeverDelaysTheNextRequest) {
    StandInResolver Resolver;
    Resolver.Set("slow.test", Answer{{"127.0.0.1"}, 0, true});
    Resolver.Set("next.test", Answer{{"127.0.0.1"}});
    Server.AddConnection(Script().ReadUntil("\r\n\r\n").Send(kHello).Close());
    const std::string Port = std::to_string(Server.Port());
    MethodList()->setCurrentIndex(0);

    const WhenAsked Stop(Form.get(), Resolver, "slow.test", [this] { StopButton()->click(); });
    URLEdit()->setText(QString::fromStdString("slow.test:" + Port + "/x"));
    GoButton()->click();
    EXPECT_EQ(StatusText(), "Operation has been canceled");
    EXPECT_TRUE(Idle());

    URLEdit()->setText(QString::fromStdString("next.test:" + Port + "/x"));
    GoButton()->click();
    EXPECT_EQ(StatusText(), "Done");
    EXPECT_EQ(DocumentPane(), "hello");
    EXPECT_EQ(Resolver.Answered("slow.test"), 0);

    // The late answer reaches nothing.
    Resolver.Release();
    ASSERT_TRUE(NoLateAnswerLeft());
    EXPECT_EQ(Resolver.Answered("slow.test"), 1);
    EXPECT_EQ(StatusText(), "Done");
    EXPECT_EQ(DocumentPane(), "hello");
    EXPECT_EQ(Server.Connections(), 1u);
    EXPECT_TRUE(ErrorBox.Texts.empty());
}

// Closing the window while the name is looked up withdraws the lookup: the
// request ends as canceled at once, without the answer, and the window then
// closes, with the settings saved.
TEST_F(MainFormLookupTest, ClosingTheWindowDuringALookupEndsTheRequestAsCanceled) {
    StandInResolver Resolver;
    Resolver.Set("held.test", Answer{{"127.0.0.1"}, 0, true});
    const std::string URL = "held.test:" + std::to_string(Server.Port()) + "/x";
    MethodList()->setCurrentIndex(0);

    bool VisibleAfterClose = false;
    const WhenAsked Close(Form.get(), Resolver, "held.test", [&] {
        Form->close();
        VisibleAfterClose = Form->isVisible();
    });
    URLEdit()->setText(QString::fromStdString(URL));
    GoButton()->click();

    EXPECT_TRUE(VisibleAfterClose);
    EXPECT_EQ(StatusText(), "Operation has been canceled");
    EXPECT_EQ(Resolver.Answered("held.test"), 0);
    // The close that was put off runs once Go has ended.
    for (int I = 0; I < 100 && Form->isVisible(); ++I)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    EXPECT_FALSE(Form->isVisible());
    const std::vector<std::string> Lines = IniLines();
    EXPECT_NE(std::find(Lines.begin(), Lines.end(), "URL=" + URL), Lines.end()) << ReadIni();

    Resolver.Release();
    ASSERT_TRUE(NoLateAnswerLeft());
    EXPECT_EQ(Server.Connections(), 0u);
    EXPECT_TRUE(ErrorBox.Texts.empty());
}

} // namespace
