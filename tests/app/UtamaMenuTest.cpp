// The main window's menu commands: Exit, the settings dialog, the help page,
// the web and e-mail links and the About box.
#include "tests/app/UtamaTest.h"

#include "app/CvURLLabel.h"
#include "app/Help.h"
#include "app/uAbout.h"
#include "app/uSettings.h"
#include "tests/support/UrlCatcher.h"

#include <QAction>
#include <QApplication>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>

using ombrel::test::UrlCatcher;

TEST_F(MainFormTest, HelpLinksOpenTheAuthorsAndMakersAddresses) {
    Open();
    const struct {
        const char* Item;
        std::string Address;
    } Cases[] = {{"ContactAuthor1", "mailto:ombrel@corvane.example"},
                 {"CorvaneHomePage1", kMakerHomePage},
                 {"CorvaneOmbrelHomePage1", kProductHomePage}};
    for (const auto& C : Cases) {
        // A new catcher for each row starts with nothing opened, so comparing its whole list with
        // one address fails when the item opens nothing, the wrong address or the same one twice.
        UrlCatcher Catcher;
        Find<QAction>(C.Item)->trigger();
        EXPECT_EQ(Catcher.Opened, std::vector<std::string>{C.Address}) << C.Item;
    }
    // The product's page lies directly under the maker's site root.
    const QUrl Product(QString::fromLatin1(kProductHomePage));
    EXPECT_EQ(Product.path().toStdString(), "/ombrel.htm");
    // The host is taken from the maker's own address, so the two links must name the same site
    // wherever that is.
    EXPECT_EQ(Product.host(), QUrl(QString::fromLatin1(kMakerHomePage)).host());
    EXPECT_TRUE(ErrorBox.Texts.empty());
}

// Without a mail program or a browser (no handler, and the offscreen
// platform starts none), each link says so on the status line, from the menu
// and from the About box alike.
TEST_F(MainFormTest, ALinkThatNoProgramCanOpenSaysSo) {
    Open();
    const struct {
        const char* Item;
        std::string Status;
    } Cases[] = {
        {"ContactAuthor1", "No mail program could be started for ombrel@corvane.example"},
        {"CorvaneHomePage1", std::string("No browser could be started for ") + kMakerHomePage},
        {"CorvaneOmbrelHomePage1",
         std::string("No browser could be started for ") + kProductHomePage},
    };
    for (const auto& C : Cases) {
        // A known text goes in before each trigger: an item that reports nothing leaves "before"
        // on the line and fails, instead of passing on an older message.
        Find<QStatusBar>("sbStatus")->showMessage(QStringLiteral("before"));
        Find<QAction>(C.Item)->trigger();
        EXPECT_EQ(StatusText(), C.Status) << C.Item;
    }
    Find<QStatusBar>("sbStatus")->showMessage(QStringLiteral("before"));
    // The timer has to be set before About1 is triggered, since the trigger returns only after the
    // modal box has closed. The shot fires inside the box's own event loop, where the box is the
    // active modal widget.
    QTimer::singleShot(0, Form.get(), [&] {
        auto* Box = qobject_cast<TAboutForm*>(QApplication::activeModalWidget());
        ASSERT_NE(Box, nullptr);
        Box->CvURLLabel1->Activate();
        Box->btnOK->click();
    });
    Find<QAction>("About1")->trigger();
    EXPECT_EQ(StatusText(), "No mail program could be started for ombrel@corvane.example");
    EXPECT_TRUE(ErrorBox.Texts.empty());
}

// The values are typed from a timer shot that runs while the dialog is open; the client, the
// window's children and the settings file are looked at once the trigger has returned.
TEST_F(MainFormTest, SettingsDialogAppliesToTheClientAndIsFreed) {
    Open();
    bool Shown = false;
    QTimer::singleShot(0, Form.get(), [&] {
        auto* Dialog = qobject_cast<TSettingsForm*>(QApplication::activeModalWidget());
        ASSERT_NE(Dialog, nullptr);
        Shown = Dialog->parent() == Form.get();
        // The host is given with a port of its own that differs from the port field: "proxy:8080"
        // with "3128" must end as host "proxy" and port 3128, so the field's number wins.
        Dialog->eHost->setText(QStringLiteral("proxy:8080"));
        Dialog->ePort->setText(QStringLiteral("3128"));
        // A leading $ marks a hexadecimal number: 1F90 is 4096 + 3840 + 144 = 8080, the port
        // expected of the client below.
        Dialog->eHTTPPort->setText(QStringLiteral("$1F90"));
        Dialog->btnOK->click();
    });
    Find<QAction>("Settings1")->trigger();

    EXPECT_TRUE(Shown);
    EXPECT_EQ(Form->HttpClient().GetProxy().str(), "proxy");
    EXPECT_EQ(Form->HttpClient().GetProxyPort(), 3128);
    EXPECT_EQ(Form->HttpClient().GetPort(), 8080);
    // This shows that the dialog is gone only because Shown has proved it a child of the window; a
    // dialog without that parent would never be in the list.
    EXPECT_TRUE(Form->findChildren<TSettingsForm*>().isEmpty());
    EXPECT_TRUE(ErrorBox.Texts.empty());

    // They reach the file at close.
    Form->close();
    const std::vector<std::string> Lines = IniLines();
    // Whole lines are compared, so the port typed as $1F90 must be written in decimal.
    for (const char* Line : {"ProxyHost=proxy", "ProxyPort=3128", "HTTPPort=8080"})
        EXPECT_NE(std::find(Lines.begin(), Lines.end(), Line), Lines.end()) << Line;
}

TEST_F(MainFormTest, AboutBoxIsShownModallyAndFreed) {
    Open();
    bool Shown = false;
    QTimer::singleShot(0, Form.get(), [&] {
        auto* Box = qobject_cast<TAboutForm*>(QApplication::activeModalWidget());
        ASSERT_NE(Box, nullptr);
        // The parent is noted while the box is open, since the search among the window's children
        // at the end relies on it.
        Shown = Box->parent() == Form.get();
        // Enter closes it: the focus starts on OK.
        EXPECT_EQ(Box->focusWidget(), Box->btnOK);
        Box->btnOK->click();
    });
    Find<QAction>("About1")->trigger();
    EXPECT_TRUE(Shown);
    EXPECT_TRUE(Form->findChildren<TAboutForm*>().isEmpty());
}

TEST_F(MainFormTest, ContentShowsTheHelpViewer) {
    Open();
    // No timer is needed here: the trigger returns with the viewer still open, unlike the modal
    // boxes.
    Find<QAction>("Content1")->trigger();
    auto* Viewer = Form->findChild<THelpViewer*>();
    ASSERT_NE(Viewer, nullptr);
    EXPECT_TRUE(Viewer->isVisible());
    Viewer->close();
}

TEST_F(MainFormTest, ExitClosesTheWindowAndSaves) {
    Open();
    // A text set just before Exit can be in the file only if this exit saved it.
    QueryEdit()->setText(QStringLiteral("by exit"));
    Find<QAction>("Exit1")->trigger();
    EXPECT_FALSE(Form->isVisible());
    const std::vector<std::string> Lines = IniLines();
    EXPECT_NE(std::find(Lines.begin(), Lines.end(), "QueryString=by exit"), Lines.end())
        << ReadIni();
}
