/*
 * Converts text to integers and back, trims it, and changes or ignores the case of ASCII letters,
 * without keeping any state between calls. The number parsers report failure as an empty optional,
 * and only StrToInt turns that into an exception. Decimal text is read in 64 bits first and then
 * narrowed to the wanted type, while "$" text is built directly as a bit pattern of that type.
 */
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <limits>
#include <type_traits>

namespace {

bool IsHexDigit(char C) {
    return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F');
}

// Expects a character IsHexDigit has accepted; anything else would fall through to the upper-case
// formula.
int HexValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    return C - 'A' + 10;
}

// "$" and one to sizeof(T) * 2 hexadecimal digits, read as T's bit pattern.
template <typename T> std::optional<T> TryHexPattern(std::string_view Digits) {
    using Bits = std::make_unsigned_t<T>;
    // The length limit keeps the shifts below from pushing digits out at the top; leading zeros
    // count towards it.
    if (Digits.empty() || Digits.size() > sizeof(T) * 2) return std::nullopt;
    Bits Pattern = 0;
    for (char C : Digits) {
        if (!IsHexDigit(C)) return std::nullopt;
        Pattern = static_cast<Bits>((Pattern << 4) | static_cast<Bits>(HexValue(C)));
    }
    // The top bit becomes the sign, so "$FFFFFFFF" read as 32 bits gives -1.
    return static_cast<T>(Pattern);
}

// An optional sign and decimal digits within the signed 64-bit range.
std::optional<int64_t> TryDecimalToInt64(std::string_view Text) {
    std::size_t I = 0;
    bool Negative = false;
    if (I < Text.size() && (Text[I] == '+' || Text[I] == '-')) {
        Negative = Text[I] == '-';
        ++I;
    }
    // An empty text or a lone sign has no digits and is refused.
    if (I == Text.size()) return std::nullopt;
    // Counted as a negative number, which reaches one further than a
    // positive one.
    int64_t Value = 0;
    for (; I < Text.size(); ++I) {
        const char C = Text[I];
        if (C < '0' || C > '9') return std::nullopt;
        const int Digit = C - '0';
        // Tests before multiplying, as signed overflow is undefined. The division rounds towards
        // zero: at -922337203685477580 a further 8 passes and gives exactly INT64_MIN, while a 9
        // is refused.
        if (Value < (INT64_MIN + Digit) / 10) return std::nullopt;
        Value = Value * 10 - Digit;
    }
    if (!Negative) {
        // INT64_MIN has no positive counterpart, so 9223372036854775808 is accepted only with a
        // minus sign.
        if (Value == INT64_MIN) return std::nullopt;
        Value = -Value;
    }
    return Value;
}

// A 64-bit value as a T, where it fits.
template <typename T> std::optional<T> Narrowed(std::optional<int64_t> Value) {
    if (!Value || *Value < std::numeric_limits<T>::min() || *Value > std::numeric_limits<T>::max())
        return std::nullopt;
    return static_cast<T>(*Value);
}

// Leading blanks, then "$" and hexadecimal digits or a decimal number.
template <typename T> std::optional<T> TryStrToInteger(std::string_view Text) {
    std::size_t I = 0;
    while (I < Text.size() && Text[I] == ' ')
        ++I;
    if (I == Text.size()) return std::nullopt;
    // No sign may stand before the "$": "-$10" goes to the decimal reader, which refuses it.
    if (Text[I] == '$') return TryHexPattern<T>(Text.substr(I + 1));
    return Narrowed<T>(TryDecimalToInt64(Text.substr(I)));
}

} // namespace

std::optional<int32_t> TryStrToInt(std::string_view Text) {
    return TryStrToInteger<int32_t>(Text);
}

std::optional<int64_t> TryStrToInt64(std::string_view Text) {
    return TryStrToInteger<int64_t>(Text);
}

std::optional<int32_t> TryDecimalToInt(std::string_view Text) {
    return Narrowed<int32_t>(TryDecimalToInt64(Text));
}

int32_t StrToIntDef(std::string_view Text, int32_t Default) {
    return TryStrToInt(Text).value_or(Default);
}

int32_t StrToInt(std::string_view Text) {
    if (auto Value = TryStrToInt(Text)) return *Value;
    throw EConvertError("'" + std::string(Text) + "' is not a valid integer value");
}

std::string Trim(std::string_view Text) {
    std::size_t First = 0;
    std::size_t Last = Text.size();
    // Without the cast, bytes from 128 up would be negative where char is signed, and would be
    // trimmed as blanks.
    while (First < Last && static_cast<unsigned char>(Text[First]) <= 32)
        ++First;
    while (Last > First && static_cast<unsigned char>(Text[Last - 1]) <= 32)
        --Last;
    return std::string(Text.substr(First, Last - First));
}

// The result points into the caller's text, so it must not outlive it.
std::string_view BlankTrimmed(std::string_view Text) {
    while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t'))
        Text.remove_prefix(1);
    while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t'))
        Text.remove_suffix(1);
    return Text;
}

std::string IntToStr(int64_t Value) {
    return std::to_string(Value);
}

std::string UpperCase(std::string_view Text) {
    std::string R(Text);
    for (char& C : R)
        if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
    return R;
}

bool SameText(std::string_view A, std::string_view B) {
    const auto Lower = [](char C) {
        return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
    };
    // Sizes are compared first because std::equal reads as many bytes from B as A has.
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(),
                                              [&](char X, char Y) { return Lower(X) == Lower(Y); });
}

std::string LowerCase(std::string_view Text) {
    std::string R(Text);
    for (char& C : R)
        if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
    return R;
}
