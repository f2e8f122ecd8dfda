// What the history writes of an exchange's secrets: the exchange as masked,
// part by part, where the secret stands in a head, a tunnel, a form body cut
// at the record's limit, the bytes sent across a cut, or where it comes back.
#include "history/HistorySecrets.h"

#include "http/Secrets.h"
#include "tests/history/HistoryFixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace ombrel::test;

namespace {

const std::string Token = "tok-0123456789";

TExchange WithHead(const std::string& Head) {
    THop Hop = HopTo("POST", "http://s.example/login", "HTTP/1.1 200 OK\r\n\r\n");
    Hop.Request.Head = Head;
    TExchange E = ExchangeOf({Hop}, {TOutcomeKind::Done, 200, "Done"});
    E.Sent = Head;
    return E;
}

} // namespace

TEST(HistorySecretsTest, EachSecretIsMaskedWhereItStands) {
    // The head as sent: the scheme word stays, the rest of the value goes.
    {
        const TExchange M =
            history::MaskedExchange(WithHead("GET / HTTP/1.1\r\nAuthorization: Bearer " + Token +
                                             "\r\nX-Session-Id: s-77\r\nAccept: */*\r\n\r\n"));
        const std::string Want = "GET / HTTP/1.1\r\nAuthorization: Bearer " +
                                 SecretMask(Token.size()) + "\r\nX-Session-Id: " + SecretMask(4) +
                                 "\r\nAccept: */*\r\n\r\n";
        EXPECT_EQ(M.Hops[0].Request.Head, Want);
        EXPECT_EQ(M.Sent, Want);
    }
    // The tunnel's head, and its credentials echoed in the proxy's answer.
    {
        TExchange E = WithHead("GET / HTTP/1.1\r\nHost: s.example\r\n\r\n");
        E.Hops[0].Tunnel = TSentRequest{
            "CONNECT s.example:443 HTTP/1.1\r\nProxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n\r\n",
            true, 0, ""};
        E.Hops[0].TunnelAnswer =
            HeadOf("HTTP/1.1 407 No\r\nX-Seen: Basic dXNlcjpzZWNyZXQ=\r\n\r\n");
        const TExchange M = history::MaskedExchange(E);
        EXPECT_EQ(M.Hops[0].Tunnel->Head, "CONNECT s.example:443 HTTP/1.1\r\nProxy-Authorization: "
                                          "Basic " +
                                              SecretMask(16) + "\r\n\r\n");
        EXPECT_EQ(M.Hops[0].TunnelAnswer->Bytes,
                  "HTTP/1.1 407 No\r\nX-Seen: Basic " + SecretMask(16) + "\r\n\r\n");
        EXPECT_EQ(M.Hops[0].TunnelAnswer->Lines[1], "X-Seen: Basic " + SecretMask(16));
    }
}

TEST(HistorySecretsTest, AFormFieldCutAtTheRecordsLimitIsMaskedAsFarAsItCame) {
    // The first 64 KiB of the body end inside the password's value.
    const std::string Pad(64 * 1024 - 20, 'p');
    const std::string Body = "pad=" + Pad + "&password=hunter22&x=1";
    TRequestInput Input;
    Input.Method = "POST";
    Input.URL = "http://s.example/";
    Input.HeaderText = "Content-Type: application/x-www-form-urlencoded";
    Input.BodyText = Body;
    TExchange E =
        WithHead("POST / HTTP/1.1\r\nContent-Length: " + std::to_string(Body.size()) + "\r\n\r\n");
    E.Request = MakeRequest(Input);
    const std::string Start = Body.substr(0, 64 * 1024);
    ASSERT_EQ(Start.substr(Start.size() - 16), "&password=hunter");
    E.Hops[0].Request.BodyStart = Start;
    E.Hops[0].Request.BodySize = static_cast<int64_t>(Body.size());
    const std::string Head = E.Sent;
    // The bytes sent: the head, the body's start, a cut, then a second head.
    const std::string Second = "GET /next HTTP/1.1\r\nCookie: c=42\r\n\r\n";
    E.Sent = Head + Start + Second;
    E.Cuts = {{Head.size() + Start.size(), static_cast<int64_t>(Body.size() - Start.size())}};

    const TExchange M = history::MaskedExchange(E);
    const std::string Kept = "pad=" + Pad + "&password=" + SecretMask(6);
    EXPECT_TRUE(M.Hops[0].Request.BodyStart == Kept);
    EXPECT_TRUE(M.Request.BodyBytes == "pad=" + Pad + "&password=" + SecretMask(8) + "&x=1");
    EXPECT_TRUE(M.Request.Input.BodyText == "pad=" + Pad + "&x=1");
    // The second head is read as a head though the body before it was cut,
    // and the cut still stands where the body's record ends.
    const std::string SecondMasked = "GET /next HTTP/1.1\r\nCookie: " + SecretMask(4) + "\r\n\r\n";
    EXPECT_TRUE(M.Sent == Head + Kept + SecondMasked);
    ASSERT_EQ(M.Cuts.size(), 1u);
    EXPECT_EQ(M.Cuts[0].At, Head.size() + Kept.size());
    EXPECT_EQ(M.Cuts[0].Omitted, E.Cuts[0].Omitted);
}

TEST(HistorySecretsTest, ASecretThatComesBackIsMaskedWhereverItStands) {
    TExchange E = WithHead("GET / HTTP/1.1\r\nX-Api-Key: " + Token + "\r\nCookie: ab\r\n\r\n");
    E.Request.Input.HeaderText = "X-Api-Key: " + Token + "\nCookie: ab";
    E.Request = MakeRequest(E.Request.Input);
    E.Hops[0].Response = HeadOf("HTTP/1.1 200 OK\r\nX-Echo: " + Token + "\r\nX-Ab: ab\r\n\r\n");
    E.Response.Head = *E.Hops[0].Response;
    E.Hops[0].Frames = {{1, true, 1, 1, 4, 30, "HEADERS x-api-key: " + Token + ", cookie: ab"},
                        {2, false, 1, 1, 4, 30, "HEADERS x-echo: " + Token + ", x-ab: ab"}};
    E.Outcome.Text = "Done, but " + Token;

    const std::vector<std::string> Values = history::SecretValues(E);
    EXPECT_EQ(Values, (std::vector<std::string>{Token, "ab"}));
    const TExchange M = history::MaskedExchange(E);
    EXPECT_EQ(M.Request.Input.HeaderText,
              "X-Api-Key: " + SecretMask(Token.size()) + "\nCookie: " + SecretMask(2));
    EXPECT_EQ(M.Request.HeaderLines,
              (std::vector<std::string>{"X-Api-Key: " + SecretMask(Token.size()),
                                        "Cookie: " + SecretMask(2)}));
    EXPECT_EQ(M.Request.Fields[0].Value, SecretMask(Token.size()));
    // A long secret is masked where the server echoes it; a short one only
    // where the request itself carries it, so that common words stay.
    EXPECT_EQ(M.Response.Head.Bytes,
              "HTTP/1.1 200 OK\r\nX-Echo: " + SecretMask(Token.size()) + "\r\nX-Ab: ab\r\n\r\n");
    EXPECT_EQ(M.Hops[0].Frames[0].Summary,
              "HEADERS x-api-key: " + SecretMask(Token.size()) + ", cookie: " + SecretMask(2));
    EXPECT_EQ(M.Hops[0].Frames[1].Summary,
              "HEADERS x-echo: " + SecretMask(Token.size()) + ", x-ab: ab");
    EXPECT_EQ(M.Outcome.Text, "Done, but " + SecretMask(Token.size()));
}
