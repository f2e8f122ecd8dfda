// IPv6 literals through the main window: a URL with a bracketed ::1 and
// its port, and the proxy typed as ::1 or [::1] in the settings dialog,
// against a scripted server listening on ::1.
#include "app/uSettings.h"
#include "tests/app/UtamaTest.h"
#include "tests/support/Ipv6.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"

#include "net/Mswsock.h"

#include <QApplication>
#include <QTimer>

#include <optional>

using ombrel::test::Script;

namespace {

// Content-Length has to match the body: the five bytes of hello are what the tests later expect in
// the document pane.
const std::string kHello = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

class MainFormLiteralTest : public MainFormTest {
protected:
    static void SetUpTestSuite() { ombrel::test::SocketServicesForSuite::Start(); }
    static void TearDownTestSuite() { ombrel::test::SocketServicesForSuite::Stop(); }

    void SetUp() override {
        MainFormTest::SetUp();
        // The check comes before the server is built, because the server needs ::1 to listen on.
        OMBREL_REQUIRE_IPV6();
        Server.emplace(AF_INET6);
        Open();
        Form->HttpClient().SetTimeOut(10);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when SetUp ended early, so Server may still be empty here.
        if (Server)
            for (const std::string& E : Server->Errors())
                ADD_FAILURE() << E;
        MainFormTest::TearDown();
    }
    std::string PortText() const { return std::to_string(Server->Port()); }

    // Queues one scripted answer, then clicks Go and waits for the newest connection to finish;
    // with one connection so far that is index 0. The script has to be queued before the click,
    // since the request runs from it. A failed ASSERT leaves only this helper, so the caller's own
    // checks still run.
    void Get(const std::string& URL) {
        Server->AddConnection(Script().ReadUntil("\r\n\r\n").Send(kHello).Close());
        MethodList()->setCurrentIndex(0);
        QueryEdit()->setText(QString());
        URLEdit()->setText(QString::fromStdString(URL));
        ASSERT_TRUE(GoButton()->isEnabled());
        GoButton()->click();
        ASSERT_TRUE(Server->WaitForFinished(Server->Connections() - 1, std::chrono::seconds(10)));
    }

    std::optional<ombrel::test::ScriptedServer> Server;
};

TEST_F(MainFormLiteralTest, ARequestToABracketedIPv6AddressKeepsItsBrackets) {
    Get("http://[::1]:" + PortText() + "/x");
    const std::string Received = Server->Received(0);
    // Cutting at the Accept header leaves just the request line and Host to compare. If no Accept
    // header was sent, find returns npos and the whole request is compared.
    EXPECT_EQ(Received.substr(0, Received.find("\r\nAccept:")),
              "GET /x HTTP/1.1\r\nHost: [::1]:" + PortText());
    EXPECT_EQ(DocumentPane(), "hello");
    EXPECT_EQ(StatusText(), "Done");
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(ErrorBox.Texts.empty());
}

TEST_F(MainFormLiteralTest, AMalformedLiteralIsRefusedWithAMessage) {
    URLEdit()->setText(QStringLiteral("http://[::g]/"));
    GoButton()->click();
    EXPECT_EQ(StatusText(), "The server host \"[::g]\" cannot be used: it is not an IPv6 address");
    // No script was queued for this test: the address has to be refused before any connection is
    // made.
    EXPECT_EQ(Server->Connections(), 0u);
    EXPECT_TRUE(Idle());
}

// The proxy typed in the dialog as an IPv6 address, bare or in brackets.
TEST_F(MainFormLiteralTest, AProxyTypedAsAnIPv6AddressIsUsed) {
    for (const char* Typed : {"::1", "[::1]"}) {
        SCOPED_TRACE(Typed);
        // Queued before the trigger below, which does not return until the dialog closes; the
        // timer fires inside the dialog's own event loop. Capturing Typed by reference works
        // because the loop variable outlives that call.
        QTimer::singleShot(0, Form.get(), [&] {
            auto* Dialog = qobject_cast<TSettingsForm*>(QApplication::activeModalWidget());
            ASSERT_NE(Dialog, nullptr);
            Dialog->eHost->setText(QString::fromLatin1(Typed));
            Dialog->ePort->setText(QString::fromStdString(PortText()));
            Dialog->btnOK->click();
        });
        Find<QAction>("Settings1")->trigger();
        // The client keeps the proxy as it was typed, so the bracketed form comes back with its
        // brackets.
        EXPECT_EQ(Form->HttpClient().GetProxy().str(), Typed);
        EXPECT_TRUE(ErrorBox.Texts.empty());

        // The server is shared by both rounds, so the index is taken before the request: 0 for the
        // bare address, 1 for the bracketed one.
        const std::size_t Index = Server->Connections();
        Get("http://[2001:db8::1]:8080/y");
        const std::string Received = Server->Received(Index);
        // The target is a documentation address that is never contacted itself. The full URL in
        // the request line shows that the request went to the proxy, while Host still names the
        // target and its port 8080.
        EXPECT_EQ(Received.substr(0, Received.find("\r\nAccept:")),
                  "GET http://[2001:db8::1]:8080/y HTTP/1.1\r\nHost: [2001:db8::1]:8080");
        EXPECT_EQ(StatusText(), "Done");
        EXPECT_TRUE(ErrorBox.Texts.empty());
    }
}

} // namespace
