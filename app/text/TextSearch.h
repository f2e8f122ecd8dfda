#pragma once
// Finding bytes in bytes, forwards and backwards, with or without the case
// of Latin-1 letters, at the pace of memchr: a search through a body of
// hundreds of megabytes takes a fraction of a second.
#include <cstdint>
#include <string_view>

// Letters and digits of Latin-1 and the underscore: what a double-click or a
// word move takes as one word.
inline bool IsWordByte(unsigned char Byte) {
    if ((Byte >= '0' && Byte <= '9') || (Byte >= 'A' && Byte <= 'Z') ||
        (Byte >= 'a' && Byte <= 'z') || Byte == '_')
        return true;
    return Byte == 0xaa || Byte == 0xb5 || Byte == 0xba ||
           (Byte >= 0xc0 && Byte != 0xd7 && Byte != 0xf7);
}

// The first match of Needle starting in [From, Last], or -1; Last is the
// last start that leaves room for the needle in Text. Without
// CaseSensitive, A-Z and the accented capitals of Latin-1 match their small
// letters.
int64_t FindForward(std::string_view Text, std::string_view Needle, bool CaseSensitive,
                    int64_t From, int64_t Last);
// The last match starting in [First, From], or -1.
int64_t FindBackward(std::string_view Text, std::string_view Needle, bool CaseSensitive,
                     int64_t First, int64_t From);
