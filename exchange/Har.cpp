/*
 * Writes exchanges as one HAR 1.2 JSON document, an entry for each hop, and hands the text to a
 * sink in pieces. WriteHar walks the exchanges and WriteEntry lays out one hop: its request, its
 * response, its timings, then connection details and extras under keys with a leading underscore.
 * Raw head bytes are split by HeadLines and Fields, and the resulting pairs feed the headers, the
 * cookies and the body's type and codings. All text goes through one TJsonOut, which tracks commas
 * and depth, so calls must come in document order with Finish last. The exchanges are only read;
 * what carries over between entries is the writer and the counters.
 */
#include "exchange/Har.h"

#include "body/ContentCoding.h"
#include "http/Secrets.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <ctime>
#include <optional>
#include <utility>

namespace {

// The JSON goes to the sink in pieces of about this size.
constexpr std::size_t kPiece = 64 * 1024;
// A body is decoded from its codings for the archive up to this size;
// past it, the body goes as it came.
constexpr int64_t kDecodedLimit = int64_t{1} << 30;

// The length of the valid UTF-8 sequence at the start of Bytes (1 to 4),
// or 0 when none starts there: no overlong forms, no surrogates, nothing
// past U+10FFFF.
std::size_t Utf8Sequence(std::string_view Bytes) {
    // Plain char may be signed, and then a byte such as 0xE2 would compare as negative; the ranges
    // below need 0 to 255. Bytes must not be empty, since the first one is read without a check.
    const auto At = [&Bytes](std::size_t I) { return static_cast<unsigned char>(Bytes[I]); };
    const unsigned char C = At(0);
    if (C < 0x80) return 1;
    std::size_t Length = 0;
    // The range allowed for the second byte. Four lead bytes narrow it: E0 80 80 fails because 80
    // is below A0 (overlong), and ED A0 80 fails because A0 is above 9F (a surrogate).
    unsigned char Low = 0x80, High = 0xBF;
    if (C >= 0xC2 && C <= 0xDF) {
        Length = 2;
    } else if (C >= 0xE0 && C <= 0xEF) {
        Length = 3;
        if (C == 0xE0) Low = 0xA0;
        if (C == 0xED) High = 0x9F;
    } else if (C >= 0xF0 && C <= 0xF4) {
        Length = 4;
        if (C == 0xF0) Low = 0x90;
        if (C == 0xF4) High = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of Bytes counts as invalid: E2 82 alone gives 0. This test
    // also keeps the reads below inside the view.
    if (Bytes.size() < Length) return 0;
    if (At(1) < Low || At(1) > High) return 0;
    for (std::size_t I = 2; I < Length; ++I)
        if (At(I) < 0x80 || At(I) > 0xBF) return 0;
    return Length;
}

// Whether Bytes read as text: valid UTF-8 without a NUL.
bool IsUtf8Text(std::string_view Bytes) {
    // Empty input passes as text, so an empty body is written as an empty string and not as
    // base64.
    for (std::size_t I = 0; I < Bytes.size();) {
        if (Bytes[I] == '\0') return false;
        const std::size_t N = Utf8Sequence(Bytes.substr(I));
        if (N == 0) return false;
        I += N;
    }
    return true;
}

// Appends Bytes to Out as the inside of a JSON string.
void AppendEscaped(std::string& Out, std::string_view Bytes) {
    static const char Hex[] = "0123456789abcdef";
    for (std::size_t I = 0; I < Bytes.size();) {
        const auto C = static_cast<unsigned char>(Bytes[I]);
        // Valid sequences are copied whole. A byte that starts none is still kept, as a character
        // of its own, so the output is valid UTF-8 whatever comes in.
        if (C >= 0x80) {
            const std::size_t N = Utf8Sequence(Bytes.substr(I));
            if (N > 0) {
                Out.append(Bytes.data() + I, N);
                I += N;
            } else {
                // The Latin-1 character of the byte, in UTF-8.
                Out += static_cast<char>(0xC0 | (C >> 6));
                Out += static_cast<char>(0x80 | (C & 0x3F));
                ++I;
            }
            continue;
        }
        switch (C) {
        case '"':
            Out += "\\\"";
            break;
        case '\\':
            Out += "\\\\";
            break;
        case '\n':
            Out += "\\n";
            break;
        case '\r':
            Out += "\\r";
            break;
        case '\t':
            Out += "\\t";
            break;
        case '\b':
            Out += "\\b";
            break;
        case '\f':
            Out += "\\f";
            break;
        default:
            if (C < 0x20) {
                Out += "\\u00";
                Out += Hex[C >> 4];
                Out += Hex[C & 15];
            } else {
                Out += static_cast<char>(C);
            }
        }
        ++I;
    }
}

// Appends Bytes in base64: each three bytes make 24 bits, read off as four groups of six, so "Man"
// becomes "TWFu". A remainder of one or two bytes is padded with "=", so a caller that feeds a
// long body in parts must keep every part but the last a multiple of three bytes.
void AppendBase64(std::string& Out, std::string_view Bytes) {
    static const char Alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t I = 0;
    const auto Byte = [&Bytes](std::size_t K) { return static_cast<unsigned char>(Bytes[K]); };
    for (; I + 3 <= Bytes.size(); I += 3) {
        const uint32_t V = (Byte(I) << 16) | (Byte(I + 1) << 8) | Byte(I + 2);
        Out += Alphabet[(V >> 18) & 63];
        Out += Alphabet[(V >> 12) & 63];
        Out += Alphabet[(V >> 6) & 63];
        Out += Alphabet[V & 63];
    }
    // One byte is left: its 8 bits fill two characters, the second with four zero bits at its end.
    if (I + 1 == Bytes.size()) {
        const uint32_t V = Byte(I) << 16;
        Out += Alphabet[(V >> 18) & 63];
        Out += Alphabet[(V >> 12) & 63];
        Out += "==";
    } else if (I + 2 == Bytes.size()) {
        // Two bytes are left: their 16 bits fill three characters, the third with two zero bits at
        // its end.
        const uint32_t V = (Byte(I) << 16) | (Byte(I + 1) << 8);
        Out += Alphabet[(V >> 18) & 63];
        Out += Alphabet[(V >> 12) & 63];
        Out += Alphabet[(V >> 6) & 63];
        Out += '=';
    }
}

// Microseconds as HAR's milliseconds, to the microsecond; -1 stays -1.
std::string Millis(int64_t Micros) {
    if (Micros < 0) return "-1";
    std::string Fraction = std::to_string(Micros % 1000);
    // The remainder is padded to three digits, or 5 microseconds would read as 0.5 and not as
    // 0.005. 1234567 gives "1234.567".
    Fraction.insert(0, 3 - Fraction.size(), '0');
    return std::to_string(Micros / 1000) + "." + Fraction;
}

// "2027-01-03T21:00:00.123Z": ISO 8601 in UTC, to the millisecond.
std::string IsoTime(std::chrono::system_clock::time_point At) {
    const auto Ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(At.time_since_epoch()).count();
    // Rounds down for times before 1970 too, so that Rest stays within 0 to 999: -1 ms gives
    // second -1 and 999 ms, where plain division would give second 0 and -1 ms.
    const auto Seconds = static_cast<std::time_t>(Ms >= 0 ? Ms / 1000 : (Ms - 999) / 1000);
    const auto Rest = static_cast<int>(Ms - static_cast<int64_t>(Seconds) * 1000);
    std::tm Utc{};
    gmtime_r(&Seconds, &Utc);
    char Text[40];
    std::strftime(Text, sizeof Text, "%Y-%m-%dT%H:%M:%S", &Utc);
    char Fraction[8];
    std::snprintf(Fraction, sizeof Fraction, ".%03dZ", Rest);
    return std::string(Text) + Fraction;
}

// A JSON text written as it goes: keys and values with their commas, two
// blanks per level, flushed to the sink in pieces.
class TJsonOut {
public:
    // Only a reference to the sink is kept, so the sink must outlive the writer.
    explicit TJsonOut(const THarSink& ASink) : Sink(ASink) { Buffer.reserve(kPiece + 1024); }

    void BeginObject() { Open('{'); }
    void EndObject() { Close('}'); }
    void BeginArray() { Open('['); }
    void EndArray() { Close(']'); }
    // Writes a member's name. Exactly one value must follow, by String, Base64, a literal or an
    // opened object or array: AfterKey tells that value's Item to add no comma and no new line.
    void Key(std::string_view Name) {
        Item();
        Buffer += '"';
        AppendEscaped(Buffer, Name);
        Buffer += "\": ";
        AfterKey = true;
    }
    // Writes a string value of any length in pieces, so that a large body does not pile up in
    // Buffer in its escaped form.
    void String(std::string_view Bytes) {
        Item();
        Buffer += '"';
        for (std::size_t At = 0; At < Bytes.size();) {
            // A piece ends on a whole UTF-8 sequence.
            std::size_t End = std::min(Bytes.size(), At + kPiece);
            // Steps back while the byte at End is a continuation byte. Otherwise AppendEscaped
            // would see both halves of a split character as invalid and write them as Latin-1.
            // Four steps at most are enough for valid text, and the limit keeps a long run of
            // stray continuation bytes from pulling End back to At, which would stop the loop from
            // advancing.
            while (End < Bytes.size() && End > At &&
                   (static_cast<unsigned char>(Bytes[End]) & 0xC0) == 0x80 && End - At > kPiece - 4)
                --End;
            AppendEscaped(Buffer, Bytes.substr(At, End - At));
            At = End;
            Spill();
        }
        Buffer += '"';
    }
    void Base64(std::string_view Bytes) {
        Item();
        Buffer += '"';
        // 49152 bytes, a multiple of three that gives exactly 65536 characters. Padding can
        // therefore appear only in the last part, and the parts join into one valid base64 text.
        constexpr std::size_t Step = (kPiece / 4) * 3;
        for (std::size_t At = 0; At < Bytes.size(); At += Step) {
            AppendBase64(Buffer, Bytes.substr(At, Step));
            Spill();
        }
        Buffer += '"';
    }
    // A number or a literal, as it is.
    void Literal(std::string_view Text) {
        // The text is not quoted or escaped, so it must already be valid JSON.
        Item();
        Buffer += Text;
    }
    void Number(int64_t N) { Literal(std::to_string(N)); }
    void Bool(bool B) { Literal(B ? "true" : "false"); }

    void Field(std::string_view Name, std::string_view Value) {
        Key(Name);
        String(Value);
    }
    void NumberField(std::string_view Name, int64_t N) {
        Key(Name);
        Number(N);
    }

    // Sends what Spill has held back, which may be the whole document when it is short. It must be
    // called once the outermost object is closed.
    void Finish() {
        Buffer += '\n';
        Sink(Buffer);
        Buffer.clear();
    }

private:
    // Prepares the place for a key or a value. Right after a key it does nothing but clear the
    // flag; inside an object or array it adds a comma unless this is the first member, then a new
    // line and the indent. At the top level it writes nothing.
    void Item() {
        if (AfterKey) {
            AfterKey = false;
            return;
        }
        if (!First.empty()) {
            if (!First.back()) Buffer += ',';
            First.back() = false;
            Buffer += '\n';
            Buffer.append(2 * First.size(), ' ');
        }
    }
    // Item runs before the push, so the bracket is placed as a member of the enclosing level; what
    // follows belongs to the new one.
    void Open(char C) {
        Item();
        Buffer += C;
        First.push_back(true);
    }
    // Must match an earlier Open, as First may not be empty here. An object or array without
    // members closes on the same line, as "{}" or "[]".
    void Close(char C) {
        const bool Empty = First.back();
        First.pop_back();
        if (!Empty) {
            Buffer += '\n';
            Buffer.append(2 * First.size(), ' ');
        }
        Buffer += C;
        Spill();
    }
    // Sends the buffer once it has reached the piece size. The buffer is cleared right after the
    // call, so the sink must use or copy the bytes before it returns.
    void Spill() {
        if (Buffer.size() < kPiece) return;
        Sink(Buffer);
        Buffer.clear();
    }

    // Not owned.
    const THarSink& Sink;
    std::string Buffer;
    // Per open object or array: no member written yet.
    std::vector<bool> First;
    // Set by Key, cleared by the Item call of the value that follows.
    bool AfterKey = false;
};

// A name with its value, used for header fields, for cookies and for the attributes of a cookie.
struct THeaderPair {
    std::string Name;
    std::string Value;
};

// The lines of a head's bytes, without their line ends.
std::vector<std::string> HeadLines(std::string_view Head) {
    std::vector<std::string> Lines;
    while (!Head.empty()) {
        // The blank line that ends a head comes out as an empty string: "A\r\nB: 1\r\n\r\n" gives
        // "A", "B: 1" and "". A last line without a line end is kept as well.
        const std::size_t End = Head.find('\n');
        std::string_view Line = Head.substr(0, End);
        if (Line.ends_with('\r')) Line.remove_suffix(1);
        Lines.emplace_back(Line);
        if (End == std::string_view::npos) break;
        Head.remove_prefix(End + 1);
    }
    return Lines;
}

// The fields of a head's lines after its first, in order; a folded line
// goes on its field's value after one blank.
std::vector<THeaderPair> Fields(const std::vector<std::string>& Lines) {
    std::vector<THeaderPair> Out;
    // Starts at 1 to leave out the request or status line. With no lines at all, as for a hop
    // without a response, the result is empty.
    for (std::size_t I = 1; I < Lines.size(); ++I) {
        const std::string& Line = Lines[I];
        if (Line.empty()) continue;
        if ((Line[0] == ' ' || Line[0] == '\t') && !Out.empty()) {
            const std::string_view More = BlankTrimmed(Line);
            if (!More.empty()) Out.back().Value += " " + std::string(More);
            continue;
        }
        const std::size_t Colon = Line.find(':');
        if (Colon == std::string::npos) {
            // A line without a colon is not dropped: all of it becomes the name, with an empty
            // value.
            Out.push_back({Line, ""});
        } else {
            Out.push_back({std::string(BlankTrimmed(std::string_view(Line).substr(0, Colon))),
                           std::string(BlankTrimmed(std::string_view(Line).substr(Colon + 1)))});
        }
    }
    return Out;
}

// The value of the first field with this name, compared without regard to case. A missing field
// and an empty one both give an empty string.
std::string FieldValue(const std::vector<THeaderPair>& Fields, std::string_view Name) {
    for (const THeaderPair& F : Fields)
        if (SameText(F.Name, Name)) return F.Value;
    return {};
}

bool IsMasked(std::string_view Name) {
    return IsSecretName(Name) || SameText(Name, "Set-Cookie");
}

// A secret value as the archive shows it: an authorization's scheme word
// stays readable, the rest is the mask. A value masked already (an
// exchange from the history) stays as it is: it says the secret's length.
std::string MaskedValue(std::string_view Name, std::string_view Value) {
    if (Value.empty() || IsSecretMask(Value)) return std::string(Value);
    // "Basic abcdef" becomes "Basic" and a mask made for 6 characters, so a reader still sees
    // which scheme was used. A value without a blank has no scheme word to keep and is masked
    // whole below.
    if (SameText(Name, "Authorization") || SameText(Name, "Proxy-Authorization")) {
        const std::size_t Blank = Value.find(' ');
        if (Blank != std::string_view::npos) {
            const std::string_view Rest = BlankTrimmed(Value.substr(Blank));
            // The scheme is readable and the rest is a mask already: masking again would change
            // nothing useful and could lose the length it tells.
            if (IsSecretMask(Rest)) return std::string(Value);
            if (!Rest.empty())
                return std::string(Value.substr(0, Blank)) + " " + SecretMask(Rest.size());
        }
    }
    return SecretMask(Value.size());
}

// The value as it goes into the headers array: unchanged unless masking is on and the field's name
// calls for it.
std::string Shown(const THarOptions& Options, std::string_view Name, std::string_view Value) {
    return Options.MaskSecrets && IsMasked(Name) ? MaskedValue(Name, Value) : std::string(Value);
}

void WriteHeaders(TJsonOut& Json, const THarOptions& Options,
                  const std::vector<THeaderPair>& Fields) {
    Json.Key("headers");
    Json.BeginArray();
    for (const THeaderPair& F : Fields) {
        Json.BeginObject();
        Json.Field("name", F.Name);
        Json.Field("value", Shown(Options, F.Name, F.Value));
        Json.EndObject();
    }
    Json.EndArray();
}

// "a=1; b=2": each pair, in order.
std::vector<THeaderPair> CookiePairs(std::string_view List) {
    std::vector<THeaderPair> Out;
    while (!List.empty()) {
        // "a=1; b; c=x=y" gives a with "1", b with an empty value and c with "x=y": only the first
        // "=" of a pair divides it, and empty pairs are skipped.
        const std::size_t End = List.find(';');
        const std::string_view Pair = BlankTrimmed(List.substr(0, End));
        if (!Pair.empty()) {
            const std::size_t Equals = Pair.find('=');
            Out.push_back({std::string(BlankTrimmed(Pair.substr(0, Equals))),
                           Equals == std::string_view::npos
                               ? std::string()
                               : std::string(BlankTrimmed(Pair.substr(Equals + 1)))});
        }
        if (End == std::string_view::npos) break;
        List.remove_prefix(End + 1);
    }
    return Out;
}

// Lists the pairs of every Cookie field. With masking on, the names stay readable and each value
// is masked by itself.
void WriteRequestCookies(TJsonOut& Json, const THarOptions& Options,
                         const std::vector<THeaderPair>& Fields) {
    Json.Key("cookies");
    Json.BeginArray();
    for (const THeaderPair& F : Fields) {
        if (!SameText(F.Name, "Cookie")) continue;
        for (const THeaderPair& C : CookiePairs(F.Value)) {
            Json.BeginObject();
            Json.Field("name", C.Name);
            // Passing "Cookie" as the name keeps MaskedValue out of its scheme branch, so a blank
            // inside a cookie's value leaves no part of it readable.
            Json.Field("value", Options.MaskSecrets ? MaskedValue("Cookie", C.Value) : C.Value);
            Json.EndObject();
        }
    }
    Json.EndArray();
}

// Each Set-Cookie field describes one cookie: its first pair is the name and value, the later ones
// are attributes.
void WriteResponseCookies(TJsonOut& Json, const THarOptions& Options,
                          const std::vector<THeaderPair>& Fields) {
    Json.Key("cookies");
    Json.BeginArray();
    for (const THeaderPair& F : Fields) {
        if (!SameText(F.Name, "Set-Cookie")) continue;
        const std::vector<THeaderPair> Parts = CookiePairs(F.Value);
        if (Parts.empty()) continue;
        Json.BeginObject();
        Json.Field("name", Parts[0].Name);
        Json.Field("value",
                   Options.MaskSecrets ? MaskedValue("Cookie", Parts[0].Value) : Parts[0].Value);
        // Gathered over all attributes and written after the loop, so both flags appear in each
        // cookie, false when the attribute is absent.
        bool HttpOnly = false, Secure = false;
        for (std::size_t I = 1; I < Parts.size(); ++I) {
            if (SameText(Parts[I].Name, "Path")) Json.Field("path", Parts[I].Value);
            if (SameText(Parts[I].Name, "Domain")) Json.Field("domain", Parts[I].Value);
            HttpOnly = HttpOnly || SameText(Parts[I].Name, "HttpOnly");
            Secure = Secure || SameText(Parts[I].Name, "Secure");
        }
        Json.Key("httpOnly");
        Json.Bool(HttpOnly);
        Json.Key("secure");
        Json.Bool(Secure);
        Json.EndObject();
    }
    Json.EndArray();
}

// The URL of a hop as an absolute URL, as it was requested.
std::string HopURL(const TURL& URL) {
    // A URL that failed to parse, or one with another scheme, has no dependable parts to build
    // from and goes out as its own text. An empty scheme is accepted: Secure then decides between
    // http and https.
    if (!URL.Error.empty() ||
        (!URL.Scheme.empty() && URL.Scheme != "http" && URL.Scheme != "https"))
        return URL.Text;
    return std::string(URL.Secure ? "https://" : "http://") + URL.Authority + URL.OriginForm();
}

// Splits the query of a URL into name and value pairs, without decoding percent signs.
// "/p?a=1&&b#x" gives a with "1" and b with an empty value: the fragment is cut off and the empty
// pair is skipped.
void WriteQueryString(TJsonOut& Json, const std::string& Target) {
    Json.Key("queryString");
    Json.BeginArray();
    const std::size_t Question = Target.find('?');
    if (Question != std::string::npos) {
        std::string_view Query = std::string_view(Target).substr(Question + 1);
        Query = Query.substr(0, Query.find('#'));
        while (true) {
            const std::size_t End = Query.find('&');
            const std::string_view Pair = Query.substr(0, End);
            if (!Pair.empty()) {
                const std::size_t Equals = Pair.find('=');
                Json.BeginObject();
                Json.Field("name", Pair.substr(0, Equals));
                Json.Field("value", Equals == std::string_view::npos ? std::string_view()
                                                                     : Pair.substr(Equals + 1));
                Json.EndObject();
            }
            if (End == std::string_view::npos) break;
            Query.remove_prefix(End + 1);
        }
    }
    Json.EndArray();
}

// "HTTP/1.1 200 OK": the version, the code and the reason.
struct TStatusLine {
    std::string Version;
    std::string Reason;
};
// "HTTP/1.1 404 Not Found" gives the version "HTTP/1.1" and the reason "Not Found"; "HTTP/1.1 200"
// gives an empty reason. The code between the blanks is passed over, as callers take it from the
// head's Status. The result owns its strings, so Line may view a temporary.
TStatusLine ParseStatusLine(std::string_view Line) {
    TStatusLine Out;
    const std::size_t First = Line.find(' ');
    Out.Version = std::string(Line.substr(0, First));
    if (First == std::string_view::npos) return Out;
    const std::size_t Second = Line.find(' ', First + 1);
    if (Second != std::string_view::npos)
        Out.Reason = std::string(BlankTrimmed(Line.substr(Second + 1)));
    return Out;
}

// The phases of one hop as HAR's timings, each in microseconds (-1: the
// phase did not happen). Each phase runs from the end of the one before to
// its own mark, so those that happened add up to the hop's time; ssl is a
// part of connect, as HAR counts it.
struct THopTimes {
    // Counted from the start of the exchange; WriteEntry adds it to StartedAt.
    int64_t Start = 0;
    // HAR lets dns, connect and ssl be -1 but wants real values for send, wait and receive, so
    // those begin at 0.
    int64_t Dns = -1, Connect = -1, Ssl = -1, Send = 0, Wait = 0, Receive = 0;
    int64_t Total = 0;
};

// Turns the hop's marks into durations by moving a cursor through them. With lookup done at 1000,
// connected at 3000, handshake at 8000, head sent at 8200, status line at 20000 and body at 21000,
// the result is dns 1000, connect 7000 (ssl 5000 of it), send 200, wait 11800 and receive 1000, in
// total 21000.
THopTimes HopTimes(const TExchange& E, std::size_t Hop, bool FailedHere) {
    THopTimes T;
    std::vector<TPhaseMark> Marks;
    for (const TPhaseMark& M : E.Marks)
        if (M.Hop == Hop) Marks.push_back(M);
    // A later hop starts at its own first mark; the first hop starts with the exchange, at 0.
    if (!Marks.empty() && Hop > 0) T.Start = Marks.front().Micros;
    const auto Last = [&Marks](TPhase P) -> std::optional<int64_t> {
        for (auto It = Marks.rbegin(); It != Marks.rend(); ++It)
            if (It->Phase == P) return It->Micros;
        return std::nullopt;
    };
    const auto FirstAfter = [&Marks](TPhase P, int64_t From) -> std::optional<int64_t> {
        for (const TPhaseMark& M : Marks)
            if (M.Phase == P && M.Micros >= From) return M.Micros;
        return std::nullopt;
    };
    int64_t Cursor = T.Start;
    // Moves the cursor to To and returns the time that took. A mark behind the cursor gives 0 and
    // leaves it in place, so no phase is negative and no time is counted twice.
    const auto Advance = [&Cursor](int64_t To) {
        const int64_t Took = std::max(To, Cursor) - Cursor;
        Cursor = std::max(To, Cursor);
        return Took;
    };
    if (const auto Lookup = Last(TPhase::LookupDone)) T.Dns = Advance(*Lookup);
    const std::optional<int64_t> Connected = Last(TPhase::Connected);
    const std::optional<int64_t> Tunnel = Last(TPhase::TunnelOpened);
    const std::optional<int64_t> Handshake = Last(TPhase::TLSHandshakeDone);
    const int64_t ConnectFrom = Cursor;
    // Connecting ends with the latest stage reached: the TLS handshake, else the tunnel, else the
    // bare connection. With none of these marks, connect stays -1.
    std::optional<int64_t> ConnectEnd = Handshake ? Handshake : Tunnel ? Tunnel : Connected;
    if (ConnectEnd) T.Connect = Advance(*ConnectEnd);
    if (Handshake) {
        // TLS begins once the tunnel is open or, without one, once the connection stands, and
        // never before the lookup's end. The bounds below keep ssl within 0 and connect, since HAR
        // counts it inside connect.
        const int64_t From = std::max(ConnectFrom, Tunnel ? *Tunnel : Connected.value_or(0));
        T.Ssl = std::min(std::max<int64_t>(*Handshake - From, 0), T.Connect);
    }
    std::optional<int64_t> SendEnd = Last(TPhase::HeadSent);
    // Sending ends with the later of the head and the body.
    if (const auto Body = Last(TPhase::BodySent); Body && (!SendEnd || *Body > *SendEnd))
        SendEnd = Body;
    if (SendEnd) T.Send = Advance(*SendEnd);
    // The search begins at the cursor, so a status line from before the request was sent is passed
    // over. If nothing was sent there is no wait, and the time falls to receive.
    if (const auto Status = FirstAfter(TPhase::StatusLineReceived, Cursor); SendEnd && Status)
        T.Wait = Advance(*Status);
    // The hop ends with its last byte; a failure, when the exchange ended.
    std::optional<int64_t> End;
    for (const TPhaseMark& M : Marks)
        if (M.Phase != TPhase::Disconnected && M.Phase != TPhase::Redirected &&
            M.Phase != TPhase::LeftOut && M.Phase != TPhase::Ended)
            End = M.Micros;
    // The time spent until a failure goes to receive: if the last mark is the lookup at 1000 and
    // the exchange ended at 30000, receive is 29000. Without an Ended mark in this hop, the last
    // mark stands.
    if (FailedHere && End) End = Last(TPhase::Ended).value_or(*End);
    if (End) T.Receive = Advance(*End);
    T.Total = Cursor - T.Start;
    return T;
}

// The head a hop's response is written from: its final one, or for the
// exchange's last hop what came of it (a head cut short, a proxy's answer
// to its tunnel).
const TResponseHead* ResponseHeadOf(const TExchange& E, std::size_t Hop) {
    // The pointer returned leads into E, so it holds only while the exchange does. Null means that
    // there is no head to show.
    const THop& H = E.Hops[Hop];
    if (H.Response) return &*H.Response;
    if (Hop + 1 == E.Hops.size() && E.Response.HeadBegun && E.Response.Head.Status >= 0)
        return &E.Response.Head;
    return nullptr;
}

// The codings of the last response's body in the order the server applied
// them, or none when one of them cannot be undone here.
std::optional<std::vector<AppliedCoding>> BodyCodings(const TExchange& E,
                                                      const std::vector<THeaderPair>& Fields) {
    // Content codings come first because transfer codings are applied on top of them; the flag
    // tells the two apart. An empty list means there is nothing to undo, unlike no list at all,
    // which means that the body cannot be decoded.
    std::vector<AppliedCoding> Codings;
    const CodingList Content = ParseContentEncoding(FieldValue(Fields, "Content-Encoding"));
    if (!Content.Unknown.empty()) return std::nullopt;
    for (const ContentCoding C : Content.Codings)
        Codings.push_back({C, false});
    for (const std::string& Name : E.Response.TransferCodings) {
        if (SameText(Name, "identity")) continue;
        ContentCoding C{};
        if (!TransferCodingOf(Name, C)) return std::nullopt;
        Codings.push_back({C, true});
    }
    return Codings;
}

// Writes the body of a response, decoded where possible. Where decoding is not possible or does
// not complete, the received bytes are written instead, with the reason in a comment, so a kept
// body is never dropped.
void WriteContent(TJsonOut& Json, const TExchange& E, std::size_t Hop, int64_t BodySize,
                  const std::vector<THeaderPair>& Fields) {
    Json.Key("content");
    Json.BeginObject();
    const bool Kept = Hop + 1 == E.Hops.size() && E.Response.Body;
    if (!Kept) {
        // BodySize is -1 when there was no head, but the size here must not be negative.
        Json.NumberField("size", std::max<int64_t>(BodySize, 0));
        Json.Field("mimeType", FieldValue(Fields, "Content-Type"));
        if (BodySize > 0) Json.Field("comment", "The body of this response was not kept");
        Json.EndObject();
        return;
    }
    const std::string_view Received = E.Response.Body->View();
    std::string_view Body = Received;
    // Body may come to view this stream's bytes, so the stream has to live until the text is
    // written.
    TMemoryStream Decoded;
    std::string Note;
    const auto Codings = BodyCodings(E, Fields);
    if (!Codings) {
        Note = "The body is as it came: a coding of it is not one Ombrel decodes";
    } else if (!Codings->empty() && !Received.empty()) {
        const DecodeOutcome Outcome = DecodeCodings(Received, *Codings, kDecodedLimit, Decoded);
        if (Outcome.Result == DecodeOutcome::Kind::Complete) {
            Body = Decoded.View();
        } else {
            Note = "The body is as it came: " + Outcome.Message;
        }
    }
    Json.NumberField("size", static_cast<int64_t>(Body.size()));
    // HAR's compression: the bytes the codings saved.
    if (Body.data() != Received.data())
        Json.NumberField("compression",
                         static_cast<int64_t>(Body.size()) - static_cast<int64_t>(Received.size()));
    Json.Field("mimeType", FieldValue(Fields, "Content-Type"));
    Json.Key("text");
    if (IsUtf8Text(Body)) {
        Json.String(Body);
    } else {
        Json.Base64(Body);
        Json.Field("encoding", "base64");
    }
    if (!Note.empty()) Json.Field("comment", Note);
    Json.EndObject();
}

// The same choice between text and base64 as in WriteContent. HAR has no encoding field for a
// request's data, so the mark goes under a key with an underscore, as HAR asks of custom fields.
void WriteBody(TJsonOut& Json, std::string_view Key, std::string_view Bytes) {
    Json.Key(Key);
    if (IsUtf8Text(Bytes)) {
        Json.String(Bytes);
    } else {
        Json.Base64(Bytes);
        Json.Field("_encoding", "base64");
    }
}

void WriteRequest(TJsonOut& Json, const THarOptions& Options, const THop& H) {
    const std::vector<std::string> Lines = HeadLines(H.Request.Head);
    // The variable hides the function of the same name from here on, hence the leading "::".
    const std::vector<THeaderPair> Fields = ::Fields(Lines);
    std::string Version = H.HttpVersion;
    if (Version != "HTTP/2" && !Lines.empty()) {
        // The last word of the request line: "GET /a HTTP/1.1" gives "HTTP/1.1". For HTTP/2 the
        // hop's own version is kept.
        const std::size_t Blank = Lines[0].rfind(' ');
        if (Blank != std::string::npos) Version = Lines[0].substr(Blank + 1);
    }
    Json.Key("request");
    Json.BeginObject();
    Json.Field("method", H.Method);
    const std::string URL = HopURL(H.URL);
    Json.Field("url", URL);
    Json.Field("httpVersion", Version);
    WriteRequestCookies(Json, Options, Fields);
    WriteHeaders(Json, Options, Fields);
    WriteQueryString(Json, URL);
    // BodyStart holds only the beginning of the body, so the text may be shorter than BodySize;
    // the comment field then says how much is there.
    if (H.Request.BodySize > 0 || !H.Request.BodyStart.empty()) {
        Json.Key("postData");
        Json.BeginObject();
        Json.Field("mimeType", FieldValue(Fields, "Content-Type"));
        Json.Key("params");
        Json.BeginArray();
        Json.EndArray();
        WriteBody(Json, "text", H.Request.BodyStart);
        if (H.Request.BodySize > static_cast<int64_t>(H.Request.BodyStart.size()))
            Json.Field("comment", "The first " + GroupedNumber(H.Request.BodyStart.size()) +
                                      " of " +
                                      GroupedNumber(static_cast<uint64_t>(H.Request.BodySize)) +
                                      " bytes sent: the rest was not kept");
        Json.EndObject();
    }
    Json.NumberField("headersSize",
                     H.Request.HeadSent ? static_cast<int64_t>(H.Request.Head.size()) : -1);
    Json.NumberField("bodySize", H.Request.HeadSent ? H.Request.BodySize : -1);
    Json.EndObject();
}

// Writes the response even when none came: status 0, empty lists and sizes of -1, so that each
// entry has the full shape HAR expects.
void WriteResponse(TJsonOut& Json, const THarOptions& Options, const TExchange& E,
                   std::size_t Hop) {
    const THop& H = E.Hops[Hop];
    const TResponseHead* Head = ResponseHeadOf(E, Hop);
    const std::vector<std::string> Lines =
        Head ? HeadLines(Head->Bytes) : std::vector<std::string>();
    const std::vector<THeaderPair> Fields = ::Fields(Lines);
    const TStatusLine Status = ParseStatusLine(Lines.empty() ? std::string() : Lines[0]);
    // What came of the body: the last hop's is kept, the others' counted.
    int64_t BodySize = 0;
    if (!Head) {
        BodySize = -1;
    } else if (Hop + 1 == E.Hops.size()) {
        BodySize = E.Response.BodyBytes;
    } else {
        // The count comes from the hop's BodyReceived mark, the last one if there are several, and
        // stays 0 without one.
        for (const TPhaseMark& M : E.Marks)
            if (M.Hop == Hop && M.Phase == TPhase::BodyReceived) BodySize = M.Count;
    }
    Json.Key("response");
    Json.BeginObject();
    Json.NumberField("status", Head ? std::max(Head->Status, 0) : 0);
    Json.Field("statusText", Status.Reason);
    Json.Field("httpVersion", Head && H.HttpVersion == "HTTP/2" ? "HTTP/2" : Status.Version);
    WriteResponseCookies(Json, Options, Fields);
    WriteHeaders(Json, Options, Fields);
    WriteContent(Json, E, Hop, BodySize, Fields);
    Json.Field("redirectURL", FieldValue(Fields, "Location"));
    Json.NumberField("headersSize", Head ? static_cast<int64_t>(Head->Bytes.size()) : -1);
    Json.NumberField("bodySize", BodySize);
    Json.EndObject();
}

void WriteTimings(TJsonOut& Json, const THopTimes& T) {
    Json.Key("timings");
    Json.BeginObject();
    // Blocked is not measured, so it is -1 throughout. Millis passes -1 on for the phases that did
    // not happen.
    const std::pair<const char*, int64_t> Parts[] = {
        {"blocked", -1},  {"dns", T.Dns},   {"connect", T.Connect}, {"ssl", T.Ssl},
        {"send", T.Send}, {"wait", T.Wait}, {"receive", T.Receive}};
    for (const auto& [Name, Micros] : Parts) {
        Json.Key(Name);
        Json.Literal(Millis(Micros));
    }
    Json.EndObject();
}

void WriteTLS(TJsonOut& Json, const TExchange& E, const TmsTLSInfo& TLS) {
    Json.Key("_tls");
    Json.BeginObject();
    Json.Field("serverName", TLS.ServerName);
    Json.Field("version", TLS.Version);
    Json.Field("cipher", TLS.Cipher);
    Json.Field("alpn", TLS.Alpn);
    Json.Key("resumed");
    Json.Bool(TLS.Resumed);
    Json.Key("verifyCertificates");
    // What the exchange asked for, while "verified" below is what came of the check; with checking
    // off the two can differ.
    Json.Bool(!E.Insecure);
    Json.Key("verified");
    Json.Bool(TLS.Verified);
    if (!TLS.Problem.empty()) Json.Field("problem", TLS.Problem);
    Json.Key("certificates");
    Json.BeginArray();
    for (const TmsCertificateInfo& C : TLS.Chain) {
        Json.BeginObject();
        Json.Field("subject", C.Subject);
        Json.Field("issuer", C.Issuer);
        Json.Field("notBefore", C.NotBefore);
        Json.Field("notAfter", C.NotAfter);
        Json.Field("sha256", C.Sha256);
        Json.EndObject();
    }
    Json.EndArray();
    Json.EndObject();
}

// Writes the request that opened the tunnel and, if one came, the proxy's answer. H.Tunnel must be
// set, which WriteEntry checks first.
void WriteTunnel(TJsonOut& Json, const THarOptions& Options, const THop& H) {
    Json.Key("_tunnel");
    Json.BeginObject();
    const std::vector<std::string> Lines = HeadLines(H.Tunnel->Head);
    Json.Field("requestLine", Lines.empty() ? std::string() : Lines[0]);
    WriteHeaders(Json, Options, Fields(Lines));
    if (H.TunnelAnswer) {
        const std::vector<std::string> Answer = HeadLines(H.TunnelAnswer->Bytes);
        Json.NumberField("status", std::max(H.TunnelAnswer->Status, 0));
        Json.Field("statusText", ParseStatusLine(Answer.empty() ? "" : Answer[0]).Reason);
    }
    Json.EndObject();
}

// Writes the heads that came before the final response, in order, each with its status and
// headers.
void WriteInterim(TJsonOut& Json, const THarOptions& Options, const THop& H) {
    Json.Key("_interim");
    Json.BeginArray();
    for (const TResponseHead& Head : H.Interim) {
        const std::vector<std::string> Lines = HeadLines(Head.Bytes);
        Json.BeginObject();
        Json.NumberField("status", Head.Status);
        Json.Field("statusText", ParseStatusLine(Lines.empty() ? "" : Lines[0]).Reason);
        WriteHeaders(Json, Options, Fields(Lines));
        Json.EndObject();
    }
    Json.EndArray();
}

// Writes one hop as a HAR entry. What belongs to the exchange as a whole, its error or its note,
// goes only on the last hop.
void WriteEntry(TJsonOut& Json, const THarOptions& Options, const TExchange& E, std::size_t Hop,
                std::size_t& Connections) {
    const THop& H = E.Hops[Hop];
    const bool LastHop = Hop + 1 == E.Hops.size();
    // An exchange still running has not failed, even though nothing has arrived yet.
    const bool Failed = LastHop && !E.Running && !E.Outcome.Arrived();
    const THopTimes T = HopTimes(E, Hop, Failed);
    Json.BeginObject();
    Json.Field("startedDateTime", IsoTime(E.StartedAt + std::chrono::microseconds(T.Start)));
    Json.Key("time");
    Json.Literal(Millis(T.Total));
    WriteRequest(Json, Options, H);
    WriteResponse(Json, Options, E, Hop);
    Json.Key("cache");
    // HAR requires the cache object but lets it be empty.
    Json.BeginObject();
    Json.EndObject();
    WriteTimings(Json, T);
    if (!H.Connection.Address.empty()) Json.Field("serverIPAddress", H.Connection.Address);
    // The counter runs on through the whole archive, so no two entries share a number; a hop that
    // did not connect gets none and uses none up.
    if (H.Connection.Connected) Json.Field("connection", std::to_string(++Connections));
    if (H.Connection.TLS.Used) WriteTLS(Json, E, H.Connection.TLS);
    if (H.Tunnel) WriteTunnel(Json, Options, H);
    if (!H.Interim.empty()) WriteInterim(Json, Options, H);
    if (!H.LeftOut.empty()) Json.Field("_leftOut", H.LeftOut);
    if (Failed) {
        Json.Field("_error", E.Outcome.Text);
        Json.Field("_outcome", OutcomeKindName(E.Outcome.Kind));
    } else if (LastHop && E.Outcome.Kind == TOutcomeKind::DoneWithNote) {
        Json.Field("comment", E.Outcome.Text);
    }
    Json.EndObject();
}

} // namespace

// Bytes as a complete JSON string with its quotes, escaped by the same rules as in the archive.
std::string JsonQuoted(std::string_view Bytes) {
    std::string Out = "\"";
    AppendEscaped(Out, Bytes);
    return Out + "\"";
}

// Writes the whole archive and returns the number of entries. A redirected exchange gives one for
// each hop, while a null pointer or an exchange without hops gives none.
std::size_t WriteHar(const std::vector<std::shared_ptr<const TExchange>>& Exchanges,
                     const THarOptions& Options, const THarSink& Write) {
    TJsonOut Json(Write);
    std::size_t Entries = 0;
    std::size_t Connections = 0;
    Json.BeginObject();
    Json.Key("log");
    Json.BeginObject();
    Json.Field("version", "1.2");
    Json.Key("creator");
    Json.BeginObject();
    Json.Field("name", "Corvane Ombrel");
    Json.Field("version", Options.CreatorVersion);
    Json.EndObject();
    Json.Key("entries");
    Json.BeginArray();
    for (const auto& E : Exchanges) {
        if (!E) continue;
        for (std::size_t Hop = 0; Hop < E->Hops.size(); ++Hop) {
            WriteEntry(Json, Options, *E, Hop, Connections);
            ++Entries;
        }
    }
    Json.EndArray();
    if (Options.MaskSecrets)
        Json.Field("comment", "The values of header lines that carry secrets are masked");
    // Closes "log", then the outermost object; only then may Finish send the rest.
    Json.EndObject();
    Json.EndObject();
    Json.Finish();
    return Entries;
}

// Collects the pieces into one string, so the whole archive is held in memory; WriteHar with a
// sink of its own avoids that.
std::string HarText(const std::vector<std::shared_ptr<const TExchange>>& Exchanges,
                    const THarOptions& Options) {
    std::string Out;
    WriteHar(Exchanges, Options, [&Out](std::string_view Piece) { Out += Piece; });
    return Out;
}
