#pragma once
// Character offsets of a whole text as a view reads it, for assistive tools
// that count characters: a mark at the first character boundary at or after
// every kStep-th byte, so that a conversion either way walks at most kStep
// bytes.
#include "app/text/TextDecoder.h"

#include <cstdint>
#include <string_view>
#include <vector>

class TCharacterIndex {
public:
    static constexpr int64_t kStep = 4096;

    void Build(std::string_view Bytes, const TTextDecoder& Decoder);
    void Clear();
    int64_t CharCount() const { return Chars; }
    // The characters before byte Offset (a character boundary).
    int64_t CharsBefore(std::string_view Bytes, const TTextDecoder& Decoder, int64_t Offset) const;
    // The byte offset where character Index starts (the text's size past
    // the last).
    int64_t ByteOfChar(std::string_view Bytes, const TTextDecoder& Decoder, int64_t Index) const;

private:
    struct TMark {
        int64_t Byte;
        int64_t Chars;
    };
    std::vector<TMark> Marks;
    int64_t Chars = 0;
};
