#include "http/URL.h"

#include "http/msurl.h"
#include "net/Mssocket.h"
#include "platform/rtl/SysUtils.h"

namespace {

// A scheme as URLs write it: a letter, then letters, digits, "+", "-" or
// ".", then "://". Only its length, or 0 when Text begins with none.
// ASCII only, whatever the locale.
std::size_t SchemeLength(std::string_view Text) {
    const auto Letter = [](char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); };
    if (Text.empty() || !Letter(Text[0])) return 0;
    std::size_t I = 1;
    while (I < Text.size()) {
        const char C = Text[I];
        if (!Letter(C) && !(C >= '0' && C <= '9') && C != '+' && C != '-' && C != '.') break;
        ++I;
    }
    return Text.substr(I).starts_with("://") ? I + 3 : 0;
}

// The colon before the port in a host text: after the "]" of a bracketed
// IPv6 literal, else the first one.
std::size_t PortColon(std::string_view Text) {
    return Text.starts_with('[') ? HostPortColon(Text) : Text.find(':');
}

} // namespace

TURL ParseURL(std::string_view Text) {
    TURL URL;
    URL.Text = std::string(Text);
    // A fragment belongs to the reader of the document, never to the request.
    const std::string_view Sent = Text.substr(0, Text.find('#'));
    std::size_t Start = 0;
    if (UpperCase(Sent.substr(0, 7)) == "HTTP://") {
        Start = 7;
        URL.Scheme = "http";
    } else if (UpperCase(Sent.substr(0, 8)) == "HTTPS://") {
        Start = 8;
        URL.Scheme = "https";
        URL.Secure = true;
    } else if (const std::size_t Length = SchemeLength(Sent); Length > 0) {
        URL.Scheme = LowerCase(Sent.substr(0, Length - 3));
        URL.Error = "Only http:// and https:// URLs are supported";
    }
    URL.WrittenScheme = std::string(Sent.substr(0, Start));
    const std::string_view Rest = Sent.substr(Start);

    // The host part ends at the first "/" or "?": a query may follow the
    // host directly, and its text is never part of the host.
    const std::size_t End = std::min(Rest.find_first_of("/?"), Rest.size());
    URL.HostEndsAtQuery = End < Rest.size() && Rest[End] == '?';
    URL.AfterHost = std::string(Rest.substr(End));
    if (End == Rest.size())
        URL.Path = "/";
    else if (URL.HostEndsAtQuery)
        URL.Path = "/" + URL.AfterHost;
    else
        URL.Path = URL.AfterHost;

    std::string_view HostPart = Rest.substr(0, End);
    // A user part (user:password@) is never sent anywhere, nor kept as the
    // host: the request is refused, and the host is what follows it.
    if (const auto At = HostPart.rfind('@'); At != std::string_view::npos) {
        if (URL.Error.empty()) URL.Error = "User names and passwords in URLs are not supported";
        HostPart.remove_prefix(At + 1);
    }

    // The name goes as its A-label when it holds characters outside ASCII,
    // and a port in another form of the same number ("$1F90", "08080") as
    // the decimal number, so that a proxy reads the host as it is meant.
    // An IPv6 literal comes in brackets, which the host keeps; its port
    // follows the "]".
    const bool Bracketed = HostPart.starts_with('[');
    const std::size_t Colon = PortColon(HostPart);
    const std::string_view NameText = HostPart.substr(0, Colon);
    URL.TypedHost = std::string(NameText);
    URL.Host = URL.TypedHost;
    std::string Why;
    if (Bracketed) {
        Why = BracketedHostFault(HostPart, "server");
    } else {
        // Read as a name and its port, an IPv6 address without its brackets
        // would be refused for its port; the message says where they go.
        Why = BareIPv6HostFault(HostPart, Start > 0 ? Sent.substr(0, Start) : "http://", "server");
        if (Why.empty()) {
            if (const std::optional<std::string> Ascii = AsciiHostName(NameText, "server", Why))
                URL.Host = *Ascii;
        }
    }
    if (URL.Error.empty()) URL.Error = Why.empty() ? HostNameFault(URL.Host, "server") : Why;
    URL.Authority = URL.Host;
    if (Colon != std::string_view::npos) {
        URL.PortText = std::string(HostPart.substr(Colon + 1));
        if (URL.PortText.empty()) {
            URL.Authority += ':';
        } else if (const std::optional<uint16_t> Number = URLPortNumber(URL.PortText)) {
            URL.Port = *Number;
            URL.Authority += ":" + IntToStr(*Number);
        } else {
            if (URL.Error.empty())
                URL.Error = "The port in the URL must be a number from 1 to 65535";
            // Kept as written: the request is refused anyway.
            URL.Authority += std::string(HostPart.substr(Colon));
        }
    }
    return URL;
}

std::string TURL::OriginForm() const {
    return PercentEncodedTarget(Path);
}

std::string TURL::AbsoluteForm() const {
    // A query right after the host gets the path "/" in front of it;
    // otherwise a URL without a "/" after its scheme and host part (from the
    // eighth character on) names no path yet and gets one at its end.
    const std::string Target = WrittenScheme + Authority;
    std::string Rest = AfterHost;
    if (HostEndsAtQuery)
        Rest.insert(0, "/");
    else if ((Target + Rest).find('/', 7) == std::string::npos)
        Rest += '/';
    return Target + PercentEncodedTarget(Rest);
}
