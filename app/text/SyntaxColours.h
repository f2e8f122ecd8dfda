#pragma once
// The roles of a document's bytes in its language (SyntaxLexer.h),
// worked out only for the lines that are asked for, so that loading a body
// of any size costs nothing more with colours than without.
//
// A JSON line needs nothing of the lines before it. Markup does: the state
// a line starts in comes from a pass forward over the text, which keeps it
// at marks, one at least every kMarkLines lines and every kMarkBytes bytes,
// and goes only as far as the lines asked for. A line is then lexed from
// the mark before it, never from further back than that. Reach lets that
// pass be made in steps, so that a jump far into a large document need not
// wait for it.
//
// Of a line only its first kColouredBytes bytes get colours; the rest is
// Plain, so a line of hundreds of megabytes costs no more than that.
#include "app/text/SyntaxLexer.h"
#include "app/text/TextDocument.h"

#include <cstdint>
#include <vector>

class TSyntaxColours {
public:
    static constexpr int64_t kColouredBytes = 64 * 1024;
    static constexpr int64_t kMarkLines = 256;
    static constexpr int64_t kMarkBytes = 64 * 1024;

    explicit TSyntaxColours(const TTextDocument& Document) : Doc(Document) { Reset(); }

    // None, the default, makes every byte Plain.
    void SetLanguage(TSyntaxLanguage Value);
    TSyntaxLanguage Language() const { return Lang; }
    // The document has another text: what was known of the old one goes.
    void Reset();

    // The roles of the bytes [From, To) of line Index, in Roles (To - From
    // of them; a range off the line or past kColouredBytes is Plain).
    void LineRoles(int64_t Index, int64_t From, int64_t To, std::vector<TSyntaxRole>& Roles);
    TSyntaxRole RoleAt(TTextPosition Position);

    // Whether the state line Index starts in is known, after lexing at most
    // about Budget more bytes towards it. Lines the pass has reached cost
    // next to nothing to colour; LineRoles goes on as far as it needs.
    bool Reach(int64_t Index, int64_t Budget);

private:
    struct TMark {
        int64_t Line;
        TMarkupState State;
    };

    bool Html() const { return Lang == TSyntaxLanguage::Html; }
    // The markup state line Index starts in.
    TMarkupState StateAt(int64_t Index);
    // Lexes line Index whole from State.
    TMarkupState After(int64_t Index, TMarkupState State) const;

    const TTextDocument& Doc;
    TSyntaxLanguage Lang = TSyntaxLanguage::None;
    // The marks so far, the first at line 0, in order of their lines.
    std::vector<TMark> Marks;
    // The pass forward: how far it has come (the place in line PassLine,
    // and the state there), and how much it lexed since its last mark.
    int64_t PassLine = 0;
    TMarkupScan Pass;
    int64_t LinesSinceMark = 0;
    int64_t BytesSinceMark = 0;
    // The last line a state was asked for, and that state: the rows of a
    // paint ask one after another.
    int64_t RecentLine = -1;
    TMarkupState RecentState = 0;
};
