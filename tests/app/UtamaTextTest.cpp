// Text beyond Latin-1 through the real window: what the user types goes out
// as UTF-8 (percent-encoded in the target and the form body), the settings
// file keeps every character as UTF-8 and still reads a Latin-1 file as it
// did, the edits take any length and only CR and LF end their line, hosts a
// request cannot carry are refused with a message, and JSON picks the UTF-8
// view.
#include "tests/app/UtamaTest.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/StandInResolver.h"

#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using ombrel::test::Script;
using ombrel::test::StandInResolver;

namespace {

constexpr int kGet = 0, kPost = 1, kHead = 2;

std::string FirstLine(const std::string& Bytes) {
    return Bytes.substr(0, Bytes.find("\r\n"));
}

std::string BodyOf(const std::string& Bytes) {
    const std::size_t End = Bytes.find("\r\n\r\n");
    return End == std::string::npos ? std::string() : Bytes.substr(End + 4);
}

std::string LineAfter(const std::string& Head, const std::string& Prefix) {
    const auto At = Head.find("\r\n" + Prefix);
    if (At == std::string::npos) return "(no line " + Prefix + ")";
    return Head.substr(At + 2, Head.find("\r\n", At + 2) - At - 2);
}

// QString::fromUtf8 would drop a leading byte-order mark.
QString Utf8(const std::string& Bytes) {
    QStringDecoder Decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return Decoder.decode(QByteArrayView(Bytes.data(), static_cast<qsizetype>(Bytes.size())));
}

const std::string kKonnichiwa = "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF";
const std::string kKonnichiwaSent = "%E3%81%93%E3%82%93%E3%81%AB%E3%81%A1%E3%81%AF";
const std::string kRocket = "\xF0\x9F\x9A\x80";

} // namespace

class MainFormTextTest : public MainFormServerTest {
protected:
    void SetUp() override {
        MainFormServerTest::SetUp();
        ASSERT_TRUE(ErrorBox.Texts.empty());
    }

    // Types Query and URL (UTF-8 here) and presses Go.
    void Go(int Method, const std::string& Query, const std::string& URL) {
        MethodList()->setCurrentIndex(Method);
        QueryEdit()->setText(Utf8(Query));
        URLEdit()->setText(Utf8(URL));
        ASSERT_TRUE(GoButton()->isEnabled());
        GoButton()->click();
    }

    // The next connection reads a head and BodyBytes, answers with Response.
    void Answer(std::size_t BodyBytes = 0,
                const std::string& Response = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok") {
        Script S;
        S.ReadUntil("\r\n\r\n");
        if (BodyBytes > 0) S.ReadBytes(BodyBytes);
        S.Send(Response).Close();
        Server.AddConnection(S);
    }
};

// What the user types, as the window sends it: the request line and the
// form body, each character as its UTF-8 bytes percent-encoded.
TEST_F(MainFormTextTest, TypedTextGoesOutAsUtf8PercentEncoded) {
    struct TypedCase {
        const char* Name;
        int Method;
        std::string Query;
        std::string Path;
        std::string RequestLine;
        std::string Body;
    };
    const TypedCase Cases[] = {
        {"query string", kGet, "q=" + kKonnichiwa, "/s",
         "GET /s?q=" + kKonnichiwaSent + " HTTP/1.1", ""},
        {"path and query", kHead, "e=\xC3\xA9", "/caf\xC3\xA9", "HEAD /caf%C3%A9?e=%C3%A9 HTTP/1.1",
         ""},
        // The URL's fragment stays home; the query string goes before it,
        // and its own "#" is text.
        {"fragment", kGet, "tag=C#", "/x?a=1#top", "GET /x?a=1&tag=C%23 HTTP/1.1", ""},
        {"form body", kPost, "{\"emoji\": \"" + kRocket + "\"}", "/f", "POST /f HTTP/1.1",
         "{%22emoji%22:%20%22%F0%9F%9A%80%22}"},
        {"form fields", kPost, "name=Jos\xC3\xA9 &q=" + kKonnichiwa + "&x=%26", "/f",
         "POST /f HTTP/1.1", "name=Jos%C3%A9%20&q=" + kKonnichiwaSent + "&x=%26"},
    };
    // Half of a surrogate pair has no UTF-8 form: it goes as U+FFFD, never "?".
    {
        const std::size_t Index = Server.Connections();
        Answer();
        MethodList()->setCurrentIndex(kGet);
        QueryEdit()->setText(QStringLiteral("a=") + QChar(0xD83D) + QStringLiteral("b"));
        URLEdit()->setText(Utf8(ServerURL("/h")));
        GoButton()->click();
        ASSERT_TRUE(Server.WaitForFinished(Index, std::chrono::seconds(10)));
        EXPECT_EQ(FirstLine(Server.Received(Index)), "GET /h?a=%EF%BF%BDb HTTP/1.1");
    }
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::size_t Index = Server.Connections();
        Answer(C.Body.size());
        Go(C.Method, C.Query, ServerURL(C.Path));
        EXPECT_EQ(StatusText(), "Done");
        ASSERT_TRUE(Server.WaitForFinished(Index, std::chrono::seconds(10)));
        const std::string Wire = Server.Received(Index);
        EXPECT_EQ(FirstLine(Wire), C.RequestLine);
        EXPECT_EQ(BodyOf(Wire), C.Body);
        if (C.Method == kPost) {
            EXPECT_EQ(LineAfter(Wire, "Content-Length: "),
                      "Content-Length: " + std::to_string(C.Body.size()));
        }
    }
}

// A name outside ASCII is looked up and sent as its A-label.
TEST_F(MainFormTextTest, AHostNameOutsideAsciiGoesAsItsALabel) {
    StandInResolver Resolver;
    Resolver.Set("xn--bcher-kva.example", StandInResolver::Answer{{"127.0.0.1"}});
    Answer();
    Go(kGet, "",
       "http://B\xC3\x9C"
       "cher.example:" +
           std::to_string(Server.Port()) + "/");
    EXPECT_EQ(StatusText(), "Done");
    ASSERT_TRUE(Server.WaitForFinished(0, std::chrono::seconds(10)));
    EXPECT_EQ(LineAfter(Server.Received(0), "Host: "),
              "Host: xn--bcher-kva.example:" + std::to_string(Server.Port()));
    EXPECT_EQ(Resolver.Asked("xn--bcher-kva.example"), 1);
    EXPECT_NE(
        std::find(StatusTexts.begin(), StatusTexts.end(), "Connecting to xn--bcher-kva.example"),
        StatusTexts.end());
}

// A pasted 100,000-character query string goes out whole, as a query and as
// a form body, and is kept whole in the settings file.
TEST_F(MainFormTextTest, TheEditsTakeAnyLength) {
    std::string Long;
    for (int I = 0; Long.size() < 100000; ++I)
        Long += "k" + std::to_string(I) + "=v&";
    Long.resize(100000);
    for (const int Method : {kGet, kPost}) {
        SCOPED_TRACE(Method == kGet ? "GET" : "POST");
        const std::size_t Index = Server.Connections();
        Answer(Method == kPost ? Long.size() : 0);
        Go(Method, Long, ServerURL("/long"));
        EXPECT_EQ(QueryEdit()->text().size(), 100000);
        EXPECT_EQ(StatusText(), "Done");
        ASSERT_TRUE(Server.WaitForFinished(Index, std::chrono::seconds(10)));
        const std::string Wire = Server.Received(Index);
        if (Method == kGet) {
            EXPECT_EQ(FirstLine(Wire), "GET /long?" + Long + " HTTP/1.1");
        } else {
            EXPECT_EQ(LineAfter(Wire, "Content-Length: "), "Content-Length: 100000");
            EXPECT_TRUE(BodyOf(Wire) == Long);
        }
    }
    Form->close();
    EXPECT_TRUE(ErrorBox.Texts.empty());
    Open();
    EXPECT_TRUE(QueryEdit()->text().toStdString() == Long);
}

TEST_F(MainFormTextTest, HostsARequestCannotCarryAreRefusedByName) {
    struct RefusedCase {
        std::string Proxy;
        std::string URL;
        std::string Status;
    };
    const RefusedCase Cases[] = {
        {"", "http://a b.example/",
         "The server host \"a b.example\" cannot be used: it holds a blank"},
        {"",
         "http://good\xE2\x82\xAC"
         "evil.example/",
         "The server host \"good\xE2\x82\xAC"
         "evil.example\" cannot be used: it is not a valid "
         "international domain name (string contains a disallowed character)"},
        {"127.0.0.1:1",
         "http://good\xE2\x82\xAC"
         "evil.example/",
         "The server host \"good\xE2\x82\xAC"
         "evil.example\" cannot be used: it is not a valid "
         "international domain name (string contains a disallowed character)"},
        {"127.0.0.1 x:1", "http://www.corvane.example/",
         "The proxy host \"127.0.0.1 x\" cannot be used: it holds a blank"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.URL);
        Form->HttpClient().SetProxy(ShortString(C.Proxy));
        StatusTexts.clear();
        Go(kGet, "", C.URL);
        EXPECT_EQ(StatusText(), C.Status);
        // The status line shows the characters, not their bytes.
        EXPECT_EQ(Find<QStatusBar>("sbStatus")->currentMessage(), Utf8(C.Status));
        for (const std::string& Text : StatusTexts)
            EXPECT_FALSE(Text.starts_with("Connecting")) << Text;
        EXPECT_TRUE(Idle());
    }
    EXPECT_EQ(Server.Connections(), 0u);
}

TEST_F(MainFormTextTest, PortFormsOfTheTextToIntegerRuleAreTheirNumbers) {
    char Hex[16];
    std::snprintf(Hex, sizeof Hex, "$%X", static_cast<unsigned>(Server.Port()));
    for (const std::string& PortText : {std::string(Hex), "+" + std::to_string(Server.Port()),
                                        "0" + std::to_string(Server.Port())}) {
        SCOPED_TRACE(PortText);
        const std::size_t Index = Server.Connections();
        Answer();
        Go(kGet, "", "http://127.0.0.1:" + PortText + "/p");
        EXPECT_EQ(StatusText(), "Done");
        ASSERT_TRUE(Server.WaitForFinished(Index, std::chrono::seconds(10)));
        EXPECT_EQ(LineAfter(Server.Received(Index), "Host: "),
                  "Host: 127.0.0.1:" + std::to_string(Server.Port()));
    }
    Go(kGet, "", "http://127.0.0.1:0/p");
    EXPECT_EQ(StatusText(), "The port in the URL must be a number from 1 to 65535");
}

// JSON without a charset is UTF-8 whatever the response before it chose.
TEST_F(MainFormTextTest, JsonWithoutACharsetSelectsTheUtf8View) {
    struct ViewCase {
        std::string ContentType; // empty: no Content-Type line
        bool Before;             // the view before the response
        bool After;
    };
    const ViewCase Cases[] = {
        {"application/json", false, true},
        {"Application/JSON ; x=1", false, true},
        {"application/problem+json", false, true},
        {"application/vnd.api+json", false, true},
        {"application/json; charset=iso-8859-1", true, false},
        {"application/json; charset=utf-8", false, true},
        {"text/plain", true, true},
        {"text/plain", false, false},
        {"", true, true},
        {"+json", false, false},
    };
    TTextPane* Doc = Find<TTextPane>("reDoc");
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.ContentType + (C.Before ? " after UTF-8" : " after Latin-1"));
        Doc->SetUtf8(C.Before);
        const std::string Body = "{\"e\":\"" + kRocket + "\"}";
        Answer(0, "HTTP/1.1 200 OK\r\n" +
                      (C.ContentType.empty() ? "" : "Content-Type: " + C.ContentType + "\r\n") +
                      "Content-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body);
        Go(kGet, "", ServerURL("/j"));
        EXPECT_EQ(StatusText(), "Done");
        EXPECT_EQ(Doc->IsUtf8(), C.After);
        EXPECT_EQ(DocumentPane(), Body);
    }
}

// Every character typed is written to the settings file as UTF-8 and reads
// back exactly; only CR and LF end a line of the file.
TEST_F(MainFormTextTest, TheSettingsFileKeepsEveryCharacterAsUtf8) {
    struct ValueCase {
        const char* Name;
        std::string Typed; // UTF-8
    };
    const ValueCase Cases[] = {
        {"Latin-1 letters", "caf\xC3\xA9=\xC3\xBF"},
        {"Japanese", "q=" + kKonnichiwa},
        {"emoji", "e=" + kRocket},
        {"NEL, VT, FF inside", "a\xC2\x85"
                               "b\x0B"
                               "c\x0C"
                               "d"},
        {"Unicode line separators", "a\xE2\x80\xA8"
                                    "b\xE2\x80\xA9"
                                    "c"},
        {"byte-order mark first", "\xEF\xBB\xBF"
                                  "x"},
        {"quotes, =, ; and [", "\"a\"='b';[c]"},
        {"the replacement character", "\xEF\xBF\xBD"},
    };
    Form->close();
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        Open();
        QueryEdit()->setText(Utf8(C.Typed));
        URLEdit()->setText(Utf8("http://h/" + C.Typed));
        Form->close();
        EXPECT_TRUE(ErrorBox.Texts.empty());
        const std::string File = ReadIni();
        EXPECT_NE(File.find("\r\nQueryString=" + C.Typed + "\r\n"), std::string::npos) << File;
        EXPECT_NE(File.find("\r\nURL=http://h/" + C.Typed + "\r\n"), std::string::npos) << File;
        Open();
        EXPECT_EQ(QueryEdit()->text(), Utf8(C.Typed));
        EXPECT_EQ(URLEdit()->text(), Utf8("http://h/" + C.Typed));
        Form->close();
    }
}

// A file written before, in Latin-1, keeps its meaning: its bytes read as
// Latin-1 characters (0x85, 0x0B and 0x0C are text, not line ends) and go
// back as their UTF-8.
TEST_F(MainFormTextTest, ALatin1FileReadsAsLatin1AndIsWrittenBackAsUtf8) {
    Form->close();
    WriteIni("[settings]\r\nQueryString=caf\xE9 \x85x\x0By\x0Cz\r\nURL=http://h/\xFC\r\n"
             "ProxyHost=pr\xF8xy.example\r\nProxyPort=3128\r\n");
    Open();
    EXPECT_EQ(QueryEdit()->text(), Utf8("caf\xC3\xA9 \xC2\x85x\x0By\x0Cz"));
    EXPECT_EQ(URLEdit()->text(), Utf8("http://h/\xC3\xBC"));
    // A proxy name outside ASCII is held as its A-label.
    EXPECT_EQ(Form->HttpClient().GetProxy().str(), "xn--prxy-hra.example");
    Form->close();
    const std::vector<std::string> Lines = IniLines();
    for (const std::string& Line :
         {std::string("QueryString=caf\xC3\xA9 \xC2\x85x\x0By\x0Cz"),
          std::string("URL=http://h/\xC3\xBC"), std::string("ProxyHost=xn--prxy-hra.example"),
          std::string("ProxyPort=3128")})
        EXPECT_NE(std::find(Lines.begin(), Lines.end(), Line), Lines.end()) << Line << "\n"
                                                                            << ReadIni();
}
