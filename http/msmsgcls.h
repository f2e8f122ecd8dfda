#pragma once
// The header list: a response's status line and header lines, one entry per
// line without its line end, with field lookup.
#include "platform/rtl/Classes.h"

#include <string>
#include <vector>

class TmsHeaders : public TStringList {
public:
    // The value of the first field called Name (with or without its ":"; the
    // letters a to z compare without regard to case), continuation lines
    // joined by single spaces; a continuation of blanks only adds nothing.
    // Values of every field but Content-Type and X-UIDL are cut to 255 bytes
    // and have their encoded words decoded, which raises EInOutError
    // "Invalid Character" for a broken "B" word. The empty text when no entry
    // matches.
    std::string GetFieldValue(std::string Name) const;
    // The values of every field called Name, in order, each matched, joined,
    // cut and decoded as GetFieldValue does with the first.
    std::vector<std::string> FieldValues(std::string Name) const;

    // The value of the first field called Name (matched as GetFieldValue
    // matches) as it came: whole, undecoded, a stray CR or NUL made a space,
    // without the blanks (space, TAB) around it, each folded continuation
    // line joined to it by one space (RFC 9112 section 5.2 replaces an
    // obs-fold by spaces). The empty text when no entry matches.
    std::string RawFieldValue(std::string Name) const;
    // Every field called Name as one list (RFC 9110 section 5.3): their raw
    // values in order, joined by ", ", empty ones left out.
    std::string RawFieldList(std::string Name) const;

private:
    // The key a name is looked up by: upper case, with its colon.
    static std::string FieldKey(std::string Name);
    // Whether entry At begins with Key.
    bool Matches(int32_t At, const std::string& Key) const;
    // The value of the field in entry At, its continuation lines joined.
    std::string JoinedValue(int32_t At) const;
    // The value of the field in entry At as RawFieldValue returns it.
    std::string RawValue(int32_t At) const;
    // The value of the field in entry At as a lookup by Key returns it: cut
    // and decoded unless Key is Content-Type or X-UIDL.
    std::string LookedUpValue(int32_t At, const std::string& Key) const;
};
