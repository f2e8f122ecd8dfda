// The panes' document without a pane: columns and cells along long lines
// in both views, checked against a plain count from the line's start; and a
// view of a test's own, which the document follows through the decoder
// interface alone.
#include "app/text/TextDocument.h"
#include "app/text/Utf8Text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// The columns of every character boundary of a line, counted from its
// start one character at a time: what the document's checkpoints must
// give wherever they start.
std::vector<TTextCell> Boundaries(std::string_view Line, const TTextDecoder& Decoder) {
    std::vector<TTextCell> Cells{{0, 0}};
    TTextCell At{0, 0};
    while (At.Offset < SizeOf(Line)) {
        const TTextChar C = Decoder.Decode(Line, At.Offset);
        At.Column += TTextDocument::Width(At.Column, C);
        At.Offset += C.Length;
        Cells.push_back(At);
    }
    return Cells;
}

// A long line of tabs, ASCII, two-, three- and four-byte characters and
// ill-formed bytes, crossing several checkpoints.
std::string LongLine() {
    const std::string Pieces[] = {
        "ab\t",        "caf\xc3\xa9", "\xe2\x82\xac\t", "\xf0\x9f\x98\x80", "\x80\xe2\x82",
        "plain text ", "\t\t"};
    std::string Line;
    for (int I = 0; Line.size() < 3 * 4096 + 100; ++I)
        Line += Pieces[static_cast<std::size_t>(I * 5 % 7)];
    return Line;
}

struct ViewCase {
    const char* Name;
    bool Utf8;
};

class TextDocumentViewTest : public ::testing::TestWithParam<ViewCase> {};

TEST_P(TextDocumentViewTest, ColumnsAndCellsAlongALongLineMatchACountFromItsStart) {
    TTextDocument Doc;
    if (GetParam().Utf8) Doc.SetDecoder(std::make_unique<TUtf8Decoder>());
    const std::string Line = LongLine();
    Doc.SetText("first\r\n" + Line + "\nlast");
    ASSERT_EQ(Doc.LineCount(), 3);
    ASSERT_EQ(Doc.Line(1), Line);
    const std::vector<TTextCell> Cells = Boundaries(Line, Doc.Decoder());
    EXPECT_EQ(Doc.MaxColumns(), Cells.back().Column);
    for (std::size_t I = 0; I + 1 < Cells.size(); ++I) {
        const TTextCell C = Cells[I];
        ASSERT_EQ(Doc.ColumnOf({1, C.Offset}), C.Column) << C.Offset;
        // Every column a character covers finds that character.
        for (int64_t Column = C.Column; Column < Cells[I + 1].Column; ++Column) {
            const TTextCell Found = Doc.CellAt(1, Column);
            ASSERT_EQ(Found.Offset, C.Offset) << Column;
            ASSERT_EQ(Found.Column, C.Column) << Column;
        }
    }
    EXPECT_EQ(Doc.CellAt(1, Cells.back().Column + 5).Offset, SizeOf(Line));
    // Painting visits the same cells.
    std::vector<int64_t> Visited;
    Doc.VisitCells(1, 0, TTextDocument::kNoLimit,
                   [&](TTextCell At, TTextChar, int64_t) { Visited.push_back(At.Offset); });
    ASSERT_EQ(Visited.size(), Cells.size() - 1);
    for (std::size_t I = 0; I < Visited.size(); ++I)
        ASSERT_EQ(Visited[I], Cells[I].Offset) << I;
}

INSTANTIATE_TEST_SUITE_P(Views, TextDocumentViewTest,
                         ::testing::Values(ViewCase{"Latin1", false}, ViewCase{"Utf8", true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A view the document has never heard of: every two bytes from 0xA0 up make
// one CJK ideograph, any other byte is its Latin-1 character.
class TPairDecoder final : public TTextDecoder {
public:
    TTextChar Decode(std::string_view Text, int64_t At) const override {
        const unsigned char Byte = ByteAt(Text, At);
        if (Byte >= 0xa0 && At + 1 < SizeOf(Text) && ByteAt(Text, At + 1) >= 0xa0)
            return {0x4e00 + (Byte - 0xa0u) * 96 + (ByteAt(Text, At + 1) - 0xa0u), 2};
        return {Byte, 1};
    }
    int64_t PreviousStart(std::string_view Text, int64_t At) const override {
        int64_t Start = 0, Previous = 0;
        while (Start < At) {
            Previous = Start;
            Start += Decode(Text, Start).Length;
        }
        return Previous;
    }
    bool BytePerCharacter() const override { return false; }
    QString ToText(std::string_view Bytes) const override {
        QString Text;
        for (int64_t At = 0; At < SizeOf(Bytes);) {
            const TTextChar C = Decode(Bytes, At);
            Text += QChar::fromUcs4(C.Code);
            At += C.Length;
        }
        return Text;
    }
    std::optional<std::string> FromText(const QString& Text) const override {
        std::string Bytes;
        for (const char32_t Code : Text.toStdU32String()) {
            if (Code < 0xa0) {
                Bytes += static_cast<char>(Code);
            } else if (Code >= 0x4e00 && Code < 0x4e00 + 96 * 96) {
                Bytes += static_cast<char>(0xa0 + (Code - 0x4e00) / 96);
                Bytes += static_cast<char>(0xa0 + (Code - 0x4e00) % 96);
            } else {
                return std::nullopt;
            }
        }
        return Bytes;
    }
    bool FoldsCase(std::string_view Needle) const override { return IsAscii(Needle); }
    bool WordByte(unsigned char Byte) const override { return Byte >= 0xa0 || std::isalnum(Byte); }
};

TEST(TextDocumentTest, ANewViewIsOneClassThatTheDocumentFollows) {
    TTextDocument Doc;
    // "ab", ideographs U+4E00 and U+4E61, a tab, "z", a NUL; then "\xa0".
    const std::string Text = "ab\xa0\xa0\xa1\xa1\tz\0\n\xa0"s;
    Doc.SetText(Text);
    Doc.SetDecoder(std::make_unique<TPairDecoder>());
    EXPECT_EQ(Doc.Text(), Text);
    ASSERT_EQ(Doc.LineCount(), 2);
    // Columns: a, b, two wide ideographs of two columns each, the tab to
    // 8, z, the NUL.
    EXPECT_EQ(Doc.MaxColumns(), 10);
    EXPECT_EQ(Doc.ColumnOf({0, 4}), 4);
    EXPECT_EQ(Doc.ColumnOf({0, 6}), 6);
    EXPECT_EQ(Doc.CellAt(0, 3).Offset, 2);
    EXPECT_EQ(Doc.CellAt(0, 5).Offset, 4);
    EXPECT_EQ(Doc.CellAt(0, 7).Offset, 6);
    EXPECT_EQ(Doc.NextInLine({0, 2}), (TTextPosition{0, 4}));
    EXPECT_EQ(Doc.PreviousInLine({0, 6}), (TTextPosition{0, 4}));
    // Characters as screen readers count them, the NUL given as U+FFFD.
    EXPECT_EQ(Doc.CharacterCount(), 9);
    EXPECT_EQ(Doc.CharacterOfOffset(6), 4);
    EXPECT_EQ(Doc.OffsetOfCharacter(3), 4);
    EXPECT_EQ(Doc.AccessibleText(0, Doc.Size()).toStdU32String(),
              U"ab\u4e00\u4e61\tz\ufffd\n\u00a0");
    EXPECT_EQ(Doc.ShownText(Doc.BytesBetween({0, 2}, {1, 1})).toStdU32String(),
              U"\u4e00\u4e61\tz\0\n\u00a0"s);
    // Find takes the text as the view shows it.
    int64_t Length = 0;
    const TTextDocument::TMatch Match =
        Doc.FindText(QString::fromStdU32String(U"\u4e61\tz"), false, false, 0, 0, &Length);
    EXPECT_EQ(Match.Start, 4);
    EXPECT_EQ(Length, 4);
    EXPECT_LT(Doc.FindText(QString::fromStdU32String(U"\u20ac"), false, false, 0, 0, &Length).Start,
              0);
}

} // namespace
