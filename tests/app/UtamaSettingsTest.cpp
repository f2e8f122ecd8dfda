// The settings file through the main window: what the user typed comes back
// at the next start exactly as it was, whatever the file's first bytes and
// permissions.
#include "tests/app/UtamaTest.h"

#include <QScreen>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The three bytes of a UTF-8 byte order mark. The test below puts them before its input and before
// the bytes it expects, so a mark dropped or doubled by the save fails the comparison.
const std::string kMark = "\xEF\xBB\xBF";

// Name ends up in the test's name, so it must be unique in the table and hold only letters, digits
// and underscores.
struct TypedCase {
    const char* Name;
    std::string Typed;
};

// A line QueryString="a=1" in the file loads as a=1, without the quotes. Text typed with quotes of
// its own therefore comes back whole only if the save writes it so that the load takes off no more
// than the save put on. The long cases are 3000 and 3002 characters.
const TypedCase kTypedCases[] = {
    {"Plain", "a=1&b=2"},
    {"InDoubleQuotes", "\"a=1\""},
    {"InSingleQuotes", "'x=y'"},
    {"EmptyQuotes", "\"\""},
    {"QuotedWithBlanksInside", "\" a=1 \""},
    {"Long", std::string(3000, 'q')},
    {"LongInQuotes", "\"" + std::string(3000, 'q') + "\""},
};

class MainFormTypedTest : public MainFormTest, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(MainFormTypedTest, WhatWasTypedIsThereAtTheNextStart) {
    const TypedCase& C = GetParam();
    Open();
    // The cases are plain ASCII, so Latin-1 in and UTF-8 out give the same bytes. A case with a
    // byte above 0x7F would come out as two bytes and fail the comparisons below.
    QueryEdit()->setText(
        QString::fromLatin1(C.Typed.data(), static_cast<qsizetype>(C.Typed.size())));
    URLEdit()->setText(QString::fromLatin1(C.Typed.data(), static_cast<qsizetype>(C.Typed.size())));
    // Checked before the file is involved: a text cut by the edit itself would otherwise look like
    // a loss in the save or the load.
    ASSERT_EQ(QueryEdit()->text().toStdString(), C.Typed) << "the edit takes the whole text";
    Form->close();
    ASSERT_TRUE(ErrorBox.Texts.empty()) << ErrorBox.Texts.front();

    // This is the next start: it loads what the close above wrote.
    Open();
    EXPECT_EQ(QueryEdit()->text().toStdString(), C.Typed);
    EXPECT_EQ(URLEdit()->text().toStdString(), C.Typed);
    // The second close finds the values as they are and leaves the file so.
    const std::string Saved = ReadIni();
    Form->close();
    EXPECT_EQ(ReadIni(), Saved);
    EXPECT_TRUE(ErrorBox.Texts.empty());
}

// The lambda supplies the last part of the name, as in
// Values/MainFormTypedTest.WhatWasTypedIsThereAtTheNextStart/Plain.
INSTANTIATE_TEST_SUITE_P(Values, MainFormTypedTest, ::testing::ValuesIn(kTypedCases),
                         [](const ::testing::TestParamInfo<TypedCase>& Info) {
                             return std::string(Info.param.Name);
                         });

TEST_F(MainFormTest, AFileThatBeginsWithAByteOrderMarkIsReadAndKeepsItsOneSection) {
    // 90 and 81 differ from the defaults 300 and 80, so a section missed because of the mark shows
    // in the values read below.
    WriteIni(kMark + "; test settings\r\n[settings]\r\nQueryString=q\r\nURL=http://u/\r\n"
                     "Timeout=90\r\nHTTPPort=81\r\n");
    Open();
    EXPECT_EQ(QueryEdit()->text().toStdString(), "q");
    EXPECT_EQ(URLEdit()->text().toStdString(), "http://u/");
    EXPECT_EQ(Form->HttpClient().GetTimeOut(), 90);
    EXPECT_EQ(Form->HttpClient().GetPort(), 81);

    QueryEdit()->setText(QStringLiteral("q2"));
    Form->close();
    EXPECT_TRUE(ErrorBox.Texts.empty());
    // The whole file is compared. A section header not recognized behind the mark would lead to a
    // second [settings] here; instead QueryString changes in place and the two proxy keys the file
    // lacked follow its last line.
    EXPECT_EQ(ReadIni(), kMark +
                             "; test settings\r\n[settings]\r\nQueryString=q2\r\nURL=http://u/\r\n"
                             "Timeout=90\r\nHTTPPort=81\r\nProxyPort=0\r\nProxyHost=\r\n");
}

struct ModeCase {
    const char* Name;
    mode_t Mode;
    bool Saved; // false: the close shows the write error and the file stays
};

const ModeCase kModeCases[] = {
    {"GroupMayRead", 0640, true},
    {"EveryoneMayWrite", 0666, true},
    {"ReadOnly", 0444, false},
};

class MainFormModeTest : public MainFormTest, public ::testing::WithParamInterface<ModeCase> {};

// The save puts a new file in the old one's place, and a new file has a mode of its own, so the
// old mode has to be carried over.
TEST_P(MainFormModeTest, TheSaveKeepsTheFilesMode) {
    const ModeCase& C = GetParam();
    const std::string Before = "; test settings\r\n[settings]\r\nQueryString=old\r\n";
    WriteIni(Before);
    // chmod sets exactly these bits, whereas a mode given at creation is cut by the umask: with
    // 022, 0666 would become 0644.
    ASSERT_EQ(chmod(IniPath().c_str(), C.Mode), 0);
    Open();
    QueryEdit()->setText(QStringLiteral("new"));
    Form->close();

    struct stat Info {};
    ASSERT_EQ(stat(IniPath().c_str(), &Info), 0);
    // st_mode also holds the file type; the mask leaves the permission bits, so 0100640 becomes
    // 0640.
    EXPECT_EQ(Info.st_mode & 07777, C.Mode);
    if (C.Saved) {
        EXPECT_TRUE(ErrorBox.Texts.empty()) << ErrorBox.Texts.front();
        const std::vector<std::string> Lines = IniLines();
        EXPECT_NE(std::find(Lines.begin(), Lines.end(), "QueryString=new"), Lines.end())
            << ReadIni();
    } else {
        ASSERT_EQ(ErrorBox.Texts.size(), 1u);
        EXPECT_NE(ErrorBox.Texts[0].find(IniPath()), std::string::npos) << ErrorBox.Texts[0];
        // A refused save must leave the old bytes, not a part of the new ones.
        EXPECT_EQ(ReadIni(), Before);
    }
    // Holds for both outcomes: a failed save doesn't keep the window open.
    EXPECT_FALSE(Form->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Modes, MainFormModeTest, ::testing::ValuesIn(kModeCases),
                         [](const ::testing::TestParamInfo<ModeCase>& Info) {
                             return std::string(Info.param.Name);
                         });

} // namespace

// The window opens where the user left it, at the size and in the state it
// had; a file of a window nobody moved stays as it was.
TEST_F(MainFormTest, TheWindowsPlaceSizeAndMaximizedStateAreKept) {
    Open();
    Form->close();
    EXPECT_EQ(ReadIni().find("WindowPlace"), std::string::npos);

    Open();
    const QRect Area = Form->screen()->availableGeometry();
    const QRect Place(Area.x() + 30, Area.y() + 20, 640, 480);
    Form->setGeometry(Place);
    QCoreApplication::processEvents();
    // The geometry is read back after the events have run, because the window system may adjust
    // what was asked for. The next start is measured against this, not against Place.
    const QRect Left = Form->geometry();
    Form->close();
    EXPECT_NE(ReadIni().find("WindowPlace="), std::string::npos);
    Open();
    EXPECT_EQ(Form->geometry(), Left);
    EXPECT_FALSE(Form->isMaximized());

    Form->showMaximized();
    QCoreApplication::processEvents();
    Form->close();
    Open();
    EXPECT_TRUE(Form->isMaximized());
    // Back to the normal state first, so that the geometry set next is that of a window that isn't
    // maximized.
    Form->showNormal();
    QCoreApplication::processEvents();

    // A place no screen shows any more comes back onto the screen.
    Form->setGeometry(Area.right() + 5000, Area.bottom() + 5000, 640, 480);
    QCoreApplication::processEvents();
    Form->close();
    Open();
    // Some overlap with the screen is enough; the exact place is left open.
    EXPECT_TRUE(Area.intersects(Form->frameGeometry())) << Form->frameGeometry().x();
}
