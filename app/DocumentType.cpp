/*
 * Turns a Content-Type header value and a byte count into the few words that name a document. The
 * type is first cut at its parameters, trimmed and lower-cased. DocumentDescription then asks
 * DocumentSyntax for the JSON, HTML and XML kinds, tries a few text types by exact name, and falls
 * back to the type itself with the figure from ReadableSize.
 */
#include "app/DocumentType.h"

#include "platform/rtl/SysUtils.h"

#include <cstdio>

namespace {

std::string Lowered(std::string_view Text) {
    std::string Out;
    for (const char C : Text)
        Out += C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
    return Out;
}

bool EndsWith(std::string_view S, std::string_view End) {
    return S.size() >= End.size() && S.substr(S.size() - End.size()) == End;
}

} // namespace

std::string ReadableSize(int64_t Size, bool Short) {
    if (Size < 1000) return std::to_string(Size) + (Short ? " B" : Size == 1 ? " byte" : " bytes");
    const char* Units[] = {"KB", "MB", "GB", "TB"};
    double Value = static_cast<double>(Size) / 1000;
    std::size_t Unit = 0;
    while (Value >= 999.95 && Unit + 1 < std::size(Units)) {
        Value /= 1000;
        ++Unit;
    }
    char Text[32];
    // From 9.95 on the decimal goes, since rounding to one decimal could give "10.0": 1234 bytes
    // become "1.2 KB", 9960 become "10 KB".
    std::snprintf(Text, sizeof Text, Value < 9.95 ? "%.1f %s" : "%.0f %s", Value, Units[Unit]);
    return Text;
}

TSyntaxLanguage DocumentSyntax(std::string_view ContentType) {
    const std::string Type = Lowered(BlankTrimmed(ContentType.substr(0, ContentType.find(';'))));
    if (Type == "application/json" || EndsWith(Type, "+json")) return TSyntaxLanguage::Json;
    // Tested before the +xml suffix, which application/xhtml+xml also ends with and which would
    // make it Xml.
    if (Type == "text/html" || Type == "application/xhtml+xml") return TSyntaxLanguage::Html;
    if (Type == "application/xml" || Type == "text/xml" || EndsWith(Type, "+xml"))
        return TSyntaxLanguage::Xml;
    return TSyntaxLanguage::None;
}

std::string DocumentDescription(std::string_view ContentType, int64_t Size) {
    const std::string Type = Lowered(BlankTrimmed(ContentType.substr(0, ContentType.find(';'))));
    // A value with parameters only, such as "; charset=utf-8", ends up here too.
    if (Type.empty()) return "Document of no given type, " + ReadableSize(Size);
    switch (DocumentSyntax(Type)) {
    case TSyntaxLanguage::Json:
        return "JSON document";
    case TSyntaxLanguage::Html:
        return "HTML document";
    case TSyntaxLanguage::Xml:
        return "XML document";
    case TSyntaxLanguage::None:
        break;
    }
    if (Type == "text/plain") return "Plain text";
    if (Type == "text/css") return "CSS style sheet";
    if (Type == "text/javascript" || Type == "application/javascript") return "JavaScript";
    return Type + ", " + ReadableSize(Size);
}
