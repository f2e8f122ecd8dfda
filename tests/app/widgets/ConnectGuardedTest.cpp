// A handler connected with ConnectGuarded that raises ends in the error box,
// for a signal without arguments, one with a value and one with a link, and
// the signal's sender goes on working afterwards.
#include "platform/forms/widgets/ConnectGuarded.h"

#include "platform/rtl/SysUtils.h"
#include "tests/support/ErrorBoxCapture.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QTextBrowser>
#include <QUrl>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Throws three kinds of value out of handlers connected with ConnectGuarded and checks what the
// error box was given. Each handler notes its run before it throws, so Ran shows the calls and
// Box.Texts the messages, which must match in number. A last test checks that the connection ends
// with its receiver.
struct GuardedCase {
    const char* Name;
    std::function<void()> Raise;
    std::string Shown;
};

// The first two kinds show their own message; a thrown int carries none, so a fixed text stands
// for it.
const GuardedCase kGuardedCases[] = {
    {"AnException", [] { throw Exception("The handler went wrong"); }, "The handler went wrong"},
    {"AStandardException", [] { throw std::runtime_error("out of range"); }, "out of range"},
    {"SomethingElse", [] { throw 42; }, "Unknown exception"},
};

TEST(ConnectGuardedTest, ARaisingHandlerOfEveryKindEndsInTheErrorBox) {
    for (const GuardedCase& C : kGuardedCases) {
        ombrel::test::ErrorBoxCapture Box;
        std::vector<std::string> Ran;
        QObject Receiver;

        QAction Action(QStringLiteral("Copy"));
        ConnectGuarded(&Action, &QAction::triggered, &Receiver, [&] {
            Ran.push_back("triggered");
            C.Raise();
        });
        QCheckBox Check;
        ConnectGuarded(&Check, &QCheckBox::toggled, &Receiver, [&](bool On) {
            Ran.push_back(On ? "on" : "off");
            C.Raise();
        });
        QTextBrowser Browser;
        ConnectGuarded(&Browser, &QTextBrowser::anchorClicked, &Receiver, [&](const QUrl& Link) {
            Ran.push_back(Link.toString().toStdString());
            C.Raise();
        });

        Action.trigger();
        Check.setChecked(true);
        // No page is loaded to click in, so the signal is emitted directly.
        emit Browser.anchorClicked(QUrl(QStringLiteral("help:about")));
        // The second trigger shows that the first throw left the connection in place.
        Action.trigger();

        EXPECT_EQ(Ran, (std::vector<std::string>{"triggered", "on", "help:about", "triggered"}))
            << C.Name;
        EXPECT_EQ(Box.Texts, std::vector<std::string>(4, C.Shown)) << C.Name;
    }
}

TEST(ConnectGuardedTest, TheConnectionEndsWithTheReceiver) {
    ombrel::test::ErrorBoxCapture Box;
    int Runs = 0;
    QAction Action(QStringLiteral("Copy"));
    {
        // Receiver dies at the end of this block while Action lives on, so the second trigger must
        // find no handler: Runs stays 1 and does not reach 2.
        QObject Receiver;
        ConnectGuarded(&Action, &QAction::triggered, &Receiver, [&] { ++Runs; });
        Action.trigger();
    }
    Action.trigger();
    EXPECT_EQ(Runs, 1);
    EXPECT_TRUE(Box.Texts.empty());
}

} // namespace
