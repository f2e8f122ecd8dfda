#pragma once
// The text a pane shows, without the pane: the bytes, their lines, and the
// view's reading of them as characters and columns. The pane paints it and
// moves its caret over it; find and the accessible text read it too.
//
// Loading only indexes the line starts, and a line's columns are counted
// when asked, from a checkpoint no more than kCheckpointStep bytes before,
// so a body of tens of megabytes, one line or many, loads at once and every
// place on it is found without walking the text before it.
//
// A character takes one column, an East Asian wide one two (see
// CharacterWidth.h), and a tab moves to the next multiple of kTabWidth
// columns. Offsets, lines and columns are int64_t throughout.
#include "app/text/CharacterIndex.h"
#include "app/text/CharacterWidth.h"
#include "app/text/LineIndex.h"
#include "app/text/MatchList.h"
#include "app/text/TextDecoder.h"

#include <QString>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// A place between two bytes of a line: Offset 0 is before its first byte,
// Offset == the line's length after its last.
struct TTextPosition {
    int64_t Line = 0;
    int64_t Offset = 0;
    friend auto operator<=>(const TTextPosition&, const TTextPosition&) = default;
};

// A byte offset into a line and the column its character starts at.
struct TTextCell {
    int64_t Offset;
    int64_t Column;
};

class TTextDocument {
public:
    static constexpr int64_t kTabWidth = 8;
    static constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();

    // An empty text in the Latin-1 view.
    TTextDocument();

    void SetText(std::string Bytes);
    // Reads bytes where they live instead of copying them. The document
    // keeps Owner, which must keep Bytes alive and unchanged, until the next
    // SetText.
    void SetText(std::shared_ptr<const void> Owner, std::string_view Bytes);
    // Adds bytes at the end of the text, which the document then holds in
    // its own copy: only the last line is indexed again, and what comes
    // after it. A line that grew keeps the widest count it had if that was
    // more (a character completed by the new bytes may take fewer columns
    // than its bytes did apart), until the next SetText.
    void Append(std::string_view More);
    // The bytes as they were set, line ends included.
    std::string_view Text() const { return Bytes; }
    int64_t Size() const { return SizeOf(Bytes); }
    // The memory held for the document's own copy of the text.
    std::size_t OwnBytesCapacity() const { return OwnBytes.capacity(); }

    // How the bytes are read; the bytes stay as they are.
    void SetDecoder(std::unique_ptr<TTextDecoder> NewDecoder);
    const TTextDecoder& Decoder() const { return *View; }

    int64_t LineCount() const { return Lines.Count(); }
    // The bytes of line Index without its line end; nothing off the text.
    std::string_view Line(int64_t Index) const;
    int64_t LineLength(int64_t Index) const { return SizeOf(Line(Index)); }
    // The widest line in columns.
    int64_t MaxColumns() const { return WidestColumns; }

    // Byte offsets: Offset N is the place before byte N of the text. A place
    // inside a line end (between CR and LF, or before either) is taken as
    // the end of its line.
    int64_t OffsetOf(TTextPosition Position) const;
    TTextPosition PositionOf(int64_t Offset) const;
    // The nearest place on the text.
    TTextPosition Clamp(TTextPosition Position) const;
    TTextPosition EndOfLine(int64_t Index) const { return {Index, LineLength(Index)}; }
    TTextPosition End() const { return EndOfLine(LineCount() - 1); }

    // The column of the character at a place, and the character whose
    // cells hold Column (or the line's end when Column lies beyond it).
    int64_t ColumnOf(TTextPosition Position) const;
    TTextCell CellAt(int64_t LineIndex, int64_t Column) const;
    // How many columns a character takes that starts at Column.
    static int64_t Width(int64_t Column, TTextChar Char) {
        if (Char.Code == U'\t') return kTabWidth - Column % kTabWidth;
        return Char.Code < 0x1100 ? 1 : CharacterColumns(Char.Code);
    }
    // Visit(cell, character, width) for each character of a line whose
    // cells start at or after the one that holds column From and before
    // column To: what painting draws.
    template <typename F>
    void VisitCells(int64_t LineIndex, int64_t From, int64_t To, F&& Visit) const;

    // Character boundaries of the view: the next and previous, over the
    // whole text and within a line, and a place moved forward onto one.
    int64_t NextCharacter(int64_t Offset) const;
    int64_t PreviousCharacter(int64_t Offset) const;
    TTextPosition NextInLine(TTextPosition Position) const;
    TTextPosition PreviousInLine(TTextPosition Position) const;
    TTextPosition OnCharacter(TTextPosition Position) const;
    // Character offsets as assistive tools count them, and the byte offsets
    // they stand for.
    int64_t CharacterCount() const;
    int64_t CharacterOfOffset(int64_t Offset) const;
    int64_t OffsetOfCharacter(int64_t Index) const;
    bool WordByte(unsigned char Byte) const { return View->WordByte(Byte); }

    // The bytes of a stretch, From before To, each line end within it as
    // "\n".
    std::string BytesBetween(TTextPosition From, TTextPosition To) const;
    // Bytes as the view reads them.
    QString ShownText(std::string_view Part) const { return View->ToText(Part); }
    // The text of [From, To) as assistive tools read it: the view's
    // characters, with the control characters other than tab, LF and CR
    // given as U+FFFD, as they are drawn (a NUL cannot cross D-Bus).
    QString AccessibleText(int64_t From, int64_t To) const;

    // The first match of Needle (bytes) from byte After on, or the last one
    // before byte Before when Backward, going round past the end. Without
    // CaseSensitive the letters of Latin-1 match either case.
    struct TMatch {
        int64_t Start = -1;
        bool Wrapped = false;
        // Which of all the matches it is, of how many (FindText's only).
        TMatchPlace Place;
    };
    TMatch Find(std::string_view Needle, bool CaseSensitive, bool Backward, int64_t After,
                int64_t Before) const;
    // The same for text as the view shows it: nothing is found of text
    // that no bytes of the view show. The matches are counted at the first
    // search for a text with a case, and kept until the text, the view or
    // what is searched for changes; among them a search is a look-up, so
    // only the bytes after the counted ones are searched again.
    TMatch FindText(const QString& Wanted, bool CaseSensitive, bool Backward, int64_t After,
                    int64_t Before, int64_t* Length) const;
    // How many matches FindText counts at most: TMatchList::kCap unless set
    // lower, as tests do to reach the cap on a small text.
    void SetCountCap(int64_t Cap);

private:
    static constexpr int64_t kCheckpointStep = 4096;

    // No visit: a walk that only counts.
    struct TNoVisit {
        void operator()(TTextCell, TTextChar, int64_t) const {}
    };

    void Reindex();
    // How many bytes from At on, up to Limit, are each a character of one
    // byte whose code is the byte, other than a tab: a run the columns are
    // counted over without decoding.
    int64_t PlainRun(std::string_view Text, int64_t At, int64_t Limit) const;
    void Measure(int64_t LineIndex, int64_t Start, int64_t End, bool HasTab);
    // Walks Text from From until ToOffset, or until the next character
    // would reach past ToColumn, visiting each character on the way.
    template <typename F>
    TTextCell Walk(std::string_view Text, TTextCell From, int64_t ToOffset, int64_t ToColumn,
                   F&& Visit) const;
    // The checkpoint to walk a long line from, before the offset or column.
    const TTextCell* Checkpoint(int64_t LineIndex, int64_t Offset, int64_t Column) const;
    const TCharacterIndex& Characters() const;
    // Find among the counted matches of Needle.
    TMatch FindCounted(std::string_view Needle, bool CaseSensitive, bool Backward, int64_t After,
                       int64_t Before) const;

    std::string OwnBytes;
    // The text: a view of OwnBytes, or of bytes that Owner keeps alive.
    std::string_view Bytes;
    std::shared_ptr<const void> Owner;
    std::unique_ptr<TTextDecoder> View;
    // The view's BytePerCharacter, asked at every step of a walk.
    bool BytesArePlain = true;
    TLineIndex Lines;
    // For lines longer than kCheckpointStep whose columns are not their
    // offsets: the cell at the first character boundary at or after every
    // kCheckpointStep-th byte.
    std::map<int64_t, std::vector<TTextCell>> Checkpoints;
    int64_t WidestColumns = 0;
    // Character offsets, counted when first asked for.
    mutable TCharacterIndex CharIndex;
    mutable bool CharIndexBuilt = false;
    // The matches of the last text FindText looked for.
    mutable TMatchList Matches;
    int64_t CountCap = TMatchList::kCap;
};

template <typename F>
TTextCell TTextDocument::Walk(std::string_view Text, TTextCell From, int64_t ToOffset,
                              int64_t ToColumn, F&& Visit) const {
    ToOffset = std::min(ToOffset, SizeOf(Text));
    TTextCell At = From;
    while (At.Offset < ToOffset) {
        // A plain run can take no more bytes than columns are left.
        const int64_t Room = ToColumn - At.Column;
        if (Room <= 0) return At;
        const int64_t Limit = Room < ToOffset - At.Offset ? At.Offset + Room : ToOffset;
        if (const int64_t Run = PlainRun(Text, At.Offset, Limit); Run > 0) {
            if constexpr (!std::is_same_v<std::decay_t<F>, TNoVisit>)
                for (int64_t I = 0; I < Run; ++I)
                    Visit(TTextCell{At.Offset + I, At.Column + I},
                          TTextChar{ByteAt(Text, At.Offset + I), 1}, 1);
            At.Offset += Run;
            At.Column += Run;
            continue;
        }
        const TTextChar Char = View->Decode(Text, At.Offset);
        const int64_t Columns = Width(At.Column, Char);
        if (At.Column + Columns > ToColumn) return At;
        Visit(At, Char, Columns);
        At.Offset += Char.Length;
        At.Column += Columns;
    }
    return At;
}

template <typename F>
void TTextDocument::VisitCells(int64_t LineIndex, int64_t From, int64_t To, F&& Visit) const {
    const std::string_view Text = Line(LineIndex);
    Walk(Text, CellAt(LineIndex, From), SizeOf(Text), To, Visit);
}
