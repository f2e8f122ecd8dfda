#pragma once
// The settings dialog: the HTTP proxy, the HTTP port, the time-out, the
// certificate check, whether redirects are followed and the HTTP version,
// of the main window's HTTP client, read when the dialog is shown and
// applied by OK.
#include <QDialog>
#include <QSpinBox>

#include <cstdint>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TmsHTTPClient;

// A spin edit that keeps its value within its range: a value set outside it
// becomes the nearer bound, and so does an entry that is out of range or
// unreadable when the edit loses the focus. At most MaxTyped characters can
// be typed; longer values are reached with the buttons and arrow keys, and
// their text can still be shortened.
class TSpinEdit : public QSpinBox {
    Q_OBJECT
public:
    explicit TSpinEdit(QWidget* Parent = nullptr);

    int MaxTyped = 2;

    // The text converted to an integer, or kUnreadableValue when it is not a
    // whole number; kept within the range.
    int32_t AsInteger() const;
    static constexpr int32_t kUnreadableValue = 60;

protected:
    QValidator::State validate(QString& Input, int& Pos) const override;
    // An entry that is not a whole number becomes kUnreadableValue.
    void fixup(QString& Input) const override;
};

class TSettingsForm : public QDialog {
    Q_OBJECT
public:
    // The dialog reads and writes httpMain's proxy, ports and time-out.
    explicit TSettingsForm(TmsHTTPClient& httpMain, QWidget* AOwner = nullptr);

    // Fills the fields from the client; runs whenever the dialog is shown.
    void FormShow(QObject* Sender);
    // Validates every field, then applies them all and closes with the OK
    // result. A rejected field stops it with a message before anything is
    // applied.
    void btnOKClick(QObject* Sender);

    QGroupBox* gbProxy = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* eHost = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* ePort = nullptr;
    QFrame* Bevel1 = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* eHTTPPort = nullptr;
    QLabel* Label3 = nullptr;
    TSpinEdit* seTimeout = nullptr;
    QLabel* Label4 = nullptr;
    // Whether an https:// server must prove who it is.
    QCheckBox* cbVerify = nullptr;
    // Whether 301, 302, 303, 307 and 308 answers are followed.
    QCheckBox* cbFollowRedirects = nullptr;
    // HTTP/1.1 only, HTTP/2 when the server offers it, or HTTP/2 with
    // prior knowledge, in TmsHttpVersion's order.
    QLabel* Label6 = nullptr;
    QComboBox* cbHttpVersion = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

protected:
    void showEvent(QShowEvent* Event) override;
    void changeEvent(QEvent* Event) override;

private:
    // Places the labels and, right of the widest label of each column, its
    // fields; runs again when the font changes.
    void PlaceFields();

    TmsHTTPClient& httpMain;
};
