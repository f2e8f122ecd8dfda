// Any text as a method and header lines of the user's own: the head composed
// for it either is refused with a message or is a well-formed HTTP/1.1 head
// (one CR LF per line, a token method, "Name: value" fields with token names,
// the body's framing the client's own) whose bytes are its lines.
#include "FuzzSupport.h"

#include "http/mshttp.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    const std::string_view Input = FuzzInput(Data, Size);
    // The first line is the method, the second picks the body, the rest are
    // the header lines.
    std::vector<std::string> Lines;
    std::size_t From = 0;
    while (From <= Input.size()) {
        const std::size_t End = std::min(Input.find('\n', From), Input.size());
        Lines.emplace_back(Input.substr(From, End - From));
        From = End + 1;
    }
    const std::string Method = Lines[0];
    const auto Body = Lines.size() < 2 || Lines[1].empty() ? TmsRequestBody::None
                      : Lines[1][0] == 'e'                 ? TmsRequestBody::Empty
                                                           : TmsRequestBody::PostStream;
    TmsHTTPClient Client;
    Client.SetUserAgent("Corvane Ombrel/1.00.win32");
    Client.SetURL("http://www.corvane.example:8080/a?b=c");
    Client.GetPostStream()->Write("a=1");
    if (Lines.size() > 2)
        Client.SetRequestHeaderLines(std::vector<std::string>(Lines.begin() + 2, Lines.end()));

    TmsRequestHead Head;
    try {
        Head = Client.ComposeHead(Method, Body);
    } catch (const EmsError& E) {
        Require(std::string_view(E.what()).starts_with("Request not sent: "));
        return 0;
    }
    Require(IsHttpToken(Method));
    Require(Head.RequestLine.starts_with(Method + " "));
    int Lengths = 0;
    for (const TmsRequestHead::TField& Field : Head.Fields) {
        Require(IsHttpToken(Field.Name));
        Require(Field.Value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
        const std::string Name = LowerCase(Field.Name);
        Require(Name != "transfer-encoding");
        if (Name == "content-length") {
            Require(Field.UserLine == 0);
            ++Lengths;
        }
        Require(Field.UserLine >= 0 && Field.UserLine <= static_cast<int32_t>(Lines.size()));
    }
    Require(Lengths == (Body == TmsRequestBody::None ? 0 : 1));
    // The bytes are the lines, each ended by CR LF, and the empty line.
    std::string Expected;
    for (const std::string& Line : Head.Lines())
        Expected += Line + "\r\n";
    Require(Head.Bytes() == Expected + "\r\n");
    Require(Head.Bytes().find("\r\n\r\n") == Head.Bytes().size() - 4);
    return 0;
}
