#pragma once
// The header list: a response's status line and header lines, one entry per
// line without its line end, with field lookup.
#include "platform/rtl/Classes.h"

#include <string>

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
};
