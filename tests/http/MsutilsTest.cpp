/*
 * Checks two helpers that pick a word out of a line such as an HTTP status line. ExtractWord
 * passes over a number of spaces, trims what follows and returns either all of it or its first
 * word; ExtractWordAsInt takes the first word found that way and reads it as a 32-bit decimal
 * number. Each helper has a table of cases run as a parameterized test.
 */
#include "http/msutils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct WordCase {
    const char* name;
    std::string text;
    int32_t count;
    bool firstOnly;
    std::string expected;
};

// In "HTTP/1.1  301  Moved" with a count of 1, the text after the first separator trims to "301
// Moved", and firstOnly keeps "301". Only spaces separate words: a tab inside a word stays and is
// trimmed only at the ends. A negative count acts like 0, and a count beyond the spaces present
// gives an empty text.
const WordCase kWordCases[] = {
    {"RestAfterTwoWords", "a b c d", 2, false, "c d"},
    {"ThirdWord", "a b c d", 2, true, "c"},
    {"CountZeroIsTheWholeTextTrimmed", "  a b  ", 0, false, "a b"},
    {"CountZeroFirstWord", "a b", 0, true, "a"},
    {"NegativeCount", "a b", -3, true, "a"},
    {"NoSpace", "HTTP/1.1", 1, true, ""},
    {"TooFewSpaces", "a b", 2, false, ""},
    {"TrailingSpaceOnly", "a ", 1, false, ""},
    {"RunsOfSpacesAreTrimmed", "HTTP/1.1  301  Moved", 1, true, "301"},
    {"RestTrimmed", "a  b c  ", 1, false, "b c"},
    {"TabIsNoSeparator", "a\tb c", 1, false, "c"},
    {"TabInsideAWord", "a b\tc d", 1, true, "b\tc"},
    {"TabsTrimmedAtTheEnds", "a \tb\t", 1, true, "b"},
    {"HugeCount", "a b c", INT32_MAX, false, ""},
    {"Empty", "", 1, true, ""},
};

class ExtractWordTable : public testing::TestWithParam<WordCase> {};

TEST_P(ExtractWordTable, Extracts) {
    const auto& C = GetParam();
    EXPECT_EQ(ExtractWord(C.text, C.count, C.firstOnly), C.expected);
}

INSTANTIATE_TEST_SUITE_P(Msutils, ExtractWordTable, testing::ValuesIn(kWordCases),
                         [](const auto& Info) { return std::string(Info.param.name); });

struct IntCase {
    const char* name;
    std::string text;
    int32_t count;
    int32_t expected;
};

// -1 stands for "no number" as well, so a caller cannot tell it from a word that really reads -1.
// 2147483648, one past the largest value, gives -1 instead of wrapping round.
const IntCase kIntCases[] = {
    {"StatusOk", "HTTP/1.1 200 OK", 1, 200},
    {"StatusWithoutReason", "HTTP/1.0 404", 1, 404},
    {"DoubleSpaces", "HTTP/1.1  301  Moved Permanently", 1, 301},
    {"NoSpace", "HTTP/1.1", 1, -1},
    {"NoNumber", "HTTP/1.1 OK", 1, -1},
    {"Empty", "", 1, -1},
    {"PlusSign", "x +5", 1, 5},
    {"MinusSign", "x -7", 1, -7},
    {"LoneSign", "x -", 1, -1},
    {"LeadingZeros", "x 007", 1, 7},
    {"Zero", "x 0", 1, 0},
    {"Largest", "x 2147483647", 1, INT32_MAX},
    {"Smallest", "x -2147483648", 1, INT32_MIN},
    {"TooLarge", "x 2147483648", 1, -1},
    {"FarTooLarge", "x 99999999999999999999", 1, -1},
    {"DigitsThenLetter", "x 12a", 1, -1},
    {"NoHexadecimalForm", "x $1F", 1, -1},
    {"TabInsideTheWord", "x 1\t2", 1, -1},
    {"CountZero", "42 rest", 0, 42},
    {"SecondWord", "a b 17", 2, 17},
};

class ExtractWordAsIntTable : public testing::TestWithParam<IntCase> {};

TEST_P(ExtractWordAsIntTable, Converts) {
    EXPECT_EQ(ExtractWordAsInt(GetParam().text, GetParam().count), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Msutils, ExtractWordAsIntTable, testing::ValuesIn(kIntCases),
                         [](const auto& Info) { return std::string(Info.param.name); });

} // namespace
