// A request body from "Load body from file...": the file is read as it is
// sent, byte for byte with its size at Go as the Content-Length; the Last
// request window keeps the first 64 KiB of any body and says how much more
// went; a file that vanishes, shrinks or grows between Go and the send, or
// during it, ends the request with a message and never with a whole
// Content-Length's worth of wrong bytes.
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

// Text of Size bytes in lines of 80, as a body might be typed or pasted.
std::string TypedText(std::size_t Size) {
    std::string Text;
    for (std::size_t I = 0; Text.size() < Size; ++I)
        Text += (I % 80 == 79) ? '\n' : static_cast<char>('a' + I % 26);
    return Text;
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

struct KeptCase {
    const char* Name;
    bool FromFile;
    std::size_t Size;
    // The line that stands for the bytes not kept, "" when all are.
    std::string Line;
};

const KeptCase kKept[] = {
    {"FileOfThreeMegabytes", true, 3 * 1024 * 1024 + 5,
     "... and 2.9 MiB more sent (3,080,197 bytes) from {file}\n"},
    {"TypedTextOf100000Bytes", false, 100000,
     "... and 33.7 KiB more sent (34,464 bytes) of the body\n"},
    {"FileOfExactly64KiB", true, 64 * 1024, ""},
    {"FileOfOneByteMore", true, 64 * 1024 + 1, "... and 1 more byte sent from {file}\n"},
};

TEST_F(MainFormFileBodyTest, TheBodyGoesWholeAndTheLastRequestWindowKeepsItsFirst64KiB) {
    for (const KeptCase& C : kKept) {
        SCOPED_TRACE(C.Name);
        const std::size_t Index = Server.Connections();
        const std::string Path = Folder() + C.Name + ".bin";
        const std::string Body = C.FromFile ? Pattern(C.Size) : TypedText(C.Size);
        if (C.FromFile) {
            ombrel::test::WriteAll(Path, Body);
            LoadBodyFile(Path);
        } else {
            Find<QPushButton>("btnTextBody")->click();
            Panel()->BodyEdit->SetBytes(Body);
        }
        Server.AddConnection(
            Script().ReadUntil("\r\n\r\n").ReadBytes(Body.size()).Send(kOk).Close());
        Put();
        ASSERT_TRUE(Server.WaitForFinished(Index, kLimit));
        EXPECT_EQ(StatusText(), "Done");

        // The server got every byte, counted by the file's size.
        const std::string Wire = Server.Received(Index);
        const std::size_t BodyAt = Wire.find("\r\n\r\n") + 4;
        const std::string Head = Wire.substr(0, BodyAt);
        EXPECT_NE(Head.find("\r\nContent-Length: " + std::to_string(Body.size()) + "\r\n"),
                  std::string::npos)
            << Head;
        EXPECT_TRUE(Wire.substr(BodyAt) == Body) << Wire.size() - BodyAt << " body bytes";
        // Nothing of a file is held once Go is done.
        EXPECT_EQ(Form->HttpClient().GetBodyStream(), nullptr);
        if (C.FromFile) {
            EXPECT_EQ(Form->HttpClient().GetPostStream()->Size(), 0);
        }

        // The trace keeps the head and the first 64 KiB; the window says
        // how much more went, and from where.
        const TRequestTrace& Trace = Form->RequestTrace();
        const std::string Kept = Head + Body.substr(0, 64 * 1024);
        EXPECT_TRUE(Trace.SentBytes() == Kept) << Trace.SentBytes().size() << " bytes kept";
        std::string Line = C.Line;
        if (const auto At = Line.find("{file}"); At != std::string::npos) Line.replace(At, 6, Path);
        TLastRequestForm* Window = OpenLastRequest();
        ASSERT_NE(Window, nullptr);
        const std::string Shown(Window->reSent->Text());
        const std::string Break = !Line.empty() && Kept.back() != '\n' ? "\n" : "";
        EXPECT_TRUE(Shown == Trace.ConnectionText() + Kept + Break + Line)
            << Shown.substr(Shown.size() - std::min<std::size_t>(Shown.size(), 200));
        // With the control bytes drawn, the line stays words, not pictures.
        Window->cbControlBytes->setChecked(true);
        EXPECT_TRUE(std::string(Window->reSent->Text()).ends_with(Break + Line));
        Window->cbControlBytes->setChecked(false);
        Window->close();
    }
}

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
