#pragma once
// Settings of the HTTP engine: its thread's pacing, the components'
// time-out and retry values, and what the transport sets on every request.
#include <cstdint>

#include "qelservices/core/memory/refcountedobject.h"
#include "qelservices/core/memory/smartpointer.h"
#include "qelservices/core/types/string.h"

namespace qelservices {

struct HttpProxySettings {
  HttpProxySettings() = default;
  HttpProxySettings(const String& host, int32_t port, const String& user, const String& password)
      : m_host(host), m_port(port), m_user(user), m_password(password) {}

  String m_host;
  int32_t m_port = 0;
  String m_user;
  String m_password;
  // True: the proxy option is left alone (libcurl's own rules apply).
  bool m_ignoreProxySettings = false;
};

// "QelServices_SDK_HTTP_Client_3.1.2.141876_PC".
String defaultHttpUserAgent();
// The hosts whose certificates are pinned, as JSON text: {"Certificates":
// [{"HostTarget": "*host", "CN": "*.domain", "Issuer": "CA name"}...]}.
String defaultCertificateTable();

class HttpEngineConfig : public RefCountedObject {
 public:
  // Every default, with the proxy taken from the settings.
  static SmartPointer<HttpEngineConfig> fromSettings(const HttpProxySettings& settings);

  // Inactivity time-out in steady nanoseconds: a request whose sent and
  // received byte counts stay unchanged this long fails with 84.
  uint64_t m_requestTimeout = 30000000000ull;
  // Retries after a server error (500, 502, 503, 504), a transfer failure
  // or a time-out.
  int32_t m_maxRetryCount = 2;
  // A retry is due at now + base delay + (random below the random delay).
  uint32_t m_retryRandomDelayMs = 500;
  uint64_t m_retryBaseDelayMs = 500;
  // The engine thread's sleep after a pass with requests to process, and
  // when it has none.
  uint32_t m_busySleepMs = 1;
  uint32_t m_idleSleepMs = 20;
  // How long the thread's termination drives active requests before it
  // completes what is left as canceled (steady milliseconds).
  uint32_t m_terminationTimeoutMs = 2000;

  String m_userAgent = defaultHttpUserAgent();
  uint32_t m_transferBufferSize = 16384;
  HttpProxySettings m_proxySettings;
  // True: the proxy option is left alone (libcurl's own rules apply).
  bool m_ignoreProxySettings = false;
  // Verify the server's certificate and host name on every https request,
  // and hold the hosts of the certificate table to their pins.
  bool m_certificateValidation = true;
  // A file of trusted CA certificates (PEM); empty: the system store.
  String m_caBundlePath;
  // See defaultCertificateTable().
  String m_certificateTable = defaultCertificateTable();
  // Time allowed to connect (TCP and TLS), beside the inactivity time-out.
  uint32_t m_connectTimeoutMs = 10000;
  // A response body (other than a stream) larger than this fails the
  // request with 82 instead of growing without bound.
  uint32_t m_maxResponseBodySize = 16u * 1024 * 1024;
  // Redirects followed per request; one more fails the request with 82.
  int32_t m_maxRedirects = 5;

 protected:
  ~HttpEngineConfig() override = default;
};

}  // namespace qelservices
