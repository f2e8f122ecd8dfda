#include "net/MsTLSContext.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

namespace {

// The places (host and port) a context keeps sessions for, and the sessions
// kept per place, at most.
constexpr std::size_t MaxPlaces = 64;
constexpr std::size_t MaxSessionsPerPlace = 4;

// The trust store OpenSSL's default paths name now: the CA file and folder
// (SSL_CERT_FILE and SSL_CERT_DIR, or the built-in ones), and the file as it
// is on disk, so that one rewritten in place is loaded again. The folder is
// read certificate by certificate when one is looked for, so its name is
// enough.
struct TStoreIdentity {
    std::string File;
    std::string Dir;
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    int64_t Modified = 0; // nanoseconds since the epoch
    bool operator==(const TStoreIdentity&) const = default;
};

TStoreIdentity CurrentStore() {
    TStoreIdentity Id;
    const char* File = std::getenv(X509_get_default_cert_file_env());
    const char* Dir = std::getenv(X509_get_default_cert_dir_env());
    Id.File = File ? File : X509_get_default_cert_file();
    Id.Dir = Dir ? Dir : X509_get_default_cert_dir();
    struct stat St {};
    if (stat(Id.File.c_str(), &St) == 0) {
        Id.Device = St.st_dev;
        Id.Inode = St.st_ino;
        Id.Size = St.st_size;
        Id.Modified = static_cast<int64_t>(St.st_mtim.tv_sec) * 1000000000 + St.st_mtim.tv_nsec;
    }
    return Id;
}

struct TShared {
    TStoreIdentity Identity;
    X509_STORE* Store = nullptr;
    // Unverifying, verifying.
    std::shared_ptr<TmsTLSContext> Contexts[2];
};

TShared& Shared() {
    // Never destroyed: OpenSSL cleans up at exit, possibly before static
    // objects would be.
    static TShared* const S = new TShared;
    return *S;
}

[[noreturn]] void Fail(const char* What) {
    ERR_clear_error();
    throw EmsTLSError(std::string("TLS could not be set up: ") + What);
}

} // namespace

std::shared_ptr<TmsTLSContext> TmsTLSContext::For(bool Verify, TNewSession OnNewSession) {
    TShared& S = Shared();
    TStoreIdentity Now = CurrentStore();
    if (!S.Store || !(Now == S.Identity)) {
        X509_STORE* Store = X509_STORE_new();
        if (!Store) Fail("no trust store");
        // As SSL_CTX_set_default_verify_paths does it for one context.
        if (X509_STORE_set_default_paths(Store) != 1) {
            X509_STORE_free(Store);
            Fail("no trust store");
        }
        X509_STORE_free(S.Store);
        S.Store = Store;
        S.Identity = std::move(Now);
        // Connections under way keep their context, its store and its
        // sessions until they end; new ones get new contexts.
        S.Contexts[0].reset();
        S.Contexts[1].reset();
    }
    std::shared_ptr<TmsTLSContext>& Slot = S.Contexts[Verify ? 1 : 0];
    if (!Slot) {
        SSL_CTX* Ctx = SSL_CTX_new(TLS_client_method());
        if (!Ctx) Fail("no context");
        auto Made = std::make_shared<TmsTLSContext>(Ctx);
        SSL_CTX_set_min_proto_version(Ctx, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(Ctx, TLS1_3_VERSION);
        SSL_CTX_set1_cert_store(Ctx, S.Store);
        // The sessions are kept here, by place, not in OpenSSL's cache,
        // which a client cannot look up by host.
        SSL_CTX_set_session_cache_mode(Ctx,
                                       SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(Ctx, OnNewSession);
        Slot = std::move(Made);
    }
    return Slot;
}

void TmsTLSContext::ForgetAllSessions() {
    for (const std::shared_ptr<TmsTLSContext>& Context : Shared().Contexts) {
        if (!Context) continue;
        for (auto& [Key, Place] : Context->Places)
            Context->Drop(Place);
        Context->Places.clear();
    }
}

TmsTLSContext::~TmsTLSContext() {
    for (auto& [Key, Place] : Places)
        Drop(Place);
    SSL_CTX_free(Ctx);
}

void TmsTLSContext::Drop(TPlace& Place) {
    for (const TKept& Kept : Place.Sessions)
        SSL_SESSION_free(Kept.Session);
    Place.Sessions.clear();
}

SSL_SESSION* TmsTLSContext::Take(const std::string& Key, TmsTLSSessionFacts& Facts) {
    const auto Found = Places.find(Key);
    if (Found == Places.end()) return nullptr;
    std::deque<TKept>& Kept = Found->second.Sessions;
    const auto Now = static_cast<long>(std::time(nullptr));
    while (!Kept.empty()) {
        SSL_SESSION* const Session = Kept.front().Session;
        if (SSL_SESSION_get_time(Session) + SSL_SESSION_get_timeout(Session) <= Now ||
            SSL_SESSION_is_resumable(Session) != 1) {
            SSL_SESSION_free(Session);
            Kept.pop_front();
            continue;
        }
        Found->second.LastUse = ++Uses;
        // A TLS 1.3 ticket offered twice would let the two connections be
        // linked (RFC 8446, C.4); the server gives new ones each time.
        if (SSL_SESSION_get_protocol_version(Session) == TLS1_3_VERSION) {
            Facts = std::move(Kept.front().Facts);
            Kept.pop_front();
        } else {
            Facts = Kept.front().Facts;
            SSL_SESSION_up_ref(Session);
        }
        return Session;
    }
    Places.erase(Found);
    return nullptr;
}

void TmsTLSContext::Keep(const std::string& Key, SSL_SESSION* Session,
                         const TmsTLSSessionFacts& Facts) {
    TPlace& Place = Places[Key];
    // A TLS 1.2 session serves every later connection: the newest is enough.
    if (SSL_SESSION_get_protocol_version(Session) != TLS1_3_VERSION) Drop(Place);
    Place.Sessions.push_front({Session, Facts});
    while (Place.Sessions.size() > MaxSessionsPerPlace) {
        SSL_SESSION_free(Place.Sessions.back().Session);
        Place.Sessions.pop_back();
    }
    Place.LastUse = ++Uses;
    if (Places.size() <= MaxPlaces) return;
    auto Oldest = Places.begin();
    for (auto It = Places.begin(); It != Places.end(); ++It)
        if (It->second.LastUse < Oldest->second.LastUse) Oldest = It;
    Drop(Oldest->second);
    Places.erase(Oldest);
}

void TmsTLSContext::Forget(const std::string& Key) {
    const auto Found = Places.find(Key);
    if (Found == Places.end()) return;
    Drop(Found->second);
    Places.erase(Found);
}
