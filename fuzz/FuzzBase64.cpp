// DecodeBase64 on any text, and the encoder's round trip on any bytes.
#include "FuzzSupport.h"

#include "mime/msmime.h"

#include <string>

// Decodes the input as Base64, tolerating only the codec's "Invalid Character" error, then encodes
// the same bytes and decodes them back. A limited encoding may cover just a prefix, so four
// characters count as three bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    std::string_view Input = FuzzInput(Data, Size);

    AllowingInvalidCharacter([&] {
        std::string Result;
        DecodeBase64(Input, Result, MimeTextLimit);
        Require(Result.size() <= 192);
    });

    std::string Encoded;
    EncodeBase64(Input, Encoded, MimeTextLimit);
    Require(Encoded.size() <= MimeTextLimit && Encoded.size() % 4 == 0);
    std::string Decoded;
    DecodeBase64(Encoded, Decoded, MimeTextLimit);
    Require(Decoded == Input.substr(0, Encoded.size() / 4 * 3));
    return 0;
}
