#pragma once
// Exceptions and the small text helpers the whole system shares.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

// The common base of every exception of the system: one message text.
class Exception : public std::exception {
public:
    explicit Exception(std::string Msg) : Message(std::move(Msg)) {}
    const char* what() const noexcept override { return Message.c_str(); }
    const std::string& message() const noexcept { return Message; }

private:
    std::string Message;
};

// Out of system resources (a timer could not be had).
class EOutOfResources : public Exception {
public:
    using Exception::Exception;
};

// An input/output error.
class EInOutError : public Exception {
public:
    using Exception::Exception;
};

// A text that is not a number.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Text to a signed 32-bit integer: leading blanks, then an optional sign and
// decimal digits within range, or "$" and one to eight hexadecimal digits read
// as a 32-bit pattern. Nothing may follow. Anything else gives no value.
std::optional<int32_t> TryStrToInt(std::string_view Text);

// TryStrToInt in 64 bits: decimal digits within the signed 64-bit range, or
// "$" and one to sixteen hexadecimal digits read as a 64-bit pattern.
std::optional<int64_t> TryStrToInt64(std::string_view Text);

// An optional sign and decimal digits within the signed 32-bit range, and
// nothing else: no blanks, no "$" hexadecimal form.
std::optional<int32_t> TryDecimalToInt(std::string_view Text);

// TryStrToInt with a fallback for texts that do not convert.
int32_t StrToIntDef(std::string_view Text, int32_t Default);

// TryStrToInt that raises EConvertError naming the text.
int32_t StrToInt(std::string_view Text);

// A port is a 16-bit pattern: any integer is taken by its low 16 bits, so
// 70000 gives 4464, and 40000 reads back as -25536 yet still reaches the
// wire as 40000 (PortNumber).
constexpr int16_t PortWord(int32_t Value) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(Value)));
}
// The port number, 0 to 65535, that a 16-bit pattern stands for.
constexpr uint16_t PortNumber(int16_t Port) {
    return static_cast<uint16_t>(Port);
}

// Removes every byte of value 32 or less from both ends.
std::string Trim(std::string_view Text);
// Text without the blanks (spaces and tabs) at both ends.
std::string_view BlankTrimmed(std::string_view Text);

std::string IntToStr(int64_t Value);

// ASCII letters a to z made upper-case (or A to Z lower-case); other bytes stay.
std::string UpperCase(std::string_view Text);
std::string LowerCase(std::string_view Text);
// Whether A and B are the same text but for the case of ASCII letters.
bool SameText(std::string_view A, std::string_view B);
