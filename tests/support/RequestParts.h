#pragma once
// For tests that run a curl command line: a shell to run it in, and a
// request as a server reads it, compared part by part.
#include "http/CurlCommand.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace ombrel::test {

// Runs Command in bash; returns what it wrote to standard output.
inline std::string RunShell(const std::string& Command) {
    const std::string Line = "bash -c " + ShellQuote(Command) + " 2>/dev/null";
    FILE* Pipe = popen(Line.c_str(), "r");
    if (!Pipe) return "(popen failed)";
    std::string Out;
    char Buffer[4096];
    std::size_t N = 0;
    while ((N = std::fread(Buffer, 1, sizeof Buffer, Pipe)) > 0)
        Out.append(Buffer, N);
    pclose(Pipe);
    return Out;
}

// A request as a server reads it: the request line, the header lines sorted
// (curl orders its lines its own way) without User-Agent, and the body.
struct RequestParts {
    std::string Line;
    std::vector<std::string> Fields;
    std::string Body;
    bool operator==(const RequestParts&) const = default;
};

inline RequestParts ParseRequest(const std::string& Bytes) {
    RequestParts R;
    const std::size_t HeadEnd = Bytes.find("\r\n\r\n");
    const std::string Head = Bytes.substr(0, HeadEnd);
    R.Body = HeadEnd == std::string::npos ? "" : Bytes.substr(HeadEnd + 4);
    std::size_t At = 0;
    for (bool First = true; At <= Head.size(); First = false) {
        std::size_t End = Head.find("\r\n", At);
        if (End == std::string::npos) End = Head.size();
        const std::string Line = Head.substr(At, End - At);
        if (First)
            R.Line = Line;
        else if (Line.rfind("User-Agent:", 0) != 0)
            R.Fields.push_back(Line);
        At = End + 2;
    }
    std::sort(R.Fields.begin(), R.Fields.end());
    return R;
}

inline std::ostream& operator<<(std::ostream& Out, const RequestParts& R) {
    Out << R.Line << " |";
    for (const std::string& F : R.Fields)
        Out << " " << F << " |";
    return Out << " body " << R.Body.size() << " bytes: " << R.Body;
}

} // namespace ombrel::test
