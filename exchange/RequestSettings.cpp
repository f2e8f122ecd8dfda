/*
 * Carries a request's typed fields between a TRequestInput and one section of the settings file.
 * Header lines, body and body file name go out through EscapeLineBreaks and come back through
 * UnescapeLineBreaks, so a change to one needs the matching change to the other. Header lines and
 * a typed body also pass KeptParts on the way out, so a later read may give less than was typed.
 */
#include "exchange/RequestSettings.h"

#include "platform/forms/IniFile.h"
#include "platform/rtl/SysUtils.h"

TRequestInput ReadRequestInput(const TIniFile& Ini, const std::string& Section,
                               const TRequestInput& Defaults) {
    TRequestInput Input;
    Input.QueryString = Ini.ReadString(Section, "QueryString", Defaults.QueryString);
    Input.URL = Ini.ReadString(Section, "URL", Defaults.URL);
    Input.Method = Ini.ReadString(Section, "Method", "GET");
    Input.HeaderText = UnescapeLineBreaks(Ini.ReadString(Section, "RequestHeaderLines", ""));
    Input.BodyFile = UnescapeLineBreaks(Ini.ReadString(Section, "RequestBodyFile", ""));
    if (Input.BodyFile.empty())
        Input.BodyText = UnescapeLineBreaks(Ini.ReadString(Section, "RequestBody", ""));
    return Input;
}

void WriteRequestAddress(TIniFile& Ini, const std::string& Section, const TRequestInput& Input) {
    Ini.WriteString(Section, "QueryString", Trim(Input.QueryString));
    Ini.WriteString(Section, "URL", Trim(Input.URL));
}

void WriteRequestParts(TIniFile& Ini, const std::string& Section, const TRequestInput& Input) {
    const auto WriteUsed = [&Ini, &Section](const char* Key, const std::string& Value,
                                            const std::string& Default) {
        static const std::string Missing("\0", 1);
        // A lone NUL byte as the default tells an absent key from one that is present but empty. A
        // present key is rewritten even with its default: clearing the body must replace the old
        // text in the file.
        if (Value == Default && Ini.ReadString(Section, Key, Missing) == Missing) return;
        Ini.WriteString(Section, Key, Value);
    };
    WriteUsed("Method", Input.Method, "GET");
    const TKeptRequest Kept = KeptParts(Input);
    WriteUsed("RequestHeaderLines", EscapeLineBreaks(Kept.HeaderLines), "");
    WriteUsed("RequestBody", EscapeLineBreaks(Kept.Body), "");
    WriteUsed("RequestBodyFile", EscapeLineBreaks(Input.BodyFile), "");
}

TKeptRequest KeptParts(const TRequestInput& Input) {
    // With a body file named, the typed body counts as empty, so a RequestBody key left from
    // before is overwritten with nothing.
    return KeptRequest(Input.HeaderLines(), Input.BodyFile.empty() ? Input.BodyText : "");
}

std::string EscapeLineBreaks(std::string_view Bytes) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string Out;
    Out.reserve(Bytes.size());
    for (const char C : Bytes) {
        // Unsigned, because a signed char would put bytes from 128 up below 32 and escape them,
        // and would spoil the index into Hex.
        const auto B = static_cast<unsigned char>(C);
        if (C == '\\') {
            Out += "\\\\";
        } else if (C == '\n') {
            Out += "\\n";
        } else if (C == '\r') {
            Out += "\\r";
        } else if (C == '\t') {
            Out += "\\t";
        } else if (B < 32 || B == 127) {
            Out += "\\x";
            // High digit first: byte 27 becomes "\x1B".
            Out += Hex[B >> 4];
            Out += Hex[B & 15];
        } else {
            Out += C;
        }
    }
    return Out;
}

std::string UnescapeLineBreaks(std::string_view Text) {
    const auto HexValue = [](char C) -> int {
        if (C >= '0' && C <= '9') return C - '0';
        if (C >= 'A' && C <= 'F') return C - 'A' + 10;
        if (C >= 'a' && C <= 'f') return C - 'a' + 10;
        return -1;
    };
    std::string Out;
    Out.reserve(Text.size());
    for (std::size_t I = 0; I < Text.size(); ++I) {
        if (Text[I] != '\\' || I + 1 == Text.size()) {
            Out += Text[I];
            continue;
        }
        const char Next = Text[I + 1];
        if (Next == '\\' || Next == 'n' || Next == 'r' || Next == 't') {
            Out += Next == 'n' ? '\n' : Next == 'r' ? '\r' : Next == 't' ? '\t' : '\\';
            // Skips the escaped character, so an escaped backslash followed by "n" gives a
            // backslash and "n", not a line feed. The size test below comes before both digits are
            // read.
            ++I;
        } else if (Next == 'x' && I + 3 < Text.size() && HexValue(Text[I + 2]) >= 0 &&
                   HexValue(Text[I + 3]) >= 0) {
            Out += static_cast<char>(HexValue(Text[I + 2]) * 16 + HexValue(Text[I + 3]));
            I += 3;
        } else {
            // Copies the backslash alone; the next round takes what follows, so "\q" and "\x4"
            // stay whole.
            Out += Text[I];
        }
    }
    return Out;
}
