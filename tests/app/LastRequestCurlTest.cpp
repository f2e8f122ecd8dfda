// "Copy as curl command" in the Last request window: the command on the
// clipboard, run by a real shell and curl against the scripted server,
// sends the request the window sent (request line, header lines but
// User-Agent, body), a typed body inline and a file's by reference.
#include "app/RequestPanel.h"
#include "app/RequestTrace.h"
#include "app/uLastRequest.h"
#include "tests/app/UtamaTest.h"
#include "tests/app/widgets/FocusRound.h"
#include "tests/support/Files.h"
#include "tests/support/RequestParts.h"
#include "tests/support/ScriptedServer.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include <chrono>
#include <string>

using namespace std::chrono_literals;
using ombrel::test::ParseRequest;
using ombrel::test::RunShell;
using ombrel::test::Script;

class LastRequestCurlTest : public MainFormServerTest {
protected:
    void Serve(std::size_t RequestBody) {
        Script S;
        S.ReadUntil("\r\n\r\n");
        if (RequestBody > 0) S.ReadBytes(RequestBody);
        S.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok").WaitForClientClose();
        Server.AddConnection(S);
    }
    // Sends Method with Lines and the panel's body as the window does, then
    // the copied command, and compares what the server got from each.
    void RoundTrip(const char* Method, const char* Lines, std::size_t BodySize) {
        const std::size_t First = Server.Connections();
        Serve(BodySize);
        MethodList()->setEditText(QString::fromLatin1(Method));
        QueryEdit()->clear();
        Find<TRequestPanel>("Panel3")->mRequestHeaders->SetBytes(Lines);
        URLEdit()->setText(QString::fromStdString(ServerURL("/api/items?id=7")));
        GoButton()->click();
        ASSERT_EQ(StatusText(), "Done");
        ASSERT_TRUE(Server.WaitForFinished(First, 10s));

        Find<QAction>("LastRequest1")->trigger();
        auto* Window = Form->findChild<TLastRequestForm*>();
        ASSERT_NE(Window, nullptr);
        Window->Refresh();
        ASSERT_TRUE(Window->btnCopyCurl->isEnabled());
        QGuiApplication::clipboard()->clear();
        Window->btnCopyCurl->click();
        const std::string Command = QGuiApplication::clipboard()->text().toStdString();
        ASSERT_EQ(Command.rfind("curl ", 0), 0u) << Command;
        Copied = Command;

        Serve(BodySize);
        RunShell(Command + " -s -o /dev/null");
        ASSERT_TRUE(Server.WaitForFinished(First + 1, 10s)) << Command;
        EXPECT_EQ(ParseRequest(Server.Received(First + 1)), ParseRequest(Server.Received(First)))
            << Command;
    }
    std::string Copied;
};

TEST_F(LastRequestCurlTest, TheCopiedCommandSendsTheSameRequest) {
    const std::string Body = "{\"name\": \"it's $HOME `id`\",\n \"n\": 1}";
    Find<TRequestPanel>("Panel3")->mRequestBody->SetBytes(Body);
    RoundTrip("PUT", "Accept: application/json\nContent-Type: application/json\nX-Note: a'b \"c\"",
              Body.size());
    EXPECT_EQ(Copied.find("@"), std::string::npos) << Copied;
}

TEST_F(LastRequestCurlTest, ABodyFromAFileIsGivenByItsName) {
    const std::string Path = Folder() + "body with spaces.bin";
    const std::string Bytes = std::string("binary\0\r\n\xff data", 15);
    ombrel::test::WriteAll(Path, Bytes);
    Find<TRequestPanel>("Panel3")->SetBodyFile(Path);
    RoundTrip("POST", "Content-Type: application/octet-stream", Bytes.size());
    EXPECT_NE(Copied.find("--data-binary '@" + Path + "'"), std::string::npos) << Copied;
}

// The window keeps only the first 64 KiB of a body; the command still
// sends all of it: a typed one inline, a file's by the file's name.
TEST_F(LastRequestCurlTest, ABodyLongerThanTheWindowKeepsGoesWhole) {
    std::string Typed;
    for (std::size_t I = 0; Typed.size() < 90000; ++I)
        Typed += I % 64 == 63 ? '\n' : static_cast<char>('A' + I % 26);
    Find<TRequestPanel>("Panel3")->mRequestBody->SetBytes(Typed);
    RoundTrip("POST", "Content-Type: text/plain", Typed.size());
    ASSERT_LT(Form->RequestTrace().SentBytes().size(), Typed.size());

    const std::string Path = Folder() + "long.bin";
    std::string Bytes(200000, '\0');
    for (std::size_t I = 0; I < Bytes.size(); ++I)
        Bytes[I] = static_cast<char>(I * 31 & 0xFF);
    ombrel::test::WriteAll(Path, Bytes);
    Find<TRequestPanel>("Panel3")->SetBodyFile(Path);
    RoundTrip("PUT", "Content-Type: application/octet-stream", Bytes.size());
    EXPECT_NE(Copied.find("--data-binary @" + Path), std::string::npos) << Copied;
}

TEST_F(LastRequestCurlTest, NothingToCopyBeforeARequest) {
    Find<QAction>("LastRequest1")->trigger();
    auto* Window = Form->findChild<TLastRequestForm*>();
    ASSERT_NE(Window, nullptr);
    EXPECT_FALSE(Window->btnCopyCurl->isEnabled());
    EXPECT_FALSE(Window->CopyCurl1->isEnabled());
}

// After a request the window's every control takes the focus by Tab, the
// copy button too, and both mnemonics act: the check box's turns it over,
// the button's copies without taking the focus.
TEST_F(LastRequestCurlTest, TabAndMnemonicsReachEveryControlOnceThereIsARequest) {
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    Serve(0);
    MethodList()->setCurrentIndex(0);
    QueryEdit()->clear();
    URLEdit()->setText(QString::fromStdString(ServerURL("/")));
    GoButton()->click();
    ASSERT_EQ(StatusText(), "Done");
    Find<QAction>("LastRequest1")->trigger();
    auto* Window = Form->findChild<TLastRequestForm*>();
    ASSERT_NE(Window, nullptr);
    Window->Refresh();
    ExpectTabRound(Window->cbControlBytes, {"cbControlBytes", "btnCopyCurl", "reSent",
                                            "Pane divider", "tvTimeline", "Pane divider", "reTLS"});

    Window->reSent->setFocus();
    EXPECT_EQ(AfterMnemonic('c'), "cbControlBytes");
    EXPECT_TRUE(QTest::qWaitFor([&] { return Window->cbControlBytes->isChecked(); }));
    QGuiApplication::clipboard()->clear();
    Window->reSent->setFocus();
    EXPECT_EQ(AfterMnemonic('u'), "reSent");
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return QGuiApplication::clipboard()->text().startsWith(QStringLiteral("curl ")); }));
}
