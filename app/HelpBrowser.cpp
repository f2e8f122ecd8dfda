/*
 * Presents the help page to screen readers and moves the focus between its links. Factory gives Qt
 * a document interface for a THelpBrowser, and that interface has one child per entry of Links().
 * The link list and the children are caches tied to Pages, a count raised whenever the document's
 * contents change: both are rebuilt on the next request after a change, and a child made for an
 * older count reports itself invalid. Actions on a child go back to FocusLink and FollowLink. The
 * current link is not stored anywhere; it is the one whose text is exactly the browser's
 * selection.
 */
#include "app/HelpBrowser.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextLayout>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// One link of the page, for screen readers. It stands for the link of its
// index on the page it was made for, and is invalid once the page changes.
class THelpLinkAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    THelpLinkAccessible(THelpBrowser* Page, int LinkIndex)
        : Browser(Page), Index(LinkIndex), Key(Page->PageKey()) {}

    // A screen reader may hold this interface after the page or the browser has gone. The QPointer
    // turns null with the browser, and the key is compared before the index, because an index from
    // an old page could name a different link on the new one.
    bool isValid() const override {
        return Browser && Browser->PageKey() == Key && Index < Browser->Links().size();
    }
    // No QObject stands behind a link, so window() and parent() are what tie it to the widget
    // tree.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return Browser ? Browser->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override {
        return Browser ? QAccessible::queryAccessibleInterface(Browser.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text Kind) const override {
        if (!isValid() || Kind != QAccessible::Name) return QString();
        return Link().Text;
    }
    void setText(QAccessible::Text, const QString&) override {}
    QAccessible::Role role() const override { return QAccessible::Link; }

    QAccessible::State state() const override {
        QAccessible::State State;
        if (!isValid()) {
            State.invalid = true;
            return State;
        }
        State.focusable = true;
        State.linked = true;
        // Keyboard focus stays with the browser widget; a link counts as focused when the browser
        // has the focus and the selection covers exactly that link.
        State.focused = Browser->hasFocus() && Browser->SelectedLink() == Index;
        const QRect View(Browser->viewport()->mapToGlobal(QPoint(0, 0)),
                         Browser->viewport()->size());
        if (!View.intersects(rect())) State.offscreen = true;
        return State;
    }

    // The union of its characters' places on the screen.
    QRect rect() const override {
        if (!isValid()) return QRect();
        QRect Area;
        QTextCursor At(Browser->document());
        const TLinkRange Range = Link();
        // End is included because cursorRect gives only a thin caret: the caret after the last
        // character supplies the right edge. A link at 10 to 14 visits 10, 11, 12, 13 and 14. A
        // link wrapped over two lines gets one rectangle spanning both.
        for (int Position = Range.Start; Position <= Range.End; ++Position) {
            At.setPosition(Position);
            Area |= Browser->cursorRect(At);
        }
        return QRect(Browser->viewport()->mapToGlobal(Area.topLeft()), Area.size());
    }

    // Qt asks here for the action interface; without this cast the actions below would not be
    // found.
    void* interface_cast(QAccessible::InterfaceType Type) override {
        if (Type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    QStringList actionNames() const override { return {pressAction(), setFocusAction()}; }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void doAction(const QString& Name) override {
        if (!isValid()) return;
        // Following a link can load another page and so make this interface invalid; after the
        // call only Name is looked at.
        if (Name == pressAction()) Browser->FollowLink(Index);
        if (Name == setFocusAction()) Browser->FocusLink(Index);
    }

private:
    using TLinkRange = THelpBrowser::TLink;
    // Call only when isValid() holds, as the index is not checked here. The reference points into
    // the browser's cached list and lasts until that list is rebuilt.
    const TLinkRange& Link() const { return Browser->Links()[Index]; }

    QPointer<THelpBrowser> Browser;
    int Index;
    quint64 Key;
};

// Characters of the document as a reader takes them: a paragraph or line
// break is a line end, a no-break space a space; one for one, so offsets are
// the document's positions.
QString Readable(QString Text) {
    for (QChar& C : Text) {
        switch (C.unicode()) {
        case QChar::ParagraphSeparator:
        case QChar::LineSeparator:
        case 0xfdd0: // a table or frame starts
        case 0xfdd1: // it ends
            C = QLatin1Char('\n');
            break;
        case QChar::Nbsp:
            C = QLatin1Char(' ');
            break;
        default:
            break;
        }
    }
    return Text;
}

// The page: a read-only document with a text interface; its children are
// the page's links.
class THelpBrowserAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit THelpBrowserAccessible(THelpBrowser* Browser)
        : QAccessibleWidget(Browser, QAccessible::Document) {}
    // The children are registered with Qt rather than owned through a parent, so they have to be
    // deleted by hand.
    ~THelpBrowserAccessible() override { Forget(); }

    THelpBrowser* Browser() const { return static_cast<THelpBrowser*>(widget()); }
    QTextDocument* Doc() const { return Browser()->document(); }

    void* interface_cast(QAccessible::InterfaceType Type) override {
        if (Type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(Type);
    }

    QAccessible::State state() const override {
        QAccessible::State State = QAccessibleWidget::state();
        State.readOnly = true;
        State.multiLine = true;
        State.selectableText = true;
        State.editable = false;
        return State;
    }

    // Named by the page's title; its text is read through the text interface.
    QString text(QAccessible::Text Kind) const override {
        if (Kind == QAccessible::Value) return QString();
        if (Kind == QAccessible::Name) {
            // A name set on the widget itself wins over the window title.
            const QString Own = QAccessibleWidget::text(Kind);
            if (!Own.isEmpty()) return Own;
            return Browser()->window()->windowTitle();
        }
        return QAccessibleWidget::text(Kind);
    }

    // Even asking for the count goes through Ids(), so the first query after a page change
    // replaces the children.
    int childCount() const override { return static_cast<int>(Ids().size()); }
    QAccessibleInterface* child(int Index) const override {
        const std::vector<QAccessible::Id>& All = Ids();
        if (Index < 0 || Index >= static_cast<int>(All.size())) return nullptr;
        return QAccessible::accessibleInterface(All[static_cast<std::size_t>(Index)]);
    }
    int indexOfChild(const QAccessibleInterface* Child) const override {
        const std::vector<QAccessible::Id>& All = Ids();
        for (std::size_t I = 0; I < All.size(); ++I)
            if (QAccessible::accessibleInterface(All[I]) == Child) return static_cast<int>(I);
        return -1;
    }
    QAccessibleInterface* childAt(int X, int Y) const override {
        // Rectangles are in screen coordinates, as X and Y are. Where those of wrapped links
        // overlap, the earlier link on the page is returned.
        for (int I = 0; I < childCount(); ++I) {
            QAccessibleInterface* Link = child(I);
            if (Link && Link->rect().contains(X, Y)) return Link;
        }
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        if (!Browser()->hasFocus()) return nullptr;
        const int Selected = Browser()->SelectedLink();
        // Child indexes equal link indexes, so the selected link's number can be used as it is.
        return Selected >= 0 ? child(Selected) : nullptr;
    }

    // --- QAccessibleTextInterface, in the document's positions.

    int characterCount() const override { return std::max(0, Doc()->characterCount() - 1); }

    QString text(int StartOffset, int EndOffset) const override {
        const int Count = characterCount();
        // A negative or too large end means the end of the text: on a text of 10 characters, (3,
        // -1) reads 3 to 10. A start beyond the end is pulled back to it and gives an empty
        // string.
        if (EndOffset < 0 || EndOffset > Count) EndOffset = Count;
        StartOffset = std::clamp(StartOffset, 0, EndOffset);
        // The raw text has one character per document position, so offsets index it directly;
        // Readable keeps that length.
        return Readable(Doc()->toRawText().mid(StartOffset, EndOffset - StartOffset));
    }

    int cursorPosition() const override { return Browser()->textCursor().position(); }
    // Start and end alike leave a bare caret, which also drops any link selection.
    void setCursorPosition(int Position) override { Select(Position, Position); }

    int selectionCount() const override { return Browser()->textCursor().hasSelection() ? 1 : 0; }
    void selection(int Index, int* StartOffset, int* EndOffset) const override {
        *StartOffset = *EndOffset = 0;
        const QTextCursor Cursor = Browser()->textCursor();
        if (Index != 0 || !Cursor.hasSelection()) return;
        *StartOffset = Cursor.selectionStart();
        *EndOffset = Cursor.selectionEnd();
    }
    // A text cursor holds one selection, so adding one replaces what was selected.
    void addSelection(int StartOffset, int EndOffset) override { Select(StartOffset, EndOffset); }
    void removeSelection(int Index) override {
        if (Index == 0) Select(cursorPosition(), cursorPosition());
    }
    void setSelection(int Index, int StartOffset, int EndOffset) override {
        if (Index == 0) Select(StartOffset, EndOffset);
    }

    QString textAtOffset(int Offset, QAccessible::TextBoundaryType Boundary, int* StartOffset,
                         int* EndOffset) const override {
        const auto [From, To] = UnitAt(At(Offset), Boundary);
        return Unit(From, To, StartOffset, EndOffset);
    }
    QString textBeforeOffset(int Offset, QAccessible::TextBoundaryType Boundary, int* StartOffset,
                             int* EndOffset) const override {
        const int Start = UnitAt(At(Offset), Boundary).first;
        // The current unit starts the text, so there is none before it; -1 for both offsets and an
        // empty string say so.
        if (Start <= 0) return Unit(-1, -1, StartOffset, EndOffset);
        // The character just before the current unit belongs to the previous one. In "one two",
        // offset 5 lies in the word at 4 to 7, so position 3 is looked up and the space, a unit of
        // its own, is returned.
        const auto [From, To] = UnitAt(Start - 1, Boundary);
        return Unit(From, To, StartOffset, EndOffset);
    }
    QString textAfterOffset(int Offset, QAccessible::TextBoundaryType Boundary, int* StartOffset,
                            int* EndOffset) const override {
        // Units are half-open, so the end of this one is already the first position of the next.
        const int End = UnitAt(At(Offset), Boundary).second;
        if (End >= characterCount()) return Unit(-1, -1, StartOffset, EndOffset);
        const auto [From, To] = UnitAt(End, Boundary);
        return Unit(From, To, StartOffset, EndOffset);
    }

    QRect characterRect(int Offset) const override {
        const QRect Local = ViewRect(Offset);
        return QRect(Browser()->viewport()->mapToGlobal(Local.topLeft()), Local.size());
    }
    int offsetAtPoint(const QPoint& Point) const override {
        const QPoint Local = Browser()->viewport()->mapFromGlobal(Point);
        // Without this test a point outside the viewport would still get a position, since
        // cursorForPosition returns the nearest one.
        if (!Browser()->viewport()->rect().contains(Local)) return -1;
        return Browser()->cursorForPosition(Local).position();
    }
    void scrollToSubstring(int StartIndex, int EndIndex) override {
        const QRect Area = ViewRect(StartIndex) | ViewRect(EndIndex);
        QScrollBar* Bar = Browser()->verticalScrollBar();
        // Area is relative to the viewport, so adding its top to the scroll value brings the start
        // of the text to the upper edge: at 200 with a top of 350 the bar goes to 550, and with a
        // top of -50 to 150. Text already in view does not move.
        if (Area.top() < 0 || Area.bottom() > Browser()->viewport()->height())
            Bar->setValue(Bar->value() + Area.top());
    }
    // No formatting is reported: the whole text counts as one run without attributes.
    QString attributes(int /*Offset*/, int* StartOffset, int* EndOffset) const override {
        *StartOffset = 0;
        *EndOffset = characterCount();
        return QString();
    }

private:
    // The link children of the page shown now; those of an older page are
    // let go.
    const std::vector<QAccessible::Id>& Ids() const {
        // Building on demand keeps the cost away from page loads nobody inspects. The loop
        // registers children in link order, which child(), focusChild() and SelectionMoved() rely
        // on to pair an index with a link.
        if (Key != Browser()->PageKey()) {
            Forget();
            Key = Browser()->PageKey();
            for (int I = 0; I < Browser()->Links().size(); ++I)
                LinkIds.push_back(QAccessible::registerAccessibleInterface(
                    new THelpLinkAccessible(Browser(), I)));
        }
        return LinkIds;
    }
    // Deletes the interfaces as well as their ids, so pointers handed out earlier by child() must
    // not be used afterwards.
    void Forget() const {
        for (QAccessible::Id Id : LinkIds)
            QAccessible::deleteAccessibleInterface(Id);
        LinkIds.clear();
    }

    void Select(int Start, int End) {
        const int Count = characterCount();
        QTextCursor Cursor(Doc());
        // The first position is the anchor and the second carries the caret, so an End before
        // Start selects backwards and leaves the caret at End.
        Cursor.setPosition(std::clamp(Start, 0, Count));
        Cursor.setPosition(std::clamp(End, 0, Count), QTextCursor::KeepAnchor);
        Browser()->setTextCursor(Cursor);
    }

    // -2 names the caret.
    int At(int Offset) const {
        if (Offset == -2) return cursorPosition();
        return std::clamp(Offset, 0, characterCount());
    }

    // Both offsets are written in either case; a negative From is the sign that no such unit
    // exists.
    QString Unit(int From, int To, int* StartOffset, int* EndOffset) const {
        *StartOffset = From;
        *EndOffset = To;
        if (From < 0) return QString();
        return text(From, To);
    }

    // The unit of text holding the character at Position: [first, last).
    // Words and sentences are found within their paragraph; a line is a
    // line as laid out, the last of a paragraph with its line end.
    std::pair<int, int> UnitAt(int Position, QAccessible::TextBoundaryType Boundary) const {
        const int Count = characterCount();
        if (Boundary == QAccessible::NoBoundary) return {0, Count};
        // At the very end of the text this is the empty range from Count to Count.
        if (Boundary == QAccessible::CharBoundary) return {Position, std::min(Position + 1, Count)};
        const QTextBlock Block = Doc()->findBlock(Position);
        if (!Block.isValid()) return {Count, Count};
        const int BlockStart = Block.position();
        // A block's length includes its separator, but characterCount() leaves out the final one,
        // hence the limit. In "one" and "two" as two paragraphs Count is 7; the second block
        // starts at 4 with length 4, and 8 is cut to 7.
        const int BlockEnd = std::min(BlockStart + Block.length(), Count);
        const int Inside = Position - BlockStart;
        if (Boundary == QAccessible::ParagraphBoundary) return {BlockStart, BlockEnd};
        const QString Text = Block.text();
        // A position on the separator lies just past the block's text and is looked up as the end
        // of the last line.
        const int InText = std::min(Inside, static_cast<int>(Text.size()));
        if (Boundary == QAccessible::LineBoundary) {
            // A line end belongs to the line it ends.
            const QTextLayout* Layout = Block.layout();
            const QTextLine Line = Layout ? Layout->lineForTextPosition(InText) : QTextLine();
            // A paragraph that has not been laid out has no lines and is treated as a single one.
            if (!Line.isValid()) return {BlockStart, BlockEnd};
            const int LineStart = BlockStart + Line.textStart();
            const int LineEnd = LineStart + Line.textLength();
            return {LineStart, Line.lineNumber() + 1 == Layout->lineCount() ? BlockEnd : LineEnd};
        }
        // A line end is a unit of its own for words and sentences.
        if (Inside >= Text.size()) return {BlockStart + static_cast<int>(Text.size()), BlockEnd};
        QTextBoundaryFinder Finder(Boundary == QAccessible::WordBoundary
                                       ? QTextBoundaryFinder::Word
                                       : QTextBoundaryFinder::Sentence,
                                   Text);
        Finder.setPosition(Inside);
        // Stepping back only when between boundaries keeps a position that already starts a unit.
        // In "Hello big world", 7 steps back to 6 and the word is 6 to 9; from 6 itself an
        // unconditional step would land on 5, the space.
        if (!Finder.isAtBoundary()) Finder.toPreviousBoundary();
        const int First = static_cast<int>(std::max<qsizetype>(Finder.position(), 0));
        Finder.setPosition(Inside);
        const qsizetype Next = Finder.toNextBoundary();
        // The finder returns -1 when no boundary follows; the unit then runs to the end of the
        // paragraph's text.
        const int Last = Next < 0 ? static_cast<int>(Text.size()) : static_cast<int>(Next);
        return {BlockStart + First, BlockStart + Last};
    }

    // A character's place in the viewport: from its caret place to the next
    // one on the same line.
    QRect ViewRect(int Offset) const {
        QTextCursor Cursor(Doc());
        Cursor.setPosition(At(Offset));
        const QRect Caret = Browser()->cursorRect(Cursor);
        Cursor.setPosition(std::min(At(Offset) + 1, characterCount()));
        const QRect Next = Browser()->cursorRect(Cursor);
        // With carets at 40 and 48 on one line the character is 8 wide. At a line's end the next
        // caret is on another line, and at the end of the text it is the same one, so the font's
        // average width is used instead.
        int Width = Next.top() == Caret.top() ? Next.left() - Caret.left() : 0;
        if (Width <= 0) Width = std::max(1, Browser()->fontMetrics().averageCharWidth());
        return {Caret.left(), Caret.top(), Width, Caret.height()};
    }

    // Both are mutable because const queries such as childCount() refill them.
    mutable std::vector<QAccessible::Id> LinkIds;
    // Starts at the largest value, so it differs from the page count until Ids() has run, unless
    // the count itself has got that far.
    mutable quint64 Key = ~quint64(0);
};

QAccessibleInterface* Factory(const QString& ClassName, QObject* Object) {
    // Returning null for other classes lets Qt go on to its other factories.
    if (ClassName == QLatin1String("THelpBrowser") && Object && Object->isWidgetType())
        return new THelpBrowserAccessible(static_cast<THelpBrowser*>(Object));
    return nullptr;
}

} // namespace

THelpBrowser::THelpBrowser(QWidget* Parent) : QTextBrowser(Parent) {
    // The initialiser of a local static runs once, so further browsers do not install the factory
    // again.
    static const bool Installed = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    (void)Installed;
    // The signal comes from the document the browser has now; the count, and with it the caches,
    // holds only while that stays its document. Edits and format changes count too, not only new
    // pages.
    connect(document(), &QTextDocument::contentsChanged, this, [this] { ++Pages; });
}

quint64 THelpBrowser::PageKey() const {
    return Pages;
}

const QList<THelpBrowser::TLink>& THelpBrowser::Links() const {
    // The key is kept as Pages + 1, so a key of zero matches no count short of wrap-round. Callers
    // get a reference to the cached list, which the next rebuild overwrites.
    if (CachedKey == Pages + 1) return CachedLinks;
    CachedLinks.clear();
    for (QTextBlock Block = document()->begin(); Block.isValid(); Block = Block.next()) {
        for (auto It = Block.begin(); !It.atEnd(); ++It) {
            const QTextFragment Part = It.fragment();
            if (!Part.isValid()) continue;
            const QTextCharFormat Format = Part.charFormat();
            const QString Href = Format.anchorHref();
            // An anchor without an address is only a place to jump to, not a link.
            if (!Format.isAnchor() || Href.isEmpty()) continue;
            // Fragments at 10 to 14 and 14 to 17 with the same address become one link, 10 to 17.
            // A link running over a paragraph break stays two, because the separator takes a
            // position between them.
            const int Start = Part.position(), End = Start + Part.length();
            // A link whose text changes format within it is one link.
            if (!CachedLinks.isEmpty() && CachedLinks.back().End == Start &&
                CachedLinks.back().Href == Href) {
                CachedLinks.back().End = End;
                CachedLinks.back().Text += Part.text();
            } else {
                CachedLinks.append({Start, End, Href, Part.text()});
            }
        }
    }
    // Spaces are tidied only after the parts are joined: trimming "the " before adding "page"
    // would give "thepage". From here on Text may be shorter than End - Start.
    for (TLink& Link : CachedLinks)
        Link.Text = Readable(Link.Text).simplified();
    CachedKey = Pages + 1;
    return CachedLinks;
}

int THelpBrowser::SelectedLink() const {
    const QTextCursor Cursor = textCursor();
    // A bare caret inside a link does not select it, nor does a selection of part of its text.
    if (!Cursor.hasSelection()) return -1;
    const QList<TLink>& All = Links();
    for (int I = 0; I < All.size(); ++I)
        if (All[I].Start == Cursor.selectionStart() && All[I].End == Cursor.selectionEnd())
            return I;
    return -1;
}

void THelpBrowser::FocusLink(int Index) {
    if (Index < 0 || Index >= Links().size()) return;
    // Copied, since the list behind Links() is refilled once the document changes.
    const TLink Link = Links()[Index];
    // Focus is taken first, because SelectionMoved() reports nothing while the browser lacks it.
    setFocus(Qt::OtherFocusReason);
    QTextCursor Cursor(document());
    Cursor.setPosition(Link.Start);
    Cursor.setPosition(Link.End, QTextCursor::KeepAnchor);
    setTextCursor(Cursor);
    ensureCursorVisible();
    SelectionMoved();
}

void THelpBrowser::FollowLink(int Index) {
    if (Index < 0 || Index >= Links().size()) return;
    // The address is copied before the focus moves and is sent as the page wrote it; resolving a
    // relative one is left to whoever handles the signal.
    const QString Href = Links()[Index].Href;
    FocusLink(Index);
    emit anchorClicked(QUrl(Href));
}

// Tab and Shift+Tab select the next or previous link.
bool THelpBrowser::focusNextPrevChild(bool Next) {
    // The base class moves the selection first. When Tab goes past the last link the focus may
    // leave the browser, and then there is no link to announce.
    const bool Moved = QTextBrowser::focusNextPrevChild(Next);
    if (Moved && hasFocus()) SelectionMoved();
    return Moved;
}

// A link the keyboard moved to is where the focus is, for screen readers.
void THelpBrowser::SelectionMoved() {
    // With no assistive technology active, the search for the link and the building of the
    // children are skipped.
    if (!QAccessible::isActive() || !hasFocus()) return;
    const int Selected = SelectedLink();
    if (Selected < 0) return;
    QAccessibleInterface* Page = QAccessible::queryAccessibleInterface(this);
    QAccessibleInterface* Link = Page ? Page->child(Selected) : nullptr;
    if (!Link) return;
    // The event names the child and not the page, so the link is announced although the widget's
    // own focus has not changed.
    QAccessibleEvent Focus(Link, QAccessible::Focus);
    QAccessible::updateAccessibility(&Focus);
}
