// Characters beyond the pane's font: East Asian wide characters take two
// columns, and the caret, clicks, selection, find and the accessible text
// follow; each cell's glyph comes from the pane's font, from the font Qt's
// text layout falls back to, or, for the control pictures no font has, from
// the pane's own drawing. Checked by the glyph each cell gets, against Qt's
// own layout of the same character, so whatever fonts are installed.
#include "tests/app/widgets/TextPaneFixture.h"

#include "app/widgets/FindBar.h"

#include <QAccessible>
#include <QGlyphRun>
#include <QTextLayout>

#include <optional>

namespace {

using namespace std::string_literals;
using TPosition = TTextPane::TPosition;

// "日本語 ok" and "ab漢x": the ideographs take columns 0-1, 2-3, 4-5 and
// 2-3.
const std::string kWide = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e ok\nab\xe6\xbc\xa2x";

TEST_F(TextPaneTest, WideCharactersTakeTwoColumnsAndTheCaretAndClicksFollow) {
    Pane->SetText(kWide);
    Pane->SetUtf8(true);
    EXPECT_EQ(Pane->MaxColumns(), 9);
    EXPECT_EQ(Pane->Document().ColumnOf({0, 6}), 4);
    EXPECT_EQ(Pane->Document().ColumnOf({1, 5}), 4);

    Pane->setFocus();
    Key(Qt::Key_Right);
    EXPECT_EQ(Pane->CursorPosition(), (TPosition{0, 3}));
    // Down from column 2 to the ideograph at columns 2-3, Up from column 4
    // ("x") to the one at 4-5, and from the middle of one to its start.
    Key(Qt::Key_Down);
    EXPECT_EQ(Pane->CursorPosition(), (TPosition{1, 2}));
    Pane->SetCursorPosition({1, 5});
    Key(Qt::Key_Up);
    EXPECT_EQ(Pane->CursorPosition(), (TPosition{0, 6}));
    Pane->SetCursorPosition({1, 1});
    Key(Qt::Key_Up);
    EXPECT_EQ(Pane->CursorPosition(), (TPosition{0, 0}));

    // A click in the right half of a wide character lands after it, in the
    // left half before it.
    QTest::mouseClick(View(), Qt::LeftButton, {}, At(0, 3));
    EXPECT_EQ(Pane->CursorPosition(), (TPosition{0, 6}));
    QTest::mouseClick(View(), Qt::LeftButton, {}, At(0, 2));
    EXPECT_EQ(Pane->CursorPosition(), (TPosition{0, 3}));
    Drag(At(0, 1), At(0, 5));
    EXPECT_EQ(Pane->SelectedBytes(), "\xe6\x9c\xac\xe8\xaa\x9e");
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("\xe6\x9c\xac\xe8\xaa\x9e"));

    // The cell of a wide character is two columns wide; "o" after them is
    // at column 7.
    const QRectF Cell = Pane->CellRect({0, 3});
    EXPECT_DOUBLE_EQ(Cell.width(), 2 * Pane->ColumnWidth());
    EXPECT_DOUBLE_EQ(Cell.left(), Pane->CellRect({0, 0}).left() + 2 * Pane->ColumnWidth());
    EXPECT_DOUBLE_EQ(Pane->CellRect({0, 10}).left(),
                     Pane->CellRect({0, 0}).left() + 7 * Pane->ColumnWidth());
}

TEST_F(TextPaneTest, FindAndTheAccessibleTextCountWideCharactersAsOne) {
    Pane->SetText(kWide);
    Pane->SetUtf8(true);
    Pane->ShowFindBar();
    TFindBar* Bar = Pane->FindBar();
    ASSERT_NE(Bar, nullptr);
    Bar->SetText(QString::fromUtf8("\xe6\xbc\xa2x"));
    Pane->FindAgain(false);
    EXPECT_EQ(Pane->SelectionStart(), (TPosition{1, 2}));
    EXPECT_EQ(Pane->SelectionEnd(), (TPosition{1, 6}));

    QAccessibleTextInterface* T = QAccessible::queryAccessibleInterface(Pane)->textInterface();
    ASSERT_NE(T, nullptr);
    EXPECT_EQ(T->characterCount(), 11);
    EXPECT_EQ(T->text(0, T->characterCount()), QString::fromUtf8(kWide.data()));
    int Start = -1, End = -1;
    T->selection(0, &Start, &End);
    EXPECT_EQ(Start, 9);
    EXPECT_EQ(End, 11);
    // The second ideograph's rectangle is two columns wide, and a point in
    // its right half is still that character.
    const QRect Rect = T->characterRect(1);
    // (Rounded out to whole pixels on both sides.)
    EXPECT_NEAR(Rect.width(), 2 * Pane->ColumnWidth(), 2.0);
    const QPoint RightHalf = View()->mapToGlobal(At(0, 3));
    EXPECT_EQ(T->offsetAtPoint(RightHalf), 1);
}

// What Qt's text layout draws a character with in the pane's font: the
// font and glyph, when that font has the character.
std::optional<std::pair<QRawFont, quint32>> LaidOut(const QFont& Font, char32_t Code) {
    QTextLayout Layout(QString::fromUcs4(&Code, 1), Font);
    Layout.beginLayout();
    Layout.createLine();
    Layout.endLayout();
    for (const QGlyphRun& Run : Layout.glyphRuns())
        if (!Run.glyphIndexes().isEmpty() && Run.glyphIndexes()[0] != 0 &&
            Run.rawFont().supportsCharacter(Code))
            return std::make_pair(Run.rawFont(), Run.glyphIndexes()[0]);
    return std::nullopt;
}

bool IsPicture(char32_t Code) {
    return Code >= 0x2400 && Code <= 0x2421;
}

TEST_F(TextPaneTest, EachCellGetsTheGlyphOfTheFontQtFallsBackToOrTheSymbolThePaneDraws) {
    // ASCII, Latin-1, the euro, ideographs, an emoji, a math sign, Hebrew,
    // a box-drawing line, the control pictures of "Show control bytes".
    std::u32string Codes = U"a\u00e9\u20ac\u65e5\u672c\U0001F680\u2211\u05d0\u2500";
    for (char32_t Picture = 0x2400; Picture <= 0x2421; ++Picture)
        Codes += Picture;
    std::string Text;
    for (const char32_t Code : Codes)
        Text += QString::fromUcs4(&Code, 1).toUtf8().toStdString();
    Pane->SetText(Text);
    Pane->SetUtf8(true);

    const QRawFont Own = Pane->PaneFont().Raw();
    ASSERT_TRUE(Own.isValid());
    int64_t Offset = 0;
    for (const char32_t Code : Codes) {
        const TPaneGlyph Glyph = Pane->CellGlyph({0, Offset});
        const QString Shown = QString::fromUcs4(&Code, 1);
        Offset += Shown.toUtf8().size();
        SCOPED_TRACE(static_cast<unsigned>(Code));
        if (Own.supportsCharacter(Code)) {
            EXPECT_EQ(Glyph.Source, TPaneGlyph::TSource::Font);
            EXPECT_EQ(Glyph.Font, 0);
            EXPECT_EQ(Glyph.Index, Own.glyphIndexesForString(Shown).value(0));
            EXPECT_NE(Glyph.Index, 0u);
        } else if (const auto Fallback = LaidOut(Pane->TextFont(), Code)) {
            ASSERT_EQ(Glyph.Source, TPaneGlyph::TSource::Font);
            ASSERT_GT(Glyph.Font, 0);
            const QRawFont& Used = Pane->PaneFont().Fonts()[static_cast<std::size_t>(Glyph.Font)];
            EXPECT_EQ(Used.familyName(), Fallback->first.familyName());
            EXPECT_EQ(Used.styleName(), Fallback->first.styleName());
            EXPECT_EQ(Glyph.Index, Fallback->second);
        } else if (IsPicture(Code)) {
            EXPECT_EQ(Glyph.Source, TPaneGlyph::TSource::Drawn);
        } else {
            // No font has it: the font's missing-glyph box, as Qt draws it.
            EXPECT_EQ(Glyph.Source, TPaneGlyph::TSource::Font);
            EXPECT_EQ(Glyph.Font, 0);
        }
    }
    EXPECT_EQ(Offset, Pane->Size());
}

TEST_F(TextPaneTest, TheFallbackFontIsUsedAsFoundAndThePicturesNoFontHasAreDrawn) {
    // A fallback of the test's own: another size of the pane's font, found
    // for U+65E5 only, with a glyph index it gives.
    QFont Bigger = Pane->TextFont();
    Bigger.setPixelSize(Pane->TextFont().pixelSize() + 7);
    const QRawFont OtherRaw = QRawFont::fromFont(Bigger);
    ASSERT_TRUE(OtherRaw.isValid());
    std::vector<char32_t> Asked;
    Pane->SetFallback([&](const QFont&, char32_t Code) -> std::optional<TPaneFont::TFound> {
        Asked.push_back(Code);
        if (Code == 0x65e5) return TPaneFont::TFound{OtherRaw, 42};
        return std::nullopt;
    });
    const QRawFont Own = Pane->PaneFont().Raw();
    std::u32string Codes = U"\u65e5\u65e5";
    for (char32_t Picture = 0x2400; Picture <= 0x2421; ++Picture)
        Codes += Picture;
    std::string Text;
    for (const char32_t Code : Codes)
        Text += QString::fromUcs4(&Code, 1).toUtf8().toStdString();
    Pane->SetText(Text);
    Pane->SetUtf8(true);

    if (!Own.supportsCharacter(0x65e5)) {
        for (const int64_t At : {0, 3}) {
            const TPaneGlyph Glyph = Pane->CellGlyph({0, At});
            EXPECT_EQ(Glyph.Font, 1);
            EXPECT_EQ(Glyph.Index, 42u);
        }
        ASSERT_EQ(Pane->PaneFont().Fonts().size(), 2u);
        EXPECT_TRUE(Pane->PaneFont().Fonts()[1] == OtherRaw);
    }
    int64_t Offset = 6;
    for (char32_t Picture = 0x2400; Picture <= 0x2421; ++Picture, Offset += 3) {
        const TPaneGlyph Glyph = Pane->CellGlyph({0, Offset});
        SCOPED_TRACE(static_cast<unsigned>(Picture));
        EXPECT_EQ(Glyph.Source, Own.supportsCharacter(Picture) ? TPaneGlyph::TSource::Font
                                                               : TPaneGlyph::TSource::Drawn);
    }
    // Each character is looked for once.
    Pane->CellGlyph({0, 6});
    EXPECT_EQ(std::count(Asked.begin(), Asked.end(), char32_t{0x65e5}), 1);
    EXPECT_LE(std::count(Asked.begin(), Asked.end(), char32_t{0x2400}), 1);
}

TEST_F(TextPaneTest, AControlPictureIsDrawnInItsCellAndEachOneDiffers) {
    // No font but the pane's: the pictures its font lacks are the pane's.
    Pane->SetFallback([](const QFont&, char32_t) { return std::nullopt; });
    Pane->SetUtf8(true);
    const QColor Base = Pane->palette().color(QPalette::Base);
    // The image of the first cell with one picture in it.
    const auto CellImage = [&](char32_t Code) {
        Pane->SetText(QString::fromUcs4(&Code, 1).toUtf8().toStdString());
        const QRect Cell = Pane->CellRect({0, 0}).toAlignedRect();
        return Shot().copy(Cell);
    };
    const QImage Nul = CellImage(0x2400), Lf = CellImage(0x240a), Del = CellImage(0x2421);
    EXPECT_TRUE(ShowsText(Nul, Base));
    EXPECT_TRUE(ShowsText(Lf, Base));
    EXPECT_TRUE(ShowsText(Del, Base));
    EXPECT_NE(Nul, Lf);
    EXPECT_NE(Lf, Del);
    // Selected, it is drawn in the selection's text colour.
    Pane->SelectAll();
    const QRect Cell = Pane->CellRect({0, 0}).toAlignedRect();
    EXPECT_TRUE(HasColour(Shot().copy(Cell), Pane->palette().color(QPalette::Highlight)));
}

} // namespace
