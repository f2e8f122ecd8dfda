#pragma once
// The matches of one needle in one text, counted once so that a find can
// say which match it selected of how many: the starts of the first Cap
// matches in order, and whether there are more. Every start is counted,
// overlapping ones too, since a find backwards stops at each of them.
// Counting stops at the cap, so that no count takes more than one pass over
// the text and the offsets of a million matches.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Which match of how many: Ordinal counts from 1; it is 0 for a match after
// the first Count when More says that there are more than Count, and Count
// is 0 when nothing was counted.
struct TMatchPlace {
    int64_t Ordinal = 0;
    int64_t Count = 0;
    bool More = false;
};

class TMatchList {
public:
    // The most matches a list holds.
    static constexpr int64_t kCap = 1'000'000;

    // Counts the matches of Needle in Text (see TextSearch.h), up to Cap of
    // them.
    void Count(std::string_view Text, std::string_view Needle, bool CaseSensitive, int64_t Cap);
    // Whether the list holds the count of this needle with this case.
    bool Holds(std::string_view Needle, bool CaseSensitive) const {
        return Counted && Needle == Of && CaseSensitive == OfCase;
    }
    void Clear();

    bool Empty() const { return Starts.empty(); }
    // Whether there are matches after the last one counted.
    bool More() const { return Beyond; }
    int64_t First() const { return Starts.front(); }
    int64_t Last() const { return Starts.back(); }
    // The first counted start at or after From, or -1.
    int64_t FirstFrom(int64_t From) const;
    // The last counted start before Before, or -1.
    int64_t LastBefore(int64_t Before) const;
    // The place of the match that starts at Start.
    TMatchPlace PlaceOf(int64_t Start) const;

private:
    std::vector<int64_t> Starts;
    bool Beyond = false;
    bool Counted = false;
    std::string Of;
    bool OfCase = false;
};
