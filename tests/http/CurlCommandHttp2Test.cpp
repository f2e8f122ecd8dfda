// The curl command for a request that spoke HTTP/2, or that had to stay on
// HTTP/1.1 over TLS: run by dash and bash against the scripted HTTP/2
// origin, curl speaks the same protocol and sends the same fields.
#include "http/CurlCommand.h"
#include "http/CurlImport.h"
#include "tests/support/H2Server.h"
#include "tests/support/RequestParts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

using ombrel::test::H2Record;
using ombrel::test::kShells;
using ombrel::test::RunShell;
using ombrel::test::TrustedH2Server;

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Http2CurlCase {
    const char* Name;
    CurlProtocol Protocol;
    bool Tls;
    // The head as the client wrote it, after the pseudo-header fields that
    // the case's URL gives; the body.
    std::string Method;
    std::string Path;
    Fields Regular;
    std::string Body;
    // What the command must hold.
    const char* Holds;
};

// The head as text, as the client tells it over HTTP/2.
std::string Http2Head(const std::string& Method, const std::string& Path, bool Tls,
                      const std::string& Authority, const Fields& Regular) {
    std::string Head = ":method: " + Method + "\r\n:path: " + Path +
                       "\r\n:scheme: " + (Tls ? "https" : "http") + "\r\n:authority: " + Authority +
                       "\r\n";
    for (const auto& [Name, Value] : Regular)
        Head += Name + ": " + Value + "\r\n";
    return Head + "\r\n";
}

// The regular fields of a header block, content-length left out: curl
// writes that itself from the body it sends.
Fields Regular(const H2Record& Record) {
    Fields Out;
    for (const auto& Field : Record.Headers)
        if (!Field.first.starts_with(':') && Field.first != "content-length") Out.push_back(Field);
    return Out;
}

TEST(CurlCommandHttp2, CurlSpeaksTheProtocolTheRequestSpokeAndSendsItsFields) {
    TrustedH2Server World;
    const std::vector<Http2CurlCase> Cases = {
        {"GET over TLS",
         CurlProtocol::Http2,
         true,
         "GET",
         "/ok?x=1&y=%20z",
         {{"user-agent", "Corvane Ombrel/1.00.win32"}, {"accept", "*/*"}, {"x-tab", "a\tb"}},
         "",
         "curl --globoff --http2 --path-as-is"},
        {"POST by prior knowledge",
         CurlProtocol::Http2PriorKnowledge,
         false,
         "POST",
         "/ok",
         {{"content-type", "application/json"}, {"content-length", "9"}, {"x-quote", "it's $HOME"}},
         "{\"a\": 1}\n",
         "curl --globoff --http2-prior-knowledge --path-as-is"},
        {"PUT with an empty field over TLS",
         CurlProtocol::Http2,
         true,
         "PUT",
         "/ok/../put",
         {{"x-empty", ""}, {"content-length", "4"}},
         "data",
         "-H 'x-empty;'"},
    };
    for (const Http2CurlCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string Authority =
            "127.0.0.1:" +
            std::to_string(C.Tls ? World.Server->TlsPort() : World.Server->PlainPort());
        const std::string Head = Http2Head(C.Method, C.Path, C.Tls, Authority, C.Regular);
        CurlRequest R;
        R.Head = Head;
        R.Body = C.Body;
        R.Https = C.Tls;
        R.Server = Authority;
        R.Protocol = C.Protocol;
        const std::string Command = CurlCommand(R);
        EXPECT_NE(Command.find(C.Holds), std::string::npos) << Command;
        // Read back, the command asks for the same protocol and request.
        const TCurlImport Back = ParseCurlCommand(Command);
        EXPECT_EQ(Back.HttpVersion, C.Protocol == CurlProtocol::Http2
                                        ? TCurlHttpVersion::Http2
                                        : TCurlHttpVersion::Http2PriorKnowledge);
        EXPECT_EQ(Back.Method, C.Method);
        EXPECT_EQ(Back.URL, std::string(C.Tls ? "https://" : "http://") + Authority + C.Path);
        std::vector<std::string> Lines;
        for (const auto& [Name, Value] : C.Regular)
            if (Name != "content-length")
                Lines.push_back(Name + (Value.empty() ? ":" : ": ") + Value);
        // The lines that take back curl's own where the request had none.
        std::vector<std::string> BackLines = Back.HeaderLines;
        for (const char* Own : {"User-Agent:", "Accept:", "Content-Type:"})
            std::erase(BackLines, Own);
        EXPECT_EQ(BackLines, Lines) << Command;
        EXPECT_EQ(Back.BodyText(), C.Body);
        for (const char* Shell : kShells) {
            SCOPED_TRACE(Shell);
            const std::size_t Before = World.Server->Records().size();
            const std::string Out = RunShell(Command + " -s --max-time 20", Shell);
            EXPECT_NE(Out.find("body " + std::to_string(C.Body.size()) + " bytes"),
                      std::string::npos)
                << Command << "\n"
                << Out;
            const auto Last = World.Server->WaitFor(
                [&](const H2Record& Record) {
                    return Record.Type == "HEADERS" && Record.Field(":path") == C.Path;
                },
                std::chrono::seconds(5), Before);
            ASSERT_TRUE(Last) << Command;
            EXPECT_EQ(Last->Field(":method"), C.Method);
            EXPECT_EQ(Last->Field(":scheme"), C.Tls ? "https" : "http");
            EXPECT_EQ(Last->Field(":authority"), Authority);
            Fields Expected;
            for (const auto& Field : C.Regular)
                if (Field.first != "content-length") Expected.push_back(Field);
            EXPECT_EQ(Regular(*Last), Expected) << Command;
            EXPECT_EQ(Last->Field("content-length").value_or(""),
                      C.Body.empty() ? "" : std::to_string(C.Body.size()));
        }
    }
}

// A request that stayed on HTTP/1.1 over TLS says so: curl would offer h2
// otherwise, and this server takes it.
TEST(CurlCommandHttp2, AnHttp11RequestOverTlsKeepsCurlOnHttp11) {
    TrustedH2Server World;
    const std::string Authority = "127.0.0.1:" + std::to_string(World.Server->TlsPort());
    const std::string Head = "GET /ok?old HTTP/1.1\r\nHost: " + Authority +
                             "\r\nUser-Agent: Corvane Ombrel/1.00.win32\r\nAccept: */*\r\n\r\n";
    CurlRequest R;
    R.Head = Head;
    R.Https = true;
    R.Server = Authority;
    const std::string Command = CurlCommand(R);
    EXPECT_NE(Command.find("--http1.1"), std::string::npos) << Command;
    EXPECT_EQ(ParseCurlCommand(Command).HttpVersion, TCurlHttpVersion::Http11);
    for (const char* Shell : kShells) {
        SCOPED_TRACE(Shell);
        const std::size_t Before = World.Server->Records().size();
        EXPECT_EQ(RunShell(Command + " -s --max-time 20", Shell), "HTTP/1.1 answered\n") << Command;
        const auto Request =
            World.Server->WaitFor([](const H2Record& Record) { return Record.Type == "HTTP/1.1"; },
                                  std::chrono::seconds(5), Before);
        ASSERT_TRUE(Request);
        EXPECT_EQ(Request->Text, Head.substr(0, Head.size() - 4)) << Command;
    }
}

} // namespace
