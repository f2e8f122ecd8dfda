// The main window's curl import: a command from the clipboard fills the
// method, the URL, the header lines and the body, the status line says what
// came of it, and Go then sends what the command asked for. A paste of a
// command into the URL edit imports it too.
#include "tests/app/UtamaTest.h"

#include "app/RequestPanel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QTest>

#include <chrono>
#include <string>

using ombrel::test::Script;

namespace {

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
constexpr std::chrono::seconds kLimit{10};

// Every "{URL}" in Text replaced by URL.
std::string WithURL(std::string Text, const std::string& URL) {
    // The search starts from the front again after each replacement, so URL must not itself
    // contain {URL}, or the loop would not end. 5 is the length of the mark.
    for (std::size_t At = Text.find("{URL}"); At != std::string::npos; At = Text.find("{URL}"))
        Text.replace(At, 5, URL);
    return Text;
}

// One command with what has to follow from it at both ends: the inputs and the status text after
// the import, and the bytes on the wire after Go. The expected URL and Status may contain {URL}
// too, and are expanded before they are compared.
struct ImportCase {
    const char* Name;
    // The clipboard's text; {URL} stands for the scripted server's address,
    // {DIR} for the test's folder.
    std::string Command;
    std::string Method;
    std::string URL;
    std::string HeaderText;
    // The body as sent. It is expected in the body edit or, when BodyFile is named, in that file
    // with the edit left empty.
    std::string BodyText;
    // A body file's name in the test's folder, written with BodyText.
    std::string BodyFile;
    std::string Status;
    // Go sends this request line.
    std::string RequestLine;
};

// Several cases turn on one detail of curl's options: --data-raw keeps the @ that -d would take
// for a file name, repeated -d parts are joined with &, and the form Content-Type is added just
// where the command gives none, so PutJson keeps its own. The cases with settings flags rely on
// the client's starting settings: a flag that asks for something else is named in the status text
// as not applied.
const ImportCase kImports[] = {
    {"GetWithHeaders", "curl -H 'Accept: text/plain' -H 'X-Trace: 7' '{URL}/a?b=1'", "GET",
     "{URL}/a?b=1", "Accept: text/plain\nX-Trace: 7", "", "",
     "Imported the curl command (GET {URL}/a?b=1)", "GET /a?b=1 HTTP/1.1"},
    {"PostDataRaw", "  curl {URL}/form --data-raw 'a=1&b=@x'", "POST", "{URL}/form",
     "Content-Type: application/x-www-form-urlencoded", "a=1&b=@x", "",
     "Imported the curl command (POST {URL}/form)", "POST /form HTTP/1.1"},
    {"DataJoined", "curl -da=1 -d b=2 {URL}/join", "POST", "{URL}/join",
     "Content-Type: application/x-www-form-urlencoded", "a=1&b=2", "",
     "Imported the curl command (POST {URL}/join)", "POST /join HTTP/1.1"},
    {"DataBinaryFile", "curl --data-binary @{DIR}body.bin {URL}/up", "POST", "{URL}/up",
     "Content-Type: application/x-www-form-urlencoded", "line 1\r\nline 2\n", "body.bin",
     "Imported the curl command (POST {URL}/up)", "POST /up HTTP/1.1"},
    {"PutJson",
     "curl -X PUT {URL}/j \\\n  -H 'Content-Type: application/json' \\\n  -d '{\"a\": 1}'", "PUT",
     "{URL}/j", "Content-Type: application/json", "{\"a\": 1}", "",
     "Imported the curl command (PUT {URL}/j)", "PUT /j HTTP/1.1"},
    {"UserPassword", "curl -u user:pass {URL}/private", "GET", "{URL}/private",
     "Authorization: Basic dXNlcjpwYXNz", "", "", "Imported the curl command (GET {URL}/private)",
     "GET /private HTTP/1.1"},
    {"VariableLeftAsWritten", "curl -s -H \"Authorization: Bearer $TOKEN\" {URL}/me", "GET",
     "{URL}/me", "Authorization: Bearer $TOKEN", "", "",
     "Imported the curl command (GET {URL}/me); ignored: -s; $TOKEN left as written",
     "GET /me HTTP/1.1"},
    {"SettingsFlagsNotApplied", "curl -k -L -x proxy.corvane.example:3128 {URL}/s", "GET",
     "{URL}/s", "", "", "",
     "Imported the curl command (GET {URL}/s); not applied: -k (verification stays on), -L "
     "(redirects are not followed), -x proxy.corvane.example:3128",
     "GET /s HTTP/1.1"},
    {"HttpVersionNotApplied", "curl --http2-prior-knowledge {URL}/v", "GET", "{URL}/v", "", "", "",
     "Imported the curl command (GET {URL}/v); not applied: --http2-prior-knowledge (HTTP/1.1 is "
     "spoken)",
     "GET /v HTTP/1.1"},
    {"HttpVersionAsTheSettingSpeaks", "curl --http1.1 {URL}/w", "GET", "{URL}/w", "", "", "",
     "Imported the curl command (GET {URL}/w)", "GET /w HTTP/1.1"},
};

} // namespace

class MainFormCurlImportTest : public MainFormServerTest {
protected:
    TRequestPanel* Panel() const { return Find<TRequestPanel>("Panel3"); }
    QAction* ImportItem() const { return Find<QAction>("ImportCurl1"); }
    std::string Headers() const { return Panel()->HeaderLinesEdit->Bytes(); }
    std::string Body() const { return Panel()->BodyEdit->Bytes(); }
    // The text is taken as UTF-8 up to its first null, so bytes outside UTF-8 have to be written
    // as escapes in the command or put in a file.
    void Clip(const std::string& Text) const {
        QGuiApplication::clipboard()->setText(QString::fromUtf8(Text.c_str()));
    }
    // Something in every input, to see what an import replaces.
    void FillInputs() const {
        MethodList()->setCurrentIndex(0);
        QueryEdit()->setText(QStringLiteral("q=1"));
        URLEdit()->setText(QStringLiteral("old.corvane.example/x"));
        // A body file set by an earlier import, as in DataBinaryFile, would otherwise last into
        // the next case.
        Panel()->SetBodyFile("");
        Panel()->HeaderLinesEdit->SetBytes("X-Old: 1");
        Panel()->BodyEdit->SetBytes("old body");
    }
};

TEST_F(MainFormCurlImportTest, ACommandFillsTheInputsAndGoSendsIt) {
    const std::string URL = "http://" + ServerURL("");
    for (const ImportCase& C : kImports) {
        SCOPED_TRACE(C.Name);
        FillInputs();
        std::string BodyPath;
        if (!C.BodyFile.empty()) {
            BodyPath = Folder() + C.BodyFile;
            ombrel::test::WriteAll(BodyPath, C.BodyText);
        }
        std::string Command = WithURL(C.Command, URL);
        if (const std::size_t At = Command.find("{DIR}"); At != std::string::npos)
            Command.replace(At, 5, Folder());
        Clip(Command);
        ImportItem()->trigger();

        EXPECT_EQ(StatusText(), WithURL(C.Status, URL));
        EXPECT_EQ(MethodList()->currentText().toStdString(), C.Method);
        EXPECT_EQ(URLEdit()->text().toStdString(), WithURL(C.URL, URL));
        // The command's query stays in its URL, as ?b=1 does in GetWithHeaders, so the query edit
        // has to be emptied of the old q=1.
        EXPECT_EQ(QueryEdit()->text().toStdString(), "");
        EXPECT_EQ(Headers(), C.HeaderText);
        EXPECT_EQ(Panel()->BodyFile(), BodyPath);
        EXPECT_EQ(Body(), BodyPath.empty() ? C.BodyText : "");
        // Nothing is claimed for the panel when the command has neither header lines nor a body,
        // as an earlier case may have left it open.
        const bool Unfolded = !C.HeaderText.empty() || !C.BodyText.empty();
        if (Unfolded) {
            EXPECT_TRUE(Panel()->isVisible());
        }

        // Go sends the method, the target, the header lines and the body.
        const std::size_t Index = Server.Connections();
        // The server reads the whole body before it answers, so Received() below holds it to the
        // last byte. For a command without a body ReadBytes gets 0.
        Server.AddConnection(
            Script().ReadUntil("\r\n\r\n").ReadBytes(C.BodyText.size()).Send(kOk).Close());
        GoButton()->click();
        ASSERT_TRUE(Server.WaitForFinished(Index, kLimit));
        const std::string Wire = Server.Received(Index);
        // Steps over the four bytes that end the head. Head keeps them, so even the last header
        // line is followed by CR LF, which the search below needs.
        const std::size_t BodyAt = Wire.find("\r\n\r\n") + 4;
        const std::string Head = Wire.substr(0, BodyAt);
        EXPECT_EQ(Head.substr(0, Head.find("\r\n")), C.RequestLine);
        std::size_t From = 0;
        // Walks the lines without needing a line feed at the end. For GetWithHeaders the first
        // line is bytes 0 to 17 and From becomes 19; the second ends at the size, 29, so From
        // becomes 30 and the loop stops.
        while (From < C.HeaderText.size()) {
            std::size_t End = C.HeaderText.find('\n', From);
            if (End == std::string::npos) End = C.HeaderText.size();
            const std::string Line = C.HeaderText.substr(From, End - From);
            // With CR LF on both sides the whole line has to match, not a part of a longer one.
            EXPECT_NE(Head.find("\r\n" + Line + "\r\n"), std::string::npos) << Line << "\n" << Head;
            From = End + 1;
        }
        EXPECT_EQ(Wire.substr(BodyAt), C.BodyText);
        if (!C.BodyText.empty()) {
            const std::string Length = std::to_string(C.BodyText.size());
            EXPECT_NE(Head.find("\r\nContent-Length: " + Length + "\r\n"), std::string::npos)
                << Head;
        }
    }
}

// The HTTP version a command asks for is named where the setting has the
// client speak otherwise to the command's URL, with what it speaks.
TEST_F(MainFormCurlImportTest, AnHttpVersionTheSettingSpeaksOtherwiseIsNamed) {
    struct VersionCase {
        TmsHttpVersion Setting;
        const char* Command;
        // What the status line says after the command's request, or empty.
        const char* NotApplied;
    };
    using V = TmsHttpVersion;
    // The answer depends on the setting and the URL's scheme together. With Http2WhenOffered,
    // --http2 goes without remark for an https URL but is named for an http one, where HTTP/1.1 is
    // spoken.
    const VersionCase Cases[] = {
        {V::Http2WhenOffered, "curl --http2 https://a.corvane.example/", ""},
        {V::Http2WhenOffered, "curl --http2-prior-knowledge https://a.corvane.example/", ""},
        {V::Http2WhenOffered, "curl --http1.1 https://a.corvane.example/",
         "--http1.1 (HTTP/2 is offered)"},
        {V::Http2WhenOffered, "curl --http3 https://a.corvane.example/",
         "--http3 (HTTP/2 is offered)"},
        {V::Http2WhenOffered, "curl --http2 http://a.corvane.example/",
         "--http2 (HTTP/1.1 is spoken)"},
        {V::Http2WhenOffered, "curl --http1.0 http://a.corvane.example/",
         "--http1.0 (HTTP/1.1 is spoken)"},
        {V::Http1Only, "curl --http1.1 https://a.corvane.example/", ""},
        {V::Http1Only, "curl --http2 https://a.corvane.example/", "--http2 (HTTP/1.1 only is set)"},
        {V::Http1Only, "curl --http2-prior-knowledge http://a.corvane.example/",
         "--http2-prior-knowledge (HTTP/1.1 only is set)"},
        {V::Http2PriorKnowledge, "curl --http2-prior-knowledge http://a.corvane.example/", ""},
        {V::Http2PriorKnowledge, "curl --http1.1 http://a.corvane.example/",
         "--http1.1 (HTTP/2 with prior knowledge is set)"},
        // A command that names no version asks for nothing.
        {V::Http1Only, "curl https://a.corvane.example/", ""},
        {V::Http2PriorKnowledge, "curl http://a.corvane.example/", ""},
    };
    for (const VersionCase& C : Cases) {
        SCOPED_TRACE(C.Command);
        // Set before the import, because the status text compares the command with the setting at
        // that moment. Go is not clicked in this test, so no server has to answer at these
        // addresses.
        Form->HttpClient().SetHttpVersion(C.Setting);
        Clip(C.Command);
        ImportItem()->trigger();
        const std::string URL =
            std::string(C.Command).substr(std::string(C.Command).rfind(' ') + 1);
        const std::string Imported = "Imported the curl command (GET " + URL + ")";
        // An empty NotApplied begins with the null character, and then the status text must end
        // after the closing bracket.
        EXPECT_EQ(StatusText(),
                  *C.NotApplied ? Imported + "; not applied: " + C.NotApplied : Imported);
    }
}

// An empty Status leaves the wording open: the text is checked just for being there and for not
// claiming an import.
struct RefusedCase {
    const char* Name;
    std::string Command;
    std::string Status;
};

TEST_F(MainFormCurlImportTest, ACommandThatCannotBeReadChangesNothing) {
    // In BodyNotText the clipboard holds the escapes as plain characters. The bytes FF and FE,
    // which cannot occur in UTF-8, come into being when the quoted part is read.
    const RefusedCase Cases[] = {
        {"QuoteLeftOpen", "curl 'http://a.corvane.example/", ""},
        {"FormUpload", "curl -F a=b http://a.corvane.example/", ""},
        {"NoCommand", "ls -l", ""},
        {"Empty", "  ", "The clipboard holds no curl command to import"},
        {"BodyNotText", "curl --data-binary $'\\xff\\xfe' http://a.corvane.example/",
         "The curl command was not imported: its body is not UTF-8 text"},
    };
    for (const RefusedCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        FillInputs();
        Clip(C.Command);
        ImportItem()->trigger();
        if (C.Status.empty()) {
            // The parser's own message, naming what is wrong.
            EXPECT_FALSE(StatusText().empty());
            EXPECT_EQ(StatusText().find("Imported"), std::string::npos) << StatusText();
        } else {
            EXPECT_EQ(StatusText(), C.Status);
        }
        EXPECT_EQ(MethodList()->currentText().toStdString(), "GET");
        EXPECT_EQ(QueryEdit()->text().toStdString(), "q=1");
        EXPECT_EQ(URLEdit()->text().toStdString(), "old.corvane.example/x");
        EXPECT_EQ(Headers(), "X-Old: 1");
        EXPECT_EQ(Body(), "old body");
        EXPECT_TRUE(ErrorBox.Texts.empty());
    }
}

TEST_F(MainFormCurlImportTest, TheMenuItemIsCtrlShiftV) {
    EXPECT_EQ(ImportItem()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
    FillInputs();
    Clip("curl -X DELETE http://a.corvane.example/item/3");
    URLEdit()->setFocus();
    // Shortcuts are matched for the active window, so it is made active before the keys are sent.
    QApplication::setActiveWindow(Form.get());
    QTest::keyClick(Form.get(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(MethodList()->currentText().toStdString(), "DELETE");
    EXPECT_EQ(URLEdit()->text().toStdString(), "http://a.corvane.example/item/3");
}

TEST_F(MainFormCurlImportTest, PastingACommandIntoTheURLEditImportsIt) {
    struct PasteCase {
        const char* Name;
        std::string Clipboard;
        std::string URL;
        std::string Method;
    };
    // White space before curl is skipped. PlainAddress has the word further on and CurlAlone has
    // nothing after it, so both stay text, and the method remains the GET that FillInputs set.
    const PasteCase Cases[] = {
        {"Command", " \tcurl -X PATCH http://a.corvane.example/p", "http://a.corvane.example/p",
         "PATCH"},
        // Anything else is pasted as text.
        {"PlainAddress", "b.corvane.example/curl x", "b.corvane.example/curl x", "GET"},
        {"CurlAlone", "curl", "curl", "GET"},
    };
    for (const PasteCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        FillInputs();
        Clip(C.Clipboard);
        // Emptied first, so that a text paste leaves the clipboard's text alone in the edit and
        // the comparison can be exact.
        URLEdit()->clear();
        URLEdit()->setFocus();
        QTest::keySequence(URLEdit(), QKeySequence::Paste);
        EXPECT_EQ(URLEdit()->text().toStdString(), C.URL);
        EXPECT_EQ(MethodList()->currentText().toStdString(), C.Method);
    }
}

TEST_F(MainFormCurlImportTest, TheURLEditsMenuPasteImportsACommand) {
    FillInputs();
    Clip("curl -X OPTIONS http://a.corvane.example/o");
    QContextMenuEvent Event(QContextMenuEvent::Keyboard, QPoint(5, 5),
                            URLEdit()->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(URLEdit(), &Event);
    QAction* Paste = nullptr;
    // The menu is not handed back to the sender of the event, so it is looked for among the
    // visible top-level widgets. This depends on sendEvent returning with the menu still open.
    for (QWidget* Top : QApplication::topLevelWidgets())
        if (auto* Menu = qobject_cast<QMenu*>(Top); Menu && Menu->isVisible())
            for (QAction* Item : Menu->actions())
                if (IsPasteItem(*Item)) Paste = Item;
    ASSERT_NE(Paste, nullptr);
    Paste->trigger();
    EXPECT_EQ(MethodList()->currentText().toStdString(), "OPTIONS");
    EXPECT_EQ(URLEdit()->text().toStdString(), "http://a.corvane.example/o");
    EXPECT_EQ(StatusText(), "Imported the curl command (OPTIONS http://a.corvane.example/o)");
}

// A lone --data-binary file is kept as a body file, as DataBinaryFile above shows. Here the bytes
// have to be changed or joined to others, so they go into the body edit as text and BodyFile()
// stays empty.
TEST_F(MainFormCurlImportTest, ABodyMadeOfFilesIsReadAtTheImport) {
    struct FileBodyCase {
        const char* Name;
        std::string Command; // {DIR}: the test's folder
        std::string FileBytes;
        // The body edit's text, or, when empty, Refused is the status text's start.
        std::string Body;
        std::string Refused;
    };
    // For -d the line ends are taken out, so a=1, CR LF, b=2, LF becomes a=1b=2. For
    // --data-urlencode the name before @ gets an equals sign, the space becomes + and & becomes
    // %26. The bytes of NotText are given with their length, 3, because the null among them would
    // end a plain literal early.
    const FileBodyCase Cases[] = {
        {"LinesCut", "curl -d @{DIR}f.txt http://a.corvane.example/", "a=1\r\nb=2\n", "a=1b=2", ""},
        {"UrlEncoded", "curl --data-urlencode n@{DIR}f.txt http://a.corvane.example/", "a b&c",
         "n=a+b%26c", ""},
        {"NotText", "curl --data-binary @{DIR}f.txt -d x=1 http://a.corvane.example/",
         std::string("\xff\x00\x01", 3), "",
         "The curl command was not imported: its body is not UTF-8 text"},
    };
    for (const FileBodyCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        FillInputs();
        ombrel::test::WriteAll(Folder() + "f.txt", C.FileBytes);
        std::string Command = C.Command;
        // The commands here must contain {DIR}: replace() throws when given the position of a
        // failed find.
        Command.replace(Command.find("{DIR}"), 5, Folder());
        Clip(Command);
        ImportItem()->trigger();
        if (C.Refused.empty()) {
            EXPECT_EQ(StatusText(), "Imported the curl command (POST http://a.corvane.example/)");
            EXPECT_EQ(Body(), C.Body);
            EXPECT_EQ(Panel()->BodyFile(), "");
        } else {
            EXPECT_EQ(StatusText(), C.Refused);
            EXPECT_EQ(Body(), "old body");
        }
    }
    // A file that cannot be read is named, and nothing changes.
    FillInputs();
    Clip("curl -d @" + Folder() + "missing.txt http://a.corvane.example/");
    ImportItem()->trigger();
    EXPECT_NE(StatusText().find("missing.txt"), std::string::npos) << StatusText();
    EXPECT_EQ(Body(), "old body");
    EXPECT_EQ(URLEdit()->text().toStdString(), "old.corvane.example/x");
}

// A flag is named when it asks for something the settings do not already do, so the three settings
// are first brought in line with the command.
TEST_F(MainFormCurlImportTest, FlagsTheSettingsAlreadyMatchAreNotNamed) {
    Form->HttpClient().SetVerifyCertificates(false);
    Form->HttpClient().SetFollowRedirects(true);
    Form->HttpClient().SetProxy(ShortString("proxy.corvane.example:3128"));
    Clip("curl -k -L -x proxy.corvane.example:3128 http://a.corvane.example/");
    ImportItem()->trigger();
    EXPECT_EQ(StatusText(), "Imported the curl command (GET http://a.corvane.example/)");
    // Now just the proxy differs, and the clipboard still holds the command. The second import
    // shows that the flags are compared one by one: -k and -L remain unnamed.
    Form->HttpClient().SetProxy(ShortString("other.corvane.example:8080"));
    ImportItem()->trigger();
    EXPECT_EQ(StatusText(), "Imported the curl command (GET http://a.corvane.example/); not "
                            "applied: -x proxy.corvane.example:3128");
}
