/*
 * Checks the run-time helpers for converting text to numbers, packing port numbers, trimming,
 * bounded strings, memory streams, line lists and exceptions. Conversions run through tables of
 * input and expected result, and a failed row prints its input. The stream tests are sequences
 * instead: each step relies on the size, position and bytes left by the step before, so their
 * statements cannot be reordered freely. The tests share only constant data.
 */
#include "platform/rtl/Classes.h"
#include "platform/rtl/ShortString.h"
#include "platform/rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <optional>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace {

struct IntCase {
    const char* Text;
    // No row spells -7 itself, so getting -7 can only mean that the conversion fell back. A row
    // whose text meant -7 could not tell the two apart.
    int32_t Expected; // -7 stands for "the fallback"
};

// Decimal text must fit the signed range, while "$" text is taken as a 32-bit pattern:
// "2147483648" falls back, yet "$80000000" gives INT32_MIN. Leading spaces are accepted; a leading
// tab, a trailing space and a sign combined with "$" are not.
const IntCase kIntCases[] = {
    {"0", 0},
    {"80", 80},
    {"  8080", 8080},
    {"+12", 12},
    {"-1", -1},
    {"2147483647", 2147483647},
    {"-2147483648", INT32_MIN},
    {"2147483648", -7},
    {"-2147483649", -7},
    {"99999999999999999999", -7},
    {"$1F90", 8080},
    {"$1f90", 8080},
    {"$FFFFFFFF", -1},
    {"$80000000", INT32_MIN},
    {"$123456789", -7},
    {"$", -7},
    {"$-1", -7},
    {"-$1", -7},
    {"", -7},
    {"   ", -7},
    {"80a", -7},
    {"80 ", -7},
    {"\t80", -7},
    {"-", -7},
    {"0x10", -7},
    {"1.5", -7},
};

TEST(StrToIntDef, ConvertsDecimalAndDollarHexOrFallsBack) {
    for (const auto& C : kIntCases) {
        EXPECT_EQ(StrToIntDef(C.Text, -7), C.Expected) << "text: '" << C.Text << "'";
    }
}

// The same rule in 64 bits: decimal within the signed 64-bit range, "$" and
// up to sixteen hexadecimal digits as a 64-bit pattern.
TEST(TryStrToInt64, ConvertsBeyond32Bits) {
    struct Int64Case {
        const char* Text;
        std::optional<int64_t> Expected;
    };
    // "$B2D05E00" stays positive here because its top bit is only bit 31 of 64. A seventeenth
    // digit, as in "$10000000000000000", no longer fits and yields no value.
    const Int64Case Cases[] = {
        {"5", 5},
        {"  3000000000", 3000000000},
        {"+7", 7},
        {"-1", -1},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775808", INT64_MIN},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"$5", 5},
        {"$B2D05E00", 3000000000},
        {"$FFFFFFFFFFFFFFFF", -1},
        {"$10000000000000000", std::nullopt},
        {"$", std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"5 ", std::nullopt},
        {"-", std::nullopt},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(TryStrToInt64(C.Text), C.Expected) << "text: '" << C.Text << "'";
}

TEST(StrToInt, RaisesConvertErrorForNonNumbers) {
    EXPECT_EQ(StrToInt("$12C"), 300);
    EXPECT_THROW(StrToInt("abc"), EConvertError);
}

TEST(PortWord, TakesTheLow16BitsAndPortNumberReadsThemBack) {
    struct Case {
        int32_t Value;
        int16_t Word;
        uint16_t Number;
    };
    // The word is the low 16 bits read as signed: 40000 becomes 40000 - 65536 = -25536, and
    // reading it unsigned gives 40000 again. Values outside 0 to 65535 do not survive the round
    // trip: 70000 comes back as 4464.
    const Case Cases[] = {
        {80, 80, 80},       {0, 0, 0},         {32767, 32767, 32767},  {40000, -25536, 40000},
        {65535, -1, 65535}, {65536, 0, 0},     {70000, 4464, 4464},    {-1, -1, 65535},
        {-65536, 0, 0},     {INT32_MIN, 0, 0}, {INT32_MAX, -1, 65535},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(PortWord(C.Value), C.Word) << C.Value;
        EXPECT_EQ(PortNumber(PortWord(C.Value)), C.Number) << C.Value;
    }
}

TEST(Trim, RemovesEveryByteUpTo32FromBothEnds) {
    EXPECT_EQ(Trim(" \t\r\n a b \x01\x1f "), "a b");
    EXPECT_EQ(Trim("\x7f"), "\x7f");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(Trim(""), "");
    // The explicit length is needed because a plain literal would end at its first NUL, leaving an
    // empty string to trim.
    EXPECT_EQ(Trim(std::string("\0x\0", 3)), "x");
}

TEST(ShortString, CutsEveryFillTo255Bytes) {
    std::string Long(300, 'h');
    ShortString S(Long);
    EXPECT_EQ(S.size(), 255u);
    S = std::string(256, 'x');
    EXPECT_EQ(S.size(), 255u);
    ShortString T("abc");
    T += std::string(300, 'y');
    EXPECT_EQ(T.size(), 255u);
    EXPECT_EQ(T.str().substr(0, 4), "abcy");
    EXPECT_EQ((T + "more").size(), 255u);
    ShortString U(std::string(250, 'u'));
    U += "123456789";
    // Only five bytes were free after the 250, so "12345" fits and "6789" is dropped; an append
    // that does not fit is cut, not refused.
    EXPECT_EQ(U.str().substr(250), "12345");
}

TEST(MemoryStream, ReadsWritesAndSeeks) {
    TMemoryStream S;
    S.Write("hello");
    EXPECT_EQ(S.Size(), 5);
    EXPECT_EQ(S.Position(), 5);
    S.SetPosition(1);
    char Buf[8] = {};
    // Four bytes remain from position 1, so a request for eight returns the number actually read.
    // The next read, at the end, returns 0.
    EXPECT_EQ(S.Read(Buf, 8), 4);
    EXPECT_EQ(std::string(Buf, 4), "ello");
    EXPECT_EQ(S.Read(Buf, 8), 0);
    S.SetPosition(2);
    // Writing at position 2 overwrites "llo" and adds one byte past the old end, so the size goes
    // from 5 to 6.
    S.Write("LLOW");
    EXPECT_EQ(S.ToString(), "heLLOW");
    S.Seek(0, TMemoryStream::Origin::End);
    S.Write(std::string_view("\0\xff", 2));
    EXPECT_EQ(S.ToString(), std::string("heLLOW\0\xff", 8));
    S.Clear();
    EXPECT_EQ(S.Size(), 0);
    EXPECT_EQ(S.Position(), 0);
}

TEST(MemoryStream, CopyFromAppendsAtPosition) {
    TMemoryStream A, B;
    A.Write("ab");
    B.Write("cd");
    // B's position is at its end after the write, yet all of "cd" arrives: the copy does not start
    // from the source's position.
    A.CopyFrom(B);
    EXPECT_EQ(A.ToString(), "abcd");
    // Source and destination are the same stream, so the copy must cover the four bytes present at
    // the start and not follow the end as it grows.
    A.CopyFrom(A);
    EXPECT_EQ(A.ToString(), "abcdabcd");
}

TEST(MemoryStream, GrowsByHalfAtATimeAndToAReservedSizeAtOnce) {
    // Appending in pieces: the room stays ahead of the size by at most half
    // of it (and a first page), so the block is never twice the content.
    for (int64_t Piece : {int64_t{1}, int64_t{100}, int64_t{32768}, int64_t{1000003}}) {
        SCOPED_TRACE(Piece);
        TMemoryStream S;
        const std::string Bytes(static_cast<std::size_t>(Piece), 'p');
        int64_t Grown = 0;
        int64_t LastRoom = 0;
        while (S.Size() < (int64_t{8} << 20)) {
            S.Write(Bytes);
            if (S.Capacity() != LastRoom) ++Grown;
            LastRoom = S.Capacity();
            ASSERT_GE(S.Capacity(), S.Size());
            ASSERT_LE(S.Capacity(), std::max<int64_t>(4096, S.Size() + S.Size() / 2 + Piece));
        }
        // Growing by half from 4096 bytes reaches 8 MiB in about 19 steps, since 1.5 to the 19th
        // exceeds 2048. Growth by a fixed page would take some 2000 steps with small pieces and
        // break this limit.
        EXPECT_LE(Grown, 40) << "the room grew at too many writes";
    }
    TMemoryStream R;
    R.Reserve(5000);
    EXPECT_EQ(R.Capacity(), 5000);
    EXPECT_EQ(R.Size(), 0);
    R.Write(std::string(5000, 'r'));
    EXPECT_EQ(R.Capacity(), 5000) << "writes up to the reserved size do not grow it";
    R.Reserve(10);
    EXPECT_EQ(R.Capacity(), 5000) << "a smaller reservation keeps the room";
    R.Clear();
    EXPECT_EQ(R.Capacity(), 0);
}

TEST(MemoryStream, WritesInPlaceAndFillsAGapWithZeros) {
    TMemoryStream S;
    S.Write("ab");
    S.SetPosition(4);
    char* Room = S.BeginWrite(10);
    EXPECT_EQ(S.Size(), 4) << "the gap before the position now reads as zeros";
    std::memcpy(Room, "xyz", 3);
    // Ten bytes were requested but only three are committed, so the size becomes 4 + 3 = 7; the
    // unused room never counts as content.
    S.EndWrite(3);
    EXPECT_EQ(S.ToString(), std::string("ab\0\0xyz", 7));
    EXPECT_EQ(S.Position(), 7);
    // A write inside the content overwrites it and keeps the size.
    S.SetPosition(1);
    std::memcpy(S.BeginWrite(2), "BC", 2);
    S.EndWrite(2);
    EXPECT_EQ(S.ToString(), std::string("aBC\0xyz", 7));
    S.EndWrite(0);
    EXPECT_EQ(S.Size(), 7);
    S.SetSize(9);
    EXPECT_EQ(S.ToString(), std::string("aBC\0xyz\0\0", 9));
    // The position was 3 after the overwrite, beyond the new size, so shrinking pulls it back to
    // 2.
    S.SetSize(2);
    EXPECT_EQ(S.ToString(), "aB");
    EXPECT_EQ(S.Position(), 2);
}

TEST(MemoryStream, AMoveHandsTheBytesOver) {
    TMemoryStream A;
    A.Write("body");
    // Taken before the move, so that the address can show that B received the same block.
    const char* Bytes = A.Memory();
    TMemoryStream B(std::move(A));
    EXPECT_EQ(B.ToString(), "body");
    EXPECT_EQ(B.Memory(), Bytes) << "moved, not copied";
    EXPECT_EQ(A.Size(), 0);
    TMemoryStream C;
    C.Write("old");
    C = std::move(B);
    EXPECT_EQ(C.ToString(), "body");
    EXPECT_EQ(C.Position(), 4);
    EXPECT_EQ(B.Size(), 0);
}

// A large block's pages are made present on another thread ahead of the
// writes: what is written stays as written while the block grows (and
// moves), changes hands and is cleared with requests still under way.
TEST(MemoryStream, ALargeBlockKeepsEveryByteWhileItsPagesArePopulatedAhead) {
    // The first term alone repeats every 256 bytes, which would make all pages look alike. Adding
    // the page number makes byte 0 differ from byte 4096 (0 against 1), so a misplaced or stale
    // page shows up.
    const auto Pattern = [](int64_t At) { return static_cast<char>((At * 7 + At / 4096) & 0xFF); };
    const auto Fill = [&](TMemoryStream& S, int64_t Count) {
        while (Count > 0) {
            const int64_t Piece = std::min<int64_t>(Count, 32768);
            // Fetched anew for each piece because growth may move the block. The position does not
            // advance until EndWrite, so position plus index is the byte's final offset.
            char* Room = S.BeginWrite(Piece);
            for (int64_t I = 0; I < Piece; ++I)
                Room[I] = Pattern(S.Position() + I);
            S.EndWrite(Piece);
            Count -= Piece;
        }
    };
    const auto Intact = [&](const TMemoryStream& S) {
        for (int64_t I = 0; I < S.Size(); ++I)
            if (S.Memory()[I] != Pattern(I)) return testing::AssertionFailure() << "byte " << I;
        return testing::AssertionSuccess();
    };
    TMemoryStream A;
    A.Reserve(int64_t{3} << 20);
    Fill(A, int64_t{12} << 20); // past the reservation: the block grows
    EXPECT_TRUE(Intact(A));
    TMemoryStream B(std::move(A));
    // The position moved along with the block, so the pattern carries on at 12 MiB and one check
    // from offset 0 covers both fills.
    Fill(B, int64_t{5} << 20);
    EXPECT_EQ(B.Size(), int64_t{17} << 20);
    EXPECT_TRUE(Intact(B));
    B.Clear();
    B.Reserve(int64_t{4} << 20);
    Fill(B, int64_t{1} << 20);
    EXPECT_TRUE(Intact(B));
    TMemoryStream C;
    C = std::move(B);
    EXPECT_TRUE(Intact(C));
}

struct SplitCase {
    std::string Text;
    std::vector<std::string> Lines;
};

TEST(StringList, LoadFromStreamSplitsAtEveryLineEndAndStopsAtNul) {
    // "\r\n" counts as one line end but "\n\r" as two, hence the empty line in "a\n\rb". A line
    // end at the very end of the text adds no further line.
    const SplitCase Cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\nc", {"a", "b", "c"}},
        {"a\n\rb", {"a", "", "b"}},
        {"\r\n", {""}},
        {"\r\n\r\n", {"", ""}},
        {std::string("ab\0cd\r\nx", 8), {"ab"}},
        {std::string("\0", 1), {}},
    };
    for (const auto& C : Cases) {
        TMemoryStream S;
        S.Write(C.Text);
        // Writing left the position at the end; rewinding puts the whole text ahead of the load.
        S.SetPosition(0);
        TStringList L;
        // Loading must replace earlier lines, even when the text is empty and no lines are
        // expected.
        L.Add("old");
        L.LoadFromStream(S);
        EXPECT_EQ(L.Lines(), C.Lines) << "text: " << testing::PrintToString(C.Text);
    }
}

TEST(StringList, AssignCopiesLines) {
    TStringList A, B;
    A.Add("x");
    A.Add("");
    B.Add("gone");
    B.Assign(A);
    ASSERT_EQ(B.Count(), 2);
    EXPECT_EQ(B[0], "x");
    EXPECT_EQ(B[1], "");
    // Emptying the source afterwards shows that B holds lines of its own.
    A.Clear();
    EXPECT_EQ(B.Count(), 2);
}

TEST(Exceptions, CarryTheirMessageAndShareTheBase) {
    try {
        throw EInOutError("Invalid Character");
    } catch (const Exception& E) {
        EXPECT_STREQ(E.what(), "Invalid Character");
    }
    // The extra parentheses keep the macro from splitting its argument at the template's comma.
    EXPECT_TRUE((std::is_base_of_v<Exception, EOutOfResources>));
    EXPECT_TRUE((std::is_base_of_v<Exception, EConvertError>));
    EXPECT_TRUE((std::is_base_of_v<std::exception, Exception>));
}

} // namespace
