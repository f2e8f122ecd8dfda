#include "app/widgets/TextPane.h"

#include "app/widgets/FindBar.h"
#include "app/widgets/TextPaneAccessible.h"
#include "app/widgets/TextSearch.h"
#include "platform/forms/Forms.h"
#include "platform/forms/widgets/QtText.h"

#include <QAccessible>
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
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QStyleHints>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace {

constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();
// How often a drag outside the viewport scrolls it, in milliseconds.
constexpr int kAutoScrollInterval = 50;

int ClampToInt(int64_t Value) {
    return static_cast<int>(std::clamp<int64_t>(Value, 0, INT_MAX));
}

// Bytes without a glyph of their own in Latin-1: the C0 controls, DEL and
// the C1 controls.
bool IsControl(unsigned char Byte) {
    return Byte < 0x20 || (Byte >= 0x7f && Byte <= 0x9f);
}

// The characters a screen reader gets as U+FFFD, as they are drawn: the
// controls but tab and the line ends.
bool HiddenFromReaders(char32_t Code) {
    return Code < 0x100 && IsControl(static_cast<unsigned char>(Code)) && Code != '\t' &&
           Code != '\n' && Code != '\r';
}

// How much of a new text its accessibility event carries: enough for a
// screen reader to say what arrived; the rest it reads by range.
constexpr int64_t kAnnouncedBytes = 4096;

// The three kinds of byte a word move passes over as one run.
int ByteClass(unsigned char Byte, bool Word) {
    if (Word) return 0;
    return Byte == ' ' || Byte == '\t' ? 1 : 2;
}

// A text of ASCII bytes only, eight at a time.
bool IsAscii(std::string_view Text) {
    std::size_t At = 0;
    for (; At + 8 <= Text.size(); At += 8) {
        uint64_t Word;
        std::memcpy(&Word, Text.data() + At, 8);
        if (Word & 0x8080808080808080ull) return false;
    }
    for (; At < Text.size(); ++At)
        if (static_cast<unsigned char>(Text[At]) >= 0x80) return false;
    return true;
}

// The primary selection, made into text only when a program pastes it.
class TSelectionData : public QMimeData {
public:
    explicit TSelectionData(const TTextPane* Source)
        : Pane(const_cast<TTextPane*>(Source)), Revision(Source->TextRevision()),
          From(Source->SelectionStart()), To(Source->SelectionEnd()) {}

    QStringList formats() const override { return {QStringLiteral("text/plain")}; }
    bool hasFormat(const QString& Type) const override {
        return Type == QLatin1String("text/plain");
    }

    QPointer<TTextPane> Pane;
    uint64_t Revision;
    TTextPane::TPosition From, To;

protected:
    QVariant retrieveData(const QString& Type, QMetaType /*Wanted*/) const override;
};

} // namespace

TTextPane::TTextPane(QWidget* Parent) : QAbstractScrollArea(Parent), Bytes(OwnBytes) {
    InstallTextPaneAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    UpdateFont();
    BuildIndex();
    UpdateScrollBars();
}

TTextPane::~TTextPane() = default;

// ---------------------------------------------------------------------------
// Text and line index

void TTextPane::SetText(std::string NewBytes) {
    const QString OldHead = AccessibleHead();
    // A swap, so that the old buffer goes with the parameter even when the
    // new text is short (a move of a short string keeps the old capacity).
    OwnBytes.swap(NewBytes);
    Owner.reset();
    Bytes = OwnBytes;
    ResetView(OldHead);
}

void TTextPane::SetText(std::string_view NewBytes) {
    SetText(std::string(NewBytes));
}

void TTextPane::SetText(std::shared_ptr<const void> NewOwner, std::string_view NewBytes) {
    const QString OldHead = AccessibleHead();
    // The old owner goes last, in case it also owns the new bytes.
    std::shared_ptr<const void> Old = std::exchange(Owner, std::move(NewOwner));
    std::string().swap(OwnBytes);
    // An empty view may have no address; the text's address never is null.
    Bytes = NewBytes.empty() ? std::string_view(OwnBytes) : NewBytes;
    Old.reset();
    ResetView(OldHead);
}

// A new text: a new index, the caret and the view back at the start, and
// the screen reader told, OldHead being the start of the text it replaced.
void TTextPane::ResetView(const QString& OldHead) {
    BuildIndex();
    Anchor = Cursor = TPosition{};
    GoalColumn = -1;
    ++Generation;
    Dragging = false;
    DragTimer.stop();
    UpdateScrollBars();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
    AnnounceText(OldHead);
}

void TTextPane::Clear() {
    // Gives the memory back: a pane cleared for the next request should not
    // keep the last body's buffer.
    SetText(std::string());
}

void TTextPane::BuildIndex() {
    std::vector<uint32_t>().swap(Starts32);
    std::vector<std::size_t>().swap(Starts64);
    Checkpoints.clear();
    Utf8Checkpoints.clear();
    WidestColumns = 0;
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
        AddStart(Start);
    }
    // Character offsets are counted when an assistive tool first asks.
    CharIndex.Clear();
    CharIndexBuilt = false;
}

// Measures the line just indexed, [Start, End) of the text, and keeps the
// column checkpoints of a long line with tabs.
void TTextPane::EndLine(std::size_t Start, std::size_t End, bool HasTab) {
    const std::string_view Text(Bytes.data() + Start, End - Start);
    const auto Length = static_cast<int64_t>(Text.size());
    int64_t Columns = Length;
    if (Utf8View && !IsAscii(Text)) {
        // Characters, not bytes, are columns here.
        if (Text.size() <= kCheckpointStep) {
            Columns = Utf8Walk(Text, {0, 0}, Length, kNoLimit).Column;
        } else {
            std::vector<TCell> Marks{{0, 0}};
            TCell At{0, 0};
            for (auto Next = static_cast<int64_t>(kCheckpointStep); Next < Length;
                 Next += static_cast<int64_t>(kCheckpointStep)) {
                At = Utf8Walk(Text, At, Next, kNoLimit);
                Marks.push_back(At);
            }
            Columns = Utf8Walk(Text, At, Length, kNoLimit).Column;
            Utf8Checkpoints.emplace(LineCount() - 1, std::move(Marks));
        }
    } else if (HasTab) {
        if (Text.size() <= kCheckpointStep) {
            Columns = Walk(Text, {0, 0}, Length, kNoLimit).Column;
        } else {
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

int64_t TTextPane::OffsetOf(TPosition Position) const {
    if (Position.Line < 0) return 0;
    if (Position.Line >= LineCount()) return Size();
    const auto Length = static_cast<int64_t>(Line(Position.Line).size());
    return static_cast<int64_t>(LineStart(Position.Line)) +
           std::clamp<int64_t>(Position.Offset, 0, Length);
}

TTextPane::TPosition TTextPane::PositionOf(int64_t Offset) const {
    Offset = std::clamp<int64_t>(Offset, 0, Size());
    const auto Find = [Offset](const auto& Starts) {
        using T = typename std::decay_t<decltype(Starts)>::value_type;
        const auto After = std::upper_bound(Starts.begin(), Starts.end(), static_cast<T>(Offset));
        return static_cast<int64_t>(After - Starts.begin()) - 1;
    };
    const int64_t Index = WideOffsets ? Find(Starts64) : Find(Starts32);
    const auto Length = static_cast<int64_t>(Line(Index).size());
    return {Index, std::min(Offset - static_cast<int64_t>(LineStart(Index)), Length)};
}

std::string_view TTextPane::Line(int64_t Index) const {
    if (Index < 0 || Index >= LineCount()) return {};
    const std::size_t Start = LineStart(Index);
    return std::string_view(Bytes.data() + Start, LineEnd(Index) - Start);
}

TTextPane::TCell TTextPane::Utf8Walk(std::string_view Text, TCell From, int64_t ToOffset,
                                     int64_t ToColumn) const {
    ToOffset = std::min(ToOffset, static_cast<int64_t>(Text.size()));
    TCell At = From;
    while (At.Offset < ToOffset) {
        const auto Byte = static_cast<unsigned char>(Text[static_cast<std::size_t>(At.Offset)]);
        if (Byte < 0x80 && Byte != '\t') {
            // A run of ASCII up to the next tab or other byte: a column each.
            const int64_t Limit = std::min(ToOffset - At.Offset, ToColumn - At.Column);
            if (Limit <= 0) return At;
            int64_t Run = 1;
            while (Run < Limit) {
                const auto Next =
                    static_cast<unsigned char>(Text[static_cast<std::size_t>(At.Offset + Run)]);
                if (Next >= 0x80 || Next == '\t') break;
                ++Run;
            }
            At.Offset += Run;
            At.Column += Run;
            continue;
        }
        int64_t Width = 1, Length = 1;
        if (Byte == '\t')
            Width = kTabWidth - At.Column % kTabWidth;
        else if (Byte >= 0x80)
            Length = DecodeUtf8(Text, static_cast<std::size_t>(At.Offset)).Length;
        if (At.Column + Width > ToColumn) return At;
        At.Offset += Length;
        At.Column += Width;
    }
    return At;
}

TTextPane::TCell TTextPane::Walk(std::string_view Text, TCell From, int64_t ToOffset,
                                 int64_t ToColumn) const {
    if (Utf8View) return Utf8Walk(Text, From, ToOffset, ToColumn);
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
        const int64_t Width = kTabWidth - At.Column % kTabWidth;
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
    if (const auto Cells = Utf8Checkpoints.find(LineIndex); Cells != Utf8Checkpoints.end()) {
        const std::vector<TCell>& List = Cells->second;
        const auto After =
            std::upper_bound(List.begin(), List.end(), Offset,
                             [](int64_t Value, const TCell& Cell) { return Value < Cell.Offset; });
        return Utf8Walk(Text, *(After - 1), Offset, kNoLimit).Column;
    }
    const auto Marks = Checkpoints.find(LineIndex);
    if (Marks == Checkpoints.end()) return Offset;
    const auto Step = static_cast<int64_t>(kCheckpointStep);
    const int64_t Mark = Offset / Step;
    return Walk(Text, {Mark * Step, Marks->second[static_cast<std::size_t>(Mark)]}, Offset,
                kNoLimit)
        .Column;
}

TTextPane::TCell TTextPane::CellAt(int64_t LineIndex, int64_t Column) const {
    const std::string_view Text = Line(LineIndex);
    const auto Length = static_cast<int64_t>(Text.size());
    Column = std::max<int64_t>(Column, 0);
    if (Text.size() <= kCheckpointStep) return Walk(Text, {0, 0}, Length, Column);
    if (const auto Cells = Utf8Checkpoints.find(LineIndex); Cells != Utf8Checkpoints.end()) {
        const std::vector<TCell>& List = Cells->second;
        const auto After =
            std::upper_bound(List.begin(), List.end(), Column,
                             [](int64_t Value, const TCell& Cell) { return Value < Cell.Column; });
        return Utf8Walk(Text, *(After - 1), Length, Column);
    }
    const auto Marks = Checkpoints.find(LineIndex);
    if (Marks == Checkpoints.end()) {
        const int64_t At = std::min(Column, Length);
        return {At, At};
    }
    const std::vector<int64_t>& Columns = Marks->second;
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
    const auto Valid = [this](TPosition P) {
        P.Line = std::clamp<int64_t>(P.Line, 0, LineCount() - 1);
        P.Offset = std::clamp<int64_t>(P.Offset, 0, static_cast<int64_t>(Line(P.Line).size()));
        return P;
    };
    SetSelection(Valid(From), Valid(To));
}

void TTextPane::SetSelection(TPosition NewAnchor, TPosition NewCursor) {
    const TPosition OldStart = SelectionStart(), OldEnd = SelectionEnd(), OldCursor = Cursor;
    const bool Had = HasSelection();
    Anchor = NewAnchor;
    Cursor = NewCursor;
    GoalColumn = -1;
    CaretOn = true;
    if (hasFocus()) RestartBlink();
    viewport()->update();
    if (!QAccessible::isActive()) return;
    if (Cursor != OldCursor) {
        QAccessibleTextCursorEvent Moved(this, ClampToInt(OffsetOf(Cursor)));
        QAccessible::updateAccessibility(&Moved);
    }
    if (Had != HasSelection() ||
        (Had && (OldStart != SelectionStart() || OldEnd != SelectionEnd()))) {
        QAccessibleTextSelectionEvent Selected(this, ClampToInt(OffsetOf(SelectionStart())),
                                               ClampToInt(OffsetOf(SelectionEnd())));
        QAccessible::updateAccessibility(&Selected);
    }
}

void TTextPane::SetCursorPosition(TPosition Position, bool KeepAnchor) {
    Position.Line = std::clamp<int64_t>(Position.Line, 0, LineCount() - 1);
    Position.Offset =
        std::clamp<int64_t>(Position.Offset, 0, static_cast<int64_t>(Line(Position.Line).size()));
    SetSelection(KeepAnchor ? Anchor : Position, Position);
    EnsureVisible(Position);
}

void TTextPane::SelectAll() {
    const int64_t Last = LineCount() - 1;
    Select({0, 0}, {Last, static_cast<int64_t>(Line(Last).size())});
    OfferPrimarySelection();
}

std::string TTextPane::BytesBetween(TPosition From, TPosition To) const {
    if (!(From < To)) return {};
    const auto Part = [this](int64_t Index, int64_t Begin, int64_t End) {
        return Line(Index).substr(static_cast<std::size_t>(Begin),
                                  static_cast<std::size_t>(End - Begin));
    };
    if (From.Line == To.Line) return std::string(Part(From.Line, From.Offset, To.Offset));

    std::string Out;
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
    QGuiApplication::clipboard()->setText(ShownText(SelectedBytes()));
}

QMimeData* TTextPane::CreateSelectionData() const {
    return new TSelectionData(this);
}

QVariant TSelectionData::retrieveData(const QString& Type, QMetaType /*Wanted*/) const {
    if (Type != QLatin1String("text/plain") || !Pane || Pane->TextRevision() != Revision) return {};
    return Pane->ShownText(Pane->BytesBetween(From, To));
}

void TTextPane::OfferPrimarySelection() {
    QClipboard* Clipboard = QGuiApplication::clipboard();
    if (!HasSelection() || !Clipboard->supportsSelection()) return;
    Clipboard->setMimeData(CreateSelectionData(), QClipboard::Selection);
}

void TTextPane::MoveCursorTo(TPosition Position) {
    if (Position == Cursor) return;
    SetSelection(Anchor, Position);
}

QString TTextPane::AccessibleText(int64_t From, int64_t To) const {
    From = std::clamp<int64_t>(From, 0, Size());
    To = std::clamp<int64_t>(To, From, Size());
    if (Utf8View) {
        const std::string_view Part(Bytes.data(), static_cast<std::size_t>(To));
        QString Text;
        Text.reserve(static_cast<qsizetype>(To - From));
        for (auto At = static_cast<std::size_t>(From); At < Part.size();) {
            const TUtf8Char C = DecodeUtf8(Part, At);
            Text += QChar::fromUcs4(HiddenFromReaders(C.Code) ? char32_t{0xfffd} : C.Code);
            At += static_cast<std::size_t>(C.Length);
        }
        return Text;
    }
    QString Text(static_cast<qsizetype>(To - From), Qt::Uninitialized);
    QChar* Out = Text.data();
    for (int64_t I = From; I < To; ++I) {
        const auto Byte = static_cast<unsigned char>(Bytes[static_cast<std::size_t>(I)]);
        *Out++ = HiddenFromReaders(Byte) ? QChar(0xfffd) : QChar(static_cast<char16_t>(Byte));
    }
    return Text;
}

QString TTextPane::AccessibleHead() const {
    // Only an announcement carries it, and none is made without a reader.
    if (!QAccessible::isActive()) return {};
    return AccessibleText(0, std::min(Size(), kAnnouncedBytes));
}

// A new text is announced as the old one's removal and the new one's
// insertion, each carrying no more than its start.
void TTextPane::AnnounceText(const QString& OldHead) {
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

QRectF TTextPane::CellRect(TPosition Position) const {
    const int64_t Row = Position.Line - verticalScrollBar()->value();
    const int64_t Column = ColumnOf(Position.Line, Position.Offset);
    const std::string_view Text = Line(Position.Line);
    int64_t Width = 1;
    if (Position.Offset < static_cast<int64_t>(Text.size()) &&
        Text[static_cast<std::size_t>(Position.Offset)] == '\t')
        Width = kTabWidth - Column % kTabWidth;
    return QRectF(kMargin +
                      static_cast<double>(Column - horizontalScrollBar()->value()) * CellWidth,
                  kMargin + static_cast<double>(Row * CellHeight),
                  static_cast<double>(Width) * CellWidth, CellHeight);
}

int64_t TTextPane::OffsetAt(QPoint Point) const {
    if (!viewport()->rect().contains(Point) || Point.y() < kMargin || Point.x() < kMargin)
        return -1;
    const int64_t LineIndex = verticalScrollBar()->value() + (Point.y() - kMargin) / CellHeight;
    if (LineIndex >= LineCount()) return -1;
    const auto Column = static_cast<int64_t>(std::floor((Point.x() - kMargin) / CellWidth)) +
                        horizontalScrollBar()->value();
    return OffsetOf({LineIndex, CellAt(LineIndex, Column).Offset});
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
    const int64_t Column = ColumnOf(Position.Line, Position.Offset);
    if (Column < Horizontal->value())
        Horizontal->setValue(ClampToInt(Column));
    else if (Column >= Horizontal->value() + Columns)
        Horizontal->setValue(ClampToInt(Column - Columns + 1));
}

void TTextPane::SelectWordAt(TPosition Position) {
    const std::string_view Text = Line(Position.Line);
    if (Text.empty()) return;
    const auto Length = static_cast<int64_t>(Text.size());
    // At the line's end: the character before it.
    auto Begin =
        Position.Offset < Length
            ? Position.Offset
            : (Utf8View
                   ? static_cast<int64_t>(Utf8PreviousStart(Text, static_cast<std::size_t>(Length)))
                   : Length - 1);
    auto End =
        Utf8View ? Begin + DecodeUtf8(Text, static_cast<std::size_t>(Begin)).Length : Begin + 1;
    const auto At = [&Text](int64_t I) {
        return static_cast<unsigned char>(Text[static_cast<std::size_t>(I)]);
    };
    if (WordByte(At(Begin))) {
        while (Begin > 0 && WordByte(At(Begin - 1)))
            --Begin;
        while (End < Length && WordByte(At(End)))
            ++End;
    }
    Select({Position.Line, Begin}, {Position.Line, End});
}

// ---------------------------------------------------------------------------
// Geometry

void TTextPane::UpdateFont() {
    const QFont Base = font();
    const int PixelSize = Base.pixelSize() > 0 ? Base.pixelSize() : QFontInfo(Base).pixelSize();
    DrawFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    DrawFont.setPixelSize(std::max(1, PixelSize));
    DrawFont.setKerning(false);

    const QFontMetricsF Metrics(DrawFont);
    CellHeight = std::max(1, static_cast<int>(std::ceil(Metrics.lineSpacing())));
    Ascent = Metrics.ascent();
    Raw = QRawFont::fromFont(DrawFont);
    GlyphCache.clear();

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

int TTextPane::VisibleRows() const {
    return std::max(1, (viewport()->height() - kMargin) / CellHeight);
}

int TTextPane::VisibleColumns() const {
    return std::max(1, static_cast<int>((viewport()->width() - kMargin) / CellWidth));
}

void TTextPane::UpdateScrollBars() {
    const int Rows = VisibleRows(), Columns = VisibleColumns();
    QScrollBar* Vertical = verticalScrollBar();
    Vertical->setRange(0, ClampToInt(LineCount() - Rows));
    Vertical->setPageStep(Rows);
    Vertical->setSingleStep(1);
    // One column more than the widest line, for the selected line end.
    QScrollBar* Horizontal = horizontalScrollBar();
    Horizontal->setRange(0, ClampToInt(WidestColumns + 1 - Columns));
    Horizontal->setPageStep(Columns);
    Horizontal->setSingleStep(1);
}

TTextPane::TPosition TTextPane::PositionAt(QPoint Point) const {
    const int64_t Row =
        static_cast<int64_t>(std::floor(static_cast<double>(Point.y() - kMargin) / CellHeight));
    const int64_t LineIndex = verticalScrollBar()->value() + Row;
    if (LineIndex < 0) return {0, 0};
    if (LineIndex >= LineCount())
        return {LineCount() - 1, static_cast<int64_t>(Line(LineCount() - 1).size())};

    const double Column = (Point.x() - kMargin) / CellWidth + horizontalScrollBar()->value();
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
        const int Width = std::max(1, frameWidth());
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
    LayoutFindBar();
    UpdateScrollBars();
}

void TTextPane::scrollContentsBy(int /*Dx*/, int /*Dy*/) {
    viewport()->update();
}

void TTextPane::paintEvent(QPaintEvent* Event) {
    QPainter Painter(viewport());
    const QRect Area = Event->rect();
    const QPalette& Colours = palette();
    const int64_t First = verticalScrollBar()->value();
    const int64_t Left = horizontalScrollBar()->value();
    const int64_t Right = Left + VisibleColumns() + 2;
    const int RowFirst = std::max(0, (Area.top() - kMargin) / CellHeight);
    const int RowLast = std::max(0, (Area.bottom() - kMargin) / CellHeight);
    const TPosition From = SelectionStart(), To = SelectionEnd();
    const auto X = [this, Left](int64_t Column) {
        return kMargin + static_cast<double>(Column - Left) * CellWidth;
    };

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

        const TCell Start = CellAt(Index, Left);
        int64_t Column = Start.Column;
        const double Baseline = Top + Ascent;
        for (int64_t Offset = Start.Offset; Offset < Length && Column < Right;) {
            const auto Byte = static_cast<unsigned char>(Text[static_cast<std::size_t>(Offset)]);
            if (Byte == '\t') {
                Column += kTabWidth - Column % kTabWidth;
                ++Offset;
                continue;
            }
            // In the UTF-8 view a character may take several bytes.
            TUtf8Char Char{Byte, 1};
            if (Utf8View && Byte >= 0x80) Char = DecodeUtf8(Text, static_cast<std::size_t>(Offset));
            const bool IsSelected = Offset >= SelBegin && Offset < SelEnd;
            if (Raw.isValid()) {
                (IsSelected ? Selected : Normal)
                    .append(Utf8View ? GlyphOf(Char.Code) : Glyphs[Byte]);
                (IsSelected ? SelectedAt : NormalAt).append(QPointF(X(Column), Baseline));
            } else {
                QString Drawn;
                if (Char.Code < 0x100)
                    Drawn = QString(Shown[Char.Code]);
                else
                    Drawn += QChar::fromUcs4(Char.Code);
                Painter.setFont(DrawFont);
                Painter.setPen(
                    Colours.color(IsSelected ? QPalette::HighlightedText : QPalette::Text));
                Painter.drawText(QPointF(X(Column), Baseline), Drawn);
            }
            Offset += Char.Length;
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
        Painter.drawGlyphRun(QPointF(0, 0), Run);
    };
    Draw(Normal, NormalAt, QPalette::Text);
    Draw(Selected, SelectedAt, QPalette::HighlightedText);

    // The caret: a bar before the byte it stands at, as wide as the style's
    // text cursor.
    if (hasFocus() && CaretOn) {
        const int64_t Row = Cursor.Line - First;
        if (Row >= 0 && Row <= VisibleRows()) {
            const int Width =
                std::max(1, style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this));
            const double CaretX = std::floor(X(ColumnOf(Cursor.Line, Cursor.Offset)));
            Painter.fillRect(
                QRectF(CaretX, kMargin + static_cast<double>(Row * CellHeight), Width, CellHeight),
                Colours.color(QPalette::Text));
        }
    }
}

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
    const int64_t Last = LineCount() - 1;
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
        To = Control ? TPosition{Last, static_cast<int64_t>(Line(Last).size())}
                     : TPosition{Cursor.Line, static_cast<int64_t>(Line(Cursor.Line).size())};
        break;
    case Qt::Key_Escape:
        // Esc closes the find bar from the pane too; otherwise it is the
        // window's.
        if (Bar && Bar->isVisible()) {
            Bar->hide();
            LayoutFindBar();
            Event->accept();
            return;
        }
        QAbstractScrollArea::keyPressEvent(Event);
        return;
    default:
        QAbstractScrollArea::keyPressEvent(Event);
        return;
    }
    const int64_t Goal = GoalColumn;
    SetCursorPosition(To, Shift);
    if (Vertically) GoalColumn = Goal;
    if (Shift) OfferPrimarySelection();
    Event->accept();
}

// The line Lines away, at the column the vertical moves keep to.
TTextPane::TPosition TTextPane::LineMove(int64_t Lines) {
    if (GoalColumn < 0) GoalColumn = ColumnOf(Cursor.Line, Cursor.Offset);
    const int64_t Target = std::clamp<int64_t>(Cursor.Line + Lines, 0, LineCount() - 1);
    // Past the first or last line: to its start or end.
    if (Cursor.Line + Lines < 0) return {0, 0};
    if (Cursor.Line + Lines >= LineCount())
        return {Target, static_cast<int64_t>(Line(Target).size())};
    return {Target, CellAt(Target, GoalColumn).Offset};
}

TTextPane::TPosition TTextPane::CharMove(int Direction) const {
    const std::string_view Text = Line(Cursor.Line);
    if (Direction < 0) {
        if (Cursor.Offset > 0 && Utf8View)
            return {Cursor.Line, static_cast<int64_t>(Utf8PreviousStart(
                                     Text, static_cast<std::size_t>(Cursor.Offset)))};
        if (Cursor.Offset > 0) return {Cursor.Line, Cursor.Offset - 1};
        if (Cursor.Line > 0)
            return {Cursor.Line - 1, static_cast<int64_t>(Line(Cursor.Line - 1).size())};
        return Cursor;
    }
    if (Cursor.Offset < static_cast<int64_t>(Text.size()))
        return {
            Cursor.Line,
            Cursor.Offset +
                (Utf8View ? DecodeUtf8(Text, static_cast<std::size_t>(Cursor.Offset)).Length : 1)};
    if (Cursor.Line + 1 < LineCount()) return {Cursor.Line + 1, 0};
    return Cursor;
}

// Ctrl+Right goes to the start of the next word or to the line's end, and
// from there to the next line; Ctrl+Left to the start of this or the
// previous word. Blanks belong to the word before them.
TTextPane::TPosition TTextPane::WordMove(int Direction) const {
    const std::string_view Text = Line(Cursor.Line);
    const auto Length = static_cast<int64_t>(Text.size());
    const auto Class = [this, &Text](int64_t I) {
        const auto Byte = static_cast<unsigned char>(Text[static_cast<std::size_t>(I)]);
        return ByteClass(Byte, WordByte(Byte));
    };
    int64_t At = Cursor.Offset;
    if (Direction > 0) {
        if (At >= Length) return CharMove(1);
        const int Start = Class(At);
        if (Start != 1)
            while (At < Length && Class(At) == Start)
                ++At;
        while (At < Length && Class(At) == 1)
            ++At;
        return {Cursor.Line, At};
    }
    if (At == 0) return CharMove(-1);
    while (At > 0 && Class(At - 1) == 1)
        --At;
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
    BlinkTimer.stop();
    viewport()->update();
    update();
}

// The caret is shown at once after every move and blinks as the platform
// says (a flash time of 0: it does not blink).
void TTextPane::RestartBlink() {
    CaretOn = true;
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
        MoveCursorTo(At);
    } else {
        Select(At, At);
    }
    Dragging = true;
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
        if (Dragging) Application::Guarded([this] { OfferPrimarySelection(); });
        Dragging = false;
        DragTimer.stop();
    }
}

void TTextPane::mouseDoubleClickEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton) return;
    SelectWordAt(PositionAt(Event->position().toPoint()));
    Application::Guarded([this] { OfferPrimarySelection(); });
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
    if (LastDragPoint.x() < View.left())
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (LastDragPoint.x() > View.right())
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    MoveCursorTo(PositionAt(LastDragPoint));
}

void TTextPane::contextMenuEvent(QContextMenuEvent* Event) {
    QMenu Menu(this);
    QAction* CopyItem = Menu.addAction(tr("&Copy"));
    CopyItem->setObjectName(QStringLiteral("edit-copy"));
    CopyItem->setShortcut(QKeySequence::Copy);
    CopyItem->setEnabled(HasSelection());
    connect(CopyItem, &QAction::triggered, this,
            [this] { Application::Guarded([this] { Copy(); }); });
    Menu.addSeparator();
    QAction* FindItem = Menu.addAction(tr("&Find..."));
    FindItem->setObjectName(QStringLiteral("edit-find"));
    FindItem->setShortcut(QKeySequence::Find);
    connect(FindItem, &QAction::triggered, this, &TTextPane::ShowFindBar);
    QAction* SelectAllItem = Menu.addAction(tr("Select All"));
    SelectAllItem->setObjectName(QStringLiteral("select-all"));
    SelectAllItem->setShortcut(QKeySequence::SelectAll);
    SelectAllItem->setEnabled(!Bytes.empty());
    connect(SelectAllItem, &QAction::triggered, this,
            [this] { Application::Guarded([this] { SelectAll(); }); });
    Menu.addSeparator();
    QAction* Utf8Item = Menu.addAction(tr("Show as &UTF-8"));
    Utf8Item->setObjectName(QStringLiteral("view-utf8"));
    Utf8Item->setCheckable(true);
    Utf8Item->setChecked(Utf8View);
    connect(Utf8Item, &QAction::toggled, this,
            [this](bool On) { Application::Guarded([this, On] { SetUtf8(On); }); });
    bool First = true;
    for (const QPointer<QAction>& Action : ContextActions) {
        if (!Action) continue;
        if (std::exchange(First, false)) Menu.addSeparator();
        Menu.addAction(Action);
    }
    Menu.exec(Event->globalPos());
}

// ---------------------------------------------------------------------------
// Find

TTextPane::TFindResult TTextPane::Find(std::string_view Needle, bool CaseSensitive, bool Backward) {
    const auto Length = static_cast<int64_t>(Needle.size());
    if (Needle.empty() || Length > Size()) return TFindResult::NotFound;
    const std::string_view Text(Bytes.data(), Bytes.size());
    const int64_t LastStart = Size() - Length;
    int64_t Found = -1;
    bool Wrapped = false;
    if (!Backward) {
        const int64_t From = OffsetOf(SelectionEnd());
        Found = FindForward(Text, Needle, CaseSensitive, From, LastStart);
        if (Found < 0) {
            Found =
                FindForward(Text, Needle, CaseSensitive, 0, std::min(LastStart, From + Length - 2));
            Wrapped = Found >= 0;
        }
    } else {
        const int64_t Before = OffsetOf(SelectionStart());
        Found = FindBackward(Text, Needle, CaseSensitive, 0, std::min(LastStart, Before - 1));
        if (Found < 0) {
            Found =
                FindBackward(Text, Needle, CaseSensitive, std::max<int64_t>(0, Before), LastStart);
            Wrapped = Found >= 0;
        }
    }
    if (Found < 0) return TFindResult::NotFound;
    const TPosition Start = PositionOf(Found), End = PositionOf(Found + Length);
    EnsureVisible(Start);
    SetSelection(Start, End);
    EnsureVisible(End);
    return Wrapped ? TFindResult::Wrapped : TFindResult::Found;
}

void TTextPane::ShowFindBar() {
    if (!Bar) {
        Bar = new TFindBar(this);
        connect(Bar, &TFindBar::FindRequested, this, [this](bool Backward) {
            Application::Guarded([this, Backward] { FindAgain(Backward); });
        });
        connect(Bar, &TFindBar::CloseRequested, this, [this] {
            Bar->hide();
            LayoutFindBar();
            setFocus(Qt::OtherFocusReason);
        });
    }
    // A short selection is what the user most likely looks for.
    if (HasSelection() && SelectionStart().Line == SelectionEnd().Line &&
        SelectionEnd().Offset - SelectionStart().Offset <= 256)
        Bar->SetText(ShownText(SelectedBytes()));
    Bar->show();
    LayoutFindBar();
    Bar->FocusText();
}

void TTextPane::FindAgain(bool Backward) {
    if (!Bar || Bar->Text().isEmpty()) {
        ShowFindBar();
        return;
    }
    const QString Wanted = Bar->Text();
    TFindResult Result = TFindResult::NotFound;
    if (Utf8View) {
        // The needle as UTF-8 bytes. Letters fold only in ASCII: folding
        // Latin-1 bytes would take a UTF-8 lead byte for a capital letter.
        const QByteArray Needle = Wanted.toUtf8();
        const bool Ascii = IsAscii(std::string_view(Needle.constData(), Needle.size()));
        Result = Find(std::string_view(Needle.constData(), static_cast<std::size_t>(Needle.size())),
                      Bar->CaseSensitive() || !Ascii, Backward);
    } else if (std::all_of(Wanted.begin(), Wanted.end(),
                           [](QChar C) { return C.unicode() <= 0xff; })) {
        // Only Latin-1 characters can be in the text.
        Result = Find(FromQString(Wanted), Bar->CaseSensitive(), Backward);
    }
    Bar->ShowResult(
        Result == TFindResult::NotFound ? TFindBar::TResult::NoMatch
        : Result == TFindResult::Wrapped
            ? (Backward ? TFindBar::TResult::WrappedToBottom : TFindBar::TResult::WrappedToTop)
            : TFindBar::TResult::Found);
}

// The bar sits below the text, above the horizontal scroll bar, and takes
// its height from the viewport.
void TTextPane::LayoutFindBar() {
    if (!Bar || Bar->isHidden()) {
        setViewportMargins(0, 0, 0, 0);
        return;
    }
    const int Height = Bar->sizeHint().height();
    setViewportMargins(0, 0, 0, Height);
    const QRect View = viewport()->geometry();
    Bar->setGeometry(View.left(), View.bottom() + 1, View.width(), Height);
    UpdateScrollBars();
}

// ---------------------------------------------------------------------------
// The UTF-8 view

void TTextPane::SetUtf8(bool On) {
    if (On == Utf8View) return;
    const QString OldHead = AccessibleHead();
    Utf8View = On;
    BuildIndex();
    // The caret and the selection keep their bytes, moved onto characters.
    Anchor = OnCharacter(Anchor);
    Cursor = OnCharacter(Cursor);
    GoalColumn = -1;
    ++Generation;
    UpdateScrollBars();
    viewport()->update();
    AnnounceText(OldHead);
    emit Utf8Changed(On);
}

TTextPane::TPosition TTextPane::OnCharacter(TPosition Position) const {
    if (!Utf8View) return Position;
    // A walk to the offset ends on the first boundary at or after it.
    const int64_t Column = ColumnOf(Position.Line, Position.Offset);
    return {Position.Line, std::max(Position.Offset, CellAt(Position.Line, Column).Offset)};
}

QString TTextPane::ShownText(std::string_view Text) const {
    return Utf8View ? Utf8ToQString(Text) : ToQString(Text);
}

const TUtf8Index& TTextPane::Characters() const {
    if (!CharIndexBuilt) {
        CharIndex.Build(Bytes);
        CharIndexBuilt = true;
    }
    return CharIndex;
}

int64_t TTextPane::CharacterCount() const {
    return Utf8View ? Characters().CharCount() : Size();
}

int64_t TTextPane::CharacterOfOffset(int64_t Offset) const {
    Offset = std::clamp<int64_t>(Offset, 0, Size());
    return Utf8View ? Characters().CharsBefore(Bytes, Offset) : Offset;
}

int64_t TTextPane::OffsetOfCharacter(int64_t Index) const {
    Index = std::clamp<int64_t>(Index, 0, CharacterCount());
    return Utf8View ? Characters().ByteOfChar(Bytes, Index) : Index;
}

int64_t TTextPane::NextCharacter(int64_t Offset) const {
    if (Offset >= Size()) return Size();
    if (!Utf8View) return Offset + 1;
    return Offset + DecodeUtf8(Bytes, static_cast<std::size_t>(Offset)).Length;
}

int64_t TTextPane::PreviousCharacter(int64_t Offset) const {
    if (Offset <= 0) return 0;
    if (!Utf8View) return Offset - 1;
    return static_cast<int64_t>(Utf8PreviousStart(Bytes, static_cast<std::size_t>(Offset)));
}

bool TTextPane::WordByte(unsigned char Byte) const {
    // Bytes of characters beyond ASCII are taken as letters in the UTF-8
    // view, so a word never ends inside a character.
    return IsWordByte(Byte) || (Utf8View && Byte >= 0x80);
}

quint32 TTextPane::GlyphOf(char32_t Code) const {
    // Latin-1's characters, controls as U+FFFD, as in the Latin-1 view.
    if (Code < 0x100) return Glyphs[Code];
    if (const auto Known = GlyphCache.find(Code); Known != GlyphCache.end()) return Known->second;
    QString Drawn;
    Drawn += QChar::fromUcs4(Code);
    const QList<quint32> Indexes = Raw.glyphIndexesForString(Drawn);
    const quint32 Glyph = Indexes.isEmpty() ? 0 : Indexes[0];
    GlyphCache.emplace(Code, Glyph);
    return Glyph;
}

void TTextPane::AddContextAction(QAction* Action) {
    ContextActions.emplace_back(Action);
}
