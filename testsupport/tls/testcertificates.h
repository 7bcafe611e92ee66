#pragma once
// Certificates for TLS tests, made fresh in memory on every run: nothing
// here is stored in the tree. All keys are EC P-256. The set holds a test
// CA with a leaf for "localhost" and 127.0.0.1, a leaf of a second CA
// (unknown to whoever trusts only the first), an expired leaf and a leaf
// for another name, all as PEM text.
#include <string>

namespace testsupport {

struct TlsIdentity {
  std::string m_certificatePem;
  std::string m_keyPem;
};

struct TestCertificates {
  // The trusted test CA ("Tarsk Test CA") and its certificate.
  std::string m_caPem;
  // Leaf "localhost" (DNS localhost, IP 127.0.0.1) issued by the test CA.
  TlsIdentity m_leaf;
  // The same names, issued by a second CA ("Tarsk Other CA").
  TlsIdentity m_otherCaLeaf;
  std::string m_otherCaPem;
  // The test CA's leaf for the right names, expired a day ago.
  TlsIdentity m_expiredLeaf;
  // The test CA's leaf for "other.example" only.
  TlsIdentity m_wrongNameLeaf;

  // Empty certificate texts when libcrypto failed.
  static TestCertificates make();
  bool isValid() const { return !m_caPem.empty() && !m_leaf.m_certificatePem.empty(); }
};

}  // namespace testsupport
