// UTF-8 as the panes read it: each well-formed sequence one character, each
// maximal part of an ill-formed one a single U+FFFD, every byte in exactly
// one character; and control bytes made visible by their pictures.
#include "app/text/Utf8Text.h"
#include "app/text/CharacterIndex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the decoder against a table of byte sequences, then uses it as the measure for the rest.
// Utf8Length and Utf8ToQString must agree with the same table. The later tests take Boundaries, a
// plain forward decode, as the truth for stepping backwards and for the character index, so they
// prove agreement with DecodeUtf8, whose own results rest on the table.
struct DecodeCase {
    const char* Name;
    std::string Bytes;
    std::u32string Chars;
    std::vector<int> Lengths;
};

// An ill-formed sequence is replaced up to the first byte that cannot continue it. E2 82 begins a
// valid character, so with z next it gives one U+FFFD of length 2. After E0 the byte 80 is not
// allowed, so E0 stands alone, and 80 and AF, which cannot lead, give one each: three of length 1.
const DecodeCase kDecodes[] = {
    {"Ascii", "ab", U"ab", {1, 1}},
    {"TwoBytes", "caf\xc3\xa9", U"caf\u00e9", {1, 1, 1, 2}},
    {"ThreeBytes", "\xe2\x82\xac", U"\u20ac", {3}},
    {"FourBytes", "\xf0\x9f\x98\x80", U"\U0001F600", {4}},
    {"LoneContinuation", "a\x80z", U"a\ufffdz", {1, 1, 1}},
    {"Latin1Byte", "caf\xe9!", U"caf\ufffd!", {1, 1, 1, 1, 1}},
    // A sequence cut short is one replacement for the bytes it had.
    {"TruncatedThree", "\xe2\x82z", U"\ufffdz", {2, 1}},
    {"TruncatedAtTheEnd", "x\xf0\x9f\x98", U"x\ufffd", {1, 3}},
    {"OverlongTwo", "\xc0\xaf", U"\ufffd\ufffd", {1, 1}},
    {"OverlongThree", "\xe0\x80\xaf", U"\ufffd\ufffd\ufffd", {1, 1, 1}},
    {"Surrogate", "\xed\xa0\x80", U"\ufffd\ufffd\ufffd", {1, 1, 1}},
    {"AboveTheLast", "\xf4\x90\x80\x80", U"\ufffd\ufffd\ufffd\ufffd", {1, 1, 1, 1}},
    {"NotALead", "\xf8\xff", U"\ufffd\ufffd", {1, 1}},
    {"Nul", std::string("a\0b", 3), std::u32string(U"a\0b", 3), {1, 1, 1}},
};

class Utf8DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8DecodeTest, EveryByteBelongsToOneCharacter) {
    const DecodeCase& C = GetParam();
    std::u32string Chars;
    std::vector<int> Lengths;
    for (std::size_t At = 0; At < C.Bytes.size();) {
        const TUtf8Char Ch = DecodeUtf8(C.Bytes, At);
        Chars += Ch.Code;
        Lengths.push_back(Ch.Length);
        At += static_cast<std::size_t>(Ch.Length);
    }
    EXPECT_EQ(Chars, C.Chars);
    EXPECT_EQ(Lengths, C.Lengths);
    EXPECT_EQ(Utf8Length(C.Bytes), static_cast<int64_t>(C.Chars.size()));
    // Compared as UTF-32 because a QString holds U+1F600 as two UTF-16 units, while the table
    // counts it as one character.
    EXPECT_EQ(Utf8ToQString(C.Bytes).toStdU32String(), C.Chars);
}

INSTANTIATE_TEST_SUITE_P(Sequences, Utf8DecodeTest, ::testing::ValuesIn(kDecodes),
                         [](const ::testing::TestParamInfo<DecodeCase>& Info) {
                             return std::string(Info.param.Name);
                         });

TEST(VisibleControlsTest, ShowsControlBytesAsPicturesAndKeepsLineBreaks) {
    // The control bytes here become 0x2400 plus their value, so a tab (0x09) gives U+2409, while
    // 0x7F gives U+2421. Only LF is also kept after its picture, which is what still breaks the
    // line; a CR is replaced. The result is UTF-8, hence the decoding before the comparison.
    const struct {
        std::string Bytes;
        std::u32string Shown;
    } Cases[] = {
        {"GET / HTTP/1.1\r\n", U"GET / HTTP/1.1\u240d\u240a\n"},
        {"a\nb", U"a\u240a\nb"},
        {"lone\rcr", U"lone\u240dcr"},
        {std::string("n\0t\tx\x7f", 6), U"n\u2400t\u2409x\u2421"},
        {"trailing \r\n\r\n", U"trailing \u240d\u240a\n\u240d\u240a\n"},
        // Other bytes read as Latin-1, as in the default view.
        {"caf\xe9\xa0", U"caf\u00e9\u00a0"},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(Utf8ToQString(VisibleControls(C.Bytes)).toStdU32String(), C.Shown) << C.Bytes;
}

} // namespace

namespace {

// Every character boundary of Bytes, found by decoding from the start.
std::vector<std::size_t> Boundaries(std::string_view Bytes) {
    // Holds 0 and the end of the text as well, so there is one entry more than there are
    // characters; empty input gives just 0.
    std::vector<std::size_t> Starts{0};
    for (std::size_t At = 0; At < Bytes.size();) {
        At += static_cast<std::size_t>(DecodeUtf8(Bytes, At).Length);
        Starts.push_back(At);
    }
    return Starts;
}

// Text mixing ASCII runs, every sequence length and ill-formed parts, long
// enough to cross several index marks.
std::string MixedText() {
    const std::string Pieces[] = {"plain ascii text ",
                                  "caf\xc3\xa9 ",
                                  "\xe2\x82\xac",
                                  "\xf0\x9f\x98\x80",
                                  "\x80\x80\x80\x80\x80",
                                  "\xe2\x82",
                                  "\xed\xa0\x80",
                                  "\xf4\x90",
                                  "\r\n"};
    std::string Text;
    // 7 and 9 share no factor, so nine steps use each piece once, in the order 0, 7, 5, 3, 1, 8,
    // 6, 4, 2.
    for (int I = 0; Text.size() < 3 * static_cast<std::size_t>(TCharacterIndex::kStep) + 17; ++I)
        Text += Pieces[static_cast<std::size_t>(I * 7 % 9)];
    return Text;
}

} // namespace

TEST(Utf8BoundaryTest, ThePreviousStartIsTheBoundaryBeforeEveryBoundary) {
    for (const std::string& Text : {MixedText(), std::string("\x80\x80\x80\x80\x80\x80"),
                                    std::string("\xe2\x82\xac\xe2\x82"), std::string("a")}) {
        const std::vector<std::size_t> Starts = Boundaries(Text);
        // Starts at 1, since offset 0 has no character before it. In the third text the boundaries
        // are 0, 3 and 5: from 5 the cut-off E2 82 leads back to 3, and from 3 the whole E2 82 AC
        // to 0.
        for (std::size_t I = 1; I < Starts.size(); ++I)
            ASSERT_EQ(Utf8PreviousStart(Text, Starts[I]), Starts[I - 1]) << I;
    }
}

TEST(Utf8IndexTest, CharacterAndByteOffsetsConvertBothWays) {
    for (const std::string& Text :
         {MixedText(), std::string(), std::string(9000, 'a'), std::string(5000, '\x80')}) {
        const TUtf8Decoder Utf8;
        TCharacterIndex Index;
        Index.Build(Text, Utf8);
        const std::vector<std::size_t> Starts = Boundaries(Text);
        ASSERT_EQ(Index.CharCount(), static_cast<int64_t>(Starts.size()) - 1);
        ASSERT_EQ(Index.CharCount(), Utf8Length(Text));
        // The last round is the end of the text, where the character number equals CharCount; for
        // the empty text it is the only round, 0 to 0.
        for (std::size_t I = 0; I < Starts.size(); ++I) {
            const auto Char = static_cast<int64_t>(I);
            const auto Byte = static_cast<int64_t>(Starts[I]);
            ASSERT_EQ(Index.CharsBefore(Text, Utf8, Byte), Char) << I;
            ASSERT_EQ(Index.ByteOfChar(Text, Utf8, Char), Byte) << I;
        }
    }
}
