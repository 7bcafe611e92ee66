/*
 * Owns the process-wide services that the SDK runs on, such as the log, server clock, scheduler,
 * HTTP engine and facade list, behind one reference-counted instance. createOrReference builds it
 * on the first call and adds a reference on each call, and releaseInstance drops them and deletes
 * it with the last one. The order inside initialize and the destructor matters, because later
 * services use earlier ones: logging comes up before the threads start and goes down after they
 * have ended. Other code reaches the services through getInstance and the getters.
 */
#include "qelservices/core/instances/instancesmanager.h"

#include <openssl/ssl.h>

#include "qelservices/core/chrono/clockserver.h"
#include "qelservices/core/configs/environment.h"
#include "qelservices/core/configs/localecode.h"
#include "qelservices/core/helpers/check.h"
#include "qelservices/core/helpers/liveclient.h"
#include "qelservices/core/helpers/opensslhelper.h"
#include "qelservices/core/http/httpengine.h"
#include "qelservices/core/instances/facade.h"
#include "qelservices/core/log/log.h"
#include "qelservices/core/platformNotifications/platformnotificationdispatcher.h"
#include "qelservices/core/tasks/scheduler.h"
#include "qelservices/services/http/httpclient.h"
#include "qelservices/services/event/eventgameinstance.h"

namespace qelservices {

namespace {
constexpr const char* kCallOrderMessage = "This method must be called AFTER QS_INITIALIZE_SDK and before uninitialize";

// A host name with an optional port, nothing that could change the rest
// of the URL (no path, user, query or fragment).
bool isPlainHost(const String& host) {
  if (host.isEmpty()) return false;
  for (const char c : host.view()) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '-' || c == ':';
    if (!allowed) return false;
  }
  return true;
}

String chooseServicesHost(const String& host) {
  // An empty host simply selects the default, while a rejected one gets the same default with an
  // error line. "host:8080" passes and "host/path" does not.
  if (host.isEmpty()) return String(kServicesHostName);
  if (isPlainHost(host)) return host;
  logLine(LogLevel_Error, LogCategory_Core, [&](LogStream& s) {
    s << "The services host '" << host << "' is not a host name. Using " << kServicesHostName;
  });
  return String(kServicesHostName);
}

}  // namespace

std::atomic<InstancesManager*> InstancesManager::s_instance{nullptr};

InstancesManager::InstancesManager(const GameConfig& gameConfig, const SystemConfig& systemConfig)
    : m_environment(gameConfig.m_environment),
      m_threadConfig(systemConfig.m_threadConfig),
      m_httpConfig(systemConfig.m_httpProxySettings),
      m_caBundlePath(systemConfig.m_caBundlePath),
      m_servicesHost(systemConfig.m_servicesHost),
      m_log(new EventLog(systemConfig.m_channelLog)),
      m_applicationId(gameConfig.m_applicationId),
      m_applicationBuildId(gameConfig.m_applicationBuildId),
      m_gameStartText(gameConfig.m_gameStartText),
      m_gameStartJson(gameConfig.m_gameStartJson),
      m_localeLock("InstancesManager::m_localeLock") {}

void InstancesManager::initialize() {
  // OpenSSL's locks before any thread can use it.
  m_openSSLLocksHelper = OpenSSLLocksHelper::create();
  m_serverClock = new ClockServer;
  // The log and the clock are live before the first thread starts, so the
  // threads' lines and checks reach the client's log.
  liveclient::attach(m_log, m_serverClock);
  // Done after the log is attached, because a rejected host is reported there.
  m_servicesHost = chooseServicesHost(m_servicesHost);
  m_eventGameInstance = new EventGameInstance(m_applicationBuildId, m_gameStartText, Json(m_gameStartJson));
  m_scheduler = new Scheduler(m_threadConfig);
  liveclient::attachScheduler(m_scheduler);
  m_httpEngine = new HttpEngine(m_threadConfig);
  SmartPointer<HttpEngineConfig> httpEngineConfig = HttpEngineConfig::fromSettings(m_httpConfig);
  if (httpEngineConfig) httpEngineConfig->m_caBundlePath = m_caBundlePath;
  verify(m_httpEngine->initialize(httpEngineConfig),
         "m_httpEngine->initialize(m_httpConfig) == true");
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr);
  setLocaleCode(getPlatformLocaleCode());
  // Facade constructors look this up and register in it, so none can succeed before this point.
  m_facadesManager = new FacadesManager;
  m_notificationDispatcher = new PlatformNotificationDispatcher;
}

InstancesManager::~InstancesManager() {
  delete m_eventGameInstance;
  m_eventGameInstance = nullptr;
  // Facades first: their clients cancel the work they still hold.
  delete m_facadesManager;
  // Cleared so that a getter called later in the teardown reports the missing object instead of
  // handing out a deleted one.
  m_facadesManager = nullptr;
  delete m_notificationDispatcher;
  m_notificationDispatcher = nullptr;
  // The scheduler goes before the HTTP engine: once its worker is joined no
  // job can create a request on an engine that is shutting down.
  liveclient::attachScheduler(nullptr);
  delete m_scheduler;
  m_scheduler = nullptr;
  // The engine is shut down and then checked for leftover requests before it is deleted. By now
  // the facades' clients and the scheduler's jobs, which could have started more, are gone.
  m_httpEngine->shutdown();
  verify(m_httpEngine->getRequestCount() == 0, "m_httpEngine->getNumberOfRequests() == 0");
  delete m_httpEngine;
  m_httpEngine = nullptr;
  // Destroyed after the engine, as it was created before it in initialize.
  OpenSSLLocksHelper::destroy(m_openSSLLocksHelper);
  m_openSSLLocksHelper = nullptr;
  // liveclient was given the log and the clock, so it lets go of them before they are deleted.
  liveclient::detach();
  delete m_serverClock;
  m_serverClock = nullptr;
  delete m_log;
  m_log = nullptr;
}

void InstancesManager::createOrReference(const GameConfig& gameConfig, const SystemConfig& systemConfig) {
  InstancesManager* manager = s_instance.load(std::memory_order_acquire);
  if (manager == nullptr) {
    manager = new InstancesManager(gameConfig, systemConfig);
    // Published before initialize, so code running inside it can already use getInstance.
    s_instance.store(manager, std::memory_order_release);
    manager->initialize();
  }
  logLine(LogLevel_Always, LogCategory_Core, [&](LogStream& s) {
    s << "QelServices SDK version: " << kVersion[0] << '.' << kVersion[1] << '.' << kVersion[2] << '.' << kVersion[3]
      << ", Application Id: " << gameConfig.m_applicationId.view()
      << ", Target Environment: " << getEnvironmentName(static_cast<uint32_t>(manager->m_environment)).view()
      << ", ApplicationBuildId: "
      << (gameConfig.m_applicationBuildId.isEmpty() ? std::string_view("Empty") : gameConfig.m_applicationBuildId.view());
  });
  // Only the configuration of the call that creates the manager takes effect. A later call with
  // another environment is reported here but still takes a reference.
  check(gameConfig.m_environment == manager->m_environment, "gameConfig.m_environment == s_instance->m_environment",
        "Target environment shall be the same");
  manager->m_refCount.fetch_add(1, std::memory_order_acq_rel);
}

// Drops one reference, and returns 1 only while jobs remain in the scheduler at the last one, so
// that the caller calls again. After two createOrReference calls the first release returns 0 with
// the count at 1. The second cancels the jobs and, if the scheduler is not empty yet, returns 1
// with the count unchanged. A later call that finds it empty deletes the manager and returns 0.
uint32_t InstancesManager::releaseInstance() {
  InstancesManager* manager = s_instance.load(std::memory_order_acquire);
  if (manager == nullptr) return 0;
  const int32_t count = manager->m_refCount.load(std::memory_order_acquire);
  if (count > 1) {
    manager->m_refCount.fetch_sub(1, std::memory_order_acq_rel);
  } else if (count == 1) {
    // m_cancelling keeps repeated calls from canceling the jobs again.
    if (!manager->m_cancelling) {
      logText(LogLevel_Debug, LogCategory_Core, "releaseInstance canceling jobs");
      manager->m_cancelling = true;
      manager->m_scheduler->cancelAllJobs();
    }
    if (!manager->m_scheduler->isEmpty()) {
      logText(LogLevel_Debug, LogCategory_Core, "releaseInstance false");
      return 1;
    }
    logText(LogLevel_Debug, LogCategory_Core, "releaseInstance deleting scheduler");
    manager->m_refCount.fetch_sub(1, std::memory_order_acq_rel);
    delete manager;
    // Cleared only after the delete, because code run by the destructor may still call
    // getInstance.
    s_instance.store(nullptr, std::memory_order_release);
    return 0;
  }
  logText(LogLevel_Debug, LogCategory_Core, "releaseInstance true");
  return 0;
}

InstancesManager* InstancesManager::getInstance() {
  InstancesManager* manager = s_instance.load(std::memory_order_acquire);
  // The check reports a missing instance but null is still returned, so callers test the result.
  check(manager != nullptr, "s_instance != NULL", kCallOrderMessage);
  return manager;
}

FacadesManager* InstancesManager::getFacadesManager() const {
  check(m_facadesManager != nullptr, "m_facadesManager != NULL", kCallOrderMessage);
  return m_facadesManager;
}

Scheduler* InstancesManager::getScheduler() const {
  check(m_scheduler != nullptr, "m_scheduler != NULL", kCallOrderMessage);
  return m_scheduler;
}

ClockServer* InstancesManager::getServerClock() const {
  check(m_serverClock != nullptr, "m_serverClock != NULL", kCallOrderMessage);
  return m_serverClock;
}

HttpEngine* InstancesManager::getHttpEngine() const {
  verify(m_httpEngine != nullptr, "m_httpEngine != 0");
  return m_httpEngine;
}

OpenSSLLocksHelper* InstancesManager::getOpenSSLLocksHelper() const {
  check(m_openSSLLocksHelper != nullptr, "m_openSSLLocksHelper != NULL",
        "unexpected state of InstancesManager::m_openSSLLocksHelper");
  return m_openSSLLocksHelper;
}

String InstancesManager::getApplicationId() const { return m_applicationId; }
String InstancesManager::getApplicationBuildId() const { return m_applicationBuildId; }

String InstancesManager::getLocaleCode() const {
  // The copy is made under the lock, since setLocaleCode can replace the string from another
  // thread.
  ScopedLock guard(m_localeLock);
  return m_localeCode;
}

void InstancesManager::setLocaleCode(const String& code) {
  ScopedLock guard(m_localeLock);
  m_localeCode = code;
}

}  // namespace qelservices
