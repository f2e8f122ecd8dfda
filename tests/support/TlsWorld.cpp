/*
 * Prepares everything the TLS tests connect to, in the constructor. It first writes the trust
 * files and points OpenSSL's environment variables at them, then collects one TlsSite per case and
 * gives the whole list to a single nginx. Last it starts the Python origin and polls for the file
 * that carries its port.
 */
#include "tests/support/TlsWorld.h"

#include <signal.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace ombrel::test {

namespace {

void WriteText(const std::string& Path, const std::string& Text) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out << Text;
}

// The valid starting point: most cases copy it and change one property, so that a refused
// connection has one cause.
CertificateSpec Localhost() {
    CertificateSpec Spec;
    Spec.CommonName = "localhost";
    Spec.DnsNames = {"localhost"};
    Spec.IpAddresses = {"127.0.0.1"};
    return Spec;
}

} // namespace

std::string DateFromNow(long Days) {
    // Time is counted in seconds, so -2 goes back 172,800 of them; gmtime_r then keeps the date
    // independent of the local time zone.
    const std::time_t When = std::time(nullptr) + Days * 86400;
    std::tm T{};
    gmtime_r(&When, &T);
    char Text[16];
    std::strftime(Text, sizeof Text, "%Y-%m-%d", &T);
    return Text;
}

TlsWorld::TlsWorld() {
    // Root alone is trusted. Certificates from Intermediate verify only if the server sends the
    // intermediate too, and those from Other never do.
    WriteText(Dir.Path() + "/trusted.pem", Root.CertificatePem());
    std::filesystem::create_directory(Dir.Path() + "/certs");
    setenv("SSL_CERT_FILE", (Dir.Path() + "/trusted.pem").c_str(), 1);
    setenv("SSL_CERT_DIR", (Dir.Path() + "/certs").c_str(), 1);

    // The leaf must come first in the file, followed by its issuer, which is the order nginx
    // expects.
    auto ByIntermediate = [&](const CertificateSpec& Spec, bool WithChain) {
        std::string Cert, Key;
        Intermediate.Issue(Spec, Cert, Key);
        return TlsSite{"", WithChain ? Cert + Intermediate.CertificatePem() : Cert, Key, ""};
    };
    std::vector<TlsSite> Sites;
    // Site is taken by value, and its Name and Directives are overwritten whatever they held.
    auto Add = [&](const std::string& Name, TlsSite Site, const std::string& Directives = "") {
        Site.Name = Name;
        Site.Directives = Directives;
        Sites.push_back(std::move(Site));
    };
    Add("good", ByIntermediate(Localhost(), true));
    CertificateSpec Expired = Localhost();
    // The window ran from 30 days ago to 2 days ago; the chain itself is intact, so the date alone
    // is wrong.
    Expired.NotBeforeDays = -30;
    Expired.NotAfterDays = -2;
    Add("expired", ByIntermediate(Expired, true));
    CertificateSpec Future = Localhost();
    Future.NotBeforeDays = 3;
    Future.NotAfterDays = 30;
    Add("not yet valid", ByIntermediate(Future, true));
    {
        TlsSite Site;
        TestAuthority::SelfSigned(Localhost(), Site.CertificatePem, Site.KeyPem);
        Add("self-signed", Site);
    }
    {
        TlsSite Site;
        Other.Issue(Localhost(), Site.CertificatePem, Site.KeyPem);
        // Other's root is sent along, so the chain is complete and fails just because its root is
        // not in trusted.pem.
        Site.CertificatePem += Other.CertificatePem();
        Add("unknown authority", Site);
    }
    CertificateSpec Wrong;
    Wrong.CommonName = "other.example";
    Wrong.DnsNames = {"other.example"};
    Add("wrong host", ByIntermediate(Wrong, true));
    Add("missing intermediate", ByIntermediate(Localhost(), false));
    // nginx 1.22 offers TLS 1.3 only when told to.
    Add("TLS 1.3", ByIntermediate(Localhost(), true), "ssl_protocols TLSv1.3;");
    Add("TLS 1.2 only", ByIntermediate(Localhost(), true), "ssl_protocols TLSv1.2;");
    // Resumed by the session's identifier, which the server keeps, instead
    // of a ticket the client keeps.
    Add("TLS 1.2 by session identifier", ByIntermediate(Localhost(), true),
        "ssl_protocols TLSv1.2; ssl_session_tickets off; ssl_session_cache builtin:64;");
    CertificateSpec NoIp = Localhost();
    NoIp.IpAddresses.clear();
    Add("no IP entry", ByIntermediate(NoIp, true));
    Add("no IP entry, TLS 1.3", ByIntermediate(NoIp, true), "ssl_protocols TLSv1.3;");
    // OpenSSL 3 refuses TLS 1.0 and 1.1 above security level 0, so the ciphers lower it for this
    // site.
    Add("old versions only", ByIntermediate(Localhost(), true),
        "ssl_protocols TLSv1 TLSv1.1; ssl_ciphers DEFAULT@SECLEVEL=0;");
    {
        // Over OpenSSL's limit of 100 KiB for the chain a server sends.
        CertificateSpec Big = Localhost();
        // One padded leaf carries 61,440 extra bytes, below the limit of 102,400. Sending it twice
        // makes at least 122,880, which exceeds it.
        Big.Padding = 60 * 1024;
        TlsSite Site = ByIntermediate(Big, false);
        Site.CertificatePem += Site.CertificatePem;
        Site.CertificatePem += Intermediate.CertificatePem();
        Add("huge chain", Site);
    }
    Nginx = std::make_unique<TlsNginxServer>(Sites);
    // A TLS record holds at most 16,384 bytes, so this file needs at least 19 of them.
    Nginx->WriteFile("blob.bin", std::string(300000, 'z'));

    // The scripted TLS origin.
    std::string Cert, Key;
    Intermediate.Issue(Localhost(), Cert, Key);
    WriteText(Dir.Path() + "/origin.crt", Cert + Intermediate.CertificatePem());
    WriteText(Dir.Path() + "/origin.key", Key);
    const std::string PortFile = Dir.Path() + "/origin.port";
    Origin = std::make_unique<PeerProcess>();
    Origin->Start({"/usr/bin/python3", OMBREL_TLS_SERVER, Dir.Path() + "/origin.crt",
                   Dir.Path() + "/origin.key", PortFile},
                  Dir.Path() + "/origin.out");
    // A steady clock keeps the limit unaffected by changes to the system time.
    const auto Limit = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(PortFile)) {
        // An origin that has exited ends the wait at once instead of using up the ten seconds.
        if (!Origin->Running() || std::chrono::steady_clock::now() > Limit)
            throw std::runtime_error("the TLS origin did not start");
        std::this_thread::sleep_for(5ms);
    }
    std::ifstream In(PortFile);
    int P = 0;
    In >> P;
    OriginPort = static_cast<uint16_t>(P);
}

TlsWorld::~TlsWorld() {
    // Origin is set whenever this runs, since a constructor that throws never leads here. The
    // members follow in reverse order, so Dir and its files outlast the nginx object.
    Origin->Stop(SIGTERM, 2000);
}

} // namespace ombrel::test
