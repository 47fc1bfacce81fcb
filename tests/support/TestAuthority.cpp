/*
 * Builds a throwaway certificate authority with OpenSSL and lets it sign server certificates. Each
 * certificate goes through the same steps: a fresh key, the basic fields, the extensions, and the
 * signature last, since it covers everything before it. The authority's key and certificate stay
 * in memory for later issues, and only its certificate is written out, whereas an issued server
 * gets both files. Failures caught by check surface as exceptions.
 */
#include "TestAuthority.h"

#include <QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace marlet::test {

namespace {

void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string("test authority: ") + what);
}

struct KeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509 *cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key newKey()
{
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// The value is in OpenSSL's configuration syntax. The context supplies both certificates because
// some values are computed: "hash" from the subject's public key, "keyid" from the issuer's key
// identifier. The public key must therefore be set beforehand.
void addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    X509_add_ext(cert, extension, -1);
    // X509_add_ext stores a copy, so this one is still ours to free.
    X509_EXTENSION_free(extension);
}

// A certificate for `subjectKey` named `commonName`; self-signed when there is no issuer.
Cert newCertificate(EVP_PKEY *subjectKey, const QByteArray &commonName, int fromDays, int toDays,
                    X509 *issuer)
{
    Cert cert(X509_new());
    check(cert != nullptr, "certificate");
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // Clearing the top bit keeps the serial within 16 bytes: a first byte of 0xFF becomes 0x7F.
    // DER integers are signed, so a set top bit would need an extra leading zero byte.
    serial[0] &= 0x7F;
    BIGNUM *number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
    BN_free(number);
    // Offsets are seconds from now: -1 day gives -86400, so the certificate is already valid.
    // Widening to long comes before the multiplication, which would overflow a 32-bit int from
    // 24856 days on.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(fromDays) * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(toDays) * 86400);
    X509_set_pubkey(cert.get(), subjectKey);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(commonName.constData()), -1, -1, 0);
    // A self-signed certificate takes its own subject as issuer, so the subject name has to be
    // filled in first.
    X509 *signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    return cert;
}

void sign(X509 *cert, EVP_PKEY *key)
{
    // X509_sign returns the signature's size, or zero on failure.
    check(X509_sign(cert, key, EVP_sha256()) > 0, "signature");
}

void writePem(const QString &path, const std::function<int(BIO *)> &write)
{
    BIO *bio = BIO_new(BIO_s_mem());
    check(bio != nullptr && write(bio) == 1, "PEM");
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QFile file(path);
    const bool written =
        file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data, size) == size;
    // The data pointer refers to the BIO's own buffer, so the BIO is freed after the write, yet
    // before the check that may throw.
    BIO_free(bio);
    check(written, "writing a PEM file");
}

} // namespace

struct TestAuthority::Keys {
    Key key;
    Cert cert;
};

TestAuthority::TestAuthority(const QString &folder, const QString &stem)
    : folder_(folder), certificateFile_(folder + QLatin1Char('/') + stem + QStringLiteral(".pem")),
      keys_(std::make_unique<Keys>())
{
    keys_->key = newKey();
    keys_->cert = newCertificate(keys_->key.get(), "Marlet test authority " + stem.toUtf8(), -1, 30, nullptr);
    addExtension(keys_->cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(keys_->cert.get(), keys_->cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // Issued certificates copy this identifier into their authority key identifier, so it must
    // exist before issue() is called.
    addExtension(keys_->cert.get(), keys_->cert.get(), NID_subject_key_identifier, "hash");
    sign(keys_->cert.get(), keys_->key.get());
    X509 *cert = keys_->cert.get();
    writePem(certificateFile_, [cert](BIO *bio) { return PEM_write_bio_X509(bio, cert); });
}

// Defined here because the unique_ptr needs the complete Keys type to delete it.
TestAuthority::~TestAuthority() = default;

// Existing files are overwritten, so a stem equal to the authority's own would replace its
// certificate file.
TestAuthority::Issued TestAuthority::issue(const QString &stem, const QByteArray &host, int fromDays,
                                           int toDays) const
{
    const Key key = newKey();
    const Cert cert = newCertificate(key.get(), host, fromDays, toDays, keys_->cert.get());
    const bool isAddress = !host.isEmpty() && host.front() >= '0' && host.front() <= '9';
    const QByteArray altName = (isAddress ? "IP:" : "DNS:") + host;
    addExtension(cert.get(), keys_->cert.get(), NID_subject_alt_name, altName.constData());
    addExtension(cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), keys_->cert.get(), NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), keys_->cert.get(), NID_authority_key_identifier, "keyid");
    sign(cert.get(), keys_->key.get());

    Issued issued;
    issued.certificateFile = folder_ + QLatin1Char('/') + stem + QStringLiteral(".pem");
    issued.keyFile = folder_ + QLatin1Char('/') + stem + QStringLiteral(".key");
    X509 *certificate = cert.get();
    EVP_PKEY *privateKey = key.get();
    writePem(issued.certificateFile,
             [certificate](BIO *bio) { return PEM_write_bio_X509(bio, certificate); });
    writePem(issued.keyFile, [privateKey](BIO *bio) {
        // With no cipher given the key is written unencrypted, so a server can load it without a
        // passphrase.
        return PEM_write_bio_PrivateKey(bio, privateKey, nullptr, nullptr, 0, nullptr, nullptr);
    });
    return issued;
}

} // namespace marlet::test
