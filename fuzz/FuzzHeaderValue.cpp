// DecodeHeaderValue on any value.
#include "FuzzSupport.h"

#include "mime/msmime.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    std::string_view Input = FuzzInput(Data, Size);
    AllowingInvalidCharacter([&] {
        std::string Result;
        DecodeHeaderValue(Input, Result);
        Require(Result.size() <= MimeTextLimit);
        // No text comes back longer than its source.
        Require(Result.size() <= Input.size());
    });
    return 0;
}
