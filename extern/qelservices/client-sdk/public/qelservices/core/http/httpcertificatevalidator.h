#pragma once
// Certificate pins of the HTTP transport. Every https request verifies
// its peer and host name against the trusted CAs; on top of that, the
// hosts of the certificate table (a setting, see HttpEngineConfig) must
// present a leaf whose common name and issuing CA's common name match the
// host's entry. The table is JSON text: {"Certificates": [{"HostTarget":
// "*example.com", "CN": "*.example.com", "Issuer": "Some CA"}, ...]}.
#include "qelservices/core/http/urlinfo.h"
#include "qelservices/core/types/string.h"

namespace qelservices {

struct HttpCertificatePin {
  String m_commonName;
  String m_issuer;
};

// True when the host is the target or ends with "." and the target; a "*"
// in the target is dropped first. Hosts compare without regard to case.
bool certificateHostMatches(const String& host, const String& hostTarget);
// True when the certificate's name matches the pinned one: the same name,
// or "*." and a domain that the name extends by exactly one label.
bool certificateNameMatches(const String& pinned, const String& presented);

class HttpCertificateValidator {
 public:
  virtual ~HttpCertificateValidator() = default;

  // For an "https" or "wss" URL, looks the host up in the table: the pin
  // of the first matching entry applies ("Enforcing SSL/TLS on request: ").
  void update(const URLInfo& url, const String& table);
  // The first matching entry as unformatted JSON, or "". A table that
  // does not parse fails its check and pins nothing.
  static String getManagedCAInfo(const URLInfo& url, const String& table);

  bool isEnforced() const { return m_isEnforced; }
  const String& getManagedCAInfo() const { return m_managedCAInfo; }
  const HttpCertificatePin& getPin() const { return m_pin; }

 private:
  bool m_isEnforced = false;
  String m_managedCAInfo;
  HttpCertificatePin m_pin;
};

}  // namespace qelservices
