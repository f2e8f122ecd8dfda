#pragma once
// Bytes read as UTF-8 the way a text view shows them: every well-formed
// sequence is one character, and every maximal part of an ill-formed one
// (the longest start of a sequence that could still have been valid, or a
// single byte) is one U+FFFD. So each byte belongs to exactly one character,
// a position between characters is a byte offset, and the bytes themselves
// are never changed.
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

struct TUtf8Char {
    char32_t Code;
    // Bytes the character takes, 1 to 4.
    int Length;
};

// The character that starts at byte At of Bytes (At < Bytes.size()).
inline TUtf8Char DecodeUtf8(std::string_view Bytes, std::size_t At) {
    const auto Byte = [&Bytes](std::size_t I) { return static_cast<unsigned char>(Bytes[I]); };
    const unsigned char Lead = Byte(At);
    if (Lead < 0x80) return {Lead, 1};
    int Need = 0;
    char32_t Code = 0;
    // The range the second byte must lie in; later ones are 80..BF.
    unsigned char Low = 0x80, High = 0xbf;
    if (Lead >= 0xc2 && Lead <= 0xdf) {
        Need = 1;
        Code = Lead & 0x1f;
    } else if (Lead >= 0xe0 && Lead <= 0xef) {
        Need = 2;
        Code = Lead & 0x0f;
        if (Lead == 0xe0) Low = 0xa0;  // no overlong forms
        if (Lead == 0xed) High = 0x9f; // no surrogates
    } else if (Lead >= 0xf0 && Lead <= 0xf4) {
        Need = 3;
        Code = Lead & 0x07;
        if (Lead == 0xf0) Low = 0x90;  // no overlong forms
        if (Lead == 0xf4) High = 0x8f; // nothing above U+10FFFF
    } else {
        return {0xfffd, 1};
    }
    for (int I = 1; I <= Need; ++I) {
        const std::size_t Next = At + static_cast<std::size_t>(I);
        if (Next >= Bytes.size()) return {0xfffd, I};
        const unsigned char B = Byte(Next);
        if (B < Low || B > High) return {0xfffd, I};
        Low = 0x80;
        High = 0xbf;
        Code = (Code << 6) | (B & 0x3f);
    }
    return {Code, Need + 1};
}

// Whether Bytes are ASCII only, looked at eight at a time.
inline bool IsAscii(std::string_view Bytes) {
    std::size_t At = 0;
    for (; At + 8 <= Bytes.size(); At += 8) {
        uint64_t Word;
        std::memcpy(&Word, Bytes.data() + At, 8);
        if (Word & 0x8080808080808080ull) return false;
    }
    for (; At < Bytes.size(); ++At)
        if (static_cast<unsigned char>(Bytes[At]) >= 0x80) return false;
    return true;
}

// The number of characters in Bytes.
inline int64_t Utf8Length(std::string_view Bytes) {
    int64_t Count = 0;
    for (std::size_t At = 0; At < Bytes.size(); ++Count) {
        if (static_cast<unsigned char>(Bytes[At]) < 0x80)
            ++At;
        else
            At += static_cast<std::size_t>(DecodeUtf8(Bytes, At).Length);
    }
    return Count;
}

// The start of the character that ends at At, a character boundary of
// Bytes greater than 0. A character's bytes after its first are always
// continuation bytes (80..BF), so any other byte starts one: the nearest such
// byte in the three before At, decoded forward, finds the boundary.
inline std::size_t Utf8PreviousStart(std::string_view Bytes, std::size_t At) {
    const auto IsContinuation = [&Bytes](std::size_t I) {
        return (static_cast<unsigned char>(Bytes[I]) & 0xc0) == 0x80;
    };
    std::size_t Lead = At - 1;
    while (Lead > 0 && At - Lead < 4 && IsContinuation(Lead))
        --Lead;
    if (!IsContinuation(Lead) &&
        Lead + static_cast<std::size_t>(DecodeUtf8(Bytes, Lead).Length) == At)
        return Lead;
    // A continuation byte that no lead takes in is a character of its own.
    return At - 1;
}

// The characters of Bytes as Qt text.
QString Utf8ToQString(std::string_view Bytes);

// Bytes where control bytes are shown by their pictures (U+2400 to U+2421)
// and every other byte as its Latin-1 character, as UTF-8 for a view that
// reads UTF-8. An LF keeps its line break after its picture; a CR does not
// break the line, so CR LF reads as two pictures at the end of one line.
std::string VisibleControls(std::string_view Bytes);
