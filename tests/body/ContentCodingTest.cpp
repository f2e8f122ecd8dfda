/*
 * Codes bodies with the test encoders, decodes them again and checks the bytes, the kind of
 * outcome and the wording of the message. Decode() carries a header value through both halves of
 * the code: ParseContentEncoding turns it into a list of codings, and DecodeContent undoes that
 * list into a memory stream. Two tables feed it, one of bodies that must come back whole and one
 * of bodies that must break at a known coding. The remaining tests cover the parser, the size
 * limit, the progress callback and the digit grouping.
 */
#include "body/ContentCoding.h"

#include "tests/support/BodyCodings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ombrel::test::Brotli;
using ombrel::test::Deflate;
using ombrel::test::Gzip;

// A text long enough to cross the decoders' blocks several times.
std::string Sample() {
    // The running number makes the lines differ, so the text is not one repeated pattern; it comes
    // to 608,890 bytes.
    std::string S;
    for (int I = 0; I < 20000; ++I)
        S += "line " + std::to_string(I) + " of the sample body\r\n";
    return S;
}

DecodeOutcome Decode(const std::string& Body, const std::string& Encoding, TMemoryStream& Out,
                     int64_t Limit = int64_t{1} << 30) {
    // An unknown name is left out of Codings, so a misspelt encoding in a table would decode with
    // too short a list; the check on Unknown reports that.
    const CodingList List = ParseContentEncoding(Encoding);
    EXPECT_EQ(List.Unknown, "");
    return DecodeContent(Body, List.Codings, Limit, Out);
}

struct CodedCase {
    const char* Name;
    const char* Encoding;
    // A plain function pointer, which the lambdas in the table convert to because they capture
    // nothing.
    std::string (*Encode)(const std::string&);
};

const CodedCase kCoded[] = {
    {"gzip", "gzip", Gzip},
    {"x-gzip in capitals", "X-GZIP", Gzip},
    {"deflate, zlib-wrapped", "deflate", [](const std::string& S) { return Deflate(S, 15); }},
    {"deflate, raw", "deflate", [](const std::string& S) { return Deflate(S, -15); }},
    {"br", "br", Brotli},
    {"deflate then gzip", " deflate , gzip ",
     [](const std::string& S) { return Gzip(Deflate(S, 15)); }},
    {"gzip then br, identity between", "gzip, identity, br",
     [](const std::string& S) { return Brotli(Gzip(S)); }},
    {"two gzip members", "gzip",
     [](const std::string& S) {
         // Two complete gzip streams end to end: the decoder has to go on after the first one's
         // end, or half the text is missing.
         return Gzip(S.substr(0, S.size() / 2)) + Gzip(S.substr(S.size() / 2));
     }},
};

TEST(ContentCoding, DecodesEachCodingAndListsInReverseOrder) {
    const std::string Original = Sample();
    for (const CodedCase& C : kCoded) {
        SCOPED_TRACE(C.Name);
        TMemoryStream Out;
        // The header names codings in the order they were applied, so for "deflate , gzip" the
        // gzip layer comes off first.
        const DecodeOutcome Outcome = Decode(C.Encode(Original), C.Encoding, Out);
        EXPECT_EQ(Outcome.Result, DecodeOutcome::Kind::Complete) << Outcome.Message;
        EXPECT_EQ(Outcome.Message, "");
        // Compared inside EXPECT_TRUE so that a failure does not print both 600 KB texts.
        EXPECT_TRUE(Out.View() == Original);
    }
}

TEST(ContentCoding, EmptyBodyAndNoCodingPassThrough) {
    TMemoryStream Out;
    // No bytes at all is not a valid gzip stream, yet it counts as a complete, empty body.
    EXPECT_EQ(Decode("", "gzip", Out).Result, DecodeOutcome::Kind::Complete);
    EXPECT_EQ(Out.Size(), 0);
    EXPECT_EQ(Decode("as it came", "identity", Out).Result, DecodeOutcome::Kind::Complete);
    EXPECT_EQ(Out.ToString(), "as it came");
}

TEST(ContentCoding, ParsesNamesAndKeepsTheFirstUnknown) {
    // Parsing goes on past an unknown name: br is still listed after compress, while zstd, the
    // second unknown, is not reported.
    const CodingList List = ParseContentEncoding("gzip, compress, br, zstd");
    ASSERT_EQ(List.Codings.size(), 2u);
    EXPECT_EQ(List.Codings[0], ContentCoding::Gzip);
    EXPECT_EQ(List.Codings[1], ContentCoding::Brotli);
    EXPECT_EQ(List.Unknown, "compress");
    EXPECT_TRUE(ParseContentEncoding(" , identity,").Codings.empty());
    EXPECT_EQ(ParseContentEncoding(" , identity,").Unknown, "");
}

struct BrokenCase {
    const char* Name;
    const char* Encoding;
    std::string (*Make)(const std::string&);
    const char* Message; // the start of the message
};

const BrokenCase kBroken[] = {
    {"gzip cut short", "gzip", [](const std::string& S) { return Gzip(S).substr(0, 300); },
     "The gzip content coding could not be decoded at byte 300 of the body as received: the "
     "data ends before the end of the stream"},
    {"not gzip at all", "gzip", [](const std::string&) { return std::string("plain text"); },
     "The gzip content coding could not be decoded at byte "},
    {"a damaged deflate block", "deflate",
     [](const std::string& S) {
         // Raw deflate, so byte 0 is the first block's header: its lowest bit marks the last block
         // and the next two give the type, which 0xff sets to 3.
         std::string D = Deflate(S, -15);
         D[0] = static_cast<char>(0xff); // block type 3 does not exist
         return D;
     },
     "The deflate content coding could not be decoded at byte 1 of the body as received: "
     "invalid block type"},
    {"bytes after deflate's end", "deflate",
     [](const std::string& S) { return Deflate(S, 15) + "xyz"; },
     "The deflate content coding could not be decoded at byte "},
    {"brotli garbage", "br", [](const std::string&) { return std::string(64, '\xff'); },
     "The br content coding could not be decoded at byte "},
    {"the inner coding broken", "deflate, gzip",
     [](const std::string& S) { return Gzip(Deflate(S, 15).substr(0, 100)); },
     "The deflate content coding could not be decoded at byte 100 of the gzip-decoded body: "
     "the data ends"},
};

TEST(ContentCoding, BrokenDataSaysWhichCodingAndWhere) {
    for (const BrokenCase& C : kBroken) {
        SCOPED_TRACE(C.Name);
        TMemoryStream Out;
        const DecodeOutcome Outcome = Decode(C.Make(Sample()), C.Encoding, Out);
        EXPECT_EQ(Outcome.Result, DecodeOutcome::Kind::Broken);
        // rfind from position 0 can match at the start alone, so 0 means that the message begins
        // with C.Message.
        EXPECT_EQ(Outcome.Message.rfind(C.Message, 0), 0u) << Outcome.Message;
    }
}

TEST(ContentCoding, ABombStopsAtTheLimitWithoutGrowingPastIt) {
    // 16 MiB of zeros compress to about 16 KiB; the limit is 1 MiB.
    const std::string Bomb = Gzip(std::string(16 << 20, '\0'));
    // Makes sure the input really is tiny beside its output; otherwise reaching the limit would
    // prove little.
    ASSERT_LT(Bomb.size(), 32u * 1024);
    const int64_t Limit = 1 << 20;
    {
        TMemoryStream Out;
        const DecodeOutcome Outcome = Decode(Bomb, "gzip", Out, Limit);
        EXPECT_EQ(Outcome.Result, DecodeOutcome::Kind::OverLimit);
        EXPECT_EQ(Outcome.Message, "Decoding stopped at the limit of 1,048,576 decoded bytes");
        EXPECT_EQ(Out.Size(), Limit);
        // Twice the limit leaves room for a buffer that grows by doubling, but not for the 16 MiB.
        EXPECT_LE(Out.Capacity(), 2 * Limit);
    }
    TMemoryStream Out;
    EXPECT_EQ(Decode(Brotli(std::string(8 << 20, 'a')), "br", Out, Limit).Result,
              DecodeOutcome::Kind::OverLimit);
    EXPECT_EQ(Out.Size(), Limit);
}

TEST(ContentCoding, ProgressIsReportedAndCanStop) {
    const std::string Body = Gzip(std::string(8 << 20, 'x'));
    std::vector<int64_t> Seen;
    TMemoryStream Out;
    const DecodeOutcome Outcome =
        DecodeContent(Body, {ContentCoding::Gzip}, int64_t{1} << 30, Out, [&](int64_t Size) {
            // Returning false stops the decoding: the sizes held are 1, 2 and then 3, so the third
            // report is the last.
            Seen.push_back(Size);
            return Seen.size() < 3;
        });
    EXPECT_EQ(Outcome.Result, DecodeOutcome::Kind::Stopped);
    ASSERT_EQ(Seen.size(), 3u);
    // The first report comes once 1 MiB is decoded, at most 64 KiB past it.
    EXPECT_GE(Seen[0], 1 << 20);
    EXPECT_LT(Seen[0], (1 << 20) + 64 * 1024 + 1);
    // Nothing more is written after the callback has said stop.
    EXPECT_EQ(Out.Size(), Seen[2]);
    EXPECT_EQ(Outcome.Message.rfind("Decoding was stopped after ", 0), 0u);
}

TEST(ContentCoding, GroupsDigitsByThousands) {
    EXPECT_EQ(GroupedNumber(0), "0");
    EXPECT_EQ(GroupedNumber(999), "999");
    EXPECT_EQ(GroupedNumber(1000), "1,000");
    EXPECT_EQ(GroupedNumber(1073741824), "1,073,741,824");
}

} // namespace
