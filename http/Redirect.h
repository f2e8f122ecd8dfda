#pragma once
// Following a redirect (RFC 9110 section 15.4): which answers redirect,
// where their Location leads, and what the next request sends.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// At most this many redirects are followed for one Go; the next is refused.
constexpr int32_t MaxRedirects = 10;

// 301, 302, 303, 307 and 308: the answers a Location is followed for.
bool IsRedirectStatus(int32_t Status);

// Where a Location leads from the URL of the request that got it: an
// absolute http:// or https:// URL as it stands, anything else resolved
// against Base by RFC 3986 section 5 (dot segments removed, the fragment
// dropped). Empty with Error set for a Location that leads nowhere Ombrel
// can go (another scheme, an empty one).
std::string ResolveLocation(std::string_view Base, std::string_view Location, std::string& Error);

// The method of the next hop: 303 turns every method but HEAD into GET, as
// 301 and 302 do for POST; 307 and 308 repeat it.
std::string RedirectMethod(int32_t Status, std::string_view Method);
// Whether the next hop sends the request's body again (307 and 308 only).
bool RedirectKeepsBody(int32_t Status);

// The origin of an http:// or https:// URL (RFC 6454 section 4): the scheme
// and the host in lower case (a name outside ASCII as its IDNA A-label), and
// the port, the scheme's own (80, 443) when the URL names none. A URL
// without a scheme is an http:// one. A port that is no number reads as 0.
struct TOrigin {
    std::string Scheme;
    std::string Host;
    uint16_t Port = 0;
    bool operator==(const TOrigin&) const = default;
};
TOrigin OriginOf(std::string_view URL);

// What of To's origin differs from From's, as a message names it: "host",
// else "scheme", else "port"; empty for the same origin.
std::string OriginChange(std::string_view From, std::string_view To);

// Whether a hop from From to To goes from https:// down to http://.
bool LeavesHttps(std::string_view From, std::string_view To);

// The user's header lines ("Name: value") for the hop to Next of a Go that
// began at First, and what the hop leaves out of them.
struct THopHeaderLines {
    std::vector<std::string> Lines;
    // The names of the lines left out, each once, as first written.
    std::vector<std::string> LeftOut;
    // "Authorization, Cookie left out: the redirect goes to another host";
    // empty when nothing was left out.
    std::string Note;
};
// A hop to another origin than First's leaves out the lines that carry
// credentials (Authorization, Proxy-Authorization, Cookie, and names holding
// token, secret, key, pass, auth, session, credential or csrf) and a Host
// line, which names First's host; one to First's origin keeps every line.
// Proxy-Authorization stays when ToProxy: an http:// request through a proxy
// sends its head to the proxy, which is the same for every hop. The runner
// hands each hop the lines the one before it kept, so that a line once left
// out stays out, also when a later hop comes back to First's origin.
THopHeaderLines HeaderLinesForHop(const std::vector<std::string>& Lines, std::string_view First,
                                  std::string_view Next, bool ToProxy);
