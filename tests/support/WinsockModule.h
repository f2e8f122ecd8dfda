#pragma once
// The socket library module as the binding reaches it: loaded by name, every
// function looked up by name in the loaded copy. Tests of the module itself
// call it through this, over real sockets.
#include "platform/win32/Windows.h"
#include "platform/winsock/Winsock.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace ombrel::test {

struct WinsockModule {
    WinsockModule() {
        if (!IsModuleRegistered(WinsockModuleName)) RegisterWinsockModule();
        Module = LoadLibraryA(WinsockModuleName);
        Startup = Fn<WinsockProc::WSAStartup>("WSAStartup");
        Cleanup = Fn<WinsockProc::WSACleanup>("WSACleanup");
        LastError = Fn<WinsockProc::WSAGetLastError>("WSAGetLastError");
        CancelBlockingCall = Fn<WinsockProc::WSACancelBlockingCall>("WSACancelBlockingCall");
        AsyncSelect = Fn<WinsockProc::WSAAsyncSelect>("WSAAsyncSelect");
        AsyncGetHostByName = Fn<WinsockProc::WSAAsyncGetHostByName>("WSAAsyncGetHostByName");
        CancelAsyncRequest = Fn<WinsockProc::WSACancelAsyncRequest>("WSACancelAsyncRequest");
        Socket = Fn<WinsockProc::socket>("socket");
        Connect = Fn<WinsockProc::connect>("connect");
        Ioctl = Fn<WinsockProc::ioctlsocket>("ioctlsocket");
        Send = Fn<WinsockProc::send>("send");
        Recv = Fn<WinsockProc::recv>("recv");
        Close = Fn<WinsockProc::closesocket>("closesocket");
        Htons = Fn<WinsockProc::htons>("htons");
        InetAddr = Fn<WinsockProc::inet_addr>("inet_addr");
        InetNtoa = Fn<WinsockProc::inet_ntoa>("inet_ntoa");
        GetHostByName = Fn<WinsockProc::gethostbyname>("gethostbyname");
        AsyncGetAddrInfo = Fn<WinsockProc::WSAAsyncGetAddrInfo>("WSAAsyncGetAddrInfo");
        InetPton = Fn<WinsockProc::inet_pton>("inet_pton");
        InetNtop = Fn<WinsockProc::inet_ntop>("inet_ntop");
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
        A.sin_port = Htons(Port);
        A.sin_addr.S_addr = InetAddr("127.0.0.1");
        return A;
    }

    // ::1 at Port.
    TSockAddrIn6 Loopback6(uint16_t Port) const {
        TSockAddrIn6 A{};
        A.sin6_family = static_cast<int16_t>(AF_INET6_WS);
        A.sin6_port = Htons(Port);
        A.sin6_addr.Byte[15] = 1;
        return A;
    }

    HMODULE Module = nullptr;
    WinsockProc::WSAStartup Startup;
    WinsockProc::WSACleanup Cleanup;
    WinsockProc::WSAGetLastError LastError;
    WinsockProc::WSACancelBlockingCall CancelBlockingCall;
    WinsockProc::WSAAsyncSelect AsyncSelect;
    WinsockProc::WSAAsyncGetHostByName AsyncGetHostByName;
    WinsockProc::WSACancelAsyncRequest CancelAsyncRequest;
    WinsockProc::socket Socket;
    WinsockProc::connect Connect;
    WinsockProc::ioctlsocket Ioctl;
    WinsockProc::send Send;
    WinsockProc::recv Recv;
    WinsockProc::closesocket Close;
    WinsockProc::htons Htons;
    WinsockProc::inet_addr InetAddr;
    WinsockProc::inet_ntoa InetNtoa;
    WinsockProc::gethostbyname GetHostByName;
    WinsockProc::WSAAsyncGetAddrInfo AsyncGetAddrInfo;
    WinsockProc::inet_pton InetPton;
    WinsockProc::inet_ntop InetNtop;
};

} // namespace ombrel::test
