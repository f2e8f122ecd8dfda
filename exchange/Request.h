#pragma once
// One request as a value: what the user asked for, as typed (the window's
// inputs and the settings file's keys), and the request that goes out, made
// from it once by the body rules.
#include "http/mshttp.h"
#include "http/URL.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What the user typed, every part UTF-8 (the window gives the query string
// and the URL without the blanks around them; the settings file, as it
// holds them).
struct TRequestInput {
    // As typed, letter case kept; empty when none is selected.
    std::string Method;
    std::string QueryString;
    std::string URL;
    // The header lines' edit as it holds them: lines ended by LF.
    std::string HeaderText;
    // The typed body; empty while the body is a file.
    std::string BodyText;
    // The file the body comes from (file-system bytes), or empty.
    std::string BodyFile;

    // The header lines, one entry per line of the edit (blank ones too, so
    // that a message's line number is the edit's), a CR that ended a pasted
    // line left out.
    std::vector<std::string> HeaderLines() const;
    // Whether a body is given: text typed, or a file.
    bool HasBody() const { return !BodyFile.empty() || !BodyText.empty(); }
};

// Where the body of a request that sends one comes from.
enum class TBodySource {
    None,
    // The query string, as a form, for a POST without a body of its own.
    QueryForm,
    // The typed text, as UTF-8.
    Text,
    // A file, read as it is sent.
    File,
};

// A header line of the user's as a name and its value, the blanks around
// each taken off; Line is its line in the edit, counting from 1.
struct THeaderField {
    std::string Name;
    std::string Value;
    int32_t Line = 0;
    bool operator==(const THeaderField&) const = default;
};

struct TRequest {
    TRequestInput Input;
    std::string Method;
    // The URL the request goes to: the typed one, with the query string
    // added to its query unless the query string is the body.
    TURL URL;
    // The user's header lines as they go to the client (their numbers are
    // the edit's), and those among them that have a name and a value.
    std::vector<std::string> HeaderLines;
    std::vector<THeaderField> Fields;
    TBodySource Body = TBodySource::None;
    // The bytes of a QueryForm or Text body; the path of a File body is
    // Input.BodyFile.
    std::string BodyBytes;
    // What the head says of the body: none, "Content-Length: 0", or the
    // body's own length.
    TmsRequestBody Framing = TmsRequestBody::None;
    // What the request leaves out of what was typed, for the status line:
    // " (the request body is not sent with GET)", or empty.
    std::string Note;

    bool IsHead() const { return Method == "HEAD"; }
};

// The request Input asks for, by the body rules. A POST without a body of
// its own sends the query string as its form body, percent-encoded; every
// other request has the query string added to its URL's query, in front of
// a fragment. GET and HEAD send no body (a typed one is named in the Note);
// PUT and PATCH without one send an empty one; other methods send a typed
// body or file, and nothing without one. A typed JSON object or array goes
// with "Content-Type: application/json" when no header line names a type.
TRequest MakeRequest(TRequestInput Input);

// The fields of the header lines that have a colon, blank lines and the
// others left out.
std::vector<THeaderField> HeaderFields(const std::vector<std::string>& Lines);

// Whether Text is one JSON object or array (blanks around it allowed).
bool IsJsonDocument(std::string_view Text);
