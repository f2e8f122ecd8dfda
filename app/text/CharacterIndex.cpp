/*
 * Converts between byte offsets and character counts with a sparse table of marks. Build walks the
 * text once and fills the table; CharsBefore and ByteOfChar then binary-search it for the last
 * mark not past the target and decode on from there. The marks hold no text, so both need the same
 * bytes and decoder that Build was given.
 */
#include "app/text/CharacterIndex.h"

#include <algorithm>
#include <cstring>

void TCharacterIndex::Clear() {
    std::vector<TMark>().swap(Marks);
    Chars = 0;
}

void TCharacterIndex::Build(std::string_view Bytes, const TTextDecoder& Decoder) {
    Clear();
    const int64_t Size = SizeOf(Bytes);
    Marks.reserve(static_cast<std::size_t>(Size / kStep + 1));
    int64_t At = 0, Count = 0, NextMark = 0;
    while (At < Size) {
        if (At >= NextMark) {
            Marks.push_back({At, Count});
            // A character can straddle a step: with a mark at 4097, the next falls due at 8192,
            // not 8193.
            NextMark = (At / kStep + 1) * kStep;
        }
        // Runs of ASCII, the common case and one character a byte in every
        // view, go eight bytes at a time.
        while (At + 8 <= NextMark && At + 8 <= Size) {
            uint64_t Word;
            std::memcpy(&Word, Bytes.data() + At, 8);
            if (Word & 0x8080808080808080ull) break;
            At += 8;
            Count += 8;
        }
        // Back to the top when a mark is due, before another character is decoded.
        if (At >= Size || At >= NextMark) continue;
        At += ByteAt(Bytes, At) < 0x80 ? 1 : Decoder.Decode(Bytes, At).Length;
        ++Count;
    }
    Chars = Count;
}

int64_t TCharacterIndex::CharsBefore(std::string_view Bytes, const TTextDecoder& Decoder,
                                     int64_t Offset) const {
    if (Marks.empty() || Offset <= 0) return 0;
    auto Mark = std::upper_bound(Marks.begin(), Marks.end(), Offset,
                                 [](int64_t Value, const TMark& M) { return Value < M.Byte; });
    // The first mark is {0, 0} and Offset is above 0, so there is one to step back to.
    --Mark;
    int64_t At = Mark->Byte, Count = Mark->Chars;
    while (At < Offset) {
        At += Decoder.Decode(Bytes, At).Length;
        ++Count;
    }
    return Count;
}

int64_t TCharacterIndex::ByteOfChar(std::string_view Bytes, const TTextDecoder& Decoder,
                                    int64_t Index) const {
    if (Marks.empty() || Index <= 0) return 0;
    if (Index >= Chars) return SizeOf(Bytes);
    auto Mark = std::upper_bound(Marks.begin(), Marks.end(), Index,
                                 [](int64_t Value, const TMark& M) { return Value < M.Chars; });
    --Mark;
    int64_t At = Mark->Byte, Count = Mark->Chars;
    while (Count < Index) {
        At += Decoder.Decode(Bytes, At).Length;
        ++Count;
    }
    return At;
}
