#pragma once
// The socket library module as the binding reaches it: loaded by name, every
// function looked up by name in the loaded copy. Tests of the module itself
// call it through this, over real sockets.
#include "platform/win32/Windows.h"
#include "platform/winsock/Winsock.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace ombrel::test {

#define OMBREL_EXPORT_MEMBER(NAME, RESULT, PARAMETERS, ARGUMENTS) WinsockProc::NAME NAME = nullptr;
#define OMBREL_LOOK_UP_EXPORT(NAME, RESULT, PARAMETERS, ARGUMENTS)                                 \
    Exports.NAME = Fn<WinsockProc::NAME>(#NAME);

struct WinsockModule {
    WinsockModule() {
        if (!IsModuleRegistered(WinsockModuleName)) RegisterWinsockModule();
        Module = LoadLibraryA(WinsockModuleName);
        OMBREL_SOCKET_EXPORTS(OMBREL_LOOK_UP_EXPORT)
    }
    ~WinsockModule() { FreeLibrary(Module); }
    WinsockModule(const WinsockModule&) = delete;
    WinsockModule& operator=(const WinsockModule&) = delete;

    template <class F> F Fn(const char* Name) {
        FARPROC P = GetProcAddress(Module, Name);
        EXPECT_NE(P, nullptr) << Name;
        return reinterpret_cast<F>(P);
    }

    TSockAddrIn Loopback(uint16_t Port) const {
        TSockAddrIn A{};
        A.sin_family = AF_INET_WS;
        A.sin_port = (Exports.htons)(Port);
        A.sin_addr.S_addr = Exports.inet_addr("127.0.0.1");
        return A;
    }

    // ::1 at Port.
    TSockAddrIn6 Loopback6(uint16_t Port) const {
        TSockAddrIn6 A{};
        A.sin6_family = static_cast<int16_t>(AF_INET6_WS);
        A.sin6_port = (Exports.htons)(Port);
        A.sin6_addr.Byte[15] = 1;
        return A;
    }

    HMODULE Module = nullptr;
    // Every function under its own name. (A struct of its own, so that a
    // derived fixture's call of a POSIX function never finds one of these.)
    // The C library may define htons as a macro, so it is called as
    // (Ws.Exports.htons)(...).
    struct {
        OMBREL_SOCKET_EXPORTS(OMBREL_EXPORT_MEMBER)
    } Exports;
};

#undef OMBREL_LOOK_UP_EXPORT
#undef OMBREL_EXPORT_MEMBER

} // namespace ombrel::test
