// Saving what came: the document and the header lines go to the file the
// user names, byte for byte, through a temporary file, so that a failed
// write leaves nothing truncated and its error names the file.
#include "tests/app/UtamaTest.h"
#include "tests/support/BodyCodings.h"
#include "tests/support/Files.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"

#include "app/SaveBytes.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using ombrel::test::FileSizeLimit;
using ombrel::test::Gzip;
using ombrel::test::ReadAll;
using ombrel::test::Script;
using ombrel::test::WriteAll;

namespace {

// While it lives, this thread's effective capabilities lack the ones that let
// root pass over file permissions, so a read-only folder is read-only for
// every user the suite runs as. Capabilities are per thread on Linux, and
// the saves under test run on this one.
class FilePermissionsApply {
public:
    FilePermissionsApply() {
        if (syscall(SYS_capget, &Header, Old) != 0) return;
        __user_cap_data_struct New[2] = {Old[0], Old[1]};
        for (const int Cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            New[Cap / 32].effective &= ~(1u << (Cap % 32));
        Dropped = syscall(SYS_capset, &Header, New) == 0;
    }
    ~FilePermissionsApply() {
        if (Dropped) syscall(SYS_capset, &Header, Old);
    }
    FilePermissionsApply(const FilePermissionsApply&) = delete;
    FilePermissionsApply& operator=(const FilePermissionsApply&) = delete;
    bool Applied() const { return Dropped || geteuid() != 0; }

private:
    __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct Old[2]{};
    bool Dropped = false;
};

// The file names a folder holds, hidden ones included.
QStringList Entries(const std::string& Folder) {
    return QDir(QString::fromStdString(Folder))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class SaveTest : public MainFormServerTest {
protected:
    void SetUp() override {
        MainFormServerTest::SetUp();
        // The save dialog answers with Answer and records what it was asked.
        SetSavePathPrompt([this](QWidget*, const QString& Caption, const QString& Suggested) {
            Asked.push_back({Caption.toStdString(), Suggested.toStdString()});
            return QString::fromStdString(Answer);
        });
    }
    void TearDown() override {
        SetSavePathPrompt({});
        MainFormServerTest::TearDown();
    }

    // Fetches Response with a GET of Path.
    void Fetch(const std::string& Response, const std::string& Path = "/") {
        Server.AddConnection(Script().ReadUntil("\r\n\r\n").Send(Response).Close());
        MethodList()->setCurrentIndex(0);
        QueryEdit()->setText(QString());
        URLEdit()->setText(QString::fromStdString(ServerURL(Path)));
        GoButton()->click();
        ASSERT_EQ(StatusText(), "Done");
    }

    // The save commands that are enabled now, by name, in the menu's order.
    std::string Enabled() const {
        std::string Names;
        for (const char* Name : {"SaveDocument1", "SaveHeaders1", "SaveDecoded1"})
            if (Find<QAction>(Name)->isEnabled())
                Names += (Names.empty() ? "" : " ") + std::string(Name);
        return Names;
    }

    std::string Answer;
    std::vector<std::pair<std::string, std::string>> Asked;
};

// A head with a bare LF line end and a body with every kind of line end, a
// NUL and bytes above 127: none of them may change on the way to the file.
const std::string kHead = "HTTP/1.1 200 OK\r\nX-Bare: lf\nContent-Length: 14\r\n\r\n";
const std::string kBody = std::string("a\r\nb\nc\rd\0\xe9\xff\r\n", 13) + "z";

struct SaveCase {
    const char* Name;
    const char* Item;
    std::string Path;
    std::string Caption;
    std::string Suggested;
    std::string Expected;
};

const SaveCase kSaves[] = {
    {"Document", "SaveDocument1", "/dir/page.html?x=1", "Save document as", "page.html", kBody},
    {"DocumentWithoutAName", "SaveDocument1", "/dir/", "Save document as", "document", kBody},
    {"HeaderLines", "SaveHeaders1", "/", "Save header lines as", "headers.txt", kHead},
};

class SaveItemTest : public SaveTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveItemTest, WritesTheBytesExactlyAsTheyCame) {
    const SaveCase& C = GetParam();
    ASSERT_EQ(kBody.size(), 14u);
    Fetch(kHead + kBody, C.Path);
    Answer = Folder() + "saved.bin";
    Find<QAction>(C.Item)->trigger();

    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_EQ(Asked[0].first, C.Caption);
    EXPECT_EQ(Asked[0].second, C.Suggested);
    EXPECT_TRUE(ReadAll(Answer) == C.Expected) << ReadAll(Answer);
    EXPECT_TRUE(ErrorBox.Texts.empty());
}

INSTANTIATE_TEST_SUITE_P(Items, SaveItemTest, ::testing::ValuesIn(kSaves),
                         [](const ::testing::TestParamInfo<SaveCase>& Info) {
                             return std::string(Info.param.Name);
                         });

TEST_F(SaveTest, CtrlSSavesTheDocumentAndReplacesAnOlderFile) {
    Fetch(kHead + kBody);
    Answer = Folder() + "doc.bin";
    WriteAll(Answer, std::string(100, 'o'));
    QApplication::setActiveWindow(Form.get());
    QTest::keyClick(Form.get(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_EQ(Asked[0].first, "Save document as");
    EXPECT_TRUE(ReadAll(Answer) == kBody);
}

TEST_F(SaveTest, ACancelledDialogWritesNothing) {
    Fetch(kHead + kBody);
    Answer.clear();
    const QStringList Before = Entries(Folder());
    Find<QAction>("SaveDocument1")->trigger();
    Find<QAction>("SaveHeaders1")->trigger();
    EXPECT_EQ(Asked.size(), 2u);
    EXPECT_EQ(Entries(Folder()), Before);
    EXPECT_TRUE(ErrorBox.Texts.empty());
    EXPECT_EQ(StatusText(), "Done");
}

TEST_F(SaveTest, AReadOnlyFolderIsRefusedWithTheFilesName) {
    Fetch(kHead + kBody);
    const std::string Locked = Folder() + "locked";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(Locked)));
    ASSERT_EQ(chmod(Locked.c_str(), 0555), 0);
    Answer = Locked + "/page.html";
    {
        FilePermissionsApply Permissions;
        ASSERT_TRUE(Permissions.Applied());
        Find<QAction>("SaveDocument1")->trigger();
    }
    chmod(Locked.c_str(), 0755);

    ASSERT_EQ(ErrorBox.Texts.size(), 1u);
    EXPECT_EQ(ErrorBox.Texts[0].rfind("Cannot save " + Answer + ": ", 0), 0u) << ErrorBox.Texts[0];
    EXPECT_EQ(ErrorBox.Captions[0], Application::Title);
    EXPECT_TRUE(Entries(Locked).isEmpty());
    // The status line keeps what it said.
    EXPECT_EQ(StatusText(), "Done");
}

TEST_F(SaveTest, AWriteThatFailsPartWayLeavesTheOldFileWhole) {
    const std::string Big(4096, 'x');
    Fetch("HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n" + Big);
    Answer = Folder() + "kept.html";
    WriteAll(Answer, "the old file");
    const QStringList Before = Entries(Folder());
    {
        // Files of this process may not grow past 1 kB meanwhile.
        FileSizeLimit Limit(1024);
        ASSERT_TRUE(Limit.Applied());
        Find<QAction>("SaveDocument1")->trigger();
    }
    ASSERT_EQ(ErrorBox.Texts.size(), 1u);
    EXPECT_EQ(ErrorBox.Texts[0].rfind("Cannot save " + Answer + ": ", 0), 0u) << ErrorBox.Texts[0];
    EXPECT_EQ(ReadAll(Answer), "the old file");
    // No temporary file is left behind.
    EXPECT_EQ(Entries(Folder()), Before);
}

// A body of several 64 KiB pieces and a bit, each byte telling its offset
// apart from the same offset in another piece, so a lost, repeated or
// misplaced piece shows. The file may grow without a limit, or up to one
// inside the second piece (a short write), or up to one at the end of the
// second piece (the third fails outright).
struct PieceCase {
    const char* Name;
    rlim_t Limit; // 0: none
};

const PieceCase kPieces[] = {
    {"NoLimit", 0},
    {"LimitInsideAPiece", 100 * 1024},
    {"LimitAtAPiecesEnd", 2 * 64 * 1024},
};

class SavePiecesTest : public SaveTest, public ::testing::WithParamInterface<PieceCase> {};

TEST_P(SavePiecesTest, ALargeBodyIsSavedWholeOrNotAtAll) {
    const PieceCase& C = GetParam();
    std::string Body(3 * 64 * 1024 + 5, '\0');
    for (std::size_t I = 0; I < Body.size(); ++I)
        Body[I] = static_cast<char>((I * 7 + I / 65536 * 3) % 251);
    Fetch("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body);
    Answer = Folder() + "large.bin";
    WriteAll(Answer, "the old file");
    const QStringList Before = Entries(Folder());
    if (C.Limit == 0) {
        Find<QAction>("SaveDocument1")->trigger();
        EXPECT_TRUE(ErrorBox.Texts.empty());
        EXPECT_TRUE(ReadAll(Answer) == Body);
        return;
    }
    {
        FileSizeLimit Limit(C.Limit);
        ASSERT_TRUE(Limit.Applied());
        Find<QAction>("SaveDocument1")->trigger();
    }
    ASSERT_EQ(ErrorBox.Texts.size(), 1u);
    // The reason is the file's own (the size limit), not an unknown error.
    EXPECT_EQ(ErrorBox.Texts[0], "Cannot save " + Answer + ": " + std::strerror(EFBIG));
    EXPECT_EQ(ReadAll(Answer), "the old file");
    EXPECT_EQ(Entries(Folder()), Before);
}

INSTANTIATE_TEST_SUITE_P(Pieces, SavePiecesTest, ::testing::ValuesIn(kPieces),
                         [](const ::testing::TestParamInfo<PieceCase>& Info) {
                             return std::string(Info.param.Name);
                         });

// A declared charset picks the document's view; what is saved stays the
// bytes as they came, whichever view shows them.
struct CharsetCase {
    const char* Name;
    std::string ContentType; // empty: no Content-Type line
    bool Before;
    bool After;
};

const CharsetCase kCharsets[] = {
    {"Utf8", "text/html; charset=utf-8", false, true},
    {"QuotedCapitals", "text/plain; Charset=\"UTF-8\"", false, true},
    {"OtherCharset", "text/html; charset=iso-8859-1", true, false},
    {"NoCharsetKeepsUtf8", "text/html", true, true},
    {"NoContentTypeKeepsLatin1", "", false, false},
};

class CharsetViewTest : public SaveTest, public ::testing::WithParamInterface<CharsetCase> {};

TEST_P(CharsetViewTest, TheDeclaredCharsetPicksTheViewAndTheSavedBytesStayExact) {
    const CharsetCase& C = GetParam();
    auto* reDoc = Find<TTextPane>("reDoc");
    reDoc->SetUtf8(C.Before);
    const std::string Body = "caf\xc3\xa9 \xe9\x80!";
    const std::string Type = C.ContentType.empty() ? "" : "Content-Type: " + C.ContentType + "\r\n";
    Fetch("HTTP/1.1 200 OK\r\n" + Type + "Content-Length: 9\r\n\r\n" + Body);
    EXPECT_EQ(reDoc->IsUtf8(), C.After);
    EXPECT_EQ(reDoc->Text(), Body);
    // What is copied is the text as the view reads it.
    reDoc->SelectAll();
    reDoc->Copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              C.After ? QString::fromUtf8("caf\xc3\xa9 \xef\xbf\xbd!")
                      : QString::fromLatin1(Body.data(), static_cast<qsizetype>(Body.size())));
    Answer = Folder() + "body.bin";
    Find<QAction>("SaveDocument1")->trigger();
    EXPECT_TRUE(ReadAll(Answer) == Body);
}

INSTANTIATE_TEST_SUITE_P(Charsets, CharsetViewTest, ::testing::ValuesIn(kCharsets),
                         [](const ::testing::TestParamInfo<CharsetCase>& Info) {
                             return std::string(Info.param.Name);
                         });

TEST_F(SaveTest, EachPanesContextMenuSavesWhatItShows) {
    Fetch(kHead + kBody);
    const struct {
        const char* Pane;
        const char* Command;
        std::string Expected;
    } Cases[] = {{"reDoc", "SaveDocument1", kBody}, {"reHeader", "SaveHeaders1", kHead}};
    for (const auto& C : Cases) {
        auto* Pane = Find<TTextPane>(C.Pane);
        Answer = Folder() + C.Pane + ".bin";
        QTimer::singleShot(0, [&] {
            QWidget* Popup = QApplication::activePopupWidget();
            ASSERT_NE(Popup, nullptr);
            QAction* Command = nullptr;
            for (QAction* A : Popup->actions())
                if (A->objectName() == QLatin1String(C.Command)) Command = A;
            Popup->close();
            ASSERT_NE(Command, nullptr) << C.Pane;
            Command->trigger();
        });
        QContextMenuEvent Event(QContextMenuEvent::Mouse, QPoint(10, 10),
                                Pane->viewport()->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(Pane->viewport(), &Event);
        EXPECT_TRUE(ReadAll(Answer) == C.Expected) << C.Pane;
    }
}

// What each state of the window leaves to save, in the order the rows run
// in one window: a later request first takes away what an earlier one left.
// Response empty: the connection is refused.
struct SavableCase {
    const char* Name;
    const char* Method;
    std::string Response;
    const char* Enabled;
};

const SavableCase kSavable[] = {
    {"a 200 with a body", "GET", kHead + kBody, "SaveDocument1 SaveHeaders1"},
    {"a refused connection", "GET", "", ""},
    {"a gzip body", "GET",
     "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
         std::to_string(Gzip("hello").size()) + "\r\n\r\n" + Gzip("hello"),
     "SaveDocument1 SaveHeaders1 SaveDecoded1"},
    {"HEAD", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 14\r\n\r\n", "SaveHeaders1"},
    {"a body that breaks off", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
     "SaveDocument1 SaveHeaders1"},
    {"a 204 without a body", "GET", "HTTP/1.1 204 No Content\r\n\r\n", "SaveHeaders1"},
    {"an empty body", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "SaveHeaders1"},
};

TEST_F(SaveTest, TheSaveCommandsAreEnabledWhileThereIsSomethingToSave) {
    EXPECT_EQ(Enabled(), "") << "a fresh window";
    // Asked for while disabled, by the menu, the context menu or Ctrl+S,
    // they do nothing.
    QApplication::setActiveWindow(Form.get());
    QTest::keyClick(Form.get(), Qt::Key_S, Qt::ControlModifier);
    for (const char* Name : {"SaveDocument1", "SaveHeaders1", "SaveDecoded1"})
        Find<QAction>(Name)->trigger();
    EXPECT_TRUE(Asked.empty());

    // While a request runs, from its connect on.
    std::vector<std::string> WhileRunning;
    QObject::connect(Find<QStatusBar>("sbStatus"), &QStatusBar::messageChanged, Form.get(),
                     [&](const QString& Text) {
                         if (Text.startsWith(QStringLiteral("Connecting to ")))
                             WhileRunning.push_back(Enabled());
                     });
    const int Closed = ombrel::test::ClosedLoopbackPort();
    for (const SavableCase& C : kSavable) {
        SCOPED_TRACE(C.Name);
        WhileRunning.clear();
        MethodList()->setEditText(QString::fromLatin1(C.Method));
        QueryEdit()->setText(QString());
        if (C.Response.empty()) {
            URLEdit()->setText(QStringLiteral("127.0.0.1:%1/").arg(Closed));
        } else {
            Server.AddConnection(Script().ReadUntil("\r\n\r\n").Send(C.Response).Close());
            URLEdit()->setText(QString::fromStdString(ServerURL("/")));
        }
        GoButton()->click();
        EXPECT_EQ(WhileRunning, std::vector<std::string>{""});
        EXPECT_EQ(Enabled(), C.Enabled) << StatusText();
    }
}

// A save says on the status line how many bytes went to which file.
struct SaidCase {
    const char* Name;
    std::string Response;
    const char* Item;
    const char* File;
    std::string Saved;
    std::string Count;
};

const std::string k1234(1234, 'x');
const std::string kOkHead = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n";

const SaidCase kSaid[] = {
    {"a document", "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n" + k1234, "SaveDocument1",
     "page.html", k1234, "1,234 bytes"},
    {"one byte", kOkHead + "z", "SaveDocument1", "one", "z", "1 byte"},
    {"the header lines", kOkHead + "z", "SaveHeaders1", "headers.txt", kOkHead, "38 bytes"},
    {"the decoded document",
     "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
         std::to_string(Gzip(k1234).size()) + "\r\n\r\n" + Gzip(k1234),
     "SaveDecoded1",
     "d\xc3\xa9"
     "cod\xc3\xa9.txt",
     k1234, "1,234 decoded bytes"},
    // Ctrl+S saves what the pane shows: the decoded body; as received, the
    // bytes that came.
    {"what the pane shows, decoded",
     "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
         std::to_string(Gzip(k1234).size()) + "\r\n\r\n" + Gzip(k1234),
     "SaveDocument1", "shown.txt", k1234, "1,234 decoded bytes"},
    {"the decoded document as received",
     "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
         std::to_string(Gzip(k1234).size()) + "\r\n\r\n" + Gzip(k1234),
     "SaveReceived1", "received.gz", Gzip(k1234), std::to_string(Gzip(k1234).size()) + " bytes"},
};

TEST_F(SaveTest, ASaveSaysOnTheStatusLineWhatWasWrittenWhere) {
    for (const SaidCase& C : kSaid) {
        SCOPED_TRACE(C.Name);
        Fetch(C.Response);
        Answer = Folder() + C.File;
        Find<QAction>(C.Item)->trigger();
        EXPECT_TRUE(ReadAll(Answer) == C.Saved);
        EXPECT_EQ(StatusText(), "Saved " + C.Count + " to " + Answer);
        EXPECT_TRUE(ErrorBox.Texts.empty());
    }
}
