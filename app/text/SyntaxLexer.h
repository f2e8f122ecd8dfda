#pragma once
// What each byte of a JSON, XML or HTML text is, for the document pane's
// colours: a key, a string, a tag, a comment, ... Lexing is over bytes, a
// line at a time; every view reads the bytes below 0x80 as ASCII, so the
// delimiters are the same in each, and a character takes the role of its
// first byte. Text that is not what its type says gets roles by the same
// rules and never stops the lexer: at worst some of it is drawn plain.
//
// A JSON line is lexed on its own, because a JSON string cannot hold a line
// break. Markup carries a state from line to line (a comment, a CDATA
// section, a tag or a quoted attribute value may go on over lines), which
// SyntaxColours keeps at marks over the text.
#include <cstdint>
#include <string_view>

// What a byte is drawn as. Punctuation, blanks and content are Plain.
enum class TSyntaxRole : uint8_t {
    Plain,
    Key,
    String,
    Number,
    Literal,
    Tag,
    AttributeName,
    AttributeValue,
    Comment,
    Entity,
};
inline constexpr int kSyntaxRoleCount = 10;
static_assert(static_cast<int>(TSyntaxRole::Entity) + 1 == kSyntaxRoleCount);

enum class TSyntaxLanguage : uint8_t { None, Json, Xml, Html };

// Roles of the bytes [From, To) of a line, Roles[0] being byte From's;
// bytes of other roles are left as they are (Plain, as the caller filled
// them).
struct TRoleSpan {
    int64_t From;
    int64_t To;
    TSyntaxRole* Roles;
};

// The JSON roles of Line's bytes that Out covers. After is the text that
// follows the line (its line end first), where a string's ":" may still
// come that makes it a key. Lexing stops soon after Out.To, so a long line
// costs what is asked of it.
void ColourJsonLine(std::string_view Line, std::string_view After, TRoleSpan Out);

// Where markup lexing is at the start of a line: in text, in a tag, in a
// comment, ... The state of the first line is 0.
using TMarkupState = uint16_t;

// The markup roles of Line's bytes that Out covers, the line starting in
// State. Html adds HTML's raw text elements: the content of script and
// style is not markup.
void ColourMarkupLine(std::string_view Line, TMarkupState State, bool Html, TRoleSpan Out);

// How far markup lexing has come in a line, and its state there.
struct TMarkupScan {
    TMarkupState State = 0;
    int64_t At = 0;
};

// Lexes Line on from From until Stop, or a little past it where a token
// begun before Stop ends there. Lexing a line in parts, each from where the
// one before left off, ends in the state that lexing it whole ends in.
TMarkupScan ScanMarkup(std::string_view Line, TMarkupScan From, int64_t Stop, bool Html);
