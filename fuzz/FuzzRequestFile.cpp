// Any text as a request file: it is read, or refused with
// ERequestFileError naming a line. What reads is written so that it reads
// back the same, or its writing is refused.
#include "FuzzSupport.h"

#include "http/RequestFile.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    TRequestFile File;
    try {
        File = ReadRequestFile(FuzzInput(Data, Size));
    } catch (const ERequestFileError& E) {
        Require(E.message().starts_with("Line "));
        return 0;
    }
    std::string Text;
    try {
        Text = WriteRequestFile(File);
    } catch (const ERequestFileError&) {
        return 0;
    }
    Require(ReadRequestFile(Text) == File);
    Require(WriteRequestFile(ReadRequestFile(Text)) == Text);
    return 0;
}
