/*
 * Decides whether a body, or its Content-Type value, names or implies UTF-8: true, false for
 * another charset, nothing when there is no sign. BodyCharset weighs a byte order mark, then an
 * XML declaration, then HTML meta tags, and the first answer wins. DeclaresUtf8 works from the
 * header value alone.
 */
#include "app/CharsetSniff.h"

#include "platform/rtl/SysUtils.h"

#include <string>

namespace {

// How far a document's own declaration is looked for, as browsers do for
// HTML's <meta charset>.
constexpr std::size_t kPrescan = kCharsetPrescan;

// Only ASCII letters change, so the other bytes of the body stay as they came.
std::string Lowered(std::string_view Text) {
    std::string Out(Text);
    for (char& C : Out)
        if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
    return Out;
}

bool IsSpace(char C) {
    return C == ' ' || C == '\t' || C == '\r' || C == '\n' || C == '\f';
}

// The value after "Key" and "=", unquoted: `charset="utf-8"` gives utf-8.
std::string ValueAfter(std::string_view Text, std::size_t At) {
    // At stands just past the key. A key with no "=" after it gives an empty value, which
    // IsUtf8Name takes as no charset named.
    while (At < Text.size() && IsSpace(Text[At]))
        ++At;
    if (At >= Text.size() || Text[At] != '=') return {};
    ++At;
    while (At < Text.size() && IsSpace(Text[At]))
        ++At;
    char Quote = 0;
    if (At < Text.size() && (Text[At] == '"' || Text[At] == '\'')) Quote = Text[At++];
    std::string Value;
    while (At < Text.size()) {
        const char C = Text[At++];
        // An opening quote is ended only by its twin. An unquoted value ends at either quote as
        // well: in content="text/html; charset=utf-8" it stops at the quote that closes content.
        if (Quote ? C == Quote : (IsSpace(C) || C == ';' || C == '>' || C == '"' || C == '\''))
            break;
        Value += C;
    }
    return Value;
}

std::optional<bool> IsUtf8Name(const std::string& Name) {
    if (Name.empty()) return std::nullopt;
    return Name == "utf-8" || Name == "utf8";
}

// <meta charset=...> or <meta http-equiv="Content-Type" content="...;
// charset=...">: the first meta tag that names a charset.
std::optional<bool> MetaCharset(const std::string& Head) {
    for (std::size_t At = Head.find("<meta"); At != std::string::npos;
         At = Head.find("<meta", At + 5)) {
        const std::size_t End = Head.find('>', At);
        const std::string_view Tag =
            std::string_view(Head).substr(At, End == std::string::npos ? End : End - At);
        const std::size_t Charset = Tag.find("charset");
        if (Charset == std::string_view::npos) continue;
        // A tag that has the word charset but no value does not end the search.
        if (const auto Utf8 = IsUtf8Name(ValueAfter(Tag, Charset + 7))) return Utf8;
    }
    return std::nullopt;
}

} // namespace

TBodyCharset BodyCharset(std::string_view Body, std::string_view ContentType) {
    TBodyCharset Found;
    if (Body.substr(0, 3) == "\xEF\xBB\xBF") {
        Found.Bom = true;
        Found.Utf8 = true;
        return Found;
    }
    const std::string Type = Lowered(ContentType.substr(0, ContentType.find(';')));
    const std::string Head = Lowered(Body.substr(0, kPrescan));
    const bool Xml = Type.find("xml") != std::string::npos || Head.rfind("<?xml", 0) == 0;
    const bool Html = Type.find("html") != std::string::npos || Type.empty();
    if (Head.rfind("<?xml", 0) == 0) {
        // Cut at "?>" so that the word encoding further down the document is not read as the
        // declaration's. Without "?>" find gives npos, the largest value, and min takes the whole
        // head.
        const std::string_view Declaration =
            std::string_view(Head).substr(0, std::min(Head.find("?>"), Head.size()));
        const std::size_t Encoding = Declaration.find("encoding");
        Found.Utf8 = Encoding == std::string_view::npos
                         ? std::optional<bool>(true)
                         : IsUtf8Name(ValueAfter(Declaration, Encoding + 8));
        if (Found.Utf8) return Found;
    }
    // application/xhtml+xml contains both xml and html, so its meta tags are read before the XML
    // default applies.
    if (Html) Found.Utf8 = MetaCharset(Head);
    // XML that declares nothing is UTF-8.
    if (!Found.Utf8 && Xml) Found.Utf8 = true;
    return Found;
}

std::optional<bool> DeclaresUtf8(const std::string& ContentType) {
    const std::string Value = LowerCase(ContentType);
    const auto At = Value.find("charset=");
    if (At == std::string::npos) {
        const std::string Type = Trim(std::string_view(Value).substr(0, Value.find(';')));
        if (Type == "application/json" ||
            (Type.ends_with("+json") && Type.find('/') != std::string::npos))
            return true;
        return std::nullopt;
    }
    std::string Name = Value.substr(At + 8);
    // charset="utf-8"; x=1 is cut at the semicolon, and the quotes left around utf-8 come off
    // next.
    Name = Name.substr(0, Name.find_first_of("; \t"));
    if (Name.size() >= 2 && Name.front() == '"' && Name.back() == '"')
        Name = Name.substr(1, Name.size() - 2);
    if (Name.empty()) return std::nullopt;
    return Name == "utf-8" || Name == "utf8";
}
