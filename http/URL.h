#pragma once
// A URL as the HTTP client reads it, parsed once: its scheme, the host as
// typed and as it is sent, the port, and the request target, the fragment
// dropped. The client, the redirect follower and the exchange all take
// their parts from this one reading.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct TURL {
    // The URL as given, a fragment included.
    std::string Text;
    // "http" or "https" in lower case; the scheme as written, in lower
    // case, for another one; empty when the URL names none (it is then an
    // http:// URL).
    std::string Scheme;
    bool Secure = false;
    // The host as typed: after the scheme and any user part, before the
    // port (an IPv6 literal with its brackets).
    std::string TypedHost;
    // The host as sent and looked up: a name outside ASCII as its IDNA
    // A-label, any other as typed.
    std::string Host;
    // The port as written after the host's ":", empty when there is none;
    // and the port it names, when it names a number from 1 to 65535.
    std::string PortText;
    std::optional<uint16_t> Port;
    // The host and port as a proxy is told them: Host, then the port as a
    // decimal number ("$1F90" as 8080), a ":" without a port as written, and
    // a port that is no number as written.
    std::string Authority;
    // The request path and query as written, "/" put in front where it
    // lacks one, without the fragment: a target's origin form before its
    // percent-encoding.
    std::string Path;
    // Why the URL cannot be requested, or empty: another scheme, a user
    // part, a port that is no number from 1 to 65535, a host that a request
    // cannot carry. The first of them, in that order.
    std::string Error;

    // 80, or 443 for https.
    uint16_t DefaultPort() const { return Secure ? 443 : 80; }
    uint16_t EffectivePort() const { return Port.value_or(DefaultPort()); }
    // The request target sent to the origin (or through a tunnel): Path,
    // its path and query percent-encoded by their rules (see msurl.h).
    std::string OriginForm() const;
    // The request target sent to a proxy: the URL as written with the host
    // as sent (Authority) and without the fragment, "/" put where it names
    // no path, percent-encoded as OriginForm is.
    std::string AbsoluteForm() const;

private:
    friend TURL ParseURL(std::string_view Text);
    // The scheme as written with its "://" (empty for none), and what
    // follows the host part up to the fragment, as written.
    std::string WrittenScheme;
    std::string AfterHost;
    bool HostEndsAtQuery = false;
};

// Reads Text as the HTTP client does: a fragment ("#" and what follows) is
// no part of the request; a leading "HTTP://" or "HTTPS://" in any letter
// case names the scheme (another scheme is an Error); the host part ends at
// the first "/" or "?" after it; a user part (up to the last "@") is an
// Error and the host is what follows it; the port is read by the
// text-to-integer rule. Raises nothing.
TURL ParseURL(std::string_view Text);
