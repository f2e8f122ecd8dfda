#include "http/msmsgcls.h"

#include "platform/rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Repeat(char C, std::size_t N) {
    return std::string(N, C);
}

// Adds the lines in the given order, status line and empty end line included, since the lookup
// goes through those as well.
TmsHeaders Headers(const std::vector<std::string>& Lines) {
    TmsHeaders H;
    for (const auto& L : Lines)
        H.Add(L);
    return H;
}

// An expected empty text covers both a missing field and one with an empty value: GetFieldValue
// does not tell them apart.
struct FieldCase {
    const char* name;
    std::vector<std::string> lines;
    std::string field;
    std::string expected;
};

// Two cases turn on the 255-byte cut. In LongJoinedValueCut 200 bytes, the joining blank and 54 of
// the 100 "b" make 255. In CutBeforeDecoding 250 bytes leave room for only "=?x?Q", so the word
// has lost its closing marker and stays undecoded.
const FieldCase kFieldCases[] = {
    {"NameAnyCase", {"HTTP/1.1 200 OK", "content-length: 42", ""}, "Content-Length", "42"},
    {"NameWithColon", {"HTTP/1.1 200 OK", "content-length: 42", ""}, "Content-Length:", "42"},
    {"LowerCaseName", {"HTTP/1.1 200 OK", "Content-Length: 42", ""}, "content-length", "42"},
    {"NoBlankAfterColon", {"Content-Length:42"}, "Content-Length", "42"},
    {"ValueTrimmed", {"X-Test: \t a b \t", ""}, "X-Test", "a b"},
    {"EmptyValue", {"X-Test:", "Other: d"}, "X-Test", ""},
    {"Continuations", {"X-Test: a", " b", "\tc", "Other: d"}, "X-Test", "a b c"},
    {"ContinuationsTrimmed", {"X-Test: a  ", "   b  ", ""}, "X-Test", "a b"},
    {"EmptyEntryEndsContinuations", {"X-Test: a", "", " b"}, "X-Test", "a"},
    {"ContinuationOfAnotherField", {"Other: x", " y", "X-Test: a"}, "X-Test", "a"},
    {"FirstMatchWins", {"Set-Cookie: a", "Set-Cookie: b"}, "Set-Cookie", "a"},
    {"IndentedEntryDoesNotMatch",
     {"HTTP/1.1 200 OK", " Content-Length: 5", ""},
     "Content-Length",
     ""},
    {"BlankBeforeColonDoesNotMatch", {"Content-Length : 5"}, "Content-Length", ""},
    {"PrefixOfALongerName", {"Content-Length: 5"}, "Content", ""},
    {"LongerNameThanTheEntrys", {"Content: 5"}, "Content-Length", ""},
    {"NoSuchField", {"HTTP/1.1 200 OK", "Server: x", ""}, "Content-Length", ""},
    // Only the letters a to z fold: Latin-1 letters compare as they are.
    {"LatinLettersKeepTheirCase", {"X-\xE9t\xE9: v"}, "X-\xC9T\xC9", ""},
    {"LatinLettersOfTheSameCase", {"x-\xE9t\xE9: v"}, "X-\xE9T\xE9", "v"},

    {"EmptyList", {}, "Content-Length", ""},
    {"StatusLineIsSearchedToo", {"X-Odd: status", "Server: x"}, "X-Odd", "status"},
    {"ValueAfterTheFirstColon", {"Location: http://h:81/p"}, "Location", "http://h:81/p"},
    {"EncodedWordDecoded", {"Subject: =?iso-8859-1?Q?caf=E9?="}, "Subject", "caf\xE9"},
    {"EncodedWordInContinuation", {"Subject: a", " =?x?B?SGVsbG8=?="}, "Subject", "a Hello"},
    {"ChunkedNameStaysReadable",
     {"Transfer-Encoding: =?x?Q?chunked?="},
     "Transfer-Encoding",
     "chunked"},
    {"ContentTypeNotDecoded",
     {"Content-Type: text/plain; name==?x?Q?a_b?="},
     "Content-Type",
     "text/plain; name==?x?Q?a_b?="},
    {"ContentTypeAnyCase", {"content-type: =?x?Q?a?="}, "CONTENT-TYPE:", "=?x?Q?a?="},
    {"UidlNotDecoded", {"X-UIDL: =?x?Q?a?="}, "x-uidl", "=?x?Q?a?="},
    {"LongValueCut", {"X-Long: " + Repeat('a', 300)}, "X-Long", Repeat('a', 255)},
    {"LongJoinedValueCut",
     {"X-Long: " + Repeat('a', 200), " " + Repeat('b', 100)},
     "X-Long",
     Repeat('a', 200) + " " + Repeat('b', 54)},
    {"LongContentTypeWhole",
     {"Content-Type: " + Repeat('a', 300)},
     "Content-Type",
     Repeat('a', 300)},
    {"LongUidlWhole", {"X-UIDL: " + Repeat('u', 280), " v"}, "X-UIDL", Repeat('u', 280) + " v"},
    {"CutBeforeDecoding",
     {"X-Long: " + Repeat('a', 250) + "=?x?Q?b?="},
     "X-Long",
     Repeat('a', 250) + "=?x?Q"},
};

class GetFieldValueTable : public testing::TestWithParam<FieldCase> {};

TEST_P(GetFieldValueTable, FindsTheValue) {
    const TmsHeaders H = Headers(GetParam().lines);
    EXPECT_EQ(H.GetFieldValue(GetParam().field), GetParam().expected);
}

// The case's name becomes part of the test's name, so it must be unique in its table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Headers, GetFieldValueTable, testing::ValuesIn(kFieldCases),
                         [](const auto& Info) { return std::string(Info.param.name); });

// A continuation line of blanks only adds nothing to the value, so a length
// stays a number.
const FieldCase kBlankContinuationCases[] = {
    {"OneBlank", {"HTTP/1.1 200 OK", "Content-Length: 5", " ", ""}, "Content-Length", "5"},
    {"OneTab", {"Content-Length: 5", "\t", ""}, "Content-Length", "5"},
    {"SeveralBlanks", {"Content-Length: 5", " \t  \t", ""}, "Content-Length", "5"},
    {"ControlBytes", {"Content-Length: 5", " \x01\x02", ""}, "Content-Length", "5"},
    {"SeveralBlankLines", {"X-Test: a", " ", "\t", " b", " ", ""}, "X-Test", "a b"},
    {"BetweenTwoParts", {"X-Test: a", "   ", " b", "Other: d"}, "X-Test", "a b"},
    {"AfterAnEmptyValue", {"X-Test:", " ", "Other: d"}, "X-Test", ""},
    {"TransferEncoding", {"Transfer-Encoding: chunked", " "}, "Transfer-Encoding", "chunked"},
    {"UndecodedField", {"Content-Type: text/plain", " ", ""}, "Content-Type", "text/plain"},
};

class BlankContinuationTable : public testing::TestWithParam<FieldCase> {};

// A part that is empty after trimming brings no joining blank either: "a", " ", "\t", " b" gives
// "a b" with a single blank. Bytes such as \x01 are trimmed like blanks.
TEST_P(BlankContinuationTable, AddsNothing) {
    const TmsHeaders H = Headers(GetParam().lines);
    EXPECT_EQ(H.GetFieldValue(GetParam().field), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Headers, BlankContinuationTable,
                         testing::ValuesIn(kBlankContinuationCases),
                         [](const auto& Info) { return std::string(Info.param.name); });

// The blank in "ab c" is no Base64 character. The decoder's exception leaves GetFieldValue, so a
// caller reading any decoded field has to expect it.
TEST(Headers, ABrokenBase64WordRaisesInvalidCharacter) {
    const TmsHeaders H = Headers({"HTTP/1.1 200 OK", "Subject: =?x?B?ab c?=", ""});
    try {
        H.GetFieldValue("Subject");
        FAIL() << "no exception";
    } catch (const EInOutError& E) {
        EXPECT_STREQ(E.what(), "Invalid Character");
    }
}

// Every value of a field, each as the one-value lookup gives the first:
// joined, cut and decoded (Content-Type and X-UIDL whole and undecoded).
TEST(Headers, FieldValuesAreEveryValueAsTheLookupGivesIt) {
    const std::string Long = Repeat('a', 300);
    // "NQ==" is Base64 for "5". The line " , x" continues the second Transfer-Encoding; the blank
    // that joins it follows an encoded word and is dropped in decoding, which gives "chunked, x".
    const TmsHeaders H =
        Headers({"HTTP/1.1 200 OK", "Content-Length: =?x?B?NQ==?=", "Transfer-Encoding: gzip",
                 "transfer-encoding: =?us-ascii?Q?chunked?=", " , x", "X-Long: " + Long,
                 "Content-Type: =?x?Q?a?= " + Long, "Content-Length:7", ""});
    EXPECT_EQ(H.FieldValues("Content-Length"), (std::vector<std::string>{"5", "7"}));
    EXPECT_EQ(H.FieldValues("Transfer-Encoding:"),
              (std::vector<std::string>{"gzip", "chunked, x"}));
    EXPECT_EQ(H.FieldValues("X-Long"), std::vector<std::string>{Repeat('a', 255)});
    // The value is 310 bytes long and comes back uncut, with its encoded word as it stands.
    EXPECT_EQ(H.FieldValues("Content-Type"), std::vector<std::string>{"=?x?Q?a?= " + Long});
    // A missing field gives an empty list, where GetFieldValue would give an empty text.
    EXPECT_EQ(H.FieldValues("Missing"), std::vector<std::string>{});
}

// The raw lookup: the first value whole and undecoded, without the blanks
// around it, each fold one space; the name matched as the 255-byte lookup
// matches it.
const FieldCase kRawCases[] = {
    {"LongValueWhole",
     {"Location: /" + Repeat('a', 2000), ""},
     "Location",
     "/" + Repeat('a', 2000)},
    {"LongFoldedValueWhole",
     {"X-Long: " + Repeat('a', 200), "  " + Repeat('b', 200), ""},
     "X-Long",
     Repeat('a', 200) + " " + Repeat('b', 200)},
    {"EncodedWordKept", {"Subject: =?x?B?SGVsbG8=?="}, "Subject", "=?x?B?SGVsbG8=?="},
    {"BlanksAroundRemoved", {"X-Test: \t a  b \t", ""}, "X-Test", "a  b"},
    {"ControlBytesKept", {"X-Test: \x01a\x7f", ""}, "X-Test", "\x01a\x7f"},
    {"CrAndNulAreSpaces",
     {std::string("Location: /a\r\0b\r", 16), std::string(" c\0", 3), ""},
     "Location",
     "/a  b c"},
    {"EachFoldOneSpace", {"X-Test: a \t", " \t b", "\tc", "Other: d"}, "X-Test", "a b c"},
    {"BlankContinuationAddsNothing", {"X-Test: a", " ", "\t", " b", ""}, "X-Test", "a b"},
    {"FoldAfterAnEmptyValue", {"X-Test:", "  a", ""}, "X-Test", "a"},
    {"EmptyEntryEndsTheFolds", {"X-Test: a", "", " b"}, "X-Test", "a"},
    {"FirstFieldOnly", {"Location: /a", "Location: /b"}, "location:", "/a"},
    {"IndentedEntryDoesNotMatch", {" Location: /a"}, "Location", ""},
    {"PrefixOfALongerName", {"Content-Length: 5"}, "Content", ""},
    {"NoSuchField", {"HTTP/1.1 200 OK", ""}, "Location", ""},
};

class RawFieldValueTable : public testing::TestWithParam<FieldCase> {};

TEST_P(RawFieldValueTable, FindsTheValueAsItCame) {
    const TmsHeaders H = Headers(GetParam().lines);
    EXPECT_EQ(H.RawFieldValue(GetParam().field), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Headers, RawFieldValueTable, testing::ValuesIn(kRawCases),
                         [](const auto& Info) { return std::string(Info.param.name); });

// Every field of a name as one list, in order, as HTTP combines field lines.
const FieldCase kRawListCases[] = {
    {"TwoLines",
     {"Content-Encoding: gzip", "Server: x", "content-encoding: br", ""},
     "Content-Encoding",
     "gzip, br"},
    {"ListsAndFolds",
     {"Content-Encoding: gzip,", " identity", "Content-Encoding:  br , x ", ""},
     "Content-Encoding",
     "gzip, identity, br , x"},
    {"EmptyValuesLeftOut",
     {"Content-Encoding:", "Content-Encoding: gzip", "Content-Encoding: \t"},
     "Content-Encoding",
     "gzip"},
    {"LongListWhole",
     {"Content-Encoding: " + Repeat('i', 300), "Content-Encoding: gzip"},
     "Content-Encoding",
     Repeat('i', 300) + ", gzip"},
    {"NoSuchField", {"HTTP/1.1 200 OK", ""}, "Content-Encoding", ""},
};

class RawFieldListTable : public testing::TestWithParam<FieldCase> {};

TEST_P(RawFieldListTable, JoinsEveryValue) {
    const TmsHeaders H = Headers(GetParam().lines);
    EXPECT_EQ(H.RawFieldList(GetParam().field), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Headers, RawFieldListTable, testing::ValuesIn(kRawListCases),
                         [](const auto& Info) { return std::string(Info.param.name); });

TEST(Headers, IsAStringListThatAssignsAndClears) {
    TmsHeaders H = Headers({"HTTP/1.1 200 OK", "Server: x", ""});
    TmsHeaders Copy;
    // Shows that Assign replaces the contents: had it appended, the count below would be 4.
    Copy.Add("stale");
    Copy.Assign(H);
    ASSERT_EQ(Copy.Count(), 3);
    EXPECT_EQ(Copy.GetFieldValue("Server"), "x");
    Copy.Clear();
    EXPECT_EQ(Copy.GetFieldValue("Server"), "");
}

} // namespace
