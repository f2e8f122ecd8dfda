#pragma once
// The About box: the program's name, version and its author's addresses.
#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;
class TCvURLLabel;

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* AOwner = nullptr);

    QLabel* Image1 = nullptr;
    QLabel* lblProduct = nullptr;
    QLabel* lblDescription = nullptr;
    QLabel* lblVersion = nullptr;
    // The User-Agent the requests send, which names an older version.
    QLabel* lblUserAgent = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* lblAuthor = nullptr;
    QLabel* lblMaker = nullptr;
    QLabel* lblEMail = nullptr;
    TCvURLLabel* CvURLLabel1 = nullptr;
    QLabel* lblHomePage = nullptr;
    TCvURLLabel* CvURLLabel2 = nullptr;
    QPushButton* btnOK = nullptr;

    // Closes the box.
    void btnOKClick(QObject* Sender);
};
