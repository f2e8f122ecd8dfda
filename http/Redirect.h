#pragma once
// Following a redirect (RFC 9110 section 15.4): which answers redirect,
// where their Location leads, and what the next request sends.
#include <cstdint>
#include <string>
#include <string_view>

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
