// The main window's method list, request header lines and body: the bytes a
// request sends for each, what is refused before any connect, the body from
// a file, the keys of the new edits, what the Last request window shows, and
// the settings that keep them.
#include "tests/app/UtamaTest.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"

#include "app/RequestPanel.h"
#include "app/RequestTrace.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QSplitter>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using ombrel::test::Script;

namespace {

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

QString Utf8(const std::string& Bytes) {
    return QString::fromUtf8(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
}

} // namespace

class MainFormAnyRequestTest : public MainFormServerTest {
protected:
    void SetUp() override {
        MainFormServerTest::SetUp();
        ASSERT_TRUE(ErrorBox.Texts.empty());
    }
    void TearDown() override {
        SetOpenPathPrompt({});
        MainFormServerTest::TearDown();
    }

    TRequestPanel* Panel() const { return Find<TRequestPanel>("Panel3"); }
    TRequestEdit* HeaderEdit() const { return Find<TRequestEdit>("mRequestHeaders"); }
    TRequestEdit* BodyEdit() const { return Find<TRequestEdit>("mRequestBody"); }

    // Types the method (an item's text selects the item) and the rest, and
    // presses Go; returns when Go has ended.
    void Go(const std::string& Method, const std::string& Query, const std::string& Path,
            const std::string& Lines = "", const std::string& Body = "") {
        MethodList()->setEditText(Utf8(Method));
        QueryEdit()->setText(Utf8(Query));
        URLEdit()->setText(Utf8(ServerURL(Path)));
        HeaderEdit()->setPlainText(Utf8(Lines));
        BodyEdit()->setPlainText(Utf8(Body));
        // On failure ASSERT returns from this helper only; the calling test goes on, and its own
        // checks then run against a request that was not made.
        ASSERT_TRUE(GoButton()->isEnabled());
        GoButton()->click();
    }

    // Text with the server's port, after a ":", written as {port}.
    std::string WithPortMarked(std::string Text) const {
        const std::string Port = ":" + std::to_string(Server.Port());
        for (auto At = Text.find(Port); At != std::string::npos; At = Text.find(Port, At))
            Text.replace(At + 1, Port.size() - 1, "{port}");
        return Text;
    }
};

// One row of the table: what is typed, and what must come of it. BodyBytes is the number of body
// bytes the server waits for after the blank line, so it has to agree with the end of Expected:
// too high, and the script waits for bytes that do not come. Status stands last with a default, so
// only rows with another outcome spell it out.
struct WindowRequestCase {
    const char* Name;
    std::string Method, Query, Lines, Body;
    std::size_t BodyBytes;
    std::string Expected;
    std::string Status = "Done";
};

const std::string kHost = "Host: 127.0.0.1:{port}\r\nAccept: */*\r\n";
const std::string kAgent = "User-Agent: Corvane Ombrel/1.00.win32\r\n";
const std::string kForm = "Content-Type: application/x-www-form-urlencoded\r\n";
// Ends the head, blank line included. A typed header the program does not set itself goes after
// Connection, so rows with such a line write "Connection: close" out and put the blank line after
// their own header.
const std::string kClose = "Connection: close\r\n\r\n";

const std::vector<WindowRequestCase>& WindowRequestCases() {
    static const std::vector<WindowRequestCase> Cases = {
        // With the new controls empty, the bytes of before.
        {"empty controls: GET", "GET", "a=1", "", "", 0,
         "GET /x?a=1 HTTP/1.1\r\n" + kHost + kAgent + kClose},
        {"empty controls: POST sends the query string as its form", "POST", "a=1&b=2", "", "", 7,
         "POST /x HTTP/1.1\r\n" + kHost + kForm + kAgent + "Content-Length: 7\r\n" + kClose +
             "a=1&b=2"},
        {"empty controls: HEAD", "HEAD", "", "", "", 0,
         "HEAD /x HTTP/1.1\r\n" + kHost + kAgent + kClose},
        {"PUT of JSON: its type in place, the query in the URL", "PUT", "v=2",
         "Content-Type: application/json\n\nAccept: application/json",
         "{\"name\": \"caf\xc3\xa9\"}", 17,
         "PUT /x?v=2 HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept: application/json\r\n"
         "Content-Type: application/json\r\n" +
             kAgent + "Content-Length: 17\r\n" + kClose + "{\"name\": \"caf\xc3\xa9\"}"},
        // A typed JSON document goes as JSON when no line names a type.
        {"POST of a JSON object: its type is JSON", "POST", "", "", " {\"a\": [1, 2]}\n", 15,
         "POST /x HTTP/1.1\r\n" + kHost + "Content-Type: application/json\r\n" + kAgent +
             "Content-Length: 15\r\n" + kClose + " {\"a\": [1, 2]}\n"},
        {"PATCH of a JSON array, with a line of its own", "PATCH", "", "X-A: 1", "[]", 2,
         "PATCH /x HTTP/1.1\r\n" + kHost + "Content-Type: application/json\r\n" + kAgent +
             "Content-Length: 2\r\nConnection: close\r\nX-A: 1\r\n\r\n[]"},
        {"a type named by a line decides", "POST", "", "content-type: text/plain", "{}", 2,
         "POST /x HTTP/1.1\r\n" + kHost + "content-type: text/plain\r\n" + kAgent +
             "Content-Length: 2\r\n" + kClose + "{}"},
        {"JSON that is not whole stays a form", "POST", "", "", "{\"a\": ", 6,
         "POST /x HTTP/1.1\r\n" + kHost + kForm + kAgent + "Content-Length: 6\r\n" + kClose +
             "{\"a\": "},
        {"a form stays a form", "POST", "", "", "a=1&b={}", 8,
         "POST /x HTTP/1.1\r\n" + kHost + kForm + kAgent + "Content-Length: 8\r\n" + kClose +
             "a=1&b={}"},
        {"POST of a text body: the query goes into the URL", "POST", "q=1", "",
         "line one\nline\ttwo\n", 18,
         "POST /x?q=1 HTTP/1.1\r\n" + kHost + kForm + kAgent + "Content-Length: 18\r\n" + kClose +
             "line one\nline\ttwo\n"},
        {"DELETE with a line of its own", "DELETE", "", "Authorization: Bearer t0k3n", "", 0,
         "DELETE /x HTTP/1.1\r\n" + kHost + kAgent +
             "Connection: close\r\nAuthorization: Bearer t0k3n\r\n\r\n"},
        {"OPTIONS with the agent removed", "OPTIONS", "", "User-Agent:", "", 0,
         "OPTIONS /x HTTP/1.1\r\n" + kHost + kClose},
        {"PATCH without a body", "PATCH", "", "", "", 0,
         "PATCH /x HTTP/1.1\r\n" + kHost + kAgent + "Content-Length: 0\r\n" + kClose},
        {"a method typed, with a body", "PROPFIND", "", "Depth: 1", "<x/>", 4,
         "PROPFIND /x HTTP/1.1\r\n" + kHost + kForm + kAgent + "Content-Length: 4\r\n" +
             "Connection: close\r\nDepth: 1\r\n\r\n<x/>"},
        {"GET with a body sends none and says so", "GET", "", "", "ignored", 0,
         "GET /x HTTP/1.1\r\n" + kHost + kAgent + kClose,
         "Done (the request body is not sent with GET)"},
        {"HEAD with a body sends none and says so", "HEAD", "", "X-A: 1", "ignored", 0,
         "HEAD /x HTTP/1.1\r\n" + kHost + kAgent + "Connection: close\r\nX-A: 1\r\n\r\n",
         "Done (the request body is not sent with HEAD)"},
    };
    return Cases;
}

TEST_F(MainFormAnyRequestTest, SendsTheseBytesExactly) {
    for (const auto& C : WindowRequestCases()) {
        SCOPED_TRACE(C.Name);
        // Connections are numbered from 0 in the order they come, so the count before Go is the
        // index of the one this row makes.
        const std::size_t Index = Server.Connections();
        Script S;
        S.ReadUntil("\r\n\r\n");
        // The blank line ends only the head; without this count the server could answer and close
        // before the body was read, and Received would lack it.
        if (C.BodyBytes > 0) S.ReadBytes(C.BodyBytes);
        Server.AddConnection(S.Send(kOk).Close());
        Go(C.Method, C.Query, "/x", C.Lines, C.Body);
        ASSERT_TRUE(Server.WaitForFinished(Index, std::chrono::seconds(10)));
        EXPECT_EQ(WithPortMarked(Server.Received(Index)), C.Expected);
        EXPECT_EQ(StatusText(), C.Status);
        // An answer to HEAD has no body by HTTP's rules, so the "ok" that the script sends all the
        // same must not reach the pane.
        EXPECT_EQ(DocumentPane(), C.Method == "HEAD" ? "" : "ok");
        // The Last request window shows what went, as sent.
        EXPECT_EQ(Form->RequestTrace().SentBytes(), Server.Received(Index));
        EXPECT_TRUE(Idle());
    }
}

TEST_F(MainFormAnyRequestTest, RefusesBeforeAnyConnectWithAMessage) {
    struct RefusalCase {
        const char* Name;
        std::string Method, Lines;
        std::string Status;
    };
    const RefusalCase Cases[] = {
        {"a method with a blank", "GE T", "",
         "Request not sent: the method \"GE T\" is not an HTTP token (only letters, digits and "
         "!#$%&'*+-.^_`|~)"},
        {"a method with a trailing blank", "PUT ", "",
         "Request not sent: the method \"PUT \" is not an HTTP token (only letters, digits and "
         "!#$%&'*+-.^_`|~)"},
        {"a line without a colon, numbered as in the edit", "GET", "Accept: */*\n\nsecret",
         "Request not sent: header line 3 has no colon between a name and a value"},
        {"Content-Length is the program's", "PUT", "Content-Length: 3",
         "Request not sent: header line 1 names Content-Length, but the body's framing is the "
         "program's own"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        Go(C.Method, "", "/x", C.Lines, "abc");
        EXPECT_EQ(StatusText(), C.Status);
        EXPECT_EQ(std::count(StatusTexts.begin(), StatusTexts.end(), "Connecting to 127.0.0.1"), 0);
        EXPECT_TRUE(Idle());
    }
    // After a response, a refused request shows nothing of it: the earlier
    // head is no answer to the request that was not sent.
    Server.AddConnection(Script().ReadUntil("\r\n\r\n").Send(kOk).Close());
    Go("GET", "", "/x");
    ASSERT_EQ(StatusText(), "Done");
    ASSERT_FALSE(HeaderPane().empty());
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        Go(C.Method, "", "/x", C.Lines, "abc");
        EXPECT_EQ(StatusText(), C.Status);
        EXPECT_EQ(HeaderPane(), "");
        EXPECT_EQ(DocumentPane(), "");
    }
    // The window's empty method is no method: nothing is sent and nothing said.
    MethodList()->setEditText(QString());
    StatusTexts.clear();
    GoButton()->click();
    EXPECT_TRUE(StatusTexts.empty());
    // Only the one request that went.
    EXPECT_EQ(Server.Connections(), 1u);
}

TEST_F(MainFormAnyRequestTest, SendsAFileAsTheBodyByteForByte) {
    std::string Bytes(70000, '\0');
    for (std::size_t I = 0; I < Bytes.size(); ++I)
        Bytes[I] = static_cast<char>((I * 7 + I / 256) & 0xFF);
    const std::string Path = Dir.Path() + "/body.bin";
    ombrel::test::WriteAll(Path, Bytes);
    SetOpenPathPrompt([&](QWidget*, const QString&) { return QString::fromStdString(Path); });
    Find<QPushButton>("btnLoadBody")->click();
    EXPECT_EQ(Panel()->BodyFile(), Path);
    EXPECT_TRUE(BodyEdit()->isReadOnly());
    EXPECT_TRUE(Find<QPushButton>("btnTextBody")->isEnabled());

    Server.AddConnection(Script().ReadUntil("\r\n\r\n").ReadBytes(Bytes.size()).Send(kOk).Close());
    MethodList()->setEditText(QStringLiteral("PUT"));
    URLEdit()->setText(Utf8(ServerURL("/up")));
    QueryEdit()->setText(QString());
    HeaderEdit()->setPlainText(QStringLiteral("Content-Type: application/octet-stream"));
    GoButton()->click();
    ASSERT_TRUE(Server.WaitForFinished(0, std::chrono::seconds(10)));
    const std::string Wire = Server.Received(0);
    EXPECT_EQ(StatusText(), "Done");
    EXPECT_NE(Wire.find("\r\nContent-Type: application/octet-stream\r\n"), std::string::npos);
    EXPECT_NE(Wire.find("\r\nContent-Length: 70000\r\n"), std::string::npos);
    EXPECT_TRUE(Wire.substr(Wire.find("\r\n\r\n") + 4) == Bytes);
    // Nothing of the file is held once Go is done: it was read as it went.
    EXPECT_EQ(Form->HttpClient().GetPostStream()->Size(), 0);
    EXPECT_EQ(Form->HttpClient().GetBodyStream(), nullptr);

    // A file that went missing is a message, and nothing is sent.
    std::remove(Path.c_str());
    GoButton()->click();
    EXPECT_TRUE(
        StatusText().starts_with("Request not sent: the body file " + Path + " cannot be read: "))
        << StatusText();
    EXPECT_EQ(Server.Connections(), 1u);

    // Back to a typed body.
    Find<QPushButton>("btnTextBody")->click();
    EXPECT_EQ(Panel()->BodyFile(), "");
    EXPECT_FALSE(BodyEdit()->isReadOnly());
    EXPECT_FALSE(Panel()->HasBody());
}

TEST_F(MainFormAnyRequestTest, KeysOfTheNewEdits) {
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    Find<QPushButton>("btnRequest")->click();
    ASSERT_TRUE(Panel()->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), HeaderEdit());

    // Enter makes a new line; Tab moves on instead of typing.
    QTest::keyClicks(HeaderEdit(), "X-A: 1");
    QTest::keyClick(HeaderEdit(), Qt::Key_Return);
    QTest::keyClicks(HeaderEdit(), "X-B: 2");
    EXPECT_EQ(HeaderEdit()->Bytes(), "X-A: 1\nX-B: 2");
    QTest::keyClick(HeaderEdit(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), BodyEdit());
    EXPECT_EQ(HeaderEdit()->Bytes(), "X-A: 1\nX-B: 2");
    // Ctrl+Tab types a tab in the body.
    QTest::keyClicks(BodyEdit(), "a");
    QTest::keyClick(BodyEdit(), Qt::Key_Tab, Qt::ControlModifier);
    QTest::keyClicks(BodyEdit(), "b");
    EXPECT_EQ(BodyEdit()->Bytes(), "a\tb");
    EXPECT_EQ(QApplication::focusWidget(), BodyEdit());
    QTest::keyClick(BodyEdit(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), HeaderEdit());
    // In the order of the screen: the panel's button, the lines, the body,
    // its buttons, then the panes.
    QTest::keyClick(HeaderEdit(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), Find<QPushButton>("btnRequest"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Find<QPushButton>("btnLoadBody"));
    // Text body is off while the body is typed; the panel's divider and the
    // header pane come next.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Find<QSplitter>("Splitter2")->handle(1));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Find<TTextPane>("reHeader"));

    // Ctrl+Enter in either edit is Go.
    MethodList()->setEditText(QStringLiteral("PUT"));
    URLEdit()->setText(Utf8(ServerURL("/k")));
    for (TRequestEdit* Edit : {HeaderEdit(), BodyEdit()}) {
        SCOPED_TRACE(Edit->objectName().toStdString());
        const std::size_t Index = Server.Connections();
        Server.AddConnection(Script().ReadUntil("\r\n\r\n").ReadBytes(3).Send(kOk).Close());
        Edit->setFocus();
        QTest::keyClick(Edit, Qt::Key_Return, Qt::ControlModifier);
        ASSERT_TRUE(Server.WaitForFinished(Index, std::chrono::seconds(10)));
        EXPECT_TRUE(Server.Received(Index).ends_with("X-A: 1\r\nX-B: 2\r\n\r\na\tb"));
        EXPECT_EQ(StatusText(), "Done");
        EXPECT_EQ(QApplication::focusWidget(), Edit);
    }
    EXPECT_EQ(HeaderEdit()->Bytes(), "X-A: 1\nX-B: 2");

    // Enter in the method's edit is Go too.
    const std::size_t Index = Server.Connections();
    Server.AddConnection(Script().ReadUntil("\r\n\r\n").Send(kOk).Close());
    MethodList()->setEditText(QStringLiteral("DELETE"));
    QueryEdit()->setText(QString());
    MethodList()->lineEdit()->setFocus();
    QTest::keyClick(MethodList()->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(Server.WaitForFinished(Index, std::chrono::seconds(10)));
    EXPECT_TRUE(Server.Received(Index).starts_with("DELETE /k HTTP/1.1\r\n"))
        << Server.Received(Index);
    // Once: a second Go would find no answer waiting.
    EXPECT_EQ(StatusText(), "Done");
    EXPECT_EQ(Server.Connections(), Index + 1);
    // Typing keeps letter case: "De" completes to no item.
    MethodList()->lineEdit()->clear();
    QTest::keyClicks(MethodList()->lineEdit(), "De");
    EXPECT_EQ(MethodList()->currentText().toStdString(), "De");

    // Folding the panel takes the focus out of it.
    HeaderEdit()->setFocus();
    Find<QPushButton>("btnRequest")->click();
    EXPECT_FALSE(Panel()->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), Find<QPushButton>("btnRequest"));
}

TEST_F(MainFormAnyRequestTest, TheNewControlsHaveTheirNames) {
    EXPECT_EQ(HeaderEdit()->accessibleName().toStdString(), "Request header lines");
    EXPECT_EQ(BodyEdit()->accessibleName().toStdString(), "Request body");
    EXPECT_EQ(Find<QLabel>("Label4")->buddy(), HeaderEdit());
    EXPECT_EQ(Find<QLabel>("Label5")->buddy(), BodyEdit());
    EXPECT_EQ(Find<QPushButton>("btnLoadBody")->text().toStdString(), "Load body from &file...");
    // The method list shows the method as its value, typed or chosen.
    MethodList()->setEditText(QStringLiteral("M-SEARCH"));
    QAccessibleInterface* Method = QAccessible::queryAccessibleInterface(MethodList());
    ASSERT_NE(Method, nullptr);
    EXPECT_EQ(Method->text(QAccessible::Value).toStdString(), "M-SEARCH");
    // Its label names it, as before it became editable (on Linux a
    // drop-down's own name is its value).
    bool Labelled = false;
    // Asks only for relations in which the other object labels the list. Each one found must read
    // "Method"; Labelled turns true once Label3 is among them, so an empty result is caught too.
    for (const auto& [Other, Relation] : Method->relations(QAccessible::Label)) {
        Labelled = Labelled || Other->object() == Find<QLabel>("Label3");
        EXPECT_EQ(Other->text(QAccessible::Name).toStdString(), "Method");
    }
    EXPECT_TRUE(Labelled);
    // Folded at first, and out of the way of the panes.
    EXPECT_FALSE(Panel()->isVisible());
}

// ---------------------------------------------------------------------------
// Settings

TEST_F(MainFormTest, TheRequestsOwnPartsComeBackExactlyAtTheNextStart) {
    struct KeptCase {
        const char* Name;
        std::string Method, Lines, Body;
    };
    // Some bodies look like the settings file itself: written raw, a line "[settings]" followed by
    // "URL=x" would read back as a section and a key. A typed backslash and n must come back as
    // two characters, not as a line break, outer quotes and blanks must not be stripped, and
    // \xc2\xa0 must stay a no-break space.
    const KeptCase Cases[] = {
        {"line breaks, = and ;", "PUT", "Accept: a=b; q=1\nX-A: \"quoted\"",
         "a=1;b=2\n\n;comment\n[settings]\nURL=x\n"},
        {"quotes around, blanks at the ends", "M-SEARCH", "  X-B: 'x'  ", "\"whole\""},
        {"single quotes, backslashes and escapes", "OPTIONS", "X-Path: C:\\n\\x41\\\\",
         "'\\n' \\t \\x00 \\"},
        {"non-ASCII, tabs and a no-break space", "GET", "X-Name: caf\xc3\xa9 \xe2\x9c\x93",
         "\t\xc2\xa0\xf0\x9f\x98\x80\t\n  "},
        {"nothing of one's own", "POST", "", ""},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        Open();
        MethodList()->setEditText(Utf8(C.Method));
        Find<TRequestEdit>("mRequestHeaders")->setPlainText(Utf8(C.Lines));
        Find<TRequestEdit>("mRequestBody")->setPlainText(Utf8(C.Body));
        Find<QPushButton>("btnRequest")->click();
        // Closing the window writes the settings; the next Open() reads them from the same file.
        Form->close();
        ASSERT_TRUE(ErrorBox.Texts.empty()) << ErrorBox.Texts.front();
        // Every value stays on its one line of the file.
        for (const std::string& Line : IniLines())
            EXPECT_TRUE(Line.find('\n') == std::string::npos &&
                        Line.find('\r') == std::string::npos);

        Open();
        EXPECT_EQ(MethodList()->currentText().toStdString(), C.Method);
        EXPECT_EQ(Find<TRequestEdit>("mRequestHeaders")->Bytes(), C.Lines);
        EXPECT_EQ(Find<TRequestEdit>("mRequestBody")->Bytes(), C.Body);
        EXPECT_TRUE(Find<TRequestPanel>("Panel3")->isVisible());
        const std::string Saved = ReadIni();
        // Folded again for the next case; a second close keeps the rest.
        Find<QPushButton>("btnRequest")->click();
        Form->close();
        // Compares offsets: the key, now 0 instead of 1, must stand where it stood before, so the
        // values ahead of it kept their length through the second close.
        EXPECT_EQ(ReadIni().find("RequestPanel=0"), Saved.find("RequestPanel=1"));
    }
}

TEST_F(MainFormTest, AFileWithoutTheNewKeysMeansTodaysDefaultsAndStaysAsItWas) {
    WriteIni("[settings]\r\nQueryString=q\r\nURL=http://u/\r\nHTTPPort=80\r\nProxyHost=\r\n"
             "ProxyPort=0\r\nTimeout=300\r\n");
    const std::string Before = ReadIni();
    Open();
    EXPECT_EQ(MethodList()->currentIndex(), 0);
    EXPECT_EQ(Find<TRequestEdit>("mRequestHeaders")->Bytes(), "");
    EXPECT_EQ(Find<TRequestEdit>("mRequestBody")->Bytes(), "");
    EXPECT_EQ(Find<TRequestPanel>("Panel3")->BodyFile(), "");
    EXPECT_FALSE(Find<TRequestPanel>("Panel3")->isVisible());
    Form->close();
    // Closing an untouched window must add none of the newer keys, not even empty ones.
    EXPECT_EQ(ReadIni(), Before);

    // A body file is kept by its path, and a file of bytes a settings file
    // would change comes back too.
    const std::string Path = Dir.Path() + "/a b=\"c\";\xc3\xa9.json";
    ombrel::test::WriteAll(Path, "{}");
    Open();
    // The path holds a blank, =, quotes, ; and a two-byte é, all of which have to survive the
    // file. Setting it directly goes round the file prompt.
    Find<TRequestPanel>("Panel3")->SetBodyFile(Path);
    Form->close();
    Open();
    EXPECT_EQ(Find<TRequestPanel>("Panel3")->BodyFile(), Path);
    EXPECT_TRUE(Find<TRequestEdit>("mRequestBody")->isReadOnly());
    Form->close();
}

TEST(RequestPanelTest, EscapedValuesAreOneLineAndComeBackExactly) {
    struct EscapeCase {
        std::string Bytes, Escaped;
    };
    // Only backslashes, line breaks, tabs and control bytes are rewritten; quotes, =, ; and bytes
    // from 0x80 up stay, even \xff, which is not valid UTF-8. Doubling the backslash keeps the way
    // back unambiguous: a typed \n becomes \\n, while a real line break becomes \n. The NUL case
    // passes its length, since a plain literal would end at the first zero.
    const EscapeCase Cases[] = {
        {"", ""},
        {"plain = ; \"q\" 'q'", "plain = ; \"q\" 'q'"},
        {"a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
        {"back\\slash\\n", "back\\\\slash\\\\n"},
        {std::string("\0\x01\x1f\x7f", 4), "\\x00\\x01\\x1F\\x7F"},
        {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff"},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(EscapeLineBreaks(C.Bytes), C.Escaped);
        EXPECT_EQ(UnescapeLineBreaks(C.Escaped), C.Bytes);
    }
    // A backslash that starts no escape stays as it is.
    for (const std::string Text : {"\\", "a\\", "\\q", "\\x4", "\\xZZ", "\\x4G"})
        EXPECT_EQ(UnescapeLineBreaks(Text), Text);
}

// Lines that carry credentials are sent but never stored in the clear.
TEST_F(MainFormTest, HeaderLinesWithCredentialsAreNotWrittenToTheFile) {
    Open();
    Find<TRequestEdit>("mRequestHeaders")
        ->setPlainText(QStringLiteral("Authorization: Bearer s3cret\nX-A: 1\n"
                                      "cookie: id=s3cret\nX-Api-Key: s3cret\n"
                                      "X-Auth-Token: s3cret\nProxy-Authorization: Basic s3cret\n"
                                      "X-Password:s3cret\nX-Session-Id: s3cret\n"
                                      "X-CSRF: s3cret\nAccept: text/plain"));
    Find<TRequestEdit>("mRequestBody")
        ->setPlainText(QStringLiteral("user=bob&password=s3cret&csrf_token=s3cret"));
    Form->close();
    ASSERT_TRUE(ErrorBox.Texts.empty()) << ErrorBox.Texts.front();
    EXPECT_EQ(ReadIni().find("s3cret"), std::string::npos) << ReadIni();
    // Said once, as the window closes.
    EXPECT_EQ(StatusText(), "Authorization and 7 more header lines, and the body's field "
                            "password and 1 more, are not kept: they hold secrets");
    Open();
    EXPECT_EQ(Find<TRequestEdit>("mRequestHeaders")->Bytes(), "X-A: 1\nAccept: text/plain");
    EXPECT_EQ(Find<TRequestEdit>("mRequestBody")->Bytes(), "user=bob");
    // Nothing left out, nothing said.
    Form->close();
    EXPECT_EQ(StatusText().find("not kept"), std::string::npos) << StatusText();
}

// Folded, the panel's button says what it will still add to a request.
TEST_F(MainFormAnyRequestTest, TheFoldedPanelsButtonSaysWhatWillBeSent) {
    auto* Button = Find<QPushButton>("btnRequest");
    const std::string File = Dir.Path() + "/payload.json";
    ombrel::test::WriteAll(File, "{}");
    struct FoldedCase {
        const char* Lines;
        const char* Body;
        bool FromFile;
        const char* Caption;
    };
    const FoldedCase Cases[] = {
        {"", "", false, "Hea&ders, body"},
        {"X-A: 1\n\nX-B: 2", "", false, "Hea&ders, body (2 lines)"},
        {"X-A: 1", "", false, "Hea&ders, body (1 line)"},
        {"", "x", false, "Hea&ders, body (body 1 B)"},
        {"X-A: 1\nX-B: 2", nullptr, false, "Hea&ders, body (2 lines, body 1.2 KB)"},
        {"", "", true, "Hea&ders, body (body from payload.json)"},
    };
    for (const FoldedCase& C : Cases) {
        SCOPED_TRACE(C.Caption);
        HeaderEdit()->setPlainText(QString::fromUtf8(C.Lines));
        Panel()->SetBodyFile(C.FromFile ? File : std::string());
        if (!C.FromFile)
            BodyEdit()->setPlainText(C.Body ? QString::fromUtf8(C.Body)
                                            : QString(1200, QLatin1Char('b')));
        EXPECT_FALSE(Panel()->isVisible());
        EXPECT_EQ(Button->text().toStdString(), C.Caption);
        // The whole caption fits the button.
        EXPECT_GE(Button->width(), Button->sizeHint().width());
    }
    // Open, it is the panel's plain name again, with its mnemonic.
    Button->click();
    EXPECT_EQ(Button->text().toStdString(), "Hea&ders, body");
    Button->click();
    EXPECT_EQ(Button->text().toStdString(), "Hea&ders, body (body from payload.json)");
}
