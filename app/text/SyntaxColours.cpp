/*
 * Turns a requested byte range of a line into roles, handing JSON lines straight to the lexer and
 * markup lines over together with their starting state. That state comes from a resumable forward
 * pass, which drops marks as it goes, and from short rescans from those marks. The pass, the marks
 * and the recent state all describe one text in one language, so they are reset together.
 */
#include "app/text/SyntaxColours.h"

#include <algorithm>

namespace {

// The bytes after a line end a JSON string's ":" is looked for in.
constexpr std::size_t kColonBytes = 1024;

} // namespace

void TSyntaxColours::SetLanguage(TSyntaxLanguage Value) {
    if (Value == Lang) return;
    Lang = Value;
    Reset();
}

void TSyntaxColours::Reset() {
    Marks.assign(1, TMark{0, 0});
    PassLine = 0;
    Pass = {};
    LinesSinceMark = 0;
    BytesSinceMark = 0;
    RecentLine = -1;
    RecentState = 0;
}

bool TSyntaxColours::Reach(int64_t Index, int64_t Budget) {
    if (Lang != TSyntaxLanguage::Xml && Lang != TSyntaxLanguage::Html) return true;
    Index = std::min(Index, Doc.LineCount() - 1);
    while (PassLine < Index) {
        if (Budget <= 0) return false;
        const std::string_view Line = Doc.Line(PassLine);
        const int64_t Length = SizeOf(Line);
        // A long line is lexed in steps too, each going on from the last.
        const TMarkupScan Next = ScanMarkup(Line, Pass, std::min(Length, Pass.At + Budget), Html());
        // The extra 1 stands for the line end, so empty lines use up budget too.
        Budget -= Next.At - Pass.At + 1;
        Pass = Next;
        if (Pass.At < Length) continue;
        ++PassLine;
        Pass.At = 0;
        ++LinesSinceMark;
        BytesSinceMark += Length + 1;
        if (LinesSinceMark >= kMarkLines || BytesSinceMark >= kMarkBytes) {
            Marks.push_back({PassLine, Pass.State});
            LinesSinceMark = 0;
            BytesSinceMark = 0;
        }
    }
    return true;
}

TMarkupState TSyntaxColours::After(int64_t Index, TMarkupState State) const {
    const std::string_view Line = Doc.Line(Index);
    return ScanMarkup(Line, {State, 0}, SizeOf(Line), Html()).State;
}

TMarkupState TSyntaxColours::StateAt(int64_t Index) {
    if (Index <= 0) return 0;
    Reach(Index, TTextDocument::kNoLimit);
    // With Pass.At above 0 the state belongs to the middle of the line, not its start.
    if (Index == PassLine && Pass.At == 0) return Pass.State;
    // No mark lies between the one before Index and Index, so fewer than
    // kMarkLines lines and kMarkBytes bytes are lexed from it.
    const auto Next = std::upper_bound(Marks.begin(), Marks.end(), Index,
                                       [](int64_t Line, const TMark& M) { return Line < M.Line; });
    TMark From = *std::prev(Next);
    // With a mark at 256 and the recent line at 300, asking for 301 lexes one line instead of 45.
    if (RecentLine >= From.Line && RecentLine <= Index) From = {RecentLine, RecentState};
    for (; From.Line < Index; ++From.Line)
        From.State = After(From.Line, From.State);
    RecentLine = Index;
    RecentState = From.State;
    return From.State;
}

void TSyntaxColours::LineRoles(int64_t Index, int64_t From, int64_t To,
                               std::vector<TSyntaxRole>& Roles) {
    // Filled before any return, so Roles has its full size and is Plain wherever nothing gets
    // coloured.
    Roles.assign(static_cast<std::size_t>(std::max<int64_t>(0, To - From)), TSyntaxRole::Plain);
    if (Lang == TSyntaxLanguage::None || Index < 0 || Index >= Doc.LineCount()) return;
    const std::string_view Line = Doc.Line(Index);
    const int64_t Stop = std::min({To, SizeOf(Line), kColouredBytes});
    if (From < 0 || From >= Stop) return;
    const TRoleSpan Span{From, Stop, Roles.data()};
    if (Lang == TSyntaxLanguage::Json) {
        const int64_t End = Doc.OffsetOf(Doc.EndOfLine(Index));
        // The text after the line is passed on because a key's colon may stand on a later line.
        ColourJsonLine(Line, Doc.Text().substr(static_cast<std::size_t>(End), kColonBytes), Span);
        return;
    }
    ColourMarkupLine(Line, StateAt(Index), Html(), Span);
}

TSyntaxRole TSyntaxColours::RoleAt(TTextPosition Position) {
    std::vector<TSyntaxRole> One;
    LineRoles(Position.Line, Position.Offset, Position.Offset + 1, One);
    return One.empty() ? TSyntaxRole::Plain : One[0];
}
