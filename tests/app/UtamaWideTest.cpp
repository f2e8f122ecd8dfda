// Every character drawn, through the real window: a UTF-8 body from the
// scripted server shows its wide characters in two columns each, each cell
// drawn with a glyph of a font that has its character (or, where no font
// has it, the font's box), and the Last request window's control pictures
// are drawn whether or not a font has them.
#include "app/uLastRequest.h"
#include "app/widgets/TextPane.h"
#include "tests/app/UtamaTest.h"
#include "tests/support/ScriptedServer.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>

#include <string>

using ombrel::test::Script;

namespace {

constexpr int kGet = 0;

// Whether the glyph a cell gets is one that draws its character: a glyph of
// a font that has it, the pane's own symbol, or, when no font Qt's layout
// finds has it, the pane's font's box.
bool DrawsCharacter(const TTextPane& Pane, TTextPosition At, char32_t Code) {
    const TPaneGlyph Glyph = Pane.CellGlyph(At);
    if (Glyph.Source == TPaneGlyph::TSource::Drawn) return Code >= 0x2400 && Code <= 0x2421;
    const QRawFont& Font = Pane.PaneFont().Fonts()[static_cast<std::size_t>(Glyph.Font)];
    if (Font.supportsCharacter(Code)) return Glyph.Index != 0;
    return Glyph.Font == 0 && !TPaneFont::LayoutFallback(Pane.TextFont(), Code);
}

} // namespace

class MainFormWideTest : public MainFormServerTest {
protected:
    void Get(const std::string& Response) {
        Server.AddConnection(Script().ReadUntil("\r\n\r\n").Send(Response).Close());
        MethodList()->setCurrentIndex(kGet);
        URLEdit()->setText(QString::fromStdString(ServerURL("/w")));
        ASSERT_TRUE(GoButton()->isEnabled());
        GoButton()->click();
        ASSERT_EQ(StatusText(), "Done");
    }
};

TEST_F(MainFormWideTest, AUtf8BodyShowsWideCharactersInTwoColumnsEach) {
    // "こんにちは", a blank, a rocket, a tab, "x".
    const std::string Body =
        "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF \xF0\x9F\x9A\x80\tx";
    Get("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
        std::to_string(Body.size()) + "\r\n\r\n" + Body);
    TTextPane* Doc = Find<TTextPane>("reDoc");
    ASSERT_TRUE(Doc->IsUtf8());
    ASSERT_EQ(DocumentPane(), Body);
    // Ten columns, the blank, two for the rocket, the tab to 16, "x".
    EXPECT_EQ(Doc->MaxColumns(), 17);
    EXPECT_EQ(Doc->Document().ColumnOf({0, 16}), 11);
    EXPECT_EQ(Doc->Document().ColumnOf({0, 20}), 13);
    QAccessibleTextInterface* T = QAccessible::queryAccessibleInterface(Doc)->textInterface();
    ASSERT_NE(T, nullptr);
    EXPECT_EQ(T->characterCount(), 9);
    EXPECT_EQ(T->text(0, 9), QString::fromUtf8(Body.data(), static_cast<qsizetype>(Body.size())));

    int64_t At = 0;
    for (const char32_t Code : std::u32string(U"\u3053\u3093\u306b\u3061\u306f \U0001F680")) {
        EXPECT_TRUE(DrawsCharacter(*Doc, {0, At}, Code)) << static_cast<unsigned>(Code);
        At = Doc->Document().NextCharacter(At);
    }
}

TEST_F(MainFormWideTest, TheLastRequestWindowDrawsEveryControlPicture) {
    Get("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    Find<QAction>("LastRequest1")->trigger();
    auto* Window = Form->findChild<TLastRequestForm*>();
    ASSERT_NE(Window, nullptr);
    Window->cbControlBytes->setChecked(true);
    TTextPane* Sent = Find<TTextPane>("reSent");
    ASSERT_TRUE(Sent->IsUtf8());
    // The request line ends with the pictures of CR and LF.
    const int64_t Line = 3;
    const std::string_view Text = Sent->Line(Line);
    ASSERT_EQ(Text.substr(0, 6), "GET /w");
    ASSERT_GE(Text.size(), 6u);
    const auto Offset = static_cast<int64_t>(Text.size());
    EXPECT_TRUE(DrawsCharacter(*Sent, {Line, Offset - 6}, 0x240d));
    EXPECT_TRUE(DrawsCharacter(*Sent, {Line, Offset - 3}, 0x240a));
}
