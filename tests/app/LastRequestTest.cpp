// The "Last request" window against the scripted loopback server and a real
// proxy: the bytes it shows are the bytes the server got, for every method,
// an interim 100, a proxy and a stopped request; its timeline lists the steps
// in order with times that never go back, and ends with the outcome.
#include "tests/app/UtamaTest.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"

#include "app/RequestPanel.h"
#include "app/RequestTrace.h"
#include "app/text/Utf8Text.h"
#include "app/uLastRequest.h"
#include "platform/rtl/ShortString.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QTableWidget>
#include <QTimer>

#include <chrono>

using ombrel::test::Script;
using ombrel::test::TinyproxyServer;

namespace {

constexpr int kGet = 0, kPost = 1, kHead = 2;
constexpr auto kLimit = std::chrono::seconds(10);

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

std::string FirstLine(const std::string& Bytes) {
    return Bytes.substr(0, Bytes.find("\r\n"));
}

} // namespace

class LastRequestTest : public MainFormServerTest {
protected:
    TTextPane* SentPane() const { return Find<TTextPane>("reSent"); }
    QTableWidget* Timeline() const { return Find<QTableWidget>("tvTimeline"); }

    // The timeline's step names, in row order.
    std::vector<std::string> StepNames() const {
        std::vector<std::string> Names;
        for (int Row = 0; Row < Timeline()->rowCount(); ++Row)
            Names.push_back(Timeline()->item(Row, 1)->text().toStdString());
        return Names;
    }
    // Every row's time parses as milliseconds and none is earlier than the
    // row before it.
    void ExpectTimesNonDecreasing() const {
        double Last = 0;
        for (int Row = 0; Row < Timeline()->rowCount(); ++Row) {
            bool Ok = false;
            const double Ms = Timeline()->item(Row, 0)->text().toDouble(&Ok);
            EXPECT_TRUE(Ok) << Row;
            EXPECT_GE(Ms, Last) << Row;
            Last = Ms;
        }
    }
    std::string LastDetail() const {
        const int Last = Timeline()->rowCount() - 1;
        return Last < 0 ? std::string() : Timeline()->item(Last, 2)->text().toStdString();
    }

    void Go(int Method, const std::string& Query, const std::string& URL) {
        MethodList()->setCurrentIndex(Method);
        // Each byte of Query is typed as the character of its Latin-1 value.
        QueryEdit()->setText(
            QString::fromLatin1(Query.data(), static_cast<qsizetype>(Query.size())));
        URLEdit()->setText(QString::fromStdString(URL));
        ASSERT_TRUE(GoButton()->isEnabled());
        GoButton()->click();
    }
};

struct ExchangeCase {
    const char* Name;
    int Method;
    std::string Query;
    // Where the scripted server stands: the origin, or a proxy in front of it.
    bool AsProxy;
    Script Answer;
    std::vector<std::string> Steps;
};

std::vector<std::string> Steps(std::initializer_list<const char*> Middle) {
    std::vector<std::string> All{"Name lookup done", "Attempt 1", "Connected", "Request head sent"};
    All.insert(All.end(), Middle.begin(), Middle.end());
    All.push_back("Disconnected");
    All.push_back("Outcome");
    return All;
}

const ExchangeCase kExchanges[] = {
    {"Get", kGet, "a=1", false, Script().ReadUntil("\r\n\r\n").Send(kOk).Close(),
     Steps({"Status line received", "Head complete", "Body complete"})},
    {"Head", kHead, "", false,
     Script().ReadUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n").Close(),
     Steps({"Status line received", "Head complete"})},
    {"Post", kPost, "name=ombrel&x=%26", false,
     Script().ReadUntil("\r\n\r\n").ReadBytes(17).Send(kOk).Close(),
     Steps({"Body sent", "Status line received", "Head complete", "Body complete"})},
    {"PostWith100Continue", kPost, "q=1", false,
     // The one CR LF the client sends after the interim head is recorded too.
     Script()
         .ReadUntil("\r\n\r\n")
         .ReadBytes(3)
         .Send("HTTP/1.1 100 Continue\r\n\r\n")
         .ReadBytes(2)
         .Send(kOk)
         .Close(),
     Steps({"Body sent", "Status line received", "Head complete", "100 Continue",
            "Status line received", "Head complete", "Body complete"})},
    {"GetThroughAProxy", kGet, "", true, Script().ReadUntil("\r\n\r\n").Send(kOk).Close(),
     Steps({"Status line received", "Head complete", "Body complete"})},
};

class LastRequestExchangeTest : public LastRequestTest,
                                public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(LastRequestExchangeTest, ShowsTheBytesTheServerGotAndTheStepsInOrder) {
    const ExchangeCase& C = GetParam();
    Server.AddConnection(C.Answer);
    TLastRequestForm* Window = OpenLastRequestWindow();
    ASSERT_NE(Window, nullptr);
    // The window stays beside the main one without blocking it.
    EXPECT_TRUE(Window->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    const std::string Port = std::to_string(Server.Port());
    std::string Connection;
    if (C.AsProxy) {
        Form->HttpClient().SetProxy(ShortString("127.0.0.1:" + Port));
        Go(C.Method, C.Query, "http://origin.corvane.example:8080/x");
        Connection = "Connected to 127.0.0.1 port " + Port +
                     ", the proxy, for origin.corvane.example:8080\nAddress 127.0.0.1, IPv4\n\n";
    } else {
        Go(C.Method, C.Query, ServerURL("/x"));
        Connection =
            "Connected to 127.0.0.1 port " + Port + ", direct\nAddress 127.0.0.1, IPv4\n\n";
    }
    ASSERT_TRUE(Server.WaitForFinished(0, kLimit));
    EXPECT_EQ(StatusText(), "Done");

    const std::string Sent = Server.Received(0);
    ASSERT_FALSE(Sent.empty());
    EXPECT_EQ(Form->RequestTrace().SentBytes(), Sent);
    EXPECT_EQ(SentPane()->Text(), Connection + Sent);
    EXPECT_EQ(StepNames(), C.Steps);
    ExpectTimesNonDecreasing();
    EXPECT_EQ(LastDetail(), "Done");
    EXPECT_TRUE(ErrorBox.Texts.empty());
}

INSTANTIATE_TEST_SUITE_P(Exchanges, LastRequestExchangeTest, ::testing::ValuesIn(kExchanges),
                         [](const ::testing::TestParamInfo<ExchangeCase>& Info) {
                             return std::string(Info.param.Name);
                         });

TEST_F(LastRequestTest, AStoppedRequestShowsItsHeadAsItWentAndTheMessageShown) {
    Server.AddConnection(
        Script().ReadUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\n").WaitForClientClose());
    OpenLastRequestWindow();
    std::string WhileRunning;
    Form->HttpClient().SetOnRequestSent([&](TObject*) {
        // The window already shows the head before any answer came.
        WhileRunning = SentPane()->Text();
        QTimer::singleShot(0, Form.get(), [&] { StopButton()->click(); });
    });
    Go(kGet, "", ServerURL("/slow"));
    ASSERT_TRUE(Server.WaitForFinished(0, kLimit));

    const std::string Sent = Server.Received(0);
    EXPECT_EQ(FirstLine(Sent), "GET /slow HTTP/1.1");
    EXPECT_EQ(Sent.substr(Sent.size() - 4), "\r\n\r\n");
    EXPECT_EQ(Form->RequestTrace().SentBytes(), Sent);
    EXPECT_EQ(WhileRunning, Form->RequestTrace().ConnectionText() + Sent);
    EXPECT_EQ(SentPane()->Text(), WhileRunning);
    const std::vector<std::string> Names = StepNames();
    ASSERT_FALSE(Names.empty());
    EXPECT_EQ(Names.back(), "Outcome");
    EXPECT_EQ(std::count(Names.begin(), Names.end(), "Body complete"), 0);
    ExpectTimesNonDecreasing();
    EXPECT_EQ(LastDetail(), StatusText());
    EXPECT_EQ(LastDetail(), "Operation has been canceled");
}

TEST_F(LastRequestTest, ARefusedConnectionEndsWithItsMessageAndNoBytes) {
    OpenLastRequestWindow();
    Go(kGet, "", "127.0.0.1:" + std::to_string(ombrel::test::ClosedLoopbackPort()) + "/");
    EXPECT_NE(StatusText(), "Done");
    EXPECT_EQ(Form->RequestTrace().SentBytes(), "");
    EXPECT_EQ(StepNames(), (std::vector<std::string>{"Name lookup done", "Attempt 1",
                                                     "Attempt 1 failed", "Outcome"}));
    EXPECT_EQ(LastDetail(), StatusText());
    EXPECT_EQ(SentPane()->Text().rfind("Connecting to 127.0.0.1 port ", 0), 0u)
        << SentPane()->Text();
}

// A message that names what the user typed shows its characters in the
// timeline as in the status line.
TEST_F(LastRequestTest, ARefusedHostEndsWithItsMessageInCharacters) {
    OpenLastRequestWindow();
    Go(kGet, "",
       "http://good\xE2\x82\xAC"
       "evil.example/");
    const std::string Message = "The server host \"good\xE2\x82\xAC"
                                "evil.example\" cannot be used: it is not a valid international "
                                "domain name (string contains a disallowed character)";
    EXPECT_EQ(StatusText(), Message);
    EXPECT_EQ(LastDetail(), Message);
    EXPECT_EQ(Form->RequestTrace().SentBytes(), "");
}

TEST_F(LastRequestTest, ANewRequestReplacesTheLastOneAndAHiddenWindowCatchesUp) {
    Server.AddConnection(Script().ReadUntil("\r\n\r\n").Send(kOk).Close());
    Server.AddConnection(Script().ReadUntil("\r\n\r\n").Send(kOk).Close());
    TLastRequestForm* Window = OpenLastRequestWindow();
    ASSERT_NE(Window, nullptr);
    Go(kGet, "", ServerURL("/first"));
    Window->close();
    Go(kGet, "", ServerURL("/second"));
    ASSERT_TRUE(Server.WaitForFinished(1, kLimit));

    // Shown again: the same window, with the second request only.
    EXPECT_EQ(OpenLastRequestWindow(), Window);
    const std::string Shown(SentPane()->Text());
    EXPECT_NE(Shown.find("GET /second HTTP/1.1\r\n"), std::string::npos) << Shown;
    EXPECT_EQ(Shown.find("/first"), std::string::npos) << Shown;
    EXPECT_EQ(Form->RequestTrace().SentBytes(), Server.Received(1));
    const std::vector<std::string> Names = StepNames();
    EXPECT_EQ(std::count(Names.begin(), Names.end(), "Outcome"), 1);
}

TEST_F(LastRequestTest, ABodyCompleteStepNamesItsBytes) {
    Server.AddConnection(
        Script()
            .ReadUntil("\r\n\r\n")
            .Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'b'))
            .Close());
    OpenLastRequestWindow();
    Go(kGet, "", ServerURL("/"));
    const auto& Steps = Form->RequestTrace().Steps();
    const auto Body = std::find_if(Steps.begin(), Steps.end(), [](const TRequestTrace::TStep& S) {
        return S.Name == "Body complete";
    });
    ASSERT_NE(Body, Steps.end());
    EXPECT_EQ(Body->Detail.rfind("1000 bytes", 0), 0u) << Body->Detail;
    const auto Head = std::find_if(Steps.begin(), Steps.end(), [](const TRequestTrace::TStep& S) {
        return S.Name == "Head complete";
    });
    ASSERT_NE(Head, Steps.end());
    EXPECT_EQ(Head->Detail, "41 bytes");
}

// Interim responses each have a row named by their status line, with their
// header lines as its detail; the panes show the final response only, also
// while it is still coming.
TEST_F(LastRequestTest, EachInterimResponseHasARowWithItsLines) {
    const std::string Interims = "HTTP/1.1 100 Continue\r\n\r\n"
                                 "HTTP/1.1 102 Processing\r\n\r\n"
                                 "HTTP/1.1 103 Early Hints\r\n"
                                 "Link: </style.css>; rel=preload; as=style\r\n"
                                 "Link: </script.js>; rel=preload; as=script\r\n\r\n";
    const std::string Final = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
    Server.AddConnection(Script().ReadUntil("\r\n\r\n").Send(Interims + Final + "hello").Close());
    TLastRequestForm* Window = OpenLastRequestWindow();
    ASSERT_NE(Window, nullptr);
    std::string PaneAtFinalStatus = "not read";
    Form->HttpClient().SetOnLineReceived([&](TObject*, const std::string& Line) {
        if (Line == "HTTP/1.1 200 OK") PaneAtFinalStatus = HeaderPane();
    });
    Go(kGet, "", ServerURL("/hints"));
    ASSERT_TRUE(Server.WaitForFinished(0, kLimit));
    EXPECT_EQ(StatusText(), "Done");

    std::vector<std::pair<std::string, std::string>> Rows;
    for (int Row = 0; Row < Timeline()->rowCount(); ++Row) {
        const std::string Name = Timeline()->item(Row, 1)->text().toStdString();
        if (Name.size() > 1 && Name[0] == '1')
            Rows.emplace_back(Name, Timeline()->item(Row, 2)->text().toStdString());
    }
    EXPECT_EQ(Rows, (std::vector<std::pair<std::string, std::string>>{
                        {"100 Continue", ""},
                        {"102 Processing", ""},
                        {"103 Early Hints", "Link: </style.css>; rel=preload; as=style\n"
                                            "Link: </script.js>; rel=preload; as=script"},
                    }));
    // Each interim head is in the timeline as it came, before the final one.
    const std::vector<std::string> Names = StepNames();
    EXPECT_EQ(std::count(Names.begin(), Names.end(), "Status line received"), 4);
    ExpectTimesNonDecreasing();
    EXPECT_EQ(PaneAtFinalStatus, "");
    EXPECT_EQ(HeaderPane(), "HTTP/1.1 200 OK\nContent-Length: 5\n");
    EXPECT_EQ(DocumentPane(), "hello");
    EXPECT_EQ(Form->HttpClient().GetReceivedHead(), Final);
}

// Through the real proxy: the window names the proxy it connected to, and
// what went to the proxy is the absolute-form request.
TEST_F(LastRequestTest, ThroughTinyproxyTheWindowNamesTheProxy) {
    std::unique_ptr<TinyproxyServer> Proxy;
    ASSERT_NO_THROW(Proxy = std::make_unique<TinyproxyServer>());
    Server.AddConnection(Script().ReadUntil("\r\n\r\n").Send(kOk).Close());
    OpenLastRequestWindow();
    const std::string ProxyPort = std::to_string(Proxy->Port());
    Form->HttpClient().SetProxy(ShortString("127.0.0.1:" + ProxyPort));
    Go(kGet, "", "http://" + ServerURL("/via"));
    ASSERT_TRUE(Server.WaitForFinished(0, kLimit));
    EXPECT_EQ(StatusText(), "Done");
    EXPECT_EQ(DocumentPane(), "hello");

    const std::string Sent = Form->RequestTrace().SentBytes();
    EXPECT_EQ(FirstLine(Sent), "GET http://" + ServerURL("/via") + " HTTP/1.1");
    EXPECT_EQ(Sent.substr(Sent.size() - 4), "\r\n\r\n");
    EXPECT_EQ(SentPane()->Text(), "Connected to 127.0.0.1 port " + ProxyPort + ", the proxy, for " +
                                      ServerURL("") + "\nAddress 127.0.0.1, IPv4\n\n" + Sent);
    // The proxy passed the request on to the scripted origin.
    EXPECT_EQ(FirstLine(Server.Received(0)).rfind("GET /via HTTP/1.", 0), 0u) << Server.Received(0);
    EXPECT_EQ(LastDetail(), "Done");
}

TEST_F(LastRequestTest, TheControlBytesToggleShowsLineEndsAndTabsAsPictures) {
    Server.AddConnection(Script().ReadUntil("\r\n\r\n").ReadBytes(12).Send(kOk).Close());
    TLastRequestForm* Window = OpenLastRequestWindow();
    ASSERT_NE(Window, nullptr);
    // A POST body typed with a tab inside goes form-encoded, as UTF-8.
    Go(kPost, "a=\tb\xe9", ServerURL("/form"));
    ASSERT_TRUE(Server.WaitForFinished(0, kLimit));
    const std::string Sent = Server.Received(0);
    ASSERT_EQ(Sent.substr(Sent.size() - 12), "a=%09b%C3%A9");
    const std::string Connection = Form->RequestTrace().ConnectionText();
    EXPECT_EQ(SentPane()->Text(), Connection + Sent);
    EXPECT_FALSE(SentPane()->IsUtf8());

    Window->cbControlBytes->setChecked(true);
    EXPECT_TRUE(SentPane()->IsUtf8());
    EXPECT_EQ(SentPane()->Text(), Connection + VisibleControls(Sent));
    // The request line ends with the pictures of its CR and LF; the body is
    // the last line.
    const int64_t First = 3; // after the two connection lines and the empty line
    EXPECT_EQ(QString::fromUtf8(SentPane()->Line(First)),
              QString::fromUtf8("POST /form HTTP/1.1\xe2\x90\x8d\xe2\x90\x8a"));
    EXPECT_EQ(QString::fromUtf8(SentPane()->Line(SentPane()->LineCount() - 1)),
              QStringLiteral("a=%09b%C3%A9"));

    Window->cbControlBytes->setChecked(false);
    EXPECT_FALSE(SentPane()->IsUtf8());
    EXPECT_EQ(SentPane()->Text(), Connection + Sent);
}

// The values of secret header lines are masked on screen, for a screen
// reader too, until "Show secrets" is ticked; the server got them whole.
TEST_F(LastRequestTest, SecretValuesAreMaskedUntilShowSecretsIsTicked) {
    Server.AddConnection(Script().ReadUntil("\r\n\r\n").Send(kOk).Close());
    TLastRequestForm* Window = OpenLastRequestWindow();
    ASSERT_NE(Window, nullptr);
    Find<TRequestEdit>("mRequestHeaders")
        ->setPlainText(QStringLiteral("Authorization: Bearer abcdefghijkl\nX-A: caf\u00e9\n"
                                      "Cookie: sid=C"));
    Go(kGet, "", ServerURL("/secret"));
    ASSERT_TRUE(Server.WaitForFinished(0, kLimit));
    const std::string Sent = Server.Received(0);
    ASSERT_NE(Sent.find("Authorization: Bearer abcdefghijkl\r\n"), std::string::npos) << Sent;

    const auto ScreenReaderText = [this] {
        QAccessibleInterface* Accessible = QAccessible::queryAccessibleInterface(SentPane());
        EXPECT_NE(Accessible, nullptr);
        QAccessibleTextInterface* Text = Accessible ? Accessible->textInterface() : nullptr;
        EXPECT_NE(Text, nullptr);
        return Text ? Text->text(0, Text->characterCount()) : QString();
    };
    const QString Masked = ScreenReaderText();
    EXPECT_TRUE(Masked.contains(QString::fromUtf8("Authorization: Bearer \u2022\u2022\u2022\u2022"
                                                  "\u2022\u2022 (12 bytes)\r\n")))
        << Masked.toStdString();
    EXPECT_TRUE(Masked.contains(QString::fromUtf8("Cookie: \u2022\u2022\u2022\u2022\u2022\u2022"
                                                  " (5 bytes)\r\n")))
        << Masked.toStdString();
    EXPECT_FALSE(Masked.contains(QStringLiteral("abcdefghijkl")));
    EXPECT_FALSE(Masked.contains(QStringLiteral("sid=C")));
    // Every other byte reads as it does unmasked: Latin-1, one per byte.
    EXPECT_TRUE(Masked.contains(QStringLiteral("X-A: caf\u00c3\u00a9\r\n")))
        << Masked.toStdString();

    Window->cbSecrets->setChecked(true);
    const std::string Connection = Form->RequestTrace().ConnectionText();
    EXPECT_EQ(SentPane()->Text(), Connection + Sent);
    EXPECT_EQ(ScreenReaderText(),
              QString::fromLatin1((Connection + Sent).data(),
                                  static_cast<qsizetype>(Connection.size() + Sent.size())));

    // Masked with the control bytes' pictures too.
    Window->cbSecrets->setChecked(false);
    Window->cbControlBytes->setChecked(true);
    EXPECT_TRUE(ScreenReaderText().contains(
        QString::fromUtf8("Cookie: \u2022\u2022\u2022\u2022\u2022\u2022 (5 bytes)\u240d\u240a")))
        << ScreenReaderText().toStdString();
}

// The timeline's rows are as tall as their text, so that a redirect chain's
// steps fit; a row of several lines (an interim response's header lines)
// grows to hold them.
TEST_F(LastRequestTest, TimelineRowsAreAsTallAsTheirText) {
    Server.AddConnection(Script()
                             .ReadUntil("\r\n\r\n")
                             .Send("HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\nLink: </b.js>"
                                   "\r\n\r\n" +
                                   kOk)
                             .Close());
    TLastRequestForm* Window = OpenLastRequestWindow();
    ASSERT_NE(Window, nullptr);
    Go(kGet, "", ServerURL("/hints"));
    ASSERT_TRUE(Server.WaitForFinished(0, kLimit));
    const int Line = Timeline()->fontMetrics().height();
    bool SawTall = false;
    for (int Row = 0; Row < Timeline()->rowCount(); ++Row) {
        const int Lines =
            static_cast<int>(Timeline()->item(Row, 2)->text().count(QLatin1Char('\n'))) + 1;
        const int Height = Timeline()->rowHeight(Row);
        EXPECT_GE(Height, Lines * Line) << Row;
        EXPECT_LE(Height, Lines * Line + 10) << Row;
        SawTall = SawTall || Lines > 1;
    }
    EXPECT_TRUE(SawTall);
}

// A body longer than the window keeps is cut from the bytes shown; the head
// of the hop after it still has its secrets masked.
TEST_F(LastRequestTest, SecretsAreMaskedInEveryHopAfterALongBody) {
    const std::string Body(70000, 'b');
    const std::string Redirect = "HTTP/1.1 307 Temporary Redirect\r\nLocation: /again\r\n"
                                 "Content-Length: 0\r\n\r\n";
    Server.AddConnection(
        Script().ReadUntil("\r\n\r\n").ReadBytes(Body.size()).Send(Redirect).Close());
    Server.AddConnection(Script().ReadUntil("\r\n\r\n").ReadBytes(Body.size()).Send(kOk).Close());
    Form->HttpClient().SetFollowRedirects(true);
    TLastRequestForm* Window = OpenLastRequestWindow();
    ASSERT_NE(Window, nullptr);
    Find<TRequestEdit>("mRequestHeaders")->setPlainText(QStringLiteral("Cookie: sid=C"));
    Find<TRequestEdit>("mRequestBody")->setPlainText(QString::fromStdString(Body));
    MethodList()->setEditText(QStringLiteral("PUT"));
    QueryEdit()->clear();
    URLEdit()->setText(QString::fromStdString(ServerURL("/first")));
    GoButton()->click();
    ASSERT_TRUE(Server.WaitForFinished(1, kLimit));
    ASSERT_EQ(StatusText(), "Done");
    const QString Shown = QString::fromUtf8(std::string(SentPane()->Text()));
    EXPECT_EQ(
        Shown.count(QString::fromUtf8("Cookie: \u2022\u2022\u2022\u2022\u2022\u2022 (5 bytes)")), 2)
        << Shown.left(400).toStdString();
    EXPECT_FALSE(Shown.contains(QStringLiteral("sid=C")));
    EXPECT_TRUE(Shown.contains(QStringLiteral("PUT /again HTTP/1.1")));
}
