// The body views on any bytes: the JSON formatter (a text it accepts keeps
// every token and formats to itself again) and each content coding's decoder
// (never past its limit, a broken stream always said).
#include "FuzzSupport.h"

#include "body/ContentCoding.h"
#include "body/JsonFormat.h"

#include <string>

namespace {

std::string Tokens(std::string_view Text) {
    std::string T;
    bool InString = false;
    for (std::size_t I = 0; I < Text.size(); ++I) {
        const char C = Text[I];
        if (InString) {
            T.push_back(C);
            if (C == '\\' && I + 1 < Text.size())
                T.push_back(Text[++I]);
            else if (C == '"')
                InString = false;
        } else if (C == '"') {
            InString = true;
            T.push_back(C);
        } else if (C != ' ' && C != '\t' && C != '\n' && C != '\r') {
            T.push_back(C);
        }
    }
    return T;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    const std::string_view Input = FuzzInput(Data, Size);

    TMemoryStream Formatted;
    if (FormatJson(Input, Formatted)) {
        Require(Tokens(Formatted.View()) == Tokens(Input));
        TMemoryStream Again;
        Require(FormatJson(Formatted.View(), Again) && Again.View() == Formatted.View());
    }

    constexpr int64_t Limit = 1 << 20;
    for (const auto Coding : {ContentCoding::Gzip, ContentCoding::Deflate, ContentCoding::Brotli}) {
        TMemoryStream Out;
        const DecodeOutcome Outcome = DecodeContent(Input, {Coding}, Limit, Out);
        Require(Out.Size() <= Limit);
        Require((Outcome.Result == DecodeOutcome::Kind::Complete) == Outcome.Message.empty());
    }
    return 0;
}
