#pragma once
// The TLS client contexts the connections of the process share, and the
// sessions their servers gave them. Making a context and loading the trust
// store (the CA file parsed, the certificate folder set up) costs more than
// a resumed handshake, so both are made once, and again only when
// SSL_CERT_FILE or SSL_CERT_DIR names another store or the CA file changed,
// which is looked at for every connection. Connections that verify and
// connections that do not have a context each over the one store, so that a
// session made without verification is never offered to one that verifies.
#include "net/MsTLS.h"

#include <openssl/ssl.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

// What the full handshake of a session found about the server, kept with
// the session: a resumed server sends no certificates, so a resumed
// connection shows and decides what the first one did.
struct TmsTLSSessionFacts {
    std::vector<TmsCertificateInfo> Chain;
    std::string Problem; // empty: verified
    int32_t VerifyResult = 0;
};

class TmsTLSContext {
public:
    // OpenSSL's callback for each session a server gives a connection.
    using TNewSession = int (*)(SSL*, SSL_SESSION*);

    // The context for connections that verify (or not), made first or again
    // when the trust store is not the one the contexts were made with.
    // Raises EmsTLSError when OpenSSL cannot set one up.
    static std::shared_ptr<TmsTLSContext> For(bool Verify, TNewSession OnNewSession);
    // Drops the sessions every context keeps; the trust store stays.
    static void ForgetAllSessions();

    explicit TmsTLSContext(SSL_CTX* Handle) : Ctx(Handle) {}
    ~TmsTLSContext();
    TmsTLSContext(const TmsTLSContext&) = delete;
    TmsTLSContext& operator=(const TmsTLSContext&) = delete;

    SSL_CTX* Handle() const { return Ctx; }

    // The newest usable session kept for Key, one reference the caller's,
    // with its facts; nullptr when there is none. A TLS 1.3 session leaves
    // the cache, as each is to be offered once.
    SSL_SESSION* Take(const std::string& Key, TmsTLSSessionFacts& Facts);
    // Keeps Session for Key; its reference is the cache's from now on.
    void Keep(const std::string& Key, SSL_SESSION* Session, const TmsTLSSessionFacts& Facts);
    // Drops the sessions of Key.
    void Forget(const std::string& Key);

private:
    struct TKept {
        SSL_SESSION* Session;
        TmsTLSSessionFacts Facts;
    };
    struct TPlace {
        std::deque<TKept> Sessions; // newest first
        uint64_t LastUse = 0;
    };
    void Drop(TPlace& Place);

    SSL_CTX* Ctx;
    std::map<std::string, TPlace> Places;
    uint64_t Uses = 0;
};
