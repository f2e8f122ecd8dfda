// Hostile and broken responses through the main window against the scripted
// server: how each is framed, the status text it ends with, and what the two
// panes show, also when the request fails or is stopped.
#include "tests/app/UtamaTest.h"
#include "tests/support/Pattern.h"
#include "tests/support/ScriptedServer.h"

#include <QTimer>

#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using ombrel::test::Script;

namespace {

// Each test queues a script on the server, sets method and URL in the window, clicks Go and then
// reads status text, header pane and document pane. The click has to return only when the request
// has ended, since the checks follow it directly. A table of raw responses drives one
// parameterized test, which loads a harmless page first and the broken one second. Two further
// tests hook the client's progress callback to look at the window, or press Stop, while a body is
// still arriving. The constants here are positions in the method list, so they must follow its
// order.
constexpr int kGet = 0, kHead = 2;

// One row of the table: the raw bytes the server sends, how the connection ends, and the three
// texts the window must show afterwards.
struct HostileCase {
    const char* Name;
    int Method;
    std::string Response;
    // The server then waits for the client to close (else it closes), or
    // resets the connection.
    enum { Close, KeepOpen, Reset } End;
    std::string Status;
    // The header pane shows LF where the wire has CRLF. A head that was received completely ends
    // with a newline here; one that was cut off or rejected has none, as in "HTTP/1.1 200 OK\nX-A:
    // 1".
    std::string Headers;
    // Only the body bytes that count by the framing: for a chunk of size 3 followed by "hello"
    // this is "hel", and the status speaks of 3 bytes.
    std::string Document;
};

const std::string kDoneToTheEnd = "Done, but the Content-Length \"abc\" is not a number: the body "
                                  "was read to the end of the connection";

// KeepOpen rows prove that the client finds the end by itself, because the server closes only
// after the client does; a client reading to the end of the connection would not finish with the
// expected status. Rows whose body runs to the end of the connection need Close. The length
// 3000000000 is above 2147483647, so it fails if the count is held in a signed 32-bit integer. In
// the last row "X-Long: " comes on top of the MaxLineLength pattern, and only the lines before it
// are shown.
const std::vector<HostileCase>& HostileCases() {
    static const std::vector<HostileCase> Cases = {
        {"length as an encoded word", kGet,
         "HTTP/1.1 200 OK\r\nContent-Length: =?x?B?NQ==?=\r\n\r\nhelloEXTRA", HostileCase::KeepOpen,
         "Done", "HTTP/1.1 200 OK\nContent-Length: =?x?B?NQ==?=\n", "hello"},
        {"chunked as an encoded word", kGet,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: =?us-ascii?Q?chunked?=\r\n\r\n2\r\nab\r\n0\r\n\r\n",
         HostileCase::KeepOpen, "Done",
         "HTTP/1.1 200 OK\nTransfer-Encoding: =?us-ascii?Q?chunked?=\n", "ab"},
        {"length 0 on a connection kept open", kGet, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
         HostileCase::KeepOpen, "Done", "HTTP/1.1 200 OK\nContent-Length: 0\n", ""},
        {"length that is no number", kGet, "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nall",
         HostileCase::Close, kDoneToTheEnd, "HTTP/1.1 200 OK\nContent-Length: abc\n", "all"},
        {"length with a sign", kGet, "HTTP/1.1 200 OK\r\nContent-Length: +3\r\n\r\nall",
         HostileCase::Close,
         "Done, but the Content-Length \"+3\" is not a number: the body was read to the end of "
         "the connection",
         "HTTP/1.1 200 OK\nContent-Length: +3\n", "all"},
        {"chunked body cut after its last chunk", kGet,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n",
         HostileCase::Close, "Done, but the chunked body ended without its final line",
         "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n", "abc"},
        {"3 GB length cut off", kGet, "HTTP/1.1 200 OK\r\nContent-Length: 3000000000\r\n\r\nhello",
         HostileCase::Close, "The server closed the connection after 5 of 3000000000 body bytes",
         "HTTP/1.1 200 OK\nContent-Length: 3000000000\n", "hello"},
        {"chunk data longer than its size", kGet,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhello\r\n0\r\n\r\n",
         HostileCase::KeepOpen, "The chunked body is malformed after 3 bytes",
         "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n", "hel"},
        {"chunk size line that is no size", kGet,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\nZZ\r\n",
         HostileCase::KeepOpen, "The chunk size line \"ZZ\" is not a hexadecimal number",
         "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n", "ab"},
        {"chunked not last: to the end, the length ignored", kGet,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\nContent-Length: 1\r\n\r\nxyz",
         HostileCase::Close,
         "Done, but the transfer coding chunked is named before another one: the body is shown "
         "as received",
         "HTTP/1.1 200 OK\nTransfer-Encoding: chunked, gzip\nContent-Length: 1\n", "xyz"},
        {"early hints before the response", kGet,
         "HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n"
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         HostileCase::KeepOpen, "Done", "HTTP/1.1 200 OK\nContent-Length: 2\n", "ok"},
        {"early hints before the response to HEAD", kHead,
         "HTTP/1.1 103 Early Hints\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n",
         HostileCase::KeepOpen, "Done", "HTTP/1.1 200 OK\nContent-Length: 2\n", ""},
        {"switching protocols", kGet, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\nraw",
         HostileCase::KeepOpen, "The server switched protocols",
         "HTTP/1.1 101 Switching Protocols\nUpgrade: x\n", ""},
        {"304 with a length", kGet, "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n",
         HostileCase::KeepOpen, "Done", "HTTP/1.1 304 Not Modified\nContent-Length: 5\n", ""},
        {"204 with a length", kGet, "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n",
         HostileCase::KeepOpen, "Done", "HTTP/1.1 204 No Content\nContent-Length: 5\n", ""},
        {"status code that is no number", kGet, "HTTP/1.1 abc OK\r\nContent-Length: 2\r\n\r\nok",
         HostileCase::KeepOpen,
         "The server's status line is not an HTTP status line: \"HTTP/1.1 abc OK\"",
         "HTTP/1.1 abc OK", ""},
        {"status code too long", kGet, "HTTP/1.1 99999999999 OK\r\n\r\n", HostileCase::KeepOpen,
         "The server's status line is not an HTTP status line: \"HTTP/1.1 99999999999 OK\"",
         "HTTP/1.1 99999999999 OK", ""},
        {"reset inside the body", kGet, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
         HostileCase::Reset, "[10054] Connection reset by peer",
         "HTTP/1.1 200 OK\nContent-Length: 10\n", "abc"},
        {"reset inside the head", kGet, "HTTP/1.1 200 OK\r\nX-A: 1\r\n", HostileCase::Reset,
         "[10054] Connection reset by peer", "HTTP/1.1 200 OK\nX-A: 1", ""},
        {"line over the limit", kGet,
         "HTTP/1.1 200 OK\r\nX-A: 1\r\nX-Long: " + ombrel::test::Pattern(MaxLineLength) + "\r\n",
         HostileCase::KeepOpen, "A response line is longer than 102,400 bytes",
         "HTTP/1.1 200 OK\nX-A: 1", ""},
    };
    return Cases;
}

class MainFormHostileTest : public MainFormServerTest,
                            public ::testing::WithParamInterface<HostileCase> {};

// The server plays two connections in the order they were added: number 0 answers "/before",
// number 1 sends the case's response.
TEST_P(MainFormHostileTest, EndsAsTheFramingRulesSayAndShowsWhatCame) {
    const HostileCase& C = GetParam();
    // The panes hold an earlier response, which must not show through.
    Server.AddConnection(
        Script().ReadUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nbefore"));
    MethodList()->setCurrentIndex(kGet);
    URLEdit()->setText(QString::fromStdString(ServerURL("/before")));
    GoButton()->click();
    // Stops the test if the first page did not load, since an empty pane later would then prove
    // nothing about old text being cleared.
    ASSERT_EQ(DocumentPane(), "before");

    Script S;
    // The calls change S itself, so their order is the order in which the server acts. Reading up
    // to the blank line first means the response goes out only after the request head has arrived.
    S.ReadUntil("\r\n\r\n").Send(C.Response);
    if (C.End == HostileCase::KeepOpen) S.WaitForClientClose();
    // A TCP reset can discard data the client has not read yet. The pause gives it time to take in
    // "abc" or the partial head, which the panes are expected to show.
    if (C.End == HostileCase::Reset) S.Pause(100ms).Reset();
    Server.AddConnection(S);
    MethodList()->setCurrentIndex(C.Method);
    URLEdit()->setText(QString::fromStdString(ServerURL("/x")));
    GoButton()->click();

    EXPECT_EQ(StatusText(), C.Status);
    EXPECT_EQ(HeaderPane(), C.Headers);
    // Compared inside EXPECT_TRUE so that a failure prints at most 200 characters of the pane
    // instead of the whole document.
    EXPECT_TRUE(DocumentPane() == C.Document) << DocumentPane().substr(0, 200);
    EXPECT_TRUE(Idle());
    // Failed requests too are reported in the status text alone, without a message box.
    EXPECT_TRUE(ErrorBox.Texts.empty());
    EXPECT_TRUE(Server.WaitForFinished(1, 10s));
}

INSTANTIATE_TEST_SUITE_P(Responses, MainFormHostileTest, ::testing::ValuesIn(HostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& Info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, so the rest is dropped: "304 with a length" becomes
                             // "304withalength". Case names must still differ after that, as
                             // duplicates are rejected.
                             std::string Name;
                             // The cast below is needed because std::isalnum is undefined for
                             // negative char values.
                             for (const char Ch : std::string(Info.param.Name))
                                 if (std::isalnum(static_cast<unsigned char>(Ch))) Name += Ch;
                             return Name;
                         });

class MainFormShowsWhatCameTest : public MainFormServerTest {
protected:
    // Scripts and progress callbacks must be in place before this call, as the request runs to its
    // end inside the click.
    void Go(const std::string& Path) {
        MethodList()->setCurrentIndex(kGet);
        URLEdit()->setText(QString::fromStdString(ServerURL(Path)));
        GoButton()->click();
    }
};

// The header pane fills once the head is complete, while the body still
// comes.
TEST_F(MainFormShowsWhatCameTest, TheHeadIsShownBeforeTheBody) {
    // The pause splits the six bytes into "abc" and "def", so that progress is reported at 3
    // bytes. If both halves came in one read, the count could go straight to 6 and the callback
    // would record nothing.
    Server.AddConnection(Script()
                             .ReadUntil("\r\n\r\n")
                             .Send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabc")
                             .Pause(200ms)
                             .Send("def")
                             .Close());
    std::string HeadWhileTheBodyCame;
    Form->HttpClient().SetOnTransferProgress([&](TObject*, int32_t, int32_t ByteCount, int32_t) {
        if (ByteCount == 3) HeadWhileTheBodyCame = HeaderPane();
    });
    Go("/slow");
    EXPECT_EQ(HeadWhileTheBodyCame, "HTTP/1.1 200 OK\nContent-Length: 6\n");
    EXPECT_EQ(StatusText(), "Done");
    EXPECT_EQ(DocumentPane(), "abcdef");
}

// A time-out and Stop show the head and the body so far, in the view the
// head's charset selects.
TEST_F(MainFormShowsWhatCameTest, ATimeOutAndStopShowTheHeadAndTheBodySoFar) {
    // The head promises 20 bytes but only 5 are sent, the last two forming one UTF-8 character, so
    // the request cannot complete by itself.
    const std::string Head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 20\r\n\r\n";
    const std::string Shown = "HTTP/1.1 200 OK\nContent-Type: text/plain; charset=utf-8\n"
                              "Content-Length: 20\n";
    struct EndCase {
        const char* Name;
        bool Stop; // else the time-out
        std::string Status;
    };
    const EndCase Cases[] = {
        {"time-out", false, "Operation timed out"},
        {"Stop", true, "Operation has been canceled"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Taken before the script is added, the count is the zero-based index of the new
        // connection: 0 in the first round, 1 in the second.
        const std::size_t Index = Server.Connections();
        Server.AddConnection(
            Script().ReadUntil("\r\n\r\n").Send(Head + "caf\xC3\xA9").WaitForClientClose());
        // Starts each round in the other view, so that the final IsUtf8 check can pass only
        // through the response's charset; the first round would otherwise leave it switched on for
        // the second.
        Find<TTextPane>("reDoc")->SetUtf8(false);
        // The Stop round gets the longer limit so that the click comes well before a time-out; the
        // other round keeps the wait short.
        Form->HttpClient().SetTimeOut(C.Stop ? 10 : 1);
        Form->HttpClient().SetOnTransferProgress(
            [&](TObject*, int32_t, int32_t ByteCount, int32_t) {
                // At 5 bytes everything the server sends has arrived. The zero timer puts the
                // click off until control is back in the event loop, so Stop is not pressed from
                // inside the client's own callback.
                if (C.Stop && ByteCount == 5)
                    QTimer::singleShot(0, Form.get(), [this] { StopButton()->click(); });
            });
        Go("/stalls");
        EXPECT_EQ(StatusText(), C.Status);
        EXPECT_EQ(HeaderPane(), Shown);
        EXPECT_EQ(DocumentPane(), "caf\xC3\xA9");
        EXPECT_TRUE(Find<TTextPane>("reDoc")->IsUtf8());
        EXPECT_TRUE(Idle());
        // The script ends only when the client closes its side, so this checks that a time-out and
        // Stop both drop the connection.
        EXPECT_TRUE(Server.WaitForFinished(Index, 10s));
        // The callback refers to locals of this test, so it is removed before they go out of
        // scope.
        Form->HttpClient().SetOnTransferProgress(nullptr);
    }
}

} // namespace
