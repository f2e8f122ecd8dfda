#pragma once
// The transport seam of the socket components: every byte they send,
// receive or peek on a connection goes through one of these, so that the
// framing above does not know whether the bytes go to the socket as they are
// or through a security layer.
#include "platform/winsock/Winsock.h"

#include <cstdint>

class TmsTransport {
public:
    virtual ~TmsTransport() = default;
    // Each call answers as one send or recv of the socket library does:
    // the bytes moved, 0 when the peer ended the stream (Receive and Peek),
    // or SOCKET_ERROR with the reason in LastError (WSAEWOULDBLOCK when
    // nothing can move until the socket is ready again).
    virtual int32_t Send(const char* Buffer, int32_t Count, int32_t Flags) = 0;
    virtual int32_t Receive(char* Buffer, int32_t Count, int32_t Flags) = 0;
    // As Receive, but the bytes stay for the next Receive.
    virtual int32_t Peek(char* Buffer, int32_t Count, int32_t Flags) = 0;
    // The error code of the last call that returned SOCKET_ERROR.
    virtual int32_t LastError() = 0;
};

// The bytes go to the socket library unchanged; Socket is read at every call,
// so the transport follows the component's handle across connections.
class TmsPlainTransport final : public TmsTransport {
public:
    explicit TmsPlainTransport(const TSocket& ASocket) : Socket(ASocket) {}
    int32_t Send(const char* Buffer, int32_t Count, int32_t Flags) override;
    int32_t Receive(char* Buffer, int32_t Count, int32_t Flags) override;
    int32_t Peek(char* Buffer, int32_t Count, int32_t Flags) override;
    int32_t LastError() override;

private:
    const TSocket& Socket;
};
