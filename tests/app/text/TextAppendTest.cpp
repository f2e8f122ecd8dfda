// A document that grows at its end reads as the same text set whole: its
// lines, their columns and cells (a long line's checkpoints included), the
// character count and find, wherever the text was cut, a CR LF or a
// character split between the pieces included.
#include "app/text/TextDocument.h"
#include "app/text/Utf8Text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// A line longer than several checkpoint steps whose columns are not its
// offsets: tabs, multi-byte characters and ill-formed bytes.
std::string LongLine() {
    const std::string Pieces[] = {
        "ab\t", "caf\xc3\xa9", "\xe2\x82\xac\t", "\xf0\x9f\x98\x80", "\x80\xe2\x82", "plain text "};
    std::string Line;
    for (int I = 0; Line.size() < 3 * 4096 + 100; ++I)
        Line += Pieces[static_cast<std::size_t>(I * 5 % 6)];
    return Line;
}

struct AppendCase {
    const char* Name;
    std::string Text;
    // Every Step-th cut is tried (1: every one).
    std::size_t Step;
};

const AppendCase kCases[] = {
    {"LineEnds", "one\r\ntwo\rthree\n\nfour\r\r\nfive\r", 1},
    {"TabsAndWide", "a\tb\xc3\xa9\tc\n\xe6\x97\xa5\xe6\x9c\xac\t!\n\xf0\x9f\x98\x80x", 1},
    {"LongLine", "first\r\n" + LongLine() + "\r\nlast line\n", 211},
    {"Empty", "", 1},
};

struct ViewCase {
    const char* Name;
    bool Utf8;
};

void ExpectSameText(const TTextDocument& Grown, const TTextDocument& Whole, bool ExactWidth,
                    const std::string& Where) {
    ASSERT_EQ(Grown.Text(), Whole.Text()) << Where;
    ASSERT_EQ(Grown.LineCount(), Whole.LineCount()) << Where;
    if (ExactWidth)
        EXPECT_EQ(Grown.MaxColumns(), Whole.MaxColumns()) << Where;
    else
        EXPECT_GE(Grown.MaxColumns(), Whole.MaxColumns()) << Where;
    EXPECT_EQ(Grown.CharacterCount(), Whole.CharacterCount()) << Where;
    for (int64_t L = 0; L < Whole.LineCount(); ++L) {
        ASSERT_EQ(Grown.Line(L), Whole.Line(L)) << Where << ", line " << L;
        const int64_t Length = Whole.LineLength(L);
        for (int64_t At = 0; At <= Length; At += Length > 200 ? 37 : 1)
            ASSERT_EQ(Grown.ColumnOf({L, At}), Whole.ColumnOf({L, At}))
                << Where << ", line " << L << " offset " << At;
        const int64_t Columns = Whole.ColumnOf({L, Length});
        for (int64_t Column = 0; Column <= Columns; Column += Columns > 200 ? 41 : 1)
            ASSERT_EQ(Grown.CellAt(L, Column).Offset, Whole.CellAt(L, Column).Offset)
                << Where << ", line " << L << " column " << Column;
    }
}

class TextAppendTest : public ::testing::TestWithParam<ViewCase> {
protected:
    void SetView(TTextDocument& Doc) const {
        if (GetParam().Utf8) Doc.SetDecoder(std::make_unique<TUtf8Decoder>());
    }
};

TEST_P(TextAppendTest, AppendedPiecesReadAsTheTextSetWhole) {
    for (const AppendCase& C : kCases) {
        TTextDocument Whole;
        SetView(Whole);
        Whole.SetText(C.Text);
        for (std::size_t Cut = 0; Cut <= C.Text.size(); Cut += C.Step) {
            // The text cut in two, and the second part in two again.
            TTextDocument Grown;
            SetView(Grown);
            Grown.SetText(C.Text.substr(0, Cut));
            const std::size_t Second = Cut + (C.Text.size() - Cut) / 2;
            Grown.Append(std::string_view(C.Text).substr(Cut, Second - Cut));
            Grown.Append(std::string_view(C.Text).substr(Second));
            // A character cut between the pieces may have counted wider
            // apart; in Latin-1 every byte is its own character.
            ExpectSameText(Grown, Whole, !GetParam().Utf8,
                           std::string(C.Name) + ", cut at " + std::to_string(Cut));
        }
    }
}

TEST_P(TextAppendTest, FindAndCountsSeeTheBytesAppended) {
    TTextDocument Doc;
    SetView(Doc);
    // The document's own copy and a text kept by its owner both grow.
    auto Owned = std::make_shared<const std::string>("alpha\nbeta\n");
    Doc.SetText(Owned, *Owned);
    int64_t Length = 0;
    EXPECT_LT(Doc.FindText(QStringLiteral("gamma"), true, false, 0, 0, &Length).Start, 0);
    EXPECT_EQ(Doc.CharacterCount(), 11);
    Doc.Append("gamma\xc3\xa9");
    EXPECT_EQ(Doc.Text(), "alpha\nbeta\ngamma\xc3\xa9");
    EXPECT_EQ(*Owned, "alpha\nbeta\n");
    EXPECT_EQ(Doc.FindText(QStringLiteral("gamma"), true, false, 0, 0, &Length).Start, 11);
    EXPECT_EQ(Doc.CharacterCount(), GetParam().Utf8 ? 17 : 18);
    EXPECT_EQ(Doc.LineCount(), 3);
    EXPECT_EQ(Doc.Line(2), "gamma\xc3\xa9");
}

// A text whose owner was handed over with it, the document holding the only
// reference: appending copies it and lets the owner go, and what was read of
// the old text (a CR at its end, that a LF appended joins) is read before
// it goes. A large text goes back to the system when freed.
TEST_P(TextAppendTest, AppendingToATextOnlyItsOwnerKeptReadsItBeforeLettingItGo) {
    TTextDocument Doc;
    SetView(Doc);
    const std::string Line(2 * 1024 * 1024, 'a');
    {
        auto Owned = std::make_shared<const std::string>(Line + "\r");
        Doc.SetText(Owned, *Owned);
    }
    Doc.Append("\nnext");
    EXPECT_EQ(Doc.LineCount(), 2);
    EXPECT_EQ(Doc.Line(0), Line);
    EXPECT_EQ(Doc.Line(1), "next");
}

INSTANTIATE_TEST_SUITE_P(Views, TextAppendTest,
                         ::testing::Values(ViewCase{"Latin1", false}, ViewCase{"Utf8", true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
