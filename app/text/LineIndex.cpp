#include "app/text/LineIndex.h"

#include <algorithm>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The first byte at or after From that is a CR or an LF, or with Tabs a
// tab too; Size when none comes. Sixteen bytes at a time where the
// processor can compare them at once.
int64_t NextStop(const char* Data, int64_t From, int64_t Size, bool Tabs) {
#if defined(__SSE2__)
    const __m128i CR = _mm_set1_epi8('\r');
    const __m128i LF = _mm_set1_epi8('\n');
    const __m128i Tab = _mm_set1_epi8(Tabs ? '\t' : '\n');
    for (; From + 16 <= Size; From += 16) {
        const __m128i Bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + From));
        const __m128i Ends = _mm_or_si128(_mm_cmpeq_epi8(Bytes, CR), _mm_cmpeq_epi8(Bytes, LF));
        const int Hits = _mm_movemask_epi8(_mm_or_si128(Ends, _mm_cmpeq_epi8(Bytes, Tab)));
        if (Hits != 0) return From + __builtin_ctz(static_cast<unsigned>(Hits));
    }
#endif
    for (; From < Size; ++From) {
        const char C = Data[From];
        if (C == '\r' || C == '\n' || (Tabs && C == '\t')) return From;
    }
    return Size;
}

// Room for the line starts of a text of Size bytes, made once: lines of 32
// bytes or more on average never grow the index. Room not yet written to
// takes no memory.
constexpr int64_t ReservedLineBytes = 32;

} // namespace

void TLineIndex::Build(std::string_view NewText, const TLineFound& Found) {
    Text = NewText;
    std::vector<uint32_t>().swap(Starts32);
    std::vector<int64_t>().swap(Starts64);
    Wide = Text.size() > std::numeric_limits<uint32_t>::max();

    const auto Room =
        static_cast<std::size_t>(static_cast<int64_t>(Text.size()) / ReservedLineBytes + 1);
    if (Wide)
        Starts64.reserve(Room);
    else
        Starts32.reserve(Room);
    AddStart(0);
    Scan(0, 0, Found);
}

int64_t TLineIndex::FirstToExtend() const {
    return FirstToExtend(Text);
}

int64_t TLineIndex::FirstToExtend(std::string_view Grown) const {
    const int64_t Last = Count() - 1;
    const std::size_t Old = Text.size();
    return Last > 0 && Old > 0 && Grown[Old - 1] == '\r' ? Last - 1 : Last;
}

void TLineIndex::Extend(std::string_view NewText, const TLineFound& Found) {
    if (Count() == 0 || (!Wide && NewText.size() > std::numeric_limits<uint32_t>::max())) {
        Build(NewText, Found);
        return;
    }
    // The text last indexed may have moved with its growth: only its size
    // is read, and the bytes are read from the grown text.
    const int64_t From = FirstToExtend(NewText);
    const int64_t Start = this->Start(From);
    const auto Kept = static_cast<std::size_t>(From + 1);
    if (Wide)
        Starts64.resize(Kept);
    else
        Starts32.resize(Kept);
    Text = NewText;
    Scan(From, Start, Found);
}

void TLineIndex::AddStart(int64_t At) {
    if (Wide)
        Starts64.push_back(At);
    else
        Starts32.push_back(static_cast<uint32_t>(At));
}

void TLineIndex::Scan(int64_t Line, int64_t Start, const TLineFound& Found) {
    const char* Data = Text.data();
    const auto Size = static_cast<int64_t>(Text.size());
    // One pass finds the line ends and, until a line has one, its tabs.
    int64_t From = Start;
    bool HasTab = false;
    for (;;) {
        const int64_t At = NextStop(Data, From, Size, !HasTab);
        if (At < Size && Data[At] == '\t') {
            HasTab = true;
            From = At + 1;
            continue;
        }
        Found(Line++, Start, At, HasTab);
        if (At == Size) break;
        // A CR ends a line by itself unless an LF follows it.
        const bool CRLF = Data[At] == '\r' && At + 1 < Size && Data[At + 1] == '\n';
        Start = From = At + (CRLF ? 2 : 1);
        HasTab = false;
        AddStart(Start);
    }
}

int64_t TLineIndex::End(int64_t Line) const {
    if (Line + 1 >= Count()) return static_cast<int64_t>(Text.size());
    const int64_t First = Start(Line);
    int64_t Last = Start(Line + 1) - 1;
    const auto At = [this](int64_t I) { return Text[static_cast<std::size_t>(I)]; };
    if (At(Last) == '\n' && Last > First && At(Last - 1) == '\r') --Last;
    return Last;
}

int64_t TLineIndex::LineOf(int64_t Offset) const {
    const auto Find = [Offset](const auto& Starts) {
        using T = typename std::decay_t<decltype(Starts)>::value_type;
        const auto After = std::upper_bound(Starts.begin(), Starts.end(), static_cast<T>(Offset));
        return static_cast<int64_t>(After - Starts.begin()) - 1;
    };
    return Wide ? Find(Starts64) : Find(Starts32);
}
