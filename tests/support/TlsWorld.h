#pragma once
// The HTTPS tests' world: a test authority with an intermediate and an
// untrusted "Other CA", an nginx with one TLS site per kind of certificate
// (good, expired, not yet valid, self-signed, unknown authority, wrong host,
// missing intermediate, no IP entry, a chain too big) or of server (old TLS
// versions only; TLS 1.3; TLS 1.2 only, resuming by ticket or by session
// identifier; nginx's default, the rest, is TLS 1.2),
// a scripted TLS origin (tests/support/tls-server.py) that echoes each
// request and ends with or without a close notice, and this process's trust
// set to the test authority alone through SSL_CERT_FILE and SSL_CERT_DIR.
#include "tests/support/Peers.h"
#include "tests/support/SuiteWorld.h"
#include "tests/support/TestAuthority.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ombrel::test {

// The date Days from now (UTC) as the certificate messages write it.
std::string DateFromNow(long Days);

struct TlsWorld {
    // Throws std::runtime_error when a peer cannot start.
    TlsWorld();
    ~TlsWorld();
    TlsWorld(const TlsWorld&) = delete;
    TlsWorld& operator=(const TlsWorld&) = delete;

    TempDir Dir;
    TestAuthority Root{"Ombrel Test CA"};
    TestAuthority Intermediate{"Ombrel Test Intermediate", Root};
    TestAuthority Other{"Other CA"};
    std::unique_ptr<TlsNginxServer> Nginx;
    std::unique_ptr<PeerProcess> Origin;
    uint16_t OriginPort = 0;
};

// A fixture Base with one TlsWorld for its whole suite.
template <typename Base> class WithTlsWorld : public WithSuiteWorld<TlsWorld, Base> {};

} // namespace ombrel::test
