// A header list built from any text, one entry per line, and the lookup of the
// fields the client reads, of the two that are not decoded, and the raw
// lookups (never longer than the text, never raising).
#include "FuzzSupport.h"

#include "http/msmsgcls.h"
#include "mime/msmime.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    TMemoryStream Source;
    Source.Write(FuzzInput(Data, Size));
    Source.SetPosition(0);
    TmsHeaders Headers;
    Headers.LoadFromStream(Source);

    for (const char* Name : {"Transfer-Encoding", "Content-Length:", "Subject", "x"}) {
        AllowingInvalidCharacter([&] {
            std::string Value = Headers.GetFieldValue(Name);
            Require(Value.size() <= MimeTextLimit);
        });
    }
    for (const char* Name : {"Content-Type", "X-UIDL:"}) {
        std::string Value = Headers.GetFieldValue(Name);
        Require(Value.size() <= Size);
    }
    for (const char* Name : {"Location", "Content-Encoding:", "x"}) {
        Require(Headers.RawFieldValue(Name).size() <= Size);
        Require(Headers.RawFieldList(Name).size() <= 2 * Size);
    }
    return 0;
}
