#pragma once
// Certificates made at test time: an authority, certificates it (or an
// intermediate, or nobody) issues with chosen names and validity, written as
// PEM files, so that TLS tests trust exactly what they make through
// SSL_CERT_FILE.
#include <memory>
#include <string>
#include <vector>

namespace ombrel::test {

struct CertificateSpec {
    std::string CommonName;
    std::vector<std::string> DnsNames;
    std::vector<std::string> IpAddresses;
    // Validity as offsets from now, in days.
    long NotBeforeDays = -1;
    long NotAfterDays = 30;
    // Bytes of an extra, meaningless extension (a way to make a big chain).
    std::size_t Padding = 0;
};

class TestCertificate;

// A key and a certificate; an authority can issue others.
class TestAuthority {
public:
    // A self-signed authority named CommonName.
    explicit TestAuthority(const std::string& CommonName);
    // An intermediate authority issued by Parent.
    TestAuthority(const std::string& CommonName, const TestAuthority& Parent);
    ~TestAuthority();
    TestAuthority(const TestAuthority&) = delete;
    TestAuthority& operator=(const TestAuthority&) = delete;

    std::string CertificatePem() const;
    std::string KeyPem() const;
    // The name OpenSSL looks for this authority's certificate under in a
    // certificate folder (SSL_CERT_DIR): its subject's hash, then ".0".
    std::string HashedFileName() const;
    // A server certificate for Spec, signed by this authority (Self: by its
    // own key, issuer and subject the same).
    void Issue(const CertificateSpec& Spec, std::string& CertPem, std::string& KeyPem) const;
    static void SelfSigned(const CertificateSpec& Spec, std::string& CertPem, std::string& KeyPem);

    struct Parts;

private:
    std::unique_ptr<Parts> P;
};

} // namespace ombrel::test
