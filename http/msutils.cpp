#include "http/msutils.h"

#include "platform/rtl/SysUtils.h"

#include <optional>

namespace {

// An optional sign and decimal digits within the signed 32-bit range; unlike
// the general conversion, no "$" hexadecimal form and no blanks.
std::optional<int32_t> DecimalToInt(std::string_view Text) {
    std::size_t I = 0;
    bool Negative = false;
    if (I < Text.size() && (Text[I] == '+' || Text[I] == '-')) {
        Negative = Text[I] == '-';
        ++I;
    }
    if (I == Text.size()) return std::nullopt;
    int64_t Value = 0;
    for (; I < Text.size(); ++I) {
        char C = Text[I];
        if (C < '0' || C > '9') return std::nullopt;
        Value = Value * 10 + (C - '0');
        if (Value > int64_t{INT32_MAX} + 1) return std::nullopt;
    }
    if (Negative) Value = -Value;
    if (Value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(Value);
}

} // namespace

std::string ExtractWord(std::string_view Text, int32_t Count, bool FirstOnly) {
    std::string Rest(Text);
    // Each round removes at least one byte, so a huge Count ends early.
    for (int32_t I = 0; I < Count; ++I) {
        std::size_t Space = Rest.find(' ');
        if (Space == std::string::npos) return std::string();
        Rest = Trim(std::string_view(Rest).substr(Space + 1));
    }
    if (FirstOnly) {
        std::size_t Space = Rest.find(' ');
        if (Space != std::string::npos) Rest.resize(Space);
        Rest = Trim(Rest);
    }
    return Trim(Rest);
}

int32_t ExtractWordAsInt(std::string_view Text, int32_t Count) {
    return DecimalToInt(ExtractWord(Text, Count, true)).value_or(-1);
}
