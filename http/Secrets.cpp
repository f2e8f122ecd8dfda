/*
 * Decides by name which parts of a request hold a secret, with IsSecretName as the one rule for
 * typed and for sent requests. KeptRequest copies typed header lines and body without the secret
 * parts and lists their names, which NotKeptMessage puts into words. SecretSpans goes through sent
 * bytes and reports where secret header values stand, without changing them. SecretMask and
 * IsSecretMask are a pair: the second recognizes a mask by building it again with the first. No
 * function keeps state between calls.
 */
#include "http/Secrets.h"

#include "platform/rtl/SysUtils.h"

#include <charconv>

namespace {

bool IsBlank(char C) {
    return C == ' ' || C == '\t';
}

std::string_view Trimmed(std::string_view S) {
    while (!S.empty() && IsBlank(S.front()))
        S.remove_prefix(1);
    while (!S.empty() && IsBlank(S.back()))
        S.remove_suffix(1);
    return S;
}

// The name of a "Name: value" line, trimmed; empty without a colon.
std::string_view LineName(std::string_view Line) {
    const std::size_t Colon = Line.find(':');
    if (Colon == std::string_view::npos) return {};
    return Trimmed(Line.substr(0, Colon));
}

int HexDigit(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

// Whether Body reads as an application/x-www-form-urlencoded form: one line
// of "name=value" fields joined by "&", each name a word without blanks.
bool LooksLikeForm(std::string_view Body) {
    // One field that has a value but no name, or one byte at or below the blank, is enough to say
    // no. Empty fields pass, so "a=1&&b=2" still counts as a form.
    if (Body.empty() || Body.find('=') == std::string_view::npos) return false;
    std::size_t From = 0;
    while (From <= Body.size()) {
        const std::size_t End = std::min(Body.find('&', From), Body.size());
        const std::string_view Field = Body.substr(From, End - From);
        const std::string_view Name = Field.substr(0, Field.find('='));
        if (Name.empty() && !Field.empty()) return false;
        for (char C : Field)
            if (static_cast<unsigned char>(C) <= ' ') return false;
        From = End + 1;
    }
    return true;
}

std::string Plural(std::size_t Count, const char* One, const char* Many) {
    return std::to_string(Count) + " " + (Count == 1 ? One : Many);
}

} // namespace

std::string FormDecoded(std::string_view Text) {
    std::string Out;
    for (std::size_t I = 0; I < Text.size(); ++I) {
        if (Text[I] == '+') {
            // "%41" gives "A" (4 * 16 + 1 = 65). A "%" without two hex digits after it is copied
            // as it stands, so malformed text raises no error.
            Out += ' ';
        } else if (Text[I] == '%' && I + 2 < Text.size() && HexDigit(Text[I + 1]) >= 0 &&
                   HexDigit(Text[I + 2]) >= 0) {
            Out += static_cast<char>(HexDigit(Text[I + 1]) * 16 + HexDigit(Text[I + 2]));
            I += 2;
        } else {
            Out += Text[I];
        }
    }
    return Out;
}

bool IsSecretName(std::string_view Name) {
    const std::string Lowered = LowerCase(Trimmed(Name));
    if (Lowered == "authorization" || Lowered == "proxy-authorization" || Lowered == "cookie")
        return true;
    // Each part may stand anywhere in the lowered name, so the match is broad: "X-Api-Key" holds
    // "key", and so does "Monkey".
    for (const char* Part :
         {"token", "secret", "key", "pass", "auth", "session", "credential", "csrf"})
        if (Lowered.find(Part) != std::string::npos) return true;
    return false;
}

TKeptRequest KeptRequest(const std::vector<std::string>& HeaderLines, std::string_view Body) {
    TKeptRequest Kept;
    bool First = true;
    bool OtherType = false;
    for (const std::string& Line : HeaderLines) {
        const std::string_view Name = LineName(Line);
        // A line without a colon has an empty name and is kept.
        if (!Name.empty() && IsSecretName(Name)) {
            Kept.LeftOutHeaders.emplace_back(Name);
            continue;
        }
        // A body sent as another type than a form is kept as it is.
        if (SameText(Name, "Content-Type")) {
            const std::string_view Value =
                Trimmed(std::string_view(Line).substr(Line.find(':') + 1));
            OtherType = !Value.empty() && !SameText(Value.substr(0, Value.find(';')),
                                                    "application/x-www-form-urlencoded");
        }
        // Asking whether HeaderLines is empty would not do here: a kept line may itself be empty
        // and still needs its LF after it.
        if (!First) Kept.HeaderLines += '\n';
        Kept.HeaderLines += Line;
        First = false;
    }
    if (OtherType || !LooksLikeForm(Body)) {
        Kept.Body = std::string(Body);
        return Kept;
    }
    std::size_t From = 0;
    while (From <= Body.size()) {
        const std::size_t End = std::min(Body.find('&', From), Body.size());
        const std::string_view Field = Body.substr(From, End - From);
        // Decoded before the test, so "%74oken" is recognized as "token". A field that is kept is
        // copied as typed, still encoded.
        const std::string Name = FormDecoded(Field.substr(0, Field.find('=')));
        if (!Name.empty() && IsSecretName(Name)) {
            Kept.LeftOutFields.push_back(Name);
        } else if (!Field.empty()) {
            if (!Kept.Body.empty()) Kept.Body += '&';
            Kept.Body += Field;
        }
        From = End + 1;
    }
    return Kept;
}

std::string NotKeptMessage(const TKeptRequest& Kept) {
    const std::size_t Headers = Kept.LeftOutHeaders.size();
    const std::size_t Fields = Kept.LeftOutFields.size();
    if (Headers + Fields == 0) return {};
    std::string Text;
    // Spells out the first name of each kind and counts the rest. One header and one field give
    // "Cookie and the body's field token are not kept"; with two headers, commas set the field
    // apart: "Cookie and 1 more header line, and the body's field token, are not kept".
    if (Headers > 0) {
        Text = Kept.LeftOutHeaders.front();
        if (Headers > 1)
            Text += " and " + Plural(Headers - 1, "more header line", "more header lines");
    }
    if (Fields > 0) {
        if (!Text.empty()) Text += Headers > 1 ? ", and " : " and ";
        Text += "the body's field " + Kept.LeftOutFields.front();
        if (Fields > 1) Text += " and " + Plural(Fields - 1, "more", "more");
        if (Headers > 1) Text += ',';
    }
    return Text + (Headers + Fields == 1 ? " is not kept: it holds a secret"
                                         : " are not kept: they hold secrets");
}

std::vector<TSecretSpan> SecretSpans(std::string_view Bytes) {
    // Each round reads one head: it steps over the request line, goes through the header lines,
    // and jumps over the body to where the next head would start. Offsets count from the start of
    // Bytes, not of the head.
    std::vector<TSecretSpan> Spans;
    std::size_t At = 0;
    while (At < Bytes.size()) {
        // The empty line sent after an interim 100 is no head.
        while (Bytes.substr(At, 2) == "\r\n")
            At += 2;
        if (At >= Bytes.size()) break;
        // A head cut short still has its whole lines masked.
        const std::size_t HeadEnd = Bytes.find("\r\n\r\n", At);
        // The 2 keeps the last header line's CR LF inside the head, so that this line is found
        // like the others.
        const std::size_t End = HeadEnd == std::string_view::npos ? Bytes.size() : HeadEnd + 2;
        uint64_t BodySize = 0;
        // The request line is no field: its target may hold any word.
        std::size_t Line = Bytes.find("\r\n", At);
        if (Line == std::string_view::npos || Line >= End) break;
        Line += 2;
        while (Line < End) {
            const std::size_t LineEnd = Bytes.find("\r\n", Line);
            if (LineEnd == std::string_view::npos || LineEnd > End) break;
            const std::string_view Text = Bytes.substr(Line, LineEnd - Line);
            const std::string_view Name = LineName(Text);
            if (!Name.empty()) {
                std::size_t ValueAt = Text.find(':') + 1;
                while (ValueAt < Text.size() && IsBlank(Text[ValueAt]))
                    ++ValueAt;
                if (SameText(Name, "Content-Length")) {
                    const std::string_view Value = Trimmed(Text.substr(ValueAt));
                    std::from_chars(Value.data(), Value.data() + Value.size(), BodySize);
                } else if (IsSecretName(Name) && ValueAt < Text.size()) {
                    // An authorization's scheme word says how, not what.
                    if (SameText(Name, "Authorization") || SameText(Name, "Proxy-Authorization")) {
                        // For "Bearer abc" the span starts at "abc". A value of a single word has
                        // no scheme before it and is covered whole.
                        const std::size_t Blank = Text.find(' ', ValueAt);
                        if (Blank != std::string_view::npos) {
                            ValueAt = Blank;
                            while (ValueAt < Text.size() && IsBlank(Text[ValueAt]))
                                ++ValueAt;
                        }
                    }
                    if (ValueAt < Text.size())
                        Spans.push_back({Line + ValueAt, Text.size() - ValueAt});
                }
            }
            Line = LineEnd + 2;
        }
        if (HeadEnd == std::string_view::npos) break;
        At = HeadEnd + 4;
        // Compares with the bytes left instead of adding first, so a huge Content-Length cannot
        // make At overflow. When both are equal, nothing follows the body.
        if (BodySize >= Bytes.size() - At) break;
        At += static_cast<std::size_t>(BodySize);
    }
    return Spans;
}

std::string SecretMask(std::size_t Length) {
    return "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2 (" +
           std::to_string(Length) + (Length == 1 ? " byte)" : " bytes)");
}

bool IsSecretMask(std::string_view Text) {
    // Cut from a real mask, up to and including the "(", so a change in SecretMask carries over to
    // this test.
    const std::string Start = SecretMask(0).substr(0, SecretMask(0).find('(') + 1);
    if (!Text.starts_with(Start)) return false;
    const char* Digits = Text.data() + Start.size();
    std::size_t Length = 0;
    const auto [End, Error] = std::from_chars(Digits, Text.data() + Text.size(), Length);
    // Building the mask again for the number read checks the digits and the ending at once: "(07
    // bytes)" and "(1 bytes)" are both refused.
    return Error == std::errc() && End != Digits && Text == SecretMask(Length);
}
