/*
 * Runs JSON text through FormatJson and TJsonFormatter and checks both the text written and the
 * faults reported. Format is the path for valid input: it expects success and returns the stream's
 * contents, which the tests compare with a fixed layout, token by token with the input, or with a
 * second formatting. Invalid input goes to FormatJson directly, for the offset and reason it
 * gives. The formatter is also driven by hand, with Feed for the pieces and Finish after the last
 * one.
 */
#include "body/JsonFormat.h"

#include "tests/support/BodyCodings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ombrel::test::JsonTokens;

// On failure the expectation prints the offset and reason but doesn't stop the test, so the caller
// then compares whatever was written before the fault.
std::string Format(std::string_view Text) {
    TMemoryStream Out;
    uint64_t Fault = 0;
    std::string Why;
    EXPECT_TRUE(FormatJson(Text, Out, &Fault, &Why)) << "at " << Fault << ": " << Why;
    return Out.ToString();
}

struct LayoutCase {
    const char* Name;
    const char* Input;
    const char* Formatted;
};

// Numbers must be copied as text, not converted: 12345678901234567890 is beyond a signed 64-bit
// integer and would be rounded as a double, and "-0" and "2.50e+10" would lose their spelling.
const LayoutCase kLayouts[] = {
    {"object", R"({"a":1,"b":[true,false,null]})",
     "{\n  \"a\": 1,\n  \"b\": [\n    true,\n    false,\n    null\n  ]\n}"},
    {"empty containers stay on one line", R"({"o":{},"a":[ ],"s":""})",
     "{\n  \"o\": {},\n  \"a\": [],\n  \"s\": \"\"\n}"},
    {"scalar at the top", "  12345678901234567890 ", "12345678901234567890"},
    {"already formatted with tabs and CR LF", "{\r\n\t\"k\" :\t[ 1 ,\r\n 2 ]\r\n}",
     "{\n  \"k\": [\n    1,\n    2\n  ]\n}"},
    {"array of objects", R"([{"x":-0},{"y":2.50e+10}])",
     "[\n  {\n    \"x\": -0\n  },\n  {\n    \"y\": 2.50e+10\n  }\n]"},
};

TEST(JsonFormat, IndentsByTwoBlanksPerLevel) {
    for (const LayoutCase& C : kLayouts) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(Format(C.Input), C.Formatted);
    }
}

const char* const kKept[] = {
    R"({"b":1,"a":2,"b":3})",                                          // order and duplicate names
    R"([12345678901234567890,2.50,-0,1E2,0.1e-7,-12.0E+03])",          // number spellings
    R"(["a\"b","\\","\/","\u00e9\u20AC","\ud83d\ude80","tab\there"])", // escapes as they came
    "[\"caf\xc3\xa9 \xf0\x9f\x9a\x80\", \" spaced  out \"]", // UTF-8 and blanks in strings
    R"({"deep":[[[[{"k":[{}]}]]]],"n":null})",
    "\"just a string\"",
};

TEST(JsonFormat, ChangesOnlyWhitespaceBetweenTokens) {
    for (const char* Input : kKept) {
        SCOPED_TRACE(Input);
        const std::string Out = Format(Input);
        EXPECT_EQ(JsonTokens(Out), JsonTokens(Input));
        // A scalar at the top has no line to break. Containers in kKept must not be empty, because
        // "{}" and "[]" stay on one line and would fail here.
        if (Input[0] == '{' || Input[0] == '[') {
            EXPECT_NE(Out.find('\n'), std::string::npos);
        }
        // Formatting formatted text changes nothing.
        EXPECT_EQ(Format(Out), Out);
    }
}

struct FaultCase {
    const char* Name;
    // A view with its own length, so that a NUL can be part of the input; as a plain C string, the
    // last case would end after "1".
    std::string_view Input;
    uint64_t Offset;
    const char* Why;
};

// Offsets are zero-based and name the byte that can't be accepted, not the start of its token: in
// "[tru]" that is the bracket at 4, in "[1,2,]" the bracket at 5. Text that ends too early gives
// its length, as the 9 bytes of the "cut short" case do. In "[01]" the 0 is already a whole
// number, so the fault is the 1 at offset 2.
const FaultCase kFaults[] = {
    {"empty", "", 0, "the text is empty"},
    {"only blanks", "  \n", 3, "the text is empty"},
    {"trailing comma", "[1,2,]", 5, "a value was expected"},
    {"missing colon", R"({"a" 1})", 5, "\":\" was expected after the name"},
    {"name not a string", "{a:1}", 1, "a name in quotes was expected"},
    {"mismatched bracket", "[1}", 2, "a closing bracket that does not match the open one"},
    {"cut short", R"({"a":[1,2)", 9, "the text ends before the JSON value does"},
    {"leading zero", "[01]", 2, "\",\" or a closing bracket was expected"},
    {"bare minus", "[-]", 2, "a number that is not complete"},
    {"exponent without digits", "1e", 2, "the text ends before the JSON value does"},
    {"bad escape", R"(["\x"])", 3, "an escape that JSON does not have"},
    {"short unicode escape", R"(["\u12g4"])", 6, "a \\u escape without four hexadecimal digits"},
    {"raw line break in a string", "[\"a\nb\"]", 3, "a control character in a string"},
    {"misspelt word", "[tru]", 4, "a word that JSON does not have"},
    {"two values", "{} {}", 3, "more text follows the JSON value"},
    {"single quotes", "['a']", 1, "a value was expected"},
    {"NUL after the value", std::string_view("1\0", 2), 1, "more text follows the JSON value"},
};

TEST(JsonFormat, InvalidTextGivesTheOffsetOfTheFirstFault) {
    for (const FaultCase& C : kFaults) {
        SCOPED_TRACE(C.Name);
        TMemoryStream Out;
        // 99 is no case's offset, so a fault that was never stored can't pass, not even where 0 is
        // expected.
        uint64_t Fault = 99;
        std::string Why;
        EXPECT_FALSE(FormatJson(C.Input, Out, &Fault, &Why));
        EXPECT_EQ(Fault, C.Offset);
        EXPECT_EQ(Why, C.Why);
    }
}

TEST(JsonFormat, DepthIsBounded) {
    const std::string Deep(TJsonFormatter::MaxDepth, '[');
    std::string Ok = Deep + std::string(TJsonFormatter::MaxDepth, ']');
    TMemoryStream Out;
    // Exactly MaxDepth open brackets are still accepted. The fault and reason arguments may be
    // left out.
    EXPECT_TRUE(FormatJson(Ok, Out));
    uint64_t Fault = 0;
    std::string Why;
    TMemoryStream Out2;
    EXPECT_FALSE(
        FormatJson(Deep + "[]" + std::string(TJsonFormatter::MaxDepth, ']'), Out2, &Fault, &Why));
    // The brackets at offsets 0 to MaxDepth - 1 are allowed, so the first one too many stands at
    // offset MaxDepth.
    EXPECT_EQ(Fault, TJsonFormatter::MaxDepth);
    EXPECT_EQ(Why, "the values are nested more than 1,000 deep");
}

TEST(JsonFormat, FeedsInAnyPiecesAndStopsAtTheOutputLimit) {
    const std::string Input = R"({"list":[1,22,333,{"k":"v\"w"}],"t":true})";
    const std::string Whole = Format(Input);
    // The sizes cut tokens at different places, so state must survive between calls. Pieces of
    // two, for instance, part the backslash at offset 25 from the quote it escapes at 26; a
    // formatter that forgot it would end the string there. The last piece may be shorter: with
    // seven, the 41 bytes leave six.
    for (std::size_t Size : {1u, 2u, 3u, 7u}) {
        TMemoryStream Out;
        TJsonFormatter F(Out);
        for (std::size_t I = 0; I < Input.size(); I += Size)
            ASSERT_TRUE(F.Feed(std::string_view(Input).substr(I, Size)));
        ASSERT_TRUE(F.Finish());
        EXPECT_EQ(Out.ToString(), Whole) << "pieces of " << Size;
    }
    TMemoryStream Out;
    TJsonFormatter Small(Out, 10);
    // The limit already stops Feed, without waiting for Finish, and what was written stays within
    // the 10 bytes.
    EXPECT_FALSE(Small.Feed(Input));
    EXPECT_EQ(Small.Why(), "the formatted text would be too large to show");
    EXPECT_LE(Out.Size(), 10);
}

TEST(JsonFormat, RecognisesJsonContentTypes) {
    // Case, blanks around the type and parameters after ";" don't matter. A "+json" suffix counts
    // when a type stands before it, but "json" as a mere part of a longer name does not.
    for (const char* Yes : {"application/json", "Application/JSON; charset=utf-8",
                            "application/problem+json", " application/vnd.api+json ;q=1"})
        EXPECT_TRUE(IsJsonContentType(Yes)) << Yes;
    for (const char* No : {"", "text/plain", "application/jsonx", "+json", "text/json5",
                           "application/x-json-stream"})
        EXPECT_FALSE(IsJsonContentType(No)) << No;
}

} // namespace
