#pragma once
// A read-only text view over bytes: a document (TTextDocument: the bytes,
// their lines, and the view that reads them as characters and columns)
// drawn on a grid of fixed-pitch cells, with a caret and keyboard
// selection, a find bar, and the accessible text for screen readers
// (TextPaneAccessible), every query answered from the document's index.
// Painting draws only the visible lines and, of a long line, only the
// visible columns, so a body of tens of megabytes scrolls without a pause;
// it colours them by the text's language when one is set (SetSyntax).
//
// Every column is one advance of the pane's font wide, so a place on a line
// of any length is found by arithmetic instead of by measuring the text
// before it. Raw protocol text reads well that way too.
#include "app/text/SyntaxColours.h"
#include "app/text/TextDocument.h"
#include "app/widgets/PaneFont.h"
#include "app/widgets/SyntaxPalette.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QPointer>
#include <QRectF>
#include <QSize>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QAction;
class QMimeData;
class TFindBar;

class TTextPane : public QAbstractScrollArea {
    Q_OBJECT
public:
    using TPosition = TTextPosition;

    // Room between the frame and the first line and column, in pixels.
    static constexpr int kMargin = 4;

    explicit TTextPane(QWidget* Parent = nullptr);
    ~TTextPane() override;

    // What the pane shows, for those that read it (find, the accessible
    // text); it changes only through the pane.
    const TTextDocument& Document() const { return Doc; }

    void SetText(std::string Bytes);
    void SetText(std::string_view Bytes) { SetText(std::string(Bytes)); }
    void SetText(const char* Text) { SetText(std::string_view(Text)); }
    // Shows bytes where they live instead of copying them (a response body
    // of hundreds of megabytes is then held once). The pane keeps Owner, which
    // must keep Bytes alive and unchanged, until the next SetText or Clear.
    void SetText(std::shared_ptr<const void> Owner, std::string_view Bytes);
    void Clear();
    // Adds bytes at the end of the text, held in the pane's own copy: the
    // caret, the selection and the scrolled place stay where they are, and
    // a screen reader is told what was inserted.
    void AppendText(std::string_view More);
    // SetText for bytes that continue the text shown (a body that has come
    // whole after its start was appended): the caret, the selection and the
    // scrolled place stay where they are instead of going back to the start.
    void SetTextKeepingPlace(std::shared_ptr<const void> Owner, std::string_view Bytes);
    std::string_view Text() const { return Doc.Text(); }
    int64_t Size() const { return Doc.Size(); }
    std::size_t OwnBytesCapacity() const { return Doc.OwnBytesCapacity(); }
    int64_t LineCount() const { return Doc.LineCount(); }
    std::string_view Line(int64_t Index) const { return Doc.Line(Index); }
    int64_t MaxColumns() const { return Doc.MaxColumns(); }
    int64_t OffsetOf(TPosition Position) const { return Doc.OffsetOf(Position); }
    TPosition PositionOf(int64_t Offset) const { return Doc.PositionOf(Offset); }

    // How the bytes are read (the Latin-1 view unless set). The bytes stay
    // exactly as they were set; columns, the caret, selection, copy, find
    // and the accessible text follow the view.
    void SetDecoder(std::unique_ptr<TTextDecoder> Decoder);
    // The UTF-8 view on or off, as the context menu's "Show as UTF-8" does.
    void SetUtf8(bool On);
    bool IsUtf8() const;

    // The language the text is coloured in: JSON's keys, strings, numbers
    // and literals, or the tags, attributes, comments and entities of XML
    // and HTML, each in a colour from the pane's palette (SyntaxPalette).
    // None, the default, draws all of it in the palette's Text colour.
    // Colours change nothing else: the text, its columns, the selection,
    // find and the accessible text are the same either way.
    void SetSyntax(TSyntaxLanguage Language);
    TSyntaxLanguage Syntax() const { return Colours.Language(); }
    // The role the character at a place is drawn in once its line's
    // colours are known (a line end, and a long line past its coloured
    // part, are Plain), and a role's colour in the pane's palette. Selected
    // text is drawn in HighlightedText whatever its role.
    TSyntaxRole CellRole(TPosition Position) const { return Colours.RoleAt(Position); }
    QColor RoleColour(TSyntaxRole Role) const;
    // Whether the lines in view wait for the pass forward that gives their
    // colours (after a jump far into a large document); they are drawn
    // plain until it gets there, a step per turn of the event loop.
    bool ColoursPending() const { return ColourTimer.isActive(); }

    // The caret's rectangle (Qt::ImCursorRectangle), in the pane's
    // coordinates, so that a menu opened from the keyboard appears there.
    QVariant inputMethodQuery(Qt::InputMethodQuery Query) const override;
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
    std::string SelectedBytes() const { return Doc.BytesBetween(SelectionStart(), SelectionEnd()); }
    // Puts the selected text on the clipboard as the view reads it.
    void Copy();
    // What the selection offers as the X11 primary selection (middle-click
    // paste elsewhere): the selected stretch, made into text only when
    // another program asks, and empty once the pane has a new text.
    QMimeData* CreateSelectionData() const;
    // Changes with every new text or view.
    uint64_t TextRevision() const { return Generation; }

    // The cell of the character at a place, in viewport pixels; a line end
    // has the one cell after its line.
    QRectF CellRect(TPosition Position) const;
    // The place of the character drawn under a viewport point, or -1 off
    // the text.
    int64_t OffsetAt(QPoint Point) const;

    // Finds Needle (bytes) after the selection, or before it when Backward,
    // going round past the end; a match is selected and scrolled into view.
    // Without CaseSensitive the letters of Latin-1 match either case.
    enum class TFindResult { Found, Wrapped, NotFound };
    TFindResult Find(std::string_view Needle, bool CaseSensitive, bool Backward);
    // Opens the find bar with the focus in its text (Ctrl+F), and searches
    // again for its text (F3, Shift+F3 when Backward), the bar saying which
    // match is selected of how many.
    void ShowFindBar();
    void FindAgain(bool Backward);
    TFindBar* FindBar() const { return Bar; }
    // How many matches the find bar counts before it says "more than":
    // TMatchList::kCap unless set lower, as tests do.
    void SetMatchCountCap(int64_t Cap);

    // A command of the pane's owner, added at the end of the context menu.
    void AddContextAction(QAction* Action);

    // The grid the text is drawn on: a column is ColumnWidth() pixels wide,
    // a line LineHeight() pixels high, both starting kMargin pixels into the
    // viewport; the scroll bars count lines and columns.
    qreal ColumnWidth() const { return Glyphs.ColumnWidth(); }
    int LineHeight() const { return Glyphs.LineHeight(); }
    // The font the text is drawn in.
    const QFont& TextFont() const { return Glyphs.Font(); }
    // The fonts and glyphs the characters are drawn with.
    const TPaneFont& PaneFont() const { return Glyphs; }
    // The glyph the character at a place is drawn with (a line end's is
    // the first font's glyph 0: nothing is drawn there).
    TPaneGlyph CellGlyph(TPosition Position) const;
    // Where fonts are found for the characters the pane's own font lacks:
    // where Qt's text layout finds them, unless set.
    void SetFallback(TPaneFont::TFallback Fallback);

signals:
    // The UTF-8 view was switched on or off, by a call or the context menu.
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
    // After a new text: the caret and the view back at the start, and the
    // screen reader told, OldHead being the start of the text replaced.
    void ResetView(const QString& OldHead);
    // After the text grew from OldSize bytes: the caret and the selection
    // moved onto characters of the text as it is now, the scroll bars
    // fitted, and the screen reader told of the bytes after OldSize.
    void KeepView(int64_t OldSize, int64_t OldCharacters);
    void UpdateFont();
    void UpdateScrollBars();
    int VisibleRows() const;
    int VisibleColumns() const;
    // The viewport's x of a column.
    double ColumnX(int64_t Column) const;
    // The caret's line cell in the pane's coordinates, kept inside the
    // viewport when the caret is scrolled out of view.
    QRect CaretRect() const;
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
    // Selects a match of Length bytes and scrolls it into view.
    TFindResult SelectMatch(TTextDocument::TMatch Match, int64_t Length);
    void LayoutFindBar();
    // While the find bar shows, the pane's smallest size leaves room for all
    // of the bar at its narrowest, and a line of text; the pane's own
    // smallest size comes back when the bar closes.
    void KeepRoomForFindBar();
    // Both, after the bar has been shown, hidden or given other room.
    void ArrangeFindBar();
    void AnnounceText(const QString& OldHead);
    QString AccessibleHead() const;

    TTextDocument Doc;
    // What the document's bytes are in its language, worked out as lines
    // are drawn or asked about.
    mutable TSyntaxColours Colours{Doc};
    // Goes on with the colours' pass forward after a paint that could not
    // wait for it (a jump far into a large document), a step at a time.
    QBasicTimer ColourTimer;
    // The role colours of the palette and colour group of PaletteKey.
    mutable TSyntaxPalette RolePalette;
    mutable std::pair<qint64, QPalette::ColorGroup> PaletteKey{-1, QPalette::Active};
    TPaneFont Glyphs;
    std::vector<QPointer<QAction>> ContextActions;

    TPosition Anchor, Cursor;
    // The column an Up or Down keeps to across shorter lines; -1 when the
    // last move was not vertical.
    int64_t GoalColumn = -1;
    // Counts the texts and views the pane has had, so that a primary
    // selection offered earlier knows when its text is gone.
    uint64_t Generation = 0;
    QBasicTimer BlinkTimer;
    bool CaretOn = true;
    TFindBar* Bar = nullptr;
    // The smallest size the pane had before the find bar opened.
    std::optional<QSize> OwnMinimum;
    bool Dragging = false;
    QPoint LastDragPoint;
    QBasicTimer DragTimer;
};
