#pragma once
// The protocol seam of the HTTP client: a transaction on an open connection
// (plain or TLS, the transport below moves the bytes) goes through one of
// these, HTTP/1.1's head and body or an HTTP/2 session. Each fills the
// client's response head, its status and its body stream the same way, so
// that what reads them does not know which protocol spoke.
#include "http/mshttp.h"

#include <cstdint>
#include <memory>

class TmsHttpProtocol {
public:
    virtual ~TmsHttpProtocol() = default;
    // Sends the request (Head, and the body Body says) and reads its final
    // response: the status code. Raises as the client's transactions do.
    virtual int32_t Transact(const TmsRequestHead& Head, TmsRequestBody Body) = 0;
    // Stop: what the protocol says to the server before the connection
    // closes, as far as the socket takes it now. Raises nothing.
    virtual void Cancel() noexcept {}
};

// HTTP/1.1: the head as lines, the body as it is, the response read by
// lines and by its framing.
class TmsHttp1Protocol final : public TmsHttpProtocol {
public:
    explicit TmsHttp1Protocol(TmsHTTPClient& AClient) : Client(AClient) {}
    int32_t Transact(const TmsRequestHead& Head, TmsRequestBody Body) override;

private:
    TmsHTTPClient& Client;
};

// HTTP/2 over nghttp2, one stream per transaction (http/Http2.cpp).
std::unique_ptr<TmsHttpProtocol> MakeHttp2Protocol(TmsHTTPClient& Client);
