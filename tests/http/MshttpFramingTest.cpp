// Where a response body ends, at the edges of its framing: chunk sizes past
// 31 bits, a chunked body cut after its last chunk, Content-Length values
// that are no lengths, and a reset right after the server's FIN. The server
// plays its whole script before the client reads a byte, so every row meets
// the client in the same state, however fast either side runs.
#include "http/mshttp.h"
#include "net/Msexcept.h"
#include "tests/support/Pattern.h"
#include "tests/support/Raised.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <string>

using namespace std::chrono_literals;
using ombrel::test::Pattern;
using ombrel::test::Raised;
using ombrel::test::Script;
using ombrel::test::ScriptedServer;
using ombrel::test::SocketServicesTest;

namespace {

class MshttpFramingTest : public SocketServicesTest {};

struct FramingCase {
    const char* Name;
    std::string Fields;  // header lines after the status line
    std::string Sent;    // the body's bytes as they go
    std::string Message; // empty: the request completes
    std::string Note;    // the client's response note when it completes
    std::string Body;
    // How the server ends: a close, or a FIN and then a reset.
    enum { Close, FinThenReset } End = Close;
};

const std::string kChunked = "Transfer-Encoding: chunked\r\n";

std::string NotANumber(const std::string& Value) {
    return "the Content-Length \"" + Value +
           "\" is not a number: the body was read to the end of the connection";
}

// The client's body limit in these rows, and a chunk's worth of bytes past it.
constexpr int64_t kLimit = 16;
const std::string kPast = Pattern(40);
const std::string kOver = "Response body over the limit of 16 bytes";

const FramingCase kFramingCases[] = {
    // A chunk size is a count however many digits it has: the body limit
    // ends it, the bytes up to the limit kept.
    {"chunk size of 0x80000000", kChunked, "80000000\r\n" + kPast, kOver, "", kPast.substr(0, 16)},
    {"chunk size of 0xFFFFFFFF after a chunk", kChunked, "3\r\nabc\r\nFFFFFFFF\r\n" + kPast, kOver,
     "", "abc" + kPast.substr(0, 13)},
    {"chunk size of nine digits", kChunked, "123456789\r\n" + kPast, kOver, "",
     kPast.substr(0, 16)},
    {"chunk size past 64 bits", kChunked, "10000000000000000\r\n" + kPast, kOver, "",
     kPast.substr(0, 16)},
    {"chunk size past 31 bits, cut short", kChunked, "80000000\r\nabc",
     "The server closed the connection before the end of the chunked body (3 bytes came)", "",
     "abc"},
    {"chunked body cut after its last chunk", kChunked, "3\r\nabc\r\n0\r\n", "",
     "the chunked body ended without its final line", "abc"},
    {"chunked body cut inside its final line", kChunked, "3\r\nabc\r\n0\r\n\r", "",
     "the chunked body ended without its final line", "abc"},
    {"chunked body ended whole", kChunked, "3\r\nabc\r\n0\r\n\r\n", "", "", "abc"},
    {"Content-Length with a $", "Content-Length: $10\r\n", "abc", "", NotANumber("$10"), "abc"},
    {"Content-Length with a +", "Content-Length: +10\r\n", "abc", "", NotANumber("+10"), "abc"},
    {"empty Content-Length", "Content-Length:\r\n", "abc", "", NotANumber(""), "abc"},
    {"Content-Length of blanks", "Content-Length:   \r\n", "abc", "", NotANumber(""), "abc"},
    {"Content-Length with leading zeros", "Content-Length: 003\r\n", "abc", "", "", "abc"},
    {"reset after the FIN, read to the close", "", "abc", "[10054] Connection reset by peer", "",
     "abc", FramingCase::FinThenReset},
    {"reset after the FIN, body cut short", "Content-Length: 10\r\n", "abc",
     "[10054] Connection reset by peer", "", "abc", FramingCase::FinThenReset},
};

TEST_F(MshttpFramingTest, BodiesEndAsTheirFramingSays) {
    ScriptedServer Server;
    for (const FramingCase& C : kFramingCases) {
        SCOPED_TRACE(C.Name);
        const std::size_t Index = Server.Connections();
        Script S;
        S.ReadUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\n" + C.Fields + "\r\n" + C.Sent);
        if (C.End == FramingCase::FinThenReset)
            S.ShutdownWrite().Reset();
        else
            S.Close();
        Server.AddConnection(S);
        TmsHTTPClient Client;
        Client.SetTimeOut(10);
        Client.SetBodyLimit(kLimit);
        Client.SetURL("http://127.0.0.1:" + std::to_string(Server.Port()) + "/");
        // The head has gone; the client reads nothing until the server is
        // through with its script, and a reset has reached the socket: it
        // shows an error, or is shut both ways, which only the reset does
        // here (the socket library's handles are the system's descriptors).
        bool Played = false;
        Client.SetOnRequestSent([&](TObject*) {
            Played = Server.WaitForFinished(Index, 10s);
            if (C.End == FramingCase::FinThenReset) {
                pollfd Ready{static_cast<int>(Client.GetSocket()), 0, 0};
                Played = Played && ::poll(&Ready, 1, 10000) == 1 &&
                         (Ready.revents & (POLLERR | POLLHUP)) != 0;
            }
        });
        const std::string Message = Raised<Exception>([&] { Client.Get(); });
        EXPECT_TRUE(Played);
        if (C.Message.empty()) {
            EXPECT_EQ(Message, "(nothing raised)");
            EXPECT_EQ(Client.GetResponseNote(), C.Note);
        } else {
            EXPECT_EQ(Message, C.Message);
        }
        EXPECT_EQ(Client.GetResponseStream()->ToString(), C.Body);
        EXPECT_EQ(Client.GetSocket(), INVALID_SOCKET);
    }
    EXPECT_TRUE(Server.Errors().empty());
}

} // namespace
