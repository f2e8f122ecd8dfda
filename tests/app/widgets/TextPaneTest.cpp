// The text pane: its line index, selection with the mouse and the keyboard,
// the clipboard, the context menu, scrolling, and painting of large bodies.
// A real pane, shown offscreen, driven by real mouse, key and wheel events.
#include "tests/app/widgets/TextPaneFixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QRawFont>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <functional>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// ---------------------------------------------------------------------------
// Line index

struct LineCase {
    const char* Name;
    std::string Text;
    std::vector<std::string> Lines;
};

void PrintTo(const LineCase& C, std::ostream* Out) {
    *Out << C.Name;
}

const LineCase kLineCases[] = {
    {"Empty", "", {""}},
    {"OneLine", "abc", {"abc"}},
    {"LF", "a\nb", {"a", "b"}},
    {"CRLF", "a\r\nb", {"a", "b"}},
    {"LoneCR", "a\rb", {"a", "b"}},
    {"TrailingLF", "a\n", {"a", ""}},
    {"TrailingCRLF", "a\r\n", {"a", ""}},
    {"TrailingCR", "a\r", {"a", ""}},
    {"OnlyLineEnds", "\n\r\n\r", {"", "", "", ""}},
    {"CRBeforeCRLF", "a\r\r\nb", {"a", "", "b"}},
    {"LFThenCR", "a\n\rb", {"a", "", "b"}},
    {"MixedEnds", "GET\r\nHost: x\nAccept\r*/*", {"GET", "Host: x", "Accept", "*/*"}},
    {"NulAndFF", "x\0y\xff\nz\0"s, {"x\0y\xff"s, "z\0"s}},
    // Longer than the 16 bytes the search compares at once: a CR LF split
    // across two of them, a lone CR and an LF at their edges.
    {"EndsAcrossBlocks",
     std::string(15, 'a') + "\r\n" + std::string(15, 'b') + "\r" + std::string(16, 'c') + "\n" +
         "d",
     {std::string(15, 'a'), std::string(15, 'b'), std::string(16, 'c'), "d"}},
};

class TextPaneLineTest : public TextPaneTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(TextPaneLineTest, LinesEndAtLFCRLFAndLoneCRAndTheBytesStayAsTheyWere) {
    const LineCase& C = GetParam();
    // Both ways in: a string handed over and a view copied.
    Pane->SetText(std::string(C.Text));
    EXPECT_EQ(Pane->Text(), C.Text);
    EXPECT_EQ(Pane->LineCount(), static_cast<int64_t>(C.Lines.size()));
    EXPECT_EQ(Lines(), C.Lines);

    Pane->Clear();
    Pane->SetText(std::string_view(C.Text));
    EXPECT_EQ(Pane->Text(), C.Text);
    EXPECT_EQ(Lines(), C.Lines);
}

INSTANTIATE_TEST_SUITE_P(Texts, TextPaneLineTest, ::testing::ValuesIn(kLineCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

struct WidthCase {
    const char* Name;
    std::string Text;
    int64_t Columns;
};

void PrintTo(const WidthCase& C, std::ostream* Out) {
    *Out << C.Name;
}

const WidthCase kWidthCases[] = {
    {"Empty", "", 0},
    {"Plain", "abcd", 4},
    {"WidestLineCounts", "ab\n1234567\nxyz", 7},
    {"LineEndsTakeNoColumn", "abc\r\n", 3},
    {"LeadingTab", "\tx", 9},
    {"TabToNextStop", "abc\tx", 9},
    {"TabOnAStop", "12345678\tx", 17},
    {"TwoTabs", "\t\t", 16},
    {"TabFarAlongALongLine", std::string(5001, 'a') + "\tb", 5001 + 7 + 1},
    {"TabInALaterLine", std::string(20, 'a') + "\n" + std::string(20, 'b') + "\tc", 24 + 1},
};

class TextPaneWidthTest : public TextPaneTest, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(TextPaneWidthTest, TheWidestLineSetsTheColumnsWithTabsToEveryEighth) {
    Pane->SetText(GetParam().Text);
    EXPECT_EQ(Pane->MaxColumns(), GetParam().Columns);
}

INSTANTIATE_TEST_SUITE_P(Texts, TextPaneWidthTest, ::testing::ValuesIn(kWidthCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(TextPaneTest, ClearEmptiesThePaneAndGivesTheMemoryBack) {
    Pane->SetText(std::string(1 << 20, 'x') + "\nsecond");
    Key(Qt::Key_End);
    ASSERT_GT(Horizontal()->value(), 0);
    Pane->SelectAll();
    ASSERT_TRUE(Pane->HasSelection());

    Pane->Clear();
    EXPECT_EQ(Pane->Text(), "");
    EXPECT_LT(Pane->OwnBytesCapacity(), 1000u);
    EXPECT_EQ(Pane->LineCount(), 1);
    EXPECT_FALSE(Pane->HasSelection());
    EXPECT_EQ(Vertical()->maximum(), 0);
    EXPECT_EQ(Horizontal()->maximum(), 0);
    EXPECT_EQ(Horizontal()->value(), 0);
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Clipboard(), "");
}

// ---------------------------------------------------------------------------
// Selection and copy

struct DragCase {
    const char* Name;
    std::string Text;
};

void PrintTo(const DragCase& C, std::ostream* Out) {
    *Out << C.Name;
}

class TextPaneDragTest : public TextPaneTest, public ::testing::WithParamInterface<DragCase> {};

TEST_P(TextPaneDragTest, DraggingOverPartOfTwoLinesCopiesThoseBytes) {
    Pane->SetText(GetParam().Text);
    // From "line" on the first line to just before " line" on the second.
    Drag(At(0, 6), At(1, 6));
    EXPECT_EQ(Pane->SelectedBytes(), "line\nsecond");
    Pane->setFocus();
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Clipboard(), "line\nsecond");

    // Dragging backwards selects the same way.
    Drag(At(2, 3), At(1, 7));
    EXPECT_EQ(Pane->SelectedBytes(), "line\nthi");
}

const DragCase kDragCases[] = {
    {"LF", "first line\nsecond line\nthird"},
    {"CRLF", "first line\r\nsecond line\r\nthird"},
    {"LoneCR", "first line\rsecond line\rthird"},
};

INSTANTIATE_TEST_SUITE_P(LineEnds, TextPaneDragTest, ::testing::ValuesIn(kDragCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(TextPaneTest, ShiftClickExtendsTheSelectionFromWhereItStarted) {
    Pane->SetText("alpha\nbravo\ncharlie");
    QTest::mouseClick(View(), Qt::LeftButton, {}, At(0, 2));
    EXPECT_FALSE(Pane->HasSelection());
    QTest::mouseClick(View(), Qt::LeftButton, Qt::ShiftModifier, At(2, 4));
    EXPECT_EQ(Pane->SelectedBytes(), "pha\nbravo\nchar");
    QTest::mouseClick(View(), Qt::LeftButton, Qt::ShiftModifier, At(1, 1));
    EXPECT_EQ(Pane->SelectedBytes(), "pha\nb");
    // A plain click starts again.
    QTest::mouseClick(View(), Qt::LeftButton, {}, At(1, 3));
    EXPECT_FALSE(Pane->HasSelection());
}

TEST_F(TextPaneTest, AClickPastTheEndOfALineOrBelowTheTextSelectsToItsEnd) {
    Pane->SetText("ab\ncdef");
    Drag(At(0, 1), At(0, 30));
    EXPECT_EQ(Pane->SelectedBytes(), "b");
    Drag(At(0, 1), QPoint(At(0, 1).x(), View()->height() - 2));
    EXPECT_EQ(Pane->SelectedBytes(), "b\ncdef");
}

TEST_F(TextPaneTest, DoubleClickSelectsAWord) {
    Pane->SetText("GET /caf\xe9_2.html HTTP/1.1");
    QTest::mouseDClick(View(), Qt::LeftButton, {}, At(0, 7));
    EXPECT_EQ(Pane->SelectedBytes(), "caf\xe9_2");
    QTest::mouseDClick(View(), Qt::LeftButton, {}, At(0, 4));
    EXPECT_EQ(Pane->SelectedBytes(), "/");
}

TEST_F(TextPaneTest, SelectAllAndCopyGiveTheLatin1TextBack) {
    // Every byte but CR, whose line ends come back as LF.
    std::string Body;
    for (int Byte = 0; Byte < 256; ++Byte)
        if (Byte != '\r') Body += static_cast<char>(Byte);
    Body += "\n\xe9t\xe9\n\n\tend\n";
    Pane->SetText(Body);
    Pane->setFocus();
    Key(Qt::Key_A, Qt::ControlModifier);
    Key(Qt::Key_C, Qt::ControlModifier);
    const QString Copied = QGuiApplication::clipboard()->text();
    EXPECT_EQ(Copied, QString::fromLatin1(Body.data(), static_cast<qsizetype>(Body.size())));

    Pane->SetText("caf\xe9\r\nna\xefve\r\n");
    Key(Qt::Key_A, Qt::ControlModifier);
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromLatin1("caf\xe9\nna\xefve\n"));
}

TEST_F(TextPaneTest, ANewTextDropsTheSelection) {
    Pane->SetText("one\ntwo");
    Pane->SelectAll();
    Pane->SetText("three");
    EXPECT_FALSE(Pane->HasSelection());
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    Pane->setFocus();
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Clipboard(), "kept");
}

TEST_F(TextPaneTest, AClickAlongALongLineWithTabsLandsOnTheByteDrawnThere) {
    // Tabs far along a line longer than a few thousand bytes.
    std::string Text;
    for (int I = 0; I < 3000; ++I)
        Text += "ab\t";
    Text += "END";
    Pane->SetText(Text);
    Pane->setFocus();
    Key(Qt::Key_End);
    // "ab" then a tab to the next multiple of 8: 8 columns per "ab\t".
    const int64_t EndColumn = 3000 * 8;
    ASSERT_EQ(Pane->MaxColumns(), EndColumn + 3);
    ASSERT_GT(Horizontal()->value(), EndColumn - Columns());
    Drag(At(0, EndColumn - 8), At(0, EndColumn + 2));
    EXPECT_EQ(Pane->SelectedBytes(), "ab\tEN");
    // Inside a tab: the nearer of its edges.
    Drag(At(0, EndColumn - 5), At(0, EndColumn - 2));
    EXPECT_EQ(Pane->SelectedBytes(), "\t");
}

TEST_F(TextPaneTest, TheContextMenuCopiesAndSelectsAll) {
    Pane->SetText("menu text\nsecond");
    // Picks an item of the open menu, or reports that it was disabled.
    const auto Pick = [this](const char* Item) {
        bool Enabled = false;
        QTimer::singleShot(0, [&] {
            QWidget* Popup = QApplication::activePopupWidget();
            ASSERT_NE(Popup, nullptr);
            auto* Action = Popup->findChild<QAction*>(QString::fromLatin1(Item));
            ASSERT_NE(Action, nullptr);
            Enabled = Action->isEnabled();
            Popup->close();
            if (Enabled) Action->trigger();
        });
        QContextMenuEvent Event(QContextMenuEvent::Mouse, At(0, 1), View()->mapToGlobal(At(0, 1)));
        QApplication::sendEvent(View(), &Event);
        return Enabled;
    };
    EXPECT_FALSE(Pick("edit-copy"));
    EXPECT_TRUE(Pick("select-all"));
    EXPECT_EQ(Pane->SelectedBytes(), "menu text\nsecond");
    EXPECT_TRUE(Pick("edit-copy"));
    EXPECT_EQ(Clipboard(), "menu text\nsecond");

    // A right-button press keeps the selection for the menu.
    QTest::mouseClick(View(), Qt::RightButton, {}, At(1, 2));
    EXPECT_TRUE(Pane->HasSelection());

    Pane->Clear();
    EXPECT_FALSE(Pick("select-all"));
}

// The Menu key and Shift+F10 open the menu under the caret; a mouse click
// opens it where the pointer is.
TEST_F(TextPaneTest, AMenuOpenedFromTheKeyboardOpensAtTheCaret) {
    Pane->SetText("first line\nsecond line\nthird");
    Pane->setFocus();
    Pane->SetCursorPosition({1, 4});
    const auto OpenedAt = [](const std::function<void()>& Open) {
        QPoint Where(-1, -1);
        QTimer::singleShot(0, [&] {
            QWidget* Popup = QApplication::activePopupWidget();
            ASSERT_NE(Popup, nullptr);
            Where = Popup->pos();
            Popup->close();
        });
        Open();
        return Where;
    };
    // Below the caret's cell, at its left edge.
    const QPoint Caret = View()->mapToGlobal(At(1, 4) - QPoint(1, Pane->LineHeight() / 2) +
                                             QPoint(0, Pane->LineHeight()));
    const QPoint Pointer = View()->mapToGlobal(At(2, 1));
    struct OpenCase {
        const char* Name;
        QContextMenuEvent::Reason Reason;
        QPoint Expected;
    };
    for (const OpenCase& C : {OpenCase{"the Menu key", QContextMenuEvent::Keyboard, Caret},
                              OpenCase{"a right click", QContextMenuEvent::Mouse, Pointer}}) {
        EXPECT_EQ(OpenedAt([&] {
                      QContextMenuEvent Event(C.Reason, At(2, 1), Pointer);
                      QApplication::sendEvent(View(), &Event);
                  }),
                  C.Expected)
            << C.Name;
    }
    // What a caller opening a menu for the focused control asks the pane.
    const QRect Rect = Pane->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    EXPECT_EQ(Pane->mapToGlobal(Rect.bottomLeft() + QPoint(0, 1)), Caret);
}

// ---------------------------------------------------------------------------
// Scrolling

TEST_F(TextPaneTest, ManyLinesScrollByLineByPageAndToBothEnds) {
    std::string Text;
    for (int I = 0; I < 10000; ++I)
        Text += "line " + std::to_string(I) + "\r\n";
    Pane->SetText(Text);
    ASSERT_EQ(Pane->LineCount(), 10001);
    ASSERT_GT(Rows(), 2);
    EXPECT_EQ(Vertical()->maximum(), 10001 - Rows());
    EXPECT_EQ(Vertical()->pageStep(), Rows());
    EXPECT_EQ(Horizontal()->maximum(), 0);

    Pane->setFocus();
    // The caret goes down a line; the view follows once it passes the last
    // row.
    Key(Qt::Key_Down);
    EXPECT_EQ(Pane->CursorPosition().Line, 1);
    EXPECT_EQ(Vertical()->value(), 0);
    for (int I = 1; I < Rows(); ++I)
        Key(Qt::Key_Down);
    EXPECT_EQ(Pane->CursorPosition().Line, Rows());
    EXPECT_EQ(Vertical()->value(), 1);
    // A page moves the view and the caret alike.
    Key(Qt::Key_PageDown);
    EXPECT_EQ(Vertical()->value(), 1 + Rows());
    EXPECT_EQ(Pane->CursorPosition().Line, 2 * Rows());
    Key(Qt::Key_PageUp);
    EXPECT_EQ(Vertical()->value(), 1);
    EXPECT_EQ(Pane->CursorPosition().Line, Rows());
    // Ctrl+Up and Ctrl+Down scroll by a line and leave the caret.
    Key(Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(Vertical()->value(), 0);
    Key(Qt::Key_Down, Qt::ControlModifier);
    Key(Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(Vertical()->value(), 2);
    EXPECT_EQ(Pane->CursorPosition().Line, Rows());
    Key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(Vertical()->value(), Vertical()->maximum());
    EXPECT_EQ(Pane->CursorPosition(), (TTextPane::TPosition{10000, 0}));
    // The last lines are where the rows now start.
    Drag(At(10001 - Rows(), 0), At(10001 - Rows(), 4));
    EXPECT_EQ(Pane->SelectedBytes(), Pane->Line(10001 - Rows()).substr(0, 4));
    Key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(Vertical()->value(), 0);

    QWheelEvent Down(At(0, 0), View()->mapToGlobal(At(0, 0)), QPoint(), QPoint(0, -120),
                     Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(View(), &Down);
    const int AfterWheel = Vertical()->value();
    EXPECT_GT(AfterWheel, 0);
    QWheelEvent Up(At(0, 0), View()->mapToGlobal(At(0, 0)), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(View(), &Up);
    EXPECT_EQ(Vertical()->value(), 0);
}

TEST_F(TextPaneTest, HoldingADragBelowThePaneScrollsAndExtendsTheSelection) {
    std::string Text;
    for (int I = 0; I < 200; ++I)
        Text += "row " + std::to_string(I) + "\n";
    Pane->SetText(Text);
    QTest::mousePress(View(), Qt::LeftButton, {}, At(0, 0));
    const QPoint Below(At(0, 2).x(), View()->height() + 20);
    QTest::mouseMove(View(), Below);
    // The view scrolls on its own while the button stays down.
    for (int Tries = 0; Tries < 500 && Vertical()->value() < 3; ++Tries)
        QTest::qWait(10);
    QTest::mouseRelease(View(), Qt::LeftButton, {}, Below);
    ASSERT_GE(Vertical()->value(), 3);
    const int Stopped = Vertical()->value();
    // The selection reaches the line under the pointer, now further down.
    const TTextPane::TPosition End = Pane->SelectionEnd();
    EXPECT_GE(End.Line, Stopped + Rows() - 1);
    EXPECT_EQ(Pane->SelectionStart(), (TTextPane::TPosition{0, 0}));
    EXPECT_EQ(Pane->SelectedBytes().substr(0, 12), "row 0\nrow 1\n");
    // Released, it stays where it is.
    QTest::qWait(100);
    EXPECT_EQ(Vertical()->value(), Stopped);
}

TEST_F(TextPaneTest, OneLongLineScrollsByColumns) {
    Pane->SetText(std::string(100000, 'x') + "\r\n");
    EXPECT_EQ(Pane->LineCount(), 2);
    EXPECT_EQ(Vertical()->maximum(), 0);
    // One column more than the line, for a selected line end.
    EXPECT_EQ(Horizontal()->maximum(), 100001 - Columns());
    EXPECT_EQ(Horizontal()->pageStep(), Columns());

    Pane->setFocus();
    // The caret moves along the line; the columns scroll once it passes
    // the right edge.
    Key(Qt::Key_Right);
    Key(Qt::Key_Right);
    EXPECT_EQ(Pane->CursorPosition(), (TTextPane::TPosition{0, 2}));
    EXPECT_EQ(Horizontal()->value(), 0);
    for (int I = 2; I < Columns(); ++I)
        Key(Qt::Key_Right);
    EXPECT_EQ(Horizontal()->value(), 1);
    Key(Qt::Key_End);
    EXPECT_EQ(Horizontal()->value(), Horizontal()->maximum());
    Key(Qt::Key_Home);
    EXPECT_EQ(Horizontal()->value(), 0);
    // Ctrl+End shows where the last line ends: here the empty one.
    Key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(Horizontal()->value(), 0);
    // Left from there goes back over the line end to the long line's end.
    Key(Qt::Key_Left);
    EXPECT_EQ(Pane->CursorPosition(), (TTextPane::TPosition{0, 100000}));
    EXPECT_EQ(Horizontal()->value(), Horizontal()->maximum());
}

TEST_F(TextPaneTest, ANarrowerPaneScrollsFurther) {
    Pane->SetText(std::string(500, 'y'));
    const int Wide = Horizontal()->maximum();
    Window->resize(300, 260);
    QCoreApplication::processEvents();
    EXPECT_EQ(Horizontal()->maximum(), 501 - Columns());
    EXPECT_GT(Horizontal()->maximum(), Wide);
}

// ---------------------------------------------------------------------------
// Focus, tooltip, font

TEST_F(TextPaneTest, AClickFocusesThePaneAndItsToolTipShows) {
    EXPECT_EQ(Pane->focusPolicy(), Qt::StrongFocus);
    Window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
    Other->setFocus();
    ASSERT_TRUE(Other->hasFocus());
    QTest::mouseClick(View(), Qt::LeftButton, {}, At(0, 0));
    EXPECT_TRUE(Pane->hasFocus());

    Pane->setToolTip(QStringLiteral("HTML document"));
    QHelpEvent Help(QEvent::ToolTip, At(0, 0), View()->mapToGlobal(At(0, 0)));
    QApplication::sendEvent(View(), &Help);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("HTML document"));
    QToolTip::hideText();
}

// What the pane relies on, measured in its own font, whatever font the host
// has: every printable byte it draws fits one column, the widest sets the
// column, and a place on a line is found by column arithmetic alone, the
// same for narrow and wide letters.
TEST_F(TextPaneTest, EveryByteFitsOneColumnOfThePanesFontAtItsPixelSize) {
    const auto CheckColumns = [this](const char* Where) {
        const QRawFont Raw = QRawFont::fromFont(Pane->TextFont());
        ASSERT_TRUE(Raw.isValid()) << Where;
        QString Printable;
        for (char16_t C = 0x20; C < 0x7f; ++C)
            Printable += QChar(C);
        const QList<QPointF> Advances =
            Raw.advancesForGlyphIndexes(Raw.glyphIndexesForString(Printable));
        ASSERT_EQ(Advances.size(), Printable.size()) << Where;
        qreal Widest = 0;
        for (const QPointF& Advance : Advances) {
            EXPECT_LE(Advance.x(), Pane->ColumnWidth()) << Where;
            Widest = std::max(Widest, Advance.x());
        }
        EXPECT_EQ(Widest, Pane->ColumnWidth()) << Where;
    };
    EXPECT_EQ(Pane->TextFont().pixelSize(), 13);
    CheckColumns("13 pixels");
    const int Height = Pane->LineHeight();

    QFont Bigger;
    Bigger.setPixelSize(26);
    Pane->setFont(Bigger);
    EXPECT_EQ(Pane->TextFont().pixelSize(), 26);
    EXPECT_GT(Pane->LineHeight(), Height);
    CheckColumns("26 pixels");
    Pane->SetText(std::string(400, 'm'));
    EXPECT_EQ(Horizontal()->maximum(), 401 - Columns());

    // Narrow and wide letters: a click lands on the same byte either way.
    Pane->SetText("iiiiiiiiii\nWWWWWWWWWW");
    QTest::mouseClick(View(), Qt::LeftButton, {}, At(0, 7));
    EXPECT_EQ(Pane->CursorPosition(), (TTextPane::TPosition{0, 7}));
    QTest::mouseClick(View(), Qt::LeftButton, {}, At(1, 7));
    EXPECT_EQ(Pane->CursorPosition(), (TTextPane::TPosition{1, 7}));
}

// ---------------------------------------------------------------------------
// Painting

TEST_F(TextPaneTest, PaintsTextAndTheSelectionInThePalettesColours) {
    const QColor Base = Pane->palette().color(QPalette::Base);
    const QColor Highlight = Pane->palette().color(QPalette::Highlight);
    EXPECT_FALSE(ShowsText(Shot(), Base));

    Pane->SetText("HTTP/1.1 200 OK\r\nServer: test\r\n");
    EXPECT_TRUE(ShowsText(Shot(), Base));
    EXPECT_FALSE(HasColour(Shot(), Highlight));
    Pane->SelectAll();
    EXPECT_TRUE(HasColour(Shot(), Highlight));
}

// The pane scrolled to a place shows what a pane holding only the visible
// part shows at its start: pixel for pixel the same image.
TEST_F(TextPaneTest, A50MBSingleLinePaintsItsVisibleColumnsWherever) {
    std::string Line;
    Line.reserve(50u << 20);
    for (std::size_t I = 0; Line.size() < (50u << 20); ++I)
        Line += "<td>" + std::to_string(I) + "</td>";
    Line += "<!-- the end -->";
    Pane->SetText(std::move(Line));
    ASSERT_EQ(Pane->LineCount(), 1);
    ASSERT_EQ(Pane->MaxColumns(), static_cast<int64_t>(Pane->Text().size()));

    TTextPane Reference(Window.get());
    Reference.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Reference.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Reference.setFont(Pane->font());
    Reference.setGeometry(Pane->geometry());
    Reference.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(Reference.viewport()->size(), View()->size());

    const auto Compare = [&](const char* Where) {
        const auto Left = static_cast<std::size_t>(Horizontal()->value());
        Reference.SetText(Pane->Line(0).substr(Left, static_cast<std::size_t>(Columns()) + 2));
        const QImage Expected = Reference.viewport()->grab().toImage();
        const QImage Shown = Shot();
        EXPECT_TRUE(ShowsText(Shown, Pane->palette().color(QPalette::Base))) << Where;
        EXPECT_EQ(Shown, Expected) << Where;
    };
    Compare("start");
    Pane->setFocus();
    Key(Qt::Key_End);
    ASSERT_GT(Horizontal()->value(), (50 << 20) - Columns());
    // The reference has no focus, so neither may the pane have its caret.
    Other->setFocus();
    Compare("end");
    Horizontal()->setValue(Horizontal()->maximum() / 2 + 3);
    Compare("middle");
}

} // namespace
