#pragma once
// Finding bytes in bytes, forwards and backwards, with or without the case
// of Latin-1 letters, at the pace of memchr: a search through a body of
// hundreds of megabytes takes a fraction of a second.
#include <cstdint>
#include <string_view>

// The first match of Needle starting in [From, Last], or -1; Last is the
// last start that leaves room for the needle in Text. Without
// CaseSensitive, A-Z and the accented capitals of Latin-1 match their small
// letters.
int64_t FindForward(std::string_view Text, std::string_view Needle, bool CaseSensitive,
                    int64_t From, int64_t Last);
// The last match starting in [First, From], or -1.
int64_t FindBackward(std::string_view Text, std::string_view Needle, bool CaseSensitive,
                     int64_t First, int64_t From);
