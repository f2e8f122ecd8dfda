#pragma once
// A curl command line that sends the same request as one Ombrel sent: built
// from the request head as the client composed it (the bytes that went to
// the socket, or would have gone when the connection failed), so that it
// carries exactly the method, target, header lines and body the server
// received, and from where the request went.
#include <string>
#include <string_view>

// The protocol the command has curl speak: HTTP/1.1 (--http1.1), HTTP/2
// agreed by ALPN over TLS (--http2), or HTTP/2 from the first byte over a
// plain connection (--http2-prior-knowledge).
enum class CurlProtocol { Http11, Http2, Http2PriorKnowledge };

struct CurlRequest {
    // The request head: request line, header lines, empty line; or an
    // HTTP/2 head as text, its pseudo-header fields (":method: GET",
    // ":path: /", ":authority: host") first.
    std::string_view Head;
    // The body (empty for none; a Content-Length line in the head says that
    // there is one, an empty one perhaps).
    std::string_view Body;
    // When not empty, the body is given as a reference to this file instead
    // of inline (a body loaded from a file).
    std::string BodyFile;
    // The connection was TLS (the head's target is then the path only).
    bool Https = false;
    // The server the request went to as a URL names it: the host (an IPv6
    // address in brackets), and ":port" unless the port is the scheme's
    // own. Through a proxy, the origin behind it. Empty: the Host line's.
    std::string Server;
    // "host:port" of the HTTP proxy the request went through (an IPv6
    // address in brackets), or empty.
    std::string Proxy;
    // Certificates were not verified.
    bool Insecure = false;
    // Redirects were followed: curl follows them too, as many as Ombrel
    // would.
    bool FollowRedirects = false;
    CurlProtocol Protocol = CurlProtocol::Http11;
};

// One line that sh (dash) and bash read alike, every argument quoted by
// ShellQuote. The head's lines go as -H in their order, so that curl sends
// them as they were; curl's own lines the request did not have are
// switched off. Two things curl decides itself: it writes Content-Length
// (after the other lines) from the body it sends, and an empty value goes
// as "Name:" without the blank after the colon. A body holding a NUL byte,
// or bytes that are no UTF-8 text, is fed to curl by a printf of octal
// escapes, since no shell argument can carry a NUL.
std::string CurlCommand(const CurlRequest& Request);

// Quotes one argument for any POSIX shell: a word of letters, digits and
// -_./:@,= stays as it is, anything else goes between single quotes, a
// quote inside as '\''. Every other byte, a line break or control byte
// too, stands for itself inside them. Argument holds no NUL byte, which no
// shell argument can carry.
std::string ShellQuote(std::string_view Argument);
