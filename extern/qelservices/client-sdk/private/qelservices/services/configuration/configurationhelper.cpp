/*
 * Holds the current configuration document and the feature mask, and builds resource URLs and the
 * configuration request. ConfigurationStore shares a read-only document by pointer; install swaps
 * it under the lock, then applies the switches, then raises the ready flag. URLs are completed in
 * two stages: buildResourceUrl fills {env} and {version}, and buildConfigurationRequest fills
 * {applicationId} and adds the headers.
 */
#include "qelservices/services/configuration/configurationhelper.h"

#include "qelservices/core/configs/environment.h"
#include "qelservices/core/helpers/enumnames.h"
#include "qelservices/core/log/log.h"

namespace qelservices {

bool FeatureSwitches::isEnabled(int32_t feature) const {
  // Also keeps the shift below valid, since shifting by a negative count is undefined.
  if (feature < 0 || feature > FeatureSwitch_Everything) return false;
  // Loaded once so that both bits come from the same state even while apply runs on another
  // thread.
  const uint32_t mask = getMask();
  return (mask >> FeatureSwitch_Everything & 1u) && (mask >> feature & 1u);
}

void FeatureSwitches::apply(const ConfigInfo& document) {
  // Starting from the current mask lets a switch that the document does not mention keep its
  // earlier bit.
  uint32_t mask = getMask();
  for (int32_t bit = 0; bit <= FeatureSwitch_Everything; ++bit) {
    const String name(getFeatureSwitchName(bit));
    const auto found = document.m_featuresSwitches.find(name);
    if (found != document.m_featuresSwitches.end()) {
      // With mask 0b1011 and bit 2, true gives 0b1111 and false leaves 0b1011.
      mask = found->second ? mask | (1u << bit) : mask & ~(1u << bit);
      continue;
    }
    // Used for the log line only. FeatureSwitch_Everything is the last bit of the loop, so the
    // lines for lower bits still reflect its earlier value.
    const bool enabled = (mask >> FeatureSwitch_Everything & 1u) && (mask >> bit & 1u);
    logLine(LogLevel_Warning, LogCategory_Configuration, [&](LogStream& s) {
      s << "The switch " << name << " was not found. Leaving to default:" << (enabled ? "enabled" : "disabled");
    });
  }
  // Done after the loop so that neither the document nor the earlier mask can leave this feature
  // on.
  mask &= ~(1u << FeatureSwitch_ContentFiltering);
  // One store publishes the finished mask, so readers do not see a half-applied set of switches.
  m_mask.store(mask, std::memory_order_release);
}

String ConfigurationHelper::buildResourceUrl(const ConfigInfo& document, const String& name, uint32_t environment,
                                             uint32_t version) {
  const auto found = document.m_gatewayResources.find(name);
  if (found == document.m_gatewayResources.end()) {
    logLine(LogLevel_Warning, LogCategory_Configuration, [&](LogStream& s) { s << "Resource not found: " << name; });
    return String();
  }
  const ConfigInfoResource& resource = found->second;
  // readResources filters fetched entries, but a document can also hold entries set by other
  // means, so the scheme is tested again at the point of use.
  if (!isSecureUrl(resource.m_url)) {
    logLine(LogLevel_Error, LogCategory_Configuration,
            [&](LogStream& s) { s << "Resource " << name << " refused: its URL does not use https"; });
    return String();
  }
  String url = resource.m_url.replaceFirst("{env}", getEnvironmentUrlPrefix(environment));
  // The caller's version always ends up in the URL: a resource at 3 requested with 2 logs "higher"
  // and still yields "v2". A resource version of 0 skips the comparison.
  if (resource.m_version != 0 && static_cast<uint32_t>(resource.m_version) != version) {
    // Widening to signed 64 bits keeps a negative version negative. Compared as uint32_t, -1 would
    // be 4294967295 and count as higher than 2.
    const bool higher = static_cast<int64_t>(resource.m_version) > static_cast<int64_t>(version);
    logLine(LogLevel_Warning, LogCategory_Configuration, [&](LogStream& s) {
      s << "The version provided by the ConfigurationService for '" << name
        << (higher ? "' is higher than the version supported by this SDK. Using the SDK version.\n"
                     "Update your QelServices client SDK to take advantage of the new version."
                   : "' is lower than the version supported by this SDK. Using the SDK version.\n"
                     "Contact QelServices to update your ConfigurationService.");
    });
  }
  return url.replaceFirst("{version}", String::format("v%u", version));
}

void addSessionAuthorization(HttpHeader& headers, const SessionInfo* session) {
  // Without a session or ticket the headers stay as they were.
  if (session && !session->m_ticket.isEmpty()) headers.set("Authorization", String("Qel_v1 t=") + session->m_ticket);
}

HttpRequestData buildConfigurationRequest(const String& resourceUrl, const String& applicationId,
                                          const HttpHeader& defaultHeaders, const SessionInfo* session) {
  HttpRequestData request;
  request.m_method = HttpMethod::GET;
  if (!resourceUrl.isEmpty()) request.m_url = URLInfo(resourceUrl.replaceFirst("{applicationId}", applicationId));
  request.m_headers = defaultHeaders;
  addSessionAuthorization(request.m_headers, session);
  return request;
}

ConfigurationStore::ConfigurationStore() : m_document(std::make_shared<const ConfigInfo>()) {}

ConfigurationStore::ConfigurationStore(const ConfigInfo& defaults)
    : m_document(std::make_shared<const ConfigInfo>(defaults)) {}

std::shared_ptr<const ConfigInfo> ConfigurationStore::getDocument() const {
  ScopedLock guard(m_lock);
  // The caller's pointer keeps this document alive after a later install. Take it once when
  // several lookups must agree.
  return m_document;
}

void ConfigurationStore::install(const ConfigInfo& document) {
  // Copied before taking the lock, so readers wait only for the pointer swap.
  auto fresh = std::make_shared<const ConfigInfo>(document);
  {
    ScopedLock guard(m_lock);
    m_document = fresh;
  }
  m_switches.apply(*fresh);
  // Set last, with release order, so that a thread seeing true through an acquire load also sees
  // the new document and mask.
  m_ready.store(true, std::memory_order_release);
}

}  // namespace qelservices
