/*
 * Turns a redirect answer into the parts of the next request: its URL, its method, whether the
 * body goes again, and which header lines go along. URL resolving cuts the text into views with
 * Split, settles dot segments, and joins the pieces into a new string. The header decision rests
 * on comparing two origins, each parsed and normalized by OriginOf. The functions share no state,
 * so what one hop dropped is known to the next only through the lines the caller passes in.
 */
#include "http/Redirect.h"

#include "http/msurl.h"
#include "http/Secrets.h"
#include "http/URL.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

// The result is a view into S, so S's text must outlive it. Control characters go as well as
// spaces. The casts keep bytes from 0x80 up from comparing as negative, which would trim them too.
std::string_view Trimmed(std::string_view S) {
    while (!S.empty() && static_cast<unsigned char>(S.front()) <= ' ')
        S.remove_prefix(1);
    while (!S.empty() && static_cast<unsigned char>(S.back()) <= ' ')
        S.remove_suffix(1);
    return S;
}

// Only S is folded, so Prefix must be given in lower case.
bool StartsWithNoCase(std::string_view S, std::string_view Prefix) {
    if (S.size() < Prefix.size()) return false;
    for (std::size_t I = 0; I < Prefix.size(); ++I) {
        if (std::tolower(static_cast<unsigned char>(S[I])) != Prefix[I]) return false;
    }
    return true;
}

// The parts of a URL that resolving needs (RFC 3986 section 3).
struct Parts {
    std::string_view Scheme;    // "http", as written
    std::string_view Authority; // "host:port"
    std::string_view Path;
    std::string_view Query; // with its "?", or empty
};

// Expects a scheme and its ":" in front, since the first colon ends the scheme. The parts are
// views into Url's text, which must outlive them.
Parts Split(std::string_view Url) {
    Parts P;
    if (const std::size_t Hash = Url.find('#'); Hash != std::string_view::npos)
        Url = Url.substr(0, Hash);
    const std::size_t Colon = Url.find(':');
    P.Scheme = Url.substr(0, Colon);
    Url.remove_prefix(Colon + 1);
    if (Url.substr(0, 2) == "//") {
        Url.remove_prefix(2);
        const std::size_t End = Url.find_first_of("/?");
        P.Authority = Url.substr(0, End);
        Url = End == std::string_view::npos ? std::string_view() : Url.substr(End);
    }
    const std::size_t Question = Url.find('?');
    P.Path = Url.substr(0, Question);
    if (Question != std::string_view::npos) P.Query = Url.substr(Question);
    return P;
}

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string_view Path) {
    std::vector<std::string_view> Segments;
    const bool Absolute = !Path.empty() && Path.front() == '/';
    if (Absolute) Path.remove_prefix(1);
    bool EndsInDirectory = false;
    while (true) {
        const std::size_t Slash = Path.find('/');
        const std::string_view Segment = Path.substr(0, Slash);
        EndsInDirectory = Segment == "." || Segment == "..";
        if (Segment == "..") {
            // A ".." with nothing left to remove is dropped, so "/../x" becomes "/x".
            if (!Segments.empty()) Segments.pop_back();
        } else if (Segment != ".") {
            Segments.push_back(Segment);
        }
        if (Slash == std::string_view::npos) break;
        Path.remove_prefix(Slash + 1);
        EndsInDirectory = EndsInDirectory || Path.empty();
    }
    std::string Out = Absolute ? "/" : "";
    for (std::size_t I = 0; I < Segments.size(); ++I) {
        if (I > 0) Out += '/';
        Out += Segments[I];
    }
    // A last "." or ".." names a directory: "/a/b/.." leaves only "a" and must come out as "/a/".
    // With no segments left, Out already is "/" or empty.
    if (EndsInDirectory && !Segments.empty() && !Segments.back().empty()) Out += '/';
    return Out;
}

// Whether a hop to another origin leaves out a line of this name (in lower
// case).
bool LeftOutElsewhere(const std::string& Name, bool ToProxy) {
    // Decided before IsSecretName is asked, or ToProxy would have no effect on a name that
    // function matches.
    if (Name == "proxy-authorization") return !ToProxy;
    return Name == "host" || IsSecretName(Name);
}

} // namespace

bool IsRedirectStatus(int32_t Status) {
    return Status == 301 || Status == 302 || Status == 303 || Status == 307 || Status == 308;
}

std::string ResolveLocation(std::string_view Base, std::string_view Location, std::string& Error) {
    // Clears a message left from an earlier call, since callers tell failure by Error and the
    // empty result.
    Error.clear();
    Location = Trimmed(Location);
    if (Location.empty()) {
        Error = "The redirect's Location is empty";
        return {};
    }
    // A scheme is letters, digits, "+", "-" and "." before the first ":",
    // starting with a letter (RFC 3986 section 3.1).
    std::size_t SchemeEnd = 0;
    while (SchemeEnd < Location.size() &&
           (std::isalnum(static_cast<unsigned char>(Location[SchemeEnd])) ||
            Location[SchemeEnd] == '+' || Location[SchemeEnd] == '-' || Location[SchemeEnd] == '.'))
        ++SchemeEnd;
    // "/a:b" has no scheme, as the scan stops at "/". "localhost:8080/x" does have one,
    // "localhost", and is refused below.
    const bool HasScheme = SchemeEnd > 0 && SchemeEnd < Location.size() &&
                           Location[SchemeEnd] == ':' &&
                           std::isalpha(static_cast<unsigned char>(Location[0]));
    if (HasScheme) {
        if (!StartsWithNoCase(Location, "http:") && !StartsWithNoCase(Location, "https:")) {
            Error = "The redirect leads to another scheme: " + std::string(Location);
            return {};
        }
        const Parts L = Split(Location);
        // "http:path" without "//" is relative to the base in RFC 3986's
        // non-strict reading; a URL with its own authority stands as it is.
        if (!L.Authority.empty() || L.Path.substr(0, 1) == "/")
            return std::string(L.Scheme) + "://" + std::string(L.Authority) +
                   RemoveDotSegments(L.Path.empty() ? "/" : L.Path) + std::string(L.Query);
        Location.remove_prefix(SchemeEnd + 1);
    }

    // A URL typed without a scheme is an http:// one.
    std::string WithScheme;
    // WithScheme is declared outside the block because Base, and then B's parts, point into it
    // until the return.
    if (Base.find("://") == std::string_view::npos) {
        WithScheme = "http://" + std::string(Base);
        Base = WithScheme;
    }
    const Parts B = Split(Base);
    const std::string Origin = std::string(B.Scheme) + "://";
    // The reference read with the base's scheme in front; L's parts point
    // into it.
    const std::string Reference = std::string(B.Scheme) + ":" + std::string(Location);
    // With the scheme in front, Split's first colon is the right one; "/x?t=1:2" alone would be
    // cut inside its query.
    const Parts L = Split(Reference);
    if (Location.substr(0, 2) == "//") {
        return Origin + std::string(L.Authority) +
               RemoveDotSegments(L.Path.empty() ? "/" : L.Path) + std::string(L.Query);
    }
    std::string Path;
    std::string_view Query = L.Query;
    // "?q=2" keeps the base's path and replaces its query; a lone "#top" keeps both.
    if (L.Path.empty()) {
        Path = std::string(B.Path);
        if (Query.empty()) Query = B.Query;
    } else if (L.Path.front() == '/') {
        Path = RemoveDotSegments(L.Path);
    } else {
        // Merge with the base path's directory (RFC 3986 section 5.2.3).
        const std::string_view BasePath = B.Path.empty() ? "/" : B.Path;
        // The directory runs through the last "/": base "/a/b" with "../c" merges to "/a/../c",
        // which becomes "/c".
        Path = RemoveDotSegments(std::string(BasePath.substr(0, BasePath.rfind('/') + 1)) +
                                 std::string(L.Path));
    }
    if (Path.empty()) Path = "/";
    return Origin + std::string(B.Authority) + Path + std::string(Query);
}

std::string RedirectMethod(int32_t Status, std::string_view Method) {
    if (Status == 303 && Method != "HEAD") return "GET";
    if ((Status == 301 || Status == 302) && Method == "POST") return "GET";
    return std::string(Method);
}

bool RedirectKeepsBody(int32_t Status) {
    return Status == 307 || Status == 308;
}

TOrigin OriginOf(std::string_view URL) {
    const TURL Parsed = ParseURL(Trimmed(URL));
    TOrigin Origin;
    Origin.Scheme = Parsed.Scheme.empty() ? "http" : Parsed.Scheme;
    Origin.Host = LowerCase(Parsed.Host);
    if (Parsed.PortText.empty())
        Origin.Port = Origin.Scheme == "https" ? 443 : 80;
    else
        Origin.Port = Parsed.Port.value_or(0);
    return Origin;
}

std::string OriginChange(std::string_view From, std::string_view To) {
    const TOrigin A = OriginOf(From);
    const TOrigin B = OriginOf(To);
    if (A.Host != B.Host) return "host";
    if (A.Scheme != B.Scheme) return "scheme";
    if (A.Port != B.Port) return "port";
    return {};
}

bool LeavesHttps(std::string_view From, std::string_view To) {
    return OriginOf(From).Scheme == "https" && OriginOf(To).Scheme == "http";
}

THopHeaderLines HeaderLinesForHop(const std::vector<std::string>& Lines, std::string_view First,
                                  std::string_view Next, bool ToProxy) {
    THopHeaderLines Hop;
    const std::string Change = OriginChange(First, Next);
    if (Change.empty()) {
        Hop.Lines = Lines;
        return Hop;
    }
    for (const std::string& Line : Lines) {
        const std::string_view Text = Trimmed(Line);
        const std::size_t Colon = Text.find(':');
        const std::string_view Name = Text.substr(0, Colon);
        // A line without a colon has no name to judge and is kept.
        if (Colon == std::string_view::npos || !LeftOutElsewhere(LowerCase(Name), ToProxy)) {
            Hop.Lines.push_back(Line);
            continue;
        }
        const std::string Key = LowerCase(Name);
        // Names are compared in lower case, so "Cookie" and "cookie" are listed once, though both
        // lines are dropped.
        if (std::none_of(Hop.LeftOut.begin(), Hop.LeftOut.end(),
                         [&](const std::string& Each) { return LowerCase(Each) == Key; }))
            Hop.LeftOut.emplace_back(Name);
    }
    for (const std::string& Name : Hop.LeftOut)
        Hop.Note += (Hop.Note.empty() ? "" : ", ") + Name;
    if (!Hop.Note.empty()) Hop.Note += " left out: the redirect goes to another " + Change;
    return Hop;
}
