// The settings dialog on a real HTTP client: what it shows, what OK applies
// and in which order, its messages, and the time-out spin edit.
#include "app/uSettings.h"

#include "http/mshttp.h"
#include "platform/forms/Forms.h"
#include "tests/app/widgets/FocusRound.h"
#include "tests/support/ErrorBoxCapture.h"
#include "tests/support/Fonts.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Fixture shared by the suites below. A test changes Client first if it needs other values, calls
// Open, edits fields through Control or SetField, ends with ClickOK or a cancel, then reads
// Client, Form and ErrorBox.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Values the dialog has to show and, when a step stops, leave alone.
        Client.SetProxy("oldproxy");
        // The starting values differ from what an emptied field applies: empty fields give proxy
        // port 0 and HTTP port 80, so 1111 and 81 still being there proves that nothing was
        // applied.
        Client.SetProxyPort(1111);
        Client.SetPort(81);
        Client.SetTimeOut(300);
    }

    // Opens a dialog on the client, as the Settings command does but without
    // blocking, so the test can act as the user.
    TSettingsForm& Open() {
        // A second Open in the same test builds a new dialog and destroys the previous one, so
        // control pointers taken before it dangle and must be looked up again.
        Form = std::make_unique<TSettingsForm>(Client);
        Form->show();
        // ClickOK sends its click to the native window, which therefore has to be on screen first.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        return *Form;
    }

    // Looks a control up by type and object name in the current dialog, so Open must come first. A
    // missing control is recorded as a non-fatal failure and returned as nullptr; a caller that
    // dereferences the result without a check then crashes.
    template <class T> T* Control(const char* Name) {
        T* Found = Form->findChild<T*>(Name);
        EXPECT_NE(Found, nullptr) << Name;
        return Found;
    }
    // Gives "<missing>" when there is no such field, so a comparison fails with a readable text
    // instead of a crash.
    std::string Field(const char* Name) {
        QLineEdit* Edit = Control<QLineEdit>(Name);
        return Edit ? Edit->text().toStdString() : "<missing>";
    }
    // Replaces the whole text at once without key events. The time-out tests send keys instead,
    // because their limits act on typing.
    void SetField(const char* Name, const char* Text) {
        if (QLineEdit* Edit = Control<QLineEdit>(Name)) Edit->setText(Text);
    }
    // A click through the dialog's window, so the button takes the focus
    // from the field being edited, as it does for a user.
    void ClickOK() {
        QPushButton* OK = Control<QPushButton>("btnOK");
        // The event goes to the window and not to the button, so the button's centre has to be
        // translated into the form's coordinates.
        QTest::mouseClick(Form->windowHandle(), Qt::LeftButton, {},
                          OK->mapTo(Form.get(), OK->rect().center()));
        // Delivers events still queued by the click before the caller looks at the results.
        QCoreApplication::processEvents();
    }
    // Asks the form for its own focus child instead of asking the application, so the answer does
    // not depend on the window being the active one.
    std::string Focused() const {
        QWidget* W = Form->focusWidget();
        return W ? W->objectName().toStdString() : "<none>";
    }

    // Collects message texts and captions over the whole test. They add up across several OK
    // clicks, so a test that clicks twice either clears Texts or compares its count.
    ombrel::test::ErrorBoxCapture ErrorBox;
    TmsHTTPClient Client;
    // Declared after Client so that it is destroyed first: the dialog works on that client and
    // must not outlive it.
    std::unique_ptr<TSettingsForm> Form;
};

TEST_F(SettingsTest, ControlsCarryTheirCaptionsAndAccelerators) {
    Open();
    EXPECT_EQ(Form->windowTitle(), "Settings");
    // The base layout's 321 x 153 and a row for each later choice.
    EXPECT_EQ(Form->size(), QSize(321, 221));
    // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
    EXPECT_EQ(Form->minimumSize(), Form->maximumSize());
    EXPECT_EQ(Control<QGroupBox>("gbProxy")->title(), " Proxy ");

    struct LabelCase {
        const char* Label;
        const char* Caption;
        const char* Buddy;
    };
    const LabelCase Labels[] = {
        {"Label1", "&Host", "eHost"},
        {"Label2", "&Port", "ePort"},
        {"Label5", "HTTP po&rt", "eHTTPPort"},
        {"Label3", "&Timeout", "seTimeout"},
    };
    for (const LabelCase& Case : Labels) {
        auto* Label = Control<QLabel>(Case.Label);
        ASSERT_NE(Label, nullptr);
        EXPECT_EQ(Label->text().toStdString(), Case.Caption);
        // The buddy is the control that receives the focus when the label's accelerator is
        // pressed, so a wrong one would send Alt+H to another field.
        ASSERT_NE(Label->buddy(), nullptr) << Case.Label;
        EXPECT_EQ(Label->buddy()->objectName().toStdString(), Case.Buddy);
        EXPECT_LE(Label->geometry().right(), Label->buddy()->geometry().left())
            << Case.Label << " stays clear of its field";
    }
    EXPECT_EQ(Control<QLabel>("Label4")->text(), "seconds");
    EXPECT_EQ(Control<QCheckBox>("cbVerify")->text(), "&Verify server certificates");
    EXPECT_TRUE(Form->rect().contains(Control<QCheckBox>("cbVerify")->geometry()));
    EXPECT_EQ(Control<QPushButton>("btnOK")->text(), "&OK");
    EXPECT_EQ(Control<QPushButton>("btnCancel")->text(), "&Cancel");
    EXPECT_EQ(Focused(), "eHost");
}

// The box shows the client's setting; OK applies it, Cancel does not.
TEST_F(SettingsTest, TheCertificateCheckIsShownAndApplied) {
    // Runs from both starting states, since a dialog that always showed or applied the same state
    // would pass one of them.
    for (const bool Before : {true, false}) {
        SCOPED_TRACE(Before ? "on before" : "off before");
        Client.SetVerifyCertificates(Before);
        Open();
        auto* Box = Control<QCheckBox>("cbVerify");
        EXPECT_EQ(Box->isChecked(), Before);
        Box->setChecked(!Before);
        // The changed box is thrown away here, so the client must still hold the old setting when
        // the next dialog opens.
        Form->reject();
        EXPECT_EQ(Client.GetVerifyCertificates(), Before);
        // This replaces the dialog and ends the life of Box, which is why the next line looks the
        // check box up again.
        Open();
        Control<QCheckBox>("cbVerify")->setChecked(!Before);
        ClickOK();
        EXPECT_TRUE(ErrorBox.Texts.empty());
        EXPECT_EQ(Client.GetVerifyCertificates(), !Before);
    }
}

// Each column of right-aligned labels keeps its left margin: its fields
// start at the base layout's place unless the widest label needs more room, the
// labels end 4 pixels left of their fields, the host field keeps its right
// edge and "seconds" stays beside the time-out. Checked for the font present
// and for one forced wide enough to need more room.
TEST_F(SettingsTest, LabelsKeepTheirColumnsMarginInAnyFont) {
    // The expected positions are worked out from each label's size hint, not fixed, so the same
    // checks hold for a narrow and a wide font.
    Open();
    struct ColumnCase {
        const char* Name;
        int Margin;
        int BaseLeft;
        std::vector<const char*> Labels;
    };
    // BaseLeft applies while the widest label fits between margin and gap: up to 40 - 8 - 4 = 28
    // pixels in the proxy column and 79 - 19 - 4 = 56 in the other.
    const ColumnCase Columns[] = {
        {"proxy", 8, 40, {"Label1", "Label2"}},
        {"port and time-out", 19, 79, {"Label5", "Label3"}},
    };
    ombrel::test::CheckInEachFont(*Form, [&](const char* FontName, bool Wide) {
        if (Wide) {
            // More than 60 pixels exceeds the 56 that fit, so the port column has to move and the
            // wide case is not passed by accident. A failed ASSERT leaves only this lambda, not
            // the whole test.
            ASSERT_GT(Control<QLabel>("Label5")->sizeHint().width(), 60) << "not wide";
            EXPECT_GT(Control<QWidget>("eHTTPPort")->x(), 79);
            EXPECT_GT(Control<QWidget>("eHost")->x(), 40);
        }
        for (const ColumnCase& C : Columns) {
            SCOPED_TRACE(std::string(FontName) + ", " + C.Name);
            int Widest = 0;
            for (const char* Name : C.Labels)
                Widest = std::max(Widest, Control<QLabel>(Name)->sizeHint().width());
            // With a widest proxy label of 50 pixels this gives max(40, 8 + 50 + 4) = 62: the
            // fields start at 62 and the labels end at 58.
            const int Column = std::max(C.BaseLeft, C.Margin + Widest + 4);
            for (const char* Name : C.Labels) {
                auto* Label = Control<QLabel>(Name);
                EXPECT_EQ(Label->buddy()->x(), Column) << Name;
                EXPECT_GE(Label->x(), C.Margin) << Name;
                EXPECT_EQ(Label->x() + Label->width(), Column - 4) << Name;
                // A label narrower than its size hint would have its caption cut off.
                EXPECT_GE(Label->width(), Label->sizeHint().width()) << Name;
            }
        }
        auto* Host = Control<QLineEdit>("eHost");
        // The right edge stays at 217, so a field that starts further right gets narrower:
        // starting at 62 it would be 155 wide.
        EXPECT_EQ(Host->x() + Host->width(), 40 + 177) << FontName;
        EXPECT_EQ(Control<QLabel>("Label4")->x(), Control<QWidget>("seTimeout")->x() + 54)
            << FontName;
    });
}

// One row gives the client's values and the texts the four fields must show for them. The ports
// are signed 16-bit numbers, as the client takes them.
struct ShowCase {
    const char* Name;
    const char* Proxy;
    int16_t ProxyPort;
    int16_t Port;
    int32_t TimeOut;
    const char* Host;
    const char* PortField;
    const char* HTTPPortField;
    const char* TimeoutField;
};

class SettingsShowTest : public SettingsTest, public ::testing::WithParamInterface<ShowCase> {};

// The client is set before Open because the dialog fills its fields from it when it shows; a later
// change to the client is not what these rows check.
TEST_P(SettingsShowTest, ShowsTheClientsValues) {
    const ShowCase& Case = GetParam();
    Client.SetProxy(Case.Proxy);
    Client.SetProxyPort(Case.ProxyPort);
    Client.SetPort(Case.Port);
    Client.SetTimeOut(Case.TimeOut);
    Open();
    EXPECT_EQ(Field("eHost"), Case.Host);
    EXPECT_EQ(Field("ePort"), Case.PortField);
    EXPECT_EQ(Field("eHTTPPort"), Case.HTTPPortField);
    // The time-out is limited to the spin edit's range on the way in, so a client value of 20000
    // reads 9000 and 0 reads 1, while 30 is shown unchanged.
    EXPECT_EQ(Control<TSpinEdit>("seTimeout")->text().toStdString(), Case.TimeoutField);
}

const ShowCase kShowCases[] = {
    {"Proxy", "proxy", 3128, 80, 300, "proxy", "3128", "80", "300"},
    {"NoProxy", "", 0, 8080, 60, "", "", "8080", "60"},
    {"BlankProxy", "   ", 0, 80, 300, "", "", "80", "300"},
    {"ProxyWithBlanks", " proxy", 8080, 80, 300, " proxy", "8080", "80", "300"},
    // Ports show as the numbers they stand for: 16-bit patterns above 32767
    // read back negative in the client.
    {"ProxyPort65535", "proxy", -1, 80, 300, "proxy", "65535", "80", "300"},
    {"HTTPPort65535", "", 0, -1, 300, "", "", "65535", "300"},
    {"Ports40000", "proxy", -25536, -25536, 300, "proxy", "40000", "40000", "300"},
    {"ZeroHTTPPort", "", 0, 0, 300, "", "", "0", "300"},
    {"ShortTimeOut", "", 0, 80, 30, "", "", "80", "30"},
    {"ZeroTimeOut", "", 0, 80, 0, "", "", "80", "1"},
    {"LongTimeOut", "", 0, 80, 20000, "", "", "80", "9000"},
};

// Uses the row's Name as the test name in place of an index. Google Test needs these names to be
// unique and made of letters and digits, so a new row must follow that.
INSTANTIATE_TEST_SUITE_P(Values, SettingsShowTest, ::testing::ValuesIn(kShowCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// One row gives the texts typed into three fields, the expected message with its effect on the
// dialog, and the values the client must hold afterwards.
struct OKCase {
    const char* Name;
    const char* HostField;
    const char* PortField;
    const char* HTTPPortField;
    const char* Message; // "" when OK closes the dialog
    const char* Focus;   // where the focus is after a message
    const char* Cleared; // the field a message empties, or ""
    const char* Proxy;
    // Ports above 32767 are expected as negative numbers: 40000 is stored as 40000 - 65536 =
    // -25536 and 65535 as -1.
    int16_t ProxyPort;
    int16_t Port;
};

class SettingsOKTest : public SettingsTest, public ::testing::WithParamInterface<OKCase> {};

// The client is compared in both outcomes: accepted rows expect the typed values, rejected rows
// expect the values from SetUp, which shows that no field is applied before all checks have
// passed.
TEST_P(SettingsOKTest, AppliesEveryFieldOrNoneAndStopsAtTheFirstRejectedOne) {
    const OKCase& Case = GetParam();
    Open();
    SetField("eHost", Case.HostField);
    SetField("ePort", Case.PortField);
    SetField("eHTTPPort", Case.HTTPPortField);
    ClickOK();

    EXPECT_EQ(Client.GetProxy().str(), Case.Proxy);
    EXPECT_EQ(Client.GetProxyPort(), Case.ProxyPort);
    EXPECT_EQ(Client.GetPort(), Case.Port);
    if (*Case.Message == '\0') {
        // The streamed text is evaluated only when the expectation fails, which means there is at
        // least one message for front() to return.
        EXPECT_TRUE(ErrorBox.Texts.empty()) << ErrorBox.Texts.front();
        EXPECT_FALSE(Form->isVisible());
        EXPECT_EQ(Form->result(), QDialog::Accepted);
        EXPECT_EQ(Client.GetTimeOut(), 300);
        return;
    }
    // Comparing the whole list also proves that one OK gives a single message, even for rows with
    // several faults.
    EXPECT_EQ(ErrorBox.Texts, std::vector<std::string>{Case.Message});
    EXPECT_TRUE(Form->isVisible()) << "a message leaves the dialog open";
    EXPECT_EQ(Focused(), Case.Focus);
    // Text that does not parse as a number is emptied, while a number outside 1 to 65535 stays for
    // correction. So 4294967296, which is 2 to the power of 32, is cleared as invalid, but 70000
    // is kept.
    if (*Case.Cleared) {
        EXPECT_EQ(Field(Case.Cleared), "");
    }
    EXPECT_EQ(Client.GetTimeOut(), 300) << "the time-out comes last";
}

// The client starts with the proxy oldproxy:1111, port 81 and time-out 300.
const OKCase kOKCases[] = {
    {"AllEmpty", "", "", "", "", "", "", "", 0, 80},
    {"BlankHostIsEmpty", " \t ", "", "", "", "", "", "", 0, 80},
    {"ProxyAndPorts", "proxy", "3128", "8080", "", "", "", "proxy", 3128, 8080},
    {"PortFieldWinsOverHostPort", "proxy:8080", "3128", "80", "", "", "", "proxy", 3128, 80},
    {"BlanksAroundTrimmed", "  proxy  ", " 3128 ", " 81 ", "", "", "", "proxy", 3128, 81},
    {"ProxyPort40000", "proxy", "40000", "80", "", "", "", "proxy", -25536, 80},
    {"ProxyPortHex", "proxy", "$FFFF", "80", "", "", "", "proxy", -1, 80},
    {"HTTPPortHex", "", "", "$1F90", "", "", "", "", 0, 8080},
    {"HTTPPort65535", "", "", "65535", "", "", "", "", 0, -1},
    {"HTTPPortOne", "", "", "+1", "", "", "", "", 0, 1},
    // A message applies nothing: the client keeps oldproxy:1111 and port 81.
    {"HostWithoutPort", "proxy", "", "8080", "Port cannot empty !!", "ePort", "", "oldproxy", 1111,
     81},
    {"HostWithBlankPort", "proxy", "  ", "", "Port cannot empty !!", "ePort", "", "oldproxy", 1111,
     81},
    {"PortWithoutHost", "", "3128", "8080", "Host cannot empty !!", "eHost", "", "oldproxy", 1111,
     81},
    {"ProxyPortNotANumber", "proxy", "80a", "8080", "Invalid proxy port !!", "ePort", "ePort",
     "oldproxy", 1111, 81},
    {"ProxyPortNotANumberAfterHostPort", "proxy:2222", "80a", "8080", "Invalid proxy port !!",
     "ePort", "ePort", "oldproxy", 1111, 81},
    {"ProxyPortOutOfRange", "proxy", "4294967296", "80", "Invalid proxy port !!", "ePort", "ePort",
     "oldproxy", 1111, 81},
    {"HTTPPortNotANumber", "proxy", "3128", "http", "Invalid HTTP port !!", "eHTTPPort",
     "eHTTPPort", "oldproxy", 1111, 81},
    // A number that is no port is refused with the range; the field keeps it.
    {"ProxyPortZero", "proxy", "0", "80", "The proxy port must be a number from 1 to 65535",
     "ePort", "", "oldproxy", 1111, 81},
    {"ProxyPortAbove65535", "proxy", "70000", "80",
     "The proxy port must be a number from 1 to 65535", "ePort", "", "oldproxy", 1111, 81},
    {"ProxyPortNegative", "proxy", "-1", "80", "The proxy port must be a number from 1 to 65535",
     "ePort", "", "oldproxy", 1111, 81},
    {"ProxyPortZeroWithoutHost", "", "0", "80", "The proxy port must be a number from 1 to 65535",
     "ePort", "", "oldproxy", 1111, 81},
    {"HTTPPortZero", "", "", "0", "The HTTP port must be a number from 1 to 65535", "eHTTPPort", "",
     "oldproxy", 1111, 81},
    {"HTTPPortAbove65535", "proxy", "3128", "$10000",
     "The HTTP port must be a number from 1 to 65535", "eHTTPPort", "", "oldproxy", 1111, 81},
    // Several faults: the first in the order of the checks is reported.
    {"BothPortsNotNumbers", "proxy", "x", "y", "Invalid proxy port !!", "ePort", "ePort",
     "oldproxy", 1111, 81},
    {"HostWithoutPortAndBadHTTPPort", "proxy", "", "y", "Invalid HTTP port !!", "eHTTPPort",
     "eHTTPPort", "oldproxy", 1111, 81},
    {"PortWithoutHostAndBadHTTPPort", "", "3128", "y", "Invalid HTTP port !!", "eHTTPPort",
     "eHTTPPort", "oldproxy", 1111, 81},
};

// Together the rows fix the order of the checks: an unreadable proxy port is reported before an
// unreadable HTTP port, and both come before a missing host or port. A "$" starts a hexadecimal
// number, so $1F90 is 4096 + 3840 + 144 = 8080.
INSTANTIATE_TEST_SUITE_P(Fields, SettingsOKTest, ::testing::ValuesIn(kOKCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(SettingsTest, MessagesUseTheApplicationsErrorBox) {
    Application::Title = "Corvane Ombrel";
    Open();
    // A proxy port that is not a number is enough to make OK show a message, whatever the other
    // fields hold.
    SetField("ePort", "x");
    ClickOK();
    EXPECT_EQ(ErrorBox.Captions, std::vector<std::string>{"Corvane Ombrel"});
}

// A proxy name longer than a lookup takes is refused, not cut; one of 253
// bytes is taken whole.
TEST_F(SettingsTest, AProxyHostLongerThan253BytesIsRefused) {
    Open();
    // The temporary string lives until the end of the statement, so the pointer from c_str() stays
    // valid during the call.
    SetField("eHost", std::string(300, 'p').c_str());
    SetField("ePort", "3128");
    ClickOK();
    EXPECT_EQ(ErrorBox.Texts,
              std::vector<std::string>{"The proxy host is longer than 253 bytes (300)"});
    EXPECT_EQ(Focused(), "eHost");
    EXPECT_EQ(Client.GetProxy().str(), "oldproxy");
    EXPECT_EQ(Client.GetProxyPort(), 1111);

    // Drops the first message so that the check after the second click sees only new ones.
    ErrorBox.Texts.clear();
    // The text is 255 characters long but its host part is 253, so the limit is counted without
    // ":1". The port field still holds 3128 from the refused attempt and wins over that 1.
    SetField("eHost", (std::string(253, 'p') + ":1").c_str());
    ClickOK();
    EXPECT_TRUE(ErrorBox.Texts.empty());
    EXPECT_EQ(Client.GetProxy().str(), std::string(253, 'p'));
    EXPECT_EQ(Client.GetProxyPort(), 3128);
}

TEST_F(SettingsTest, AFixedFieldIsAcceptedOnTheNextOK) {
    Open();
    SetField("eHost", "proxy");
    SetField("ePort", "80a");
    ClickOK();
    ASSERT_EQ(ErrorBox.Texts.size(), 1u);
    SetField("ePort", "3128");
    ClickOK();
    // The count is still the one from the first click, so the second OK showed no message.
    EXPECT_EQ(ErrorBox.Texts.size(), 1u);
    EXPECT_FALSE(Form->isVisible());
    EXPECT_EQ(Client.GetProxy().str(), "proxy");
    EXPECT_EQ(Client.GetProxyPort(), 3128);
}

TEST_F(SettingsTest, CancelAppliesNothingAndNeitherDidARejectedOK) {
    Open();
    SetField("eHost", "newproxy");
    // A host without a port would make OK complain; Cancel must close the dialog without running
    // that check.
    SetField("ePort", "");
    SetField("eHTTPPort", "8080");
    QTest::mouseClick(Control<QPushButton>("btnCancel"), Qt::LeftButton);
    EXPECT_FALSE(Form->isVisible());
    EXPECT_EQ(Form->result(), QDialog::Rejected);
    EXPECT_EQ(Client.GetProxy().str(), "oldproxy");
    EXPECT_EQ(Client.GetProxyPort(), 1111);
    EXPECT_EQ(Client.GetPort(), 81);

    Open();
    SetField("eHost", "newproxy");
    SetField("ePort", "");
    SetField("eHTTPPort", "8080");
    ClickOK(); // stops at "Port cannot empty !!" before applying anything
    ASSERT_EQ(ErrorBox.Texts, std::vector<std::string>{"Port cannot empty !!"});
    // The refused OK left the dialog open, so the same form can still be cancelled.
    QTest::mouseClick(Control<QPushButton>("btnCancel"), Qt::LeftButton);
    EXPECT_EQ(Form->result(), QDialog::Rejected);
    EXPECT_EQ(Client.GetProxy().str(), "oldproxy");
    EXPECT_EQ(Client.GetProxyPort(), 1111);
    EXPECT_EQ(Client.GetPort(), 81);
    EXPECT_EQ(Client.GetTimeOut(), 300);
}

// The three one-line fields keep only the first line of what they are given,
// and OK applies that line.
TEST_F(SettingsTest, OneLineFieldsKeepTheFirstLineOfWhatTheyAreGiven) {
    struct FieldCase {
        const char* Name;
        QString Given;
        const char* Kept;
    };
    // The three rows break the line in different ways, with CR LF, LF alone and CR alone.
    const FieldCase Cases[] = {
        {"eHost", QStringLiteral("proxy\r\nX-Injected: y"), "proxy"},
        {"ePort", QStringLiteral("3128\n80"), "3128"},
        {"eHTTPPort", QStringLiteral("8080\r80"), "8080"},
    };
    Open();
    // Each text goes in twice, once by setText and once by paste, since both can bring a line
    // break into the field.
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        QLineEdit* Edit = Control<QLineEdit>(C.Name);
        Edit->setText(C.Given);
        EXPECT_EQ(Field(C.Name), C.Kept) << "set";
        // Without this the pasted text would be added to the text that was just set.
        Edit->clear();
        QGuiApplication::clipboard()->setText(C.Given);
        Edit->paste();
        EXPECT_EQ(Field(C.Name), C.Kept) << "pasted";
    }
    // The pasted texts are the last ones in the fields, so these are what OK applies.
    ClickOK();
    EXPECT_TRUE(ErrorBox.Texts.empty());
    EXPECT_FALSE(Form->isVisible());
    EXPECT_EQ(Client.GetProxy().str(), "proxy");
    EXPECT_EQ(Client.GetProxyPort(), 3128);
    EXPECT_EQ(Client.GetPort(), 8080);
}

TEST_F(SettingsTest, WhatOKAppliedIsShownTheNextTime) {
    Open();
    SetField("eHost", "proxy");
    SetField("ePort", "40000");
    // Typed in hexadecimal but shown in decimal next time, because the new dialog reads the number
    // from the client and not the text that was typed.
    SetField("eHTTPPort", "$1F90");
    ClickOK();
    ASSERT_FALSE(Form->isVisible());

    Open();
    EXPECT_EQ(Field("eHost"), "proxy");
    EXPECT_EQ(Field("ePort"), "40000");
    EXPECT_EQ(Field("eHTTPPort"), "8080");
    // Shown so, OK takes it again.
    ClickOK();
    EXPECT_TRUE(ErrorBox.Texts.empty());
    EXPECT_FALSE(Form->isVisible());
    EXPECT_EQ(Client.GetProxyPort(), -25536);
}

// One row gives the client's time-out, the keys typed, the text they leave in the spin edit and
// the value OK applies.
struct TimeoutCase {
    const char* Name;
    int32_t ClientTimeOut;
    const char* Typed; // nullptr: leave the spin edit alone
    const char* Shown; // the spin edit's text after typing
    int32_t Applied;
};

class SettingsTimeoutTest : public SettingsTest,
                            public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(SettingsTimeoutTest, TheTimeOutStaysWithin1And9000) {
    const TimeoutCase& Case = GetParam();
    Client.SetTimeOut(Case.ClientTimeOut);
    Open();
    auto* Spin = Control<TSpinEdit>("seTimeout");
    ASSERT_NE(Spin, nullptr);
    if (Case.Typed) {
        // Selecting everything and deleting it makes the typing start from an empty text. An empty
        // Typed stops there and leaves the edit blank, unlike nullptr, which does not touch it.
        Spin->setFocus();
        Spin->selectAll();
        QTest::keyClick(Spin, Qt::Key_Delete);
        // Keys arrive one at a time, so a refused one leaves the earlier ones in place: "123" ends
        // as "12".
        QTest::keyClicks(Spin, Case.Typed);
    }
    EXPECT_EQ(Spin->text().toStdString(), Case.Shown);
    // The text becomes a value only now: "0" is raised to 1, the bottom of the range, and a blank
    // text gives 60. An untouched time-out outside the range is changed too, from 100000 to 9000.
    ClickOK();
    EXPECT_TRUE(ErrorBox.Texts.empty());
    EXPECT_EQ(Client.GetTimeOut(), Case.Applied);
}

const TimeoutCase kTimeoutCases[] = {
    {"ShortIsKept", 30, nullptr, "30", 30},   {"ZeroIsShownAs1", 0, nullptr, "1", 1},
    {"KeptAsItIs", 300, nullptr, "300", 300}, {"LongIsShownAs9000", 100000, nullptr, "9000", 9000},
    {"TwoDigitsTyped", 300, "99", "99", 99},  {"ThirdDigitRefused", 300, "123", "12", 12},
    {"OneDigitTyped", 300, "5", "5", 5},      {"BelowTheRangeTyped", 300, "0", "0", 1},
    {"NothingTyped", 300, "", "", 60},        {"LettersRefused", 300, "ab", "", 60},
};

INSTANTIATE_TEST_SUITE_P(Entries, SettingsTimeoutTest, ::testing::ValuesIn(kTimeoutCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(SettingsTest, ArrowsReachValuesThatCannotBeTyped) {
    Client.SetTimeOut(99);
    Open();
    auto* Spin = Control<TSpinEdit>("seTimeout");
    Spin->setFocus();
    // Stepping is not held to the two characters that typing is: 99 goes up to 100 and 101, then
    // down to 100, which OK applies.
    QTest::keyClick(Spin, Qt::Key_Up);
    QTest::keyClick(Spin, Qt::Key_Up);
    EXPECT_EQ(Spin->text(), "101");
    QTest::keyClick(Spin, Qt::Key_Down);
    ClickOK();
    EXPECT_EQ(Client.GetTimeOut(), 100);
}

TEST_F(SettingsTest, ALongerValueCanBeShortenedButNotLengthenedByTyping) {
    Client.SetTimeOut(9000);
    Open();
    auto* Spin = Control<TSpinEdit>("seTimeout");
    auto* Edit = Spin->findChild<QLineEdit*>();
    ASSERT_NE(Edit, nullptr);
    Spin->setFocus();
    // Puts the cursor behind the last digit and drops any selection, so that Backspace removes one
    // digit and not the whole value.
    Edit->end(false);
    // Deleting is not typing: the value's own text shrinks one key at a time.
    QTest::keyClick(Spin, Qt::Key_Backspace);
    EXPECT_EQ(Spin->text().toStdString(), "900");
    // Typing would make it three characters again, which is refused.
    QTest::keyClicks(Spin, "5");
    EXPECT_EQ(Spin->text().toStdString(), "900");
    // With the cursor behind the 9, Delete takes the first zero of "900". The "5" typed next would
    // make "950", three characters again, and is refused.
    Edit->setCursorPosition(1);
    QTest::keyClick(Spin, Qt::Key_Delete);
    EXPECT_EQ(Spin->text().toStdString(), "90");
    QTest::keyClicks(Spin, "5");
    EXPECT_EQ(Spin->text().toStdString(), "90");
    ClickOK();
    EXPECT_TRUE(ErrorBox.Texts.empty());
    EXPECT_EQ(Client.GetTimeOut(), 90);
}

// Works on a spin edit of its own, outside the dialog. Setting the inner edit's text directly puts
// in contents such as "x1" that typing would refuse.
TEST_F(SettingsTest, TheSpinEditReadsAnUnreadableTextAs60) {
    TSpinEdit Spin;
    Spin.setRange(60, 9000);
    Spin.setValue(300);
    EXPECT_EQ(Spin.AsInteger(), 300);
    auto* Edit = Spin.findChild<QLineEdit*>();
    ASSERT_NE(Edit, nullptr);
    Edit->setText("");
    EXPECT_EQ(Spin.AsInteger(), 60);
    Edit->setText("x1");
    EXPECT_EQ(Spin.AsInteger(), 60);
}

TEST_F(SettingsTest, RunsModallyAndOKEndsItWithTheOKResult) {
    TSettingsForm Modal(Client);
    // exec() blocks until the dialog ends, so the user's actions are queued beforehand and run as
    // soon as its event loop starts.
    QTimer::singleShot(0, &Modal, [&] {
        auto* Host = Modal.findChild<QLineEdit*>("eHost");
        auto* OK = Modal.findChild<QPushButton*>("btnOK");
        // Ends the dialog when a control is missing; otherwise exec() would never return and the
        // test would hang. The -1 then fails the comparison with Accepted.
        if (!Host || !OK) return Modal.done(-1);
        EXPECT_EQ(Host->text(), "oldproxy") << "the fields are filled when the dialog shows";
        Host->setText("");
        Modal.findChild<QLineEdit*>("ePort")->setText("");
        QTest::mouseClick(OK, Qt::LeftButton);
    });
    // With host and proxy port both emptied, OK applies no proxy and port 0 and shows no message.
    EXPECT_EQ(Modal.exec(), QDialog::Accepted);
    EXPECT_TRUE(ErrorBox.Texts.empty());
    EXPECT_EQ(Client.GetProxy().str(), "");
    EXPECT_EQ(Client.GetProxyPort(), 0);
}

} // namespace

TEST_F(SettingsTest, FollowRedirectsIsShownAndAppliedByOkOnly) {
    Open();
    auto* Box = Control<QCheckBox>("cbFollowRedirects");
    EXPECT_EQ(Box->text(), "&Follow redirects");
    EXPECT_FALSE(Box->isChecked());
    Box->setChecked(true);
    Form->reject();
    EXPECT_FALSE(Client.GetFollowRedirects());

    Client.SetFollowRedirects(true);
    Open();
    // Open replaced the dialog, so Box is fetched again before it is used.
    Box = Control<QCheckBox>("cbFollowRedirects");
    EXPECT_TRUE(Box->isChecked());
    Box->setChecked(false);
    ClickOK();
    EXPECT_FALSE(Client.GetFollowRedirects());
    Client.SetFollowRedirects(false);
    Open();
    // The last of three passes: cancelling a tick, applying an untick, and here applying a tick.
    Control<QCheckBox>("cbFollowRedirects")->setChecked(true);
    ClickOK();
    EXPECT_TRUE(Client.GetFollowRedirects());
    // The box lies inside the dialog, below the lower box.
    Box = Control<QCheckBox>("cbFollowRedirects");
    EXPECT_GE(Box->geometry().top(), Control<QFrame>("Bevel1")->geometry().bottom());
    EXPECT_LE(Box->geometry().bottom(), Form->height());
}

TEST_F(SettingsTest, TheHttpVersionIsShownAndAppliedByOkOnly) {
    Open();
    auto* Box = Control<QComboBox>("cbHttpVersion");
    // An assertion, so that the item texts below are not read from a list of another length.
    ASSERT_EQ(Box->count(), 3);
    EXPECT_EQ(Box->itemText(0), "HTTP/1.1 only");
    EXPECT_EQ(Box->itemText(1), "HTTP/2 when the server offers it");
    EXPECT_EQ(Box->itemText(2), "HTTP/2 with prior knowledge");
    EXPECT_EQ(Control<QLabel>("Label6")->text(), "HTTP v&ersion");
    // A new client offers HTTP/2.
    EXPECT_EQ(Box->currentIndex(), 1);
    Box->setCurrentIndex(0);
    Form->reject();
    EXPECT_EQ(Client.GetHttpVersion(), TmsHttpVersion::Http2WhenOffered);
    // Each version differs from the one the client holds before it, starting from
    // Http2WhenOffered, so every OK has to make a real change.
    for (const TmsHttpVersion Version :
         {TmsHttpVersion::Http1Only, TmsHttpVersion::Http2PriorKnowledge,
          TmsHttpVersion::Http2WhenOffered}) {
        Open();
        // The item's index is the number of the enum value, so the items and the enum must keep
        // the same order.
        Control<QComboBox>("cbHttpVersion")->setCurrentIndex(static_cast<int>(Version));
        ClickOK();
        EXPECT_EQ(Client.GetHttpVersion(), Version);
        Open();
        EXPECT_EQ(Control<QComboBox>("cbHttpVersion")->currentIndex(), static_cast<int>(Version));
        Form->reject();
    }
    // The row lies inside the dialog, below the choices, its text whole.
    Open();
    Box = Control<QComboBox>("cbHttpVersion");
    EXPECT_GE(Box->geometry().top(), Control<QCheckBox>("cbFollowRedirects")->geometry().bottom());
    EXPECT_LE(Box->geometry().bottom(), Form->height());
    EXPECT_LE(Box->geometry().right(), Form->width());
    EXPECT_GE(Box->width(), Box->sizeHint().width());
    EXPECT_LE(Control<QLabel>("Label6")->geometry().right(), Box->geometry().left());
}

// Tab goes down the fields and the choices, then to the buttons, and
// Shift+Tab back; each mnemonic reaches its control, a check box's turns it
// over, and OK's and Cancel's end the dialog as their clicks do.
TEST_F(SettingsTest, TabAndMnemonicsReachEveryControl) {
    Open();
    // Keyboard focus and mnemonics depend on the window being active, so the test activates it and
    // waits before sending keys.
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    ExpectTabRound(Control<QLineEdit>("eHost"),
                   {"eHost", "ePort", "eHTTPPort", "seTimeout", "cbVerify", "cbFollowRedirects",
                    "cbHttpVersion", "btnOK", "btnCancel"});

    struct MnemonicCase {
        char Letter;
        const char* Focus;
        const char* Turns; // the check box it turns over
    };
    // Each row expects another control than the row before it, so a mnemonic that does nothing is
    // noticed.
    const MnemonicCase Cases[] = {
        {'p', "ePort", nullptr},         {'h', "eHost", nullptr},
        {'r', "eHTTPPort", nullptr},     {'t', "seTimeout", nullptr},
        {'v', "cbVerify", "cbVerify"},   {'f', "cbFollowRedirects", "cbFollowRedirects"},
        {'e', "cbHttpVersion", nullptr},
    };
    for (const MnemonicCase& C : Cases) {
        SCOPED_TRACE(std::string("Alt+") + C.Letter);
        QCheckBox* Box = C.Turns ? Control<QCheckBox>(C.Turns) : nullptr;
        // Taken before the key is sent, as the check below needs the old state to compare with.
        const bool Was = Box && Box->isChecked();
        EXPECT_EQ(AfterMnemonic(C.Letter), C.Focus);
        // A check box turns over a moment after the key, as a click shows.
        if (Box) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return Box->isChecked() != Was; }));
        }
    }

    const struct {
        char Letter;
        QDialog::DialogCode Result;
    } Ends[] = {{'o', QDialog::Accepted}, {'c', QDialog::Rejected}};
    for (const auto& E : Ends) {
        SCOPED_TRACE(std::string("Alt+") + E.Letter);
        Open();
        Form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
        // A new QDialog already has the result 0, which equals Rejected. Without this -1 the Alt+C
        // case would pass even if the key set no result.
        Form->setResult(-1);
        QTest::keyClick(Form->focusWidget(), E.Letter, Qt::AltModifier);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !Form->isVisible(); }));
        EXPECT_EQ(Form->result(), E.Result);
    }
    // Alt+O accepts the fields as they were filled from the client, oldproxy with 1111 and port
    // 81, so no message may appear.
    EXPECT_TRUE(ErrorBox.Texts.empty());
}
