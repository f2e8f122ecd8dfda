// HTTPS through the main window against real TLS peers on loopback (nginx
// with certificates of a test authority, a TLS origin that ends with or
// without its close notice): the status texts of a verified, an unverified,
// a refused and a possibly cut request, the Last request window's TLS part,
// and the "Verify server certificates" setting in the settings file.
#include "tests/app/UtamaTest.h"
#include "tests/support/TlsWorld.h"

#include "app/uLastRequest.h"
#include "net/MsTLS.h"

#include <QAction>
#include <QTableWidget>

#include <exception>
#include <string>
#include <vector>

using ombrel::test::DateFromNow;
using ombrel::test::TlsWorld;

namespace {

// World is used from the static helpers below, so it doesn't belong to a single test object. The
// tests use Form without calling Open first: it is already there when their bodies start.
class MainFormTLSTest : public ombrel::test::WithTlsWorld<MainFormServerTest> {
protected:
    static std::string SiteUrl(const std::string& Site, const std::string& Path) {
        return "https://localhost:" + std::to_string(World->Nginx->Port(Site)) + Path;
    }
    static std::string OriginUrl(const std::string& Path) {
        return "https://localhost:" + std::to_string(World->OriginPort) + Path;
    }
    // Sets method, query and URL anew, so nothing remains from an earlier call; index 0 is GET.
    // The callers read the status right after it, so the request must be over when click returns.
    // A failed ASSERT here leaves only this helper, and the test goes on.
    void Go(const std::string& URL) {
        MethodList()->setCurrentIndex(0);
        QueryEdit()->setText(QString());
        URLEdit()->setText(QString::fromStdString(URL));
        ASSERT_TRUE(GoButton()->isEnabled());
        GoButton()->click();
    }
};

TEST_F(MainFormTLSTest, TheStatusTellsWhatTheUserMustKnow) {
    const std::string Cut =
        "Done, but the server ended TLS without a close notice: the body may be incomplete";
    struct StatusCase {
        const char* Name;
        bool Verify;
        std::string URL;
        std::string Status;
        std::string DocumentStart;
    };
    // The expired site appears twice: with verification it is refused, without it the document
    // arrives and the status carries a warning. The origin's documents begin with the request line
    // it got, so /eof-cut gives "GET /eof-cut ". A counted body shows its own end, so /length is
    // plainly "Done".
    const StatusCase Cases[] = {
        {"verified", true, SiteUrl("good", "/hello"), "Done", "hello over TLS\n"},
        {"refused", true, SiteUrl("expired", "/hello"),
         "The server's certificate expired on " + DateFromNow(-2), ""},
        {"unverified", false, SiteUrl("expired", "/hello"), "Done (certificate not verified)",
         "hello over TLS\n"},
        {"ended without a close notice", true, OriginUrl("/eof-cut"), Cut, "GET /eof-cut "},
        {"ended with a close notice", true, OriginUrl("/eof-notify"), "Done", "GET /eof-notify "},
        {"counted, no close notice needed", true, OriginUrl("/length"), "Done", "GET /length "},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Set for each case, since the client keeps the value from one request to the next.
        Form->HttpClient().SetVerifyCertificates(C.Verify);
        Go(C.URL);
        EXPECT_EQ(StatusText(), C.Status);
        // Only the start is compared, as the origin's documents go on after the request line.
        EXPECT_EQ(DocumentPane().substr(0, C.DocumentStart.size()), C.DocumentStart);
        // An empty start marks the refused case: the handshake failed, so there are no header
        // lines to show.
        if (C.DocumentStart.empty()) {
            EXPECT_EQ(HeaderPane(), "");
        }
        EXPECT_TRUE(Idle());
        EXPECT_TRUE(ErrorBox.Texts.empty());
    }
}

TEST_F(MainFormTLSTest, TheLastRequestWindowShowsTheHandshakeAndTheChain) {
    // The window is opened before the first request and stays open, so the checks below also cover
    // its refresh after each Go.
    Find<QAction>("LastRequest1")->trigger();
    auto* Window = Form->findChild<TLastRequestForm*>();
    ASSERT_NE(Window, nullptr);
    auto TlsPane = [&] { return std::string(Find<TTextPane>("reTLS")->Text()); };
    auto Steps = [&] {
        std::vector<std::string> Names;
        auto* Timeline = Find<QTableWidget>("tvTimeline");
        for (int Row = 0; Row < Timeline->rowCount(); ++Row)
            Names.push_back(Timeline->item(Row, 1)->text().toStdString() + ": " +
                            Timeline->item(Row, 2)->text().toStdString());
        return Names;
    };

    Go(SiteUrl("good", "/hello"));
    ASSERT_EQ(StatusText(), "Done");
    const std::vector<std::string> Names = Steps();
    // Must stop the test when it fails, because rows up to index 4 are read next.
    ASSERT_GE(Names.size(), 5u);
    EXPECT_EQ(Names[1], "Attempt 1: 127.0.0.1, IPv4");
    EXPECT_EQ(Names[2], "Connected: localhost port " + std::to_string(World->Nginx->Port("good")) +
                            " at 127.0.0.1, IPv4");
    // rfind with position 0 tests for a prefix. The text stops after "TLSv1.", so either 1.2 or
    // 1.3 will do.
    EXPECT_EQ(Names[3].rfind("TLS handshake done: TLSv1.", 0), 0u) << Names[3];
    EXPECT_NE(Names[3].find(", ALPN http/1.1"), std::string::npos) << Names[3];
    EXPECT_EQ(Names[4].rfind("Request head sent", 0), 0u);
    const std::string Text = TlsPane();
    // Each piece is looked for by itself, so their order isn't checked. The chain has two
    // certificates, the site's own and the intermediate that issued it. Hashes and full dates are
    // left out, as only their labels and the century are fixed here.
    for (const char* Expected :
         {"TLS with localhost: TLSv1.", "Certificate verified\n", "Certificate 1 of 2",
          "  Subject: CN=localhost,O=Corvane Tests\n",
          "  Issuer: CN=Ombrel Test Intermediate,O=Corvane Tests\n",
          "  Alternative names: DNS:localhost IP:127.0.0.1\n", "  SHA-256: ", "Certificate 2 of 2",
          "  Subject: CN=Ombrel Test Intermediate,O=Corvane Tests\n", "  Valid from 20"})
        EXPECT_NE(Text.find(Expected), std::string::npos) << Expected << "\n" << Text;

    // Refused, the window says why, and no request was sent.
    Go(SiteUrl("wrong host", "/hello"));
    EXPECT_NE(TlsPane().find("Certificate not verified: The server's certificate is for "
                             "other.example, not localhost\n"),
              std::string::npos)
        << TlsPane();
    EXPECT_EQ(std::string(Find<TTextPane>("reSent")->Text()).find("GET "), std::string::npos);

    // A plain request has no TLS part: the pane takes no room.
    Server.AddConnection(ombrel::test::Script()
                             .ReadUntil("\r\n\r\n")
                             .Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    // The scripted answer has to be queued before this call, which runs the whole exchange.
    Go("http://" + ServerURL("/plain"));
    EXPECT_EQ(StatusText(), "Done");
    EXPECT_EQ(TlsPane(), "");
    // isVisibleTo asks whether the pane itself is hidden within its window, whatever the state of
    // the window.
    EXPECT_FALSE(Find<TTextPane>("reTLS")->isVisibleTo(Form->findChild<TLastRequestForm*>()));
}

// The second Go to the same site resumes the first one's session: the
// timeline and the TLS part say so, and the chain is still shown.
TEST_F(MainFormTLSTest, TheLastRequestWindowSaysWhenTheSessionWasResumed) {
    // Sessions are held by the class, not by one client, so one left by an earlier test in this
    // process could make the first request below a resumed one.
    TmsTLSTransport::ForgetSessions();
    Find<QAction>("LastRequest1")->trigger();
    ASSERT_NE(Form->findChild<TLastRequestForm*>(), nullptr);
    // Finds the row by its label rather than its index. The text returned when there is none fails
    // the prefix check below and says why.
    auto HandshakeStep = [&] {
        auto* Timeline = Find<QTableWidget>("tvTimeline");
        for (int Row = 0; Row < Timeline->rowCount(); ++Row)
            if (Timeline->item(Row, 1)->text() == "TLS handshake done")
                return Timeline->item(Row, 2)->text().toStdString();
        return std::string("(no handshake step)");
    };
    const std::string Resumed = "Session resumed: the server sent no certificates; those below "
                                "are the ones of the connection that made the session\n";
    // The order matters: the first pass makes the session that the second resumes.
    for (const bool Again : {false, true}) {
        SCOPED_TRACE(Again ? "second" : "first");
        Go(SiteUrl("TLS 1.3", "/hello"));
        ASSERT_EQ(StatusText(), "Done");
        const std::string Step = HandshakeStep();
        EXPECT_EQ(Step.rfind("TLSv1.3, ", 0), 0u) << Step;
        // The first pass expects the step to end in ", ALPN http/1.1", which also rules out a
        // trailing ", resumed"; the second expects ", ALPN http/1.1, resumed".
        const std::string End = ", ALPN http/1.1" + std::string(Again ? ", resumed" : "");
        EXPECT_TRUE(Step.ends_with(End)) << Step;
        const std::string Text(Find<TTextPane>("reTLS")->Text());
        // Compares two truth values: the sentence must be missing in the first pass and present in
        // the second.
        EXPECT_EQ(Text.find(Resumed) != std::string::npos, Again) << Text;
        EXPECT_NE(Text.find("Certificate verified\n"), std::string::npos) << Text;
        EXPECT_NE(Text.find("  Subject: CN=localhost,O=Corvane Tests\n"), std::string::npos)
            << Text;
    }
}

// A file without the key verifies and stays without it; turned off, the
// key is written, and read back at the next start.
TEST_F(MainFormTLSTest, TheVerifySettingIsKeptInTheSettingsFile) {
    EXPECT_TRUE(Form->HttpClient().GetVerifyCertificates());
    Form->close();
    EXPECT_EQ(ReadIni().find("VerifyCertificates"), std::string::npos);
    Open();
    Form->HttpClient().SetVerifyCertificates(false);
    Form->close();
    // The line end is part of the search, so a longer value that starts with 0 wouldn't pass.
    EXPECT_NE(ReadIni().find("VerifyCertificates=0\r\n"), std::string::npos);
    Open();
    EXPECT_FALSE(Form->HttpClient().GetVerifyCertificates());
    // Back at the default, the key isn't removed: once in the file it is written as 1, unlike at
    // the first close, which added none.
    Form->HttpClient().SetVerifyCertificates(true);
    Form->close();
    EXPECT_NE(ReadIni().find("VerifyCertificates=1\r\n"), std::string::npos);
    // Covers all three closes and both loads, as the box collects its texts throughout the test.
    EXPECT_TRUE(ErrorBox.Texts.empty());
}

} // namespace
