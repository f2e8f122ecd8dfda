/*
 * Checks the helpers that start real nginx and tinyproxy processes, and the process and directory
 * classes, by what can be seen from outside. Post builds a request, Exchange sends it over a raw
 * loopback socket and splits the answer into status line, head and body. The tests compare these
 * with the files written before or with the bodies nginx reports as received. Each test makes its
 * own servers and directories, so none depends on what another left behind.
 */
#include "tests/support/Peers.h"
#include "tests/support_selftest/RawClient.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

using namespace std::string_literals;
using ombrel::test::NginxServer;
using ombrel::test::PeerProcess;
using ombrel::test::RawClient;
using ombrel::test::TempDir;
using ombrel::test::TinyproxyServer;

namespace {

struct Response {
    std::string StatusLine;
    std::string Head;
    std::string Body;
};

// One HTTP/1.0 exchange by hand: the server closes after its answer.
Response Exchange(uint16_t Port, const std::string& Request) {
    RawClient Client(Port);
    EXPECT_TRUE(Client.Connected()) << "connect error " << Client.ConnectError();
    EXPECT_TRUE(Client.Send(Request));
    RawClient::Chunk All = Client.ReceiveToEnd();
    // The answer is read to the close, so error 0 means a clean end; a receive that ran into the
    // client's time limit would show its errno here.
    EXPECT_EQ(All.Error, 0);
    Response R;
    std::size_t HeadEnd = All.Bytes.find("\r\n\r\n");
    if (HeadEnd == std::string::npos) {
        ADD_FAILURE() << "no response head in: " << All.Bytes;
        return R;
    }
    // The last header line keeps its \r\n, so a test can search for "Name: value\r\n" wherever the
    // header stands in the head.
    R.Head = All.Bytes.substr(0, HeadEnd + 2);
    R.StatusLine = R.Head.substr(0, R.Head.find("\r\n"));
    // Only the first blank line splits the answer; later ones belong to the body.
    R.Body = All.Bytes.substr(HeadEnd + 4);
    return R;
}

// Content-Length counts the raw bytes of Body, which is appended without any encoding, so control
// characters and bytes above 0x7f go out as given.
std::string Post(uint16_t Port, const std::string& Body) {
    return "POST /echo HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(Port) +
           "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(Body.size()) + "\r\n\r\n" + Body;
}

TEST(TempDir, IsRemovedWithItsContent) {
    std::string Path;
    {
        TempDir Dir;
        // The path is copied out because Dir is gone when it is checked after the block.
        Path = Dir.Path();
        ASSERT_TRUE(std::filesystem::is_directory(Path));
        std::filesystem::create_directory(Path + "/sub");
        // A file inside a subdirectory makes the removal recursive; removing a single empty
        // directory would not pass.
        std::ofstream(Path + "/sub/file") << "x";
    }
    EXPECT_FALSE(std::filesystem::exists(Path));
}

TEST(PeerProcess, ReportsHowTheProcessEnded) {
    TempDir Dir;
    PeerProcess Quick;
    Quick.Start({"/bin/sh", "-c", "echo to-output; exit 3"}, Dir.Path() + "/out");
    // sh ends by itself; Stop with a long grace only waits for that.
    for (int I = 0; I < 5000 && Quick.Running(); ++I)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(Quick.Running());
    EXPECT_EQ(Quick.EndText(), "exited with status 3");
    std::ifstream Out(Dir.Path() + "/out");
    std::string Line;
    std::getline(Out, Line);
    EXPECT_EQ(Line, "to-output");

    PeerProcess Sleeper;
    Sleeper.Start({"/bin/sleep", "100"}, Dir.Path() + "/sleep-out");
    EXPECT_TRUE(Sleeper.Running());
    // sleep does not handle SIGTERM, so it is ended by the signal and EndText names signal 15, not
    // an exit status as for the shell above.
    Sleeper.Stop(SIGTERM, 5000);
    EXPECT_FALSE(Sleeper.Running());
    EXPECT_EQ(Sleeper.EndText(), "killed by signal 15");
}

TEST(NginxServer, ServesAWrittenFileByteForByte) {
    NginxServer Nginx;
    // The content holds each byte value once, NUL included, then a blank line of its own, then
    // filler: 256 + 23 + 70000 = 70279 bytes. That is more than RawClient's 65536-byte buffer, so
    // the answer takes at least two receives.
    std::string Bytes;
    for (int I = 0; I < 256; ++I)
        Bytes += static_cast<char>(I);
    Bytes += "\r\n\r\nafter a blank line\n"s + std::string(70000, 'q');
    Nginx.WriteFile("data.bin", Bytes);
    Nginx.WriteFile("sub/dir/page.html", "<p>nested</p>");
    EXPECT_TRUE(std::filesystem::exists(Nginx.Root() + "/data.bin"));

    Response Data = Exchange(Nginx.Port(), "GET /data.bin HTTP/1.0\r\n\r\n");
    EXPECT_EQ(Data.StatusLine, "HTTP/1.1 200 OK");
    EXPECT_NE(Data.Head.find("Content-Length: " + std::to_string(Bytes.size()) + "\r\n"),
              std::string::npos)
        << Data.Head;
    EXPECT_EQ(Data.Body, Bytes);

    Response Page = Exchange(Nginx.Port(), "GET /sub/dir/page.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(Page.StatusLine, "HTTP/1.1 200 OK");
    EXPECT_NE(Page.Head.find("Content-Type: text/html"), std::string::npos) << Page.Head;
    EXPECT_EQ(Page.Body, "<p>nested</p>");

    EXPECT_EQ(Exchange(Nginx.Port(), "GET /missing HTTP/1.0\r\n\r\n").StatusLine,
              "HTTP/1.1 404 Not Found");
}

TEST(NginxServer, WriteFileRefusesNamesOutsideTheRoot) {
    NginxServer Nginx;
    // The names cover an empty one, an absolute path, a direct climb, a climb hidden behind a
    // subdirectory, and two that name a directory and not a file.
    for (const char* Name : {"", "/etc/passwd-copy", "../outside", "a/../../outside", "a/", "."})
        EXPECT_THROW(Nginx.WriteFile(Name, "x"), std::invalid_argument) << Name;
    // Both climbing names resolve to "outside" beside the root, so that is where a file written
    // before the throw would show.
    EXPECT_FALSE(
        std::filesystem::exists(std::filesystem::path(Nginx.Root()).parent_path() / "outside"));
}

TEST(NginxServer, PostedBodiesShowEachBodyByteForByte) {
    NginxServer Nginx;
    EXPECT_EQ(Nginx.PostedBodies(), "");
    // The raw space and the lone % are not valid form encoding; they come back unchanged only if
    // nothing decodes or normalizes the body.
    const std::string Form = "a=1&b=x%20y&c=two words&d=%";
    Response First = Exchange(Nginx.Port(), Post(Nginx.Port(), Form));
    EXPECT_EQ(First.StatusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(First.Body, "received\n");
    EXPECT_EQ(Nginx.PostedBodies(), Form);

    // Bytes that the log has to escape come back as they were sent.
    const std::string Odd = "line1\r\nline2\t\"quoted\" back\\slash \x01\x1f\x7f\xe9\xff"s;
    EXPECT_EQ(Exchange(Nginx.Port(), Post(Nginx.Port(), Odd)).Body, "received\n");
    // The list keeps the two requests apart and in order, while PostedBodies joins them with no
    // separator.
    EXPECT_EQ(Nginx.PostedBodyList(), (std::vector<std::string>{Form, Odd}));
    EXPECT_EQ(Nginx.PostedBodies(), Form + Odd);
}

TEST(TinyproxyServer, ForwardsAnAbsoluteUriGetToNginx) {
    NginxServer Nginx;
    Nginx.WriteFile("hello.txt", "Hello through the proxy\n");
    TinyproxyServer Proxy;
    EXPECT_NE(Proxy.Port(), Nginx.Port());
    const std::string Origin = "127.0.0.1:" + std::to_string(Nginx.Port());
    // The request line carries the full URI, which is how a client tells a forward proxy the
    // origin to fetch from.
    Response R = Exchange(Proxy.Port(), "GET http://" + Origin +
                                            "/hello.txt HTTP/1.0\r\nHost: " + Origin + "\r\n\r\n");
    EXPECT_NE(R.StatusLine.find(" 200 "), std::string::npos) << R.StatusLine;
    // A proxy adds Via when it forwards, so the header shows that the answer did not come straight
    // from nginx.
    EXPECT_NE(R.Head.find("Via: "), std::string::npos) << "not answered by the proxy: " << R.Head;
    EXPECT_EQ(R.Body, "Hello through the proxy\n");
}

} // namespace
