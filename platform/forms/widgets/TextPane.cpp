/*
 * Shows text as a grid of fixed-size cells, one byte per column with tabs widened to the next
 * stop, and lets the user scroll, select and copy it. Setting a text ends in ResetView, which
 * indexes the line starts and the widest line; the scroll bars count lines and columns, not
 * pixels. Painting, mouse and keyboard handling translate between byte offsets and columns with
 * ColumnOf and CellAt, both built on Walk. Bytes is only a view, either of OwnBytes or of memory
 * that Owner keeps alive, so text, index and selection have to be replaced together.
 */
#include "platform/forms/widgets/TextPane.h"

#include "platform/forms/Forms.h"
#include "platform/forms/widgets/QtText.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace {

// Passed to Walk as the column limit when only the byte offset should stop it.
constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();
// How often a drag outside the viewport scrolls it, in milliseconds.
constexpr int kAutoScrollInterval = 50;

// Scroll bars take int, while lines and columns are counted in 64 bits. Negative values become 0:
// 10 lines in 30 rows give -20, so the range is 0 to 0 and nothing scrolls.
int ClampToInt(int64_t Value) {
    return static_cast<int>(std::clamp<int64_t>(Value, 0, INT_MAX));
}

// Bytes without a glyph of their own in Latin-1: the C0 controls, DEL and
// the C1 controls.
bool IsControl(unsigned char Byte) {
    return Byte < 0x20 || (Byte >= 0x7f && Byte <= 0x9f);
}

// Letters and digits of Latin-1 and the underscore: what a double-click
// takes as one word.
bool IsWordByte(unsigned char Byte) {
    if ((Byte >= '0' && Byte <= '9') || (Byte >= 'A' && Byte <= 'Z') ||
        (Byte >= 'a' && Byte <= 'z') || Byte == '_')
        return true;
    // From 0xc0 up only the multiplication sign 0xd7 and the division sign 0xf7 are not letters.
    return Byte == 0xaa || Byte == 0xb5 || Byte == 0xba ||
           (Byte >= 0xc0 && Byte != 0xd7 && Byte != 0xf7);
}

// Runs a handler that Qt's event dispatch called; an exception (an
// allocation failing on a huge copy) goes to the application's error box.
template <typename F> void Guarded(F&& Handler) {
    try {
        Handler();
    } catch (const std::exception& E) {
        Application::HandleException(E);
    }
}

} // namespace

TTextPane::TTextPane(QWidget* Parent) : QAbstractScrollArea(Parent) {
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    // UpdateFont sets the cell size that UpdateScrollBars divides by, and BuildIndex gives even an
    // empty text one line, without which the clamping in Select would have no valid range.
    UpdateFont();
    BuildIndex();
    UpdateScrollBars();
}

TTextPane::~TTextPane() = default;

// ---------------------------------------------------------------------------
// Text and line index

void TTextPane::SetText(std::string NewBytes) {
    // A swap, so that the old buffer goes with the parameter even when the
    // new text is short (a move of a short string keeps the old capacity).
    OwnBytes.swap(NewBytes);
    // Bytes may still view the old owner's memory here, so nothing may read it before the next
    // line points it at OwnBytes.
    Owner.reset();
    Bytes = OwnBytes;
    ResetView();
}

// The copy is made before the old text is released, so NewBytes may be a view of the text now
// shown.
void TTextPane::SetText(std::string_view NewBytes) {
    SetText(std::string(NewBytes));
}

// Shows the bytes without copying them. Owner keeps them alive; they must not change while shown,
// since the index holds offsets into them.
void TTextPane::SetText(std::shared_ptr<const void> NewOwner, std::string_view NewBytes) {
    // The old owner goes last, in case it also owns the new bytes.
    std::shared_ptr<const void> Old = std::exchange(Owner, std::move(NewOwner));
    Bytes = NewBytes;
    // The swap frees the buffer of an earlier copied text, so NewBytes must not point into
    // OwnBytes.
    std::string().swap(OwnBytes);
    Old.reset();
    ResetView();
}

// A new text: a new index, the caret and the view back at the start.
void TTextPane::ResetView() {
    BuildIndex();
    Anchor = Cursor = TPosition{};
    // A drag in progress belongs to the old text; its timer would go on moving the cursor through
    // the new one.
    Dragging = false;
    DragTimer.stop();
    UpdateScrollBars();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
}

void TTextPane::Clear() {
    // Gives the memory back: a pane cleared for the next request should not
    // keep the last body's buffer.
    SetText(std::string());
}

// Finds the line starts in one pass, taking LF, CR and CR LF each as one line end: "a\r\nb\rc"
// gives the starts 0, 3 and 5. A line end at the very end of the text opens an empty last line,
// and an empty text has one empty line.
void TTextPane::BuildIndex() {
    std::vector<uint32_t>().swap(Starts32);
    std::vector<std::size_t>().swap(Starts64);
    Checkpoints.clear();
    WidestColumns = 0;
    // A start can equal Bytes.size(), after a final line end, so the size itself has to fit into
    // 32 bits for the smaller index to do.
    WideOffsets = Bytes.size() > std::numeric_limits<uint32_t>::max();

    const auto AddStart = [this](std::size_t Start) {
        if (WideOffsets)
            Starts64.push_back(Start);
        else
            Starts32.push_back(static_cast<uint32_t>(Start));
    };

    const char* Data = Bytes.data();
    const std::size_t Size = Bytes.size();
    const auto Next = [Data, Size](char Byte, std::size_t From) {
        // An empty view may have no data at all, and memchr takes none.
        if (From >= Size) return Size;
        const auto* Found = static_cast<const char*>(std::memchr(Data + From, Byte, Size - From));
        return Found ? static_cast<std::size_t>(Found - Data) : Size;
    };
    // The next CR and the next tab are looked up again only once passed, so
    // a body of many short lines costs one search per line end.
    std::size_t CR = Next('\r', 0), Tab = Next('\t', 0);
    const auto End = [&](std::size_t From, std::size_t To) {
        // Tab is the first tab at or after From, so one comparison tells whether this line has
        // one.
        const bool HasTab = Tab < To;
        EndLine(From, To, HasTab);
        if (HasTab) Tab = Next('\t', To);
    };

    std::size_t Start = 0;
    AddStart(0);
    for (;;) {
        const std::size_t LF = Next('\n', Start);
        // A CR ends a line by itself unless an LF follows it.
        while (CR < LF && !(CR + 1 == LF && LF < Size)) {
            // A CR that is the last byte also comes here: LF is then Size, the not-found value,
            // and the LF < Size test keeps the two from passing as a CR LF pair.
            End(Start, CR);
            Start = CR + 1;
            AddStart(Start);
            CR = Next('\r', Start);
        }
        if (LF == Size) {
            End(Start, Size);
            break;
        }
        const bool CRLF = CR + 1 == LF;
        End(Start, CRLF ? LF - 1 : LF);
        Start = LF + 1;
        if (CRLF) CR = Next('\r', Start);
        // Added only after End has run, because EndLine takes LineCount() - 1 as the number of the
        // line it measures.
        AddStart(Start);
    }
}

// Measures the line just indexed, [Start, End) of the text, and keeps the
// column checkpoints of a long line with tabs.
void TTextPane::EndLine(std::size_t Start, std::size_t End, bool HasTab) {
    const std::string_view Text(Bytes.data() + Start, End - Start);
    const auto Length = static_cast<int64_t>(Text.size());
    int64_t Columns = Length;
    if (HasTab) {
        // Short lines are walked from their start each time and get no checkpoints. ColumnOf and
        // CellAt test the same length, so the three conditions must stay alike.
        if (Text.size() <= kCheckpointStep) {
            Columns = Walk(Text, {0, 0}, Length, kNoLimit).Column;
        } else {
            // Marks[k] is the column at byte k * kCheckpointStep. Each walk goes on from the last
            // mark, so the line is read once in all and not once per mark.
            std::vector<int64_t> Marks{0};
            TCell At{0, 0};
            for (auto Next = static_cast<int64_t>(kCheckpointStep); Next < Length;
                 Next += static_cast<int64_t>(kCheckpointStep)) {
                At = Walk(Text, At, Next, kNoLimit);
                Marks.push_back(At.Column);
            }
            Columns = Walk(Text, At, Length, kNoLimit).Column;
            Checkpoints.emplace(LineCount() - 1, std::move(Marks));
        }
    }
    WidestColumns = std::max(WidestColumns, Columns);
}

std::size_t TTextPane::LineStart(int64_t Index) const {
    const auto I = static_cast<std::size_t>(Index);
    return WideOffsets ? Starts64[I] : Starts32[I];
}

std::size_t TTextPane::LineEnd(int64_t Index) const {
    if (Index + 1 >= LineCount()) return Bytes.size();
    const std::size_t Start = LineStart(Index);
    std::size_t End = LineStart(Index + 1) - 1;
    if (Bytes[End] == '\n' && End > Start && Bytes[End - 1] == '\r') --End;
    return End;
}

std::string_view TTextPane::Line(int64_t Index) const {
    if (Index < 0 || Index >= LineCount()) return {};
    const std::size_t Start = LineStart(Index);
    return std::string_view(Bytes.data() + Start, LineEnd(Index) - Start);
}

// Moves from a known cell towards an offset or a column, whichever limit comes first, jumping from
// tab to tab with memchr. From must be a true pair of offset and column on this line, or every
// later tab stop is wrong.
TTextPane::TCell TTextPane::Walk(std::string_view Text, TCell From, int64_t ToOffset,
                                 int64_t ToColumn) const {
    ToOffset = std::min(ToOffset, static_cast<int64_t>(Text.size()));
    TCell At = From;
    while (At.Offset < ToOffset && At.Column <= ToColumn) {
        const auto* Tab = static_cast<const char*>(std::memchr(
            Text.data() + At.Offset, '\t', static_cast<std::size_t>(ToOffset - At.Offset)));
        const int64_t Untabbed = (Tab ? Tab - Text.data() : ToOffset) - At.Offset;
        // Up to the next tab every byte is one column.
        if (At.Column + Untabbed > ToColumn) return {At.Offset + (ToColumn - At.Column), ToColumn};
        At.Offset += Untabbed;
        At.Column += Untabbed;
        if (!Tab) break;
        // A tab reaches to the next multiple of kTabWidth. With stops 8 apart, a tab at column 3
        // is 5 wide and one at column 8 is 8 wide.
        const int64_t Width = kTabWidth - At.Column % kTabWidth;
        // A column limit inside the tab stops in front of it, so the returned column can be less
        // than ToColumn.
        if (At.Column + Width > ToColumn) return At;
        At.Offset += 1;
        At.Column += Width;
    }
    return At;
}

int64_t TTextPane::ColumnOf(int64_t LineIndex, int64_t Offset) const {
    const std::string_view Text = Line(LineIndex);
    Offset = std::clamp<int64_t>(Offset, 0, static_cast<int64_t>(Text.size()));
    if (Text.size() <= kCheckpointStep) return Walk(Text, {0, 0}, Offset, kNoLimit).Column;
    const auto Marks = Checkpoints.find(LineIndex);
    // A line this long without checkpoints has no tab, so offset and column are the same number.
    if (Marks == Checkpoints.end()) return Offset;
    const auto Step = static_cast<int64_t>(kCheckpointStep);
    const int64_t Mark = Offset / Step;
    return Walk(Text, {Mark * Step, Marks->second[static_cast<std::size_t>(Mark)]}, Offset,
                kNoLimit)
        .Column;
}

// Gives the cell at Column, the start of a tab that covers it, or the line's end when Column lies
// beyond it. In the last two cases the returned column can be smaller than the one asked for.
TTextPane::TCell TTextPane::CellAt(int64_t LineIndex, int64_t Column) const {
    const std::string_view Text = Line(LineIndex);
    const auto Length = static_cast<int64_t>(Text.size());
    Column = std::max<int64_t>(Column, 0);
    if (Text.size() <= kCheckpointStep) return Walk(Text, {0, 0}, Length, Column);
    const auto Marks = Checkpoints.find(LineIndex);
    if (Marks == Checkpoints.end()) {
        const int64_t At = std::min(Column, Length);
        return {At, At};
    }
    const std::vector<int64_t>& Columns = Marks->second;
    // The last checkpoint at or before Column. The first mark is 0 and Column is not negative, so
    // Mark is never negative either. With marks 0, 5000 and 9000, column 6000 gives Mark 1.
    const auto Mark =
        std::upper_bound(Columns.begin(), Columns.end(), Column) - Columns.begin() - 1;
    return Walk(
        Text,
        {Mark * static_cast<int64_t>(kCheckpointStep), Columns[static_cast<std::size_t>(Mark)]},
        Length, Column);
}

// ---------------------------------------------------------------------------
// Selection and clipboard

void TTextPane::Select(TPosition From, TPosition To) {
    // The line is clamped first, because the valid offsets depend on which line it is.
    const auto Valid = [this](TPosition P) {
        P.Line = std::clamp<int64_t>(P.Line, 0, LineCount() - 1);
        P.Offset = std::clamp<int64_t>(P.Offset, 0, static_cast<int64_t>(Line(P.Line).size()));
        return P;
    };
    // From becomes the end that stays and To the end that moves; they may come in either order.
    Anchor = Valid(From);
    Cursor = Valid(To);
    viewport()->update();
}

void TTextPane::SelectAll() {
    const int64_t Last = LineCount() - 1;
    Select({0, 0}, {Last, static_cast<int64_t>(Line(Last).size())});
}

// Joins the lines with a single LF whatever ended them in the text, so CR LF text comes out
// shorter than the stretch it was taken from.
std::string TTextPane::SelectedBytes() const {
    if (!HasSelection()) return {};
    const TPosition From = SelectionStart(), To = SelectionEnd();
    const auto Part = [this](int64_t Index, int64_t Begin, int64_t End) {
        return Line(Index).substr(static_cast<std::size_t>(Begin),
                                  static_cast<std::size_t>(End - Begin));
    };
    if (From.Line == To.Line) return std::string(Part(From.Line, From.Offset, To.Offset));

    std::string Out;
    // Worked out from offsets in Bytes, where CR LF counts as two bytes but is written as one, so
    // this is enough for the whole result.
    Out.reserve(LineStart(To.Line) + static_cast<std::size_t>(To.Offset) - LineStart(From.Line) -
                static_cast<std::size_t>(From.Offset));
    Out += Part(From.Line, From.Offset, static_cast<int64_t>(Line(From.Line).size()));
    for (int64_t I = From.Line + 1; I < To.Line; ++I) {
        Out += '\n';
        Out += Line(I);
    }
    Out += '\n';
    Out += Part(To.Line, 0, To.Offset);
    return Out;
}

void TTextPane::Copy() {
    if (!HasSelection()) return;
    // ToQString makes one character of each byte, so control bytes are copied as themselves and
    // not as the replacement character drawn for them.
    QGuiApplication::clipboard()->setText(ToQString(SelectedBytes()));
}

// Anchor stays where it is, so the selection grows or shrinks with the cursor. An unchanged
// position asks for no repaint, as mouse moves come often.
void TTextPane::MoveCursorTo(TPosition Position) {
    if (Position == Cursor) return;
    Cursor = Position;
    viewport()->update();
}

void TTextPane::SelectWordAt(TPosition Position) {
    const std::string_view Text = Line(Position.Line);
    if (Text.empty()) return;
    // A position at the line's end has no byte after it, so the last byte is used: in "ab cd"
    // offset 5 becomes 4, and the word from 3 to 5 is selected.
    auto Begin = std::min(Position.Offset, static_cast<int64_t>(Text.size()) - 1);
    auto End = Begin + 1;
    const auto At = [&Text](int64_t I) {
        return static_cast<unsigned char>(Text[static_cast<std::size_t>(I)]);
    };
    // On any other byte, such as a space or a comma, just that byte is selected.
    if (IsWordByte(At(Begin))) {
        while (Begin > 0 && IsWordByte(At(Begin - 1)))
            --Begin;
        while (End < static_cast<int64_t>(Text.size()) && IsWordByte(At(End)))
            ++End;
    }
    Select({Position.Line, Begin}, {Position.Line, End});
}

// ---------------------------------------------------------------------------
// Geometry

void TTextPane::UpdateFont() {
    const QFont Base = font();
    // A font whose size was set in points reports a pixelSize of -1; QFontInfo then tells the size
    // really used.
    const int PixelSize = Base.pixelSize() > 0 ? Base.pixelSize() : QFontInfo(Base).pixelSize();
    DrawFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    DrawFont.setPixelSize(std::max(1, PixelSize));
    DrawFont.setKerning(false);

    const QFontMetricsF Metrics(DrawFont);
    // Whole pixels keep the rows evenly spaced, and at least 1 is needed because rows are found by
    // dividing by it.
    CellHeight = std::max(1, static_cast<int>(std::ceil(Metrics.lineSpacing())));
    Ascent = Metrics.ascent();
    Raw = QRawFont::fromFont(DrawFont);

    // What each byte is drawn as: control bytes as the replacement
    // character, the soft hyphen visibly, so that every byte fills its column.
    const bool HasReplacement = Raw.isValid() && Raw.supportsCharacter(QChar(0xfffd));
    for (int Byte = 0; Byte < 256; ++Byte) {
        const auto B = static_cast<unsigned char>(Byte);
        Shown[B] = IsControl(B) ? (HasReplacement ? QChar(0xfffd) : QChar(u'?'))
                   : B == 0xad  ? QChar(u'-')
                                : QChar(static_cast<char16_t>(B));
    }

    CellWidth = Metrics.horizontalAdvance(QChar(u'M'));
    if (Raw.isValid()) {
        QString All;
        for (const QChar C : Shown)
            All += C;
        // Each entry of Shown is a single UTF-16 unit, so the glyph at index n belongs to byte n
        // and paintEvent can look glyphs up by byte.
        const QList<quint32> Indexes = Raw.glyphIndexesForString(All);
        for (int Byte = 0; Byte < 256 && Byte < Indexes.size(); ++Byte)
            Glyphs[static_cast<std::size_t>(Byte)] = Indexes[Byte];
        // The widest printable ASCII glyph sets the column, so that no glyph
        // runs into the next even if the font is not quite fixed-pitch.
        const QList<QPointF> Advances = Raw.advancesForGlyphIndexes(Indexes.mid(0x20, 0x5f));
        CellWidth = 0;
        for (const QPointF& Advance : Advances)
            CellWidth = std::max(CellWidth, Advance.x());
        Ascent = Raw.ascent();
    }
    if (CellWidth <= 0) CellWidth = 1;
    UpdateScrollBars();
    viewport()->update();
}

// Counts whole rows only, and at least 1 in a tiny viewport, so that a page step still moves.
int TTextPane::VisibleRows() const {
    return std::max(1, (viewport()->height() - kMargin) / CellHeight);
}

int TTextPane::VisibleColumns() const {
    return std::max(1, static_cast<int>((viewport()->width() - kMargin) / CellWidth));
}

// The ranges are in lines and columns, and a bar's value is the first one shown: 100 lines in 30
// rows give 0 to 70. Has to run again whenever the index, the font or the viewport size changes.
void TTextPane::UpdateScrollBars() {
    const int Rows = VisibleRows(), Columns = VisibleColumns();
    QScrollBar* Vertical = verticalScrollBar();
    Vertical->setRange(0, ClampToInt(LineCount() - Rows));
    Vertical->setPageStep(Rows);
    Vertical->setSingleStep(1);
    // One column more than the widest line, for the selected line end.
    QScrollBar* Horizontal = horizontalScrollBar();
    // With a widest line of 120 columns and 80 visible the range ends at 41, which shows columns
    // 41 to 120, the last being the cell for the line end.
    Horizontal->setRange(0, ClampToInt(WidestColumns + 1 - Columns));
    Horizontal->setPageStep(Columns);
    Horizontal->setSingleStep(1);
}

TTextPane::TPosition TTextPane::PositionAt(QPoint Point) const {
    // Uses floor because integer division rounds towards zero: a point just above the first row
    // has to give row -1, so that dragging there reaches the line before.
    const int64_t Row =
        static_cast<int64_t>(std::floor(static_cast<double>(Point.y() - kMargin) / CellHeight));
    const int64_t LineIndex = verticalScrollBar()->value() + Row;
    if (LineIndex < 0) return {0, 0};
    if (LineIndex >= LineCount())
        return {LineCount() - 1, static_cast<int64_t>(Line(LineCount() - 1).size())};

    const double Column = (Point.x() - kMargin) / CellWidth + horizontalScrollBar()->value();
    // Rounds to the nearest edge between two cells: 2.4 gives 2 and 2.6 gives 3, so a click on the
    // right half of a character lands behind it.
    const auto Boundary = std::max<int64_t>(0, static_cast<int64_t>(std::floor(Column + 0.5)));
    TCell At = CellAt(LineIndex, Boundary);
    // Inside a tab: the nearer of its two edges.
    if (At.Column < Boundary) {
        const int64_t Width = kTabWidth - At.Column % kTabWidth;
        if (Column - static_cast<double>(At.Column) >= static_cast<double>(Width) / 2.0)
            ++At.Offset;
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
        if (Key->matches(QKeySequence::Copy) || Key->matches(QKeySequence::SelectAll)) {
            // Accepting the override makes Qt deliver the key as an ordinary press, which
            // keyPressEvent then handles.
            Event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(Event);
}

void TTextPane::changeEvent(QEvent* Event) {
    QAbstractScrollArea::changeEvent(Event);
    // DrawFont takes its size from the widget's font, so the cell size, the glyph table and the
    // scroll ranges are all worked out again.
    if (Event->type() == QEvent::FontChange) UpdateFont();
}

void TTextPane::resizeEvent(QResizeEvent* Event) {
    QAbstractScrollArea::resizeEvent(Event);
    UpdateScrollBars();
}

void TTextPane::scrollContentsBy(int /*Dx*/, int /*Dy*/) {
    // The bars count cells, so the deltas are not pixels to shift the image by; paintEvent draws
    // afresh from the bars' values.
    viewport()->update();
}

void TTextPane::paintEvent(QPaintEvent* Event) {
    QPainter Painter(viewport());
    const QRect Area = Event->rect();
    const QPalette& Colours = palette();
    const int64_t First = verticalScrollBar()->value();
    const int64_t Left = horizontalScrollBar()->value();
    // VisibleColumns leaves out a cell cut by the right edge; the extra columns get it drawn.
    // Right itself is excluded.
    const int64_t Right = Left + VisibleColumns() + 2;
    const int RowFirst = std::max(0, (Area.top() - kMargin) / CellHeight);
    const int RowLast = std::max(0, (Area.bottom() - kMargin) / CellHeight);
    const TPosition From = SelectionStart(), To = SelectionEnd();
    const auto X = [this, Left](int64_t Column) {
        return kMargin + static_cast<double>(Column - Left) * CellWidth;
    };

    // Glyphs are gathered by colour over all rows and drawn as at most two runs after the loop, so
    // they lie on top of the highlight filled inside it.
    QList<quint32> Normal, Selected;
    QList<QPointF> NormalAt, SelectedAt;
    for (int Row = RowFirst; Row <= RowLast; ++Row) {
        const int64_t Index = First + Row;
        if (Index >= LineCount()) break;
        const std::string_view Text = Line(Index);
        const auto Length = static_cast<int64_t>(Text.size());
        const double Top = kMargin + static_cast<double>(Row) * CellHeight;

        // The selected bytes of this line, and whether its line end is
        // selected too (drawn as one more selected column).
        int64_t SelBegin = 0, SelEnd = 0;
        bool EndSelected = false;
        if (HasSelection() && Index >= From.Line && Index <= To.Line) {
            SelBegin = Index == From.Line ? From.Offset : 0;
            SelEnd = Index == To.Line ? To.Offset : Length;
            EndSelected = Index < To.Line;
            const int64_t C1 = std::max(Left, ColumnOf(Index, SelBegin));
            const int64_t C2 = std::min(Right, ColumnOf(Index, SelEnd) + (EndSelected ? 1 : 0));
            if (C2 > C1)
                Painter.fillRect(
                    QRectF(X(C1), Top, static_cast<double>(C2 - C1) * CellWidth, CellHeight),
                    Colours.brush(QPalette::Highlight));
        }

        // If Left falls inside a tab, Start is that tab and its column is less than Left; the loop
        // then steps to the next stop. A line ending before Left starts at Length and draws
        // nothing.
        const TCell Start = CellAt(Index, Left);
        int64_t Column = Start.Column;
        const double Baseline = Top + Ascent;
        for (int64_t Offset = Start.Offset; Offset < Length && Column < Right; ++Offset) {
            const auto Byte = static_cast<unsigned char>(Text[static_cast<std::size_t>(Offset)]);
            if (Byte == '\t') {
                Column += kTabWidth - Column % kTabWidth;
                continue;
            }
            const bool IsSelected = Offset >= SelBegin && Offset < SelEnd;
            if (Raw.isValid()) {
                (IsSelected ? Selected : Normal).append(Glyphs[Byte]);
                (IsSelected ? SelectedAt : NormalAt).append(QPointF(X(Column), Baseline));
            } else {
                // Without a usable raw font there are no glyph indexes, so each byte is drawn as
                // its character from Shown.
                Painter.setFont(DrawFont);
                Painter.setPen(
                    Colours.color(IsSelected ? QPalette::HighlightedText : QPalette::Text));
                Painter.drawText(QPointF(X(Column), Baseline), QString(Shown[Byte]));
            }
            ++Column;
        }
    }

    const auto Draw = [&](const QList<quint32>& Indexes, const QList<QPointF>& Positions,
                          QPalette::ColorRole Role) {
        if (Indexes.isEmpty()) return;
        QGlyphRun Run;
        Run.setRawFont(Raw);
        Run.setGlyphIndexes(Indexes);
        Run.setPositions(Positions);
        Painter.setPen(Colours.color(Role));
        // The positions are already viewport coordinates, so the run itself is drawn at the
        // origin.
        Painter.drawGlyphRun(QPointF(0, 0), Run);
    };
    Draw(Normal, NormalAt, QPalette::Text);
    Draw(Selected, SelectedAt, QPalette::HighlightedText);
}

void TTextPane::keyPressEvent(QKeyEvent* Event) {
    if (Event->matches(QKeySequence::Copy)) {
        Guarded([this] { Copy(); });
        return;
    }
    if (Event->matches(QKeySequence::SelectAll)) {
        SelectAll();
        return;
    }
    QScrollBar* Vertical = verticalScrollBar();
    QScrollBar* Horizontal = horizontalScrollBar();
    const bool Control = Event->modifiers() & Qt::ControlModifier;
    switch (Event->key()) {
    case Qt::Key_Up:
        // The arrow and page keys move the view and leave the selection alone; triggerAction keeps
        // the value within the bar's range.
        Vertical->triggerAction(QAbstractSlider::SliderSingleStepSub);
        break;
    case Qt::Key_Down:
        Vertical->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        break;
    case Qt::Key_PageUp:
        Vertical->triggerAction(QAbstractSlider::SliderPageStepSub);
        break;
    case Qt::Key_PageDown:
        Vertical->triggerAction(QAbstractSlider::SliderPageStepAdd);
        break;
    case Qt::Key_Left:
        Horizontal->triggerAction(QAbstractSlider::SliderSingleStepSub);
        break;
    case Qt::Key_Right:
        Horizontal->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        break;
    case Qt::Key_Home:
        if (Control) Vertical->setValue(Vertical->minimum());
        Horizontal->setValue(Horizontal->minimum());
        break;
    case Qt::Key_End:
        if (Control) {
            // The end of the text: its last line, scrolled to where it ends.
            Vertical->setValue(Vertical->maximum());
            const int64_t Last = LineCount() - 1;
            // The last line may be shorter than the widest. If it has 200 columns and 80 are
            // visible, the value is 121 and its end is in the last column; a line that fits gives
            // 0.
            Horizontal->setValue(ClampToInt(
                ColumnOf(Last, static_cast<int64_t>(Line(Last).size())) + 1 - VisibleColumns()));
        } else {
            Horizontal->setValue(Horizontal->maximum());
        }
        break;
    default:
        // Returns without reaching accept() below, so the base class decides what becomes of a key
        // not used here.
        QAbstractScrollArea::keyPressEvent(Event);
        return;
    }
    Event->accept();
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
        // Shift keeps Anchor and extends the selection to the click; a plain click puts both ends
        // on one point, which empties it.
        MoveCursorTo(At);
    } else {
        Select(At, At);
    }
    Dragging = true;
    // Kept because AutoScroll runs from a timer and has no mouse event to take the point from.
    LastDragPoint = Point;
}

// The timer is started only when idle, since restarting it on every move would keep putting off
// its next tick.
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
        Dragging = false;
        DragTimer.stop();
    }
}

void TTextPane::mouseDoubleClickEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton) return;
    SelectWordAt(PositionAt(Event->position().toPoint()));
    // Moves made with the button still down are then ignored, and the word stays selected.
    Dragging = false;
}

void TTextPane::timerEvent(QTimerEvent* Event) {
    if (Event->timerId() == DragTimer.timerId()) {
        AutoScroll();
        return;
    }
    QAbstractScrollArea::timerEvent(Event);
}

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
    // Tested apart from the vertical direction, so a pointer beyond a corner scrolls both ways.
    if (LastDragPoint.x() < View.left())
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (LastDragPoint.x() > View.right())
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // The pointer may be still while the text moved under it, so the same point is translated
    // again and the selection follows the scrolling.
    MoveCursorTo(PositionAt(LastDragPoint));
}

void TTextPane::contextMenuEvent(QContextMenuEvent* Event) {
    QMenu Menu(this);
    QAction* CopyItem = Menu.addAction(tr("&Copy"));
    CopyItem->setObjectName(QStringLiteral("edit-copy"));
    CopyItem->setShortcut(QKeySequence::Copy);
    CopyItem->setEnabled(HasSelection());
    connect(CopyItem, &QAction::triggered, this, [this] { Guarded([this] { Copy(); }); });
    Menu.addSeparator();
    QAction* SelectAllItem = Menu.addAction(tr("Select All"));
    SelectAllItem->setObjectName(QStringLiteral("select-all"));
    SelectAllItem->setShortcut(QKeySequence::SelectAll);
    SelectAllItem->setEnabled(!Bytes.empty());
    connect(SelectAllItem, &QAction::triggered, this, &TTextPane::SelectAll);
    // Blocks in its own event loop until the menu closes, which is why the menu can live on the
    // stack.
    Menu.exec(Event->globalPos());
}
