#include "app/text/TextDecoder.h"

#include "app/text/TextSearch.h"
#include "app/text/Utf8Text.h"

#include <algorithm>

// ---------------------------------------------------------------------------
// Latin-1

TTextChar TLatin1Decoder::Decode(std::string_view Text, int64_t At) const {
    return {ByteAt(Text, At), 1};
}

int64_t TLatin1Decoder::PreviousStart(std::string_view /*Text*/, int64_t At) const {
    return At - 1;
}

QString TLatin1Decoder::ToText(std::string_view Bytes) const {
    return QString::fromLatin1(Bytes.data(), SizeOf(Bytes));
}

std::optional<std::string> TLatin1Decoder::FromText(const QString& Text) const {
    // Only Latin-1 characters can be in the text.
    if (!std::all_of(Text.begin(), Text.end(), [](QChar C) { return C.unicode() <= 0xff; }))
        return std::nullopt;
    const QByteArray Bytes = Text.toLatin1();
    return std::string(Bytes.constData(), static_cast<std::size_t>(Bytes.size()));
}

bool TLatin1Decoder::FoldsCase(std::string_view /*Needle*/) const {
    return true;
}

bool TLatin1Decoder::WordByte(unsigned char Byte) const {
    return IsWordByte(Byte);
}

// ---------------------------------------------------------------------------
// UTF-8

TTextChar TUtf8Decoder::Decode(std::string_view Text, int64_t At) const {
    const TUtf8Char C = DecodeUtf8(Text, static_cast<std::size_t>(At));
    return {C.Code, C.Length};
}

int64_t TUtf8Decoder::PreviousStart(std::string_view Text, int64_t At) const {
    return static_cast<int64_t>(Utf8PreviousStart(Text, static_cast<std::size_t>(At)));
}

QString TUtf8Decoder::ToText(std::string_view Bytes) const {
    return Utf8ToQString(Bytes);
}

std::optional<std::string> TUtf8Decoder::FromText(const QString& Text) const {
    const QByteArray Bytes = Text.toUtf8();
    return std::string(Bytes.constData(), static_cast<std::size_t>(Bytes.size()));
}

bool TUtf8Decoder::FoldsCase(std::string_view Needle) const {
    // Letters fold only in ASCII: folding Latin-1 bytes would take a UTF-8
    // lead byte for a capital letter.
    return IsAscii(Needle);
}

bool TUtf8Decoder::WordByte(unsigned char Byte) const {
    // Bytes of characters beyond ASCII are taken as letters, so that a word
    // never ends inside a character.
    return IsWordByte(Byte) || Byte >= 0x80;
}
