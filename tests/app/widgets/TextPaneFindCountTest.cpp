// The find bar's result: which match is selected of how many, in the view
// and with the case the search used, going round either end, past the cap
// on counting, and counted again for a new text, view, needle or case.
#include "app/widgets/FindBar.h"
#include "tests/app/widgets/TextPaneFixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QToolButton>

#include <ostream>

namespace {

class TextPaneFindCountTest : public TextPaneTest {
protected:
    void SetUp() override {
        TextPaneTest::SetUp();
        Pane->ShowFindBar();
        ASSERT_NE(Pane->FindBar(), nullptr);
    }
    template <typename T> T* Part(const char* Name) const {
        T* W = Pane->FindBar()->findChild<T*>(QString::fromLatin1(Name));
        EXPECT_NE(W, nullptr) << Name;
        return W;
    }
    QLabel* ResultLabel() const { return Part<QLabel>("FindResult"); }
    std::string Result() const { return ResultLabel()->text().toStdString(); }
    // Each 'n' clicks Next, each 'p' Previous.
    void Finds(const char* Keys) {
        for (const char* K = Keys; *K; ++K)
            Part<QToolButton>(*K == 'p' ? "FindPrevious" : "FindNext")->click();
    }
    int64_t SelectedAt() const {
        return Pane->HasSelection() ? Pane->OffsetOf(Pane->SelectionStart()) : -1;
    }
};

struct ResultCase {
    const char* Name;
    std::string Text;
    // What is typed into the bar, as UTF-8.
    const char* Needle;
    bool CaseSensitive;
    bool Utf8;
    // How many matches are counted at most; 0 for the pane's own cap.
    int64_t Cap;
    // From the start of the text: 'n' for Next, 'p' for Previous.
    const char* Finds;
    // Where the selected match starts, -1 for none.
    int64_t Selected;
    const char* Said;
};

void PrintTo(const ResultCase& C, std::ostream* Out) {
    *Out << C.Name;
}

// "Caf\xc9 caf\xe9 CAF\xc9 " in Latin-1 and "café" in UTF-8 at 15.
const std::string kCafe = "Caf\xc9 caf\xe9 CAF\xc9 caf\xc3\xa9";

const ResultCase kResultCases[] = {
    {"TheFirstOfThree", "ab ab ab", "ab", false, false, 0, "n", 0, "1 of 3 matches"},
    {"TheSecondOfThree", "ab ab ab", "ab", false, false, 0, "nn", 3, "2 of 3 matches"},
    {"RoundToTheTop", "ab ab ab", "ab", false, false, 0, "nnnn", 0, "From the top: 1 of 3 matches"},
    {"RoundToTheBottom", "ab ab ab", "ab", false, false, 0, "p", 6,
     "From the bottom: 3 of 3 matches"},
    {"BackAfterNext", "ab ab ab", "ab", false, false, 0, "nnp", 0, "1 of 3 matches"},
    {"TheOnlyMatch", "xx abc xx", "abc", false, false, 0, "n", 3, "1 of 1 match"},
    {"TheOnlyMatchAgain", "xx abc xx", "abc", false, false, 0, "nn", 3,
     "From the top: 1 of 1 match"},
    {"NoMatch", "ab ab ab", "zeta", false, false, 0, "n", -1, "No match"},
    {"NoLatin1Character", "what?", "\xe2\x82\xac", false, false, 0, "n", -1, "No match"},
    {"WithoutCaseEveryCaseCounts", "Alpha alpha ALPHA", "alpha", false, false, 0, "nn", 6,
     "2 of 3 matches"},
    {"WithCaseOnlyItsOwn", "Alpha alpha ALPHA", "alpha", true, false, 0, "n", 6, "1 of 1 match"},
    {"Latin1LettersFoldWithoutCase", kCafe, "caf\xc3\xa9", false, false, 0, "p", 10,
     "From the bottom: 3 of 3 matches"},
    {"Latin1LettersWithCase", kCafe, "caf\xc3\xa9", true, false, 0, "n", 5, "1 of 1 match"},
    {"Utf8ViewFindsTheCharacterOnly", kCafe, "caf\xc3\xa9", false, true, 0, "n", 15,
     "1 of 1 match"},
    {"Utf8ViewFoldsAscii", kCafe, "caf", false, true, 0, "nn", 5, "2 of 4 matches"},
    {"OverlappingMatchesCountEach", "aaaa", "aa", false, false, 0, "n", 0, "1 of 3 matches"},
    {"NextGoesOnAfterTheMatch", "aaaa", "aa", false, false, 0, "nn", 2, "3 of 3 matches"},
    {"PreviousStopsAtEach", "aaaa", "aa", false, false, 0, "nnp", 1, "2 of 3 matches"},
    {"CountsInGroupsOfThree", std::string(1234, 'x'), "x", false, false, 0, "p", 1233,
     "From the bottom: 1,234 of 1,234 matches"},
    {"WithinTheCap", "ab ab ab ab", "ab", false, false, 2, "nn", 3, "2 of more than 2 matches"},
    {"PastTheCap", "ab ab ab ab", "ab", false, false, 2, "nnn", 6, "A match after the first 2"},
    {"BackFromPastTheCap", "ab ab ab ab", "ab", false, false, 2, "nnnp", 3,
     "2 of more than 2 matches"},
    {"RoundToTheBottomPastTheCap", "ab ab ab ab", "ab", false, false, 2, "p", 9,
     "From the bottom: a match after the first 2"},
    {"RoundToTheTopPastTheCap", "ab ab ab ab", "ab", false, false, 2, "nnnnn", 0,
     "From the top: 1 of more than 2 matches"},
    {"AsManyAsTheCap", "ab ab", "ab", false, false, 2, "p", 3, "From the bottom: 2 of 2 matches"},
    {"ThePanesOwnCap", std::string(1'000'001, 'x'), "x", false, false, 0, "nn", 1,
     "2 of more than 1,000,000 matches"},
    {"PastThePanesOwnCap", std::string(1'000'001, 'x'), "x", false, false, 0, "p", 1'000'000,
     "From the bottom: a match after the first 1,000,000"},
};

class TextPaneFindResultTest : public TextPaneFindCountTest,
                               public ::testing::WithParamInterface<ResultCase> {};

TEST_P(TextPaneFindResultTest, TheResultSaysWhichMatchOfHowMany) {
    const ResultCase& C = GetParam();
    Pane->SetText(C.Text);
    Pane->SetUtf8(C.Utf8);
    if (C.Cap > 0) Pane->SetMatchCountCap(C.Cap);
    Pane->FindBar()->SetText(QString::fromUtf8(C.Needle));
    Part<QCheckBox>("FindCase")->setChecked(C.CaseSensitive);
    Finds(C.Finds);
    EXPECT_EQ(SelectedAt(), C.Selected);
    EXPECT_EQ(Result(), C.Said);
}

INSTANTIATE_TEST_SUITE_P(Cases, TextPaneFindResultTest, ::testing::ValuesIn(kResultCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(TextPaneFindCountTest, ANewTextViewNeedleOrCaseIsCountedAgain) {
    // "é" is E9 in Latin-1 and C3 A9 in UTF-8.
    Pane->SetText("\xe9 \xc3\xa9 \xc3\xa9");
    Pane->FindBar()->SetText(QString::fromUtf8("\xc3\xa9"));
    Finds("n");
    EXPECT_EQ(Result(), "1 of 1 match");
    // What the bar said is gone with the view it was about.
    Pane->SetUtf8(true);
    EXPECT_EQ(Result(), "");
    Finds("n");
    EXPECT_EQ(SelectedAt(), 2);
    EXPECT_EQ(Result(), "1 of 2 matches");
    // A new text in the same view.
    Pane->SetText("\xc3\xa9 \xc3\xa9 \xc3\xa9 \xc3\xa9");
    EXPECT_EQ(Result(), "");
    Finds("p");
    EXPECT_EQ(Result(), "From the bottom: 4 of 4 matches");
    // Another needle, typed, and the case.
    Pane->SetText("Alpha alpha alphabet");
    auto* Edit = Part<QLineEdit>("FindText");
    Edit->selectAll();
    QTest::keyClicks(Edit, QStringLiteral("Alpha"));
    EXPECT_EQ(Result(), "");
    Finds("n");
    EXPECT_EQ(Result(), "1 of 3 matches");
    Part<QCheckBox>("FindCase")->setChecked(true);
    EXPECT_EQ(Result(), "");
    Finds("n");
    EXPECT_EQ(Result(), "From the top: 1 of 1 match");
}

} // namespace
