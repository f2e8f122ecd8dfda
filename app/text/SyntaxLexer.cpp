#include "app/text/SyntaxLexer.h"

#include "app/text/TextDecoder.h"

#include <algorithm>
#include <cstring>

namespace {

// How far past the span a JSON string is followed to its end, so that a
// key cut by the right edge of the view is still drawn as a key; and how
// far past a string its ":" is looked for.
constexpr int64_t kStringSlack = 4096;
constexpr int64_t kColonLookahead = 1024;
// The longest entity, "&" to ";", that is taken for one.
constexpr int64_t kLongestEntity = 32;

bool IsBlank(unsigned char C) {
    return C == ' ' || C == '\t' || C == '\r' || C == '\n' || C == '\f' || C == '\v';
}
bool IsDigit(unsigned char C) {
    return C >= '0' && C <= '9';
}
bool IsLetter(unsigned char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
}
bool IsHexDigit(unsigned char C) {
    return IsDigit(C) || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F');
}
unsigned char Lower(unsigned char C) {
    return C >= 'A' && C <= 'Z' ? static_cast<unsigned char>(C + ('a' - 'A')) : C;
}
unsigned char At(std::string_view Text, int64_t I) {
    return ByteAt(Text, I);
}
int64_t Size(std::string_view Text) {
    return SizeOf(Text);
}
bool StartsWith(std::string_view Text, int64_t I, std::string_view Prefix) {
    return Text.substr(static_cast<std::size_t>(I)).substr(0, Prefix.size()) == Prefix;
}
bool StartsWithNoCase(std::string_view Text, int64_t I, std::string_view Prefix) {
    if (I + Size(Prefix) > Size(Text)) return false;
    for (std::size_t K = 0; K < Prefix.size(); ++K)
        if (Lower(At(Text, I + static_cast<int64_t>(K))) != static_cast<unsigned char>(Prefix[K]))
            return false;
    return true;
}
// The first Byte in [From, To) of Text, or To.
int64_t Find(std::string_view Text, int64_t From, int64_t To, char Byte) {
    if (From >= To) return To;
    const void* Hit = std::memchr(Text.data() + From, Byte, static_cast<std::size_t>(To - From));
    return Hit ? static_cast<const char*>(Hit) - Text.data() : To;
}
// The first Needle that starts in [From, To) of Text, or To.
int64_t FindText(std::string_view Text, int64_t From, int64_t To, std::string_view Needle) {
    while (From < To) {
        const int64_t Hit = Find(Text, From, To, Needle[0]);
        if (Hit >= To) return To;
        if (StartsWith(Text, Hit, Needle)) return Hit;
        From = Hit + 1;
    }
    return To;
}

// Marks bytes with a role, where they fall in the span asked for; or, for
// a lexer that only follows the state, nothing.
struct TMarks {
    TRoleSpan Span;
    static constexpr bool Colours = true;
    void operator()(int64_t From, int64_t To, TSyntaxRole Role) const {
        From = std::max(From, Span.From);
        To = std::min(To, Span.To);
        if (From < To)
            std::fill(Span.Roles + (From - Span.From), Span.Roles + (To - Span.From), Role);
    }
};
struct TNoMarks {
    static constexpr bool Colours = false;
    void operator()(int64_t, int64_t, TSyntaxRole) const {}
};

// The end of the entity that starts at I ("&amp;", "&#233;", "&#xE9;"), or
// I when none does.
int64_t EntityEnd(std::string_view Text, int64_t I) {
    const int64_t Last = std::min(Size(Text), I + kLongestEntity);
    int64_t J = I + 1;
    if (J < Last && At(Text, J) == '#') {
        ++J;
        const bool Hex = J < Last && (At(Text, J) == 'x' || At(Text, J) == 'X');
        if (Hex) ++J;
        const int64_t Digits = J;
        while (J < Last && (Hex ? IsHexDigit(At(Text, J)) : IsDigit(At(Text, J))))
            ++J;
        if (J == Digits) return I;
    } else {
        if (J >= Last || !IsLetter(At(Text, J))) return I;
        while (J < Last && (IsLetter(At(Text, J)) || IsDigit(At(Text, J))))
            ++J;
    }
    return J < Last && At(Text, J) == ';' ? J + 1 : I;
}

template <typename TMark>
void MarkEntities(std::string_view Text, int64_t From, int64_t To, const TMark& Mark) {
    if constexpr (TMark::Colours) {
        for (int64_t I = Find(Text, From, To, '&'); I < To; I = Find(Text, I + 1, To, '&'))
            if (const int64_t End = EntityEnd(Text, I); End > I) Mark(I, End, TSyntaxRole::Entity);
    }
}

// ---------------------------------------------------------------------------
// JSON

// The closing quote of a string whose content starts at I, before Limit,
// or -1.
int64_t StringEnd(std::string_view Line, int64_t I, int64_t Limit) {
    while (I < Limit) {
        const unsigned char C = At(Line, I);
        if (C == '"') return I;
        I += C == '\\' ? 2 : 1;
    }
    return -1;
}

// Whether the next byte after blanks, from I of Line on into After, is ":".
bool ColonFollows(std::string_view Line, int64_t I, std::string_view After) {
    int64_t Left = kColonLookahead;
    for (; I < Size(Line) && Left > 0; ++I, --Left)
        if (!IsBlank(At(Line, I))) return At(Line, I) == ':';
    for (int64_t J = 0; J < Size(After) && Left > 0; ++J, --Left)
        if (!IsBlank(At(After, J))) return At(After, J) == ':';
    return false;
}

// ---------------------------------------------------------------------------
// Markup

// What the lexer is in. The state packs the mode, the raw text element
// an HTML start tag names (so that its content is not taken for markup),
// and whether the tag being read closes an element.
enum TMode : uint8_t {
    Text,
    TagName,
    Attributes,
    AttributeName,
    AfterAttributeName,
    AfterEquals,
    DoubleQuoted,
    SingleQuoted,
    Unquoted,
    InComment,
    InCData,
};
enum TRaw : uint8_t { NoRaw, Script, Style };
constexpr std::string_view kRawNames[] = {"", "script", "style"};

struct TMarkup {
    TMode Mode;
    TRaw Raw;
    bool Closing;

    static TMarkup Of(TMarkupState State) {
        return {static_cast<TMode>(State & 0x0f), static_cast<TRaw>((State >> 4) & 3),
                (State & 0x40) != 0};
    }
    TMarkupState Packed() const {
        return static_cast<TMarkupState>(Mode | Raw << 4 | (Closing ? 0x40 : 0));
    }
};

// A byte that ends a tag's or an attribute's name.
bool EndsName(unsigned char C) {
    return IsBlank(C) || C == '>' || C == '/' || C == '=' || C == '"' || C == '\'' || C == '<' ||
           C == '?';
}

TRaw RawElement(std::string_view Name) {
    for (const TRaw Raw : {Script, Style})
        if (Name.size() == kRawNames[Raw].size() && StartsWithNoCase(Name, 0, kRawNames[Raw]))
            return Raw;
    return NoRaw;
}

// Lexes Line from Scan.At to Stop, or on to the end of the token that
// Stop falls in where a token must be read whole to know the state after
// it (a tag's name, which may name a raw text element; the markup openers
// "<!--" and "<![CDATA[" and the closers "-->", "]]>"). With colours the
// names stop at Stop: what lies after Stop is not drawn.
template <typename TMark>
TMarkupScan LexMarkup(std::string_view Line, TMarkupScan Scan, int64_t Stop, bool Html,
                      const TMark& Mark) {
    const int64_t Length = Size(Line);
    Stop = std::min(Stop, Length);
    TMarkup S = TMarkup::Of(Scan.State);
    int64_t I = Scan.At;
    while (I < Stop) {
        const unsigned char C = At(Line, I);
        switch (S.Mode) {
        case Text: {
            if (S.Raw != NoRaw) {
                // Raw text ends only at its own end tag.
                const std::string_view Name = kRawNames[S.Raw];
                int64_t Lt = Find(Line, I, Stop, '<');
                while (Lt < Stop && !(Lt + 1 < Length && At(Line, Lt + 1) == '/' &&
                                      StartsWithNoCase(Line, Lt + 2, Name) &&
                                      (Lt + 2 + Size(Name) == Length ||
                                       EndsName(At(Line, Lt + 2 + Size(Name))))))
                    Lt = Find(Line, Lt + 1, Stop, '<');
                I = Lt;
                if (I >= Stop) break;
                Mark(I, I + 2, TSyntaxRole::Tag);
                I += 2;
                S = {TagName, NoRaw, true};
                break;
            }
            const int64_t Lt = Find(Line, I, Stop, '<');
            MarkEntities(Line, I, Lt, Mark);
            I = Lt;
            if (I >= Stop) break;
            const unsigned char Next = I + 1 < Length ? At(Line, I + 1) : ' ';
            if (StartsWith(Line, I, "<!--")) {
                Mark(I, I + 4, TSyntaxRole::Comment);
                I += 4;
                S.Mode = InComment;
            } else if (StartsWith(Line, I, "<![CDATA[")) {
                Mark(I, I + 9, TSyntaxRole::Tag);
                I += 9;
                S.Mode = InCData;
            } else if (Next == '!' || Next == '?' || Next == '/') {
                // A declaration, a processing instruction or an end tag:
                // none of them opens raw text.
                Mark(I, I + 2, TSyntaxRole::Tag);
                I += 2;
                S = {TagName, NoRaw, true};
            } else if (!EndsName(Next)) {
                Mark(I, I + 1, TSyntaxRole::Tag);
                I += 1;
                S = {TagName, NoRaw, false};
            } else {
                // "a < b": a "<" that opens nothing is text.
                ++I;
            }
            break;
        }
        case TagName: {
            const int64_t Start = I;
            const int64_t Limit = TMark::Colours ? Stop : Length;
            while (I < Limit && !EndsName(At(Line, I)))
                ++I;
            Mark(Start, I, TSyntaxRole::Tag);
            if (I < Length && I == Limit) break; // cut short by the span: the rest is not drawn
            if (Html && !S.Closing) S.Raw = RawElement(Slice(Line, Start, I));
            S.Mode = Attributes;
            break;
        }
        case Attributes:
            if (IsBlank(C)) {
                ++I;
            } else if (C == '>') {
                Mark(I, I + 1, TSyntaxRole::Tag);
                ++I;
                // After a raw text element's start tag comes its raw text.
                S = {Text, S.Closing ? NoRaw : S.Raw, false};
            } else if ((C == '/' || C == '?') && I + 1 < Length && At(Line, I + 1) == '>') {
                Mark(I, I + 2, TSyntaxRole::Tag);
                I += 2;
                S = {Text, NoRaw, false};
            } else if (C == '"' || C == '\'') {
                Mark(I, I + 1, TSyntaxRole::AttributeValue);
                ++I;
                S.Mode = C == '"' ? DoubleQuoted : SingleQuoted;
            } else if (C == '=') {
                ++I;
                S.Mode = AfterEquals;
            } else if (EndsName(C)) {
                // A stray "/", "?" or "<" inside a tag.
                ++I;
            } else {
                S.Mode = AttributeName;
            }
            break;
        case AttributeName: {
            const int64_t Start = I;
            while (I < Stop && !EndsName(At(Line, I)))
                ++I;
            Mark(Start, I, TSyntaxRole::AttributeName);
            if (I < Stop || I == Length) S.Mode = AfterAttributeName;
            break;
        }
        case AfterAttributeName:
            if (IsBlank(C)) {
                ++I;
            } else if (C == '=') {
                ++I;
                S.Mode = AfterEquals;
            } else {
                S.Mode = Attributes;
            }
            break;
        case AfterEquals:
            if (IsBlank(C)) {
                ++I;
            } else if (C == '"' || C == '\'') {
                Mark(I, I + 1, TSyntaxRole::AttributeValue);
                ++I;
                S.Mode = C == '"' ? DoubleQuoted : SingleQuoted;
            } else if (C == '>') {
                S.Mode = Attributes;
            } else {
                S.Mode = Unquoted;
            }
            break;
        case Unquoted: {
            const int64_t Start = I;
            while (I < Stop && !IsBlank(At(Line, I)) && At(Line, I) != '>')
                ++I;
            Mark(Start, I, TSyntaxRole::AttributeValue);
            MarkEntities(Line, Start, I, Mark);
            if (I < Stop || I == Length) S.Mode = Attributes;
            break;
        }
        case DoubleQuoted:
        case SingleQuoted: {
            const int64_t Quote = Find(Line, I, Stop, S.Mode == DoubleQuoted ? '"' : '\'');
            const int64_t End = Quote < Stop ? Quote + 1 : Stop;
            Mark(I, End, TSyntaxRole::AttributeValue);
            MarkEntities(Line, I, Quote, Mark);
            I = End;
            if (Quote < Stop) S.Mode = Attributes;
            break;
        }
        case InComment:
        case InCData: {
            // A closer that Stop cuts is found whole, and one after Stop
            // by the next part.
            const std::string_view Closer = S.Mode == InComment ? "-->" : "]]>";
            const int64_t Hit = FindText(Line, I, Stop, Closer);
            const bool Found = Hit < Stop;
            const int64_t End = Found ? Hit + 3 : Stop;
            if (S.Mode == InComment)
                Mark(I, End, TSyntaxRole::Comment);
            else if (Found)
                Mark(Hit, End, TSyntaxRole::Tag);
            if (Found) S.Mode = Text;
            I = End;
            break;
        }
        }
    }
    return {S.Packed(), I};
}

} // namespace

void ColourJsonLine(std::string_view Line, std::string_view After, TRoleSpan Out) {
    const TMarks Mark{Out};
    const int64_t Length = Size(Line);
    const int64_t Stop = std::min(Length, Out.To);
    int64_t I = 0;
    while (I < Stop) {
        const unsigned char C = At(Line, I);
        const int64_t Start = I;
        if (C == '"') {
            const int64_t Close = StringEnd(Line, I + 1, std::min(Length, Stop + kStringSlack));
            if (Close < 0) {
                // An unclosed string, or one that goes on far past the span.
                Mark(Start, Stop, TSyntaxRole::String);
                return;
            }
            I = Close + 1;
            Mark(Start, I, ColonFollows(Line, I, After) ? TSyntaxRole::Key : TSyntaxRole::String);
        } else if (C == '-' || IsDigit(C)) {
            while (I < Stop && (IsDigit(At(Line, I)) || At(Line, I) == '.' || At(Line, I) == '-' ||
                                At(Line, I) == '+' || Lower(At(Line, I)) == 'e'))
                ++I;
            Mark(Start, I, TSyntaxRole::Number);
        } else if (IsLetter(C)) {
            // A literal is at most five letters: a longer word need not be
            // read to its end.
            const int64_t Limit = std::min(Length, std::max(Stop, Start + 6));
            while (I < Limit &&
                   (IsLetter(At(Line, I)) || IsDigit(At(Line, I)) || At(Line, I) == '_'))
                ++I;
            const std::string_view Word = Slice(Line, Start, I);
            if (Word == "true" || Word == "false" || Word == "null")
                Mark(Start, I, TSyntaxRole::Literal);
        } else {
            ++I;
        }
    }
}

void ColourMarkupLine(std::string_view Line, TMarkupState State, bool Html, TRoleSpan Out) {
    LexMarkup(Line, {State, 0}, Out.To, Html, TMarks{Out});
}

TMarkupScan ScanMarkup(std::string_view Line, TMarkupScan From, int64_t Stop, bool Html) {
    return LexMarkup(Line, From, Stop, Html, TNoMarks{});
}
