/*
 * Maps between byte offsets and character counts in UTF-8 text, and converts bytes for display.
 * Build walks the text once, leaving sparse marks that pair a byte offset with the characters
 * before it; both lookups binary-search those marks and decode forward from the nearest. The marks
 * hold no text, so lookups need the same bytes that Build was given.
 */
#include "app/widgets/Utf8Text.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Handles codes up to 0xffff, enough for its caller, whose highest is 0x2421. For example, 0x240a
// becomes e2 90 8a.
void AppendUtf8(std::string& Out, char32_t Code) {
    if (Code < 0x80) {
        Out += static_cast<char>(Code);
    } else if (Code < 0x800) {
        Out += static_cast<char>(0xc0 | (Code >> 6));
        Out += static_cast<char>(0x80 | (Code & 0x3f));
    } else {
        Out += static_cast<char>(0xe0 | (Code >> 12));
        Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3f));
        Out += static_cast<char>(0x80 | (Code & 0x3f));
    }
}

} // namespace

void TUtf8Index::Clear() {
    // Swapping with an empty vector releases the storage, which clear() would keep.
    std::vector<TMark>().swap(Marks);
    Chars = 0;
}

void TUtf8Index::Build(std::string_view Bytes) {
    Clear();
    Marks.reserve(Bytes.size() / kStep + 1);
    const auto* Data = reinterpret_cast<const unsigned char*>(Bytes.data());
    const std::size_t Size = Bytes.size();
    std::size_t At = 0;
    int64_t Count = 0;
    std::size_t NextMark = 0;
    while (At < Size) {
        if (At >= NextMark) {
            Marks.push_back({static_cast<int64_t>(At), Count});
            // Marks fall on the first character start at or after each multiple of kStep, since a
            // character may straddle one.
            NextMark = (At / kStep + 1) * kStep;
        }
        // Runs of ASCII, the common case, go eight bytes at a time.
        while (At + 8 <= NextMark && At + 8 <= Size) {
            uint64_t Word;
            std::memcpy(&Word, Data + At, 8);
            // A set high bit means a non-ASCII byte among the eight; the step below then advances
            // one character.
            if (Word & 0x8080808080808080ull) break;
            At += 8;
            Count += 8;
        }
        if (At >= Size || At >= NextMark) continue;
        At += Data[At] < 0x80 ? 1 : static_cast<std::size_t>(DecodeUtf8(Bytes, At).Length);
        ++Count;
    }
    Chars = Count;
}

// An offset inside a character counts that character too: offset 1 in a two-byte first character
// gives 1.
int64_t TUtf8Index::CharsBefore(std::string_view Bytes, int64_t Offset) const {
    if (Marks.empty() || Offset <= 0) return 0;
    auto Mark = std::upper_bound(Marks.begin(), Marks.end(), Offset,
                                 [](int64_t Value, const TMark& M) { return Value < M.Byte; });
    // The first mark is at byte 0 and Offset is positive, so a preceding mark exists.
    --Mark;
    int64_t At = Mark->Byte, Count = Mark->Chars;
    while (At < Offset) {
        At += DecodeUtf8(Bytes, static_cast<std::size_t>(At)).Length;
        ++Count;
    }
    return Count;
}

int64_t TUtf8Index::ByteOfChar(std::string_view Bytes, int64_t Index) const {
    if (Marks.empty() || Index <= 0) return 0;
    if (Index >= Chars) return static_cast<int64_t>(Bytes.size());
    auto Mark = std::upper_bound(Marks.begin(), Marks.end(), Index,
                                 [](int64_t Value, const TMark& M) { return Value < M.Chars; });
    --Mark;
    int64_t At = Mark->Byte, Count = Mark->Chars;
    while (Count < Index) {
        At += DecodeUtf8(Bytes, static_cast<std::size_t>(At)).Length;
        ++Count;
    }
    return At;
}

QString Utf8ToQString(std::string_view Bytes) {
    QString Text;
    Text.reserve(static_cast<qsizetype>(Bytes.size()));
    for (std::size_t At = 0; At < Bytes.size();) {
        const TUtf8Char C = DecodeUtf8(Bytes, At);
        // Codes above 0xffff become two UTF-16 units, so QString positions can differ from
        // character counts.
        Text += QChar::fromUcs4(C.Code);
        At += static_cast<std::size_t>(C.Length);
    }
    return Text;
}

std::string VisibleControls(std::string_view Bytes) {
    std::string Out;
    Out.reserve(Bytes.size() + Bytes.size() / 8);
    for (const char Ch : Bytes) {
        const auto Byte = static_cast<unsigned char>(Ch);
        if (Byte < 0x20)
            AppendUtf8(Out, 0x2400 + Byte);
        else if (Byte == 0x7f)
            AppendUtf8(Out, 0x2421);
        else
            AppendUtf8(Out, Byte);
        // The line feed follows its visible symbol, so lines still break.
        if (Byte == '\n') Out += '\n';
    }
    return Out;
}
