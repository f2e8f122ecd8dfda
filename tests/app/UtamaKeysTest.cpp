// The main window for the keyboard and for screen readers: the panes'
// names and order in the accessibility tree, a response read through Qt's
// accessibility API, Enter and Esc in the window, F1, and where the focus
// is during and after Go.
#include "tests/app/UtamaTest.h"
#include "tests/app/widgets/FocusRound.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"

#include "app/Help.h"
#include "app/RequestPanel.h"
#include "app/widgets/FindBar.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QPointer>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <set>

using ombrel::test::Answer;
using ombrel::test::Script;
using namespace std::string_literals;

namespace {

std::string Ok(const std::string& Body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body;
}

// Every interface below Root, depth first, in the order the tree gives.
void Walk(QAccessibleInterface* Root, std::vector<QObject*>& Out) {
    for (int I = 0; I < Root->childCount(); ++I) {
        QAccessibleInterface* Child = Root->child(I);
        if (!Child) continue;
        Out.push_back(Child->object());
        Walk(Child, Out);
    }
}

} // namespace

class MainFormKeysTest : public MainFormServerTest {
protected:
    void SetUp() override {
        MainFormServerTest::SetUp();
        Form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
        MethodList()->setCurrentIndex(0);
        QueryEdit()->setText(QString());
    }
    TTextPane* Header() const { return Find<TTextPane>("reHeader"); }
    TTextPane* Document() const { return Find<TTextPane>("reDoc"); }
    static QAccessibleTextInterface* Text(TTextPane* Pane) {
        QAccessibleInterface* I = QAccessible::queryAccessibleInterface(Pane);
        return I ? I->textInterface() : nullptr;
    }
};

TEST_F(MainFormKeysTest, ThePanesHaveTheirNamesAndComeInTheOrderOfTheScreen) {
    QAccessibleInterface* H = QAccessible::queryAccessibleInterface(Header());
    QAccessibleInterface* D = QAccessible::queryAccessibleInterface(Document());
    ASSERT_NE(H, nullptr);
    ASSERT_NE(D, nullptr);
    EXPECT_EQ(H->text(QAccessible::Name), QStringLiteral("Header lines"));
    EXPECT_EQ(D->text(QAccessible::Name), QStringLiteral("Document"));
    // The tooltips stay as they were, as the descriptions.
    EXPECT_EQ(H->text(QAccessible::Description), QStringLiteral("Headers fields"));
    EXPECT_EQ(D->text(QAccessible::Description), QStringLiteral("HTML document"));
    EXPECT_EQ(H->role(), QAccessible::EditableText);
    EXPECT_EQ(D->role(), QAccessible::EditableText);

    std::vector<QObject*> Order;
    Walk(QAccessible::queryAccessibleInterface(Form.get()), Order);
    const auto HeaderAt = std::find(Order.begin(), Order.end(), Header());
    const auto DocumentAt = std::find(Order.begin(), Order.end(), Document());
    ASSERT_NE(HeaderAt, Order.end());
    ASSERT_NE(DocumentAt, Order.end());
    EXPECT_LT(HeaderAt, DocumentAt);
    EXPECT_LT(Header()->y(), Document()->y());
}

TEST_F(MainFormKeysTest, AResponseWithCRLFALoneCRAndNulIsReadThroughTheAccessibilityAPI) {
    const std::string Body = "line 1\r\nline 2\rline\0 3\nend"s;
    Server.AddConnection(Answer(Ok(Body)));
    URLEdit()->setText(QString::fromStdString(ServerURL("/a")));
    GoButton()->click();
    ASSERT_EQ(StatusText(), "Done");

    QAccessibleTextInterface* Doc = Text(Document());
    ASSERT_NE(Doc, nullptr);
    ASSERT_EQ(Doc->characterCount(), static_cast<int>(Body.size()));
    EXPECT_EQ(Doc->text(0, 8), QStringLiteral("line 1\r\n"));
    EXPECT_EQ(Doc->text(14, 22), QString::fromUtf16(u"\rline\uFFFD 3"));
    int Start = 0, End = 0;
    EXPECT_EQ(Doc->textAtOffset(10, QAccessible::LineBoundary, &Start, &End),
              QStringLiteral("line 2\r"));
    EXPECT_EQ(Start, 8);
    EXPECT_EQ(End, 15);

    QAccessibleTextInterface* Head = Text(Header());
    ASSERT_NE(Head, nullptr);
    const std::string Headers = HeaderPane();
    EXPECT_EQ(Head->characterCount(), static_cast<int>(Headers.size()));
    EXPECT_EQ(Head->textAtOffset(0, QAccessible::LineBoundary, &Start, &End),
              QStringLiteral("HTTP/1.1 200 OK\n"));
    EXPECT_EQ(Head->textAfterOffset(0, QAccessible::LineBoundary, &Start, &End),
              QString::fromStdString("Content-Length: " + std::to_string(Body.size()) + "\n"));
}

TEST_F(MainFormKeysTest, AResponseOfSeveralMegabytesIsReadByRangeAndByLine) {
    std::string Body;
    for (int I = 0; Body.size() < (6u << 20); ++I)
        Body += "<p>" + std::to_string(I) + "</p>\r\n";
    Body += "last line";
    Server.AddConnection(Answer(Ok(Body)));
    URLEdit()->setText(QString::fromStdString(ServerURL("/big")));
    GoButton()->click();
    ASSERT_EQ(StatusText(), "Done");

    QAccessibleTextInterface* Doc = Text(Document());
    ASSERT_NE(Doc, nullptr);
    const int Size = static_cast<int>(Body.size());
    ASSERT_EQ(Doc->characterCount(), Size);
    EXPECT_EQ(Doc->text(Size - 9, Size), QStringLiteral("last line"));
    int Start = 0, End = 0;
    EXPECT_EQ(Doc->textAtOffset(Size - 1, QAccessible::LineBoundary, &Start, &End),
              QStringLiteral("last line"));
    const QString Before = Doc->textBeforeOffset(Size - 1, QAccessible::LineBoundary, &Start, &End);
    EXPECT_TRUE(Before.startsWith(QStringLiteral("<p>"))) << Before.toStdString();
    EXPECT_TRUE(Before.endsWith(QStringLiteral("</p>\r\n")));
    EXPECT_EQ(End, Size - 9);
}

TEST_F(MainFormKeysTest, EnterInEitherEditRunsGoAndTheFocusStaysThere) {
    for (QLineEdit* Edit : {URLEdit(), QueryEdit()}) {
        Server.AddConnection(Answer(Ok("hello")));
        URLEdit()->setText(QString::fromStdString(ServerURL("/enter")));
        Edit->setFocus();
        StatusTexts.clear();
        QTest::keyClick(Edit, Qt::Key_Return);
        EXPECT_EQ(StatusText(), "Done") << Edit->objectName().toStdString();
        EXPECT_EQ(DocumentPane(), "hello");
        EXPECT_TRUE(Idle());
        EXPECT_TRUE(Edit->hasFocus()) << Edit->objectName().toStdString();
    }
    // Enter on the keypad too.
    Server.AddConnection(Answer(Ok("again")));
    QTest::keyClick(URLEdit(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(DocumentPane(), "again");
}

TEST_F(MainFormKeysTest, GoByMouseLeavesTheFocusOnGoAndOnStopWhileItRuns) {
    Server.AddConnection(
        Script().ReadUntil("\r\n\r\n").Pause(std::chrono::milliseconds(50)).Send(Ok("x")).Close());
    URLEdit()->setText(QString::fromStdString(ServerURL("/mouse")));
    GoButton()->setFocus();
    QWidget* During = nullptr;
    Form->HttpClient().SetOnRequestSent([&](TObject*) { During = QApplication::focusWidget(); });
    QTest::mouseClick(GoButton(), Qt::LeftButton);
    EXPECT_EQ(StatusText(), "Done");
    EXPECT_EQ(During, StopButton());
    EXPECT_TRUE(GoButton()->hasFocus());
    EXPECT_FALSE(Header()->hasFocus());
}

// Where the focus goes while a request runs, by where it was and how Go was
// pressed: at most to Stop and back, never through the panes.
struct FocusCase {
    const char* Start;
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    bool ToStop;
};

TEST_F(MainFormKeysTest, TheFocusGoesOnlyToStopAndBackWhileARequestRuns) {
    const FocusCase Cases[] = {
        {"eURL", Qt::Key_Return, Qt::NoModifier, true},
        {"eQueryString", Qt::Key_Enter, Qt::KeypadModifier, true},
        {"btnGo", Qt::Key_Space, Qt::NoModifier, true},
        {"btnGo", Qt::Key_Return, Qt::NoModifier, true},
        {"cbMethod", Qt::Key_Return, Qt::NoModifier, true},
        // Go by its mnemonic from a pane: the pane stays enabled, and so
        // does the focus in it.
        {"reDoc", Qt::Key_G, Qt::AltModifier, false},
    };
    for (const FocusCase& C : Cases) {
        Server.AddConnection(Answer(Ok("hello")));
        URLEdit()->setText(QString::fromStdString(ServerURL("/focus")));
        auto* Start = Find<QWidget>(C.Start);
        Start->setFocus();
        ASSERT_TRUE(Start->hasFocus()) << C.Start;
        std::vector<QWidget*> Moves;
        const auto Watch =
            QObject::connect(qApp, &QApplication::focusChanged, [&](QWidget*, QWidget* Now) {
                if (Now) Moves.push_back(Now);
            });
        StatusTexts.clear();
        QTest::keyClick(Start, C.Key, C.Modifiers);
        QObject::disconnect(Watch);
        EXPECT_EQ(StatusText(), "Done") << C.Start;
        EXPECT_TRUE(Idle());
        EXPECT_TRUE(Start->hasFocus()) << C.Start;
        const std::vector<QWidget*> Expected =
            C.ToStop ? std::vector<QWidget*>{StopButton(), Start} : std::vector<QWidget*>{};
        EXPECT_EQ(Moves, Expected) << C.Start;
    }
}

TEST_F(MainFormKeysTest, StopByEnterOrEscHandsTheFocusBackWithoutAStopOnTheWay) {
    struct StopCase {
        const char* Start;
        Qt::Key StopKey;
        Qt::KeyboardModifiers Modifiers = {};
    };
    // Alt+S, Stop's mnemonic, presses it from wherever the focus is.
    const StopCase Cases[] = {{"eURL", Qt::Key_Escape},
                              {"eURL", Qt::Key_Return},
                              {"btnGo", Qt::Key_Return},
                              {"eURL", Qt::Key_S, Qt::AltModifier}};
    for (std::size_t Index = 0; Index < std::size(Cases); ++Index) {
        const StopCase& C = Cases[Index];
        Server.AddConnection(
            Script().ReadUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\n").WaitForClientClose());
        URLEdit()->setText(QString::fromStdString(ServerURL("/slow")));
        auto* Start = Find<QWidget>(C.Start);
        Start->setFocus();
        std::vector<QWidget*> Moves;
        const auto Watch =
            QObject::connect(qApp, &QApplication::focusChanged, [&](QWidget*, QWidget* Now) {
                if (Now) Moves.push_back(Now);
            });
        Form->HttpClient().SetOnRequestSent([&](TObject*) {
            QTimer::singleShot(0, Form.get(), [&] {
                ASSERT_TRUE(StopButton()->hasFocus());
                QTest::keyClick(StopButton(), C.StopKey, C.Modifiers);
            });
        });
        QTest::keyClick(Start, Qt::Key_Return);
        QObject::disconnect(Watch);
        Form->HttpClient().SetOnRequestSent(nullptr);
        EXPECT_EQ(StatusText(), "Operation has been canceled") << C.Start;
        EXPECT_TRUE(Idle());
        EXPECT_TRUE(Start->hasFocus()) << C.Start;
        EXPECT_EQ(Moves, (std::vector<QWidget*>{StopButton(), Start})) << C.Start;
        EXPECT_TRUE(Server.WaitForFinished(Index, std::chrono::seconds(10))) << C.Start;
    }
}

TEST_F(MainFormKeysTest, EnterOnTheMethodListDoesNothingWhileGoIsDisabled) {
    Server.AddConnection(
        Script().ReadUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\n").WaitForClientClose());
    URLEdit()->setText(QString::fromStdString(ServerURL("/slow")));
    int Connecting = 0;
    Form->HttpClient().SetOnConnecting([&](TObject* Sender) {
        ++Connecting;
        Form->httpMainConnecting(Sender);
    });
    Form->HttpClient().SetOnRequestSent([&](TObject*) {
        QTimer::singleShot(0, Form.get(), [&] {
            Form->HttpClient().SetOnRequestSent(nullptr);
            // Stop gives the method list back before Go: Enter on it waits.
            StopButton()->click();
            ASSERT_TRUE(MethodList()->isEnabled());
            ASSERT_FALSE(GoButton()->isEnabled());
            QTest::keyClick(MethodList(), Qt::Key_Return);
        });
    });
    QTest::keyClick(URLEdit(), Qt::Key_Return);
    EXPECT_EQ(Connecting, 1);
    EXPECT_EQ(StatusText(), "Operation has been canceled");
}

// Enter that closes the method list's popup chooses the method it is on and
// sends nothing; Enter on the closed list is Go, with the method chosen.
TEST_F(MainFormKeysTest, EnterInTheOpenMethodListChoosesAndOnTheClosedListRunsGo) {
    struct ChooseCase {
        const char* Name;
        bool OpenByKey; // Alt+Down on the list, else its showPopup
        int Downs;      // from GET
        Qt::Key Enter;
        Qt::KeyboardModifiers Modifiers;
        // The keys go to the window with the focus, as the window system
        // brings them (the window hands them to the open popup), or else
        // straight to the popup's view.
        bool ToWindow;
        const char* Method;
    };
    const ChooseCase Cases[] = {
        {"HEAD by Return", false, 2, Qt::Key_Return, Qt::NoModifier, true, "HEAD"},
        {"DELETE by keypad Enter", false, 5, Qt::Key_Enter, Qt::KeypadModifier, true, "DELETE"},
        {"HEAD opened by Alt+Down", true, 2, Qt::Key_Return, Qt::NoModifier, true, "HEAD"},
        {"DELETE, keys to the view", false, 5, Qt::Key_Return, Qt::NoModifier, false, "DELETE"},
    };
    QWindow* Window = Form->windowHandle();
    ASSERT_NE(Window, nullptr);
    for (const ChooseCase& C : Cases) {
        const std::size_t Before = Server.Connections();
        // Should the choice send the request, it gets an answer at once.
        Server.AddConnection(Answer(Ok("")));
        URLEdit()->setText(QString::fromStdString(ServerURL("/chosen")));
        MethodList()->setCurrentIndex(0);
        MethodList()->setFocus();
        if (C.OpenByKey)
            QTest::keyClick(Window, Qt::Key_Down, Qt::AltModifier);
        else
            MethodList()->showPopup();
        QAbstractItemView* View = MethodList()->view();
        ASSERT_TRUE(View->isVisible()) << C.Name;
        for (int I = 0; I < C.Downs; ++I)
            C.ToWindow ? QTest::keyClick(Window, Qt::Key_Down)
                       : QTest::keyClick(View, Qt::Key_Down);
        StatusTexts.clear();
        C.ToWindow ? QTest::keyClick(Window, C.Enter, C.Modifiers)
                   : QTest::keyClick(View, C.Enter, C.Modifiers);
        QCoreApplication::processEvents();

        EXPECT_FALSE(View->isVisible()) << C.Name;
        EXPECT_EQ(MethodList()->currentText().toStdString(), C.Method) << C.Name;
        EXPECT_EQ(Server.Connections(), Before) << C.Name;
        EXPECT_TRUE(StatusTexts.empty()) << C.Name;
        EXPECT_TRUE(Idle()) << C.Name;
        if (!C.ToWindow) {
            // Offscreen, the popup stays the active window when it closes
            // on keys sent to its view; the list's window takes them again.
            QApplication::setActiveWindow(Form.get());
            MethodList()->setFocus();
        }
        ASSERT_TRUE(MethodList()->hasFocus()) << C.Name;

        // Enter again, on the closed list, sends the chosen method.
        QTest::keyClick(Window, C.Enter, C.Modifiers);
        EXPECT_EQ(StatusText(), "Done") << C.Name;
        ASSERT_EQ(Server.Connections(), Before + 1) << C.Name;
        EXPECT_EQ(Server.Received(Before).rfind(std::string(C.Method) + " /chosen HTTP/1.1\r\n", 0),
                  0u)
            << C.Name << ": " << Server.Received(Before);
    }
}

TEST_F(MainFormKeysTest, F10OpensTheMenuBarAndShiftF10TheContextMenu) {
    URLEdit()->setFocus();
    QTest::keyClick(URLEdit(), Qt::Key_F10);
    auto* Program = Find<QMenu>("Program1");
    EXPECT_TRUE(QTest::qWaitFor([&] { return Program->isVisible(); }));
    EXPECT_EQ(QApplication::activePopupWidget(), Program);
    Program->close();

    // Shift+F10 as the Menu key: the context menu of the control with the
    // focus, a pane's with its save command.
    // A menu may run its own loop: a timer looks at it and closes it.
    for (QWidget* Control : {static_cast<QWidget*>(Document()), static_cast<QWidget*>(URLEdit())}) {
        Control->setFocus();
        QPointer<QMenu> Seen;
        QList<QAction*> Items;
        QTimer Closer;
        QObject::connect(&Closer, &QTimer::timeout, [&] {
            if (auto* Menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                Seen = Menu;
                Items = Menu->actions();
                Menu->close();
            }
        });
        Closer.start(10);
        QTest::keyClick(Control, Qt::Key_F10, Qt::ShiftModifier);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !Seen.isNull() || !Items.isEmpty(); }))
            << Control->objectName().toStdString();
        Closer.stop();
        EXPECT_FALSE(Items.isEmpty());
        if (Control == Document()) {
            EXPECT_NE(std::find(Items.begin(), Items.end(), Find<QAction>("SaveDocument1")),
                      Items.end());
        }
    }
}

// Tab and Shift+Tab go round every control in the order of the screen; Stop
// is left out while it is disabled.
TEST_F(MainFormKeysTest, TabGoesRoundEveryControlInTheOrderOfTheScreen) {
    QWidget* Handle = Find<QSplitter>("Splitter1")->handle(1);
    const std::vector<QWidget*> Order = {
        QueryEdit(), URLEdit(), MethodList(), GoButton(), Find<QWidget>("btnRequest"),
        Header(),    Handle,    Document()};
    QueryEdit()->setFocus();
    for (std::size_t I = 1; I <= Order.size(); ++I) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), Order[I % Order.size()]) << "Tab " << I;
    }
    for (std::size_t I = Order.size(); I-- > 0;) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), Order[I]) << "Shift+Tab " << I;
    }
    // The handle is a separator with its place as a value.
    QAccessibleInterface* I = QAccessible::queryAccessibleInterface(Handle);
    ASSERT_NE(I, nullptr);
    EXPECT_EQ(I->role(), QAccessible::Separator);
    EXPECT_EQ(I->text(QAccessible::Name), QStringLiteral("Pane divider"));
    EXPECT_TRUE(I->state().focusable);
    QAccessibleValueInterface* Value = I->valueInterface();
    ASSERT_NE(Value, nullptr);
    const int Before = Header()->height();
    Value->setCurrentValue(0);
    EXPECT_EQ(Value->currentValue().toInt(), 0);
    EXPECT_EQ(Header()->height(), Header()->minimumHeight());
    Value->setCurrentValue(100);
    EXPECT_EQ(Value->currentValue().toInt(), 100);
    EXPECT_GT(Header()->height(), Before);
}

TEST_F(MainFormKeysTest, EscStopsARunningRequestAndDoesNothingWhenIdle) {
    Server.AddConnection(
        Script().ReadUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\n").WaitForClientClose());
    URLEdit()->setText(QString::fromStdString(ServerURL("/slow")));
    URLEdit()->setFocus();
    Form->HttpClient().SetOnRequestSent([&](TObject*) {
        QTimer::singleShot(0, Form.get(), [&] {
            QWidget* Focus = QApplication::focusWidget();
            ASSERT_NE(Focus, nullptr);
            QTest::keyClick(Focus, Qt::Key_Escape);
        });
    });
    QTest::keyClick(URLEdit(), Qt::Key_Return);
    EXPECT_EQ(StatusText(), "Operation has been canceled");
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(URLEdit()->hasFocus());
    EXPECT_TRUE(Server.WaitForFinished(0, std::chrono::seconds(10)));

    // Idle, Esc leaves everything as it is.
    Form->HttpClient().SetOnRequestSent(nullptr);
    QTest::keyClick(URLEdit(), Qt::Key_Escape);
    QTest::keyClick(Form.get(), Qt::Key_Escape);
    EXPECT_EQ(StatusText(), "Operation has been canceled");
    EXPECT_TRUE(Idle());
}

TEST_F(MainFormKeysTest, F1OpensTheHelpContent) {
    EXPECT_EQ(Find<QAction>("Content1")->text(), QStringLiteral("&Content"));
    QTest::keyClick(URLEdit(), Qt::Key_F1);
    auto* Viewer = Form->findChild<THelpViewer*>();
    ASSERT_NE(Viewer, nullptr);
    EXPECT_TRUE(Viewer->isVisible());
    Viewer->close();
}

// A find bar sits at the foot of its pane: Tab goes through it right after
// the pane, along its row, before whatever comes below; its text and its
// case box have mnemonics.
TEST_F(MainFormKeysTest, TabAndMnemonicsReachTheFindBarsWhereTheySit) {
    const std::vector<std::string> Inputs = {"eQueryString", "eURL", "cbMethod", "btnGo",
                                             "btnRequest"};
    const std::vector<std::string> Bar = {"FindText", "FindPrevious", "FindNext", "FindCase",
                                          "FindClose"};
    const auto Join = [](std::vector<std::vector<std::string>> Parts) {
        std::vector<std::string> All;
        for (const auto& Part : Parts)
            All.insert(All.end(), Part.begin(), Part.end());
        return All;
    };
    Document()->SetText("alpha beta");
    Document()->setFocus();
    QTest::keyClick(Document(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_EQ(FocusName(), "FindText");
    ExpectTabRound(QueryEdit(), Join({Inputs, {"reHeader", "Pane divider", "reDoc"}, Bar}));

    // Alt+I goes to the text, Alt+C to the case box and turns it on.
    TFindBar* DocumentBar = Document()->FindBar();
    ASSERT_NE(DocumentBar, nullptr);
    auto* MatchCase = DocumentBar->findChild<QCheckBox*>("FindCase");
    ASSERT_NE(MatchCase, nullptr);
    URLEdit()->setFocus();
    EXPECT_EQ(AfterMnemonic('i'), "FindText");
    EXPECT_TRUE(DocumentBar->isAncestorOf(QApplication::focusWidget()));
    EXPECT_EQ(AfterMnemonic('c'), "FindCase");
    EXPECT_TRUE(QTest::qWaitFor([&] { return MatchCase->isChecked(); }));

    Header()->setFocus();
    QTest::keyClick(Header(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_EQ(FocusName(), "FindText");
    ExpectTabRound(QueryEdit(), Join({Inputs, {"reHeader"}, Bar, {"Pane divider", "reDoc"}, Bar}));
    // With both bars open, Alt+I goes to one text and then to the other.
    std::set<QWidget*> Reached;
    for (int I = 0; I < 2; ++I) {
        EXPECT_EQ(AfterMnemonic('i'), "FindText");
        Reached.insert(QApplication::focusWidget());
    }
    EXPECT_EQ(Reached.size(), 2u);
}

// Each labelled control is reached by its mnemonic; a button's mnemonic
// presses it (a push button without taking the focus, as a click by key). With the request panel
// open, and its body from a file, Tab goes round every control of the window.
TEST_F(MainFormKeysTest, MnemonicsReachEveryLabelledControlAndTabEveryControl) {
    auto* Panel = Find<TRequestPanel>("Panel3");
    const std::string File = Folder() + "body.bin";
    ombrel::test::WriteAll(File, "body");
    int Asked = 0;
    SetOpenPathPrompt([&](QWidget*, const QString&) {
        ++Asked;
        return QString::fromStdString(File);
    });
    struct MnemonicCase {
        char Letter;
        const char* Focus;
        std::function<bool()> Done; // what the button did, for a button's
    };
    const MnemonicCase Cases[] = {
        {'u', "eURL", {}},
        {'q', "eQueryString", {}},
        {'m', "cbMethod", {}},
        // "Headers, body" opens the panel and goes into it.
        {'d', "mRequestHeaders", [&] { return Panel->isVisible(); }},
        {'b', "mRequestBody", {}},
        {'l', "mRequestHeaders", {}},
        // A push button is pressed and leaves the focus where it was.
        {'f', "mRequestHeaders", [&] { return Panel->BodyFile() == File; }},
    };
    for (const MnemonicCase& C : Cases) {
        SCOPED_TRACE(std::string("Alt+") + C.Letter);
        QTest::keyClick(QApplication::focusWidget(), C.Letter, Qt::AltModifier);
        // A button is pressed a moment after the key, as a click shows.
        if (C.Done) {
            EXPECT_TRUE(QTest::qWaitFor(C.Done));
        }
        EXPECT_EQ(FocusName(), C.Focus);
    }
    EXPECT_EQ(Asked, 1);

    ExpectTabRound(QueryEdit(), {"eQueryString", "eURL", "cbMethod", "btnGo", "btnRequest",
                                 "mRequestHeaders", "mRequestBody", "btnLoadBody", "btnTextBody",
                                 "Request panel divider", "reHeader", "Pane divider", "reDoc"});

    // "Text body" makes the typed text the body again.
    QTest::keyClick(QApplication::focusWidget(), 'x', Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Panel->BodyFile().empty(); }));
    SetOpenPathPrompt({});
}
