// The main window's request workflow against the scripted loopback server:
// the request it sends for each method, what the panes and the status line
// show, failures, Stop, and a close during a request.
#include "tests/app/UtamaTest.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"

#include "net/Mswsock.h"

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <algorithm>

using ombrel::test::Script;

namespace {

const std::string kHello = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

// Answers one request head with Response, then closes.
Script Answer(const std::string& Response, std::size_t BodyBytes = 0) {
    Script S;
    S.ReadUntil("\r\n\r\n");
    if (BodyBytes > 0) S.ReadBytes(BodyBytes);
    S.Send(Response).Close();
    return S;
}

// One of the progress texts: the bytes sent, the wait for the response, or
// the bytes received.
bool IsProgressText(const std::string& Text) {
    return QRegularExpression(
               QStringLiteral("^(Sent \\d+ bytes(, waiting for the response\u2026 \\d+ s)?|"
                              "Receiving\u2026 .+)$"))
        .match(QString::fromStdString(Text))
        .hasMatch();
}

std::string FirstLine(const std::string& Bytes) {
    return Bytes.substr(0, Bytes.find("\r\n"));
}

std::string BodyOf(const std::string& Bytes) {
    const std::size_t End = Bytes.find("\r\n\r\n");
    return End == std::string::npos ? std::string() : Bytes.substr(End + 4);
}

} // namespace

class MainFormRequestTest : public MainFormServerTest {
protected:
    void SetUp() override {
        MainFormServerTest::SetUp();
        ASSERT_TRUE(ErrorBox.Texts.empty());
    }

    // Fills the inputs and presses Go; returns when Go has ended.
    void Go(int Method, const std::string& Query, const std::string& URL) {
        MethodList()->setCurrentIndex(Method);
        QueryEdit()->setText(QString::fromStdString(Query));
        URLEdit()->setText(QString::fromStdString(URL));
        ASSERT_TRUE(GoButton()->isEnabled());
        GoButton()->click();
    }
};

constexpr int kGet = 0, kPost = 1, kHead = 2;

struct GetCase {
    const char* Name;
    std::string Query;
    std::string Path;
    std::string RequestLine;
};

class MainFormGetTest : public MainFormRequestTest,
                        public ::testing::WithParamInterface<GetCase> {};

TEST_P(MainFormGetTest, SendsTheTrimmedURLWithItsQueryAndShowsTheResponse) {
    const GetCase& C = GetParam();
    Server.AddConnection(Answer(kHello));
    Go(kGet, C.Query, "  " + ServerURL(C.Path) + " \t");

    EXPECT_EQ(FirstLine(Server.Received(0)), C.RequestLine);
    EXPECT_EQ(HeaderPane(), "HTTP/1.1 200 OK\nContent-Length: 5\n");
    EXPECT_EQ(DocumentPane(), "hello");
    EXPECT_EQ(StatusText(), "Done");
    EXPECT_TRUE(Idle());
    EXPECT_FALSE(Form->Busy());
    EXPECT_TRUE(ErrorBox.Texts.empty());
}

INSTANTIATE_TEST_SUITE_P(Queries, MainFormGetTest,
                         ::testing::Values(GetCase{"WithQuery", "a=1", "/x", "GET /x?a=1 HTTP/1.1"},
                                           GetCase{"EmptyQuery", "", "/x", "GET /x HTTP/1.1"},
                                           GetCase{"BlankQuery", "  \t ", "/x", "GET /x HTTP/1.1"},
                                           GetCase{"BlanksInsideRemain", " a=1 b ", "/x y",
                                                   "GET /x%20y?a=1%20b HTTP/1.1"}),
                         [](const ::testing::TestParamInfo<GetCase>& Info) {
                             return std::string(Info.param.Name);
                         });

TEST_F(MainFormRequestTest, PostSendsTheQueryAsBodyEachTimeAfresh) {
    const std::string Ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    Server.AddConnection(Answer(Ok, 3));
    Server.AddConnection(Answer(Ok, 1));
    Server.AddConnection(Answer(Ok));

    Go(kPost, " abc ", ServerURL("/form"));
    EXPECT_EQ(StatusText(), "Done");
    Go(kPost, "d", ServerURL("/form"));
    EXPECT_EQ(StatusText(), "Done");
    Go(kPost, "  ", ServerURL("/form"));
    EXPECT_EQ(StatusText(), "Done");
    EXPECT_EQ(DocumentPane(), "ok");

    const struct {
        std::string Body;
        std::string Length;
    } Expected[] = {
        {"abc", "Content-Length: 3"}, {"d", "Content-Length: 1"}, {"", "Content-Length: 0"}};
    for (std::size_t I = 0; I < std::size(Expected); ++I) {
        const std::string Request = Server.Received(I);
        // The query goes into the body only, never into the URL.
        EXPECT_EQ(FirstLine(Request), "POST /form HTTP/1.1") << I;
        EXPECT_EQ(BodyOf(Request), Expected[I].Body) << I;
        EXPECT_NE(Request.find(Expected[I].Length + "\r\n"), std::string::npos) << Request;
        EXPECT_NE(Request.find("Content-Type: application/x-www-form-urlencoded\r\n"),
                  std::string::npos);
    }
}

TEST_F(MainFormRequestTest, HeadShowsTheHeadersAndLeavesTheDocumentEmpty) {
    Server.AddConnection(Answer(kHello));
    // The server sends a body anyway; HEAD reads none.
    Server.AddConnection(Answer("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nX-Head: yes\r\n\r\nbody"));
    Go(kGet, "", ServerURL("/x"));
    ASSERT_EQ(DocumentPane(), "hello");

    Go(kHead, "a=1", ServerURL("/x"));
    EXPECT_EQ(FirstLine(Server.Received(1)), "HEAD /x?a=1 HTTP/1.1");
    EXPECT_EQ(HeaderPane(), "HTTP/1.1 200 OK\nContent-Length: 4\nX-Head: yes\n");
    // The earlier GET's body is not shown.
    EXPECT_EQ(DocumentPane(), "");
    EXPECT_EQ(StatusText(), "Done");
    EXPECT_TRUE(Idle());
}

TEST_F(MainFormRequestTest, AnErrorStatusIsShownLikeAnyResponse) {
    Server.AddConnection(
        Answer("HTTP/1.1 404 Not Found\r\nContent-Length: 13\r\n\r\n<p>gone</p>\r\n"));
    Go(kGet, "", ServerURL("/missing"));
    EXPECT_EQ(HeaderPane(), "HTTP/1.1 404 Not Found\nContent-Length: 13\n");
    EXPECT_EQ(DocumentPane(), "<p>gone</p>\r\n");
    EXPECT_EQ(StatusText(), "Done");
}

TEST_F(MainFormRequestTest, TheDocumentShowsTheBodysBytesAsLatin1) {
    Server.AddConnection(Answer("HTTP/1.1 200 OK\r\n\r\ncaf\xe9\r\nline 2"));
    Go(kGet, "", ServerURL("/"));
    auto* reDoc = Find<TTextPane>("reDoc");
    EXPECT_EQ(reDoc->Text(), "caf\xe9\r\nline 2");
    ASSERT_EQ(reDoc->LineCount(), 2);
    EXPECT_EQ(reDoc->Line(0), "caf\xe9");
    // What the pane shows is what a reader copies out of it.
    reDoc->setFocus();
    QTest::keyClick(reDoc, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(reDoc, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromLatin1("caf\xe9\nline 2"));
}

TEST_F(MainFormRequestTest, ARefusedConnectionShowsTheSocketErrorAndEmptyPanes) {
    Server.AddConnection(Answer(kHello));
    Go(kGet, "", ServerURL("/"));
    ASSERT_EQ(DocumentPane(), "hello");

    Go(kGet, "", "127.0.0.1:" + std::to_string(ombrel::test::ClosedLoopbackPort()) + "/");
    EXPECT_EQ(StatusText(), "[10061] Connection refused");
    EXPECT_EQ(HeaderPane(), "");
    EXPECT_EQ(DocumentPane(), "");
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(ErrorBox.Texts.empty());
}

TEST_F(MainFormRequestTest, ASuccessfulGetReportsEachStepInTurn) {
    Server.AddConnection(Answer(kHello));
    StatusTexts.clear();
    Go(kGet, "", ServerURL("/x"));

    ASSERT_GE(StatusTexts.size(), 5u);
    EXPECT_EQ(StatusTexts[0], "Connecting to 127.0.0.1");
    EXPECT_EQ(StatusTexts[1], "Connected to 127.0.0.1");
    EXPECT_EQ(StatusTexts[StatusTexts.size() - 2], "Disconnected from 127.0.0.1");
    EXPECT_EQ(StatusTexts.back(), "Done");
    // Between them only progress texts, and the peer's close notification
    // where it arrives before the body has been read.
    std::vector<std::string> Counts;
    for (std::size_t I = 2; I + 2 < StatusTexts.size(); ++I) {
        if (StatusTexts[I] == "Disconnected from 127.0.0.1") continue;
        EXPECT_TRUE(IsProgressText(StatusTexts[I])) << StatusTexts[I];
        Counts.push_back(StatusTexts[I]);
    }
    // The head going out, then the body coming in, whole.
    ASSERT_GE(Counts.size(), 2u);
    EXPECT_EQ(Counts.front(), "Sent " + std::to_string(Server.Received(0).size()) + " bytes");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Receiving\u2026 5 bytes of 5 bytes \\(100 %\\) "
                                                  "\u00B7 \\d+(\\.\\d)? (B|KB|MB|GB)/s$"))
                    .match(QString::fromStdString(Counts.back()))
                    .hasMatch())
        << Counts.back();
}

TEST_F(MainFormRequestTest, StatusTextsWithALongHostAreCutAt255) {
    // Through a proxy the host is not resolved, so any name reaches the text.
    const std::string Host(250, 'h');
    Form->HttpClient().SetProxy(ShortString("127.0.0.1"));
    Form->HttpClient().SetProxyPort(static_cast<int16_t>(Server.Port()));
    Server.AddConnection(Answer(kHello));
    StatusTexts.clear();
    Go(kGet, "", "http://" + Host + "/x");

    EXPECT_EQ(FirstLine(Server.Received(0)), "GET http://" + Host + "/x HTTP/1.1");
    ASSERT_GE(StatusTexts.size(), 2u);
    EXPECT_EQ(StatusTexts[0], ("Connecting to " + Host).substr(0, 255));
    EXPECT_EQ(StatusTexts[0].size(), 255u);
    EXPECT_EQ(StatusTexts[1], ("Connected to " + Host).substr(0, 255));
    EXPECT_EQ(StatusTexts[StatusTexts.size() - 2], ("Disconnected from " + Host).substr(0, 255));
    EXPECT_EQ(StatusText(), "Done");
}

TEST_F(MainFormRequestTest, StopDuringAStalledResponseCancelsIt) {
    Server.AddConnection(
        Script().ReadUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\n").WaitForClientClose());
    // Stop gives the inputs back at once; Go only once the canceled request
    // has unwound, since before that it could not act.
    bool InputsAfterStop = false, GoAfterStop = true, StopAfterStop = true;
    Form->HttpClient().SetOnRequestSent([&](TObject*) {
        QTimer::singleShot(0, Form.get(), [&] {
            StopButton()->click();
            InputsAfterStop =
                QueryEdit()->isEnabled() && URLEdit()->isEnabled() && MethodList()->isEnabled();
            GoAfterStop = GoButton()->isEnabled();
            StopAfterStop = StopButton()->isEnabled();
        });
    });
    StatusTexts.clear();
    Go(kGet, "", ServerURL("/slow"));

    EXPECT_TRUE(InputsAfterStop);
    EXPECT_FALSE(GoAfterStop);
    EXPECT_FALSE(StopAfterStop);
    EXPECT_EQ(StatusText(), "Operation has been canceled");
    ASSERT_GE(StatusTexts.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(StatusTexts.end() - 3, StatusTexts.end()),
              (std::vector<std::string>{"Disconnected from 127.0.0.1", "Canceled by user",
                                        "Operation has been canceled"}));
    EXPECT_TRUE(Idle());
    EXPECT_FALSE(Form->Busy());
    EXPECT_EQ(HeaderPane(), "");
    EXPECT_EQ(DocumentPane(), "");
    EXPECT_TRUE(ErrorBox.Texts.empty());
    EXPECT_TRUE(Server.WaitForFinished(0, std::chrono::seconds(10)));
}

TEST_F(MainFormRequestTest, GoIsDisabledWhileACanceledRequestUnwinds) {
    Server.AddConnection(
        Script().ReadUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\n").WaitForClientClose());
    // Were the second Go to run, it would find this answer and end in "Done".
    Server.AddConnection(Answer(kHello));
    int Connecting = 0;
    Form->HttpClient().SetOnConnecting([&](TObject* Sender) {
        ++Connecting;
        Form->httpMainConnecting(Sender);
    });
    bool GoEnabledAfterStop = true;
    Form->HttpClient().SetOnRequestSent([&](TObject*) {
        QTimer::singleShot(0, Form.get(), [&] {
            // Once only, whatever the clicks below start.
            Form->HttpClient().SetOnRequestSent(nullptr);
            StopButton()->click();
            // The first request has not unwound yet: Go could not act, so it
            // is not offered, and a click on it does nothing.
            GoEnabledAfterStop = GoButton()->isEnabled();
            GoButton()->click();
            QTest::mouseClick(GoButton(), Qt::LeftButton);
        });
    });
    Go(kGet, "", ServerURL("/slow"));

    EXPECT_FALSE(GoEnabledAfterStop);
    EXPECT_EQ(Connecting, 1);
    EXPECT_EQ(StatusText(), "Operation has been canceled");
    EXPECT_TRUE(Idle());

    // Once it has unwound, Go works again.
    Go(kGet, "", ServerURL("/again"));
    EXPECT_EQ(Connecting, 2);
    EXPECT_EQ(StatusText(), "Done");
    EXPECT_EQ(FirstLine(Server.Received(1)), "GET /again HTTP/1.1");
}

TEST_F(MainFormRequestTest, AHandlerFailureOutsideTheCallGoesToTheErrorBox) {
    Server.AddConnection(
        Script().ReadUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\n").WaitForClientClose());
    Form->HttpClient().SetOnRequestSent([&](TObject*) {
        // Stop's own close of the connection now fails in its handler.
        Form->HttpClient().SetOnDisconnected([](TObject*) { throw Exception("handler failed"); });
        QTimer::singleShot(0, Form.get(), [&] { StopButton()->click(); });
    });
    Go(kGet, "", ServerURL("/slow"));

    EXPECT_EQ(ErrorBox.Texts, std::vector<std::string>{"handler failed"});
    // The canceled wait still ends Go, which returns the controls to idle.
    EXPECT_EQ(StatusText(), "Operation has been canceled");
    EXPECT_TRUE(Idle());
}

TEST_F(MainFormRequestTest, NoMethodSelectedSendsNothing) {
    Server.AddConnection(Answer(kHello));
    StatusTexts.clear();
    Go(-1, "", ServerURL("/x"));
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(StatusTexts.empty());
    EXPECT_EQ(Server.Connections(), 0u);
    // Picking a method makes Go work.
    Go(kGet, "", ServerURL("/x"));
    EXPECT_EQ(StatusText(), "Done");
    EXPECT_EQ(Server.Connections(), 1u);
}

TEST_F(MainFormRequestTest, TheSavedPortIsTheOneTheLastRequestUsed) {
    Server.AddConnection(Answer(kHello));
    Go(kGet, "", ServerURL("/x"));
    ASSERT_EQ(StatusText(), "Done");
    Form->close();
    const std::vector<std::string> Lines = IniLines();
    // Ports are stored as the numbers they are, ephemeral ones above 32767
    // too.
    const std::string Expected = "HTTPPort=" + std::to_string(Server.Port());
    EXPECT_NE(std::find(Lines.begin(), Lines.end(), Expected), Lines.end()) << ReadIni();
    EXPECT_NE(std::find(Lines.begin(), Lines.end(), "URL=" + ServerURL("/x")), Lines.end());
}

TEST_F(MainFormRequestTest, ExitDuringARequestSavesAtOnceAndClosesWhenItEnds) {
    Server.AddConnection(
        Script().ReadUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\n").WaitForClientClose());
    bool VisibleAfterExit = false;
    std::string SavedAtExit;
    Form->HttpClient().SetOnRequestSent([&](TObject*) {
        QTimer::singleShot(0, Form.get(), [&] {
            Find<QAction>("Exit1")->trigger();
            VisibleAfterExit = Form->isVisible();
            SavedAtExit = ReadIni();
            // Changed after the save: the file keeps the value of the exit.
            QueryEdit()->setText(QStringLiteral("after exit"));
            StopButton()->click();
        });
    });
    Go(kGet, "at exit", ServerURL("/slow"));

    EXPECT_TRUE(VisibleAfterExit);
    EXPECT_NE(SavedAtExit.find("QueryString=at exit\r\n"), std::string::npos) << SavedAtExit;
    EXPECT_EQ(StatusText(), "Operation has been canceled");
    // The close that was put off runs once Go has ended.
    for (int I = 0; I < 100 && Form->isVisible(); ++I)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    EXPECT_FALSE(Form->isVisible());
    EXPECT_EQ(ReadIni(), SavedAtExit);
    EXPECT_TRUE(ErrorBox.Texts.empty());
}

// Closing the window while a connect waits for a server that never answers
// (its accept queue is full, so its SYNs are dropped) withdraws the connect:
// the request ends as canceled, not by its time-out, and the window then
// closes with the settings saved. Through a proxy, the wait is the proxy's.
TEST_F(MainFormRequestTest, ClosingTheWindowDuringAConnectEndsTheRequestAsCanceled) {
    struct CloseCase {
        const char* Name;
        bool ViaProxy;
    };
    for (const CloseCase C : {CloseCase{"direct", false}, CloseCase{"through a proxy", true}}) {
        if (!Form->isVisible()) Open();
        ombrel::test::UnansweredListener Silent;
        const std::string Port = std::to_string(Silent.Port());
        const std::string URL =
            C.ViaProxy ? "http://origin.corvane.example/x" : "127.0.0.1:" + Port + "/x";
        TmsHTTPClient& Client = Form->HttpClient();
        // Only a time-out would end the wait without the close.
        Client.SetTimeOut(10);
        if (C.ViaProxy) {
            Client.SetProxy(ShortString("127.0.0.1"));
            Client.SetProxyPort(static_cast<int16_t>(Silent.Port()));
        }
        // Closes the window once an attempt is under way: inside the wait.
        bool VisibleAfterClose = false;
        QTimer Close;
        Close.setInterval(5);
        QObject::connect(&Close, &QTimer::timeout, Form.get(), [&] {
            const auto& Attempts = Client.GetAttempts();
            if (Attempts.empty() || Attempts.back().Outcome != TmsConnectAttempt::TOutcome::Pending)
                return;
            Close.stop();
            Form->close();
            VisibleAfterClose = Form->isVisible();
        });
        Close.start();
        Go(kGet, "", URL);

        EXPECT_TRUE(VisibleAfterClose) << C.Name;
        EXPECT_EQ(StatusText(), "Operation has been canceled") << C.Name;
        ASSERT_FALSE(Client.GetAttempts().empty()) << C.Name;
        EXPECT_EQ(Client.GetAttempts().back().Address, "127.0.0.1") << C.Name;
        // The close that was put off runs once Go has ended.
        for (int I = 0; I < 100 && Form->isVisible(); ++I)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        EXPECT_FALSE(Form->isVisible()) << C.Name;
        const std::vector<std::string> Lines = IniLines();
        EXPECT_NE(std::find(Lines.begin(), Lines.end(), "URL=" + URL), Lines.end())
            << C.Name << "\n"
            << ReadIni();
        if (C.ViaProxy) {
            EXPECT_NE(std::find(Lines.begin(), Lines.end(), "ProxyPort=" + Port), Lines.end())
                << C.Name << "\n"
                << ReadIni();
        }
        EXPECT_TRUE(ErrorBox.Texts.empty()) << C.Name;
    }
}

TEST_F(MainFormRequestTest, TheWindowGoesAfterTheSocketServicesWithoutASocketCall) {
    Server.AddConnection(Answer(kHello));
    Go(kGet, "", ServerURL("/x"));
    ASSERT_EQ(StatusText(), "Done");
    Form->close();
    // The program's end: the services first, then the window and its client.
    // A socket call now would raise from a destructor and end the run.
    SocketServicesShutdown();
    ASSERT_EQ(SocketLibrary, nullptr);
    Form.reset();
    SocketServicesStartup();
    EXPECT_NE(SocketLibrary, nullptr);
}

// Whatever reaches the two one-line edits keeps only its first line, so a
// pasted second line never reaches the request or the settings file. Only
// CR and LF end a line: every other character is text.
TEST_F(MainFormRequestTest, OneLineEditsKeepTheFirstLineOfWhatTheyAreGiven) {
    struct LineCase {
        const char* Name;
        QString Given;
        QString First;
    };
    const QString Kept = QStringLiteral("a=1");
    const LineCase Cases[] = {
        {"CR LF", QStringLiteral("a=1\r\nX-Injected: y"), Kept},
        {"LF", QStringLiteral("a=1\nX-Injected: y"), Kept},
        {"CR", QStringLiteral("a=1\rX-Injected: y"), Kept},
        {"line break first", QStringLiteral("\r\na=1"), QString()},
        {"vertical tab", QStringLiteral("a=1\vb"), QStringLiteral("a=1\vb")},
        {"form feed", QStringLiteral("a=1\fb"), QStringLiteral("a=1\fb")},
        {"next line", QString::fromUtf8("a=1\u0085b"), QString::fromUtf8("a=1\u0085b")},
        {"line separator", QString::fromUtf8("a=1\u2028b"), QString::fromUtf8("a=1\u2028b")},
        {"paragraph separator", QString::fromUtf8("a=1\u2029b"), QString::fromUtf8("a=1\u2029b")},
    };
    for (QLineEdit* Edit : {QueryEdit(), URLEdit()}) {
        for (const auto& C : Cases) {
            const QString& First = C.First;
            SCOPED_TRACE(Edit->objectName().toStdString() + ", " + C.Name);
            Edit->setText(C.Given);
            EXPECT_EQ(Edit->text(), First) << "set";

            Edit->setText(QStringLiteral("q"));
            Edit->end(false);
            QGuiApplication::clipboard()->setText(C.Given);
            Edit->paste();
            EXPECT_EQ(Edit->text(), QStringLiteral("q") + First) << "pasted";

            Edit->clear();
            Edit->insert(C.Given);
            EXPECT_EQ(Edit->text(), First) << "inserted";
        }
    }
}

TEST_F(MainFormRequestTest, APastedSecondLineIsNeitherSentNorLostAtClose) {
    Server.AddConnection(Answer(kHello));
    Form->HttpClient().SetTimeOut(120);
    MethodList()->setCurrentIndex(kGet);
    URLEdit()->setText(QString::fromStdString(ServerURL("/x")));
    QueryEdit()->clear();
    QGuiApplication::clipboard()->setText(QStringLiteral("a=1\r\nX-Injected: y"));
    QueryEdit()->paste();
    GoButton()->click();

    EXPECT_EQ(StatusText(), "Done");
    const std::string Request = Server.Received(0);
    EXPECT_EQ(FirstLine(Request), "GET /x?a=1 HTTP/1.1");
    EXPECT_EQ(Request.find("X-Injected"), std::string::npos) << Request;

    Form->close();
    EXPECT_TRUE(ErrorBox.Texts.empty());
    const std::vector<std::string> Lines = IniLines();
    for (const std::string& Key :
         {std::string("QueryString=a=1"), "URL=" + ServerURL("/x"), std::string("Timeout=120"),
          "HTTPPort=" + std::to_string(Server.Port()), std::string("ProxyPort=0"),
          std::string("ProxyHost=")}) {
        EXPECT_NE(std::find(Lines.begin(), Lines.end(), Key), Lines.end()) << Key << "\n"
                                                                           << ReadIni();
    }
}

TEST_F(MainFormRequestTest, AQueryStringJoinsAQueryInTheURLWithAnAmpersand) {
    struct JoinCase {
        int Method;
        std::string Query;
        std::string Path;
        std::string RequestLine;
    };
    const JoinCase Cases[] = {
        {kGet, "b=2", "/x?a=1", "GET /x?a=1&b=2 HTTP/1.1"},
        {kHead, "b=2", "/x?a=1", "HEAD /x?a=1&b=2 HTTP/1.1"},
        {kGet, "b=2", "/x?", "GET /x?&b=2 HTTP/1.1"},
        {kGet, "", "/x?a=1", "GET /x?a=1 HTTP/1.1"},
        {kGet, "b=2", "/x", "GET /x?b=2 HTTP/1.1"},
        {kGet, "b=2", "?a=1", "GET /?a=1&b=2 HTTP/1.1"},
    };
    for (std::size_t I = 0; I < std::size(Cases); ++I) {
        const JoinCase& C = Cases[I];
        SCOPED_TRACE(C.RequestLine);
        Server.AddConnection(Answer(kHello));
        Go(C.Method, C.Query, ServerURL(C.Path));
        EXPECT_EQ(StatusText(), "Done");
        ASSERT_TRUE(Server.WaitForFinished(I, std::chrono::seconds(10)));
        EXPECT_EQ(FirstLine(Server.Received(I)), C.RequestLine);
        // The Host line names the server's port, which is not 80.
        EXPECT_NE(Server.Received(I).find("\r\nHost: " + ServerURL("") + "\r\n"), std::string::npos)
            << Server.Received(I);
    }
}

// A response that breaks off ends with a message that says so, and the
// panes show what did arrive.
TEST_F(MainFormRequestTest, AResponseThatBreaksOffIsNoSuccessAndShowsWhatCame) {
    struct BreakCase {
        const char* Name;
        int Method;
        std::string Response;
        bool KeepOpen;
        std::string Status;
        std::string Headers;
        std::string Document;
    };
    const BreakCase Cases[] = {
        {"short counted body", kGet, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false,
         "The server closed the connection after 3 of 10 body bytes",
         "HTTP/1.1 200 OK\nContent-Length: 10\n", "abc"},
        {"no status line", kGet, "", false,
         "The server closed the connection without sending a response", "", ""},
        {"no status line for a POST", kPost, "", false,
         "The server closed the connection without sending a response", "", ""},
        {"head cut short", kHead, "HTTP/1.1 200 OK\r\nX-A: 1\r\n", false,
         "The server closed the connection before the end of the response head",
         "HTTP/1.1 200 OK\nX-A: 1\n", ""},
        {"chunked body cut off", kGet,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n9\r\n, wor", false,
         "The server closed the connection before the end of the chunked body (10 bytes came)",
         "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n", "hello, wor"},
        {"two lengths", kPost,
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok", true,
         "The response gives two different Content-Length values",
         "HTTP/1.1 200 OK\nContent-Length: 2\nContent-Length: 3\n", ""},
    };
    std::vector<BreakCase> All(std::begin(Cases), std::end(Cases));
    // A head that never ends stops at the limit, and its lines are shown.
    std::string Endless = "HTTP/1.1 200 OK\r\n", Shown = "HTTP/1.1 200 OK";
    for (int Line = 1; Line < MaxHeadLines + 50; ++Line) {
        Endless += "X: y\r\n";
        if (Line < MaxHeadLines) Shown += "\nX: y";
    }
    All.push_back({"endless head", kGet, Endless, true,
                   "Response head too long: more than 10000 lines", Shown, ""});
    for (std::size_t I = 0; I < All.size(); ++I) {
        const BreakCase& C = All[I];
        SCOPED_TRACE(C.Name);
        // The panes hold an earlier response, which must not show through.
        Server.AddConnection(Answer(kHello));
        Go(kGet, "", ServerURL("/before"));
        ASSERT_EQ(DocumentPane(), "hello");
        Script S;
        S.ReadUntil("\r\n\r\n");
        if (!C.Response.empty()) S.Send(C.Response);
        if (C.KeepOpen) S.WaitForClientClose();
        Server.AddConnection(S.Close());
        Go(C.Method, "", ServerURL("/x"));
        EXPECT_EQ(StatusText(), C.Status);
        EXPECT_EQ(HeaderPane(), C.Headers);
        EXPECT_EQ(DocumentPane(), C.Document);
        EXPECT_TRUE(Idle());
        EXPECT_TRUE(ErrorBox.Texts.empty());
        EXPECT_TRUE(Server.WaitForFinished(2 * I + 1, std::chrono::seconds(10)));
    }
}

// URLs that cannot be requested end at once with a message; nothing connects.
TEST_F(MainFormRequestTest, AURLThatCannotBeRequestedEndsBeforeAnyConnect) {
    const std::string Port = std::to_string(Server.Port());
    struct RefusedCase {
        std::string URL;
        std::string Status;
    };
    const RefusedCase Cases[] = {
        {"gopher://127.0.0.1:" + Port + "/", "Only http:// and https:// URLs are supported"},
        {"ftp://127.0.0.1:" + Port + "/", "Only http:// and https:// URLs are supported"},
        {"http://user:secret@127.0.0.1:" + Port + "/",
         "User names and passwords in URLs are not supported"},
        {"http://127.0.0.1:70000/", "The port in the URL must be a number from 1 to 65535"},
        {"127.0.0.1:abc/", "The port in the URL must be a number from 1 to 65535"},
        {"http://127.0.0.1:0/", "The port in the URL must be a number from 1 to 65535"},
    };
    for (const auto& C : Cases) {
        for (const int Method : {kGet, kPost, kHead}) {
            SCOPED_TRACE(C.URL + " " + std::to_string(Method));
            // A text equal to the last one would not be reported again.
            Find<QStatusBar>("sbStatus")->clearMessage();
            StatusTexts.clear();
            Go(Method, "a=1", C.URL);
            EXPECT_EQ(StatusTexts, std::vector<std::string>{C.Status});
            EXPECT_EQ(HeaderPane(), "");
            EXPECT_EQ(DocumentPane(), "");
            EXPECT_TRUE(Idle());
        }
    }
    // The first connection the server sees is the one after them.
    Server.AddConnection(Answer(kHello));
    Go(kGet, "", ServerURL("/after"));
    EXPECT_EQ(StatusText(), "Done");
    EXPECT_EQ(Server.Connections(), 1u);
    EXPECT_EQ(FirstLine(Server.Received(0)), "GET /after HTTP/1.1");
}
