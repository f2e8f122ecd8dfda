/*
 * Works out the next request after a redirect answer: whether the status redirects, the absolute
 * URL its Location means, the method and whether the body goes along. ResolveLocation does most of
 * the work: it trims the Location, rejects schemes other than http and https, then splits it and
 * the base with Split and joins the pieces, cleaning new paths with RemoveDotSegments. The split
 * parts are views, so the strings they were cut from must outlive them. No state is kept between
 * calls.
 */
#include "http/Redirect.h"

#include <cctype>
#include <vector>

namespace {

// Strips control bytes as well as blanks at both ends. The casts keep bytes above 127, which a
// signed char would make negative.
std::string_view Trimmed(std::string_view S) {
    while (!S.empty() && static_cast<unsigned char>(S.front()) <= ' ')
        S.remove_prefix(1);
    while (!S.empty() && static_cast<unsigned char>(S.back()) <= ' ')
        S.remove_suffix(1);
    return S;
}

// Only S is lowered, so Prefix must be given in lower case.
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

// Url must begin with a scheme. Without a colon, Colon + 1 wraps to 0 and the whole text would
// serve as both the scheme and the rest.
Parts Split(std::string_view Url) {
    Parts P;
    // The fragment goes first, so that a ":", "/" or "?" inside it cannot be taken for a
    // delimiter.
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
    // Works as a stack: "/a/b/../c" pushes a and b, pops b, pushes c and gives "/a/c". Empty
    // segments are pushed too, so "/a//b" and a trailing slash survive.
    std::vector<std::string_view> Segments;
    const bool Absolute = !Path.empty() && Path.front() == '/';
    if (Absolute) Path.remove_prefix(1);
    bool EndsInDirectory = false;
    while (true) {
        const std::size_t Slash = Path.find('/');
        const std::string_view Segment = Path.substr(0, Slash);
        EndsInDirectory = Segment == "." || Segment == "..";
        if (Segment == "..") {
            // A ".." with nothing left to pop is dropped: "/../x" gives "/x".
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
    // A path ending in "." or ".." names a directory and needs its slash: "/a/b/.." gives "/a/".
    if (EndsInDirectory && !Segments.empty() && !Segments.back().empty()) Out += '/';
    return Out;
}

} // namespace

// Other 3xx codes, such as 300 and 304, give false.
bool IsRedirectStatus(int32_t Status) {
    return Status == 301 || Status == 302 || Status == 303 || Status == 307 || Status == 308;
}

std::string ResolveLocation(std::string_view Base, std::string_view Location, std::string& Error) {
    // Cleared first, so that a message left by an earlier call is not taken for a failure of this
    // one.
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
    // The scan must have stopped at the colon itself. In "a/b:c" it stops at the slash, so that is
    // a relative path, while "host:80" reads as the scheme "host".
    const bool HasScheme = SchemeEnd > 0 && SchemeEnd < Location.size() &&
                           Location[SchemeEnd] == ':' &&
                           std::isalpha(static_cast<unsigned char>(Location[0]));
    if (HasScheme) {
        // The colon is part of the prefix, so "httpx:" does not pass.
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
        // What remains is resolved as a relative reference and takes the base's scheme, even if
        // the two differ.
        Location.remove_prefix(SchemeEnd + 1);
    }

    // A URL typed without a scheme is an http:// one.
    std::string WithScheme;
    // WithScheme is declared outside this block because Base, and later the parts of B, point into
    // it.
    if (Base.find("://") == std::string_view::npos) {
        WithScheme = "http://" + std::string(Base);
        Base = WithScheme;
    }
    const Parts B = Split(Base);
    const std::string Origin = std::string(B.Scheme) + "://";
    // The reference read with the base's scheme in front; L's parts point
    // into it.
    const std::string Reference = std::string(B.Scheme) + ":" + std::string(Location);
    // The scheme in front also keeps Split from stopping at a colon within the reference, as in
    // "x?t=1:2".
    const Parts L = Split(Reference);
    // A reference such as "//other/x" names its own host and takes only the scheme from the base.
    if (Location.substr(0, 2) == "//") {
        return Origin + std::string(L.Authority) +
               RemoveDotSegments(L.Path.empty() ? "/" : L.Path) + std::string(L.Query);
    }
    std::string Path;
    std::string_view Query = L.Query;
    // "?q" keeps the base's path and replaces its query. A reference that is only a fragment keeps
    // both, since Split has dropped the fragment.
    if (L.Path.empty()) {
        Path = std::string(B.Path);
        if (Query.empty()) Query = B.Query;
    } else if (L.Path.front() == '/') {
        Path = RemoveDotSegments(L.Path);
    } else {
        // Merge with the base path's directory (RFC 3986 section 5.2.3).
        const std::string_view BasePath = B.Path.empty() ? "/" : B.Path;
        // The base's last segment is replaced: "/a/b" with "../c" merges to "/a/../c", which
        // becomes "/c".
        Path = RemoveDotSegments(std::string(BasePath.substr(0, BasePath.rfind('/') + 1)) +
                                 std::string(L.Path));
    }
    if (Path.empty()) Path = "/";
    return Origin + std::string(B.Authority) + Path + std::string(Query);
}

// PUT stays PUT after 301 or 302 but becomes GET after 303. Names are compared case-sensitively.
std::string RedirectMethod(int32_t Status, std::string_view Method) {
    if (Status == 303 && Method != "HEAD") return "GET";
    if ((Status == 301 || Status == 302) && Method == "POST") return "GET";
    return std::string(Method);
}

// Independent of RedirectMethod: after a 302 a PUT is repeated as PUT, yet this gives false.
bool RedirectKeepsBody(int32_t Status) {
    return Status == 307 || Status == 308;
}
