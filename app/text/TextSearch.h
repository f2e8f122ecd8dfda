#pragma once
// Finding bytes in bytes, forwards and backwards, with or without the case
// of Latin-1 letters, at the pace of memchr: a search through a body of
// hundreds of megabytes takes a fraction of a second.
#include <cstdint>
#include <string>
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

// FindForward over and over through one text, each search going on from
// where the last one ended: the needle is folded once and the next place of
// each case of its first byte is kept between searches, so that finding
// every match costs one pass over the text.
class TForwardSearch {
public:
    // Needle is not empty; Last as for FindForward.
    TForwardSearch(std::string_view Text, std::string_view Needle, bool CaseSensitive,
                   int64_t Last);
    // The first match starting in [From, Last], or -1. From never goes back
    // before the From of an earlier call.
    int64_t Next(int64_t From);

private:
    std::string_view Text;
    std::string Folded;
    bool CaseSensitive;
    int64_t Last;
    unsigned char Cases[2];
    int CaseCount;
    // Where each case of the first byte comes next at or after the last
    // From: -2 not looked for yet, -1 nowhere up to Last.
    int64_t Ahead[2] = {-2, -2};
};
