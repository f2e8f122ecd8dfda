#include "app/text/LineIndex.h"

#include <algorithm>
#include <cstring>
#include <limits>

void TLineIndex::Build(std::string_view NewText, const TLineFound& Found) {
    Text = NewText;
    std::vector<uint32_t>().swap(Starts32);
    std::vector<int64_t>().swap(Starts64);
    Wide = Text.size() > std::numeric_limits<uint32_t>::max();

    const auto AddStart = [this](int64_t At) {
        if (Wide)
            Starts64.push_back(At);
        else
            Starts32.push_back(static_cast<uint32_t>(At));
    };
    const char* Data = Text.data();
    const auto Size = static_cast<int64_t>(Text.size());
    const auto Next = [Data, Size](char Byte, int64_t From) {
        // An empty view may have no data at all, and memchr takes none.
        if (From >= Size) return Size;
        const auto* Hit = static_cast<const char*>(
            std::memchr(Data + From, Byte, static_cast<std::size_t>(Size - From)));
        return Hit ? Hit - Data : Size;
    };
    // The next CR and the next tab are looked up again only once passed, so
    // a body of many short lines costs one search per line end.
    int64_t CR = Next('\r', 0), Tab = Next('\t', 0);
    int64_t Line = 0;
    const auto End = [&](int64_t From, int64_t To) {
        const bool HasTab = Tab < To;
        Found(Line++, From, To, HasTab);
        if (HasTab) Tab = Next('\t', To);
    };

    int64_t Start = 0;
    AddStart(0);
    for (;;) {
        const int64_t LF = Next('\n', Start);
        // A CR ends a line by itself unless an LF follows it.
        while (CR < LF && !(CR + 1 == LF && LF < Size)) {
            End(Start, CR);
            Start = CR + 1;
            AddStart(Start);
            CR = Next('\r', Start);
        }
        if (LF == Size) {
            End(Start, Size);
            break;
        }
        const bool CRLF = CR + 1 == LF;
        End(Start, CRLF ? LF - 1 : LF);
        Start = LF + 1;
        if (CRLF) CR = Next('\r', Start);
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
