#pragma once
// JSON (RFC 8259) re-indented for reading: two blanks per level, one member
// or element per line, ": " after a name. Only whitespace between tokens
// changes: names, strings and their escapes, numbers as spelt and the order
// of members (duplicates included) stay exactly as they came. A streaming
// formatter with no document tree: its memory is one byte per open level.
#include "platform/rtl/Classes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TJsonFormatter {
public:
    // Formatted text is appended to Target, which is not owned. Limit bounds
    // its growth (indentation can make the text much longer than it came).
    explicit TJsonFormatter(TMemoryStream& Target, int64_t Limit = int64_t{1} << 30);

    // Formats the next piece of the text; false once the text is not JSON
    // (or the output would pass its limit): FaultOffset and Why then say
    // where and what, and later pieces are ignored.
    bool Feed(std::string_view Piece);
    // The text has ended: false when it was not one whole JSON value.
    bool Finish();

    // The offset, in bytes from the start of the text, of the first byte
    // that is not JSON (the text's length for one that ends too early).
    uint64_t FaultOffset() const { return Fault; }
    const std::string& Why() const { return Reason; }

    // Deeper nesting than this is refused: each level indents every line
    // inside it, so a deep text would grow without bound.
    static constexpr std::size_t MaxDepth = 1000;

private:
    enum class State : uint8_t {
        Value,        // a value must come (after "[", ":" or "," in an array, or at the top)
        ValueOrClose, // just after "[": a value or "]"
        NameOrClose,  // just after "{": a name or "}"
        Name,         // after "," in an object
        Colon,        // after a name
        CommaOrClose, // after a member or an element
        End,          // the top-level value is complete: only whitespace
        String,       // inside a string
        Escape,       // after "\" in a string
        Hex,          // in the four digits of "\u"
        Number,       // inside a number
        Literal,      // inside true, false or null
    };
    enum class NumberPart : uint8_t { Sign, Minus, Zero, Int, Dot, Frac, Exp, ExpSign, ExpDigits };

    bool Step(char C);
    bool StartValue(char C);
    bool EndValue();
    bool NumberChar(char C);
    bool NumberComplete() const;
    bool Close(char C);
    void NewLine(std::size_t Depth);
    void Put(char C) { Buffer[Filled++] = C; }
    // Hands the buffer to Out; false when Out would pass its limit.
    bool Flush();
    bool Fail(const char* What);

    TMemoryStream& Out;
    int64_t OutLimit;
    int64_t OutStart;
    State At = State::Value;
    // The state a string returns to: a name goes on to its colon.
    bool InName = false;
    NumberPart Part = NumberPart::Sign;
    int HexLeft = 0;
    const char* LiteralRest = nullptr;
    // "{" or "[" for each open level.
    std::vector<char> Levels;
    // An opening bracket was written and its first line break is pending, so
    // that an empty object or array stays "{}" or "[]".
    bool OpenPending = false;
    uint64_t Offset = 0;
    uint64_t Fault = 0;
    bool Failed = false;
    std::string Reason;
    // Output collected and handed to Out in pieces of about kFlushSize
    // bytes; the room past that holds what one step adds (at most the
    // deepest indentation).
    static constexpr std::size_t kFlushSize = 64 * 1024;
    std::unique_ptr<char[]> Buffer{new char[kFlushSize + 4096]};
    std::size_t Filled = 0;
};

// Formats a whole text; true when it was JSON. On false Out may hold part
// of the formatted text; FaultOffset and Why, when given, say where and what.
bool FormatJson(std::string_view Text, TMemoryStream& Out, uint64_t* FaultOffset = nullptr,
                std::string* Why = nullptr);

// Whether a Content-Type value names JSON: application/json or any
// "+json" type (RFC 6839), in any letter case, parameters aside.
bool IsJsonContentType(std::string_view ContentType);
