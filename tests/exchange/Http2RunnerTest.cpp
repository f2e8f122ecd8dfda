// HTTP/2 through the runner against real peers: nginx speaking HTTP/2 on its
// TLS port (and a site of it that does not), nghttpd with prior knowledge
// over plain TCP, and the scripted server for what a server does wrong
// (a reset stream, a GOAWAY, silence). What the server received is read
// from its own log; what the client shows from the exchange.
#include "exchange/RequestRunner.h"
#include "http/Secrets.h"
#include "platform/rtl/ShortString.h"
#include "tests/support/Ipv6.h"
#include "tests/support/Nghttpd.h"
#include "tests/support/Peers.h"
#include "tests/support/RunnerParts.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"
#include "tests/support/SuiteWorld.h"
#include "tests/support/TestAuthority.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace ombrel::test;

namespace {

// Gives a test a hook that runs inside Runner.Run: the progress callback calls OnProgress, and an
// empty function makes it do nothing. The Stop tests use it to cancel halfway. They empty it again
// after the run, because their lambdas hold references to locals of the test body.
class Events : public QuietEvents {
public:
    void TransferProgress(TObject*, int32_t, int32_t, int32_t) override {
        if (OnProgress) OnProgress();
    }
    std::function<void()> OnProgress;
};

// The test authority, trusted by this process alone, and one nginx with a
// site that speaks HTTP/2 and one that does not.
struct Http2World {
    // The order matters here: trusted.pem has to be on disk before the environment names it. The
    // unnamed ofstream closes at the end of its statement, so the file is complete by then.
    // Pointing SSL_CERT_DIR at the same directory takes the system's certificates out of OpenSSL's
    // default lookup and leaves the test root as the one trusted.
    Http2World() {
        std::ofstream(Dir.Path() + "/trusted.pem") << Root.CertificatePem();
        setenv("SSL_CERT_FILE", (Dir.Path() + "/trusted.pem").c_str(), 1);
        setenv("SSL_CERT_DIR", Dir.Path().c_str(), 1);
        CertificateSpec Spec;
        // The names must cover the host in the URLs the tests build. Site() uses localhost, so
        // dropping that DNS name would make the TLS handshake fail before any HTTP/2 is spoken.
        Spec.CommonName = "localhost";
        Spec.DnsNames = {"localhost"};
        Spec.IpAddresses = {"127.0.0.1"};
        std::string Cert, Key;
        Root.Issue(Spec, Cert, Key);
        // The locations of both sites. /gzip names its type because the file has no extension and
        // nginx compresses only text/html unless told otherwise. /slow sends 20 KiB a second,
        // which leaves time to stop a download. /go redirects to whatever the query's "to"
        // argument holds, so a test can choose the target.
        const std::string Locations =
            "location = /echo { proxy_pass @OK@; }\n"
            "        location = /gzip { gzip on; gzip_min_length 1; gzip_types text/plain; "
            "default_type text/plain; }\n"
            "        location = /slow { limit_rate 20k; }\n"
            "        location = /moved { return 302 /page.txt; }\n"
            "        location = /go { return 302 $arg_to; }\n";
        // The two sites share certificate, key and locations and differ in name and in the last
        // flag, which turns HTTP/2 on. A difference in what the client does between them therefore
        // comes from the protocol chosen.
        Nginx = std::make_unique<TlsNginxServer>(std::vector<TlsSite>{
            {"h2", Cert, Key, Locations, true}, {"h1", Cert, Key, Locations, false}});
    }
    // Nginx is declared last, so it is destroyed first, while the directory and the authority
    // still exist.
    TempDir Dir;
    TestAuthority Root{"Ombrel HTTP/2 Test CA"};
    std::unique_ptr<TlsNginxServer> Nginx;
};

// The world outlives a single test, while Runner and Seen are made anew for each one. Client
// settings thus end with the test that made them, but nginx's files and request logs carry over,
// so tests that read a log count from the lines already in it.
class Http2RunnerTest : public WithSuiteWorld<Http2World, SocketServicesTest> {
protected:
    void SetUp() override {
        WithSuiteWorld::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone. Without this check
        // the set-up would go on with a world that may not have started.
        if (HasFatalFailure()) return;
        Runner.Client().SetTimeOut(10);
        Runner.Client().SetUserAgent("Ombrel-Test");
    }

    // The URL names localhost, as the certificate does, and the site is picked by its port. An
    // unexpected protocol in a test therefore points to the port's configuration, not to the host
    // name.
    static std::string Site(const std::string& Name, const std::string& Path) {
        return "https://localhost:" + std::to_string(World->Nginx->Port(Name)) + Path;
    }
    // Blocks until the exchange has ended, then hands it over for checking. Whatever must happen
    // during the request has to be set in Seen beforehand. BodyText and BodyFile are both filled
    // in, and a test leaves the one it does not use empty.
    std::shared_ptr<const TExchange> Run(const std::string& Method, const std::string& URL,
                                         const std::string& HeaderText = "",
                                         const std::string& Body = "",
                                         const std::string& BodyFile = "") {
        TRequestInput Input;
        Input.Method = Method;
        Input.URL = URL;
        Input.HeaderText = HeaderText;
        Input.BodyText = Body;
        Input.BodyFile = BodyFile;
        return Runner.Run(MakeRequest(Input));
    }

    // Runner takes a reference to Seen, so Seen has to be declared first: it is then built before
    // Runner and destroyed after it.
    Events Seen;
    TRequestRunner Runner{Seen};
};

// A response without a body object gives an empty string, so tests compare text without a null
// check. No body and a body of zero bytes look the same here.
std::string BodyOf(const TExchange& E) {
    return E.Response.Body ? E.Response.Body->ToString() : std::string();
}

// The frames' summaries, one per line, "> " before those sent.
std::string FrameList(const THop& Hop) {
    std::string Text;
    // The closing newline lets a search pin the end of a summary: "< SETTINGS\n" matches a
    // SETTINGS frame without parameters, but not one that lists some. The prefix keeps a frame the
    // client sent from passing for one it received.
    for (const TFrameRecord& F : Hop.Frames)
        Text += (F.Sent ? "> " : "< ") + F.Summary + "\n";
    return Text;
}

TEST_F(Http2RunnerTest, GetOverTlsSpeaksHttp2WithNginx) {
    World->Nginx->WriteFile("index.html", "<p>hello over h2</p>\n");
    const auto E = Run("GET", Site("h2", "/index.html"));
    ASSERT_EQ(E->Outcome.Kind, TOutcomeKind::Done) << E->Outcome.Text;
    const THop& Hop = E->LastHop();
    EXPECT_EQ(Hop.HttpVersion, "HTTP/2");
    EXPECT_EQ(Hop.Connection.TLS.Alpn, "h2");
    EXPECT_EQ(BodyOf(*E), "<p>hello over h2</p>\n");
    ASSERT_GT(E->Response.Head.Lines.Count(), 2);
    // HTTP/2 carries a status code but no reason phrase, so the head's first line is made up as
    // "HTTP/2 200" with nothing after the number. Field names arrive in lower case, and the lookup
    // of "Content-Type" below relies on matching without regard to case.
    EXPECT_EQ(E->Response.Head.Lines[0], "HTTP/2 200");
    EXPECT_EQ(E->Response.Head.Status, 200);
    EXPECT_EQ(E->Response.Head.Lines.RawFieldValue("Content-Type"), "text/html");
    // The page is 21 bytes: 20 characters of markup and text plus the newline. The DATA frame
    // checked below must report the same number.
    EXPECT_EQ(E->Response.Head.Lines.RawFieldValue("content-length"), "21");
    EXPECT_TRUE(E->Response.Head.Bytes.starts_with("HTTP/2 200\r\nserver: nginx"))
        << E->Response.Head.Bytes;
    EXPECT_TRUE(E->Response.Head.Bytes.ends_with("\r\n\r\n"));
    const std::string Frames = FrameList(Hop);
    EXPECT_NE(Frames.find("> SETTINGS ENABLE_PUSH=0 INITIAL_WINDOW_SIZE=16777216\n"),
              std::string::npos)
        << Frames;
    EXPECT_NE(Frames.find("> HEADERS :method: GET, :scheme: https, :authority: localhost:"),
              std::string::npos)
        << Frames;
    EXPECT_NE(Frames.find("< HEADERS :status: 200, server: nginx"), std::string::npos) << Frames;
    EXPECT_NE(Frames.find("< DATA 21 bytes END_STREAM\n"), std::string::npos) << Frames;
    EXPECT_TRUE(E->Sent.starts_with(":method: GET\r\n:scheme: https\r\n:authority: localhost:"))
        << E->Sent;
    // This count is absolute: the test expects its own request to be the first in the h2 site's
    // log. A test that sends to that site earlier in the same world would break it; the later
    // tests count from the lines they find.
    const std::vector<std::string> Log = World->Nginx->RequestLog("h2", 1);
    ASSERT_EQ(Log.size(), 1u);
    EXPECT_TRUE(Log[0].starts_with("GET /index.html HTTP/2.0|HTTP/2.0|h2|")) << Log[0];
}

// The fields of a line of the site's request log.
std::vector<std::string> LogFields(const std::string& Line) {
    std::vector<std::string> Fields;
    std::size_t From = 0;
    // The body is last and may hold the separator.
    for (int I = 0; I < 7; ++I) {
        // Always yields eight fields, so callers may index up to F[7]. With no bar left, Bar -
        // From is huge and substr stops at the end of the line; From then stays at the end and the
        // remaining fields are empty. "a|b" gives "a", "b" and six empty strings. Seven cuts are
        // made, so a body of "x|y" stays whole in the eighth.
        const std::size_t Bar = Line.find('|', From);
        Fields.push_back(Line.substr(From, Bar - From));
        From = Bar == std::string::npos ? Line.size() : Bar + 1;
    }
    Fields.push_back(Line.substr(std::min(From, Line.size())));
    return Fields;
}

// Large bodies are compared by digest so that a failure prints two short lines instead of
// megabytes. Each byte becomes two hex digits, high half first: 0xa7 gives "a7".
std::string Sha256(const std::string& Bytes) {
    unsigned char Digest[EVP_MAX_MD_SIZE];
    unsigned int Size = 0;
    EVP_Digest(Bytes.data(), Bytes.size(), Digest, &Size, EVP_sha256(), nullptr);
    static const char Hex[] = "0123456789abcdef";
    std::string Text;
    for (unsigned int I = 0; I < Size; ++I)
        Text += std::string{Hex[Digest[I] >> 4], Hex[Digest[I] & 15]};
    return Text;
}

// Bytes that do not repeat in any short period.
std::string Noise(std::size_t Size, uint32_t Seed) {
    // A linear congruential generator modulo 2^32, where the unsigned overflow is the intended
    // wrap. The top byte is taken because the low bits of such a generator repeat quickly; the
    // lowest merely alternates. The same seed gives the same bytes on each run: seed 7 makes X
    // 1025555898, whose top byte is 61, so the text starts with '='.
    std::string Bytes(Size, '\0');
    uint32_t X = Seed;
    for (char& B : Bytes) {
        X = X * 1664525u + 1013904223u;
        B = static_cast<char>(X >> 24);
    }
    return Bytes;
}

// One request and what both ends should say about it: the Log fields are compared with nginx's log
// line, ClientBody and LeftOut with the exchange. Rows fill the members by position, so a new
// member in the middle shifts the rows.
struct RequestCase {
    const char* Name;
    std::string Method;
    std::string Path;
    std::string Headers;
    std::string Body;
    // When true, the body is read from the file the test wrote and the row's Body stays empty.
    bool FromFile = false;
    int32_t Status = 200;
    // What nginx logged: the request line, the Host it saw (empty: the
    // URL's), its Content-Length, X-Ombrel, the body; empty for none.
    std::string LogRequest;
    // Empty stands for localhost with the h2 site's port, which is known only at run time and so
    // cannot be written in the row.
    std::string LogHost;
    std::string LogLength;
    std::string LogOmbrel;
    std::string LogBody;
    // What the client got as the body, and what the hop says it left out.
    std::string ClientBody;
    // Compared whole, so an empty string demands that nothing was left out.
    std::string LeftOut;
};

TEST_F(Http2RunnerTest, RequestsGoOutAsHttp2AndTheServerSeesThemSo) {
    World->Nginx->WriteFile("page.txt", "a page\n");
    // The file is 200017 bytes, more than HTTP/2's default window of 65535, so the upload cannot
    // rest on that first allowance alone. Its first and last lines differ from the filling, so a
    // lost start or end shows.
    const std::string FileBody = "from a file\n" + std::string(200000, 'f') + "\nend\n";
    const std::string FilePath = World->Dir.Path() + "/put-body.txt";
    std::ofstream(FilePath, std::ios::binary) << FileBody;
    // The text body's length is 14: 10 for "name=value" and 4 for "&x=1". TE is among the dropped
    // lines because HTTP/2 allows it only with the value "trailers". The user's Host line is not
    // dropped but changes the authority: the connection still goes to localhost while nginx sees
    // other.example.
    const std::vector<RequestCase> Cases = {
        {"GET", "GET", "/page.txt", "", "", false, 200, "GET /page.txt HTTP/2.0", "", "", "", "",
         "a page\n", ""},
        {"HEAD", "HEAD", "/page.txt", "", "", false, 200, "HEAD /page.txt HTTP/2.0", "", "", "", "",
         "", ""},
        {"POST with a text body", "POST", "/echo", "Content-Type: text/plain", "name=value&x=1",
         false, 200, "POST /echo HTTP/2.0", "", "14", "", "name=value&x=1", "received\n", ""},
        {"PUT from a file", "PUT", "/echo", "", "", true, 200, "PUT /echo HTTP/2.0", "",
         std::to_string(FileBody.size()), "", FileBody, "received\n", ""},
        {"header lines HTTP/2 forbids", "GET", "/page.txt",
         "Connection: keep-alive\nX-Ombrel: kept\nUpgrade: h2c\nKeep-Alive: 5\nTE: gzip", "", false,
         200, "GET /page.txt HTTP/2.0", "", "", "kept", "", "a page\n",
         "Connection, Upgrade, Keep-Alive, TE left out: HTTP/2 forbids them"},
        {"a Host line of the user's", "GET", "/page.txt", "Host: other.example\nX-Ombrel: host", "",
         false, 200, "GET /page.txt HTTP/2.0", "other.example", "", "host", "", "a page\n", ""},
        {"a missing file", "GET", "/none.txt", "", "", false, 404, "GET /none.txt HTTP/2.0", "", "",
         "", "", "", ""},
    };
    // Starts from the lines earlier tests left. Each row must add exactly one, so after ++Logged
    // the log's last line belongs to the row being checked; a repeated or missing request shows as
    // a wrong count.
    std::size_t Logged = World->Nginx->RequestLog("h2").size();
    for (const RequestCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const auto E = Run(C.Method, Site("h2", C.Path), C.Headers, C.Body,
                           C.FromFile ? FilePath : std::string());
        ASSERT_TRUE(E->Outcome.Arrived()) << E->Outcome.Text;
        const THop& Hop = E->LastHop();
        EXPECT_EQ(Hop.HttpVersion, "HTTP/2");
        EXPECT_EQ(E->Response.Head.Status, C.Status);
        EXPECT_EQ(E->Response.Head.Lines[0], "HTTP/2 " + std::to_string(C.Status));
        // The body nginx writes for a 404 is its own error page, so only the status is checked for
        // that row.
        if (C.Status == 200) {
            EXPECT_EQ(BodyOf(*E), C.ClientBody);
        }
        EXPECT_EQ(Hop.LeftOut, C.LeftOut);
        // The sent bytes hold the head as text, the pseudo-header fields
        // first, and no line HTTP/2 forbids; the head as composed stays.
        const std::string Text = E->Sent.substr(0, E->Sent.find("\r\n\r\n") + 4);
        // Text is the part of Sent up to and including the blank line, so that a body cannot
        // satisfy these checks. Without a blank line, npos + 4 wraps round to 3, leaving three
        // characters, and this check fails.
        EXPECT_TRUE(Text.starts_with(":method: " + C.Method + "\r\n:scheme: https\r\n")) << Text;
        // The search is in lower case because HTTP/2 field names are, and the line break before
        // the name keeps a longer name with the same ending from matching.
        EXPECT_EQ(Text.find("\r\nconnection:"), std::string::npos) << Text;
        EXPECT_EQ(Text.find("\r\nhost:"), std::string::npos) << Text;
        // The composed head keeps its HTTP/1.1 form beside the HTTP/2 text in Sent. The two are
        // separate records of one request, and a change to one must not leak into the other.
        EXPECT_TRUE(Hop.Request.Head.starts_with(C.Method + " " + C.Path + " HTTP/1.1\r\n"))
            << Hop.Request.Head;
        const std::string SentBody = C.FromFile ? FileBody : C.Body;
        EXPECT_EQ(Hop.Request.BodySize, static_cast<int64_t>(SentBody.size()));
        const std::vector<std::string> Log = World->Nginx->RequestLog("h2", ++Logged);
        ASSERT_EQ(Log.size(), Logged);
        const std::vector<std::string> F = LogFields(Log.back());
        EXPECT_EQ(F[0], C.LogRequest);
        EXPECT_EQ(F[1], "HTTP/2.0");
        EXPECT_EQ(F[2], "h2");
        EXPECT_EQ(F[3], C.LogHost.empty() ? "localhost:" + std::to_string(World->Nginx->Port("h2"))
                                          : C.LogHost);
        EXPECT_EQ(F[4], C.LogLength);
        EXPECT_EQ(F[5], C.LogOmbrel);
        EXPECT_EQ(F[6], "");
        // Compared inside EXPECT_TRUE so that a mismatch in the 200017-byte row prints a size and
        // not both bodies.
        EXPECT_TRUE(F[7] == C.LogBody) << F[7].size() << " bytes logged";
    }
}

TEST_F(Http2RunnerTest, ALargeBodyComesWholeInManyDataFrames) {
    // The size is 12582929 bytes. The odd 17 keeps it from being a multiple of the frame size, so
    // the last DATA frame has to be a short one.
    const std::string Blob = Noise(12 * 1024 * 1024 + 17, 7);
    World->Nginx->WriteFile("large.bin", Blob);
    const auto E = Run("GET", Site("h2", "/large.bin"));
    ASSERT_EQ(E->Outcome.Kind, TOutcomeKind::Done) << E->Outcome.Text;
    EXPECT_EQ(E->Response.BodyBytes, static_cast<int64_t>(Blob.size()));
    EXPECT_EQ(Sha256(BodyOf(*E)), Sha256(Blob));
    // Counts DATA frames received (type 0) and WINDOW_UPDATE frames sent (type 8).
    std::size_t DataFrames = 0, Updates = 0;
    for (const TFrameRecord& F : E->LastHop().Frames) {
        if (!F.Sent && F.Type == 0) ++DataFrames;
        if (F.Sent && F.Type == 8) ++Updates;
    }
    // At most 16 KiB each (nginx's frame size), and windows kept open.
    EXPECT_GE(DataFrames, Blob.size() / 16384);
    // The client's SETTINGS offer each stream 16777216 bytes, more than this body, but they do not
    // touch the connection's window, which starts at 65535. That one opens by WINDOW_UPDATE alone,
    // and more than one shows it being kept open as the data comes.
    EXPECT_GT(Updates, 1u);
}

TEST_F(Http2RunnerTest, AGzipCodedResponseKeepsItsCodingForTheViews) {
    // The file has the location's name, so /gzip serves it. 5000 equal letters shrink greatly,
    // which makes the size check below a clear one.
    World->Nginx->WriteFile("gzip", std::string(5000, 'g'));
    const auto E = Run("GET", Site("h2", "/gzip"), "Accept-Encoding: gzip");
    ASSERT_EQ(E->Outcome.Kind, TOutcomeKind::Done) << E->Outcome.Text;
    EXPECT_EQ(E->Response.Head.Lines.RawFieldValue("Content-Encoding"), "gzip");
    const std::string Body = BodyOf(*E);
    ASSERT_GE(Body.size(), 2u);
    // These are the two bytes that begin a gzip stream: the body is kept as it came over the wire,
    // not unpacked.
    EXPECT_EQ(Body.substr(0, 2), "\x1f\x8b");
    EXPECT_LT(Body.size(), 5000u);
}

// The client's settings are the same as for the h2 site, so it is the server's choice in the TLS
// handshake that leads to HTTP/1.1. No frames may be recorded then, and the status line has its
// reason phrase back.
TEST_F(Http2RunnerTest, ASiteWithoutHttp2IsSpokenToInHttp11) {
    World->Nginx->WriteFile("page.txt", "a page\n");
    const std::size_t Logged = World->Nginx->RequestLog("h1").size();
    const auto E = Run("GET", Site("h1", "/page.txt"));
    ASSERT_EQ(E->Outcome.Kind, TOutcomeKind::Done) << E->Outcome.Text;
    EXPECT_EQ(E->LastHop().HttpVersion, "HTTP/1.1");
    EXPECT_EQ(E->LastHop().Connection.TLS.Alpn, "http/1.1");
    EXPECT_TRUE(E->LastHop().Frames.empty());
    EXPECT_EQ(E->Response.Head.Lines[0], "HTTP/1.1 200 OK");
    EXPECT_TRUE(E->Sent.starts_with("GET /page.txt HTTP/1.1\r\n")) << E->Sent;
    const std::vector<std::string> Log = World->Nginx->RequestLog("h1", Logged + 1);
    ASSERT_EQ(Log.size(), Logged + 1);
    EXPECT_EQ(LogFields(Log.back())[1], "HTTP/1.1");
}

TEST_F(Http2RunnerTest, Http11OnlyNeverOffersH2) {
    World->Nginx->WriteFile("page.txt", "a page\n");
    // Has to come before Run, since the protocols offered are fixed in the TLS handshake. It needs
    // no undoing: the runner ends with the test.
    Runner.Client().SetHttpVersion(TmsHttpVersion::Http1Only);
    const std::size_t Logged = World->Nginx->RequestLog("h2").size();
    // The site would pick h2 if it were offered.
    const auto E = Run("GET", Site("h2", "/page.txt"));
    ASSERT_EQ(E->Outcome.Kind, TOutcomeKind::Done) << E->Outcome.Text;
    EXPECT_EQ(E->LastHop().HttpVersion, "HTTP/1.1");
    EXPECT_EQ(E->LastHop().Connection.TLS.Alpn, "http/1.1");
    const std::vector<std::string> Log = World->Nginx->RequestLog("h2", Logged + 1);
    ASSERT_EQ(Log.size(), Logged + 1);
    EXPECT_EQ(LogFields(Log.back())[1], "HTTP/1.1");
}

TEST_F(Http2RunnerTest, StopDuringASlowDownloadResetsTheStream) {
    // 2 MiB at 20 KiB a second would take over 100 seconds, so the stop falls well inside the
    // download.
    World->Nginx->WriteFile("slow", Noise(2 * 1024 * 1024, 3));
    bool Stopped = false;
    Seen.OnProgress = [&] {
        const TExchange* E = Runner.Exchange().get();
        // Waits until the head has begun, so that there is a status to keep. Stopped is set before
        // Cancel, so a progress call made during the cancelling would not cancel a second time.
        if (!Stopped && E && E->Running && E->Response.HeadBegun) {
            Stopped = true;
            Runner.Cancel();
        }
    };
    const auto E = Run("GET", Site("h2", "/slow"));
    Seen.OnProgress = nullptr;
    // Without this, a request that ended by itself before the hook fired would be judged as if it
    // had been stopped.
    ASSERT_TRUE(Stopped) << E->Outcome.Text;
    EXPECT_EQ(E->Outcome.Kind, TOutcomeKind::Canceled) << E->Outcome.Text;
    const std::string Frames = FrameList(E->LastHop());
    EXPECT_NE(Frames.find("> RST_STREAM CANCEL\n"), std::string::npos) << Frames;
    // What came stays; the next request, on a new connection, works.
    EXPECT_EQ(E->Response.Head.Status, 200);
    World->Nginx->WriteFile("page.txt", "a page\n");
    const auto Next = Run("GET", Site("h2", "/page.txt"));
    ASSERT_EQ(Next->Outcome.Kind, TOutcomeKind::Done) << Next->Outcome.Text;
    EXPECT_EQ(BodyOf(*Next), "a page\n");
}

// Squid sees only the CONNECT. The TLS handshake runs through the tunnel to nginx, so HTTP/2 is
// agreed with the origin, and nginx's log has to show HTTP/2.0 although a proxy stands between.
TEST_F(Http2RunnerTest, ThroughAProxyHttp2RunsInsideTheTunnel) {
    World->Nginx->WriteFile("page.txt", "a page\n");
    SquidServer Squid;
    Runner.Client().SetProxy(ShortString("127.0.0.1:" + std::to_string(Squid.Port())));
    const std::size_t Logged = World->Nginx->RequestLog("h2").size();
    const auto E = Run("GET", Site("h2", "/page.txt"));
    Runner.Client().SetProxy(ShortString(""));
    ASSERT_EQ(E->Outcome.Kind, TOutcomeKind::Done) << E->Outcome.Text;
    const THop& Hop = E->LastHop();
    ASSERT_TRUE(Hop.Tunnel.has_value());
    EXPECT_TRUE(Hop.Tunnel->Head.starts_with("CONNECT localhost:")) << Hop.Tunnel->Head;
    EXPECT_EQ(Hop.HttpVersion, "HTTP/2");
    EXPECT_EQ(BodyOf(*E), "a page\n");
    // The origin form, as directly.
    EXPECT_NE(E->Sent.find("\r\n:path: /page.txt\r\n"), std::string::npos) << E->Sent;
    const std::vector<std::string> Log = World->Nginx->RequestLog("h2", Logged + 1);
    ASSERT_EQ(Log.size(), Logged + 1);
    EXPECT_EQ(LogFields(Log.back())[0], "GET /page.txt HTTP/2.0");
}

TEST_F(Http2RunnerTest, ARedirectIsFollowedFromTheHttp2Head) {
    World->Nginx->WriteFile("page.txt", "a page\n");
    Runner.Client().SetFollowRedirects(true);
    const auto E = Run("GET", Site("h2", "/moved"));
    Runner.Client().SetFollowRedirects(false);
    ASSERT_EQ(E->Outcome.Kind, TOutcomeKind::Done) << E->Outcome.Text;
    ASSERT_EQ(E->Hops.size(), 2u);
    for (const THop& Hop : E->Hops) {
        EXPECT_EQ(Hop.HttpVersion, "HTTP/2");
        EXPECT_FALSE(Hop.Frames.empty());
    }
    // The first hop keeps its own response, apart from the exchange's, which is that of the last
    // hop.
    EXPECT_EQ(E->Hops[0].Response->Lines[0], "HTTP/2 302");
    EXPECT_EQ(E->Hops[1].URL.Path, "/page.txt");
    EXPECT_EQ(BodyOf(*E), "a page\n");
}

TEST_F(Http2RunnerTest, ARedirectLeadsFromOneVersionToTheOther) {
    World->Nginx->WriteFile("page.txt", "a page\n");
    Runner.Client().SetFollowRedirects(true);
    // Both directions are run, since each hop has to settle its version anew and carry nothing
    // over from the hop before.
    const struct {
        const char* From;
        const char* To;
        const char* FirstVersion;
        const char* LastVersion;
    } Cases[] = {{"h2", "h1", "HTTP/2", "HTTP/1.1"}, {"h1", "h2", "HTTP/1.1", "HTTP/2"}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::string(C.From) + " to " + C.To);
        // The target goes into the query unescaped because nginx hands $arg_to over undecoded.
        // That works as long as the target holds no "&", which would end the argument.
        const auto E = Run("GET", Site(C.From, "/go?to=" + Site(C.To, "/page.txt")));
        ASSERT_EQ(E->Outcome.Kind, TOutcomeKind::Done) << E->Outcome.Text;
        ASSERT_EQ(E->Hops.size(), 2u);
        EXPECT_EQ(E->Hops[0].HttpVersion, C.FirstVersion);
        EXPECT_EQ(E->Hops[1].HttpVersion, C.LastVersion);
        // Each hop records frames only when it spoke HTTP/2.
        EXPECT_EQ(E->Hops[0].Frames.empty(), E->Hops[0].HttpVersion != "HTTP/2");
        EXPECT_EQ(E->Hops[1].Frames.empty(), E->Hops[1].HttpVersion != "HTTP/2");
        EXPECT_EQ(E->Hops[0].Response->Status, 302);
        // The expected line depends on the version: "HTTP/2 200" has no reason phrase, "HTTP/1.1
        // 200 OK" has one. The version is compared through std::string, as comparing two char
        // pointers would compare addresses.
        EXPECT_EQ(E->Response.Head.Lines[0],
                  std::string(C.LastVersion) +
                      (C.LastVersion == std::string("HTTP/2") ? " 200" : " 200 OK"));
        EXPECT_EQ(BodyOf(*E), "a page\n");
    }
    Runner.Client().SetFollowRedirects(false);
}

TEST_F(Http2RunnerTest, SecretFieldsAreMaskedInTheFramesAndFoundInTheSentText) {
    World->Nginx->WriteFile("page.txt", "a page\n");
    const auto E = Run("GET", Site("h2", "/page.txt"), "Authorization: Bearer sekrit-value");
    ASSERT_EQ(E->Outcome.Kind, TOutcomeKind::Done) << E->Outcome.Text;
    const std::string Frames = FrameList(E->LastHop());
    // Searches for a piece of the secret, so a value that is only partly masked fails too.
    EXPECT_EQ(Frames.find("sekrit"), std::string::npos) << Frames;
    // The mask stands for the whole field value, scheme included: "Bearer " is 7 characters and
    // "sekrit-value" 12, together 19.
    EXPECT_NE(Frames.find("authorization: " + SecretMask(19)), std::string::npos) << Frames;
    // The Last request window masks what SecretSpans finds in the text.
    bool Masked = false;
    // The sent text keeps the real value, and the spans are offsets into it. One of them must
    // cover exactly the token, without the word "Bearer".
    for (const TSecretSpan& Span : SecretSpans(E->Sent))
        Masked = Masked || E->Sent.substr(Span.Offset, Span.Length) == "sekrit-value";
    EXPECT_TRUE(Masked) << E->Sent;
}

// ---------------------------------------------------------------------------
// Prior knowledge over plain TCP, against nghttpd

class Http2PriorKnowledgeTest : public SocketServicesTest {
protected:
    void SetUp() override {
        Runner.Client().SetTimeOut(10);
        Runner.Client().SetUserAgent("Ombrel-Test");
    }
    Events Seen;
    TRequestRunner Runner{Seen};
};

TEST_F(Http2PriorKnowledgeTest, PriorKnowledgeSpeaksHttp2OverPlainTcp) {
    for (const std::string Address : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(Address);
        // Skips this row alone. GTEST_SKIP would mark the whole test as skipped although the IPv4
        // row has run.
        if (Address == "::1" && !ombrel::test::HasIpv6Loopback()) {
            std::cout << "[  SKIPPED ] the IPv6 row: " << ombrel::test::NoIpv6Loopback << "\n";
            continue;
        }
        // A new server for each address, so that its log holds nothing of the row before.
        NghttpdServer Server(Address);
        Server.WriteFile("file.txt", "served by nghttpd\n");
        Runner.Client().SetHttpVersion(TmsHttpVersion::Http2PriorKnowledge);
        TRequestInput Input;
        Input.Method = "GET";
        // An IPv6 address needs brackets in a URL, and the :authority field has to carry them too;
        // the server itself is given the bare address.
        const std::string Host = Address == "::1" ? "[::1]" : Address;
        Input.URL = "http://" + Host + ":" + std::to_string(Server.Port()) + "/file.txt";
        Input.HeaderText = "X-Ombrel: prior\nConnection: close";
        const auto E = Runner.Run(MakeRequest(Input));
        ASSERT_EQ(E->Outcome.Kind, TOutcomeKind::Done) << E->Outcome.Text;
        EXPECT_EQ(E->LastHop().HttpVersion, "HTTP/2");
        EXPECT_FALSE(E->LastHop().Connection.TLS.Used);
        EXPECT_EQ(BodyOf(*E), "served by nghttpd\n");
        EXPECT_EQ(E->Response.Head.Lines[0], "HTTP/2 200");
        // The wording follows the count: one dropped line gives "forbids it", several give
        // "forbids them".
        EXPECT_EQ(E->LastHop().LeftOut, "Connection left out: HTTP/2 forbids it");
        const std::string Log = Server.Log();
        EXPECT_NE(Log.find(":scheme: http\n"), std::string::npos) << Log;
        EXPECT_NE(Log.find(":authority: " + Host + ":"), std::string::npos) << Log;
        EXPECT_NE(Log.find(":path: /file.txt\n"), std::string::npos) << Log;
        EXPECT_NE(Log.find("x-ombrel: prior\n"), std::string::npos) << Log;
        EXPECT_EQ(Log.find("connection:"), std::string::npos) << Log;
    }
}

// ---------------------------------------------------------------------------
// What a server does wrong, scripted byte by byte

// A frame: its header (length, type, flags, stream) and payload.
std::string Frame(uint8_t Type, uint8_t Flags, uint32_t Stream, const std::string& Payload) {
    // The length takes three bytes, the stream four, both high byte first; each cast to char keeps
    // the low eight bits. Frame(0, 0, 1, "body") begins 00 00 04 00 00 00 00 00 01. Nothing is
    // checked, so that tests can build frames a server may not send.
    const auto Length = static_cast<uint32_t>(Payload.size());
    std::string Bytes{static_cast<char>(Length >> 16), static_cast<char>(Length >> 8),
                      static_cast<char>(Length),       static_cast<char>(Type),
                      static_cast<char>(Flags),        static_cast<char>(Stream >> 24),
                      static_cast<char>(Stream >> 16), static_cast<char>(Stream >> 8),
                      static_cast<char>(Stream)};
    return Bytes + Payload;
}
// Four bytes, high byte first, as error codes, stream numbers and setting values are sent: Word(8)
// is 00 00 00 08. The braces make a string of exactly four characters, zeros included.
std::string Word(uint32_t Value) {
    return {static_cast<char>(Value >> 24), static_cast<char>(Value >> 16),
            static_cast<char>(Value >> 8), static_cast<char>(Value)};
}
// An empty SETTINGS frame changes nothing, so the protocol's defaults hold: a window of 65535
// bytes and frames of at most 16384.
const std::string Settings = Frame(4, 0, 0, "");
// The end of the header of the client's HEADERS frame on stream 1 (END_HEADERS,
// and END_STREAM without a body): a server answers stream 1 only after it.
std::string RequestHeaders(bool WithBody = false) {
    // Type 1, the flags, then stream 1. Flags 5 are END_HEADERS (4) plus END_STREAM (1); with a
    // body only the 4 is set. The length before them is left out because it varies with the
    // compressed head. If WithBody does not fit the request, the script waits for bytes that do
    // not come.
    return std::string{'\x01', WithBody ? '\x04' : '\x05', '\0', '\0', '\0', '\x01'};
}
// HEADERS ":status: 200" (HPACK's static entry 8), END_HEADERS.
const std::string Status200 = Frame(1, 4, 1, "\x88");

// One scripted fault and the end it must lead to. Message is matched as a beginning and Recorded
// as a part, so an empty string in either accepts anything, whereas Body must match whole.
struct FaultCase {
    const char* Name;
    // What the server sends after its SETTINGS, once the request came.
    std::string Bytes;
    // Also sets the time-out of the run: TimedOut rows get the short one.
    TOutcomeKind Kind;
    std::string Message;
    // A frame the client must have recorded, and the body kept.
    std::string Recorded;
    std::string Body;
    // A POST body of this many bytes, or a GET.
    std::size_t Posted = 0;
};

class Http2FaultTest : public SocketServicesTest {
protected:
    void SetUp() override {
        Runner.Client().SetTimeOut(10);
        Runner.Client().SetHttpVersion(TmsHttpVersion::Http2PriorKnowledge);
    }
    // Returns once the exchange has ended, so the script has to be added to the server before the
    // call. Posted must agree with the script's RequestHeaders argument: zero sends a GET whose
    // HEADERS end the stream, anything else a POST whose body follows.
    std::shared_ptr<const TExchange> RunAgainst(ScriptedServer& Server, std::size_t Posted = 0) {
        TRequestInput Input;
        Input.Method = Posted > 0 ? "POST" : "GET";
        Input.BodyText = std::string(Posted, 'p');
        Input.URL = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
        return Runner.Run(MakeRequest(Input));
    }
    Events Seen;
    TRequestRunner Runner{Seen};
};

TEST_F(Http2FaultTest, InterimHeadsTrailersAndAGoodbyeAroundAFinalResponse) {
    ScriptedServer Server;
    Script S;
    // ":status: 103" (a literal of static entry 8), "link: </a.css>"; then
    // ":status: 200", the body, and trailers that end the stream.
    const std::string Early = Frame(1, 4, 1,
                                    std::string("\x08\x03"
                                                "103\x00\x04link\x08</a.css>",
                                                20));
    // Flags 5 end both the header block and the stream, which the DATA frame before it leaves
    // open. The field is a literal: 00, length 5, "x-sum", length 2, "ok", 10 bytes in all. The
    // explicit size is needed because the first byte is zero and would otherwise end the string.
    const std::string Trailers = Frame(1, 5, 1, std::string("\x00\x05x-sum\x02ok", 10));
    // A GOAWAY that lets stream 1 finish ends nothing.
    const std::string Goodbye = Frame(7, 0, 0, Word(1) + Word(0));
    // 24 bytes is the length of the client's connection preface. The answer waits for the
    // request's HEADERS, since frames on stream 1 before the client opens it would be a protocol
    // error.
    S.ReadBytes(24)
        .Send(Settings)
        .ReadUntil(RequestHeaders())
        .Send(Early + Status200 + Frame(0, 0, 1, "body") + Trailers + Goodbye);
    // Keeps the connection open for a while, so that the request ends by the trailers' END_STREAM
    // and not by a close.
    S.Pause(1s);
    Server.AddConnection(std::move(S));
    const auto E = RunAgainst(Server);
    ASSERT_EQ(E->Outcome.Kind, TOutcomeKind::Done) << E->Outcome.Text;
    const THop& Hop = E->LastHop();
    // The 103 must land in Interim and must not become the response, and the trailers must not be
    // added to the final head, which stays a bare status line.
    ASSERT_EQ(Hop.Interim.size(), 1u);
    EXPECT_EQ(Hop.Interim[0].Bytes, "HTTP/2 103\r\nlink: </a.css>\r\n\r\n");
    EXPECT_EQ(E->Response.Head.Bytes, "HTTP/2 200\r\n\r\n");
    EXPECT_EQ(BodyOf(*E), "body");
    const std::string Frames = FrameList(Hop);
    EXPECT_NE(Frames.find("< HEADERS :status: 103, link: </a.css>\n"), std::string::npos) << Frames;
    EXPECT_NE(Frames.find("< HEADERS x-sum: ok END_STREAM\n"), std::string::npos) << Frames;
    EXPECT_NE(Frames.find("< GOAWAY NO_ERROR last stream 1\n"), std::string::npos) << Frames;
}

TEST_F(Http2FaultTest, EachFaultEndsTheRequestWithItsName) {
    // CONTINUATION frames of 12 fields "a: b" each, on and on.
    std::string Continuations;
    // None of these frames has END_HEADERS, so the block stays unfinished. Each field is 5 bytes
    // and each frame 60; with the one byte of the opening HEADERS that is 121 raw bytes at the
    // second CONTINUATION, past the limit of 100. The literals are split because "\x01a" would be
    // read as a single hex escape.
    for (int I = 0; I < 5; ++I) {
        std::string Fields;
        for (int F = 0; F < 12; ++F)
            Fields += std::string("\x00\x01"
                                  "a\x01"
                                  "b",
                                  5);
        Continuations += Frame(9, 0, 1, Fields);
    }
    // A GOAWAY with last stream 0 says that stream 1 was not handled, so unlike one naming stream
    // 1 it ends the request. The oversized DATA frame is one byte past the default 16384, and none
    // of it is kept. The row over the body limit sends 20 bytes and keeps the first 10. In the
    // last row, setting 4 is the initial window size; 100000 bytes cannot pass once it is 0.
    const std::vector<FaultCase> Cases = {
        {"a reset stream", Frame(3, 0, 1, Word(7)), TOutcomeKind::Protocol,
         "The server reset the stream: REFUSED_STREAM", "< RST_STREAM REFUSED_STREAM", ""},
        {"a GOAWAY before the stream", Frame(7, 0, 0, Word(0) + Word(1) + "bye"),
         TOutcomeKind::Protocol,
         "The server ended the connection: GOAWAY PROTOCOL_ERROR last stream 0 debug 'bye'",
         "< GOAWAY PROTOCOL_ERROR last stream 0 debug 'bye'", ""},
        {"a PING on a stream", Frame(6, 0, 1, std::string(8, '\0')), TOutcomeKind::Protocol,
         "The server broke HTTP/2: PROTOCOL_ERROR", "> GOAWAY PROTOCOL_ERROR", ""},
        // An index of 0 is no entry of HPACK's tables.
        {"a header block HPACK cannot read", Frame(1, 4, 1, "\x80"), TOutcomeKind::Protocol,
         "The server broke HTTP/2: COMPRESSION_ERROR", "> GOAWAY COMPRESSION_ERROR", ""},
        {"a frame past the frame size", Status200 + Frame(0, 0, 1, std::string(16385, 'd')),
         TOutcomeKind::Protocol,
         "The server broke HTTP/2: FRAME_SIZE_ERROR (a DATA frame of 16385 bytes on stream 1)",
         "> GOAWAY FRAME_SIZE_ERROR", ""},
        // Four bytes that HPACK's static table makes "accept-encoding: gzip,
        // deflate" four times: past a head limit of 100 as decoded.
        {"a head past the limit", Frame(1, 4, 1, "\x88\x90\x90\x90\x90"), TOutcomeKind::Limit,
         "Response head too long: more than 100 bytes",
         "< HEADERS :status: 200, accept-encoding: gzip, deflate, ", ""},
        // Eight bytes of trailers that decode to eight such fields: the
        // trailers count with the head.
        {"trailers past the limit as decoded",
         Status200 + Frame(0, 0, 1, "hi") + Frame(1, 5, 1, "\x90\x90\x90\x90\x90\x90\x90\x90"),
         TOutcomeKind::Limit, "Response head too long: more than 100 bytes", "< DATA 2 bytes",
         "hi"},
        {"a body past the limit", Status200 + Frame(0, 0, 1, "0123456789abcdefghij"),
         TOutcomeKind::Limit, "Response body over the limit of 10 bytes", "> RST_STREAM CANCEL",
         "0123456789"},
        {"silence in the middle of the body", Status200 + Frame(0, 0, 1, "hello"),
         TOutcomeKind::TimedOut, "", "< DATA 5 bytes", "hello"},
        {"silence after SETTINGS", "", TOutcomeKind::TimedOut, "", "< SETTINGS\n", ""},
        {"an endless header block", Frame(1, 0, 1, "\x88") + Continuations, TOutcomeKind::Limit,
         "Response head too long: more than 100 bytes",
         " (cut off)\n< CONTINUATION\n< CONTINUATION\n", ""},
        // A window of 0 for the stream: the body stops after what the
        // default window let go.
        {"a window that never opens", Frame(4, 0, 0, std::string("\x00\x04", 2) + Word(0)),
         TOutcomeKind::TimedOut, "", "", "", 100000},
    };
    for (const FaultCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        ScriptedServer Server;
        Script S;
        // The preface, the server's SETTINGS, the request, then the fault.
        S.ReadBytes(24).Send(Settings).ReadUntil(RequestHeaders(C.Posted > 0)).Send(C.Bytes);
        // Outlasts the short time-out of the silent rows. An earlier close would turn their
        // silence into an ended connection, which is a different outcome.
        S.Pause(3s);
        Server.AddConnection(std::move(S));
        // Both limits hold for all rows, not just those about limits. A new row about something
        // else has to keep its decoded head within 100 bytes and its body within 10, or it ends
        // with Limit instead.
        Runner.Client().SetHeadByteLimit(100);
        Runner.Client().SetBodyLimit(10);
        // A short time-out only where silence is the case.
        Runner.Client().SetTimeOut(C.Kind == TOutcomeKind::TimedOut ? 1 : 10);
        const auto E = RunAgainst(Server, C.Posted);
        EXPECT_EQ(E->Outcome.Kind, C.Kind) << E->Outcome.Text;
        if (C.Posted > 0) {
            // At most what the default window lets go before the server's
            // SETTINGS close it.
            EXPECT_LE(E->LastHop().Request.BodySize, 65535);
        }
        EXPECT_TRUE(E->Outcome.Text.starts_with(C.Message)) << E->Outcome.Text;
        const std::string Frames = FrameList(E->LastHop());
        EXPECT_NE(Frames.find(C.Recorded), std::string::npos) << Frames;
        EXPECT_EQ(BodyOf(*E), C.Body);
        // Whatever the fault, the client must have opened with the HTTP/2 preface, without first
        // trying an HTTP/1.1 upgrade.
        EXPECT_TRUE(Server.Received().starts_with("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"));
    }
}

TEST_F(Http2FaultTest, StopSendsRstStreamBeforeTheConnectionCloses) {
    ScriptedServer Server;
    Script S;
    S.ReadBytes(24).Send(Settings).ReadUntil(RequestHeaders());
    S.Send(Status200 + Frame(0, 0, 1, "part")).Pause(50ms);
    // Keeps reading until the client closes, so that the frames sent on Stop end up in Received().
    S.WaitForClientClose();
    Server.AddConnection(std::move(S));
    bool Stopped = false;
    Seen.OnProgress = [&] {
        // Cancels only after the head has begun, and once: the flag is set before the call.
        if (!Stopped && Runner.Running() && Runner.Exchange()->Response.HeadBegun) {
            Stopped = true;
            Runner.Cancel();
        }
    };
    const auto E = RunAgainst(Server);
    Seen.OnProgress = nullptr;
    ASSERT_TRUE(Stopped) << E->Outcome.Text;
    EXPECT_EQ(E->Outcome.Kind, TOutcomeKind::Canceled) << E->Outcome.Text;
    EXPECT_EQ(BodyOf(*E), "part");
    // Run can return before the server has read the last bytes, so the server's side must be
    // finished before Received() is looked at.
    ASSERT_TRUE(Server.WaitForFinished(0, 5s));
    // RST_STREAM, stream 1, CANCEL (8), and the close after it.
    const std::string Reset = Frame(3, 0, 1, Word(8));
    // Demands that the 13 bytes of the reset, a 9-byte frame header and the 4-byte code, are the
    // very last thing sent; a frame after it would fail here.
    EXPECT_TRUE(Server.Received().ends_with(Reset)) << Server.Received().size();
    EXPECT_TRUE(Server.ClientClosed());
    EXPECT_NE(FrameList(E->LastHop()).find("> RST_STREAM CANCEL\n"), std::string::npos);
}

TEST_F(Http2FaultTest, AServerThatAnswersInHttp11IsNamedSo) {
    ScriptedServer Server;
    Script S;
    // Everything the client sends is read, so that no reset cuts the answer.
    S.ReadBytes(24).ReadUntil(RequestHeaders());
    // Read as HTTP/2, the letters "HTT" would be the length of a frame of 4740180 bytes. The
    // client has to recognise the text instead and quote its first line, so that the user learns
    // why the request failed.
    S.Send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n").WaitForClientClose();
    Server.AddConnection(std::move(S));
    const auto E = RunAgainst(Server);
    EXPECT_EQ(E->Outcome.Kind, TOutcomeKind::Protocol);
    EXPECT_EQ(E->Outcome.Text,
              "The server does not speak HTTP/2: it answered \"HTTP/1.1 400 Bad Request\"");
}

TEST_F(Http2FaultTest, AHeadTooLargeForHttp2IsNotSent) {
    ScriptedServer Server;
    Script S;
    // Sends SETTINGS and then only waits: no HEADERS frame is expected, so a ReadUntil for one
    // would have nothing to find.
    S.ReadBytes(24).Send(Settings).Pause(500ms);
    Server.AddConnection(std::move(S));
    TRequestInput Input;
    Input.Method = "GET";
    Input.URL = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
    Input.HeaderText = "X-Big: " + std::string(70000, 'b');
    const auto E = Runner.Run(MakeRequest(Input));
    EXPECT_EQ(E->Outcome.Kind, TOutcomeKind::Protocol) << E->Outcome.Text;
    EXPECT_TRUE(E->Outcome.Text.starts_with("The request could not go out over HTTP/2: "))
        << E->Outcome.Text;
    // The refusal has to come before anything of the request leaves, so no HEADERS frame of the
    // client's may be recorded.
    EXPECT_EQ(FrameList(E->LastHop()).find("> HEADERS"), std::string::npos);
}

TEST_F(Http2FaultTest, AnHttpRequestThroughAProxyStaysHttp11WithPriorKnowledge) {
    ScriptedServer Proxy;
    Script S;
    // The scripted proxy answers by itself, so origin.example is not contacted. It reads up to a
    // blank line, as in HTTP/1.1, although SetUp asked for prior knowledge: that choice must not
    // reach a proxy spoken to in plain HTTP.
    S.ReadUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok").Close();
    Proxy.AddConnection(std::move(S));
    Runner.Client().SetProxy(ShortString("127.0.0.1:" + std::to_string(Proxy.Port())));
    TRequestInput Input;
    Input.Method = "GET";
    Input.URL = "http://origin.example/page";
    const auto E = Runner.Run(MakeRequest(Input));
    Runner.Client().SetProxy(ShortString(""));
    ASSERT_EQ(E->Outcome.Kind, TOutcomeKind::Done) << E->Outcome.Text;
    EXPECT_EQ(E->LastHop().HttpVersion, "HTTP/1.1");
    // The request line carries the full URL, the form a proxy needs to know where to send the
    // request.
    EXPECT_TRUE(Proxy.Received().starts_with("GET http://origin.example/page HTTP/1.1\r\n"))
        << Proxy.Received();
}

} // namespace
