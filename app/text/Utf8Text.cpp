/*
 * Turns raw bytes into text that can be shown, either decoded from UTF-8 into a QString or with
 * control bytes made visible in a UTF-8 string. Both go through the bytes once, front to back.
 */
#include "app/text/Utf8Text.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

void AppendUtf8(std::string& Out, char32_t Code) {
    if (Code < 0x80) {
        Out += static_cast<char>(Code);
    } else if (Code < 0x800) {
        Out += static_cast<char>(0xc0 | (Code >> 6));
        Out += static_cast<char>(0x80 | (Code & 0x3f));
    } else {
        // Three bytes reach U+FFFF, enough for the pictures: LF becomes U+240A, written e2 90 8a.
        Out += static_cast<char>(0xe0 | (Code >> 12));
        Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3f));
        Out += static_cast<char>(0x80 | (Code & 0x3f));
    }
}

} // namespace

QString Utf8ToQString(std::string_view Bytes) {
    QString Text;
    Text.reserve(static_cast<qsizetype>(Bytes.size()));
    for (std::size_t At = 0; At < Bytes.size();) {
        const TUtf8Char C = DecodeUtf8(Bytes, At);
        // A code above U+FFFF becomes two UTF-16 units.
        Text += QChar::fromUcs4(C.Code);
        // Length is at least 1, even for ill-formed bytes, so the loop ends.
        At += static_cast<std::size_t>(C.Length);
    }
    return Text;
}

std::string VisibleControls(std::string_view Bytes) {
    std::string Out;
    Out.reserve(Bytes.size() + Bytes.size() / 8);
    for (const char Ch : Bytes) {
        const auto Byte = static_cast<unsigned char>(Ch);
        if (Byte < 0x20)
            AppendUtf8(Out, 0x2400 + Byte);
        else if (Byte == 0x7f)
            AppendUtf8(Out, 0x2421);
        else
            AppendUtf8(Out, Byte);
        if (Byte == '\n') Out += '\n';
    }
    return Out;
}
