/*
 * Checks the Base64 codec, the quoted-printable decoder and the decoding of encoded words in
 * header values. Tables of cases fix the results, including those for malformed input. The codecs
 * also run the message loop while they work: PumpProbe counts those runs and looks at the state
 * from inside one, and DecodeRun uses it to record how much output had been written at each. The
 * header tests come last and rest on both decoders, so a change in either can show there too.
 */
#include "mime/msmime.h"

#include "platform/forms/Forms.h"
#include "platform/rtl/SysUtils.h"
#include "platform/win32/Windows.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <functional>
#include <string>
#include <vector>

namespace {

std::string Repeat(char C, std::size_t N) {
    return std::string(N, C);
}

// Qt's own Base64 codec, an independent reference for the encoder.
std::string QtBase64(const std::string& Bytes) {
    // The size is passed along because a QByteArray built from a pointer alone would end at the
    // first NUL.
    return QByteArray(Bytes.data(), static_cast<qsizetype>(Bytes.size())).toBase64().toStdString();
}

// A hidden window that counts the messages it is sent and lets a test look at
// the world from inside the message pump. Each message it handles posts the
// next one, so every later pump finds exactly one message waiting.
class PumpProbe {
public:
    explicit PumpProbe(std::function<void()> OnMessage = {}) : Inside(std::move(OnMessage)) {
        // The handler captures this, so the object has to stay at one address for as long as the
        // window exists.
        Window = AllocateHWnd([this](TMessage&) {
            ++Handled;
            // Tested first because calling an empty std::function throws, and a probe that only
            // counts is given none.
            if (Inside) Inside();
            PostMessageA(Window, WM_USER, 0, 0);
        });
        // The first message is posted here, before the code under test runs, so that its first
        // pump has something to handle.
        PostMessageA(Window, WM_USER, 0, 0);
    }
    ~PumpProbe() { DeallocateHWnd(Window); }
    // A copy would share the window: its messages would still reach the original object, and both
    // destructors would release it.
    PumpProbe(const PumpProbe&) = delete;
    PumpProbe& operator=(const PumpProbe&) = delete;

    int Handled = 0;

private:
    HWND Window = nullptr;
    std::function<void()> Inside;
};

// ---------------------------------------------------------------- Base64

struct EncodeCase {
    const char* name;
    std::string source;
    std::string expected;
};

// The last case reaches the two characters beyond letters and digits: \xFB\xFF splits into 62, 63
// and 60, which are "+", "/" and "8".
const EncodeCase kEncodeCases[] = {
    {"Empty", "", ""},
    {"OneByte", "f", "Zg=="},
    {"TwoBytes", "fo", "Zm8="},
    {"ThreeBytes", "foo", "Zm9v"},
    {"FourBytes", "foob", "Zm9vYg=="},
    {"FiveBytes", "fooba", "Zm9vYmE="},
    {"SixBytes", "foobar", "Zm9vYmFy"},
    {"BasicCredentials", "Aladdin:open sesame", "QWgmTVQrizupeAZnTFYvy4DjXS=="},
    {"Nul", std::string(1, '\0'), "AA=="},
    {"HighBytes", "\xFF\xFF\xFF", "////"},
    {"PlusAndSlash", "\xFB\xFF", "+/8="},
};

class EncodeBase64Table : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeBase64Table, GivesTheStandardEncoding) {
    // Old text in the result shows that it is replaced, not added to, even when the source is
    // empty.
    std::string Result = "old";
    EncodeBase64(GetParam().source, Result, 255);
    EXPECT_EQ(Result, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Base64, EncodeBase64Table, testing::ValuesIn(kEncodeCases),
                         [](const auto& Info) { return std::string(Info.param.name); });

struct EncodeCapacityCase {
    const char* name;
    std::size_t sourceLength;
    std::size_t capacity;
    std::size_t encodedBytes; // length of the prefix whose encoding is given
};

// A capacity of 255 holds 63 whole groups, 252 characters, which encode 189 bytes. 188 bytes need
// the same 252 with padding and fit as well, but byte 190 would take the text to 256, so it is
// left out. Capacity 7 has room for one group, capacity 3 for none.
const EncodeCapacityCase kEncodeCapacityCases[] = {
    {"LongestThatFits", 189, 255, 189},     {"PaddedLastGroupFits", 188, 255, 188},
    {"OneByteTooMany", 190, 255, 189},      {"FullShortText", 255, 255, 189},
    {"LongerThanShortText", 400, 255, 189}, {"SmallCapacity", 6, 7, 3},
    {"CapacityBelowOneGroup", 2, 3, 0},     {"ExactCapacity", 6, 8, 6},
};

class EncodeBase64Capacity : public testing::TestWithParam<EncodeCapacityCase> {};

TEST_P(EncodeBase64Capacity, EncodesTheLongestPrefixWhoseWholeEncodingFits) {
    const auto& C = GetParam();
    std::string Source;
    // The conversion keeps the low eight bits. As 7 is odd, the first 256 bytes all differ, so a
    // prefix of the wrong length or place cannot encode alike.
    for (std::size_t I = 0; I < C.sourceLength; ++I)
        Source += static_cast<char>(I * 7 + 3);
    std::string Result;
    EncodeBase64(Source, Result, C.capacity);
    EXPECT_LE(Result.size(), C.capacity);
    // The cut falls between groups, so the shortened text is itself complete Base64.
    EXPECT_EQ(Result.size() % 4, 0u);
    EXPECT_EQ(Result, QtBase64(Source.substr(0, C.encodedBytes)));
}

INSTANTIATE_TEST_SUITE_P(Base64, EncodeBase64Capacity, testing::ValuesIn(kEncodeCapacityCases),
                         [](const auto& Info) { return std::string(Info.param.name); });

TEST(Base64, RoundTripsEveryLengthUpToTwelveWithNulAndHighBytes) {
    const std::string Patterns[] = {"\x00\xFF\x01\xFE\x7F\x80\x00\xFF\x10\xEF\x00\xFF",
                                    Repeat('\0', 12), Repeat('\xFF', 12)};
    for (const std::string& Pattern : Patterns) {
        for (std::size_t Length = 0; Length <= 12; ++Length) {
            std::string Source = Pattern.substr(0, Length);
            std::string Encoded;
            EncodeBase64(Source, Encoded, 255);
            // Compared with Qt's result before decoding, so an error shared by the encoder and the
            // decoder cannot cancel itself out.
            EXPECT_EQ(Encoded, QtBase64(Source)) << "length " << Length;
            std::string Decoded = "old";
            DecodeBase64(Encoded, Decoded, 255);
            EXPECT_EQ(Decoded, Source) << "length " << Length;
        }
    }
}

struct DecodeCase {
    const char* name;
    std::string source;
    std::string expected;
};

// The results fit a "=" read as a byte with all bits set. In "QQ==Zg==" the first group gives
// 0x41, then 0xFF shifted right by two, 0x3F, then 0xFF; the second gives "f" once its two pads
// are taken off. In LoneLastCharacter the single "Y" carries only six bits, too few for a byte,
// and is dropped.
const DecodeCase kDecodeCases[] = {
    {"Empty", "", ""},
    {"TwoPadsGiveOneByte", "Zg==", "f"},
    {"OnePadGivesTwoBytes", "Zm8=", "fo"},
    {"NoPadGivesThreeBytes", "Zm9v", "foo"},
    {"SeveralGroups", "Zm9vYmFy", "foobar"},
    {"BasicCredentials", "QWgmTVQrizupeAZnTFYvy4DjXS==", "Aladdin:open sesame"},
    {"NulAndHighBytes", "AP8A", std::string("\x00\xFF\x00", 3)},
    {"PlusAndSlash", "+/8=", "\xFB\xFF"},
    // A last group of two or three characters reads as if padded.
    {"MissingPadding", "SGVsbG8", "Hello"},
    {"MissingBothPads", "Zg", "f"},
    {"ShortPadding", "Zg=", "f"},
    {"LoneLastCharacter", "Zm9vY", "foo"},
    // More "=" than decoded bytes removes nothing.
    {"OnlyPadding", "====", "\xFF\xFF\xFF"},
    // Only the "=" at the very end counts as padding.
    {"PadsInAnEarlierGroup", "QQ==Zg==",
     "A\x3F\xFF"
     "f"},
};

class DecodeBase64Table : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeBase64Table, Decodes) {
    std::string Result = "old";
    DecodeBase64(GetParam().source, Result, 255);
    EXPECT_EQ(Result, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Base64, DecodeBase64Table, testing::ValuesIn(kDecodeCases),
                         [](const auto& Info) { return std::string(Info.param.name); });

struct DecodeErrorCase {
    const char* name;
    std::string source;
    // What the result holds after the exception: the groups before the one with the bad character.
    std::string decodedSoFar;
};

// Line breaks and blanks count as errors too, so a caller with Base64 folded over several lines
// has to join them first. A bad character spoils its whole group: "Zm9vYm!y" gives "foo" and
// nothing of "Ym".
const DecodeErrorCase kDecodeErrorCases[] = {
    {"Space", "Zm9v YmFy", "foo"},          {"LineBreak", "Zm9v\r\nYmFy", "foo"},
    {"LoneLineFeed", "\nZm9v", ""},         {"Punctuation", "Zm9vYm!y", "foo"},
    {"Nul", std::string("Zm9\0", 4), ""},   {"HighByte", "Zm9vYmF\xE9", "foo"},
    {"InIncompleteGroup", "Zm9vY*", "foo"},
};

class DecodeBase64Errors : public testing::TestWithParam<DecodeErrorCase> {};

TEST_P(DecodeBase64Errors, RaiseInvalidCharacter) {
    std::string Result = "old";
    try {
        DecodeBase64(GetParam().source, Result, 255);
        FAIL() << "no exception";
    } catch (const EInOutError& E) {
        EXPECT_STREQ(E.what(), "Invalid Character");
    }
    // Checked after the catch block: the old text is gone even when the very first group fails, so
    // a caller cannot count on its former result.
    EXPECT_EQ(Result, GetParam().decodedSoFar);
}

INSTANTIATE_TEST_SUITE_P(Base64, DecodeBase64Errors, testing::ValuesIn(kDecodeErrorCases),
                         [](const auto& Info) { return std::string(Info.param.name); });

TEST(Base64, APadInTheMiddleRaisesNothingAndSparesTheOtherGroups) {
    std::string Result;
    EXPECT_NO_THROW(DecodeBase64("Zm=vYmFy", Result, 255));
    // Must hold before the next line, since substr throws when the text is shorter than 3. What
    // the group with the pad decodes to is left open; only its length counts.
    ASSERT_EQ(Result.size(), 6u);
    EXPECT_EQ(Result.substr(3), "bar");
}

TEST(Base64, DecodingIsCutToTheCapacityAfterThePaddingIsRemoved) {
    std::string Result;
    DecodeBase64("Zm9vYmFy", Result, 2);
    EXPECT_EQ(Result, "fo");
    // The two groups give six bytes, and taking off two for the padding leaves "foob", exactly the
    // capacity. Cutting to 4 first and then removing two would leave only "fo".
    DecodeBase64("Zm9vYg==", Result, 4);
    EXPECT_EQ(Result, "foob");
}

TEST(Base64, OnlyTheFirst255SourceCharactersAreDecoded) {
    // 252 characters of "QUJD" and then "RUZH": the fifth character of the
    // last group is beyond the limit, so that group reads as if padded.
    std::string Source;
    for (int I = 0; I < 63; ++I)
        Source += "QUJD";
    Source += "RUZH";
    std::string Result;
    DecodeBase64(Source, Result, 255);
    std::string Expected;
    for (int I = 0; I < 63; ++I)
        Expected += "ABC";
    // 252 characters and "RUZ" make up the 255 that are read. "RUZH" would be "EFG"; without the
    // "H" only "EF" comes out, 191 bytes in all.
    EXPECT_EQ(Result, Expected + "EF");
}

TEST(Base64, ResultMayBeTheSourceItself) {
    std::string Text = "Zm9vYmFy";
    // The source is a view of the very string that receives the result. This works only as long as
    // the source is read or copied before the result is changed.
    DecodeBase64(Text, Text, 255);
    EXPECT_EQ(Text, "foobar");
    EncodeBase64(Text, Text, 255);
    EXPECT_EQ(Text, "Zm9vYmFy");
}

using Base64Function = void (*)(std::string_view, std::string&, std::size_t);

// Encoder and decoder share one signature, so a plain function pointer lets one test body serve
// both.
struct PumpCase {
    const char* name;
    Base64Function function;
    const char* source;
};

// The invalid source makes the decoder raise, which shows that the pump comes before the source is
// examined.
const PumpCase kPumpCases[] = {
    {"Encode", EncodeBase64, "foobar"},
    {"Decode", DecodeBase64, "Zm9vYmFy"},
    {"DecodeInvalid", DecodeBase64, "Zm9v YmFy"},
};

class Base64Pump : public testing::TestWithParam<PumpCase> {};

TEST_P(Base64Pump, HandlesPendingMessagesOnceBeforeAnyWork) {
    std::string Result = "before";
    std::vector<std::string> SeenInside;
    // Each handled message stores the result as it stands at that moment. "before" therefore means
    // that the call had not touched it yet. The probe is declared last because its callback refers
    // to the two variables above.
    PumpProbe Probe([&] { SeenInside.push_back(Result); });
    // The invalid case is meant to raise; only the pumping is judged here, so the exception is
    // dropped.
    try {
        GetParam().function(GetParam().source, Result, 255);
    } catch (const EInOutError&) {
    }
    ASSERT_EQ(Probe.Handled, 1) << "the message posted before the call is handled in it, once";
    EXPECT_EQ(SeenInside, std::vector<std::string>{"before"}) << "the pump runs before any work";
    // The message handled inside the call posted another one. An explicit pump takes it, which
    // proves that it was waiting and not lost.
    Application::ProcessMessages();
    EXPECT_EQ(Probe.Handled, 2) << "the message posted from inside waits for the next pump";
}

INSTANTIATE_TEST_SUITE_P(Base64, Base64Pump, testing::ValuesIn(kPumpCases),
                         [](const auto& Info) { return std::string(Info.param.name); });

// ---------------------------------------------------------- Quoted-printable

struct LineCase {
    const char* name;
    std::string line;
    std::string expected;
};

// Decoding goes on behind a decoded character, so "=3D41" gives "=41" and not "A". After a bad
// escape it goes on right behind the "=", so "=4=41" still finds the "=41" and gives "=4A". A
// single digit at the end of the line counts as a value: "x=4" ends in \x04.
const LineCase kLineCases[] = {
    {"UpperCaseEscape", "=41", "A"},
    {"LowerCaseEscape", "=e9", "\xE9"},
    {"EscapedEqualsIsNotExaminedAgain", "=3D41", "=41"},
    {"BadSecondDigit", "=4G", "=4G"},
    {"NoDigits", "=ZZ", "=ZZ"},
    {"BlankAfterEquals", "= 4", "= 4"},
    {"OneDigitAtTheEnd", "x=4", "x\x04"},
    {"FinalEqualsStays", "abc=", "abc="},
    {"LoneEquals", "=", "="},
    {"Empty", "", ""},
    {"EscapedLineEnds", "a=0D=0Ab", "a\r\nb"},
    {"EscapeAfterBadEscape", "=4=41", "=4A"},
    {"NulByte", "a=00b", std::string("a\0b", 3)},
    {"UnderscoreAndTrailingBlanksStay", "a_b  ", "a_b  "},
};

class DecodeLineTable : public testing::TestWithParam<LineCase> {};

TEST_P(DecodeLineTable, DecodesEscapesInPlace) {
    // Neither a stream nor a list is needed: DecodeLine works on the given string alone.
    TQuotedPrintable Decoder(nullptr, nullptr);
    std::string Line = GetParam().line;
    Decoder.DecodeLine(Line, 255);
    EXPECT_EQ(Line, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(QuotedPrintable, DecodeLineTable, testing::ValuesIn(kLineCases),
                         [](const auto& Info) { return std::string(Info.param.name); });

TEST(QuotedPrintable, DecodeLineCutsTheLineToItsCapacity) {
    TQuotedPrintable Decoder(nullptr, nullptr);
    // The escape begins at position 300, beyond the capacity, so nothing of it may reach the
    // result.
    std::string Line = Repeat('a', 300) + "=41";
    Decoder.DecodeLine(Line, 255);
    EXPECT_EQ(Line, Repeat('a', 255));
}

struct QpCase {
    const char* name;
    std::string source;
    // The limit on the result. The source has a limit of its own, 255 bytes, as SourceCutTo255
    // shows.
    std::size_t capacity;
    std::string expected;
};

// The result is a single line: a carriage return, line feed or NUL that comes out of an escape
// ends it, so "x=0Dy" gives "x". A "=" at the end of the source is a soft line break and
// disappears, but one decoded from "=3D" is data and stays.
const QpCase kQpCases[] = {
    {"EscapedLatinLetter", "caf=E9", 255, "caf\xE9"},
    {"EscapeAtTheEndIsData", "a=3D", 255, "a="},
    {"SoftLineBreak", "abc=", 255, "abc"},
    {"Empty", "", 255, ""},
    {"DecodedCarriageReturnEndsTheLine", "x=0Dy", 255, "x"},
    {"DecodedLineFeedEndsTheLine", "x=0Ay", 255, "x"},
    {"DecodedNulEndsTheText", "x=00y", 255, "x"},
    {"MalformedEscape", "=ZZ", 255, "=ZZ"},
    {"EqualsBlankDigit", "= 4", 255, "= 4"},
    {"UnderscoreStays", "a_b", 255, "a_b"},
    {"TrailingBlanksStay", "a  ", 255, "a  "},
    {"RfcSample", "Now's the time =20for all folk", 255, "Now's the time  for all folk"},
    {"CtrlZEndsWithoutLineEnd", "x=1A", 255, "x\x1A"},
    {"CutToCapacity", "abcdef", 3, "abc"},
    {"SourceCutTo255", Repeat('a', 300), 255, Repeat('a', 255)},
};

class DecodeQuotedPrintableTable : public testing::TestWithParam<QpCase> {};

TEST_P(DecodeQuotedPrintableTable, Decodes) {
    std::string Result = "old";
    DecodeQuotedPrintable(GetParam().source, Result, GetParam().capacity);
    EXPECT_EQ(Result, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(QuotedPrintable, DecodeQuotedPrintableTable, testing::ValuesIn(kQpCases),
                         [](const auto& Info) { return std::string(Info.param.name); });

// The sole "=" is a soft break with nothing before it, so no line comes out and the result is not
// assigned. An empty source is different: it does replace the result, with an empty text.
TEST(QuotedPrintable, ALoneEqualsGivesNoLineAndKeepsTheResult) {
    std::string Result = "previous";
    DecodeQuotedPrintable("=", Result, 255);
    EXPECT_EQ(Result, "previous");
}

TEST(QuotedPrintable, DecodeQuotedPrintablePumpsOnce) {
    PumpProbe Probe;
    std::string Result;
    DecodeQuotedPrintable("a=3D", Result, 255);
    // The text makes up one paragraph, and the decoder pumps after each paragraph.
    EXPECT_EQ(Probe.Handled, 1);
}

// Decodes Lines into a stream, recording the stream's size at every pump.
struct DecodeRun {
    explicit DecodeRun(std::vector<std::string> Input) {
        for (auto& L : Input)
            Lines.Add(std::move(L));
    }
    void Run(std::function<void(TQuotedPrintable&)> AtPump = {}) {
        TQuotedPrintable Decoder(&Output, &Lines);
        // The probe comes after the decoder, which its callback refers to, and is therefore
        // destroyed first. The size is recorded before AtPump runs, so it shows the output as the
        // decoder left it.
        PumpProbe Probe([&] {
            SizesAtPump.push_back(Output.Size());
            if (AtPump) AtPump(Decoder);
        });
        Decoder.Decode();
    }
    // The output and the sizes are members, not locals of Run, so a test can still read them after
    // Decode has raised an exception.
    TMemoryStream Output;
    TStringList Lines;
    std::vector<int64_t> SizesAtPump;
};

struct ParagraphCase {
    const char* name;
    std::vector<std::string> lines;
    std::string output;
    std::vector<int64_t> sizesAtPump;
};

// "ab=" and "cd" join to "abcd" and a line end, 6 bytes, and "ef" brings the size to 10. An empty
// list still pumps once. The 255-byte limit includes the line end: after 253 bytes both of its
// characters fit, after 254 only the carriage return. 254 bytes and "==" are cut to one "=", which
// then acts as a soft break, so "b" joins on: 254 + 3 = 257.
const ParagraphCase kParagraphCases[] = {
    {"SoftBreakJoinsLines", {"ab=", "cd", "ef"}, "abcd\r\nef\r\n", {6, 10}},
    {"EmptyLinesAreHardLineEnds", {"a", "", "b"}, "a\r\n\r\nb\r\n", {3, 5, 8}},
    {"NoLines", {}, "", {0}},
    {"SoftBreakAtTheEnd", {"a=", "b="}, "ab", {2}},
    {"CtrlZLineGetsNoLineEnd",
     {"ab=1A", "c\x1A"},
     "ab\x1A"
     "c\x1A",
     {3, 5}},
    {"LongLineIsCut", {Repeat('a', 300)}, Repeat('a', 255), {255}},
    {"LineEndCutAfter254Bytes", {Repeat('a', 254)}, Repeat('a', 254) + "\r", {255}},
    {"LineEndFitsAfter253Bytes", {Repeat('a', 253)}, Repeat('a', 253) + "\r\n", {255}},
    {"SoftBreakOfACutLineIsTheCutLinesLastCharacter",
     {Repeat('a', 254) + "==", "b"},
     Repeat('a', 254) + "b\r\n",
     {257}},
};

class DecodeParagraphs : public testing::TestWithParam<ParagraphCase> {};

// A recorded size is the total written so far, so the list shows both where paragraphs end and
// that each was written before the pump.
TEST_P(DecodeParagraphs, WritesEachParagraphAndPumpsAfterIt) {
    DecodeRun R(GetParam().lines);
    R.Run();
    EXPECT_EQ(R.Output.ToString(), GetParam().output);
    EXPECT_EQ(R.SizesAtPump, GetParam().sizesAtPump);
}

INSTANTIATE_TEST_SUITE_P(QuotedPrintable, DecodeParagraphs, testing::ValuesIn(kParagraphCases),
                         [](const auto& Info) { return std::string(Info.param.name); });

// 96 soft-broken lines of 254 bytes each, then a hard line of Tail bytes: the
// paragraph holds 24384 + Tail + 2 bytes.
std::vector<std::string> LargeParagraph(std::size_t Tail) {
    // Each line is 255 bytes long with its "=", exactly the limit, so none of them is cut and each
    // soft break survives.
    std::vector<std::string> Lines(96, Repeat('p', 254) + "=");
    Lines.push_back(Repeat('t', Tail));
    return Lines;
}

TEST(QuotedPrintable, AParagraphMayHoldUpTo24574Bytes) {
    // 24384 + 188 + 2 = 24574, the largest paragraph accepted; the line end counts towards it.
    DecodeRun R(LargeParagraph(188));
    R.Run();
    EXPECT_EQ(R.Output.Size(), 24574);
    EXPECT_EQ(R.SizesAtPump, std::vector<int64_t>{24574});
}

TEST(QuotedPrintable, ALargerParagraphRaisesAndKeepsWhatWasWritten) {
    // One byte more than the largest paragraph: 24384 + 189 + 2 = 24575.
    std::vector<std::string> Lines = LargeParagraph(189);
    // A paragraph of its own, written before the large one is begun. It shows that earlier output
    // survives the exception.
    Lines.insert(Lines.begin(), "first");
    DecodeRun R(Lines);
    // The handler for EInOutError stands first because that class derives from Exception: behind
    // the general handler it would never be reached.
    try {
        R.Run();
        FAIL() << "no exception";
    } catch (const EInOutError&) {
        FAIL() << "not an input/output error";
    } catch (const Exception& E) {
        EXPECT_STREQ(E.what(), "Paragraph is too large");
    }
    // Nothing of the large paragraph is written, not even the part that would have fitted, and no
    // pump follows it: the one recorded size is that of "first" and its line end.
    EXPECT_EQ(R.Output.ToString(), "first\r\n");
    EXPECT_EQ(R.SizesAtPump, std::vector<int64_t>{7});
}

TEST(QuotedPrintable, AbortedStopsAfterTheParagraphInProgress) {
    DecodeRun R({"a", "b", "c"});
    // The flag is set from inside the pump that follows the first paragraph, as an event handler
    // would do it. "a" is complete by then, and "b" is not begun.
    R.Run([](TQuotedPrintable& Decoder) { Decoder.Aborted = true; });
    EXPECT_EQ(R.Output.ToString(), "a\r\n");
    EXPECT_EQ(R.SizesAtPump, std::vector<int64_t>{3});
}

// ------------------------------------------------------------ Encoded words

struct HeaderValueCase {
    const char* name;
    std::string source;
    std::string expected;
};

const HeaderValueCase kHeaderValueCases[] = {
    {"QuotedPrintableWord", "=?iso-8859-1?Q?caf=E9?=", "caf\xE9"},
    {"Base64Word", "=?us-ascii?B?SGVsbG8=?=", "Hello"},
    {"EncodedTextBeginningWithEquals", "=?x?Q?=41?=", "A"},
    {"AdjacentWords", "=?x?Q?a?= =?x?Q?b?=", "ab"},
    {"BlankAfterWordIsDropped", "=?x?Q?a?= b", "ab"},
    {"BlankBeforeWordStays", "b =?x?Q?a?=", "b a"},
    {"TextAfterAWordIsTrimmedAtBothEnds", "=?x?Q?a?= \tb c \r\n", "ab c"},
    {"PlainTextKeepsItsBlanks", " a b \t", " a b \t"},
    {"UnderscoreInWord", "=?x?Q?a_b?=", "a b"},
    {"UnderscoreWithoutWordStays", "a_b", "a_b"},
    {"UnderscoreInPlainTextStaysWhenAWordIsDecoded", "a_b =?x?Q?c?=", "a_b c"},
    {"UnderscoreFromBase64Stays", "=?x?B?YV9i?=", "a_b"},
    {"NoClosingMarkerAfterPlainText", "abc =?", "abc =?"},
    {"NoClosingMarker", "=?x?Q?abc", "=?x?Q?abc"},
    {"LaterWordWithoutClosingMarker", "=?x?Q?a?= =?x?Q?b", "a=?x?Q?b"},
    {"LowerCaseLetterIsNotSkipped", "=?x?q?=41?=", "41?="},
    {"LowerCaseBase64Letter", "=?x?b?SGk=?=", "Hi"},
    {"Base64WithoutPadding", "=?x?B?SGVsbG8?=", "Hello"},
    {"NoEncodedWord", "plain text", "plain text"},
    {"Empty", "", ""},
    {"RfcSingleWord", "=?ISO-8859-1?Q?a?=", "a"},
    {"RfcWordsSeparatedByLineBreak", "=?ISO-8859-1?Q?a?=\r\n    =?ISO-8859-1?Q?b?=", "ab"},
    {"RfcWordsWithUnderscore", "=?ISO-8859-1?Q?a?= =?ISO-8859-2?Q?_b?=", "a b"},
    {"RfcWordInComment", "(=?ISO-8859-1?Q?a?=)", "(a)"},
    {"RfcNameBeforeAddress", "=?US-ASCII?Q?Keith_Moore?= <moore@cs.utk.edu>",
     "Keith Moore<moore@cs.utk.edu>"},
    {"RfcSplitBase64",
     "=?ISO-8859-1?B?SWYgeW91IGNhbiByZWFkIHRoaXMgeW8=?= "
     "=?ISO-8859-2?B?dSB1bmRlcnN0YW5kIHRoZSBleGFtcGxlLg==?=",
     "If you can read this you understand the example."},
    // Words that cannot be decoded stay as they stand; the scan goes on.
    {"UnknownLetter", "=?x?X?abc?=", "=?x?X?abc?="},
    {"NoLetter", "=?\?=", "=?\?="},
    {"MarkerReusesTheOpeningQuestionMark", "x=?=", "x=?="},
    {"CharsetOnlyWord", "=?Q?abc?=", "=?Q?abc?="},
    {"WordWithoutQuestionMark", "=?Qabc?=", "bc"},
    {"UnknownWordThenKnownWord", "=?x?X?a_b?= =?x?Q?c?=", "=?x?X?a_b?= c"},
    {"QuotedPrintableWordWithoutLine", "a=?x?Q?=?=b", "ab"},
    {"EmptyQuotedPrintableWord", "a=?x?Q?\?=b", "ab"},
    {"DecodedTextIsAWordAgain", "=?x?B?PT94P1E/YT89?=", "a"},
};

class DecodeHeaderValueTable : public testing::TestWithParam<HeaderValueCase> {};

// Plain text keeps its blanks as long as no word is decoded. Once one is, the text behind it is
// trimmed, so "=?x?Q?a?= b" gives "ab".
TEST_P(DecodeHeaderValueTable, Decodes) {
    std::string Result = "old";
    DecodeHeaderValue(GetParam().source, Result);
    EXPECT_EQ(Result, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(EncodedWords, DecodeHeaderValueTable, testing::ValuesIn(kHeaderValueCases),
                         [](const auto& Info) { return std::string(Info.param.name); });

// Only the text of a "Q" word turns "_" into a blank: ordinary text, Base64
// text and an escaped underscore keep theirs.
const HeaderValueCase kUnderscoreCases[] = {
    {"OrdinaryTextBeforeAWord", "my_file =?x?Q?a?=", "my_file a"},
    {"OrdinaryTextAfterAWord", "=?x?Q?a?= my_file", "amy_file"},
    {"OrdinaryTextAroundAWord", "a_b =?x?Q?c_d?= e_f", "a_b c de_f"},
    {"InAQWord", "=?x?Q?a_b?=", "a b"},
    {"InALowerCaseQWord", "=?x?q?a_b?=", "a b"},
    {"EscapedInAQWord", "=?x?Q?a=5Fb?=", "a_b"},
    {"FromBase64", "=?x?B?YV9i?=", "a_b"},
    {"FromALowerCaseBase64Word", "=?x?b?YV9i?=", "a_b"},
    {"InTheCharsetOfAWord", "=?iso_8859-1?Q?a?= b_c", "ab_c"},
    {"BetweenTwoWords", "=?x?Q?a_?= _ =?x?Q?_b?=", "a _  b"},
    {"InAnUndecodableWordBeforeAWord", "=?x?X?a_b?= =?x?Q?c?= d_e", "=?x?X?a_b?= cd_e"},
    // Base64 text that is itself a "Q" word: its "_" is in a "Q" word then.
    {"InAQWordFromBase64", "=?x?B?PT94P1E/YV9iPz0=?=", "a b"},
};

class UnderscoreTable : public testing::TestWithParam<HeaderValueCase> {};

// In BetweenTwoWords the first word gives "a" and a blank, the text between loses its leading
// blank and keeps "_" with the one behind it, and the second word gives a blank and "b". Together
// that is "a _  b", with the ordinary underscore unchanged.
TEST_P(UnderscoreTable, BecomesABlankOnlyInTheTextOfAQWord) {
    std::string Result = "old";
    DecodeHeaderValue(GetParam().source, Result);
    EXPECT_EQ(Result, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(EncodedWords, UnderscoreTable, testing::ValuesIn(kUnderscoreCases),
                         [](const auto& Info) { return std::string(Info.param.name); });

// Decodes the samples with Qt, so the nested cases above are known to contain a complete word and
// do not pass merely because of a mistyped constant.
TEST(EncodedWords, TheNestedSampleReallyEncodesAWord) {
    EXPECT_EQ(QByteArray::fromBase64("PT94P1E/YT89").toStdString(), "=?x?Q?a?=");
    EXPECT_EQ(QByteArray::fromBase64("PT94P1E/YV9iPz0=").toStdString(), "=?x?Q?a_b?=");
}

TEST(EncodedWords, InvalidBase64RaisesInvalidCharacter) {
    // The second source begins with a word that decodes well: an error in a later word still ends
    // the whole call.
    for (const char* Source : {"=?x?B?ab c?=", "=?x?Q?a?= =?x?B?!!!!?="}) {
        std::string Result;
        try {
            DecodeHeaderValue(Source, Result);
            // Records the failure without leaving the test, so the second source is tried as well.
            ADD_FAILURE() << Source << ": no exception";
        } catch (const EInOutError& E) {
            EXPECT_STREQ(E.what(), "Invalid Character") << Source;
        }
    }
}

TEST(EncodedWords, ValuesAreShortTexts) {
    std::string Result;
    DecodeHeaderValue(Repeat('v', 300), Result);
    EXPECT_EQ(Result, Repeat('v', 255));

    // 255 bytes whose decoded form is shorter come back shorter.
    std::string Source = Repeat('p', 200) + "=?x?Q?" + Repeat('a', 47) + "?=";
    // 200 bytes, the 6 of "=?x?Q?", 47 of text and the 2 of the closing marker: the word ends on
    // the last byte that is read.
    ASSERT_EQ(Source.size(), 255u);
    DecodeHeaderValue(Source, Result);
    // 247 bytes: the 255-byte limit applies to the source, before the markers are removed.
    EXPECT_EQ(Result, Repeat('p', 200) + Repeat('a', 47));

    // A word whose closing marker lies beyond the first 255 bytes is not one.
    Source = Repeat('p', 250) + "=?x?Q?a?=";
    DecodeHeaderValue(Source, Result);
    // Of the 259 bytes, 255 are read. They end in "=?x?Q", an opening without its end, which stays
    // as plain text.
    EXPECT_EQ(Result, Source.substr(0, 255));
}

TEST(EncodedWords, ManyUndecodableWordsEndTheScan) {
    std::string Source;
    // Adds the opening 42 times, 252 bytes; the "a?=" behind them brings the text to exactly 255,
    // so its only closing marker is still read.
    while (Source.size() + 6 <= 255)
        Source += "=?x?X?";
    Source += "a?=";
    std::string Result;
    DecodeHeaderValue(Source, Result);
    // The text comes back unchanged. The scan has to move past each opening it cannot decode; if
    // it returned to the same one, this call would not end.
    EXPECT_EQ(Result, Source.substr(0, 255));
}

} // namespace
