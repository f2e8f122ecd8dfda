#pragma once
// TLS for the socket components: a transport that runs OpenSSL over memory
// buffers and moves the records through the plain transport's own send and
// receive, so that the socket library sees every byte and the waits of the
// component stay the only waits. What the handshake found (version, cipher
// suite, the certificates the server sent, whether they verified) is kept
// in a plain record the layers above can show. The connections share the
// process's contexts and trust store (net/MsTLSContext.h), and the next
// connection to the same name and port resumes the server's session.
#include "net/Msexcept.h"
#include "net/MsTransport.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A TLS failure: the handshake, the certificate check or a record. Code is
// the certificate check's result (OpenSSL's X509_V_ERR_... value) when the
// check refused the server, 0 for every other failure.
class EmsTLSError : public EmsError {
public:
    explicit EmsTLSError(std::string Msg, int32_t ACode = 0)
        : EmsError(std::move(Msg)), Code(ACode) {}
    int32_t Code;
};

// One certificate as the server sent it; nothing secret.
struct TmsCertificateInfo {
    std::string Subject;
    std::string Issuer;
    std::string NotBefore; // "2026-11-25 10:00:00 UTC"
    std::string NotAfter;
    std::vector<std::string> AltNames; // "DNS:name", "IP:127.0.0.1"
    std::string Sha256;                // "AB:CD:..."
};

struct TmsTLSInfo {
    // A handshake was begun on the connection, and it completed.
    bool Used = false;
    bool HandshakeDone = false;
    std::string ServerName;
    std::string Version;
    std::string Cipher;
    std::string Alpn; // empty: the server chose none
    // The server's chain, its own certificate first.
    std::vector<TmsCertificateInfo> Chain;
    // Whether the chain verified for ServerName; when not, Problem says why
    // in a sentence a user reads.
    bool Verified = false;
    std::string Problem;
    // The check's result as OpenSSL numbers it (X509_V_OK, 0, when it
    // verified; X509_V_ERR_CERT_HAS_EXPIRED, ...); the first problem found.
    int32_t VerifyResult = 0;
    // The server's close notice came before its end of the stream.
    bool CloseNotifyReceived = false;
    // The stream ended without that notice.
    bool EndedWithoutCloseNotify = false;
    // The server resumed a session of an earlier connection, so it sent no
    // certificates: Chain and what the check found are that connection's,
    // the name checked again for this one.
    bool Resumed = false;
};

class TmsTLSTransport final : public TmsTransport {
public:
    // A client session for ServerName (a host name or an IP literal) over
    // Lower, in the process's context for Verify. Place is the host and port
    // the connection is for ("localhost:8443"): a session the server gave an
    // earlier connection for the same name and place is offered, and the
    // ones it gives this connection are kept for the next. Info is filled as
    // the session learns things; Lower and Info must outlive the transport.
    // ALPN offers "http/1.1", or "h2" and "http/1.1" with OfferHttp2.
    // Raises EmsTLSError when OpenSSL cannot set up.
    TmsTLSTransport(TmsTransport& Lower, const std::string& ServerName, const std::string& Place,
                    bool Verify, TmsTLSInfo& Info, bool OfferHttp2 = false);
    ~TmsTLSTransport() override;
    TmsTLSTransport(const TmsTLSTransport&) = delete;
    TmsTLSTransport& operator=(const TmsTLSTransport&) = delete;

    // Moves the handshake on with what the socket has: 1 once it is done
    // (Info filled, verified or not), SOCKET_ERROR while it waits for the
    // socket (LastError WSAEWOULDBLOCK) or when the socket failed. Raises
    // EmsTLSError when the handshake fails.
    int32_t Handshake();
    // Sends the close notice once, as far as the socket takes it now.
    void Shutdown() noexcept;
    // Raw bytes taken from the socket so far: a wait counts them as progress.
    int64_t RawReceived() const { return RawCount; }
    // Every later connection makes a full handshake: the sessions kept so
    // far are dropped (the trust store stays loaded).
    static void ForgetSessions();

    int32_t Send(const char* Buffer, int32_t Count, int32_t Flags) override;
    int32_t Receive(char* Buffer, int32_t Count, int32_t Flags) override;
    int32_t Peek(char* Buffer, int32_t Count, int32_t Flags) override;
    int32_t LastError() override { return ErrorCode; }

    // For OpenSSL's callbacks.
    struct Session;

private:
    int32_t Read(char* Buffer, int32_t Count, bool PeekOnly);
    // Takes one block from the socket into OpenSSL: its byte count, 0 at
    // the end of the stream, SOCKET_ERROR (ErrorCode set).
    int32_t Feed();
    // Sends what OpenSSL has written; false when the socket took not all of
    // it (ErrorCode set).
    bool Flush();
    void FillInfo();
    [[noreturn]] void RaiseHandshakeFailure();
    [[noreturn]] void RaiseRecordFailure();

    TmsTransport& Lower;
    TmsTLSInfo& Info;
    std::unique_ptr<Session> S;
    std::string Outgoing;
    std::size_t OutgoingSent = 0;
    std::unique_ptr<char[]> RawBuffer;
    int64_t RawCount = 0;
    bool RawEnded = false;
    bool ShutdownSent = false;
    int32_t ErrorCode = 0;
};
