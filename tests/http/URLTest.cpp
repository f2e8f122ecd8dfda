// The one reading of a URL: its parts, why it cannot be requested, and the
// two request targets made from it.
#include "http/URL.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct URLCase {
    const char* Text;
    const char* Scheme;
    bool Secure;
    const char* TypedHost;
    const char* Host;
    const char* PortText;
    int Port; // 0: none named
    int EffectivePort;
    const char* Authority;
    const char* Path;
    const char* OriginForm;
    // Empty for an https:// URL, whose requests go through a tunnel.
    const char* AbsoluteForm;
    bool Refused;
};

const URLCase kURLs[] = {
    {"http://h.example/a/b?x=1#top", "http", false, "h.example", "h.example", "", 0, 80,
     "h.example", "/a/b?x=1", "/a/b?x=1", "http://h.example/a/b?x=1", false},
    {"HTTPS://H.Example:8443", "https", true, "H.Example", "H.Example", "8443", 8443, 8443,
     "H.Example:8443", "/", "/", "", false},
    {"http://h.example:8080", "http", false, "h.example", "h.example", "8080", 8080, 8080,
     "h.example:8080", "/", "/", "http://h.example:8080/", false},
    {"h.example:$1F90/p q", "", false, "h.example", "h.example", "$1F90", 8080, 8080,
     "h.example:8080", "/p q", "/p%20q", "h.example:8080/p%20q", false},
    {"http://h.example?q=%C3%A9", "http", false, "h.example", "h.example", "", 0, 80, "h.example",
     "/?q=%C3%A9", "/?q=%C3%A9", "http://h.example/?q=%C3%A9", false},
    {"http://b\xC3\xBC"
     "cher.example/",
     "http", false,
     "b\xC3\xBC"
     "cher.example",
     "xn--bcher-kva.example", "", 0, 80, "xn--bcher-kva.example", "/", "/",
     "http://xn--bcher-kva.example/", false},
    {"http://[::1]:81/x", "http", false, "[::1]", "[::1]", "81", 81, 81, "[::1]:81", "/x", "/x",
     "http://[::1]:81/x", false},
    {"http://h.example:/x", "http", false, "h.example", "h.example", "", 0, 80, "h.example:", "/x",
     "/x", "http://h.example:/x", false},
    {"http://user:secret@h.example/", "http", false, "h.example", "h.example", "", 0, 80,
     "h.example", "/", "/", "http://h.example/", true},
    {"http://h.example:99999/", "http", false, "h.example", "h.example", "99999", 0, 80,
     "h.example:99999", "/", "/", "http://h.example:99999/", true},
    {"ftp://files.example/a", "ftp", false, "ftp", "ftp", "", 0, 80, "ftp:", "//files.example/a",
     "//files.example/a", "ftp://files.example/a", true},
    {"http://bad host/", "http", false, "bad host", "bad host", "", 0, 80, "bad host", "/", "/",
     "http://bad host/", true},
};

TEST(URL, ReadsEveryPartOnce) {
    for (const URLCase& C : kURLs) {
        const TURL URL = ParseURL(C.Text);
        EXPECT_EQ(URL.Text, C.Text);
        EXPECT_EQ(URL.Scheme, C.Scheme) << C.Text;
        EXPECT_EQ(URL.Secure, C.Secure) << C.Text;
        EXPECT_EQ(URL.TypedHost, C.TypedHost) << C.Text;
        EXPECT_EQ(URL.Host, C.Host) << C.Text;
        EXPECT_EQ(URL.PortText, C.PortText) << C.Text;
        EXPECT_EQ(URL.Port.value_or(0), C.Port) << C.Text;
        EXPECT_EQ(URL.EffectivePort(), C.EffectivePort) << C.Text;
        EXPECT_EQ(URL.Authority, C.Authority) << C.Text;
        EXPECT_EQ(URL.Path, C.Path) << C.Text;
        EXPECT_EQ(URL.OriginForm(), C.OriginForm) << C.Text;
        if (!URL.Secure) {
            EXPECT_EQ(URL.AbsoluteForm(), C.AbsoluteForm) << C.Text;
        }
        EXPECT_EQ(!URL.Error.empty(), C.Refused) << C.Text << ": " << URL.Error;
    }
}

TEST(URL, NamesTheFirstReasonItCannotBeRequested) {
    const std::pair<const char*, const char*> kErrors[] = {
        {"ftp://user@h.example:x/", "Only http:// and https:// URLs are supported"},
        {"http://user@h.example:x/", "User names and passwords in URLs are not supported"},
        {"http://h.example:x/", "The port in the URL must be a number from 1 to 65535"},
        {"http://h.example:0/", "The port in the URL must be a number from 1 to 65535"},
        {"http://h.example/", ""},
    };
    for (const auto& [Text, Error] : kErrors)
        EXPECT_EQ(ParseURL(Text).Error, Error) << Text;
}

} // namespace
