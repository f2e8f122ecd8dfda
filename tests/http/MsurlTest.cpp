// The URL text rules: percent-encoding of paths, queries and form bodies,
// the port after a host, host names that can be sent, and IDNA A-labels.
#include "http/msurl.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// PercentEncodedTarget splits its text at the first "?" and applies one rule to each side;
// PercentEncodedPath and PercentEncodedQuery apply theirs to the whole text.
TEST(MsurlTest, PathsAndQueriesArePercentEncodedByTheirOwnRules) {
    struct EncodingCase {
        const char* Name;
        std::string Target;
        std::string Sent;
    };
    // The two rules differ on a few characters: the path encodes "`", "{" and "}" but leaves "'",
    // and the query does the reverse. "%" passes through, so text already encoded, such as "%41",
    // is not encoded twice. The case with controls passes its length, 11, to keep the final NUL.
    const EncodingCase Cases[] = {
        {"UTF-8 in the path", "/caf\xC3\xA9", "/caf%C3%A9"},
        {"UTF-8 in the query", "/s?q=\xE3\x81\x93\xE3\x82\x93", "/s?q=%E3%81%93%E3%82%93"},
        {"four-byte UTF-8", "/?e=\xF0\x9F\x9A\x80", "/?e=%F0%9F%9A%80"},
        {"blank, controls and DEL", std::string("/a b\t\x7F?c d\0", 11), "/a%20b%09%7F?c%20d%00"},
        {"what only the path encodes", "/\"<>`{}", "/%22%3C%3E%60%7B%7D"},
        {"what the query encodes", "/?\"<>'`{}", "/?%22%3C%3E%27`{}"},
        {"a second ? is query text", "/a?b?c", "/a?b?c"},
        {"percent, reserved and sub-delimiters as typed", "/%41:@!$&'()*+,;=?a=%2F&b=+|[]^",
         "/%41:@!$&'()*+,;=?a=%2F&b=+|[]^"},
        {"latin-1 bytes", "/\xE9", "/%E9"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(PercentEncodedTarget(C.Target), C.Sent);
    }
    // A form body is a query: its "#" is data, not a fragment.
    EXPECT_EQ(PercentEncodedQuery("tag=C#&n=\xC3\xA9 x"), "tag=C%23&n=%C3%A9%20x");
    // Given as a path alone, "?" and "#" are data and are encoded, so neither can start a query or
    // a fragment.
    EXPECT_EQ(PercentEncodedPath("/a?b#c"), "/a%3Fb%23c");
}

TEST(MsurlTest, PortsAreReadByTheTextToIntegerRule) {
    struct PortCase {
        const char* Text;
        std::optional<uint16_t> Port;
    };
    // Accepted values run from 1 to 65535, in decimal or as "$" and hexadecimal digits of either
    // case. A sign, leading zeros and a leading blank are allowed, a trailing blank or letter is
    // not. "$10000" is 65536, one too many.
    const PortCase Cases[] = {
        {"8080", 8080},
        {"$1F90", 8080},
        {"$1f90", 8080},
        {"+8080", 8080},
        {"08080", 8080},
        {" 8080", 8080},
        {"1", 1},
        {"65535", 65535},
        {"$FFFF", 65535},
        {"0", std::nullopt},
        {"65536", std::nullopt},
        {"-1", std::nullopt},
        {"$10000", std::nullopt},
        {"8080 ", std::nullopt},
        {"80a", std::nullopt},
        {"", std::nullopt},
        {"99999999999", std::nullopt},
        {"$FFFFFFFF", std::nullopt},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Text);
        // Compares optionals, so a refused text and a port read as 0 would not count as equal.
        EXPECT_EQ(URLPortNumber(C.Text), C.Port);
    }
}

TEST(MsurlTest, NamesOutsideAsciiGoAsTheirALabels) {
    struct NameCase {
        std::string Name;
        std::optional<std::string> Ascii;
    };
    const NameCase Cases[] = {
        {"b\xC3\xBC"
         "cher.example",
         "xn--bcher-kva.example"},
        // The mapping makes the letters small, ASCII ones too, and NFC
        // composes "u" and a combining diaeresis.
        {"B\xC3\x9C"
         "CHER.Example",
         "xn--bcher-kva.example"},
        {"bu\xCC\x88"
         "cher.example",
         "xn--bcher-kva.example"},
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.jp", "xn--wgv71a119e.jp"},
        // Non-transitional: "ß" stays itself.
        {"fa\xC3\x9F.de", "xn--fa-hia.de"},
        // ASCII names are left exactly as they are.
        {"WWW.Corvane.example", "WWW.Corvane.example"},
        {"xn--bcher-kva.example", "xn--bcher-kva.example"},
        {"good\xE2\x82\xAC"
         "evil.example",
         std::nullopt},
        {"\xF0\x9F\x9A\x80.example", std::nullopt},
        {"\xFF\xFE.example", std::nullopt},
        {std::string("\xC3\xBC\0x", 4), std::nullopt},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::string Why;
        EXPECT_EQ(AsciiHostName(C.Name, "server", Why), C.Ascii);
        // The reason and the result exclude each other: a text in Why means no name, an empty one
        // means the name can be used.
        EXPECT_EQ(Why.empty(), C.Ascii.has_value()) << Why;
        if (!C.Ascii) {
            // The second argument, "server", is the word the message uses for the host.
            EXPECT_TRUE(Why.starts_with("The server host \"")) << Why;
        }
    }
}

TEST(MsurlTest, HostsThatCannotBeCarriedAreNamedWithTheReason) {
    struct FaultCase {
        std::string Name;
        std::string Fault;
    };
    // One byte over the limit; the case with 253 bytes shows that the limit itself is allowed.
    const std::string Long(254, 'h');
    // An empty expected text means no objection, which is also the answer for an empty name. Valid
    // UTF-8 outside ASCII is objected to here, although AsciiHostName converts the very same name.
    // Bytes that cannot be printed are shown as "\x" and two digits.
    const FaultCase Cases[] = {
        {"www.corvane.example", ""},
        {"127.0.0.1", ""},
        {std::string(253, 'h'), ""},
        {"", ""},
        {"a b", "The proxy host \"a b\" cannot be used: it holds a blank"},
        {"a\tb", "The proxy host \"a\\x09b\" cannot be used: it holds a control byte"},
        {"a\x7F", "The proxy host \"a\\x7F\" cannot be used: it holds a control byte"},
        {std::string("a\0b", 3), "The proxy host \"a\\x00b\" cannot be used: it holds a NUL byte"},
        {"a/b", "The proxy host \"a/b\" cannot be used: it holds a \"/\""},
        {"a\\b", "The proxy host \"a\\b\" cannot be used: it holds a \"\\\""},
        {"user@host", "The proxy host \"user@host\" cannot be used: it holds an \"@\""},
        {Long, "The proxy host \"" + std::string(64, 'h') +
                   "...\" cannot be used: it is longer than 253 bytes (254)"},
        {"b\xC3\xBC"
         "cher.example",
         "The proxy host \"b\xC3\xBC"
         "cher.example\" cannot be used: it holds characters outside ASCII"},
        {"\xFF.example", "The proxy host \"\xFF.example\" cannot be used: it is not a valid "
                         "international domain name (string encoding error)"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(HostNameFault(C.Name, "proxy"), C.Fault);
    }
    // A long name shown cut is never cut inside a character.
    const std::string Wide = std::string(63, 'a') + "\xC3\xA9" + std::string(200, 'b');
    // The 63 letters and the two bytes of "\xC3\xA9" make 65, one more than the 64 that are shown.
    // The character is left out whole, so 63 bytes remain.
    EXPECT_EQ(QuotedHostName(Wide), "\"" + std::string(63, 'a') + "...\"");
}

} // namespace
