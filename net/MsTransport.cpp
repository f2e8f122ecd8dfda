/*
 * Forwards the calls of the plain transport to the loaded socket library and hands its results and
 * error codes back untouched.
 */
#include "net/MsTransport.h"

#include "net/Mswsock.h"

namespace {

TmsWinsock& Lib() {
    if (!SocketLibrary) throw EWinsockError("Winsock not loaded");
    return *SocketLibrary;
}

} // namespace

int32_t TmsPlainTransport::Send(const char* Buffer, int32_t Count, int32_t Flags) {
    return Lib().send(Socket, Buffer, Count, Flags);
}

int32_t TmsPlainTransport::Receive(char* Buffer, int32_t Count, int32_t Flags) {
    return Lib().recv(Socket, Buffer, Count, Flags);
}

int32_t TmsPlainTransport::Peek(char* Buffer, int32_t Count, int32_t Flags) {
    // The caller's other flags survive, as the peek bit is only added.
    return Lib().recv(Socket, Buffer, Count, Flags | MSG_PEEK_WS);
}

int32_t TmsPlainTransport::LastError() {
    return Lib().WSAGetLastError();
}
