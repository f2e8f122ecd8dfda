// The socket library module's asynchronous name lookup, called by name as
// the binding calls it, with a stand-in resolver for names that answer late
// or never, and the real event loop delivering the answers.
#include "platform/winsock/Winsock.h"

#include "platform/forms/Forms.h"
#include "platform/win32/Windows.h"
#include "tests/support/EventLoop.h"
#include "tests/support/StandInResolver.h"
#include "tests/support/WinsockModule.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

using ombrel::test::PumpUntil;
using ombrel::test::StandInResolver;
using Answer = ombrel::test::StandInResolver::Answer;

namespace {

// Given to every lookup as the message to post; AnswerLog ignores the rest.
constexpr uint32_t AnswerMsg = WM_USER + 1123;
// Not zero, so that clearing the buffer would show as well.
constexpr unsigned char Untouched = 0x5A;

// The loaded module, started for the test and cleaned up after it unless the
// test ends the start itself.
struct Winsock : ombrel::test::WinsockModule {
    // EXPECT rather than ASSERT, because ASSERT returns from the function in a way a constructor
    // does not allow. 0x0101 asks for version 1.1.
    Winsock() {
        TWSAData Data{};
        EXPECT_EQ(Exports.WSAStartup(0x0101, &Data), 0);
    }
    ~Winsock() {
        if (Started) Exports.WSACleanup();
    }
    // A test that calls WSACleanup without starting again clears this, so that starts and cleanups
    // stay paired.
    bool Started = true;
};

// A caller's buffer, filled with a pattern so that any write shows.
struct HostBuffer {
    HostBuffer() { std::memset(Bytes, Untouched, sizeof Bytes); }
    bool IsUntouched() const {
        for (const char B : Bytes)
            if (static_cast<unsigned char>(B) != Untouched) return false;
        return true;
    }
    const THostEnt& Entry() const { return *reinterpret_cast<const THostEnt*>(Bytes); }
    // The lookups refuse a misaligned buffer with WSAEFAULT, so the tests get one on purpose by
    // adding 1 or 4 to this address.
    alignas(THostEnt) char Bytes[MAXGETHOSTSTRUCT];
};

// A window that records every answer it is posted, and on which thread.
class AnswerLog {
public:
    AnswerLog() {
        // An answer carries its handle in WParam. LParam holds the error in the upper 16 bits and
        // a size in the lower 16: the bytes used, or with WSAENOBUFS the bytes needed. It is kept
        // unsigned so that a shift by 16 brings in no sign bits.
        Window = AllocateHWnd([this](TMessage& M) {
            if (M.Msg != AnswerMsg) return;
            Seen.push_back({M.WParam, static_cast<uint32_t>(M.LParam)});
            if (std::this_thread::get_id() != MainThread) ++OffThread;
        });
    }
    ~AnswerLog() { DeallocateHWnd(Window); }
    // The window's procedure holds this object's address, so a copy would not receive the answers
    // and would free the same window a second time.
    AnswerLog(const AnswerLog&) = delete;
    AnswerLog& operator=(const AnswerLog&) = delete;

    int Count(TAsyncHandle H) const {
        int N = 0;
        for (const auto& [Handle, Param] : Seen)
            N += Handle == H ? 1 : 0;
        return N;
    }
    // Answers come only as posted messages, so waiting has to pump the loop; a lookup thread alone
    // cannot fill Seen.
    bool WaitFor(TAsyncHandle H) const {
        return PumpUntil([&] { return Count(H) > 0; });
    }
    // Returns 0 also for a handle without an answer, which reads as success with no bytes used, so
    // wait for the handle first.
    uint32_t ParamOf(TAsyncHandle H) const {
        for (const auto& [Handle, Param] : Seen)
            if (Handle == H) return Param;
        return 0;
    }

    HWND Window = nullptr;
    std::vector<std::pair<TAsyncHandle, uint32_t>> Seen;
    int OffThread = 0;

private:
    std::thread::id MainThread = std::this_thread::get_id();
};

// The bytes are in network order. Going through unsigned char keeps a byte such as 200 from
// printing as -56.
std::string DottedAt(const char* Bytes) {
    const auto* B = reinterpret_cast<const unsigned char*>(Bytes);
    return std::to_string(B[0]) + "." + std::to_string(B[1]) + "." + std::to_string(B[2]) + "." +
           std::to_string(B[3]);
}

std::vector<std::string> AddressesOf(const THostEnt& E) {
    std::vector<std::string> Result;
    // A null pointer ends the list, and a null list counts as empty.
    for (char** P = E.h_addr_list; P && *P; ++P)
        Result.push_back(DottedAt(*P));
    return Result;
}

// Used is an exclusive end: with Used at 100, offset 99 is inside and 100 is not. Only the start
// of the object is tested, not its length.
bool Inside(const void* P, const HostBuffer& B, std::size_t Used) {
    const auto* C = static_cast<const char*>(P);
    return C >= B.Bytes && C < B.Bytes + Used;
}

// The addresses of an address list as text, each checked to lie within the
// bytes the answer used and to agree with its entry.
std::vector<std::string> ListOf(const HostBuffer& B, std::size_t Used, const char* Name) {
    std::vector<std::string> Result;
    const auto* Info = reinterpret_cast<const TAddrInfo*>(B.Bytes);
    if (Inside(Info->ai_canonname, B, Used))
        EXPECT_STREQ(Info->ai_canonname, Name);
    else
        ADD_FAILURE() << "the first entry has no name";
    for (; Info; Info = Info->ai_next) {
        EXPECT_TRUE(Inside(Info, B, Used));
        EXPECT_TRUE(Inside(Info->ai_addr, B, Used));
        EXPECT_EQ(Info->ai_socktype, SOCK_STREAM_WS);
        EXPECT_EQ(Info->ai_addr->sa_family, Info->ai_family);
        // Zeroed, so that a failed conversion leaves an empty string, which matches no expected
        // address.
        char Text[INET6_ADDRSTRLEN_WS] = {};
        if (Info->ai_family == AF_INET6_WS) {
            EXPECT_EQ(Info->ai_addrlen, sizeof(TSockAddrIn6));
            const auto* A = reinterpret_cast<const TSockAddrIn6*>(Info->ai_addr);
            // inet_ntop belongs to the host system and takes its AF_INET6; the entry carries the
            // module's AF_INET6_WS, which may be a different number.
            inet_ntop(AF_INET6, A->sin6_addr.Byte, Text, sizeof Text);
        } else {
            EXPECT_EQ(Info->ai_family, AF_INET_WS);
            EXPECT_EQ(Info->ai_addrlen, sizeof(TSockAddrIn));
            const auto* A = reinterpret_cast<const TSockAddrIn*>(Info->ai_addr);
            inet_ntop(AF_INET, &A->sin_addr.S_addr, Text, sizeof Text);
        }
        Result.push_back(Text);
    }
    return Result;
}

class WinsockLookupTest : public ::testing::Test {
protected:
    // The answer is written after this returns, so the buffer has to live until it has come or the
    // lookup is withdrawn. Zero means that no lookup was started.
    TAsyncHandle Start(const char* Name, HostBuffer& B, int32_t Length = MAXGETHOSTSTRUCT) {
        return Ws.Exports.WSAAsyncGetHostByName(Log.Window, AnswerMsg, Name, B.Bytes, Length);
    }

    TAsyncHandle StartList(const char* Name, HostBuffer& B, int32_t Length = MAXGETHOSTSTRUCT) {
        return Ws.Exports.WSAAsyncGetAddrInfo(Log.Window, AnswerMsg, Name, B.Bytes, Length);
    }

    // Pumps until the module has dealt with every answer, late ones of
    // withdrawn lookups included.
    static bool NoLateAnswerLeft() {
        // A test that expects something not to arrive has to call this first; otherwise it might
        // only be looking too early.
        return PumpUntil([] { return WinsockLookupsOutstandingForTesting() == 0; });
    }

    // Members are destroyed from the last to the first: the log's window goes, then the module is
    // cleaned up, and the resolver it asks goes last.
    StandInResolver Resolver;
    Winsock Ws;
    AnswerLog Log;
};

TEST_F(WinsockLookupTest, AddressListsHoldBothFamiliesInTheResolversOrder) {
    // Known says whether the resolver is given an answer; Asked is how often the module should
    // turn to it. Names with Asked at 0 are settled by the module itself.
    struct Case {
        const char* Name;
        bool Known;
        Answer Given;
        int32_t Error;
        std::vector<std::string> Addresses;
        int Asked;
    };
    // mixed.test repeats its first address, and the three distinct ones come back in order.
    // nodata.test has neither address nor error, which the module turns into WSANO_DATA. The
    // upper-case literal comes back in lower case because ListOf prints it anew from its bytes.
    const Case Cases[] = {
        {"mixed.test",
         true,
         Answer{{"2001:db8::1", "10.0.0.7", "2001:db8::1", "10.0.0.8"}},
         0,
         {"2001:db8::1", "10.0.0.7", "10.0.0.8"},
         1},
        {"four.test", true, Answer{{"10.0.0.9", "::1"}}, 0, {"10.0.0.9", "::1"}, 1},
        {"six.test", true, Answer{{"::1"}}, 0, {"::1"}, 1},
        {"localhost", false, {}, 0, {"127.0.0.1", "::1"}, 0},
        {"::1", false, {}, 0, {"::1"}, 0},
        {"2001:DB8::5", false, {}, 0, {"2001:db8::5"}, 0},
        {"10.1.2.3", false, {}, 0, {"10.1.2.3"}, 0},
        {"nowhere.test", true, Answer{{}, WSAHOST_NOT_FOUND}, WSAHOST_NOT_FOUND, {}, 1},
        {"nodata.test", true, Answer{}, WSANO_DATA, {}, 1},
        {"host.invalid", false, {}, WSAHOST_NOT_FOUND, {}, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        if (C.Known) Resolver.Set(C.Name, C.Given);
        HostBuffer B;
        const TAsyncHandle H = StartList(C.Name, B);
        ASSERT_NE(H, 0u);
        ASSERT_TRUE(Log.WaitFor(H));
        const uint32_t Param = Log.ParamOf(H);
        EXPECT_EQ(static_cast<int32_t>(Param >> 16), C.Error);
        EXPECT_EQ(Resolver.Asked(C.Name), C.Asked);
        if (C.Error != 0) {
            EXPECT_TRUE(B.IsUntouched());
            continue;
        }
        const std::size_t Used = Param & 0xFFFF;
        ASSERT_LE(Used, sizeof B.Bytes);
        EXPECT_EQ(ListOf(B, Used, C.Name), C.Addresses);
    }
    EXPECT_EQ(Log.OffThread, 0);
}

TEST_F(WinsockLookupTest, TheWinsock11LookupsStillSeeOnlyIPv4Addresses) {
    Resolver.Set("mixed.test", Answer{{"2001:db8::1", "10.0.0.7"}});
    Resolver.Set("six.test", Answer{{"::1"}});
    const THostEnt* E = Ws.Exports.gethostbyname("mixed.test");
    ASSERT_NE(E, nullptr);
    EXPECT_EQ(AddressesOf(*E), (std::vector<std::string>{"10.0.0.7"}));
    // The name exists but has no IPv4 address, so the error is WSANO_DATA and not
    // WSAHOST_NOT_FOUND.
    EXPECT_EQ(Ws.Exports.gethostbyname("six.test"), nullptr);
    EXPECT_EQ(Ws.Exports.WSAGetLastError(), WSANO_DATA);
    // Nor does the 1.1 lookup take an IPv6 literal as a name.
    EXPECT_EQ(Ws.Exports.gethostbyname("::1"), nullptr);
    HostBuffer B;
    const TAsyncHandle H = Start("six.test", B);
    ASSERT_TRUE(Log.WaitFor(H));
    EXPECT_EQ(static_cast<int32_t>(Log.ParamOf(H) >> 16), WSANO_DATA);
    EXPECT_TRUE(B.IsUntouched());
}

TEST_F(WinsockLookupTest, AnAddressListFollowsTheBufferAndWithdrawalRules) {
    Resolver.Set("three.test", Answer{{"10.0.0.1", "::2", "10.0.0.3"}});
    // The third field holds the answer back until Release is called.
    Resolver.Set("held.test", Answer{{"::1"}, 0, true});
    HostBuffer Small, Exact, Held;
    // Too small for even one address.
    const TAsyncHandle First = StartList("three.test", Small, 60);
    ASSERT_TRUE(Log.WaitFor(First));
    EXPECT_EQ(static_cast<int32_t>(Log.ParamOf(First) >> 16), WSAENOBUFS);
    // With WSAENOBUFS the lower half is the size for the whole answer, here all three addresses,
    // and the second call passes exactly that.
    const int32_t Needed = static_cast<int32_t>(Log.ParamOf(First) & 0xFFFF);
    EXPECT_GT(Needed, 100);
    EXPECT_TRUE(Small.IsUntouched());
    const TAsyncHandle Second = StartList("three.test", Exact, Needed);
    ASSERT_TRUE(Log.WaitFor(Second));
    // Comparing the whole parameter checks two things: the upper half, the error, is 0, and the
    // bytes used equal the size asked for.
    EXPECT_EQ(Log.ParamOf(Second), static_cast<uint32_t>(Needed));
    EXPECT_EQ(ListOf(Exact, static_cast<std::size_t>(Needed), "three.test"),
              (std::vector<std::string>{"10.0.0.1", "::2", "10.0.0.3"}));
    for (std::size_t I = static_cast<std::size_t>(Needed); I < sizeof Exact.Bytes; ++I)
        ASSERT_EQ(static_cast<unsigned char>(Exact.Bytes[I]), Untouched) << I;

    // Shifted by 4, the buffer no longer has the alignment an entry needs. The call itself fails
    // with handle 0 rather than through a posted answer.
    EXPECT_EQ(
        Ws.Exports.WSAAsyncGetAddrInfo(Log.Window, AnswerMsg, "three.test", Small.Bytes + 4, 100),
        0u);
    EXPECT_EQ(Ws.Exports.WSAGetLastError(), WSAEFAULT);

    const TAsyncHandle Withdrawn = StartList("held.test", Held);
    // Makes sure the lookup is inside the resolver before it is cancelled. Cancelled sooner, it
    // might still be queued, which is a different case.
    ASSERT_TRUE(Resolver.WaitUntilAsked("held.test"));
    EXPECT_EQ(Ws.Exports.WSACancelAsyncRequest(Withdrawn), 0);
    Resolver.Release();
    ASSERT_TRUE(NoLateAnswerLeft());
    // The resolver did answer, so the empty log and the unchanged buffer come from the withdrawal
    // and not from a missing answer.
    EXPECT_EQ(Resolver.Answered("held.test"), 1);
    EXPECT_EQ(Log.Count(Withdrawn), 0);
    EXPECT_TRUE(Held.IsUntouched());
}

TEST_F(WinsockLookupTest, AnswersAreCopiedIntoTheBufferAndPostedWithTheirHandle) {
    struct Case {
        const char* Name;
        bool Known; // the stand-in has an answer for it
        Answer Given;
        int32_t Error;
        std::vector<std::string> Addresses;
        int Asked;
    };
    const Case Cases[] = {
        {"two.test",
         true,
         Answer{{"10.0.0.7", "10.0.0.8", "10.0.0.7"}},
         0,
         {"10.0.0.7", "10.0.0.8"},
         1},
        {"late.test",
         true,
         Answer{{"10.1.2.3"}, 0, false, std::chrono::milliseconds(200)},
         0,
         {"10.1.2.3"},
         1},
        {"localhost", false, {}, 0, {"127.0.0.1"}, 0},
        {"nowhere.test", true, Answer{{}, WSAHOST_NOT_FOUND}, WSAHOST_NOT_FOUND, {}, 1},
        {"again.test", true, Answer{{}, WSATRY_AGAIN}, WSATRY_AGAIN, {}, 1},
        {"nodata.test", true, Answer{}, WSANO_DATA, {}, 1},
        {"host.invalid", false, {}, WSAHOST_NOT_FOUND, {}, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        if (C.Known) Resolver.Set(C.Name, C.Given);
        HostBuffer B;
        const TAsyncHandle H = Start(C.Name, B);
        ASSERT_NE(H, 0u);
        EXPECT_EQ(Ws.Exports.WSAGetLastError(), 0);
        ASSERT_TRUE(Log.WaitFor(H));
        const uint32_t Param = Log.ParamOf(H);
        EXPECT_EQ(static_cast<int32_t>(Param >> 16), C.Error);
        EXPECT_EQ(Resolver.Asked(C.Name), C.Asked);
        if (C.Error != 0) {
            EXPECT_TRUE(B.IsUntouched());
            continue;
        }
        // The whole entry lies within the bytes the answer says it used.
        const std::size_t Used = Param & 0xFFFF;
        // The name, the lists and the addresses share the buffer with the entry, so a full answer
        // is larger than the structure.
        ASSERT_GT(Used, sizeof(THostEnt));
        ASSERT_LE(Used, sizeof B.Bytes);
        const THostEnt& E = B.Entry();
        EXPECT_TRUE(Inside(E.h_name, B, Used));
        EXPECT_STREQ(E.h_name, C.Name);
        EXPECT_EQ(E.h_addrtype, AF_INET_WS);
        EXPECT_EQ(E.h_length, 4);
        ASSERT_TRUE(Inside(E.h_aliases, B, Used));
        // There are no aliases, but the list itself exists and ends at its first element.
        EXPECT_EQ(E.h_aliases[0], nullptr);
        ASSERT_TRUE(Inside(E.h_addr_list, B, Used));
        for (char** P = E.h_addr_list; *P; ++P)
            EXPECT_TRUE(Inside(*P, B, Used));
        EXPECT_EQ(AddressesOf(E), C.Addresses);
    }
    // One message per row, the failed ones included, and no second one for any.
    EXPECT_EQ(Log.Seen.size(), std::size(Cases));
    EXPECT_EQ(Log.OffThread, 0);
}

TEST_F(WinsockLookupTest, TooSmallABufferGetsTheSizeItWouldHaveNeeded) {
    Resolver.Set("three.test", Answer{{"10.0.0.1", "10.0.0.2", "10.0.0.3"}});
    HostBuffer Small;
    const TAsyncHandle First = Start("three.test", Small, 40);
    ASSERT_TRUE(Log.WaitFor(First));
    EXPECT_EQ(static_cast<int32_t>(Log.ParamOf(First) >> 16), WSAENOBUFS);
    // The size comes back although nothing was written: a caller can provide that much and ask
    // again, as the next lookup does.
    const int32_t Needed = static_cast<int32_t>(Log.ParamOf(First) & 0xFFFF);
    EXPECT_GT(Needed, 40);
    EXPECT_TRUE(Small.IsUntouched());

    HostBuffer Exact;
    const TAsyncHandle Second = Start("three.test", Exact, Needed);
    ASSERT_TRUE(Log.WaitFor(Second));
    EXPECT_EQ(Log.ParamOf(Second), static_cast<uint32_t>(Needed));
    EXPECT_EQ(AddressesOf(Exact.Entry()),
              (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
    // Not a byte beyond the size given was written.
    for (std::size_t I = static_cast<std::size_t>(Needed); I < sizeof Exact.Bytes; ++I)
        ASSERT_EQ(static_cast<unsigned char>(Exact.Bytes[I]), Untouched) << I;
}

// Lookups withdrawn while the resolver still has them keep their threads;
// the next name is answered meanwhile by another thread, and the late
// answers reach nothing.
TEST_F(WinsockLookupTest, AWithdrawnLookupsLateAnswerReachesNothingAndTheNextGetsItsOwn) {
    // The larger row leaves exactly one thread free, which is the least that can still answer
    // next.test.
    for (const int Withdrawn : {1, WinsockLookupThreads - 1}) {
        SCOPED_TRACE(std::to_string(Withdrawn) + " withdrawn");
        // A resolver of its own per row, which holds the names until the end.
        StandInResolver Slow;
        Slow.Set("next.test", Answer{{"10.0.0.2"}});
        // Sized at once: a vector that grew would move the buffers while lookups still hold their
        // addresses.
        std::vector<HostBuffer> Buffers(static_cast<std::size_t>(Withdrawn));
        std::vector<TAsyncHandle> Handles;
        auto NameOf = [](int I) { return "held" + std::to_string(I) + ".test"; };
        for (int I = 0; I < Withdrawn; ++I) {
            Slow.Set(NameOf(I), Answer{{"10.0.0.1"}, 0, true});
            Handles.push_back(Start(NameOf(I).c_str(), Buffers[static_cast<std::size_t>(I)]));
            ASSERT_NE(Handles.back(), 0u);
            ASSERT_TRUE(Slow.WaitUntilAsked(NameOf(I)));
            EXPECT_EQ(Ws.Exports.WSACancelAsyncRequest(Handles.back()), 0);
        }

        HostBuffer NextBuffer;
        const TAsyncHandle Next = Start("next.test", NextBuffer);
        ASSERT_TRUE(Log.WaitFor(Next));
        EXPECT_EQ(Log.ParamOf(Next) >> 16, 0u);
        EXPECT_EQ(AddressesOf(NextBuffer.Entry()), (std::vector<std::string>{"10.0.0.2"}));
        // No held name has been answered yet, so next.test did not wait for them.
        for (int I = 0; I < Withdrawn; ++I)
            EXPECT_EQ(Slow.Answered(NameOf(I)), 0) << I;

        Slow.Release();
        ASSERT_TRUE(NoLateAnswerLeft());
        for (int I = 0; I < Withdrawn; ++I) {
            EXPECT_EQ(Slow.Answered(NameOf(I)), 1) << I;
            EXPECT_EQ(Log.Count(Handles[static_cast<std::size_t>(I)]), 0) << I;
            EXPECT_TRUE(Buffers[static_cast<std::size_t>(I)].IsUntouched()) << I;
        }
    }
}

// With every lookup thread inside the resolver, a new name waits in the
// queue: a burst of slow lookups starts no more threads than that. One
// withdrawn while queued never reaches the resolver; one left standing is
// answered once a thread is free.
TEST_F(WinsockLookupTest, ALookupWithdrawnWhileQueuedNeverReachesTheResolver) {
    std::vector<HostBuffer> SlowBuffers(WinsockLookupThreads);
    std::vector<TAsyncHandle> Slow;
    for (int I = 0; I < WinsockLookupThreads; ++I) {
        const std::string Name = "slow" + std::to_string(I) + ".test";
        Resolver.Set(Name, Answer{{"10.0.0.1"}, 0, true});
        Slow.push_back(Start(Name.c_str(), SlowBuffers[static_cast<std::size_t>(I)]));
        ASSERT_NE(Slow.back(), 0u);
        // Each lookup has taken a thread before the next one starts, so after the loop none is
        // free.
        ASSERT_TRUE(Resolver.WaitUntilAsked(Name));
    }
    Resolver.Set("queued.test", Answer{{"10.0.0.2"}});
    Resolver.Set("waiting.test", Answer{{"10.0.0.3"}});
    HostBuffer QueuedBuffer, WaitingBuffer;
    const TAsyncHandle Queued = Start("queued.test", QueuedBuffer);
    const TAsyncHandle Waiting = Start("waiting.test", WaitingBuffer);
    ASSERT_NE(Queued, 0u);
    ASSERT_NE(Waiting, 0u);
    EXPECT_EQ(Ws.Exports.WSACancelAsyncRequest(Queued), 0);
    // Neither of the two later names has got through: the total is the held lookups alone.
    EXPECT_EQ(Resolver.AskedInAll(), WinsockLookupThreads);

    Resolver.Release();
    ASSERT_TRUE(Log.WaitFor(Waiting));
    EXPECT_EQ(AddressesOf(WaitingBuffer.Entry()), (std::vector<std::string>{"10.0.0.3"}));
    for (std::size_t I = 0; I < Slow.size(); ++I) {
        ASSERT_TRUE(Log.WaitFor(Slow[I])) << I;
        EXPECT_EQ(AddressesOf(SlowBuffers[I].Entry()), (std::vector<std::string>{"10.0.0.1"}));
    }
    // Only after this is the count for queued.test final; earlier, a thread might still have been
    // about to take it.
    ASSERT_TRUE(NoLateAnswerLeft());
    EXPECT_EQ(Resolver.Asked("queued.test"), 0);
    EXPECT_EQ(Log.Count(Queued), 0);
    EXPECT_TRUE(QueuedBuffer.IsUntouched());
}

TEST_F(WinsockLookupTest, CancelRefusesWhatItCannotWithdraw) {
    Resolver.Set("done.test", Answer{{"10.0.0.1"}});
    HostBuffer B;
    // Answered before the cancel, so its handle is known but there is nothing left to withdraw:
    // WSAEALREADY. Handles that never stood for a lookup give WSAEINVAL.
    const TAsyncHandle Done = Start("done.test", B);
    ASSERT_TRUE(Log.WaitFor(Done));
    struct Case {
        const char* Name;
        TAsyncHandle Handle;
        int32_t Error;
    };
    const Case Cases[] = {
        {"answered", Done, WSAEALREADY},
        {"none", 0, WSAEINVAL},
        {"never given out", 0xFFFFFFF0u, WSAEINVAL},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(Ws.Exports.WSACancelAsyncRequest(C.Handle), SOCKET_ERROR);
        EXPECT_EQ(Ws.Exports.WSAGetLastError(), C.Error);
    }
}

TEST_F(WinsockLookupTest, CallsThatCannotStartALookupFailAtOnce) {
    // The name could be answered, so a failure below is due to the arguments or the missing start.
    Resolver.Set("any.test", Answer{{"10.0.0.1"}});
    HostBuffer B;
    struct Case {
        const char* Name;
        HWND Window;
        const char* HostName;
        char* Buffer;
        int32_t Length;
        int32_t Error;
    };
    // Each row spoils one argument and keeps the rest valid. The misaligned row gives 100 bytes,
    // which from offset 1 stay within the buffer.
    const Case Cases[] = {
        {"no name", Log.Window, nullptr, B.Bytes, MAXGETHOSTSTRUCT, WSAEFAULT},
        {"no buffer", Log.Window, "any.test", nullptr, MAXGETHOSTSTRUCT, WSAEFAULT},
        {"misaligned buffer", Log.Window, "any.test", B.Bytes + 1, 100, WSAEFAULT},
        {"negative length", Log.Window, "any.test", B.Bytes, -1, WSAEINVAL},
        {"no such window", reinterpret_cast<HWND>(1), "any.test", B.Bytes, MAXGETHOSTSTRUCT,
         WSAEINVAL},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(
            Ws.Exports.WSAAsyncGetHostByName(C.Window, AnswerMsg, C.HostName, C.Buffer, C.Length),
            0u);
        EXPECT_EQ(Ws.Exports.WSAGetLastError(), C.Error);
    }
    ASSERT_EQ(Ws.Exports.WSACleanup(), 0);
    // The destructor would otherwise call WSACleanup a second time for the one start.
    Ws.Started = false;
    // The arguments are valid here, so the missing start alone makes the call fail.
    EXPECT_EQ(Ws.Exports.WSAAsyncGetHostByName(Log.Window, AnswerMsg, "any.test", B.Bytes,
                                               MAXGETHOSTSTRUCT),
              0u);
    EXPECT_EQ(Ws.Exports.WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(Resolver.Asked("any.test"), 0);
    EXPECT_TRUE(B.IsUntouched());
}

TEST_F(WinsockLookupTest, TheLastCleanupWithdrawsTheLookupsUnderWay) {
    Resolver.Set("pending.test", Answer{{"10.0.0.1"}, 0, true});
    Resolver.Set("after.test", Answer{{"10.0.0.2"}});
    HostBuffer PendingBuffer, AfterBuffer;
    const TAsyncHandle Pending = Start("pending.test", PendingBuffer);
    ASSERT_TRUE(Resolver.WaitUntilAsked("pending.test"));
    // This ends the fixture's one start while pending.test is inside the resolver.
    ASSERT_EQ(Ws.Exports.WSACleanup(), 0);
    TWSAData Data{};
    // Started again before the release, so the late answer meets a running module and must not be
    // taken for a lookup of the new start. It also gives the destructor's WSACleanup a start to
    // match.
    ASSERT_EQ(Ws.Exports.WSAStartup(0x0101, &Data), 0);
    Resolver.Release();
    const TAsyncHandle After = Start("after.test", AfterBuffer);
    ASSERT_TRUE(Log.WaitFor(After));
    ASSERT_TRUE(NoLateAnswerLeft());
    EXPECT_EQ(Resolver.Answered("pending.test"), 1);
    EXPECT_EQ(Log.Count(Pending), 0);
    EXPECT_TRUE(PendingBuffer.IsUntouched());
}

TEST_F(WinsockLookupTest, GethostbynameAsksTheSameResolver) {
    Resolver.Set("two.test", Answer{{"10.0.0.7", "10.0.0.8"}});
    Resolver.Set("nowhere.test", Answer{{}, WSAHOST_NOT_FOUND});
    const THostEnt* E = Ws.Exports.gethostbyname("two.test");
    ASSERT_NE(E, nullptr);
    EXPECT_EQ(AddressesOf(*E), (std::vector<std::string>{"10.0.0.7", "10.0.0.8"}));
    EXPECT_EQ(Ws.Exports.gethostbyname("nowhere.test"), nullptr);
    EXPECT_EQ(Ws.Exports.WSAGetLastError(), WSAHOST_NOT_FOUND);
}

// More addresses than the buffer holds: the first ones that fit are kept,
// in order, within the buffer, for both kinds of answer.
TEST_F(WinsockLookupTest, AnAnswerWithMoreAddressesThanFitKeepsTheFirstOnes) {
    std::vector<std::string> Many;
    for (int I = 0; I < 200; ++I)
        Many.push_back("10.0." + std::to_string(I / 100) + "." + std::to_string(I % 100 + 1));
    Resolver.Set("many.test", Answer{Many});
    for (const bool List : {false, true}) {
        SCOPED_TRACE(List ? "address list" : "host entry");
        HostBuffer B;
        const TAsyncHandle H = List ? StartList("many.test", B) : Start("many.test", B);
        ASSERT_TRUE(Log.WaitFor(H));
        const uint32_t Param = Log.ParamOf(H);
        // With a buffer of MAXGETHOSTSTRUCT bytes a long answer is shortened and succeeds, where a
        // smaller buffer got WSAENOBUFS.
        EXPECT_EQ(static_cast<int32_t>(Param >> 16), 0);
        const std::size_t Used = Param & 0xFFFF;
        ASSERT_LE(Used, sizeof B.Bytes);
        const std::vector<std::string> Kept =
            List ? ListOf(B, Used, "many.test") : AddressesOf(B.Entry());
        ASSERT_FALSE(Kept.empty());
        ASSERT_LT(Kept.size(), Many.size());
        // Compares with the same number of addresses from the front of Many, so a gap or a change
        // of order fails.
        EXPECT_EQ(Kept, std::vector<std::string>(Many.begin(), Many.begin() + Kept.size()));
        for (std::size_t I = Used; I < sizeof B.Bytes; ++I)
            ASSERT_EQ(static_cast<unsigned char>(B.Bytes[I]), Untouched) << I;
    }
}

// While a slow name is held in the resolver, the names that need no
// resolver are answered at once, before it.
TEST_F(WinsockLookupTest, NamesThatNeedNoResolverAreNotQueuedBehindASlowOne) {
    Resolver.Set("slow.test", Answer{{"10.0.0.1"}, 0, true});
    HostBuffer SlowBuffer;
    const TAsyncHandle Slow = Start("slow.test", SlowBuffer);
    // The slow name is now inside the resolver, so the names below are started while a thread is
    // taken.
    ASSERT_TRUE(Resolver.WaitUntilAsked("slow.test"));
    struct Case {
        const char* Name;
        bool List;
        int32_t Error;
        std::vector<std::string> Addresses;
    };
    // LocalHost. has capitals and a final dot and still counts as localhost. Its list adds ::1,
    // where the host entry for localhost has the IPv4 address alone.
    const Case Cases[] = {
        {"localhost", false, 0, {"127.0.0.1"}},
        {"LocalHost.", true, 0, {"127.0.0.1", "::1"}},
        {"10.9.8.7", false, 0, {"10.9.8.7"}},
        {"10.9.8.7", true, 0, {"10.9.8.7"}},
        {"::1", true, 0, {"::1"}},
        {"host.invalid", false, WSAHOST_NOT_FOUND, {}},
        {"host.invalid", true, WSAHOST_NOT_FOUND, {}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Name) + (C.List ? " (list)" : ""));
        HostBuffer B;
        const TAsyncHandle H = C.List ? StartList(C.Name, B) : Start(C.Name, B);
        ASSERT_NE(H, 0u);
        ASSERT_TRUE(Log.WaitFor(H));
        const uint32_t Param = Log.ParamOf(H);
        EXPECT_EQ(static_cast<int32_t>(Param >> 16), C.Error);
        EXPECT_EQ(Resolver.Asked(C.Name), 0);
        if (C.Error != 0) continue;
        const std::size_t Used = Param & 0xFFFF;
        // ListOf also checks that the first entry's name is the text asked for, so LocalHost.
        // comes back as written.
        EXPECT_EQ(C.List ? ListOf(B, Used, C.Name) : AddressesOf(B.Entry()), C.Addresses);
    }
    // Still held after every row, so none of the answers above waited for it.
    EXPECT_EQ(Log.Count(Slow), 0);
    Resolver.Release();
    ASSERT_TRUE(Log.WaitFor(Slow));
    EXPECT_EQ(AddressesOf(SlowBuffer.Entry()), (std::vector<std::string>{"10.0.0.1"}));
}

} // namespace
