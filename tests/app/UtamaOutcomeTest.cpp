// What the main window says when a request ends: the status bar's summary
// field, and the announcement screen readers receive, after the focus is
// back where the user was.
#include "tests/app/UtamaTest.h"
#include "tests/app/widgets/AccessibilityOn.h"

#include "app/StatusField.h"
#include "tests/support/BodyCodings.h"

#include <QAccessible>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>

#include <chrono>
#include <optional>

using ombrel::test::Answer;
using ombrel::test::Script;

namespace {

std::string Response(const std::string& Status, const std::string& Body) {
    return "HTTP/1.1 " + Status + "\r\nContent-Length: " + std::to_string(Body.size()) +
           "\r\n\r\n" + Body;
}

} // namespace

class MainFormOutcomeTest : public MainFormServerTest {
protected:
    void SetUp() override {
        MainFormServerTest::SetUp();
        Form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
        QueryEdit()->setText(QString());
    }
    TStatusField* Summary() const { return Find<TStatusField>("lblSummary"); }
    void Go(const char* Method, const std::string& URL) {
        MethodList()->setCurrentText(QString::fromLatin1(Method));
        URLEdit()->setText(QString::fromStdString(URL));
        URLEdit()->setFocus();
        QTest::keyClick(URLEdit(), Qt::Key_Return);
    }
};

struct OutcomeCase {
    const char* Method;
    std::string Response;
    // The summary up to its time, and the status line, which keeps its text.
    std::string Summary;
    std::string Status;
};

TEST_F(MainFormOutcomeTest, TheSummaryFieldSaysWhatCameAndTheStatusLineKeepsItsText) {
    const OutcomeCase Cases[] = {
        {"GET", Response("200 OK", "hello"), "200 OK \xC2\xB7 5 bytes", "Done"},
        {"GET", Response("404 Not Found", std::string(1234, 'x')),
         "404 Not Found \xC2\xB7 1,234 bytes", "Done"},
        {"GET", Response("200 OK", "1"), "200 OK \xC2\xB7 1 byte", "Done"},
        {"GET", Response("500 Internal Server Error", std::string(1234567, 'y')),
         "500 Internal Server Error \xC2\xB7 1,234,567 bytes", "Done"},
        // A decoded body gives both its sizes.
        {"GET",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
             std::to_string(ombrel::test::Gzip(std::string(5897, 'z')).size()) + "\r\n\r\n" +
             ombrel::test::Gzip(std::string(5897, 'z')),
         "200 OK \xC2\xB7 " + std::to_string(ombrel::test::Gzip(std::string(5897, 'z')).size()) +
             " B received, 5.9 KB decoded",
         "Done"},
        // HEAD has no body to count.
        {"HEAD", "HTTP/1.1 204 No Content\r\nContent-Length: 99\r\n\r\n",
         "204 No Content \xC2\xB7 0 bytes", "Done"},
    };
    for (const OutcomeCase& C : Cases) {
        Server.AddConnection(Answer(C.Response));
        Go(C.Method, ServerURL("/x"));
        EXPECT_EQ(StatusText(), C.Status);
        const QString Text = Summary()->text();
        const QString Expected = QString::fromUtf8(C.Summary) + QStringLiteral(" \u00B7 ");
        EXPECT_TRUE(Text.startsWith(Expected)) << Text.toStdString();
        // The wait for the status line follows when it took a millisecond
        // or more.
        EXPECT_TRUE(QRegularExpression(QStringLiteral(" \u00B7 \\d+ ms( \\(wait \\d+ ms\\))?$"))
                        .match(Text)
                        .hasMatch())
            << Text.toStdString();
    }
}

struct FailureCase {
    const char* Name;
    // The script, or none for a port nobody listens on.
    std::optional<Script> Play;
    // The summary in full, its time as \d+; the status line's message.
    std::string Summary;
    std::string Status;
};

TEST_F(MainFormOutcomeTest, AFailureIsSummedUpByWhatCameAndMarkedWithTheIcon) {
    const FailureCase Cases[] = {
        // Nothing came: no status, no bytes.
        {"Refused", std::nullopt, "Failed \u00B7 0 bytes \u00B7 \\d+ ms",
         "[10061] Connection refused"},
        // The head came and 3 of the body's 10 bytes.
        {"CutBody", Answer("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"),
         "Failed \u00B7 200 OK \u00B7 3 bytes \u00B7 \\d+ ms( \\(wait \\d+ ms\\))?", ""},
    };
    auto* Icon = Find<QLabel>("lblOutcomeIcon");
    ASSERT_FALSE(Icon->isVisible());
    EXPECT_EQ(Icon->accessibleName(), QStringLiteral("Failed"));
    for (const FailureCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        if (C.Play) Server.AddConnection(*C.Play);
        Go("GET", C.Play ? ServerURL("/x")
                         : "127.0.0.1:" + std::to_string(ombrel::test::ClosedLoopbackPort()) + "/");
        const std::string Status = StatusText();
        ASSERT_NE(Status, "Done");
        if (!C.Status.empty()) {
            EXPECT_EQ(Status, C.Status);
        }
        // The summary holds what came; the message is on the status line only.
        const QString Text = Summary()->text();
        EXPECT_TRUE(QRegularExpression(
                        QRegularExpression::anchoredPattern(QString::fromUtf8(C.Summary.c_str())))
                        .match(Text)
                        .hasMatch())
            << Text.toStdString();
        EXPECT_FALSE(Text.contains(QString::fromStdString(Status))) << Text.toStdString();
        EXPECT_TRUE(Icon->isVisible());

        // The next success is not marked.
        Server.AddConnection(Answer(Response("200 OK", "hello")));
        Go("GET", ServerURL("/ok"));
        EXPECT_EQ(StatusText(), "Done");
        EXPECT_FALSE(Icon->isVisible());
    }
}

TEST_F(MainFormOutcomeTest, TheRedirectsFollowedAreSummedUpWithWhereTheyLed) {
    Form->HttpClient().SetFollowRedirects(true);
    for (const char* Next : {"/second", "/final"})
        Server.AddConnection(Answer(std::string("HTTP/1.1 302 Found\r\nLocation: ") + Next +
                                    "\r\nContent-Length: 0\r\n\r\n"));
    Server.AddConnection(Answer(Response("200 OK", "hello")));
    Go("GET", ServerURL("/first"));
    ASSERT_EQ(StatusText(), "Done");
    const QString Expected =
        QStringLiteral(
            "200 OK \u00B7 5 bytes \u00B7 \\d+ ms( \\(wait \\d+ ms\\))? \u00B7 2 redirects "
            "\u2192 ") +
        QRegularExpression::escape(QString::fromStdString("http://" + ServerURL("/final")));
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(Expected))
                    .match(Summary()->text())
                    .hasMatch())
        << Summary()->text().toStdString();
    EXPECT_FALSE(Find<QLabel>("lblOutcomeIcon")->isVisible());
}

TEST_F(MainFormOutcomeTest, AnHttp2ResponseIsSummedUpWithItsVersion) {
    // Prior knowledge: the server's SETTINGS, then ":status: 200" (HPACK's
    // static entry 8) and a body of 5 bytes that ends the stream.
    const auto Frame = [](char Type, char Flags, const std::string& Payload) {
        return std::string{'\0', '\0',  static_cast<char>(Payload.size()),
                           Type, Flags, '\0',
                           '\0', '\0',  Type == 4 ? '\0' : '\1'} +
               Payload;
    };
    Script S;
    // Stream 1 is answered once the request's HEADERS frame came.
    S.ReadBytes(24).Send(Frame(4, 0, ""));
    S.ReadUntil(std::string{'\x01', '\x05', '\0', '\0', '\0', '\x01'});
    S.Send(Frame(1, 4, "\x88") + Frame(0, 1, "hello"));
    S.Pause(std::chrono::milliseconds(500));
    Server.AddConnection(S);
    Form->HttpClient().SetHttpVersion(TmsHttpVersion::Http2PriorKnowledge);
    Go("GET", ServerURL("/x"));
    Form->HttpClient().SetHttpVersion(TmsHttpVersion::Http2WhenOffered);
    ASSERT_EQ(StatusText(), "Done");
    const QString Text = Summary()->text();
    EXPECT_TRUE(Text.startsWith(QStringLiteral("HTTP/2 200 \u00B7 5 bytes \u00B7 ")))
        << Text.toStdString();
}

TEST_F(MainFormOutcomeTest, TheEndIsAnnouncedAfterTheFocusIsBack) {
    Server.AddConnection(Answer(Response("404 Not Found", "gone")));
    Server.AddConnection(Answer(Response("200 OK", "here")));
    // A body cut short is a failure, announced once all the same.
    Server.AddConnection(Answer("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"));
    AccessibilityOn On;
    for (const char* Path : {"/gone", "/here", "/cut"}) {
        AccessibilityOn::Clear();
        Go("GET", ServerURL(Path));
        // The field's text goes out as an insertion, which carries the words;
        // the old summary was taken out when Go began.
        const auto Inserted = AccessibilityOn::Events(Summary(), QAccessible::TextInserted);
        ASSERT_EQ(Inserted.size(), 1u) << Path;
        const QString Said = static_cast<QAccessibleTextInsertEvent*>(Inserted[0])->textInserted();
        EXPECT_EQ(Said, Summary()->text());
        const std::string Begins = std::string(Path) == "/gone" ? "404 Not Found \u00B7 4 bytes"
                                   : std::string(Path) == "/here"
                                       ? "200 OK \u00B7 4 bytes"
                                       : "Failed \u00B7 200 OK \u00B7 3 bytes";
        EXPECT_TRUE(Said.startsWith(QString::fromUtf8(Begins.c_str()))) << Said.toStdString();
        // The last focus event of the request comes before the announcement.
        const auto& All = QTestAccessibility::events();
        std::ptrdiff_t LastFocus = -1, Announcement = -1;
        for (std::ptrdiff_t I = 0; I < static_cast<std::ptrdiff_t>(All.size()); ++I) {
            if (All[static_cast<std::size_t>(I)]->type() == QAccessible::Focus) LastFocus = I;
            if (All[static_cast<std::size_t>(I)] == Inserted[0]) Announcement = I;
        }
        EXPECT_LT(LastFocus, Announcement);
        EXPECT_TRUE(URLEdit()->hasFocus());
    }
    // Through the accessibility API the field is a status bar named by its text.
    QAccessibleInterface* Field = QAccessible::queryAccessibleInterface(Summary());
    ASSERT_NE(Field, nullptr);
    EXPECT_EQ(Field->role(), QAccessible::StatusBar);
    EXPECT_EQ(Field->text(QAccessible::Name), Summary()->text());
    ASSERT_NE(Field->textInterface(), nullptr);
    EXPECT_EQ(Field->textInterface()->text(0, Field->textInterface()->characterCount()),
              Summary()->text());
}
