#pragma once
// Shared fixture of the main window's tests: the window opened offscreen on a
// settings file in a temporary folder, with the error box captured.
#include "app/CvAppConfig.h"
#include "app/uLastRequest.h"
#include "app/uUtama.h"
#include "app/widgets/TextPane.h"
#include "platform/forms/Forms.h"
#include "tests/support/ErrorBoxCapture.h"
#include "tests/support/Files.h"
#include "tests/support/Peers.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>

#include <gtest/gtest.h>

#include <cstdlib>

#include <memory>
#include <string>
#include <vector>

class MainFormTest : public ::testing::Test {
protected:
    // The history goes to the test's own folder, never to the user's.
    MainFormTest() { setenv("OMBREL_HISTORY", HistoryPath().c_str(), 1); }
    void TearDown() override { Form.reset(); }

    std::string HistoryPath() const { return Dir.Path() + "/history.sqlite"; }

    std::string Folder() const { return Dir.Path() + "/"; }
    std::string IniPath() const { return Folder() + kConfigFileName; }

    void WriteIni(const std::string& Bytes) const { ombrel::test::WriteAll(IniPath(), Bytes); }
    std::string ReadIni() const { return ombrel::test::ReadAll(IniPath()); }
    // The file's lines without their CR LF ends.
    std::vector<std::string> IniLines() const { return ombrel::test::CrLfLines(ReadIni()); }

    // Creates the window for the temporary folder and shows it, which loads
    // the settings. Every text written to the status line is recorded.
    TMainForm& Open() {
        Form = std::make_unique<TMainForm>(nullptr, Folder());
        QObject::connect(
            Find<QStatusBar>("sbStatus"), &QStatusBar::messageChanged,
            [this](const QString& Text) { StatusTexts.push_back(Text.toStdString()); });
        Form->show();
        return *Form;
    }

    // Resizes the open window to the base layout's outer size, where the base layout's
    // placements hold.
    void ToBaseSize() const {
        const QSize Frame = Form->frameGeometry().size() - Form->size();
        Form->resize(QSize(TMainForm::kOuterWidth, TMainForm::kOuterHeight) - Frame);
        QCoreApplication::processEvents();
    }

    // A control found by its object name, as a user's tool would find it.
    template <typename T> T* Find(const char* Name) const {
        T* Control = Form->findChild<T*>(QString::fromLatin1(Name));
        EXPECT_NE(Control, nullptr) << Name;
        return Control;
    }
    // The Last request window, opened from the Tools menu as a user would.
    TLastRequestForm* OpenLastRequestWindow() {
        Find<QAction>("LastRequest1")->trigger();
        auto* Window = Form->findChild<TLastRequestForm*>();
        EXPECT_NE(Window, nullptr);
        return Window;
    }
    QLineEdit* QueryEdit() const { return Find<QLineEdit>("eQueryString"); }
    QLineEdit* URLEdit() const { return Find<QLineEdit>("eURL"); }
    QComboBox* MethodList() const { return Find<QComboBox>("cbMethod"); }
    QPushButton* GoButton() const { return Find<QPushButton>("btnGo"); }
    QPushButton* StopButton() const { return Find<QPushButton>("btnStop"); }
    // The bytes each pane holds.
    std::string HeaderPane() const { return std::string(Find<TTextPane>("reHeader")->Text()); }
    std::string DocumentPane() const { return std::string(Find<TTextPane>("reDoc")->Text()); }
    std::string StatusText() const {
        return Find<QStatusBar>("sbStatus")->currentMessage().toStdString();
    }
    // How far a label wider than the base layout's room has moved the inputs
    // right of their base place (73); zero with the base layout's metrics.
    int ColumnShift() const { return QueryEdit()->x() - 73; }
    // The idle state: the inputs and Go enabled, Stop disabled.
    bool Idle() const {
        return GoButton()->isEnabled() && QueryEdit()->isEnabled() && URLEdit()->isEnabled() &&
               MethodList()->isEnabled() && !StopButton()->isEnabled();
    }

    ombrel::test::TempDir Dir;
    ombrel::test::ErrorBoxCapture ErrorBox;
    std::unique_ptr<TMainForm> Form;
    std::vector<std::string> StatusTexts;
};

// The main window's fixture for tests that run requests: the socket services
// run for the suite, the window is open, and its client gives up after 10
// seconds, so a request that goes wrong ends within seconds, not minutes.
// Whatever the scripted server found wrong fails the test.
class MainFormServerTest : public MainFormTest {
protected:
    static void SetUpTestSuite() { ombrel::test::SocketServicesForSuite::Start(); }
    static void TearDownTestSuite() { ombrel::test::SocketServicesForSuite::Stop(); }

    void SetUp() override {
        MainFormTest::SetUp();
        Open();
        Form->HttpClient().SetTimeOut(10);
    }
    void TearDown() override {
        for (const std::string& E : Server.Errors())
            ADD_FAILURE() << E;
        MainFormTest::TearDown();
    }

    // The address of Path on the scripted server, as typed into the URL edit.
    std::string ServerURL(const std::string& Path) const {
        return "127.0.0.1:" + std::to_string(Server.Port()) + Path;
    }

    ombrel::test::ScriptedServer Server;
};
