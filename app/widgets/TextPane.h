#pragma once
// A read-only text view over bytes, shown one byte per character as Latin-1
// or, on request, read as UTF-8.
// Loading only indexes the line starts, and painting draws only the visible
// lines and, of a long line, only the visible columns, so a body of tens of
// megabytes, one line or many, loads and scrolls without a pause.
//
// The text is drawn in a fixed-pitch font at the pane's pixel size: every
// column is one advance wide, so a position on a line of any length is found
// by arithmetic instead of by measuring the text before it. Raw protocol text
// reads well that way too. A tab moves to the next multiple of 8 columns.
//
// The pane has a caret and keyboard selection, a find bar, and speaks to
// screen readers through Qt's accessibility interfaces (TextPaneAccessible),
// every query answered from the line index.
#include "app/widgets/Utf8Text.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QFont>
#include <QPointer>
#include <QRawFont>
#include <QRectF>
#include <QString>

#include <algorithm>
#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class QAction;
class QMimeData;
class TFindBar;

class TTextPane : public QAbstractScrollArea {
    Q_OBJECT
public:
    // A place between two bytes of a line: Offset 0 is before its first
    // byte, Offset == the line's length after its last.
    struct TPosition {
        int64_t Line = 0;
        int64_t Offset = 0;
        friend auto operator<=>(const TPosition&, const TPosition&) = default;
    };

    // Room between the frame and the first line and column, in pixels.
    static constexpr int kMargin = 4;
    static constexpr int kTabWidth = 8;

    explicit TTextPane(QWidget* Parent = nullptr);
    ~TTextPane() override;

    void SetText(std::string Bytes);
    void SetText(std::string_view Bytes);
    void SetText(const char* Text) { SetText(std::string_view(Text)); }
    // Shows bytes where they live instead of copying them (a response body
    // of hundreds of megabytes is then held once). The pane keeps Owner, which
    // must keep Bytes alive and unchanged, until the next SetText or Clear.
    void SetText(std::shared_ptr<const void> Owner, std::string_view Bytes);
    void Clear();
    // The bytes as they were set, line ends included.
    std::string_view Text() const { return Bytes; }
    // The memory the pane holds for its own copy of the text: bytes shown
    // where they live take none.
    std::size_t OwnBytesCapacity() const { return OwnBytes.capacity(); }

    // LF, CR LF and a lone CR each end a line. There is always one line more
    // than there are line ends, so an empty text is one empty line and a
    // text that ends with a line end shows an empty last line.
    int64_t LineCount() const { return static_cast<int64_t>(StartCount()); }
    // The bytes of line Index without its line end.
    std::string_view Line(int64_t Index) const;
    // The widest line in columns, tabs expanded.
    int64_t MaxColumns() const { return WidestColumns; }

    // Byte offsets: Offset N is the place before byte N of the text. A place
    // inside a line end (between CR and LF, or before either) is taken as
    // the end of its line.
    int64_t Size() const { return static_cast<int64_t>(Bytes.size()); }
    int64_t OffsetOf(TPosition Position) const;
    TPosition PositionOf(int64_t Offset) const;

    // The caret is the selection's Cursor end: without a selection, where
    // the next keyboard move starts.
    TPosition CursorPosition() const { return Cursor; }
    // Moves the caret there, keeping the selection's other end when
    // KeepAnchor (as Shift does), and scrolls it into view.
    void SetCursorPosition(TPosition Position, bool KeepAnchor = false);
    // Scrolls as little as needed to show the place.
    void EnsureVisible(TPosition Position);

    // The selection runs between Anchor and Cursor, whichever comes first.
    bool HasSelection() const { return Anchor != Cursor; }
    TPosition SelectionStart() const { return std::min(Anchor, Cursor); }
    TPosition SelectionEnd() const { return std::max(Anchor, Cursor); }
    void Select(TPosition From, TPosition To);
    void SelectAll();
    // The selected bytes, each line end within the selection given as "\n".
    std::string SelectedBytes() const { return BytesBetween(SelectionStart(), SelectionEnd()); }
    // The same for any stretch of the text, From before To.
    std::string BytesBetween(TPosition From, TPosition To) const;
    // Puts the selected bytes on the clipboard as Latin-1 text.
    void Copy();
    // What the selection offers as the X11 primary selection (middle-click
    // paste elsewhere): the selected stretch, made into text only when
    // another program asks, and empty once the pane has a new text.
    QMimeData* CreateSelectionData() const;
    // Changes with every new text.
    uint64_t TextRevision() const { return Generation; }

    // The text of [From, To) as assistive tools read it: one character per
    // byte, Latin-1, with the control bytes other than tab, LF and CR given
    // as U+FFFD, as they are drawn (a NUL cannot cross D-Bus).
    QString AccessibleText(int64_t From, int64_t To) const;
    // The cell of the byte at a place, in viewport pixels; a line end has
    // the one cell after its line.
    QRectF CellRect(TPosition Position) const;
    // The place of the byte drawn under a viewport point, or -1 off the text.
    int64_t OffsetAt(QPoint Point) const;

    // Finds Needle (bytes) after the selection, or before it when Backward,
    // going round past the end; a match is selected and scrolled into view.
    // Without CaseSensitive the letters of Latin-1 match either case.
    enum class TFindResult { Found, Wrapped, NotFound };
    TFindResult Find(std::string_view Needle, bool CaseSensitive, bool Backward);
    // Opens the find bar with the focus in its text (Ctrl+F), and searches
    // again for its text (F3, Shift+F3 when Backward).
    void ShowFindBar();
    void FindAgain(bool Backward);
    TFindBar* FindBar() const { return Bar; }

    // How the bytes are read: one character per byte as Latin-1 (the
    // default), or as UTF-8, each ill-formed part of a sequence shown as one
    // U+FFFD. The bytes stay exactly as they were set; columns, the caret,
    // selection, copy, find and the accessible text follow the view. The
    // context menu's "Show as UTF-8" switches it too.
    void SetUtf8(bool On);
    bool IsUtf8() const { return Utf8View; }
    // Bytes as the view reads them.
    QString ShownText(std::string_view Text) const;
    // Character offsets as assistive tools count them, and the byte offsets
    // they stand for: the same numbers in the Latin-1 view.
    int64_t CharacterCount() const;
    int64_t CharacterOfOffset(int64_t Offset) const;
    int64_t OffsetOfCharacter(int64_t Index) const;
    // The byte offset of the next and the previous character boundary.
    int64_t NextCharacter(int64_t Offset) const;
    int64_t PreviousCharacter(int64_t Offset) const;

    // A command of the pane's owner, added at the end of the context menu.
    void AddContextAction(QAction* Action);

    // The grid the text is drawn on: a column is ColumnWidth() pixels wide,
    // a line LineHeight() pixels high, both starting kMargin pixels into the
    // viewport; the scroll bars count lines and columns.
    qreal ColumnWidth() const { return CellWidth; }
    int LineHeight() const { return CellHeight; }
    // The font the text is drawn in.
    const QFont& TextFont() const { return DrawFont; }

    // What a double-click, a word move and a screen reader's word take as
    // part of a word: in the UTF-8 view every byte of a character beyond
    // ASCII, so that a word never ends inside a character.
    bool WordByte(unsigned char Byte) const;

signals:
    // The view was switched, by SetUtf8 or the context menu.
    void Utf8Changed(bool On);

protected:
    bool event(QEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void scrollContentsBy(int Dx, int Dy) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void focusInEvent(QFocusEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void contextMenuEvent(QContextMenuEvent* Event) override;
    void timerEvent(QTimerEvent* Event) override;

private:
    // A byte offset into a line and the column it starts at.
    struct TCell {
        int64_t Offset;
        int64_t Column;
    };

    void ResetView(const QString& OldHead);
    void BuildIndex();
    void EndLine(std::size_t Start, std::size_t End, bool HasTab);
    std::size_t StartCount() const { return WideOffsets ? Starts64.size() : Starts32.size(); }
    std::size_t LineStart(int64_t Index) const;
    std::size_t LineEnd(int64_t Index) const;
    // Column of the byte at Offset in a line, and the byte whose cells hold
    // Column (or the line's end when Column lies beyond it).
    int64_t ColumnOf(int64_t LineIndex, int64_t Offset) const;
    TCell CellAt(int64_t LineIndex, int64_t Column) const;
    // Walks a line from From until Offset or Column is reached.
    TCell Walk(std::string_view Text, TCell From, int64_t ToOffset, int64_t ToColumn) const;
    // The same a character at a time, for the UTF-8 view.
    TCell Utf8Walk(std::string_view Text, TCell From, int64_t ToOffset, int64_t ToColumn) const;
    // A place moved forward to a character boundary of the view.
    TPosition OnCharacter(TPosition Position) const;
    // The glyph a character of the UTF-8 view is drawn with.
    quint32 GlyphOf(char32_t Code) const;

    void UpdateFont();
    void UpdateScrollBars();
    int VisibleRows() const;
    int VisibleColumns() const;
    TPosition PositionAt(QPoint Point) const;
    void MoveCursorTo(TPosition Position);
    void SelectWordAt(TPosition Position);
    void AutoScroll();

    // Every change of Anchor and Cursor goes through here: repaint, the
    // caret shown again, and the screen reader told.
    void SetSelection(TPosition NewAnchor, TPosition NewCursor);
    // Hands the selection to the X11 primary selection, after a user's
    // selecting gesture.
    void OfferPrimarySelection();
    // Keyboard moves.
    TPosition LineMove(int64_t Lines);
    TPosition CharMove(int Direction) const;
    TPosition WordMove(int Direction) const;
    void RestartBlink();
    void LayoutFindBar();
    void AnnounceText(const QString& OldHead);
    QString AccessibleHead() const;

    std::string OwnBytes;
    // The text: a view of OwnBytes, or of bytes that Owner keeps alive.
    std::string_view Bytes;
    std::shared_ptr<const void> Owner;
    // Start of every line; 32-bit offsets while the text allows them.
    std::vector<uint32_t> Starts32;
    std::vector<std::size_t> Starts64;
    bool WideOffsets = false;
    // For lines longer than kCheckpointStep that hold a tab: the column at
    // every kCheckpointStep-th byte, so that no walk is longer than that.
    static constexpr std::size_t kCheckpointStep = 4096;
    std::map<int64_t, std::vector<int64_t>> Checkpoints;
    int64_t WidestColumns = 0;

    bool Utf8View = false;
    // In the UTF-8 view, for lines longer than kCheckpointStep that hold
    // other bytes than ASCII: the cell at the first character boundary at or
    // after every kCheckpointStep-th byte. Lines of ASCII only use the
    // Latin-1 index, which reads them the same.
    std::map<int64_t, std::vector<TCell>> Utf8Checkpoints;
    // Character offsets of the whole text in the UTF-8 view, counted when
    // first asked for.
    const TUtf8Index& Characters() const;
    mutable TUtf8Index CharIndex;
    mutable bool CharIndexBuilt = false;
    mutable std::unordered_map<char32_t, quint32> GlyphCache;
    std::vector<QPointer<QAction>> ContextActions;

    TPosition Anchor, Cursor;
    // The column an Up or Down keeps to across shorter lines; -1 when the
    // last move was not vertical.
    int64_t GoalColumn = -1;
    // Counts the texts the pane has had, so that a primary selection
    // offered earlier knows when its text is gone.
    uint64_t Generation = 0;
    QBasicTimer BlinkTimer;
    bool CaretOn = true;
    TFindBar* Bar = nullptr;
    bool Dragging = false;
    QPoint LastDragPoint;
    QBasicTimer DragTimer;

    QFont DrawFont;
    QRawFont Raw;
    // The character and the glyph each byte is drawn as.
    std::array<QChar, 256> Shown{};
    std::array<quint32, 256> Glyphs{};
    qreal CellWidth = 8;
    int CellHeight = 16;
    qreal Ascent = 12;
};
