#include "net/MsTLS.h"
#include "net/MsTLSContext.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <utility>

namespace {

// A raw block as the socket gives it: room for two whole records.
constexpr int32_t RawBlockSize = 2 * 16384 + 1024;

// The first byte of every TLS record is its content type, 20 to 24.
bool IsRecordType(unsigned char Byte) {
    return Byte >= 20 && Byte <= 24;
}

// A null Time is caught first because ASN1_TIME_to_tm takes null as the current time and would
// yield a plausible but wrong date.
std::string TimeText(const ASN1_TIME* Time, bool WithClock) {
    tm T{};
    if (!Time || ASN1_TIME_to_tm(Time, &T) != 1) return "an unreadable date";
    char Text[40];
    std::strftime(Text, sizeof Text, WithClock ? "%Y-%m-%d %H:%M:%S UTC" : "%Y-%m-%d", &T);
    return Text;
}

std::string NameText(const X509_NAME* Name) {
    if (!Name) return {};
    BIO* Out = BIO_new(BIO_s_mem());
    if (!Out) return {};
    // RFC 2253 order and escapes, but UTF-8 kept as UTF-8.
    X509_NAME_print_ex(Out, Name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* Data = nullptr;
    // Data points into the BIO's own memory and has no terminating NUL, so the text is copied by
    // its size before BIO_free releases it.
    const long Size = BIO_get_mem_data(Out, &Data);
    std::string Text(Data, Size > 0 ? static_cast<std::size_t>(Size) : 0);
    BIO_free(Out);
    return Text;
}

// The common name, or the whole name when it has none.
std::string ShortName(const X509_NAME* Name) {
    // Starting at -1 searches from the first entry, so the first common name wins when a name has
    // several.
    const int At = X509_NAME_get_index_by_NID(Name, NID_commonName, -1);
    if (At >= 0) {
        const ASN1_STRING* Value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(Name, At));
        unsigned char* Utf8 = nullptr;
        const int Size = ASN1_STRING_to_UTF8(&Utf8, Value);
        // A negative size means the value could not be converted, and the whole name is used
        // instead. On success OpenSSL has allocated Utf8, which is freed once copied.
        if (Size >= 0) {
            std::string Text(reinterpret_cast<char*>(Utf8), static_cast<std::size_t>(Size));
            OPENSSL_free(Utf8);
            return Text;
        }
    }
    return NameText(Name);
}

// Four bytes give dotted decimal and sixteen give eight hexadecimal groups without the ::
// shortening, so the IPv6 loopback address reads 0:0:0:0:0:0:0:1. Another length is reported in
// words instead of being read as an address.
std::string AddressText(const ASN1_OCTET_STRING* Address) {
    const unsigned char* B = ASN1_STRING_get0_data(Address);
    const int N = ASN1_STRING_length(Address);
    char Text[64];
    if (N == 4) {
        std::snprintf(Text, sizeof Text, "%u.%u.%u.%u", B[0], B[1], B[2], B[3]);
        return Text;
    }
    if (N == 16) {
        std::string Out;
        for (int I = 0; I < 16; I += 2) {
            // Two bytes form one group, high byte first and without leading zeros: 0x20 and 0x01
            // give 2001, 0x00 and 0x01 give 1.
            std::snprintf(Text, sizeof Text, "%x", (B[I] << 8) | B[I + 1]);
            if (I > 0) Out += ':';
            Out += Text;
        }
        return Out;
    }
    return "an address of " + std::to_string(N) + " bytes";
}

// Lists the DNS and IP entries and skips other kinds. The prefixes tell the two apart in Info;
// Problem cuts them off again. The decoded list belongs to this function, so it is freed after the
// names are copied.
std::vector<std::string> AltNames(X509* Cert) {
    std::vector<std::string> Names;
    auto* List =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(Cert, NID_subject_alt_name, nullptr, nullptr));
    if (!List) return Names;
    for (int I = 0; I < sk_GENERAL_NAME_num(List); ++I) {
        const GENERAL_NAME* Name = sk_GENERAL_NAME_value(List, I);
        if (Name->type == GEN_DNS) {
            const ASN1_STRING* S = Name->d.dNSName;
            Names.push_back("DNS:" +
                            std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(S)),
                                        static_cast<std::size_t>(ASN1_STRING_length(S))));
        } else if (Name->type == GEN_IPADD) {
            Names.push_back("IP:" + AddressText(Name->d.iPAddress));
        }
    }
    GENERAL_NAMES_free(List);
    return Names;
}

TmsCertificateInfo Describe(X509* Cert) {
    TmsCertificateInfo C;
    C.Subject = NameText(X509_get_subject_name(Cert));
    C.Issuer = NameText(X509_get_issuer_name(Cert));
    C.NotBefore = TimeText(X509_get0_notBefore(Cert), true);
    C.NotAfter = TimeText(X509_get0_notAfter(Cert), true);
    C.AltNames = AltNames(Cert);
    unsigned char Digest[EVP_MAX_MD_SIZE];
    unsigned int Size = 0;
    if (X509_digest(Cert, EVP_sha256(), Digest, &Size) == 1) {
        char Hex[4];
        for (unsigned int I = 0; I < Size; ++I) {
            // The last byte gets no colon, so the 32 bytes of a SHA-256 digest give 95 characters.
            // Two digits, a colon and the NUL just fill Hex.
            std::snprintf(Hex, sizeof Hex, I + 1 < Size ? "%02X:" : "%02X", Digest[I]);
            C.Sha256 += Hex;
        }
    }
    return C;
}

// The reason of OpenSSL's last error, for messages; "unknown" when it left
// none.
std::string ReasonText() {
    // Peeking leaves the error in OpenSSL's queue, so callers build their message first and clear
    // the queue afterwards.
    const unsigned long Code = ERR_peek_last_error();
    const char* Reason = Code ? ERR_reason_error_string(Code) : nullptr;
    return Reason ? Reason : "unknown reason";
}

} // namespace

// The OpenSSL objects of one connection, the sessions it is offered and
// given, and the first certificate problem the check found (later ones
// follow from it).
struct TmsTLSTransport::Session {
    std::shared_ptr<TmsTLSContext> Context;
    SSL* Ssl = nullptr;
    BIO* In = nullptr;  // records from the socket
    BIO* Out = nullptr; // records for the socket
    std::string Host;
    bool HostIsAddress = false;
    bool Verify = true;
    TmsTLSInfo* Info = nullptr;
    // Where the context keeps this server's sessions: the name checked and
    // the place, so that no session crosses from one name to another.
    std::string Key;
    // What the session offered found when it was made.
    TmsTLSSessionFacts OfferedFacts;
    // A session given before the handshake was judged (TLS 1.2 gives it
    // inside the handshake); once judged, whether sessions may be kept.
    SSL_SESSION* Pending = nullptr;
    bool Judged = false;
    bool MayKeep = false;
    int FirstError = X509_V_OK;
    int FirstDepth = 0;
    // A counted reference of its own, because Problem reads the certificate after the verification
    // that supplied it is over.
    X509* FirstCert = nullptr;

    ~Session() {
        SSL_SESSION_free(Pending);
        X509_free(FirstCert);
        // The BIOs belong to the SSL object once SSL_set_bio ran.
        if (Ssl) {
            SSL_free(Ssl);
        } else {
            BIO_free(In);
            BIO_free(Out);
        }
    }

    TmsTLSSessionFacts Facts() const { return {Info->Chain, Info->Problem, Info->VerifyResult}; }

    // Each session the server gives: TLS 1.2 gives it inside the handshake,
    // TLS 1.3 after it, as a ticket read with the answer. Returns 1 when
    // the reference was taken.
    static int OnNewSession(SSL* Ssl, SSL_SESSION* Given) {
        auto* Self = static_cast<Session*>(SSL_get_app_data(Ssl));
        if (!Self) return 0;
        try {
            if (!Self->Judged) {
                SSL_SESSION_free(Self->Pending);
                Self->Pending = Given;
                return 1;
            }
            if (!Self->MayKeep) return 0;
            Self->Context->Keep(Self->Key, Given, Self->Facts());
            return 1;
        } catch (const std::exception&) {
            // Nothing may be thrown through OpenSSL; the session is not kept.
            return 0;
        }
    }

    // After the handshake: a session is kept when the connection may be
    // used, a verifying one only when the server verified. A server that
    // failed the check leaves no earlier session of its place either.
    void Judge() {
        Judged = true;
        MayKeep = !Verify || Info->Verified;
        if (!MayKeep) Context->Forget(Key);
        if (!Pending) return;
        SSL_SESSION* const Given = std::exchange(Pending, nullptr);
        if (MayKeep)
            Context->Keep(Key, Given, Facts());
        else
            SSL_SESSION_free(Given);
    }

    // A resumed server proves that it holds the session, not which name its
    // certificate is for, and the verification does not run again: the
    // session's certificate is checked against this connection's name.
    std::string ResumedNameProblem() {
        X509* Peer = SSL_get0_peer_certificate(Ssl);
        if (!Peer) return "The resumed TLS session holds no certificate of the server";
        const int Match = HostIsAddress
                              ? X509_check_ip_asc(Peer, Host.c_str(), 0)
                              : X509_check_host(Peer, Host.data(), Host.size(), 0, nullptr);
        if (Match == 1) return {};
        X509_up_ref(Peer);
        X509_free(FirstCert);
        FirstCert = Peer;
        FirstDepth = 0;
        FirstError = HostIsAddress ? X509_V_ERR_IP_ADDRESS_MISMATCH : X509_V_ERR_HOSTNAME_MISMATCH;
        return Problem();
    }

    // Every certificate is checked; the session goes on whatever the check
    // says, and the component decides after the handshake, before it sends
    // anything, whether an unverified server may be used.
    static int OnVerify(int Ok, X509_STORE_CTX* Store) {
        // OpenSSL hands the callback only the store context. The way back to the session leads
        // through the SSL object and the app data pointer the constructor stored there.
        auto* Ssl = static_cast<SSL*>(
            X509_STORE_CTX_get_ex_data(Store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* Self = Ssl ? static_cast<Session*>(SSL_get_app_data(Ssl)) : nullptr;
        // As the callback lets verification continue, it can be called with further errors;
        // testing FirstError keeps them from replacing the first.
        if (!Ok && Self && Self->FirstError == X509_V_OK) {
            Self->FirstError = X509_STORE_CTX_get_error(Store);
            Self->FirstDepth = X509_STORE_CTX_get_error_depth(Store);
            if (X509* Cert = X509_STORE_CTX_get_current_cert(Store)) {
                X509_up_ref(Cert);
                Self->FirstCert = Cert;
            }
        }
        return 1;
    }

    std::string Problem() const {
        if (FirstError == X509_V_OK) return {};
        // Depth 0 is the server's own certificate and higher depths are its issuers. A failure at
        // depth 1 on an issuer named Example CA starts with "The certificate of Example CA in the
        // server's chain".
        const std::string Whose = FirstDepth == 0 || !FirstCert
                                      ? std::string("The server's certificate")
                                      : "The certificate of " +
                                            ShortName(X509_get_subject_name(FirstCert)) +
                                            " in the server's chain";
        switch (FirstError) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return Whose + " expired on " + TimeText(X509_get0_notAfter(FirstCert), false);
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return Whose + " is not valid before " +
                   TimeText(X509_get0_notBefore(FirstCert), false);
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
            return "The server's certificate is self-signed";
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            return "The server's certificate is issued by " +
                   ShortName(X509_get_subject_name(FirstCert)) +
                   ", an authority this system does not trust";
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return Whose + " is not issued by an authority this system trusts (issuer: " +
                   (FirstCert ? ShortName(X509_get_issuer_name(FirstCert)) : "unknown") + ")";
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH: {
            std::string Names;
            if (FirstCert) {
                for (const std::string& Name : AltNames(FirstCert)) {
                    if (!Names.empty()) Names += ", ";
                    // Cuts at the first colon only, so "DNS:example.org" becomes "example.org" and
                    // the colons inside an IPv6 address stay.
                    Names += Name.substr(Name.find(':') + 1);
                }
                if (Names.empty()) Names = ShortName(X509_get_subject_name(FirstCert));
            }
            return "The server's certificate is for " + (Names.empty() ? "no name" : Names) +
                   ", not " + Host;
        }
        default:
            return Whose + " could not be verified: " + X509_verify_cert_error_string(FirstError);
        }
    }
};

TmsTLSTransport::TmsTLSTransport(TmsTransport& ALower, const std::string& ServerName,
                                 const std::string& Place, bool Verify, TmsTLSInfo& AInfo,
                                 bool OfferHttp2)
    : Lower(ALower), Info(AInfo), S(std::make_unique<Session>()),
      RawBuffer(std::make_unique<char[]>(RawBlockSize)) {
    Info = TmsTLSInfo{};
    Info.Used = true;
    Info.ServerName = ServerName;
    S->Info = &Info;
    S->Verify = Verify;
    auto Fail = [](const char* What) {
        ERR_clear_error();
        throw EmsTLSError(std::string("TLS could not be set up: ") + What);
    };
    // The system's trust store, loaded once; SSL_CERT_FILE and SSL_CERT_DIR
    // replace it as for every OpenSSL program.
    S->Context = TmsTLSContext::For(Verify, &Session::OnNewSession);
    S->Ssl = SSL_new(S->Context->Handle());
    if (!S->Ssl) Fail("no session");
    SSL_set_app_data(S->Ssl, S.get());
    SSL_set_verify(S->Ssl, SSL_VERIFY_NONE, &Session::OnVerify);
    S->In = BIO_new(BIO_s_mem());
    S->Out = BIO_new(BIO_s_mem());
    if (!S->In || !S->Out) Fail("no buffers");
    // An empty input buffer means "more to come", never the end.
    BIO_set_mem_eof_return(S->In, -1);
    SSL_set_bio(S->Ssl, S->In, S->Out);
    SSL_set_connect_state(S->Ssl);

    // An IP literal is checked against the certificate's addresses and is
    // never sent as a server name.
    S->Host = ServerName;
    if (S->Host.size() > 2 && S->Host.front() == '[' && S->Host.back() == ']')
        S->Host = S->Host.substr(1, S->Host.size() - 2);
    if (ASN1_OCTET_STRING* Address = a2i_IPADDRESS(S->Host.c_str())) {
        ASN1_OCTET_STRING_free(Address);
        S->HostIsAddress = true;
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(S->Ssl), S->Host.c_str()) != 1)
            Fail("bad address");
    } else {
        // SSL_set_tlsext_host_name spelled out: the macro casts in the old style.
        if (SSL_ctrl(S->Ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                     const_cast<char*>(S->Host.c_str())) != 1)
            Fail("bad server name");
        if (SSL_set1_host(S->Ssl, S->Host.c_str()) != 1) Fail("bad host name");
    }
    // HTTP/2 is offered first when the client may speak it; the server picks.
    static const unsigned char Alpn[] = "\x08http/1.1";
    static const unsigned char AlpnH2[] = "\x02h2\x08http/1.1";
    const bool Ok = OfferHttp2 ? SSL_set_alpn_protos(S->Ssl, AlpnH2, sizeof AlpnH2 - 1) == 0
                               : SSL_set_alpn_protos(S->Ssl, Alpn, sizeof Alpn - 1) == 0;
    if (!Ok) Fail("no ALPN");

    S->Key = S->Host + " " + Place;
    if (SSL_SESSION* Kept = S->Context->Take(S->Key, S->OfferedFacts)) {
        // A session that cannot be set only means a full handshake.
        if (SSL_set_session(S->Ssl, Kept) != 1) ERR_clear_error();
        SSL_SESSION_free(Kept);
    }
}

TmsTLSTransport::~TmsTLSTransport() = default;

void TmsTLSTransport::ForgetSessions() {
    TmsTLSContext::ForgetAllSessions();
}

bool TmsTLSTransport::Flush() {
    char Block[16384];
    for (;;) {
        const int N = BIO_read(S->Out, Block, sizeof Block);
        if (N <= 0) break;
        Outgoing.append(Block, static_cast<std::size_t>(N));
    }
    // OutgoingSent remembers a partial send. If the socket takes 3000 of 5000 bytes and then would
    // block, the next Flush appends any new records behind and goes on at byte 3000.
    while (OutgoingSent < Outgoing.size()) {
        const int32_t N = Lower.Send(Outgoing.data() + OutgoingSent,
                                     static_cast<int32_t>(Outgoing.size() - OutgoingSent), 0);
        if (N == SOCKET_ERROR) {
            ErrorCode = Lower.LastError();
            return false;
        }
        OutgoingSent += static_cast<std::size_t>(N);
    }
    // Reached only when everything was sent; clearing earlier would lose the rest of a record and
    // break the stream for the server.
    Outgoing.clear();
    OutgoingSent = 0;
    return true;
}

int32_t TmsTLSTransport::Feed() {
    // The end of the stream is remembered, so later calls answer 0 without asking the socket
    // again.
    if (RawEnded) return 0;
    const int32_t N = Lower.Receive(RawBuffer.get(), RawBlockSize, 0);
    if (N == SOCKET_ERROR) {
        ErrorCode = Lower.LastError();
        return SOCKET_ERROR;
    }
    if (N == 0) {
        RawEnded = true;
        return 0;
    }
    if (RawCount == 0 && !IsRecordType(static_cast<unsigned char>(RawBuffer[0]))) {
        // Printable text first is a server that speaks plain HTTP here.
        const auto First = static_cast<unsigned char>(RawBuffer[0]);
        throw EmsTLSError(First >= 32 && First < 127
                              ? "The server did not answer with TLS: is this an http:// URL?"
                              : "The server did not answer with TLS: its first bytes are no "
                                "TLS record");
    }
    RawCount += N;
    if (BIO_write(S->In, RawBuffer.get(), N) != N) throw EmsTLSError("TLS buffer failure");
    return N;
}

int32_t TmsTLSTransport::Handshake() {
    for (;;) {
        ERR_clear_error();
        const int R = SSL_do_handshake(S->Ssl);
        if (R == 1) {
            // The handshake's last flight (the client's Finished of TLS 1.3
            // or of a resumed TLS 1.2 session) stays in OpenSSL's buffer and
            // goes with the first records of the request. Sent on its own,
            // it would hold them back until the server acknowledged it: the
            // socket does not send a small segment while one is unanswered,
            // and a server with nothing to answer delays its ACK (40 ms).
            FillInfo();
            S->Judge();
            return 1;
        }
        const int E = SSL_get_error(S->Ssl, R);
        if (!Flush()) return SOCKET_ERROR;
        if (E != SSL_ERROR_WANT_READ) RaiseHandshakeFailure();
        const int32_t N = Feed();
        if (N == SOCKET_ERROR) return SOCKET_ERROR;
        if (N == 0) throw EmsTLSError("The server closed the connection during the TLS handshake");
    }
}

void TmsTLSTransport::RaiseHandshakeFailure() {
    const unsigned long Code = ERR_peek_last_error();
    const int Reason = ERR_GET_REASON(Code);
    std::string Text;
    if (Reason == SSL_R_UNSUPPORTED_PROTOCOL || Reason == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION ||
        Reason == SSL_R_NO_PROTOCOLS_AVAILABLE || Reason == SSL_R_WRONG_SSL_VERSION)
        Text = "The server offers only TLS versions older than 1.2, which are not accepted";
    else if (Reason == SSL_R_EXCESSIVE_MESSAGE_SIZE)
        Text = "The server sent a certificate chain larger than the limit of " +
               std::to_string(SSL_get_max_cert_list(S->Ssl) / 1024) + " KiB";
    else
        Text = "The TLS handshake failed: " + ReasonText();
    // Cleared only after Text is built, because ReasonText reads the same queue.
    ERR_clear_error();
    throw EmsTLSError(Text);
}

void TmsTLSTransport::RaiseRecordFailure() {
    // A connection that ended in a fatal error leaves no session to resume.
    S->Context->Forget(S->Key);
    const std::string Text = "TLS error: " + ReasonText();
    ERR_clear_error();
    throw EmsTLSError(Text);
}

void TmsTLSTransport::FillInfo() {
    Info.HandshakeDone = true;
    Info.Version = SSL_get_version(S->Ssl);
    if (const SSL_CIPHER* Cipher = SSL_get_current_cipher(S->Ssl))
        Info.Cipher = SSL_CIPHER_get_name(Cipher);
    const unsigned char* Alpn = nullptr;
    unsigned int AlpnSize = 0;
    SSL_get0_alpn_selected(S->Ssl, &Alpn, &AlpnSize);
    Info.Alpn.assign(reinterpret_cast<const char*>(Alpn), Alpn ? AlpnSize : 0);
    Info.Resumed = SSL_session_reused(S->Ssl) == 1;
    if (Info.Resumed) {
        // The server sent no certificates; the session was kept only with
        // what its first connection found.
        Info.Chain = std::move(S->OfferedFacts.Chain);
        Info.Problem = std::move(S->OfferedFacts.Problem);
        Info.VerifyResult = S->OfferedFacts.VerifyResult;
        if (Info.Problem.empty()) {
            Info.Problem = S->ResumedNameProblem();
            Info.VerifyResult = S->FirstError;
        }
    } else {
        Info.Chain.clear();
        if (STACK_OF(X509)* Chain = SSL_get_peer_cert_chain(S->Ssl)) {
            for (int I = 0; I < sk_X509_num(Chain); ++I)
                Info.Chain.push_back(Describe(sk_X509_value(Chain, I)));
        }
        Info.Problem = S->Problem();
        Info.VerifyResult = S->FirstError;
    }
    if (Info.Problem.empty() && SSL_get_verify_result(S->Ssl) != X509_V_OK) {
        Info.VerifyResult = static_cast<int32_t>(SSL_get_verify_result(S->Ssl));
        Info.Problem = std::string("The server's certificate could not be verified: ") +
                       X509_verify_cert_error_string(SSL_get_verify_result(S->Ssl));
    }
    if (Info.Problem.empty() && Info.Chain.empty()) Info.Problem = "The server sent no certificate";
    Info.Verified = Info.Problem.empty();
}

int32_t TmsTLSTransport::Read(char* Buffer, int32_t Count, bool PeekOnly) {
    if (Count <= 0) return 0;
    if (!Flush()) return SOCKET_ERROR;
    for (;;) {
        ERR_clear_error();
        std::size_t Got = 0;
        const auto Want = static_cast<std::size_t>(Count);
        const int R = PeekOnly ? SSL_peek_ex(S->Ssl, Buffer, Want, &Got)
                               : SSL_read_ex(S->Ssl, Buffer, Want, &Got);
        if (R == 1) return static_cast<int32_t>(Got);
        const int E = SSL_get_error(S->Ssl, R);
        if (E == SSL_ERROR_ZERO_RETURN) {
            Info.CloseNotifyReceived = true;
            return 0;
        }
        if (E != SSL_ERROR_WANT_READ) RaiseRecordFailure();
        // A session ticket or key update may want an answer first.
        if (!Flush()) return SOCKET_ERROR;
        const int32_t N = Feed();
        if (N == SOCKET_ERROR) return SOCKET_ERROR;
        if (N == 0) {
            // Without the close notice a cut cannot be told from an end.
            Info.EndedWithoutCloseNotify = true;
            return 0;
        }
    }
}

int32_t TmsTLSTransport::Receive(char* Buffer, int32_t Count, int32_t /*Flags*/) {
    return Read(Buffer, Count, false);
}

int32_t TmsTLSTransport::Peek(char* Buffer, int32_t Count, int32_t /*Flags*/) {
    return Read(Buffer, Count, true);
}

int32_t TmsTLSTransport::Send(const char* Buffer, int32_t Count, int32_t /*Flags*/) {
    // Records the socket did not take yet go first, so bytes keep their
    // order; what OpenSSL still holds (the handshake's last flight) goes
    // with these bytes, in one send.
    if (!Outgoing.empty() && !Flush()) return SOCKET_ERROR;
    if (Count <= 0) return Flush() ? 0 : SOCKET_ERROR;
    ERR_clear_error();
    std::size_t Written = 0;
    if (SSL_write_ex(S->Ssl, Buffer, static_cast<std::size_t>(Count), &Written) != 1)
        RaiseRecordFailure();
    // The records are OpenSSL's now; what the socket does not take yet goes
    // with the next call.
    Flush();
    return static_cast<int32_t>(Written);
}

void TmsTLSTransport::Shutdown() noexcept {
    // Without a finished handshake there is no session to close. The flag is set before the
    // attempt, so a failed one is not repeated.
    if (ShutdownSent || !Info.HandshakeDone) return;
    ShutdownSent = true;
    try {
        ERR_clear_error();
        SSL_shutdown(S->Ssl);
        ERR_clear_error();
        Flush();
    } catch (const Exception&) {
        // The close notice is a courtesy: a transport below that cannot
        // take it changes nothing, as the connection is closed next.
    }
}
