#pragma once
// Settings of the HTTP engine that its transport reads for every request.
#include <cstdint>

#include "qelservices/core/memory/refcountedobject.h"
#include "qelservices/core/types/string.h"

namespace qelservices {

struct HttpProxySettings {
  String m_host;
  int32_t m_port = 0;
  String m_user;
  String m_password;
};

// "QelServices_SDK_HTTP_Client_3.1.2.141876_PC".
String defaultHttpUserAgent();

class HttpEngineConfig : public RefCountedObject {
 public:
  String m_userAgent = defaultHttpUserAgent();
  uint32_t m_transferBufferSize = 16384;
  HttpProxySettings m_proxySettings;
  // True: the proxy option is left alone (libcurl's own rules apply).
  bool m_ignoreProxySettings = false;
  // Verify the server's certificate and host name on every https request.
  bool m_certificateValidation = true;
  // A response body (other than a stream) larger than this fails the
  // request with 82 instead of growing without bound.
  uint32_t m_maxResponseBodySize = 16u * 1024 * 1024;
  // Redirects followed per request; one more fails the request with 82.
  int32_t m_maxRedirects = 5;

 protected:
  ~HttpEngineConfig() override = default;
};

}  // namespace qelservices
