/*
 * Builds X.509 certificates in memory with OpenSSL and hands them out as PEM text. Both
 * constructors, Issue and SelfSigned make a new P-256 key and pass it to MakeCertificate, where
 * the issuer and signing key given decide who vouches for the result. An authority keeps its key
 * and certificate in Parts, because Issue and child authorities sign with them later. A leaf's key
 * and certificate are freed once written as PEM, so its caller holds text alone.
 */
#include "tests/support/TestAuthority.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace ombrel::test {

namespace {

[[noreturn]] void Fail(const char* What) {
    throw std::runtime_error(std::string("test certificate: ") + What);
}

EVP_PKEY* NewKey() {
    EVP_PKEY* Key = EVP_EC_gen("P-256");
    if (!Key) Fail("no key");
    return Key;
}

// Data points into the BIO's own buffer, which has no terminating null: the text is copied by
// length, and before BIO_free.
std::string Pem(X509* Cert) {
    BIO* B = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(B, Cert);
    char* Data = nullptr;
    const long N = BIO_get_mem_data(B, &Data);
    std::string Text(Data, static_cast<std::size_t>(N));
    BIO_free(B);
    return Text;
}

// With no cipher and no passphrase the key is written unencrypted, so a server can load it without
// a prompt.
std::string Pem(EVP_PKEY* Key) {
    BIO* B = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(B, Key, nullptr, nullptr, 0, nullptr, nullptr);
    char* Data = nullptr;
    const long N = BIO_get_mem_data(B, &Data);
    std::string Text(Data, static_cast<std::size_t>(N));
    BIO_free(B);
    return Text;
}

// Value uses OpenSSL's configuration syntax. The context supplies both certificates because "hash"
// is computed from Cert's public key and "keyid" is read from Issuer, so Cert must have its key
// before this is called.
void AddExtension(X509* Cert, X509* Issuer, int Nid, const std::string& Value) {
    X509V3_CTX Ctx;
    X509V3_set_ctx_nodb(&Ctx);
    X509V3_set_ctx(&Ctx, Issuer, Cert, nullptr, nullptr, 0);
    X509_EXTENSION* Ext = X509V3_EXT_conf_nid(nullptr, &Ctx, Nid, Value.c_str());
    if (!Ext) Fail("bad extension");
    // X509_add_ext appends (-1) a copy, so Ext still has to be freed here.
    X509_add_ext(Cert, Ext, -1);
    X509_EXTENSION_free(Ext);
}

// A certificate for Key named Name, signed by SignKey as Issuer (nullptr:
// itself).
X509* MakeCertificate(EVP_PKEY* Key, const CertificateSpec& Spec, bool IsAuthority, X509* Issuer,
                      EVP_PKEY* SignKey) {
    X509* Cert = X509_new();
    // The version field counts from zero: 2 means version 3, the one that allows extensions.
    X509_set_version(Cert, 2);
    unsigned char Serial[16];
    RAND_bytes(Serial, sizeof Serial);
    // With the top bit clear the serial fits 16 bytes in DER; otherwise a leading zero byte would
    // be added.
    Serial[0] &= 0x7f;
    BIGNUM* Bn = BN_bin2bn(Serial, sizeof Serial, nullptr);
    BN_to_ASN1_INTEGER(Bn, X509_get_serialNumber(Cert));
    BN_free(Bn);
    // Offsets count from the current time, negative ones into the past: -1 and 30 give a
    // certificate valid from yesterday until 30 days ahead.
    X509_time_adj_ex(X509_getm_notBefore(Cert), static_cast<int>(Spec.NotBeforeDays), 0, nullptr);
    X509_time_adj_ex(X509_getm_notAfter(Cert), static_cast<int>(Spec.NotAfterDays), 0, nullptr);
    X509_set_pubkey(Cert, Key);
    X509_NAME* Name = X509_get_subject_name(Cert);
    X509_NAME_add_entry_by_txt(Name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Corvane Tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(Name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(Spec.CommonName.c_str()), -1,
                               -1, 0);
    // For a self-signed certificate the issuer name is copied from its own subject, so the subject
    // must be complete by now.
    X509* IssuerCert = Issuer ? Issuer : Cert;
    X509_set_issuer_name(Cert, X509_get_subject_name(IssuerCert));
    if (IsAuthority) {
        AddExtension(Cert, IssuerCert, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(Cert, IssuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(Cert, IssuerCert, NID_basic_constraints, "CA:FALSE");
        AddExtension(Cert, IssuerCert, NID_ext_key_usage, "serverAuth");
    }
    AddExtension(Cert, IssuerCert, NID_subject_key_identifier, "hash");
    // The key identifier comes from the issuer's subject key identifier, which the line above
    // gives each authority made here.
    if (Issuer) AddExtension(Cert, IssuerCert, NID_authority_key_identifier, "keyid:always");
    std::string Names;
    for (const std::string& Dns : Spec.DnsNames)
        Names += (Names.empty() ? "DNS:" : ",DNS:") + Dns;
    for (const std::string& Ip : Spec.IpAddresses)
        Names += (Names.empty() ? "IP:" : ",IP:") + Ip;
    if (!Names.empty()) AddExtension(Cert, IssuerCert, NID_subject_alt_name, Names);
    if (Spec.Padding > 0)
        AddExtension(Cert, IssuerCert, NID_netscape_comment, std::string(Spec.Padding, 'x'));
    // Signing comes last, since the signature covers every field and extension set above. Issuer
    // and SignKey must be given together or both left null, or the issuer name and the signature
    // would disagree.
    if (X509_sign(Cert, SignKey ? SignKey : Key, EVP_sha256()) == 0) Fail("cannot sign");
    return Cert;
}

} // namespace

struct TestAuthority::Parts {
    EVP_PKEY* Key = nullptr;
    X509* Cert = nullptr;
    // Both functions accept null, so a constructor that throws before Cert is set still releases
    // its key.
    ~Parts() {
        X509_free(Cert);
        EVP_PKEY_free(Key);
    }
};

TestAuthority::TestAuthority(const std::string& CommonName) : P(std::make_unique<Parts>()) {
    P->Key = NewKey();
    CertificateSpec Spec;
    Spec.CommonName = CommonName;
    Spec.NotAfterDays = 365;
    P->Cert = MakeCertificate(P->Key, Spec, true, nullptr, nullptr);
}

TestAuthority::TestAuthority(const std::string& CommonName, const TestAuthority& Parent)
    : P(std::make_unique<Parts>()) {
    P->Key = NewKey();
    CertificateSpec Spec;
    Spec.CommonName = CommonName;
    Spec.NotAfterDays = 365;
    P->Cert = MakeCertificate(P->Key, Spec, true, Parent.P->Cert, Parent.P->Key);
}

// Defined here because unique_ptr needs the complete Parts to delete it.
TestAuthority::~TestAuthority() = default;

std::string TestAuthority::CertificatePem() const {
    return Pem(P->Cert);
}

std::string TestAuthority::KeyPem() const {
    return Pem(P->Key);
}

std::string TestAuthority::HashedFileName() const {
    char Name[16];
    // The hash is padded to eight hex digits, so 0x1a2b3c gives "001a2b3c.0".
    std::snprintf(Name, sizeof Name, "%08lx.0", X509_subject_name_hash(P->Cert));
    return Name;
}

// CertPem receives the leaf alone; a caller that wants a chain appends the authority's certificate
// itself.
void TestAuthority::Issue(const CertificateSpec& Spec, std::string& CertPem,
                          std::string& KeyPem) const {
    EVP_PKEY* Key = NewKey();
    X509* Cert = MakeCertificate(Key, Spec, false, P->Cert, P->Key);
    CertPem = Pem(Cert);
    KeyPem = Pem(Key);
    X509_free(Cert);
    EVP_PKEY_free(Key);
}

void TestAuthority::SelfSigned(const CertificateSpec& Spec, std::string& CertPem,
                               std::string& KeyPem) {
    EVP_PKEY* Key = NewKey();
    X509* Cert = MakeCertificate(Key, Spec, false, nullptr, nullptr);
    CertPem = Pem(Cert);
    KeyPem = Pem(Key);
    X509_free(Cert);
    EVP_PKEY_free(Key);
}

} // namespace ombrel::test
