#pragma once
// The socket services for tests: a fixture whose suite has them running, and
// copies of the socket library with some exports replaced, which the
// components reach through the one binding as they reach the real library.
#include "net/Mssocket.h"
#include "net/Mswsock.h"
#include "platform/win32/Windows.h"
#include "platform/winsock/Winsock.h"
#include "tests/support/ScriptedServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace ombrel::test {

// Starts the socket services for a suite unless they already run; Stop shuts
// down only what Start started.
// With OMBREL_TEST_SOCKET_FAULTS set to N, the socket library's fault seam
// runs for the suite: every Nth system read or write fails with EINTR or
// EAGAIN or comes short, in turn (tests/CMakeLists.txt runs the transfer
// suites so).
class SocketServicesForSuite {
public:
    static void Start() {
        if (!SocketLibrary) {
            SocketServicesStartup();
            Started = true;
        }
        if (const char* Every = std::getenv("OMBREL_TEST_SOCKET_FAULTS"))
            SetWinsockFaultsForTesting(std::atoi(Every));
    }
    static void Stop() {
        if (Started) SocketServicesShutdown();
        Started = false;
    }

private:
    static inline bool Started = false;
};

// A fixture whose suite runs with the socket services started.
class SocketServicesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SocketServicesForSuite::Start(); }
    static void TearDownTestSuite() { SocketServicesForSuite::Stop(); }
};

// A suite of transfers between a client socket and a scripted server; what
// the server found wrong (a client that sent too little, a failed send)
// fails the test at its end.
class ScriptedSocketTest : public SocketServicesTest {
protected:
    // A fresh server playing S to a freshly made client, connected; Prepare
    // fits the client out (its events) before it connects.
    void ConnectTo(Script S) {
        Client.reset();
        Server = std::make_unique<ScriptedServer>();
        Server->AddConnection(std::move(S));
        Client = std::make_unique<TmsClientSocket>();
        Prepare(*Client);
        Client->SetHost(ShortString("127.0.0.1:" + std::to_string(Server->Port())));
        Client->Connect();
    }
    virtual void Prepare(TmsClientSocket& /*Socket*/) {}

    std::string ReadLine() {
        std::string Line = "(not filled)";
        Client->ReceiveLine(Line);
        return Line;
    }

    void TearDown() override {
        if (Client) Client->Disconnect();
        if (Server) {
            const auto Errors = Server->Errors();
            EXPECT_TRUE(Errors.empty()) << Errors.front();
        }
        Client.reset();
        Server.reset();
    }

    std::unique_ptr<ScriptedServer> Server;
    std::unique_ptr<TmsClientSocket> Client;
};

// The real library's exports with Changes made: each named export replaced
// by the function given, or removed where that is null.
inline TModuleExports WinsockExportsWith(const TModuleExports& Changes) {
    TModuleExports Exports = WinsockExports();
    for (const auto& [Name, Proc] : Changes) {
        if (Proc)
            Exports[Name] = Proc;
        else
            Exports.erase(Name);
    }
    return Exports;
}

// An export of the real library, for a replacement that passes calls on.
template <typename F> F RealWinsockExport(const char* Name) {
    return reinterpret_cast<F>(WinsockExports().at(Name));
}

// While it lives, the library with Changes made stands in the module table
// under the library's name, and a binding loaded from it is SocketLibrary;
// the real module and the earlier binding come back with its end.
class ReplacedSocketLibrary {
public:
    explicit ReplacedSocketLibrary(const TModuleExports& Changes)
        : Saved(SocketLibrary), Original(WinsockExports()) {
        RegisterModule(WinsockModuleName, WinsockExportsWith(Changes));
        try {
            Own = std::make_unique<TmsWinsock>(0x0101);
        } catch (...) {
            RegisterModule(WinsockModuleName, Original);
            throw;
        }
        SocketLibrary = Own.get();
    }
    ~ReplacedSocketLibrary() {
        SocketLibrary = Saved;
        Own.reset();
        RegisterModule(WinsockModuleName, Original);
    }
    ReplacedSocketLibrary(const ReplacedSocketLibrary&) = delete;
    ReplacedSocketLibrary& operator=(const ReplacedSocketLibrary&) = delete;

private:
    TmsWinsock* Saved;
    TModuleExports Original;
    std::unique_ptr<TmsWinsock> Own;
};

// One send or recv call as a recording library saw it.
struct SocketCall {
    int32_t Len;
    int32_t Result;
    int32_t Flags = 0;
    // WSAGetLastError right after a failed call; 0 after one that succeeded.
    int32_t Error = 0;
    // It moved nothing because the socket had nothing to give or no room.
    bool WouldBlock() const { return Result == SOCKET_ERROR && Error == WSAEWOULDBLOCK; }
};

// While it lives, the library whose send and recv pass every call on to the
// real ones and record it, in order, in Sends and Recvs; the components
// reach it through the one binding, as they reach the real library.
class RecordingSocketLibrary : public ReplacedSocketLibrary {
public:
    RecordingSocketLibrary()
        : ReplacedSocketLibrary({{"send", reinterpret_cast<FARPROC>(&Send)},
                                 {"recv", reinterpret_cast<FARPROC>(&Recv)}}) {
        RealSend = RealWinsockExport<WinsockProc::send>("send");
        RealRecv = RealWinsockExport<WinsockProc::recv>("recv");
        RealLastError = RealWinsockExport<WinsockProc::WSAGetLastError>("WSAGetLastError");
        Clear();
    }

    // Forgets the calls recorded so far. Room is reserved up front, so that
    // recording allocates nothing between a failed call and the component's
    // WSAGetLastError.
    static void Clear() {
        Sends.clear();
        Recvs.clear();
        Sends.reserve(1 << 16);
        Recvs.reserve(1 << 16);
    }

    static inline std::vector<SocketCall> Sends;
    static inline std::vector<SocketCall> Recvs;

private:
    static int32_t Send(TSocket S, const char* Buf, int32_t Len, int32_t Flags) {
        const int32_t R = RealSend(S, Buf, Len, Flags);
        Sends.push_back({Len, R, Flags, R == SOCKET_ERROR ? RealLastError() : 0});
        return R;
    }
    static int32_t Recv(TSocket S, char* Buf, int32_t Len, int32_t Flags) {
        const int32_t R = RealRecv(S, Buf, Len, Flags);
        Recvs.push_back({Len, R, Flags, R == SOCKET_ERROR ? RealLastError() : 0});
        return R;
    }

    static inline WinsockProc::send RealSend = nullptr;
    static inline WinsockProc::recv RealRecv = nullptr;
    static inline WinsockProc::WSAGetLastError RealLastError = nullptr;
};

// A client socket that falls back to a port of its own, as a derived
// component such as the HTTP client sets it.
class DefaultPortSocket : public TmsClientSocket {
public:
    explicit DefaultPortSocket(int16_t Fallback) { DefaultPort = Fallback; }
};

} // namespace ombrel::test
