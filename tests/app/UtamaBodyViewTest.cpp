// The main window's document pane shows a body decoded and, on request, JSON
// formatted, while the bytes saved by "Save document as..." stay as they came.
#include "app/SaveBytes.h"
#include "tests/app/UtamaTest.h"
#include "tests/support/BodyCodings.h"
#include "tests/support/Files.h"
#include "tests/support/ScriptedServer.h"

#include <QAction>

#include <string>

using ombrel::test::ReadAll;
using ombrel::test::Script;

namespace {

using ombrel::test::Gzip;

// Runs scripted responses through the window and compares what the document pane shows with the
// bytes kept for saving. Each WindowCase gives the header lines, the body and the formatting
// choice it needs; Get queues the response as one server connection and presses Go, after which a
// test reads the pane, the status text and the body view. The choices outlast a request and,
// through the settings file, the window itself, so a test sets or checks them before it relies on
// them.
const std::string kJson = R"({"name":"ombrel","list":[1,2.50,-0]})";
// Numbers keep their spelling: 2.50 does not become 2.5, nor -0 become 0, as they would on the way
// through a double.
const std::string kFormatted =
    "{\n  \"name\": \"ombrel\",\n  \"list\": [\n    1,\n    2.50,\n    -0\n  ]\n}";

struct WindowCase {
    const char* Name;
    // Each line brings its own CRLF, because Get puts Content-Length right behind it.
    std::string Head; // the header lines after the status line
    std::string Body;
    bool Format;
    std::string Shown;
    std::string Status;
};

// The rows copy kJson and kFormatted, so the table must stay below them: within one file such
// objects are initialized in the order of definition. In the invalid row the closing brace sits at
// offset 5, counted from 0, where the value belongs.
const WindowCase kCases[] = {
    {"gzip text decoded", "Content-Encoding: gzip\r\n", Gzip("hello, world"), false, "hello, world",
     "Done"},
    {"gzip JSON formatted", "Content-Type: application/json\r\nContent-Encoding: gzip\r\n",
     Gzip(kJson), true, kFormatted, "Done"},
    {"JSON left as it came", "Content-Type: application/json\r\n", kJson, false, kJson, "Done"},
    {"invalid JSON", "Content-Type: application/json\r\n", "{\"a\":}", true, "{\"a\":}",
     "Done, but the body is not valid JSON at offset 5 (a value was expected): shown as it came"},
    {"broken gzip", "Content-Encoding: gzip\r\n", "not gzip at all", false, "not gzip at all",
     "Done, but the gzip content coding could not be decoded at byte 2 of the body as received: "
     "incorrect header check: shown as received"},
};

} // namespace

class MainFormBodyViewTest : public MainFormServerTest {
protected:
    void Get(const WindowCase& C) {
        Script S;
        S.ReadUntil("\r\n\r\n");
        S.Send("HTTP/1.1 200 OK\r\n" + C.Head + "Content-Length: " + std::to_string(C.Body.size()) +
               "\r\n\r\n" + C.Body)
            .WaitForClientClose();
        Server.AddConnection(S);
        MethodList()->setCurrentIndex(0);
        QueryEdit()->clear();
        URLEdit()->setText(QString::fromStdString(ServerURL("/body")));
        GoButton()->click();
    }
    QAction* Choice(const char* Name) const { return Find<QAction>(Name); }
};

TEST_F(MainFormBodyViewTest, ShowsBodiesDecodedAndFormattedAsChosen) {
    for (const WindowCase& C : kCases) {
        SCOPED_TRACE(C.Name);
        // trigger() toggles, so it may run only when the state differs. From an unchecked start
        // the five rows toggle it four times, before each row but the first.
        if (Choice("ShowFormattedJson1")->isChecked() != C.Format)
            Choice("ShowFormattedJson1")->trigger();
        Get(C);
        EXPECT_EQ(DocumentPane(), C.Shown);
        EXPECT_EQ(StatusText(), C.Status);
        EXPECT_EQ(Form->BodyView().Received()->View(), C.Body);
    }
}

TEST_F(MainFormBodyViewTest, SavesAsReceivedOrDecodedAndShowsEither) {
    // The gzip JSON row, picked by its place in the table: here the received, decoded and
    // formatted texts all differ, so no mix-up can pass.
    const WindowCase C = kCases[1];
    Choice("ShowFormattedJson1")->trigger();
    Get(C);
    ASSERT_EQ(DocumentPane(), kFormatted);
    ASSERT_TRUE(Choice("SaveDecoded1")->isEnabled());

    const std::string Raw = Folder() + "raw.bin";
    const std::string Decoded = Folder() + "decoded.json";
    std::string Next = Raw;
    // x
    SetSavePathPrompt(
        [&](QWidget*, const QString&, const QString&) { return QString::fromStdString(Next); });
    Find<QAction>("SaveDocument1")->trigger();
    Next = Decoded;
    Choice("SaveDecoded1")->trigger();
    // The prompt refers to Next, a local of this test, so it is taken away before Next goes.
    SetSavePathPrompt({});
    EXPECT_EQ(ReadAll(Raw), C.Body);
    EXPECT_EQ(ReadAll(Decoded), kJson);

    Choice("ShowAsReceived1")->trigger();
    EXPECT_EQ(DocumentPane(), C.Body);
    // Showing the body as received only overrides the formatting choice; turning it off brings the
    // formatted text back.
    Choice("ShowAsReceived1")->trigger();
    EXPECT_EQ(DocumentPane(), kFormatted);
}

TEST_F(MainFormBodyViewTest, TheChoicesAreKeptInTheSettingsFile) {
    // A file without the keys gets none written when no choice was made.
    Form->close();
    EXPECT_EQ(ReadIni().find("FormatJson"), std::string::npos);
    EXPECT_EQ(ReadIni().find("FollowRedirects"), std::string::npos);
    Open();
    EXPECT_FALSE(Choice("ShowFormattedJson1")->isChecked());
    EXPECT_FALSE(Form->HttpClient().GetFollowRedirects());
    Choice("ShowFormattedJson1")->trigger();
    Form->HttpClient().SetFollowRedirects(true);
    Form->close();
    // The line end is part of the search, so a longer value that merely starts with 1 would not
    // match.
    EXPECT_NE(ReadIni().find("FormatJson=1\r\n"), std::string::npos);
    EXPECT_NE(ReadIni().find("FollowRedirects=1\r\n"), std::string::npos);
    Open();
    EXPECT_TRUE(Choice("ShowFormattedJson1")->isChecked());
    EXPECT_TRUE(Form->HttpClient().GetFollowRedirects());
    // Turned off again, the keys stay and say so.
    Choice("ShowFormattedJson1")->trigger();
    Form->HttpClient().SetFollowRedirects(false);
    Form->close();
    EXPECT_NE(ReadIni().find("FormatJson=0\r\n"), std::string::npos);
    EXPECT_NE(ReadIni().find("FollowRedirects=0\r\n"), std::string::npos);
}
