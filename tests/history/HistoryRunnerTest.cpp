// Exchanges the runner made against the scripted server, kept and read back:
// each part as the runner filled it, and the request's secrets nowhere in
// the file's bytes (nor in its write-ahead log) in the clear.
#include "history/HistoryStore.h"

#include "exchange/Har.h"
#include "exchange/RequestRunner.h"
#include "http/Secrets.h"
#include "tests/history/HistoryFixture.h"
#include "tests/support/Files.h"
#include "tests/support/RunnerParts.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace ombrel::test;

namespace {

// Runs real requests against a scripted server on loopback, stores what the runner returns in a
// SQLite file in a temporary folder, and compares the loaded entry with the live exchange. A test
// queues the server's answers first, then calls Run, hands the exchange to Add and passes the id
// it gets to Load. The live exchange holds its secrets in the clear while the stored one must hold
// masks of the same length, so the secret tests look at the file's bytes, the loaded entry, the
// search and the HAR log. Each test opens its own store on File(), as a local that is gone before
// the fixture's folder is removed.
class HistoryRunnerTest : public SocketServicesTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        Runner.Client().SetTimeOut(10);
        Runner.Client().SetUserAgent("Ombrel-Test");
        Runner.Client().SetFollowRedirects(true);
    }
    // What went wrong on the server's side, such as a script that did not run as written, fails
    // the test here even when the checks on the exchange passed.
    void TearDown() override {
        for (const std::string& E : Server.Errors())
            ADD_FAILURE() << E;
    }
    std::string URL(const std::string& Path) const {
        return "http://127.0.0.1:" + std::to_string(Server.Port()) + Path;
    }
    std::string File() const { return Dir.path().toStdString() + "/history.sqlite"; }

    // The order of these members matters: Runner is built from Events, so Events must come before
    // it and outlive it, and Dir, declared first, is removed last.
    QTemporaryDir Dir;
    ScriptedServer Server;
    QuietEvents Events;
    TRequestRunner Runner{Events};
};

} // namespace

TEST_F(HistoryRunnerTest, WhatTheRunnerMadeIsReadBackWhole) {
    // Prepare both queues the server's answer and builds the request. It is called right before
    // the run, not when the table is made, so the answers of one case never wait in the queue
    // during another.
    struct Case {
        const char* Name;
        std::function<TRequest()> Prepare;
        TOutcomeKind Kind;
        std::size_t Hops;
    };
    const Case Cases[] = {
        {"interim and final head",
         [this] {
             // Both heads come in one answer on one connection. The 103 is interim and belongs to
             // the same request as the 200, hence a single hop.
             Server.AddConnection(Answer("HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n"
                                         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"));
             return RequestFor("GET", URL("/x"), "X-Mine: 1");
         },
         TOutcomeKind::Done, 1},
        {"a redirect followed",
         [this] {
             // The redirect and its target are answered on separate connections, in the order they
             // are added. The exchange then has two hops, /start and /next.
             Server.AddConnection(Answer("HTTP/1.1 302 Found\r\nLocation: " + URL("/next") +
                                         "\r\nContent-Length: 0\r\n\r\n"));
             Server.AddConnection(Answer("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone"));
             return RequestFor("GET", URL("/start"));
         },
         TOutcomeKind::Done, 2},
        {"a POST with its body",
         [this] {
             // The script takes in the whole request before it answers: the head up to its blank
             // line, then the 13 bytes of {"name": "x"}. A changed body needs a changed count
             // here, or the script waits for bytes that do not come or answers early.
             Script S;
             S.ReadUntil("\r\n\r\n")
                 .ReadBytes(13)
                 .Send("HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok");
             S.Close();
             Server.AddConnection(S);
             return RequestFor("POST", URL("/make"), "", "{\"name\": \"x\"}");
         },
         TOutcomeKind::Done, 1},
        {"a body cut short",
         [this] {
             // Ten bytes are promised and five sent before the connection ends, so the outcome is
             // a protocol failure although a 200 head and part of a body arrived. The store has to
             // keep both.
             Server.AddConnection(Answer("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello"));
             return RequestFor("GET", URL("/cut"));
         },
         TOutcomeKind::Protocol, 1},
        {"connection refused",
         [] {
             // No answer is queued, since the request goes to a port where nothing listens and
             // never reaches Server.
             return RequestFor("GET",
                               "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/");
         },
         TOutcomeKind::Connection, 1},
        {"refused before sending", [] { return RequestFor("GET", "ftp://files.example/"); },
         TOutcomeKind::Refused, 1},
    };
    // One store serves all the cases, so the entries pile up and the count after the loop equals
    // the number of cases.
    THistoryStore Store(File());
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::shared_ptr<const TExchange> E = Runner.Run(C.Prepare());
        ASSERT_EQ(E->Outcome.Kind, C.Kind) << E->Outcome.Text;
        ASSERT_EQ(E->Hops.size(), C.Hops);
        const int64_t Id = Store.Add(*E);
        ASSERT_GT(Id, 0) << Store.TakeProblem();
        const auto Entry = Store.Load(Id);
        ASSERT_TRUE(Entry);
        ExpectSameExchange(*E, *Entry->Exchange);
        // The row shows the address first asked for, not where a redirect led: /start, not /next,
        // in the second case. Its time is that of the last mark, the end of the whole exchange.
        EXPECT_EQ(Entry->Row.URL, E->Hops[0].URL.Text);
        EXPECT_EQ(Entry->Row.Status, E->Response.Head.Status);
        EXPECT_EQ(Entry->Row.Size, E->Response.BodyBytes);
        EXPECT_EQ(Entry->Row.Micros, E->Marks.back().Micros);
        // An exchange may have no body at all, and that must come back as null, not as an empty
        // body.
        if (E->Response.Body) {
            ASSERT_NE(Entry->Exchange->Response.Body, nullptr);
            EXPECT_EQ(Entry->Exchange->Response.Body->View(), E->Response.Body->View());
        } else {
            EXPECT_EQ(Entry->Exchange->Response.Body, nullptr);
        }
    }
    EXPECT_EQ(Store.CountRows("", false), 6);
    EXPECT_EQ(Store.TakeProblem(), "");
}

TEST_F(HistoryRunnerTest, NoSecretLandsInTheFileInTheClear) {
    const std::string Token = "tok-SECRET-4711";
    const std::string ApiKey = "key-VALUE-0815";
    const std::string Cookie = "sid=cookie-VAL-9";
    const std::string Password = "hunter2-PW";
    const std::string Headers = "Authorization: Bearer " + Token + "\nX-Api-Key: " + ApiKey +
                                "\nCookie: " + Cookie +
                                "\nContent-Type: application/x-www-form-urlencoded\nX-Plain: "
                                "visible";
    const std::string Form = "user=bob&password=" + Password + "&note=hi";
    // The server echoes the token in a header line and the key in its body.
    const std::string Echo = "{\"seen\": \"" + ApiKey + "\"}";
    Script S;
    // The form is read to its last byte before the answer goes out, so that the exchange records a
    // request sent in full.
    S.ReadUntil("\r\n\r\n").ReadBytes(Form.size());
    S.Send("HTTP/1.1 200 OK\r\nX-Echo: " + Token +
           "\r\nContent-Length: " + std::to_string(Echo.size()) + "\r\n\r\n" + Echo);
    S.Close();
    Server.AddConnection(S);
    const auto E = Runner.Run(RequestFor("POST", URL("/login"), Headers, Form));
    ASSERT_EQ(E->Outcome.Kind, TOutcomeKind::Done) << E->Outcome.Text;
    // The live exchange must hold the secrets in the clear. Without this, the searches below could
    // pass just because the secrets were never sent.
    ASSERT_NE(E->Sent.find(Token), std::string::npos);
    ASSERT_NE(E->Sent.find(Password), std::string::npos);

    // Part of the cookie is looked for by itself too, so that a value masked only in part, or kept
    // without its name, is still noticed.
    const std::vector<std::string> Secrets = {Token, ApiKey, Cookie, "cookie-VAL", Password};
    auto ExpectNoSecretIn = [&](const std::string& What, const std::string& Bytes) {
        for (const std::string& Secret : Secrets)
            EXPECT_EQ(Bytes.find(Secret), std::string::npos) << Secret << " in " << What;
    };
    // Held by pointer so that the test can close the store midway and look at the file afterwards.
    // The reference Store must not be used after that.
    auto Kept = std::make_unique<THistoryStore>(File());
    THistoryStore& Store = *Kept;
    const int64_t Id = Store.Add(*E);
    ASSERT_GT(Id, 0) << Store.TakeProblem();
    // While the store is open the entry stands in the write-ahead log.
    ASSERT_TRUE(std::filesystem::exists(File() + "-wal"));
    // A fresh commit may stand in the log, in the file or in both, so both are read.
    ExpectNoSecretIn("the file", ReadAll(File()));
    ExpectNoSecretIn("the log", ReadAll(File() + "-wal"));

    const auto Entry = Store.Load(Id);
    ASSERT_TRUE(Entry);
    const TExchange& Got = *Entry->Exchange;
    // What the editor held: secret values masked, the form without its secret field.
    EXPECT_EQ(Entry->Input.HeaderText,
              "Authorization: Bearer " + SecretMask(Token.size()) + "\nX-Api-Key: " +
                  SecretMask(ApiKey.size()) + "\nCookie: " + SecretMask(Cookie.size()) +
                  "\nContent-Type: application/x-www-form-urlencoded\nX-Plain: visible");
    // The two forms differ on purpose: the editor's text loses the password field altogether,
    // while the bytes sent keep the field's name and mask its value in place.
    EXPECT_EQ(Entry->Input.BodyText, "user=bob&note=hi");
    // The heads as sent, masked as the Last request window masks them.
    const std::string& Head = Got.Hops[0].Request.Head;
    EXPECT_NE(Head.find("\r\nAuthorization: Bearer " + SecretMask(Token.size()) + "\r\n"),
              std::string::npos)
        << Head;
    EXPECT_NE(Head.find("\r\nX-Plain: visible\r\n"), std::string::npos);
    EXPECT_EQ(Got.Hops[0].Request.BodyStart,
              "user=bob&password=" + SecretMask(Password.size()) + "&note=hi");
    EXPECT_NE(Got.Sent.find("user=bob&password=" + SecretMask(Password.size()) + "&note=hi"),
              std::string::npos);
    // The texts of the loaded entry are joined into one string, so that a single search covers the
    // bytes sent, the heads, the bodies, the split header lines and the editor's text.
    std::string All = Got.Sent + Head + Got.Hops[0].Request.BodyStart + Got.Request.BodyBytes +
                      Got.Response.Head.Bytes + Got.Hops[0].Response->Bytes +
                      std::string(Got.Response.Body->View()) + Entry->Input.HeaderText;
    for (const std::string& Line : Got.Request.HeaderLines)
        All += Line + "\n";
    for (const std::string& Line : Got.Response.Head.Lines)
        All += Line + "\n";
    ExpectNoSecretIn("the entry read back", All);
    // The echoes are masked too, the rest as it came.
    EXPECT_EQ(Got.Response.Body->View(), "{\"seen\": \"" + SecretMask(ApiKey.size()) + "\"}");
    EXPECT_NE(Got.Response.Head.Bytes.find("X-Echo: " + SecretMask(Token.size())),
              std::string::npos);
    // Nothing masked is found by searching for it; the rest is.
    EXPECT_EQ(Store.CountRows(Token, true), 0);
    EXPECT_EQ(Store.CountRows("hunter2", true), 0);
    // This hit shows that the request's headers are searched at all, which gives the two zeros
    // above their meaning.
    EXPECT_EQ(Store.CountRows("visible", true), 1);

    // Nor once the log went into the file, as the store closed.
    Kept.reset();
    // SQLite removes the log when the last connection closes cleanly, after moving its pages into
    // the file. Once it is gone, the file's own bytes are all there is to search.
    EXPECT_FALSE(std::filesystem::exists(File() + "-wal"));
    ExpectNoSecretIn("the file after a checkpoint", ReadAll(File()));
}

// An entry read back from the history holds its secrets masked already: its
// HAR log says what the live exchange's says, each secret's length as sent.
TEST_F(HistoryRunnerTest, AnEntryReadBackMakesTheHarLogOfTheExchangeItKept) {
    Server.AddConnection(Answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    const std::shared_ptr<const TExchange> E = Runner.Run(RequestFor(
        "GET", URL("/h"), "Authorization: Bearer s3cret\nX-Api-Key: k-424242\nCookie: a=1; b=2"));
    ASSERT_EQ(E->Outcome.Kind, TOutcomeKind::Done) << E->Outcome.Text;
    THistoryStore Store(File());
    // A failed Add is not checked by itself: its id then finds no entry, and the next line reports
    // the store's problem.
    const auto Entry = Store.Load(Store.Add(*E));
    ASSERT_TRUE(Entry) << Store.TakeProblem();
    // Makes the HAR log of one exchange and returns its request headers by name. Of several
    // headers with the same name the last would win, so the request above uses each name once.
    const auto Headers = [](const std::shared_ptr<const TExchange>& Of) {
        const QJsonDocument Log =
            QJsonDocument::fromJson(QByteArray::fromStdString(HarText({Of}, {"1", true})));
        std::map<std::string, std::string> Values;
        for (const QJsonValue H : Log[QStringLiteral("log")][QStringLiteral("entries")][0]
                                     [QStringLiteral("request")][QStringLiteral("headers")]
                                         .toArray())
            Values[H[QStringLiteral("name")].toString().toStdString()] =
                H[QStringLiteral("value")].toString().toStdString();
        return Values;
    };
    const std::map<std::string, std::string> Live = Headers(E);
    // The masks count the secret alone: s3cret has 6 characters without its scheme word, k-424242
    // has 8, and the whole cookie line "a=1; b=2" has 8.
    ASSERT_EQ(Live.at("Authorization"), "Bearer " + SecretMask(6));
    ASSERT_EQ(Live.at("X-Api-Key"), SecretMask(8));
    ASSERT_EQ(Live.at("Cookie"), SecretMask(8));
    EXPECT_EQ(Headers(Entry->Exchange), Live);
}

// A body over the limit keeps its first 64 KiB: a secret that the server
// echoes across that cut is masked in what is kept, not left half in the
// clear.
TEST_F(HistoryRunnerTest, ASecretEchoedAcrossTheCutOfABodyIsMaskedInItsStart) {
    const std::string Token = "tok-0123456789abcdefghijklmnopqrstuv";
    const std::size_t Cut = THistoryStore::CutBodyBytes;
    // Start is 12 bytes shorter than the cut: Cut - 13 letters and a space. The kept part thus
    // ends after the token's first 12 bytes, "tok-01234567". The space makes the token a word of
    // its own, which the search below could find.
    const std::string Start = std::string(Cut - 13, 'x') + " ";
    const std::string Body = Start + Token + std::string(100, 'y');
    Server.AddConnection(Answer(
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body));
    const auto E = Runner.Run(RequestFor("GET", URL("/echo"), "Authorization: Bearer " + Token));
    ASSERT_EQ(E->Outcome.Kind, TOutcomeKind::Done) << E->Outcome.Text;
    THistoryStore Store(File());
    // The limit equals the cut, and the body is 124 bytes longer: 36 of token and 100 of filler,
    // less the 12 that fit.
    const auto Entry = Store.Load(Store.Add(*E, static_cast<int64_t>(Cut)));
    ASSERT_TRUE(Entry) << Store.TakeProblem();
    ASSERT_TRUE(Entry->BodyCut);
    EXPECT_EQ(Entry->Exchange->Response.Body->View(), Start + SecretMask(12));
    EXPECT_EQ(Store.CountRows(Token.substr(0, 12), true), 0);
}
