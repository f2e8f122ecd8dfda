// A request body from "Load body from file...": the file is read as it is
// sent, with its size at Go as the Content-Length; a file that vanishes,
// shrinks or grows between Go and the send, or during it, ends the request
// with a message and never with a whole Content-Length's worth of wrong
// bytes.
#include "tests/app/UtamaTest.h"
#include "tests/support/Files.h"
#include "tests/support/ScriptedServer.h"

#include "app/RequestPanel.h"
#include "app/RequestTrace.h"
#include "app/uLastRequest.h"

#include <QAction>
#include <QCheckBox>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

using ombrel::test::Script;

namespace {

constexpr auto kLimit = std::chrono::seconds(10);
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

std::string Pattern(std::size_t Size) {
    std::string Bytes(Size, '\0');
    for (std::size_t I = 0; I < Size; ++I)
        Bytes[I] = static_cast<char>((I * 7 + I / 509) & 0xFF);
    return Bytes;
}

} // namespace

class MainFormFileBodyTest : public MainFormServerTest {
protected:
    void TearDown() override {
        SetOpenPathPrompt({});
        MainFormServerTest::TearDown();
    }

    TRequestPanel* Panel() const { return Find<TRequestPanel>("Panel3"); }

    // Makes the file at Path the body, as the user does with the button.
    void LoadBodyFile(const std::string& Path) {
        SetOpenPathPrompt(
            [Path](QWidget*, const QString&) { return QString::fromStdString(Path); });
        Find<QPushButton>("btnLoadBody")->click();
        ASSERT_EQ(Panel()->BodyFile(), Path);
    }

    // PUT to the scripted server with the panel's body; returns when Go has
    // ended.
    void Put() {
        MethodList()->setEditText(QStringLiteral("PUT"));
        QueryEdit()->clear();
        URLEdit()->setText(QString::fromStdString(ServerURL("/up")));
        GoButton()->click();
    }

    TLastRequestForm* OpenLastRequest() {
        Find<QAction>("LastRequest1")->trigger();
        auto* Window = Form->findChild<TLastRequestForm*>();
        EXPECT_NE(Window, nullptr);
        if (Window) Window->Refresh();
        return Window;
    }
};

struct ChangeCase {
    const char* Name;
    // Whether the file changes once its first body bytes have gone, or
    // between Go and the send.
    bool DuringTheSend;
    std::function<void(const std::string& Path)> Change;
    // The status line, after "The body file PATH".
    std::string Message;
};

void Truncate(const std::string& Path, long Size) {
    ASSERT_EQ(truncate(Path.c_str(), Size), 0);
}

const ChangeCase kChanges[] = {
    {"VanishedBeforeTheSend", false,
     [](const std::string& Path) { ASSERT_EQ(std::remove(Path.c_str()), 0); },
     " was removed or replaced while it was read"},
    {"ShrankBeforeTheSend", false, [](const std::string& Path) { Truncate(Path, 1000); },
     " shrank from 3,145,733 to 1,000 bytes while it was read"},
    {"ShrankDuringTheSend", true, [](const std::string& Path) { Truncate(Path, 2000000); },
     " shrank from 3,145,733 to 2,000,000 bytes while it was read"},
    // Ten bytes longer.
    {"GrewDuringTheSend", true, [](const std::string& Path) { Truncate(Path, 3145743); },
     " grew from 3,145,733 to 3,145,743 bytes while it was read"},
    {"VanishedDuringTheSend", true,
     [](const std::string& Path) { ASSERT_EQ(std::remove(Path.c_str()), 0); },
     " was removed or replaced while it was read"},
};

TEST_F(MainFormFileBodyTest, AFileThatChangesBeforeOrDuringTheSendEndsTheRequestWithAMessage) {
    for (const ChangeCase& C : kChanges) {
        SCOPED_TRACE(C.Name);
        const std::size_t Index = Server.Connections();
        const std::string Path = Folder() + C.Name + ".bin";
        const std::string Body = Pattern(3 * 1024 * 1024 + 5);
        ombrel::test::WriteAll(Path, Body);
        LoadBodyFile(Path);
        bool Changed = false;
        const auto ChangeOnce = [&] {
            if (Changed) return;
            Changed = true;
            C.Change(Path);
        };
        Form->HttpClient().SetOnSendingRequest([&](TObject*) {
            if (!C.DuringTheSend) ChangeOnce();
        });
        // Once the trace has bytes past the head, the body has begun to go.
        const QMetaObject::Connection Watch =
            QObject::connect(&Form->RequestTrace(), &TRequestTrace::BytesAdded, [&] {
                const std::string& Sent = Form->RequestTrace().SentBytes();
                const std::size_t HeadEnd = Sent.find("\r\n\r\n");
                if (C.DuringTheSend && HeadEnd != std::string::npos && Sent.size() > HeadEnd + 4)
                    ChangeOnce();
            });
        Server.AddConnection(Script().ReadUntil("\r\n\r\n").WaitForClientClose());
        Put();
        QObject::disconnect(Watch);
        Form->HttpClient().SetOnSendingRequest({});
        ASSERT_TRUE(Server.WaitForFinished(Index, kLimit));

        EXPECT_TRUE(Changed);
        const std::string Message = "The body file " + Path + C.Message;
        EXPECT_EQ(StatusText(), Message);
        EXPECT_EQ(Form->RequestTrace().Steps().back().Detail, Message);
        EXPECT_TRUE(Idle());
        EXPECT_EQ(Form->HttpClient().GetBodyStream(), nullptr);
        // The server never got the whole length: the request went with its
        // head saying the size at Go and ended short of it.
        const std::string Wire = Server.Received(Index);
        const std::size_t BodyAt = Wire.find("\r\n\r\n") + 4;
        EXPECT_NE(Wire.find("\r\nContent-Length: 3145733\r\n"), std::string::npos);
        EXPECT_LT(Wire.size() - BodyAt, Body.size());
        EXPECT_TRUE(Body.starts_with(Wire.substr(BodyAt)));
        EXPECT_TRUE(ErrorBox.Texts.empty());
    }
}
