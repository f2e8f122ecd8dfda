// The colours' lexers and their lazy pass over a document: lexing in parts
// and in spans gives what lexing whole gives, the pass made in small steps
// gives the states of one pass, and bad input gets roles without failing.
#include "app/text/SyntaxColours.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Markup lines whose tokens run up to, over and across any place a lexer
// may be stopped at: openers and closers, names, quoted values going on to
// the next line, raw text, entities.
const std::vector<std::string> kMarkupLines = {
    R"(<a href="x?a=1&amp;b" b='y' c=z>text &#233; <!-- c --> <![CDATA[ <x> ]]> </a>)",
    R"(<script type=x>if (a<b && c</scripts) {}</SCRIPT ><style>p>a{}</style>)",
    R"(<!-- a comment that goes on)",
    R"(-- still in it --> <b)",
    R"(attr="a value over)",
    R"(two lines" x>&lt;&#x1F600;&bad; &)",
    R"(<?xml version="1.0"?><!DOCTYPE x><br/></ x>)",
    R"(a < b <3 <</x><p	id = "q">)",
    "",
    R"(<script>)",
    R"(x = "</p>"; </script>)",
};

// Entry L is the state the lexer is in before kMarkupLines[L]: the state one line ends in starts
// the next. The state after the final line starts none, so it is dropped and the sizes match.
std::vector<TMarkupState> StartStates(bool Html) {
    std::vector<TMarkupState> States{0};
    for (const std::string& Line : kMarkupLines)
        States.push_back(ScanMarkup(Line, {States.back(), 0}, SizeOf(Line), Html).State);
    States.pop_back();
    return States;
}

// Each call builds its own TSyntaxColours, so the roles can't lean on states an earlier call
// worked out: a line in the middle has to be reached from the text alone.
std::vector<TSyntaxRole> Roles(TTextDocument& Doc, TSyntaxLanguage Language, int64_t Line,
                               int64_t From, int64_t To) {
    TSyntaxColours Colours(Doc);
    Colours.SetLanguage(Language);
    std::vector<TSyntaxRole> Out;
    Colours.LineRoles(Line, From, To, Out);
    return Out;
}

std::string Joined(const std::vector<std::string>& Lines) {
    std::string Text;
    for (const std::string& Line : Lines)
        Text += Line + "\r\n";
    return Text;
}

} // namespace

TEST(SyntaxLexerTest, MarkupLexedInTwoPartsEndsInTheStateOfTheWholeLine) {
    for (const bool Html : {false, true}) {
        const std::vector<TMarkupState> Starts = StartStates(Html);
        for (std::size_t L = 0; L < kMarkupLines.size(); ++L) {
            const std::string& Line = kMarkupLines[L];
            // State 0 reads the line as if it opened a document; Starts[L] reads it where it
            // stands in the list, the fourth line for one inside the comment the third opened.
            for (const TMarkupState Start : {TMarkupState{0}, Starts[L]}) {
                const TMarkupState Whole = ScanMarkup(Line, {Start, 0}, SizeOf(Line), Html).State;
                for (int64_t Cut = 0; Cut <= SizeOf(Line); ++Cut) {
                    const TMarkupScan Part = ScanMarkup(Line, {Start, 0}, Cut, Html);
                    // The scan may run past the cut to finish what it is in, but may not stop
                    // short of it. Part carries both the state and the place reached, so the
                    // second scan goes on from Part.At, not from Cut.
                    EXPECT_GE(Part.At, Cut);
                    EXPECT_EQ(ScanMarkup(Line, Part, SizeOf(Line), Html).State, Whole)
                        << "line " << L << " cut at " << Cut << (Html ? " (HTML)" : " (XML)");
                }
            }
        }
    }
}

TEST(SyntaxLexerTest, ASpanOfALineHasTheRolesItHasInTheWholeLine) {
    // Colons inside a string, after a blank and at the start of the following line, and escaped
    // quotes in closed and unclosed strings: places where a span beginning midway could be read
    // differently.
    const std::vector<std::string> JsonLines = {
        R"({"name": "ombrel", "list": [1, -2.5e+3, true, false, null], "esc\"aped" :"a:b"})",
        R"(  "key"   )",
        R"(  : "the colon of the line before", nullish truey 12x)",
        R"("unclosed \" string)",
    };
    struct Case {
        TSyntaxLanguage Language;
        std::vector<std::string> Lines;
    };
    const Case Cases[] = {{TSyntaxLanguage::Json, JsonLines},
                          {TSyntaxLanguage::Xml, kMarkupLines},
                          {TSyntaxLanguage::Html, kMarkupLines}};
    for (const Case& C : Cases) {
        TTextDocument Doc;
        Doc.SetText(Joined(C.Lines));
        for (int64_t L = 0; L < static_cast<int64_t>(C.Lines.size()); ++L) {
            const int64_t Length = Doc.LineLength(L);
            const std::vector<TSyntaxRole> Whole = Roles(Doc, C.Language, L, 0, Length);
            // From goes up to Length itself, and To may pass it: with From at Length, From + 7
            // asks for seven bytes beyond the line. Those get roles too, but only bytes inside the
            // line have one in Whole to compare with.
            for (int64_t From = 0; From <= Length; ++From)
                for (const int64_t To : {From, From + 1, From + 7, Length}) {
                    const std::vector<TSyntaxRole> Span = Roles(Doc, C.Language, L, From, To);
                    ASSERT_EQ(static_cast<int64_t>(Span.size()), To - From);
                    for (int64_t I = From; I < std::min(To, Length); ++I)
                        EXPECT_EQ(Span[static_cast<std::size_t>(I - From)],
                                  Whole[static_cast<std::size_t>(I)])
                            << "line " << L << " byte " << I << " of [" << From << ", " << To
                            << ")";
                }
        }
    }
}

TEST(SyntaxColoursTest, ThePassMadeInSmallStepsGivesTheStatesOfOnePass) {
    // Marks fall inside comments and values, and a line far longer than a
    // step opens a comment near its end.
    std::vector<std::string> Lines;
    for (int I = 0; I < 3 * TSyntaxColours::kMarkLines; ++I)
        Lines.push_back(kMarkupLines[static_cast<std::size_t>(I) % kMarkupLines.size()]);
    // The quoted value holds an opener that must not start a comment. Its closing quote is byte 0
    // of the next line, the tag ends at byte 1, and only at byte 3 does a real comment open, which
    // runs into the last line.
    Lines.push_back(std::string(3 * TSyntaxColours::kMarkBytes, 'x') + "<p title='<!--");
    Lines.push_back("'> <!-- x");
    Lines.push_back("--> <b>");
    TTextDocument Doc;
    Doc.SetText(Joined(Lines));
    for (const TSyntaxLanguage Language : {TSyntaxLanguage::Xml, TSyntaxLanguage::Html}) {
        TSyntaxColours OnePass(Doc), Stepped(Doc);
        OnePass.SetLanguage(Language);
        Stepped.SetLanguage(Language);
        // The text ends with a line end: its last line is empty.
        const int64_t Last = Doc.LineCount() - 2;
        ASSERT_TRUE(OnePass.Reach(Last, TTextDocument::kNoLimit));
        int Steps = 0;
        // Reach answers false until the line is reached, and the next call goes on from there. The
        // loop ends only if each call gets further.
        while (!Stepped.Reach(Last, 1000))
            ++Steps;
        // With only a few steps the pass would hardly have been split, and its match with OnePass
        // would prove little.
        EXPECT_GT(Steps, 100);
        std::vector<TSyntaxRole> A, B;
        // Going backwards, a line's start state can't come from having just read the line before
        // it.
        for (int64_t L = Last; L >= 0; --L) {
            OnePass.LineRoles(L, 0, 200, A);
            Stepped.LineRoles(L, 0, 200, B);
            EXPECT_EQ(A, B) << "line " << L;
        }
        EXPECT_EQ(OnePass.RoleAt({Last - 1, 0}), TSyntaxRole::AttributeValue);
        EXPECT_EQ(OnePass.RoleAt({Last - 1, 1}), TSyntaxRole::Tag);
        EXPECT_EQ(OnePass.RoleAt({Last - 1, 5}), TSyntaxRole::Comment);
        EXPECT_EQ(OnePass.RoleAt({Last, 0}), TSyntaxRole::Comment);
        EXPECT_EQ(OnePass.RoleAt({Last, 5}), TSyntaxRole::Tag);
    }
}

TEST(SyntaxColoursTest, BadInputGetsRolesWithoutFailingAndLongLinesArePlainPastTheBound) {
    std::string Binary;
    // 7919 is no multiple of the prime 251, so any 251 bytes in a row hold each value from 0 to
    // 250 once, line ends included. The largest product, about 554 million, fits an int.
    for (int I = 0; I < 70000; ++I)
        Binary += static_cast<char>((I * 7919) % 251);
    const std::string Long(3 << 20, 'a');
    const std::string Inputs[] = {
        Binary,
        std::string(1 << 20, '<'),
        "\"" + Long,
        "<!--" + Long,
        "<" + Long + " x='" + Long,
        "{\"" + Long + "\": 1}",
        std::string(1 << 20, '[') + "\n" + std::string(1 << 20, '}'),
        "<script>" + std::string(1 << 20, '<') + "\nx</script\n<b>",
        std::string(100000, '\n'),
    };
    for (const TSyntaxLanguage Language :
         {TSyntaxLanguage::Json, TSyntaxLanguage::Xml, TSyntaxLanguage::Html}) {
        for (const std::string& Input : Inputs) {
            TTextDocument Doc;
            Doc.SetText(Input);
            TSyntaxColours Colours(Doc);
            Colours.SetLanguage(Language);
            std::vector<TSyntaxRole> Out;
            for (int64_t L : {int64_t{0}, Doc.LineCount() / 2, Doc.LineCount() - 1}) {
                const int64_t Length = Doc.LineLength(L);
                Colours.LineRoles(L, 0, 100, Out);
                EXPECT_EQ(Out.size(), 100u);
                // The span straddles the line's end. On a line shorter than 50 bytes it also
                // starts before the line, from -50 to 50 on an empty one, and still has to give
                // 100 roles.
                Colours.LineRoles(L, Length - 50, Length + 50, Out);
                EXPECT_EQ(Out.size(), 100u);
                if (Length > TSyntaxColours::kColouredBytes) {
                    for (const TSyntaxRole R : Out)
                        EXPECT_EQ(R, TSyntaxRole::Plain);
                }
            }
        }
    }
}
