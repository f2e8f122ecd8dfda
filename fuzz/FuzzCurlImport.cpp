// Any text as a pasted curl command: it is read, or refused with
// ECurlImportError, never anything else. The words of a command that reads
// come back the same when quoted for a POSIX shell and split again.
#include "FuzzSupport.h"

#include "http/CurlCommand.h"
#include "http/CurlImport.h"
#include "http/ShellWords.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    const std::string_view Text = FuzzInput(Data, Size);
    TCurlImport R;
    try {
        R = ParseCurlCommand(Text);
    } catch (const ECurlImportError&) {
        return 0;
    }
    Require(!R.Words.empty());
    const std::string Scheme = R.URL.substr(0, R.URL.find("://"));
    Require(Scheme.size() == 4 || Scheme.size() == 5);
    std::string Again;
    for (const std::string& W : R.Words) {
        Require(W.find('\0') == std::string::npos);
        Again += (Again.empty() ? "" : " ") + ShellQuote(W);
    }
    const TShellText Split = ReadShellText(Again, TShellForm::Posix);
    Require(Split.Commands.size() == 1 && Split.Unexpanded.empty());
    std::vector<std::string> Words;
    for (const TShellWord& W : Split.Commands[0].Words)
        Words.push_back(W.Text);
    Require(Words == R.Words);
    return 0;
}
