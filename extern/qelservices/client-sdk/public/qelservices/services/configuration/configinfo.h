#pragma once
// The application's configuration as the services hand it out after a
// login: gateway resource templates from which service URLs are built,
// feature switches, platform settings and the launcher's service URLs.
// Names are matched without regard to letter case. Only https templates
// are taken: a document cannot send the client's tickets over plain http.
#include <cstdint>
#include <map>

#include "qelservices/core/JSON/json.h"
#include "qelservices/core/errors/errordetails.h"
#include "qelservices/core/http/httpheader.h"
#include "qelservices/core/types/string.h"

namespace qelservices {

template <class T>
using TextMap = std::map<String, T, NoCaseLess, ContainerAllocator<std::pair<const String, T>>>;

struct ConfigInfoResource {
  String m_name;
  String m_url;
  int32_t m_version = 0;

  // True when the element has a string "name" and "url" and a numeric
  // "version"; an Error line lists what is missing.
  bool read(const Json& element);
};

struct GatewayResourceKey {
  static constexpr const char* users = "users";
  static constexpr const char* applications = "applications";
  static constexpr const char* policies = "policies";
  static constexpr const char* sessions = "sessions";
};

class ConfigInfo {
 public:
  static constexpr int32_t kDefaultTicketTTL = 10800000;

  // Every map empty but the gateway resources, which hold the built-in
  // entries for the services' host (the production host by default).
  ConfigInfo();
  explicit ConfigInfo(const String& servicesHost);

  // True when the root is an object with exactly one member; its
  // "configuration" sections are then merged in.
  bool read(const Json& root);

  TextMap<String> m_platformConfigs;
  TextMap<ConfigInfoResource> m_resources;
  TextMap<String> m_legacyUrls;
  TextMap<TextMap<String>> m_sandboxes;
  TextMap<String> m_corvixServices;
  TextMap<String> m_punchConfig;
  TextMap<ConfigInfoResource> m_gatewayResources;
  int32_t m_timeoutSec = 0;
  int32_t m_keepAliveTimeoutMin = 0;
  int32_t m_ticketTTL = kDefaultTicketTTL;
  TextMap<bool> m_featuresSwitches;
};

// True when the URL (or template) uses https.
bool isSecureUrl(const String& url);

// Reads a configuration answer body into a document that holds the
// defaults: error 0 when accepted, 7 "Unexpected JSON object" (Warning
// line) when not, the document then left as it was.
ErrorDetails readConfigurationAnswer(const String& body, ConfigInfo& document);

}  // namespace qelservices
