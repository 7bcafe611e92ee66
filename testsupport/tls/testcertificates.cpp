/*
 * Generates EC keys and X.509 certificates with libcrypto and returns them as PEM text. make
 * creates the keys first, then two self-signed CAs, then the leaves those CAs sign, since a leaf
 * needs its issuer's certificate and key. Smart pointers free the libcrypto objects on return, so
 * only strings leave. Failures travel as null pointers or empty strings, which isValid checks for
 * the main CA and leaf.
 */
#include "testsupport/tls/testcertificates.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace testsupport {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// The pointer is null if generation fails, so callers must test it before use.
KeyPtr makeKey() { return KeyPtr(EVP_EC_gen("P-256"), &EVP_PKEY_free); }

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Some extension values are derived from the certificates in this context, such as the key hash,
  // so the subject's public key must be set before this runs.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores a copy, so the extension is freed here whether or not adding it worked.
  X509_EXTENSION_free(ext);
  return ok;
}

// Issued by issuer (self-signed when issuer is null), valid from
// notBeforeDays to notAfterDays around now.
CertPtr makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, bool isCa,
                        const char* altNames, long serial, long notBeforeDays, long notAfterDays) {
  CertPtr cert(X509_new(), &X509_free);
  if (!cert) return cert;
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Offsets are in seconds from now, so days -30 to -1 give a certificate that ran out yesterday.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBeforeDays * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfterDays * 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // A self-signed certificate is its own issuer, so its subject name must be filled in before it
  // is copied as the issuer name below.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok = true;
  if (isCa) {
    ok &= addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    ok &= addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok &= addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    ok &= addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    // altNames is read only for leaves, so a CA may pass null.
    ok &= addExtension(cert.get(), signer, NID_subject_alt_name, altNames);
  }
  ok &= addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers all the fields set above. If an extension or
  // the signature fails, the result is null rather than a partial certificate.
  if (!ok || X509_sign(cert.get(), issuer ? issuerKey : key, EVP_sha256()) == 0) cert.reset();
  return cert;
}

template <class Write>
std::string toPem(Write write) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return std::string();
  std::string text;
  if (write(bio)) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The data belongs to the BIO, so it must be copied before BIO_free.
    if (size > 0) text.assign(data, static_cast<size_t>(size));
  }
  BIO_free(bio);
  return text;
}

std::string certificatePem(X509* cert) {
  return cert ? toPem([cert](BIO* bio) { return PEM_write_bio_X509(bio, cert) == 1; }) : std::string();
}

std::string keyPem(EVP_PKEY* key) {
  return toPem([key](BIO* bio) {
    // No cipher or passphrase is given, so the key is written unencrypted and a test server can
    // load it without a prompt.
    return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
}

constexpr const char* kLocalNames = "DNS:localhost,IP:127.0.0.1";

}  // namespace

TestCertificates TestCertificates::make() {
  TestCertificates set;
  KeyPtr caKey = makeKey();
  KeyPtr otherCaKey = makeKey();
  KeyPtr leafKey = makeKey();
  if (!caKey || !otherCaKey || !leafKey) return set;
  CertPtr ca = makeCertificate(caKey.get(), "Tarsk Test CA", nullptr, nullptr, true, nullptr, 1, -1, 30);
  CertPtr otherCa = makeCertificate(otherCaKey.get(), "Tarsk Other CA", nullptr, nullptr, true, nullptr, 2, -1, 30);
  if (!ca || !otherCa) return set;
  CertPtr leaf = makeCertificate(leafKey.get(), "localhost", ca.get(), caKey.get(), false, kLocalNames, 10, -1, 30);
  // Same key and names as the leaf above, so only the issuer sets the two apart and a rejection
  // points to trust in the CA.
  CertPtr otherLeaf =
      makeCertificate(leafKey.get(), "localhost", otherCa.get(), otherCaKey.get(), false, kLocalNames, 11, -1, 30);
  CertPtr expired = makeCertificate(leafKey.get(), "localhost", ca.get(), caKey.get(), false, kLocalNames, 12, -30, -1);
  // Both the common name and the alternative name differ from "localhost", while issuer and dates
  // match the good leaf, leaving the name as the one reason to refuse it.
  CertPtr wrongName =
      makeCertificate(leafKey.get(), "other.example", ca.get(), caKey.get(), false, "DNS:other.example", 13, -1, 30);
  const std::string key = keyPem(leafKey.get());
  set.m_caPem = certificatePem(ca.get());
  set.m_otherCaPem = certificatePem(otherCa.get());
  set.m_leaf = {certificatePem(leaf.get()), key};
  set.m_otherCaLeaf = {certificatePem(otherLeaf.get()), key};
  set.m_expiredLeaf = {certificatePem(expired.get()), key};
  set.m_wrongNameLeaf = {certificatePem(wrongName.get()), key};
  // Clearing the CA text makes isValid return false when the key text is missing, a case it
  // doesn't test itself.
  if (set.m_leaf.m_certificatePem.empty() || key.empty()) set.m_caPem.clear();
  return set;
}

}  // namespace testsupport
