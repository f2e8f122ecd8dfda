#include "app/uSettings.h"

#include "app/DialogLook.h"
#include "app/Help.h"
#include "app/OneLineEdit.h"
#include "app/WindowKeys.h"
#include "http/mshttp.h"
#include "http/msurl.h"
#include "platform/forms/Forms.h"
#include "platform/forms/widgets/ConnectGuarded.h"
#include "platform/forms/widgets/QtText.h"
#include "platform/rtl/ShortString.h"
#include "platform/rtl/SysUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

#include <algorithm>
#include <optional>
#include <string>

namespace {

// The row of check boxes below the base layout's fields.
constexpr int kChoiceRowHeight = 22;

constexpr int kEditHeight = 21;

QLineEdit* MakeEdit(QWidget* Parent, const char* Name, int Left, int Top, int Width) {
    auto* Edit = new QLineEdit(Parent);
    Edit->setObjectName(QString::fromLatin1(Name));
    Edit->setGeometry(Left, Top, Width, kEditHeight);
    KeepFirstLine(*Edit);
    return Edit;
}

std::string Text(const QLineEdit* Edit) {
    return ToUtf8(Edit->text());
}

// Reads the whole number in a port field into Port (nothing for an empty
// field). A field that holds anything else shows Message, is cleared and
// takes the focus; a number that is no port from 1 to 65535 shows "The
// <Name> port must be ..." and takes the focus; the result is then false.
bool ReadPortField(QLineEdit& Edit, const char* Message, const char* Name,
                   std::optional<int32_t>& Port) {
    const std::string PortText = Trim(Text(&Edit));
    Port.reset();
    if (PortText.empty()) return true;
    Port = TryStrToInt(PortText);
    if (!Port) {
        Application::ShowErrorBox(Message);
        Edit.clear();
        Edit.setFocus();
        return false;
    }
    if (*Port >= 1 && *Port <= 65535) return true;
    Application::ShowErrorBox(std::string("The ") + Name +
                              " port must be a number from 1 to 65535");
    Edit.setFocus();
    return false;
}

// True when Shorter is Longer with one run of characters removed, or Longer
// itself: what a delete key or cutting a selection leaves.
bool IsDeletionFrom(const QString& Longer, const QString& Shorter) {
    if (Shorter.size() > Longer.size()) return false;
    qsizetype Same = 0;
    while (Same < Shorter.size() && Shorter[Same] == Longer[Same])
        ++Same;
    return Shorter.mid(Same) == Longer.right(Shorter.size() - Same);
}

} // namespace

TSpinEdit::TSpinEdit(QWidget* Parent) : QSpinBox(Parent) {
    // An entry that is out of range or unreadable becomes the nearer bound
    // (for an unreadable one, the minimum) when the edit loses the focus.
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    setSingleStep(1);
}

int32_t TSpinEdit::AsInteger() const {
    const std::optional<int32_t> Value = TryStrToInt(Trim(ToUtf8(cleanText())));
    if (!Value) return std::clamp(kUnreadableValue, minimum(), maximum());
    return std::clamp(*Value, minimum(), maximum());
}

QValidator::State TSpinEdit::validate(QString& Input, int& Pos) const {
    // The text of the current value may be longer than what can be typed
    // (the buttons reach 9000), and deleting from it is not typing; anything
    // else longer was typed.
    if (Input.size() > MaxTyped && !IsDeletionFrom(textFromValue(value()), Input))
        return QValidator::Invalid;
    return QSpinBox::validate(Input, Pos);
}

void TSpinEdit::fixup(QString& Input) const {
    if (!TryStrToInt(Trim(ToUtf8(Input))))
        Input = QString::number(std::clamp(kUnreadableValue, minimum(), maximum()));
    QSpinBox::fixup(Input);
}

TSettingsForm::TSettingsForm(TmsHTTPClient& AClient, QWidget* AOwner)
    : QDialog(AOwner), httpMain(AClient) {
    setObjectName(QStringLiteral("SettingsForm"));
    setWindowTitle(QStringLiteral("Settings"));
    setWindowIcon(ProgramIcon());
    setFont(FormFont(8, FontUnit::Points));
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
    // The base layout's 153 pixels and a row for each choice that came after it:
    // the certificate check, following redirects and the HTTP version.
    setFixedSize(321, 177 + 2 * kChoiceRowHeight);

    // Created in tab order; PlaceFields places the labels and the fields.
    gbProxy = new QGroupBox(QStringLiteral(" Proxy "), this);
    gbProxy->setObjectName(QStringLiteral("gbProxy"));
    gbProxy->setGeometry(7, 8, 227, 75);
    eHost = MakeEdit(gbProxy, "eHost", 40, 20, 177);
    ePort = MakeEdit(gbProxy, "ePort", 40, 44, 57);
    Label1 = MakeBuddyLabel(gbProxy, "Label1", "&Host", eHost);
    Label2 = MakeBuddyLabel(gbProxy, "Label2", "&Port", ePort);

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Bevel1->setGeometry(7, 87, 227, 57);

    eHTTPPort = MakeEdit(this, "eHTTPPort", 79, 93, 49);
    seTimeout = new TSpinEdit(this);
    seTimeout->setObjectName(QStringLiteral("seTimeout"));
    seTimeout->setGeometry(79, 115, 49, kEditHeight);
    // One second at least, so that a time-out can be tried without waiting
    // a minute; 60 stays the value of an entry that cannot be read.
    seTimeout->setRange(1, 9000);
    seTimeout->setValue(60);
    Label5 = MakeBuddyLabel(this, "Label5", "HTTP po&rt", eHTTPPort);
    Label3 = MakeBuddyLabel(this, "Label3", "&Timeout", seTimeout);
    Label4 = new QLabel(QStringLiteral("seconds"), this);
    Label4->setObjectName(QStringLiteral("Label4"));
    cbVerify = new QCheckBox(QStringLiteral("&Verify server certificates"), this);
    cbVerify->setObjectName(QStringLiteral("cbVerify"));
    cbVerify->setGeometry(9, 150, 225, 20);
    cbVerify->setToolTip(QStringLiteral("An https:// server must show a certificate this system "
                                        "trusts for its name"));
    cbFollowRedirects = new QCheckBox(QStringLiteral("&Follow redirects"), this);
    cbFollowRedirects->setObjectName(QStringLiteral("cbFollowRedirects"));
    cbFollowRedirects->setGeometry(9, 150 + kChoiceRowHeight, 225, 20);
    // Below the buttons the row has the dialog's whole width.
    cbHttpVersion = new QComboBox(this);
    cbHttpVersion->setObjectName(QStringLiteral("cbHttpVersion"));
    cbHttpVersion->addItems({QStringLiteral("HTTP/1.1 only"),
                             QStringLiteral("HTTP/2 when the server offers it"),
                             QStringLiteral("HTTP/2 with prior knowledge")});
    cbHttpVersion->setToolTip(
        QStringLiteral("HTTP/2 is offered to https:// servers; with prior knowledge it is also "
                       "spoken to http:// servers without a proxy"));
    Label6 = MakeBuddyLabel(this, "Label6", "HTTP v&ersion", cbHttpVersion);
    PlaceFields();

    btnOK = new QPushButton(QStringLiteral("&OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(239, 16, 75, 25);
    btnOK->setDefault(true);
    ConnectGuarded(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(btnOK); });
    btnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(239, 44, 75, 25);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    eHost->setFocus();

    // F1 for the help, Shift+F10 for a context menu; Esc closes it as a
    // dialog does.
    InstallWindowKeys(*this, {nullptr, false, true});
    CentreOnScreen(*this, size());
}

void TSettingsForm::changeEvent(QEvent* Event) {
    QDialog::changeEvent(Event);
    // The dialog's own font is set before it has any fields.
    if (Event->type() == QEvent::FontChange && Label4) PlaceFields();
}

void TSettingsForm::PlaceFields() {
    // A label wider than the base layout's room moves the fields of its column
    // right, so that no label passes the column's left margin; the host
    // field keeps its right edge, "seconds" stays beside the time-out.
    const int ProxyLeft = ColumnLeft(40, 8, {Label1, Label2});
    eHost->setGeometry(ProxyLeft, 20, 217 - ProxyLeft, kEditHeight);
    ePort->move(ProxyLeft, 44);
    PlaceBuddyLabel(*Label1, 8, 24);
    PlaceBuddyLabel(*Label2, 11, 48);

    const int LowerLeft = ColumnLeft(79, 19, {Label5, Label3});
    eHTTPPort->move(LowerLeft, 93);
    seTimeout->move(LowerLeft, 115);
    Label4->move(LowerLeft + 54, 118);
    Label4->adjustSize();
    PlaceBuddyLabel(*Label5, 19, 97);
    PlaceBuddyLabel(*Label3, 31, 118);

    const int VersionTop = 150 + 2 * kChoiceRowHeight;
    const int VersionLeft = ColumnLeft(85, 9, {Label6});
    cbHttpVersion->setGeometry(VersionLeft, VersionTop, 314 - VersionLeft, kEditHeight);
    PlaceBuddyLabel(*Label6, 9, VersionTop + 3);
}

void TSettingsForm::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    if (Event->spontaneous()) return;
    Application::Guarded([this] { FormShow(this); });
}

void TSettingsForm::FormShow(QObject*) {
    const std::string& Proxy = httpMain.GetProxy();
    eHost->setText(Trim(Proxy).empty() ? QString() : Utf8OrLatin1ToQString(Proxy));
    // Ports show as the numbers they stand for, 0 to 65535; proxy port 0 is
    // none.
    const uint16_t ProxyPort = PortNumber(httpMain.GetProxyPort());
    ePort->setText(ProxyPort > 0 ? ToQString(IntToStr(ProxyPort)) : QString());
    seTimeout->setValue(httpMain.GetTimeOut());
    eHTTPPort->setText(ToQString(IntToStr(PortNumber(httpMain.GetPort()))));
    cbVerify->setChecked(httpMain.GetVerifyCertificates());
    cbFollowRedirects->setChecked(httpMain.GetFollowRedirects());
    cbHttpVersion->setCurrentIndex(static_cast<int>(httpMain.GetHttpVersion()));
}

void TSettingsForm::btnOKClick(QObject*) {
    // Every field is checked before anything is applied, so a message leaves
    // the client exactly as it was, and a Cancel after it too.
    const std::string HostText = Trim(Text(eHost));
    // The client keeps at most 255 bytes of the host text, and a name
    // lookup takes at most 253: a longer name is refused here, not cut.
    const std::string_view HostName = std::string_view(HostText).substr(0, HostText.find(':'));
    if (HostName.size() > MaxHostNameBytes) {
        Application::ShowErrorBox("The proxy host is longer than " + IntToStr(MaxHostNameBytes) +
                                  " bytes (" + IntToStr(static_cast<int64_t>(HostName.size())) +
                                  ")");
        eHost->setFocus();
        return;
    }

    std::optional<int32_t> ProxyPortValue;
    if (!ReadPortField(*ePort, "Invalid proxy port !!", "proxy", ProxyPortValue)) return;
    std::optional<int32_t> HTTPPortValue;
    if (!ReadPortField(*eHTTPPort, "Invalid HTTP port !!", "HTTP", HTTPPortValue)) return;
    if (!HostText.empty() && !ProxyPortValue) {
        Application::ShowErrorBox("Port cannot empty !!");
        ePort->setFocus();
        return;
    }
    if (ProxyPortValue && HostText.empty()) {
        Application::ShowErrorBox("Host cannot empty !!");
        eHost->setFocus();
        return;
    }

    // The proxy goes first: clearing it applies the host again, which resets
    // the port, and the port field must win over a port in the host text.
    httpMain.SetProxy(ShortString(HostText));
    httpMain.SetProxyPort(ProxyPortValue ? PortWord(*ProxyPortValue) : 0);
    httpMain.SetPort(HTTPPortValue ? PortWord(*HTTPPortValue) : 80);
    httpMain.SetTimeOut(seTimeout->AsInteger());
    httpMain.SetVerifyCertificates(cbVerify->isChecked());
    httpMain.SetFollowRedirects(cbFollowRedirects->isChecked());
    httpMain.SetHttpVersion(static_cast<TmsHttpVersion>(cbHttpVersion->currentIndex()));
    accept();
}
