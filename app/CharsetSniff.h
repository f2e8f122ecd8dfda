#pragma once
// What a body says of its own encoding where the Content-Type says nothing:
// a byte order mark, an HTML <meta charset> (or http-equiv Content-Type)
// within its first 1024 bytes, or an XML declaration's encoding (XML
// without one is UTF-8). The document pane reads it to choose its view.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// How far into a body BodyCharset looks: what it finds in a body's first
// kCharsetPrescan bytes is what it finds in the whole body.
constexpr std::size_t kCharsetPrescan = 1024;

struct TBodyCharset {
    // A UTF-8 byte order mark starts the body: it decides over any header.
    bool Bom = false;
    // Whether the body names UTF-8 (true) or another charset (false);
    // nothing when it names none.
    std::optional<bool> Utf8;
};

TBodyCharset BodyCharset(std::string_view Body, std::string_view ContentType);

// Whether a Content-Type value names UTF-8 as its charset: nothing when it
// names no charset. JSON without a charset is UTF-8 (RFC 8259), and so is
// every "+json" type.
std::optional<bool> DeclaresUtf8(const std::string& ContentType);
