// Finding text in a pane: next and previous, with and without case, going
// round the end, no match; and the find bar with its keys, its context-menu
// item, and a match far down a large body scrolled into view.
#include "app/widgets/FindBar.h"
#include "tests/app/widgets/TextPaneFixture.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QToolButton>

#include <ostream>

namespace {

using TResult = TTextPane::TFindResult;

// Offsets: "Alpha" at 0, "alpha" at 17, "ALPHA" at 29, "alpha" at 39; the
// lines end in LF, CR LF and a lone CR.
const std::string kText = "Alpha beta\nGAMMA alpha\r\nbeta ALPHA\rend alpha";

struct FindCase {
    const char* Name;
    std::string Text;
    // The selection before the search, as offsets (equal: only the caret).
    int64_t From;
    int64_t To;
    std::string Needle;
    bool CaseSensitive;
    bool Backward;
    TResult Result;
    // Where the selected match starts (its length is the needle's).
    int64_t Found;
};

void PrintTo(const FindCase& C, std::ostream* Out) {
    *Out << C.Name;
}

const FindCase kFindCases[] = {
    {"NextFromTheStart", kText, 0, 0, "alpha", false, false, TResult::Found, 0},
    {"NextAfterTheSelection", kText, 0, 5, "alpha", false, false, TResult::Found, 17},
    {"NextWithCase", kText, 0, 0, "alpha", true, false, TResult::Found, 17},
    {"NextWithCaseAfterAMatch", kText, 17, 22, "alpha", true, false, TResult::Found, 39},
    {"NextGoesRoundTheEnd", kText, 39, 44, "alpha", true, false, TResult::Wrapped, 17},
    {"NextOverALoneCR", kText, 30, 30, "ALPHA\rend", true, false, TResult::Wrapped, 29},
    {"PreviousFromTheEnd", kText, 44, 44, "alpha", false, true, TResult::Found, 39},
    {"PreviousBeforeTheSelection", kText, 39, 44, "alpha", false, true, TResult::Found, 29},
    {"PreviousWithCase", kText, 39, 44, "ALPHA", true, true, TResult::Found, 29},
    {"PreviousGoesRoundTheStart", kText, 17, 22, "alpha", true, true, TResult::Wrapped, 39},
    {"PreviousFromTheStartGoesRound", kText, 0, 0, "alpha", false, true, TResult::Wrapped, 39},
    {"TheOnlyMatchIsFoundAgain", "xx abc xx", 3, 6, "abc", true, false, TResult::Wrapped, 3},
    {"AcrossACRLF", kText, 0, 0, "alpha\r\nbeta", false, false, TResult::Found, 17},
    {"Latin1LettersFoldToo", "Caf\xc9 caf\xe9", 0, 0, "caf\xe9", false, false, TResult::Found, 0},
    {"Latin1WithCase", "Caf\xc9 caf\xe9", 0, 0, "caf\xe9", true, false, TResult::Found, 5},
    {"NoFoldingOfTheMultiplicationSign", "\xd7\xf7", 0, 0, "\xf7", false, false, TResult::Found, 1},
    {"NulBytesAreFound", std::string("a\0b\0c", 5), 0, 0, std::string("\0c", 2), true, false,
     TResult::Found, 3},
    {"NoMatch", kText, 3, 3, "zeta", false, false, TResult::NotFound, -1},
    {"NoMatchWithCase", kText, 3, 3, "ALPHa", true, true, TResult::NotFound, -1},
    {"LongerThanTheText", "abc", 0, 0, "abcd", false, false, TResult::NotFound, -1},
    {"EmptyNeedle", kText, 0, 0, "", false, false, TResult::NotFound, -1},
};

class TextPaneFindTest : public TextPaneTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(TextPaneFindTest, FindSelectsTheNextOrPreviousMatch) {
    const FindCase& C = GetParam();
    Pane->SetText(C.Text);
    Pane->Select(Pane->PositionOf(C.From), Pane->PositionOf(C.To));
    const TTextPane::TPosition Start = Pane->SelectionStart(), End = Pane->SelectionEnd();
    EXPECT_EQ(Pane->Find(C.Needle, C.CaseSensitive, C.Backward), C.Result);
    if (C.Found < 0) {
        // Nothing found: the selection stays.
        EXPECT_EQ(Pane->SelectionStart(), Start);
        EXPECT_EQ(Pane->SelectionEnd(), End);
        return;
    }
    EXPECT_EQ(Pane->OffsetOf(Pane->SelectionStart()), C.Found);
    EXPECT_EQ(Pane->OffsetOf(Pane->SelectionEnd()),
              C.Found + static_cast<int64_t>(C.Needle.size()));
    EXPECT_EQ(Pane->CursorPosition(), Pane->SelectionEnd());
}

INSTANTIATE_TEST_SUITE_P(Cases, TextPaneFindTest, ::testing::ValuesIn(kFindCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

class TextPaneFindBarTest : public TextPaneTest {
protected:
    TFindBar* Bar() const {
        TFindBar* B = Pane->FindBar();
        EXPECT_NE(B, nullptr);
        return B;
    }
    template <typename T> T* Part(const char* Name) const {
        T* W = Bar()->findChild<T*>(QString::fromLatin1(Name));
        EXPECT_NE(W, nullptr) << Name;
        return W;
    }
    QLineEdit* FindText() const { return Part<QLineEdit>("FindText"); }
    QString Result() const { return Part<QLabel>("FindResult")->text(); }
    void Type(const char* Text) {
        FindText()->selectAll();
        QTest::keyClicks(FindText(), QString::fromLatin1(Text));
    }
    std::string Selected() const { return Pane->SelectedBytes(); }
    int64_t SelectedAt() const { return Pane->OffsetOf(Pane->SelectionStart()); }
};

TEST_F(TextPaneFindBarTest, CtrlFOpensTheBarAndItsKeysFindCloseAndReturn) {
    Pane->SetText(kText);
    Window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
    Pane->setFocus();
    EXPECT_EQ(Pane->FindBar(), nullptr);
    Key(Qt::Key_F, Qt::ControlModifier);
    ASSERT_NE(Pane->FindBar(), nullptr);
    EXPECT_TRUE(Bar()->isVisible());
    EXPECT_TRUE(FindText()->hasFocus());
    // The bar sits under the text: the viewport has given it the room.
    EXPECT_EQ(Bar()->geometry().top(), View()->geometry().bottom() + 1);
    EXPECT_EQ(Bar()->width(), View()->width());

    Type("alpha");
    QTest::keyClick(FindText(), Qt::Key_Return);
    EXPECT_EQ(SelectedAt(), 0);
    EXPECT_EQ(Result(), QStringLiteral("1 of 4 matches"));
    QTest::keyClick(FindText(), Qt::Key_F3);
    EXPECT_EQ(SelectedAt(), 17);
    QTest::keyClick(FindText(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(SelectedAt(), 0);
    QTest::keyClick(FindText(), Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(SelectedAt(), 39);
    EXPECT_EQ(Result(), QStringLiteral("From the bottom: 4 of 4 matches"));
    // The case toggle and the buttons.
    Part<QCheckBox>("FindCase")->setChecked(true);
    EXPECT_EQ(Result(), QString());
    Part<QToolButton>("FindNext")->click();
    EXPECT_EQ(SelectedAt(), 17);
    EXPECT_EQ(Result(), QStringLiteral("From the top: 1 of 2 matches"));
    Part<QToolButton>("FindPrevious")->click();
    EXPECT_EQ(SelectedAt(), 39);
    Type("zeta");
    QTest::keyClick(FindText(), Qt::Key_Return);
    EXPECT_EQ(Result(), QStringLiteral("No match"));
    EXPECT_EQ(SelectedAt(), 39);
    // A character that no Latin-1 byte is never matches, not even a "?".
    Pane->SetText("what?");
    FindText()->setText(QString::fromUtf16(u"\u20ac"));
    QTest::keyClick(FindText(), Qt::Key_Return);
    EXPECT_EQ(Result(), QStringLiteral("No match"));

    // Esc closes the bar and gives the text its room and the focus back.
    const int WithBar = View()->height();
    QTest::keyClick(FindText(), Qt::Key_Escape);
    EXPECT_FALSE(Bar()->isVisible());
    EXPECT_TRUE(Pane->hasFocus());
    EXPECT_GT(View()->height(), WithBar);

    // F3 in the pane goes on with the last text; Ctrl+F takes a short
    // selection as the text to find.
    Pane->SetText(kText);
    FindText()->setText(QStringLiteral("beta"));
    Key(Qt::Key_F3);
    EXPECT_EQ(Selected(), "beta");
    EXPECT_EQ(SelectedAt(), 6);
    Key(Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(SelectedAt(), 24);
    Pane->Select(Pane->PositionOf(11), Pane->PositionOf(16));
    Key(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(FindText()->text(), QStringLiteral("GAMMA"));
    EXPECT_TRUE(FindText()->hasFocus());
    // Esc in the pane closes an open bar too.
    Pane->setFocus();
    Key(Qt::Key_Escape);
    EXPECT_FALSE(Bar()->isVisible());
}

TEST_F(TextPaneFindBarTest, F3WithoutATextOpensTheBar) {
    Pane->SetText(kText);
    Key(Qt::Key_F3);
    ASSERT_NE(Pane->FindBar(), nullptr);
    EXPECT_TRUE(Bar()->isVisible());
    EXPECT_FALSE(Pane->HasSelection());
}

TEST_F(TextPaneFindBarTest, TheContextMenuOpensTheBar) {
    Pane->SetText(kText);
    QTimer::singleShot(0, [] {
        QWidget* Popup = QApplication::activePopupWidget();
        ASSERT_NE(Popup, nullptr);
        auto* Action = Popup->findChild<QAction*>(QStringLiteral("edit-find"));
        ASSERT_NE(Action, nullptr);
        EXPECT_EQ(Action->text(), QStringLiteral("&Find..."));
        Popup->close();
        Action->trigger();
    });
    QContextMenuEvent Event(QContextMenuEvent::Mouse, At(0, 1), View()->mapToGlobal(At(0, 1)));
    QApplication::sendEvent(View(), &Event);
    ASSERT_NE(Pane->FindBar(), nullptr);
    EXPECT_TRUE(Bar()->isVisible());
}

TEST_F(TextPaneFindBarTest, AMatchFarDownALargeBodyIsSelectedAndScrolledIntoView) {
    // 40 MB of lines, the match in the last one, far along it.
    std::string Body;
    Body.reserve(40u << 20);
    const std::string Line =
        "<tr><td class=\"n\">0123456789</td><td>abcdefghijklmnopqrstuvwxyz</td></tr>\r\n";
    while (Body.size() < (40u << 20))
        Body += Line;
    Body += std::string(5000, ' ') + "Needle";
    Pane->SetText(std::move(Body));
    const int64_t Last = Pane->LineCount() - 1;

    Pane->ShowFindBar();
    Type("NEEDLE");
    QTest::keyClick(FindText(), Qt::Key_Return);
    EXPECT_EQ(Selected(), "Needle");
    EXPECT_EQ(Pane->SelectionStart(), (TTextPane::TPosition{Last, 5000}));
    EXPECT_GT(Vertical()->value() + Rows(), Last);
    EXPECT_LE(Horizontal()->value(), 5000);
    EXPECT_GE(Horizontal()->value() + Columns(), 5006);
    // Back to the start by going round, one "<tr>" in each line but the
    // last.
    Type("<tr>");
    QTest::keyClick(FindText(), Qt::Key_Return);
    EXPECT_EQ(SelectedAt(), 0);
    EXPECT_EQ(Result(), QStringLiteral("From the top: 1 of 559,241 matches"));
    EXPECT_EQ(Vertical()->value(), 0);
    EXPECT_EQ(Horizontal()->value(), 0);
}

} // namespace
