// The main window while the server's name is being looked up: the window
// keeps handling commands, Stop ends the request, and an answer that comes
// late goes on to the request. The name is answered by a stand-in resolver;
// the server is the scripted loopback server.
#include "tests/app/UtamaTest.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"
#include "tests/support/StandInResolver.h"

#include <QTimer>

#include <string>

using ombrel::test::Script;
using ombrel::test::StandInResolver;
using Answer = ombrel::test::StandInResolver::Answer;

namespace {

class MainFormLookupTest : public MainFormServerTest {};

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

} // namespace
