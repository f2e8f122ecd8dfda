// The main window's history: every request that ends is kept and shows on
// top of the history pane, read here as a screen reader reads it; the
// filter and Search bodies narrow it; Enter shows an entry without sending
// it, Ctrl+Enter sends it again; Delete, undo and Clear history; the
// settings; the pane's place kept across a restart; a damaged file; F6.
#include "tests/app/UtamaTest.h"
#include "tests/history/HistoryFixture.h"
#include "tests/support/BodyCodings.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"

#include "app/HistoryModel.h"
#include "app/HistoryPane.h"
#include "app/RequestPanel.h"
#include "app/RequestTrace.h"
#include "app/SaveBytes.h"
#include "app/uSettings.h"
#include "history/HistoryStore.h"

#include <private/qguiapplication_p.h>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using ombrel::test::Answer;
using ombrel::test::Script;
using namespace std::chrono_literals;

namespace {

// Builds one complete response. Content-Length is counted from Body, so a body of "hello" gives 5
// and the client can tell where it ends. Extra goes in just before the blank line that closes the
// head, so each header line in it must bring its own CRLF.
std::string Response(const std::string& StatusLine, const std::string& Body,
                     const std::string& Extra = {}) {
    return "HTTP/1.1 " + StatusLine + "\r\nContent-Length: " + std::to_string(Body.size()) +
           "\r\n" + Extra + "\r\n" + Body;
}

// Runs Act once the modal box Qt shows next is up, and hands the box to it.
void WhenModal(std::function<void(QWidget*)> Act) {
    // The timer is on the heap because it must outlive this call: the box opens later, when the
    // caller goes on to click or trigger something. It has no parent, so it deletes itself once a
    // box has been found.
    auto* Poll = new QTimer();
    Poll->setInterval(5);
    QObject::connect(Poll, &QTimer::timeout, [Poll, Act] {
        // There is no modal widget until the caller's action has opened one, and the poll simply
        // tries again at the next tick. The ticks come from the event loop that the modal box
        // itself runs.
        QWidget* Box = QApplication::activeModalWidget();
        if (!Box) return;
        // Stopped before Act runs, since Act may open another box with an event loop of its own,
        // where a running timer would tick again and call Act a second time. deleteLater is used
        // because this code runs inside the timer's own signal.
        Poll->stop();
        Poll->deleteLater();
        Act(Box);
    });
    // Starting the timer does not wait for anything. Call WhenModal before the action that opens
    // the box: that action blocks until the box is closed, so a later call would come too late.
    Poll->start();
}

// Answers the next question box with Button; Asked gets its text.
void AnswerBox(QMessageBox::StandardButton Button, std::string* Asked) {
    // Asked is written when the box is up, not when AnswerBox returns, so the string must live
    // until then. Null means that the caller does not want the text.
    WhenModal([Button, Asked](QWidget* Modal) {
        auto* Box = qobject_cast<QMessageBox*>(Modal);
        ASSERT_NE(Box, nullptr);
        // The text is copied before the click, because the click ends the box.
        if (Asked) *Asked = Box->text().toStdString();
        Box->button(Button)->click();
    });
}

// Accessibility on, as an assistive tool on the bus switches it on: only
// then does a table tell its accessible side that its rows changed.
class ScreenReaderOn {
public:
    // The switch belongs to the whole process, so it is tied to the object's lifetime: the
    // destructor turns it off again and later tests do not inherit it.
    ScreenReaderOn() { Platform()->setActive(true); }
    ~ScreenReaderOn() { Platform()->setActive(false); }
    // Not copyable: a copy's destructor would turn accessibility off while the first object still
    // counts on it.
    ScreenReaderOn(const ScreenReaderOn&) = delete;
    ScreenReaderOn& operator=(const ScreenReaderOn&) = delete;

private:
    // Qt has no public call for this switch, hence the private platform headers among the
    // includes.
    static QPlatformAccessibility* Platform() {
        return QGuiApplicationPrivate::platformIntegration()->accessibility();
    }
};

} // namespace

// Fixture for tests that drive the real window against a scripted server. A test opens the window
// with OpenWith, makes history entries with Go or Send, and reads the table through Rows and Cell,
// which ask the accessible interface and not the model.
class MainFormHistoryTest : public MainFormTest {
protected:
    // Started once for the suite and not for each test; the server and the client in every test
    // here need sockets.
    static void SetUpTestSuite() { ombrel::test::SocketServicesForSuite::Start(); }
    static void TearDownTestSuite() { ombrel::test::SocketServicesForSuite::Stop(); }

    void TearDown() override {
        // What the server noted as an error fails the test here, even when every check in the test
        // body passed.
        for (const std::string& E : Server.Errors())
            ADD_FAILURE() << E;
        MainFormTest::TearDown();
    }

    // Opens the window on a settings file of Lines (the pane shown unless
    // they say otherwise), active, so that its keys reach it.
    void OpenWith(const std::string& Lines = "HistoryShown=1\r\n") {
        // Written before Open, so that the window starts with these settings. Lines is added to
        // the [settings] section as it is, so each line in it needs its own CRLF.
        WriteIni("[settings]\r\nQueryString=\r\n" + Lines);
        Open();
        Form->HttpClient().SetTimeOut(10);
        Form->activateWindow();
        // Key events and focus checks depend on the window being active, and the window system may
        // take a moment to make it so.
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    }

    // The port is known only at run time, so tests build their expected URLs here too. Path must
    // begin with a slash, as it follows the port directly.
    std::string ServerURL(const std::string& Path) const {
        return "127.0.0.1:" + std::to_string(Server.Port()) + Path;
    }
    // Sends Method to Path on the scripted server, which answers Answered.
    void Go(const std::string& Path, const std::string& Answered, int Method = 0) {
        // The answer is scripted before the request is sent, because the click in Send returns
        // only when the request has ended. Callers therefore read the table and the status line
        // straight after Go.
        Server.AddConnection(Answer(Answered));
        Send(ServerURL(Path), Method);
    }
    // Method is an index into the method list, not a name: 0 is GET and 1 is POST, as the first
    // test's rows show.
    void Send(const std::string& URL, int Method = 0) {
        MethodList()->setCurrentIndex(Method);
        URLEdit()->setText(QString::fromStdString(URL));
        // Qt ignores a click on a disabled button, so without this check a request that never
        // started would show up only as a puzzling failure further on.
        ASSERT_TRUE(GoButton()->isEnabled());
        GoButton()->click();
    }

    THistoryPane* Pane() const { return Find<THistoryPane>("HistoryDock"); }
    QTableView* Table() const { return Find<QTableView>("tvHistory"); }
    TRequestPanel* Editor() const { return Form->findChild<TRequestPanel*>(); }
    // Asked for afresh at each call and null when the table has no accessible side. Rows then
    // gives -1 and Cell gives "<no cell>", so that case cannot pass for an empty table or an empty
    // cell.
    QAccessibleTableInterface* Cells() const {
        QAccessibleInterface* I = QAccessible::queryAccessibleInterface(Table());
        return I ? I->tableInterface() : nullptr;
    }
    // What a screen reader hears of the table: its rows, each cell's name.
    int Rows() const { return Cells() ? Cells()->rowCount() : -1; }
    std::string Cell(int Row, int Column) const {
        QAccessibleInterface* C = Cells() ? Cells()->cellAt(Row, Column) : nullptr;
        return C ? C->text(QAccessible::Name).toStdString() : "<no cell>";
    }
    // The table with the focus on Row, as the keys leave it.
    QTableView* OnRow(int Row) const {
        // Both steps matter: the focus makes the table the target of keys, and the current index
        // decides which entry they act on. Row counts from the newest entry, so the same entry has
        // a higher row after each new request.
        QTableView* View = Table();
        View->setFocus(Qt::OtherFocusReason);
        View->setCurrentIndex(View->model()->index(Row, 0));
        return View;
    }
    // Searches every status text recorded so far and not just the last, so a test can prove that
    // something was said exactly once. Each match adds 1, as true counts as 1.
    int StatusTextsHolding(const std::string& Part) const {
        int Count = 0;
        for (const std::string& T : StatusTexts)
            Count += T.find(Part) != std::string::npos;
        return Count;
    }

    // Built together with the fixture, so accessibility is already on when OpenWith creates the
    // window and the table.
    ScreenReaderOn Reader;
    ombrel::test::ScriptedServer Server;
};

TEST_F(MainFormHistoryTest, RequestsFillTheTableNewestFirstAsAScreenReaderHearsIt) {
    OpenWith();
    ASSERT_EQ(Rows(), 0);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(Table())->text(QAccessible::Name), "History");
    Go("/first", Response("200 OK", "hello"));
    Go("/second", Response("404 Not Found", "none here"));
    Go("/third", Response("503 Service Unavailable", ""), 1);
    // Nothing listens on this port, so the connection is refused and the request ends as a failure
    // with no response at all.
    const uint16_t Closed = ombrel::test::ClosedLoopbackPort();
    Send("127.0.0.1:" + std::to_string(Closed) + "/gone");
    ASSERT_EQ(Rows(), 4);

    // Status is only the beginning of the cell's text: after "Failed: " comes a reason that the
    // loop does not compare. The URL need only occur in its cell, since it is typed here without a
    // scheme.
    struct RowCase {
        const char* Method;
        std::string Status;
        std::string URL;
    };
    // Listed newest first, the reverse of the order in which the requests were made above.
    const RowCase Expected[] = {
        {"GET", "Failed: ", "127.0.0.1:" + std::to_string(Closed) + "/gone"},
        {"POST", "503 Service Unavailable, server error", ServerURL("/third")},
        {"GET", "404 Not Found, client error", ServerURL("/second")},
        {"GET", "200 OK, success", ServerURL("/first")},
    };
    for (int Row = 0; Row < 4; ++Row) {
        const RowCase& C = Expected[Row];
        SCOPED_TRACE(C.URL);
        EXPECT_EQ(Cell(Row, THistoryModel::ColMethod), C.Method);
        EXPECT_EQ(Cell(Row, THistoryModel::ColStatus).substr(0, C.Status.size()), C.Status);
        EXPECT_NE(Cell(Row, THistoryModel::ColURL).find(C.URL), std::string::npos);
        // "2027-01-03 17:02:11" in local time.
        EXPECT_EQ(Cell(Row, THistoryModel::ColTime).size(), 19u);
        EXPECT_NE(Cell(Row, THistoryModel::ColDuration).find(" ms"), std::string::npos);
    }
    // The failure says why, in the words of the status line.
    EXPECT_NE(Cell(0, THistoryModel::ColStatus).find("Connection refused"), std::string::npos);
    // A request refused before anything is sent is kept too.
    Editor()->HeaderLinesEdit->SetBytes("Bad line without a colon");
    // No connection is scripted for this one: the bad header line stops the request before it
    // reaches the server.
    Send(ServerURL("/refused"));
    ASSERT_EQ(Rows(), 5);
    const std::string Refused = StatusText();
    EXPECT_EQ(Cell(0, THistoryModel::ColStatus), "Failed: " + Refused);
    // Shown, it says why it failed, and its request comes back as it was.
    Editor()->HeaderLinesEdit->SetBytes("");
    // The editor was emptied just before, so the bad header line found in it after Enter can only
    // have come from the entry.
    QTest::keyClick(OnRow(0), Qt::Key_Return);
    EXPECT_NE(StatusText().find(", not sent again (" + Refused + ")"), std::string::npos)
        << StatusText();
    EXPECT_EQ(Editor()->HeaderLinesEdit->Bytes(), "Bad line without a colon");
    EXPECT_EQ(HeaderPane(), "");
    Editor()->HeaderLinesEdit->SetBytes("");
    // The refused request moved every row down by one, so "/first" with its 5 bytes of "hello" is
    // now row 4 and "/second" with its 9 bytes is row 3.
    EXPECT_EQ(Cell(4, THistoryModel::ColSize), "5 bytes");
    EXPECT_EQ(Cell(3, THistoryModel::ColSize), "9 bytes");
    // From here the model is read directly. Its display text is shorter than the accessible name:
    // "503 Service Unavailable" on the screen, with ", server error" added for a screen reader.
    const QAbstractItemModel* Model = Table()->model();
    // A failure before any response names no status, though the one before
    // it had one.
    for (int Row : {0, 1})
        EXPECT_EQ(Model->data(Model->index(Row, THistoryModel::ColStatus)).toString(), "Failed");
    EXPECT_EQ(Model->data(Model->index(2, THistoryModel::ColStatus)).toString(),
              "503 Service Unavailable");
    // Rows 1 to 4 are now the failure, 503, 404 and 200. The loops below compare each pair once,
    // six in all, and skip row 0, which is a second failure and may share row 1's colour.
    const auto Colour = [Model](int Row) {
        return Model->data(Model->index(Row, THistoryModel::ColStatus), Qt::ForegroundRole);
    };
    // The status classes differ in colour: 2xx, 4xx, 5xx, failed.
    for (int A = 0; A < 4; ++A)
        for (int B = A + 1; B < 4; ++B)
            EXPECT_NE(Colour(A + 1), Colour(B + 1)) << A + 1 << " " << B + 1;
    // Every line of the table is an entry: the headers name the columns.
    const QStringList Columns = {"Time", "Method", "Status", "URL", "Size", "Duration"};
    for (int Column = 0; Column < Columns.size(); ++Column)
        EXPECT_EQ(Model->headerData(Column, Qt::Horizontal).toString(), Columns[Column]);
}

TEST_F(MainFormHistoryTest, TheFilterAndSearchBodiesNarrowTheTable) {
    OpenWith();
    Go("/alpha", Response("200 OK", "plain words"));
    Go("/beta", Response("200 OK", "a needle in the body"));
    Go("/gamma", Response("404 Not Found", "nothing"));
    ASSERT_EQ(Rows(), 3);
    QLineEdit* Filter = Find<QLineEdit>("eHistoryFilter");
    EXPECT_FALSE(Filter->placeholderText().isEmpty());

    // One state of the filter box and the check box, with the paths that must remain. The cases
    // run one after another in the same window, so each sets both controls again.
    struct FilterCase {
        const char* Typed;
        bool Bodies;
        std::vector<std::string> Paths; // newest first
    };
    // "needle" is in a response body only, so it finds nothing until bodies are searched. The last
    // case, with nothing typed, must bring all three rows back.
    const FilterCase Cases[] = {
        {"alpha", false, {"/alpha"}},
        {"404", false, {"/gamma"}},
        {"needle", false, {}},
        {"needle", true, {"/beta"}},
        {"", false, {"/gamma", "/beta", "/alpha"}},
    };
    for (const FilterCase& C : Cases) {
        SCOPED_TRACE(std::string(C.Typed) + (C.Bodies ? " in bodies" : ""));
        Find<QCheckBox>("cbSearchBodies")->setChecked(C.Bodies);
        Filter->setFocus();
        // Cleared and then typed key by key, as a user would do it. For the last case no key
        // follows, so clearing alone has to restore the table.
        Filter->clear();
        QTest::keyClicks(Filter, QString::fromLatin1(C.Typed));
        // Counted right after the last key with no wait between, so the filter has to take effect
        // as it is typed.
        ASSERT_EQ(Rows(), static_cast<int>(C.Paths.size()));
        // The table's accessible description carries the count, with the singular for one: "1
        // entry", but "0 entries" and "3 entries".
        EXPECT_EQ(QAccessible::queryAccessibleInterface(Table())
                      ->text(QAccessible::Description)
                      .toStdString(),
                  std::to_string(C.Paths.size()) + (C.Paths.size() == 1 ? " entry" : " entries"));
        for (std::size_t Row = 0; Row < C.Paths.size(); ++Row)
            EXPECT_NE(Cell(static_cast<int>(Row), THistoryModel::ColURL).find(C.Paths[Row]),
                      std::string::npos);
    }
}

TEST_F(MainFormHistoryTest, EnterShowsTheStoredResponseAndSendsNothing) {
    OpenWith();
    const std::string Body = R"({"kept":true})";
    Go("/stored", Response("201 Created", Body, "Content-Type: application/json\r\n"));
    // Set between the two requests so that the entries differ: "/stored" went without header lines
    // and "/later" with X-Other. The editor checks below tell the entries apart by this.
    Editor()->HeaderLinesEdit->SetBytes("X-Other: 1");
    Go("/later", Response("200 OK", "later"));
    // Connections are numbered from 0, so this waits for the second one. After it the count stands
    // at 2, and any further connection would mean that something was sent again.
    ASSERT_TRUE(Server.WaitForFinished(1, 5s));
    ASSERT_EQ(Rows(), 2);
    // The inputs hold another request now.
    URLEdit()->setText(QStringLiteral("http://corvane.example/elsewhere"));
    Editor()->HeaderLinesEdit->SetBytes("X-Typed: 2");

    // Remembered so that the check below can tell a new status text from one that was already
    // there.
    const std::size_t Before = StatusTexts.size();
    QTest::keyClick(OnRow(1), Qt::Key_Return);
    EXPECT_EQ(Server.Connections(), 2u) << "nothing is sent";
    EXPECT_EQ(HeaderPane().substr(0, 20), "HTTP/1.1 201 Created");
    EXPECT_NE(HeaderPane().find("Content-Type: application/json"), std::string::npos);
    EXPECT_EQ(DocumentPane(), Body);
    ASSERT_GT(StatusTexts.size(), Before);
    // The mark takes its time from the table's own cell, so it names the very entry shown. Only
    // the start of the status is compared, as more may follow.
    const std::string Mark =
        "From the history: " + Cell(1, THistoryModel::ColTime) + ", not sent again";
    EXPECT_EQ(StatusText().substr(0, Mark.size()), Mark);
    // Its request is in the editor again.
    EXPECT_EQ(URLEdit()->text().toStdString(), ServerURL("/stored"));
    EXPECT_EQ(Editor()->HeaderLinesEdit->Bytes(), "");
    // A double click on the other row shows that one.
    const QTableView* View = Table();
    // This is row 0, the newest entry, "/later"; row 1 was shown by the Enter key above.
    const QRect Second = View->visualRect(View->model()->index(0, THistoryModel::ColURL));
    // The test's double click is a click, then the second press alone.
    QTest::mouseClick(View->viewport(), Qt::LeftButton, {}, Second.center());
    EXPECT_EQ(DocumentPane(), Body) << "a click only selects";
    // Only now may the panes change: the document to "later" and the header lines to those that
    // "/later" was sent with.
    QTest::mouseDClick(View->viewport(), Qt::LeftButton, {}, Second.center());
    EXPECT_EQ(DocumentPane(), "later");
    EXPECT_EQ(Editor()->HeaderLinesEdit->Bytes(), "X-Other: 1");
    EXPECT_EQ(Server.Connections(), 2u);
}

TEST_F(MainFormHistoryTest, CtrlEnterSendsTheEntryAgainByteForByte) {
    OpenWith();
    Editor()->HeaderLinesEdit->SetBytes("X-Case: again\nAccept: text/plain");
    Editor()->BodyEdit->SetBytes("the body");
    // The server reads up to the last bytes of the body before it answers, so Received holds the
    // head and the body in full. The comparison of the two requests below needs both.
    Server.AddConnection([] {
        Script S;
        S.ReadUntil("the body");
        S.Send(Response("200 OK", "first")).Close();
        return S;
    }());
    Send(ServerURL("/again"), 1);
    ASSERT_TRUE(Server.WaitForFinished(0, 5s));
    // Something else is typed meanwhile.
    URLEdit()->setText(QStringLiteral("http://corvane.example/other"));
    // With the editor emptied and another URL typed, the second request can get its headers and
    // body only from the stored entry.
    Editor()->HeaderLinesEdit->SetBytes("");
    Editor()->BodyEdit->SetBytes("");
    Server.AddConnection([] {
        Script S;
        S.ReadUntil("the body");
        S.Send(Response("200 OK", "second")).Close();
        return S;
    }());
    QTest::keyClick(OnRow(0), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(Server.WaitForFinished(1, 5s));
    // The raw bytes of both connections are compared, so the order and spelling of the header
    // lines count as well. Both went to the same port, so the Host line gives no difference.
    EXPECT_EQ(Server.Received(1), Server.Received(0));
    EXPECT_EQ(DocumentPane(), "second");
    // Sent again is kept again, on top.
    EXPECT_EQ(Rows(), 2);
}

TEST_F(MainFormHistoryTest, SecretsAreNotPutBackMasked) {
    OpenWith();
    Editor()->HeaderLinesEdit->SetBytes("Authorization: Bearer s3cret\nX-Trace: 7");
    Go("/secret", Response("200 OK", "ok"));
    ASSERT_EQ(Rows(), 1);

    // With no line of that name in the editor, the line is left out.
    Editor()->HeaderLinesEdit->SetBytes("");
    QTest::keyClick(OnRow(0), Qt::Key_Return);
    // Only the secret line is dropped; the rest of the entry's header lines return as they were.
    EXPECT_EQ(Editor()->HeaderLinesEdit->Bytes(), "X-Trace: 7");
    EXPECT_NE(StatusText().find("Authorization is left out"), std::string::npos) << StatusText();

    // The editor's own line of that name stays, in the entry's place.
    Editor()->HeaderLinesEdit->SetBytes("authorization: Bearer mine");
    QTest::keyClick(OnRow(0), Qt::Key_Return);
    // Names match without regard to case, and the editor's line takes the place that the secret
    // had in the entry: first, ahead of X-Trace.
    EXPECT_EQ(Editor()->HeaderLinesEdit->Bytes(), "authorization: Bearer mine\nX-Trace: 7");
    EXPECT_EQ(StatusText().find("left out"), std::string::npos) << StatusText();

    // Sent again without it, the outcome says so too, and the line was not
    // sent masked.
    Editor()->HeaderLinesEdit->SetBytes("");
    Server.AddConnection(Answer(Response("200 OK", "again")));
    QTest::keyClick(OnRow(0), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(Server.WaitForFinished(1, 5s));
    // The first letter is left out of the search so that both "Authorization" and "authorization"
    // would be found.
    EXPECT_EQ(Server.Received(1).find("uthorization"), std::string::npos) << Server.Received(1);
    EXPECT_NE(Server.Received(1).find("X-Trace: 7"), std::string::npos);
    EXPECT_EQ(StatusText().substr(0, 4), "Done");
    EXPECT_NE(StatusText().find("Authorization is left out"), std::string::npos) << StatusText();

    // The editor's line is for another origin: the first entry, which went
    // with an Authorization line, is sent again without it.
    URLEdit()->setText(QStringLiteral("https://other.corvane.example/"));
    // The editor now holds a line of the right name, but typed beside a URL of another origin.
    // Using it for this entry would hand one host's credentials to another.
    Editor()->HeaderLinesEdit->SetBytes("Authorization: Bearer for-another-host");
    Server.AddConnection(Answer(Response("200 OK", "again")));
    // The last row is the oldest entry, the one whose request had the Authorization line. Row 0 is
    // the repeat, which was sent without it.
    QTest::keyClick(OnRow(Rows() - 1), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(Server.WaitForFinished(2, 5s));
    EXPECT_EQ(Server.Received(2).find("for-another-host"), std::string::npos) << Server.Received(2);
    EXPECT_NE(StatusText().find("Authorization is left out: the history keeps no secrets, and "
                                "the editor's line is for another origin"),
              std::string::npos)
        << StatusText();

    // The entry holds no secret to put back.
    const int64_t Id = Form->HistoryStore()->Rows({}, false, 0, 1).at(0).Id;
    const std::optional<THistoryEntry> Entry = Form->HistoryStore()->Load(Id);
    ASSERT_TRUE(Entry.has_value());
    EXPECT_EQ(Entry->Input.HeaderText.find("s3cret"), std::string::npos);
}

TEST_F(MainFormHistoryTest, DeleteRemovesARowAndCtrlZPutsItBack) {
    OpenWith();
    Go("/one", Response("200 OK", "1"));
    Go("/two", Response("200 OK", "2"));
    Go("/three", Response("200 OK", "3"));
    ASSERT_EQ(Rows(), 3);
    QTest::keyClick(OnRow(1), Qt::Key_Delete);
    ASSERT_EQ(Rows(), 2);
    EXPECT_NE(Cell(0, THistoryModel::ColURL).find("/three"), std::string::npos);
    EXPECT_NE(Cell(1, THistoryModel::ColURL).find("/one"), std::string::npos);
    // The store is asked as well as the table, so a row that was merely hidden would not pass.
    EXPECT_EQ(Form->HistoryStore()->CountRows({}, false), 2);
    // The row below is current now.
    EXPECT_EQ(Table()->currentIndex().row(), 1);
    EXPECT_EQ(StatusText(), "Entry removed: Ctrl+Z puts it back");

    // Sent to the table without OnRow, which would move the current row and spoil the check that
    // undo makes the restored row current.
    QTest::keyClick(Table(), Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(Rows(), 3);
    // "/two" returns to its old place in the middle and not to the top, as a new request would.
    EXPECT_NE(Cell(1, THistoryModel::ColURL).find("/two"), std::string::npos);
    EXPECT_EQ(Table()->currentIndex().row(), 1);
    EXPECT_EQ(StatusText(), "Entry put back");
    EXPECT_EQ(Form->HistoryStore()->CountRows({}, false), 3);

    // The context menu's items do the same.
    OnRow(0);
    Find<QAction>("HistoryDelete1")->trigger();
    EXPECT_EQ(Rows(), 2);
    Find<QAction>("HistoryUndoRemoval1")->trigger();
    EXPECT_EQ(Rows(), 3);
    EXPECT_NE(Cell(0, THistoryModel::ColURL).find("/three"), std::string::npos);
}

TEST_F(MainFormHistoryTest, TheContextMenuOpensAtTheCurrentRowFromTheKeyboard) {
    OpenWith();
    Go("/menu", Response("200 OK", "m"));
    QStringList Items;
    QPoint At;
    // The menu runs its own event loop inside the key press below, so the look at it is scheduled
    // beforehand and happens while the menu is open. What it finds is kept in Items and At for the
    // checks afterwards.
    QTimer::singleShot(50, Form.get(), [&] {
        auto* Menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(Menu, nullptr);
        At = Menu->pos();
        // An item's text may have its shortcut after a tab; only the part before the tab is
        // compared.
        for (const QAction* Item : Menu->actions())
            if (!Item->isSeparator()) Items << Item->text().section(u'\t', 0, 0);
        // Without this the menu would stay open and the key press would not return.
        Menu->close();
    });
    QTest::keyClick(OnRow(0), Qt::Key_F10, Qt::ShiftModifier);
    const QStringList Expected = {"&Show",
                                  "Send &again",
                                  "&Copy as curl command",
                                  "Save &document as...",
                                  "E&xport as HAR...",
                                  "De&lete",
                                  "&Undo removal",
                                  "Clear &history..."};
    EXPECT_EQ(Items, Expected);
    const QRect Row = Table()->visualRect(Table()->model()->index(0, 0));
    // The place is checked loosely, leaving room for the menu to be shifted. For a cell 100 by 20
    // at (300, 200), the menu's corner may lie from 200 to about 800 across and from 180 to about
    // 240 down.
    EXPECT_TRUE(QRect(Table()->viewport()->mapToGlobal(Row.topLeft()), Row.size())
                    .adjusted(-Row.width(), -Row.height(), Row.width() * 4, Row.height())
                    .contains(At));
}

TEST_F(MainFormHistoryTest, ClearHistoryAsksFirst) {
    OpenWith();
    Go("/a", Response("200 OK", "a"));
    Go("/b", Response("200 OK", "b"));
    ASSERT_EQ(Rows(), 2);
    std::string Asked;
    // Arranged before the action is triggered, because the trigger returns only after the question
    // has been answered.
    AnswerBox(QMessageBox::No, &Asked);
    Find<QAction>("HistoryClear1")->trigger();
    EXPECT_NE(Asked.find("2 entries"), std::string::npos) << Asked;
    EXPECT_EQ(Rows(), 2);

    AnswerBox(QMessageBox::Yes, nullptr);
    Find<QAction>("HistoryClear1")->trigger();
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(Form->HistoryStore()->CountRows({}, false), 0);
    EXPECT_EQ(StatusText(), "The history was cleared");

    // The settings dialog's button asks too.
    Go("/c", Response("200 OK", "c"));
    ASSERT_EQ(Rows(), 1);
    WhenModal([](QWidget* Modal) {
        auto* Dialog = qobject_cast<TSettingsForm*>(Modal);
        ASSERT_NE(Dialog, nullptr);
        // The inner wait is set up before the button is clicked. Its timer can first tick in the
        // event loop of the question box, so it finds that box and not the settings dialog beneath
        // it.
        WhenModal([Dialog](QWidget* Box) {
            ASSERT_NE(qobject_cast<QMessageBox*>(Box), nullptr);
            static_cast<QMessageBox*>(Box)->button(QMessageBox::Yes)->click();
            // The dialog is closed from a later turn of the event loop, after this handler has
            // returned and the question box has taken its Yes. Until it closes, the Settings1
            // trigger below does not return.
            QTimer::singleShot(0, Dialog, [Dialog] { Dialog->reject(); });
        });
        Dialog->btnClearHistory->click();
    });
    Find<QAction>("Settings1")->trigger();
    EXPECT_EQ(Rows(), 0);
}

TEST_F(MainFormHistoryTest, WithTheHistoryOffNothingIsWritten) {
    OpenWith("HistoryShown=1\r\nKeepHistory=0\r\n");
    EXPECT_TRUE(Find<QLabel>("lblHistoryOff")->isVisible());
    EXPECT_NE(Find<QLabel>("lblHistoryOff")->text().toStdString().find("Tools > Settings"),
              std::string::npos);
    Go("/off", Response("200 OK", "off"));
    EXPECT_EQ(StatusText(), "Done");
    EXPECT_EQ(Rows(), 0);
    // Stricter than an empty table: with the history off, the file must not even be created.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(HistoryPath())));

    // Turned on in the settings, the next request is kept; the limit keeps
    // the start of a larger body.
    WhenModal([](QWidget* Modal) {
        auto* Dialog = qobject_cast<TSettingsForm*>(Modal);
        ASSERT_NE(Dialog, nullptr);
        EXPECT_FALSE(Dialog->cbKeepHistory->isChecked());
        EXPECT_EQ(Dialog->seHistoryLimit->value(), 10);
        Dialog->cbKeepHistory->setChecked(true);
        // The limit is lowered from 10 to 1 so that a body of moderate size is enough to go beyond
        // it.
        Dialog->seHistoryLimit->setValue(1);
        Dialog->btnOK->click();
    });
    Find<QAction>("Settings1")->trigger();
    EXPECT_FALSE(Find<QLabel>("lblHistoryOff")->isVisible());
    // 1536 * 1024 is 1,572,864 bytes, more than the limit of 1 allows. The table still gives the
    // size of the whole body, in units of a million bytes: 1.57 is shown as 1.6 MB.
    const std::string Big(1536 * 1024, 'x');
    Go("/big", Response("200 OK", Big));
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(Cell(0, THistoryModel::ColSize), "1.6 MB");
    const int64_t Id = Form->HistoryStore()->Rows({}, false, 0, 1).at(0).Id;
    const std::optional<THistoryEntry> Entry = Form->HistoryStore()->Load(Id);
    ASSERT_TRUE(Entry.has_value());
    // The entry itself records that its body is not whole, although the size in the table is the
    // full one.
    EXPECT_TRUE(Entry->BodyCut);

    // The settings file is read after the window has closed, so these lines are what the next
    // start would find.
    Form->close();
    const std::vector<std::string> Lines = IniLines();
    EXPECT_NE(std::find(Lines.begin(), Lines.end(), "KeepHistory=1"), Lines.end());
    EXPECT_NE(std::find(Lines.begin(), Lines.end(), "HistoryBodyLimit=1"), Lines.end());
}

TEST_F(MainFormHistoryTest, ThePanesShownStateIsKeptAcrossARestart) {
    // No HistoryShown line is given, so this also checks that the pane is hidden by default.
    OpenWith("");
    EXPECT_FALSE(Pane()->isVisible());
    QTest::keyClick(URLEdit(), Qt::Key_H, Qt::ControlModifier);
    EXPECT_TRUE(Pane()->isVisible());
    EXPECT_TRUE(Find<QAction>("History1")->isChecked());
    EXPECT_EQ(QApplication::focusWidget(), Table());
    // The inputs stay inside the window beside the pane.
    EXPECT_LE(URLEdit()->mapTo(Form.get(), QPoint(URLEdit()->width(), 0)).x(), Form->width());
    Form->close();
    std::vector<std::string> Lines = IniLines();
    EXPECT_NE(std::find(Lines.begin(), Lines.end(), "HistoryShown=1"), Lines.end());

    // Open and not OpenWith, which would write a new settings file over the one that this test is
    // about.
    Open();
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    EXPECT_TRUE(Pane()->isVisible());
    QTest::keyClick(Table(), Qt::Key_H, Qt::ControlModifier);
    EXPECT_FALSE(Pane()->isVisible());
    // Hiding the pane takes away the widget that had the focus, so the focus must move to a place
    // where typing goes on.
    EXPECT_EQ(QApplication::focusWidget(), URLEdit());
    Form->close();
    Lines = IniLines();
    EXPECT_NE(std::find(Lines.begin(), Lines.end(), "HistoryShown=0"), Lines.end());
    // The keys no one changed are not written.
    for (const std::string& Line : Lines)
        EXPECT_FALSE(Line.starts_with("KeepHistory") || Line.starts_with("HistoryBodyLimit"))
            << Line;
}

TEST_F(MainFormHistoryTest, ADamagedFileIsSaidOnceAndTheRequestStillGoes) {
    // Written before the window opens: 8192 equal bytes that cannot be read as a history.
    ombrel::test::WriteAll(HistoryPath(), std::string(8192, 'Z'));
    OpenWith("");
    Go("/one", Response("200 OK", "1"));
    Go("/two", Response("200 OK", "2"));
    EXPECT_EQ(StatusText(), "Done");
    EXPECT_EQ(DocumentPane(), "2");
    // Counted over all status texts of both requests, so a message repeated for the second one
    // would give 2.
    EXPECT_EQ(StatusTextsHolding("damaged"), 1);
    // The damaged file is set aside under a new name and not deleted, so its content is not lost.
    EXPECT_TRUE(QFile::exists(QString::fromStdString(HistoryPath() + ".bad")));
    // The new file keeps them.
    EXPECT_EQ(Form->HistoryStore()->CountRows({}, false), 2);
}

TEST_F(MainFormHistoryTest, F6GoesRoundTheWindowsParts) {
    OpenWith();
    URLEdit()->setFocus();
    // The stops in order from the URL box. It comes last because the round must end where it
    // began.
    const std::vector<std::string> Round = {"reHeader", "reDoc", "tvHistory", "eURL"};
    for (const std::string& Name : Round) {
        // Each press goes to whichever widget the last one gave the focus to, so the loop follows
        // the real chain.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), Name);
    }
    // The forward round ended on eURL, the last name, so going back starts one before it:
    // tvHistory, reDoc, reHeader.
    for (auto It = Round.rbegin() + 1; It != Round.rend(); ++It) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), *It);
    }
    // The request panel, when open, is a part of its own.
    Find<QPushButton>("btnRequest")->click();
    URLEdit()->setFocus();
    QTest::keyClick(URLEdit(), Qt::Key_F6);
    EXPECT_EQ(QApplication::focusWidget(), Editor()->HeaderLinesEdit);
    // Without the pane, the document goes round to the inputs.
    Pane()->hide();
    Find<TTextPane>("reDoc")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
    EXPECT_EQ(QApplication::focusWidget(), URLEdit());
}

TEST_F(MainFormHistoryTest, AStoredBodyGoesThroughTheViewsAsALiveOneDoes) {
    OpenWith();
    const std::string Json = R"({"a":[1,2]})";
    Go("/coded", Response("200 OK", ombrel::test::Gzip(Json),
                          "Content-Encoding: gzip\r\nContent-Type: application/json\r\n"));
    const std::string Live = DocumentPane();
    ASSERT_EQ(Live, Json);
    // A second response replaces the first in the panes, so what Enter shows next must come from
    // the store.
    Go("/other", Response("200 OK", "other"));
    QTest::keyClick(OnRow(1), Qt::Key_Return);
    // Decoded, as the live response was; the save commands see the body
    // as received.
    EXPECT_EQ(DocumentPane(), Live);
    EXPECT_EQ(Form->BodyView().Received()->View(), ombrel::test::Gzip(Json));
    EXPECT_NE(HeaderPane().find("Content-Encoding: gzip"), std::string::npos);
    // JSON formatted when asked, as a live one is.
    Find<QAction>("ShowFormattedJson1")->trigger();
    EXPECT_NE(DocumentPane(), Live);
    // The JSON was sent on one line, so a line break can only come from the formatting.
    EXPECT_NE(DocumentPane().find("\n"), std::string::npos);
}

TEST_F(MainFormHistoryTest, AnEntryIsCopiedAsTheCurlCommandAndItsDocumentSaved) {
    OpenWith();
    Editor()->HeaderLinesEdit->SetBytes("X-Copy: 1");
    Go("/copy/page.txt", Response("200 OK", "saved bytes"));
    // Taken now, because the trace describes the latest request and the next Go replaces it.
    const std::string Live = Form->RequestTrace().CurlCommandLine();
    ASSERT_FALSE(Live.empty());
    Go("/other", Response("200 OK", "other"));

    OnRow(1);
    // Emptied first, so that text left on the clipboard cannot pass for the copied command.
    QGuiApplication::clipboard()->clear();
    Find<QAction>("HistoryCopyCurl1")->trigger();
    // The command the Last request window made of the same request.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), Live);

    const std::string Target = Dir.Path() + "/saved.txt";
    QString Offered;
    // Stands in for the file dialog: it notes the name offered and answers with a path in the
    // test's folder. It refers to local variables, so it is taken out again before they go.
    SetSavePathPrompt([&](QWidget*, const QString&, const QString& Suggested) {
        Offered = Suggested;
        return QString::fromStdString(Target);
    });
    Find<QAction>("HistorySaveDocument1")->trigger();
    SetSavePathPrompt({});
    // The name offered is the last part of the URL's path, "/copy/page.txt".
    EXPECT_EQ(Offered, "page.txt");
    EXPECT_EQ(ombrel::test::ReadAll(Target), "saved bytes");
    EXPECT_NE(StatusText().find("Saved 11 bytes"), std::string::npos) << StatusText();
    EXPECT_EQ(Server.Connections(), 2u);
}

TEST_F(MainFormHistoryTest, TheEntriesChosenAreExportedAsOneHarLogOldestFirst) {
    OpenWith();
    Editor()->HeaderLinesEdit->SetBytes("Authorization: Bearer t0psecret");
    for (const char* Path : {"/one", "/two", "/three"})
        Go(Path, Response("200 OK", std::string("body of ") + Path));
    const std::string Target = Dir.Path() + "/chosen.har";
    std::vector<std::string> Offered;
    SetSavePathPrompt([&](QWidget*, const QString& Caption, const QString& Suggested) {
        Offered.push_back(Caption.toStdString() + " | " + Suggested.toStdString());
        return QString::fromStdString(Target);
    });
    // Reads the file anew at each call, as both exports write to the same path. Each URL is cut
    // down to its last part with the slash, such as "/two".
    const auto ExportedPaths = [&] {
        std::vector<std::string> Paths;
        const QJsonArray Entries =
            QJsonDocument::fromJson(QByteArray::fromStdString(ombrel::test::ReadAll(Target)))
                .object()[QStringLiteral("log")][QStringLiteral("entries")]
                .toArray();
        for (const QJsonValue& Entry : Entries) {
            const std::string URL =
                Entry[QStringLiteral("request")][QStringLiteral("url")].toString().toStdString();
            Paths.push_back(URL.substr(URL.rfind('/')));
        }
        return Paths;
    };

    // Shift+Down chooses the newest two; the log has them oldest first.
    QTest::keyClick(OnRow(0), Qt::Key_Down, Qt::ShiftModifier);
    Find<QAction>("HistoryExportHar1")->trigger();
    // One prompt for two entries: they go into a single file and not one file each.
    EXPECT_EQ(Offered, std::vector<std::string>{"Export exchange as HAR (secrets masked) | "
                                                "exchange.har"});
    EXPECT_EQ(ExportedPaths(), (std::vector<std::string>{"/two", "/three"}));
    EXPECT_EQ(StatusText(), "Exported 2 entries to " + Target + " (secrets masked)");
    // The whole file is searched, not just its header fields, so the secret may not turn up
    // anywhere in it.
    EXPECT_EQ(ombrel::test::ReadAll(Target).find("t0psecret"), std::string::npos);

    // Without a choice, the current row.
    Table()->clearSelection();
    // NoUpdate moves the current row and selects nothing. OnRow would not do here, since setting
    // the view's current index normally selects as well. Row 2 is the oldest entry, "/one".
    Table()->selectionModel()->setCurrentIndex(Table()->model()->index(2, 0),
                                               QItemSelectionModel::NoUpdate);
    Find<QAction>("HistoryExportHar1")->trigger();
    SetSavePathPrompt({});
    EXPECT_EQ(ExportedPaths(), std::vector<std::string>{"/one"});
    EXPECT_EQ(Server.Connections(), 3u);
}

TEST_F(MainFormHistoryTest, ALongHistoryIsReadAPageAtATimeAsTheTableScrolls) {
    constexpr int kEntries = 600;
    {
        // The store lives in a block of its own, so it is gone before the window opens the same
        // file.
        THistoryStore Store(HistoryPath());
        const std::string Body = "x";
        // The entries are one second apart, so item 599 is the newest and must be on top. Add has
        // to return a number above 0 for each.
        for (int I = 0; I < kEntries; ++I)
            ASSERT_GT(
                Store.Add(ombrel::test::ExchangeOf(
                    {ombrel::test::HopTo("GET", "http://corvane.example/item/" + std::to_string(I),
                                         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n")},
                    {TOutcomeKind::Done, 200, "Done"}, &Body, 1767225600000 + I * 1000)),
                0);
    }
    OpenWith();
    // Only the first page has been read so far, although the file holds 600 entries.
    EXPECT_EQ(Rows(), THistoryModel::kPage);
    EXPECT_NE(Cell(0, THistoryModel::ColURL).find("/item/599"), std::string::npos);
    // Ctrl+End goes to the last row read; the next page is read as it
    // gets there.
    QTableView* View = OnRow(0);
    // The number of presses is limited, so paging that stops working fails the check below and
    // does not loop for ever.
    for (int Press = 0; Press < 10 && Rows() < kEntries; ++Press) {
        QTest::keyClick(View, Qt::Key_End, Qt::ControlModifier);
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(Rows(), kEntries);
    EXPECT_NE(Cell(kEntries - 1, THistoryModel::ColURL).find("/item/0"), std::string::npos);
    // The filter reads from the start again.
    QTest::keyClicks(Find<QLineEdit>("eHistoryFilter"), QStringLiteral("item/42"));
    // The "item/" before the number keeps out entries such as 142, and the numbers end at 599, so
    // the count is 1 + 10.
    EXPECT_EQ(Rows(), 11); // 42 and 420 to 429
}

TEST_F(MainFormHistoryTest, WhileARequestRunsAnEntryIsNeitherShownNorSent) {
    OpenWith();
    Go("/first", Response("200 OK", "first"));
    Server.AddConnection([] {
        Script S;
        S.ReadUntil("\r\n\r\n");
        // The pause keeps the request under way long enough for the keys to be pressed while it
        // waits.
        S.Pause(1500ms);
        S.Send(Response("200 OK", "slow")).Close();
        return S;
    }());
    // Once the request waits for its answer, Enter and Ctrl+Enter on the
    // entry only say why they wait.
    std::vector<std::string> Said;
    // Guards against re-entry: the keys change the status text, which emits the same signal again.
    // It is set before the first key for that reason, and it also proves later that the handler
    // ran.
    bool Pressed = false;
    QObject::connect(
        Find<QStatusBar>("sbStatus"), &QStatusBar::messageChanged, Form.get(),
        [&](const QString& Text) {
            if (Pressed || !Text.contains(QStringLiteral("waiting for the response"))) return;
            Pressed = true;
            for (const Qt::KeyboardModifiers Keys :
                 {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ControlModifier)}) {
                QTest::keyClick(OnRow(0), Qt::Key_Return, Keys);
                Said.push_back(StatusText());
            }
        });
    // Returns only when the slow answer has arrived, so the handler above has run within this
    // call.
    Send(ServerURL("/slow"));
    ASSERT_TRUE(Pressed);
    ASSERT_EQ(Said.size(), 2u);
    for (const std::string& Text : Said)
        EXPECT_EQ(Text.substr(0, 22), "A request is under way") << Text;
    // The running request was not disturbed: its own response is shown, and the two key presses
    // added neither a connection nor a row.
    EXPECT_EQ(DocumentPane(), "slow");
    EXPECT_EQ(StatusText(), "Done");
    EXPECT_EQ(Server.Connections(), 2u);
    EXPECT_EQ(Rows(), 2);
}

TEST_F(MainFormHistoryTest, AResponseThatBrokeOffIsKeptWithWhatCameOfIt) {
    OpenWith();
    // Written out by hand because Response would count the length correctly. The head announces 10
    // bytes and 3 follow, so the response ends short.
    Go("/cut", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    const std::string Failure = StatusText();
    ASSERT_EQ(Rows(), 1);
    const QAbstractItemModel* Model = Table()->model();
    // The status that did arrive is shown in brackets. A request that failed before any response
    // shows "Failed" alone.
    EXPECT_EQ(Model->data(Model->index(0, THistoryModel::ColStatus)).toString(), "Failed (200 OK)");
    EXPECT_EQ(Cell(0, THistoryModel::ColStatus), "Failed: " + Failure);
    Go("/other", Response("200 OK", "other"));
    QTest::keyClick(OnRow(1), Qt::Key_Return);
    EXPECT_EQ(HeaderPane().substr(0, 15), "HTTP/1.1 200 OK");
    // The 3 bytes that arrived are kept and shown as the document, along with the head and the
    // reason for the failure.
    EXPECT_EQ(DocumentPane(), "abc");
    EXPECT_NE(StatusText().find("(" + Failure + ")"), std::string::npos) << StatusText();
}
