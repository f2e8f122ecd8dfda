/*
 * Re-indents JSON with a character-driven state machine that checks the grammar as it copies. Feed
 * takes the text in pieces cut anywhere, since all that must survive between calls (state, number
 * part, open brackets, byte offset) lives in the formatter. It copies plain string runs in bulk
 * and gives each other byte to Step, which writes into a fixed buffer that Flush moves to the
 * output stream. The first fault is kept and ends the work. Finish must follow the last Feed,
 * because only it can tell that the value is whole.
 */
#include "body/JsonFormat.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

bool IsBlank(char C) {
    return C == ' ' || C == '\t' || C == '\n' || C == '\r';
}

bool IsDigit(char C) {
    return C >= '0' && C <= '9';
}

} // namespace

// OutStart is remembered so that the limit counts only what this formatter adds, not what Target
// already held.
TJsonFormatter::TJsonFormatter(TMemoryStream& Target, int64_t Limit)
    : Out(Target), OutLimit(Limit), OutStart(Target.Size()) {}

// Does not check for room. Feed brings Filled below kFlushSize before each Step, and the 4096
// spare bytes hold the deepest line start, 1 + 2 * 1000 = 2001 bytes, with the few characters a
// step adds.
void TJsonFormatter::NewLine(std::size_t Depth) {
    Buffer[Filled++] = '\n';
    std::memset(&Buffer[Filled], ' ', 2 * Depth);
    Filled += 2 * Depth;
}

bool TJsonFormatter::Fail(const char* What) {
    // Only the first fault is recorded. Offset has not yet moved past the byte being handled, so
    // it points at the offending one.
    if (!Failed) {
        Failed = true;
        Fault = Offset;
        Reason = What;
    }
    return false;
}

bool TJsonFormatter::Flush() {
    // The buffer is written whole or not at all, so Out stays within the limit when this fails.
    if (Out.Size() - OutStart + static_cast<int64_t>(Filled) > OutLimit)
        return Fail("the formatted text would be too large to show");
    Out.Write(Buffer.get(), static_cast<int64_t>(Filled));
    Filled = 0;
    return true;
}

bool TJsonFormatter::Feed(std::string_view Piece) {
    if (Failed) return false;
    const char* P = Piece.data();
    const std::size_t N = Piece.size();
    // Formatting adds about half again to a compact text: room for that at
    // once spares the stream its growing steps.
    Out.Reserve(
        std::min<int64_t>(Out.Size() + static_cast<int64_t>(N + N / 2), OutStart + OutLimit));
    for (std::size_t I = 0; I < N;) {
        if (At == State::String) {
            // The bulk of most texts: a string's plain run is copied at once.
            std::size_t J = I;
            // Stops at the bytes that need a decision: the closing quote, a backslash, or a
            // control character, which Step refuses. Bytes from 0x80 up are copied without a look
            // at their encoding.
            while (J < N && P[J] != '"' && P[J] != '\\' && static_cast<unsigned char>(P[J]) >= 0x20)
                ++J;
            const std::size_t Run = J - I;
            // Must come before a direct write too: a run longer than kFlushSize always gets here,
            // so the earlier output is in Out before it and the order holds.
            if (Filled + Run > kFlushSize && !Flush()) return false;
            if (Run > kFlushSize) {
                // A direct write passes Flush by, so the limit has to be checked here as well.
                if (Out.Size() - OutStart + static_cast<int64_t>(Run) > OutLimit)
                    return Fail("the formatted text would be too large to show");
                Out.Write(P + I, static_cast<int64_t>(Run));
            } else {
                std::memcpy(&Buffer[Filled], P + I, Run);
                Filled += Run;
            }
            Offset += Run;
            I = J;
            // The piece ended inside the string. The state stays String and the next piece carries
            // on from there.
            if (I == N) break;
        }
        if (!Step(P[I])) return false;
        ++Offset;
        ++I;
        if (Filled >= kFlushSize && !Flush()) return false;
    }
    // Nothing stays buffered between calls, which is why Finish has no need to flush.
    return Flush();
}

bool TJsonFormatter::Finish() {
    if (Failed) return false;
    // A top-level number has no character after it to end it, so "12" is closed here. "1." is not
    // complete and stays in the Number state, which fails below.
    if (At == State::Number && NumberComplete()) EndValue();
    if (At != State::End) {
        // Still waiting for a first value with nothing open means that the text was empty or all
        // blanks.
        return Fail(At == State::Value && Levels.empty()
                        ? "the text is empty"
                        : "the text ends before the JSON value does");
    }
    return true;
}

// The value just ended belongs to the innermost open level, or is the whole text when none is
// open. The result is always true, so callers can return it directly.
bool TJsonFormatter::EndValue() {
    At = Levels.empty() ? State::End : State::CommaOrClose;
    return true;
}

bool TJsonFormatter::Close(char C) {
    // The two tests differ exactly when the kinds differ: for "[" closed by "}" the left side is
    // false and the right one true.
    if (Levels.empty() || (Levels.back() == '{') != (C == '}'))
        return Fail("a closing bracket that does not match the open one");
    // Popped before the line break, so that the closing bracket lines up with the line that opened
    // it. An empty pair gets no break at all.
    Levels.pop_back();
    if (OpenPending) {
        OpenPending = false;
    } else {
        NewLine(Levels.size());
    }
    Put(C);
    return EndValue();
}

// Breaks the line only for the first element after an opening bracket. After a comma the break is
// already written, and after a colon the value stays on the name's line.
bool TJsonFormatter::StartValue(char C) {
    if (OpenPending) {
        NewLine(Levels.size());
        OpenPending = false;
    }
    switch (C) {
    case '{':
    case '[':
        if (Levels.size() >= MaxDepth) return Fail("the values are nested more than 1,000 deep");
        Put(C);
        Levels.push_back(C);
        OpenPending = true;
        At = C == '{' ? State::NameOrClose : State::ValueOrClose;
        return true;
    case '"':
        Put(C);
        InName = false;
        At = State::String;
        return true;
    case 't':
        // Holds the letters still expected. The first one is written after the switch, and Step
        // checks the others one by one.
        LiteralRest = "rue";
        break;
    case 'f':
        LiteralRest = "alse";
        break;
    case 'n':
        LiteralRest = "ull";
        break;
    default:
        if (C == '-' || IsDigit(C)) {
            At = State::Number;
            // Sign means that nothing has been read, so NumberChar can treat the first character
            // like the rest. It cannot refuse here, as C is "-" or a digit.
            Part = NumberPart::Sign;
            return NumberChar(C);
        }
        return Fail("a value was expected");
    }
    Put(C);
    At = State::Literal;
    return true;
}

// The number grammar of RFC 8259 section 6, one character at a time; false
// when C cannot continue the number (which may then be complete).
bool TJsonFormatter::NumberChar(char C) {
    NumberPart Next;
    switch (Part) {
    case NumberPart::Sign: // nothing yet
        if (C == '-')
            Next = NumberPart::Minus;
        else if (C == '0')
            Next = NumberPart::Zero;
        else if (IsDigit(C))
            Next = NumberPart::Int;
        else
            return false;
        break;
    case NumberPart::Minus:
        if (C == '0')
            Next = NumberPart::Zero;
        else if (IsDigit(C))
            Next = NumberPart::Int;
        else
            return false;
        break;
    // No digit may follow a leading zero. In "[01]" the number ends as a complete 0, and the "1"
    // at offset 2 then fails where a comma or bracket was due.
    case NumberPart::Zero:
        if (C == '.')
            Next = NumberPart::Dot;
        else if (C == 'e' || C == 'E')
            Next = NumberPart::Exp;
        else
            return false;
        break;
    case NumberPart::Int:
        if (IsDigit(C))
            Next = NumberPart::Int;
        else if (C == '.')
            Next = NumberPart::Dot;
        else if (C == 'e' || C == 'E')
            Next = NumberPart::Exp;
        else
            return false;
        break;
    case NumberPart::Dot:
        if (IsDigit(C))
            Next = NumberPart::Frac;
        else
            return false;
        break;
    case NumberPart::Frac:
        if (IsDigit(C))
            Next = NumberPart::Frac;
        else if (C == 'e' || C == 'E')
            Next = NumberPart::Exp;
        else
            return false;
        break;
    case NumberPart::Exp:
        if (C == '+' || C == '-')
            Next = NumberPart::ExpSign;
        else if (IsDigit(C))
            Next = NumberPart::ExpDigits;
        else
            return false;
        break;
    // Both accept the same characters, but only ExpDigits is a complete number, so "1e+" is told
    // apart from "1e+5".
    case NumberPart::ExpSign:
    case NumberPart::ExpDigits:
        if (IsDigit(C))
            Next = NumberPart::ExpDigits;
        else
            return false;
        break;
    default:
        return false;
    }
    // Nothing is changed or written until C is accepted, so after a false return the caller can
    // still handle C as the next token.
    Part = Next;
    Put(C);
    return true;
}

bool TJsonFormatter::NumberComplete() const {
    return Part == NumberPart::Zero || Part == NumberPart::Int || Part == NumberPart::Frac ||
           Part == NumberPart::ExpDigits;
}

// Works in two stages. The first switch handles characters inside a token, where a blank is
// content or a fault; only then are blanks dropped, and the second switch handles what may stand
// between tokens.
bool TJsonFormatter::Step(char C) {
    switch (At) {
    case State::String:
        if (C == '"') {
            Put(C);
            if (InName) {
                InName = false;
                At = State::Colon;
                return true;
            }
            return EndValue();
        }
        if (C == '\\') {
            Put(C);
            At = State::Escape;
            return true;
        }
        if (static_cast<unsigned char>(C) < 0x20) return Fail("a control character in a string");
        Put(C);
        return true;
    case State::Escape:
        if (C == 'u') {
            Put(C);
            HexLeft = 4;
            At = State::Hex;
            return true;
        }
        if (C == '"' || C == '\\' || C == '/' || C == 'b' || C == 'f' || C == 'n' || C == 'r' ||
            C == 't') {
            Put(C);
            At = State::String;
            return true;
        }
        return Fail("an escape that JSON does not have");
    case State::Hex:
        if (!std::isxdigit(static_cast<unsigned char>(C)))
            return Fail("a \\u escape without four hexadecimal digits");
        Put(C);
        if (--HexLeft == 0) At = State::String;
        return true;
    case State::Number:
        if (NumberChar(C)) return true;
        if (!NumberComplete()) return Fail("a number that is not complete");
        // The character after a number is the next token's.
        EndValue();
        break;
    case State::Literal:
        if (C != *LiteralRest) return Fail("a word that JSON does not have");
        Put(C);
        // The terminating null of the literal marks the end of the word. A blank within a word, as
        // in "tr ue", fails the comparison above.
        if (*++LiteralRest == '\0') return EndValue();
        return true;
    default:
        break;
    }

    if (IsBlank(C)) return true;
    switch (At) {
    case State::Value:
        return StartValue(C);
    case State::ValueOrClose:
        // Only an array just opened may close here. After a comma the state is Value, so "[1,]"
        // fails with "a value was expected".
        if (C == ']') return Close(C);
        return StartValue(C);
    case State::NameOrClose:
        if (C == '}') return Close(C);
        [[fallthrough]];
    case State::Name:
        if (C != '"') return Fail("a name in quotes was expected");
        if (OpenPending) {
            NewLine(Levels.size());
            OpenPending = false;
        }
        Put(C);
        InName = true;
        At = State::String;
        return true;
    case State::Colon:
        if (C != ':') return Fail("\":\" was expected after the name");
        Put(':');
        Put(' ');
        At = State::Value;
        return true;
    case State::CommaOrClose:
        if (C == ',') {
            Put(',');
            NewLine(Levels.size());
            // Levels is not empty here, because EndValue chooses CommaOrClose only while a level
            // is open.
            At = Levels.back() == '{' ? State::Name : State::Value;
            return true;
        }
        if (C == '}' || C == ']') return Close(C);
        return Fail("\",\" or a closing bracket was expected");
    case State::End:
        return Fail("more text follows the JSON value");
    default:
        return Fail("an unexpected character");
    }
}

bool FormatJson(std::string_view Text, TMemoryStream& Out, uint64_t* FaultOffset,
                std::string* Why) {
    TJsonFormatter Formatter(Out);
    // Finish is skipped when Feed fails, and the output arguments are left untouched on success.
    const bool Ok = Formatter.Feed(Text) && Formatter.Finish();
    if (!Ok) {
        if (FaultOffset) *FaultOffset = Formatter.FaultOffset();
        if (Why) *Why = Formatter.Why();
    }
    return Ok;
}

bool IsJsonContentType(std::string_view ContentType) {
    std::string Type;
    for (char C : ContentType.substr(0, ContentType.find(';'))) {
        // Blanks are dropped wherever they stand, so "Application/JSON ; charset=utf-8" is
        // compared as "application/json".
        if (static_cast<unsigned char>(C) > ' ')
            Type.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(C))));
    }
    if (Type == "application/json") return true;
    // The length test comes first because Size - 5 would wrap round for a shorter text and make
    // compare throw. "application/problem+json" passes; "+json" alone does not.
    return Type.find('/') != std::string::npos && Type.size() > 5 &&
           Type.compare(Type.size() - 5, 5, "+json") == 0;
}
