/*
 * Builds the About box once, in its constructor, at fixed pixel positions and without a layout.
 * Two helpers make the plain labels and the links; the constructor puts the product lines at the
 * top, the author's details in a sunken panel below them, and the User-Agent note beside the OK
 * button at the bottom. Later positions are read from widgets already placed, so the order of
 * creation matters. After that the box only waits for OK, a link or a window key.
 */
#include "app/uAbout.h"

#include "app/CvURLLabel.h"
#include "app/DialogLook.h"
#include "app/Help.h"
#include "app/WindowKeys.h"
#include "platform/forms/widgets/ConnectGuarded.h"

#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace {

constexpr int kFormWidth = 298;
constexpr int kFormHeight = 214;

// Parent owns the label. With no layout to size it, adjustSize fits it to its text in the font it
// has now, so a later change of font needs another call.
QLabel* MakeLabel(QWidget* Parent, const char* Name, const QString& Text, int Left, int Top) {
    auto* Label = new QLabel(Text, Parent);
    Label->setObjectName(QString::fromLatin1(Name));
    Label->move(Left, Top);
    Label->adjustSize();
    return Label;
}

// Caption is what the user reads and Target what the link opens: the e-mail link shows the bare
// address but holds the mailto form.
TCvURLLabel* MakeURLLabel(QWidget* Parent, const char* Name, const std::string& Caption,
                          const std::string& Target, int Left, int Top) {
    auto* Label = new TCvURLLabel(Parent);
    Label->setObjectName(QString::fromLatin1(Name));
    Label->move(Left, Top);
    Label->SetCaption(Caption);
    Label->URLTarget = Target;
    Label->ClickedColor = QColor(128, 0, 128);
    Label->SetStaticUnderline(true);
    return Label;
}

} // namespace

TAboutForm::TAboutForm(QWidget* AOwner) : QDialog(AOwner) {
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("About Corvane Ombrel"));
    setWindowIcon(ProgramIcon());
    // Set before any child exists: the labels inherit this font, and MakeLabel measures their text
    // with it.
    setFont(FormFont(8, FontUnit::Points));
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(kFormWidth, kFormHeight);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(12, 12, 32, 32);
    Image1->setPixmap(ProgramIcon().pixmap(32, 32));

    lblProduct = MakeLabel(this, "lblProduct", QStringLiteral("Corvane Ombrel"), 56, 6);
    QFont ProductFont(QStringLiteral("Times New Roman"));
    ProductFont.setStyleHint(QFont::Serif);
    ProductFont.setPixelSize(21);
    ProductFont.setItalic(true);
    lblProduct->setFont(ProductFont);
    // MakeLabel sized the label for the form's font; the larger italic one needs a new fit, or the
    // name could be cut off.
    lblProduct->adjustSize();
    lblDescription =
        MakeLabel(this, "lblDescription", QStringLiteral("HTTP experiment program."), 56, 34);
    lblVersion =
        MakeLabel(this, "lblVersion",
                  QStringLiteral("Version: %1").arg(QString::fromLatin1(kProgramVersion)), 56, 52);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    Panel1->setGeometry(8, 76, kFormWidth - 16, 94);

    lblAuthor =
        MakeLabel(Panel1, "lblAuthor",
                  QStringLiteral("Written by %1").arg(QString::fromLatin1(kAuthorName)), 10, 8);
    lblMaker = MakeLabel(Panel1, "lblMaker",
                         QStringLiteral("Copyright (c) %1 %2")
                             .arg(QString::fromLatin1(kMakerYear), QString::fromLatin1(kMakerName)),
                         10, 26);
    lblEMail = MakeLabel(Panel1, "lblEMail", QStringLiteral("E-mail:"), 10, 50);
    lblHomePage = MakeLabel(Panel1, "lblHomePage", QStringLiteral("Home Page:"), 10, 70);
    // The links start after the wider of the two captions, whatever the font.
    const int LinkLeft = 10 + std::max(lblEMail->width(), lblHomePage->width()) + 6;
    // Both captions must be made and sized before this. With captions 40 and 62 pixels wide, the
    // links start at 10 + 62 + 6 = 78, counted from the panel's left edge.
    CvURLLabel1 = MakeURLLabel(Panel1, "CvURLLabel1", kAuthorEMail, AuthorMailTo(), LinkLeft, 50);
    CvURLLabel2 = MakeURLLabel(Panel1, "CvURLLabel2", kMakerHomePage, kMakerHomePage, LinkLeft, 70);

    btnOK = new QPushButton(QStringLiteral("&OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    // Keeps 8 pixels to the right and bottom edges: left 298 - 8 - 75 = 215, top 214 - 8 - 25 =
    // 181.
    btnOK->setGeometry(kFormWidth - 8 - 75, kFormHeight - 8 - 25, 75, 25);
    btnOK->setDefault(true);
    ConnectGuarded(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(btnOK); });
    // The version the requests name is an older one: said here, so that a
    // server's log and this box do not seem to disagree.
    lblUserAgent = new QLabel(
        QStringLiteral("Requests send User-Agent:\n%1").arg(QString::fromLatin1(kUserAgent)), this);
    lblUserAgent->setObjectName(QStringLiteral("lblUserAgent"));
    // Needs the panel and the button in place. QRect's bottom() is the last row inside, 76 + 94 -
    // 1 = 169, so the note starts at 175 and is 35 high; its width of 215 - 16 = 199 leaves 8
    // pixels before the button.
    lblUserAgent->setGeometry(8, Panel1->geometry().bottom() + 6, btnOK->x() - 16,
                              kFormHeight - Panel1->geometry().bottom() - 10);
    lblUserAgent->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lblUserAgent->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Enter closes the box: the focus starts on OK, not on the first link.
    btnOK->setFocus(Qt::OtherFocusReason);

    // F1 for the help, Shift+F10 for a context menu; Esc closes it as a
    // dialog does.
    InstallWindowKeys(*this, {nullptr, false, true});
    CentreOnScreen(*this, size());
}

void TAboutForm::btnOKClick(QObject*) {
    accept();
}
