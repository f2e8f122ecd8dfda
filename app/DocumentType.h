#pragma once
// What the document pane tells a screen reader it holds: the kind of
// document a response's Content-Type names ("JSON document"), or, for a
// type without a kind of its own, the type and the body's size ("image/png,
// 12 KB").
#include "app/text/SyntaxLexer.h"

#include <cstdint>
#include <string>
#include <string_view>

std::string DocumentDescription(std::string_view ContentType, int64_t Size);

// The language a Content-Type's documents are coloured in: JSON for
// application/json and any +json type, HTML for text/html and
// application/xhtml+xml, XML for application/xml, text/xml and any +xml
// type; None for the others.
TSyntaxLanguage DocumentSyntax(std::string_view ContentType);

// A size in bytes as people read it: "512 bytes" ("512 B" when Short),
// "1.2 KB", "12 KB", "4.2 MB", "200 MB" (powers of 1000).
std::string ReadableSize(int64_t Size, bool Short = false);
