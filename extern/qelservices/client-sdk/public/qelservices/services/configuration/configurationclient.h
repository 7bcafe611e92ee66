#pragma once
// The facade's configuration client: fetches the application's
// configuration document from the services and hands out what the
// document in force says. Fetching does not install: the caller (the
// login) installs a fetched document, after which the client is ready.
// Before that the getters still answer, from the built-in defaults, after
// a failed check that tells the caller to wait for the login.
#include <cstdint>

#include "qelservices/core/tasks/asyncresult.h"
#include "qelservices/core/tasks/jobmanager.h"
#include "qelservices/core/tasks/jobsequence.h"
#include "qelservices/services/configuration/configurationhelper.h"
#include "qelservices/services/http/httpclient.h"

namespace qelservices {

class Facade;

class ConfigurationClient : public ConfigurationStore {
 public:
  // The code of a configuration fetch that failed without a mapped code.
  static constexpr int32_t kErrorConfiguration = 1024;

  // The built-in gateway entries name the instance's services host.
  ConfigurationClient(Facade& facade, const String& applicationId, const String& servicesHost);
  ~ConfigurationClient();
  ConfigurationClient(const ConfigurationClient&) = delete;
  ConfigurationClient& operator=(const ConfigurationClient&) = delete;

  // Starts a fetch of the application's configuration; the result's value
  // is the fetched document. Nothing of the client changes.
  AsyncResult<ConfigInfo> requestConfig();

  // The readers of the configuration in force; before a fetched document
  // is installed each one fails its check and answers from the defaults.
  uint32_t getFeatureSwitch();
  // Empty, with a Warning line, when the key is absent.
  String getPlatformConfig(const String& key);
  // Empty, with a Warning line, when the resource is absent or unusable.
  String getResourceUrl(const String& name, uint32_t version);
  // A launcher service's URL; empty, with a Warning line, when absent.
  String getCorvixServicesUrl(const String& name);

  // The URL of a resource usable before any configuration was fetched
  // (users, applications, policies, sessions): no readiness check; another
  // name fails its check and is still looked up.
  String getHardcodedResourceUrl(const String& name, uint32_t version);
  // The URL from the document in force, without any check: for services
  // that run their own checks.
  String buildResourceUrl(const String& name, uint32_t version);

  Facade& getFacade() { return m_facade; }
  const String& getApplicationId() const { return m_applicationId; }

 private:
  // False, after the failed check naming the getter, while not ready.
  bool checkReady(const char* getterName);

  Facade& m_facade;
  String m_applicationId;
  JobManager m_jobManager{2};
};

// Fetches the configuration: a GET of the application's "applications"
// resource with the session's authorization, the answer read into a fresh
// document and checked against the session (platform and space).
class JobRequestConfig : public JobSequence<ConfigInfo> {
 public:
  JobRequestConfig(const AsyncResult<ConfigInfo>& result, ConfigurationClient& client);

 private:
  void requestConfig();
  void processRequest();
  void checkAgainstSession(const ConfigInfo& document, const SessionInfo& session);

  ConfigurationClient& m_client;
  HttpResponseResult m_call;
  uint64_t m_createdUs;
};

}  // namespace qelservices
