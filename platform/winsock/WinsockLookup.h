#pragma once
// Shared by the two halves of the socket library module: the sockets
// (Winsock.cpp) and the name lookups (WinsockLookup.cpp).
#include "platform/winsock/Winsock.h"

#include <cstdint>
#include <vector>

namespace winsock_module {

// The calling thread's last error, as WSAGetLastError reports it.
void SetLastError(int32_t Code);
// Whether WSAStartup has been called more often than WSACleanup.
bool IsStarted();

// Resolves Name to its IPv4 addresses, without duplicates: 0, or the WSA
// code of the failure. Blocks the calling thread for as long as the resolver
// takes.
int32_t ResolveName(const char* Name, std::vector<TInAddr>& Addresses);
// Withdraws every asynchronous lookup: nothing more is written or posted for
// any of them. Called by the last WSACleanup.
void CancelAllLookups();

// The exports of the asynchronous lookups.
TAsyncHandle AsyncGetHostByName(HWND Window, uint32_t Msg, const char* Name, char* Buf,
                                int32_t BufLen);
TAsyncHandle AsyncGetAddrInfo(HWND Window, uint32_t Msg, const char* Name, char* Buf,
                              int32_t BufLen);
int32_t CancelAsyncRequest(TAsyncHandle AsyncTaskHandle);

} // namespace winsock_module
