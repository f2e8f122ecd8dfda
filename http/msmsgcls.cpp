#include "http/msmsgcls.h"

#include "mime/msmime.h"
#include "platform/rtl/SysUtils.h"

std::string TmsHeaders::GetFieldValue(std::string Name) const {
    if (Count() == 0) return std::string();
    if (Name.empty() || Name.back() != ':') Name += ':';
    const std::string Key = UpperCase(Name);

    // The first entry that begins with the name and its colon; nothing is
    // skipped, so an indented entry or one with blanks before the colon does
    // not match, and neither does a longer name.
    int32_t Found = -1;
    for (int32_t I = 0; I < Count() && Found < 0; ++I)
        if (UpperCase((*this)[I]).starts_with(Key)) Found = I;
    if (Found < 0) return std::string();

    const std::string& Entry = (*this)[Found];
    std::string Value = Trim(std::string_view(Entry).substr(Entry.find(':') + 1));
    // Folded lines (RFC 9112 obsolete line folding) begin with a space or TAB.
    for (int32_t I = Found + 1; I < Count(); ++I) {
        const std::string& Next = (*this)[I];
        if (Next.empty() || (Next[0] != ' ' && Next[0] != '\t')) break;
        // A continuation of blanks only adds nothing, not even the blank
        // that would join it.
        const std::string More = Trim(Next);
        if (More.empty()) continue;
        Value += ' ';
        Value += More;
    }

    // Content-Type and X-UIDL values come back whole and undecoded.
    const std::string Field = Key.substr(0, Key.size() - 1);
    if (Field == "CONTENT-TYPE" || Field == "X-UIDL") return Value;

    std::string Decoded;
    DecodeHeaderValue(std::string_view(Value).substr(0, MimeTextLimit), Decoded);
    return Decoded;
}
