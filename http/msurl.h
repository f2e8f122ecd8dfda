#pragma once
// The text rules of URLs as the HTTP client sends them: percent-encoding of
// a request target's path and query (and of a form body, which is a query),
// the port after a host, and host names that a Host line and a name lookup
// can carry, names outside ASCII going as their IDNA A-labels (libidn2,
// IDNA2008 with the UTS #46 mapping, non-transitional, as browsers do).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The path of a request target with every byte that may not stand in a path
// as %XX: controls, blank, '"', '#', '<', '>', '?', '`', '{', '}', DEL and
// every byte above it (so UTF-8 "é" goes as %C3%A9). "%" goes as it is, so
// a path typed already encoded stays as typed.
std::string PercentEncodedPath(std::string_view Path);

// The same for a query (the text after "?") and a form body: controls,
// blank, '"', '#', '\'', '<', '>', DEL and above. "&", "=", "+" and "%" go
// as typed.
std::string PercentEncodedQuery(std::string_view Query);

// A path that may hold a "?" and a query after it, each part by its rule.
std::string PercentEncodedTarget(std::string_view PathAndQuery);

// The port text after a host's ":" read by the text-to-integer rule
// ("$1F90", "+8080" and "08080" are 8080); a number from 1 to 65535 gives
// it, anything else nothing.
std::optional<uint16_t> URLPortNumber(std::string_view Text);

// Whether Text holds a byte outside ASCII.
bool HasNonAscii(std::string_view Text);

// The host name to send and look up: an ASCII name as it is, a name with
// characters outside ASCII (UTF-8) as its IDNA A-label ("bücher.example"
// gives "xn--bcher-kva.example"). Nothing when it has none (a character
// IDNA disallows, bytes that are not UTF-8, a NUL); Why then holds the
// message, which names the host and its Role ("server", "proxy").
std::optional<std::string> AsciiHostName(std::string_view Name, std::string_view Role,
                                         std::string& Why);

// Why a host name cannot be carried by a Host line or a name lookup: a
// blank, a control byte, a NUL, "/", "\", "@", a character outside ASCII
// (AsciiHostName's A-label goes instead), or more than 253 bytes. Empty
// when it can; the message names the host and its Role.
std::string HostNameFault(std::string_view Name, std::string_view Role);

// A host name as a message shows it: controls as \xNN, a long one cut with
// "..." after its first 64 bytes.
std::string QuotedHostName(std::string_view Name);

// The longest host name a name lookup takes.
constexpr std::size_t MaxHostNameBytes = 253;

// Whether Text is an IPv6 address in its text form (RFC 4291: up to eight
// groups of one to four hex digits, one "::" for a run of zero groups, an
// IPv4 address as the last two), without brackets or a zone.
bool IsIPv6Literal(std::string_view Text);

// Why a host written in brackets is not an IPv6 literal followed by
// nothing or a ":" and its port; empty when it is. Role names the host
// ("server", "proxy").
std::string BracketedHostFault(std::string_view Text, std::string_view Role);

// Why Address (without brackets) is not an IPv6 literal: one with a zone
// ("fe80::1%eth0"), which is not supported, or no address at all; empty
// when it is one. The message names the host as Shown and its Role.
std::string IPv6LiteralFault(std::string_view Address, std::string_view Shown,
                             std::string_view Role);

// Why the host part of a URL (what stands between the scheme and the path)
// cannot be an IPv6 address written without its brackets: the message says
// where they go, as in Scheme ("http://") followed by the bracketed
// address. Empty for any other host part, which the other rules judge.
std::string BareIPv6HostFault(std::string_view HostPart, std::string_view Scheme,
                              std::string_view Role);
