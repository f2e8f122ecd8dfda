// A find among the counted matches (TTextDocument::FindText) against the
// plain search (TTextDocument::Find), from every place of small texts, both
// ways, with caps that stop the count before, at and after their last
// match: the same match, the same going round, and the place among all the
// matches that the plain search finds one after another.
#include "app/text/TextDocument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct CountCase {
    const char* Name;
    std::string Text;
    // What is looked for, as UTF-8.
    const char* Needle;
    bool CaseSensitive;
    bool Utf8;
};

void PrintTo(const CountCase& C, std::ostream* Out) {
    *Out << C.Name;
}

const CountCase kCountCases[] = {
    {"Words", "Alpha beta\nGAMMA alpha\r\nbeta ALPHA\rend alpha", "alpha", false, false},
    {"WordsWithCase", "Alpha beta\nGAMMA alpha\r\nbeta ALPHA\rend alpha", "alpha", true, false},
    {"Overlapping", "aaaaa", "aa", false, false},
    {"OverlappingLonger", "abcabcabcab", "abcab", true, false},
    {"Latin1Letters", "Caf\xc9 caf\xe9 CAF\xc9 caf\xc3\xa9", "caf\xc3\xa9", false, false},
    {"Utf8Character", "Caf\xc9 caf\xe9 CAF\xc9 caf\xc3\xa9 caf\xc3\xa9", "caf\xc3\xa9", false,
     true},
    {"Utf8Ascii", "Caf\xc9 caf\xe9 CAF\xc9 caf\xc3\xa9", "caf", false, true},
    {"TheWholeText", "abc", "abc", false, false},
    {"OneByte", "x", "x", false, false},
    {"None", "xyxyx", "z", false, false},
};

class MatchListTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(MatchListTest, ACountedFindIsThePlainFindAndKnowsItsPlace) {
    const CountCase& C = GetParam();
    TTextDocument Doc;
    if (C.Utf8) Doc.SetDecoder(std::make_unique<TUtf8Decoder>());
    Doc.SetText(C.Text);
    const QString Wanted = QString::fromUtf8(C.Needle);
    const std::string Needle = *Doc.Decoder().FromText(Wanted);
    const bool Case = C.CaseSensitive || !Doc.Decoder().FoldsCase(Needle);
    // Every match, one plain find after another until it goes round.
    std::vector<int64_t> All;
    for (TTextDocument::TMatch M = Doc.Find(Needle, Case, false, 0, 0); M.Start >= 0 && !M.Wrapped;
         M = Doc.Find(Needle, Case, false, M.Start + 1, M.Start + 1))
        All.push_back(M.Start);
    const auto Total = static_cast<int64_t>(All.size());

    for (const int64_t Cap : {int64_t{1}, int64_t{2}, Total, Total + 1, TMatchList::kCap}) {
        if (Cap < 1) continue;
        Doc.SetCountCap(Cap);
        for (const bool Backward : {false, true}) {
            for (int64_t At = 0; At <= Doc.Size(); ++At) {
                const std::string Where = "cap " + std::to_string(Cap) +
                                          (Backward ? ", backward from " : ", forward from ") +
                                          std::to_string(At);
                int64_t Length = 0;
                const TTextDocument::TMatch Got =
                    Doc.FindText(Wanted, C.CaseSensitive, Backward, At, At, &Length);
                const TTextDocument::TMatch Want = Doc.Find(Needle, Case, Backward, At, At);
                ASSERT_EQ(Got.Start, Want.Start) << Where;
                EXPECT_EQ(Length, static_cast<int64_t>(Needle.size())) << Where;
                if (Want.Start < 0) {
                    EXPECT_EQ(Got.Place.Count, 0) << Where;
                    continue;
                }
                EXPECT_EQ(Got.Wrapped, Want.Wrapped) << Where;
                const auto Index = std::find(All.begin(), All.end(), Got.Start) - All.begin();
                EXPECT_EQ(Got.Place.Ordinal, Index < Cap ? Index + 1 : 0) << Where;
                EXPECT_EQ(Got.Place.Count, std::min(Total, Cap)) << Where;
                EXPECT_EQ(Got.Place.More, Total > Cap) << Where;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MatchListTest, ::testing::ValuesIn(kCountCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
