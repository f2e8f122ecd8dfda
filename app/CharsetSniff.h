#pragma once
// What a body says of its own encoding where the Content-Type says nothing:
// a byte order mark, an HTML <meta charset> (or http-equiv Content-Type)
// within its first 1024 bytes, or an XML declaration's encoding (XML
// without one is UTF-8). The document pane reads it to choose its view.
#include <optional>
#include <string_view>

struct TBodyCharset {
    // A UTF-8 byte order mark starts the body: it decides over any header.
    bool Bom = false;
    // Whether the body names UTF-8 (true) or another charset (false);
    // nothing when it names none.
    std::optional<bool> Utf8;
};

TBodyCharset BodyCharset(std::string_view Body, std::string_view ContentType);
