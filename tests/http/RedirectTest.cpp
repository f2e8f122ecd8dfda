/*
 * Checks the decisions behind following a redirect, each test running a table of inputs through
 * one or two functions and comparing what comes back. The subjects follow the course of one hop:
 * the Location becomes a URL or an error, the status picks the method and whether the body goes
 * along, the two URLs are compared by origin, and that comparison settles which header lines may
 * travel. The tests share no changing state, so they can run alone or in any order. Messages and
 * notes are compared word for word, so rewording one in the code means changing its row here.
 */
#include "http/Redirect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One Location as a server might send it and the absolute URL it must become; the base URL is not
// in the row because the loop uses the same one throughout.
struct ResolveCase {
    const char* Location;
    const char* Resolved;
};

// RFC 3986 section 5.4's examples (an empty path reads as "/", as HTTP has
// it), and the forms servers send.
const ResolveCase kResolved[] = {
    {"g", "http://a/b/c/g"},
    {"./g", "http://a/b/c/g"},
    {"g/", "http://a/b/c/g/"},
    {"/g", "http://a/g"},
    {"//g", "http://g/"},
    {"//g:8080/x?y", "http://g:8080/x?y"},
    {"?y", "http://a/b/c/d;p?y"},
    {"g?y", "http://a/b/c/g?y"},
    {"#s", "http://a/b/c/d;p?q"},
    {"g#s", "http://a/b/c/g"},
    {";x", "http://a/b/c/;x"},
    {".", "http://a/b/c/"},
    {"..", "http://a/b/"},
    {"../g", "http://a/b/g"},
    {"../..", "http://a/"},
    {"../../../g", "http://a/g"},
    {"/./g", "http://a/g"},
    {"/../g", "http://a/g"},
    {"g.", "http://a/b/c/g."},
    {"..g", "http://a/b/c/..g"},
    {"./g/.", "http://a/b/c/g/"},
    {"g/../h", "http://a/b/c/h"},
    {"g;x=1/../y", "http://a/b/c/y"},
    {"http:g", "http://a/b/c/g"},
    {"  /padded  ", "http://a/padded"},
    {"http://other.example/new?x=1#top", "http://other.example/new?x=1"},
    {"HTTPS://secure.example", "HTTPS://secure.example/"},
    {"http://other.example/a/../b", "http://other.example/b"},
};

TEST(Redirect, ResolvesLocationsAgainstTheRequestURL) {
    for (const ResolveCase& C : kResolved) {
        // Declared inside the loop so that a message from one row cannot be blamed on the next.
        std::string Error;
        EXPECT_EQ(ResolveLocation("http://a/b/c/d;p?q", C.Location, Error), C.Resolved)
            << C.Location;
        EXPECT_EQ(Error, "") << C.Location;
    }
    std::string Error;
    // A base without a scheme counts as http, and the result spells it out; "next" replaces only
    // "page", the part after the last slash.
    EXPECT_EQ(ResolveLocation("localhost:8080/dir/page", "next", Error),
              "http://localhost:8080/dir/next");
    // A base with no path at all still keeps its scheme and port when an absolute path is joined
    // to it.
    EXPECT_EQ(ResolveLocation("https://h.example:8443", "/x", Error), "https://h.example:8443/x");
}

TEST(Redirect, RefusesLocationsThatLeadNowhere) {
    // A Location with its own scheme is refused unless the client can follow it, and the message
    // quotes it in full. One made only of blanks is empty once trimmed, so it gets a message of
    // its own.
    const std::pair<const char*, const char*> kRefused[] = {
        {"ftp://files.example/a", "The redirect leads to another scheme: ftp://files.example/a"},
        {"mailto:someone@corvane.example",
         "The redirect leads to another scheme: mailto:someone@corvane.example"},
        {"   ", "The redirect's Location is empty"},
    };
    for (const auto& [Location, Message] : kRefused) {
        std::string Error;
        // Failure shows in two ways at once: an empty URL and a filled Error, so a caller can test
        // either.
        EXPECT_EQ(ResolveLocation("http://a/b", Location, Error), "");
        EXPECT_EQ(Error, Message);
    }
}

TEST(Redirect, MethodAndBodyOfTheNextHop) {
    struct Case {
        int32_t Status;
        const char* Method;
        const char* Next;
        bool Body;
    };
    // 301 and 302 turn POST into GET but leave PUT alone, while 303 turns PUT into GET as well and
    // keeps HEAD. 307 and 308 change nothing and are the ones that send the body again. Note that
    // 302 with PUT keeps the method yet drops the body.
    const Case kHops[] = {
        {301, "GET", "GET", false},   {301, "POST", "GET", false}, {302, "POST", "GET", false},
        {302, "PUT", "PUT", false},   {303, "POST", "GET", false}, {303, "PUT", "GET", false},
        {303, "HEAD", "HEAD", false}, {307, "POST", "POST", true}, {308, "PUT", "PUT", true},
        {308, "HEAD", "HEAD", true},
    };
    for (const Case& C : kHops) {
        EXPECT_EQ(RedirectMethod(C.Status, C.Method), C.Next) << C.Status << " " << C.Method;
        EXPECT_EQ(RedirectKeepsBody(C.Status), C.Body) << C.Status;
    }
    // Being in the 3xx range is not enough: 300 and 304 to 306 are not followed, nor is a code
    // without a meaning of its own such as 399.
    for (int32_t Status : {300, 304, 305, 306, 200, 399})
        EXPECT_FALSE(IsRedirectStatus(Status)) << Status;
    for (int32_t Status : {301, 302, 303, 307, 308})
        EXPECT_TRUE(IsRedirectStatus(Status));
}

TEST(Redirect, ComparesOriginsAsTheClientReadsThem) {
    struct Case {
        const char* From;
        const char* To;
        const char* Change;
    };
    // Change names the one part reported as different, or is empty for the same origin. A host
    // change wins over a port change, and http to https reads as "scheme" although the default
    // port moves from 80 to 443 too. "$1F90" is a hexadecimal port, 8080. The literal with \xBC is
    // split because the "c" after it would otherwise be read as another hex digit.
    const Case kOrigins[] = {
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/landing?x=1", ""},
        {"127.0.0.1:8080/start", "http://127.0.0.1:8080/next", ""},
        {"http://Example.COM/a", "HTTP://example.com:80/b", ""},
        {"https://h.example/a", "https://h.example:443/b", ""},
        {"http://h.example:/a", "http://h.example/b", ""},
        {"http://h.example:$1F90/a", "http://h.example:8080/b", ""},
        {"http://h.example/a?next=https://other.example/", "http://h.example/b", ""},
        {"http://b\xC3\xBC"
         "cher.example/",
         "http://xn--bcher-kva.example/", ""},
        {"http://[::1]:8080/", "http://[::1]:8080/x", ""},
        {"http://127.0.0.1:8080/", "http://127.0.0.2:8080/", "host"},
        {"http://h.example/", "http://other.example/", "host"},
        {"http://[::1]:8080/", "http://[::2]:8080/", "host"},
        {"http://h.example/", "http://other.example:8080/", "host"},
        {"http://h.example/", "https://h.example/", "scheme"},
        {"https://h.example/", "http://h.example:443/", "scheme"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8081/", "port"},
        {"http://h.example/", "http://h.example:8080/", "port"},
        {"https://h.example/", "https://h.example:8443/", "port"},
    };
    for (const Case& C : kOrigins) {
        EXPECT_EQ(OriginChange(C.From, C.To), C.Change) << C.From << " -> " << C.To;
        // Ties the two functions together: equal origins must go with an empty change, and
        // differing ones with a named part.
        EXPECT_EQ(OriginOf(C.From) == OriginOf(C.To), std::string(C.Change).empty())
            << C.From << " -> " << C.To;
    }
    // An origin is stored in a normal form, with scheme and host in lower case and the default
    // port filled in, which lets plain equality compare two of them.
    EXPECT_EQ(OriginOf("HTTPS://Secure.Example/x"), (TOrigin{"https", "secure.example", 443}));
    EXPECT_EQ(OriginOf("h.example:81"), (TOrigin{"http", "h.example", 81}));
}

TEST(Redirect, LeavingHttpsIsFromHttpsDownToHttp) {
    struct Case {
        const char* From;
        const char* To;
        bool Leaves;
    };
    // Only the schemes count, whatever their case: the second row changes host and names port 443,
    // yet still leaves https because its target is plain http.
    const Case kHops[] = {
        {"https://a.example/", "http://a.example/", true},
        {"HTTPS://a.example/", "http://b.example:443/", true},
        {"https://a.example/", "https://b.example/", false},
        {"http://a.example/", "https://a.example/", false},
        {"http://a.example/", "http://b.example/", false},
    };
    for (const Case& C : kHops)
        EXPECT_EQ(LeavesHttps(C.From, C.To), C.Leaves) << C.From << " -> " << C.To;
}

TEST(Redirect, AHopToAnotherOriginLeavesOutTheSecretLines) {
    struct Case {
        const char* Name;
        std::vector<std::string> Lines;
        const char* Next; // from http://h.example/start
        bool ToProxy;
        std::vector<std::string> Kept;
        const char* Note;
    };
    // Lines as a user may enter them, with three that must not reach a stranger's server; the
    // first case shows that within one origin even these stay.
    const std::vector<std::string> Typed = {"Authorization: Bearer S", "Accept: text/html",
                                            "Cookie: sid=C", "Host: h.example", "X-Api-Key: k"};
    // Names are matched without regard to case or blanks around them, and the note lists each once
    // in its first spelling, so "cookie" and "COOKIE" give one "cookie". Host goes too, since it
    // names the old server. Proxy-Authorization stays only when the hop goes through a proxy,
    // which is whom it is meant for. Kept lines hold their order, empty ones included.
    const Case kCases[] = {
        {"the same origin keeps every line", Typed, "http://H.example:80/next", false, Typed, ""},
        {"another host",
         {"Authorization: Bearer S", "Accept: text/html", "Cookie: sid=C"},
         "http://other.example/",
         false,
         {"Accept: text/html"},
         "Authorization, Cookie left out: the redirect goes to another host"},
        {"another port, a name once, as first written",
         {"host: h.example", "cookie: a=1", "Accept: */*", "COOKIE: b=2"},
         "http://h.example:8080/",
         false,
         {"Accept: */*"},
         "host, cookie left out: the redirect goes to another port"},
        {"another scheme, no proxy",
         {"Proxy-Authorization: Basic eA==", "Accept: */*"},
         "https://h.example/",
         false,
         {"Accept: */*"},
         "Proxy-Authorization left out: the redirect goes to another scheme"},
        {"through a proxy, Proxy-Authorization stays",
         {"Proxy-Authorization: Basic eA==", "Authorization: Basic eQ=="},
         "http://other.example/",
         true,
         {"Proxy-Authorization: Basic eA=="},
         "Authorization left out: the redirect goes to another host"},
        {"names that hold a credential",
         {"X-Api-Key: k", "X-Auth-Token: t", "X-Session-Id: s", "X-CSRF: c", "X-Password: p",
          "Client-Secret: z", "X-Credential: w", "Accept-Language: en", "X-Request-Id: 7"},
         "http://other.example/",
         false,
         {"Accept-Language: en", "X-Request-Id: 7"},
         "X-Api-Key, X-Auth-Token, X-Session-Id, X-CSRF, X-Password, Client-Secret, X-Credential "
         "left out: the redirect goes to another host"},
        {"nothing secret, nothing to say",
         {"Accept: */*", "", "X-Trace: 1"},
         "http://other.example/",
         false,
         {"Accept: */*", "", "X-Trace: 1"},
         ""},
        {"blanks around a name",
         {"  Cookie: a=1", "Accept: */*"},
         "http://other.example/",
         false,
         {"Accept: */*"},
         "Cookie left out: the redirect goes to another host"},
    };
    for (const Case& C : kCases) {
        const THopHeaderLines Hop =
            HeaderLinesForHop(C.Lines, "http://h.example/start", C.Next, C.ToProxy);
        EXPECT_EQ(Hop.Lines, C.Kept) << C.Name;
        // The note must be empty when nothing was left out, even if the hop does change origin.
        EXPECT_EQ(Hop.Note, C.Note) << C.Name;
    }
}

} // namespace
