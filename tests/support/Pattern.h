#pragma once
// Test data whose bytes show where they came from.
#include <cstddef>
#include <string>

namespace ombrel::test {

// Bytes that differ from one position to the next, so that a lost, doubled
// or shifted block shows.
inline std::string Pattern(std::size_t Size) {
    std::string S(Size, '\0');
    for (std::size_t I = 0; I < Size; ++I)
        S[I] = static_cast<char>('a' + (I * 7 + I / 251) % 26);
    return S;
}

} // namespace ombrel::test
