/*
 * Checks the decisions needed to follow a redirect. ResolveLocation turns a Location value into an
 * absolute URL against the URL just requested, or returns an empty text and a message;
 * RedirectMethod and RedirectKeepsBody say how the next request is made, and IsRedirectStatus says
 * which statuses count as redirects at all.
 */
#include "http/Redirect.h"

#include <gtest/gtest.h>

namespace {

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

// The base's directory is "/b/c/", so "../g" climbs to "/b/" and gives "/b/g"; climbing above the
// root stops there. "?y" and "#s" keep the last segment "d;p", and "#s" keeps the query too, while
// fragments are dropped.
TEST(Redirect, ResolvesLocationsAgainstTheRequestURL) {
    for (const ResolveCase& C : kResolved) {
        std::string Error;
        EXPECT_EQ(ResolveLocation("http://a/b/c/d;p?q", C.Location, Error), C.Resolved)
            << C.Location;
        EXPECT_EQ(Error, "") << C.Location;
    }
    std::string Error;
    // A request URL without a scheme is taken as http, and "localhost:" is not mistaken for a
    // scheme of its own.
    EXPECT_EQ(ResolveLocation("localhost:8080/dir/page", "next", Error),
              "http://localhost:8080/dir/next");
    EXPECT_EQ(ResolveLocation("https://h.example:8443", "/x", Error), "https://h.example:8443/x");
}

TEST(Redirect, RefusesLocationsThatLeadNowhere) {
    // Text of blanks only is trimmed to nothing, so it is refused as empty instead of resolving to
    // the request URL itself.
    const std::pair<const char*, const char*> kRefused[] = {
        {"ftp://files.example/a", "The redirect leads to another scheme: ftp://files.example/a"},
        {"mailto:someone@corvane.example",
         "The redirect leads to another scheme: mailto:someone@corvane.example"},
        {"   ", "The redirect's Location is empty"},
    };
    for (const auto& [Location, Message] : kRefused) {
        std::string Error;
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
    // 301 and 302 turn POST into GET, but 302 leaves PUT as it is, though without its body. 303
    // turns PUT into GET as well and spares HEAD. 307 and 308 keep both method and body.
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
    // Being in the 300 range is not enough: 304, for one, answers a conditional request and leads
    // nowhere else.
    for (int32_t Status : {300, 304, 305, 306, 200, 399})
        EXPECT_FALSE(IsRedirectStatus(Status)) << Status;
    for (int32_t Status : {301, 302, 303, 307, 308})
        EXPECT_TRUE(IsRedirectStatus(Status));
}

} // namespace
