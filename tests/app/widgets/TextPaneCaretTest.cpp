// The text pane's caret: keyboard moves with and without Shift, word moves,
// a click, the caret and the focus frame on screen, blinking, and the
// primary selection a selection offers.
#include "tests/app/widgets/TextPaneFixture.h"
#include "tests/support/EventLoop.h"

#include <QMimeData>
#include <QStyleHints>

#include <initializer_list>
#include <ostream>
#include <utility>

namespace {

using TPosition = TTextPane::TPosition;

struct Press {
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers = {};
};

struct CaretCase {
    const char* Name;
    std::string Text;
    TPosition Start;
    std::vector<Press> Keys;
    TPosition Cursor;
    std::string Selected;
};

void PrintTo(const CaretCase& C, std::ostream* Out) {
    *Out << C.Name;
}

constexpr auto Shift = Qt::ShiftModifier;
constexpr auto Ctrl = Qt::ControlModifier;
const Qt::KeyboardModifiers CtrlShift = Qt::ControlModifier | Qt::ShiftModifier;

// Three lines: two blanks in the first, a tab at the start of the last.
const std::string kText = "one two  three\r\nfour\n\tfive six";

const CaretCase kCaretCases[] = {
    {"RightMovesOneByte", kText, {0, 0}, {{Qt::Key_Right}}, {0, 1}, ""},
    {"ShiftRightSelects",
     kText,
     {0, 0},
     {{Qt::Key_Right, Shift}, {Qt::Key_Right, Shift}, {Qt::Key_Right, Shift}},
     {0, 3},
     "one"},
    {"ShiftLeftSelectsBackwards",
     kText,
     {0, 7},
     {{Qt::Key_Left, Shift}, {Qt::Key_Left, Shift}},
     {0, 5},
     "wo"},
    {"RightAtALineEndGoesToTheNextLine", kText, {0, 14}, {{Qt::Key_Right}}, {1, 0}, ""},
    {"LeftAtALineStartGoesToThePreviousEnd", kText, {1, 0}, {{Qt::Key_Left}}, {0, 14}, ""},
    {"ShiftRightOverALineEnd",
     kText,
     {0, 13},
     {{Qt::Key_Right, Shift}, {Qt::Key_Right, Shift}},
     {1, 0},
     "e\n"},
    {"EndAndHome", kText, {1, 2}, {{Qt::Key_End}}, {1, 4}, ""},
    {"HomeGoesToTheLineStart", kText, {1, 3}, {{Qt::Key_Home}}, {1, 0}, ""},
    {"ShiftEndSelectsToTheLineEnd", kText, {0, 4}, {{Qt::Key_End, Shift}}, {0, 14}, "two  three"},
    {"ShiftHomeSelectsToTheLineStart", kText, {1, 3}, {{Qt::Key_Home, Shift}}, {1, 0}, "fou"},
    {"CtrlEndAndCtrlHome", kText, {1, 1}, {{Qt::Key_End, Ctrl}}, {2, 9}, ""},
    {"CtrlHome", kText, {2, 3}, {{Qt::Key_Home, Ctrl}}, {0, 0}, ""},
    {"CtrlShiftEndSelectsTheRest",
     kText,
     {1, 2},
     {{Qt::Key_End, CtrlShift}},
     {2, 9},
     "ur\n\tfive six"},
    {"DownKeepsTheColumn", kText, {0, 2}, {{Qt::Key_Down}}, {1, 2}, ""},
    {"ShiftDownSelectsALine", kText, {0, 2}, {{Qt::Key_Down, Shift}}, {1, 2}, "e two  three\nfo"},
    // Column 12 survives the short line between; on the last line it lies
    // past the tab's eight columns, at "five"'s end.
    {"DownOverAShortLineKeepsTheColumn",
     kText,
     {0, 12},
     {{Qt::Key_Down}, {Qt::Key_Down}},
     {2, 5},
     ""},
    {"UpOnTheFirstLineGoesToItsStart", kText, {0, 3}, {{Qt::Key_Up}}, {0, 0}, ""},
    {"DownOnTheLastLineGoesToItsEnd", kText, {2, 3}, {{Qt::Key_Down}}, {2, 9}, ""},
    {"PageDownInAShortTextGoesToTheEnd", kText, {0, 2}, {{Qt::Key_PageDown}}, {2, 9}, ""},
    {"ShiftPageUpSelectsToTheStart",
     kText,
     {1, 2},
     {{Qt::Key_PageUp, Shift}},
     {0, 0},
     "one two  three\nfo"},
    {"LeftOnASelectionGoesToItsStart",
     kText,
     {0, 0},
     {{Qt::Key_Right, Shift}, {Qt::Key_Right, Shift}, {Qt::Key_Left}},
     {0, 0},
     ""},
    {"RightOnASelectionGoesToItsEnd",
     kText,
     {0, 5},
     {{Qt::Key_Left, Shift}, {Qt::Key_Left, Shift}, {Qt::Key_Right}},
     {0, 5},
     ""},
    // Words: Ctrl+Right goes past a word and the blanks after it.
    {"CtrlRightToTheNextWord", kText, {0, 0}, {{Qt::Key_Right, Ctrl}}, {0, 4}, ""},
    {"CtrlRightOverTwoBlanks", kText, {0, 4}, {{Qt::Key_Right, Ctrl}}, {0, 9}, ""},
    {"CtrlRightToTheLineEnd", kText, {0, 9}, {{Qt::Key_Right, Ctrl}}, {0, 14}, ""},
    {"CtrlRightAtTheEndToTheNextLine", kText, {0, 14}, {{Qt::Key_Right, Ctrl}}, {1, 0}, ""},
    {"CtrlRightFromInsideAWord", kText, {0, 5}, {{Qt::Key_Right, Ctrl}}, {0, 9}, ""},
    {"CtrlLeftToThisWordsStart", kText, {0, 6}, {{Qt::Key_Left, Ctrl}}, {0, 4}, ""},
    {"CtrlLeftOverBlanksToThePreviousWord", kText, {0, 9}, {{Qt::Key_Left, Ctrl}}, {0, 4}, ""},
    {"CtrlLeftAtALineStartToThePreviousEnd", kText, {1, 0}, {{Qt::Key_Left, Ctrl}}, {0, 14}, ""},
    {"CtrlRightPassesATabAsABlank", kText, {2, 0}, {{Qt::Key_Right, Ctrl}}, {2, 1}, ""},
    {"CtrlShiftRightSelectsAWord", kText, {0, 0}, {{Qt::Key_Right, CtrlShift}}, {0, 4}, "one "},
    {"CtrlShiftLeftSelectsAWordBack", kText, {0, 14}, {{Qt::Key_Left, CtrlShift}}, {0, 9}, "three"},
    // Punctuation is a run of its own, apart from words.
    {"CtrlRightStopsAtPunctuation", "a.b c", {0, 0}, {{Qt::Key_Right, Ctrl}}, {0, 1}, ""},
    {"CtrlRightPassesPunctuation", "a.b c", {0, 1}, {{Qt::Key_Right, Ctrl}}, {0, 2}, ""},
    {"CtrlLeftInLatin1Words", "caf\xe9 na\xefve", {0, 9}, {{Qt::Key_Left, Ctrl}}, {0, 5}, ""},
    // In an empty text every key stays at the one place there is.
    {"EmptyTextStays",
     "",
     {0, 0},
     {{Qt::Key_Right}, {Qt::Key_Down, Shift}, {Qt::Key_End, Ctrl}},
     {0, 0},
     ""},
};

class TextPaneCaretTest : public TextPaneTest, public ::testing::WithParamInterface<CaretCase> {};

TEST_P(TextPaneCaretTest, KeysMoveTheCaretAndShiftExtendsTheSelection) {
    const CaretCase& C = GetParam();
    Pane->SetText(C.Text);
    Pane->setFocus();
    Pane->SetCursorPosition(C.Start);
    ASSERT_EQ(Pane->CursorPosition(), C.Start);
    for (const Press& P : C.Keys)
        Key(P.Key, P.Modifiers);
    EXPECT_EQ(Pane->CursorPosition().Line, C.Cursor.Line);
    EXPECT_EQ(Pane->CursorPosition().Offset, C.Cursor.Offset);
    EXPECT_EQ(Pane->SelectedBytes(), C.Selected);
    EXPECT_EQ(Pane->HasSelection(), !C.Selected.empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, TextPaneCaretTest, ::testing::ValuesIn(kCaretCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(TextPaneTest, TheCaretFollowsIntoViewOnAFarLineAndAFarColumn) {
    std::string Text;
    for (int I = 0; I < 500; ++I)
        Text += "row " + std::to_string(I) + "\n";
    Text += std::string(3000, 'z');
    Pane->SetText(Text);
    Pane->setFocus();
    Key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(Pane->CursorPosition(), (TPosition{500, 3000}));
    EXPECT_EQ(Vertical()->value(), Vertical()->maximum());
    EXPECT_EQ(Horizontal()->value(), 3001 - Columns());
    Key(Qt::Key_Home);
    EXPECT_EQ(Horizontal()->value(), 0);
    Key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(Vertical()->value(), 0);
    // Shift+Ctrl+End selects the whole text and shows its end.
    Key(Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(Pane->SelectionStart(), (TPosition{0, 0}));
    EXPECT_EQ(Pane->SelectionEnd(), (TPosition{500, 3000}));
    EXPECT_EQ(Vertical()->value(), Vertical()->maximum());
}

TEST_F(TextPaneTest, AClickPlacesTheCaretAndTheKeysGoOnFromThere) {
    Pane->SetText("alpha\nbravo\ncharlie");
    QTest::mouseClick(View(), Qt::LeftButton, {}, At(1, 2));
    EXPECT_TRUE(Pane->hasFocus());
    EXPECT_EQ(Pane->CursorPosition(), (TPosition{1, 2}));
    Key(Qt::Key_Right, Qt::ShiftModifier);
    Key(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(Pane->SelectedBytes(), "avo\ncha");
    // A drag leaves the caret where it ended.
    Drag(At(0, 1), At(0, 4));
    EXPECT_EQ(Pane->CursorPosition(), (TPosition{0, 4}));
    Key(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(Pane->SelectedBytes(), "lp");
}

// ---------------------------------------------------------------------------
// On screen

class TextPaneScreenTest : public TextPaneTest {
protected:
    void SetUp() override {
        TextPaneTest::SetUp();
        Flash = QGuiApplication::styleHints()->cursorFlashTime();
        // A steady caret unless a test makes it blink.
        QGuiApplication::styleHints()->setCursorFlashTime(0);
        Window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
    }
    void TearDown() override { QGuiApplication::styleHints()->setCursorFlashTime(Flash); }

    // The colour in the middle of the caret's place at the start of Line,
    // in the image's device pixels, whatever the screen's scale.
    QColor AtLineStart(int64_t Line) const {
        const QImage Image = Shot();
        const qreal Scale = Image.devicePixelRatio();
        const double Y = TTextPane::kMargin + static_cast<double>(Line * Pane->LineHeight()) +
                         Pane->LineHeight() / 2.0;
        return Image.pixelColor(static_cast<int>((TTextPane::kMargin + 0.5) * Scale),
                                static_cast<int>(Y * Scale));
    }
    QColor Text() const { return Pane->palette().color(QPalette::Text); }
    QColor Base() const { return Pane->palette().color(QPalette::Base); }

    int Flash = 0;
};

TEST_F(TextPaneScreenTest, TheCaretIsDrawnWhereItIsOnlyWhileThePaneHasTheFocus) {
    // Empty lines, so that only the caret can be drawn there.
    Pane->SetText("\n\n\n");
    EXPECT_EQ(AtLineStart(0), Base());
    Pane->setFocus();
    EXPECT_EQ(AtLineStart(0), Text());
    EXPECT_EQ(AtLineStart(1), Base());
    Key(Qt::Key_Down);
    EXPECT_EQ(AtLineStart(0), Base());
    EXPECT_EQ(AtLineStart(1), Text());
    Other->setFocus();
    EXPECT_EQ(AtLineStart(1), Base());
}

TEST_F(TextPaneScreenTest, TheCaretBlinksAtThePlatformsFlashTime) {
    Pane->SetText("\n");
    QGuiApplication::styleHints()->setCursorFlashTime(100);
    Pane->setFocus();
    // Seen, then gone, then seen again: the blink timer runs on its own.
    EXPECT_EQ(AtLineStart(0), Text());
    EXPECT_TRUE(ombrel::test::PumpUntil([&] { return AtLineStart(0) == Base(); }));
    EXPECT_TRUE(ombrel::test::PumpUntil([&] { return AtLineStart(0) == Text(); }));
    // A key shows it at once.
    ASSERT_TRUE(ombrel::test::PumpUntil([&] { return AtLineStart(0) == Base(); }));
    Key(Qt::Key_Down);
    EXPECT_EQ(AtLineStart(1), Text());
}

TEST_F(TextPaneScreenTest, AFocusedPaneHasAFrameInTheHighlightColour) {
    Pane->SetText("framed");
    const QColor Highlight = Pane->palette().color(QPalette::Highlight);
    // Every pixel of the pane's outer edge.
    const auto Edge = [this] {
        const QImage Image = Pane->grab().toImage();
        std::vector<QColor> Out;
        for (int X = 0; X < Image.width(); ++X) {
            Out.push_back(Image.pixelColor(X, 0));
            Out.push_back(Image.pixelColor(X, Image.height() - 1));
        }
        for (int Y = 0; Y < Image.height(); ++Y) {
            Out.push_back(Image.pixelColor(0, Y));
            Out.push_back(Image.pixelColor(Image.width() - 1, Y));
        }
        return Out;
    };
    const auto AllHighlight = [&](const std::vector<QColor>& Pixels) {
        return std::all_of(Pixels.begin(), Pixels.end(),
                           [&](const QColor& C) { return C == Highlight; });
    };
    const std::vector<QColor> Unfocused = Edge();
    EXPECT_FALSE(AllHighlight(Unfocused));
    Pane->setFocus();
    const std::vector<QColor> Focused = Edge();
    EXPECT_TRUE(AllHighlight(Focused));
    Other->setFocus();
    EXPECT_EQ(Edge(), Unfocused);
}

// ---------------------------------------------------------------------------
// Primary selection

TEST_F(TextPaneTest, TheSelectionIsOfferedAsTextUntilTheTextChanges) {
    Pane->SetText("first line\r\nsecond");
    Pane->Select({0, 6}, {1, 3});
    std::unique_ptr<QMimeData> Offered(Pane->CreateSelectionData());
    EXPECT_TRUE(Offered->hasText());
    EXPECT_EQ(Offered->text(), QStringLiteral("line\nsec"));
    // It stays what was selected when the selection moves on or goes.
    Key(Qt::Key_Right, Qt::ShiftModifier);
    std::unique_ptr<QMimeData> Again(Pane->CreateSelectionData());
    EXPECT_EQ(Again->text(), QStringLiteral("line\nseco"));
    Pane->Select({0, 0}, {0, 0});
    EXPECT_EQ(Offered->text(), QStringLiteral("line\nsec"));
    // A new text and what was offered is gone.
    Pane->SetText("other");
    EXPECT_EQ(Again->text(), QString());
    // Nor does it outlive the pane.
    Pane->SelectAll();
    std::unique_ptr<QMimeData> Last(Pane->CreateSelectionData());
    EXPECT_EQ(Last->text(), QStringLiteral("other"));
    delete Pane;
    Pane = nullptr;
    EXPECT_EQ(Last->text(), QString());
}

} // namespace
