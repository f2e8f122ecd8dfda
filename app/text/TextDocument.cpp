/*
 * Keeps a text as bytes and tells where its lines, columns, characters and matches lie. Setting
 * the text or the decoder ends in Reindex, where the line index hands lines to Measure for their
 * widths and, on long lines whose columns are not their offsets, for checkpoints. Column questions
 * then go through Walk, from the line's start or from the checkpoint before the place asked for.
 * The character index and the match list are filled by const methods on first need, and whatever
 * changes the bytes or the view has to drop both.
 */
#include "app/text/TextDocument.h"

#include "app/text/TextSearch.h"
#include "app/text/Utf8Text.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// The characters a screen reader gets as U+FFFD, as they are drawn: the C0
// controls, DEL and the C1 controls, but tab and the line ends.
bool HiddenFromReaders(char16_t Code) {
    return (Code < 0x20 || (Code >= 0x7f && Code <= 0x9f)) && Code != '\t' && Code != '\n' &&
           Code != '\r';
}

} // namespace

// BytesArePlain starts out true to go with the Latin-1 decoder. The empty text is indexed too,
// since Clamp and End take LineCount() - 1 for a line.
TTextDocument::TTextDocument() : Bytes(OwnBytes), View(std::make_unique<TLatin1Decoder>()) {
    Reindex();
}

void TTextDocument::SetText(std::string NewBytes) {
    // A swap, so that the old buffer goes with the parameter even when the
    // new text is short (a move of a short string keeps the old capacity).
    OwnBytes.swap(NewBytes);
    // From here until Bytes is set again it may point at freed memory, so nothing may read it in
    // between.
    Owner.reset();
    Bytes = OwnBytes;
    Reindex();
}

void TTextDocument::SetText(std::shared_ptr<const void> NewOwner, std::string_view NewBytes) {
    // The old owner goes last, in case it also owns the new bytes.
    std::shared_ptr<const void> Old = std::exchange(Owner, std::move(NewOwner));
    // Swapping with a temporary gives the buffer back, where clear() would keep its capacity.
    std::string().swap(OwnBytes);
    // An empty view may have no address; the text's address never is null.
    Bytes = NewBytes.empty() ? std::string_view(OwnBytes) : NewBytes;
    Old.reset();
    Reindex();
}

void TTextDocument::Append(std::string_view More) {
    // With nothing to add, the owner, the index and the counted matches all stay good, and no copy
    // is made.
    if (More.empty()) return;
    // Read from the text indexed, which an owner may free as it goes.
    const int64_t From = Lines.FirstToExtend();
    // Bytes that belong to an owner cannot grow in place. They are copied before the owner is let
    // go, as Bytes still points into its memory.
    if (Owner) {
        OwnBytes.assign(Bytes);
        Owner.reset();
    }
    OwnBytes.append(More);
    // The append may have moved the buffer, so the view is taken anew before Extend reads it.
    Bytes = OwnBytes;
    // Measure adds checkpoints with emplace, which leaves an existing entry alone. The old marks
    // of a line that grew must go first, or they would stay in place of the new ones.
    Checkpoints.erase(Checkpoints.lower_bound(From), Checkpoints.end());
    Lines.Extend(Bytes, [this](int64_t LineIndex, int64_t Start, int64_t End, bool HasTab) {
        Measure(LineIndex, Start, End, HasTab);
    });
    CharIndex.Clear();
    CharIndexBuilt = false;
    // A match may now run over the old end: "a" followed by an appended "b" holds "ab", which no
    // earlier count saw.
    Matches.Clear();
}

void TTextDocument::SetDecoder(std::unique_ptr<TTextDecoder> NewDecoder) {
    View = std::move(NewDecoder);
    // Set before Reindex, because Measure and PlainRun choose their way by it. The decoder is used
    // at once, so it must not be null.
    BytesArePlain = View->BytePerCharacter();
    Reindex();
}

void TTextDocument::Reindex() {
    Checkpoints.clear();
    // Measure only ever raises this, so a narrower text would keep the old width without the
    // reset.
    WidestColumns = 0;
    Lines.Build(Bytes, [this](int64_t LineIndex, int64_t Start, int64_t End, bool HasTab) {
        Measure(LineIndex, Start, End, HasTab);
    });
    // Character offsets are counted when an assistive tool first asks.
    CharIndex.Clear();
    CharIndexBuilt = false;
    // Matches are counted again for the new text or view.
    Matches.Clear();
}

// Counts the columns of a line just indexed, [Start, End) of the text, and
// keeps the checkpoints of a long line whose columns are not its offsets.
void TTextDocument::Measure(int64_t LineIndex, int64_t Start, int64_t End, bool HasTab) {
    const std::string_view Text = Slice(Bytes, Start, End);
    const int64_t Length = End - Start;
    int64_t Columns = Length;
    // Without tabs, a line of plain or ASCII bytes has one column per byte. It gets no
    // checkpoints, and ColumnOf and CellAt read their absence in a long line as just that.
    if (HasTab || (!BytesArePlain && !IsAscii(Text))) {
        // Short lines keep no marks, as they are walked from their start whenever a column is
        // asked for.
        if (Length <= kCheckpointStep) {
            Columns = Walk(Text, {0, 0}, Length, kNoLimit, TNoVisit{}).Column;
        } else {
            // The mark at the line's start makes sure Checkpoint has one at or before any place.
            std::vector<TTextCell> Marks{{0, 0}};
            TTextCell At{0, 0};
            for (int64_t Next = kCheckpointStep; Next < Length; Next += kCheckpointStep) {
                // Each walk goes on from the last mark, so the line is read once in all. A mark
                // may lie past its step: with a three-byte character at 4095, the walk to 4096
                // ends at 4098.
                At = Walk(Text, At, Next, kNoLimit, TNoVisit{});
                Marks.push_back(At);
            }
            Columns = Walk(Text, At, Length, kNoLimit, TNoVisit{}).Column;
            Checkpoints.emplace(LineIndex, std::move(Marks));
        }
    }
    WidestColumns = std::max(WidestColumns, Columns);
}

int64_t TTextDocument::PlainRun(std::string_view Text, int64_t At, int64_t Limit) const {
    if (BytesArePlain) {
        // Every byte but a tab: the run ends at the next tab.
        const auto* Tab = static_cast<const char*>(
            std::memchr(Text.data() + At, '\t', static_cast<std::size_t>(Limit - At)));
        return (Tab ? Tab - Text.data() : Limit) - At;
    }
    // ASCII but a tab, eight bytes at a time while none of them is either.
    int64_t End = At;
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    while (End + 8 <= Limit) {
        uint64_t Word;
        // Copied rather than read through a pointer, since End need not be aligned for a 64-bit
        // word.
        std::memcpy(&Word, Text.data() + End, 8);
        const uint64_t Tabs = Word ^ (kOnes * '\t');
        // A tab becomes a zero byte in Tabs, and taking one from it borrows into its high bit:
        // 0x09 gives 0x00, then 0xff, and 0x80 is left. An 'a' gives 0x68, then 0x67, and leaves
        // nothing. A borrow can mark a byte wrongly only above a real tab, so the test for the
        // whole word is right.
        if ((Word & kHighs) || ((Tabs - kOnes) & ~Tabs & kHighs)) break;
        End += 8;
    }
    // Finishes the last bytes short of a word, and finds the exact byte in a word that stopped the
    // loop above.
    while (End < Limit) {
        const unsigned char Byte = ByteAt(Text, End);
        if (Byte >= 0x80 || Byte == '\t') break;
        ++End;
    }
    return End - At;
}

std::string_view TTextDocument::Line(int64_t Index) const {
    if (Index < 0 || Index >= LineCount()) return {};
    return Slice(Bytes, Lines.Start(Index), Lines.End(Index));
}

int64_t TTextDocument::OffsetOf(TTextPosition Position) const {
    if (Position.Line < 0) return 0;
    if (Position.Line >= LineCount()) return Size();
    return Lines.Start(Position.Line) +
           std::clamp<int64_t>(Position.Offset, 0, LineLength(Position.Line));
}

TTextPosition TTextDocument::PositionOf(int64_t Offset) const {
    Offset = std::clamp<int64_t>(Offset, 0, Size());
    const int64_t Index = Lines.LineOf(Offset);
    return {Index, std::min(Offset - Lines.Start(Index), LineLength(Index))};
}

// The line is settled first, because its length bounds the offset. Unlike in OffsetOf, a line past
// the last keeps its offset on the last line, as far as that line reaches.
TTextPosition TTextDocument::Clamp(TTextPosition Position) const {
    Position.Line = std::clamp<int64_t>(Position.Line, 0, LineCount() - 1);
    Position.Offset = std::clamp<int64_t>(Position.Offset, 0, LineLength(Position.Line));
    return Position;
}

// ---------------------------------------------------------------------------
// Columns

const TTextCell* TTextDocument::Checkpoint(int64_t LineIndex, int64_t Offset,
                                           int64_t Column) const {
    const auto Marks = Checkpoints.find(LineIndex);
    if (Marks == Checkpoints.end()) return nullptr;
    const std::vector<TTextCell>& List = Marks->second;
    // The last mark at or before both the offset and the column.
    const auto After =
        std::upper_bound(List.begin(), List.end(), TTextCell{Offset, Column},
                         [](const TTextCell& Wanted, const TTextCell& Mark) {
                             return Wanted.Offset < Mark.Offset || Wanted.Column < Mark.Column;
                         });
    // Neither offsets nor columns fall along the list, so the search may test both at once;
    // callers pass kNoLimit for the one they don't know. The first mark is {0, 0}, so After is
    // never the beginning. With marks at offsets 0, 4096 and 8192, offset 8000 gives the second.
    return &*(After - 1);
}

// In "a\tb", offset 2 is column 8: the 'a' takes column 0 and the tab the seven up to the next
// stop. An offset inside a character gives the column after it.
int64_t TTextDocument::ColumnOf(TTextPosition Position) const {
    const std::string_view Text = Line(Position.Line);
    const int64_t Offset = std::clamp<int64_t>(Position.Offset, 0, SizeOf(Text));
    if (SizeOf(Text) <= kCheckpointStep)
        return Walk(Text, {0, 0}, Offset, kNoLimit, TNoVisit{}).Column;
    const TTextCell* Mark = Checkpoint(Position.Line, Offset, kNoLimit);
    // A long line without checkpoints has a column per byte.
    if (!Mark) return Offset;
    return Walk(Text, *Mark, Offset, kNoLimit, TNoVisit{}).Column;
}

// The walk stops before a character that would reach past Column. In "a\tb", column 5 gives {1,
// 1}, the tab's own cell, and column 8 gives {2, 8}.
TTextCell TTextDocument::CellAt(int64_t LineIndex, int64_t Column) const {
    const std::string_view Text = Line(LineIndex);
    const int64_t Length = SizeOf(Text);
    Column = std::max<int64_t>(Column, 0);
    if (Length <= kCheckpointStep) return Walk(Text, {0, 0}, Length, Column, TNoVisit{});
    const TTextCell* Mark = Checkpoint(LineIndex, kNoLimit, Column);
    if (!Mark) {
        const int64_t At = std::min(Column, Length);
        return {At, At};
    }
    return Walk(Text, *Mark, Length, Column, TNoVisit{});
}

// ---------------------------------------------------------------------------
// Characters

int64_t TTextDocument::NextCharacter(int64_t Offset) const {
    if (Offset >= Size()) return Size();
    return Offset + View->Decode(Bytes, std::max<int64_t>(Offset, 0)).Length;
}

int64_t TTextDocument::PreviousCharacter(int64_t Offset) const {
    if (Offset <= 0) return 0;
    return View->PreviousStart(Bytes, std::min(Offset, Size()));
}

// Decodes the line's bytes alone, without its line end. At the end of the line the place comes
// back unchanged, so going on to the next line is left to the caller.
TTextPosition TTextDocument::NextInLine(TTextPosition Position) const {
    const std::string_view Text = Line(Position.Line);
    if (Position.Offset >= SizeOf(Text)) return Position;
    return {Position.Line, Position.Offset + View->Decode(Text, Position.Offset).Length};
}

TTextPosition TTextDocument::PreviousInLine(TTextPosition Position) const {
    if (Position.Offset <= 0) return Position;
    return {Position.Line, View->PreviousStart(Line(Position.Line), Position.Offset)};
}

TTextPosition TTextDocument::OnCharacter(TTextPosition Position) const {
    // A walk to the offset ends on the first boundary at or after it.
    const int64_t Column = ColumnOf(Position);
    // With a two-byte character of one column after "abc", offset 4 has column 4, whose cell
    // starts at offset 5. The max keeps a place from ever moving back.
    return {Position.Line, std::max(Position.Offset, CellAt(Position.Line, Column).Offset)};
}

const TCharacterIndex& TTextDocument::Characters() const {
    // Whatever clears CharIndex must set the flag back too, or the cleared index would be used as
    // if built.
    if (!CharIndexBuilt) {
        CharIndex.Build(Bytes, *View);
        CharIndexBuilt = true;
    }
    return CharIndex;
}

int64_t TTextDocument::CharacterCount() const {
    // A view with a byte per character never gets to Characters(), here or in the two methods
    // below, so no index is built for it.
    return View->BytePerCharacter() ? Size() : Characters().CharCount();
}

int64_t TTextDocument::CharacterOfOffset(int64_t Offset) const {
    Offset = std::clamp<int64_t>(Offset, 0, Size());
    return View->BytePerCharacter() ? Offset : Characters().CharsBefore(Bytes, *View, Offset);
}

int64_t TTextDocument::OffsetOfCharacter(int64_t Index) const {
    Index = std::clamp<int64_t>(Index, 0, CharacterCount());
    return View->BytePerCharacter() ? Index : Characters().ByteOfChar(Bytes, *View, Index);
}

// ---------------------------------------------------------------------------
// Text out

std::string TTextDocument::BytesBetween(TTextPosition From, TTextPosition To) const {
    if (!(From < To)) return {};
    const auto Part = [this](int64_t Index, int64_t Begin, int64_t End) {
        return Slice(Line(Index), Begin, End);
    };
    if (From.Line == To.Line) return std::string(Part(From.Line, From.Offset, To.Offset));

    std::string Out;
    // Enough for places on the text, as a CR LF counts two here and is written as one byte. From
    // {0, 1} to {1, 1} in "ab\r\ncd" reserves 4 and writes the 3 of "b\nc".
    Out.reserve(static_cast<std::size_t>(OffsetOf(To) - OffsetOf(From)));
    Out += Part(From.Line, From.Offset, LineLength(From.Line));
    for (int64_t I = From.Line + 1; I < To.Line; ++I) {
        Out += '\n';
        Out += Line(I);
    }
    Out += '\n';
    Out += Part(To.Line, 0, To.Offset);
    return Out;
}

QString TTextDocument::AccessibleText(int64_t From, int64_t To) const {
    From = std::clamp<int64_t>(From, 0, Size());
    // Held at From or above, so a range given backwards reads as empty.
    To = std::clamp<int64_t>(To, From, Size());
    QString Text = View->ToText(Slice(Bytes, From, To));
    for (QChar& C : Text)
        if (HiddenFromReaders(C.unicode())) C = QChar(0xfffd);
    return Text;
}

// ---------------------------------------------------------------------------
// Find

TTextDocument::TMatch TTextDocument::Find(std::string_view Needle, bool CaseSensitive,
                                          bool Backward, int64_t After, int64_t Before) const {
    const int64_t Length = SizeOf(Needle);
    if (Needle.empty() || Length > Size()) return {};
    const int64_t LastStart = Size() - Length;
    TMatch Match;
    if (!Backward) {
        Match.Start = FindForward(Bytes, Needle, CaseSensitive, After, LastStart);
        if (Match.Start < 0) {
            Match.Start = FindForward(Bytes, Needle, CaseSensitive, 0,
                                      std::min(LastStart, After + Length - 2));
            // Set only on a hit, so a search that finds nothing at all comes back with Start -1
            // and Wrapped false.
            Match.Wrapped = Match.Start >= 0;
        }
    } else {
        // Before limits where a match starts, not where it ends: with Before 5, a three-byte match
        // at 4 still counts.
        Match.Start =
            FindBackward(Bytes, Needle, CaseSensitive, 0, std::min(LastStart, Before - 1));
        if (Match.Start < 0) {
            Match.Start =
                FindBackward(Bytes, Needle, CaseSensitive, std::max<int64_t>(0, Before), LastStart);
            Match.Wrapped = Match.Start >= 0;
        }
    }
    return Match;
}

TTextDocument::TMatch TTextDocument::FindText(const QString& Wanted, bool CaseSensitive,
                                              bool Backward, int64_t After, int64_t Before,
                                              int64_t* Length) const {
    const std::optional<std::string> Needle = View->FromText(Wanted);
    *Length = Needle ? SizeOf(*Needle) : 0;
    if (!Needle || Needle->empty() || *Length > Size()) return {};
    // A needle without case in this view is searched exactly, so switching CaseSensitive keeps its
    // counted matches.
    const bool Case = CaseSensitive || !View->FoldsCase(*Needle);
    if (!Matches.Holds(*Needle, Case)) Matches.Count(Bytes, *Needle, Case, CountCap);
    return FindCounted(*Needle, Case, Backward, After, Before);
}

// What Find gives, from the counted starts: up to the last one counted every
// start is among them, and past it the bytes are searched.
TTextDocument::TMatch TTextDocument::FindCounted(std::string_view Needle, bool CaseSensitive,
                                                 bool Backward, int64_t After,
                                                 int64_t Before) const {
    if (Matches.Empty()) return {};
    const int64_t LastStart = Size() - SizeOf(Needle);
    const bool More = Matches.More();
    const int64_t Counted = Matches.Last();
    TMatch Match;
    if (!Backward) {
        // With starts 3, 9 and 20 counted, After 12 looks up 20. After 25 searches the bytes if
        // the count was cut short, and otherwise goes round to 3.
        Match.Start = After <= Counted ? Matches.FirstFrom(After)
                      : More           ? FindForward(Bytes, Needle, CaseSensitive, After, LastStart)
                                       : -1;
        if (Match.Start < 0) {
            Match.Start = Matches.First();
            Match.Wrapped = true;
        }
    } else {
        const int64_t Until = std::min(LastStart, Before - 1);
        // Matches past the counted ones lie nearer to Before, so they are tried first. With 9 the
        // last counted and Before 15, bytes 10 to 14 are searched before the look-up gives 9.
        if (More && Until > Counted)
            Match.Start = FindBackward(Bytes, Needle, CaseSensitive, Counted + 1, Until);
        if (Match.Start < 0) Match.Start = Matches.LastBefore(Before);
        if (Match.Start < 0) {
            // Going round backwards gives the last match of the text. The result is not tested
            // again, so More has to mean that a match past the counted ones exists.
            Match.Start =
                More ? FindBackward(Bytes, Needle, CaseSensitive, Counted + 1, LastStart) : Counted;
            Match.Wrapped = true;
        }
    }
    Match.Place = Matches.PlaceOf(Match.Start);
    return Match;
}

void TTextDocument::SetCountCap(int64_t Cap) {
    // At least one, because FindCounted takes an empty list to mean that the text has no match.
    CountCap = std::clamp<int64_t>(Cap, 1, TMatchList::kCap);
    // Holds is not told the cap, so a list counted to the old one would pass for current.
    Matches.Clear();
}
