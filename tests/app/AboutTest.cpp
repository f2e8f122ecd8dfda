// The About box: its texts, its two hyperlink labels and its OK button.
#include "app/uAbout.h"

#include "app/CvURLLabel.h"
#include "app/Help.h"
#include "tests/support/UrlCatcher.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <string>
#include <vector>

using ombrel::test::UrlCatcher;

namespace {

// Builds the real About box afresh in each test and examines it from outside: child widgets are
// found by object name, their texts and properties are compared, and mouse and key events are sent
// to them. LabelTexts and Contains serve the text checks. The link tests create a UrlCatcher
// before anything is activated, then read the opened addresses from its Opened list once pending
// events have run. The tests share no state, so they can run in any order.
std::vector<std::string> LabelTexts(const QWidget& Form) {
    std::vector<std::string> Texts;
    for (const QLabel* Label : Form.findChildren<QLabel*>()) {
        if (!Label->text().isEmpty()) Texts.push_back(Label->text().toStdString());
    }
    return Texts;
}

// Matches substrings, so a label may hold more than Part. "Corvane Ombrel" is therefore also found
// inside the User-Agent text, which is why the product label gets an exact comparison of its own.
bool Contains(const std::vector<std::string>& Texts, const std::string& Part) {
    for (const std::string& Text : Texts) {
        if (Text.find(Part) != std::string::npos) return true;
    }
    return false;
}

TEST(AboutTest, ShowsTheProgramsNameVersionAuthorAndMaker) {
    TAboutForm Form;
    EXPECT_EQ(Form.windowTitle(), "About Corvane Ombrel");
    EXPECT_EQ(Form.minimumSize(), Form.maximumSize()) << "the box is not resizable";

    const std::vector<std::string> Texts = LabelTexts(Form);
    for (const char* Expected :
         {"Corvane Ombrel", "HTTP experiment program.", "Version: 1.10",
          "E-mail:", "Home Page:", "Requests send User-Agent:\nCorvane Ombrel/1.00.win32"}) {
        EXPECT_TRUE(Contains(Texts, Expected)) << Expected;
    }
    EXPECT_TRUE(Contains(Texts, kAuthorName));
    EXPECT_TRUE(Contains(Texts, std::string(kMakerYear) + " " + kMakerName));

    auto* Product = Form.findChild<QLabel*>("lblProduct");
    ASSERT_NE(Product, nullptr);
    EXPECT_EQ(Product->text(), "Corvane Ombrel");
    EXPECT_TRUE(Product->font().italic());
    // pixelSize() is -1 for a font sized in points, so this holds only while the size is set in
    // pixels. family() below gives the family asked for, so the test passes even where that font
    // is not installed.
    EXPECT_EQ(Product->font().pixelSize(), 21);
    EXPECT_EQ(Product->font().family(), "Times New Roman");
}

TEST(AboutTest, ShowsTheProgramsIconAt32Pixels) {
    TAboutForm Form;
    auto* Image = Form.findChild<QLabel*>("Image1");
    ASSERT_NE(Image, nullptr);
    // With a device pixel ratio of 2, a pixmap of 64 by 64 device pixels still measures 32 by 32
    // here.
    const QPixmap Icon = Image->pixmap();
    ASSERT_FALSE(Icon.isNull()) << "the icon resource is not linked into the program";
    // 32 pixels of the layout; a scaled screen gets more device pixels.
    EXPECT_EQ(Icon.deviceIndependentSize().toSize(), QSize(32, 32));
    EXPECT_FALSE(Form.windowIcon().isNull());
}

// Caption is what the label shows and Target what a click opens. They differ for the mail link,
// whose target has "mailto:" in front, and are the same for the home page.
struct LinkCase {
    const char* Name;
    std::string Caption;
    std::string Target;
};

TEST(AboutTest, LinksShowTheAddressesAndOpenTheirTargets) {
    const LinkCase Cases[] = {
        {"CvURLLabel1", kAuthorEMail, "mailto:ombrel@corvane.example"},
        {"CvURLLabel2", kMakerHomePage, kMakerHomePage},
    };
    TAboutForm Form;
    Form.show();
    // The click below needs a native window and final label positions, so the box must be on
    // screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
    UrlCatcher Catcher;
    for (const LinkCase& Case : Cases) {
        auto* Link = Form.findChild<TCvURLLabel*>(Case.Name);
        ASSERT_NE(Link, nullptr) << Case.Name;
        EXPECT_EQ(Link->Caption(), Case.Caption) << Case.Name;
        EXPECT_EQ(Link->URLTarget, Case.Target) << Case.Name;
        EXPECT_TRUE(Link->StaticUnderline()) << Case.Name;
        EXPECT_TRUE(Link->font().underline()) << Case.Name;
        EXPECT_EQ(Link->ClickedColor, QColor(128, 0, 128)) << Case.Name;

        // A user's click on the label, through the box's window.
        const QPoint At = Link->mapTo(&Form, Link->rect().center());
        // Sent to the window rather than the label, so Qt itself has to find the widget at that
        // point; a label covered by another widget would fail here.
        QTest::mouseClick(Form.windowHandle(), Qt::LeftButton, {}, At);
        QCoreApplication::processEvents();
        // back() on an empty list is undefined, so the test stops here if the first click opened
        // nothing.
        ASSERT_FALSE(Catcher.Opened.empty()) << Case.Name;
        EXPECT_EQ(Catcher.Opened.back(), Case.Target) << Case.Name;
    }
    // The list is not cleared between the clicks, so a size of 2 shows that neither click opened
    // its target twice.
    EXPECT_EQ(Catcher.Opened.size(), 2u);
}

// Tab goes round the two links and OK; Enter or Space on a link opens it as
// a click does, and a screen reader sees each as a link it can press.
TEST(AboutTest, TheLinksAreReachedByTabAndOpenedFromTheKeyboard) {
    TAboutForm Form;
    Form.show();
    Form.activateWindow();
    // A widget has keyboard focus only in the active window, and the focused state checked further
    // down depends on it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Form));
    auto* Mail = Form.findChild<TCvURLLabel*>("CvURLLabel1");
    auto* Home = Form.findChild<TCvURLLabel*>("CvURLLabel2");
    auto* OK = Form.findChild<QPushButton*>("btnOK");
    ASSERT_TRUE(Mail && Home && OK);

    // The Tab order, forward and back, from each control.
    struct TabCase {
        QWidget* From;
        Qt::KeyboardModifiers Modifiers;
        QWidget* To;
    };
    const TabCase Tabs[] = {
        {Mail, Qt::NoModifier, Home},  {Home, Qt::NoModifier, OK},
        {OK, Qt::NoModifier, Mail},    {Mail, Qt::ShiftModifier, OK},
        {OK, Qt::ShiftModifier, Home}, {Home, Qt::ShiftModifier, Mail},
    };
    for (const TabCase& T : Tabs) {
        // Each row sets its own starting point, so one wrong step does not spoil the rows after
        // it.
        T.From->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(Form.focusWidget(), T.From);
        QTest::keyClick(T.From, Qt::Key_Tab, T.Modifiers);
        EXPECT_EQ(Form.focusWidget(), T.To)
            << T.From->objectName().toStdString() << (T.Modifiers ? " Shift+Tab" : " Tab");
    }

    UrlCatcher Catcher;
    const std::string MailTo = AuthorMailTo();
    struct KeyCase {
        TCvURLLabel* Link;
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        std::string Opens; // empty: nothing
    };
    // Return and the keypad's Enter are different key codes, and Enter arrives with
    // KeypadModifier. That modifier must still open the link while Control must not, so a link
    // cannot simply refuse every modifier.
    const KeyCase Keys[] = {
        {Mail, Qt::Key_Return, Qt::NoModifier, MailTo},
        {Mail, Qt::Key_Enter, Qt::KeypadModifier, MailTo},
        {Home, Qt::Key_Space, Qt::NoModifier, kMakerHomePage},
        {Home, Qt::Key_Return, Qt::NoModifier, kMakerHomePage},
        {Home, Qt::Key_A, Qt::NoModifier, ""},
        {Home, Qt::Key_Return, Qt::ControlModifier, ""},
    };
    for (const KeyCase& K : Keys) {
        K.Link->setFocus(Qt::TabFocusReason);
        Catcher.Opened.clear();
        QTest::keyClick(K.Link, K.Key, K.Modifiers);
        QCoreApplication::processEvents();
        // An empty Opens becomes an empty list, not a list of one empty string. Comparing whole
        // lists also catches a key that opens its link twice.
        const std::vector<std::string> Expected =
            K.Opens.empty() ? std::vector<std::string>{} : std::vector<std::string>{K.Opens};
        EXPECT_EQ(Catcher.Opened, Expected) << K.Link->objectName().toStdString() << " " << K.Key;
        // A dialog passes a Return that its focused child ignores to the default button, which
        // would close the box.
        EXPECT_TRUE(Form.isVisible()) << "the key did not reach OK";
    }

    for (TCvURLLabel* Link : {Mail, Home}) {
        Link->setFocus(Qt::TabFocusReason);
        // Qt owns the interface and keeps it in its cache, so it is not deleted here.
        QAccessibleInterface* Accessible = QAccessible::queryAccessibleInterface(Link);
        ASSERT_NE(Accessible, nullptr);
        EXPECT_EQ(Accessible->role(), QAccessible::Link);
        EXPECT_EQ(Accessible->text(QAccessible::Name), Link->text());
        EXPECT_TRUE(Accessible->state().focusable);
        EXPECT_TRUE(Accessible->state().focused);
        ASSERT_NE(Accessible->actionInterface(), nullptr);
        EXPECT_TRUE(Accessible->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::pressAction()));
        Catcher.Opened.clear();
        Accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCoreApplication::processEvents();
        EXPECT_EQ(Catcher.Opened, std::vector<std::string>{Link->URLTarget});
    }

    // Enter on OK still closes the box.
    OK->setFocus(Qt::TabFocusReason);
    QTest::keyClick(OK, Qt::Key_Return);
    EXPECT_FALSE(Form.isVisible());
}

TEST(AboutTest, OKClosesTheModalBox) {
    TAboutForm Form;
    bool Clicked = false;
    // exec() blocks until the box closes, so the click is scheduled beforehand and runs once the
    // dialog's own event loop has started.
    QTimer::singleShot(0, &Form, [&] {
        auto* OK = Form.findChild<QPushButton*>("btnOK");
        // Without the button nothing would end exec(); done(-1) does, and the test then fails on
        // the result instead of hanging.
        if (!OK) return Form.done(-1);
        EXPECT_EQ(OK->text(), "&OK");
        Clicked = true;
        QTest::mouseClick(OK, Qt::LeftButton);
    });
    EXPECT_EQ(Form.exec(), QDialog::Accepted);
    EXPECT_TRUE(Clicked);
    EXPECT_FALSE(Form.isVisible());
}

} // namespace
