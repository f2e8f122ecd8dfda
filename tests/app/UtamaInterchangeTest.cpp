// The main window's exchange in and out: the last exchange exported as a
// HAR file from the Program menu, and request files (.http, .rest) opened
// into the inputs (one request, or one chosen from several by keys) and the
// inputs saved as one, byte for byte, the secret header lines written only
// when the user says so.
#include "tests/app/UtamaTest.h"

#include "app/RequestChooser.h"
#include "app/RequestPanel.h"
#include "app/SaveBytes.h"
#include "http/Secrets.h"

#include <QAction>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <string>

using ombrel::test::Answer;
using ombrel::test::ReadAll;
using ombrel::test::Script;
using ombrel::test::WriteAll;

namespace {

// Drives the main window from outside: each test fills the inputs or a file, triggers a menu
// action or its key, then compares the file's bytes, the inputs and the status line. The fixture
// puts its own functions in place of the two path prompts, so the save and open actions take their
// paths from SavePath and OpenPath, which a test must set before it triggers the action. Dialogs
// that run their own event loop are answered by a zero timer started beforehand. The limit below
// bounds the wait for the scripted server.
constexpr std::chrono::seconds kLimit{10};

} // namespace

class MainFormInterchangeTest : public MainFormServerTest {
protected:
    // The prompts are replaced after the base has set itself up. Both functions read the path at
    // the moment they are asked, so a test can change SavePath or OpenPath between two actions
    // without installing them again.
    void SetUp() override {
        MainFormServerTest::SetUp();
        SetSavePathPrompt([this](QWidget*, const QString& Caption, const QString& Suggested) {
            // A save prompt is recorded as caption, " | " and suggested name, for example "Save
            // request as | request.http"; an open prompt is recorded by its caption alone.
            Asked.push_back(Caption.toStdString() + " | " + Suggested.toStdString());
            return QString::fromStdString(SavePath);
        });
        SetOpenPathPrompt([this](QWidget*, const QString& Caption) {
            Asked.push_back(Caption.toStdString());
            return QString::fromStdString(OpenPath);
        });
    }
    // The installed functions hold this fixture's pointer, so they are taken out before it goes
    // away; left in place, a later prompt would call into a destroyed object.
    void TearDown() override {
        SetSavePathPrompt({});
        SetOpenPathPrompt({});
        MainFormServerTest::TearDown();
    }

    TRequestPanel* Panel() const { return Find<TRequestPanel>("Panel3"); }
    // Clicks the button named Button of the question box shown next, Question
    // getting its text.
    void AnswerNextBox(const char* Button, std::string& Question) {
        // The timer has to be started before the action that shows the box: the action does not
        // return until the box is closed, and it is the box's own loop that runs the timer.
        // Question is held by reference, so the caller's string must still exist then. A failed
        // ASSERT here leaves the lambda alone, not the test.
        QTimer::singleShot(0, Form.get(), [Button, &Question] {
            auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(Box, nullptr);
            Question = Box->text().toStdString();
            auto* Clicked = Box->findChild<QPushButton*>(QString::fromLatin1(Button));
            ASSERT_NE(Clicked, nullptr);
            Clicked->click();
        });
    }
    std::string Headers() const { return Panel()->HeaderLinesEdit->Bytes(); }
    std::string Body() const { return Panel()->BodyEdit->Bytes(); }
    // Something in every input, to see what an open replaces.
    void FillInputs() const {
        // The first entry of the method list is GET, which ExpectOldInputs counts on.
        MethodList()->setCurrentIndex(0);
        QueryEdit()->setText(QStringLiteral("q=1"));
        URLEdit()->setText(QStringLiteral("old.corvane.example/x"));
        // An empty name means no body file, so that the text set below is the body.
        Panel()->SetBodyFile("");
        Panel()->HeaderLinesEdit->SetBytes("X-Old: 1");
        Panel()->BodyEdit->SetBytes("old body");
    }
    // The counterpart of FillInputs: the values here must be changed together with the ones there.
    // EXPECT rather than ASSERT lets one run report each input that differs.
    void ExpectOldInputs() const {
        EXPECT_EQ(MethodList()->currentText().toStdString(), "GET");
        EXPECT_EQ(QueryEdit()->text().toStdString(), "q=1");
        EXPECT_EQ(URLEdit()->text().toStdString(), "old.corvane.example/x");
        EXPECT_EQ(Headers(), "X-Old: 1");
        EXPECT_EQ(Body(), "old body");
        EXPECT_EQ(Panel()->BodyFile(), "");
    }
    // Opens File (in the test's folder) holding Bytes from the menu.
    void OpenFile(const std::string& File, const std::string& Bytes) {
        // The path is set before the trigger because the prompt answers with it. A file of the
        // same name is written over, which lets a loop reuse one name for its cases.
        OpenPath = Folder() + File;
        WriteAll(OpenPath, Bytes);
        Find<QAction>("OpenRequestFile1")->trigger();
    }
    // Leaves the query input empty, so a query has to be part of URL, as in "/items/7?x=1". The
    // method is set as edit text, which allows one that the list may not offer, such as PROPFIND.
    void Type(const std::string& Method, const std::string& URL, const std::string& HeaderText,
              const std::string& BodyText) const {
        MethodList()->setEditText(QString::fromUtf8(Method.c_str()));
        QueryEdit()->clear();
        URLEdit()->setText(QString::fromUtf8(URL.c_str()));
        Panel()->SetBodyFile("");
        Panel()->HeaderLinesEdit->SetBytes(HeaderText);
        Panel()->BodyEdit->SetBytes(BodyText);
    }

    // What the save prompt answers; empty stands for a cancelled prompt.
    std::string SavePath;
    std::string OpenPath;
    // The prompts shown so far in the test, oldest first. It grows until a test clears it, so a
    // comparison with the whole list also proves that no further prompt came up.
    std::vector<std::string> Asked;
};

TEST_F(MainFormInterchangeTest, TheLastExchangeIsExportedAsHar) {
    QAction* Export = Find<QAction>("ExportHar1");
    // Before the first exchange there is nothing to export, so the action starts out disabled.
    EXPECT_FALSE(Export->isEnabled());

    // The number of connections so far is the index of the next one: the redirect answer gets
    // Index and the final answer Index + 1, which is the one waited for below.
    const std::size_t Index = Server.Connections();
    Server.AddConnection(
        Answer("HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n"));
    Server.AddConnection(Answer("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"));
    // With redirects followed, one click gives two exchanges, and the export must hold both: the
    // 302 for /first and the 200 for /next.
    Form->HttpClient().SetFollowRedirects(true);
    URLEdit()->setText(QString::fromStdString(ServerURL("/first")));
    QueryEdit()->clear();
    Panel()->HeaderLinesEdit->SetBytes("Authorization: Bearer t0psecret");
    GoButton()->click();
    ASSERT_TRUE(Server.WaitForFinished(Index + 1, kLimit));
    EXPECT_TRUE(Export->isEnabled());

    SavePath = Folder() + "out.har";
    Export->trigger();
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_EQ(Asked[0], "Export exchange as HAR (secrets masked) | exchange.har");
    EXPECT_EQ(StatusText(), "Exported 2 entries to " + SavePath + " (secrets masked)");
    const std::string Text = ReadAll(SavePath);
    // The header's value is searched for in the whole text, so a copy of it in either entry would
    // fail the test, wherever it stood.
    EXPECT_EQ(Text.find("t0psecret"), std::string::npos);
    const QJsonObject Log = QJsonDocument::fromJson(QByteArray::fromStdString(Text))
                                .object()[QStringLiteral("log")]
                                .toObject();
    EXPECT_EQ(Log[QStringLiteral("version")].toString().toStdString(), "1.2");
    const QJsonArray Entries = Log[QStringLiteral("entries")].toArray();
    ASSERT_EQ(Entries.size(), 2);
    // The address was typed without a scheme and the Location was a bare path; the entry must
    // nevertheless hold the full URL that was requested.
    EXPECT_EQ(Entries[1][QStringLiteral("request")][QStringLiteral("url")].toString().toStdString(),
              "http://" + ServerURL("/next"));
    EXPECT_EQ(
        Entries[1][QStringLiteral("response")][QStringLiteral("content")][QStringLiteral("text")]
            .toString()
            .toStdString(),
        "hello");

    // Cancelled: nothing is written, nothing said.
    std::filesystem::remove(SavePath);
    // The file of the first export was removed above, so a file found under that name afterwards
    // could only come from this second export. The check spells the path out because SavePath is
    // now empty.
    SavePath.clear();
    const std::string Before = StatusText();
    Export->trigger();
    EXPECT_FALSE(std::filesystem::exists(Folder() + "out.har"));
    EXPECT_EQ(StatusText(), Before);
    EXPECT_TRUE(ErrorBox.Texts.empty());
}

TEST_F(MainFormInterchangeTest, TheSecretFieldsOfAFormBodyAreMaskedInTheHar) {
    const std::size_t Index = Server.Connections();
    // The server reads the body before it answers.
    Script S;
    // The script waits for the last bytes of the body. Answering and closing sooner could end the
    // exchange before the whole form had been sent.
    S.ReadUntil("password=hunter22").Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok").Close();
    Server.AddConnection(std::move(S));
    URLEdit()->setText(QString::fromStdString(ServerURL("/login")));
    QueryEdit()->clear();
    MethodList()->setCurrentText(QStringLiteral("POST"));
    Panel()->HeaderLinesEdit->SetBytes("Content-Type: application/x-www-form-urlencoded");
    Panel()->BodyEdit->SetBytes("user=bob&password=hunter22");
    GoButton()->click();
    ASSERT_TRUE(Server.WaitForFinished(Index, kLimit));
    // Proves that the real password went over the wire, so that its absence from the file below is
    // the work of the export and not of a request that lacked it.
    ASSERT_NE(Server.Received(Index).find("password=hunter22"), std::string::npos);

    SavePath = Folder() + "form.har";
    Find<QAction>("ExportHar1")->trigger();
    const std::string Text = ReadAll(SavePath);
    EXPECT_EQ(Text.find("hunter22"), std::string::npos) << Text;
    const QJsonObject Post = QJsonDocument::fromJson(QByteArray::fromStdString(Text))
                                 .object()[QStringLiteral("log")][QStringLiteral("entries")][0]
                                          [QStringLiteral("request")][QStringLiteral("postData")]
                                 .toObject();
    const std::string Body = Post[QStringLiteral("text")].toString().toStdString();
    // The other field and the name of the secret one stay readable. What is written in place of
    // the value is left open here.
    EXPECT_TRUE(Body.starts_with("user=bob&password=")) << Body;
}

TEST_F(MainFormInterchangeTest, ARequestFileOfOneRequestFillsTheInputs) {
    FillInputs();
    // The file ends in a line end after the closing brace, which is not part of the body: the body
    // expected below stops at the brace.
    OpenFile("one.http", "# a comment\n"
                         "PUT https://{{host}}/items/7 HTTP/1.1\n"
                         "Content-Type: application/json\n"
                         "Authorization: Bearer {{token}}\n"
                         "\n"
                         "{\n  \"name\": \"Zoë\"\n}\n");
    EXPECT_EQ(Asked, std::vector<std::string>{"Open request file"});
    EXPECT_EQ(MethodList()->currentText().toStdString(), "PUT");
    EXPECT_EQ(URLEdit()->text().toStdString(), "https://{{host}}/items/7");
    // FillInputs had put "q=1" here. Were it left, it would be joined to a request that the file
    // does not describe.
    EXPECT_EQ(QueryEdit()->text().toStdString(), "");
    EXPECT_EQ(Headers(), "Content-Type: application/json\nAuthorization: Bearer {{token}}");
    EXPECT_EQ(Body(), "{\n  \"name\": \"Zoë\"\n}");
    EXPECT_TRUE(Panel()->isVisible());
    // The placeholders are not filled in, and the message names each of them: {{host}} from the
    // URL, then {{token}} from the header line.
    EXPECT_EQ(StatusText(), "Opened PUT https://{{host}}/items/7 from " + OpenPath +
                                "; {{host}} and {{token}} left as written");

    // A body file is named from the request file's folder.
    OpenFile("file.rest", "POST http://a.corvane.example/up\n\n< ./data/body.bin\n");
    // The path in the file is relative and starts with "./", which is gone from the result. The
    // test does not create body.bin, so opening the request must not depend on the body file being
    // there.
    EXPECT_EQ(Panel()->BodyFile(), Folder() + "data/body.bin");
    // This request has no header lines, so those of the request opened before it must be gone.
    EXPECT_EQ(Headers(), "");

    // Ctrl+O is the menu item.
    FillInputs();
    // The file written at the start of the test is still there, so setting the path is enough.
    // FillInputs has just put the method back to GET, and PUT can therefore come only from opening
    // it again.
    OpenPath = Folder() + "one.http";
    URLEdit()->setFocus();
    // A window's shortcut is taken only while that window is active, so the form is made active
    // before the key is sent.
    QApplication::setActiveWindow(Form.get());
    QTest::keyClick(Form.get(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(MethodList()->currentText().toStdString(), "PUT");
    EXPECT_TRUE(ErrorBox.Texts.empty());
}

TEST_F(MainFormInterchangeTest, OfSeveralRequestsTheOneChosenByKeysFillsTheInputs) {
    FillInputs();
    std::vector<std::string> Shown;
    // Started before the file is opened, since the chooser keeps the trigger from returning until
    // it is closed. The lambda writes to Shown by reference, which is filled by the time OpenFile
    // returns.
    QTimer::singleShot(0, Form.get(), [&] {
        auto* Chooser = qobject_cast<TRequestChooserForm*>(QApplication::activeModalWidget());
        ASSERT_NE(Chooser, nullptr);
        for (int I = 0; I < Chooser->lbRequests->count(); ++I)
            Shown.push_back(Chooser->lbRequests->item(I)->text().toStdString());
        // The list opens on its first row: one Down goes from "List them" to "create", and Return
        // takes that row.
        QTest::keyClick(Chooser->lbRequests, Qt::Key_Down);
        QTest::keyClick(Chooser->lbRequests, Qt::Key_Return);
    });
    // The three requests cover the three ways a row gets its text: the title after ###, the @name
    // where there is no title, and the method with the URL where there is neither. The blank line
    // before the next ### does not belong to the POST's body.
    OpenFile("several.http", "@host = a.corvane.example\n"
                             "\n"
                             "### List them\n"
                             "GET http://{{host}}/items\n"
                             "\n"
                             "###\n"
                             "# @name create\n"
                             "POST http://{{host}}/items\n"
                             "X-Trace: 2\n"
                             "\n"
                             "a=1&b=2\n"
                             "\n"
                             "###\n"
                             "DELETE http://{{host}}/items/1\n");
    EXPECT_EQ(Shown,
              (std::vector<std::string>{"List them", "create", "DELETE http://{{host}}/items/1"}));
    // The chooser must be destroyed and not merely hidden; otherwise each open would leave one
    // more child on the form.
    EXPECT_TRUE(Form->findChildren<TRequestChooserForm*>().isEmpty());
    EXPECT_EQ(MethodList()->currentText().toStdString(), "POST");
    EXPECT_EQ(URLEdit()->text().toStdString(), "http://{{host}}/items");
    EXPECT_EQ(Headers(), "X-Trace: 2");
    EXPECT_EQ(Body(), "a=1&b=2");
    // A named request is shown by its name in quotes, with method and URL in brackets. The file
    // defines @host, yet {{host}} is not replaced by it and is reported as left.
    EXPECT_EQ(StatusText(), "Opened \"create\" (POST http://{{host}}/items) from " + OpenPath +
                                "; {{host}} left as written");

    // Esc takes none: the inputs stay.
    FillInputs();
    // OpenPath still names the file with several requests, so the same chooser comes up again and
    // Esc has something to close.
    QTimer::singleShot(0, Form.get(), [&] {
        auto* Chooser = qobject_cast<TRequestChooserForm*>(QApplication::activeModalWidget());
        ASSERT_NE(Chooser, nullptr);
        QTest::keyClick(Chooser->lbRequests, Qt::Key_Escape);
    });
    Find<QAction>("OpenRequestFile1")->trigger();
    ExpectOldInputs();
}

TEST_F(MainFormInterchangeTest, AFileThatCannotBeReadLeavesTheInputsAsTheyAre) {
    // Each case fails at a different point: a header line without a colon, a title with no request
    // line, a file of comments alone, and a byte that is not UTF-8. In NoColon the first two lines
    // are good, so unchanged inputs show that a file is not taken over in part.
    const struct {
        const char* Name;
        std::string Bytes;
        // The status line after the file's name, or the whole text ({FILE}
        // for the file's name).
        std::string Status;
    } Cases[] = {
        {"NoColon", "GET http://a.corvane.example/\nX-Good: 1\nnot a header\n",
         "{FILE}: Line 3 is no header line: it needs a colon between its name and its value"},
        {"NoRequestLine", "### Title only\n# @name x\n",
         "{FILE}: Line 1: the request \"Title only\" has no request line"},
        {"Empty", "# only a comment\n", "The request file {FILE} holds no request"},
        {"NotUtf8", "GET http://a.corvane.example/caf\xe9\n",
         "The request file {FILE} is not UTF-8 text"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Filled anew for each case, so that a change made by one cannot pass to the next.
        FillInputs();
        OpenFile("bad.http", C.Bytes);
        std::string Status = C.Status;
        // "{FILE}" is six characters long. The path is known only at run time, hence the
        // replacement in a copy of the constant case. Every Status must hold the mark, since
        // replace throws when find gives npos.
        Status.replace(Status.find("{FILE}"), 6, OpenPath);
        EXPECT_EQ(StatusText(), Status);
        ExpectOldInputs();
    }
    // A file that is not there.
    FillInputs();
    OpenPath = Folder() + "missing.http";
    Find<QAction>("OpenRequestFile1")->trigger();
    // rfind with position 0 tests for a prefix. The reason after the colon is not compared, only
    // printed if the check fails.
    EXPECT_EQ(StatusText().rfind("Cannot open " + OpenPath + ": ", 0), 0u) << StatusText();
    ExpectOldInputs();
    // A folder.
    OpenPath = Folder();
    Find<QAction>("OpenRequestFile1")->trigger();
    EXPECT_EQ(StatusText(), "Cannot open " + Folder() + ": it is a folder");
    ExpectOldInputs();
    // Failures to open are told in the status line alone; none of them may bring up an error box.
    EXPECT_TRUE(ErrorBox.Texts.empty());
}

TEST_F(MainFormInterchangeTest, ARequestIsSavedAsTypedAndReadsBackTheSame) {
    // File is the exact text expected on disk. A blank line parts headers and body only where
    // there is a body, and one line end is added after it: JsonPut's body ends in "}" and its file
    // in "}\n". PlainGet, with neither headers nor body, is a single line.
    const struct {
        const char* Name;
        std::string Method, URL, HeaderText, BodyText;
        std::string File;
    } Cases[] = {
        {"JsonPut", "PUT", "https://{{host}}/items/7?x=1",
         "Content-Type: application/json\nX-Trace: 7", "{\n  \"name\": \"Zoë\",\n\t\"n\": 1\n}",
         "PUT https://{{host}}/items/7?x=1\nContent-Type: application/json\nX-Trace: 7\n\n"
         "{\n  \"name\": \"Zoë\",\n\t\"n\": 1\n}\n"},
        {"PlainGet", "GET", "a.corvane.example/", "", "", "GET a.corvane.example/\n"},
        {"AnyMethod", "PROPFIND", "http://a.corvane.example/dav/", "Depth: 1", "",
         "PROPFIND http://a.corvane.example/dav/\nDepth: 1\n"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        Type(C.Method, C.URL, C.HeaderText, C.BodyText);
        SavePath = Folder() + C.Name + ".http";
        // The open further down adds its own caption to the list, so without this the second case
        // would find the first one's prompts as well.
        Asked.clear();
        // Ctrl+Shift+S is the menu item.
        URLEdit()->setFocus();
        QApplication::setActiveWindow(Form.get());
        QTest::keyClick(Form.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(Asked, std::vector<std::string>{"Save request as | request.http"});
        EXPECT_EQ(ReadAll(SavePath), C.File);
        EXPECT_EQ(StatusText(), "Saved the request to " + SavePath);

        // Overwrites what was typed, so that the values compared below must have come from the
        // saved file. The line end added on saving must be gone again for the body to match.
        FillInputs();
        OpenPath = SavePath;
        Find<QAction>("OpenRequestFile1")->trigger();
        EXPECT_EQ(MethodList()->currentText().toStdString(), C.Method);
        EXPECT_EQ(URLEdit()->text().toStdString(), C.URL);
        EXPECT_EQ(Headers(), C.HeaderText);
        EXPECT_EQ(Body(), C.BodyText);
    }

    // A request file's body ends at its last line that holds more than
    // blanks: the line ends after it are left out, and the status line says
    // so.
    Type("POST", "http://a.corvane.example/", "", "{\"a\": 1}\n \n\n");
    // The body typed above ends in "\n \n\n": a line end, a line with one blank, and an empty
    // line. The file keeps a single line end after the brace, so this body would not read back the
    // same, and the user is told.
    SavePath = Folder() + "trimmed.http";
    Find<QAction>("SaveRequestAs1")->trigger();
    EXPECT_EQ(ReadAll(SavePath), "POST http://a.corvane.example/\n\n{\"a\": 1}\n");
    EXPECT_EQ(StatusText(), "Saved the request to " + SavePath +
                                "; the line ends after the body's last line are not kept");

    // What a file cannot hold as it is is said, and nothing is written.
    Type("GET", "http://a.corvane.example/a b", "", "");
    // A name not used before in this test, so the check that no file exists cannot be upset by an
    // earlier save.
    SavePath = Folder() + "not.http";
    Find<QAction>("SaveRequestAs1")->trigger();
    EXPECT_EQ(StatusText(), "The request was not saved: Request 1 cannot be written as it is: "
                            "its URL holds a blank");
    EXPECT_FALSE(std::filesystem::exists(SavePath));
    EXPECT_TRUE(ErrorBox.Texts.empty());
}

TEST_F(MainFormInterchangeTest, ASecretHeaderLineIsWrittenOnlyWhenTheUserSaysSo) {
    // One request is saved three times, each time with another answer to the question. An empty
    // File marks the case in which nothing may be written; its Status is not looked at.
    const struct {
        const char* Name;
        const char* Button;
        // The file written, or none.
        std::string File;
        std::string Status;
    } Cases[] = {
        {"Write", "btnWriteSecrets",
         "GET http://a.corvane.example/me\nAuthorization: Bearer s3cret\nX-Trace: 1\n",
         "Saved the request to {FILE}"},
        {"WithoutIt", "btnWithoutSecrets", "GET http://a.corvane.example/me\nX-Trace: 1\n",
         "Saved the request to {FILE} without Authorization"},
        {"Cancel", "btnCancel", "", ""},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        Type("GET", "http://a.corvane.example/me", "Authorization: Bearer s3cret\nX-Trace: 1", "");
        SavePath = Folder() + C.Name + ".http";
        // A known text in the status line, so that the cancelled case can show that it was left
        // alone.
        Find<QStatusBar>("sbStatus")->showMessage(QStringLiteral("before"));
        std::string Question;
        // Must come before the trigger, which returns only after the box has been answered.
        AnswerNextBox(C.Button, Question);
        Find<QAction>("SaveRequestAs1")->trigger();
        // The question names the header but does not show its value.
        EXPECT_EQ(Question, "The request holds Authorization: write its value into the file?");
        if (C.File.empty()) {
            // Each case saves under its own name, so a file from the cases before cannot be
            // mistaken for one written here.
            EXPECT_FALSE(std::filesystem::exists(SavePath));
            EXPECT_EQ(StatusText(), "before");
        } else {
            EXPECT_EQ(ReadAll(SavePath), C.File);
            std::string Status = C.Status;
            Status.replace(Status.find("{FILE}"), 6, SavePath);
            EXPECT_EQ(StatusText(), Status);
        }
    }
    EXPECT_TRUE(ErrorBox.Texts.empty());
}

TEST_F(MainFormInterchangeTest, ASecretFormFieldIsAskedForAsAHeaderLineIs) {
    // The same choice for a field in a form body. Without the secret, the "&" before it goes too:
    // "user=bob&password=hunter22" is written as "user=bob", while the Content-Type line stays.
    const struct {
        const char* Name;
        const char* Button;
        std::string File;
        std::string Status;
    } Cases[] = {
        {"Write", "btnWriteSecrets",
         "POST http://a.corvane.example/login\nContent-Type: application/x-www-form-urlencoded\n\n"
         "user=bob&password=hunter22\n",
         "Saved the request to {FILE}"},
        {"WithoutIt", "btnWithoutSecrets",
         "POST http://a.corvane.example/login\nContent-Type: application/x-www-form-urlencoded\n\n"
         "user=bob\n",
         "Saved the request to {FILE} without password"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        Type("POST", "http://a.corvane.example/login",
             "Content-Type: application/x-www-form-urlencoded", "user=bob&password=hunter22");
        SavePath = Folder() + C.Name + "-form.http";
        std::string Question;
        AnswerNextBox(C.Button, Question);
        Find<QAction>("SaveRequestAs1")->trigger();
        // The field is named just as a header would be, so the wording does not tell the user
        // which of the two it is.
        EXPECT_EQ(Question, "The request holds password: write its value into the file?");
        // The whole file is compared, which shows that leaving out the field changes nothing else
        // in it.
        EXPECT_EQ(ReadAll(SavePath), C.File);
        std::string Status = C.Status;
        Status.replace(Status.find("{FILE}"), 6, SavePath);
        EXPECT_EQ(StatusText(), Status);
    }
    EXPECT_TRUE(ErrorBox.Texts.empty());
}
