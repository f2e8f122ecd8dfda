// Data transfer of the socket components over loopback: buffers, lines,
// counted and connection-delimited streams, chunked streams, progress,
// cancel, time-out and peer failures.
#include "net/Msexcept.h"
#include "net/Mssocket.h"
#include "net/Mswsock.h"
#include "platform/forms/Forms.h"
#include "platform/winsock/Winsock.h"
#include "tests/support/EventLoop.h"
#include "tests/support/Pattern.h"
#include "tests/support/Raised.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"
#include "tests/support/StandInResolver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

using namespace std::chrono_literals;
using ombrel::test::Pattern;
using ombrel::test::PumpAction;
using ombrel::test::PumpUntil;
using ombrel::test::Raised;
using ombrel::test::RecordingSocketLibrary;
using ombrel::test::Script;
using ombrel::test::ScriptedServer;
using ombrel::test::ScriptedSocketTest;
using ombrel::test::SocketCall;
using ombrel::test::StandInResolver;

namespace {

// The send and recv calls of the recording library, in order.
const std::vector<SocketCall>& SendCalls = RecordingSocketLibrary::Sends;
// A reference to the library's own list, as is SendCalls, so a test that reads it sees what has
// been recorded up to that moment and holds no copy that could fall behind.
const std::vector<SocketCall>& RecvCalls = RecordingSocketLibrary::Recvs;

// The SendBuffer calls behind a list of send calls: each one begins with a
// call for its whole count and goes on until that count has been accepted.
std::vector<int32_t> SendBufferCounts(const std::vector<SocketCall>& Calls) {
    // A block that is accepted in parts counts once. Calls of (Len 10, Result 4) and (Len 6,
    // Result 6) give the single count 10: the first Len is the whole block, and the results are
    // added up until they reach it.
    std::vector<int32_t> Counts;
    std::size_t I = 0;
    while (I < Calls.size()) {
        const int32_t Count = Calls[I].Len;
        int32_t Accepted = 0;
        do {
            // A call that failed has a result below zero and must not lower the sum. It stays in
            // the group, and the repeat that follows it belongs to the same block.
            if (Calls[I].Result > 0) Accepted += Calls[I].Result;
            ++I;
        } while (Accepted < Count && I < Calls.size());
        // A block cut short by the end of the list is still entered with the count it asked for,
        // not with what was accepted.
        Counts.push_back(Count);
    }
    return Counts;
}

// One progress event as the handler receives it. Perc is -1 when the total is not known or is 0,
// and LineCount is -1 in the stream events expected here. The defaulted comparison lets whole
// lists of events be compared at once.
struct Progress {
    int32_t Perc;
    int32_t ByteCount;
    int32_t LineCount;
    bool operator==(const Progress&) const = default;
};

// Googletest finds this function through the namespace of its argument, so it has to stay in the
// same namespace as Progress; otherwise a failed comparison prints raw bytes.
void PrintTo(const Progress& P, std::ostream* Os) {
    *Os << "{" << P.Perc << ", " << P.ByteCount << ", " << P.LineCount << "}";
}

// Connections are made through the base fixture, and Prepare hooks the progress event of a client
// so that its events pile up in Events. Nothing in this class empties that list between
// connections: a test that connects more than once and looks at the events clears it itself.
// Recording is optional and starts with Record.
class MssocketTransferTest : public ScriptedSocketTest {
protected:
    // Every client records its progress events.
    void Prepare(TmsClientSocket& Socket) override {
        Socket.SetOnTransferProgress(
            [this](TObject* Sender, int32_t Perc, int32_t Bytes, int32_t Lines) {
                // Client is read when the event fires, not when the handler is set, so the sender
                // must be the client that the fixture holds at that time.
                EXPECT_EQ(Sender, Client.get());
                Events.push_back({Perc, Bytes, Lines});
            });
    }

    // Records the send and recv calls from now on, until the test ends.
    void Record() { Recording = std::make_unique<RecordingSocketLibrary>(); }

    // The recording ends once the client is closed, before the server's
    // findings are checked.
    void TearDown() override {
        // The check covers a test that makes no connection, such as the one that only calls
        // ProgressPercent.
        if (Client) Client->Disconnect();
        Recording.reset();
        ScriptedSocketTest::TearDown();
    }

    // Empty until Record is called. A second Record would build the new library before the old one
    // is destroyed, so a test that records repeatedly resets this first.
    std::unique_ptr<RecordingSocketLibrary> Recording;
    std::vector<Progress> Events;
};

// ---------------------------------------------------------------------------
// Lines

struct LineCase {
    // One row of the line table: the bytes on the wire and the lines that successive ReceiveLine
    // calls must return for them.
    const char* Name;
    std::string Bytes; // sent, then the server closes
    std::vector<std::string> Lines;
};

// The LF ends a line and only one CR is dropped, wherever it stands: "a\rb\r\n" loses the CR after
// "a" and keeps the one before the LF, which gives "ab\r". Rows with NUL bytes pass their length,
// because a string built from a plain literal would end at the first NUL.
const LineCase kLines[] = {
    {"CR LF", "abc\r\n", {"abc"}},
    {"LF alone", "abc\n", {"abc"}},
    {"only the first CR goes", "a\rb\r\n", {"ab\r"}},
    {"empty lines", "\r\n\n", {"", ""}},
    {"two lines", "one\r\ntwo\r\n", {"one", "two"}},
    {"close without LF", "abc", {"abc"}},
    {"NUL bytes hide nothing",
     std::string("a\0b\0\r\nnext\r\n", 12),
     {std::string("a\0b\0", 4), "next"}},
    {"NUL right before the LF", std::string("x\0\n", 3), {std::string("x\0", 2)}},
};

TEST_F(MssocketTransferTest, ReceiveLineSplitsAtLFAndDropsTheFirstCR) {
    for (const auto& C : kLines) {
        SCOPED_TRACE(C.Name);
        ConnectTo(Script().Send(C.Bytes).Close());
        std::vector<std::string> Fired;
        Client->SetOnLineReceived([&](TObject*, const std::string& L) { Fired.push_back(L); });
        std::vector<std::string> Got;
        for (std::size_t I = 0; I < C.Lines.size(); ++I)
            Got.push_back(ReadLine());
        EXPECT_EQ(Got, C.Lines);
        // Compared before the extra ReadLine below, so the test leaves open whether a read at the
        // end of the connection fires the event.
        EXPECT_EQ(Fired, C.Lines);
        // After the last line only the end of the connection remains.
        EXPECT_EQ(ReadLine(), "");
        EXPECT_TRUE(Client->IsClosed());
        EXPECT_EQ(Events.size(), 0u);
    }
}

TEST_F(MssocketTransferTest, ReceiveLineAfterTheCloseYieldsEmptyAndSetsClosed) {
    ConnectTo(Script().Close());
    // The text alone does not tell an empty line from the end of the connection, since both come
    // back as "". IsClosed makes the difference.
    EXPECT_EQ(ReadLine(), "");
    EXPECT_TRUE(Client->IsClosed());
    EXPECT_EQ(Client->GetLastResult(), 0);
}

TEST_F(MssocketTransferTest, ReceiveLinePeeksThenTakesExactlyTheLineAndNothingPastTheLF) {
    // Recording starts before the connection exists, so the first peek cannot be missed.
    Record();
    ConnectTo(Script().Send("ab\r\nrest"));
    EXPECT_EQ(ReadLine(), "ab");
    // The calls that found bytes: a look at what is waiting, then a recv of
    // exactly the line's four bytes.
    std::vector<std::pair<int32_t, int32_t>> Moved;
    // Calls that found nothing are left out, because their number depends on when the bytes
    // arrive.
    for (const auto& C : RecvCalls)
        if (C.Result > 0) Moved.emplace_back(C.Len, C.Flags);
    EXPECT_EQ(Moved,
              (std::vector<std::pair<int32_t, int32_t>>{{LinePeekSize, MSG_PEEK_WS}, {4, 0}}));
    TMemoryStream Rest;
    // The four bytes after the LF must still be in the socket. Had ReceiveLine taken more than
    // "ab\r\n", this read would come up short.
    Client->ReceiveStream(Rest, 4, 0);
    EXPECT_EQ(Rest.ToString(), "rest");
}

TEST_F(MssocketTransferTest, LongLinesComeWholeUpToTheLimit) {
    // The last length is the longest that fits: MaxLineLength - 2 characters and the CR LF fill
    // the limit exactly. The "next" line then shows that a long line, put together from several
    // reads, takes nothing that follows it.
    const std::size_t Lengths[] = {2046, 2047, 2048, 5000, MaxLineLength - 2};
    for (std::size_t Length : Lengths) {
        SCOPED_TRACE(Length);
        const std::string Long = Pattern(Length);
        ConnectTo(Script().Send(Long + "\r\nnext\r\n"));
        EXPECT_EQ(ReadLine(), Long);
        EXPECT_EQ(ReadLine(), "next");
    }
}

TEST_F(MssocketTransferTest, ALineOverTheLimitIsRefused) {
    // The limit counts the LF: one byte more than it holds is refused.
    const std::string Lines[] = {
        Pattern(MaxLineLength - 1) + "\r\n",
        Pattern(MaxLineLength) + "\r\n",
    };
    // With the limit of 102,400 that the message names, the two lines are 102,401 and 102,402
    // bytes long, CR LF included. The first is thus the shortest CR LF line that must be refused.
    for (const std::string& Line : Lines) {
        SCOPED_TRACE(Line.size());
        ConnectTo(Script().Send(Line));
        EXPECT_EQ(Raised<EmsFramingError>([&] { ReadLine(); }),
                  "A response line is longer than 102,400 bytes");
    }
}

TEST_F(MssocketTransferTest, ReceiveLineWaitsForDataThatComesLater) {
    ConnectTo(Script().Pause(300ms).Send("late\r\n"));
    EXPECT_EQ(ReadLine(), "late");
}

TEST_F(MssocketTransferTest, LoggedLinesGoToTheLineLog) {
    ConnectTo(Script().ReadUntil("hello\r\n").Send("world\r\n"));
    // Set before the first line goes out, because one switch covers both directions. The log holds
    // the text of the lines without their line ends.
    Client->SetLogLines(1);
    Client->SendLine("hello");
    EXPECT_EQ(ReadLine(), "world");
    EXPECT_EQ(Client->GetLineLog().Lines(), (std::vector<std::string>{"hello", "world"}));
}

TEST_F(MssocketTransferTest, UnloggedLinesStayOutOfTheLineLog) {
    ConnectTo(Script().ReadUntil("hello\r\n").Send("world\r\n"));
    Client->SendLine("hello");
    EXPECT_EQ(ReadLine(), "world");
    EXPECT_EQ(Client->GetLineLog().Count(), 0);
}

TEST_F(MssocketTransferTest, SendLineOfAnEmptyLineSendsCRLF) {
    ConnectTo(Script().WaitForClientClose());
    std::vector<std::string> Fired;
    Client->SetOnLineSent([&](TObject*, const std::string& L) { Fired.push_back(L); });
    Client->SendLine("");
    // The script waits for the client to close, so the client must disconnect before
    // WaitForFinished; the other way round, the wait would run into its ten seconds.
    Client->Disconnect();
    ASSERT_TRUE(Server->WaitForFinished(0, 10s));
    EXPECT_EQ(Server->Received(0), "\r\n");
    EXPECT_EQ(Fired, (std::vector<std::string>{""}));
}

// ---------------------------------------------------------------------------
// Streams

TEST_F(MssocketTransferTest, SendStreamSendsBlocksAndReportsEach) {
    Record();
    const std::string Body = Pattern(65536);
    ConnectTo(Script().ReadBytes(65536).WaitForClientClose());
    TMemoryStream Stream;
    Stream.Write(Body);
    Client->SendStream(Stream, 0);
    // 65536 bytes are two full blocks of 32768. A full block does not show that the stream is at
    // its end, so a further, empty block is read and sent. It reports too, which is why the event
    // at 100 percent comes twice.
    EXPECT_EQ(SendBufferCounts(SendCalls), (std::vector<int32_t>{32768, 32768, 0}));
    EXPECT_EQ(Events, (std::vector<Progress>{{50, 32768, -1}, {100, 65536, -1}, {100, 65536, -1}}));
    Client->Disconnect();
    ASSERT_TRUE(Server->WaitForFinished(0, 10s));
    EXPECT_EQ(Server->Received(0), Body);
}

TEST_F(MssocketTransferTest, SendStreamOfAnEmptyStreamSendsZeroBytesOnce) {
    Record();
    ConnectTo(Script().WaitForClientClose());
    TMemoryStream Stream;
    Client->SendStream(Stream, 0);
    // The empty block is sent even when it is the only one. Its progress is 0 of 0, and a total of
    // 0 gives the percentage -1 rather than 100.
    ASSERT_EQ(SendCalls.size(), 1u);
    EXPECT_EQ(SendCalls[0].Len, 0);
    EXPECT_EQ(Events, (std::vector<Progress>{{-1, 0, -1}}));
}

TEST_F(MssocketTransferTest, SendStreamStartsAtTheOffset) {
    ConnectTo(Script().WaitForClientClose());
    TMemoryStream Stream;
    Stream.Write("0123456789");
    Client->SendStream(Stream, 4);
    Client->Disconnect();
    ASSERT_TRUE(Server->WaitForFinished(0, 10s));
    EXPECT_EQ(Server->Received(0), "456789");
    // The byte count is the position in the stream, not the number of bytes sent: six bytes go out
    // from offset 4 and the event says 10 of 10. There is one event only, since a block shorter
    // than 32768 ends the sending without an empty one after it.
    EXPECT_EQ(Events, (std::vector<Progress>{{100, 10, -1}}));
}

TEST_F(MssocketTransferTest, CountedStreamNeverReadsPastItsCount) {
    Record();
    const std::string Body = Pattern(100);
    ConnectTo(Script().Send(Body + "tail\r\n"));
    TMemoryStream Stream;
    Client->ReceiveStream(Stream, 100, 0);
    EXPECT_EQ(Stream.ToString(), Body);
    // Owed is what the stream still lacks before each call. If a first recv brings 60 bytes, the
    // next may ask for at most 40; a larger request could swallow part of "tail", which the
    // ReadLine at the end has to find.
    int32_t Owed = 100;
    for (const auto& C : RecvCalls) {
        EXPECT_LE(C.Len, Owed);
        if (C.Result > 0) Owed -= C.Result;
    }
    ASSERT_FALSE(Events.empty());
    EXPECT_EQ(Events.back(), (Progress{100, 100, -1}));
    EXPECT_EQ(ReadLine(), "tail");
}

TEST_F(MssocketTransferTest, CountedStreamWhosePeerClosesEarlyKeepsWhatCame) {
    const std::string Body = Pattern(60);
    ConnectTo(Script().Send(Body).Close());
    TMemoryStream Stream;
    // An orderly close before the count is reached raises nothing. The caller learns of the gap
    // from the stream's size, from IsClosed, or from the last event, which stands at 60 percent.
    Client->ReceiveStream(Stream, 100, 0);
    EXPECT_EQ(Stream.ToString(), Body);
    EXPECT_TRUE(Client->IsClosed());
    ASSERT_FALSE(Events.empty());
    EXPECT_EQ(Events.back(), (Progress{60, 60, -1}));
}

TEST_F(MssocketTransferTest, StreamsWithoutCountReadToTheEnd) {
    for (int32_t Count : {0, -1}) {
        SCOPED_TRACE(Count);
        // The events of the first count would otherwise still be in the list when the second is
        // checked.
        Events.clear();
        const std::string Body = Pattern(70000);
        // The pause splits the body, so a moment without data must not be taken for its end; only
        // the close ends a stream without a count.
        ConnectTo(
            Script().Send(Body.substr(0, 30000)).Pause(50ms).Send(Body.substr(30000)).Close());
        TMemoryStream Stream;
        Client->ReceiveStream(Stream, Count, 0);
        EXPECT_EQ(Stream.ToString(), Body);
        EXPECT_TRUE(Client->IsClosed());
        ASSERT_FALSE(Events.empty());
        for (const auto& P : Events)
            EXPECT_EQ(P.Perc, -1);
        EXPECT_EQ(Events.back().ByteCount, 70000);
    }
}

TEST_F(MssocketTransferTest, DataPendingAfterTheCloseNoticeIsStillRead) {
    const std::string Body = Pattern(100000);
    ConnectTo(Script().Send(Body).Close());
    ASSERT_TRUE(Server->WaitForFinished(0, 10s));
    // The close notice arrives while most of the body is still unread.
    ASSERT_TRUE(PumpUntil([&] { return Client->IsClosed(); }));
    TMemoryStream Stream;
    // IsClosed is already true here, so a read loop that stopped on that flag alone would lose the
    // bytes still waiting in the socket.
    Client->ReceiveStream(Stream, -1, 0);
    EXPECT_EQ(Stream.Size(), 100000);
    EXPECT_EQ(Stream.ToString(), Body);
}

// With a total of 8 the odd positions fall on a half, which goes to the even neighbour: 1 of 8 is
// 12.5 and gives 12, 3 of 8 is 37.5 and gives 38.
TEST_F(MssocketTransferTest, ProgressPercentRoundsHalfToEven) {
    // Bytes arrive one by one; however recv groups them, each event's
    // percentage must match its position.
    const std::map<int32_t, int32_t> Expected = {{1, 12}, {2, 25}, {3, 38}, {4, 50},
                                                 {5, 62}, {6, 75}, {7, 88}, {8, 100}};
    ConnectTo(Script().SendSlowly("12345678", 1, 20ms));
    TMemoryStream Stream;
    Client->ReceiveStream(Stream, 8, 0);
    EXPECT_EQ(Stream.ToString(), "12345678");
    ASSERT_FALSE(Events.empty());
    // Expected.at throws for a position that is not in the map, so an event at 0 or past 8 bytes
    // fails the test as well.
    for (const auto& P : Events)
        EXPECT_EQ(P.Perc, Expected.at(P.ByteCount)) << P.ByteCount;
    EXPECT_EQ(Events.back().Perc, 100);
}

struct PercentCase {
    int64_t Position;
    int64_t Total;
    int32_t Perc;
};

// 1 of 200 is 0.5 and goes down to 0, while 3 of 200 is 1.5 and goes up to 2. A total of 0 yields
// -1 instead of a division. In the rows near the largest 64-bit value, position times 100 no
// longer fits in 64 bits, so the percentage cannot be worked out by a plain integer product.
const PercentCase kPercents[] = {
    {1, 8, 12},
    {3, 8, 38},
    {5, 8, 62},
    {7, 8, 88},
    {100, 100, 100},
    {0, 100, 0},
    {1, 200, 0},
    {3, 200, 2},
    {2, 3, 67},
    {10, 0, -1},
    {0, 0, -1},
    {std::numeric_limits<int64_t>::max() / 2, std::numeric_limits<int64_t>::max(), 50},
    {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max(), 100},
    {3'000'000'000LL, 4'000'000'000LL, 75},
};

TEST_F(MssocketTransferTest, ProgressPercentOfLargeAndSmallTotals) {
    for (const auto& C : kPercents)
        EXPECT_EQ(TmsSocket::ProgressPercent(C.Position, C.Total), C.Perc)
            << C.Position << " of " << C.Total;
}

// ---------------------------------------------------------------------------
// Chunked streams

struct ChunkSizeCase {
    const char* Line;
    int64_t Size; // -1: the line is refused
};

// "1a" is 1 * 16 + 10 = 26. Blanks and tabs are allowed around the digits but not between them,
// and a sign or a "$" in front makes the line no size. "8000000000000000" is one more than
// INT64_MAX and is held at that value instead of turning negative.
const ChunkSizeCase kChunkSizes[] = {
    {"1a", 26},
    {"1A", 26},
    {" 1a ", 26},
    {"\t1a  ", 26},
    {"0", 0},
    {"1a;ext=1", 26},
    {"", -1},
    {"xyz", -1},
    {"-1", -1},
    {"$1a", -1},
    {"+1a", -1},
    {"1 a", -1},
    // A size is a count of any number of digits, past 31 bits too; one past
    // 63 bits stands at the largest count.
    {"FFFFFFFE", 0xFFFFFFFE},
    {"80000000", 0x80000000},
    {"123456789", 0x123456789},
    {"7FFFFFFFFFFFFFFF", INT64_MAX},
    {"8000000000000000", INT64_MAX},
    {"10000000000000000000000", INT64_MAX},
    // Leading zeros of any number are no digits of the size.
    {"000000005", 5},
    {"00000000000000000000001a", 26},
    {"0000000000", 0},
    {"000000000123456789", 0x123456789},
    // Extensions after a ";" are ignored; the size before them must still
    // be one.
    {"5;name=val", 5},
    {"5 ; a=b;c", 5},
    {"0;last", 0},
    {"1A;", 26},
    {";ext=1", -1},
    {"x;ext", -1},
    {"FFFFFFFE;e", 0xFFFFFFFE},
};

// The limit a stream may reach in the rows whose chunk is larger.
constexpr int64_t kChunkLimit = 64;

TEST_F(MssocketTransferTest, ChunkSizeLines) {
    for (const auto& C : kChunkSizes) {
        SCOPED_TRACE(std::string("size line \"") + C.Line + "\"");
        EXPECT_EQ(TmsSocket::ChunkSize(C.Line), C.Size);
        // Such a row cannot send its whole chunk, so it sends 100 bytes, enough to pass the limit
        // of 64. The first 64 must be in the stream when the error is raised.
        if (C.Size > kChunkLimit) {
            // A size past the body limit is read up to it, as any count is.
            ConnectTo(Script().Send(std::string(C.Line) + "\r\n" + Pattern(100)));
            Client->SetBodyLimit(kChunkLimit);
            TMemoryStream Stream;
            EXPECT_EQ(Raised<EmsLimitError>([&] { Client->ReceiveChunkedStream(Stream); }),
                      "Response body over the limit of 64 bytes");
            EXPECT_EQ(Stream.ToString(), Pattern(kChunkLimit));
            // The connection now stands in the middle of a chunk, so the check for the "next" line
            // cannot apply.
            continue;
        }
        // A refused line has size -1, which would become a huge length if it were converted to
        // size_t.
        const std::string Data = Pattern(C.Size > 0 ? static_cast<std::size_t>(C.Size) : 0);
        // A refused size line is all that is taken: the line after it stays.
        std::string Wire = std::string(C.Line) + "\r\n";
        // For "1a" the wire is the size line, 26 bytes, a line end, the closing "0" line and an
        // empty line. For a size of 0 the size line is itself the closing one, so only the empty
        // line is added.
        if (C.Size > 0) Wire += Data + "\r\n0\r\n";
        if (C.Size >= 0) Wire += "\r\n";
        ConnectTo(Script().Send(Wire + "next\r\n"));
        TMemoryStream Stream;
        if (C.Size >= 0) {
            Client->ReceiveChunkedStream(Stream);
            EXPECT_EQ(Stream.ToString(), Data);
        } else {
            try {
                Client->ReceiveChunkedStream(Stream);
                ADD_FAILURE() << "nothing raised";
            } catch (const EmsFramingError& E) {
                EXPECT_EQ(E.what(), "The chunk size line \"" + Trim(std::string(C.Line)) +
                                        "\" is not a hexadecimal number");
            }
        }
        EXPECT_EQ(ReadLine(), "next");
    }
}

TEST_F(MssocketTransferTest, ChunkedStreamConsumesExactlyItsBytes) {
    ConnectTo(Script().Send("5\r\nhello\r\n0\r\n\r\nNEXT\r\n"));
    TMemoryStream Stream;
    // The empty line after the "0" line belongs to the body. If it were left in the socket, the
    // next ReadLine would return "" instead of "NEXT".
    Client->ReceiveChunkedStream(Stream);
    EXPECT_EQ(Stream.ToString(), "hello");
    EXPECT_EQ(ReadLine(), "NEXT");
}

TEST_F(MssocketTransferTest, ChunkedStreamJoinsChunksAndReportsPerChunk) {
    ConnectTo(Script().Send("3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n"));
    TMemoryStream Stream;
    Client->ReceiveChunkedStream(Stream);
    EXPECT_EQ(Stream.ToString(), "abcdefg");
    ASSERT_FALSE(Events.empty());
    // The count starts anew with each chunk: the last event says 4 bytes for "defg", not 7 for the
    // whole body. The closing chunk of size 0 adds no event after it.
    EXPECT_EQ(Events.back(), (Progress{100, 4, -1}));
}

// Chunk data must be followed by CR LF (or a bare LF) and nothing else; a
// connection that ends there breaks the framing too.
TEST_F(MssocketTransferTest, ChunkDataNotEndedByItsLineEndIsMalformed) {
    // Data is what the stream must hold afterwards, in the rows that raise too: bytes that came
    // before the fault are kept.
    struct ChunkEndCase {
        const char* Name;
        std::string Wire;
        bool Close;
        std::string Message; // empty: read whole
        std::string Data;
    };
    // The byte count in the message covers the whole body, not the current chunk: one byte of the
    // first chunk and two of the second give 3. In the row with size "a", ten bytes are due and
    // four come.
    const ChunkEndCase Cases[] = {
        {"CR LF", "3\r\nabc\r\n0\r\n\r\n", false, "", "abc"},
        {"bare LF", "3\nabc\n0\n\n", false, "", "abc"},
        {"longer data than the size", "3\r\nhello\r\n0\r\n\r\n", false,
         "The chunked body is malformed after 3 bytes", "hel"},
        {"blank after the data", "2\r\nab \r\n0\r\n\r\n", false,
         "The chunked body is malformed after 2 bytes", "ab"},
        {"second chunk", "1\r\na\r\n2\r\nbcd\r\n0\r\n\r\n", false,
         "The chunked body is malformed after 3 bytes", "abc"},
        {"connection ends inside the data", "a\r\nhalf", true,
         "The chunked body is malformed after 4 bytes", "half"},
        {"connection ends after the data", "4\r\nhalf", true,
         "The chunked body is malformed after 4 bytes", "half"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        Script S;
        S.Send(C.Wire);
        if (C.Close) S.Close();
        ConnectTo(S);
        TMemoryStream Stream;
        if (C.Message.empty()) {
            Client->ReceiveChunkedStream(Stream);
        } else {
            // The rows whose connection ends raise EmsBrokenOffError, as the next test shows; here
            // it is accepted as an EmsFramingError.
            EXPECT_EQ(Raised<EmsFramingError>([&] { Client->ReceiveChunkedStream(Stream); }),
                      C.Message);
        }
        EXPECT_EQ(Stream.ToString(), C.Data);
    }
}

// Each receive fault raises a class of its own, so that a protocol client
// above tells them apart by class alone: a framing the peer broke, one the
// end of the connection broke, a limit. Each is a response error, which
// keeps what came.
TEST_F(MssocketTransferTest, EachReceiveFaultRaisesItsOwnClass) {
    enum class Read { Line, Chunked, ToTheClose };
    struct FaultCase {
        const char* Name;
        std::string Wire;
        bool Close; // else the connection stays open until the client closes
        Read How;
        int64_t Limit;
        // A reference, because type_info cannot be copied. The objects that typeid yields live
        // until the program ends.
        const std::type_info& Class;
        std::string Message;
    };
    // The text does not always tell the faults apart: a refused size line reads the same whether
    // the peer wrote nonsense or the connection ended inside it. Only the class differs,
    // EmsFramingError for "zz" on an open connection and EmsBrokenOffError for "z" before the
    // close.
    const FaultCase Cases[] = {
        {"a line over the limit", Pattern(MaxLineLength) + "\r\n", false, Read::Line, MaxBodySize,
         typeid(EmsFramingError), "A response line is longer than 102,400 bytes"},
        {"a size line that is no size", "zz\r\n", false, Read::Chunked, MaxBodySize,
         typeid(EmsFramingError), "The chunk size line \"zz\" is not a hexadecimal number"},
        {"chunk data longer than its size", "3\r\nhello\r\n0\r\n\r\n", false, Read::Chunked,
         MaxBodySize, typeid(EmsFramingError), "The chunked body is malformed after 3 bytes"},
        {"the connection ends inside the data", "a\r\nhalf", true, Read::Chunked, MaxBodySize,
         typeid(EmsBrokenOffError), "The chunked body is malformed after 4 bytes"},
        {"the connection ends after the data", "4\r\nhalf", true, Read::Chunked, MaxBodySize,
         typeid(EmsBrokenOffError), "The chunked body is malformed after 4 bytes"},
        {"the connection ends inside a size line", "4\r\nhalf\r\nz", true, Read::Chunked,
         MaxBodySize, typeid(EmsBrokenOffError),
         "The chunk size line \"z\" is not a hexadecimal number"},
        {"the connection ends before a size line", "4\r\nhalf\r\n", true, Read::Chunked,
         MaxBodySize, typeid(EmsBrokenOffError),
         "The chunk size line \"\" is not a hexadecimal number"},
        {"a chunk over the body limit", "5\r\nhello\r\n0\r\n\r\n", false, Read::Chunked, 4,
         typeid(EmsLimitError), "Response body over the limit of 4 bytes"},
        {"a body over the limit, then the close", "hello", true, Read::ToTheClose, 4,
         typeid(EmsLimitError), "Response body over the limit of 4 bytes"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        Script S;
        S.Send(C.Wire);
        // An open connection matters as much as a closed one here: a close that came too early
        // could turn a broken framing into a broken-off one.
        if (C.Close)
            S.Close();
        else
            S.WaitForClientClose();
        ConnectTo(S);
        Client->SetBodyLimit(C.Limit);
        TMemoryStream Stream;
        try {
            if (C.How == Read::Line)
                ReadLine();
            else if (C.How == Read::Chunked)
                Client->ReceiveChunkedStream(Stream);
            else
                Client->ReceiveStream(Stream, -1, 0);
            ADD_FAILURE() << "nothing raised";
        } catch (const EmsResponseError& E) {
            // E is a reference to the base class, so typeid gives the class that was really
            // raised. The comparison is exact, and a class derived from the expected one fails.
            EXPECT_TRUE(typeid(E) == C.Class) << "raised " << typeid(E).name();
            EXPECT_EQ(E.message(), C.Message);
        }
    }
}

// ---------------------------------------------------------------------------
// Cancel, time-out and peer failures

struct CancelCase {
    const char* Name;
    std::function<void(TmsClientSocket&)> Operation;
};

// The receives that can wait for a peer. The test runs them against one that sends nothing, so
// none can finish by itself.
const CancelCase kCancels[] = {
    {"line",
     [](TmsClientSocket& S) {
         std::string L;
         S.ReceiveLine(L);
     }},
    {"counted stream",
     [](TmsClientSocket& S) {
         TMemoryStream M;
         S.ReceiveStream(M, 10, 0);
     }},
    {"stream to the end",
     [](TmsClientSocket& S) {
         TMemoryStream M;
         S.ReceiveStream(M, -1, 0);
     }},
    {"chunked stream",
     [](TmsClientSocket& S) {
         TMemoryStream M;
         S.ReceiveChunkedStream(M);
     }},
};

TEST_F(MssocketTransferTest, CancelDuringAReceiveClosesAndRaises) {
    for (const auto& C : kCancels) {
        SCOPED_TRACE(C.Name);
        ConnectTo(Script().WaitForClientClose());
        int Disconnected = 0;
        Client->SetOnDisconnected([&](TObject*) { ++Disconnected; });
        // The counter runs while the wait pumps; the cancel itself stops it.
        bool RunningBefore = false;
        // The two flags start with the values that fail the checks below, so an action that did
        // not run cannot pass for a good result.
        bool RunningAfter = true;
        PumpAction Stop([&] {
            RunningBefore = Client->GetTimeCounter()->GetTimer().IsEnabled();
            Client->Cancel();
            RunningAfter = Client->GetTimeCounter()->GetTimer().IsEnabled();
        });
        // Posted before the receive starts and delivered when its wait pumps messages. The cancel
        // therefore arrives in the middle of the operation, on the same thread.
        Stop.Post();
        EXPECT_EQ(Raised<EmsCanceledError>([&] { C.Operation(*Client); }),
                  "Operation has been canceled");
        EXPECT_EQ(Disconnected, 1);
        EXPECT_EQ(Client->GetSocket(), INVALID_SOCKET);
        EXPECT_TRUE(RunningBefore);
        EXPECT_FALSE(RunningAfter);
        // The script ends only when the client closes, so this shows that the cancel closed the
        // connection on the peer's side too.
        EXPECT_TRUE(Server->WaitForFinished(0, 10s));
    }
}

TEST_F(MssocketTransferTest, ReceiveWithTheCancelFlagSetRaisesAtOnce) {
    ConnectTo(Script().Send("data\r\n"));
    // A cancel while idle sets the flag (and closes the socket) before the
    // receives start.
    Client->Cancel();
    // The flag outlasts the error it causes: the ReceiveStream below raises as well, although
    // nothing canceled again. The bytes the server sent reach neither of them.
    EXPECT_THROW(ReadLine(), EmsCanceledError);
    TMemoryStream Stream;
    EXPECT_THROW(Client->ReceiveStream(Stream, 4, 0), EmsCanceledError);
    EXPECT_EQ(Stream.Size(), 0);
}

TEST_F(MssocketTransferTest, SilentPeerTimesOut) {
    // A time-out of 0 expires at the first tick, as 1 does.
    for (int32_t TimeOut : {1, 0}) {
        SCOPED_TRACE(TimeOut);
        ConnectTo(Script().WaitForClientClose());
        // Set once the connection stands, so the short time-out applies to the receive and not to
        // the connect.
        Client->SetTimeOut(TimeOut);
        EXPECT_EQ(Raised<EmsTimedOutError>([&] { ReadLine(); }), "Operation timed out");
    }
}

TEST_F(MssocketTransferTest, PeerResetMidBodyRaisesTheReset) {
    // The pause gives the 50 bytes time to arrive before the reset. Unlike an orderly close in the
    // middle of a counted stream, a reset is raised as an error.
    ConnectTo(Script().Send(Pattern(50)).Pause(100ms).Reset());
    TMemoryStream Stream;
    EXPECT_EQ(Raised<EWinsockError>([&] { Client->ReceiveStream(Stream, 100, 0); }),
              "[10054] Connection reset by peer");
}

// ---------------------------------------------------------------------------
// SleepTime: every iteration of every wait ends with one pause

// While it lives, Sleep records the pauses it is asked for instead of
// sleeping.
class PauseRecorder {
public:
    PauseRecorder() : Previous(SetSleepForTesting([this](uint32_t Ms) { Pauses.push_back(Ms); })) {}
    // Sleep must get its former function back before Pauses is destroyed, because the installed
    // one writes to this object through its captured pointer. That pointer is also why the class
    // cannot be copied.
    ~PauseRecorder() { SetSleepForTesting(std::move(Previous)); }
    PauseRecorder(const PauseRecorder&) = delete;
    PauseRecorder& operator=(const PauseRecorder&) = delete;
    // Declared before Previous, so the list is built before the initializer of Previous installs
    // the function that fills it.
    std::vector<uint32_t> Pauses;

private:
    TSleepFunc Previous;
};

// The wait iterations behind recorded recv calls: a line's iteration peeks
// and, when the peek found bytes, takes them with a second recv; every other
// recv is an iteration of its own.
std::size_t RecvIterations(const std::vector<SocketCall>& Calls) {
    // A peek that finds 8 bytes and the recv that takes 4 of them are two calls but one iteration.
    // A peek that finds nothing is an iteration alone, and so is the peek that follows it.
    std::size_t N = 0;
    for (std::size_t I = 0; I < Calls.size(); ++I) {
        const bool TakesPeeked = I > 0 && (Calls[I - 1].Flags & MSG_PEEK_WS) != 0 &&
                                 Calls[I - 1].Result > 0 && (Calls[I].Flags & MSG_PEEK_WS) == 0;
        if (!TakesPeeked) ++N;
    }
    return N;
}

TEST_F(MssocketTransferTest, SleepTimePausesOncePerIterationOfEveryTransferWait) {
    struct Case {
        const char* Name;
        // Played once for each of the three SleepTime values, on a new connection each time.
        Script Plays;
        std::function<void(TmsClientSocket&)> Run;
    };
    const std::string Body = Pattern(100000);
    const Case Cases[] = {
        {"SendLine", Script().ReadUntil("hello\r\n"),
         [](TmsClientSocket& C) { C.SendLine("hello"); }},
        {"ReceiveLine, the line at once", Script().Send("abc\r\n"),
         [](TmsClientSocket& C) {
             std::string Line;
             C.ReceiveLine(Line);
             EXPECT_EQ(Line, "abc");
         }},
        {"ReceiveLine, the line in pieces", Script().SendSlowly("abcdef\r\n", 2, 20ms),
         [](TmsClientSocket& C) {
             std::string Line;
             C.ReceiveLine(Line);
             EXPECT_EQ(Line, "abcdef");
         }},
        {"ReceiveStream, counted", Script().Send(Body),
         [&](TmsClientSocket& C) {
             TMemoryStream Stream;
             C.ReceiveStream(Stream, static_cast<int64_t>(Body.size()), 0);
             EXPECT_EQ(Stream.Size(), static_cast<int64_t>(Body.size()));
         }},
        {"ReceiveStream, to the end", Script().SendSlowly("0123456789", 3, 20ms).Close(),
         [](TmsClientSocket& C) {
             TMemoryStream Stream;
             C.ReceiveStream(Stream, 0, 0);
             EXPECT_EQ(Stream.ToString(), "0123456789");
         }},
        {"ReceiveChunkedStream", Script().SendSlowly("3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n", 5, 20ms),
         [](TmsClientSocket& C) {
             TMemoryStream Stream;
             C.ReceiveChunkedStream(Stream);
             EXPECT_EQ(Stream.ToString(), "abcdefg");
         }},
    };
    for (const Case& C : Cases) {
        for (const int32_t Pause : {-1, 0, 7}) {
            SCOPED_TRACE(std::string(C.Name) + ", SleepTime " + std::to_string(Pause));
            ConnectTo(C.Plays);
            Client->SetSleepTime(Pause);
            // Recording and the pause recorder start after ConnectTo, so the calls and pauses of
            // the connect do not enter the count.
            Record();
            PauseRecorder Recorder;
            C.Run(*Client);
            // A send call counts as one iteration, whether or not it took the whole block.
            const std::size_t Iterations = RecvIterations(RecvCalls) + SendCalls.size();
            // Without this, a run that recorded no calls would compare two empty lists and pass.
            ASSERT_GT(Iterations, 0u);
            // A negative SleepTime means no call to Sleep at all, while 0 still calls it, with 0
            // milliseconds, once per iteration.
            if (Pause < 0)
                EXPECT_EQ(Recorder.Pauses, std::vector<uint32_t>{});
            else
                EXPECT_EQ(Recorder.Pauses,
                          std::vector<uint32_t>(Iterations, static_cast<uint32_t>(Pause)));
            // Ends this recording before the next round starts one, and before the disconnect,
            // whose calls are of no interest.
            Recording.reset();
            Client->Disconnect();
        }
    }
}

TEST_F(MssocketTransferTest, SleepTimePausesTheConnectAndTheNameLookupWaits) {
    // The lookup's answer and the connect notification come as messages, so
    // each wait runs at least one iteration; how many depends on when they
    // come.
    for (const bool ByName : {false, true}) {
        for (const int32_t Pause : {-1, 0, 7}) {
            SCOPED_TRACE(std::string(ByName ? "by name" : "by address") + ", SleepTime " +
                         std::to_string(Pause));
            StandInResolver Resolver;
            Resolver.Set("pause.test", StandInResolver::Answer{{"127.0.0.1"}});
            Server = std::make_unique<ScriptedServer>();
            Server->AddConnection(Script());
            // The client is built by hand because SleepTime must be set before Connect runs.
            Client = std::make_unique<TmsClientSocket>();
            Client->SetHost(ShortString((ByName ? "pause.test:" : "127.0.0.1:") +
                                        std::to_string(Server->Port())));
            Client->SetSleepTime(Pause);
            PauseRecorder Recorder;
            Client->Connect();
            EXPECT_EQ(Resolver.Asked("pause.test"), ByName ? 1 : 0);
            if (Pause < 0) {
                EXPECT_EQ(Recorder.Pauses, std::vector<uint32_t>{});
            } else {
                // A name brings two waits, one for the lookup and one for the connect, so at least
                // two pauses; an address brings only the second. An exact number, as in the
                // transfer test, cannot be given here.
                EXPECT_GE(Recorder.Pauses.size(), ByName ? 2u : 1u);
                for (const uint32_t P : Recorder.Pauses)
                    EXPECT_EQ(P, static_cast<uint32_t>(Pause));
            }
            Client->Disconnect();
        }
    }
}

} // namespace
