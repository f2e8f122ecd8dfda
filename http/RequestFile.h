#pragma once
// Request files as editors' HTTP clients keep them (.http, .rest): requests
// parted by "###" lines, each a request line ("METHOD URL HTTP/1.1", the
// method and the version may be left out), header lines, an empty line and
// the body up to the next "###". Text is kept as typed: {{variables}} stay
// as they are, and "< ./path" as the body only names the file to send.
// What is written reads back as the same requests.
#include "platform/rtl/SysUtils.h"

#include <string>
#include <string_view>
#include <vector>

// A file that does not read as requests, or a request that would not read
// back as it is; the message names the line, or the request.
class ERequestFileError : public Exception {
public:
    using Exception::Exception;
};

// Every field has an initializer, so that a request may be written with
// designated initializers that name only the fields it sets.
struct TFileRequest {
    // The text after "###" on the line before the request, blanks around
    // it taken away; empty for none.
    std::string Title{};
    // "# @name X" (or "// @name X") before the request line; empty for none.
    std::string Name{};
    // As written; empty when the line leaves it out, which means GET.
    std::string Method{};
    // As written. Lines after the request line that start with blanks and
    // then "?" or "&" continue its query, and are joined to it.
    std::string URL{};
    // "HTTP/1.1" as written, or empty when the line leaves it out.
    std::string Version{};
    // "Name: value", each as written without the blanks around it.
    std::vector<std::string> HeaderLines{};
    // The lines after the empty line, joined by LF, without the blank lines
    // at their end; empty for none.
    std::string Body{};
    // The path of "< path", the body's only line; empty for none.
    std::string BodyFile{};

    const std::string& MethodOrGet() const;
    bool operator==(const TFileRequest&) const = default;
};

// "@name = value" between the requests.
struct TFileVariable {
    std::string Name{};
    std::string Value{};
    bool operator==(const TFileVariable&) const = default;
};

struct TRequestFile {
    std::vector<TFileVariable> Variables;
    std::vector<TFileRequest> Requests;
    bool operator==(const TRequestFile&) const = default;
};

// Reads Text (UTF-8; LF or CR LF line ends; a byte order mark is skipped).
// Lines starting with "#" or "//" before a request line, and among the
// header lines, are comments. Raises ERequestFileError naming the line for
// a request with no request line, a request line that is none, a header
// line without a colon, and a variable line that is none.
TRequestFile ReadRequestFile(std::string_view Text);

// The file as it would be typed: the variables, then each request (its
// "###" line, "# @name", the request line, the header lines and, after an
// empty line, the body), an empty line between requests; LF line ends.
// Raises ERequestFileError, naming the request and the part, for a request
// that would read back otherwise (a line break in a line, a body line
// starting with "###", a body ending with a blank line, blanks around a
// title or a header line, ...).
std::string WriteRequestFile(const TRequestFile& File);
