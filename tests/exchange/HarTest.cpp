// Exchanges as HAR 1.2: real exchanges run by the runner against the
// scripted server, nginx over TLS and tinyproxy, each written as a log that
// Python's jsonschema checks against the HAR 1.2 schema beside this file, and
// whose fields are checked one by one: the heads as they went and came, the
// body as text or base64, the timings that add up to the entry's time, the
// TLS facts, the secrets masked, and what went wrong.
#include "exchange/Har.h"

#include "exchange/RequestRunner.h"
#include "http/Secrets.h"
#include "http/URL.h"
#include "platform/rtl/ShortString.h"
#include "tests/support/BodyCodings.h"
#include "tests/support/Files.h"
#include "tests/support/Peers.h"
#include "tests/support/RequestParts.h"
#include "tests/support/RunnerParts.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"
#include "tests/support/TlsWorld.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace ombrel::test;

namespace {

// A missing field or one that is not a string gives "", so numbers and booleans have to be read
// with their own conversions.
std::string Str(const QJsonValue& V) {
    return V.toString().toStdString();
}

// The value of the header called Name in a HAR list of headers.
std::string Header(const QJsonValue& Headers, const char* Name) {
    // The first match wins, and the case of the name does not matter.
    for (const QJsonValue& H : Headers.toArray())
        if (H[QStringLiteral("name")].toString().compare(QLatin1String(Name),
                                                         Qt::CaseInsensitive) == 0)
            return Str(H[QStringLiteral("value")]);
    // Differs from "", so a header that is absent is not mistaken for one with an empty value.
    return "(none)";
}

// Qt gives an undefined value for a missing key or a value that is no object, so calls can be
// nested and a gap shows up as a failed comparison at the end.
QJsonValue At(const QJsonValue& V, const char* Key) {
    return V[QLatin1String(Key)];
}

// Microseconds of a HAR time (written to the microsecond).
int64_t Micros(const QJsonValue& V) {
    // Rounded, not cut: a decimal such as 9.6 ms may be held as slightly less, and truncating
    // would lose a microsecond. HAR's -1 for "does not apply" becomes -1000 and stays negative.
    return static_cast<int64_t>(std::llround(V.toDouble() * 1000));
}

} // namespace

// Runs requests through a real runner and turns the exchanges into checked JSON. A test queues
// answers on Server, calls Runner.Run, and hands the exchange to Log(), which validates the text
// against the schema before parsing it. World supplies the nginx sites for TLS, while Server
// speaks plain HTTP.
class HarTest : public WithTlsWorld<SocketServicesTest> {
protected:
    void SetUp() override {
        WithTlsWorld::SetUp();
        // A fatal failure in the base's SetUp leaves just that function, so it has to be asked for
        // here before the client is set up.
        if (HasFatalFailure()) return;
        Runner.Client().SetTimeOut(20);
        Runner.Client().SetUserAgent("Ombrel-Test");
    }
    void TearDown() override {
        Runner.Client().SetProxy(ShortString(""));
        // The server collects its errors while it plays its scripts; reporting them here fails a
        // test whose own checks all passed.
        for (const std::string& E : Server.Errors())
            ADD_FAILURE() << E;
    }
    std::string URL(const std::string& Path) const {
        return "http://127.0.0.1:" + std::to_string(Server.Port()) + Path;
    }
    static std::string SiteURL(const std::string& Site, const std::string& Path) {
        // Uses the name localhost, not the address, because the TLS case expects that name as the
        // serverName of a verified connection.
        return "https://localhost:" + std::to_string(World->Nginx->Port(Site)) + Path;
    }

    // What the schema check says of Har: "valid\n", or the problems.
    std::string Validate(const std::string& Har) const {
        // Without the variable the reason is returned as if it were the checker's output; Log()
        // compares it with "valid\n", so the failure shows the reason.
        const char* Source = std::getenv("OMBREL_SOURCE_DIR");
        if (!Source) return "OMBREL_SOURCE_DIR is not set";
        const std::string Path = Dir.Path() + "/log.har";
        // The same file is written over at every call; the check is over before the next log is
        // written.
        WriteAll(Path, Har);
        const std::string Folder = std::string(Source) + "/tests/exchange/";
        return RunShell("python3 '" + Folder + "validate-har.py' '" + Folder +
                        "har-1.2.schema.json' '" + Path + "'");
    }

    // The log of Exchanges, checked against the schema, as JSON.
    QJsonObject Log(const std::vector<std::shared_ptr<const TExchange>>& Exchanges,
                    const THarOptions& Options = {"1.10", true}) {
        const std::string Text = HarText(Exchanges, Options);
        // Not fatal, so the text is still parsed and the caller's checks still run. A failure
        // shows the first 4,000 characters of the log.
        EXPECT_EQ(Validate(Text), "valid\n") << Text.substr(0, 4000);
        QJsonParseError Error;
        const QJsonDocument Doc = QJsonDocument::fromJson(
            QByteArray(Text.data(), static_cast<qsizetype>(Text.size())), &Error);
        EXPECT_EQ(Error.error, QJsonParseError::NoError) << Error.errorString().toStdString();
        return Doc.object()[QStringLiteral("log")].toObject();
    }

    TempDir Dir;
    ScriptedServer Server;
    QuietEvents Events;
    // Holds a reference to Events, which therefore has to be declared above it: members are built
    // in this order and destroyed in the reverse one.
    TRequestRunner Runner{Events};
};

// One row of the table: Run prepares the peer and makes the exchange, and Check looks at the
// fields that matter for it. Both are std::function since their lambdas capture the fixture and
// the test's locals.
struct HarCase {
    const char* Name;
    std::function<std::shared_ptr<const TExchange>()> Run;
    // Asserted before Check is called, which is why the checks index the entries without testing
    // the count.
    std::size_t Entries;
    // The fields of the log's entries.
    std::function<void(const QJsonArray& Entries, const TExchange& E)> Check;
};

// The rows run in order on one fixture, sharing its server and runner. A row therefore queues its
// connections inside Run, just before its request, and a client setting it changes has to be put
// back before the next row. What holds for every log is checked in the loop at the end, and what
// is special to a row in its Check.
TEST_F(HarTest, EveryKindOfExchangeIsAValidLogWithItsFields) {
    // Holds a two-byte character, quotes and a backslash followed by t, so the body has to be
    // escaped inside the log and still come back byte for byte.
    const std::string JsonBody = "{\"name\": \"Zoë\", \"line\": \"a\\tb\"}";
    // The length is given because the text starts and ends with a zero byte; built from the
    // literal alone, the string would be empty.
    const std::string Binary("\x00\x01\xff\xfe\x80text\x00", 10);
    const std::string Text(2000, 'g');
    // Started by the proxy row alone, but declared out here so that it lives on after that row's
    // Run has returned.
    std::unique_ptr<TinyproxyServer> Tiny;
    const HarCase Cases[] = {
        {"PlainPostWithSecretsAndCookies",
         [&] {
             // The script reads the 9 bytes of "user=carl" after the head, then sends an interim
             // 103 and the final 201 in one go, with a header folded over two lines.
             Server.AddConnection(
                 Script()
                     .ReadUntil("\r\n\r\n")
                     .ReadBytes(9)
                     .Send("HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n"
                           "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nSet-Cookie: "
                           "sid=abc123; Path=/; HttpOnly\r\nX-Folded: one\r\n two\r\n"
                           "Content-Length: " +
                           std::to_string(JsonBody.size()) + "\r\n\r\n" + JsonBody)
                     .Close());
             return Runner.Run(RequestFor("POST", URL("/items?q=1&empty=&flag"),
                                          "Authorization: Bearer s3cret\nCookie: a=1; b=2\n"
                                          "Content-Type: text/plain\nX-Trace: 7",
                                          "user=carl"));
         },
         1,
         [&](const QJsonArray& Entries, const TExchange& E) {
             const QJsonValue Entry = Entries[0];
             const QJsonValue Req = At(Entry, "request");
             EXPECT_EQ(Str(At(Req, "method")), "POST");
             EXPECT_EQ(Str(At(Req, "url")), URL("/items?q=1&empty=&flag"));
             EXPECT_EQ(Str(At(Req, "httpVersion")), "HTTP/1.1");
             // The headers as sent, in their order, the secrets masked.
             const QJsonArray Headers = At(Req, "headers").toArray();
             // ASSERT inside a Check leaves just that lambda; here it guards the index on the next
             // line.
             ASSERT_GE(Headers.size(), 2);
             EXPECT_EQ(Str(At(Headers[0], "name")), "Host");
             EXPECT_EQ(Header(Headers, "X-Trace"), "7");
             // The scheme stays readable and the 6 characters of "s3cret" are masked.
             EXPECT_EQ(Header(Headers, "Authorization"), "Bearer " + SecretMask(6));
             // The whole value is masked here, "a=1; b=2" being 8 characters; in the cookies list
             // below the names stay and the values alone are masked.
             EXPECT_EQ(Header(Headers, "Cookie"), SecretMask(8));
             const QJsonArray Cookies = At(Req, "cookies").toArray();
             ASSERT_EQ(Cookies.size(), 2);
             EXPECT_EQ(Str(At(Cookies[1], "name")), "b");
             EXPECT_EQ(Str(At(Cookies[1], "value")), SecretMask(1));
             const QJsonArray Query = At(Req, "queryString").toArray();
             // "empty=" and the bare "flag" count as parameters too, so q=1&empty=&flag gives
             // three.
             ASSERT_EQ(Query.size(), 3);
             EXPECT_EQ(Str(At(Query[0], "name")) + "=" + Str(At(Query[0], "value")), "q=1");
             EXPECT_EQ(Str(At(Query[2], "name")), "flag");
             EXPECT_EQ(Str(At(At(Req, "postData"), "mimeType")), "text/plain");
             EXPECT_EQ(Str(At(At(Req, "postData"), "text")), "user=carl");
             // Compared with the head kept in the exchange, not with the headers listed in the
             // log, whose masked values may have another length.
             EXPECT_EQ(At(Req, "headersSize").toInteger(),
                       static_cast<qint64>(E.Hops[0].Request.Head.size()));
             EXPECT_EQ(At(Req, "bodySize").toInteger(), 9);
             const QJsonValue Resp = At(Entry, "response");
             EXPECT_EQ(At(Resp, "status").toInt(), 201);
             EXPECT_EQ(Str(At(Resp, "statusText")), "Created");
             // The line break and the space that starts the next line become a single space.
             EXPECT_EQ(Header(At(Resp, "headers"), "X-Folded"), "one two");
             // The attributes are masked with the value: "sid=abc123; Path=/; HttpOnly" is 28
             // characters. Name, path and httpOnly can still be read from the cookies list.
             EXPECT_EQ(Header(At(Resp, "headers"), "Set-Cookie"), SecretMask(28));
             const QJsonValue SetCookie = At(Resp, "cookies").toArray()[0];
             EXPECT_EQ(Str(At(SetCookie, "name")), "sid");
             EXPECT_EQ(Str(At(SetCookie, "path")), "/");
             EXPECT_TRUE(At(SetCookie, "httpOnly").toBool());
             const QJsonValue Content = At(Resp, "content");
             EXPECT_EQ(Str(At(Content, "text")), JsonBody);
             // No encoding means that the text is the body itself; base64 is named when it is
             // used, as for the binary body below.
             EXPECT_FALSE(Content.toObject().contains(QStringLiteral("encoding")));
             EXPECT_EQ(Str(At(Content, "mimeType")), "application/json");
             EXPECT_EQ(At(Content, "size").toInteger(), static_cast<qint64>(JsonBody.size()));
             EXPECT_EQ(At(Resp, "headersSize").toInteger(),
                       static_cast<qint64>(E.Hops[0].Response->Bytes.size()));
             EXPECT_EQ(Str(At(Entry, "serverIPAddress")), "127.0.0.1");
             // Fields beyond HAR's own begin with an underscore and are left out when they do not
             // apply: this exchange had no TLS and no error.
             EXPECT_FALSE(Entry.toObject().contains(QStringLiteral("_tls")));
             EXPECT_FALSE(Entry.toObject().contains(QStringLiteral("_error")));
             // The 103 is kept apart from the response, so status and headers above are those of
             // the 201.
             const QJsonValue Interim = At(Entry, "_interim").toArray()[0];
             EXPECT_EQ(At(Interim, "status").toInt(), 103);
             EXPECT_EQ(Header(At(Interim, "headers"), "Link"), "</a.css>");
         }},
        {"LargeBinaryRequestBodyAsKept",
         [&] {
             std::string Upload;
             // The cast keeps the low byte, and as 7 is odd the values run through all 256 before
             // they repeat, so the upload cannot pass for text.
             for (int I = 0; I < 100000; ++I)
                 Upload += static_cast<char>(I * 7);
             const std::string Path = Dir.Path() + "/upload.bin";
             WriteAll(Path, Upload);
             // The server reads the whole upload before it answers, so all 100,000 bytes have been
             // sent when the 204 arrives.
             Server.AddConnection(Script()
                                      .ReadUntil("\r\n\r\n")
                                      .ReadBytes(Upload.size())
                                      .Send("HTTP/1.1 204 No Content\r\n\r\n")
                                      .Close());
             TRequestInput Input;
             Input.Method = "PUT";
             Input.URL = URL("/up");
             Input.HeaderText = "Content-Type: application/octet-stream";
             Input.BodyFile = Path;
             return Runner.Run(MakeRequest(Input));
         },
         1,
         [&](const QJsonArray& Entries, const TExchange& E) {
             const QJsonValue Req = At(Entries[0], "request");
             // Counts what was sent, not the part that was kept.
             EXPECT_EQ(At(Req, "bodySize").toInteger(), 100000);
             const QJsonValue Post = At(Req, "postData");
             EXPECT_EQ(Str(At(Post, "mimeType")), "application/octet-stream");
             EXPECT_EQ(Str(At(Post, "_encoding")), "base64");
             EXPECT_EQ(QByteArray::fromBase64(At(Post, "text").toString().toLatin1()).toStdString(),
                       E.Hops[0].Request.BodyStart);
             // The exchange keeps the first 64 KiB of a request body. The log holds just these,
             // and the comment field says so, so that a reader does not take them for the whole
             // upload.
             EXPECT_EQ(E.Hops[0].Request.BodyStart.size(), 65536u);
             EXPECT_EQ(Str(At(Post, "comment")),
                       "The first 65,536 of 100,000 bytes sent: the rest was not kept");
             EXPECT_EQ(At(At(Entries[0], "response"), "status").toInt(), 204);
         }},
        {"TLS", [&] { return Runner.Run(RequestFor("GET", SiteURL("good", "/blob.bin"))); }, 1,
         [&](const QJsonArray& Entries, const TExchange& E) {
             const QJsonValue Entry = Entries[0];
             EXPECT_EQ(Str(At(At(Entry, "request"), "url")), SiteURL("good", "/blob.bin"));
             const QJsonValue TLS = At(Entry, "_tls");
             // Version, cipher and ALPN depend on the TLS libraries installed, so the log is
             // compared with what the connection itself reported rather than with fixed names.
             const TmsTLSInfo& Info = E.Hops[0].Connection.TLS;
             EXPECT_EQ(Str(At(TLS, "version")), Info.Version);
             // Without this, a version missing from both sides would compare equal as two empty
             // strings.
             EXPECT_FALSE(Info.Version.empty());
             EXPECT_EQ(Str(At(TLS, "cipher")), Info.Cipher);
             EXPECT_EQ(Str(At(TLS, "alpn")), Info.Alpn);
             EXPECT_EQ(Str(At(TLS, "serverName")), "localhost");
             EXPECT_TRUE(At(TLS, "verified").toBool());
             EXPECT_FALSE(At(TLS, "resumed").toBool());
             const QJsonArray Chain = At(TLS, "certificates").toArray();
             ASSERT_EQ(Chain.size(), static_cast<qsizetype>(Info.Chain.size()));
             EXPECT_EQ(Str(At(Chain[0], "subject")), Info.Chain[0].Subject);
             // The handshake is a part of connect.
             const QJsonValue T = At(Entry, "timings");
             // A negative value would mean that no handshake was timed.
             EXPECT_GE(Micros(At(T, "ssl")), 0);
             EXPECT_LE(Micros(At(T, "ssl")), Micros(At(T, "connect")));
             EXPECT_EQ(At(At(At(Entry, "response"), "content"), "size").toInteger(), 300000);
             EXPECT_EQ(Str(At(At(At(Entry, "response"), "content"), "text")),
                       std::string(300000, 'z'));
         }},
        {"ThroughAProxyAndATunnel",
         [&] {
             // The proxy has to be running before its port can be asked for. The loop below clears
             // the setting again once Run has returned.
             Tiny = std::make_unique<TinyproxyServer>();
             Runner.Client().SetProxy(ShortString("127.0.0.1:" + std::to_string(Tiny->Port())));
             return Runner.Run(RequestFor("GET", SiteURL("good", "/blob.bin")));
         },
         1,
         [&](const QJsonArray& Entries, const TExchange&) {
             const QJsonValue Entry = Entries[0];
             const std::string Origin = "localhost:" + std::to_string(World->Nginx->Port("good"));
             const QJsonValue Tunnel = At(Entry, "_tunnel");
             // The tunnel has a request line and a status of its own; the 200 here is the proxy's
             // answer to CONNECT, the one below is the site's answer to the GET.
             EXPECT_EQ(Str(At(Tunnel, "requestLine")), "CONNECT " + Origin + " HTTP/1.1");
             EXPECT_EQ(At(Tunnel, "status").toInt(), 200);
             EXPECT_EQ(At(At(Entry, "response"), "status").toInt(), 200);
             EXPECT_TRUE(Entry.toObject().contains(QStringLiteral("_tls")));
             // The address connected to is the proxy's.
             EXPECT_EQ(Str(At(Entry, "serverIPAddress")), "127.0.0.1");
         }},
        {"RedirectsAreEntriesOfTheirOwn",
         [&] {
             // Three connections, one for each hop: the first Location is a path and the second a
             // full URL, so both forms go through the runner and the log.
             Server.AddConnection(Answer("HTTP/1.1 302 Found\r\nLocation: /second\r\n"
                                         "Content-Length: 3\r\n\r\nabc"));
             Server.AddConnection(Answer("HTTP/1.1 307 Temporary Redirect\r\nLocation: " +
                                         URL("/third") + "\r\nContent-Length: 0\r\n\r\n"));
             Server.AddConnection(Answer("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone"));
             Runner.Client().SetFollowRedirects(true);
             // The exchange is held in E so that following redirects can be turned off again
             // before returning; later rows then start with it off.
             auto E = Runner.Run(RequestFor("GET", URL("/first")));
             Runner.Client().SetFollowRedirects(false);
             return E;
         },
         3,
         [&](const QJsonArray& Entries, const TExchange&) {
             const char* Paths[] = {"/first", "/second", "/third"};
             const int Statuses[] = {302, 307, 200};
             for (qsizetype I = 0; I < 3; ++I) {
                 EXPECT_EQ(Str(At(At(Entries[I], "request"), "url")), URL(Paths[I]));
                 EXPECT_EQ(At(At(Entries[I], "response"), "status").toInt(), Statuses[I]);
             }
             // redirectURL is the Location as the server wrote it: "/second" is not made into a
             // full URL, although the next entry's request shows the resolved one.
             EXPECT_EQ(Str(At(At(Entries[0], "response"), "redirectURL")), "/second");
             EXPECT_EQ(Str(At(At(Entries[1], "response"), "redirectURL")), URL("/third"));
             // Only the last body is kept; the others are counted.
             EXPECT_EQ(At(At(At(Entries[0], "response"), "content"), "size").toInteger(), 3);
             // The text field is absent, not empty, so a body that was not kept can be told from
             // one of no bytes.
             EXPECT_FALSE(At(At(Entries[0], "response"), "content")
                              .toObject()
                              .contains(QStringLiteral("text")));
             EXPECT_EQ(Str(At(At(At(Entries[2], "response"), "content"), "text")), "done");
             // In the order they began.
             EXPECT_LE(Str(At(Entries[0], "startedDateTime")),
                       Str(At(Entries[2], "startedDateTime")));
         }},
        {"BinaryBodyAsBase64",
         [&] {
             Server.AddConnection(Answer("HTTP/1.1 200 OK\r\nContent-Type: "
                                         "application/octet-stream\r\nContent-Length: 10\r\n\r\n" +
                                         Binary));
             return Runner.Run(RequestFor("GET", URL("/bin")));
         },
         1,
         [&](const QJsonArray& Entries, const TExchange&) {
             const QJsonValue Content = At(At(Entries[0], "response"), "content");
             EXPECT_EQ(Str(At(Content, "encoding")), "base64");
             // The 10 bytes in groups of three: 00 01 ff gives "AAH/", fe 80 74 gives "/oB0",
             // "ext" gives "ZXh0", and the last 00 gives "AA==".
             EXPECT_EQ(Str(At(Content, "text")), "AAH//oB0ZXh0AA==");
             // The size of the body itself, not of its 16 base64 characters.
             EXPECT_EQ(At(Content, "size").toInteger(), 10);
         }},
        {"GzipBodyDecodedWithItsCompression",
         [&] {
             // 2,000 equal letters shrink a great deal, so the coded and the decoded size cannot
             // be confused.
             const std::string Coded = Gzip(Text);
             Server.AddConnection(Answer("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                                         "Content-Encoding: gzip\r\nContent-Length: " +
                                         std::to_string(Coded.size()) + "\r\n\r\n" + Coded));
             return Runner.Run(RequestFor("GET", URL("/gz")));
         },
         1,
         [&](const QJsonArray& Entries, const TExchange& E) {
             const QJsonValue Resp = At(Entries[0], "response");
             const QJsonValue Content = At(Resp, "content");
             EXPECT_EQ(Str(At(Content, "text")), Text);
             EXPECT_EQ(At(Content, "size").toInteger(), 2000);
             // bodySize counts the bytes as received and content's size the decoded ones;
             // compression is the difference, the bytes saved.
             EXPECT_EQ(At(Resp, "bodySize").toInteger(), E.Response.BodyBytes);
             EXPECT_EQ(At(Content, "compression").toInteger(), 2000 - E.Response.BodyBytes);
         }},
        {"RefusedBeforeAnythingWasSent",
         [&] { return Runner.Run(RequestFor("GET", "ftp://files.corvane.example/a")); }, 1,
         [&](const QJsonArray& Entries, const TExchange& E) {
             const QJsonValue Entry = Entries[0];
             EXPECT_EQ(At(At(Entry, "response"), "status").toInt(), 0);
             EXPECT_EQ(Str(At(Entry, "_error")), E.Outcome.Text);
             EXPECT_FALSE(E.Outcome.Text.empty());
             EXPECT_EQ(Str(At(Entry, "_outcome")), "refused");
             EXPECT_EQ(Str(At(At(Entry, "request"), "url")), "ftp://files.corvane.example/a");
             EXPECT_EQ(At(At(Entry, "request"), "headersSize").toInt(), -1);
             EXPECT_EQ(At(Entry, "time").toDouble(), 0.0);
         }},
        {"BrokenOffWithWhatCame",
         [&] {
             // Ten bytes are announced and four arrive. The log keeps the 200 and "half", and
             // tells of the break in _error alone.
             Server.AddConnection(Answer("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf"));
             return Runner.Run(RequestFor("GET", URL("/cut")));
         },
         1,
         [&](const QJsonArray& Entries, const TExchange& E) {
             const QJsonValue Entry = Entries[0];
             EXPECT_EQ(At(At(Entry, "response"), "status").toInt(), 200);
             EXPECT_EQ(Str(At(At(At(Entry, "response"), "content"), "text")), "half");
             EXPECT_EQ(Str(At(Entry, "_error")), E.Outcome.Text);
             EXPECT_EQ(E.Outcome.Kind, TOutcomeKind::Protocol);
         }},
    };
    for (const HarCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::shared_ptr<const TExchange> E = C.Run();
        // Cleared after every row, so the rows after the proxy one connect directly again.
        Runner.Client().SetProxy(ShortString(""));
        // this-> is needed: the variable being declared is already in scope here and hides the
        // method of the same name.
        const QJsonObject Log = this->Log({E});
        EXPECT_EQ(Str(Log[QStringLiteral("version")]), "1.2");
        EXPECT_EQ(Str(At(Log[QStringLiteral("creator")], "name")), "Corvane Ombrel");
        EXPECT_EQ(Str(At(Log[QStringLiteral("creator")], "version")), "1.10");
        const QJsonArray Entries = Log[QStringLiteral("entries")].toArray();
        // Stops the whole test, not just this row, because the loop is in the test's own body.
        ASSERT_EQ(Entries.size(), static_cast<qsizetype>(C.Entries));
        // HAR's time is the sum of the timings that apply (ssl lies inside
        // connect); send, wait and receive always apply.
        for (const QJsonValue& Entry : Entries) {
            const QJsonValue T = At(Entry, "timings");
            // Added up in whole microseconds, so the sum can be compared exactly; a phase marked
            // -1 would otherwise take 1,000 from it.
            int64_t Sum = 0;
            for (const char* Part : {"blocked", "dns", "connect", "send", "wait", "receive"})
                if (Micros(At(T, Part)) >= 0) Sum += Micros(At(T, Part));
            EXPECT_EQ(Sum, Micros(At(Entry, "time")));
            for (const char* Part : {"send", "wait", "receive"})
                EXPECT_GE(Micros(At(T, Part)), 0) << Part;
        }
        // The refused row has no connection, so its dns may be negative and its time is 0.
        if (E->Hops[0].Connection.Connected) {
            EXPECT_GE(Micros(At(At(Entries[0], "timings"), "dns")), 0);
            EXPECT_GT(Micros(At(Entries[0], "time")), 0);
        }
        C.Check(Entries, *E);
    }
}

TEST_F(HarTest, SecretsAreMaskedUnlessAskedAndSeveralExchangesShareALog) {
    for (int I = 0; I < 2; ++I)
        Server.AddConnection(Answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    // Two headers that carry secrets and one that does not, so that the masking can be seen to
    // choose.
    const auto First = Runner.Run(RequestFor(
        "GET", URL("/a"), "Authorization: Basic dXNlcjpwYXNz\nX-Api-Key: k-42\nX-Plain: seen"));
    const auto Second = Runner.Run(RequestFor("GET", URL("/b")));

    const std::string Masked = HarText({First, Second}, {"1.10", true});
    // Searches the whole text of the log, so a secret that slipped into any field would be found,
    // not just one among the headers.
    EXPECT_EQ(Masked.find("dXNlcjpwYXNz"), std::string::npos);
    EXPECT_EQ(Masked.find("k-42"), std::string::npos);
    // The plain header has to survive: dropping or masking every header would pass the two checks
    // above.
    EXPECT_NE(Masked.find("seen"), std::string::npos);
    EXPECT_NE(Masked.find("secrets are masked"), std::string::npos);

    // The same exchanges again with masking off: the full values come back, so masking is done
    // while writing and leaves the exchange as it was.
    const QJsonObject Whole = Log({First, Second}, {"1.10", false});
    const QJsonArray Entries = Whole[QStringLiteral("entries")].toArray();
    ASSERT_EQ(Entries.size(), 2);
    EXPECT_EQ(Header(At(At(Entries[0], "request"), "headers"), "Authorization"),
              "Basic dXNlcjpwYXNz");
    EXPECT_EQ(Header(At(At(Entries[0], "request"), "headers"), "X-Api-Key"), "k-42");
    EXPECT_EQ(Str(At(At(Entries[1], "request"), "url")), URL("/b"));
    // Each connection has an identity of its own.
    EXPECT_NE(Str(At(Entries[0], "connection")), Str(At(Entries[1], "connection")));
}

TEST_F(HarTest, ALargeBodyGoesOutInPieces) {
    // 3 MB of text with every kind of byte that JSON escapes or keeps.
    std::string Body;
    // Adds whole lines until the size is reached, so the text does not end in the middle of a
    // multi-byte character.
    while (Body.size() < 3'000'000)
        Body += "line \"quoted\" \\ é € \t\x01\n";
    Server.AddConnection(Answer(
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body));
    const auto E = Runner.Run(RequestFor("GET", URL("/big")));
    // Fatal, since a body that came in short would make the size checks below meaningless.
    ASSERT_EQ(E->Response.BodyBytes, static_cast<int64_t>(Body.size()));
    std::size_t Largest = 0, Total = 0;
    std::string Text;
    // The callback gets a view, so its bytes are copied into Text at once. The largest piece and
    // the total are measured along the way.
    WriteHar({E}, {"1.10", true}, [&](std::string_view Piece) {
        Largest = std::max(Largest, Piece.size());
        Total += Piece.size();
        Text += Piece;
    });
    // The log has to be longer than the body, as quotes, backslashes, tabs and line ends each grow
    // when escaped.
    EXPECT_GT(Total, Body.size());
    // With 3 MB to write, pieces under 1 MB show that the body was not put into a single string
    // first.
    EXPECT_LT(Largest, 1'000'000u);
    const QJsonDocument Doc =
        QJsonDocument::fromJson(QByteArray(Text.data(), static_cast<qsizetype>(Text.size())));
    // Read back with Qt's parser, so a character split or an escape broken between two pieces
    // would show.
    const std::string Back = Str(At(At(At(Doc.object()[QStringLiteral("log")]
                                              .toObject()[QStringLiteral("entries")]
                                              .toArray()[0],
                                          "response"),
                                       "content"),
                                    "text"));
    // Prints the two sizes on failure instead of two texts of 3 MB.
    EXPECT_TRUE(Back == Body) << Back.size() << " of " << Body.size();
}

// A hop made by hand, so that its clock is known: the phases become HAR's
// timings to the microsecond, the start its date, and an HTTP/2 hop says so.
TEST(HarShapeTest, PhasesBecomeTimingsAndAnHttp2HopSaysSo) {
    auto E = std::make_shared<TExchange>();
    // 1,800,000,000 seconds after 1970 is 2027-01-15 08:00:00 UTC; with the 123 milliseconds that
    // gives the date expected below.
    E->StartedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1800000000)) +
                   std::chrono::milliseconds(123);
    THop Hop;
    Hop.Method = "GET";
    Hop.URL = ParseURL("https://h2.corvane.example/x?a=1");
    Hop.HttpVersion = "HTTP/2";
    Hop.Composed = true;
    Hop.Request = {"GET /x?a=1 HTTP/2\r\nHost: h2.corvane.example\r\n\r\n", true, 0, {}};
    Hop.Connection.Address = "192.0.2.7";
    Hop.Connection.Connected = true;
    TResponseHead Head;
    // An HTTP/2 status line has no reason phrase, which is why statusText is expected to be empty.
    Head.Bytes = "HTTP/2 200\r\ncontent-type: text/plain\r\n\r\n";
    Head.Status = 200;
    Hop.Response = Head;
    E->Hops.push_back(Hop);
    E->Response.HeadBegun = true;
    E->Response.Head = Head;
    E->Response.BodyBegun = true;
    auto Body = std::make_shared<TMemoryStream>();
    Body->Write("hi");
    E->Response.Body = Body;
    E->Response.BodyBytes = 2;
    E->Outcome = {TOutcomeKind::Done, 200, "Done"};
    // Microseconds since the start. dns is 0 to 1000, connect 1000 to 7000 with ssl from 3000 to
    // 7000 inside it, send 7000 to 7500, wait 7500 to 9500 and receive 9500 to 12000. Connect
    // counts from the end of the lookup, not from the attempt at 1100. The marks after
    // BodyReceived add nothing, so the time is 12.000 ms.
    const std::pair<TPhase, int64_t> Marks[] = {
        {TPhase::LookupDone, 1000},    {TPhase::AttemptStarted, 1100},
        {TPhase::Connected, 3000},     {TPhase::TLSHandshakeDone, 7000},
        {TPhase::HeadSent, 7500},      {TPhase::StatusLineReceived, 9500},
        {TPhase::HeadReceived, 9600},  {TPhase::BodyReceived, 12000},
        {TPhase::Disconnected, 12100}, {TPhase::Ended, 12200}};
    for (const auto& [Phase, Micros] : Marks)
        E->Marks.push_back({Phase, 0, Micros, 0});

    const std::string Text = HarText({E}, {"1.10", true});
    const QJsonValue Entry = QJsonDocument::fromJson(QByteArray::fromStdString(Text))
                                 .object()[QStringLiteral("log")][QStringLiteral("entries")][0];
    EXPECT_EQ(Str(At(Entry, "startedDateTime")), "2027-01-15T08:00:00.123Z");
    // Looked for in the raw text, because a parsed number would not show whether the three
    // decimals were written.
    EXPECT_NE(Text.find("\"time\": 12.000,"), std::string::npos) << Text;
    const QJsonValue T = At(Entry, "timings");
    // blocked does not apply here: HAR's -1 reads as -1000 in microseconds.
    const std::pair<const char*, int64_t> Expected[] = {
        {"blocked", -1000}, {"dns", 1000},  {"connect", 6000}, {"ssl", 4000},
        {"send", 500},      {"wait", 2000}, {"receive", 2500}};
    // The loop's Micros hides the function, which is therefore called as ::Micros.
    for (const auto& [Part, Micros] : Expected)
        EXPECT_EQ(::Micros(At(T, Part)), Micros) << Part;
    EXPECT_EQ(Str(At(At(Entry, "request"), "httpVersion")), "HTTP/2");
    EXPECT_EQ(Str(At(At(Entry, "response"), "httpVersion")), "HTTP/2");
    EXPECT_EQ(Str(At(At(Entry, "response"), "statusText")), "");
    EXPECT_EQ(Header(At(At(Entry, "response"), "headers"), "content-type"), "text/plain");
    EXPECT_EQ(Str(At(Entry, "serverIPAddress")), "192.0.2.7");
}

// Valid UTF-8 goes through unchanged, and control bytes, quotes and backslashes are escaped. In
// the cases that are not valid UTF-8, the bad bytes are taken as Latin-1 characters, so the result
// is still valid JSON: a lone e9 becomes c3 a9, and the cut sequence e2 82 becomes c3 a2 c2 82.
TEST(HarJsonTest, StringsAreQuotedAsJson) {
    const struct {
        const char* Name;
        // A std::string, not a char pointer, so that a case can hold a zero byte; the control
        // bytes are given with their length of 6 for that reason.
        std::string Bytes;
        std::string Json;
    } Cases[] = {
        {"Plain", "abc", "\"abc\""},
        {"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"LineEnds", "a\r\n\tb", "\"a\\r\\n\\tb\""},
        {"ControlBytes", std::string("\x00\x01\x1f\x7f\b\f", 6),
         "\"\\u0000\\u0001\\u001f\x7f\\b\\f\""},
        {"Utf8StaysAsItIs", "Zoë € 𝄞", "\"Zoë € 𝄞\""},
        {"Latin1ByteAsItsCharacter", "caf\xe9", "\"caf\xc3\xa9\""},
        {"CutSequence", "a\xe2\x82", "\"a\xc3\xa2\xc2\x82\""},
        {"Overlong", "\xc0\xaf", "\"\xc3\x80\xc2\xaf\""},
        {"Surrogate", "\xed\xa0\x80", "\"\xc3\xad\xc2\xa0\xc2\x80\""},
        {"SlashAsItIs", "a/b", "\"a/b\""},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(JsonQuoted(C.Bytes), C.Json) << C.Name;
}
