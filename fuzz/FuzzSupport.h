#pragma once
// What every fuzz target shares: the Qt application object the message pump
// needs, and the one exception a target is allowed to see.
#include "platform/rtl/SysUtils.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

inline std::string_view FuzzInput(const uint8_t* Data, std::size_t Size) {
    return {reinterpret_cast<const char*>(Data), Size};
}

// A broken "B" word or Base64 text is bad input the codecs report; any other
// exception escapes the target and is a finding.
template <class F> void AllowingInvalidCharacter(F Body) {
    try {
        Body();
    } catch (const EInOutError& E) {
        if (std::string_view(E.what()) != "Invalid Character") throw;
    }
}

// Stops the run when a property of the result does not hold.
inline void Require(bool Condition) {
    if (!Condition) std::abort();
}
