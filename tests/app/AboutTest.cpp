// The About box: its texts, its two hyperlink labels and its OK button.
#include "app/uAbout.h"

#include "app/CvURLLabel.h"
#include "app/Help.h"
#include "tests/support/UrlCatcher.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <string>
#include <vector>

using ombrel::test::UrlCatcher;

namespace {

std::vector<std::string> LabelTexts(const QWidget& Form) {
    std::vector<std::string> Texts;
    for (const QLabel* Label : Form.findChildren<QLabel*>()) {
        if (!Label->text().isEmpty()) Texts.push_back(Label->text().toStdString());
    }
    return Texts;
}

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
         {"Corvane Ombrel", "HTTP experiment program.", "Version: 1.10", "E-mail:", "Home Page:"}) {
        EXPECT_TRUE(Contains(Texts, Expected)) << Expected;
    }
    EXPECT_TRUE(Contains(Texts, kAuthorName));
    EXPECT_TRUE(Contains(Texts, std::string(kMakerYear) + " " + kMakerName));

    auto* Product = Form.findChild<QLabel*>("lblProduct");
    ASSERT_NE(Product, nullptr);
    EXPECT_EQ(Product->text(), "Corvane Ombrel");
    EXPECT_TRUE(Product->font().italic());
    EXPECT_EQ(Product->font().pixelSize(), 21);
    EXPECT_EQ(Product->font().family(), "Times New Roman");
}

TEST(AboutTest, ShowsTheProgramsIconAt32Pixels) {
    TAboutForm Form;
    auto* Image = Form.findChild<QLabel*>("Image1");
    ASSERT_NE(Image, nullptr);
    const QPixmap Icon = Image->pixmap();
    ASSERT_FALSE(Icon.isNull()) << "the icon resource is not linked into the program";
    // 32 pixels of the layout; a scaled screen gets more device pixels.
    EXPECT_EQ(Icon.deviceIndependentSize().toSize(), QSize(32, 32));
    EXPECT_FALSE(Form.windowIcon().isNull());
}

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
        QTest::mouseClick(Form.windowHandle(), Qt::LeftButton, {}, At);
        QCoreApplication::processEvents();
        ASSERT_FALSE(Catcher.Opened.empty()) << Case.Name;
        EXPECT_EQ(Catcher.Opened.back(), Case.Target) << Case.Name;
    }
    EXPECT_EQ(Catcher.Opened.size(), 2u);
}

TEST(AboutTest, OKClosesTheModalBox) {
    TAboutForm Form;
    bool Clicked = false;
    QTimer::singleShot(0, &Form, [&] {
        auto* OK = Form.findChild<QPushButton*>("btnOK");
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
