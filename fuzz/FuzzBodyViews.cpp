// The body views on any bytes: the JSON formatter (a text it accepts keeps
// every token and formats to itself again) and each content coding's decoder
// (never past its limit, a broken stream always said).
#include "FuzzSupport.h"

#include "body/ContentCoding.h"
#include "body/JsonFormat.h"
#include "tests/support/BodyCodings.h"

#include <string>

using ombrel::test::JsonTokens;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    const std::string_view Input = FuzzInput(Data, Size);

    TMemoryStream Formatted;
    if (FormatJson(Input, Formatted)) {
        Require(JsonTokens(Formatted.View()) == JsonTokens(Input));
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
