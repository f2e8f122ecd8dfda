#include "app/widgets/TextPaneAccessible.h"

#include "app/widgets/TextPane.h"

#include <QAccessibleWidget>
#include <QScrollBar>

#include <algorithm>
#include <climits>

namespace {

int ToInt(int64_t Value) {
    return static_cast<int>(std::clamp<int64_t>(Value, INT_MIN, INT_MAX));
}

class TTextPaneAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TTextPaneAccessible(TTextPane* Pane)
        : QAccessibleWidget(Pane, QAccessible::EditableText) {}

    TTextPane* Pane() const { return static_cast<TTextPane*>(widget()); }
    const TTextDocument& Doc() const { return Pane()->Document(); }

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

    // The name and the description (its tooltip) come from the widget; its
    // value would be the whole text, which a reader takes by range instead.
    QString text(QAccessible::Text Kind) const override {
        if (Kind == QAccessible::Value) return QString();
        return QAccessibleWidget::text(Kind);
    }

    // The children are the find bar and the scroll bars; the viewport is
    // the pane's own surface, not a child of its own.
    int childCount() const override { return static_cast<int>(Children().size()); }
    QAccessibleInterface* child(int Index) const override {
        const QList<QWidget*> List = Children();
        if (Index < 0 || Index >= List.size()) return nullptr;
        return QAccessible::queryAccessibleInterface(List[Index]);
    }
    int indexOfChild(const QAccessibleInterface* Child) const override {
        if (!Child) return -1;
        return static_cast<int>(Children().indexOf(qobject_cast<QWidget*>(Child->object())));
    }
    QAccessibleInterface* childAt(int X, int Y) const override {
        for (QWidget* W : Children()) {
            if (!W->isVisible()) continue;
            const QRect Area(W->mapToGlobal(QPoint(0, 0)), W->size());
            if (Area.contains(X, Y)) return QAccessible::queryAccessibleInterface(W);
        }
        return nullptr;
    }

    // --- QAccessibleTextInterface
    // Offsets here count characters of the pane's view; the pane's own
    // offsets count bytes. ToChar and ToByte convert.

    int characterCount() const override { return ToInt(Doc().CharacterCount()); }

    QString text(int StartOffset, int EndOffset) const override {
        if (EndOffset < 0 || EndOffset > characterCount()) EndOffset = characterCount();
        StartOffset = std::clamp(StartOffset, 0, EndOffset);
        return Doc().AccessibleText(ToByte(StartOffset), ToByte(EndOffset));
    }

    int cursorPosition() const override {
        return ToChar(Pane()->OffsetOf(Pane()->CursorPosition()));
    }
    void setCursorPosition(int Position) override {
        Pane()->SetCursorPosition(Pane()->PositionOf(ToByte(Position)));
    }

    int selectionCount() const override { return Pane()->HasSelection() ? 1 : 0; }
    void selection(int Index, int* StartOffset, int* EndOffset) const override {
        *StartOffset = *EndOffset = 0;
        if (Index != 0 || !Pane()->HasSelection()) return;
        *StartOffset = ToChar(Pane()->OffsetOf(Pane()->SelectionStart()));
        *EndOffset = ToChar(Pane()->OffsetOf(Pane()->SelectionEnd()));
    }
    // The pane has one selection; adding one replaces it.
    void addSelection(int StartOffset, int EndOffset) override {
        setSelection(0, StartOffset, EndOffset);
    }
    void removeSelection(int Index) override {
        if (Index != 0) return;
        const TTextPane::TPosition Caret = Pane()->CursorPosition();
        Pane()->Select(Caret, Caret);
    }
    void setSelection(int Index, int StartOffset, int EndOffset) override {
        if (Index != 0) return;
        Pane()->Select(Pane()->PositionOf(ToByte(StartOffset)),
                       Pane()->PositionOf(ToByte(EndOffset)));
    }

    QString textAtOffset(int Offset, QAccessible::TextBoundaryType Boundary, int* StartOffset,
                         int* EndOffset) const override {
        const auto [From, To] = UnitAt(ByteAt(Offset), Boundary);
        return Unit(From, To, StartOffset, EndOffset);
    }
    QString textBeforeOffset(int Offset, QAccessible::TextBoundaryType Boundary, int* StartOffset,
                             int* EndOffset) const override {
        const int64_t Start = UnitAt(ByteAt(Offset), Boundary).first;
        if (Start <= 0) return Unit(-1, -1, StartOffset, EndOffset);
        const auto [From, To] = UnitAt(Doc().PreviousCharacter(Start), Boundary);
        return Unit(From, To, StartOffset, EndOffset);
    }
    QString textAfterOffset(int Offset, QAccessible::TextBoundaryType Boundary, int* StartOffset,
                            int* EndOffset) const override {
        const int64_t End = UnitAt(ByteAt(Offset), Boundary).second;
        if (End >= Doc().Size()) return Unit(-1, -1, StartOffset, EndOffset);
        const auto [From, To] = UnitAt(End, Boundary);
        return Unit(From, To, StartOffset, EndOffset);
    }

    QRect characterRect(int Offset) const override {
        const QRectF Cell = Pane()->CellRect(Pane()->PositionOf(ToByte(Offset)));
        const QRect Local = Cell.toAlignedRect();
        return QRect(Pane()->viewport()->mapToGlobal(Local.topLeft()), Local.size());
    }
    int offsetAtPoint(const QPoint& Point) const override {
        const int64_t At = Pane()->OffsetAt(Pane()->viewport()->mapFromGlobal(Point));
        return At < 0 ? -1 : ToChar(At);
    }
    void scrollToSubstring(int StartIndex, int EndIndex) override {
        Pane()->EnsureVisible(Pane()->PositionOf(ToByte(EndIndex)));
        Pane()->EnsureVisible(Pane()->PositionOf(ToByte(StartIndex)));
    }
    // One run of plain text: no attributes anywhere.
    QString attributes(int /*Offset*/, int* StartOffset, int* EndOffset) const override {
        *StartOffset = 0;
        *EndOffset = characterCount();
        return QString();
    }

private:
    QList<QWidget*> Children() const {
        QList<QWidget*> List;
        for (QObject* Object : widget()->children()) {
            auto* W = qobject_cast<QWidget*>(Object);
            if (W && !W->isWindow() && W != Pane()->viewport()) List.append(W);
        }
        return List;
    }

    int ToChar(int64_t Byte) const { return ToInt(Doc().CharacterOfOffset(Byte)); }
    int64_t ToByte(int Char) const { return Doc().OffsetOfCharacter(Char); }
    // The byte offset a character offset names; -2 names the caret.
    int64_t ByteAt(int Offset) const {
        if (Offset == -2) return Pane()->OffsetOf(Pane()->CursorPosition());
        return ToByte(Offset);
    }

    // A unit given in byte offsets, handed out in characters.
    QString Unit(int64_t From, int64_t To, int* StartOffset, int* EndOffset) const {
        if (From < 0) {
            *StartOffset = *EndOffset = -1;
            return QString();
        }
        *StartOffset = ToChar(From);
        *EndOffset = ToChar(To);
        return Doc().AccessibleText(From, To);
    }

    // The unit of text that holds the character at byte offset At: [first,
    // last), in bytes. A line (and a sentence or paragraph, which a protocol
    // response does not mark) runs to the start of the next line, its line
    // end included.
    std::pair<int64_t, int64_t> UnitAt(int64_t At, QAccessible::TextBoundaryType Boundary) const {
        const TTextDocument& P = Doc();
        const int64_t Size = P.Size();
        At = std::clamp<int64_t>(At, 0, Size);
        switch (Boundary) {
        case QAccessible::CharBoundary:
            return {At, P.NextCharacter(At)};
        case QAccessible::WordBoundary: {
            if (Size == 0) return {0, 0};
            // At the very end: the last unit.
            if (At == Size) At = P.PreviousCharacter(At);
            const TTextPosition Place = P.PositionOf(At);
            const int64_t LineStart = At - Place.Offset;
            const std::string_view Line = P.Line(Place.Line);
            const int64_t LineLength = SizeOf(Line);
            // In a line end: the line end, one or two bytes.
            if (Place.Offset >= LineLength) {
                const int64_t EndStart = LineStart + LineLength;
                const int64_t NextStart =
                    Place.Line + 1 < P.LineCount() ? P.OffsetOf({Place.Line + 1, 0}) : Size;
                return {EndStart, NextStart};
            }
            // Words, the runs between them and line ends are the three
            // kinds of unit a word boundary separates.
            const auto Class = [&Line, &P](int64_t I) {
                const unsigned char Byte = ::ByteAt(Line, I);
                return Byte == '\n' || Byte == '\r' ? 2 : P.WordByte(Byte) ? 0 : 1;
            };
            const int Kind = Class(Place.Offset);
            int64_t Begin = Place.Offset, End = Place.Offset + 1;
            while (Begin > 0 && Class(Begin - 1) == Kind)
                --Begin;
            while (End < LineLength && Class(End) == Kind)
                ++End;
            return {LineStart + Begin, LineStart + End};
        }
        case QAccessible::NoBoundary:
            return {0, Size};
        case QAccessible::SentenceBoundary:
        case QAccessible::ParagraphBoundary:
        case QAccessible::LineBoundary:
        default: {
            const TTextPosition Place = P.PositionOf(At);
            // At the very end, after a final line end: that empty last line.
            const int64_t Start = P.OffsetOf({Place.Line, 0});
            const int64_t Next =
                Place.Line + 1 < P.LineCount() ? P.OffsetOf({Place.Line + 1, 0}) : Size;
            return {Start, Next};
        }
        }
    }
};

QAccessibleInterface* Factory(const QString& ClassName, QObject* Object) {
    if (ClassName == QLatin1String("TTextPane") && Object && Object->isWidgetType())
        return new TTextPaneAccessible(static_cast<TTextPane*>(Object));
    return nullptr;
}

} // namespace

void InstallTextPaneAccessibility() {
    static const bool Installed = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    (void)Installed;
}
