#include "mime/msmime.h"

#include "platform/forms/Forms.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <cstdint>

namespace {

const std::string_view Base64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value "=" stands for while decoding: all eight bits set, so that it only
// disturbs bits that the removal of the padded bytes takes away again.
constexpr int PadValue = 255;

// The work buffer of one quoted-printable paragraph; a paragraph may fill it
// up to two bytes short of its end.
constexpr std::size_t ParagraphBufferSize = 0x6000;

std::string Cut(std::string_view Text, std::size_t Limit) {
    return std::string(Text.substr(0, Limit));
}

void AppendLimited(std::string& Result, std::size_t Capacity, char C) {
    if (Result.size() < Capacity) Result.push_back(C);
}

// The 6-bit value of a Base64 character, PadValue for "=", -1 for any other.
int Base64Value(char C) {
    if (C >= 'A' && C <= 'Z') return C - 'A';
    if (C >= 'a' && C <= 'z') return C - 'a' + 26;
    if (C >= '0' && C <= '9') return C - '0' + 52;
    if (C == '+') return 62;
    if (C == '/') return 63;
    if (C == '=') return PadValue;
    return -1;
}

bool IsHexDigit(char C) {
    return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'F') || (C >= 'a' && C <= 'f');
}

unsigned HexValue(char C) {
    if (C >= '0' && C <= '9') return static_cast<unsigned>(C - '0');
    if (C >= 'A' && C <= 'F') return static_cast<unsigned>(C - 'A' + 10);
    return static_cast<unsigned>(C - 'a' + 10);
}

// The "?=" that closes the encoded word opened at Start. The "?" that ends
// "?B?" or "?Q?" is passed over, because the encoded text may begin with "=".
std::size_t FindClosingMarker(const std::string& Text, std::size_t Start) {
    for (std::size_t I = std::max<std::size_t>(Start, 2); I + 1 < Text.size(); ++I) {
        if (Text[I] != '?' || Text[I + 1] != '=') continue;
        if (Text[I - 2] == '?' && (Text[I - 1] == 'B' || Text[I - 1] == 'Q')) continue;
        return I;
    }
    return std::string::npos;
}

} // namespace

void EncodeBase64(std::string_view Source, std::string& Result, std::size_t Capacity) {
    std::string Bytes = Cut(Source, MimeTextLimit);
    Application::ProcessMessages();
    Result.clear();

    // Only whole padded groups of four characters are written, so a source
    // too long for the capacity gives the encoding of its longest prefix that
    // fits, never a text cut inside a group.
    Bytes.resize(std::min(Bytes.size(), Capacity / 4 * 3));

    for (std::size_t G = 0; G < Bytes.size(); G += 3) {
        std::size_t N = std::min<std::size_t>(3, Bytes.size() - G);
        uint32_t Number = 0;
        for (std::size_t J = 0; J < N; ++J)
            Number = (Number << 8) | static_cast<unsigned char>(Bytes[G + J]);
        Number <<= 2 * (3 - N);
        for (std::size_t J = 0; J <= N; ++J)
            AppendLimited(Result, Capacity, Base64Alphabet[(Number >> (6 * (N - J))) & 0x3F]);
    }
    while (Result.size() % 4 != 0 && Result.size() < Capacity)
        Result.push_back('=');
}

void DecodeBase64(std::string_view Source, std::string& Result, std::size_t Capacity) {
    std::string Text = Cut(Source, MimeTextLimit);
    Application::ProcessMessages();
    Result.clear();

    // A source whose length is not a multiple of four is read as if it had
    // been padded with "=" to the next multiple: a last group of two or three
    // characters gives one or two bytes, a lone last character none.
    Text.append((4 - Text.size() % 4) % 4, '=');

    for (std::size_t G = 0; G < Text.size(); G += 4) {
        uint32_t Number = 0;
        for (std::size_t J = 0; J < 4; ++J) {
            int Value = Base64Value(Text[G + J]);
            if (Value < 0) {
                if (Result.size() > Capacity) Result.resize(Capacity);
                throw EInOutError("Invalid Character");
            }
            Number = (Number << 6) | static_cast<uint32_t>(Value);
        }
        Result.push_back(static_cast<char>((Number >> 16) & 0xFF));
        Result.push_back(static_cast<char>((Number >> 8) & 0xFF));
        Result.push_back(static_cast<char>(Number & 0xFF));
    }

    // The padded bytes go before the capacity cuts the result, so a small
    // capacity never costs a decoded byte that would have fitted.
    std::size_t Padding = Text.size() - (Text.find_last_not_of('=') + 1);
    if (Padding <= Result.size()) Result.resize(Result.size() - Padding);
    if (Result.size() > Capacity) Result.resize(Capacity);
}

TQuotedPrintable::TQuotedPrintable(TMemoryStream* AOutput, TStringList* ALines)
    : Output(AOutput), Lines(ALines) {}

void TQuotedPrintable::DecodeLine(std::string& Line, std::size_t Capacity) {
    if (Line.size() > Capacity) Line.resize(Capacity);
    // The last character is never looked at, and a byte an escape produced
    // is not looked at again.
    for (std::size_t P = 0; P + 1 < Line.size(); ++P) {
        if (Line[P] != '=') continue;
        std::size_t N = std::min<std::size_t>(2, Line.size() - P - 1);
        std::string_view Digits = std::string_view(Line).substr(P + 1, N);
        if (!std::all_of(Digits.begin(), Digits.end(), IsHexDigit)) continue;
        unsigned Value = 0;
        for (char C : Digits)
            Value = Value * 16 + HexValue(C);
        Line.replace(P, N + 1, 1, static_cast<char>(Value));
    }
}

void TQuotedPrintable::Decode() {
    std::string Paragraph;
    Paragraph.reserve(ParagraphBufferSize);
    int32_t I = -1;
    do {
        Paragraph.clear();
        for (;;) {
            ++I;
            if (I >= Lines->Count()) break;
            std::string Line = Cut((*Lines)[I], MimeTextLimit);
            bool SoftBreak = !Line.empty() && Line.back() == '=';
            DecodeLine(Line, MimeTextLimit);
            if (SoftBreak) {
                Line.pop_back();
            } else if (Line.empty() || Line.back() != '\x1A') {
                // A line ending in Ctrl-Z gets no line end. The line is a
                // short text, so a full one loses what does not fit.
                Line = Cut(Line + "\r\n", MimeTextLimit);
            }
            if (Paragraph.size() + Line.size() + 1 >= ParagraphBufferSize)
                throw Exception("Paragraph is too large");
            Paragraph += Line;
            if (!SoftBreak) break;
        }
        Output->Write(Paragraph);
        Application::ProcessMessages();
    } while (I < Lines->Count() - 1 && !Aborted);
}

void DecodeQuotedPrintable(std::string_view Source, std::string& Result, std::size_t Capacity) {
    TMemoryStream Stream;
    TStringList List;
    List.Add(Cut(Source, MimeTextLimit));
    TQuotedPrintable Decoder(&Stream, &List);
    Decoder.Decode();
    Stream.SetPosition(0);
    List.LoadFromStream(Stream);
    if (List.Count() > 0) Result = Cut(List[0], Capacity);
}

void DecodeHeaderValue(std::string_view Source, std::string& Result) {
    Result = Cut(Source, MimeTextLimit);
    // Words that cannot be decoded stay as they stand and are passed over;
    // after each decoded word the scan starts again from the beginning, so
    // decoded text that forms an encoded word is decoded too.
    std::size_t From = 0;
    for (;;) {
        std::size_t Start = Result.find("=?", From);
        if (Start == std::string::npos) return;
        std::size_t Close = FindClosingMarker(Result, Start);
        if (Close == std::string::npos) return;

        // The closing marker may share the opening's "?" (x=?=): no word then.
        std::string Word =
            Close >= Start + 2 ? Result.substr(Start + 2, Close - Start - 2) : std::string();
        std::string Suffix = Result.substr(Close + 2);

        // The charset and its "?" are read past and not used.
        std::size_t CharsetEnd = Word.find('?');
        if (CharsetEnd != std::string::npos) Word.erase(0, CharsetEnd + 1);

        std::string Decoded;
        char Letter = Word.empty() ? '\0' : Word[0];
        std::string Encoded = Word.substr(std::min<std::size_t>(2, Word.size()));
        if (Letter == 'B' || Letter == 'b') {
            DecodeBase64(Encoded, Decoded, MimeTextLimit);
        } else if (Letter == 'Q' || Letter == 'q') {
            // In a "Q" word "_" stands for a blank ("=5F" is an underscore);
            // nowhere else does it. A word that decodes to no line at all
            // ("=") gives nothing.
            std::replace(Encoded.begin(), Encoded.end(), '_', ' ');
            DecodeQuotedPrintable(Encoded, Decoded, MimeTextLimit);
        } else {
            From = Close + 2;
            continue;
        }

        std::string Value = Result.substr(0, Start) + Cut(Decoded, MimeTextLimit) + Trim(Suffix);
        Value.resize(std::min(Value.size(), MimeTextLimit));
        Result = std::move(Value);
        From = 0;
    }
}
