// The URL rules on any text typed as a URL: SetURL directly and through a
// proxy, the request line composed for it, the percent-encoding, the IDNA
// conversion and the host checks. A URL SetURL accepts gives a request line
// of printable ASCII only; an encoded target decodes back to what was typed.
#include "FuzzSupport.h"

#include "http/mshttp.h"
#include "http/msurl.h"
#include "platform/rtl/ShortString.h"

#include <string>

namespace {

bool PrintableAscii(std::string_view Text) {
    for (const char C : Text)
        if (static_cast<unsigned char>(C) <= 32 || static_cast<unsigned char>(C) >= 127)
            return false;
    return true;
}

int HexValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

std::string PercentDecoded(std::string_view Text) {
    std::string Out;
    for (std::size_t I = 0; I < Text.size(); ++I) {
        if (Text[I] == '%' && I + 2 < Text.size() && HexValue(Text[I + 1]) >= 0 &&
            HexValue(Text[I + 2]) >= 0) {
            Out += static_cast<char>(HexValue(Text[I + 1]) * 16 + HexValue(Text[I + 2]));
            I += 2;
        } else {
            Out += Text[I];
        }
    }
    return Out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    const std::string Url(FuzzInput(Data, Size));

    const std::string Target = PercentEncodedTarget(Url);
    Require(PrintableAscii(Target) || Target.empty());
    if (Url.find('%') == std::string::npos) Require(PercentDecoded(Target) == Url);

    std::string Why;
    if (const auto Ascii = AsciiHostName(Url, "server", Why)) {
        Require(Why.empty());
        Require(!HasNonAscii(*Ascii));
    } else {
        Require(!Why.empty());
    }
    const std::string Quoted = QuotedHostName(Url);
    for (const char C : Quoted)
        Require(static_cast<unsigned char>(C) >= 32 && C != 127);
    HostNameFault(Url, "proxy");

    for (const bool ViaProxy : {false, true}) {
        TmsHTTPClient Client;
        if (ViaProxy) Client.SetProxy(ShortString("proxy.corvane.example:3128"));
        Client.SetURL(Url);
        Require(Client.GetURL() == Url);
        Require(Client.GetPath().starts_with("/"));
        if (!Client.GetURLError().empty()) continue;
        try {
            const TmsRequestHead Head = Client.ComposeHead("GET", TmsRequestBody::None);
            const std::string& Line = Head.RequestLine;
            Require(Line.starts_with("GET ") && Line.ends_with(" HTTP/1.1"));
            Require(PrintableAscii(Line.substr(4, Line.size() - 13)));
        } catch (const EmsError&) {
            // A host the checks refuse, or a line that would break the head.
        }
    }
    return 0;
}
