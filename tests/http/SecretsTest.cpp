/*
 * Checks how secrets are told apart from ordinary data and what is done with them. Names decide: a
 * header or form field whose name marks it as secret is left out of the kept request, or has its
 * value located in the sent bytes so that it can be masked. The last tests fix the text of the
 * mask and how it is recognised again, which must agree, since one function writes what the other
 * has to know.
 */
#include "http/Secrets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SecretsTest, NamesThatHoldSecrets) {
    struct NameCase {
        const char* Name;
        bool Secret;
    };
    // Case and blanks around the name do not matter. Set-Cookie2 and X-Request-Id must stay
    // visible although they resemble Cookie and X-Session-Id, and an empty name is no secret.
    const NameCase Cases[] = {
        {"Authorization", true},  {"proxy-authorization", true},
        {"COOKIE", true},         {"X-Auth-Token", true},
        {"X-Api-Key", true},      {"X-Secret", true},
        {"X-Passphrase", true},   {"X-Session-Id", true},
        {"X-CSRF", true},         {"X-Credential", true},
        {" Cookie ", true},       {"X-Author", true},
        {"Accept", false},        {"Content-Type", false},
        {"Set-Cookie2", false},   {"X-Request-Id", false},
        {"Host", false},          {"User-Agent", false},
        {"Cache-Control", false}, {"", false},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(IsSecretName(C.Name), C.Secret) << C.Name;
}

TEST(SecretsTest, WhatTheSettingsFileKeeps) {
    struct KeptCase {
        const char* Name;
        std::vector<std::string> Lines;
        std::string Body;
        std::string KeptLines, KeptBody, Message;
    };
    // KeptLines is the remaining lines joined by line ends, with an empty line preserved. The body
    // is searched only when it reads as a form: a JSON Content-Type or text that is no form leaves
    // it whole. Field names are decoded before the check, so "api%5Fkey" counts as api_key and is
    // dropped, while the fields that stay keep their encoding, as in "next=%2F". The message names
    // the first item and counts the rest.
    const KeptCase Cases[] = {
        {"nothing secret",
         {"Accept: */*", "", "X-A: 1"},
         "a=1&b=2",
         "Accept: */*\n\nX-A: 1",
         "a=1&b=2",
         ""},
        {"one line",
         {"Authorization: Bearer S", "X-A: 1"},
         "",
         "X-A: 1",
         "",
         "Authorization is not kept: it holds a secret"},
        {"two lines",
         {"Authorization: Bearer S", "Cookie: sid=C", "X-A: 1"},
         "",
         "X-A: 1",
         "",
         "Authorization and 1 more header line are not kept: they hold secrets"},
        {"three lines, a line without a colon kept",
         {"x-api-key: k", "X-A: 1", "Cookie: c", "X-Csrf-Token: t", "no colon"},
         "",
         "X-A: 1\nno colon",
         "",
         "x-api-key and 2 more header lines are not kept: they hold secrets"},
        {"a form's secret fields",
         {},
         "user=bob&password=hunter2&next=%2F&api%5Fkey=k",
         "",
         "user=bob&next=%2F",
         "the body's field password and 1 more are not kept: they hold secrets"},
        {"a line and a field",
         {"Cookie: c"},
         "user=bob&pass=x",
         "",
         "user=bob",
         "Cookie and the body's field pass are not kept: they hold secrets"},
        {"a form of another type is kept",
         {"Content-Type: application/json"},
         "password=x",
         "Content-Type: application/json",
         "password=x",
         ""},
        {"text that is no form is kept",
         {},
         "password = hunter2\n",
         "",
         "password = hunter2\n",
         ""},
        {"JSON is kept", {}, "{\"password\":\"x\"}", "", "{\"password\":\"x\"}", ""},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const TKeptRequest Kept = KeptRequest(C.Lines, C.Body);
        EXPECT_EQ(Kept.HeaderLines, C.KeptLines);
        EXPECT_EQ(Kept.Body, C.KeptBody);
        EXPECT_EQ(NotKeptMessage(Kept), C.Message);
    }
}

// The masked view of bytes that went to the socket: spans replaced by "*".
std::string Masked(const std::string& Bytes) {
    std::string Out = Bytes;
    const std::vector<TSecretSpan> Spans = SecretSpans(Bytes);
    // Goes from the last span to the first, because a replacement by "*" can change the length and
    // would shift the offsets of the spans after it. This relies on the spans coming in ascending
    // order.
    for (auto It = Spans.rbegin(); It != Spans.rend(); ++It)
        Out.replace(It->Offset, It->Length, "*");
    return Out;
}

TEST(SecretsTest, SecretValuesInSentBytes) {
    struct SpanCase {
        const char* Name;
        std::string Bytes, Masked;
    };
    // Content-Length 15 covers exactly "Cookie: in body", so that text is passed over and the next
    // byte starts a new head, whose Cookie is masked. A CONNECT has no body, so the head after it
    // is searched too. For Authorization the scheme word stays and only what follows is hidden. In
    // a head cut short, the unfinished last line is left as it is.
    const SpanCase Cases[] = {
        {"a bearer token keeps its scheme",
         "GET / HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer abc.def\r\n\r\n",
         "GET / HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer *\r\n\r\n"},
        {"a cookie and a key, whole values",
         "GET / HTTP/1.1\r\nCookie: a=1; b=2\r\nX-Api-Key:k\r\nAccept: */*\r\n\r\n",
         "GET / HTTP/1.1\r\nCookie: *\r\nX-Api-Key:*\r\nAccept: */*\r\n\r\n"},
        {"a target that names a secret is no field", "GET /token:x HTTP/1.1\r\nX-A: 1\r\n\r\n",
         "GET /token:x HTTP/1.1\r\nX-A: 1\r\n\r\n"},
        {"a body is skipped by its length, the next head masked",
         "POST / HTTP/1.1\r\nContent-Length: 15\r\n\r\nCookie: in body"
         "GET /next HTTP/1.1\r\nCookie: c\r\n\r\n",
         "POST / HTTP/1.1\r\nContent-Length: 15\r\n\r\nCookie: in body"
         "GET /next HTTP/1.1\r\nCookie: *\r\n\r\n"},
        {"the CR LF after an interim 100, then a CONNECT's and the origin's",
         "CONNECT h:443 HTTP/1.1\r\nProxy-Authorization: Basic dXNlcg==\r\n\r\n"
         "GET / HTTP/1.1\r\nAuthorization: Basic eDp5\r\n\r\n\r\n",
         "CONNECT h:443 HTTP/1.1\r\nProxy-Authorization: Basic *\r\n\r\n"
         "GET / HTTP/1.1\r\nAuthorization: Basic *\r\n\r\n\r\n"},
        {"a head cut short masks its whole lines", "GET / HTTP/1.1\r\nCookie: c\r\nX-Tok",
         "GET / HTTP/1.1\r\nCookie: *\r\nX-Tok"},
        {"an empty value has nothing to hide", "GET / HTTP/1.1\r\nCookie:\r\n\r\n",
         "GET / HTTP/1.1\r\nCookie:\r\n\r\n"},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(Masked(C.Bytes), C.Masked) << C.Name;
    // Six bullets of three UTF-8 bytes each, followed by the length of the hidden value; the
    // number of bullets does not grow with it.
    EXPECT_EQ(SecretMask(12), "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"
                              "\xE2\x80\xA2 (12 bytes)");
}

TEST(SecretsTest, AMaskIsKnownForOne) {
    // Takes the 18 bytes of the six bullets, so that the rows below can add endings that are
    // nearly right.
    const std::string Dots = SecretMask(0).substr(0, 18);
    // The whole text must be a mask: a trailing blank or a "Bearer " in front is enough to refuse
    // it. "(1 bytes)" is refused while SecretMask(1) is accepted, so a length of one is worded
    // differently.
    const struct {
        std::string Text;
        bool Mask;
    } Cases[] = {
        {SecretMask(12), true},
        {SecretMask(1), true},
        {Dots + " (1 bytes)", false},
        {Dots + " (8)", false},
        {Dots + " ( bytes)", false},
        {SecretMask(8) + " ", false},
        {"Bearer " + SecretMask(8), false},
        {"s3cret", false},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(IsSecretMask(C.Text), C.Mask) << C.Text;
}

} // namespace
