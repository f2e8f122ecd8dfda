#include "http/CurlCommand.h"

#include "platform/rtl/SysUtils.h"

#include "http/Redirect.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

bool IsDigits(std::string_view Text) {
    if (Text.empty()) return false;
    for (char C : Text)
        if (C < '0' || C > '9') return false;
    return true;
}

struct HeaderLine {
    std::string_view Name;
    std::string_view Value;
    std::string_view Line;
};

// Four decimal numbers of 0 to 255 without leading zeros.
bool IsDottedQuad(std::string_view Host) {
    int Parts = 0;
    while (true) {
        const std::size_t Dot = Host.find('.');
        const std::string_view Part = Host.substr(0, Dot);
        if (!IsDigits(Part) || Part.size() > 3 || (Part.size() > 1 && Part[0] == '0') ||
            std::stoi(std::string(Part)) > 255)
            return false;
        ++Parts;
        if (Dot == std::string_view::npos) break;
        Host.remove_prefix(Dot + 1);
    }
    return Parts == 4;
}

// Whether curl writes Authority (host[:port]) into its Host line and a
// proxy's target as it stands. It leaves out the scheme's own port and
// rewrites an IPv4 address given in another form (127.1, 0x7f.0.0.1) and
// IPv6 addresses; for those, and any host it might read otherwise, the
// command states the line itself.
bool CurlKeepsAuthority(std::string_view Authority, bool Https) {
    const std::size_t Colon = Authority.find(':');
    const std::string_view Host = Authority.substr(0, Colon);
    if (Host.empty()) return false;
    bool NumberLike = true;
    for (char C : Host) {
        const auto U = static_cast<unsigned char>(C);
        if (!std::isalnum(U) && C != '-' && C != '.') return false;
        if (!std::isxdigit(U) && C != '.' && C != 'x' && C != 'X') NumberLike = false;
    }
    if (NumberLike && !IsDottedQuad(Host)) return false;
    if (Colon == std::string_view::npos) return true;
    const std::string_view Port = Authority.substr(Colon + 1);
    return IsDigits(Port) && Port[0] != '0' && Port != (Https ? "443" : "80");
}

// Whether curl sends Path (a path and query) as the URL gives it: printable
// bytes only, no fragment; in a proxy's absolute form it leaves out an
// empty query.
bool CurlKeepsPath(std::string_view Path, bool AbsoluteForm) {
    if (!Path.starts_with('/')) return false;
    for (char C : Path) {
        const auto U = static_cast<unsigned char>(C);
        if (U <= 0x20 || U >= 0x7f || C == '#') return false;
    }
    return !(AbsoluteForm && Path.find('?') == Path.size() - 1);
}

// Path with the bytes a URL cannot hold percent-encoded, for a URL whose
// target the command gives separately.
std::string UrlPath(std::string_view Path) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string Out;
    if (!Path.starts_with('/')) Out += '/';
    for (char C : Path) {
        const auto U = static_cast<unsigned char>(C);
        if (U <= 0x20 || U >= 0x7f || C == '#') {
            Out += '%';
            Out += Hex[U >> 4];
            Out += Hex[U & 15];
        } else {
            Out += C;
        }
    }
    return Out;
}

// Whether Bytes is well-formed UTF-8 (Unicode's table 3-7), which the
// clipboard carries as it is.
bool IsUtf8(std::string_view Bytes) {
    for (std::size_t I = 0; I < Bytes.size();) {
        const auto Lead = static_cast<unsigned char>(Bytes[I]);
        if (Lead < 0x80) {
            ++I;
            continue;
        }
        // How many bytes follow the lead, and the range of the first of them.
        std::size_t Trail = 0;
        unsigned char Low = 0x80;
        unsigned char High = 0xBF;
        if (Lead >= 0xC2 && Lead <= 0xDF) {
            Trail = 1;
        } else if (Lead >= 0xE0 && Lead <= 0xEF) {
            Trail = 2;
            if (Lead == 0xE0) Low = 0xA0;
            if (Lead == 0xED) High = 0x9F;
        } else if (Lead >= 0xF0 && Lead <= 0xF4) {
            Trail = 3;
            if (Lead == 0xF0) Low = 0x90;
            if (Lead == 0xF4) High = 0x8F;
        } else {
            return false;
        }
        if (Bytes.size() - I <= Trail) return false;
        for (std::size_t K = 1; K <= Trail; ++K) {
            const auto C = static_cast<unsigned char>(Bytes[I + K]);
            if (C < (K == 1 ? Low : 0x80) || C > (K == 1 ? High : 0xBF)) return false;
        }
        I += Trail + 1;
    }
    return true;
}

// Body as a single-quoted printf format that writes exactly its bytes:
// printable ASCII as itself ("%" doubled), every other byte, and "\", "'"
// and a leading "-" (which printf would read as an option), as a
// three-digit octal escape.
std::string PrintfFormat(std::string_view Body) {
    std::string Out = "'";
    for (std::size_t I = 0; I < Body.size(); ++I) {
        const auto U = static_cast<unsigned char>(Body[I]);
        if (U == '%') {
            Out += "%%";
        } else if (U >= 0x20 && U < 0x7f && U != '\\' && U != '\'' && !(I == 0 && U == '-')) {
            Out += static_cast<char>(U);
        } else {
            Out += '\\';
            Out += static_cast<char>('0' + (U >> 6));
            Out += static_cast<char>('0' + ((U >> 3) & 7));
            Out += static_cast<char>('0' + (U & 7));
        }
    }
    return Out + "'";
}

} // namespace

std::string ShellQuote(std::string_view Argument) {
    bool Plain = !Argument.empty();
    for (char C : Argument) {
        const auto U = static_cast<unsigned char>(C);
        if (!(std::isalnum(U) || C == '-' || C == '_' || C == '.' || C == '/' || C == ':' ||
              C == '@' || C == ',' || C == '='))
            Plain = false;
    }
    if (Plain) return std::string(Argument);
    std::string Out = "'";
    for (char C : Argument) {
        if (C == '\'')
            Out += "'\\''";
        else
            Out += C;
    }
    return Out + "'";
}

std::string CurlCommand(const CurlRequest& Request) {
    std::string_view Head = Request.Head;
    std::vector<std::string_view> Lines;
    while (!Head.empty()) {
        const std::size_t End = Head.find("\r\n");
        const std::string_view Line = Head.substr(0, End);
        if (Line.empty()) break;
        Lines.push_back(Line);
        if (End == std::string_view::npos) break;
        Head.remove_prefix(End + 2);
    }
    if (Lines.empty()) return "curl";

    std::string_view Method;
    std::string_view Target;
    std::size_t FirstField = 1;
    std::vector<HeaderLine> Fields;
    // An HTTP/2 head written as text starts with its pseudo-header fields
    // (":method: GET"); its authority stands where HTTP/1.1 has its Host
    // line, and the other fields follow.
    std::string AuthorityLine;
    if (Lines.front().starts_with(':')) {
        std::string_view Authority;
        bool HasAuthority = false;
        for (FirstField = 0; FirstField < Lines.size() && Lines[FirstField].starts_with(':');
             ++FirstField) {
            const std::string_view Line = Lines[FirstField];
            const std::size_t Colon = Line.find(':', 1);
            const std::string_view Name = Line.substr(0, Colon);
            std::string_view Value =
                Colon == std::string_view::npos ? std::string_view() : Line.substr(Colon + 1);
            if (Value.starts_with(' ')) Value.remove_prefix(1);
            if (Name == ":method") Method = Value;
            if (Name == ":path") Target = Value;
            if (Name == ":authority") {
                Authority = Value;
                HasAuthority = true;
            }
        }
        if (Target.empty()) Target = "/";
        if (HasAuthority) {
            AuthorityLine = "Host: " + std::string(Authority);
            const std::string_view Line = AuthorityLine;
            Fields.push_back({Line.substr(0, 4), Line.substr(6), Line});
        }
    } else {
        const std::string_view RequestLine = Lines.front();
        const std::size_t Space1 = RequestLine.find(' ');
        const std::size_t Space2 = RequestLine.rfind(' ');
        Method = RequestLine.substr(0, Space1);
        Target = Space1 == std::string_view::npos || Space2 <= Space1
                     ? std::string_view("/")
                     : RequestLine.substr(Space1 + 1, Space2 - Space1 - 1);
    }

    for (std::size_t I = FirstField; I < Lines.size(); ++I) {
        const std::string_view Line = Lines[I];
        const std::size_t Colon = Line.find(':');
        std::string_view Value =
            Colon == std::string_view::npos ? std::string_view() : Line.substr(Colon + 1);
        while (!Value.empty() && (Value.front() == ' ' || Value.front() == '\t'))
            Value.remove_prefix(1);
        while (!Value.empty() && (Value.back() == ' ' || Value.back() == '\t'))
            Value.remove_suffix(1);
        Fields.push_back({Line.substr(0, Colon), Value, Line});
    }
    auto Count = [&](std::string_view Name) {
        std::size_t N = 0;
        for (const HeaderLine& F : Fields)
            if (SameText(F.Name, Name)) ++N;
        return N;
    };
    const bool HasBody =
        Count("Content-Length") > 0 || !Request.Body.empty() || !Request.BodyFile.empty();

    // Through a proxy without a tunnel the target is the whole URL; its
    // path and query follow the scheme and the host part.
    const bool AbsoluteForm = !Request.Proxy.empty() && !Request.Https;
    std::string_view Path = Target;
    std::string_view TargetAuthority;
    if (AbsoluteForm) {
        const std::size_t Scheme = Target.find("://");
        const std::size_t Start = Scheme == std::string_view::npos ? 0 : Scheme + 3;
        const std::size_t PathStart = std::min(Target.find('/', Start), Target.size());
        TargetAuthority = Target.substr(Start, PathStart - Start);
        Path = Target.substr(PathStart);
    }
    std::string Authority = Request.Server;
    if (Authority.empty()) {
        if (AbsoluteForm) {
            Authority = std::string(TargetAuthority);
        } else {
            for (const HeaderLine& F : Fields)
                if (SameText(F.Name, "Host")) {
                    Authority = std::string(F.Value);
                    break;
                }
        }
    }
    const bool KeepsAuthority = CurlKeepsAuthority(Authority, Request.Https);
    // The URL names where the request went; when curl would send another
    // target for it, --request-target gives the one that was sent.
    const bool KeepsTarget =
        CurlKeepsPath(Path, AbsoluteForm) &&
        (!AbsoluteForm || (KeepsAuthority && Target == "http://" + Authority + std::string(Path)));
    const std::string Url = std::string(Request.Https ? "https://" : "http://") + Authority +
                            (KeepsTarget ? std::string(Path) : UrlPath(Path));
    // curl writes the Host line from the URL itself where that gives the
    // same line in the same place, the first; otherwise -H states it, and
    // the URL still says where to connect (and, over TLS, which name the
    // certificate must carry), as it did for Ombrel.
    const bool HostFromUrl = KeepsAuthority && Count("Host") == 1 && !Fields.empty() &&
                             SameText(Fields.front().Name, "Host") &&
                             Fields.front().Value == Authority;

    const char* const Protocol = Request.Protocol == CurlProtocol::Http2 ? "--http2"
                                 : Request.Protocol == CurlProtocol::Http2PriorKnowledge
                                     ? "--http2-prior-knowledge"
                                     : "--http1.1";
    std::vector<std::string> Args = {"curl", "--globoff", Protocol, "--path-as-is"};
    if (Method == "HEAD" && !HasBody) {
        Args.push_back("--head");
    } else if ((Method != "GET" || HasBody) && (Method != "POST" || !HasBody)) {
        // A POST with a body needs no -X: curl then turns it into a GET
        // after a 301, 302 or 303, as Ombrel does.
        Args.push_back("-X");
        Args.push_back(std::string(Method));
    }
    if (!KeepsTarget) {
        Args.push_back("--request-target");
        Args.push_back(std::string(Target));
    }
    for (const HeaderLine& F : Fields) {
        // curl counts the body it sends itself.
        if (SameText(F.Name, "Content-Length")) continue;
        if (HostFromUrl && SameText(F.Name, "Host")) continue;
        Args.push_back("-H");
        // "Name:" alone would remove a line; "Name;" sends it empty.
        Args.push_back(F.Value.empty() ? std::string(F.Name) + ";" : std::string(F.Line));
    }
    // The lines curl would add of its own accord and the request did not
    // have: an empty value removes them.
    std::vector<const char*> Removed = {"User-Agent", "Accept"};
    if (!HostFromUrl) Removed.push_back("Host");
    if (HasBody) {
        Removed.push_back("Content-Type");
        Removed.push_back("Expect");
    }
    if (AbsoluteForm) Removed.push_back("Proxy-Connection");
    for (const char* Name : Removed) {
        if (Count(Name) > 0) continue;
        Args.push_back("-H");
        Args.push_back(std::string(Name) + ":");
    }
    std::string Feed;
    if (!Request.BodyFile.empty()) {
        Args.push_back("--data-binary");
        Args.push_back("@" + Request.BodyFile);
    } else if (Request.Body.find('\0') != std::string_view::npos || !IsUtf8(Request.Body)) {
        Feed = "printf " + PrintfFormat(Request.Body) + " | ";
        Args.push_back("--data-binary");
        Args.push_back("@-");
    } else if (HasBody) {
        // --data-raw sends its argument as it stands, a leading "@" included.
        Args.push_back(Request.Body.empty() ? "--data-binary" : "--data-raw");
        Args.push_back(std::string(Request.Body));
    }
    if (!Request.Proxy.empty()) {
        Args.push_back("-x");
        Args.push_back("http://" + Request.Proxy);
    }
    if (Request.Insecure) Args.push_back("-k");
    if (Request.FollowRedirects) {
        Args.push_back("-L");
        Args.push_back("--max-redirs");
        Args.push_back(std::to_string(MaxRedirects));
    }
    Args.push_back(Url);

    std::string Command = Feed;
    for (std::size_t I = 0; I < Args.size(); ++I) {
        if (I > 0) Command += ' ';
        Command += ShellQuote(Args[I]);
    }
    return Command;
}
