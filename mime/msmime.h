#pragma once
// The MIME text codecs: Base64 (RFC 2045), quoted-printable decoding
// (RFC 2045) and the decoding of encoded words in header values (RFC 2047).
// All of them work on short texts: sources and results of at most 255 bytes.
#include "platform/rtl/Classes.h"

#include <cstddef>
#include <string>
#include <string_view>

// The longest text any of the codecs takes or gives.
constexpr std::size_t MimeTextLimit = 255;

// Encodes Source (its first 255 bytes) as Base64 with "=" padding and no line
// breaks into Result, which holds at most Capacity characters. A source whose
// whole encoding does not fit is encoded as far as whole padded groups fit,
// so Result is always valid Base64 (of a prefix of Source). Runs the message
// pump once before doing any work.
void EncodeBase64(std::string_view Source, std::string& Result, std::size_t Capacity);

// Decodes the Base64 text Source (its first 255 bytes) into Result, which
// holds at most Capacity bytes. Raises EInOutError "Invalid Character" for a
// character outside the alphabet and "="; Result then holds what was decoded
// so far. Runs the message pump once before doing any work.
void DecodeBase64(std::string_view Source, std::string& Result, std::size_t Capacity);

// Decodes quoted-printable lines into a memory stream: "=" escapes and soft
// line breaks; "_" is left alone and no character set is converted.
class TQuotedPrintable : public TObject {
public:
    // Neither object is owned.
    TQuotedPrintable(TMemoryStream* AOutput, TStringList* ALines);

    // Replaces each "=" followed by two (or, at the end, one) hexadecimal
    // digits by the byte they give. The last character is never examined, so
    // a final "=" stays. Line is first cut to Capacity bytes.
    void DecodeLine(std::string& Line, std::size_t Capacity);

    // Decodes all of Lines into Output, one paragraph at a time, running the
    // message pump after each. Raises Exception "Paragraph is too large" when
    // a paragraph would reach 24575 bytes.
    void Decode();

    TMemoryStream* Output;
    TStringList* Lines;
    // Stops Decode after the paragraph in progress.
    bool Aborted = false;
};

// Decodes one quoted-printable text (its first 255 bytes). Result receives the
// decoded text up to its first CR, LF or NUL byte, cut to Capacity bytes; when
// the decoding yields no line at all, Result keeps its previous content.
void DecodeQuotedPrintable(std::string_view Source, std::string& Result, std::size_t Capacity);

// Replaces every "B" and "Q" encoded word of a header value (its first 255
// bytes) by its decoded bytes; the charset is ignored. Only in the text of a
// "Q" word does "_" stand for a blank. Result is at most 255 bytes. Raises
// EInOutError "Invalid Character" for a "B" word that is not Base64.
void DecodeHeaderValue(std::string_view Source, std::string& Result);
