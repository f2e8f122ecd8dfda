#pragma once
// The socket services for tests: a fixture whose suite has them running, and
// copies of the socket library with some exports replaced, which the
// components reach through the one binding as they reach the real library.
#include "net/Mswsock.h"
#include "platform/win32/Windows.h"
#include "platform/winsock/Winsock.h"

#include <gtest/gtest.h>

#include <memory>

namespace ombrel::test {

// Starts the socket services for a suite unless they already run; Stop shuts
// down only what Start started.
class SocketServicesForSuite {
public:
    static void Start() {
        if (!SocketLibrary) {
            SocketServicesStartup();
            Started = true;
        }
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

} // namespace ombrel::test
