/*
 * Provides the default values and the construction of the HTTP engine's configuration, including
 * the user agent and the JSON table that ties host patterns to expected certificate names and
 * issuers.
 */
#include "qelservices/core/http/httpengineconfig.h"

namespace qelservices {

String defaultHttpUserAgent() {
  return String::format("QelServices_SDK_HTTP_Client_%u.%u.%u.%lu_%s", 3u, 1u, 2u, 141876ul, "PC");
}

String defaultCertificateTable() {
  // Adjacent literals join into one JSON text, so the commas between entries must be kept by hand.
  return String(
      "{\"Certificates\":["
      "{\"HostTarget\":\"*services.qelservices.com\",\"CN\":\"*.qelservices.com\",\"Issuer\":\"DigiCertHighAssuranceCA-3\"},"
      "{\"HostTarget\":\"*launcher-ext.qelservices.com\",\"CN\":\"*.qelservices.com\",\"Issuer\":\"DigiCertHighAssuranceCA-3\"},"
      "{\"HostTarget\":\"revoked.certtest.example\",\"CN\":\"revoked.certtest.example\",\"Issuer\":\"CADisigI1CertificationService\"},"
      "{\"HostTarget\":\"expired.certtest.example\",\"CN\":\"expired.certtest.example\",\"Issuer\":\"CADisigI1CertificationService\"}"
      "]}");
}

SmartPointer<HttpEngineConfig> HttpEngineConfig::fromSettings(const HttpProxySettings& settings) {
  SmartPointer<HttpEngineConfig> config(new HttpEngineConfig);
  // An empty pointer is passed on, so callers must test the result.
  if (!config) return config;
  config->m_proxySettings = settings;
  // The flag is held both inside the copied settings and as a field of its own.
  config->m_ignoreProxySettings = settings.m_ignoreProxySettings;
  return config;
}

}  // namespace qelservices
