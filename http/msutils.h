#pragma once
// Word extraction from a line of text, as the status line is read.
#include <cstdint>
#include <string>
#include <string_view>

// The text after the first Count spaces (the rest trimmed after each), or only
// its first word when FirstOnly; the empty text when the text has fewer than
// Count spaces. Only the space separates words; the result is trimmed of every
// byte of value 32 or less.
std::string ExtractWord(std::string_view Text, int32_t Count, bool FirstOnly);

// ExtractWord(Text, Count, true) as a signed 32-bit decimal integer (an
// optional sign, then digits); -1 when it is empty or not such an integer.
int32_t ExtractWordAsInt(std::string_view Text, int32_t Count);
