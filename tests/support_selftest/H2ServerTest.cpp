// The scripted HTTP/2 origin against curl, a reference client: each script
// does to curl what it says, and the record holds what curl sent.
#include "tests/support/H2Server.h"
#include "tests/support/Files.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using ombrel::test::H2Record;
using ombrel::test::TrustedH2Server;

namespace {

struct CurlRun {
    // Stays -1 when curl did not finish, which matches no expected exit code.
    int Exit = -1;
    std::string Out;
    std::string Err;
};

// One server serves the whole suite, so its records mix the requests of several runs. Each test
// therefore uses paths of its own and narrows the records to one connection through ConnectionOf.
class H2ServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { World = new TrustedH2Server(); }
    static void TearDownTestSuite() {
        delete World;
        World = nullptr;
    }

    // curl with Args and then the URL, its output written with the head
    // first (-i).
    static CurlRun Curl(const std::vector<std::string>& Args, const std::string& URL) {
        // Args come after these defaults on purpose: curl takes the last value of a repeated
        // option, so a test can shorten the limit of 3 seconds with its own --max-time.
        QStringList List = {
            "-sS", "-i",       "--max-time",
            "3",   "--cacert", QString::fromStdString(World->Dir.Path() + "/trusted.pem")};
        for (const std::string& Arg : Args)
            List << QString::fromStdString(Arg);
        List << QString::fromStdString(URL);
        QProcess Process;
        Process.start("curl", List);
        CurlRun Run;
        // Ten seconds lie well above curl's own limit, so this fails only if curl could not start
        // or hangs. The untouched Run then carries Exit -1 into the caller's check.
        if (!Process.waitForFinished(10000)) return Run;
        Run.Exit = Process.exitCode();
        Run.Out = Process.readAllStandardOutput().toStdString();
        Run.Err = Process.readAllStandardError().toStdString();
        return Run;
    }

    // The first record of the connection that carried Path.
    static int ConnectionOf(const std::string& Path) {
        // An HTTP/2 request has its path in a field, an HTTP/1.1 one in the request line. The
        // spaces around Path make the match exact there: " /ok " is not found in "GET /ok?plain
        // HTTP/1.1". Without a match the result is -1, which callers reject by requiring a number
        // above 0.
        const auto Head = World->Server->WaitFor([&](const H2Record& R) {
            return (R.Field(":path") == Path) ||
                   (R.Type == "HTTP/1.1" && R.Text.find(" " + Path + " ") != std::string::npos);
        });
        return Head ? Head->Conn : -1;
    }

    static inline TrustedH2Server* World = nullptr;
};

TEST_F(H2ServerTest, AnswersOverTlsAndInTheClearAndRecordsTheRequestsFields) {
    struct Case {
        bool Tls;
        std::vector<std::string> Args;
        const char* Path;
        const char* StatusLine;
        const char* Alpn;
        const char* Record; // HEADERS or HTTP/1.1
    };
    // The queries differ so that ConnectionOf can tell the four runs apart, though they ask for
    // the same script. Together they cover both protocols, each over TLS and in the clear.
    const Case Cases[] = {
        {true, {"--http2"}, "/ok", "HTTP/2 200", "h2", "HEADERS"},
        {false, {"--http2-prior-knowledge"}, "/ok?clear", "HTTP/2 200", "", "HEADERS"},
        {true, {"--http1.1"}, "/ok?old", "HTTP/1.1 200 OK", "http/1.1", "HTTP/1.1"},
        {false, {}, "/ok?plain", "HTTP/1.1 200 OK", "", "HTTP/1.1"},
    };
    for (const Case& C : Cases) {
        const CurlRun Run = Curl(C.Args, World->Server->Url(C.Tls, C.Path));
        EXPECT_EQ(Run.Exit, 0) << C.Path << " " << Run.Err;
        // Searching backwards from position 0 can match only at the start, so this tests a prefix;
        // -i puts the status line there.
        EXPECT_EQ(Run.Out.rfind(C.StatusLine, 0), 0u) << C.Path << " " << Run.Out;
        const int Conn = ConnectionOf(C.Path);
        // The lookups below filter by Conn, so the test stops here if the request was not
        // recorded.
        ASSERT_GT(Conn, 0) << C.Path;
        const auto Open = World->Server->WaitFor(
            [&](const H2Record& R) { return R.Conn == Conn && R.Type == "CONNECTION"; });
        ASSERT_TRUE(Open) << C.Path;
        EXPECT_EQ(Open->Tls, C.Tls) << C.Path;
        EXPECT_EQ(Open->Alpn, C.Alpn) << C.Path;
        const auto Request = World->Server->WaitFor(
            [&](const H2Record& R) { return R.Conn == Conn && R.Type == C.Record; });
        ASSERT_TRUE(Request) << C.Path;
        // Pseudo-fields such as :method exist in HTTP/2 alone. END_STREAM is expected on the
        // HEADERS frame itself because a GET has no body to follow.
        if (std::string(C.Record) == "HEADERS") {
            EXPECT_EQ(Request->Field(":method"), "GET");
            EXPECT_EQ(Request->Field(":scheme"), C.Tls ? "https" : "http");
            EXPECT_TRUE(Request->HasFlag("END_STREAM"));
            // The body lists what the server got.
            EXPECT_NE(Run.Out.find(std::string(":path: ") + C.Path + "\n"), std::string::npos)
                << Run.Out;
        }
    }
}

// Each script does what it says to a client that follows the protocol.
TEST_F(H2ServerTest, EachScriptDoesWhatItSays) {
    // A row checks up to three things: curl's exit code, a text it printed, and, where Answer is
    // set, a frame the server received back from curl.
    struct Case {
        const char* Path;
        int Exit;
        const char* Said; // in curl's error or its output
        // What the record holds of curl's answer, or none.
        std::function<bool(const H2Record&)> Answer;
    };
    // Makes a check for a GOAWAY sent by curl with this error code, showing that curl noticed the
    // broken frame and named the right reason.
    const auto Goaway = [](const char* Code) {
        return [Code](const H2Record& R) { return R.Type == "GOAWAY" && R.Error == Code; };
    };
    const Case Cases[] = {
        {"/rst/INTERNAL_ERROR", 92, "INTERNAL_ERROR", nullptr},
        {"/rst-after-head/CANCEL", 92, "CANCEL", nullptr},
        {"/goaway/ENHANCE_YOUR_CALM/0?debug=calm", 16, "", nullptr},
        {"/bad-frame-size", 52, "", Goaway("FRAME_SIZE_ERROR")},
        {"/data-on-stream-0", 52, "", Goaway("PROTOCOL_ERROR")},
        {"/bad-hpack", 52, "", Goaway("COMPRESSION_ERROR")},
        {"/silent", 28, "5 bytes received", nullptr},
        {"/endless-headers", 56, "CONTINUATION", nullptr},
        {"/body/100?length=50", 92, "PROTOCOL_ERROR",
         [](const H2Record& R) { return R.Type == "RST_STREAM" && R.Error == "PROTOCOL_ERROR"; }},
        {"/interim", 0, "HTTP/2 103", nullptr},
        {"/fields/200", 0, "x-field-200: value 200", nullptr},
    };
    for (const Case& C : Cases) {
        // Silence is waited for one second only.
        std::vector<std::string> Args = {"--http2-prior-knowledge"};
        // Exit code 28 is curl's time-out, so this row always runs to its limit; the shorter one
        // replaces the 3 seconds set in Curl.
        if (C.Exit == 28) Args.insert(Args.end(), {"--max-time", "1"});
        const CurlRun Run = Curl(Args, World->Server->Url(false, C.Path));
        EXPECT_EQ(Run.Exit, C.Exit) << C.Path << " " << Run.Err;
        // Errors go to the error stream while heads and fields go to the output, so both are
        // searched as one text.
        EXPECT_NE((Run.Err + Run.Out).find(C.Said), std::string::npos)
            << C.Path << ": " << Run.Err << Run.Out;
        // Calling an empty std::function would throw, so rows without an Answer end here.
        if (!C.Answer) continue;
        const int Conn = ConnectionOf(C.Path);
        // Several rows expect a GOAWAY; requiring the same connection keeps one row's frame from
        // satisfying another.
        EXPECT_TRUE(World->Server->WaitFor([&](const H2Record& R) {
            return R.Conn == Conn && C.Answer(R);
        })) << C.Path;
    }
}

// A body goes as the window allows, and an upload's window is never opened
// again: the server takes the first 65,535 bytes only.
TEST_F(H2ServerTest, BodiesFollowFlowControlAndAnUploadStalls) {
    // The body exceeds the 65,535 bytes an HTTP/2 connection's window starts with, so it arrives
    // whole only if the server acts on curl's window updates.
    const CurlRun Big = Curl({"--http2"}, World->Server->Url(true, "/body/300000"));
    EXPECT_EQ(Big.Exit, 0) << Big.Err;
    const std::size_t Head = Big.Out.find("\r\n\r\n");
    ASSERT_NE(Head, std::string::npos);
    // The 4 is the length of the blank-line separator, which belongs to neither the head nor the
    // body.
    EXPECT_EQ(Big.Out.size() - Head - 4, 300000u);
    // The body repeats the ten digits, so its bytes 10 and 11 are "0" and "1" again.
    EXPECT_EQ(Big.Out.substr(Head + 4, 12), "012345678901");

    const std::string Upload = World->Dir.Path() + "/upload.bin";
    // 200,000 bytes are about three times the starting window, so the upload cannot finish without
    // an update.
    ombrel::test::WriteAll(Upload, std::string(200000, 'u'));
    const CurlRun Stalled =
        Curl({"--http2-prior-knowledge", "--max-time", "1", "--data-binary", "@" + Upload},
             World->Server->Url(false, "/stall-upload"));
    // The time-out is the expected result: curl waits for a window that stays shut until its one
    // second is over.
    EXPECT_EQ(Stalled.Exit, 28) << Stalled.Err;
    const int Conn = ConnectionOf("/stall-upload");
    ASSERT_GT(Conn, 0);
    // DATA records may still be coming in when curl exits. Waiting for the connection's CLOSED
    // record first keeps the sum below from being taken too early.
    World->Server->WaitFor([&](const H2Record& R) { return R.Conn == Conn && R.Type == "CLOSED"; });
    int64_t Taken = 0;
    // Only the total matters, not how curl cuts its frames: three of 16,384 bytes and one of
    // 16,383 make 65,535, for example. A larger sum would mean that the window was reopened or
    // overrun.
    for (const H2Record& R : World->Server->Records())
        if (R.Conn == Conn && R.Type == "DATA") Taken += R.Length;
    EXPECT_EQ(Taken, 65535);
}

} // namespace
