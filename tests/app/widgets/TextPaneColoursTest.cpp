// The text pane's syntax colours: the role of each cell of JSON, XML and
// HTML samples, of cells at the end of a large document whose comment began
// far above the view, the colours' contrast with the base in light and dark
// palettes, and the colours changing nothing else.
#include "tests/app/widgets/TextPaneFixture.h"

#include <QAccessible>

#include <cmath>
#include <string>
#include <vector>

namespace {

using R = TSyntaxRole;

// Line and Column count from zero. Column is a display column, which the sample test turns into a
// byte offset before asking for the role.
struct CellCase {
    int64_t Line;
    int64_t Column;
    R Role;
};

// Name becomes the suffix of the test's name, so it has to be unique in the table and made of
// letters, digits or underscores. Lines carry no line ends; Joined adds them.
struct SampleCase {
    const char* Name;
    TSyntaxLanguage Language;
    std::vector<std::string> Lines;
    std::vector<CellCase> Cells;
};

const SampleCase kSamples[] = {
    {"Json",
     TSyntaxLanguage::Json,
     {
         R"({)",
         R"(  "name": "ombrel",)",
         R"(  "count": -12.5e3,)",
         R"(  "ok": true,)",
         R"(  "list": [1, "two", false, null],)",
         R"(  "nested" : {"a\"b": "c:d"},)",
         R"(  "later")",
         R"(  : "its colon came on the next line",)",
         R"(  oops "unclosed)",
         R"(  "after": 0)",
         R"(})",
     },
     {
         {0, 0, R::Plain},
         {1, 2, R::Key},
         {1, 7, R::Key},
         {1, 8, R::Plain},
         {1, 10, R::String},
         {1, 17, R::String},
         {1, 18, R::Plain},
         {2, 11, R::Number},
         {2, 16, R::Number},
         {2, 18, R::Plain},
         {3, 8, R::Literal},
         {4, 11, R::Number},
         {4, 14, R::String},
         {4, 21, R::Literal},
         {4, 28, R::Literal},
         {5, 2, R::Key},
         {5, 11, R::Plain},
         {5, 14, R::Key},
         {5, 17, R::Key},
         {5, 22, R::String},
         {5, 24, R::String},
         {6, 2, R::Key},
         {7, 2, R::Plain},
         {7, 4, R::String},
         {8, 2, R::Plain},
         {8, 7, R::String},
         {8, 15, R::String},
         // A string that did not close ends with its line.
         {9, 2, R::Key},
         {9, 11, R::Number},
     }},
    {"Xml",
     TSyntaxLanguage::Xml,
     {
         R"(<?xml version="1.0"?>)",
         R"(<!-- a comment)",
         R"(     over <three> lines -->)",
         R"(<root xmlns:a="urn:x" a:b='single'>)",
         R"(  <item id="1" note="two)",
         R"(lines">caf&#233; &amp; more</item>)",
         R"(  <![CDATA[ <not a="tag"> ]]>)",
         R"(</root>)",
     },
     {
         {0, 0, R::Tag},
         {0, 2, R::Tag},
         {0, 6, R::AttributeName},
         {0, 13, R::Plain},
         {0, 14, R::AttributeValue},
         {0, 19, R::Tag},
         {1, 0, R::Comment},
         {1, 10, R::Comment},
         {2, 0, R::Comment},
         {2, 10, R::Comment},
         {2, 26, R::Comment},
         {3, 0, R::Tag},
         {3, 1, R::Tag},
         {3, 5, R::Plain},
         {3, 8, R::AttributeName},
         {3, 16, R::AttributeValue},
         {3, 23, R::AttributeName},
         {3, 30, R::AttributeValue},
         {3, 34, R::Tag},
         {4, 2, R::Tag},
         {4, 21, R::AttributeValue},
         {5, 0, R::AttributeValue},
         {5, 5, R::AttributeValue},
         {5, 6, R::Tag},
         {5, 7, R::Plain},
         {5, 10, R::Entity},
         {5, 15, R::Entity},
         {5, 16, R::Plain},
         {5, 17, R::Entity},
         {5, 23, R::Plain},
         {5, 27, R::Tag},
         {5, 30, R::Tag},
         {6, 2, R::Tag},
         {6, 10, R::Tag},
         {6, 12, R::Plain},
         {6, 17, R::Plain},
         {6, 26, R::Tag},
         {7, 0, R::Tag},
     }},
    {"Html",
     TSyntaxLanguage::Html,
     {
         R"(<!DOCTYPE html>)",
         R"(<p class=note title="a &lt; b">Fish &amp; chips &copy 1 < 2</p>)",
         R"(<script type="text/javascript">)",
         R"(  if (a<b && c > "d") x = '<p>';)",
         R"(</script><style>p > a { color: red }</style>)",
         R"(<BR/><SCRIPT>a<b</SCRIPT>)",
     },
     {
         {0, 0, R::Tag},
         {0, 2, R::Tag},
         {0, 14, R::Tag},
         {1, 0, R::Tag},
         {1, 3, R::AttributeName},
         {1, 8, R::Plain},
         {1, 9, R::AttributeValue},
         {1, 14, R::AttributeName},
         {1, 21, R::AttributeValue},
         {1, 23, R::Entity},
         {1, 28, R::AttributeValue},
         {1, 30, R::Tag},
         {1, 31, R::Plain},
         {1, 36, R::Entity},
         {1, 48, R::Plain},
         {1, 56, R::Plain},
         {1, 59, R::Tag},
         {2, 1, R::Tag},
         {2, 8, R::AttributeName},
         {2, 13, R::AttributeValue},
         {3, 7, R::Plain},
         {3, 8, R::Plain},
         {3, 17, R::Plain},
         {3, 27, R::Plain},
         {4, 0, R::Tag},
         {4, 2, R::Tag},
         {4, 10, R::Tag},
         {4, 16, R::Plain},
         {4, 18, R::Plain},
         {4, 36, R::Tag},
         {4, 38, R::Tag},
         {5, 1, R::Tag},
         {5, 3, R::Tag},
         {5, 6, R::Tag},
         {5, 14, R::Plain},
         {5, 15, R::Plain},
         {5, 16, R::Tag},
     }},
};

// The last line gets a line end too, so the text has one empty line more than Lines. The indices
// in the cells are not shifted by it.
std::string Joined(const std::vector<std::string>& Lines) {
    std::string Text;
    for (const std::string& Line : Lines)
        Text += Line + "\n";
    return Text;
}

// The parameter comes in through WithParamInterface because TextPaneTest is already a gtest
// fixture; TestWithParam would add a second Test base.
class TextPaneColourCellTest : public TextPaneTest,
                               public ::testing::WithParamInterface<SampleCase> {};

// WCAG 2: relative luminance and contrast ratio, as the guidelines give them.
double Luminance(const QColor& C) {
    // Turns an sRGB channel in 0..1 into linear light. Half intensity shows why this matters:
    // ((0.5 + 0.055) / 1.055) ^ 2.4 is about 0.214, not 0.5. Near black the curve is a straight
    // line.
    const auto Channel = [](double V) {
        return V <= 0.04045 ? V / 12.92 : std::pow((V + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so black gives 0 and white gives 1.
    return 0.2126 * Channel(C.redF()) + 0.7152 * Channel(C.greenF()) + 0.0722 * Channel(C.blueF());
}
// The lighter colour goes on top, so the order of the arguments does not matter and the result is
// never below 1. Black and white give 1.05 / 0.05 = 21, two equal colours give 1.
double Contrast(const QColor& A, const QColor& B) {
    const double X = Luminance(A), Y = Luminance(B);
    return (std::max(X, Y) + 0.05) / (std::min(X, Y) + 0.05);
}

struct PaletteCase {
    const char* Name;
    QColor Base, Text, Link;
};

// The hard cases are links that do not suit their base. Navy on black has a contrast of only about
// 1.3, so a role drawn in that link colour unchanged would miss the 4.5 asked for below. The grey
// link has no hue, yet the roles must still come out different.
const PaletteCase kPalettes[] = {
    {"Light", QColor(255, 255, 255), QColor(0, 0, 0), QColor(0, 0, 255)},
    {"Dark", QColor(35, 38, 41), QColor(239, 240, 241), QColor(41, 128, 185)},
    {"BlackWithNavyLinks", QColor(0, 0, 0), QColor(255, 255, 255), QColor(0, 0, 128)},
    {"DarkGreyWithGreyLinks", QColor(60, 63, 65), QColor(187, 187, 187), QColor(128, 128, 128)},
    {"WarmLight", QColor(253, 246, 227), QColor(88, 110, 117), QColor(38, 139, 210)},
    {"DarkTeal", QColor(0, 43, 54), QColor(131, 148, 150), QColor(38, 139, 210)},
};

class TextPanePaletteTest : public TextPaneTest,
                            public ::testing::WithParamInterface<PaletteCase> {};

} // namespace

TEST_P(TextPaneColourCellTest, EachCellIsDrawnInTheRoleOfWhatItIs) {
    const SampleCase& C = GetParam();
    Pane->SetText(Joined(C.Lines));
    Pane->SetSyntax(C.Language);
    for (const CellCase& Cell : C.Cells) {
        // CellRole wants a byte offset, so the document maps the display column to one first.
        const TTextPane::TPosition At{Cell.Line,
                                      Pane->Document().CellAt(Cell.Line, Cell.Column).Offset};
        EXPECT_EQ(Pane->CellRole(At), Cell.Role)
            << C.Name << " line " << Cell.Line << " column " << Cell.Column << ": \""
            << C.Lines[static_cast<std::size_t>(Cell.Line)].substr(
                   static_cast<std::size_t>(Cell.Column), 8)
            << "\"";
    }
    // Without a language every cell is plain.
    Pane->SetSyntax(TSyntaxLanguage::None);
    // Column serves directly as the offset here: the samples are ASCII without tabs, so the two
    // are equal.
    for (const CellCase& Cell : C.Cells)
        EXPECT_EQ(Pane->CellRole({Cell.Line, Cell.Column}), R::Plain);
}

INSTANTIATE_TEST_SUITE_P(Samples, TextPaneColourCellTest, ::testing::ValuesIn(kSamples),
                         [](const ::testing::TestParamInfo<SampleCase>& Info) {
                             // The suffix names the sample in the test list and in filters, where
                             // gtest would otherwise put an index.
                             return std::string(Info.param.Name);
                         });

TEST_F(TextPaneTest, TheEndOfALargeDocumentIsColouredByWhatBeganFarAboveIt) {
    // A comment opened on line 2 holds 30,000 lines of elements; after it a
    // tag with a value over two lines.
    constexpr int64_t kEntries = 30000;
    std::string Text = "<?xml version=\"1.0\"?>\n<log>\n<!-- switched off:\n";
    for (int64_t I = 0; I < kEntries; ++I)
        Text += "<entry n=\"" + std::to_string(I) + "\">text &amp; more</entry>\n";
    Text += "end of the switched-off part -->\n<entry n=\"last\" note=\"over\ntwo lines\">done"
            "</entry>\n</log>";
    Pane->SetText(Text);
    Pane->SetSyntax(TSyntaxLanguage::Xml);
    QCoreApplication::processEvents();
    Pane->setFocus();
    Key(Qt::Key_End, Qt::ControlModifier);
    QCoreApplication::processEvents();
    const int64_t Last = Pane->LineCount() - 1;
    // Makes sure the view really moved to the end; otherwise the roles below would be asked for
    // with the view far from these lines.
    ASSERT_GT(Vertical()->value(), kEntries - 100);

    const CellCase Cells[] = {
        {Last - 4, 0, R::Comment},
        {Last - 4, 13, R::Comment},
        {Last - 3, 0, R::Comment},
        {Last - 3, 30, R::Comment},
        {Last - 2, 0, R::Tag},
        {Last - 2, 7, R::AttributeName},
        {Last - 2, 9, R::AttributeValue},
        {Last - 2, 16, R::AttributeName},
        {Last - 1, 0, R::AttributeValue},
        {Last - 1, 10, R::Tag},
        {Last - 1, 11, R::Plain},
        {Last - 1, 15, R::Tag},
        {Last, 0, R::Tag},
    };
    for (const CellCase& Cell : Cells)
        EXPECT_EQ(Pane->CellRole({Cell.Line, Cell.Column}), Cell.Role)
            << "line " << Cell.Line << " column " << Cell.Column;
    // The same document without the comment's opener has its elements.
    Text.replace(Text.find("<!--"), 4, "<em>");
    // Opener and replacement are both four bytes without a line end, so Last still holds. The
    // language is not set again: it has to survive the new text. The new text must also drop what
    // was known of the old one, or the entries would stay comments.
    Pane->SetText(Text);
    Key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(Pane->CellRole({Last - 4, 0}), R::Tag);
    EXPECT_EQ(Pane->CellRole({Last - 4, 17}), R::Plain);
    EXPECT_EQ(Pane->CellRole({Last - 4, 22}), R::Entity);
    EXPECT_EQ(Pane->CellRole({Last - 3, 0}), R::Plain);
}

TEST_F(TextPaneTest, ColoursLeaveTheTextColumnsSelectionFindAndAccessibleTextAsTheyAre) {
    // One text with a JSON line and a markup line, so that each language finds something to
    // colour. The two-byte and three-byte characters and the tab make byte offsets and columns
    // differ, which would show a mix-up of the two.
    const std::string Text =
        "{\"caf\xc3\xa9\": [1, true],\t\"k\": \"v\"}\n<b a=\"x\">\xe2\x82\xac</b>";
    QAccessibleInterface* I = QAccessible::queryAccessibleInterface(Pane);
    ASSERT_NE(I, nullptr);
    // The defaulted comparison covers every member, so a value added here is compared without
    // further code.
    struct Seen {
        std::string Bytes;
        int64_t Columns;
        QString Accessible;
        QRectF Cell;
        TTextPane::TFindResult Found;
        std::string Selected;
        bool operator==(const Seen&) const = default;
    };
    // Sets the text afresh on every call, so that no look starts from the selection left by the
    // find before it.
    const auto Look = [&](TSyntaxLanguage Language) {
        Pane->SetText(Text);
        Pane->SetUtf8(true);
        Pane->SetSyntax(Language);
        // The order of the members matters: a braced list is evaluated from left to right, so Find
        // has made its selection before SelectedBytes reads it.
        Seen S{std::string(Pane->Text()),
               Pane->MaxColumns(),
               I->textInterface()->text(0, I->textInterface()->characterCount()),
               Pane->CellRect({0, 16}),
               Pane->Find("true", true, false),
               Pane->SelectedBytes()};
        return S;
    };
    const Seen Plain = Look(TSyntaxLanguage::None);
    // Without this check the comparisons below would also hold if the find failed in every
    // language.
    EXPECT_EQ(Plain.Selected, "true");
    for (const TSyntaxLanguage Language :
         {TSyntaxLanguage::Json, TSyntaxLanguage::Xml, TSyntaxLanguage::Html})
        EXPECT_TRUE(Look(Language) == Plain);
}

TEST_P(TextPanePaletteTest, EveryRoleKeepsItsContrastWithTheBaseAndTheRolesDiffer) {
    const PaletteCase& C = GetParam();
    // A changed copy of the pane's palette, so that colours other than these three stay as they
    // were.
    QPalette Palette = Pane->palette();
    Palette.setColor(QPalette::Base, C.Base);
    Palette.setColor(QPalette::Text, C.Text);
    Palette.setColor(QPalette::Link, C.Link);
    Pane->setPalette(Palette);
    EXPECT_EQ(Pane->RoleColour(R::Plain), C.Text);
    // Starts at 1 to leave out Plain, which is the palette's text colour as it stands and gets no
    // contrast check. The cast relies on the roles being numbered without gaps up to
    // kSyntaxRoleCount.
    for (int Role = 1; Role < kSyntaxRoleCount; ++Role) {
        const QColor Colour = Pane->RoleColour(static_cast<R>(Role));
        EXPECT_GE(Contrast(Colour, C.Base), 4.5)
            << "role " << Role << " " << Colour.name().toStdString();
    }
    // The roles of one language are told apart, from plain text too.
    const std::vector<std::vector<R>> Languages = {
        {R::Plain, R::Key, R::String, R::Number, R::Literal},
        {R::Plain, R::Tag, R::AttributeName, R::AttributeValue, R::Comment, R::Entity},
    };
    // Each pair is compared once, 10 for the first list and 15 for the second. Roles from
    // different lists are not compared, so a key and a tag may share a colour.
    for (const std::vector<R>& Roles : Languages)
        for (std::size_t A = 0; A < Roles.size(); ++A)
            for (std::size_t B = A + 1; B < Roles.size(); ++B)
                EXPECT_NE(Pane->RoleColour(Roles[A]), Pane->RoleColour(Roles[B]))
                    << static_cast<int>(Roles[A]) << " and " << static_cast<int>(Roles[B]);
}

INSTANTIATE_TEST_SUITE_P(Palettes, TextPanePaletteTest, ::testing::ValuesIn(kPalettes),
                         [](const ::testing::TestParamInfo<PaletteCase>& Info) {
                             return std::string(Info.param.Name);
                         });

TEST_F(TextPaneTest, AJumpFarIntoALargeDocumentDrawsPlainUntilThePassGetsThereInSteps) {
    // Far more bytes before the end than one paint lexes: the last lines,
    // inside a comment opened on the first, wait for the pass.
    std::string Text = "<!-- from here on\n";
    // 40 MiB in lines of 37 bytes, about 1.13 million entries.
    while (Text.size() < 40u << 20)
        Text += "<entry n=\"1\">text &amp; more</entry>\n";
    Text += "-->\n<end/>";
    Pane->SetText(Text);
    Pane->SetSyntax(TSyntaxLanguage::Xml);
    QCoreApplication::processEvents();
    // Nothing is pending at the top although the end is far from lexed: what counts is what the
    // view needs, not the whole document.
    EXPECT_FALSE(Pane->ColoursPending());
    Pane->setFocus();
    Key(Qt::Key_End, Qt::ControlModifier);
    // repaint draws at once, while update would only queue a paint. The state is thus read
    // straight after a paint at the end, before the event loop can run further steps.
    Pane->viewport()->repaint();
    EXPECT_TRUE(Pane->ColoursPending());
    // The window goes on handling events meanwhile; the steps end.
    QTRY_VERIFY_WITH_TIMEOUT(!Pane->ColoursPending(), 60000);
    // Last is "<end/>", the line before it the comment's closer and Last - 2 the final entry.
    // Together they show that the state was carried through the whole text and that the comment
    // ends where it should.
    const int64_t Last = Pane->LineCount() - 1;
    EXPECT_EQ(Pane->CellRole({Last - 2, 1}), R::Comment);
    EXPECT_EQ(Pane->CellRole({Last - 1, 0}), R::Comment);
    EXPECT_EQ(Pane->CellRole({Last, 1}), R::Tag);
}
