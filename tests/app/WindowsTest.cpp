// The windows beside the main one as a keyboard and a screen reader meet
// them: frames named by their titles, closed by Esc and Ctrl+W, opened
// beside the main window, F1 from each, and no Tab trap in the timeline.
#include "tests/app/UtamaTest.h"

#include "app/DialogLook.h"
#include "app/Help.h"
#include "app/PaneSplitter.h"
#include "app/uLastRequest.h"
#include "app/Waterfall.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QScreen>
#include <QTableWidget>
#include <QTest>

// One row of the table: Main and Expected are rectangles in the coordinates of the screen area,
// Outer is the size wanted for the second window, frame included.
struct BesideCase {
    const char* Name;
    QRect Main;
    QSize Outer;
    QRect Expected;
};

// Two tables run through BesidePlace. The first passes no fifth argument; the second adds the
// height from which the main window may be covered.
TEST(BesidePlaceTest, RightOfTheMainWindowElseLeftElseNarrowedElseAgainstTheEdge) {
    const QRect Area(0, 0, 1920, 1080);
    // In the first row Main ends at 100 + 700 = 800 and 800 + 560 = 1360 fits in 1920, so x is
    // 800. In the second only 20 are free on the right, so x is 1200 - 560 = 640. In the third
    // both sides have 580, less than the 640 wanted: the width shrinks to 580 and the tie goes to
    // the right.
    const BesideCase Cases[] = {
        {"room on the right", {100, 200, 700, 500}, {560, 480}, {800, 200, 560, 480}},
        {"room only on the left", {1200, 100, 700, 500}, {560, 480}, {640, 100, 560, 480}},
        {"narrowed on the roomier side", {580, 100, 760, 600}, {640, 520}, {1340, 100, 580, 520}},
        {"no room: against the edge", {200, 100, 1600, 600}, {560, 480}, {0, 100, 560, 480}},
        {"no room, more on the right", {100, 100, 1600, 600}, {560, 480}, {1360, 100, 560, 480}},
        {"too tall: moved up into the area",
         {100, 900, 700, 100},
         {560, 480},
         {800, 600, 560, 480}},
        {"taller than the area", {100, 0, 700, 500}, {560, 2000}, {800, 0, 560, 1080}},
    };
    // The 320 decides between narrowing and overlapping. A side with 580 free is still used,
    // narrowed; with 200 and 120 free, or 100 and 220, the full 560 is kept and laid against the
    // edge of the roomier side.
    for (const BesideCase& C : Cases)
        EXPECT_EQ(BesidePlace(C.Main, C.Outer, 320, Area), C.Expected) << C.Name;
    // With no room beside Main, over its panes, below its inputs (which end
    // at 300), shortened to stay in the area, but never shorter than 200.
    const struct {
        const char* Name;
        QRect Main;
        // Takes effect only when neither side has room and it lies below Main's top. From 700,
        // 1080 - 700 leaves a height of 380; from 1000 only 80 would be left, so the height stays
        // 200 and the top moves up to 1080 - 200 = 880.
        int CoverFrom;
        QRect Expected;
    } Covering[] = {
        {"below the inputs", {200, 100, 1600, 600}, 300, {0, 300, 560, 480}},
        {"shortened at the bottom", {200, 100, 1600, 900}, 700, {0, 700, 560, 380}},
        {"never shorter than 200", {200, 100, 1600, 960}, 1000, {0, 880, 560, 200}},
        {"inputs above its top: as before", {200, 100, 1600, 600}, 50, {0, 100, 560, 480}},
        {"room on the right: beside, not over", {100, 200, 700, 500}, 400, {800, 200, 560, 480}},
    };
    for (const auto& C : Covering)
        EXPECT_EQ(BesidePlace(C.Main, {560, 480}, 320, Area, C.CoverFrom), C.Expected) << C.Name;
    // An area that does not start at 0 (a second screen, a panel on top).
    EXPECT_EQ(BesidePlace({2000, 50, 700, 500}, {560, 480}, 320, {1920, 30, 1920, 1050}),
              QRect(2700, 50, 560, 480));
}

class WindowsTest : public MainFormTest {
protected:
    // The form has to be active before a test starts, since focus and key presses depend on it.
    // The help file is kept outside the form, so a changed value would carry over into later tests
    // unless it is put back.
    void SetUp() override {
        Open();
        Form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
        SavedHelpFile = Application::HelpFile;
    }
    void TearDown() override {
        Application::HelpFile = SavedHelpFile;
        MainFormTest::TearDown();
    }
    // Opens the window through its menu action, as a user would. The checks are EXPECT because
    // ASSERT cannot be used in a function that returns a value; the result may be null, so callers
    // assert it before using it.
    TLastRequestForm* OpenLastRequest() {
        Find<QAction>("LastRequest1")->trigger();
        auto* Window = Form->findChild<TLastRequestForm*>();
        EXPECT_NE(Window, nullptr);
        if (Window) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(Window));
        }
        return Window;
    }
    // Looked up afresh on each call, null when there is no viewer: a closed viewer is destroyed,
    // and a kept plain pointer would dangle.
    THelpViewer* Viewer() const { return Form->findChild<THelpViewer*>(); }
    std::string SavedHelpFile;
};

TEST_F(WindowsTest, TheLastRequestAndHelpWindowsAreFramesNamedByTheirTitles) {
    TLastRequestForm* Last = OpenLastRequest();
    ASSERT_NE(Last, nullptr);
    QTest::keyClick(Last, Qt::Key_F1);
    THelpViewer* Help = Viewer();
    ASSERT_NE(Help, nullptr);
    for (QWidget* Window : {static_cast<QWidget*>(Last), static_cast<QWidget*>(Help)}) {
        QAccessibleInterface* I = QAccessible::queryAccessibleInterface(Window);
        ASSERT_NE(I, nullptr);
        EXPECT_EQ(I->role(), QAccessible::Window) << Window->objectName().toStdString();
        EXPECT_EQ(I->text(QAccessible::Name), Window->windowTitle());
        EXPECT_FALSE(Window->windowTitle().isEmpty());
    }
    Help->close();
}

TEST_F(WindowsTest, EscAndCtrlWCloseTheWindowsBesideTheMainOne) {
    struct CloseCase {
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
    };
    const CloseCase Keys[] = {{Qt::Key_Escape, Qt::NoModifier}, {Qt::Key_W, Qt::ControlModifier}};
    for (const CloseCase& K : Keys) {
        TLastRequestForm* Last = OpenLastRequest();
        ASSERT_NE(Last, nullptr);
        Last->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Last));
        // The key goes to the focused child rather than to the window, so this also shows that no
        // child swallows it. The wait for activation above ensures there is a focused widget.
        QTest::keyClick(QApplication::focusWidget(), K.Key, K.Modifiers);
        EXPECT_FALSE(Last->isVisible()) << K.Key;

        ShowHelpContents(Form.get());
        // QPointer turns null when the viewer is destroyed, so the check after closing can accept
        // either a hidden or a deleted viewer.
        QPointer<THelpViewer> Help = Viewer();
        ASSERT_FALSE(Help.isNull());
        Help->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Help));
        QTest::keyClick(QApplication::focusWidget(), K.Key, K.Modifiers);
        EXPECT_TRUE(QTest::qWaitFor([&] { return Help.isNull() || !Help->isVisible(); }));
        // The main window stays open.
        EXPECT_TRUE(Form->isVisible());
    }
}

TEST_F(WindowsTest, EachOpensBesideTheMainWindowAndKeepsItsSize) {
    const QRect Area = Form->screen()->availableGeometry();
    TLastRequestForm* Last = OpenLastRequest();
    ASSERT_NE(Last, nullptr);
    // Beside the main window, or over its panes where the screen has no
    // room: never over the inputs.
    auto* Inputs = Find<QWidget>("Panel1");
    // The global y just below the input panel, the first row a covering window may use.
    const int InputsEnd = Inputs->mapToGlobal(QPoint(0, Inputs->height())).y();
    EXPECT_EQ(
        Last->frameGeometry(),
        BesidePlace(Form->frameGeometry(), Last->frameGeometry().size(), 320, Area, InputsEnd));
    EXPECT_TRUE(Area.contains(Last->frameGeometry()));
    if (Last->frameGeometry().intersects(Form->frameGeometry())) {
        EXPECT_GE(Last->frameGeometry().top(), InputsEnd);
    }
    // Sized by the user, closed and opened again: the size stays.
    const QSize Sized = Last->size() - QSize(40, 30);
    Last->resize(Sized);
    Last->close();
    OpenLastRequest();
    // Last is still valid here: closing this window hides it, and the action shows the same one
    // again.
    EXPECT_EQ(Last->size(), Sized);

    ShowHelpContents(Form.get());
    QPointer<THelpViewer> Help = Viewer();
    ASSERT_FALSE(Help.isNull());
    EXPECT_TRUE(Area.contains(Help->frameGeometry()));
    const QSize HelpSize = Help->size() - QSize(30, 20);
    Help->resize(HelpSize);
    Help->close();
    // Waits until the viewer is really gone, so the next call has to build a new one and the size
    // must have been remembered outside it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Help.isNull(); }));
    ShowHelpContents(Form.get());
    ASSERT_NE(Viewer(), nullptr);
    EXPECT_EQ(Viewer()->size().height(), HelpSize.height());
    Viewer()->close();
}

TEST_F(WindowsTest, TabLeavesTheTimelineAndGoesRoundTheLastRequestWindow) {
    TLastRequestForm* Last = OpenLastRequest();
    ASSERT_NE(Last, nullptr);
    Last->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Last));
    // Handle 0 of a QSplitter is always hidden; handle 1 is the first that can be reached.
    QWidget* Handle = Last->Splitter1->handle(1);
    // Before any request there is no TLS part to reach.
    const std::vector<QWidget*> Order = {Last->cbControlBytes, Last->cbSecrets,
                                         Last->reSent,         Handle,
                                         Last->Waterfall,      Last->tvTimeline};
    Last->cbControlBytes->setFocus();
    for (std::size_t I = 1; I <= Order.size(); ++I) {
        // Sent to whatever holds the focus now, so a widget that kept Tab for itself, as item
        // views do by default to move between cells, would stop the round here.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), Order[I % Order.size()]) << "Tab " << I;
    }
    // Backwards from the table, where a trap is likeliest: one step to the waterfall, a second to
    // the splitter handle.
    Last->tvTimeline->setFocus();
    QTest::keyClick(Last->tvTimeline, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), Last->Waterfall);
    QTest::keyClick(Last->Waterfall, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), Handle);
}
