// The hyperlink label, driven through its window as a user drives it: the
// mouse events go through Qt's window system layer, so the implicit mouse
// grab, enter and leave and the context menu trigger are Qt's own.
#include "app/CvURLLabel.h"

#include "platform/forms/Forms.h"
#include "platform/rtl/SysUtils.h"
#include "tests/support/ErrorBoxCapture.h"
#include "tests/support/UrlCatcher.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QTest>
#include <QUrl>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

using ombrel::test::ErrorBoxCapture;
using ombrel::test::UrlCatcher;

namespace {

// The text colour of a new label at rest, and below it the colour it takes while the left button
// holds it.
const QColor kBlue(0, 0, 255);
const QColor kPurple(128, 0, 128);

// Shows one label in a real window and records both outcomes of a click: OnClick calls go to
// Events, opened addresses to Catcher. Tests compare the two lists whole, so an extra click or a
// second opening fails as surely as a missing one.
class CvURLLabelTest : public ::testing::Test {
protected:
    void SetUp() override {
        Host = std::make_unique<QWidget>();
        Host->setObjectName("Host");
        Host->resize(320, 120);
        // Host is the parent and deletes the label; the Label member only points at it.
        Label = new TCvURLLabel(Host.get());
        Label->setObjectName("CvURLLabel1");
        Label->move(40, 40);
        Label->SetCaption("ombrel@corvane.example");
        Label->URLTarget = "mailto:ombrel@corvane.example";
        // Some tests replace this handler with their own. The sender check makes a click reported
        // for another object show up as a different text in Events.
        Label->OnClick = [this](TObject* Sender) {
            Events.push_back(Sender == Label ? "click" : "click from another sender");
        };
        Host->show();
        // The mouse events are sent to the native window, so it must be on screen before a test
        // starts. A failed assertion here skips the test body.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Host.get()));
    }

    // The native window exists once Host has been shown, so this is for use after SetUp.
    QWindow* Window() const { return Host->windowHandle(); }
    // A point of the label (or, with an offset, near it) in window coordinates.
    QPoint OnLabel() const { return Label->mapTo(Host.get(), Label->rect().center()); }
    // Far enough below the centre to leave a one-line label, yet still inside the 120 pixel high
    // host, so the event reaches the same window.
    QPoint OffLabel() const { return OnLabel() + QPoint(0, 50); }

    // Sends the event at window level and then runs the event loop, so that whatever the label
    // queued in response has happened before the caller checks it.
    void Press(Qt::MouseButton Button, QPoint At) {
        QTest::mousePress(Window(), Button, {}, At);
        QCoreApplication::processEvents();
    }
    void Release(Qt::MouseButton Button, QPoint At) {
        QTest::mouseRelease(Window(), Button, {}, At);
        QCoreApplication::processEvents();
    }
    void MoveTo(QPoint At) {
        QTest::mouseMove(Window(), At);
        QCoreApplication::processEvents();
    }

    // Plays a gesture through the window system layer on the simulated mouse
    // clock, each event 1 ms after the one before, so that a press soon after
    // a release is the second press of a double-click, as the user's would
    // be. P and R: left press and release on the label; p and r: off it;
    // "-": a pause longer than any double-click interval.
    void Play(std::string_view Gesture) {
        for (char Step : Gesture) {
            if (Step == '-') {
                // Only the simulated timestamp moves on; the test does not wait.
                QTest::lastMouseTimestamp += 10 * QTest::mouseDoubleClickInterval;
                continue;
            }
            // Capitals are on the label, and P in either case is a press: "PrPR" is a press on the
            // label, a release off it, then a full click on it.
            const bool Down = Step == 'P' || Step == 'p';
            const QPoint At = (Step == 'P' || Step == 'R') ? OnLabel() : OffLabel();
            QTest::lastMouseTimestamp += 1;
            // Qt wants the buttons held after the event, so the flag is set for a press and
            // cleared for a release before the event is sent. The state is QTest's own, which
            // keeps it in step with Press and Release.
            QTestPrivate::qtestMouseButtons.setFlag(Qt::LeftButton, Down);
            qt_handleMouseEvent(Window(), At, Window()->mapToGlobal(At),
                                QTestPrivate::qtestMouseButtons, Qt::LeftButton,
                                Down ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, {},
                                QTest::lastMouseTimestamp);
            QCoreApplication::processEvents();
            // Sampled here because the next step is usually the release, which puts the old colour
            // back.
            if (Step == 'P') Colours.push_back(Label->FontColor());
        }
        // A closing pause, so that the first press of a following Play cannot pair up with the
        // last one of this gesture.
        QTest::lastMouseTimestamp += 10 * QTest::mouseDoubleClickInterval;
    }

    std::unique_ptr<QWidget> Host;
    TCvURLLabel* Label = nullptr;
    // Every scheme a label meets.
    UrlCatcher Catcher{{"http", "https", "mailto", "file", "ftp"}};
    // One entry for each OnClick call, in order; its text depends on the handler installed.
    std::vector<std::string> Events;
    // The text colour while each press of Play on the label was held.
    std::vector<QColor> Colours;
};

// Uses a label of its own, because SetUp has already given the fixture's label another caption and
// target.
TEST_F(CvURLLabelTest, NewLabelLooksLikeALinkToItsOwnAddress) {
    TCvURLLabel Fresh;
    EXPECT_EQ(Fresh.Caption(), kURLLabelDefaultAddress);
    EXPECT_EQ(Fresh.URLTarget, kURLLabelDefaultAddress);
    EXPECT_EQ(Fresh.FontColor(), kBlue);
    EXPECT_TRUE(Fresh.font().underline());
    EXPECT_TRUE(Fresh.StaticUnderline());
    EXPECT_EQ(Fresh.ClickedColor, kPurple);
    EXPECT_EQ(Fresh.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_FALSE(Fresh.autoFillBackground());
    ASSERT_EQ(Fresh.PopupMenu()->actions().size(), 1);
    EXPECT_EQ(Fresh.PopupMenu()->actions()[0]->text(), "Copy");
}

// The setter can be called but has no effect on what is read: the text before and after the write
// must be the same.
TEST_F(CvURLLabelTest, AuthorReadsTheComponentsOwnCreditWhateverIsWritten) {
    const std::string Credit = Label->Author();
    EXPECT_NE(Credit.find("2026"), std::string::npos) << Credit;
    Label->SetAuthor("someone else");
    EXPECT_EQ(Label->Author(), Credit);
}

TEST_F(CvURLLabelTest, CopyFromTheContextMenuPutsTheBareCaptionOnTheClipboard) {
    // Older text is put there first, so a copy that did nothing cannot pass on what the clipboard
    // happened to hold.
    QGuiApplication::clipboard()->setText("something older");
    // Both halves of the right click are sent, since platforms differ in whether the press or the
    // release opens a context menu.
    Press(Qt::RightButton, OnLabel());
    Release(Qt::RightButton, OnLabel());

    QMenu* Menu = Label->PopupMenu();
    ASSERT_TRUE(Menu->isVisible());
    EXPECT_EQ(Label->FontColor(), kBlue) << "a right click changes no colour";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Menu));
    // value(0) gives a null pointer for an empty list, which the next line turns into a test
    // failure instead of an out-of-range access.
    QAction* Copy = Menu->actions().value(0);
    ASSERT_NE(Copy, nullptr);
    QTest::mouseClick(Menu, Qt::LeftButton, {}, Menu->actionGeometry(Copy).center());
    QCoreApplication::processEvents();

    EXPECT_FALSE(Menu->isVisible());
    // The expected text is the caption; the target would have "mailto:" in front.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "ombrel@corvane.example");
    EXPECT_TRUE(Catcher.Opened.empty());
    EXPECT_TRUE(Events.empty()) << "a right click is not a click";
}

// Opened lists the addresses expected at the catcher, empty where the target is blank.
struct ClickCase {
    const char* Name;
    const char* Target;
    std::vector<std::string> Opened;
};

// Deriving from the fixture gives the parameterised tests the same window, label and recorders.
class CvURLLabelClickTest : public CvURLLabelTest,
                            public ::testing::WithParamInterface<ClickCase> {};

TEST_P(CvURLLabelClickTest, ClickFiresTheEventThenOpensANonBlankTarget) {
    const ClickCase& Case = GetParam();
    Label->URLTarget = Case.Target;
    // The click event comes first, so it can still change what is opened.
    Label->OnClick = [this](TObject*) {
        // Writes down how many addresses were open at the moment of the event. "click, 0 opened"
        // therefore proves the order, which two separate lists could not.
        Events.push_back("click, " + std::to_string(Catcher.Opened.size()) + " opened");
    };

    Press(Qt::LeftButton, OnLabel());
    Release(Qt::LeftButton, OnLabel());

    EXPECT_EQ(Events, std::vector<std::string>{"click, 0 opened"});
    EXPECT_EQ(Catcher.Opened, Case.Opened);
}

// A target of spaces and tabs counts as blank and opens nothing, though the click event still
// fires. A blank inside an address is kept and arrives unchanged.
const ClickCase kClickCases[] = {
    {"MailTo", "mailto:ombrel@corvane.example", {"mailto:ombrel@corvane.example"}},
    {"WebPage", "http://www.corvane.example/ombrel.htm", {"http://www.corvane.example/ombrel.htm"}},
    {"BlankInside", "http://www.corvane.example/a b", {"http://www.corvane.example/a b"}},
    {"Empty", "", {}},
    {"BlanksOnly", " \t ", {}},
};

// The row's name becomes the end of the test's name. GoogleTest accepts only letters, digits and
// underscores there, and no name twice.
INSTANTIATE_TEST_SUITE_P(Targets, CvURLLabelClickTest, ::testing::ValuesIn(kClickCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(CvURLLabelTest, TextIsPurpleWhileTheLeftButtonIsDownAndBlueAfter) {
    Press(Qt::LeftButton, OnLabel());
    EXPECT_EQ(Label->FontColor(), kPurple);
    // The press alone must not open the target, because the user can still move away before
    // letting go.
    EXPECT_TRUE(Catcher.Opened.empty()) << "nothing opens before the release";

    Release(Qt::LeftButton, OnLabel());
    EXPECT_EQ(Label->FontColor(), kBlue);
    EXPECT_EQ(Catcher.Opened, std::vector<std::string>{"mailto:ombrel@corvane.example"});
}

// Qt's implicit grab sends the release to the label that took the press even though the pointer
// has left it. The label therefore has to look at the position to tell an abandoned press from a
// click.
TEST_F(CvURLLabelTest, ReleaseOutsideTheLabelRestoresTheColourAndOpensNothing) {
    Press(Qt::LeftButton, OnLabel());
    ASSERT_EQ(Label->FontColor(), kPurple);
    MoveTo(OffLabel());
    Release(Qt::LeftButton, OffLabel());

    EXPECT_EQ(Label->FontColor(), kBlue);
    EXPECT_TRUE(Catcher.Opened.empty());
    EXPECT_TRUE(Events.empty());
}

// Green stands for a colour set by the program. Going back to a fixed blue would pass the other
// tests and fail here.
TEST_F(CvURLLabelTest, TheColourRestoredIsTheOneBeforeThePress) {
    Label->SetFontColor(QColor(0, 128, 0));
    Press(Qt::LeftButton, OnLabel());
    EXPECT_EQ(Label->FontColor(), kPurple);
    Release(Qt::LeftButton, OnLabel());
    EXPECT_EQ(Label->FontColor(), QColor(0, 128, 0));
}

TEST_F(CvURLLabelTest, OtherButtonsChangeNoColourAndOpenNothing) {
    for (Qt::MouseButton Button : {Qt::MiddleButton, Qt::RightButton}) {
        Press(Button, OnLabel());
        EXPECT_EQ(Label->FontColor(), kBlue) << Button;
        Release(Button, OnLabel());
        EXPECT_EQ(Label->FontColor(), kBlue) << Button;
        // The right button has opened the context menu; it is closed so that it does not stay up
        // beyond this round. For the middle button this changes nothing.
        Label->PopupMenu()->hide();
    }
    EXPECT_TRUE(Catcher.Opened.empty());
    EXPECT_TRUE(Events.empty());
}

TEST_F(CvURLLabelTest, StaticUnderlineKeepsTheUnderlineWhenThePointerComesAndGoes) {
    // Starting off the label makes the next move a real entry, wherever the pointer was left
    // before.
    MoveTo(OffLabel());
    MoveTo(OnLabel());
    // Confirms that Qt saw the pointer arrive; without it the underline check could pass with no
    // enter event at all.
    ASSERT_TRUE(Label->underMouse());
    EXPECT_TRUE(Label->font().underline());
    MoveTo(OffLabel());
    ASSERT_FALSE(Label->underMouse());
    EXPECT_TRUE(Label->font().underline());
}

TEST_F(CvURLLabelTest, WithoutStaticUnderlineTheTextIsUnderlinedOnlyUnderThePointer) {
    MoveTo(OffLabel());
    // Takes effect at once: with the pointer away, the underline must go without waiting for a
    // leave event.
    Label->SetStaticUnderline(false);
    EXPECT_FALSE(Label->font().underline()) << "the constructor's underline is removed";

    MoveTo(OnLabel());
    ASSERT_TRUE(Label->underMouse());
    EXPECT_TRUE(Label->font().underline());
    MoveTo(OffLabel());
    EXPECT_FALSE(Label->font().underline());

    // The pointer is still off the label, so this underline comes from the setting and not from
    // hovering.
    Label->SetStaticUnderline(true);
    EXPECT_TRUE(Label->font().underline());
}

// The handler's exception must be caught before it leaves the label's event handling, as Qt does
// not support exceptions passing through its event loop. It ends up as an error box, whose text
// the capture collects, and the target stays closed.
TEST_F(CvURLLabelTest, AFailingClickEventIsReportedAndTheLabelStaysUsable) {
    ErrorBoxCapture Shown;
    Label->OnClick = [](TObject*) { throw Exception("The click went wrong"); };

    Press(Qt::LeftButton, OnLabel());
    Release(Qt::LeftButton, OnLabel());

    EXPECT_EQ(Shown.Texts, std::vector<std::string>{"The click went wrong"});
    EXPECT_TRUE(Catcher.Opened.empty()) << "the target is not opened after a failed event";
    // The failed event must not leave the label in its clicked colour.
    EXPECT_EQ(Label->FontColor(), kBlue);
}

// Compares pictures, so it holds for any kind of focus mark. The third picture must equal the
// first, which shows that the difference came from the focus and not from drawing that varies
// between grabs.
TEST_F(CvURLLabelTest, TheFocusIsShownOnTheLabel) {
    Label->clearFocus();
    const QImage Unfocused = Label->grab().toImage();
    Label->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(Label->hasFocus());
    const QImage Focused = Label->grab().toImage();
    EXPECT_NE(Focused, Unfocused) << "nothing marks the focused link";
    Label->clearFocus();
    EXPECT_EQ(Label->grab().toImage(), Unfocused);
}

TEST_F(CvURLLabelTest, EnterOrSpaceIsAClickAndAFailingEventIsReported) {
    Label->setFocus(Qt::TabFocusReason);
    QTest::keyClick(Label, Qt::Key_Space);
    EXPECT_EQ(Events, std::vector<std::string>{"click"});
    EXPECT_EQ(Catcher.Opened, std::vector<std::string>{"mailto:ombrel@corvane.example"});

    // Held down, the key opens the target once.
    QTest::keyPress(Label, Qt::Key_Return);
    // The repeat is built by hand with its auto-repeat flag, the last argument, set to true; that
    // flag is what tells it from a second press.
    QKeyEvent Repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
    QCoreApplication::sendEvent(Label, &Repeat);
    QTest::keyRelease(Label, Qt::Key_Return);
    // Space opened the target once and the first Return press once more, which makes 2; a repeat
    // taken for a press would make 3.
    EXPECT_EQ(Catcher.Opened.size(), 2u) << "one for each press, none for the repeat";

    ErrorBoxCapture Shown;
    Label->OnClick = [](TObject*) { throw Exception("The click went wrong"); };
    QTest::keyClick(Label, Qt::Key_Return);
    EXPECT_EQ(Shown.Texts, std::vector<std::string>{"The click went wrong"});
    // Still 2, because the failing handler keeps the target from being opened, as it does for a
    // mouse click.
    EXPECT_EQ(Catcher.Opened.size(), 2u);
}

struct GestureCase {
    const char* Name;
    const char* Gesture; // as Play takes it
    std::size_t Clicks;  // click events, each opening the target once
};

// Within a gesture, events are 1 ms apart: in "PRPR" the second press comes 2 ms after the first
// and so makes a double-click. A "-" between the pairs makes them two clicks. In "PRPr" the first
// pair has already clicked, so the release off the label adds nothing.
const GestureCase kGestureCases[] = {
    {"DoubleClick", "PRPR", 1},
    {"DoubleClickThenLaterAClick", "PRPR-PR", 2},
    {"TwoDoubleClicks", "PRPR-PRPR", 2},
    {"TwoClicksApart", "PR-PR", 2},
    {"DoubleClickEndingOffTheLabel", "PRPr", 1},
    // A first press released off the label opened nothing, so the second
    // press of the pair is the one click.
    {"DoubleClickStartingOffTheLabel", "PrPR", 1},
    {"OnlyTheSecondPressOnTheLabel", "prPR", 1},
};

// The fixture again, this time with a gesture for each test.
class CvURLLabelGestureTest : public CvURLLabelTest,
                              public ::testing::WithParamInterface<GestureCase> {};

TEST_P(CvURLLabelGestureTest, EachClickOpensTheTargetOnceADoubleClickIsOneClick) {
    const GestureCase& Case = GetParam();
    Play(Case.Gesture);

    // The parentheses pick the vector constructor that takes a count: 2 gives {"click", "click"}.
    EXPECT_EQ(Events, std::vector<std::string>(Case.Clicks, "click"));
    EXPECT_EQ(Catcher.Opened,
              std::vector<std::string>(Case.Clicks, "mailto:ombrel@corvane.example"));
    // Every press on the label shows the clicked colour; the release brings
    // back blue.
    for (std::size_t I = 0; I < Colours.size(); ++I)
        EXPECT_EQ(Colours[I], kPurple) << "press " << I + 1;
    EXPECT_EQ(Label->FontColor(), kBlue);
}

INSTANTIATE_TEST_SUITE_P(Gestures, CvURLLabelGestureTest, ::testing::ValuesIn(kGestureCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Checks the simulation itself. If Play's timing stopped producing double-clicks, the gesture
// cases would go on running but test plain clicks.
TEST_F(CvURLLabelTest, TheSimulatedDoubleClickIsOneForQt) {
    // The gesture test relies on Play's quick second press being a double-click.
    struct Probe : QObject {
        int DoubleClicks = 0;
        // Returning false lets the event go on to the label, so the probe counts without changing
        // what happens.
        bool eventFilter(QObject*, QEvent* E) override {
            if (E->type() == QEvent::MouseButtonDblClick) ++DoubleClicks;
            return false;
        }
    } Seen;
    Label->installEventFilter(&Seen);
    Play("PRPR");
    EXPECT_EQ(Seen.DoubleClicks, 1);
    Play("PR-PR");
    // The count stays at 1: the pause inside this gesture keeps its presses apart, and the pause
    // that ends the first Play keeps the two gestures apart.
    EXPECT_EQ(Seen.DoubleClicks, 1);
}

struct CaptionCase {
    const char* Name;
    const char* Caption;
};

// The captions with tags are ones a QLabel left to detect the format would draw as rich text. The
// address is the ordinary case.
const CaptionCase kCaptionCases[] = {
    {"Bold", "<b>ombrel</b>"},
    {"Link", "<a href=\"http://elsewhere.example/\">ombrel</a>"},
    {"Image", "<img src=\"file:///nonexistent/ombrel.png\">"},
    {"Entity", "x &lt; y"},
    {"TagAmongText", "a <i>b</i> c"},
    {"Address", "ombrel@corvane.example"},
};

class CvURLLabelCaptionTest : public CvURLLabelTest,
                              public ::testing::WithParamInterface<CaptionCase> {};

// Checks the caption three ways: as read back, as announced to a screen reader and, through its
// size, as drawn.
TEST_P(CvURLLabelCaptionTest, TheCaptionIsShownAsPlainText) {
    const std::string Caption = GetParam().Caption;
    Label->SetCaption(Caption);
    EXPECT_EQ(Label->Caption(), Caption);

    // What a screen reader announces is what the label shows.
    QAccessibleInterface* Accessible = QAccessible::queryAccessibleInterface(Label);
    ASSERT_NE(Accessible, nullptr);
    EXPECT_EQ(Accessible->text(QAccessible::Name).toStdString(), Caption);

    // It takes the room of the same text in a plain-text label of its font.
    QLabel Plain;
    Plain.setTextFormat(Qt::PlainText);
    Plain.setFont(Label->font());
    Plain.setText(QString::fromStdString(Caption));
    // Drawn as markup, "<b>ombrel</b>" would need room for six letters instead of thirteen
    // characters. The font is copied to the comparison label first, so that only the text
    // treatment can make the sizes differ.
    EXPECT_EQ(Label->sizeHint(), Plain.sizeHint());
}

INSTANTIATE_TEST_SUITE_P(Captions, CvURLLabelCaptionTest, ::testing::ValuesIn(kCaptionCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
