#pragma once
// The one process-wide owner of the services every facade shares: the
// scheduler with its worker thread, the HTTP engine with its thread, the
// OpenSSL lock table, the facades manager, the platform notification
// dispatcher, the server clock and the client's log. Created by the first
// initialisation, counted by each further one, destroyed when the last
// reference goes and the scheduler is idle.
//
// Teardown order: the facades go first, then the scheduler (so no job can
// create a request any more), then the HTTP engine, then OpenSSL's locks.
#include <atomic>
#include <cstdint>

#include "qelservices/core/instances/qelservices.h"
#include "qelservices/core/locks/criticalsection.h"
#include "qelservices/core/memory/rootobject.h"
#include "qelservices/core/memory/smartpointer.h"

namespace qelservices {

class ClockServer;
class EventGameInstance;
class EventLog;
class FacadesManager;
class HttpEngine;
class OpenSSLLocksHelper;
class PlatformNotificationDispatcher;
class Scheduler;

class InstancesManager : public RootObject {
 public:
  static constexpr uint32_t kVersion[4] = {3, 1, 2, 141876};

  // Validated settings: creates the manager on the first call, adds a
  // reference on every call.
  static void createOrReference(const GameConfig& gameConfig, const SystemConfig& systemConfig);
  // 0 when a reference was dropped or none existed; 1 while the last
  // reference waits for the scheduler to become idle.
  static uint32_t releaseInstance();

  // Checked: reports a failed check when no manager exists.
  static InstancesManager* getInstance();
  static InstancesManager* getInstanceNoCheck() { return s_instance.load(std::memory_order_acquire); }

  FacadesManager* getFacadesManager() const;
  Scheduler* getScheduler() const;
  ClockServer* getServerClock() const;
  HttpEngine* getHttpEngine() const;
  OpenSSLLocksHelper* getOpenSSLLocksHelper() const;
  PlatformNotificationDispatcher* getPlatformNotificationDispatcher() const { return m_notificationDispatcher; }
  EventLog* getLog() const { return m_log; }
  // The telemetry state shared by every event queue of the process.
  EventGameInstance* getEventGameInstance() const { return m_eventGameInstance; }

  int32_t getEnvironment() const { return m_environment; }
  const ThreadConfig& getThreadConfig() const { return m_threadConfig; }
  String getApplicationId() const;
  String getApplicationBuildId() const;
  String getLocaleCode() const;
  // The host of the built-in gateway URLs (the production one by default).
  const String& getServicesHost() const { return m_servicesHost; }
  void setLocaleCode(const String& code);
  int32_t getReferenceCount() const { return m_refCount.load(std::memory_order_acquire); }

 private:
  InstancesManager(const GameConfig& gameConfig, const SystemConfig& systemConfig);
  ~InstancesManager();
  InstancesManager(const InstancesManager&) = delete;
  InstancesManager& operator=(const InstancesManager&) = delete;

  void initialize();

  static std::atomic<InstancesManager*> s_instance;

  std::atomic<int32_t> m_refCount{0};
  bool m_cancelling = false;
  int32_t m_environment = 0;
  ThreadConfig m_threadConfig;
  HttpProxySettings m_httpConfig;
  String m_caBundlePath;
  String m_servicesHost;
  EventLog* m_log = nullptr;
  EventGameInstance* m_eventGameInstance = nullptr;
  PlatformNotificationDispatcher* m_notificationDispatcher = nullptr;
  FacadesManager* m_facadesManager = nullptr;
  Scheduler* m_scheduler = nullptr;
  HttpEngine* m_httpEngine = nullptr;
  ClockServer* m_serverClock = nullptr;
  OpenSSLLocksHelper* m_openSSLLocksHelper = nullptr;
  String m_applicationId;
  String m_applicationBuildId;
  String m_gameStartText;
  String m_gameStartJson;
  // Read by request threads while the host may set it.
  mutable CriticalSection m_localeLock;
  String m_localeCode;
};

}  // namespace qelservices
