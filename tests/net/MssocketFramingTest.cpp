// Where one read ends and the next begins on one connection: lines cut at
// every place that matters for finding their LF (segments, the edges of a
// look at the waiting bytes), bodies in the same segment as their head,
// chunks, data after the close notice, a caller's own recv between lines;
// and what a body may hold: its stream's room, the body limit, counts past
// 32 bits.
#include "net/Msexcept.h"
#include "net/Mssocket.h"
#include "net/Mswsock.h"
#include "platform/winsock/Winsock.h"
#include "tests/support/EventLoop.h"
#include "tests/support/Pattern.h"
#include "tests/support/Raised.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

using namespace std::chrono_literals;
using ombrel::test::Pattern;
using ombrel::test::PumpUntil;
using ombrel::test::Raised;
using ombrel::test::Script;
using ombrel::test::ScriptedServer;
using ombrel::test::ScriptedSocketTest;

namespace {

// The script that sends each piece as its own segment: a pause between
// pieces lets each one arrive, and be looked at, before the next.
Script Pieces(const std::vector<std::string>& Parts) {
    Script S;
    for (std::size_t I = 0; I < Parts.size(); ++I) {
        if (I > 0) S.Pause(30ms);
        S.Send(Parts[I]);
    }
    return S;
}

class MssocketFramingTest : public ScriptedSocketTest {
protected:
    // The next Count bytes as a stream read takes them.
    std::string ReadBytes(int64_t Count) {
        TMemoryStream Stream;
        Client->ReceiveStream(Stream, Count, 0);
        return Stream.ToString();
    }
};

// ---------------------------------------------------------------------------
// Lines

// The first look covers LinePeekSize bytes, the second twice as many more.
constexpr std::size_t kFirstLook = LinePeekSize;
constexpr std::size_t kSecondLook = kFirstLook + 2 * LinePeekSize;
// The looks double up to a block; the seventh is the first of a whole block.
static_assert(64 * LinePeekSize == TransferBlockSize);
constexpr std::size_t kFirstBlockLook = (1 + 2 + 4 + 8 + 16 + 32 + 64) * LinePeekSize;

struct CutLineCase {
    const char* Name;
    std::vector<std::string> Pieces; // each sent as its own segment
    std::vector<std::string> Lines;  // what ReceiveLine returns, in order
    std::string Rest;                // left for a stream read after them
};

std::vector<CutLineCase> CutLines() {
    // A line of Length bytes, its CR LF included.
    auto Line = [](std::size_t Length) { return Pattern(Length - 2) + "\r\n"; };
    auto Text = [](std::size_t Length) { return Pattern(Length - 2); };
    return {
        {"split over several segments",
         {"HTTP/1.1 2", "00 OK\r", "\nX-A: b\r\n", "\r\nbody"},
         {"HTTP/1.1 200 OK", "X-A: b", ""},
         "body"},
        {"one byte per segment", {"a", "b", "\r", "\n", "x"}, {"ab"}, "x"},
        {"LF the last byte of the first look",
         {Line(kFirstLook) + "next\r\nrest"},
         {Text(kFirstLook), "next"},
         "rest"},
        {"LF the first byte after the first look",
         {Line(kFirstLook + 1) + "next\r\nrest"},
         {Text(kFirstLook + 1), "next"},
         "rest"},
        {"CR the last byte of the first look",
         {Pattern(kFirstLook - 1) + "\r\nnext\r\nrest"},
         {Pattern(kFirstLook - 1), "next"},
         "rest"},
        {"LF the last byte of the second look",
         {Line(kSecondLook) + "rest"},
         {Text(kSecondLook)},
         "rest"},
        {"LF the last byte of a whole block's look",
         {Line(kFirstBlockLook) + "rest"},
         {Text(kFirstBlockLook)},
         "rest"},
        {"LF the first byte after a whole block's look",
         {Line(kFirstBlockLook + 1) + "rest"},
         {Text(kFirstBlockLook + 1)},
         "rest"},
        {"a block-sized line",
         {Line(TransferBlockSize) + "rest"},
         {Text(TransferBlockSize)},
         "rest"},
        {"segment ends where the first look ends",
         {Pattern(kFirstLook), "tail\r\nrest"},
         {Pattern(kFirstLook) + "tail"},
         "rest"},
        {"segment ends one byte into the second look",
         {Pattern(kFirstLook + 1), "\r\n", "rest"},
         {Pattern(kFirstLook + 1)},
         "rest"},
        {"line longer than the socket gives at once",
         {Pattern(70000), Pattern(30000) + "\r\nrest"},
         {Pattern(70000) + Pattern(30000)},
         "rest"},
    };
}

TEST_F(MssocketFramingTest, LinesComeWholeWhereverTheyAreCutAndLeaveWhatFollows) {
    for (const auto& C : CutLines()) {
        SCOPED_TRACE(C.Name);
        ConnectTo(Pieces(C.Pieces).WaitForClientClose());
        for (const auto& Expected : C.Lines) {
            const std::string Got = ReadLine();
            EXPECT_EQ(Got.size(), Expected.size());
            EXPECT_TRUE(Got == Expected) << "the line's bytes differ";
        }
        EXPECT_EQ(ReadBytes(static_cast<int64_t>(C.Rest.size())), C.Rest);
        EXPECT_FALSE(Client->IsClosed());
    }
}

// ---------------------------------------------------------------------------
// Bodies after their head, and chunks

enum class Framing { Counted, ToTheClose, Chunked };

struct BodyAfterHeadCase {
    const char* Name;
    Framing How;
    std::string Wire; // head and body, sent in one segment
    std::string Body;
};

const BodyAfterHeadCase kBodiesAfterHeads[] = {
    {"counted", Framing::Counted, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello"},
    {"to the close", Framing::ToTheClose, "HTTP/1.1 200 OK\r\n\r\nhello\r\nworld",
     "hello\r\nworld"},
    {"chunked, size line and data together", Framing::Chunked,
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;x=y\r\n "
     "world\r\n0\r\n\r\n",
     "hello world"},
};

TEST_F(MssocketFramingTest, ABodyInTheSegmentOfItsHeadIsLeftForTheBodyRead) {
    for (const auto& C : kBodiesAfterHeads) {
        SCOPED_TRACE(C.Name);
        ConnectTo(C.How == Framing::ToTheClose ? Script().Send(C.Wire).Close()
                                               : Script().Send(C.Wire).WaitForClientClose());
        std::vector<std::string> Head;
        do {
            Head.push_back(ReadLine());
        } while (!Head.back().empty() && Head.size() < 5);
        EXPECT_EQ(Head.front(), "HTTP/1.1 200 OK");
        TMemoryStream Stream;
        if (C.How == Framing::Chunked)
            Client->ReceiveChunkedStream(Stream);
        else
            Client->ReceiveStream(Stream, C.How == Framing::Counted ? 5 : -1, 0);
        EXPECT_EQ(Stream.ToString(), C.Body);
    }
}

// A chunked body with an extension and a chunk larger than a block,
// followed by a line that belongs to whatever comes next.
std::string ChunkedWire() {
    return "5\r\nhello\r\n9c40;name=val\r\n" + Pattern(40000) + "\r\n0\r\n\r\nNEXT\r\n";
}

struct ChunkCutCase {
    const char* Name;
    std::vector<std::size_t> Cuts; // offsets into the wire where a segment ends
};

const ChunkCutCase kChunkCuts[] = {
    {"all in one segment", {}},
    {"inside a size line", {1, 12}},
    {"between the size line's CR and LF", {2}},
    {"between data and its CR LF", {8, 9}},
    {"inside the large chunk's data", {30, 20000, 32799}},
    {"inside the last chunk's line", {40028, 40029}},
};

TEST_F(MssocketFramingTest, ChunkedStreamsComeWholeWhereverTheyAreCut) {
    const std::string Wire = ChunkedWire();
    for (const auto& C : kChunkCuts) {
        SCOPED_TRACE(C.Name);
        std::vector<std::string> Parts;
        std::size_t From = 0;
        for (std::size_t Cut : C.Cuts) {
            Parts.push_back(Wire.substr(From, Cut - From));
            From = Cut;
        }
        Parts.push_back(Wire.substr(From));
        ConnectTo(Pieces(Parts).WaitForClientClose());
        TMemoryStream Stream;
        Client->ReceiveChunkedStream(Stream);
        EXPECT_TRUE(Stream.ToString() == "hello" + Pattern(40000)) << "the body differs";
        EXPECT_EQ(Stream.Size(), 40005);
        EXPECT_EQ(ReadLine(), "NEXT");
    }
}

TEST_F(MssocketFramingTest, ChunkedStreamReportsItsLinesAsReceived) {
    ConnectTo(Script().Send("3;a=b\r\nabc\r\n0\r\nX-T: 1\r\n\r\n").WaitForClientClose());
    std::vector<std::string> Lines;
    Client->SetOnLineReceived([&](TObject*, const std::string& L) { Lines.push_back(L); });
    TMemoryStream Stream;
    Client->ReceiveChunkedStream(Stream);
    EXPECT_EQ(Stream.ToString(), "abc");
    EXPECT_EQ(Lines, (std::vector<std::string>{"3;a=b", "", "0", "X-T: 1"}));
    EXPECT_FALSE(Client->GetTimeCounter()->GetTimer().IsEnabled())
        << "the count stops with the stream";
}

// ---------------------------------------------------------------------------
// After the close notice, and a caller's own recv

struct AfterCloseCase {
    const char* Name;
    Framing How; // ToTheClose here stands for lines only
    std::string Wire;
    std::string Body;
};

const AfterCloseCase kAfterClose[] = {
    {"lines", Framing::ToTheClose, "one\r\ntwo\r\n", ""},
    {"counted", Framing::Counted, "one\r\n" + Pattern(100000), Pattern(100000)},
    {"chunked", Framing::Chunked, "one\r\n3\r\nabc\r\n2;e\r\nde\r\n0\r\n\r\n", "abcde"},
};

TEST_F(MssocketFramingTest, EverythingSentBeforeTheCloseIsReadAfterItsNotice) {
    for (const auto& C : kAfterClose) {
        SCOPED_TRACE(C.Name);
        ConnectTo(Script().Send(C.Wire).Close());
        ASSERT_TRUE(Server->WaitForFinished(0, 10s));
        ASSERT_TRUE(PumpUntil([&] { return Client->IsClosed(); }));
        EXPECT_EQ(ReadLine(), "one");
        TMemoryStream Stream;
        switch (C.How) {
        case Framing::ToTheClose:
            EXPECT_EQ(ReadLine(), "two");
            break;
        case Framing::Counted:
            Client->ReceiveStream(Stream, 100000, 0);
            break;
        case Framing::Chunked:
            Client->ReceiveChunkedStream(Stream);
            break;
        }
        EXPECT_TRUE(Stream.ToString() == C.Body) << "the body differs";
        EXPECT_EQ(ReadLine(), "");
        EXPECT_EQ(Client->GetLastResult(), 0);
    }
}

// The caller's own recv of Count bytes, through the binding as the
// components call it; it waits (pumping) until the bytes are there.
std::string RawRecv(TmsSocket& S, std::size_t Count) {
    std::string Got;
    EXPECT_TRUE(PumpUntil([&] {
        char Buffer[64];
        const auto Want = static_cast<int32_t>(std::min(Count - Got.size(), sizeof Buffer));
        const int32_t N = SocketLibrary->recv(S.GetSocket(), Buffer, Want, 0);
        if (N > 0) Got.append(Buffer, static_cast<std::size_t>(N));
        return Got.size() >= Count || N == 0;
    }));
    return Got;
}

TEST_F(MssocketFramingTest, ACallersOwnRecvBetweenLinesFindsTheBytesAfterTheLine) {
    ConnectTo(
        Pieces({"first\r\nRAW-", "BYTES", "second\r\n", "third\r\ntail"}).WaitForClientClose());
    EXPECT_EQ(ReadLine(), "first");
    EXPECT_EQ(RawRecv(*Client, 9), "RAW-BYTES");
    EXPECT_EQ(ReadLine(), "second");
    // A recv that takes the start of a line leaves its rest to ReceiveLine.
    EXPECT_EQ(RawRecv(*Client, 2), "th");
    EXPECT_EQ(ReadLine(), "ird");
    EXPECT_EQ(RawRecv(*Client, 4), "tail");
}

// ---------------------------------------------------------------------------
// What a body may hold

struct HeldOnceCase {
    const char* Name;
    Framing How;
};

const HeldOnceCase kHeldOnce[] = {
    {"counted", Framing::Counted},
    {"to the close", Framing::ToTheClose},
    {"chunked in 1 MiB chunks", Framing::Chunked},
};

TEST_F(MssocketFramingTest, A64MiBBodyIsHeldOnceInItsStream) {
    const std::size_t Size = 64u << 20;
    const std::string Body = Pattern(Size);
    for (const auto& C : kHeldOnce) {
        SCOPED_TRACE(C.Name);
        std::string Wire;
        if (C.How == Framing::Chunked) {
            for (std::size_t At = 0; At < Size; At += 1u << 20)
                Wire += "100000\r\n" + Body.substr(At, 1u << 20) + "\r\n";
            Wire += "0\r\n\r\n";
        } else {
            Wire = Body;
        }
        ConnectTo(C.How == Framing::ToTheClose ? Script().Send(Wire).Close()
                                               : Script().Send(Wire).WaitForClientClose());
        Wire.clear();
        TMemoryStream Stream;
        if (C.How == Framing::Chunked)
            Client->ReceiveChunkedStream(Stream);
        else
            Client->ReceiveStream(Stream,
                                  C.How == Framing::Counted ? static_cast<int64_t>(Size) : -1, 0);
        ASSERT_EQ(Stream.Size(), static_cast<int64_t>(Size));
        EXPECT_TRUE(Stream.View() == Body) << "the body differs";
        // A count makes room for exactly the body; without one the room
        // grows by half at a time, so it never reaches a second copy.
        const int64_t Bound = C.How == Framing::Counted
                                  ? Stream.Size()
                                  : Stream.Size() + Stream.Size() / 2 + 2 * TransferBlockSize;
        EXPECT_GE(Stream.Capacity(), Stream.Size());
        EXPECT_LE(Stream.Capacity(), Bound);
    }
}

struct LimitCase {
    const char* Name;
    int64_t Limit;
    Framing How;
    int64_t Count; // for Counted
    std::string Wire;
    std::string Kept;    // the stream's bytes afterwards
    std::string Message; // empty: no error
};

std::vector<LimitCase> Limits() {
    const std::string Over = "Response body over the limit of 1000 bytes";
    const std::string Chunks500 =
        "1f4\r\n" + Pattern(500) + "\r\n1f4\r\n" + Pattern(500) + "\r\n0\r\n\r\n";
    const std::string Chunks600 =
        "258\r\n" + Pattern(600) + "\r\n258\r\n" + Pattern(600) + "\r\n0\r\n\r\n";
    return {
        {"counted, exactly the limit", 1000, Framing::Counted, 1000, Pattern(1000), Pattern(1000),
         ""},
        {"counted, over the limit", 1000, Framing::Counted, 1500, Pattern(1500), Pattern(1000),
         Over},
        {"counted far over the limit, little sent", 1000, Framing::Counted, 1'000'000,
         Pattern(1200), Pattern(1000), Over},
        {"to the close, exactly the limit", 1000, Framing::ToTheClose, -1, Pattern(1000),
         Pattern(1000), ""},
        {"to the close, one byte over", 1000, Framing::ToTheClose, -1, Pattern(1001), Pattern(1000),
         Over},
        {"to the close, far over", 1000, Framing::ToTheClose, -1, Pattern(200000), Pattern(1000),
         Over},
        {"chunked, exactly the limit", 1000, Framing::Chunked, 0, Chunks500,
         Pattern(500) + Pattern(500), ""},
        {"chunked, the second chunk over", 1000, Framing::Chunked, 0, Chunks600,
         Pattern(600) + Pattern(400), Over},
        {"a limit in MiB is named so", 1 << 20, Framing::ToTheClose, -1, Pattern((1 << 20) + 10),
         Pattern(1 << 20), "Response body over the limit of 1 MiB"},
    };
}

TEST_F(MssocketFramingTest, ABodyOverTheLimitEndsWithItsMessageAndKeepsWhatCame) {
    for (const auto& C : Limits()) {
        SCOPED_TRACE(C.Name);
        ConnectTo(C.How == Framing::ToTheClose ? Script().Send(C.Wire).Close()
                                               : Script().Send(C.Wire).WaitForClientClose());
        Client->SetBodyLimit(C.Limit);
        TMemoryStream Stream;
        auto Receive = [&] {
            if (C.How == Framing::Chunked)
                Client->ReceiveChunkedStream(Stream);
            else
                Client->ReceiveStream(Stream, C.Count, 0);
        };
        if (!C.Message.empty()) {
            EXPECT_EQ(Raised<EmsLimitError>(Receive), C.Message);
            EXPECT_FALSE(Client->GetTimeCounter()->GetTimer().IsEnabled())
                << "the count stops with the error";
        } else {
            Receive();
        }
        ASSERT_EQ(Stream.Size(), static_cast<int64_t>(C.Kept.size()));
        EXPECT_TRUE(Stream.ToString() == C.Kept) << "the kept bytes differ";
    }
}

TEST_F(MssocketFramingTest, ACountPast32BitsIsCountedWhole) {
    // 3,000,000,000 bytes announced, 100 sent: the count is neither cut to
    // 32 bits nor taken as "to the end".
    ConnectTo(Script().Send(Pattern(100)).Close());
    std::vector<std::pair<int32_t, int32_t>> Events;
    Client->SetOnTransferProgress(
        [&](TObject*, int32_t Perc, int32_t Bytes, int32_t) { Events.emplace_back(Perc, Bytes); });
    TMemoryStream Stream;
    Client->ReceiveStream(Stream, 3'000'000'000LL, 0);
    EXPECT_EQ(Stream.ToString(), Pattern(100));
    ASSERT_FALSE(Events.empty());
    EXPECT_EQ(Events.back(), (std::pair<int32_t, int32_t>{0, 100}));
    EXPECT_TRUE(Client->IsClosed());
}

} // namespace
