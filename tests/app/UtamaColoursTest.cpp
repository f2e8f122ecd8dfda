// The main window colours the document pane in the language of the
// response's Content-Type, while the bytes shown are that text; the header
// pane stays plain; "Show plain text" turns the colours off and is kept in
// the settings file.
#include "tests/app/UtamaTest.h"
#include "tests/support/BodyCodings.h"
#include "tests/support/ScriptedServer.h"

#include <QAction>
#include <QScrollBar>
#include <QTest>

#include <string>

using ombrel::test::Gzip;
using ombrel::test::Script;

class MainFormColoursTest : public MainFormServerTest {
protected:
    // Head is a run of whole header lines, each ending in CR LF, or empty.
    void Get(const std::string& Head, const std::string& Body) {
        Server.AddConnection(Script()
                                 .ReadUntil("\r\n\r\n")
                                 .Send("HTTP/1.1 200 OK\r\n" + Head + "Content-Length: " +
                                       std::to_string(Body.size()) + "\r\n\r\n" + Body)
                                 .WaitForClientClose());
        QueryEdit()->clear();
        URLEdit()->setText(QString::fromStdString(ServerURL("/")));
        GoButton()->click();
    }
    // trigger() flips the item, so it is called only when the state has to change. The caller can
    // then name the state it wants, whatever an earlier case left.
    void SetChoice(const char* Name, bool On) const {
        if (Find<QAction>(Name)->isChecked() != On) Find<QAction>(Name)->trigger();
    }
    TTextPane* Doc() const { return Find<TTextPane>("reDoc"); }
    // Lines and offsets count from 0 in the text shown: in {"a": 1} the position {0, 1} is the
    // quote that opens the key.
    TSyntaxRole DocRole(int64_t Line, int64_t Offset) const {
        return Doc()->CellRole({Line, Offset});
    }
};

TEST_F(MainFormColoursTest, TheDocumentIsColouredByItsTypeWhileItIsTheTextItself) {
    struct Case {
        const char* Name;
        std::string Head;
        std::string Body;
        bool AsReceived;
        bool Formatted;
        TTextPane::TPosition At;
        TSyntaxRole Role;
    };
    const std::string Json = R"({"a": 1})";
    // HTML and plain text send the same bytes, so the type alone makes the difference. Formatting
    // moves the key to {1, 2}, below the brace and after two spaces of indent. The undecodable
    // case sends readable JSON under the name of gzip, and the failed decoding keeps it plain.
    const Case Cases[] = {
        {"JSON",
         "Content-Type: application/json\r\n",
         Json,
         false,
         false,
         {0, 1},
         TSyntaxRole::Key},
        {"HTML",
         "Content-Type: text/html\r\n",
         "<p class=x>",
         false,
         false,
         {0, 3},
         TSyntaxRole::AttributeName},
        {"SVG",
         "Content-Type: image/svg+xml\r\n",
         "<svg a='1'/>",
         false,
         false,
         {0, 1},
         TSyntaxRole::Tag},
        {"plain text",
         "Content-Type: text/plain\r\n",
         "<p class=x>",
         false,
         false,
         {0, 3},
         TSyntaxRole::Plain},
        {"no type", "", Json, false, false, {0, 1}, TSyntaxRole::Plain},
        {"gzip JSON decoded",
         "Content-Type: application/json\r\nContent-Encoding: gzip\r\n",
         Gzip(Json),
         false,
         false,
         {0, 1},
         TSyntaxRole::Key},
        {"formatted JSON",
         "Content-Type: application/json\r\n",
         Json,
         false,
         true,
         {1, 2},
         TSyntaxRole::Key},
        // Bytes still in their coding are not the text: not coloured.
        {"gzip JSON as received",
         "Content-Type: application/json\r\nContent-Encoding: gzip\r\n",
         Gzip(Json),
         true,
         false,
         {0, 1},
         TSyntaxRole::Plain},
        {"undecodable gzip",
         "Content-Type: application/json\r\nContent-Encoding: gzip\r\n",
         Json,
         false,
         false,
         {0, 1},
         TSyntaxRole::Plain},
        {"JSON as received",
         "Content-Type: application/json\r\n",
         Json,
         true,
         false,
         {0, 1},
         TSyntaxRole::Key},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        SetChoice("ShowAsReceived1", C.AsReceived);
        SetChoice("ShowFormattedJson1", C.Formatted);
        Get(C.Head, C.Body);
        // Just the start is compared, because the undecodable case has the reason after Done.
        ASSERT_TRUE(StatusText().rfind("Done", 0) == 0) << StatusText();
        EXPECT_EQ(DocRole(C.At.Line, C.At.Offset), C.Role);
        // The header pane stays plain, whatever came.
        const TTextPane* Header = Find<TTextPane>("reHeader");
        // Both are checked: the language set on the pane and the roles its cells come out with,
        // here on its second line.
        EXPECT_EQ(Header->Syntax(), TSyntaxLanguage::None);
        for (int64_t Offset = 0; Offset < Header->Document().LineLength(1); ++Offset)
            EXPECT_EQ(Header->CellRole({1, Offset}), TSyntaxRole::Plain);
    }
}

TEST_F(MainFormColoursTest, ShowPlainTextTurnsTheColoursOffAndIsKeptAcrossRestarts) {
    std::string Json = "[\n";
    for (int I = 0; I < 200; ++I)
        Json += R"(  {"n": )" + std::to_string(I) + "},\n";
    Json += "  true\n]";
    Get("Content-Type: application/json\r\n", Json);
    ASSERT_EQ(StatusText(), "Done");
    Doc()->setFocus();
    // Goes to the end, so that the scroll position is above 0 and a jump back to the top would be
    // noticed below.
    QTest::keyClick(Doc(), Qt::Key_End, Qt::ControlModifier);
    const int Scrolled = Doc()->verticalScrollBar()->value();
    ASSERT_GT(Scrolled, 0);
    // 203 lines less 2 gives 201, the line of true, whose t is at offset 2. On the line before,
    // offset 5 is the quote that closes the key n.
    const int64_t Last = Doc()->LineCount() - 2;
    ASSERT_EQ(DocRole(Last, 2), TSyntaxRole::Literal);

    // Off and on again, the pane staying where it was.
    Find<QAction>("ShowPlainText1")->trigger();
    EXPECT_EQ(DocRole(Last, 2), TSyntaxRole::Plain);
    EXPECT_EQ(DocRole(Last - 1, 5), TSyntaxRole::Plain);
    EXPECT_EQ(Doc()->verticalScrollBar()->value(), Scrolled);
    EXPECT_EQ(DocumentPane(), Json);
    Find<QAction>("ShowPlainText1")->trigger();
    EXPECT_EQ(DocRole(Last, 2), TSyntaxRole::Literal);
    EXPECT_EQ(DocRole(Last - 1, 5), TSyntaxRole::Key);

    // Never chosen, the key is not written; chosen, it is kept.
    Form->close();
    // The two switches above cancel out, and a choice that ends where it began leaves no key in
    // the file.
    EXPECT_EQ(ReadIni().find("PlainText"), std::string::npos);
    Open();
    EXPECT_FALSE(Find<QAction>("ShowPlainText1")->isChecked());
    Find<QAction>("ShowPlainText1")->trigger();
    Form->close();
    EXPECT_NE(ReadIni().find("PlainText=1\r\n"), std::string::npos);
    Open();
    EXPECT_TRUE(Find<QAction>("ShowPlainText1")->isChecked());
    Get("Content-Type: application/json\r\n", Json);
    ASSERT_EQ(StatusText(), "Done");
    // Here the choice is on before the response arrives, whereas above it was turned on with the
    // text already shown.
    EXPECT_EQ(DocRole(1, 5), TSyntaxRole::Plain);
    Find<QAction>("ShowPlainText1")->trigger();
    // The colours come back for the text in the pane with no new request.
    EXPECT_EQ(DocRole(1, 5), TSyntaxRole::Key);
    Form->close();
    // The key is in the file by now, so off is written as 0 and not left out.
    EXPECT_NE(ReadIni().find("PlainText=0\r\n"), std::string::npos);
}
