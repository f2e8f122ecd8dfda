#pragma once
// How a view of a text pane reads bytes as characters. The bytes never
// change; a view only says which bytes make one character and what it is.
// Every view reads the bytes below 0x80 as the ASCII characters they are,
// so line ends and tabs are found in the bytes themselves, and a view is
// free in how it reads the others.
//
// A new way of showing a body is one more class of this interface; the
// document and the pane ask it and never which view it is.
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Offsets, lengths, lines and columns are int64_t throughout; these read a
// text by them.
inline int64_t SizeOf(std::string_view Text) {
    return static_cast<int64_t>(Text.size());
}
inline unsigned char ByteAt(std::string_view Text, int64_t At) {
    return static_cast<unsigned char>(Text[static_cast<std::size_t>(At)]);
}
// The bytes [From, To) of Text.
inline std::string_view Slice(std::string_view Text, int64_t From, int64_t To) {
    return Text.substr(static_cast<std::size_t>(From), static_cast<std::size_t>(To - From));
}

// A character of a view: its code point and how many bytes it takes.
struct TTextChar {
    char32_t Code;
    int64_t Length;
};

class TTextDecoder {
public:
    virtual ~TTextDecoder() = default;

    // The character that starts at byte At of Text (At before its end).
    virtual TTextChar Decode(std::string_view Text, int64_t At) const = 0;
    // The start of the character that ends at At, a character boundary of
    // Text after its first byte.
    virtual int64_t PreviousStart(std::string_view Text, int64_t At) const = 0;
    // Whether every byte of every text is a character of its own, whose
    // code is the byte: then character offsets are byte offsets, and
    // columns are counted without decoding.
    virtual bool BytePerCharacter() const = 0;

    // The characters of Bytes as Qt text.
    virtual QString ToText(std::string_view Bytes) const = 0;
    // The bytes this view shows as Text, or nothing when no bytes do.
    virtual std::optional<std::string> FromText(const QString& Text) const = 0;
    // Whether a search without case may fold the letters of Needle's bytes
    // as Latin-1's, and finds only what differs in the case of letters that
    // the view shows.
    virtual bool FoldsCase(std::string_view Needle) const = 0;
    // What a double-click, a word move and a screen reader's word take as
    // part of a word.
    virtual bool WordByte(unsigned char Byte) const = 0;
};

// One character per byte, the byte's Latin-1 character: the panes' default.
class TLatin1Decoder final : public TTextDecoder {
public:
    TTextChar Decode(std::string_view Text, int64_t At) const override;
    int64_t PreviousStart(std::string_view Text, int64_t At) const override;
    bool BytePerCharacter() const override { return true; }
    QString ToText(std::string_view Bytes) const override;
    std::optional<std::string> FromText(const QString& Text) const override;
    bool FoldsCase(std::string_view Needle) const override;
    bool WordByte(unsigned char Byte) const override;
};

// UTF-8, each ill-formed part of a sequence one U+FFFD (see Utf8Text.h).
class TUtf8Decoder final : public TTextDecoder {
public:
    TTextChar Decode(std::string_view Text, int64_t At) const override;
    int64_t PreviousStart(std::string_view Text, int64_t At) const override;
    bool BytePerCharacter() const override { return false; }
    QString ToText(std::string_view Bytes) const override;
    std::optional<std::string> FromText(const QString& Text) const override;
    bool FoldsCase(std::string_view Needle) const override;
    bool WordByte(unsigned char Byte) const override;
};
