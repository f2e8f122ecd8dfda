// The binding: error texts, start-up and shut-down, lookups by name at every
// call, and host resolution, against the real module and against modified
// copies of it registered in its place.
#include "net/Mswsock.h"

#include "tests/support/Raised.h"
#include "tests/support/SocketFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using ombrel::test::Raised;
using ombrel::test::RealWinsockExport;
using ombrel::test::WinsockExportsWith;

namespace {

// What the replaced exports saw.
struct CallCounts {
    int Startup = 0;
    int Cleanup = 0;
    int GetHostByName = 0;
    std::string LookedUp; // the name of the last gethostbyname
    // FailingStartup and GenerousStartup store the version they were asked for, so a test can tell
    // the request (0x0101) from whatever version the answer carries.
    uint16_t RequestedVersion = 0;
};
// Global because the replacement exports are plain function pointers with no object to count into.
// SetUp clears it, so a count belongs to one test.
CallCounts Calls;

// Runs a test without the program's binding and puts everything back after:
// the real module, and a binding started again if there was one.
class BindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be read before the shut-down below, which leaves SocketLibrary null and would make
        // every test look as if no binding had existed.
        Restart = SocketLibrary != nullptr;
        SocketServicesShutdown();
        Calls = {};
        // Starting through SocketServicesStartup registers a missing module, but a TmsWinsock
        // built directly does not, and many tests build one directly. They need the module to be
        // there already.
        if (!IsModuleRegistered(WinsockModuleName)) RegisterWinsockModule();
    }
    void TearDown() override {
        // A test that stopped at a failed assertion may have left its library running. It is shut
        // down while the module it started with is still registered.
        SocketServicesShutdown();
        // At this point the name may hold a modified copy, the real module, or nothing if the test
        // unregistered it. Dropping and registering again ends with the real one in each case, and
        // only then is the binding restarted.
        UnregisterModule(WinsockModuleName);
        RegisterWinsockModule();
        if (Restart) SocketServicesStartup();
    }

    // The real module with some exports replaced or removed.
    static void RegisterReplacement(const TModuleExports& Changes) {
        RegisterModule(WinsockModuleName, WinsockExportsWith(Changes));
    }

    static int32_t FailingStartup(uint16_t Version, TWSAData*) {
        ++Calls.Startup;
        Calls.RequestedVersion = Version;
        return WSAVERNOTSUPPORTED;
    }
    // Answers with a later version and fills every byte of its texts.
    static int32_t GenerousStartup(uint16_t Version, TWSAData* Data) {
        ++Calls.Startup;
        Calls.RequestedVersion = Version;
        Data->wVersion = 0x0202;
        Data->wHighVersion = 0x0303;
        std::memset(Data->szDescription, 'd', sizeof Data->szDescription);
        std::strcpy(Data->szSystemStatus, "Fine");
        Data->iMaxSockets = 77;
        Data->iMaxUdpDg = 512;
        return 0;
    }
    static int32_t CountingCleanup() {
        ++Calls.Cleanup;
        return 0;
    }
    static THostEnt* CountingGetHostByName(const char* Name) {
        ++Calls.GetHostByName;
        Calls.LookedUp = Name;
        return RealWinsockExport<WinsockProc::gethostbyname>("gethostbyname")(Name);
    }
    static THostEnt* TwoAddresses(const char*) {
        static char First[4] = {10, 0, 0, 7};
        static char Second[4] = {10, 0, 0, 8};
        static char* List[] = {First, Second, nullptr};
        static char* Aliases[] = {nullptr};
        static char Name[] = "twice.example";
        static THostEnt Entry{Name, Aliases, AF_INET_WS, 4, List};
        return &Entry;
    }
    static THostEnt* NoAddress(const char*) {
        static char* List[] = {nullptr};
        static char* Aliases[] = {nullptr};
        static char Name[] = "empty.example";
        static THostEnt Entry{Name, Aliases, AF_INET_WS, 4, List};
        return &Entry;
    }

    // The cast discards the signature and the compiler can no longer check it. A function passed
    // here must match the parameters and return type with which the export is called, or the call
    // is undefined.
    template <class F> static FARPROC P(F Function) { return reinterpret_cast<FARPROC>(Function); }

    bool Restart = false;
};

TEST(SocketErrorTexts, TextForACode) {
    struct Case {
        uint32_t Code;
        const char* Text;
    };
    // Only the low 16 bits of a code count: 65536 + 10061 gives the text of 10061, and 0xFFFF0000
    // + 11001 that of 11001. Numbers inside the range without a text of their own, such as 10001
    // and 10072, give an empty string and no generic message.
    const Case Cases[] = {
        {0, ""},
        {10000, "[0] No Error"},
        {10001, ""},
        {10004, "[10004] Interrupted function call"},
        {10013, "[10013] Permission denied."},
        {10035, "[10035] Resource temporarily not available"},
        {10047, "[10047] Address family not supported by protocol family"},
        {10054, "[10054] Connection reset by peer"},
        {10058, "[10058] Can't send after socket shutdown"},
        {10060, "[10060] Connection timed out"},
        {10061, "[10061] Connection refused"},
        {10063, "[10063] File name too long"},
        {10071, "[10071] Too many levels of remote in path"},
        {10072, ""},
        {10080, ""},
        {10093, "[10093] Successful WSAStartup() not yet performed"},
        {10094, "[10094] Graceful shutdown in progress"},
        {10101, ""},
        {11001, "[11001] Host not found"},
        {11003, "[11003] Non-Recoverable errors: FORMERR, REFUSED, NOTIMP"},
        {11004, "[11004] Valid name, no data record of requested type"},
        {11005, ""},
        {65536 + 10061, "[10061] Connection refused"},
        {0xFFFF0000u + 11001, "[11001] Host not found"},
        {65535, ""},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(SocketErrorText(C.Code), C.Text) << C.Code;
}

TEST(SocketErrorTexts, FiftyTwoTextsEachNamingItsCode) {
    int Count = 0;
    // Goes through every 16-bit value, so a text added, lost or filed under a wrong number shows
    // up even if the table above does not mention it.
    for (uint32_t Code = 0; Code <= 0xFFFF; ++Code) {
        const std::string Text = SocketErrorText(Code);
        if (Text.empty()) continue;
        ++Count;
        // Code 10000 is the one exception to the numbering: its text starts with [0] instead of
        // its own number.
        const std::string Prefix = Code == 10000 ? "[0] " : "[" + std::to_string(Code) + "] ";
        // Searching backwards from position 0 can only match at the start, so this is a
        // starts-with test.
        EXPECT_EQ(Text.rfind(Prefix, 0), 0u) << Code << ": " << Text;
        EXPECT_GT(Text.size(), Prefix.size()) << Code;
        EXPECT_TRUE((Code >= 10000 && Code <= 10094) || (Code >= 11001 && Code <= 11004)) << Code;
    }
    EXPECT_EQ(Count, 52);
}

TEST_F(BindingTest, CheckErrorRaisesTheTextOrTheNumberedFallback) {
    TmsWinsock Library(0x0101);
    struct Case {
        int32_t Code;
        const char* Message;
    };
    // CheckError raises for whatever it is given, 0 included. The code is cut to 16 bits first, so
    // -1 is reported as 65535 and 65536 + 10060 as 10060. A code without a text falls back to the
    // numbered message.
    const Case Cases[] = {
        {10060, "[10060] Connection timed out"},
        {0, "Winsock error no 0"},
        {10000, "[0] No Error"},
        {10001, "Winsock error no 10001"},
        {10080, "Winsock error no 10080"},
        {10101, "Winsock error no 10101"},
        {11005, "Winsock error no 11005"},
        {65536 + 10060, "[10060] Connection timed out"},
        {65536 + 10061, "[10061] Connection refused"},
        {-1, "Winsock error no 65535"},
        {11001, "[11001] Host not found"},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(Raised<EWinsockError>([&] { Library.CheckError(C.Code); }), C.Message) << C.Code;
}

TEST(Binding, SelectParametersSplitIntoEventAndError) {
    // The event sits in the low 16 bits and the error in the high 16: here 32, which is FD_CLOSE,
    // and 10035.
    const int32_t Param = (10035 << 16) | 32;
    EXPECT_EQ(TmsWinsock::WSAGetSelectEvent(Param), FD_CLOSE);
    EXPECT_EQ(TmsWinsock::WSAGetSelectError(Param), 10035);
    // With the top bit set the parameter is negative. A plain signed shift would give -1 for the
    // error; the expected 0xFFFF requires the result to be cut to 16 bits.
    const auto High = static_cast<int32_t>(0xFFFF0001u);
    EXPECT_EQ(TmsWinsock::WSAGetSelectEvent(High), FD_READ);
    EXPECT_EQ(TmsWinsock::WSAGetSelectError(High), 0xFFFF);
    EXPECT_EQ(TmsWinsock::WSAGetSelectError(FD_CONNECT), 0);
}

TEST_F(BindingTest, StartupLoadsTheLibraryForVersionOneOne) {
    SocketServicesStartup();
    ASSERT_NE(SocketLibrary, nullptr);
    EXPECT_TRUE(SocketLibrary->IsLoaded());
    EXPECT_EQ(SocketLibrary->GetWinsockVersion(), 0x0101);
    EXPECT_EQ(SocketLibrary->GetWinsockHighVersion(), 0x0101);
    EXPECT_FALSE(SocketLibrary->GetDescription().empty());
    EXPECT_EQ(SocketLibrary->GetSystemStatus(), std::string_view("Running"));
    EXPECT_GT(SocketLibrary->GetMaxSockets(), 0);
    EXPECT_GT(SocketLibrary->GetMaxUdpDg(), 0);
    // 80 is 0x0050 and network order puts the high byte first, so a little-endian host sees the
    // swapped value 0x5000.
    EXPECT_EQ(SocketLibrary->htons(80), 0x5000);
    SocketServicesShutdown();
    EXPECT_EQ(SocketLibrary, nullptr);
}

TEST_F(BindingTest, AnyAnswerZeroIsAcceptedAndTheRecordIsCopiedWithinBounds) {
    RegisterReplacement({{"WSAStartup", P(&GenerousStartup)}, {"WSACleanup", P(&CountingCleanup)}});
    SocketServicesStartup();
    ASSERT_NE(SocketLibrary, nullptr);
    // The request stays at 1.1 although the module answers 2.2 with 3.3 as its highest. The
    // getters below must return the answer and not the request.
    EXPECT_EQ(Calls.RequestedVersion, 0x0101);
    EXPECT_EQ(SocketLibrary->GetWinsockVersion(), 0x0202);
    EXPECT_EQ(SocketLibrary->GetWinsockHighVersion(), 0x0303);
    // A description without its terminating zero ends with its field, cut to 255.
    EXPECT_EQ(SocketLibrary->GetDescription().str(), std::string(255, 'd'));
    EXPECT_EQ(SocketLibrary->GetSystemStatus(), std::string_view("Fine"));
    EXPECT_EQ(SocketLibrary->GetMaxSockets(), 77);
    EXPECT_EQ(SocketLibrary->GetMaxUdpDg(), 512);
    SocketServicesShutdown();
    EXPECT_EQ(Calls.Cleanup, 1) << "shut-down cleans up";
}

// A start-up that fails must not leave a half-built object behind in SocketLibrary, since other
// code tests that pointer for null to learn whether there is a binding.
TEST_F(BindingTest, AFailingStartupRaisesInvalidVersionAndLeavesNoLibrary) {
    RegisterReplacement({{"WSAStartup", P(&FailingStartup)}, {"WSACleanup", P(&CountingCleanup)}});
    EXPECT_EQ(Raised<EWinsockError>([] { SocketServicesStartup(); }), "Invalid winsock version");
    EXPECT_EQ(SocketLibrary, nullptr);
    EXPECT_EQ(Calls.Startup, 1);
    EXPECT_EQ(Calls.RequestedVersion, 0x0101);
    EXPECT_EQ(Calls.Cleanup, 1) << "the destruction steps run on the failed object";
}

TEST_F(BindingTest, AMissingStartupExportIsReportedByName) {
    // A null entry removes the export from the copy, so the lookup fails before any start-up
    // function runs.
    RegisterReplacement({{"WSAStartup", nullptr}, {"WSACleanup", P(&CountingCleanup)}});
    EXPECT_EQ(Raised<EWinsockError>([] { SocketServicesStartup(); }),
              "Function WSAStartup not found");
    EXPECT_EQ(SocketLibrary, nullptr);
}

TEST_F(BindingTest, AFailureWithoutCleanupExportStillLeavesTheStartupError) {
    // Destroying the failed object asks for WSACleanup, which is missing here. The error from that
    // second failure must not replace the start-up error the caller is waiting for.
    RegisterReplacement({{"WSAStartup", P(&FailingStartup)}, {"WSACleanup", nullptr}});
    EXPECT_EQ(Raised<EWinsockError>([] { SocketServicesStartup(); }), "Invalid winsock version");
    EXPECT_EQ(SocketLibrary, nullptr);
}

TEST_F(BindingTest, AMissingExportFailsOnlyTheCallThatNeedsIt) {
    // Start-up succeeds because it does not check the whole list of exports. The gap shows only
    // when the missing function is called, and the socket made before that can still be closed
    // after it.
    RegisterReplacement({{"WSAAsyncSelect", nullptr}});
    SocketServicesStartup();
    ASSERT_NE(SocketLibrary, nullptr);
    const TSocket S = SocketLibrary->socket(AF_INET_WS, SOCK_STREAM_WS, 0);
    ASSERT_NE(S, INVALID_SOCKET);
    EXPECT_EQ(Raised<EWinsockError>([&] { SocketLibrary->WSAAsyncSelect(S, nullptr, 2146, 55); }),
              "Function WSAAsyncSelect not found");
    EXPECT_EQ(SocketLibrary->closesocket(S), 0);
}

TEST_F(BindingTest, AHiddenLibraryStartsQuietlyAndEveryCallSaysNotLoaded) {
    UnregisterModule(WinsockModuleName);
    // SetErrorMode returns the mode it replaces. A value other than 0 is set first, so the second
    // call can show that the constructor left the mode as it found it.
    SetErrorMode(0x0004);
    TmsWinsock Library(0x0101);
    EXPECT_EQ(SetErrorMode(0), 0x0004u) << "the error mode is put back";
    EXPECT_FALSE(Library.IsLoaded());
    EXPECT_EQ(Library.GetLibraryHandle(), nullptr);
    EXPECT_EQ(Library.GetWinsockVersion(), 0);
    EXPECT_TRUE(Library.GetDescription().empty());
    // With no module the constructor does not raise, so each operation has to report the state
    // itself. The message is about the library and not about a function, even for GetProc with a
    // name that would otherwise be found.
    EXPECT_EQ(Raised<EWinsockError>([&] { Library.socket(AF_INET_WS, SOCK_STREAM_WS, 0); }),
              "Winsock not loaded");
    EXPECT_EQ(Raised<EWinsockError>([&] { Library.LookupHost("localhost"); }),
              "Winsock not loaded");
    EXPECT_EQ(Raised<EWinsockError>([&] { Library.WSAGetLastError(); }), "Winsock not loaded");
    EXPECT_EQ(Raised<EWinsockError>([&] { Library.GetProc("send"); }), "Winsock not loaded");
}

TEST_F(BindingTest, StartupRegistersTheModuleWhenNoneIsThere) {
    UnregisterModule(WinsockModuleName);
    // Unlike the directly built object in the test before, the program's start-up supplies the
    // module itself.
    SocketServicesStartup();
    ASSERT_NE(SocketLibrary, nullptr);
    EXPECT_TRUE(SocketLibrary->IsLoaded());
    EXPECT_TRUE(IsModuleRegistered(WinsockModuleName));
}

TEST_F(BindingTest, FunctionsAreLookedUpAtEveryCall) {
    TmsWinsock Library(0x0101);
    EXPECT_NE(Library.GetProc("recv"), nullptr);
    // The module has no export of this name, and the failed lookup leaves the object usable: the
    // error belongs to the one call.
    EXPECT_EQ(Raised<EWinsockError>([&] { Library.GetProc("accept"); }),
              "Function accept not found");
}

TEST_F(BindingTest, LookupHostTakesDottedTextAsItStandsAndResolvesNames) {
    RegisterReplacement({{"gethostbyname", P(&CountingGetHostByName)}});
    TmsWinsock Library(0x0101);
    struct Case {
        std::string Name;
        std::string Result; // empty: raises Message
        std::string Message;
        int Lookups;
    };
    // Names of N bytes under "invalid", in labels of at most 63 letters:
    // each reaches gethostbyname whole, which finds none of them.
    const auto Invalid = [](std::size_t N) {
        std::string Name = "invalid";
        while (Name.size() < N) {
            // A dot goes before each label; a label leaves room for the next.
            const std::size_t Left = N - Name.size() - 1;
            const std::size_t Label = Left > 63 ? std::min<std::size_t>(63, Left - 2) : Left;
            Name.insert(0, std::string(Label, 'a') + ".");
        }
        return Name;
    };
    const Case Cases[] = {
        {"10.1.2.3", "10.1.2.3", "", 0},
        {"127.0.0.1", "127.0.0.1", "", 0},
        {"localhost", "127.0.0.1", "", 1},
        {"127.000.0.1", "127.0.0.1", "", 1}, // not dotted as written: the resolver reads it
        {"no-such-host.invalid", "", "[11001] Host not found", 1},
        {Invalid(127), "", "[11001] Host not found", 1},
        {Invalid(128), "", "[11001] Host not found", 1},
        {Invalid(200), "", "[11001] Host not found", 1},
        {Invalid(253), "", "[11001] Host not found", 1},
        {Invalid(255), "", "[11001] Host not found", 1},
        // More than any host a short string holds.
        {std::string(256, '1'), "", "[10063] File name too long", 0},
        {std::string(300, '1'), "", "[10063] File name too long", 0},
    };
    for (const std::size_t N : {127u, 128u, 200u, 253u, 255u})
        ASSERT_EQ(Invalid(N).size(), N);
    for (const Case& C : Cases) {
        Calls.GetHostByName = 0;
        Calls.LookedUp.clear();
        if (C.Result.empty()) {
            EXPECT_EQ(Raised<EWinsockError>([&] { Library.LookupHost(C.Name); }), C.Message)
                << C.Name;
        } else {
            EXPECT_EQ(Library.LookupHost(C.Name), C.Result) << C.Name;
        }
        EXPECT_EQ(Calls.GetHostByName, C.Lookups) << C.Name;
        if (C.Lookups > 0) {
            EXPECT_EQ(Calls.LookedUp, C.Name);
        }
    }
}

TEST_F(BindingTest, LookupHostTakesTheFirstOfSeveralAddresses) {
    RegisterReplacement({{"gethostbyname", P(&TwoAddresses)}});
    TmsWinsock Library(0x0101);
    EXPECT_EQ(Library.LookupHost("twice.example"), "10.0.0.7");
}

TEST_F(BindingTest, LookupHostRefusesAnEntryWithoutAddresses) {
    RegisterReplacement({{"gethostbyname", P(&NoAddress)}});
    TmsWinsock Library(0x0101);
    EXPECT_EQ(Raised<EWinsockError>([&] { Library.LookupHost("empty.example"); }),
              "[11004] Valid name, no data record of requested type");
}

TEST_F(BindingTest, StrToAddrGivesNetworkOrderAndRaisesForAnythingElse) {
    TmsWinsock Library(0x0101);
    const uint32_t A = Library.StrToAddr("127.0.0.1");
    unsigned char Bytes[4];
    std::memcpy(Bytes, &A, 4);
    EXPECT_EQ(Bytes[0], 127);
    EXPECT_EQ(Bytes[1], 0);
    EXPECT_EQ(Bytes[2], 0);
    EXPECT_EQ(Bytes[3], 1);
    struct Case {
        std::string Text;
        const char* Message;
    };
    const Case Cases[] = {
        {"255.255.255.255", "[10022] Invalid argument"}, // equals the failure value
        {"localhost", "[10022] Invalid argument"},
        {"", "[10022] Invalid argument"},
        {std::string(128, '1'), "[10022] Invalid argument"},
        {std::string(255, '1'), "[10022] Invalid argument"},
        {std::string(256, '1'), "[10063] File name too long"},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(Raised<EWinsockError>([&] { Library.StrToAddr(C.Text); }), C.Message) << C.Text;
}

// These wrappers pass failures on as return values and do not raise. A caller has to check the
// result and then ask WSAGetLastError, before another socket call can replace the code.
TEST_F(BindingTest, OperationsReturnTheLibraryResultsUnchanged) {
    TmsWinsock Library(0x0101);
    const TSocket S = Library.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
    ASSERT_NE(S, INVALID_SOCKET);
    uint32_t On = 1;
    // Makes the socket non-blocking, so a receive on it cannot hold up the test.
    EXPECT_EQ(Library.ioctlsocket(S, FIONBIO_WS, &On), 0);
    char Buffer[4];
    EXPECT_EQ(Library.recv(S, Buffer, sizeof Buffer, 0), SOCKET_ERROR);
    EXPECT_EQ(Library.WSAGetLastError(), WSAENOTCONN);
    // There is no blocking call under way to cancel, so the library reports failure.
    EXPECT_EQ(Library.WSACancelBlockingCall(), SOCKET_ERROR);
    EXPECT_EQ(Library.closesocket(S), 0);
    // The first close ended the handle. A second one is an error and not a silent success, and the
    // code tells that the value no longer names a socket.
    EXPECT_EQ(Library.closesocket(S), SOCKET_ERROR);
    EXPECT_EQ(Library.WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(Library.inet_ntoa(TInAddr{Library.inet_addr("192.168.1.20")}), "192.168.1.20");
    EXPECT_EQ(Library.socket(99, SOCK_STREAM_WS, 0), INVALID_SOCKET);
    EXPECT_EQ(Library.WSAGetLastError(), WSAEAFNOSUPPORT);
}

} // namespace
