// "Copy as curl command" in the Last request window: the command on the
// clipboard, run by real shells (dash and bash) and a real curl against a
// recording server, sends the request the window sent, byte for byte, for
// hostile text in every field, through proxies, over TLS, after redirects
// and after a request that could not be sent; no byte of it ever runs as a
// shell command.
#include "app/RequestPanel.h"
#include "app/RequestTrace.h"
#include "app/StatusField.h"
#include "app/uLastRequest.h"
#include "http/msurl.h"
#include "platform/rtl/ShortString.h"
#include "tests/app/UtamaTest.h"
#include "tests/app/widgets/FocusRound.h"
#include "tests/support/Files.h"
#include "tests/support/Ipv6.h"
#include "tests/support/RequestParts.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TlsWorld.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

using namespace std::chrono_literals;
using ombrel::test::AsCurlSendsIt;
using ombrel::test::kShells;
using ombrel::test::RunShell;
using ombrel::test::Script;
using ombrel::test::ScriptedServer;

namespace {

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Characters as a terminal counts them: every byte but a UTF-8
// continuation byte starts one.
std::size_t Characters(const std::string& Utf8) {
    std::size_t N = 0;
    for (char C : Utf8)
        if ((static_cast<unsigned char>(C) & 0xC0) != 0x80) ++N;
    return N;
}

} // namespace

class LastRequestCurlTest : public MainFormServerTest {
protected:
    // The commands run in the test's folder, where a file body's name may
    // touch it too.
    std::string Marker() const { return Folder() + "marker"; }
    std::string Touch() const { return "touch " + Marker(); }

    // The next connection to Peer reads a head and BodyBytes more, then
    // plays Answer and waits for the client to close.
    static void Serve(ScriptedServer& Peer, std::size_t BodyBytes,
                      const std::string& Answer = kOk) {
        Script S;
        S.ReadUntil("\r\n\r\n");
        if (BodyBytes > 0) S.ReadBytes(BodyBytes);
        S.Send(Answer).WaitForClientClose();
        Peer.AddConnection(S);
    }

    // Fills the window in as a user would (the method typed, the panel's
    // header lines and typed body) and presses Go.
    // A BodyFile makes that file the body instead of the typed text.
    void Go(const std::string& Method, const std::string& Query, const std::string& URL,
            const std::string& Lines = "", const std::string& Body = "",
            const std::string& BodyFile = "") {
        MethodList()->setEditText(QString::fromStdString(Method));
        QueryEdit()->setText(QString::fromStdString(Query));
        auto* Panel = Find<TRequestPanel>("Panel3");
        Panel->SetBodyFile("");
        Panel->HeaderLinesEdit->SetBytes(Lines);
        Panel->BodyEdit->SetBytes(Body);
        if (!BodyFile.empty()) Panel->SetBodyFile(BodyFile);
        URLEdit()->setText(QString::fromStdString(URL));
        GoButton()->click();
    }

    TLastRequestForm* Window() {
        Find<QAction>("LastRequest1")->trigger();
        auto* W = Form->findChild<TLastRequestForm*>();
        EXPECT_NE(W, nullptr);
        if (W) W->Refresh();
        return W;
    }

    // Copies the command by the window's button; the line beside it says
    // how long it is.
    std::string Copy() {
        TLastRequestForm* W = Window();
        if (!W) return {};
        EXPECT_TRUE(W->btnCopyCurl->isEnabled());
        EXPECT_TRUE(W->CopyCurl1->isEnabled());
        QGuiApplication::clipboard()->clear();
        W->btnCopyCurl->click();
        const std::string Command = QGuiApplication::clipboard()->text().toUtf8().toStdString();
        EXPECT_TRUE(Command.rfind("curl ", 0) == 0 || Command.rfind("printf '", 0) == 0) << Command;
        EXPECT_EQ(W->lblCopyStatus->text().toStdString(), "Copied the curl command (" +
                                                              std::to_string(Characters(Command)) +
                                                              " characters)");
        EXPECT_EQ(Command.find("$'"), std::string::npos) << Command;
        return Command;
    }

    // Runs Command in each shell, Peer answering each run as Serve does,
    // and expects every run to send what the program sent, and never to
    // create the marker file. Returns the connection after the last run's.
    std::size_t ExpectEveryShellSends(const std::string& Command, ScriptedServer& Peer,
                                      const std::string& FromProgram, std::size_t BodyBytes,
                                      std::size_t PerRun = 1) {
        std::size_t Next = Peer.Connections();
        for (const char* Shell : kShells) {
            SCOPED_TRACE(Shell);
            for (std::size_t I = 0; I < PerRun; ++I)
                Serve(Peer, BodyBytes);
            RunShell(Command + " -s -o /dev/null --max-time 20", Shell, Folder());
            EXPECT_FALSE(std::filesystem::exists(Marker())) << Command;
            EXPECT_TRUE(Peer.WaitForFinished(Next + PerRun - 1, 10s)) << Command;
            EXPECT_EQ(Peer.Received(Next), AsCurlSendsIt(FromProgram)) << Command;
            Next += PerRun;
        }
        return Next;
    }
};

struct HostileCase {
    const char* Name;
    std::string Method;
    std::string Query;
    // After "127.0.0.1:port".
    std::string Path;
    std::string Lines;
    std::string Body;
    // Not empty: the body is this file in the test's folder, holding Body.
    std::string File;
};

TEST_F(LastRequestCurlTest, EveryHostileRequestIsSentAgainExactlyInEveryShell) {
    const std::string T = Touch();
    const std::string Rocket = "\xf0\x9f\x9a\x80";
    const HostileCase Cases[] = {
        {"a quote in the body", "PUT", "", "/q", "", "it's '; " + T + " #", ""},
        {"a new line, then the quote ended", "POST", "", "/nl", "", "line1\n'; " + T + " #", ""},
        {"command substitution in the body", "POST", "", "/cs", "", "$(" + T + ") ${HOME}", ""},
        {"backticks in a header value", "GET", "", "/bt", "X-Note: `" + T + "`", "", ""},
        {"a semicolon in a header value", "GET", "", "/sc", "X-Note: a; " + T, "", ""},
        {"a pipe and an ampersand in a header value", "GET", "", "/p",
         "X-Note: a | " + T + " && " + T + " &", "", ""},
        {"double quotes in a header value", "GET", "", "/dq", "X-Note: \"$(" + T + ")\" \"a\"", "",
         ""},
        {"backslashes before quotes", "POST", "", "/bs", "X-Note: \\' \\\"",
         "\\'; " + T + " #\\\\\\", ""},
        {"tabs in the body and a header value", "PATCH", "", "/tab", "X-Tab: a\tb",
         "a\tb\t'; " + T + "\t#", ""},
        {"a control byte in the body and a header value", "POST", "", "/ctl",
         "X-Ctl: a\x01'; " + T + " #", "a\x01\x1b[31m\x7f", ""},
        {"a NUL byte in the body", "POST", "", "/nul", "",
         std::string("A\0B'; ", 6) + T + " # %s \\000", ""},
        {"UTF-8 text", "PUT", "", "/utf8", "X-Name: Zo\xc3\xab " + Rocket,
         "caf\xc3\xa9 " + Rocket + " \xe2\x82\xac'; " + T + " #", ""},
        {"brackets and braces in the URL", "GET", "", "/a[1]/{x}?q[]=1&r={2}", "", "", ""},
        {"shell syntax in the URL's path", "GET", "", "/$(" + T + ")/`id`;|&'x'", "", "", ""},
        {"shell syntax in the query string", "GET", "q='; " + T + " #&r=$(id)", "/qs", "", "", ""},
        {"a form body from the query string", "POST", "a=1'; " + T + " #&b=`id`", "/form", "", "",
         ""},
        {"a Host of another name", "GET", "", "/host", "Host: other.corvane.example", "", ""},
        {"no Host line", "GET", "", "/nohost", "Host:", "", ""},
        {"an empty header value", "GET", "", "/empty", "X-Empty:", "", ""},
        {"an empty PUT body", "PUT", "", "/put", "", "", ""},
        {"HEAD", "HEAD", "", "/head", "", "", ""},
        {"DELETE without a body", "DELETE", "", "/del", "", "", ""},
        {"a method of shell characters", "X'|`&$~", "", "/m", "", "", ""},
        {"a body starting with @", "POST", "", "/at", "", "@/etc/passwd", ""},
        {"the program's own lines removed", "GET", "", "/own", "User-Agent:\nAccept:", "", ""},
        {"a line twice and Accept replaced", "GET", "", "/twice",
         "X-A: 1\nX-A: 2\nAccept: text/plain", "", ""},
        {"a long body", "POST", "", "/long", "", std::string(3000, 'x') + "'; " + T, ""},
        {"a file body with a hostile name", "POST", "", "/file",
         "Content-Type: application/octet-stream", std::string("binary\0\r\n\xff data'", 16),
         "body'; touch marker #.bin"},
    };
    for (const HostileCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::size_t First = Server.Connections();
        const bool Bodiless = C.Method == "GET" || C.Method == "HEAD";
        const std::size_t BodyBytes = Bodiless ? 0
                                      : C.Method == "POST" && C.Body.empty()
                                          ? PercentEncodedQuery(C.Query).size()
                                          : C.Body.size();
        Serve(Server, BodyBytes);
        if (C.File.empty()) {
            Go(C.Method, C.Query, ServerURL(C.Path), C.Lines, C.Body);
        } else {
            ombrel::test::WriteAll(Folder() + C.File, C.Body);
            Go(C.Method, C.Query, ServerURL(C.Path), C.Lines, "", Folder() + C.File);
        }
        ASSERT_EQ(StatusText(), "Done");
        ASSERT_TRUE(Server.WaitForFinished(First, 10s));
        const std::string FromProgram = Server.Received(First);

        const std::string Command = Copy();
        // No shell argument can carry a NUL: such a body is fed by printf.
        if (C.File.empty() && C.Body.find('\0') != std::string::npos) {
            EXPECT_EQ(Command.rfind("printf '", 0), 0u) << Command;
            EXPECT_NE(Command.find(" --data-binary @- "), std::string::npos) << Command;
        }
        if (!C.File.empty()) {
            EXPECT_NE(Command.find("--data-binary '@" + Folder() + "body'\\''; "),
                      std::string::npos)
                << Command;
        }
        ExpectEveryShellSends(Command, Server, FromProgram, BodyBytes);
    }
}

TEST_F(LastRequestCurlTest, TheCopiedCommandSendsTheSameRequest) {
    const std::string Body = "{\"name\": \"it's $HOME `id`\",\n \"n\": 1}";
    Serve(Server, Body.size());
    Go("PUT", "", ServerURL("/api/items?id=7"),
       "Accept: application/json\nContent-Type: application/json\nX-Note: a'b \"c\"", Body);
    ASSERT_EQ(StatusText(), "Done");
    ASSERT_TRUE(Server.WaitForFinished(0, 10s));
    const std::string Command = Copy();
    EXPECT_EQ(Command.find("@"), std::string::npos) << Command;
    ExpectEveryShellSends(Command, Server, Server.Received(0), Body.size());
}

TEST_F(LastRequestCurlTest, ABodyFromAFileIsGivenByItsName) {
    const std::string Path = Folder() + "body with spaces.bin";
    const std::string Bytes = std::string("binary\0\r\n\xff data", 15);
    ombrel::test::WriteAll(Path, Bytes);
    Serve(Server, Bytes.size());
    Go("POST", "", ServerURL("/api/items?id=7"), "Content-Type: application/octet-stream", "",
       Path);
    ASSERT_EQ(StatusText(), "Done");
    ASSERT_TRUE(Server.WaitForFinished(0, 10s));
    const std::string Command = Copy();
    EXPECT_NE(Command.find("--data-binary '@" + Path + "'"), std::string::npos) << Command;
    ExpectEveryShellSends(Command, Server, Server.Received(0), Bytes.size());
}

// The window keeps only the first 64 KiB of a body; the command still
// sends all of it: a typed one inline, a file's by the file's name.
TEST_F(LastRequestCurlTest, ABodyLongerThanTheWindowKeepsGoesWhole) {
    std::string Typed;
    for (std::size_t I = 0; Typed.size() < 90000; ++I)
        Typed += I % 64 == 63 ? '\n' : static_cast<char>('A' + I % 26);
    Serve(Server, Typed.size());
    Go("POST", "", ServerURL("/long"), "Content-Type: text/plain", Typed);
    ASSERT_EQ(StatusText(), "Done");
    ASSERT_TRUE(Server.WaitForFinished(0, 10s));
    ASSERT_LT(Form->RequestTrace().SentBytes().size(), Typed.size());
    ExpectEveryShellSends(Copy(), Server, Server.Received(0), Typed.size());

    const std::string Path = Folder() + "long.bin";
    std::string Bytes(200000, '\0');
    for (std::size_t I = 0; I < Bytes.size(); ++I)
        Bytes[I] = static_cast<char>(I * 31 & 0xFF);
    ombrel::test::WriteAll(Path, Bytes);
    const std::size_t First = Server.Connections();
    Serve(Server, Bytes.size());
    Go("PUT", "", ServerURL("/long"), "Content-Type: application/octet-stream", "", Path);
    ASSERT_EQ(StatusText(), "Done");
    ASSERT_TRUE(Server.WaitForFinished(First, 10s));
    const std::string Command = Copy();
    EXPECT_NE(Command.find("--data-binary @" + Path), std::string::npos) << Command;
    ExpectEveryShellSends(Command, Server, Server.Received(First), Bytes.size());
}

TEST_F(LastRequestCurlTest, NothingToCopyBeforeARequest) {
    Find<QAction>("LastRequest1")->trigger();
    auto* Window = Form->findChild<TLastRequestForm*>();
    ASSERT_NE(Window, nullptr);
    EXPECT_FALSE(Window->btnCopyCurl->isEnabled());
    EXPECT_FALSE(Window->CopyCurl1->isEnabled());
}

// A request that failed before it sent a byte can be copied all the same,
// and its command sends what the request would have sent; one whose head
// could not be composed leaves nothing to copy.
TEST_F(LastRequestCurlTest, ARequestThatSentNothingCanBeCopied) {
    const uint16_t Port = ombrel::test::ClosedLoopbackPort();
    const std::string URL = "127.0.0.1:" + std::to_string(Port) + "/refused?x=1";
    const std::string Body = "{\"a\": \"'; " + Touch() + " #\"}";
    Go("POST", "", URL, "Content-Type: application/json", Body);
    ASSERT_NE(StatusText(), "Done");
    EXPECT_EQ(Form->RequestTrace().SentBytes(), "");
    const std::string Command = Copy();

    ScriptedServer Late(AF_INET, Port);
    Serve(Late, Body.size());
    Go("POST", "", URL, "Content-Type: application/json", Body);
    ASSERT_EQ(StatusText(), "Done");
    ASSERT_TRUE(Late.WaitForFinished(0, 10s));
    // A new request has begun: the copy's words are gone.
    EXPECT_EQ(Window()->lblCopyStatus->text(), QString());
    ExpectEveryShellSends(Command, Late, Late.Received(0), Body.size());
    EXPECT_TRUE(Late.Errors().empty());

    Go("BAD METHOD", "", URL);
    EXPECT_NE(StatusText().find("is not an HTTP token"), std::string::npos) << StatusText();
    EXPECT_FALSE(Window()->btnCopyCurl->isEnabled());
    EXPECT_FALSE(Window()->CopyCurl1->isEnabled());
}

TEST_F(LastRequestCurlTest, AFollowedRedirectIsFollowedAgain) {
    Form->HttpClient().SetFollowRedirects(true);
    const std::string Moved =
        "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const std::size_t First = Server.Connections();
    Serve(Server, 0, Moved);
    Serve(Server, 0);
    Go("GET", "", ServerURL("/first"), "X-Note: '; " + Touch() + " #");
    ASSERT_EQ(StatusText(), "Done");
    ASSERT_TRUE(Server.WaitForFinished(First + 1, 10s));
    const std::string Command = Copy();
    EXPECT_NE(Command.find(" -L --max-redirs 10 "), std::string::npos) << Command;

    std::size_t Next = Server.Connections();
    for (const char* Shell : kShells) {
        SCOPED_TRACE(Shell);
        Serve(Server, 0, Moved);
        Serve(Server, 0);
        RunShell(Command + " -s -o /dev/null --max-time 20", Shell, Folder());
        EXPECT_FALSE(std::filesystem::exists(Marker())) << Command;
        ASSERT_TRUE(Server.WaitForFinished(Next + 1, 10s)) << Command;
        EXPECT_EQ(Server.Received(Next), AsCurlSendsIt(Server.Received(First))) << Command;
        const std::string Second = Server.Received(Next + 1);
        EXPECT_EQ(Second.substr(0, Second.find("\r\n")), "GET /next HTTP/1.1");
        Next += 2;
    }
}

// Through a proxy on ::1 the command names it in brackets, and an IPv6
// server is reached as it was.
TEST_F(LastRequestCurlTest, AnIpv6ProxyAndAnIpv6Server) {
    OMBREL_REQUIRE_IPV6();
    ScriptedServer Six(AF_INET6);
    const std::string SixPort = std::to_string(Six.Port());
    struct Ipv6Case {
        const char* Name;
        bool ViaProxy;
        std::string URL;
        std::string Holds;
    };
    const Ipv6Case Cases[] = {
        {"through a proxy on ::1", true, "http://origin.corvane.example:8080/p?q=1",
         "-x 'http://[::1]:" + SixPort + "'"},
        {"to a server on ::1", false, "http://[::1]:" + SixPort + "/six", "'http://[::1]:"},
    };
    const std::string Body = "a=1'; " + Touch() + " #";
    for (const Ipv6Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Form->HttpClient().SetProxy(ShortString(C.ViaProxy ? "[::1]:" + SixPort : ""));
        const std::size_t First = Six.Connections();
        Serve(Six, Body.size());
        Go("PUT", "", C.URL, "X-Note: $(" + Touch() + ")", Body);
        ASSERT_EQ(StatusText(), "Done");
        ASSERT_TRUE(Six.WaitForFinished(First, 10s));
        const std::string Command = Copy();
        EXPECT_NE(Command.find(C.Holds), std::string::npos) << Command;
        ExpectEveryShellSends(Command, Six, Six.Received(First), Body.size());
    }
    Form->HttpClient().SetProxy(ShortString(""));
    EXPECT_TRUE(Six.Errors().empty());
}

// Over TLS the scripted origin answers with the head it got, so what curl
// sends is compared with what the program sent through the tunnel. The
// trace holds the proxy's CONNECT too; the command is the origin's request,
// curl making the tunnel of its own.
class LastRequestCurlTLSTest : public LastRequestCurlTest {
protected:
    static void SetUpTestSuite() {
        LastRequestCurlTest::SetUpTestSuite();
        try {
            World = new ombrel::test::TlsWorld();
            Proxy = new ombrel::test::TinyproxyServer();
        } catch (const std::exception& E) {
            StartError = E.what();
        }
    }
    static void TearDownTestSuite() {
        delete Proxy;
        Proxy = nullptr;
        delete World;
        World = nullptr;
        LastRequestCurlTest::TearDownTestSuite();
    }
    void SetUp() override {
        ASSERT_TRUE(StartError.empty()) << StartError;
        LastRequestCurlTest::SetUp();
    }

    static inline ombrel::test::TlsWorld* World = nullptr;
    static inline ombrel::test::TinyproxyServer* Proxy = nullptr;
    static inline std::string StartError;
};

TEST_F(LastRequestCurlTLSTest, HttpsIsTheOriginsRequestThroughAProxyOrNot) {
    const std::string ProxyAt = "127.0.0.1:" + std::to_string(Proxy->Port());
    const std::string Origin = "localhost:" + std::to_string(World->OriginPort);
    struct TlsCase {
        const char* Name;
        bool ViaProxy;
        bool Verify;
        std::string Lines;
        std::string Holds;
    };
    const TlsCase Cases[] = {
        {"through tinyproxy", true, true, "X-Note: '; " + Touch() + " #", "-x http://" + ProxyAt},
        {"directly, unverified, for another host", false, false,
         "Host: other.corvane.example\nX-Note: `" + Touch() + "`", " -k "},
    };
    for (const TlsCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        Form->HttpClient().SetProxy(ShortString(C.ViaProxy ? ProxyAt : ""));
        Form->HttpClient().SetVerifyCertificates(C.Verify);
        Go("GET", "", "https://" + Origin + "/length", C.Lines);
        ASSERT_EQ(StatusText(), "Done");
        const std::string FromProgram = DocumentPane();
        ASSERT_EQ(FromProgram.rfind("GET /length HTTP/1.1\r\n", 0), 0u) << FromProgram;
        const std::string Sent = Form->RequestTrace().SentBytes();
        if (C.ViaProxy) {
            EXPECT_EQ(Sent.rfind("CONNECT " + Origin + " HTTP/1.1\r\n", 0), 0u) << Sent;
        }
        EXPECT_NE(Sent.find(FromProgram), std::string::npos) << Sent;

        const std::string Command = Copy();
        EXPECT_NE(Command.find(C.Holds), std::string::npos) << Command;
        EXPECT_EQ(Command.find("CONNECT"), std::string::npos) << Command;
        EXPECT_NE(Command.find(" https://" + Origin + "/length"), std::string::npos) << Command;
        for (const char* Shell : kShells) {
            SCOPED_TRACE(Shell);
            EXPECT_EQ(RunShell(Command + " -s --max-time 20", Shell, Folder()),
                      AsCurlSendsIt(FromProgram))
                << Command;
            EXPECT_FALSE(std::filesystem::exists(Marker())) << Command;
        }
    }
    Form->HttpClient().SetProxy(ShortString(""));
    Form->HttpClient().SetVerifyCertificates(true);
}

// After a request the window's every control takes the focus by Tab, the
// copy button too, and both mnemonics act: the check box's turns it over,
// the button's copies without taking the focus.
TEST_F(LastRequestCurlTest, TabAndMnemonicsReachEveryControlOnceThereIsARequest) {
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    Serve(Server, 0);
    MethodList()->setCurrentIndex(0);
    QueryEdit()->clear();
    URLEdit()->setText(QString::fromStdString(ServerURL("/")));
    GoButton()->click();
    ASSERT_EQ(StatusText(), "Done");
    Find<QAction>("LastRequest1")->trigger();
    auto* Window = Form->findChild<TLastRequestForm*>();
    ASSERT_NE(Window, nullptr);
    Window->Refresh();
    ExpectTabRound(Window->cbControlBytes, {"cbControlBytes", "cbSecrets", "btnCopyCurl", "reSent",
                                            "Pane divider", "Waterfall", "tvTimeline"});

    Window->reSent->setFocus();
    EXPECT_EQ(AfterMnemonic('c'), "cbControlBytes");
    EXPECT_TRUE(QTest::qWaitFor([&] { return Window->cbControlBytes->isChecked(); }));
    Window->reSent->setFocus();
    EXPECT_EQ(AfterMnemonic('s'), "cbSecrets");
    EXPECT_TRUE(QTest::qWaitFor([&] { return Window->cbSecrets->isChecked(); }));
    QGuiApplication::clipboard()->clear();
    Window->reSent->setFocus();
    EXPECT_EQ(AfterMnemonic('u'), "reSent");
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return QGuiApplication::clipboard()->text().startsWith(QStringLiteral("curl ")); }));
    EXPECT_TRUE(
        Window->lblCopyStatus->text().startsWith(QStringLiteral("Copied the curl command (")));
}
