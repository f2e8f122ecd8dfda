// The syntax colours on any bytes, in each language: every line gets its
// roles, a span of a line has the roles it has in the whole line, and
// markup lexed in two parts ends in the state of the whole line.
#include "FuzzSupport.h"

#include "app/text/SyntaxColours.h"

#include <algorithm>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    const std::string_view Input = FuzzInput(Data, Size);
    TTextDocument Doc;
    Doc.SetText(std::string(Input));
    for (const TSyntaxLanguage Language :
         {TSyntaxLanguage::Json, TSyntaxLanguage::Xml, TSyntaxLanguage::Html}) {
        TSyntaxColours Colours(Doc);
        Colours.SetLanguage(Language);
        std::vector<TSyntaxRole> Whole, Span;
        TMarkupState Start = 0;
        for (int64_t L = 0; L < Doc.LineCount(); ++L) {
            const std::string_view Line = Doc.Line(L);
            const int64_t Length = SizeOf(Line);
            Colours.LineRoles(L, 0, Length, Whole);
            Require(SizeOf(Line) == static_cast<int64_t>(Whole.size()));
            const int64_t From = Length / 3, To = From + Length / 4 + 1;
            Colours.LineRoles(L, From, To, Span);
            Require(static_cast<int64_t>(Span.size()) == To - From);
            for (int64_t I = From; I < std::min(To, Length); ++I)
                Require(Span[static_cast<std::size_t>(I - From)] ==
                        Whole[static_cast<std::size_t>(I)]);
            if (Language == TSyntaxLanguage::Json) continue;
            const bool Html = Language == TSyntaxLanguage::Html;
            const TMarkupState End = ScanMarkup(Line, {Start, 0}, Length, Html).State;
            const TMarkupScan Part = ScanMarkup(Line, {Start, 0}, Length / 2, Html);
            Require(ScanMarkup(Line, Part, Length, Html).State == End);
            Start = End;
        }
    }
    return 0;
}
