/*
 * Picks words out of a line by stepping over spaces, with the number reader built on the text
 * reader.
 */
#include "http/msutils.h"

#include "platform/rtl/SysUtils.h"

std::string ExtractWord(std::string_view Text, int32_t Count, bool FirstOnly) {
    std::string Rest(Text);
    // Each round removes at least one byte, so a huge Count ends early.
    for (int32_t I = 0; I < Count; ++I) {
        std::size_t Space = Rest.find(' ');
        if (Space == std::string::npos) return std::string();
        // Trimming makes a run of spaces count once: "A  200 OK" with Count 1 leaves "200 OK".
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
    return TryDecimalToInt(ExtractWord(Text, Count, true)).value_or(-1);
}
