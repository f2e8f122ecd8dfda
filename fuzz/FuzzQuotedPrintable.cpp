// DecodeQuotedPrintable on any text, and Decode on any text split into lines.
#include "FuzzSupport.h"

#include "mime/msmime.h"
#include "platform/rtl/Classes.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    std::string_view Input = FuzzInput(Data, Size);

    std::string Result;
    DecodeQuotedPrintable(Input, Result, MimeTextLimit);
    Require(Result.size() <= MimeTextLimit);
    Require(Result.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);

    TStringList Lines;
    TMemoryStream Source;
    Source.Write(Input);
    Source.SetPosition(0);
    Lines.LoadFromStream(Source);
    TMemoryStream Output;
    TQuotedPrintable Decoder(&Output, &Lines);
    try {
        Decoder.Decode();
    } catch (const Exception& E) {
        if (std::string_view(E.what()) != "Paragraph is too large") throw;
    }
    // Decoding never lengthens a line by more than its CR LF.
    Require(Output.Size() <= static_cast<int64_t>(Size) + 2 * (Lines.Count() + 1));
    return 0;
}
