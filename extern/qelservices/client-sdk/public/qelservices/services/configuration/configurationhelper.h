#pragma once
// What the services take from the configuration: service URLs built from
// the gateway templates, the feature-switch mask, the configuration
// request itself, and the current document, which readers on any thread
// take as a whole copy while a later fetch replaces it.
#include <atomic>
#include <cstdint>
#include <memory>

#include "qelservices/core/http/httprequestcontext.h"
#include "qelservices/core/locks/criticalsection.h"
#include "qelservices/services/authentication/sessioninfo.h"
#include "qelservices/services/configuration/configinfo.h"

namespace qelservices {

enum FeatureSwitchBit : int32_t {
  FeatureSwitch_ApplicationUsed = 0,
  FeatureSwitch_ContentFiltering = 2,
  FeatureSwitch_Event = 5,
  FeatureSwitch_ExtendSession = 6,
  FeatureSwitch_FixAccountIssues = 7,
  FeatureSwitch_Populations = 12,
  FeatureSwitch_SecondaryStore = 15,
  FeatureSwitch_SendPopulationsInPlayerStart = 16,
  FeatureSwitch_CorvixWinActions = 20,
  FeatureSwitch_Users = 22,
  FeatureSwitch_UsersManagement = 23,
  FeatureSwitch_Everything = 25,
};

class FeatureSwitches {
 public:
  // Every switch on but ApplicationUsed and SecondaryStore.
  static constexpr uint32_t kInitialMask = 0xFFFF7FFEu;

  uint32_t getMask() const { return m_mask.load(std::memory_order_acquire); }
  // The feature's bit and Everything are both set.
  bool isEnabled(int32_t feature) const;
  // Writes the document's switches (matched ignoring case) into the mask;
  // a switch the document does not name keeps its state (Warning line);
  // content filtering is always left off.
  void apply(const ConfigInfo& document);

 private:
  std::atomic<uint32_t> m_mask{kInitialMask};
};

class ConfigurationHelper {
 public:
  // The resource's template with "{env}" and "{version}" filled (the
  // caller's version wins, with a Warning when the document differs);
  // empty, with a line, when the resource is absent or not https.
  static String buildResourceUrl(const ConfigInfo& document, const String& name, uint32_t environment,
                                 uint32_t version);
};

// Sets "Authorization: Qel_v1 t=<ticket>" when the session has a ticket.
void addSessionAuthorization(HttpHeader& headers, const SessionInfo* session);

// The GET of the application's configuration from the URL of its
// "applications" resource (version 1) with the application id filled in,
// with the session's authorization. The caller sends nothing when the
// resource URL is empty.
HttpRequestData buildConfigurationRequest(const String& resourceUrl, const String& applicationId,
                                          const HttpHeader& defaultHeaders, const SessionInfo* session);

// The configuration in force: the document (the built-in one until a
// fetched one is installed), its switches and whether a fetched one is in
// place. Installing replaces the whole document under the lock; a reader
// gets its own reference to one complete document.
class ConfigurationStore : public RootObject {
 public:
  ConfigurationStore();
  // Starts from the given defaults (built-in entries for another host).
  explicit ConfigurationStore(const ConfigInfo& defaults);
  std::shared_ptr<const ConfigInfo> getDocument() const;
  // Document, then switches, then the ready flag.
  void install(const ConfigInfo& document);
  bool isReady() const { return m_ready.load(std::memory_order_acquire); }
  const FeatureSwitches& getFeatureSwitches() const { return m_switches; }

 private:
  mutable CriticalSection m_lock{"ConfigurationStore::m_lock"};
  std::shared_ptr<const ConfigInfo> m_document;
  FeatureSwitches m_switches;
  std::atomic<bool> m_ready{false};
};

}  // namespace qelservices
