#include "app/widgets/TextPane.h"

#include "app/widgets/FindBar.h"
#include "app/widgets/TextPaneAccessible.h"
#include "platform/forms/Forms.h"
#include "platform/forms/widgets/ConnectGuarded.h"

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QStyleHints>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <utility>

namespace {

// How often a drag outside the viewport scrolls it, in milliseconds.
constexpr int kAutoScrollInterval = 50;

// Negative values become 0 as well: 10 lines in a view of 25 rows give -15, and so a scroll range
// of 0.
int ClampToInt(int64_t Value) {
    return static_cast<int>(std::clamp<int64_t>(Value, 0, INT_MAX));
}

// How many bytes the colours' pass forward may lex for one paint, and for
// each step after it: a few milliseconds each.
constexpr int64_t kPaintColourBudget = 4 << 20;
constexpr int64_t kStepColourBudget = 8 << 20;

// How much of a new text its accessibility event carries: enough for a
// screen reader to say what arrived; the rest it reads by range.
constexpr int64_t kAnnouncedBytes = 4096;

// The three kinds of byte a word move passes over as one run.
int ByteClass(unsigned char Byte, bool Word) {
    // Class 0 is a word byte, 1 a blank and 2 anything else; WordMove relies on blanks being 1.
    if (Word) return 0;
    return Byte == ' ' || Byte == '\t' ? 1 : 2;
}

// The primary selection, made into text only when a program pastes it.
class TSelectionData : public QMimeData {
public:
    // Only the two ends and the revision are kept, not the text, so offering a huge selection
    // costs nothing until it is pasted. The const_cast serves the QPointer; the pane is only read
    // through it.
    explicit TSelectionData(const TTextPane* Source)
        : Pane(const_cast<TTextPane*>(Source)), Revision(Source->TextRevision()),
          From(Source->SelectionStart()), To(Source->SelectionEnd()) {}

    QStringList formats() const override { return {QStringLiteral("text/plain")}; }
    bool hasFormat(const QString& Type) const override {
        return Type == QLatin1String("text/plain");
    }

protected:
    QVariant retrieveData(const QString& Type, QMetaType /*Wanted*/) const override {
        // With the pane gone or its text changed since the offer, the stored positions mean
        // nothing, so the paste gets no data.
        if (Type != QLatin1String("text/plain") || !Pane || Pane->TextRevision() != Revision)
            return {};
        const TTextDocument& Doc = Pane->Document();
        return Doc.ShownText(Doc.BytesBetween(From, To));
    }

private:
    // The clipboard owns this object and may keep it longer than the pane lives; the QPointer
    // turns null then.
    QPointer<TTextPane> Pane;
    uint64_t Revision;
    TTextPane::TPosition From, To;
};

} // namespace

TTextPane::TTextPane(QWidget* Parent) : QAbstractScrollArea(Parent) {
    InstallTextPaneAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    // The grid is measured here, before anything asks for rows or columns.
    UpdateFont();
}

TTextPane::~TTextPane() = default;

// ---------------------------------------------------------------------------
// Text and view

void TTextPane::SetText(std::string NewBytes) {
    // Taken before the document changes, because the removal event has to carry the text that is
    // about to go.
    const QString OldHead = AccessibleHead();
    Doc.SetText(std::move(NewBytes));
    ResetView(OldHead);
}

void TTextPane::SetText(std::shared_ptr<const void> Owner, std::string_view NewBytes) {
    const QString OldHead = AccessibleHead();
    Doc.SetText(std::move(Owner), NewBytes);
    ResetView(OldHead);
}

void TTextPane::Clear() {
    // Gives the memory back: a pane cleared for the next request should not
    // keep the last body's buffer.
    SetText(std::string());
}

void TTextPane::AppendText(std::string_view More) {
    if (More.empty()) return;
    const int64_t OldSize = Size();
    const int64_t OldCharacters = QAccessible::isActive() ? Doc.CharacterCount() : 0;
    Doc.Append(More);
    KeepView(OldSize, OldCharacters);
}

void TTextPane::SetTextKeepingPlace(std::shared_ptr<const void> Owner, std::string_view NewBytes) {
    const std::string_view Old = Text();
    if (NewBytes.substr(0, Old.size()) != Old) {
        SetText(std::move(Owner), NewBytes);
        return;
    }
    const int64_t OldSize = Size();
    const int64_t OldCharacters = QAccessible::isActive() ? Doc.CharacterCount() : 0;
    Doc.SetText(std::move(Owner), NewBytes);
    ++Generation;
    KeepView(OldSize, OldCharacters);
}

void TTextPane::KeepView(int64_t OldSize, int64_t OldCharacters) {
    // The bytes before OldSize are the same, but their lines' colours and
    // the last line's end may not be.
    Colours.Reset();
    ColourTimer.stop();
    Anchor = Doc.OnCharacter(Doc.Clamp(Anchor));
    Cursor = Doc.OnCharacter(Doc.Clamp(Cursor));
    const int Top = verticalScrollBar()->value();
    const int Left = horizontalScrollBar()->value();
    UpdateScrollBars();
    verticalScrollBar()->setValue(Top);
    horizontalScrollBar()->setValue(Left);
    viewport()->update();
    if (Bar) Bar->ClearResult();
    if (!QAccessible::isActive() || Size() <= OldSize) return;
    // The character count may have changed before OldSize too, when the
    // new bytes complete a character cut at the old end.
    const int64_t From = Doc.CharacterOfOffset(OldSize);
    QAccessibleTextInsertEvent Inserted(
        this, ClampToInt(std::min(From, OldCharacters)),
        Doc.AccessibleText(OldSize, std::min(Size(), OldSize + kAnnouncedBytes)));
    QAccessible::updateAccessibility(&Inserted);
}

void TTextPane::ResetView(const QString& OldHead) {
    Colours.Reset();
    ColourTimer.stop();
    Anchor = Cursor = TPosition{};
    GoalColumn = -1;
    ++Generation;
    Dragging = false;
    DragTimer.stop();
    UpdateScrollBars();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
    // The find bar's last result counted the matches of the old text.
    if (Bar) Bar->ClearResult();
    AnnounceText(OldHead);
}

void TTextPane::SetDecoder(std::unique_ptr<TTextDecoder> Decoder) {
    const QString OldHead = AccessibleHead();
    const bool WasUtf8 = IsUtf8();
    Doc.SetDecoder(std::move(Decoder));
    // The caret and the selection keep their bytes, moved onto characters.
    Anchor = Doc.OnCharacter(Anchor);
    Cursor = Doc.OnCharacter(Cursor);
    GoalColumn = -1;
    ++Generation;
    UpdateScrollBars();
    viewport()->update();
    if (Bar) Bar->ClearResult();
    AnnounceText(OldHead);
    if (IsUtf8() != WasUtf8) emit Utf8Changed(IsUtf8());
}

void TTextPane::SetUtf8(bool On) {
    // Without this check a listener that sets the same value back would replace the decoder and
    // announce the text once more.
    if (On == IsUtf8()) return;
    if (On)
        SetDecoder(std::make_unique<TUtf8Decoder>());
    else
        SetDecoder(std::make_unique<TLatin1Decoder>());
}

bool TTextPane::IsUtf8() const {
    // No separate flag is kept: the decoder's type is the answer, so the two cannot disagree.
    return dynamic_cast<const TUtf8Decoder*>(&Doc.Decoder()) != nullptr;
}

void TTextPane::SetSyntax(TSyntaxLanguage Language) {
    if (Language == Colours.Language()) return;
    Colours.SetLanguage(Language);
    ColourTimer.stop();
    viewport()->update();
}

QColor TTextPane::RoleColour(TSyntaxRole Role) const {
    // The colour group changes with the window's activation, the cache
    // key with the palette.
    const std::pair Key{palette().cacheKey(), palette().currentColorGroup()};
    if (Key != PaletteKey) {
        RolePalette = SyntaxPalette(palette());
        PaletteKey = Key;
    }
    return RolePalette[static_cast<std::size_t>(Role)];
}

void TTextPane::SetFallback(TPaneFont::TFallback Fallback) {
    Glyphs.SetFallback(std::move(Fallback));
    // A repaint is enough, since the size of the cells does not depend on the fallback.
    viewport()->update();
}

TPaneGlyph TTextPane::CellGlyph(TPosition Position) const {
    const std::string_view Text = Line(Position.Line);
    // No character stands at or past the line's end; the default glyph is returned for it.
    if (Position.Offset < 0 || Position.Offset >= SizeOf(Text)) return {};
    return Glyphs.Glyph(Doc.Decoder().Decode(Text, Position.Offset).Code);
}

// ---------------------------------------------------------------------------
// Selection and clipboard

void TTextPane::Select(TPosition From, TPosition To) {
    // Positions from callers may lie outside the text; SetSelection takes its arguments as they
    // are, so they are clamped here.
    SetSelection(Doc.Clamp(From), Doc.Clamp(To));
}

void TTextPane::SetSelection(TPosition NewAnchor, TPosition NewCursor) {
    // The old edges follow from Anchor and Cursor, so they have to be read before the two are
    // overwritten.
    const TPosition OldStart = SelectionStart(), OldEnd = SelectionEnd(), OldCursor = Cursor;
    const bool Had = HasSelection();
    Anchor = NewAnchor;
    Cursor = NewCursor;
    // Any move ends a run of vertical moves; keyPressEvent puts the column back after Up, Down and
    // the page keys.
    GoalColumn = -1;
    CaretOn = true;
    if (hasFocus()) RestartBlink();
    viewport()->update();
    // Working out the offsets is of use only to a screen reader, so the rest is skipped without
    // one.
    if (!QAccessible::isActive()) return;
    if (Cursor != OldCursor) {
        // Qt's event takes an int, so an offset beyond INT_MAX is reported as INT_MAX.
        QAccessibleTextCursorEvent Moved(this, ClampToInt(OffsetOf(Cursor)));
        QAccessible::updateAccessibility(&Moved);
    }
    // The event goes out when a selection appears, disappears or changes its edges. A caret that
    // moves with nothing selected before or after sends none.
    if (Had != HasSelection() ||
        (Had && (OldStart != SelectionStart() || OldEnd != SelectionEnd()))) {
        QAccessibleTextSelectionEvent Selected(this, ClampToInt(OffsetOf(SelectionStart())),
                                               ClampToInt(OffsetOf(SelectionEnd())));
        QAccessible::updateAccessibility(&Selected);
    }
}

void TTextPane::SetCursorPosition(TPosition Position, bool KeepAnchor) {
    Position = Doc.Clamp(Position);
    // With the anchor kept the selection stretches to the new place; otherwise both ends meet
    // there and nothing is selected.
    SetSelection(KeepAnchor ? Anchor : Position, Position);
    EnsureVisible(Position);
}

void TTextPane::SelectAll() {
    Select({0, 0}, Doc.End());
    // The view is not scrolled: the caret goes to the end of the text, but the user keeps the
    // lines being read.
    OfferPrimarySelection();
}

void TTextPane::Copy() {
    // Copying an empty selection would wipe what the clipboard holds.
    if (!HasSelection()) return;
    QGuiApplication::clipboard()->setText(Doc.ShownText(SelectedBytes()));
}

QMimeData* TTextPane::CreateSelectionData() const {
    // The caller owns the new object; OfferPrimarySelection gives it to the clipboard.
    return new TSelectionData(this);
}

void TTextPane::OfferPrimarySelection() {
    QClipboard* Clipboard = QGuiApplication::clipboard();
    // Not every platform has a primary selection. An empty selection leaves the earlier offer in
    // place.
    if (!HasSelection() || !Clipboard->supportsSelection()) return;
    Clipboard->setMimeData(CreateSelectionData(), QClipboard::Selection);
}

void TTextPane::MoveCursorTo(TPosition Position) {
    // Mouse moves within one character end here, without a repaint or an event.
    if (Position == Cursor) return;
    SetSelection(Anchor, Position);
}

void TTextPane::SelectWordAt(TPosition Position) {
    const std::string_view Text = Line(Position.Line);
    // An empty line has no character to select, neither at the position nor before it.
    if (Text.empty()) return;
    // At the line's end: the character before it.
    TPosition Begin = Position.Offset < SizeOf(Text) ? Position : Doc.PreviousInLine(Position);
    // A character that is no part of a word is selected alone, in its full length in bytes.
    TPosition End = Doc.NextInLine(Begin);
    // The run of word bytes is widened both ways: in "foo bar" a click at offset 5 walks back to 4
    // and on to 7, which selects "bar".
    if (Doc.WordByte(ByteAt(Text, Begin.Offset))) {
        while (Begin.Offset > 0 && Doc.WordByte(ByteAt(Text, Begin.Offset - 1)))
            --Begin.Offset;
        while (End.Offset < SizeOf(Text) && Doc.WordByte(ByteAt(Text, End.Offset)))
            ++End.Offset;
    }
    Select(Begin, End);
}

// ---------------------------------------------------------------------------
// What screen readers are told

QString TTextPane::AccessibleHead() const {
    // Only an announcement carries it, and none is made without a reader.
    if (!QAccessible::isActive()) return {};
    // The cap keeps the cost of an announcement the same for a text of any size.
    return Doc.AccessibleText(0, std::min(Size(), kAnnouncedBytes));
}

// A new text is announced as the old one's removal and the new one's
// insertion, each carrying no more than its start.
void TTextPane::AnnounceText(const QString& OldHead) {
    // Order matters here: the old head is removed first, then the new one inserted, so a reader
    // never holds both.
    if (!QAccessible::isActive()) return;
    if (!OldHead.isEmpty()) {
        QAccessibleTextRemoveEvent Removed(this, 0, OldHead);
        QAccessible::updateAccessibility(&Removed);
    }
    if (Size() > 0) {
        QAccessibleTextInsertEvent Inserted(this, 0, AccessibleHead());
        QAccessible::updateAccessibility(&Inserted);
    }
    QAccessibleTextCursorEvent Moved(this, 0);
    QAccessible::updateAccessibility(&Moved);
}

// ---------------------------------------------------------------------------
// Geometry

void TTextPane::UpdateFont() {
    // The cell size has to be known first, because the rows and columns in UpdateScrollBars are
    // counted with it.
    Glyphs.Update(font());
    UpdateScrollBars();
    viewport()->update();
}

int TTextPane::VisibleRows() const {
    // Only rows that fit whole are counted: room for 6.25 lines gives 6. At least 1 is returned,
    // so that a tiny pane can still page and scroll.
    return std::max(1, (viewport()->height() - kMargin) / LineHeight());
}

int TTextPane::VisibleColumns() const {
    return std::max(1, static_cast<int>((viewport()->width() - kMargin) / ColumnWidth()));
}

double TTextPane::ColumnX(int64_t Column) const {
    // With the view scrolled to column 10 and columns 8 wide, column 12 lies 16 pixels right of
    // the margin. Columns left of the view get an X before the margin.
    return kMargin + static_cast<double>(Column - horizontalScrollBar()->value()) * ColumnWidth();
}

void TTextPane::UpdateScrollBars() {
    const int Rows = VisibleRows(), Columns = VisibleColumns();
    QScrollBar* Vertical = verticalScrollBar();
    // The last value puts the last line on the bottom row: 100 lines in 30 rows scroll as far as
    // 70.
    Vertical->setRange(0, ClampToInt(LineCount() - Rows));
    Vertical->setPageStep(Rows);
    Vertical->setSingleStep(1);
    // One column more than the widest line, for the selected line end.
    QScrollBar* Horizontal = horizontalScrollBar();
    // With 80 columns in view and a widest line of 80, the range ends at 1 and not at 0.
    Horizontal->setRange(0, ClampToInt(MaxColumns() + 1 - Columns));
    Horizontal->setPageStep(Columns);
    Horizontal->setSingleStep(1);
}

QRectF TTextPane::CellRect(TPosition Position) const {
    // The row is negative for a line above the view; the rectangle is not cut to the viewport.
    const int64_t Row = Position.Line - verticalScrollBar()->value();
    const int64_t Column = Doc.ColumnOf(Position);
    const std::string_view Text = Line(Position.Line);
    // At the line's end there is no character to measure, so the cell counts as one column wide.
    int64_t Width = 1;
    if (Position.Offset < SizeOf(Text))
        Width = TTextDocument::Width(Column, Doc.Decoder().Decode(Text, Position.Offset));
    return QRectF(ColumnX(Column), kMargin + static_cast<double>(Row * LineHeight()),
                  static_cast<double>(Width) * ColumnWidth(), LineHeight());
}

// A strict hit test for the character under the point, with -1 for the margin and anything outside
// the text. PositionAt instead accepts any point and picks the nearest gap between characters.
int64_t TTextPane::OffsetAt(QPoint Point) const {
    if (!viewport()->rect().contains(Point) || Point.y() < kMargin || Point.x() < kMargin)
        return -1;
    const int64_t LineIndex = verticalScrollBar()->value() + (Point.y() - kMargin) / LineHeight();
    if (LineIndex >= LineCount()) return -1;
    // Rounded down, so that the whole width of a cell belongs to its own character.
    const auto Column = static_cast<int64_t>(std::floor((Point.x() - kMargin) / ColumnWidth())) +
                        horizontalScrollBar()->value();
    return OffsetOf({LineIndex, Doc.CellAt(LineIndex, Column).Offset});
}

void TTextPane::EnsureVisible(TPosition Position) {
    QScrollBar* Vertical = verticalScrollBar();
    const int Rows = VisibleRows();
    if (Position.Line < Vertical->value())
        Vertical->setValue(ClampToInt(Position.Line));
    else if (Position.Line >= Vertical->value() + Rows)
        Vertical->setValue(ClampToInt(Position.Line - Rows + 1));
    // The caret's column and the one after it, where the caret is drawn.
    QScrollBar* Horizontal = horizontalScrollBar();
    const int Columns = VisibleColumns();
    // The column and not the byte offset decides, since tabs and characters of several bytes make
    // the two differ.
    const int64_t Column = Doc.ColumnOf(Position);
    if (Column < Horizontal->value())
        Horizontal->setValue(ClampToInt(Column));
    else if (Column >= Horizontal->value() + Columns)
        Horizontal->setValue(ClampToInt(Column - Columns + 1));
}

TTextPane::TPosition TTextPane::PositionAt(QPoint Point) const {
    // Floor, because integer division rounds towards zero: a point 3 pixels above the first row
    // would count as row 0 and not as row -1, and a drag upwards would stick.
    const auto Row =
        static_cast<int64_t>(std::floor(static_cast<double>(Point.y() - kMargin) / LineHeight()));
    const int64_t LineIndex = verticalScrollBar()->value() + Row;
    // Points above the first line or below the last one mean the start or the end of the text, so
    // a drag beyond them selects all the way.
    if (LineIndex < 0) return {0, 0};
    if (LineIndex >= LineCount()) return Doc.End();

    const double Column = (Point.x() - kMargin) / ColumnWidth() + horizontalScrollBar()->value();
    // Rounding goes to the nearest edge between columns: 4.4 gives 4, and 4.6 gives 5. Left of the
    // text it stays at 0.
    const auto Boundary = std::max<int64_t>(0, static_cast<int64_t>(std::floor(Column + 0.5)));
    TTextCell At = Doc.CellAt(LineIndex, Boundary);
    // Inside a character wider than a column (a tab): the nearer of its
    // two edges.
    if (At.Column < Boundary && At.Offset < Doc.LineLength(LineIndex)) {
        const TTextChar Char = Doc.Decoder().Decode(Line(LineIndex), At.Offset);
        // For a tab from column 4 that is 4 wide, a point at 5.2 is 1.2 in and stays before it; a
        // point at 6.5 is 2.5 in, past the half, and goes after it.
        const int64_t Width = TTextDocument::Width(At.Column, Char);
        if (Column - static_cast<double>(At.Column) >= static_cast<double>(Width) / 2.0)
            At.Offset += Char.Length;
    }
    return {LineIndex, At.Offset};
}

// ---------------------------------------------------------------------------
// Events

bool TTextPane::event(QEvent* Event) {
    // Copy and Select All belong to the pane while it has the focus, before
    // any window shortcut of the same keys.
    if (Event->type() == QEvent::ShortcutOverride) {
        auto* Key = static_cast<QKeyEvent*>(Event);
        if (Key->matches(QKeySequence::Copy) || Key->matches(QKeySequence::SelectAll) ||
            Key->matches(QKeySequence::Find) || Key->matches(QKeySequence::FindNext) ||
            Key->matches(QKeySequence::FindPrevious) ||
            (Key->key() == Qt::Key_Escape && Bar && Bar->isVisible())) {
            Event->accept();
            return true;
        }
    }
    const bool Handled = QAbstractScrollArea::event(Event);
    // The focus frame, over the pane's own frame around the viewport and
    // the scroll bars, in the highlight colour, as the style draws the
    // frame of a focused line edit.
    if (Event->type() == QEvent::Paint && hasFocus()) {
        QPainter Painter(this);
        // Two pixels at least, so that it is seen at a glance.
        const int Width = std::max(2, frameWidth());
        const QRect Outer = rect();
        Painter.setPen(Qt::NoPen);
        Painter.setBrush(palette().brush(QPalette::Highlight));
        Painter.drawRect(QRect(Outer.left(), Outer.top(), Outer.width(), Width));
        Painter.drawRect(QRect(Outer.left(), Outer.bottom() - Width + 1, Outer.width(), Width));
        Painter.drawRect(QRect(Outer.left(), Outer.top(), Width, Outer.height()));
        Painter.drawRect(QRect(Outer.right() - Width + 1, Outer.top(), Width, Outer.height()));
    }
    return Handled;
}

void TTextPane::changeEvent(QEvent* Event) {
    QAbstractScrollArea::changeEvent(Event);
    if (Event->type() == QEvent::FontChange) UpdateFont();
}

void TTextPane::resizeEvent(QResizeEvent* Event) {
    QAbstractScrollArea::resizeEvent(Event);
    // The bar takes its height from the viewport, so it is laid out before the rows are counted.
    // Without a bar LayoutFindBar leaves the ranges alone, so the next call is needed too.
    LayoutFindBar();
    UpdateScrollBars();
}

void TTextPane::scrollContentsBy(int /*Dx*/, int /*Dy*/) {
    // The text is painted afresh from the scroll values, so no pixels are moved here.
    viewport()->update();
}

void TTextPane::paintEvent(QPaintEvent* Event) {
    QPainter Painter(viewport());
    const QRect Area = Event->rect();
    const QPalette& Palette = palette();
    const int64_t First = verticalScrollBar()->value();
    const int64_t Left = horizontalScrollBar()->value();
    const int64_t Right = Left + VisibleColumns() + 2;
    const int RowFirst = std::max(0, (Area.top() - kMargin) / LineHeight());
    const int RowLast = std::max(0, (Area.bottom() - kMargin) / LineHeight());
    const TPosition From = SelectionStart(), To = SelectionEnd();
    // The pens: one per role, and one for selected text.
    constexpr std::size_t kSelected = kSyntaxRoleCount;
    std::array<QColor, kSyntaxRoleCount + 1> Pens;
    for (std::size_t Role = 0; Role < kSelected; ++Role)
        Pens[Role] = RoleColour(static_cast<TSyntaxRole>(Role));
    Pens[kSelected] = Palette.color(QPalette::HighlightedText);
    // Colours only once the state of the lines drawn is known; until the
    // pass forward gets there, in steps, they are drawn plain.
    bool Coloured = Colours.Language() != TSyntaxLanguage::None;
    if (Coloured && !Colours.Reach(First + RowLast, kPaintColourBudget)) {
        Coloured = false;
        ColourTimer.start(0, this);
    }
    // The glyphs to draw in each font with each pen, and the symbols the
    // pane draws itself.
    struct TRun {
        QList<quint32> Indexes;
        QList<QPointF> Positions;
    };
    std::vector<std::array<TRun, kSyntaxRoleCount + 1>> Runs;
    struct TSymbol {
        QPointF At;
        char32_t Code;
        std::size_t Pen;
    };
    std::vector<TSymbol> Symbols;
    const bool ByIndex = Glyphs.Raw().isValid();
    std::vector<TSyntaxRole> Roles;

    for (int Row = RowFirst; Row <= RowLast; ++Row) {
        const int64_t Index = First + Row;
        if (Index >= LineCount()) break;
        const double Top = kMargin + static_cast<double>(Row) * LineHeight();

        // The selected bytes of this line, and whether its line end is
        // selected too (drawn as one more selected column).
        int64_t SelBegin = 0, SelEnd = 0;
        if (HasSelection() && Index >= From.Line && Index <= To.Line) {
            SelBegin = Index == From.Line ? From.Offset : 0;
            SelEnd = Index == To.Line ? To.Offset : Doc.LineLength(Index);
            const bool EndSelected = Index < To.Line;
            const int64_t C1 = std::max(Left, Doc.ColumnOf({Index, SelBegin}));
            const int64_t C2 =
                std::min(Right, Doc.ColumnOf({Index, SelEnd}) + (EndSelected ? 1 : 0));
            if (C2 > C1)
                Painter.fillRect(QRectF(ColumnX(C1), Top,
                                        static_cast<double>(C2 - C1) * ColumnWidth(), LineHeight()),
                                 Palette.brush(QPalette::Highlight));
        }

        // The roles of the bytes drawn: from the character at the left
        // edge to the one at the right.
        int64_t RolesFrom = 0;
        Roles.clear();
        if (Coloured) {
            RolesFrom = Doc.CellAt(Index, Left).Offset;
            Colours.LineRoles(Index, RolesFrom, Doc.CellAt(Index, Right).Offset + 1, Roles);
        }
        const auto PenOf = [&](int64_t Offset) -> std::size_t {
            if (Offset >= SelBegin && Offset < SelEnd) return kSelected;
            const int64_t I = Offset - RolesFrom;
            return I >= 0 && I < static_cast<int64_t>(Roles.size())
                       ? static_cast<std::size_t>(Roles[static_cast<std::size_t>(I)])
                       : 0;
        };

        const double Baseline = Top + Glyphs.Ascent();
        Doc.VisitCells(Index, Left, Right, [&](TTextCell At, TTextChar Char, int64_t /*Width*/) {
            if (Char.Code == U'\t') return;
            const std::size_t Pen = PenOf(At.Offset);
            const QPointF Place(ColumnX(At.Column), Baseline);
            if (ByIndex) {
                const TPaneGlyph Glyph = Glyphs.Glyph(Char.Code);
                if (Glyph.Source == TPaneGlyph::TSource::Drawn) {
                    Symbols.push_back({QPointF(Place.x(), Top), Char.Code, Pen});
                    return;
                }
                const auto Font = static_cast<std::size_t>(Glyph.Font);
                if (Runs.size() <= Font) Runs.resize(Font + 1);
                TRun& Run = Runs[Font][Pen];
                Run.Indexes.append(Glyph.Index);
                Run.Positions.append(Place);
                return;
            }
            Painter.setFont(Glyphs.Font());
            Painter.setPen(Pens[Pen]);
            Painter.drawText(Place, Glyphs.Shown(Char.Code));
        });
    }

    for (std::size_t Font = 0; Font < Runs.size(); ++Font) {
        for (std::size_t Pen = 0; Pen < Pens.size(); ++Pen) {
            const TRun& Part = Runs[Font][Pen];
            if (Part.Indexes.isEmpty()) continue;
            QGlyphRun Run;
            Run.setRawFont(Glyphs.Fonts()[Font]);
            Run.setGlyphIndexes(Part.Indexes);
            Run.setPositions(Part.Positions);
            Painter.setPen(Pens[Pen]);
            Painter.drawGlyphRun(QPointF(0, 0), Run);
        }
    }
    for (const TSymbol& Symbol : Symbols) {
        Painter.setPen(Pens[Symbol.Pen]);
        Glyphs.DrawSymbol(Painter, Symbol.At, Symbol.Code);
    }

    // The caret: a bar before the character it stands at, as wide as the
    // style's text cursor.
    if (hasFocus() && CaretOn) {
        const int64_t Row = Cursor.Line - First;
        if (Row >= 0 && Row <= VisibleRows()) {
            const int Width =
                std::max(1, style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this));
            const double CaretX = std::floor(ColumnX(Doc.ColumnOf(Cursor)));
            Painter.fillRect(QRectF(CaretX, kMargin + static_cast<double>(Row * LineHeight()),
                                    Width, LineHeight()),
                             Palette.color(QPalette::Text));
        }
    }
}

// The shortcuts come first, then the keys that move the caret. Those only set To in the switch,
// and the lines after it make the move; keys handled fully inside the switch return from there.
void TTextPane::keyPressEvent(QKeyEvent* Event) {
    if (Event->matches(QKeySequence::Copy)) {
        Application::Guarded([this] { Copy(); });
        return;
    }
    if (Event->matches(QKeySequence::SelectAll)) {
        Application::Guarded([this] { SelectAll(); });
        return;
    }
    if (Event->matches(QKeySequence::Find)) {
        ShowFindBar();
        return;
    }
    if (Event->matches(QKeySequence::FindNext) || Event->matches(QKeySequence::FindPrevious)) {
        FindAgain(Event->matches(QKeySequence::FindPrevious));
        return;
    }
    QScrollBar* Vertical = verticalScrollBar();
    const bool Control = Event->modifiers() & Qt::ControlModifier;
    const bool Shift = Event->modifiers() & Qt::ShiftModifier;
    const int Rows = VisibleRows();
    bool Vertically = false;
    TPosition To = Cursor;
    switch (Event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        // Ctrl scrolls the view and leaves the caret where it is.
        if (Control) {
            Vertical->triggerAction(Event->key() == Qt::Key_Up
                                        ? QAbstractSlider::SliderSingleStepSub
                                        : QAbstractSlider::SliderSingleStepAdd);
            Event->accept();
            return;
        }
        // LineMove also sets GoalColumn, which is read again below.
        To = LineMove(Event->key() == Qt::Key_Up ? -1 : 1);
        Vertically = true;
        break;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        // The view and the caret go a page each way, as far as they can.
        const int Step = Event->key() == Qt::Key_PageUp ? -Rows : Rows;
        To = LineMove(Step);
        Vertical->setValue(Vertical->value() + Step);
        Vertically = true;
        break;
    }
    case Qt::Key_Left:
    case Qt::Key_Right: {
        const int Direction = Event->key() == Qt::Key_Left ? -1 : 1;
        // A plain arrow drops the selection and goes to its near edge, without a step further.
        // With Shift or Ctrl the move starts from the caret.
        if (HasSelection() && !Shift && !Control)
            To = Direction < 0 ? SelectionStart() : SelectionEnd();
        else
            To = Control ? WordMove(Direction) : CharMove(Direction);
        break;
    }
    case Qt::Key_Home:
        To = Control ? TPosition{0, 0} : TPosition{Cursor.Line, 0};
        break;
    case Qt::Key_End:
        To = Control ? Doc.End() : Doc.EndOfLine(Cursor.Line);
        break;
    case Qt::Key_Escape:
        // Esc closes the find bar from the pane too; otherwise it is the
        // window's.
        if (Bar && Bar->isVisible()) {
            // Hidden first, as ArrangeFindBar gives the bar's room back only when it finds the bar
            // hidden.
            Bar->hide();
            ArrangeFindBar();
            Event->accept();
            return;
        }
        QAbstractScrollArea::keyPressEvent(Event);
        return;
    default:
        QAbstractScrollArea::keyPressEvent(Event);
        return;
    }
    // SetCursorPosition resets the goal column, so it is saved first and put back for vertical
    // moves only.
    const int64_t Goal = GoalColumn;
    SetCursorPosition(To, Shift);
    if (Vertically) GoalColumn = Goal;
    if (Shift) OfferPrimarySelection();
    Event->accept();
}

// The line Lines away, at the column the vertical moves keep to.
TTextPane::TPosition TTextPane::LineMove(int64_t Lines) {
    // A negative value means no goal yet. Going down from column 40 through a line of 10
    // characters, the caret stops at that line's end but is back at 40 on the next long line.
    if (GoalColumn < 0) GoalColumn = Doc.ColumnOf(Cursor);
    const int64_t Target = std::clamp<int64_t>(Cursor.Line + Lines, 0, LineCount() - 1);
    // Past the first or last line: to its start or end.
    if (Cursor.Line + Lines < 0) return {0, 0};
    if (Cursor.Line + Lines >= LineCount()) return Doc.EndOfLine(Target);
    return {Target, Doc.CellAt(Target, GoalColumn).Offset};
}

TTextPane::TPosition TTextPane::CharMove(int Direction) const {
    // A line break counts as one step: left from a line's start leads to the end of the line
    // before, right from its end to the start of the next. At either end of the text the caret
    // stays.
    if (Direction < 0) {
        if (Cursor.Offset > 0) return Doc.PreviousInLine(Cursor);
        if (Cursor.Line > 0) return Doc.EndOfLine(Cursor.Line - 1);
        return Cursor;
    }
    if (Cursor.Offset < Doc.LineLength(Cursor.Line)) return Doc.NextInLine(Cursor);
    if (Cursor.Line + 1 < LineCount()) return {Cursor.Line + 1, 0};
    return Cursor;
}

// Ctrl+Right goes to the start of the next word or to the line's end, and
// from there to the next line; Ctrl+Left to the start of this or the
// previous word. Blanks belong to the word before them.
TTextPane::TPosition TTextPane::WordMove(int Direction) const {
    const std::string_view Text = Line(Cursor.Line);
    const int64_t Length = SizeOf(Text);
    // Bytes are classed one by one; SetCursorPosition clamps the result to a valid place
    // afterwards.
    const auto Class = [this, &Text](int64_t I) {
        const unsigned char Byte = ByteAt(Text, I);
        return ByteClass(Byte, Doc.WordByte(Byte));
    };
    int64_t At = Cursor.Offset;
    if (Direction > 0) {
        if (At >= Length) return CharMove(1);
        // In "foo  bar" a move right from 0 passes the word to 3 and the blanks to 5. Starting on
        // a blank, the first loop is left out and only the blanks are passed.
        const int Start = Class(At);
        if (Start != 1)
            while (At < Length && Class(At) == Start)
                ++At;
        while (At < Length && Class(At) == 1)
            ++At;
        return {Cursor.Line, At};
    }
    // At a line's start the move only goes to the end of the line before; the next one enters its
    // last word.
    if (At == 0) return CharMove(-1);
    while (At > 0 && Class(At - 1) == 1)
        --At;
    // In "foo  bar" a move left from 5 has passed the blanks down to 3, and this run goes on to 0.
    // A line with only blanks before the caret is at 0 already.
    if (At > 0) {
        const int Start = Class(At - 1);
        while (At > 0 && Class(At - 1) == Start)
            --At;
    }
    return {Cursor.Line, At};
}

void TTextPane::focusInEvent(QFocusEvent* Event) {
    QAbstractScrollArea::focusInEvent(Event);
    RestartBlink();
    // The focus frame.
    update();
}

void TTextPane::focusOutEvent(QFocusEvent* Event) {
    QAbstractScrollArea::focusOutEvent(Event);
    // The caret is not drawn without the focus, so there is nothing to blink.
    BlinkTimer.stop();
    viewport()->update();
    // The focus frame lies outside the viewport, so the pane itself needs a repaint too.
    update();
}

// The caret is shown at once after every move and blinks as the platform
// says (a flash time of 0: it does not blink).
void TTextPane::RestartBlink() {
    CaretOn = true;
    // The flash time covers one phase shown and one hidden, so 1000 ms toggles the caret every 500
    // ms. As CaretOn is set first, a caret that does not blink stays visible.
    const int Flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (hasFocus() && Flash >= 2)
        BlinkTimer.start(Flash / 2, this);
    else
        BlinkTimer.stop();
    viewport()->update();
}

void TTextPane::mousePressEvent(QMouseEvent* Event) {
    // Other buttons keep the selection, for the context menu's Copy.
    if (Event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(Event);
        return;
    }
    const QPoint Point = Event->position().toPoint();
    const TPosition At = PositionAt(Point);
    if (Event->modifiers() & Qt::ShiftModifier) {
        // The anchor stays, so a Shift click stretches or shrinks the selection to the point.
        MoveCursorTo(At);
    } else {
        Select(At, At);
    }
    Dragging = true;
    // AutoScroll needs a point even if the mouse never moves again.
    LastDragPoint = Point;
}

void TTextPane::mouseMoveEvent(QMouseEvent* Event) {
    if (!Dragging || !(Event->buttons() & Qt::LeftButton)) return;
    LastDragPoint = Event->position().toPoint();
    MoveCursorTo(PositionAt(LastDragPoint));
    // Past the edge the view keeps scrolling while the button is held.
    if (viewport()->rect().contains(LastDragPoint))
        DragTimer.stop();
    else if (!DragTimer.isActive())
        DragTimer.start(kAutoScrollInterval, this);
}

void TTextPane::mouseReleaseEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::LeftButton) {
        // The primary selection is offered once, when the drag ends, and not at each step; a plain
        // click has selected nothing and offers nothing.
        if (Dragging) Application::Guarded([this] { OfferPrimarySelection(); });
        Dragging = false;
        DragTimer.stop();
    }
}

void TTextPane::mouseDoubleClickEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton) return;
    SelectWordAt(PositionAt(Event->position().toPoint()));
    Application::Guarded([this] { OfferPrimarySelection(); });
    // With dragging off, moving the mouse while the button is still held does not cut the selected
    // word short.
    Dragging = false;
}

void TTextPane::timerEvent(QTimerEvent* Event) {
    if (Event->timerId() == DragTimer.timerId()) {
        AutoScroll();
        return;
    }
    if (Event->timerId() == BlinkTimer.timerId()) {
        CaretOn = !CaretOn;
        viewport()->update();
        return;
    }
    if (Event->timerId() == ColourTimer.timerId()) {
        // One more step towards the lines in view; they are drawn again in
        // colour once it gets there.
        if (Colours.Reach(verticalScrollBar()->value() + VisibleRows(), kStepColourBudget)) {
            ColourTimer.stop();
            viewport()->update();
        }
        return;
    }
    QAbstractScrollArea::timerEvent(Event);
}

// The timer repeats the last drag point, so the view goes on scrolling while the mouse rests
// outside. Each tick moves one line or column, 20 a second at 50 ms.
void TTextPane::AutoScroll() {
    if (!Dragging) {
        DragTimer.stop();
        return;
    }
    const QRect View = viewport()->rect();
    if (LastDragPoint.y() < View.top())
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (LastDragPoint.y() > View.bottom())
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    if (LastDragPoint.x() < View.left())
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (LastDragPoint.x() > View.right())
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // The same point lies over other text after the scroll, so the selection has to follow; this
    // must come after the steps above.
    MoveCursorTo(PositionAt(LastDragPoint));
}

QRect TTextPane::CaretRect() const {
    const QRect View = viewport()->rect();
    const int64_t Row = Cursor.Line - verticalScrollBar()->value();
    const double X = ColumnX(Doc.ColumnOf(Cursor));
    const double Y = kMargin + static_cast<double>(Row * LineHeight());
    const int Left = static_cast<int>(std::clamp<double>(X, View.left(), View.right()));
    const int Top = static_cast<int>(
        std::clamp<double>(Y, View.top(), std::max(View.top(), View.bottom() - LineHeight())));
    return QRect(viewport()->mapTo(this, QPoint(Left, Top)), QSize(1, LineHeight()));
}

QVariant TTextPane::inputMethodQuery(Qt::InputMethodQuery Query) const {
    if (Query == Qt::ImCursorRectangle) return CaretRect();
    return QAbstractScrollArea::inputMethodQuery(Query);
}

void TTextPane::contextMenuEvent(QContextMenuEvent* Event) {
    QMenu Menu(this);
    QAction* CopyItem = Menu.addAction(tr("&Copy"));
    CopyItem->setObjectName(QStringLiteral("edit-copy"));
    CopyItem->setShortcut(QKeySequence::Copy);
    CopyItem->setEnabled(HasSelection());
    ConnectGuarded(CopyItem, &QAction::triggered, this, [this] { Copy(); });
    Menu.addSeparator();
    QAction* FindItem = Menu.addAction(tr("&Find..."));
    FindItem->setObjectName(QStringLiteral("edit-find"));
    FindItem->setShortcut(QKeySequence::Find);
    ConnectGuarded(FindItem, &QAction::triggered, this, [this] { ShowFindBar(); });
    QAction* SelectAllItem = Menu.addAction(tr("Select All"));
    SelectAllItem->setObjectName(QStringLiteral("select-all"));
    SelectAllItem->setShortcut(QKeySequence::SelectAll);
    SelectAllItem->setEnabled(Doc.Size() > 0);
    ConnectGuarded(SelectAllItem, &QAction::triggered, this, [this] { SelectAll(); });
    Menu.addSeparator();
    QAction* Utf8Item = Menu.addAction(tr("Show as &UTF-8"));
    Utf8Item->setObjectName(QStringLiteral("view-utf8"));
    Utf8Item->setCheckable(true);
    Utf8Item->setChecked(IsUtf8());
    ConnectGuarded(Utf8Item, &QAction::toggled, this, [this](bool On) { SetUtf8(On); });
    bool First = true;
    for (const QPointer<QAction>& Action : ContextActions) {
        if (!Action) continue;
        if (std::exchange(First, false)) Menu.addSeparator();
        Menu.addAction(Action);
    }
    // From the keyboard (the Menu key, Shift+F10) the menu opens under the
    // caret, not wherever the mouse pointer happens to be.
    Menu.exec(Event->reason() == QContextMenuEvent::Keyboard
                  ? mapToGlobal(CaretRect().bottomLeft() + QPoint(0, 1))
                  : Event->globalPos());
}

// ---------------------------------------------------------------------------
// Find

TTextPane::TFindResult TTextPane::Find(std::string_view Needle, bool CaseSensitive, bool Backward) {
    // The match is taken to be as long as the needle, in bytes; FindAgain instead gets the length
    // from FindText.
    return SelectMatch(Doc.Find(Needle, CaseSensitive, Backward, OffsetOf(SelectionEnd()),
                                OffsetOf(SelectionStart())),
                       SizeOf(Needle));
}

// A match is selected and scrolled into view, its start first.
TTextPane::TFindResult TTextPane::SelectMatch(TTextDocument::TMatch Match, int64_t Length) {
    // A negative start means no match; the selection and the view stay as they were.
    if (Match.Start < 0) return TFindResult::NotFound;
    const TPosition Start = PositionOf(Match.Start), End = PositionOf(Match.Start + Length);
    // The start is brought into view first and the end afterwards, so a match too wide for the
    // view ends up showing its end.
    EnsureVisible(Start);
    SetSelection(Start, End);
    EnsureVisible(End);
    return Match.Wrapped ? TFindResult::Wrapped : TFindResult::Found;
}

void TTextPane::ShowFindBar() {
    if (!Bar) {
        // Made on first use and kept from then on, so its text and case setting survive closing
        // it. As a child of the pane it is deleted with it.
        Bar = new TFindBar(this);
        // It sits at the pane's foot, so Tab comes to it right after the
        // pane, and then goes on to what follows the pane.
        QWidget* Before = this;
        // Each control is put right after the one before, beginning with the pane, which links
        // them into one chain.
        for (QWidget* Control : Bar->TabOrder()) {
            setTabOrder(Before, Control);
            Before = Control;
        }
        ConnectGuarded(Bar, &TFindBar::FindRequested, this,
                       [this](bool Backward) { FindAgain(Backward); });
        ConnectGuarded(Bar, &TFindBar::RoomChanged, this, [this] { ArrangeFindBar(); });
        ConnectGuarded(Bar, &TFindBar::CloseRequested, this, [this] {
            // Hide, give the room back, then take the focus, which would otherwise be lost with
            // the hidden text field.
            Bar->hide();
            ArrangeFindBar();
            setFocus(Qt::OtherFocusReason);
        });
    }
    // A short selection is what the user most likely looks for.
    if (HasSelection() && SelectionStart().Line == SelectionEnd().Line &&
        SelectionEnd().Offset - SelectionStart().Offset <= 256)
        Bar->SetText(Doc.ShownText(SelectedBytes()));
    // Shown before it is arranged, because the layout skips a hidden bar, and before the focus is
    // set, because a hidden field cannot take it.
    Bar->show();
    ArrangeFindBar();
    Bar->FocusText();
}

void TTextPane::FindAgain(bool Backward) {
    if (!Bar || Bar->Text().isEmpty()) {
        ShowFindBar();
        return;
    }
    int64_t Length = 0;
    const TTextDocument::TMatch Match =
        Doc.FindText(Bar->Text(), Bar->CaseSensitive(), Backward, OffsetOf(SelectionEnd()),
                     OffsetOf(SelectionStart()), &Length);
    const TFindResult Result = SelectMatch(Match, Length);
    Bar->ShowResult(
        Result == TFindResult::NotFound ? TFindBar::TResult::NoMatch
        : Result == TFindResult::Wrapped
            ? (Backward ? TFindBar::TResult::WrappedToBottom : TFindBar::TResult::WrappedToTop)
            : TFindBar::TResult::Found,
        Match.Place);
}

void TTextPane::SetMatchCountCap(int64_t Cap) {
    Doc.SetCountCap(Cap);
}

// The bar sits below the text, above the horizontal scroll bar, and takes
// its height from the viewport.
void TTextPane::LayoutFindBar() {
    // isHidden and not isVisible, because a bar inside a pane that is not on screen yet still
    // needs its room.
    if (!Bar || Bar->isHidden()) {
        setViewportMargins(0, 0, 0, 0);
        return;
    }
    // The bar's height follows from the viewport's width, and the vertical
    // scroll bar coming or going changes that width: a second pass settles.
    for (int Pass = 0; Pass < 2; ++Pass) {
        const int Height = Bar->heightForWidth(viewport()->width());
        setViewportMargins(0, 0, 0, Height);
        // Read after the margin is set, so that the bar goes right below the viewport as it now
        // is.
        const QRect View = viewport()->geometry();
        Bar->setGeometry(View.left(), View.bottom() + 1, View.width(), Height);
        UpdateScrollBars();
        // If the width is still the one the height was worked out for, the layout holds and no
        // second pass is needed.
        if (viewport()->width() == View.width()) break;
    }
}

void TTextPane::ArrangeFindBar() {
    // The minimum size comes first: it may enlarge the pane, and the bar is then laid out in the
    // new size.
    KeepRoomForFindBar();
    LayoutFindBar();
}

void TTextPane::KeepRoomForFindBar() {
    if (!Bar || Bar->isHidden()) {
        // The minimum from before the bar is put back once. The reset marks it as restored, so
        // later calls leave the pane's minimum alone.
        if (OwnMinimum) setMinimumSize(*OwnMinimum);
        OwnMinimum.reset();
        return;
    }
    // Saved only the first time; on later calls minimumSize already includes the bar.
    if (!OwnMinimum) OwnMinimum = minimumSize();
    // Room round the viewport: the frame and the vertical scroll bar.
    const int Around = 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
    // At its narrowest the bar needs the most rows, so the height below is worked out for this
    // width and is enough for wider panes.
    const int Width = Bar->minimumSizeHint().width() + Around;
    // Under the bar at least one line of text and the horizontal scroll bar.
    const int Height = Bar->heightForWidth(Width - Around) + fontMetrics().height() +
                       2 * frameWidth() + horizontalScrollBar()->sizeHint().height();
    // The larger value counts in each direction: an own minimum of 200 by 50 and a need of 120 by
    // 90 give 200 by 90.
    setMinimumSize(OwnMinimum->expandedTo(QSize(Width, Height)));
}

void TTextPane::AddContextAction(QAction* Action) {
    // Held through a QPointer and not owned, so the caller may delete the action at any time.
    ContextActions.emplace_back(Action);
}
