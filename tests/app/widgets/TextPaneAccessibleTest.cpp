// What a screen reader gets from a text pane through Qt's accessibility
// interfaces: role, states, name, the text by range and by unit, caret and
// selection offsets, character geometry, the events a load, a caret move
// and a selection send, and the find bar's result.
#include "app/widgets/FindBar.h"
#include "tests/app/widgets/AccessibilityOn.h"
#include "tests/app/widgets/TextPaneFixture.h"

#include <QAccessible>
#include <QLabel>
#include <QToolButton>

#include <ostream>

namespace {

using namespace std::string_literals;
using TPosition = TTextPane::TPosition;

// A status line ending in CR LF, a header ending in a lone CR, a NUL, an
// empty line.
const std::string kResponse = "HTTP/1.1 200 OK\r\nA: b\rc\0d\n\nend"s;

class TextPaneAccessibleTest : public TextPaneTest {
protected:
    // Qt keeps the interface in its own cache and owns it, so the tests never delete it. A missing
    // one is recorded as a failure here without ending the test.
    QAccessibleInterface* Interface() const {
        QAccessibleInterface* I = QAccessible::queryAccessibleInterface(Pane);
        EXPECT_NE(I, nullptr);
        return I;
    }
    QAccessibleTextInterface* TextInterface() const {
        QAccessibleTextInterface* T = Interface()->textInterface();
        EXPECT_NE(T, nullptr);
        return T;
    }
    // What the pane shows a screen reader for Bytes: control bytes other
    // than tab, LF and CR as U+FFFD.
    static QString Expected(const std::string& Bytes) {
        // One QChar is made for each byte, so an offset into the bytes is the same offset into the
        // string. The cast to unsigned comes first because a signed char of 0xE9 would widen to
        // U+FFE9 instead of U+00E9.
        QString Out;
        for (const char C : Bytes) {
            const auto B = static_cast<unsigned char>(C);
            const bool Control = B < 0x20 || (B >= 0x7f && B <= 0x9f);
            Out +=
                Control && B != '\t' && B != '\n' && B != '\r' ? QChar(0xfffd) : QChar(char16_t(B));
        }
        return Out;
    }
};

TEST_F(TextPaneAccessibleTest, APaneIsAReadOnlyMultiLineTextWithItsNameAndToolTip) {
    Pane->setAccessibleName(QStringLiteral("Document"));
    Pane->setToolTip(QStringLiteral("HTML document"));
    Pane->SetText(kResponse);
    QAccessibleInterface* I = Interface();
    ASSERT_NE(I, nullptr);
    // The role only says what kind of control this is; that the text can't be changed is told by
    // the states, readOnly set and editable clear.
    EXPECT_EQ(I->role(), QAccessible::EditableText);
    EXPECT_TRUE(I->state().readOnly);
    EXPECT_TRUE(I->state().multiLine);
    EXPECT_TRUE(I->state().focusable);
    EXPECT_FALSE(I->state().editable);
    EXPECT_EQ(I->text(QAccessible::Name), QStringLiteral("Document"));
    EXPECT_EQ(I->text(QAccessible::Description), QStringLiteral("HTML document"));
    // The whole text is read by range, never as one value.
    EXPECT_EQ(I->text(QAccessible::Value), QString());
    ASSERT_NE(TextInterface(), nullptr);
    EXPECT_EQ(TextInterface()->characterCount(), static_cast<int>(kResponse.size()));
    // An end of -1 stands for the end of the text, so this reads all 30 characters, the NUL among
    // them.
    EXPECT_EQ(TextInterface()->text(0, -1), Expected(kResponse));

    // The interface taken before the focus came is asked again: its state has to be worked out at
    // each call, not kept from the first.
    Pane->setFocus();
    EXPECT_TRUE(I->state().focused);
    // The viewport is the pane's own surface, not an unnamed child.
    for (int C = 0; C < I->childCount(); ++C) {
        EXPECT_NE(I->child(C)->object(), Pane->viewport());
        // The two directions must agree, or a tool walking from a child to its parent and back
        // would land on another child.
        EXPECT_EQ(I->indexOfChild(I->child(C)), C);
    }
}

// Start and End are character offsets, End not included, and -1 for End means up to the end of the
// text. An End past the text is cut to it: 27 to 1000 gives the three characters from 27 to 30.
struct RangeCase {
    const char* Name;
    int Start;
    int End;
    QString Text;
};

// GoogleTest finds this by the argument's namespace and prints the case's name where it would
// otherwise dump the struct's bytes.
void PrintTo(const RangeCase& C, std::ostream* Out) {
    *Out << C.Name;
}

const RangeCase kRanges[] = {
    {"Start", 0, 4, QStringLiteral("HTTP")},
    {"OverCRLF", 13, 18, QStringLiteral("OK\r\nA")},
    {"OverLoneCRAndNul", 20, 24, QString::fromUtf16(u"b\rc\uFFFD")},
    {"ToTheEnd", 25, -1, QStringLiteral("\n\nend")},
    {"EndPastTheText", 27, 1000, QStringLiteral("end")},
    {"Empty", 5, 5, QString()},
};

// The base fixture already is a ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class TextPaneRangeTest : public TextPaneAccessibleTest,
                          public ::testing::WithParamInterface<RangeCase> {};

TEST_P(TextPaneRangeTest, TextByRangeIsOneCharacterPerByte) {
    Pane->SetText(kResponse);
    EXPECT_EQ(TextInterface()->text(GetParam().Start, GetParam().End), GetParam().Text);
}

// The names become parts of test names, so each has to be unique in its table and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Ranges, TextPaneRangeTest, ::testing::ValuesIn(kRanges),
                         [](const auto& Info) { return std::string(Info.param.Name); });

enum class Where { At, Before, After };

// Start and End are the offsets the call must report, End not included, and -1 for both says there
// is no such unit. A word unit is a run of one kind: the colon at 18 and the blank at 19 make the
// unit from 18 to 20, while the slash at 4 stands alone between word characters.
struct UnitCase {
    const char* Name;
    Where Side;
    QAccessible::TextBoundaryType Boundary;
    int Offset;
    int Start;
    int End;
};

void PrintTo(const UnitCase& C, std::ostream* Out) {
    *Out << C.Name;
}

// Offsets in kResponse: line 0 is [0, 17) with its CR LF, line 1 [17, 22)
// with its lone CR, line 2 [22, 26) with the NUL at 23, line 3 [26, 27)
// empty, line 4 [27, 30).
const UnitCase kUnits[] = {
    {"LineOfTheStatus", Where::At, QAccessible::LineBoundary, 3, 0, 17},
    {"LineAtItsLF", Where::At, QAccessible::LineBoundary, 16, 0, 17},
    {"LineEndingInALoneCR", Where::At, QAccessible::LineBoundary, 21, 17, 22},
    {"LineWithANul", Where::At, QAccessible::LineBoundary, 23, 22, 26},
    {"EmptyLine", Where::At, QAccessible::LineBoundary, 26, 26, 27},
    {"LastLineAtTheEnd", Where::At, QAccessible::LineBoundary, 30, 27, 30},
    {"LineBefore", Where::Before, QAccessible::LineBoundary, 18, 0, 17},
    {"NoLineBeforeTheFirst", Where::Before, QAccessible::LineBoundary, 3, -1, -1},
    {"LineAfter", Where::After, QAccessible::LineBoundary, 3, 17, 22},
    {"NoLineAfterTheLast", Where::After, QAccessible::LineBoundary, 28, -1, -1},
    {"ParagraphIsALine", Where::At, QAccessible::ParagraphBoundary, 19, 17, 22},
    {"Word", Where::At, QAccessible::WordBoundary, 1, 0, 4},
    {"PunctuationApart", Where::At, QAccessible::WordBoundary, 4, 4, 5},
    {"Digits", Where::At, QAccessible::WordBoundary, 9, 9, 12},
    {"Blanks", Where::At, QAccessible::WordBoundary, 8, 8, 9},
    {"ColonAndBlank", Where::At, QAccessible::WordBoundary, 18, 18, 20},
    {"CRLFIsOneUnit", Where::At, QAccessible::WordBoundary, 15, 15, 17},
    {"WordAtTheEnd", Where::At, QAccessible::WordBoundary, 30, 27, 30},
    {"WordAfter", Where::After, QAccessible::WordBoundary, 1, 4, 5},
    {"WordBefore", Where::Before, QAccessible::WordBoundary, 5, 4, 5},
    {"Character", Where::At, QAccessible::CharBoundary, 23, 23, 24},
    {"CharacterCR", Where::At, QAccessible::CharBoundary, 15, 15, 16},
    {"CharacterAfter", Where::After, QAccessible::CharBoundary, 15, 16, 17},
    {"Everything", Where::At, QAccessible::NoBoundary, 10, 0, 30},
};

class TextPaneUnitTest : public TextPaneAccessibleTest,
                         public ::testing::WithParamInterface<UnitCase> {};

TEST_P(TextPaneUnitTest, UnitsOfTextComeFromTheLineIndex) {
    const UnitCase& C = GetParam();
    Pane->SetText(kResponse);
    // -99 is neither an offset nor the -1 that means no unit, so a call that leaves its out
    // parameters untouched fails in every case.
    int Start = -99, End = -99;
    QAccessibleTextInterface* T = TextInterface();
    const QString Text = C.Side == Where::At ? T->textAtOffset(C.Offset, C.Boundary, &Start, &End)
                         : C.Side == Where::Before
                             ? T->textBeforeOffset(C.Offset, C.Boundary, &Start, &End)
                             : T->textAfterOffset(C.Offset, C.Boundary, &Start, &End);
    EXPECT_EQ(Start, C.Start);
    EXPECT_EQ(End, C.End);
    // The case without a unit is split off first: a Start of -1 turned into std::size_t would be a
    // huge position, and substr would throw. The null QString equals any empty one, so either form
    // passes.
    const QString Want =
        C.Start < 0 ? QString()
                    : Expected(kResponse.substr(static_cast<std::size_t>(C.Start),
                                                static_cast<std::size_t>(C.End - C.Start)));
    EXPECT_EQ(Text, Want);
}

INSTANTIATE_TEST_SUITE_P(Units, TextPaneUnitTest, ::testing::ValuesIn(kUnits),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(TextPaneAccessibleTest, ABodyOfSeveralMegabytesIsReadByLineAnywhere) {
    // 100000 lines of 80 bytes, CR LF ends, then a long line of 3 MB.
    std::string Body;
    for (int I = 0; I < 100000; ++I) {
        // Counting from 1000000 keeps the number at seven digits and makes each line differ, so
        // text taken from a wrong line can't compare equal.
        std::string Line = "<tr><td>" + std::to_string(1000000 + I) + "</td>";
        // The fixed 78 bytes and the CR LF make 80, so line N starts at N * 80 and the long line
        // at 8000000.
        Line.resize(78, '.');
        Body += Line + "\r\n";
    }
    const std::size_t LongStart = Body.size();
    Body += std::string(3u << 20, 'w') + " tail";
    Pane->SetText(Body);
    QAccessibleTextInterface* T = TextInterface();
    ASSERT_EQ(T->characterCount(), static_cast<int>(Body.size()));

    for (const int Line : {0, 1, 4999, 77777, 99999}) {
        int Start = 0, End = 0;
        // Offset 11 of a line is inside its number, so the line's start has to be found and not
        // just handed back.
        const QString Text =
            T->textAtOffset(Line * 80 + 11, QAccessible::LineBoundary, &Start, &End);
        EXPECT_EQ(Start, Line * 80) << Line;
        EXPECT_EQ(End, Line * 80 + 80) << Line;
        EXPECT_EQ(Text, Expected(Body.substr(static_cast<std::size_t>(Line) * 80, 80))) << Line;
    }
    // The last seven bytes are "ww tail", which puts Far + 4 on the "a" of "tail": the word is
    // found at the far end of the long line.
    const int Far = static_cast<int>(Body.size()) - 7;
    EXPECT_EQ(T->text(Far, Far + 7), QStringLiteral("ww tail"));
    int Start = 0, End = 0;
    EXPECT_EQ(T->textAtOffset(Far + 4, QAccessible::WordBoundary, &Start, &End),
              QStringLiteral("tail"));
    EXPECT_EQ(
        T->textAtOffset(static_cast<int>(LongStart) + 5, QAccessible::CharBoundary, &Start, &End),
        QStringLiteral("w"));
    EXPECT_EQ(Start, static_cast<int>(LongStart) + 5);
    // Far is in the long line, so the line before it is number 99999, from 7999920 up to the long
    // line's start.
    T->textBeforeOffset(Far, QAccessible::LineBoundary, &Start, &End);
    EXPECT_EQ(Start, 99999 * 80);
    EXPECT_EQ(End, static_cast<int>(LongStart));
}

TEST_F(TextPaneAccessibleTest, CaretAndSelectionOffsetsFollowTheKeys) {
    Pane->SetText(kResponse);
    Pane->setFocus();
    QAccessibleTextInterface* T = TextInterface();
    EXPECT_EQ(T->cursorPosition(), 0);
    EXPECT_EQ(T->selectionCount(), 0);

    // End stops in front of the line's CR LF: "HTTP/1.1 200 OK" has 15 characters.
    QTest::keyClick(Pane, Qt::Key_End);
    EXPECT_EQ(T->cursorPosition(), 15);
    // Right over the CR LF: the caret goes to the next line's start.
    QTest::keyClick(Pane, Qt::Key_Right);
    EXPECT_EQ(T->cursorPosition(), 17);
    QTest::keyClick(Pane, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(Pane, Qt::Key_Down, Qt::ShiftModifier);
    // Line 2 is "c", NUL, "d": column 1 is the NUL.
    EXPECT_EQ(T->cursorPosition(), 23);
    ASSERT_EQ(T->selectionCount(), 1);
    int Start = -1, End = -1;
    T->selection(0, &Start, &End);
    EXPECT_EQ(Start, 17);
    EXPECT_EQ(End, 23);
    EXPECT_EQ(T->text(Start, End), QStringLiteral("A: b\rc"));
    // Moving without Shift drops the selection, so the count goes back to 0 while the caret goes
    // to the end.
    QTest::keyClick(Pane, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(T->cursorPosition(), 30);
    EXPECT_EQ(T->selectionCount(), 0);
    // Offset -2 stands for the caret.
    EXPECT_EQ(T->textAtOffset(-2, QAccessible::LineBoundary, &Start, &End), QStringLiteral("end"));

    // An assistive tool may move the caret and select too.
    T->setCursorPosition(19);
    EXPECT_EQ(Pane->CursorPosition(), (TPosition{1, 2}));
    T->setSelection(0, 4, 8);
    EXPECT_EQ(Pane->SelectedBytes(), "/1.1");
    T->removeSelection(0);
    EXPECT_FALSE(Pane->HasSelection());
    T->addSelection(17, 27);
    // The lone CR at offset 21 comes out of SelectedBytes as LF, while the text read through the
    // interface above keeps it as CR.
    EXPECT_EQ(Pane->SelectedBytes(), "A: b\nc\0d\n\n"s);
}

TEST_F(TextPaneAccessibleTest, ACharactersRectangleAndThePointInsideItAgree) {
    Pane->SetText("ab\tcd\nsecond line");
    QAccessibleTextInterface* T = TextInterface();
    // Offset 5, the line end, is left out: the offsets are characters of the first line, the tab
    // among them, and two of the second.
    for (const int Offset : {0, 1, 2, 3, 4, 6, 10}) {
        const QRect Rect = T->characterRect(Offset);
        EXPECT_GT(Rect.width(), 0) << Offset;
        // Both calls use screen coordinates, so the centre goes back in unchanged. For the wide
        // tab it lies well away from the left edge, and the whole width has to answer with the one
        // offset.
        EXPECT_EQ(T->offsetAtPoint(Rect.center()), Offset) << Offset;
    }
    // The tab reaches to the next multiple of eight columns.
    EXPECT_NEAR(T->characterRect(2).width(), 6 * Pane->ColumnWidth(), 2.0);
    EXPECT_EQ(T->characterRect(6).top(), T->characterRect(0).top() + Pane->LineHeight());
    // Off the text there is no character.
    EXPECT_EQ(T->offsetAtPoint(Pane->viewport()->mapToGlobal(QPoint(-5, -5))), -1);
}

TEST_F(TextPaneAccessibleTest, ScrollingToASubstringShowsIt) {
    std::string Text;
    for (int I = 0; I < 1000; ++I)
        Text += "line " + std::to_string(1000 + I) + "\n";
    Pane->SetText(Text);
    const int Offset = 900 * 10;
    TextInterface()->scrollToSubstring(Offset, Offset + 9);
    EXPECT_LE(Vertical()->value(), 900);
    EXPECT_GT(Vertical()->value() + Rows(), 900);
}

TEST_F(TextPaneAccessibleTest, ALoadTheCaretAndTheSelectionEachSendTheirEvent) {
    // The recorder has to be there before SetText, or the load's event would go unrecorded.
    AccessibilityOn On;
    // A megabyte: the event announces it with its start, not the whole.
    std::string Body(1 << 20, 'x');
    // Six bytes replace six, so the size stays one megabyte and the text gets a short first line.
    Body.replace(0, 6, "first\n");
    Pane->SetText(Body);
    auto Inserted = AccessibilityOn::Events(Pane, QAccessible::TextInserted);
    // The number is asserted because the next line takes the first element, which an empty vector
    // doesn't have.
    ASSERT_EQ(Inserted.size(), 1u);
    auto* Insert = static_cast<QAccessibleTextInsertEvent*>(Inserted[0]);
    EXPECT_EQ(Insert->changePosition(), 0);
    EXPECT_GT(Insert->textInserted().size(), 0);
    EXPECT_LE(Insert->textInserted().size(), 4096);
    EXPECT_TRUE(Insert->textInserted().startsWith(QStringLiteral("first\nxx")));
    // The pane held no text before, so nothing may be announced as removed.
    EXPECT_TRUE(AccessibilityOn::Events(Pane, QAccessible::TextRemoved).empty());

    // Clear deletes the recorded events, so Inserted and Insert point to freed memory from here on
    // and must not be used again.
    AccessibilityOn::Clear();
    Pane->setFocus();
    QTest::keyClick(Pane, Qt::Key_Right);
    auto Moved = AccessibilityOn::Events(Pane, QAccessible::TextCaretMoved);
    ASSERT_EQ(Moved.size(), 1u);
    EXPECT_EQ(static_cast<QAccessibleTextCursorEvent*>(Moved[0])->cursorPosition(), 1);
    EXPECT_TRUE(AccessibilityOn::Events(Pane, QAccessible::TextSelectionChanged).empty());

    AccessibilityOn::Clear();
    QTest::keyClick(Pane, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(Pane, Qt::Key_Right, Qt::ShiftModifier);
    auto Selected = AccessibilityOn::Events(Pane, QAccessible::TextSelectionChanged);
    // Each key press sends an event of its own. The caret stood at 1, so the second event has the
    // selection from 1 to 3.
    ASSERT_EQ(Selected.size(), 2u);
    auto* Last = static_cast<QAccessibleTextSelectionEvent*>(Selected[1]);
    EXPECT_EQ(Last->selectionStart(), 1);
    EXPECT_EQ(Last->selectionEnd(), 3);
    EXPECT_EQ(AccessibilityOn::Events(Pane, QAccessible::TextCaretMoved).size(), 2u);

    // Clearing says the old text went, again by its start only.
    AccessibilityOn::Clear();
    // This empties the pane; the Clear just above only emptied the list of events.
    Pane->Clear();
    auto Removed = AccessibilityOn::Events(Pane, QAccessible::TextRemoved);
    ASSERT_EQ(Removed.size(), 1u);
    auto* Remove = static_cast<QAccessibleTextRemoveEvent*>(Removed[0]);
    EXPECT_EQ(Remove->changePosition(), 0);
    EXPECT_LE(Remove->textRemoved().size(), 4096);
    // The event has to carry the old text, though the pane is already empty when it is looked at.
    EXPECT_TRUE(Remove->textRemoved().startsWith(QStringLiteral("first\n")));
    EXPECT_TRUE(AccessibilityOn::Events(Pane, QAccessible::TextInserted).empty());
}

// The result line's text is its accessible name, and each new one is told
// to a screen reader as a change of that name, as the label says it.
TEST_F(TextPaneAccessibleTest, AScreenReaderHearsEachFindResult) {
    Pane->ShowFindBar();
    TFindBar* Bar = Pane->FindBar();
    ASSERT_NE(Bar, nullptr);
    auto* ResultLabel = Bar->findChild<QLabel*>(QStringLiteral("FindResult"));
    auto* Next = Bar->findChild<QToolButton*>(QStringLiteral("FindNext"));
    ASSERT_NE(ResultLabel, nullptr);
    ASSERT_NE(Next, nullptr);
    Pane->SetText("ab ab ab");
    Bar->SetText(QStringLiteral("ab"));
    AccessibilityOn Access;
    QAccessibleInterface* Label = QAccessible::queryAccessibleInterface(ResultLabel);
    ASSERT_NE(Label, nullptr);
    for (const char* Said :
         {"1 of 3 matches", "2 of 3 matches", "3 of 3 matches", "From the top: 1 of 3 matches"}) {
        // Starting each click with an empty list makes the count below that of this click alone.
        AccessibilityOn::Clear();
        // Three matches and four clicks: the fourth goes round to the first match, and the result
        // says so in front of the count.
        Next->click();
        ASSERT_EQ(Bar->ResultText().toStdString(), Said);
        EXPECT_EQ(Label->text(QAccessible::Name).toStdString(), Said);
        EXPECT_EQ(AccessibilityOn::Events(ResultLabel, QAccessible::NameChanged).size(), 1u)
            << Said;
    }
    // The same result again is heard again.
    Pane->SetText("xx abc xx");
    Bar->SetText(QStringLiteral("abc"));
    // The first click finds the only match and the second goes round to it. The list is cleared
    // after that, so the event counted comes from the third click, whose result has the same words
    // as the second's.
    Next->click();
    Next->click();
    AccessibilityOn::Clear();
    Next->click();
    EXPECT_EQ(Bar->ResultText(), QStringLiteral("From the top: 1 of 1 match"));
    EXPECT_EQ(AccessibilityOn::Events(ResultLabel, QAccessible::NameChanged).size(), 1u);
}

} // namespace
