// What the main window says when a request ends: the status bar's summary
// field, and the announcement screen readers receive, after the focus is
// back where the user was.
#include "tests/app/UtamaTest.h"
#include "tests/app/widgets/AccessibilityOn.h"

#include "app/StatusField.h"
#include "tests/support/BodyCodings.h"

#include <QAccessible>
#include <QRegularExpression>
#include <QTest>

using ombrel::test::Script;

namespace {

Script Answer(const std::string& Response) {
    Script S;
    S.ReadUntil("\r\n\r\n");
    S.Send(Response).Close();
    return S;
}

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
        EXPECT_TRUE(QRegularExpression(QStringLiteral(" \u00B7 \\d+ ms$")).match(Text).hasMatch())
            << Text.toStdString();
    }
}

TEST_F(MainFormOutcomeTest, AFailureIsSummedUpByItsMessage) {
    // A port nobody listens on: the refusal's text, as the status line has it.
    const int Closed = ombrel::test::ClosedLoopbackPort();
    Go("GET", "127.0.0.1:" + std::to_string(Closed) + "/");
    const std::string Status = StatusText();
    ASSERT_NE(Status, "Done");
    EXPECT_TRUE(
        Summary()->text().startsWith(QString::fromStdString(Status) + QStringLiteral(" \u00B7 ")))
        << Summary()->text().toStdString();
}

TEST_F(MainFormOutcomeTest, TheEndIsAnnouncedAfterTheFocusIsBack) {
    Server.AddConnection(Answer(Response("404 Not Found", "gone")));
    Server.AddConnection(Answer(Response("200 OK", "here")));
    AccessibilityOn On;
    for (const char* Path : {"/gone", "/here"}) {
        AccessibilityOn::Clear();
        Go("GET", ServerURL(Path));
        // The field's text goes out as an insertion, which carries the words;
        // the old summary was taken out when Go began.
        const auto Inserted = AccessibilityOn::Events(Summary(), QAccessible::TextInserted);
        ASSERT_EQ(Inserted.size(), 1u) << Path;
        const QString Said = static_cast<QAccessibleTextInsertEvent*>(Inserted[0])->textInserted();
        EXPECT_EQ(Said, Summary()->text());
        EXPECT_TRUE(Said.startsWith(std::string(Path) == "/gone" ? QStringLiteral("404 Not Found")
                                                                 : QStringLiteral("200 OK")));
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
