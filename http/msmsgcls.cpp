#include "http/msmsgcls.h"

#include "mime/msmime.h"
#include "platform/rtl/SysUtils.h"

#include <string_view>

std::string TmsHeaders::FieldKey(std::string Name) {
    if (Name.empty() || Name.back() != ':') Name += ':';
    return UpperCase(Name);
}

bool TmsHeaders::Matches(int32_t At, const std::string& Key) const {
    // Compared in place, letter by letter: a lookup walks every line of a
    // head, and a head may have thousands.
    const std::string& Entry = (*this)[At];
    if (Entry.size() < Key.size()) return false;
    for (std::size_t I = 0; I < Key.size(); ++I) {
        char C = Entry[I];
        if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
        if (C != Key[I]) return false;
    }
    return true;
}

std::string TmsHeaders::JoinedValue(int32_t At) const {
    const std::string& Entry = (*this)[At];
    std::string Value = Trim(std::string_view(Entry).substr(Entry.find(':') + 1));
    // Folded lines (RFC 9112 obsolete line folding) begin with a space or TAB.
    for (int32_t I = At + 1; I < Count(); ++I) {
        const std::string& Next = (*this)[I];
        if (Next.empty() || (Next[0] != ' ' && Next[0] != '\t')) break;
        // A continuation of blanks only adds nothing, not even the blank
        // that would join it.
        const std::string More = Trim(Next);
        if (More.empty()) continue;
        Value += ' ';
        Value += More;
    }
    return Value;
}

namespace {

// A field value without the optional white space around it (RFC 9110
// section 5.5): spaces and TABs only; any other byte is the value's.
std::string_view WithoutBlanks(std::string_view Text) {
    const std::size_t First = Text.find_first_not_of(" \t");
    if (First == std::string_view::npos) return {};
    return Text.substr(First, Text.find_last_not_of(" \t") - First + 1);
}

// Text with each CR, LF and NUL made a space, as a recipient of one in a
// field value must (RFC 9110 section 5.5), then without the blanks around.
std::string WithoutBlanksAndBreaks(std::string_view Text) {
    std::string Value(Text);
    for (char& C : Value)
        if (C == '\r' || C == '\n' || C == '\0') C = ' ';
    return std::string(WithoutBlanks(Value));
}

} // namespace

std::string TmsHeaders::RawValue(int32_t At) const {
    const std::string& Entry = (*this)[At];
    std::string Value = WithoutBlanksAndBreaks(std::string_view(Entry).substr(Entry.find(':') + 1));
    // The blanks on both sides of a fold become one space; a continuation
    // of blanks only folds into the fold before it.
    for (int32_t I = At + 1; I < Count(); ++I) {
        const std::string& Next = (*this)[I];
        if (Next.empty() || (Next[0] != ' ' && Next[0] != '\t')) break;
        const std::string More = WithoutBlanksAndBreaks(Next);
        if (More.empty()) continue;
        if (!Value.empty()) Value += ' ';
        Value += More;
    }
    return Value;
}

std::string TmsHeaders::LookedUpValue(int32_t At, const std::string& Key) const {
    std::string Value = JoinedValue(At);
    // Content-Type and X-UIDL values come back whole and undecoded.
    const std::string Field = Key.substr(0, Key.size() - 1);
    if (Field == "CONTENT-TYPE" || Field == "X-UIDL") return Value;

    std::string Decoded;
    DecodeHeaderValue(std::string_view(Value).substr(0, MimeTextLimit), Decoded);
    return Decoded;
}

// An entry matches when it begins with the name and its colon; nothing is
// skipped, so an indented entry or one with blanks before the colon does not
// match, and neither does a longer name.
std::vector<std::string> TmsHeaders::FieldValues(std::string Name) const {
    const std::string Key = FieldKey(std::move(Name));
    std::vector<std::string> Values;
    for (int32_t I = 0; I < Count(); ++I)
        if (Matches(I, Key)) Values.push_back(LookedUpValue(I, Key));
    return Values;
}

std::string TmsHeaders::GetFieldValue(std::string Name) const {
    const std::string Key = FieldKey(std::move(Name));
    for (int32_t I = 0; I < Count(); ++I)
        if (Matches(I, Key)) return LookedUpValue(I, Key);
    return std::string();
}

std::string TmsHeaders::RawFieldValue(std::string Name) const {
    const std::string Key = FieldKey(std::move(Name));
    for (int32_t I = 0; I < Count(); ++I)
        if (Matches(I, Key)) return RawValue(I);
    return std::string();
}

std::string TmsHeaders::RawFieldList(std::string Name) const {
    const std::string Key = FieldKey(std::move(Name));
    std::string List;
    for (int32_t I = 0; I < Count(); ++I) {
        if (!Matches(I, Key)) continue;
        const std::string Value = RawValue(I);
        if (Value.empty()) continue;
        if (!List.empty()) List += ", ";
        List += Value;
    }
    return List;
}
