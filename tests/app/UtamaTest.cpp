// The main window's controls and menu, its resizing, and the load and save of
// the settings file.
#include "tests/app/UtamaTest.h"

#include "app/RequestPanel.h"
#include "app/widgets/FindBar.h"
#include "tests/support/Fonts.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

namespace {

// The settings section with the given key lines, after a comment.
std::string SettingsFile(const std::vector<std::string>& Keys) {
    std::string Bytes = "; test settings\r\n[settings]\r\n";
    for (const std::string& Key : Keys)
        Bytes += Key + "\r\n";
    return Bytes;
}

std::string DefaultFileBytes() {
    const TStringList Lines = OmbrelDefaultConfig();
    std::string Bytes;
    for (int32_t I = 0; I < Lines.Count(); ++I)
        Bytes += Lines[I] + "\r\n";
    return Bytes;
}

} // namespace

// ---------------------------------------------------------------------------
// Controls

struct PlacementCase {
    const char* Name;
    int Left, Top, Width, Height;
    // The edits end at the same place when their column moves right.
    bool KeepsItsRightEdge = false;
};

TEST_F(MainFormTest, ControlsSitWhereTheBaseLayoutPutsThem) {
    Open();
    ToBaseSize();
    const PlacementCase Cases[] = {
        {"eQueryString", 73, 8, 346, 21, true}, {"eURL", 73, 32, 346, 21, true},
        {"cbMethod", 73, 56, 82, 21},           {"btnGo", 160, 56, 75, 25},
        {"btnStop", 240, 56, 75, 25},
    };
    // Zero with the base layout's font metrics; a wider label font moves the row
    // of inputs right (LabelsKeepTheLeftMarginInAnyFont).
    const int Shift = ColumnShift();
    auto* Panel1 = Find<QWidget>("Panel1");
    for (const PlacementCase& C : Cases) {
        auto* Control = Find<QWidget>(C.Name);
        EXPECT_EQ(Control->parentWidget(), Panel1) << C.Name;
        const int Width = C.KeepsItsRightEdge ? C.Width - Shift : C.Width;
        EXPECT_EQ(Control->geometry(), QRect(C.Left + Shift, C.Top, Width, C.Height)) << C.Name;
    }

    // Bevel, input panel, panes and the two status bars stack down the
    // client area at full width.
    auto* Bevel1 = Find<QFrame>("Bevel1");
    auto* Panel2 = Find<QWidget>("Panel2");
    auto* sbStatus = Find<QStatusBar>("sbStatus");
    auto* sbMain = Find<QStatusBar>("sbMain");
    const QWidget* Client = Form->centralWidget();
    EXPECT_EQ(Bevel1->geometry(), QRect(0, 0, Client->width(), 4));
    EXPECT_EQ(Panel1->geometry(), QRect(0, 4, Client->width(), 87));
    EXPECT_EQ(Panel2->y(), 91);
    EXPECT_EQ(Panel2->width(), Client->width());
    EXPECT_EQ(sbStatus->y(), Panel2->y() + Panel2->height());
    EXPECT_EQ(sbStatus->height(), 19);
    EXPECT_EQ(sbMain->y(), sbStatus->y() + 19);
    EXPECT_EQ(sbMain->height(), 19);
    EXPECT_EQ(sbMain->y() + sbMain->height(), Client->height());
    EXPECT_FALSE(sbStatus->isSizeGripEnabled());

    auto* Splitter1 = Find<QSplitter>("Splitter1");
    auto* reHeader = Find<TTextPane>("reHeader");
    auto* reDoc = Find<TTextPane>("reDoc");
    EXPECT_EQ(Splitter1->orientation(), Qt::Vertical);
    EXPECT_EQ(Splitter1->handleWidth(), 3);
    EXPECT_EQ(Splitter1->handle(1)->cursor().shape(), Qt::SplitVCursor);
    EXPECT_EQ(reHeader->geometry(), QRect(0, 0, Panel2->width(), 65));
    EXPECT_EQ(reDoc->y(), 68);
    EXPECT_EQ(reDoc->y() + reDoc->height(), Panel2->height());
    for (auto [Pane, Tip] : {std::pair{reHeader, "Headers fields"}, {reDoc, "HTML document"}}) {
        // Read-only: typing into the pane leaves its text as it was.
        Pane->SetText("abc");
        Pane->setFocus();
        QTest::keyClicks(Pane, "xyz");
        QTest::keyClick(Pane, Qt::Key_Backspace);
        QTest::keyClick(Pane, Qt::Key_Return);
        EXPECT_EQ(Pane->Text(), "abc");
        // No wrap: a line wider than the pane stays one line and scrolls.
        Pane->SetText(std::string(1000, 'w'));
        EXPECT_EQ(Pane->LineCount(), 1);
        EXPECT_GT(Pane->horizontalScrollBar()->maximum(), 0);
        Pane->Clear();
        EXPECT_EQ(Pane->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        EXPECT_EQ(Pane->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        EXPECT_EQ(Pane->toolTip().toStdString(), Tip);
    }

    const std::string Credit = sbMain->currentMessage().toStdString();
    EXPECT_NE(Credit.find("R. Ombrel"), std::string::npos) << Credit;
    EXPECT_NE(Credit.find("ombrel@corvane.example"), std::string::npos) << Credit;
}

TEST_F(MainFormTest, LabelsNameAndFocusTheirControls) {
    Open();
    struct LabelCase {
        const char* Name;
        const char* Caption;
        int Left, Top;
        const char* Buddy;
    };
    const LabelCase Cases[] = {{"Label1", "&Query string", 9, 11, "eQueryString"},
                               {"Label2", "&URL", 43, 35, "eURL"},
                               {"Label3", "&Method", 29, 59, "cbMethod"}};
    for (const LabelCase& C : Cases) {
        auto* Label = Find<QLabel>(C.Name);
        EXPECT_EQ(Label->text().toStdString(), C.Caption);
        EXPECT_EQ(Label->buddy(), Find<QWidget>(C.Buddy)) << C.Name;
        EXPECT_TRUE(Label->alignment() & Qt::AlignRight) << C.Name;
        // Right-aligned labels end just left of the edits; with the base layout's
        // font metrics they start at the given left edge, a wider font
        // grows them to the left (never past the margin).
        EXPECT_EQ(Label->x() + Label->width(), 69 + ColumnShift()) << C.Name;
        EXPECT_LE(Label->x(), C.Left) << C.Name;
        EXPECT_EQ(Label->y(), C.Top) << C.Name;
    }
    EXPECT_EQ(GoButton()->text().toStdString(), "&Go");
    EXPECT_EQ(StopButton()->text().toStdString(), "&Stop");
    EXPECT_TRUE(Idle());
    EXPECT_EQ(Form->focusWidget(), QueryEdit());

    QComboBox* Methods = MethodList();
    // GET, POST and HEAD first and in that order; any other may be typed.
    const std::vector<std::string> Items = {"GET",   "POST",   "HEAD",   "PUT",
                                            "PATCH", "DELETE", "OPTIONS"};
    ASSERT_EQ(Methods->count(), static_cast<int>(Items.size()));
    for (int I = 0; I < Methods->count(); ++I)
        EXPECT_EQ(Methods->itemText(I).toStdString(), Items[static_cast<std::size_t>(I)]);
    EXPECT_TRUE(Methods->isEditable());
    EXPECT_EQ(Methods->currentIndex(), 0);
    EXPECT_EQ(Methods->currentText().toStdString(), "GET");
}

// The right-aligned labels stay inside the left margin of 9 pixels and end
// kLabelGap left of the inputs, whose column starts at 73 unless the widest
// label needs more room; the edits keep their right edge. Checked for the
// font present and for one forced wide enough to need more room.
TEST_F(MainFormTest, LabelsKeepTheLeftMarginInAnyFont) {
    Open();
    ToBaseSize();
    ombrel::test::CheckInEachFont(*Form, [this](const char* FontName, bool Wide) {
        if (Wide) {
            ASSERT_GT(Find<QLabel>("Label1")->sizeHint().width(), 60) << "not wide";
            EXPECT_GT(QueryEdit()->x(), 73);
        }
        const int Column = QueryEdit()->x();
        int Widest = 0;
        for (const char* Name : {"Label1", "Label2", "Label3"}) {
            auto* Label = Find<QLabel>(Name);
            EXPECT_GE(Label->x(), 9) << FontName << " " << Name;
            EXPECT_EQ(Label->x() + Label->width(), Column - 4) << FontName << " " << Name;
            // The whole caption fits in the label.
            EXPECT_GE(Label->width(), Label->sizeHint().width()) << FontName << " " << Name;
            Widest = std::max(Widest, Label->sizeHint().width());
        }
        EXPECT_EQ(Column, std::max(73, 9 + Widest + 4)) << FontName;
        for (const char* Name : {"eURL", "cbMethod"})
            EXPECT_EQ(Find<QWidget>(Name)->x(), Column) << FontName << " " << Name;
        EXPECT_EQ(QueryEdit()->x() + QueryEdit()->width(), 73 + 346) << FontName;
        EXPECT_EQ(URLEdit()->x() + URLEdit()->width(), 73 + 346) << FontName;
        // Go and Stop move with the method list and keep their spacing.
        EXPECT_EQ(GoButton()->x(), MethodList()->x() + 87) << FontName;
        EXPECT_EQ(StopButton()->x(), GoButton()->x() + 80) << FontName;
    });
}

// At the window's smallest size the document pane's find bar gives every
// control at least the room it asks for, whatever it says, in the pane's
// font and in a far larger one: nothing is clipped, nothing overlaps and all
// of it lies inside the pane.
TEST_F(MainFormTest, TheFindBarClipsNothingAtTheSmallestWindowInAnyFont) {
    Open();
    auto* Pane = Find<TTextPane>("reDoc");
    Pane->ShowFindBar();
    TFindBar* Bar = Pane->FindBar();
    ASSERT_NE(Bar, nullptr);
    // The counts as long as they come, up to the most that are counted.
    using R = TFindBar::TResult;
    constexpr int64_t kMost = TMatchList::kCap;
    const std::pair<R, TMatchPlace> Results[] = {
        {R::WrappedToBottom, {}},
        {R::WrappedToTop, {}},
        {R::NoMatch, {}},
        {R::Found, {}},
        {R::Found, {1, 1, false}},
        {R::WrappedToBottom, {kMost, kMost, false}},
        {R::WrappedToBottom, {888'888, 999'999, false}},
        {R::WrappedToTop, {kMost - 1, kMost, true}},
        {R::WrappedToBottom, {kMost, kMost, true}},
        {R::WrappedToBottom, {0, kMost, true}},
        {R::Found, {0, kMost, true}},
    };
    const auto Smallest = [this] {
        // The new smallest size goes up through the layouts as posted
        // requests; activating the window's layout takes it in.
        QCoreApplication::processEvents();
        Form->layout()->activate();
        Form->resize(1, 1);
        QCoreApplication::processEvents();
    };
    ombrel::test::CheckInEachFont(*Pane, [&](const char* FontName, bool) {
        for (const auto& [Result, Place] : Results) {
            Bar->ShowResult(Result, Place);
            Smallest();
            const std::string Case =
                std::string(FontName) + ", \"" + Bar->ResultText().toStdString() + "\"";
            ASSERT_EQ(Form->size(), Form->minimumSize()) << Case;
            const QRect Inside = Pane->rect().adjusted(Pane->frameWidth(), Pane->frameWidth(),
                                                       -Pane->frameWidth(), -Pane->frameWidth());
            EXPECT_TRUE(Inside.contains(Bar->geometry()))
                << Case << ": the bar " << Bar->width() << "x" << Bar->height() << " in a pane of "
                << Inside.width() << "x" << Inside.height();
            std::vector<QRect> Taken;
            for (QWidget* Control : Bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (Control->isHidden()) continue;
                const std::string Name = Case + " " + Control->objectName().toStdString();
                const QSize Hint = Control->sizeHint();
                EXPECT_GE(Control->width(), Hint.width()) << Name;
                EXPECT_GE(Control->height(), Hint.height()) << Name;
                EXPECT_TRUE(Bar->rect().contains(Control->geometry())) << Name;
                for (const QRect& Other : Taken)
                    EXPECT_FALSE(Other.intersects(Control->geometry())) << Name;
                Taken.push_back(Control->geometry());
            }
            EXPECT_EQ(Taken.size(), 7u) << Case;
        }
    });

    // Closed, the bar leaves the pane its own smallest size again, whether
    // Esc comes to the bar or to the pane.
    QTest::keyClick(Find<QWidget>("FindText"), Qt::Key_Escape);
    Smallest();
    EXPECT_EQ(Pane->minimumSize(), QSize(0, 30));
    Pane->ShowFindBar();
    EXPECT_NE(Pane->minimumSize(), QSize(0, 30));
    QTest::keyClick(Pane, Qt::Key_Escape);
    EXPECT_TRUE(Bar->isHidden());
    Smallest();
    EXPECT_EQ(Pane->minimumSize(), QSize(0, 30));
}

TEST_F(MainFormTest, WindowHasItsCaptionSizeIconAndPlace) {
    Open();
    EXPECT_EQ(Form->windowTitle().toStdString(), "Corvane Ombrel");
    // The opening size for this screen: the base layout's where the screen is
    // small, roomier where it is not (OpensRoomierWhereTheScreenAllows).
    EXPECT_EQ(Form->frameGeometry().size(),
              TMainForm::OpeningSize(Form->screen()->availableGeometry().size()));
    EXPECT_FALSE(Form->windowIcon().isNull());
    const QRect Area = Form->screen()->availableGeometry();
    EXPECT_LE(std::abs(Form->frameGeometry().center().x() - Area.center().x()), 1);
    EXPECT_LE(std::abs(Form->frameGeometry().center().y() - Area.center().y()), 1);
}

TEST_F(MainFormTest, MenuHoldsTheCommandsInOrder) {
    Open();
    auto* mmMain = Find<QMenuBar>("mmMain");
    EXPECT_EQ(Form->menuBar(), mmMain);
    struct MenuCase {
        const char* Menu;
        const char* Caption;
        std::vector<std::pair<const char*, const char*>> Items; // name, caption ("-": separator)
    };
    const MenuCase Cases[] = {
        {"Program1",
         "&Program",
         {{"ImportCurl1", "&Import curl command..."},
          {"ExportHar1", "&Export exchange as HAR..."},
          {"OpenRequestFile1", "&Open request file..."},
          {"SaveRequestAs1", "Save request &as..."},
          {"N4", "-"},
          {"SaveDocument1", "Save &document as..."},
          {"SaveReceived1", "Save document as recei&ved..."},
          {"SaveHeaders1", "Save &header lines as..."},
          {"N3", "-"},
          {"Exit1", "E&xit"}}},
        {"View1", "&View", {{"History1", "&History"}}},
        {"Tools1", "&Tools", {{"Settings1", "&Settings..."}, {"LastRequest1", "&Last request"}}},
        {"Help1",
         "&Help",
         {{"Content1", "&Content"},
          {"N1", "-"},
          {"ContactAuthor1", "Contact A&uthor"},
          {"CorvaneHomePage1", "Corvane &Home Page"},
          {"CorvaneOmbrelHomePage1", "Corvane &Ombrel Home Page"},
          {"N2", "-"},
          {"About1", "&About"}}},
    };
    const QList<QAction*> Bar = mmMain->actions();
    ASSERT_EQ(Bar.size(), 4);
    for (std::size_t M = 0; M < std::size(Cases); ++M) {
        const MenuCase& C = Cases[M];
        auto* Menu = Find<QMenu>(C.Menu);
        EXPECT_EQ(Bar[static_cast<qsizetype>(M)], Menu->menuAction()) << C.Menu;
        EXPECT_EQ(Menu->title().toStdString(), C.Caption);
        const QList<QAction*> Items = Menu->actions();
        ASSERT_EQ(Items.size(), static_cast<qsizetype>(C.Items.size())) << C.Menu;
        for (std::size_t I = 0; I < C.Items.size(); ++I) {
            const QAction* Item = Items[static_cast<qsizetype>(I)];
            EXPECT_EQ(Item->objectName().toStdString(), C.Items[I].first);
            if (std::string(C.Items[I].second) == "-")
                EXPECT_TRUE(Item->isSeparator()) << C.Items[I].first;
            else
                EXPECT_EQ(Item->text().toStdString(), C.Items[I].second);
        }
        // Each item of a menu is reached by a letter of its own.
        std::set<QChar> Letters;
        for (const QAction* Item : Items) {
            if (Item->isSeparator()) continue;
            const QString Text = Item->text();
            const qsizetype At = Text.indexOf(u'&');
            ASSERT_TRUE(At >= 0 && At + 1 < Text.size()) << Text.toStdString();
            EXPECT_TRUE(Letters.insert(Text[At + 1].toLower()).second) << Text.toStdString();
        }
    }
    EXPECT_EQ(Find<QAction>("ImportCurl1")->shortcut(),
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
    EXPECT_EQ(Find<QAction>("OpenRequestFile1")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    EXPECT_EQ(Find<QAction>("SaveRequestAs1")->shortcut(),
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
}

TEST_F(MainFormTest, ClientCarriesTheWindowsStoredSettings) {
    Form = std::make_unique<TMainForm>(nullptr, Folder());
    const TmsHTTPClient& Client = Form->HttpClient();
    EXPECT_EQ(Client.GetTimeOut(), 300);
    EXPECT_FALSE(Client.GetAuthorization());
    EXPECT_FALSE(Client.GetProxyAuthorization());
    EXPECT_EQ(Client.GetProxyPort(), 0);
    EXPECT_EQ(Client.GetPort(), 80);
    EXPECT_EQ(Client.GetUserAgent(), "Corvane Ombrel/1.00.win32");
    EXPECT_EQ(Form->AppConfig().DefaultConfig().Count(), 13);
    // Nothing is selected before the settings are loaded.
    EXPECT_EQ(Find<QComboBox>("cbMethod")->currentIndex(), -1);
}

struct OpeningCase {
    QSize Area;
    QSize Outer;
};

TEST(MainFormSizeTest, OpensRoomierWhereTheScreenAllows) {
    const OpeningCase Cases[] = {
        // Smaller than the base size: the base layout's size, however little shows.
        {{400, 300}, {436, 311}},
        {{436, 311}, {436, 311}},
        // A tenth of the screen is left around the window.
        {{800, 600}, {720, 540}},
        // Larger screens: room for a dozen header lines and a page of body.
        {{1024, 768}, {760, 600}},
        {{3840, 2160}, {760, 600}},
        // A tall narrow screen grows only the height, and the reverse.
        {{480, 1200}, {436, 600}},
        {{1600, 340}, {760, 311}},
    };
    for (const OpeningCase& C : Cases)
        EXPECT_EQ(TMainForm::OpeningSize(C.Area), C.Outer)
            << C.Area.width() << "x" << C.Area.height();
}

TEST_F(MainFormTest, BothPanesKeepTheirShareOfTheHeightAsTheWindowGrows) {
    Open();
    ToBaseSize();
    auto* reHeader = Find<TTextPane>("reHeader");
    auto* reDoc = Find<TTextPane>("reDoc");
    ASSERT_EQ(reHeader->height(), 65);
    const double Share = 65.0 / (65 + reDoc->height());
    const QSize Frame = Form->frameGeometry().size() - Form->size();
    for (const int Outer : {500, 700, 311, 900}) {
        Form->resize(QSize(600, Outer) - Frame);
        QCoreApplication::processEvents();
        const int Room = reHeader->height() + reDoc->height();
        EXPECT_NEAR(reHeader->height(), Share * Room, 1.0) << Outer;
    }
    // Back at the base layout's size, exactly the base layout's height again.
    ToBaseSize();
    EXPECT_EQ(reHeader->height(), 65);
}

TEST_F(MainFormTest, WideningTheWindowWidensBothEdits) {
    Open();
    // The base layout's widths are outer ones, frame included.
    const int Frame = Form->frameGeometry().width() - Form->width();
    for (const int Outer : {500, 436, 600}) {
        Form->resize(Outer - Frame, Form->height());
        QCoreApplication::processEvents();
        ASSERT_EQ(Form->frameGeometry().width(), Outer);
        EXPECT_EQ(QueryEdit()->width(), Outer - 90 - ColumnShift()) << Outer;
        EXPECT_EQ(URLEdit()->width(), Outer - 90 - ColumnShift()) << Outer;
        EXPECT_EQ(QueryEdit()->x(), 73 + ColumnShift());
    }
}

// ---------------------------------------------------------------------------
// Loading the settings

TEST_F(MainFormTest, FirstStartWritesTheDefaultFileAndShowsItsValues) {
    Open();
    EXPECT_TRUE(ErrorBox.Texts.empty());
    EXPECT_EQ(ReadIni(), DefaultFileBytes());
    const std::vector<std::string> Lines = IniLines();
    ASSERT_EQ(Lines.size(), 13u);
    ASSERT_EQ(Lines[7].rfind("QueryString=", 0), 0u);
    ASSERT_EQ(Lines[8].rfind("URL=", 0), 0u);
    EXPECT_EQ(QueryEdit()->text().toStdString(), Lines[7].substr(12));
    EXPECT_EQ(URLEdit()->text().toStdString(), Lines[8].substr(4));
    EXPECT_EQ(Form->HttpClient().GetTimeOut(), 300);
    EXPECT_EQ(Form->HttpClient().GetPort(), 80);
    EXPECT_TRUE(Form->HttpClient().GetProxy().empty());
    EXPECT_EQ(Form->HttpClient().GetProxyPort(), 0);
    EXPECT_EQ(Form->GetExeFolder(), Folder());
    EXPECT_EQ(Form->AppConfig().FileName, IniPath());
}

struct LoadCase {
    const char* Name;
    std::vector<std::string> Keys;
    int16_t Port;
    std::string Proxy;
    int16_t ProxyPort;
    int32_t TimeOut;
    std::string Query;
};

class MainFormLoadTest : public MainFormTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(MainFormLoadTest, ReadsEachKeyByTheProfileRules) {
    const LoadCase& C = GetParam();
    WriteIni(SettingsFile(C.Keys));
    const std::string Before = ReadIni();
    Open();
    EXPECT_TRUE(ErrorBox.Texts.empty());
    EXPECT_EQ(Form->HttpClient().GetPort(), C.Port);
    EXPECT_EQ(Form->HttpClient().GetProxy().str(), C.Proxy);
    EXPECT_EQ(Form->HttpClient().GetProxyPort(), C.ProxyPort);
    EXPECT_EQ(Form->HttpClient().GetTimeOut(), C.TimeOut);
    EXPECT_EQ(QueryEdit()->text().toStdString(), C.Query);
    EXPECT_EQ(MethodList()->currentIndex(), 0);
    // An existing file is only read at start.
    EXPECT_EQ(ReadIni(), Before);
}

const std::string kQ = "QueryString=q";
INSTANTIATE_TEST_SUITE_P(
    Keys, MainFormLoadTest,
    ::testing::Values(
        LoadCase{"PortLow16Bits", {kQ, "HTTPPort=70000"}, 4464, "", 0, 300, "q"},
        LoadCase{"PortAllBitsIsMinusOne", {kQ, "HTTPPort=65535"}, -1, "", 0, 300, "q"},
        LoadCase{"PortNegative", {kQ, "HTTPPort=-2"}, -2, "", 0, 300, "q"},
        LoadCase{"PortWithAProxy",
                 {kQ, "HTTPPort=8080", "ProxyHost=proxy", "ProxyPort=3128"},
                 8080,
                 "proxy",
                 3128,
                 300,
                 "q"},
        LoadCase{"ProxyPortKeyWinsOverHostPort",
                 {kQ, "ProxyHost=proxy:8080", "ProxyPort=3128"},
                 80,
                 "proxy",
                 3128,
                 300,
                 "q"},
        LoadCase{
            "HostPortWithoutKeyIsZero", {kQ, "ProxyHost=proxy:8080"}, 80, "proxy", 0, 300, "q"},
        LoadCase{"ProxyPortNotANumber", {kQ, "ProxyHost=p", "ProxyPort=abc"}, 80, "p", 0, 300, "q"},
        LoadCase{"ProxyPortLow16Bits", {kQ, "ProxyPort=70000"}, 80, "", 4464, 300, "q"},
        LoadCase{"TimeoutHexWithPrefix", {kQ, "Timeout=0x12C"}, 80, "", 0, 300, "q"},
        LoadCase{"TimeoutHexWithDollar", {kQ, "Timeout=$12C"}, 80, "", 0, 300, "q"},
        LoadCase{"TimeoutHexLowerCase", {kQ, "Timeout=0x3c"}, 80, "", 0, 60, "q"},
        LoadCase{"TimeoutDollarLowerCase", {kQ, "Timeout=$3c"}, 80, "", 0, 60, "q"},
        LoadCase{"TimeoutDecimal", {kQ, "Timeout=90"}, 80, "", 0, 90, "q"},
        LoadCase{"TimeoutNotANumber", {kQ, "Timeout=90s"}, 80, "", 0, 300, "q"},
        LoadCase{"QueryInDoubleQuotes", {"QueryString=\"a=1 & b=2\""}, 80, "", 0, 300, "a=1 & b=2"},
        LoadCase{"QueryInSingleQuotes", {"QueryString='x=y'"}, 80, "", 0, 300, "x=y"},
        LoadCase{"QueryBlanksAroundRemoved", {"QueryString=   x=y  "}, 80, "", 0, 300, "x=y"},
        LoadCase{"KeyNamesIgnoreCase", {"querystring=lc", "httpport=81"}, 81, "", 0, 300, "lc"},
        LoadCase{"ProxyHostOf255BytesIsTakenWhole",
                 {kQ, "ProxyHost=" + std::string(255, 'p')},
                 80,
                 std::string(255, 'p'),
                 0,
                 300,
                 "q"}),
    [](const ::testing::TestParamInfo<LoadCase>& Info) { return std::string(Info.param.Name); });

// A proxy host longer than the client holds is refused with a message, not
// cut: no proxy is used, every other key still loads, and the save at close
// leaves the long value in the file for the user to mend.
TEST_F(MainFormTest, AProxyHostPast255BytesIsRefusedAndKeptInTheFile) {
    struct LongProxyCase {
        std::string Value;
        std::size_t Bytes; // as the message counts them (UTF-8)
    };
    const LongProxyCase Cases[] = {
        {std::string(256, 'p'), 256},
        {std::string(300, 'p') + ":3128", 305},
        // 150 Latin-1 bytes of "\xE9" go to the client as 300 bytes of UTF-8.
        {std::string(150, '\xE9'), 300},
    };
    for (const LongProxyCase& C : Cases) {
        SCOPED_TRACE(C.Bytes);
        ErrorBox.Texts.clear();
        WriteIni(SettingsFile({"QueryString=q", "HTTPPort=8080", "ProxyHost=" + C.Value,
                               "ProxyPort=3128", "Timeout=90"}));
        Open();
        ASSERT_EQ(ErrorBox.Texts.size(), 1u);
        EXPECT_EQ(ErrorBox.Texts[0], "The proxy host in \"" + IniPath() +
                                         "\" is longer than 255 bytes (" + std::to_string(C.Bytes) +
                                         "): no proxy is used, and the file keeps the value as "
                                         "it is");
        EXPECT_TRUE(Form->HttpClient().GetProxy().empty());
        EXPECT_EQ(Form->HttpClient().GetProxyPort(), 3128);
        EXPECT_EQ(Form->HttpClient().GetPort(), 8080);
        EXPECT_EQ(Form->HttpClient().GetTimeOut(), 90);
        EXPECT_EQ(QueryEdit()->text().toStdString(), "q");
        EXPECT_EQ(MethodList()->currentIndex(), 0);

        Form->HttpClient().SetTimeOut(120);
        Form->close();
        EXPECT_EQ(ErrorBox.Texts.size(), 1u);
        const std::vector<std::string> Lines = IniLines();
        EXPECT_NE(std::find(Lines.begin(), Lines.end(), "ProxyHost=" + C.Value), Lines.end());
        EXPECT_NE(std::find(Lines.begin(), Lines.end(), "Timeout=120"), Lines.end());
        Form.reset();
    }
}

// Once another proxy is set in the run, it replaces the refused value.
TEST_F(MainFormTest, AProxySetAfterARefusedOneIsSaved) {
    WriteIni(SettingsFile({"ProxyHost=" + std::string(300, 'p')}));
    Open();
    ASSERT_EQ(ErrorBox.Texts.size(), 1u);
    Form->HttpClient().SetProxy(ShortString("proxy.example"));
    Form->close();
    const std::vector<std::string> Lines = IniLines();
    EXPECT_NE(std::find(Lines.begin(), Lines.end(), "ProxyHost=proxy.example"), Lines.end());
}

TEST_F(MainFormTest, MissingKeysTakeTheCodeDefaults) {
    WriteIni(SettingsFile({"Unrelated=1"}));
    Open();
    EXPECT_EQ(QueryEdit()->text().toStdString(), kDefaultQueryString);
    EXPECT_EQ(URLEdit()->text().toStdString(), kDefaultURL);
    EXPECT_EQ(Form->HttpClient().GetTimeOut(), 300);
    EXPECT_EQ(Form->HttpClient().GetPort(), 80);
    EXPECT_TRUE(Form->HttpClient().GetProxy().empty());
    EXPECT_EQ(Form->HttpClient().GetProxyPort(), 0);
}

TEST_F(MainFormTest, AnExistingEmptyFileIsNotRewritten) {
    WriteIni("");
    Open();
    EXPECT_TRUE(ErrorBox.Texts.empty());
    EXPECT_EQ(ReadIni(), "");
    EXPECT_EQ(QueryEdit()->text().toStdString(), kDefaultQueryString);
    EXPECT_EQ(URLEdit()->text().toStdString(), kDefaultURL);
    EXPECT_EQ(MethodList()->currentIndex(), 0);
}

TEST_F(MainFormTest, AFolderInTheFilesPlaceStopsTheLoad) {
    ASSERT_EQ(mkdir(IniPath().c_str(), 0755), 0);
    Open();
    ASSERT_EQ(ErrorBox.Texts.size(), 1u);
    EXPECT_NE(ErrorBox.Texts[0].find(IniPath()), std::string::npos) << ErrorBox.Texts[0];
    EXPECT_EQ(MethodList()->currentIndex(), -1);
    EXPECT_TRUE(QueryEdit()->text().isEmpty());
    EXPECT_TRUE(URLEdit()->text().isEmpty());
    EXPECT_EQ(Form->HttpClient().GetTimeOut(), 300);
    EXPECT_EQ(Form->HttpClient().GetPort(), 80);
    EXPECT_TRUE(Form->HttpClient().GetProxy().empty());
    EXPECT_TRUE(Form->isVisible());

    // With no method selected Go sends nothing: no status text appears and
    // the controls are idle again.
    StatusTexts.clear();
    GoButton()->click();
    EXPECT_TRUE(StatusTexts.empty()) << StatusTexts.front();
    EXPECT_TRUE(Idle());
    EXPECT_EQ(ErrorBox.Texts.size(), 1u);

    // The save at close meets the folder too; the window closes anyway.
    Form->close();
    ASSERT_EQ(ErrorBox.Texts.size(), 2u);
    EXPECT_NE(ErrorBox.Texts[1].find(IniPath()), std::string::npos) << ErrorBox.Texts[1];
    EXPECT_FALSE(Form->isVisible());
}

// ---------------------------------------------------------------------------
// Saving the settings

TEST_F(MainFormTest, SaveKeepsEveryLineInPlaceAndTrimsTheValues) {
    Open();
    const std::vector<std::string> Before = IniLines();
    ASSERT_EQ(Before.size(), 13u);
    QueryEdit()->setText(QStringLiteral("  a=1 b \t"));
    URLEdit()->setText(QStringLiteral(" host/y  "));
    Form->HttpClient().SetTimeOut(120);
    Form->HttpClient().SetPort(8081);
    Form->HttpClient().SetProxy(ShortString(" proxy.example\t"));
    Form->HttpClient().SetProxyPort(3128);
    Form->close();
    EXPECT_TRUE(ErrorBox.Texts.empty());
    EXPECT_FALSE(Form->isVisible());

    const std::vector<std::string> After = IniLines();
    ASSERT_EQ(After.size(), 13u);
    for (std::size_t I = 0; I < 7; ++I)
        EXPECT_EQ(After[I], Before[I]) << "line " << I + 1;
    EXPECT_EQ(After[7], "QueryString=a=1 b");
    EXPECT_EQ(After[8], "URL=host/y");
    EXPECT_EQ(After[9], "HTTPPort=8081");
    EXPECT_EQ(After[10], "ProxyHost=proxy.example");
    EXPECT_EQ(After[11], "ProxyPort=3128");
    EXPECT_EQ(After[12], "Timeout=120");
    EXPECT_EQ(ReadIni().substr(ReadIni().size() - 2), "\r\n");
}

struct RoundTripCase {
    const char* Name;
    std::vector<std::string> Keys;
    std::vector<std::string> Saved; // lines the file holds after the close
};

class MainFormRoundTripTest : public MainFormTest,
                              public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(MainFormRoundTripTest, WritesBackWhatItRead) {
    const RoundTripCase& C = GetParam();
    WriteIni(SettingsFile(C.Keys));
    Open();
    Form->close();
    EXPECT_TRUE(ErrorBox.Texts.empty());
    const std::vector<std::string> Lines = IniLines();
    for (const std::string& Line : C.Saved)
        EXPECT_NE(std::find(Lines.begin(), Lines.end(), Line), Lines.end()) << Line << "\n"
                                                                            << ReadIni();
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MainFormRoundTripTest,
    ::testing::Values(RoundTripCase{"Port65535", {"HTTPPort=65535"}, {"HTTPPort=65535"}},
                      // Reading keeps the 16-bit rule: -1 is port 65535.
                      RoundTripCase{"PortMinusOne",
                                    {"HTTPPort=-1", "ProxyPort=-1"},
                                    {"HTTPPort=65535", "ProxyPort=65535"}},
                      RoundTripCase{"PortLowWord", {"HTTPPort=70000"}, {"HTTPPort=4464"}},
                      RoundTripCase{"ProxyHostLosesItsPort",
                                    {"ProxyHost=proxy:8080", "ProxyPort=3128"},
                                    {"ProxyHost=proxy", "ProxyPort=3128"}},
                      RoundTripCase{"HexTimeoutInDecimal", {"Timeout=$3C"}, {"Timeout=60"}},
                      RoundTripCase{"QuotesDropped", {"QueryString=\"a=1\""}, {"QueryString=a=1"}},
                      // Keys the file lacked are added to its section.
                      RoundTripCase{"MissingKeysAdded",
                                    {},
                                    {"QueryString=" + std::string(kDefaultQueryString),
                                     "URL=" + std::string(kDefaultURL), "Timeout=300",
                                     "HTTPPort=80", "ProxyPort=0", "ProxyHost="}}),
    [](const ::testing::TestParamInfo<RoundTripCase>& Info) {
        return std::string(Info.param.Name);
    });

TEST_F(MainFormTest, AFailedWriteStopsTheSaveAndTheWindowStillCloses) {
    WriteIni(SettingsFile({"QueryString=old", "URL=old", "Timeout=300"}));
    Open();
    QueryEdit()->setText(QStringLiteral("new"));
    // A line break inside a value would split its line: the write refuses it.
    // The edit keeps only a first line; without that guard it stands for a
    // value the file cannot take.
    URLEdit()->setValidator(nullptr);
    URLEdit()->setText(QStringLiteral("a\nb"));
    ASSERT_EQ(URLEdit()->text().toStdString(), "a\nb");
    Form->HttpClient().SetTimeOut(120);
    Form->close();

    ASSERT_EQ(ErrorBox.Texts.size(), 1u);
    EXPECT_NE(ErrorBox.Texts[0].find(IniPath()), std::string::npos) << ErrorBox.Texts[0];
    EXPECT_FALSE(Form->isVisible());
    const std::vector<std::string> Lines = IniLines();
    // The key before the failure is written, the failing one and those
    // after it are not.
    EXPECT_EQ(Lines, (std::vector<std::string>{"; test settings", "[settings]", "QueryString=new",
                                               "URL=old", "Timeout=300"}));
}

// What happened to the files of a folder while this watched it: the names
// that appeared in it by a rename or a link, and those written in place.
class FolderWatch {
public:
    explicit FolderWatch(const std::string& Folder) {
        Fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (Fd >= 0 && inotify_add_watch(Fd, Folder.c_str(), IN_MOVED_TO | IN_MODIFY) < 0) {
            close(Fd);
            Fd = -1;
        }
    }
    ~FolderWatch() {
        if (Fd >= 0) close(Fd);
    }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    bool Watching() const { return Fd >= 0; }
    // Reads the events so far into Replaced and Modified.
    void Collect() {
        alignas(inotify_event) char Buffer[4096];
        for (ssize_t N; (N = read(Fd, Buffer, sizeof Buffer)) > 0;) {
            for (char* P = Buffer; P < Buffer + N;) {
                const auto* E = reinterpret_cast<const inotify_event*>(P);
                const std::string Name = E->len > 0 ? std::string(E->name) : std::string();
                if (E->mask & IN_MOVED_TO) Replaced.push_back(Name);
                if (E->mask & IN_MODIFY) Modified.push_back(Name);
                P += sizeof(inotify_event) + E->len;
            }
        }
    }
    std::vector<std::string> Replaced;
    std::vector<std::string> Modified;

private:
    int Fd = -1;
};

// However many keys changed, the close writes the settings file once: one
// new file renamed over the old one, never a write into it, so that a kill
// at any point leaves either file whole.
TEST_F(MainFormTest, TheSaveAtCloseWritesTheFileOnce) {
    WriteIni(SettingsFile(
        {"QueryString=old", "URL=old", "Timeout=300", "HTTPPort=80", "ProxyHost=", "ProxyPort=0"}));
    Open();
    QueryEdit()->setText(QStringLiteral("a=1"));
    URLEdit()->setText(QStringLiteral("http://www.corvane.example/new"));
    Form->HttpClient().SetTimeOut(120);
    Form->HttpClient().SetProxy(ShortString("proxy:3128"));

    FolderWatch Watch(Dir.Path());
    ASSERT_TRUE(Watch.Watching()) << std::strerror(errno);
    Form->close();
    Watch.Collect();

    EXPECT_TRUE(ErrorBox.Texts.empty());
    EXPECT_EQ(std::count(Watch.Replaced.begin(), Watch.Replaced.end(), kConfigFileName), 1)
        << ReadIni();
    EXPECT_EQ(std::count(Watch.Modified.begin(), Watch.Modified.end(), kConfigFileName), 0);
    EXPECT_EQ(IniLines(),
              (std::vector<std::string>{"; test settings", "[settings]", "QueryString=a=1",
                                        "URL=http://www.corvane.example/new", "Timeout=120",
                                        "HTTPPort=80", "ProxyHost=proxy", "ProxyPort=3128"}));
}

TEST_F(MainFormTest, AWindowNeverShownSavesNothing) {
    Form = std::make_unique<TMainForm>(nullptr, Folder());
    Form->close();
    EXPECT_TRUE(ErrorBox.Texts.empty());
    struct stat Info {};
    EXPECT_NE(stat(IniPath().c_str(), &Info), 0);
}

TEST_F(MainFormTest, ASecondShowDoesNotLoadAgain) {
    Open();
    QueryEdit()->setText(QStringLiteral("typed"));
    Form->hide();
    Form->show();
    EXPECT_EQ(QueryEdit()->text().toStdString(), "typed");
}

// ---------------------------------------------------------------------------
// The splitter's place

TEST_F(MainFormTest, TheSplitterMovesFromTheKeyboardAndItsPlaceIsKept) {
    WriteIni(SettingsFile({"URL=x"}));
    Open();
    auto* Splitter1 = Find<QSplitter>("Splitter1");
    auto* reHeader = Find<TTextPane>("reHeader");
    QSplitterHandle* Handle = Splitter1->handle(1);
    ASSERT_NE(Handle, nullptr);
    EXPECT_EQ(Handle->focusPolicy(), Qt::StrongFocus);
    const int Start = reHeader->height();

    struct MoveCase {
        Qt::Key Key;
        int Change;
    };
    // Arrows by 8 pixels; Page keys by a tenth of the splitter's height.
    const int Page = std::max(8, Splitter1->height() / 10);
    const MoveCase Moves[] = {{Qt::Key_Down, 8},        {Qt::Key_Down, 8},       {Qt::Key_Up, -8},
                              {Qt::Key_PageDown, Page}, {Qt::Key_PageUp, -Page}, {Qt::Key_Left, 0},
                              {Qt::Key_Right, 0}};
    int Expected = Start;
    for (const MoveCase& M : Moves) {
        QTest::keyClick(Handle, M.Key);
        Expected += M.Change;
        EXPECT_EQ(reHeader->height(), Expected) << M.Key;
    }
    // Home and End go as far as the panes' minimum heights let them.
    QTest::keyClick(Handle, Qt::Key_Home);
    EXPECT_EQ(reHeader->height(), reHeader->minimumHeight());
    QTest::keyClick(Handle, Qt::Key_End);
    EXPECT_EQ(Find<TTextPane>("reDoc")->height(), Find<TTextPane>("reDoc")->minimumHeight());
    QTest::keyClick(Handle, Qt::Key_Home);
    for (int I = 0; I < 5; ++I)
        QTest::keyClick(Handle, Qt::Key_Down);
    const int Kept = reHeader->height();
    ASSERT_EQ(Kept, reHeader->minimumHeight() + 40);

    Form->close();
    const std::vector<std::string> Lines = IniLines();
    EXPECT_EQ(Lines.back(), "HeaderPaneHeight=" + std::to_string(Kept));

    // The next start puts it back where it was.
    Open();
    EXPECT_EQ(Find<TTextPane>("reHeader")->height(), Kept);
}

namespace {

// The 760x600 the window opens at on a roomy screen, with room for the
// request panel and the panes.
void ToRoomySize(TMainForm& Form) {
    const QSize Frame = Form.frameGeometry().size() - Form.size();
    Form.resize(QSize(760, 600) - Frame);
    QCoreApplication::processEvents();
}

} // namespace

// The request panel's divider: moved by keys, it shares Panel2 between the
// panel and the panes; its place is kept across folding and restarts.
TEST_F(MainFormTest, TheRequestPanelDividerMovesFromTheKeyboardAndItsPlaceIsKept) {
    WriteIni(SettingsFile({"URL=x", "RequestPanel=1"}));
    Open();
    ToRoomySize(*Form);
    auto* Splitter2 = Find<QSplitter>("Splitter2");
    auto* Panel = Find<TRequestPanel>("Panel3");
    auto* Panes = Find<QSplitter>("Splitter1");
    auto* Panel2 = Find<QWidget>("Panel2");
    QSplitterHandle* Handle = Splitter2->handle(1);
    ASSERT_NE(Handle, nullptr);
    ASSERT_TRUE(Panel->isVisible());
    EXPECT_TRUE(Handle->isVisible());
    EXPECT_EQ(Handle->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(Handle->cursor().shape(), Qt::SplitVCursor);
    QAccessibleInterface* I = QAccessible::queryAccessibleInterface(Handle);
    ASSERT_NE(I, nullptr);
    EXPECT_EQ(I->text(QAccessible::Name), QStringLiteral("Request panel divider"));
    // The default height, as the panel had before it could be moved.
    EXPECT_EQ(Panel->height(), 120);
    const auto ExpectShares = [&](int PanelHeight, const char* Trace) {
        EXPECT_EQ(Panel->height(), PanelHeight) << Trace;
        EXPECT_EQ(Panes->y(), PanelHeight + 3) << Trace;
        EXPECT_EQ(Panes->y() + Panes->height(), Panel2->height()) << Trace;
    };

    struct MoveCase {
        Qt::Key Key;
        int Change;
    };
    const int Page = std::max(8, Splitter2->height() / 10);
    const MoveCase Moves[] = {{Qt::Key_Down, 8},        {Qt::Key_Down, 8},       {Qt::Key_Up, -8},
                              {Qt::Key_PageDown, Page}, {Qt::Key_PageUp, -Page}, {Qt::Key_Left, 0},
                              {Qt::Key_Up, -8}};
    int Expected = Panel->height();
    for (const MoveCase& M : Moves) {
        QTest::keyClick(Handle, M.Key);
        Expected += M.Change;
        // QTest::toString hands over a string of its own to free.
        const std::unique_ptr<char[]> KeyName(QTest::toString(M.Key));
        ExpectShares(Expected, KeyName.get());
    }
    // Home and End go as far as the minimums let them: two lines in each
    // edit, and the panes' own minimum.
    QTest::keyClick(Handle, Qt::Key_Home);
    for (TRequestEdit* Edit : {Panel->HeaderLinesEdit, Panel->BodyEdit})
        EXPECT_GE(Edit->viewport()->height(), 2 * Edit->fontMetrics().lineSpacing())
            << Edit->objectName().toStdString();
    QTest::keyClick(Handle, Qt::Key_End);
    EXPECT_EQ(Panes->height(), Panes->minimumSizeHint().height());
    for (const char* Name : {"reHeader", "reDoc"}) {
        auto* Pane = Find<TTextPane>(Name);
        EXPECT_GE(Pane->height(), Pane->minimumHeight()) << Name;
    }
    QTest::keyClick(Handle, Qt::Key_Home);
    const int Least = Panel->height();
    for (int K = 0; K < 5; ++K)
        QTest::keyClick(Handle, Qt::Key_Down);
    const int Kept = Least + 40;
    ExpectShares(Kept, "moved");

    // Folded, the panes have all the room and the divider is gone; opened
    // again, the panel has the height it was given.
    // Folded while the divider has the focus, the focus goes to the button.
    auto* Button = Find<QPushButton>("btnRequest");
    Handle->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), Handle);
    Button->click();
    EXPECT_FALSE(Panel->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), Button);
    EXPECT_FALSE(Handle->isVisible());
    EXPECT_EQ(Panes->geometry(), QRect(QPoint(0, 0), Panel2->size()));
    Button->click();
    ExpectShares(Kept, "opened again");
    // A window too low for it squeezes the panel; grown again, the panel
    // has its height back.
    ToBaseSize();
    EXPECT_LT(Panel->height(), Kept);
    ToRoomySize(*Form);
    ExpectShares(Kept, "grown again");

    Form->close();
    const std::vector<std::string> Lines = IniLines();
    EXPECT_NE(std::find(Lines.begin(), Lines.end(), "RequestPanelHeight=" + std::to_string(Kept)),
              Lines.end());

    // The next start puts it back, folded and opened too.
    Open();
    ToRoomySize(*Form);
    EXPECT_EQ(Find<TRequestPanel>("Panel3")->height(), Kept);
    Find<QPushButton>("btnRequest")->click();
    Find<QPushButton>("btnRequest")->click();
    EXPECT_EQ(Find<TRequestPanel>("Panel3")->height(), Kept);
}

TEST_F(MainFormTest, ARequestPanelDividerNobodyMovedWritesNoKeyAndABadValueIsIgnored) {
    struct FileCase {
        const char* Line;
        int Height;
    };
    // Keys without a usable height leave the default; a height beyond the
    // room leaves the panes their minimum.
    const FileCase Cases[] = {{"RequestPanel=1", 120},       {"RequestPanelHeight=abc", 120},
                              {"RequestPanelHeight=0", 120}, {"RequestPanelHeight=-5", 120},
                              {"RequestPanelHeight=90", 90}, {"RequestPanelHeight=100000", -1}};
    for (const FileCase& C : Cases) {
        SCOPED_TRACE(C.Line);
        WriteIni(SettingsFile({"URL=x", "RequestPanel=1", C.Line}));
        Open();
        ToRoomySize(*Form);
        auto* Panel = Find<TRequestPanel>("Panel3");
        auto* Panes = Find<QSplitter>("Splitter1");
        if (C.Height > 0) {
            EXPECT_EQ(Panel->height(), C.Height);
        } else {
            EXPECT_EQ(Panes->height(), Panes->minimumSizeHint().height());
        }
        // Folding and opening is no move of the divider.
        Find<QPushButton>("btnRequest")->click();
        Find<QPushButton>("btnRequest")->click();
        Form->close();
        // The file's key, if any, stays as it was; none is added.
        std::vector<std::string> Kept;
        for (const std::string& Line : IniLines())
            if (Line.starts_with("RequestPanelHeight=")) Kept.push_back(Line);
        const std::string Given = C.Line;
        EXPECT_EQ(Kept, Given.starts_with("RequestPanelHeight=") ? std::vector<std::string>{Given}
                                                                 : std::vector<std::string>{});
        Form.reset();
    }
}

TEST_F(MainFormTest, ASplitterNobodyMovedWritesNoKeyAndABadValueIsIgnored) {
    WriteIni(SettingsFile({"URL=x"}));
    Open();
    Form->close();
    for (const std::string& Line : IniLines())
        EXPECT_EQ(Line.find("HeaderPaneHeight"), std::string::npos) << Line;

    for (const char* Bad : {"HeaderPaneHeight=abc", "HeaderPaneHeight=0", "HeaderPaneHeight=-5"}) {
        WriteIni(SettingsFile({"URL=x", Bad}));
        Open();
        ToBaseSize();
        EXPECT_EQ(Find<TTextPane>("reHeader")->height(), 65) << Bad;
        Form.reset();
    }
    // A height beyond the room leaves the document pane its minimum.
    WriteIni(SettingsFile({"URL=x", "HeaderPaneHeight=100000"}));
    Open();
    auto* reDoc = Find<TTextPane>("reDoc");
    EXPECT_EQ(reDoc->height(), reDoc->minimumHeight());
}
