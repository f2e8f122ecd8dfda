#pragma once
// The socket library "wsock32.dll": Winsock 1.1 types and constants, the
// Winsock 2 pieces for IPv6 (an address of either family, AF_INET6 sockets,
// an address-list lookup), and the registration of the module that provides
// its functions over POSIX sockets.
// Callers never call these functions directly: they load the module by name
// and look each function up with GetProcAddress.
// Include it before any POSIX socket header: those define INADDR_NONE as a
// macro, which would clash with the constant below.
#include "platform/win32/Windows.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using TSocket = uint32_t;

constexpr TSocket INVALID_SOCKET = 0xFFFFFFFFu;
constexpr int32_t SOCKET_ERROR = -1;
constexpr uint32_t INADDR_NONE = 0xFFFFFFFFu;

constexpr int32_t AF_UNSPEC_WS = 0;
constexpr int32_t AF_INET_WS = 2;
constexpr int32_t AF_INET6_WS = 23;
constexpr int32_t SOCK_STREAM_WS = 1;
constexpr int32_t SOCK_DGRAM_WS = 2;
constexpr uint32_t FIONBIO_WS = 0x8004667Eu;
// Bytes that a recv would return at once.
constexpr uint32_t FIONREAD_WS = 0x4004667Fu;

// Flags of send and recv.
constexpr int32_t MSG_OOB_WS = 1;
constexpr int32_t MSG_PEEK_WS = 2;
constexpr int32_t MSG_DONTROUTE_WS = 4;

constexpr int32_t FD_READ = 1;
constexpr int32_t FD_WRITE = 2;
constexpr int32_t FD_OOB = 4;
constexpr int32_t FD_ACCEPT = 8;
constexpr int32_t FD_CONNECT = 16;
constexpr int32_t FD_CLOSE = 32;

constexpr int32_t WSAEINTR = 10004;
constexpr int32_t WSAEBADF = 10009;
constexpr int32_t WSAEACCES = 10013;
constexpr int32_t WSAEFAULT = 10014;
constexpr int32_t WSAEINVAL = 10022;
constexpr int32_t WSAEMFILE = 10024;
constexpr int32_t WSAEWOULDBLOCK = 10035;
constexpr int32_t WSAEINPROGRESS = 10036;
constexpr int32_t WSAEALREADY = 10037;
constexpr int32_t WSAENOTSOCK = 10038;
constexpr int32_t WSAEDESTADDRREQ = 10039;
constexpr int32_t WSAEMSGSIZE = 10040;
constexpr int32_t WSAEPROTOTYPE = 10041;
constexpr int32_t WSAENOPROTOOPT = 10042;
constexpr int32_t WSAEPROTONOSUPPORT = 10043;
constexpr int32_t WSAESOCKTNOSUPPORT = 10044;
constexpr int32_t WSAEOPNOTSUPP = 10045;
constexpr int32_t WSAEPFNOSUPPORT = 10046;
constexpr int32_t WSAEAFNOSUPPORT = 10047;
constexpr int32_t WSAEADDRINUSE = 10048;
constexpr int32_t WSAEADDRNOTAVAIL = 10049;
constexpr int32_t WSAENETDOWN = 10050;
constexpr int32_t WSAENETUNREACH = 10051;
constexpr int32_t WSAENETRESET = 10052;
constexpr int32_t WSAECONNABORTED = 10053;
constexpr int32_t WSAECONNRESET = 10054;
constexpr int32_t WSAENOBUFS = 10055;
constexpr int32_t WSAEISCONN = 10056;
constexpr int32_t WSAENOTCONN = 10057;
constexpr int32_t WSAESHUTDOWN = 10058;
constexpr int32_t WSAETOOMANYREFS = 10059;
constexpr int32_t WSAETIMEDOUT = 10060;
constexpr int32_t WSAECONNREFUSED = 10061;
constexpr int32_t WSAELOOP = 10062;
constexpr int32_t WSAENAMETOOLONG = 10063;
constexpr int32_t WSAEHOSTDOWN = 10064;
constexpr int32_t WSAEHOSTUNREACH = 10065;
constexpr int32_t WSAENOTEMPTY = 10066;
constexpr int32_t WSAEPROCLIM = 10067;
constexpr int32_t WSAEUSERS = 10068;
constexpr int32_t WSAEDQUOT = 10069;
constexpr int32_t WSAESTALE = 10070;
constexpr int32_t WSAEREMOTE = 10071;
constexpr int32_t WSASYSNOTREADY = 10091;
constexpr int32_t WSAVERNOTSUPPORTED = 10092;
constexpr int32_t WSANOTINITIALISED = 10093;
constexpr int32_t WSAHOST_NOT_FOUND = 11001;
constexpr int32_t WSATRY_AGAIN = 11002;
constexpr int32_t WSANO_RECOVERY = 11003;
constexpr int32_t WSANO_DATA = 11004;

// The start-up record, laid out as the library defines it.
struct TWSAData {
    uint16_t wVersion;
    uint16_t wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
    uint16_t iMaxSockets;
    uint16_t iMaxUdpDg;
    char* lpVendorInfo;
};

struct TInAddr {
    uint32_t S_addr; // network byte order
};

// The 16-byte IPv4 socket address.
struct TSockAddrIn {
    int16_t sin_family;
    uint16_t sin_port; // network byte order
    TInAddr sin_addr;
    char sin_zero[8];
};
static_assert(sizeof(TSockAddrIn) == 16);

// The 16-byte IPv6 address, network byte order. (The field has Winsock's
// name; the POSIX one is a macro.)
struct TIn6Addr {
    uint8_t Byte[16];
};

// The 28-byte IPv6 socket address.
struct TSockAddrIn6 {
    int16_t sin6_family;
    uint16_t sin6_port; // network byte order
    uint32_t sin6_flowinfo;
    TIn6Addr sin6_addr;
    uint32_t sin6_scope_id;
};
static_assert(sizeof(TSockAddrIn6) == 28);

// The generic socket address that ai_addr points to; its family says which
// of the two it is.
struct TSockAddr {
    int16_t sa_family;
    char sa_data[14];
};

// Room for a socket address of either family.
union TSockAddrAny {
    TSockAddr Generic;
    TSockAddrIn In;
    TSockAddrIn6 In6;
};

// One address of a name as an address-list lookup returns it, laid out as
// Winsock 2's ADDRINFOA.
struct TAddrInfo {
    int32_t ai_flags;
    int32_t ai_family; // AF_INET_WS or AF_INET6_WS
    int32_t ai_socktype;
    int32_t ai_protocol;
    std::size_t ai_addrlen; // 16 or 28
    char* ai_canonname;     // the name asked for, in the first entry only
    TSockAddr* ai_addr;
    TAddrInfo* ai_next; // null after the last
};

struct THostEnt {
    char* h_name;
    char** h_aliases;
    int16_t h_addrtype;
    int16_t h_length;
    char** h_addr_list;
};

// The task handle of an asynchronous lookup; 0 = none.
using TAsyncHandle = uint32_t;
// A buffer of this size holds any host entry an asynchronous lookup returns.
constexpr int32_t MAXGETHOSTSTRUCT = 1024;
// A buffer of this size holds an address list of 64 addresses and the name.
constexpr int32_t MAXGETADDRINFOSTRUCT = 6144;
// The longest address texts inet_ntop writes, terminating zero included.
constexpr int32_t INET_ADDRSTRLEN_WS = 16;
constexpr int32_t INET6_ADDRSTRLEN_WS = 46;

// The library's exported functions, one line each: X(name, result, parameters,
// arguments). It is the one list of them: the module's export table, the
// signatures below, the binding's callers and the tests' module wrapper are
// made from it, so a new function is one more line here.
#define OMBREL_SOCKET_EXPORTS(X)                                                                   \
    X(WSAStartup, int32_t, (uint16_t VersionRequested, TWSAData * Data), (VersionRequested, Data)) \
    X(WSACleanup, int32_t, (), ())                                                                 \
    X(WSAGetLastError, int32_t, (), ())                                                            \
    X(WSACancelBlockingCall, int32_t, (), ())                                                      \
    X(WSAAsyncSelect, int32_t, (TSocket S, HWND Window, uint32_t Msg, int32_t Event),              \
      (S, Window, Msg, Event))                                                                     \
    /* Af is AF_INET_WS or AF_INET6_WS. */                                                         \
    X(socket, TSocket, (int32_t Af, int32_t Type, int32_t Protocol), (Af, Type, Protocol))         \
    /* Name is a TSockAddrIn (16 bytes) or a TSockAddrIn6 (28 bytes) of the socket's own           \
       family; its sin_family tells which. */                                                      \
    X(connect, int32_t, (TSocket S, const TSockAddrIn* Name, int32_t NameLen), (S, Name, NameLen)) \
    X(ioctlsocket, int32_t, (TSocket S, uint32_t Cmd, uint32_t * Arg), (S, Cmd, Arg))              \
    X(send, int32_t, (TSocket S, const char* Buf, int32_t Len, int32_t Flags),                     \
      (S, Buf, Len, Flags))                                                                        \
    X(recv, int32_t, (TSocket S, char* Buf, int32_t Len, int32_t Flags), (S, Buf, Len, Flags))     \
    X(closesocket, int32_t, (TSocket S), (S))                                                      \
    X(htons, uint16_t, (uint16_t HostShort), (HostShort))                                          \
    X(inet_addr, uint32_t, (const char* Text), (Text))                                             \
    /* The text lives in the library's own buffer until its next call. */                          \
    X(inet_ntoa, char*, (TInAddr Addr), (Addr))                                                    \
    X(gethostbyname, THostEnt*, (const char* Name), (Name))                                        \
    /* Starts a lookup of Name without blocking and returns its task handle (0 on failure, the     \
       reason in WSAGetLastError). When it ends, the host entry is copied into Buf (which must     \
       be aligned for a THostEnt) and Msg is posted to Window with WParam = the handle and         \
       LParam = the bytes of Buf used | (error << 16); with WSAENOBUFS the low half is the size    \
       Buf would have needed. */                                                                   \
    X(WSAAsyncGetHostByName, TAsyncHandle,                                                         \
      (HWND Window, uint32_t Msg, const char* Name, char* Buf, int32_t BufLen),                    \
      (Window, Msg, Name, Buf, BufLen))                                                            \
    /* Withdraws a lookup: Buf is not written and Msg not posted from now on. WSAEALREADY when     \
       it has been answered already (its message may still be queued). */                          \
    X(WSACancelAsyncRequest, int32_t, (TAsyncHandle AsyncTaskHandle), (AsyncTaskHandle))           \
    /* The address list of Name, IPv6 and IPv4 in the resolver's order, by the rules of            \
       WSAAsyncGetHostByName: the list (TAddrInfo entries and their addresses, first entry at      \
       the start of Buf, which must be aligned for a TAddrInfo) is copied into Buf and Msg         \
       posted to Window with WParam = the handle and LParam = the bytes used | (error << 16).      \
       An address literal of either family is answered as itself. Withdrawn by                     \
       WSACancelAsyncRequest. */                                                                   \
    X(WSAAsyncGetAddrInfo, TAsyncHandle,                                                           \
      (HWND Window, uint32_t Msg, const char* Name, char* Buf, int32_t BufLen),                    \
      (Window, Msg, Name, Buf, BufLen))                                                            \
    /* Text to address: 1 when Text is an address of Family (4 or 16 bytes written to Addr), 0     \
       when it is not, SOCKET_ERROR (WSAEAFNOSUPPORT) for another family. */                       \
    X(inet_pton, int32_t, (int32_t Family, const char* Text, void* Addr), (Family, Text, Addr))    \
    /* Address to text in Buf: Buf, or null (WSAEAFNOSUPPORT, or WSAEINVAL when BufLen is too      \
       small). */                                                                                  \
    X(inet_ntop, const char*, (int32_t Family, const void* Addr, char* Buf, std::size_t BufLen),   \
      (Family, Addr, Buf, BufLen))

// The signatures of the exported functions, as looked up by name.
namespace WinsockProc {
#define OMBREL_SOCKET_SIGNATURE(NAME, RESULT, PARAMETERS, ARGUMENTS)                               \
    using NAME = RESULT(*) PARAMETERS;
OMBREL_SOCKET_EXPORTS(OMBREL_SOCKET_SIGNATURE)
#undef OMBREL_SOCKET_SIGNATURE
} // namespace WinsockProc

constexpr const char* WinsockModuleName = "wsock32.dll";

// Registers "wsock32.dll" in the module table (again, if it was hidden).
void RegisterWinsockModule();

// The fault seam of tests: from now on every Every-th system read or write of
// a socket fails with EINTR, fails with EAGAIN (non-blocking sockets only) or
// moves at most half of what it was asked for, in turn, as a busy system may
// do; 0 ends the faults. The module's calls must come through all of these
// unharmed.
void SetWinsockFaultsForTesting(int32_t Every);

// The module's exports, for tests that register a modified copy.
TModuleExports WinsockExports();

// One address a resolver found: 4 bytes (AF_INET_WS) or 16 (AF_INET6_WS) in
// network order, and the interface of a link-local IPv6 address.
struct TResolvedAddress {
    int32_t Family = AF_INET_WS;
    uint8_t Bytes[16] = {};
    uint32_t ScopeId = 0;
};

// The module's name resolver, behind gethostbyname, WSAAsyncGetHostByName
// and WSAAsyncGetAddrInfo (after the names that never need asking:
// "localhost" and "invalid"). Family is the one asked for: AF_INET_WS for
// the Winsock 1.1 lookups, AF_UNSPEC_WS for an address list. It fills
// Addresses in its own order and returns 0, or returns the WSA code of the
// failure (WSAHOST_NOT_FOUND to WSANO_DATA); addresses of a family not asked
// for are dropped after it. For an asynchronous lookup it runs on one of the
// module's lookup threads, perhaps on several at once, so it must not touch
// the event loop, windows or other state of the GUI thread.
using TWinsockResolver = std::function<int32_t(const std::string& Name, int32_t Family,
                                               std::vector<TResolvedAddress>& Addresses)>;
// Replaces the resolver (an empty one puts the system's back) for the lookups
// started from now on, and returns the one it replaces. Tests and benchmarks
// use it for names that answer late or never.
TWinsockResolver SetWinsockResolverForTesting(TWinsockResolver Resolver);

// The most resolver calls the asynchronous lookups make at once, each on a
// lookup thread of its own. A lookup waits for a thread only while this many
// are all inside the resolver, withdrawn lookups' calls included.
constexpr int WinsockLookupThreads = 8;

// The asynchronous lookups whose answers the module has not dealt with yet:
// queued, inside the resolver or waiting for the GUI thread to deliver or
// drop them, withdrawn ones included. Once it is 0, no late answer is left.
int32_t WinsockLookupsOutstandingForTesting();
