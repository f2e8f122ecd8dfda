/*
 * Finds a string of bytes in a text, forwards or backwards, exactly or with Latin-1 letters
 * matching either case. FindForward sets up a TForwardSearch for one call; kept by a caller, the
 * same object finds match after match through Next and remembers the candidates it has already
 * located. FindBackward keeps nothing between calls. The bounds are for where a match starts, both
 * included, and the result is a byte offset or -1. The caller sees to it that the needle is not
 * empty and that it fits in the text at the highest start.
 */
#include "app/text/TextSearch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Latin-1 letters fold to lower case: A-Z, and the accented capitals but
// the multiplication sign.
unsigned char Fold(unsigned char Byte) {
    if ((Byte >= 'A' && Byte <= 'Z') || (Byte >= 0xc0 && Byte <= 0xde && Byte != 0xd7))
        return static_cast<unsigned char>(Byte + 0x20);
    return Byte;
}

unsigned char OtherCase(unsigned char Byte) {
    if (Fold(Byte) != Byte) return Fold(Byte);
    // The range stops at 0xfe because 0xff and 0xdf, though 0x20 apart, are not two cases of one
    // letter.
    if ((Byte >= 'a' && Byte <= 'z') || (Byte >= 0xe0 && Byte <= 0xfe && Byte != 0xf7))
        return static_cast<unsigned char>(Byte - 0x20);
    return Byte;
}

// Only the text's bytes are folded here, so the needle must come in folded, and A must have as
// many bytes left as it.
bool SameFolded(const char* A, std::string_view Folded) {
    for (std::size_t I = 0; I < Folded.size(); ++I)
        if (Fold(static_cast<unsigned char>(A[I])) != static_cast<unsigned char>(Folded[I]))
            return false;
    return true;
}

} // namespace

int64_t FindForward(std::string_view Text, std::string_view Needle, bool CaseSensitive,
                    int64_t From, int64_t Last) {
    // Tested before the search object is made, which would copy and fold the needle for nothing.
    if (From > Last) return -1;
    return TForwardSearch(Text, Needle, CaseSensitive, Last).Next(From);
}

TForwardSearch::TForwardSearch(std::string_view InText, std::string_view Needle,
                               bool InCaseSensitive, int64_t InLast)
    : Text(InText), Folded(Needle), CaseSensitive(InCaseSensitive), Last(InLast) {
    if (!CaseSensitive)
        for (char& C : Folded)
            C = static_cast<char>(Fold(static_cast<unsigned char>(C)));
    Cases[0] = static_cast<unsigned char>(Folded[0]);
    // The lead byte is lower case by now, so 'e' brings 'E' with it. A digit has no other case,
    // and one memchr does for it.
    Cases[1] = CaseSensitive ? Cases[0] : OtherCase(Cases[0]);
    CaseCount = Cases[1] != Cases[0] ? 2 : 1;
}

// Case-sensitive, memmem does it all. Otherwise candidates are found with
// memchr for each case of the needle's first byte, each looked up again
// only once passed, so the search runs at memchr's pace between them.
int64_t TForwardSearch::Next(int64_t From) {
    if (From > Last) return -1;
    const char* Data = Text.data();
    if (CaseSensitive) {
        // Ends the bytes searched with the last match allowed: From 10, Last 20 and a needle of 3
        // give 13 bytes, 10 to 22.
        const auto Count = static_cast<std::size_t>(Last - From) + Folded.size();
        const void* Found = memmem(Data + From, Count, Folded.data(), Folded.size());
        return Found ? static_cast<const char*>(Found) - Data : -1;
    }
    // The state in locals: members would be read again after every call of
    // memchr, which the compiler must assume may change them.
    const int64_t End = Last;
    const int Count = CaseCount;
    const unsigned char Bytes[2] = {Cases[0], Cases[1]};
    // An entry at or past From is taken as the next of its byte, and -1 as none left up to Last.
    // From must therefore not go back between calls that ignore case.
    int64_t Next[2] = {Ahead[0], Ahead[1]};
    int64_t Found = -1;
    for (int64_t At = From; At <= End;) {
        for (int I = 0; I < Count; ++I) {
            if (Next[I] != -1 && Next[I] < At) {
                const auto* Hit = static_cast<const char*>(
                    std::memchr(Data + At, Bytes[I], static_cast<std::size_t>(End - At + 1)));
                Next[I] = Hit ? Hit - Data : -1;
            }
        }
        int64_t Candidate = -1;
        // The nearer of the two is tried first. For "ab" in "xAcab", 'a' is found at 3 and 'A' at
        // 1; 1 fails, only 'A' is looked up again, and 3 matches.
        for (int I = 0; I < Count; ++I)
            if (Next[I] >= 0 && (Candidate < 0 || Next[I] < Candidate)) Candidate = Next[I];
        if (Candidate < 0) break;
        if (SameFolded(Data + Candidate, Folded)) {
            Found = Candidate;
            break;
        }
        At = Candidate + 1;
    }
    // A hit leaves the loop by break rather than return, so that the candidates are kept for the
    // next call then too.
    Ahead[0] = Next[0];
    Ahead[1] = Next[1];
    return Found;
}

// The same backwards, with memrchr.
int64_t FindBackward(std::string_view Text, std::string_view Needle, bool CaseSensitive,
                     int64_t First, int64_t From) {
    if (From < First) return -1;
    const char* Data = Text.data();
    std::string Folded(Needle);
    if (!CaseSensitive)
        for (char& C : Folded)
            C = static_cast<char>(Fold(static_cast<unsigned char>(C)));
    const auto Lead = static_cast<unsigned char>(Folded[0]);
    const unsigned char Cases[2] = {Lead, CaseSensitive ? Lead : OtherCase(Lead)};
    const int CaseCount = Cases[1] != Cases[0] ? 2 : 1;
    // Higher than any start, so the first pass looks up each case.
    int64_t Next[2] = {INT64_MAX, INT64_MAX};
    for (int64_t At = From; At >= First;) {
        for (int I = 0; I < CaseCount; ++I) {
            if (Next[I] != -1 && Next[I] > At) {
                const auto* Hit = static_cast<const char*>(
                    memrchr(Data + First, Cases[I], static_cast<std::size_t>(At - First + 1)));
                Next[I] = Hit ? Hit - Data : -1;
            }
        }
        int64_t Candidate = -1;
        // The later candidate wins, and -1, for a byte with none left, loses to any real place.
        for (int I = 0; I < CaseCount; ++I)
            Candidate = std::max(Candidate, Next[I]);
        if (Candidate < 0) return -1;
        const bool Match = CaseSensitive
                               ? std::memcmp(Data + Candidate, Needle.data(), Needle.size()) == 0
                               : SameFolded(Data + Candidate, Folded);
        if (Match) return Candidate;
        // A candidate of the other case at or before the new At is still the nearest, and is not
        // looked up again.
        At = Candidate - 1;
    }
    return -1;
}
