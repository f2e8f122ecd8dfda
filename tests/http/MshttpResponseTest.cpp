// The HTTP client's transactions against a scripted loopback server: status
// lines, header lists, bodies by length, by chunks and to the end of the
// connection, the interim 100 response, event order, cancel and time-out.
#include "http/mshttp.h"
#include "net/Msexcept.h"
#include "net/Mswsock.h"
#include "platform/rtl/ShortString.h"
#include "platform/win32/Windows.h"
#include "tests/support/EventLoop.h"
#include "tests/support/Pattern.h"
#include "tests/support/Raised.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"

#include <gtest/gtest.h>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using ombrel::test::ClosedLoopbackPort;
using ombrel::test::Pattern;
using ombrel::test::PumpAction;
using ombrel::test::Raised;
using ombrel::test::Script;
using ombrel::test::ScriptedServer;
using ombrel::test::SocketServicesTest;

namespace {

// Turning the list into a plain vector lets one EXPECT_EQ compare every entry, the count and the
// order at once, and print both sides when they differ.
std::vector<std::string> Lines(const TStringList& L) {
    return L.Lines();
}

// Each test gets its own server and client, but the table-driven tests run many transactions
// through the one Client. What a case leaves in it (headers, body, limits, handlers) is still
// there for the next case, so a loop has to set or clear whatever its expectations depend on.
class MshttpResponseTest : public SocketServicesTest {
protected:
    void SetUp() override {
        Client.SetTimeOut(10);
        // The counter runs on across the transactions of a test. A loop that checks it per case
        // must set it back to 0 first, as the cancel tests do.
        Client.SetOnDisconnected([this](TObject*) { ++Disconnects; });
    }
    void TearDown() override {
        // The client lets go of its connection before the server's errors are read. The check runs
        // after every test, so a script step that failed on the server's side fails the test even
        // where the client's own results looked right.
        Client.Disconnect();
        EXPECT_TRUE(Server.Errors().empty());
    }

    // The next connection reads a request head and plays Response, then
    // closes.
    void Answer(const std::string& Response) {
        Server.AddConnection(Script().ReadUntil("\r\n\r\n").Send(Response).Close());
    }
    void Direct(const std::string& Path = "/") {
        Client.SetURL("HTTP://127.0.0.1:" + std::to_string(Server.Port()) + Path);
    }

    // Declared before Client and so destroyed after it: the client never outlives the server it
    // talks to.
    ScriptedServer Server;
    TmsHTTPClient Client;
    int Disconnects = 0;
};

// ---------------------------------------------------------------------------
// Status line and header list

// "HTTP/1.x", blanks, three digits, then the end or a blank and the reason:
// anything else is no HTTP status line, and the transaction ends with a
// message that quotes it. The lines up to it stay in Headers.
TEST_F(MshttpResponseTest, StatusLineMustBeAnHttpStatusLine) {
    struct StatusCase {
        const char* Line;
        int32_t Status; // -1: refused
    };
    // Refusals come from small differences: 2OO has letters for zeros, 20 and 2000 have the wrong
    // number of digits, 200OK lacks the blank before the reason, a tab does not count as a blank,
    // 1.10 has a digit too many, and the protocol name must be in capitals. 599 shows that an
    // unassigned code passes, and "200 " that the reason may be empty after its blank.
    const StatusCase Cases[] = {
        {"HTTP/1.1 200 OK", 200},
        {"HTTP/1.0 404", 404},
        {"HTTP/1.1  301  Moved", 301},
        {"HTTP/1.1 599 Whatever", 599},
        {"HTTP/1.1 200 ", 200},
        {"HTTP/1.1", -1},
        {"HTTP/1.1 OK", -1},
        {"HTTP/1.1 2OO OK", -1},
        {"HTTP/1.1 -7 Odd", -1},
        {"HTTP/1.1 abc OK", -1},
        {"HTTP/1.1 99999999999 Big", -1},
        {"HTTP/1.1 20 OK", -1},
        {"HTTP/1.1 2000 OK", -1},
        {"HTTP/1.1 200OK", -1},
        {"HTTP/1.1\t200 OK", -1},
        {"HTTP/2 200 OK", -1},
        {"HTTP/1.10 200 OK", -1},
        {"http/1.1 200 OK", -1},
        {"ICY 200 OK", -1},
        {"", -1},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Line);
        // Taken before this case's script is queued, so the count is the index of the connection
        // about to be made: 0 for the first case, 1 for the second. WaitForFinished and Received
        // are asked by that index.
        const std::size_t Index = Server.Connections();
        Answer(std::string(C.Line) + "\r\nX-Seen: yes\r\n\r\n");
        Direct();
        if (C.Status >= 0) {
            EXPECT_EQ(Client.Head(), C.Status);
            // The status line is stored exactly as sent, with its double or trailing blanks. The
            // last entry is the empty line that ended the head.
            EXPECT_EQ(Lines(Client.GetHeaders()),
                      (std::vector<std::string>{C.Line, "X-Seen: yes", ""}));
        } else {
            EXPECT_EQ(Raised<EmsResponseError>([&] { Client.Get(); }),
                      std::string("The server's status line is not an HTTP status line: \"") +
                          C.Line + "\"");
            // Reading stops at the refused line, so X-Seen is not in the list and no empty entry
            // closes it. In the case of the empty line the single "" is the refused status line
            // itself.
            EXPECT_EQ(Lines(Client.GetHeaders()), std::vector<std::string>{C.Line});
            EXPECT_EQ(Client.GetSocket(), INVALID_SOCKET);
        }
        // Waiting here keeps the cases apart: the server is done with this connection before the
        // next script is queued.
        EXPECT_TRUE(Server.WaitForFinished(Index, 10s));
    }
}

TEST_F(MshttpResponseTest, HeadersHoldEveryLineAsReceivedAndEndWithTheEmptyOne) {
    // The head mixes a folded field and a line ended by a bare LF. Headers keep the continuation "
    // two" as an entry of its own with its leading blank, and the bare LF ends a line just as CR
    // LF does. The length after them is still found, since exactly "body" is read.
    Answer("HTTP/1.1 200 OK\r\nServer: corvane\r\nX-Folded: one\r\n two\r\n"
           "X-Bare-LF: yes\nContent-Length: 4\r\n\r\nbody");
    Direct();
    EXPECT_EQ(Client.Get(), 200);
    EXPECT_EQ(Lines(Client.GetHeaders()),
              (std::vector<std::string>{"HTTP/1.1 200 OK", "Server: corvane", "X-Folded: one",
                                        " two", "X-Bare-LF: yes", "Content-Length: 4", ""}));
    EXPECT_EQ(Client.GetResponseStream()->ToString(), "body");
}

// A connection that ends inside the head is no response: the transaction
// fails with a message that says so, and Headers keep what came, ended by the
// empty entry. A body was never reached, so the stale one is gone too (HEAD
// reads none and keeps it).
TEST_F(MshttpResponseTest, ConnectionEndingInsideTheHeadFails) {
    // This message is for a connection on which not one byte came. As soon as part of a status
    // line has arrived, the other message applies.
    const std::string Nothing = "The server closed the connection without sending a response";
    const std::string Cut = "The server closed the connection before the end of the response head";
    struct HeadCutCase {
        const char* Name;
        std::string Sent;
        std::string Message;
        std::vector<std::string> Headers;
    };
    // A last line without its line end still becomes an entry: "Content-Le" is stored as it came,
    // followed by the closing "". With nothing sent, that closing entry is the only one.
    const HeadCutCase Cases[] = {
        {"nothing at all", "", Nothing, {""}},
        {"status line alone", "HTTP/1.1 200 OK\r\n", Cut, {"HTTP/1.1 200 OK", ""}},
        {"status line without its line end", "HTTP/1.1 200 OK", Cut, {"HTTP/1.1 200 OK", ""}},
        {"cut inside a field",
         "HTTP/1.1 200 OK\r\nContent-Le",
         Cut,
         {"HTTP/1.1 200 OK", "Content-Le", ""}},
        {"cut after a field",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n",
         Cut,
         {"HTTP/1.1 200 OK", "Content-Length: 2", ""}},
    };
    for (const auto& C : Cases) {
        // The loop variable is a std::string, not a const char*, so the comparisons with "GET" and
        // the others below compare text and not pointers.
        for (const std::string Method : {"GET", "HEAD", "POST"}) {
            SCOPED_TRACE(std::string(C.Name) + ", " + Method);
            const std::size_t Index = Server.Connections();
            Script S;
            S.ReadUntil("\r\n\r\n");
            if (!C.Sent.empty()) S.Send(C.Sent);
            Server.AddConnection(S.Close());
            // Both the stream and the header list are seeded, so an empty body or a fresh header
            // list afterwards proves that the transaction replaced the old content, and was not
            // merely empty from the start.
            Client.GetResponseStream()->Write("stale");
            Client.GetHeaders().Add("stale");
            Direct();
            EXPECT_EQ(Raised<EmsResponseError>([&] {
                          if (Method == "GET") Client.Get();
                          if (Method == "HEAD") Client.Head();
                          if (Method == "POST") Client.Post();
                      }),
                      C.Message);
            EXPECT_EQ(Lines(Client.GetHeaders()), C.Headers);
            EXPECT_EQ(Client.GetResponseStream()->ToString(), Method == "HEAD" ? "stale" : "");
            EXPECT_EQ(Client.GetSocket(), INVALID_SOCKET);
            EXPECT_TRUE(Server.WaitForFinished(Index, 10s));
            // HEAD leaves "stale" in the stream. Emptying it lets the next round's Write begin
            // from nothing.
            Client.GetResponseStream()->Clear();
        }
    }
}

// A head that goes on past its limit of lines or bytes is cut off there with
// a message naming the limit; the lines that came stay in Headers. The limits
// are made small here; the next test meets the real line limit.
TEST_F(MshttpResponseTest, HeadPastItsLimitIsCutOff) {
    struct LimitCase {
        const char* Name;
        int32_t Lines;
        int64_t Bytes;
        std::string Head;
        std::string Message; // empty: the response is read
        std::vector<std::string> Headers;
    };
    // The line limit counts the empty line too: status line, A and the empty line make 3 and pass,
    // but with B the empty line would be the fourth and the head is refused. In the byte cases 15
    // + 2 and 4 + 2 make 23, which passes at 23 and fails at 22. A bare LF is counted as two bytes
    // as well, so the last case also comes to 23 although only 21 bytes of those two lines were
    // sent.
    const LimitCase Cases[] = {
        {"lines up to the limit",
         3,
         MaxHeadBytes,
         "HTTP/1.1 200 OK\r\nA: 1\r\n\r\n",
         "",
         {"HTTP/1.1 200 OK", "A: 1", ""}},
        {"one line more",
         3,
         MaxHeadBytes,
         "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\n\r\n",
         "Response head too long: more than 3 lines",
         {"HTTP/1.1 200 OK", "A: 1", "B: 2"}},
        // 17 + 6 bytes with a CR LF each; the empty line that ends a head
        // never makes it too long.
        {"bytes up to the limit",
         MaxHeadLines,
         23,
         "HTTP/1.1 200 OK\r\nA: 1\r\n\r\n",
         "",
         {"HTTP/1.1 200 OK", "A: 1", ""}},
        {"one byte more",
         MaxHeadLines,
         22,
         "HTTP/1.1 200 OK\r\nA: 1\r\n\r\n",
         "Response head too long: more than 22 bytes",
         {"HTTP/1.1 200 OK", "A: 1"}},
        {"bytes counted with line ends of either kind",
         MaxHeadLines,
         22,
         "HTTP/1.1 200 OK\nA: 1\n\n",
         "Response head too long: more than 22 bytes",
         {"HTTP/1.1 200 OK", "A: 1"}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::size_t Index = Server.Connections();
        // The server sends one more line and then keeps the connection open, so the client has to
        // stop of its own accord. Where the head is accepted, the extra line stands in the place
        // of a body, which HEAD does not read.
        Server.AddConnection(
            Script().ReadUntil("\r\n\r\n").Send(C.Head + "B: endless\r\n").WaitForClientClose());
        // Both limits are set in every round because they stay in the client: without this a case
        // would run with the limit of the one before it.
        Client.SetHeadLineLimit(C.Lines);
        Client.SetHeadByteLimit(C.Bytes);
        Direct();
        if (C.Message.empty()) {
            EXPECT_EQ(Client.Head(), 200);
        } else {
            EXPECT_EQ(Raised<EmsResponseError>([&] { Client.Head(); }), C.Message);
        }
        EXPECT_EQ(Lines(Client.GetHeaders()), C.Headers);
        EXPECT_EQ(Client.GetSocket(), INVALID_SOCKET);
        EXPECT_TRUE(Server.WaitForFinished(Index, 10s));
    }
}

TEST_F(MshttpResponseTest, EndlessHeaderLinesStopAtTenThousand) {
    std::string Endless = "HTTP/1.1 200 OK\r\n";
    // With the status line this makes 101 lines more than the limit allows, and no empty line ever
    // ends the head. Only the limit can stop the reader, as the server does not close.
    for (int I = 0; I < MaxHeadLines + 100; ++I)
        Endless += "X: y\r\n";
    Server.AddConnection(Script().ReadUntil("\r\n\r\n").Send(Endless).WaitForClientClose());
    Direct();
    EXPECT_EQ(Raised<EmsResponseError>([&] { Client.Get(); }),
              "Response head too long: more than 10000 lines");
    EXPECT_EQ(Client.GetHeaders().Count(), MaxHeadLines);
    // The status line is entry 0, so the list is full at entry 9999, which holds the 9999th "X:
    // y". The line that would go over the limit is not stored.
    EXPECT_EQ(Client.GetHeaders()[MaxHeadLines - 1], "X: y");
    EXPECT_EQ(Client.GetSocket(), INVALID_SOCKET);
    EXPECT_TRUE(Server.WaitForFinished(0, 10s));
}

// A hidden window whose every message posts the next one, so that each pump
// of the code under test handles exactly one of them; it records how many
// lines the client's header list holds at that moment.
class HeaderPumpProbe {
public:
    explicit HeaderPumpProbe(const TmsHTTPClient& Http) : Client(Http) {
        // The count is recorded before the next message is posted, one entry for each message
        // handled. The handler uses this object's members, so the window must not outlive the
        // probe.
        Window = AllocateHWnd([this](TMessage&) {
            EntriesAtPump.push_back(Client.GetHeaders().Count());
            PostMessageA(Window, WM_USER, 0, 0);
        });
        // The first message has to come from here: the handler only posts a successor when it
        // runs, so without this one the chain would never start.
        PostMessageA(Window, WM_USER, 0, 0);
    }
    ~HeaderPumpProbe() { DeallocateHWnd(Window); }
    // The window's handler holds a pointer to this very object. A copy would share the window
    // handle, record nothing itself and destroy the window a second time.
    HeaderPumpProbe(const HeaderPumpProbe&) = delete;
    HeaderPumpProbe& operator=(const HeaderPumpProbe&) = delete;

    std::vector<int32_t> EntriesAtPump;

private:
    // Held by reference and read at every pump, so the client must live longer than the probe. In
    // the test it is a fixture member and the probe a local.
    const TmsHTTPClient& Client;
    HWND Window = nullptr;
};

TEST_F(MshttpResponseTest, HeadReadingPumpsOnceBeforeEachLine) {
    // In blocking mode the socket waits do not pump, so every pump seen here
    // is the one the head reader runs before a line.
    Answer("HTTP/1.1 200 OK\r\nX-One: 1\r\nX-Two: 2\r\n\r\n");
    Client.SetBlocking(true);
    Direct();
    HeaderPumpProbe Probe(Client);
    EXPECT_EQ(Client.Head(), 200);
    // Four lines are read: the status line, two fields and the empty line. A pump before each
    // finds 0, 1, 2 and 3 entries. A pump after the last line would add a 4, and a skipped one
    // would leave a gap.
    EXPECT_EQ(Probe.EntriesAtPump, (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(Client.GetHeaders().Count(), 4);
    EXPECT_TRUE(Server.WaitForFinished(0, 10s));
}

// ---------------------------------------------------------------------------
// Bodies

struct BodyCase {
    const char* Name;
    std::string Fields; // header lines after the status line, each with CR LF
    std::string Sent;   // what follows the head before the server stops sending
    // True where the client must find the end of the body from the head or the chunks alone: if it
    // read on, it would wait for a server that sends nothing more. False where the close may mark
    // the end.
    bool KeepOpen;      // the server then waits for the client to close
    std::string Body;
};

// The cases fix how the end of a body is chosen. Status 204 and 304 have none, whatever the length
// says. Otherwise a Transfer-Encoding field decides before any Content-Length, and without one a
// valid length counts the bytes. With neither the body runs to the close. Repeated lengths are
// compared as numbers, so 5 and 005 agree, and an encoded word is decoded first: its length of 5
// takes "all o" from "all of it".
const std::vector<BodyCase>& BodyCases() {
    // Chunks are read only if chunked is the last coding named, taking repeated fields, folded
    // lines and comma lists together and passing over empty members. "chunked, gzip" therefore
    // runs to the close with its chunk marks left in the body. Other codings are not undone: after
    // "gzip, chunked" the gzip bytes stay as they are. Sizes are hexadecimal, so A announces ten
    // bytes, and what follows a semicolon on a size line is ignored.
    static const std::vector<BodyCase> Cases = {
        {"counted body leaves what follows unread", "Content-Length: 5\r\n", "helloEXTRA", true,
         "hello"},
        {"counted body with blanks around the number", "Content-Length:   5  \r\n", "hello", true,
         "hello"},
        {"equal lengths repeated", "Content-Length: 5\r\nContent-Length: 5\r\n", "helloEXTRA", true,
         "hello"},
        {"equal lengths in one list", "Content-Length: 5 ,5\r\n", "helloEXTRA", true, "hello"},
        {"the same number written twice ways", "Content-Length: 5\r\ncontent-length: 005\r\n",
         "helloEXTRA", true, "hello"},
        {"a continuation line of blanks leaves the length a number", "Content-Length: 5\r\n \r\n",
         "helloEXTRA", false, "hello"},
        {"no length: to the end", "", "to the end\r\n\r\nand more", false,
         "to the end\r\n\r\nand more"},
        {"length 0 is an empty body, done at once", "Content-Length: 0\r\n", "more", true, ""},
        {"length abc: to the end", "Content-Length: abc\r\n", "all of it", false, "all of it"},
        {"length in $ hex: to the end", "Content-Length: $5\r\n", "all of it", false, "all of it"},
        {"length as an encoded word", "Content-Length: =?x?B?NQ==?=\r\n", "all of it", true,
         "all o"},
        {"negative length: to the end", "Content-Length: -5\r\n", "all of it", false, "all of it"},
        {"204 has no body", "Content-Length: 5\r\n", "hello", true, ""},
        {"304 has no body", "Content-Length: 5\r\n", "hello", true, ""},
        {"chunked", "Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n7\r\n, world\r\n0\r\n\r\n",
         true, "hello, world"},
        {"Chunked in another letter case", "Transfer-Encoding: ChUnKeD\r\n",
         "3\r\nabc\r\nA\r\n0123456789\r\n0\r\n\r\n", true, "abc0123456789"},
        {"chunked wins over a length", "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n",
         "4\r\nwxyz\r\n0\r\n\r\n", true, "wxyz"},
        {"gzip, chunked is chunked, kept coded", "Transfer-Encoding: gzip, chunked\r\n",
         "3\r\n\x1f\x8b\x08\r\n0\r\n\r\n", true, "\x1f\x8b\x08"},
        {"gzip, chunked wins over a length",
         "Transfer-Encoding: gzip, chunked\r\nContent-Length: 4\r\n", "3\r\nabc\r\n0\r\n\r\n", true,
         "abc"},
        {"blanks around the commas and any letter case",
         "Transfer-Encoding:  x-custom ,gzip\t,  CHUNKED  \r\n", "2\r\nab\r\n0\r\n\r\n", true,
         "ab"},
        {"an empty member after chunked", "Transfer-Encoding: gzip, chunked, \r\n",
         "2\r\nab\r\n0\r\n\r\n", true, "ab"},
        {"chunked named in a second field",
         "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", "2\r\nab\r\n0\r\n\r\n", true,
         "ab"},
        {"chunked, gzip is not chunked: to the end", "Transfer-Encoding: chunked, gzip\r\n",
         "3\r\nabc\r\n0\r\n\r\n", false, "3\r\nabc\r\n0\r\n\r\n"},
        {"chunked, gzip ignores a length: to the end",
         "Transfer-Encoding: chunked, gzip\r\nContent-Length: 3\r\n", "3\r\nabc\r\n0\r\n\r\n",
         false, "3\r\nabc\r\n0\r\n\r\n"},
        {"another coding ignores a length: to the end",
         "Content-Length: 2\r\nTransfer-Encoding: foo\r\n", "all of it", false, "all of it"},
        {"chunked as an encoded word", "Transfer-Encoding: =?us-ascii?Q?chunked?=\r\n",
         "2\r\nab\r\n0\r\n\r\n", true, "ab"},
        {"chunk sizes with leading zeros", "Transfer-Encoding: chunked\r\n",
         "0000000002\r\nab\r\n00000000000\r\n\r\n", true, "ab"},
        {"chunked folded onto the next line", "Transfer-Encoding: gzip,\r\n chunked\r\n",
         "2\r\nab\r\n0\r\n\r\n", true, "ab"},
        {"xchunked is another coding", "Transfer-Encoding: xchunked\r\n", "2\r\nab\r\n0\r\n", false,
         "2\r\nab\r\n0\r\n"},
        {"chunk sizes with extensions", "Transfer-Encoding: chunked\r\n",
         "5;name=val\r\nhello\r\n2 ; a=\"b;c\"\r\n!!\r\n0;last\r\n\r\n", true, "hello!!"},
    };
    return Cases;
}

TEST_F(MshttpResponseTest, BodyIsReadByChunksByLengthOrToTheEnd) {
    for (const auto& C : BodyCases()) {
        SCOPED_TRACE(C.Name);
        const std::size_t Index = Server.Connections();
        const std::string Name = C.Name;
        // The status is taken from the start of the case's name, so renaming the 204 or 304 case
        // would turn it into a 200 that does have a body.
        const std::string Status = Name.starts_with("204")   ? "204 No Content"
                                   : Name.starts_with("304") ? "304 Not Modified"
                                                             : "200 OK";
        Script S;
        S.ReadUntil("\r\n\r\n").Send("HTTP/1.1 " + Status + "\r\n" + C.Fields + "\r\n" + C.Sent);
        if (C.KeepOpen) S.WaitForClientClose();
        S.Close();
        Server.AddConnection(S);
        // Old content makes the empty bodies meaningful: for 204, 304 and length 0 the stream must
        // have been cleared even though nothing was read into it.
        Client.GetResponseStream()->Write("stale content");
        Direct();
        EXPECT_EQ(Client.Get(), StrToInt(Status.substr(0, 3)));
        EXPECT_EQ(Client.GetResponseStream()->ToString(), C.Body);
        // The stream is handed over rewound, so a caller can read the body from its start without
        // seeking.
        EXPECT_EQ(Client.GetResponseStream()->Position(), 0);
        EXPECT_TRUE(Server.WaitForFinished(Index, 10s));
    }
}

// A Content-Length that is no non-negative number leaves the body to the end
// of the connection, and the client says so; a length read as one, and none
// at all, leave nothing to say.
TEST_F(MshttpResponseTest, LengthThatIsNoNumberIsNoted) {
    struct NoteCase {
        std::string Fields;
        std::string Note;
    };
    const auto ToTheEnd = [](const std::string& Value) {
        return "the Content-Length \"" + Value +
               "\" is not a number: the body was read to the end of the connection";
    };
    // The two cases with an empty note come last on purpose of the shared client: they also show
    // that the note of an earlier transaction does not linger. "all of it" is 9 bytes long, so
    // length 9 gives the same body as reading to the close.
    const NoteCase Cases[] = {
        {"Content-Length: abc\r\n", ToTheEnd("abc")},
        {"Content-Length: -1\r\n", ToTheEnd("-1")},
        {"Content-Length: 1.5\r\n", ToTheEnd("1.5")},
        {"Content-Length: 9\r\n", ""},
        {"", ""},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Fields);
        Answer("HTTP/1.1 200 OK\r\n" + C.Fields + "\r\nall of it");
        Direct();
        EXPECT_EQ(Client.Get(), 200);
        EXPECT_EQ(Client.GetResponseStream()->ToString(), "all of it");
        EXPECT_EQ(Client.GetResponseNote(), C.Note);
    }
}

struct BodyLimitCase {
    const char* Name;
    std::string Fields;
    std::string Sent;
};

TEST_F(MshttpResponseTest, BodyOverTheLimitEndsWithItsMessageAndKeepsWhatCame) {
    const std::string Data = Pattern(3000);
    // The same 3000 bytes arrive in each of the three ways a body can be delimited; the chunk size
    // bb8 is 3000 in hexadecimal. The limit must hold in all of them, not only where a length
    // announces the excess.
    const BodyLimitCase Cases[] = {
        {"counted", "Content-Length: 3000\r\n", Data},
        {"to the end", "", Data},
        {"chunked", "Transfer-Encoding: chunked\r\n", "bb8\r\n" + Data + "\r\n0\r\n\r\n"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        Answer("HTTP/1.1 200 OK\r\n" + C.Fields + "\r\n" + C.Sent);
        Direct();
        Client.SetBodyLimit(1000);
        EXPECT_EQ(Raised<EmsResponseError>([&] { Client.Get(); }),
                  "Response body over the limit of 1000 bytes");
        EXPECT_EQ(Client.GetHeaders()[0], "HTTP/1.1 200 OK");
        // Even a length of 3000, known to be too long from the head, does not stop the first 1000
        // bytes from being read and kept. EXPECT_TRUE on the comparison keeps a failure from
        // printing the whole body.
        EXPECT_TRUE(Client.GetResponseStream()->ToString() == Data.substr(0, 1000))
            << "the body up to the limit is kept";
        EXPECT_EQ(Client.GetResponseStream()->Position(), 0);
    }
}

// A body that breaks off, or whose length the head gives two ways, ends the
// transaction with a message; Headers and ResponseStream keep what came.
TEST_F(MshttpResponseTest, BodyThatBreaksOffFails) {
    // The number counts body data only, without size lines and line ends: "hello" and then ", wo"
    // of a chunk of 7 give 5 + 4 = 9.
    const auto ChunkedCut = [](int Bytes) {
        return "The server closed the connection before the end of the chunked body (" +
               std::to_string(Bytes) + " bytes came)";
    };
    const std::string TwoLengths = "The response gives two different Content-Length values";
    struct BreakCase {
        const char* Name;
        std::string Fields;
        std::string Sent;
        bool KeepOpen;
        std::string Message;
        std::string Body;
    };
    // 4294967301 is 2^32 + 5: cut to 32 bits it would be 5, and "all o" would pass for a complete
    // body. 3000000000 would turn negative in a signed 32-bit number. Two lengths that disagree
    // fail before any of the body is read, and a number beside "abc" counts as a disagreement,
    // although "abc" alone means reading to the close. A chunk of 3 followed by "lo" where its
    // line end belongs keeps "hel".
    const BreakCase Cases[] = {
        {"counted body shorter than promised", "Content-Length: 10\r\n", "abc", false,
         "The server closed the connection after 3 of 10 body bytes", "abc"},
        {"counted body with nothing of it", "Content-Length: 50\r\n", "", false,
         "The server closed the connection after 0 of 50 body bytes", ""},
        {"length beyond 32 bits", "Content-Length: 4294967301\r\n", "all of it", false,
         "The server closed the connection after 9 of 4294967301 body bytes", "all of it"},
        {"3 GB length", "Content-Length: 3000000000\r\n", "hello", false,
         "The server closed the connection after 5 of 3000000000 body bytes", "hello"},
        {"chunk data longer than its size", "Transfer-Encoding: chunked\r\n",
         "3\r\nhello\r\n0\r\n\r\n", true, "The chunked body is malformed after 3 bytes", "hel"},
        {"chunk size line that is no size", "Transfer-Encoding: chunked\r\n", "2\r\nab\r\nZZ\r\n",
         true, "The chunk size line \"ZZ\" is not a hexadecimal number", "ab"},
        {"two different lengths", "Content-Length: 5\r\nContent-Length: 6\r\n", "hello!", true,
         TwoLengths, ""},
        {"two different lengths in one list", "Content-Length: 5, 6\r\n", "hello!", true,
         TwoLengths, ""},
        {"a length and no length", "Content-Length: 5\r\nContent-Length: abc\r\n", "hello", true,
         TwoLengths, ""},
        {"chunked cut inside a chunk", "Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n7\r\n, wo",
         false, ChunkedCut(9), "hello, wo"},
        {"chunked cut after a chunk", "Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n", false,
         ChunkedCut(5), "hello"},
        {"chunked cut inside a size line", "Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n1",
         false, ChunkedCut(5), "hello"},
        {"chunked with nothing of it", "Transfer-Encoding: chunked\r\n", "", false, ChunkedCut(0),
         ""},
        {"gzip, chunked cut", "Transfer-Encoding: gzip, chunked\r\n", "3\r\nab", false,
         ChunkedCut(2), "ab"},
    };
    for (const auto& C : Cases) {
        // HEAD is left out because it reads no body and so cannot meet these failures.
        for (const std::string Method : {"GET", "POST"}) {
            SCOPED_TRACE(std::string(C.Name) + ", " + Method);
            const std::size_t Index = Server.Connections();
            Script S;
            S.ReadUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\n" + C.Fields + "\r\n" + C.Sent);
            if (C.KeepOpen) S.WaitForClientClose();
            Server.AddConnection(S.Close());
            Client.GetResponseStream()->Write("stale content");
            Direct();
            EXPECT_EQ(Raised<EmsResponseError>([&] {
                          if (Method == "GET") Client.Get();
                          if (Method == "POST") Client.Post();
                      }),
                      C.Message);
            EXPECT_EQ(Client.GetHeaders()[0], "HTTP/1.1 200 OK");
            // The closing empty entry shows that the head had been read to its end, so the failure
            // belongs to the body.
            EXPECT_EQ(Client.GetHeaders()[Client.GetHeaders().Count() - 1], "");
            EXPECT_EQ(Client.GetResponseStream()->ToString(), C.Body);
            EXPECT_EQ(Client.GetResponseStream()->Position(), 0);
            EXPECT_EQ(Client.GetSocket(), INVALID_SOCKET);
            EXPECT_TRUE(Server.WaitForFinished(Index, 10s));
        }
    }
}

TEST_F(MshttpResponseTest, BodyOfAnErrorStatusIsReadToo) {
    Answer("HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 9\r\n\r\n"
           "not found");
    Direct("/missing");
    // An error status is an ordinary result: Get returns the number and raises nothing. Exceptions
    // are for responses that cannot be read as HTTP, cut connections and the like.
    EXPECT_EQ(Client.Get(), 404);
    EXPECT_EQ(Client.GetResponseStream()->ToString(), "not found");
}

TEST_F(MshttpResponseTest, BinaryBodyArrivesByteForByte) {
    std::string Bytes;
    // Since 31 is odd, each run of 256 bytes contains every byte value once, with NUL, CR and LF
    // among them. I / 256 shifts the values by one from run to run, so a block of 256 that was
    // lost or swapped with its neighbour would show.
    for (int I = 0; I < 200000; ++I)
        Bytes.push_back(static_cast<char>((I * 31 + I / 256) & 0xFF));
    Answer("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Bytes.size()) + "\r\n\r\n" +
           Bytes);
    Direct();
    EXPECT_EQ(Client.Get(), 200);
    EXPECT_TRUE(Client.GetResponseStream()->ToString() == Bytes);
}

TEST_F(MshttpResponseTest, HeadReturnsAfterTheHeadAndKeepsTheEarlierBody) {
    // The server sends a body although HEAD asked for none, then waits for the close. The client
    // must neither read those four bytes into the stream nor wait for the server to finish: it
    // closes the connection itself.
    Server.AddConnection(Script()
                             .ReadUntil("\r\n\r\n")
                             .Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nBODY")
                             .WaitForClientClose());
    Client.GetResponseStream()->Write("earlier");
    Direct();
    EXPECT_EQ(Client.Head(), 200);
    EXPECT_EQ(Client.GetResponseStream()->ToString(), "earlier");
    EXPECT_EQ(Lines(Client.GetHeaders()),
              (std::vector<std::string>{"HTTP/1.1 200 OK", "Content-Length: 4", ""}));
    EXPECT_TRUE(Server.WaitForFinished(0, 10s));
}

TEST_F(MshttpResponseTest, MalformedChunkSizeFailsAndClosesTheConnection) {
    Server.AddConnection(Script()
                             .ReadUntil("\r\n\r\n")
                             .Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                   "3\r\nabc\r\nzz\r\nmore")
                             .WaitForClientClose());
    Direct();
    EXPECT_EQ(Raised<EmsResponseError>([&] { Client.Get(); }),
              "The chunk size line \"zz\" is not a hexadecimal number");
    // The client's own close after the error raises the disconnect event, and does so just once.
    EXPECT_EQ(Disconnects, 1);
    EXPECT_EQ(Client.GetSocket(), INVALID_SOCKET);
    EXPECT_EQ(Client.GetHeaders().Count(), 3);
    // The chunk that was complete before the bad size line is kept. The "more" behind that line is
    // not taken as data.
    EXPECT_EQ(Client.GetResponseStream()->ToString(), "abc");
    EXPECT_TRUE(Server.WaitForFinished(0, 10s));
}

// ---------------------------------------------------------------------------
// POST and its interim response

TEST_F(MshttpResponseTest, InterimContinueIsAnsweredAndReplacedByTheFinalResponse) {
    // The script sets the order. The three body bytes must come before the server says 100, so a
    // client that held its body back until then would get stuck here. The two bytes read after the
    // 100 are the CR LF with which the client answers it, and the final response is sent only once
    // they are in.
    Server.AddConnection(Script()
                             .ReadUntil("\r\n\r\n")
                             .ReadBytes(3)
                             .Send("HTTP/1.1 100 Continue\r\n\r\n")
                             .ReadBytes(2)
                             .Send("HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok")
                             .Close());
    Client.GetPostStream()->Write("a=1");
    Direct("/form");
    EXPECT_EQ(Client.Post(), 201);
    EXPECT_EQ(Lines(Client.GetHeaders()),
              (std::vector<std::string>{"HTTP/1.1 201 Created", "Content-Length: 2", ""}));
    EXPECT_EQ(Client.GetResponseStream()->ToString(), "ok");
    ASSERT_TRUE(Server.WaitForFinished(0, 10s));
    EXPECT_TRUE(Server.Received(0).ends_with("\r\n\r\na=1\r\n"));
}

// Every interim response but 101 is skipped, for every method and any
// number of them: Headers hold the final head, whose body is read. Only a
// POST answers, and only its first 100.
TEST_F(MshttpResponseTest, InterimResponsesAreSkipped) {
    struct InterimCase {
        const char* Name;
        const char* Method;
        std::string Interim;
        bool Answered; // the client sent one CR LF after the interim heads
    };
    const std::string Hints = "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n";
    const std::string Continue = "HTTP/1.1 100 Continue\r\n\r\n";
    const std::string Processing = "HTTP/1.1 102 Processing\r\n\r\n";
    // The answer depends on the method and on the first 100, not on how many interim heads there
    // are: two 100s still bring one CR LF, and a 102 before the 100 does not prevent it. The same
    // heads sent to GET or HEAD bring none.
    const InterimCase Cases[] = {
        {"103 to GET", "GET", Hints, false},
        {"103 to HEAD", "HEAD", Hints, false},
        {"100 to GET", "GET", Continue, false},
        {"several to GET", "GET", Processing + Hints + Processing, false},
        {"103 to POST", "POST", Hints, false},
        {"100 to POST", "POST", Continue, true},
        {"two 100s to POST", "POST", Continue + Continue, true},
        {"102, 100 to POST", "POST", Processing + Continue + Hints, true},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string Method = C.Method;
        const std::size_t Index = Server.Connections();
        Server.AddConnection(Script()
                                 .ReadUntil("\r\n\r\n")
                                 .Send(C.Interim + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
                                 .WaitForClientClose());
        std::vector<int64_t> Interims;
        // The handler writes to a vector local to this round, which is why it is taken off the
        // client again before the round ends.
        Client.SetOnTrace([&](TObject*, TmsTraceStep Step, int64_t Count) {
            if (Step == TmsTraceStep::InterimReceived) Interims.push_back(Count);
        });
        Client.GetResponseStream()->Write("stale");
        Direct();
        int32_t Status = 0;
        if (Method == "GET") Status = Client.Get();
        if (Method == "HEAD") Status = Client.Head();
        if (Method == "POST") Status = Client.Post();
        EXPECT_EQ(Status, 200);
        EXPECT_EQ(Lines(Client.GetHeaders()),
                  (std::vector<std::string>{"HTTP/1.1 200 OK", "Content-Length: 2", ""}));
        EXPECT_EQ(Client.GetResponseStream()->ToString(), Method == "HEAD" ? "stale" : "ok");
        std::vector<int64_t> Expected;
        // The expected codes are read from the script text itself: "HTTP/1.1 " is 9 characters
        // long, so the three digits start at At + 9. Processing, Hints, Processing gives 102, 103,
        // 102.
        for (std::size_t At = C.Interim.find("HTTP/1.1 "); At != std::string::npos;
             At = C.Interim.find("HTTP/1.1 ", At + 1))
            Expected.push_back(StrToInt(C.Interim.substr(At + 9, 3)));
        EXPECT_EQ(Interims, Expected);
        ASSERT_TRUE(Server.WaitForFinished(Index, 10s));
        const std::string Sent = Server.Received(Index);
        // The POST body is empty in these cases, so whatever follows the request's blank line can
        // only be the answer to a 100. Adding 4 steps over the CR LF CR LF.
        EXPECT_EQ(Sent.substr(Sent.find("\r\n\r\n") + 4), C.Answered ? "\r\n" : "") << Sent;
        Client.SetOnTrace(nullptr);
        Client.GetResponseStream()->Clear();
    }
}

// After a 101 the bytes on the connection are no longer HTTP, so it is not skipped like the other
// interim codes. The client raises, keeps the 101 head for the caller to inspect, and closes
// without reading "raw" as a response.
TEST_F(MshttpResponseTest, SwitchingProtocolsEndsTheTransaction) {
    Server.AddConnection(Script()
                             .ReadUntil("\r\n\r\n")
                             .Send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\nraw")
                             .WaitForClientClose());
    Direct();
    EXPECT_EQ(Raised<EmsResponseError>([&] { Client.Get(); }), "The server switched protocols");
    EXPECT_EQ(Lines(Client.GetHeaders()),
              (std::vector<std::string>{"HTTP/1.1 101 Switching Protocols", "Upgrade: x", ""}));
    EXPECT_EQ(Client.GetSocket(), INVALID_SOCKET);
    EXPECT_TRUE(Server.WaitForFinished(0, 10s));
}

// Endless interim heads meet the head's limit, counted over all of them.
TEST_F(MshttpResponseTest, InterimResponsesCountTowardsTheHeadLimit) {
    std::string Endless;
    // Each interim head has 3 lines with its empty one, 150 in all. Thirty-three heads make 99
    // lines, so the limit of 100 is passed inside the thirty-fourth. A count started anew for each
    // head would stay at 3 and never stop the client.
    for (int I = 0; I < 50; ++I)
        Endless += "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n";
    Server.AddConnection(Script().ReadUntil("\r\n\r\n").Send(Endless).WaitForClientClose());
    Client.SetHeadLineLimit(100);
    Direct();
    EXPECT_EQ(Raised<EmsResponseError>([&] { Client.Get(); }),
              "Response head too long: more than 100 lines");
    EXPECT_EQ(Client.GetSocket(), INVALID_SOCKET);
    EXPECT_TRUE(Server.WaitForFinished(0, 10s));
}

// ---------------------------------------------------------------------------
// Event order

TEST_F(MshttpResponseTest, RequestSentComesBeforeTheStatusInGetAndAfterItInPost) {
    struct OrderCase {
        const char* Method;
        std::vector<std::string> Events;
    };
    // The peer's close is also reported as a disconnect, so only the
    // client's own two events are recorded, with what they find.
    const OrderCase Cases[] = {
        {"GET", {"sending when connected", "sent with stale headers and stale body"}},
        {"HEAD", {"sending when connected", "sent with stale headers and stale body"}},
        {"POST", {"sending when connected", "sent with final headers and stale body"}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Method);
        const std::string Method = C.Method;
        const std::size_t Index = Server.Connections();
        Script S;
        S.ReadUntil("\r\n\r\n");
        // Only the POST script sends a 100 and waits for the two bytes of its answer. The event
        // must then show the final head, not the interim one.
        if (Method == "POST") S.Send("HTTP/1.1 100 Continue\r\n\r\n").ReadBytes(2);
        S.Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew").Close();
        Server.AddConnection(S);

        // A client per round starts without headers, body or handlers from another method. The
        // handlers below refer to this round's locals.
        TmsHTTPClient Http;
        Http.SetTimeOut(10);
        TmsHeaders Stale;
        Stale.Add("stale");
        Http.SetHeaders(Stale);
        Http.GetResponseStream()->Write("stale");
        std::vector<std::string> Events;
        Http.SetOnSendingRequest([&](TObject* Sender) {
            const bool Open = Http.IsConnected() && Http.GetSocket() != INVALID_SOCKET;
            Events.push_back(Sender != &Http ? "sending from a stranger"
                             : Open          ? "sending when connected"
                                             : "sending unconnected");
        });
        Http.SetOnRequestSent([&](TObject* Sender) {
            const auto& H = Http.GetHeaders();
            std::string Text = "sent with ";
            Text += H.Count() == 1 && H[0] == "stale" ? "stale headers" : "";
            // Three entries are the status line, the length and the closing empty line, so a head
            // still being read does not pass. If neither pattern fits, the text names no headers
            // and the comparison with the expected events fails.
            Text += H.Count() == 3 && H[0] == "HTTP/1.1 200 OK" ? "final headers" : "";
            Text += Http.GetResponseStream()->ToString() == "stale" ? " and stale body" : "";
            // Added only when the socket is already gone. As no expected string has it, the test
            // also requires the connection to be open during the event.
            Text += Http.GetSocket() == INVALID_SOCKET ? " after the close" : "";
            Events.push_back(Sender == &Http ? Text : "sent from a stranger");
        });
        Http.SetURL("HTTP://127.0.0.1:" + std::to_string(Server.Port()) + "/");
        int32_t Status = 0;
        if (Method == "GET") Status = Http.Get();
        if (Method == "HEAD") Status = Http.Head();
        if (Method == "POST") Status = Http.Post();
        EXPECT_EQ(Status, 200);
        EXPECT_EQ(Events, C.Events);
        EXPECT_TRUE(Server.WaitForFinished(Index, 10s));
    }
}

TEST_F(MshttpResponseTest, FailedConnectEndsTheTransactionWithoutDisconnect) {
    Client.SetURL("HTTP://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/");
    bool Sending = false;
    Client.SetOnSendingRequest([&](TObject*) { Sending = true; });
    // The three methods share one connect step, so each must fail with the same socket error. As
    // no connection came about, there is nothing to send on and nothing to disconnect, and neither
    // event may fire.
    for (const auto& Run : std::vector<std::function<void()>>{
             [&] { Client.Get(); }, [&] { Client.Head(); }, [&] { Client.Post(); }}) {
        EXPECT_EQ(Raised<EWinsockError>(Run), "[10061] Connection refused");
    }
    EXPECT_FALSE(Sending);
    EXPECT_EQ(Disconnects, 0);
    EXPECT_EQ(Client.GetSocket(), INVALID_SOCKET);
}

// ---------------------------------------------------------------------------
// Cancel and time-out

struct CancelCase {
    const char* Name;
    // Schedules Cancel to run from inside the message pump.
    std::function<void(TmsHTTPClient&, PumpAction&)> Schedule;
};

TEST_F(MshttpResponseTest, CancelDuringTheBodyKeepsWhatArrived) {
    // The cancel arrives once as a message posted through PumpAction and once from a Qt timer. A
    // client waiting for body bytes has to let both kinds of event through.
    const CancelCase Cases[] = {
        {"posted message", [](TmsHTTPClient&, PumpAction& Stop) { Stop.Post(); }},
        {"single-shot timer",
         [](TmsHTTPClient& C, PumpAction&) { QTimer::singleShot(0, [&C] { C.Cancel(); }); }},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::size_t Index = Server.Connections();
        Disconnects = 0;
        // The previous case left three header entries and "abc", which is just what the progress
        // handler waits for. With the stream emptied, it cannot schedule the cancel before the new
        // body has arrived.
        Client.GetResponseStream()->Clear();
        Server.AddConnection(Script()
                                 .ReadUntil("\r\n\r\n")
                                 .Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc")
                                 .WaitForClientClose());
        PumpAction Stop([this] { Client.Cancel(); });
        // Progress is reported more than once in a transaction; the flag lets only the first
        // report that fits schedule the cancel.
        bool Scheduled = false;
        Client.SetOnTransferProgress([&](TObject*, int32_t, int32_t, int32_t) {
            if (!Scheduled && Client.GetHeaders().Count() == 3 &&
                Client.GetResponseStream()->Size() >= 3) {
                Scheduled = true;
                C.Schedule(Client, Stop);
            }
        });
        Direct();
        EXPECT_EQ(Raised<EmsCanceledError>([&] { Client.Get(); }), "Operation has been canceled");
        EXPECT_EQ(Lines(Client.GetHeaders()),
                  (std::vector<std::string>{"HTTP/1.1 200 OK", "Content-Length: 100", ""}));
        EXPECT_EQ(Client.GetResponseStream()->ToString(), "abc");
        EXPECT_EQ(Disconnects, 1);
        EXPECT_EQ(Client.GetSocket(), INVALID_SOCKET);
        EXPECT_TRUE(Server.WaitForFinished(Index, 10s));
        // The handler refers to Stop, Scheduled and C, which end with this round, so it must not
        // stay on the client.
        Client.SetOnTransferProgress(nullptr);
    }
}

TEST_F(MshttpResponseTest, CancelDuringTheHeadKeepsTheLinesReadAndTheEarlierBody) {
    // The head is left without its empty line and the connection stays open, so the client is
    // still waiting for a further line when the cancel is handled.
    Server.AddConnection(Script()
                             .ReadUntil("\r\n\r\n")
                             .Send("HTTP/1.1 200 OK\r\nX-First: 1\r\n")
                             .WaitForClientClose());
    PumpAction Stop([this] { Client.Cancel(); });
    Client.SetOnLineReceived([&](TObject*, const std::string& Line) {
        if (Line == "X-First: 1") Stop.Post();
    });
    Client.GetResponseStream()->Write("earlier");
    Direct();
    EXPECT_EQ(Raised<EmsCanceledError>([&] { Client.Get(); }), "Operation has been canceled");
    // No empty entry closes the list here, unlike after a connection that ends inside the head.
    // The earlier body stays as well: a cancel stops the transaction where it is and clears
    // nothing.
    EXPECT_EQ(Lines(Client.GetHeaders()),
              (std::vector<std::string>{"HTTP/1.1 200 OK", "X-First: 1"}));
    EXPECT_EQ(Client.GetResponseStream()->ToString(), "earlier");
    EXPECT_TRUE(Server.WaitForFinished(0, 10s));
}

TEST_F(MshttpResponseTest, CancelBeforeTheBodyIsSentEndsThePost) {
    struct SendCancelCase {
        const char* Name;
        bool InsideTheHead; // else right after the head went out
        bool HeadSent;
    };
    const SendCancelCase Cases[] = {
        {"before the head", true, false},
        {"after the head", false, true},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::size_t Index = Server.Connections();
        Disconnects = 0;
        // The server only collects what comes until the client closes. Once it has finished,
        // Received holds everything that was sent, and the absence of the body can be relied on.
        Server.AddConnection(Script().WaitForClientClose());
        TmsHTTPClient Http;
        Http.SetTimeOut(10);
        Http.GetPostStream()->Write("secret=body");
        TmsHeaders Stale;
        Stale.Add("stale");
        Http.SetHeaders(Stale);
        bool Sent = false;
        Http.SetOnRequestSent([&](TObject*) { Sent = true; });
        if (C.InsideTheHead) {
            // This event comes when the connection is open but no byte of the request has gone
            // out, so the server must receive nothing at all.
            Http.SetOnSendingRequest([&](TObject*) { Http.Cancel(); });
        } else {
            Http.SetOnTransferProgress([&](TObject*, int32_t, int32_t, int32_t) {
                // Progress can be reported again after the cancel; the check keeps Cancel to a
                // single call.
                if (!Http.IsCanceled()) Http.Cancel();
            });
        }
        Http.SetURL("HTTP://127.0.0.1:" + std::to_string(Server.Port()) + "/");
        EXPECT_EQ(Raised<EmsCanceledError>([&] { Http.Post(); }), "Operation has been canceled");
        EXPECT_FALSE(Sent);
        // No response was read, so the header list set before the transaction is untouched.
        EXPECT_EQ(Lines(Http.GetHeaders()), std::vector<std::string>{"stale"});
        EXPECT_EQ(Http.GetSocket(), INVALID_SOCKET);
        ASSERT_TRUE(Server.WaitForFinished(Index, 10s));
        const std::string Received = Server.Received(Index);
        EXPECT_EQ(Received.find("secret=body"), std::string::npos) << Received;
        if (C.HeadSent) {
            EXPECT_TRUE(Received.starts_with("POST / HTTP/1.1\r\n")) << Received;
            // The head had already announced 11 bytes, the length of "secret=body", but none of
            // them follow.
            EXPECT_TRUE(Received.ends_with("Content-Length: 11\r\nConnection: close\r\n\r\n"))
                << Received;
        } else {
            EXPECT_EQ(Received, "");
        }
    }
}

TEST_F(MshttpResponseTest, TimeOutDuringTheBodyKeepsWhatArrived) {
    // Six of the promised 100 bytes arrive, the last three one at a time, and then the server
    // falls silent without closing. Only the time-out can end the wait, and the bytes that came in
    // small pieces before it must be kept with the rest.
    Server.AddConnection(Script()
                             .ReadUntil("\r\n\r\n")
                             .ReadBytes(4)
                             .Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc")
                             .SendSlowly("def", 1, 20ms)
                             .WaitForClientClose());
    // Replaces the fixture's 10 so that the test does not have to sit through the longer wait.
    Client.SetTimeOut(1);
    Client.GetPostStream()->Write("body");
    Direct();
    EXPECT_EQ(Raised<EmsTimedOutError>([&] { Client.Post(); }), "Operation timed out");
    EXPECT_EQ(Lines(Client.GetHeaders()),
              (std::vector<std::string>{"HTTP/1.1 200 OK", "Content-Length: 100", ""}));
    EXPECT_EQ(Client.GetResponseStream()->ToString(), "abcdef");
    EXPECT_EQ(Disconnects, 1);
    EXPECT_EQ(Client.GetSocket(), INVALID_SOCKET);
    EXPECT_TRUE(Server.WaitForFinished(0, 10s));
}

TEST_F(MshttpResponseTest, PeerResetDuringTheBodyIsReportedAfterDisconnect) {
    // The pause gives the client time to take "abc" out of the socket, since a reset can discard
    // data that has arrived but was not yet read. A reset is reported as the socket error 10054,
    // while an orderly close at the same point would give the message about 3 of 100 body bytes.
    Server.AddConnection(Script()
                             .ReadUntil("\r\n\r\n")
                             .Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc")
                             .Pause(100ms)
                             .Reset());
    Direct();
    EXPECT_EQ(Raised<EWinsockError>([&] { Client.Get(); }), "[10054] Connection reset by peer");
    EXPECT_EQ(Client.GetSocket(), INVALID_SOCKET);
    EXPECT_EQ(Client.GetResponseStream()->ToString(), "abc");
}

} // namespace
