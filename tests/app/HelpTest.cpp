// The help service: where the help page is found, the viewer that shows it,
// the links inside it, and the page that ships with the program.
#include "app/Help.h"

#include "app/HelpBrowser.h"

#include "platform/forms/Forms.h"

#include "tests/support/Files.h"
#include "tests/support/UrlCatcher.h"

#include <gtest/gtest.h>

#include <private/qguiapplication_p.h>
#include <QAccessible>
#include <QDir>
#include <QFile>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

using ombrel::test::UrlCatcher;

namespace {

// WriteAll into a folder that is made first where it is missing.
void WriteFile(const QString& Path, const std::string& Content) {
    // mkpath makes the missing parents too and succeeds where the folder already exists, so
    // callers can name a nested path such as share/ombrel/ombrel-help.html straight away.
    QDir().mkpath(QFileInfo(Path).absolutePath());
    ombrel::test::WriteAll(Path.toStdString(), Content);
}

// The program's functions take paths as byte strings; encodeName gives the bytes the file system
// uses for the name, and decodeName, used further down, is its counterpart.
std::string Bytes(const QString& Path) {
    return QFile::encodeName(Path).toStdString();
}

// One layout of an installation below a temporary prefix. Expected is relative to that prefix.
struct HelpFileCase {
    const char* Name;
    bool Installed; // <prefix>/share/ombrel/ombrel-help.html exists
    bool Beside;    // <prefix>/bin/ombrel-help.html exists
    const char* Expected;
};

class DefaultHelpFileTest : public ::testing::TestWithParam<HelpFileCase> {};

TEST_P(DefaultHelpFileTest, PrefersTheInstalledPageOverTheOneBesideTheProgram) {
    const HelpFileCase& Case = GetParam();
    QTemporaryDir Prefix;
    ASSERT_TRUE(Prefix.isValid());
    // The program's folder is made in every layout, even where it holds no page.
    QDir(Prefix.path()).mkpath("bin");
    if (Case.Installed) WriteFile(Prefix.filePath("share/ombrel/ombrel-help.html"), "<html/>");
    if (Case.Beside) WriteFile(Prefix.filePath("bin/ombrel-help.html"), "<html/>");

    EXPECT_EQ(DefaultHelpFileFor(Bytes(Prefix.filePath("bin"))),
              Bytes(Prefix.filePath(Case.Expected)));
    // A folder name given with its separator finds the same page.
    EXPECT_EQ(DefaultHelpFileFor(Bytes(Prefix.filePath("bin") + "/")),
              Bytes(Prefix.filePath(Case.Expected)));
}

// With neither page present the answer is still the path beside the program, not an empty one, so
// there is a definite name to report as not found.
const HelpFileCase kHelpFileCases[] = {
    {"InstalledOnly", true, false, "share/ombrel/ombrel-help.html"},
    {"Both", true, true, "share/ombrel/ombrel-help.html"},
    {"BesideOnly", false, true, "bin/ombrel-help.html"},
    {"Neither", false, false, "bin/ombrel-help.html"},
};

INSTANTIATE_TEST_SUITE_P(Layouts, DefaultHelpFileTest, ::testing::ValuesIn(kHelpFileCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A folder bearing the page's name sits in the preferred place. Looking only for something of that
// name would pick it; the lookup has to ask for a file and go on to the next place. The plain TEST
// does not clash with the parameterised ones, which are registered under the Layouts prefix.
TEST(DefaultHelpFileTest, ASharedFolderOfThatNameIsNoPage) {
    QTemporaryDir Prefix;
    QDir(Prefix.path()).mkpath("bin");
    QDir(Prefix.path()).mkpath("share/ombrel/ombrel-help.html");
    EXPECT_EQ(DefaultHelpFileFor(Bytes(Prefix.filePath("bin"))),
              Bytes(Prefix.filePath("bin/ombrel-help.html")));
}

// Application::HelpFile is shared by the whole program, so the fixture saves it before each test
// and puts it back after, or a test's temporary path would leak into later tests.
class HelpViewerTest : public ::testing::Test {
protected:
    void SetUp() override { SavedHelpFile = Application::HelpFile; }
    void TearDown() override { Application::HelpFile = SavedHelpFile; }

    // Opens the help for Path the way the Help menu does; returns the viewer.
    THelpViewer* ShowHelp(const std::string& Path) {
        Application::HelpFile = Path;
        ShowHelpContents(&Owner);
        // The viewer is found as a child of Owner, which also deletes it. The result is null if
        // none was made, so callers assert on it before use.
        auto* Viewer = Owner.findChild<THelpViewer*>();
        if (Viewer) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(Viewer));
        }
        return Viewer;
    }

    // Clicks the link whose text is Text, as a user does.
    static void ClickLink(THelpViewer* Viewer, const QString& Text) {
        QTextBrowser* Browser = Viewer->tbHelp;
        const QTextCursor Found = Browser->document()->find(Text);
        // An assertion in a helper leaves the helper only; the calling test goes on and fails at
        // its own checks.
        ASSERT_FALSE(Found.isNull()) << Text.toStdString();
        QTextCursor Inside(Browser->document());
        // The first occurrence of the text is used, so a link's text must not appear earlier on
        // the page. One character in from the start, the point to click lies within the link and
        // not on its edge.
        Inside.setPosition(Found.selectionStart() + 1);
        const QPoint At = Browser->cursorRect(Inside).center();
        // cursorRect is in the viewport's coordinates, so the click goes to the viewport and not
        // to the browser widget around it.
        QTest::mouseClick(Browser->viewport(), Qt::LeftButton, {}, At);
        QCoreApplication::processEvents();
    }

    // Declared before Owner and so destroyed after it: the viewer is gone before the folder with
    // its page is removed.
    QTemporaryDir Folder;
    QWidget Owner;
    std::string SavedHelpFile;
};

// The viewer is a window of its own although it has a parent, and it is not modal, so the user can
// read the help and go on working.
TEST_F(HelpViewerTest, ShowsThePageAndItsTitle) {
    const QString Page = Folder.filePath("help.html");
    WriteFile(Page, "<html><head><title>Ombrel Test Help</title></head>"
                    "<body><h1>Contents</h1><p>How to send a request.</p></body></html>");
    THelpViewer* Viewer = ShowHelp(Bytes(Page));
    ASSERT_NE(Viewer, nullptr);
    EXPECT_TRUE(Viewer->isVisible());
    EXPECT_FALSE(Viewer->isModal());
    EXPECT_TRUE(Viewer->isWindow());
    EXPECT_EQ(Viewer->windowTitle(), "Ombrel Test Help");
    EXPECT_TRUE(Viewer->tbHelp->toPlainText().contains("How to send a request."));
}

TEST_F(HelpViewerTest, OneViewerServesEveryRequest) {
    const QString First = Folder.filePath("first.html");
    const QString Second = Folder.filePath("second.html");
    WriteFile(First, "<html><head><title>First</title></head><body>one</body></html>");
    WriteFile(Second, "<html><head><title>Second</title></head><body>two</body></html>");
    THelpViewer* Viewer = ShowHelp(Bytes(First));
    ASSERT_NE(Viewer, nullptr);
    // The same pointer for the second page means that the first viewer was given new content. The
    // count below rules out a second one left beside it.
    EXPECT_EQ(ShowHelp(Bytes(Second)), Viewer);
    EXPECT_EQ(Owner.findChildren<THelpViewer*>().size(), 1);
    EXPECT_EQ(Viewer->windowTitle(), "Second");
}

// MakeFolder creates a folder at Path itself, so the name exists but is not a page. Says is a part
// of the message the viewer must show.
struct ProblemCase {
    const char* Name;
    const char* Path; // inside the test's folder; nullptr for no help file at all
    bool MakeFolder;
    const char* Says;
};

class HelpViewerProblemTest : public HelpViewerTest,
                              public ::testing::WithParamInterface<ProblemCase> {};

TEST_P(HelpViewerProblemTest, APageThatCannotBeShownIsReportedInTheViewer) {
    const ProblemCase& Case = GetParam();
    // Stays empty when the case has no path, and an empty HelpFile is how "no help file" is
    // expressed here.
    std::string Path;
    if (Case.Path) {
        Path = Bytes(Folder.filePath(Case.Path));
        if (Case.MakeFolder) QDir().mkpath(Folder.filePath(Case.Path));
    }
    THelpViewer* Viewer = ShowHelp(Path);
    ASSERT_NE(Viewer, nullptr);
    EXPECT_TRUE(Viewer->isVisible());
    const std::string Shown = Viewer->tbHelp->toPlainText().toStdString();
    EXPECT_NE(Shown.find(Case.Says), std::string::npos) << Shown;
    // Where a path was given, the message must contain it in full, so the user can see which file
    // was looked for.
    if (Case.Path) {
        EXPECT_NE(Shown.find(Path), std::string::npos) << Shown;
    }
}

// A missing file and a missing folder give the same message; a folder in the page's place gets one
// of its own.
const ProblemCase kProblemCases[] = {
    {"Missing", "no-such-help.html", false, "was not found"},
    {"MissingFolder", "gone/ombrel-help.html", false, "was not found"},
    {"AFolder", "folder.html", true, "is not a file"},
    {"NoHelpFile", nullptr, false, "No help page"},
};

INSTANTIATE_TEST_SUITE_P(Pages, HelpViewerProblemTest, ::testing::ValuesIn(kProblemCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// No such file is created; the path only has to appear in the message. Put into the page without
// escaping, the <b> tags would be taken as markup and be missing from the plain text.
TEST_F(HelpViewerTest, APathIsShownAsTextNotAsMarkup) {
    const std::string Path = Bytes(Folder.filePath("<b>bold</b>.html"));
    THelpViewer* Viewer = ShowHelp(Path);
    ASSERT_NE(Viewer, nullptr);
    EXPECT_TRUE(Viewer->tbHelp->toPlainText().contains("<b>bold</b>.html"));
}

// Opens a page with one link of each kind: an anchor, an existing page, a missing page, a web
// address and a mail address. No lost.html is written, which is what makes that link dead.
class HelpLinksTest : public HelpViewerTest {
protected:
    void SetUp() override {
        // The base version has to run first: it saves HelpFile before ShowHelp below overwrites
        // it.
        HelpViewerTest::SetUp();
        std::string Filler;
        // 200 paragraphs push the "status" heading well below the first screen, so that following
        // the anchor has to scroll.
        for (int I = 0; I < 200; ++I)
            Filler += "<p>Filler line " + std::to_string(I) + "</p>";
        WriteFile(Folder.filePath("index.html"),
                  "<html><head><title>Index</title></head><body>"
                  "<p><a href=\"#status\">Status texts</a> "
                  "<a href=\"other.html\">Other page</a> "
                  "<a href=\"lost.html\">Lost page</a> "
                  "<a href=\"http://www.corvane.example/ombrel.htm\">Product page</a> "
                  "<a href=\"mailto:ombrel@corvane.example\">Mail the author</a></p>" +
                      Filler + "<h2 id=\"status\">Status</h2><p>Done</p></body></html>");
        WriteFile(Folder.filePath("other.html"),
                  "<html><head><title>Other</title></head><body>The other page</body></html>");
        Viewer = ShowHelp(Bytes(Folder.filePath("index.html")));
        ASSERT_NE(Viewer, nullptr);
        ASSERT_EQ(Viewer->windowTitle(), "Index");
    }

    // Belongs to Owner, as in the base fixture; it is set once SetUp has opened the index page.
    THelpViewer* Viewer = nullptr;
    UrlCatcher Catcher;
};

TEST_F(HelpLinksTest, AnAnchorScrollsWithinThePage) {
    QScrollBar* Bar = Viewer->tbHelp->verticalScrollBar();
    // The page must start at the top, or the scroll position after the click would prove nothing.
    ASSERT_EQ(Bar->value(), 0);
    ClickLink(Viewer, "Status texts");
    EXPECT_GT(Bar->value(), 0);
    EXPECT_EQ(Viewer->windowTitle(), "Index");
    EXPECT_TRUE(Catcher.Opened.empty());
}

TEST_F(HelpLinksTest, ALinkToAnotherLocalPageOpensItInTheViewer) {
    ClickLink(Viewer, "Other page");
    EXPECT_EQ(Viewer->windowTitle(), "Other");
    EXPECT_TRUE(Viewer->tbHelp->toPlainText().contains("The other page"));
    EXPECT_TRUE(Catcher.Opened.empty());
}

TEST_F(HelpLinksTest, ALinkToAMissingPageIsReportedInTheViewer) {
    ClickLink(Viewer, "Lost page");
    const std::string Shown = Viewer->tbHelp->toPlainText().toStdString();
    // The link says only lost.html; the message has to give the full path, resolved against the
    // folder of the page that held the link.
    EXPECT_NE(Shown.find(Bytes(Folder.filePath("lost.html"))), std::string::npos) << Shown;
    EXPECT_TRUE(Catcher.Opened.empty());
}

TEST_F(HelpLinksTest, OtherAddressesGoToTheShell) {
    ClickLink(Viewer, "Product page");
    ClickLink(Viewer, "Mail the author");
    // One list for both clicks checks their order as well, and that neither address was opened
    // twice.
    EXPECT_EQ(Catcher.Opened, (std::vector<std::string>{"http://www.corvane.example/ombrel.htm",
                                                        "mailto:ombrel@corvane.example"}));
    EXPECT_EQ(Viewer->windowTitle(), "Index") << "the viewer stays on its page";
}

// The texts of the fixture's links, in the order of the page.
const char* const kLinkTexts[] = {"Status texts", "Other page", "Lost page", "Product page",
                                  "Mail the author"};

// Checks the page first as one text with offsets and screen positions, then its links as child
// objects. The two views must agree: a link's rectangle has to cover the characters of its text.
TEST_F(HelpLinksTest, AScreenReaderGetsThePageAsTextAndEachLinkAsALink) {
    QAccessibleInterface* Page = QAccessible::queryAccessibleInterface(Viewer->tbHelp);
    ASSERT_NE(Page, nullptr);
    EXPECT_EQ(Page->role(), QAccessible::Document);
    EXPECT_EQ(Page->text(QAccessible::Name), "Index");
    EXPECT_TRUE(Page->state().readOnly);
    EXPECT_TRUE(Page->state().focusable);

    // The whole page as text, each character where the view has it.
    QAccessibleTextInterface* Text = Page->textInterface();
    ASSERT_NE(Text, nullptr);
    const QString Plain = Viewer->tbHelp->toPlainText();
    EXPECT_EQ(Text->characterCount(), Plain.size());
    EXPECT_EQ(Text->text(0, Text->characterCount()), Plain);
    // "Done" is the last paragraph of the page, so finding it there also shows that offsets hold
    // over the whole document.
    const int Done = static_cast<int>(Plain.lastIndexOf("Done"));
    ASSERT_GT(Done, 0);
    int Start = 0, End = 0;
    // Asked from the second letter, the word must still come back whole, with Start at its first
    // letter.
    EXPECT_EQ(Text->textAtOffset(Done + 1, QAccessible::WordBoundary, &Start, &End), "Done");
    EXPECT_EQ(Start, Done);
    EXPECT_EQ(Text->textAtOffset(Done, QAccessible::LineBoundary, &Start, &End), "Done");
    // The line before "Done" is the heading, returned with the newline that ends it.
    EXPECT_EQ(Text->textBeforeOffset(Done, QAccessible::LineBoundary, &Start, &End), "Status\n");
    // The end offset is exclusive, so Done + 4 covers the four letters. The word lies below the
    // 200 filler lines and has to be scrolled into view before the check that follows.
    Text->scrollToSubstring(Done, Done + 4);
    // Accessible rectangles are in screen coordinates, hence the mapping back to the viewport.
    EXPECT_TRUE(Viewer->tbHelp->viewport()->rect().contains(
        Viewer->tbHelp->viewport()->mapFromGlobal(Text->characterRect(Done).center())));
    // The reverse of characterRect: the centre of a character must lead back to that character's
    // offset.
    EXPECT_EQ(Text->offsetAtPoint(Text->characterRect(Done + 1).center()), Done + 1);

    // The links, as children of the page.
    ASSERT_EQ(Page->childCount(), static_cast<int>(std::size(kLinkTexts)));
    // Links are expected in page order, so the child index is also the index into kLinkTexts.
    for (int I = 0; I < Page->childCount(); ++I) {
        QAccessibleInterface* Link = Page->child(I);
        ASSERT_NE(Link, nullptr) << I;
        EXPECT_EQ(Link->role(), QAccessible::Link) << I;
        EXPECT_EQ(Link->text(QAccessible::Name), kLinkTexts[I]);
        // Parent and index must match the way the child was reached, as a screen reader walks the
        // tree in both directions.
        EXPECT_EQ(Link->parent(), Page) << I;
        EXPECT_EQ(Page->indexOfChild(Link), I);
        EXPECT_TRUE(Link->state().focusable) << I;
        EXPECT_FALSE(Link->state().focused) << I;
        ASSERT_NE(Link->actionInterface(), nullptr) << I;
        EXPECT_TRUE(Link->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::pressAction()));
        // Its place is that of its text.
        const int At = static_cast<int>(Plain.indexOf(kLinkTexts[I])) + 1;
        // One character into the text, as in ClickLink, which keeps the point off the link's edge.
        // The view has been scrolled to "Done" by now, so the rectangles must follow the scroll
        // position.
        EXPECT_TRUE(Link->rect().contains(Text->characterRect(At).center())) << I;
        EXPECT_EQ(Page->childAt(Link->rect().center().x(), Link->rect().center().y()), Link);
    }
}

TEST_F(HelpLinksTest, ALinksPressActionFollowsItAsAClickDoes) {
    QAccessibleInterface* Page = QAccessible::queryAccessibleInterface(Viewer->tbHelp);
    ASSERT_NE(Page, nullptr);
    // Takes a link's index in kLinkTexts and triggers it through the accessibility interface, with
    // no mouse involved. The event loop is run so that a queued reaction is finished before the
    // checks.
    const auto Press = [Page](int Index) {
        QAccessibleInterface* Link = Page->child(Index);
        ASSERT_NE(Link, nullptr);
        Link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCoreApplication::processEvents();
    };
    // Links 3 and 4 are the web and mail addresses, which leave the page in place. Link 1 replaces
    // the page and its links, so it has to come last.
    Press(3);
    Press(4);
    EXPECT_EQ(Catcher.Opened, (std::vector<std::string>{"http://www.corvane.example/ombrel.htm",
                                                        "mailto:ombrel@corvane.example"}));
    Press(0);
    EXPECT_GT(Viewer->tbHelp->verticalScrollBar()->value(), 0);

    // Another page: the links of the old one are let go.
    QAccessibleInterface* Old = Page->child(1);
    Press(1);
    EXPECT_EQ(Viewer->windowTitle(), "Other");
    EXPECT_FALSE(QAccessible::accessibleInterface(QAccessible::uniqueId(Old)) && Old->isValid());
    // The new page contains no links, so no child may remain from the index page.
    EXPECT_EQ(Page->childCount(), 0);
    EXPECT_EQ(Page->text(QAccessible::Name), "Other");
}

// Switches accessibility on, as a bridge on the accessibility bus does, and
// records the names of the objects that focus events are sent for.
class FocusEvents {
public:
    FocusEvents() {
        // The list is static and outlives the object, so names heard by an earlier instance are
        // dropped here.
        Heard().clear();
        // The handler in place before is kept and put back by the destructor, which undoes these
        // steps in reverse order.
        Previous = QAccessible::installUpdateHandler(&Record);
        Platform()->setActive(true);
    }
    ~FocusEvents() {
        Platform()->setActive(false);
        QAccessible::installUpdateHandler(Previous);
    }
    // A copy would switch accessibility off and put the handler back a second time, while the
    // first object was still recording.
    FocusEvents(const FocusEvents&) = delete;
    FocusEvents& operator=(const FocusEvents&) = delete;

    // Record is installed as a plain function pointer and has no object to reach, so the list
    // lives in a static function. Instances would share it, which is why one is used at a time.
    static std::vector<QString>& Heard() {
        static std::vector<QString> Names;
        return Names;
    }

private:
    static void Record(QAccessibleEvent* Event) {
        if (Event->type() != QAccessible::Focus) return;
        QAccessibleInterface* Object = Event->accessibleInterface();
        // An event without an interface is still recorded, as "?", so that it shows up in the
        // comparison and is not lost.
        Heard().push_back(Object ? Object->text(QAccessible::Name) : QStringLiteral("?"));
    }
    // Reached through Qt's private headers, since the public QAccessible interface does not hand
    // out the platform's accessibility object.
    static QPlatformAccessibility* Platform() {
        return QGuiApplicationPrivate::platformIntegration()->accessibility();
    }
    QAccessible::UpdateHandler Previous = nullptr;
};

// Tab and Shift+Tab go from link to link, each then focused for a screen
// reader; Enter follows the one Tab reached.
TEST_F(HelpLinksTest, TabMovesAmongTheLinksAndEnterFollowsOne) {
    // Has to live to the end of the test, as its destructor stops the recording.
    FocusEvents Bridge;
    THelpBrowser* Browser = Viewer->tbHelp;
    Viewer->activateWindow();
    // A widget gets keyboard focus only in the active window, so the test waits for that before it
    // sets the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(Viewer));
    Browser->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(Browser->hasFocus());
    QAccessibleInterface* Page = QAccessible::queryAccessibleInterface(Browser);

    struct TabCase {
        Qt::KeyboardModifiers Modifiers;
        int Selected; // the link selected after the key
    };
    // The keys build on one another: five Tabs go from link 0 to 4, three with Shift go back to 1,
    // and two more Tabs reach 3. The first row expects link 0, so taking the focus above must not
    // have selected a link already.
    const TabCase Tabs[] = {
        {Qt::NoModifier, 0}, {Qt::NoModifier, 1},    {Qt::NoModifier, 2},    {Qt::NoModifier, 3},
        {Qt::NoModifier, 4}, {Qt::ShiftModifier, 3}, {Qt::ShiftModifier, 2}, {Qt::ShiftModifier, 1},
        {Qt::NoModifier, 2}, {Qt::NoModifier, 3},
    };
    int Step = 0;
    for (const TabCase& T : Tabs) {
        ++Step;
        // Emptied before each key, so the comparison below demands exactly one focus event for it,
        // naming the new link.
        FocusEvents::Heard().clear();
        QTest::keyClick(Browser, Qt::Key_Tab, T.Modifiers);
        EXPECT_EQ(Browser->SelectedLink(), T.Selected) << "key " << Step;
        // The browser widget keeps the keyboard focus throughout; it is the selected link inside
        // it that is reported as the focused child.
        EXPECT_TRUE(Browser->hasFocus()) << "key " << Step;
        QAccessibleInterface* Focus = Page->focusChild();
        ASSERT_NE(Focus, nullptr) << "key " << Step;
        EXPECT_EQ(Focus->text(QAccessible::Name), kLinkTexts[T.Selected]) << "key " << Step;
        EXPECT_TRUE(Focus->state().focused) << "key " << Step;
        // The focus event a screen reader hears names the link.
        EXPECT_EQ(FocusEvents::Heard(), std::vector<QString>{kLinkTexts[T.Selected]})
            << "key " << Step;
    }

    // A screen reader's focus action selects the link as Tab does.
    FocusEvents::Heard().clear();
    Page->child(1)->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
    EXPECT_EQ(Browser->SelectedLink(), 1);
    EXPECT_EQ(FocusEvents::Heard(), std::vector<QString>{kLinkTexts[1]});
    // Tab goes on from the link the focus action chose: 1, then 2, then 3, which shows that both
    // ways share one selection.
    QTest::keyClick(Browser, Qt::Key_Tab);
    ASSERT_EQ(Browser->SelectedLink(), 2);
    QTest::keyClick(Browser, Qt::Key_Tab);
    ASSERT_EQ(Browser->SelectedLink(), 3);

    QTest::keyClick(Browser, Qt::Key_Return);
    QCoreApplication::processEvents();
    // Link 3 is the web address, so Enter hands it to the catcher and the viewer stays on the
    // index page.
    EXPECT_EQ(Catcher.Opened, std::vector<std::string>{"http://www.corvane.example/ombrel.htm"});
    EXPECT_EQ(Viewer->windowTitle(), "Index");
}

TEST_F(HelpViewerTest, TheShippedPageLoadsAndItsAnchorsAllLeadSomewhere) {
    // The test reads the page from the source tree and fails with a message, not with a crash,
    // when the variable is not set.
    const char* Source = std::getenv("OMBREL_SOURCE_DIR");
    ASSERT_NE(Source, nullptr) << "OMBREL_SOURCE_DIR names the source tree";
    const QString Page = QDir(QFile::decodeName(Source)).filePath("resources/ombrel-help.html");
    THelpViewer* Viewer = ShowHelp(Bytes(Page));
    ASSERT_NE(Viewer, nullptr);
    EXPECT_EQ(Viewer->windowTitle(), "Corvane Ombrel Help");

    const std::string PageBytes = ombrel::test::ReadAll(Page.toStdString());
    // ReadAll answers with this text when it cannot read a file; without the check it would be
    // searched as if it were the page.
    ASSERT_NE(PageBytes, "<unreadable>");
    // Latin-1 turns each byte into one character and cannot fail, which is enough here as the
    // patterns look for ASCII markup.
    const QString Html =
        QString::fromLatin1(PageBytes.data(), static_cast<qsizetype>(PageBytes.size()));
    std::set<QString> Ids;
    // The \b keeps attributes that merely end in "id" from matching. The raw strings need the
    // delimiter "re" because the pattern contains )" itself, which would otherwise end the
    // literal.
    for (const auto& M : QRegularExpression(R"re(\bid="([^"]+)")re").globalMatch(Html)) {
        Ids.insert(M.captured(1));
    }
    int Anchors = 0;
    for (const auto& M : QRegularExpression(R"re(href="#([^"]+)")re").globalMatch(Html)) {
        ++Anchors;
        EXPECT_TRUE(Ids.count(M.captured(1))) << "no target for #" << M.captured(1).toStdString();
    }
    // With no anchors found, the loop above would pass without having checked anything.
    EXPECT_GT(Anchors, 0);
    EXPECT_FALSE(Html.contains("<script", Qt::CaseInsensitive));

    // Every link of the page is a link for a screen reader, named by its text.
    const qsizetype Links = Html.count(QRegularExpression(R"re(<a\s[^>]*href=)re"));
    QAccessibleInterface* Accessible = QAccessible::queryAccessibleInterface(Viewer->tbHelp);
    ASSERT_NE(Accessible, nullptr);
    // Compares the links counted in the source with those the viewer offers, so a link that is not
    // exposed to a screen reader makes the numbers differ.
    EXPECT_EQ(Accessible->childCount(), Links);
    for (int I = 0; I < Accessible->childCount(); ++I) {
        EXPECT_EQ(Accessible->child(I)->role(), QAccessible::Link) << I;
        EXPECT_FALSE(Accessible->child(I)->text(QAccessible::Name).isEmpty()) << I;
    }
}

// Both sizes must be in the icon itself. QIcon does not enlarge a smaller picture when asked for a
// pixmap, so the last check would give less than 64 by 64 if only the 32 pixel one were there.
TEST(ProgramIconTest, HasBothSizes) {
    const QIcon Icon = ProgramIcon();
    ASSERT_FALSE(Icon.isNull());
    const QList<QSize> Sizes = Icon.availableSizes();
    EXPECT_TRUE(Sizes.contains(QSize(32, 32)));
    EXPECT_TRUE(Sizes.contains(QSize(64, 64)));
    EXPECT_EQ(Icon.pixmap(64, 64).size(), QSize(64, 64));
}

} // namespace
