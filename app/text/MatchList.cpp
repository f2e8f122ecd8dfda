/*
 * Collects the start offsets of a needle's matches in one forward search. They come out ascending,
 * which the binary searches of the later queries rely on. Those queries see only what the last
 * Count kept.
 */
#include "app/text/MatchList.h"

#include "app/text/TextSearch.h"

#include <algorithm>

void TMatchList::Count(std::string_view Text, std::string_view Needle, bool CaseSensitive,
                       int64_t Cap) {
    Clear();
    Counted = true;
    Of = Needle;
    OfCase = CaseSensitive;
    // Signed, so a 5-byte needle in a 3-byte text gives -2 and returns below.
    const int64_t LastStart =
        static_cast<int64_t>(Text.size()) - static_cast<int64_t>(Needle.size());
    if (Needle.empty() || LastStart < 0) return;
    TForwardSearch Search(Text, Needle, CaseSensitive, LastStart);
    for (int64_t At = Search.Next(0); At >= 0; At = Search.Next(At + 1)) {
        // Tested before storing: with Cap 2 a third match sets Beyond, while exactly two leave it
        // false.
        if (static_cast<int64_t>(Starts.size()) >= Cap) {
            Beyond = true;
            break;
        }
        Starts.push_back(At);
    }
}

void TMatchList::Clear() {
    std::vector<int64_t>().swap(Starts);
    Beyond = false;
    Counted = false;
    Of.clear();
}

int64_t TMatchList::FirstFrom(int64_t From) const {
    const auto At = std::lower_bound(Starts.begin(), Starts.end(), From);
    return At == Starts.end() ? -1 : *At;
}

int64_t TMatchList::LastBefore(int64_t Before) const {
    const auto At = std::lower_bound(Starts.begin(), Starts.end(), Before);
    return At == Starts.begin() ? -1 : *(At - 1);
}

TMatchPlace TMatchList::PlaceOf(int64_t Start) const {
    TMatchPlace Place{0, static_cast<int64_t>(Starts.size()), Beyond};
    const auto At = std::lower_bound(Starts.begin(), Starts.end(), Start);
    // lower_bound may land on a later match, so only an exact hit gets an ordinal.
    if (At != Starts.end() && *At == Start) Place.Ordinal = At - Starts.begin() + 1;
    return Place;
}
