#pragma once
// A curl command line that sends the same request as one Ombrel sent: built
// from the request's bytes as they went to the socket, so that it carries
// exactly the method, target, header lines and body the server received.
#include <string>
#include <string_view>

struct CurlRequest {
    // The request head as sent: request line, header lines, empty line.
    std::string_view Head;
    // The body as sent (empty for none).
    std::string_view Body;
    // When not empty, the body is given as a reference to this file instead
    // of inline (a body loaded from a file).
    std::string BodyFile;
    // The connection was TLS (the head's target is then the path only).
    bool Https = false;
    // "host:port" of the HTTP proxy the request went through, or empty.
    std::string Proxy;
    // Certificates were not verified.
    bool Insecure = false;
};

// One line for a POSIX shell: every argument quoted so that no byte of it
// can be read as shell syntax, control bytes written as $'\xHH' escapes.
std::string CurlCommand(const CurlRequest& Request);

// Quotes one argument for a POSIX shell (bash's $'...' where it holds control
// bytes, '...' otherwise; a plain word stays as it is).
std::string ShellQuote(std::string_view Argument);
