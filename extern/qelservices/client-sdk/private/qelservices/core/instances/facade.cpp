#include "qelservices/core/instances/facade.h"

#include <algorithm>

#include "qelservices/core/helpers/check.h"
#include "qelservices/core/instances/instancesmanager.h"
#include "qelservices/core/log/log.h"
#include "qelservices/services/http/httpclient.h"

namespace qelservices {

Facade::Facade() {
  InstancesManager* manager = InstancesManager::getInstance();
  if (manager == nullptr) return;
  FacadesManager* facades = manager->getFacadesManager();
  if (facades == nullptr || !facades->registerInstance(this)) {
    logLine(LogLevel_Error, LogCategory_Core, [this](LogStream& s) {
      s << "Failed to create facade. Unable to register this facade to the FacadesManager: "
        << static_cast<const void*>(this);
    });
    return;
  }
  logText(LogLevel_Debug, LogCategory_Core, "Facade is created.");
  m_registered = true;
  m_valid = true;
  m_criticalSection = new CriticalSection("Facade::m_criticalSection");
  m_eventClientCriticalSection = new CriticalSection("Facade::m_eventClientCriticalSection");
}

Facade::~Facade() {
  logText(LogLevel_Debug, LogCategory_Core, "Deleting facade.");
  InstancesManager* manager = InstancesManager::getInstance();
  if (manager == nullptr) {
    check(false, "false", "Facade deletion should happen before QelServices::uninitialized is called");
  } else if (m_registered) {
    FacadesManager* facades = manager->getFacadesManager();
    if (facades == nullptr || !facades->unregisterInstance(this)) {
      logLine(LogLevel_Error, LogCategory_Core, [this](LogStream& s) {
        s << "Failed to unregister this facade from the facadesManager: " << static_cast<const void*>(this);
      });
    }
  }
  releaseClients();
}

HttpClient* Facade::getHttpClient() {
  if (!check(m_valid, "m_valid",
             "qelservices::Facade::getClient: The invalidate() method has been called. The facade cannot be used "
             "anymore. Delete it!"))
    return nullptr;
  if (HttpClient* client = m_httpClient.load(std::memory_order_acquire)) return client;
  ScopedLock guard(*m_criticalSection);
  HttpClient* client = m_httpClient.load(std::memory_order_acquire);
  if (client == nullptr) {
    client = new HttpClientImpl;
    m_httpClient.store(client, std::memory_order_release);
  }
  return client;
}

void Facade::releaseClients() {
  delete m_httpClient.exchange(nullptr, std::memory_order_acq_rel);
  delete m_criticalSection;
  m_criticalSection = nullptr;
  delete m_eventClientCriticalSection;
  m_eventClientCriticalSection = nullptr;
}

void Facade::invalidate() {
  logText(LogLevel_Debug, LogCategory_Core, "Invalidating facade.");
  releaseClients();
  m_valid = false;
}

namespace {

void reportDuringDestruction(const char* line) {
  checkFailed("m_isDestructionInProgress == false", "registerInstance should not be called during or after the destruction",
              std::source_location::current());
  logText(LogLevel_Debug, LogCategory_Core, line);
}

}  // namespace

FacadesManager::FacadesManager() = default;

FacadesManager::~FacadesManager() {
  m_isDestructionInProgress = true;
  logText(LogLevel_Debug, LogCategory_Core, "Entering FacadesManager destructor");
  ScopedLock guard(m_lock);
  for (Facade* facade : m_facades) {
    if (!check(facade != nullptr, "*itFacade != NULL", "Facade pointer cannot be NULL.")) continue;
    facade->invalidate();
    // The list goes with this manager: the facade has nothing to leave.
    facade->m_registered = false;
  }
  m_facades.clear();
}

bool FacadesManager::registerInstance(Facade* facade) {
  if (!check(facade != nullptr, "instance != NULL", "Invalid facade pointer. Register fails.")) return false;
  if (m_isDestructionInProgress) {
    reportDuringDestruction("Facade registering not done since the FacadesManager destruction process is already started.");
    return false;
  }
  ScopedLock guard(m_lock);
  if (std::find(m_facades.begin(), m_facades.end(), facade) != m_facades.end()) {
    check(false, "false", "This facade has already been registered.");
    return false;
  }
  m_facades.push_back(facade);
  return true;
}

bool FacadesManager::unregisterInstance(Facade* facade) {
  if (!check(facade != nullptr, "instance != NULL", "Invalid facade pointer. Unregister fails.")) return false;
  if (m_isDestructionInProgress) {
    reportDuringDestruction("Facade unregistering not done since the FacadesManager destruction process is already started.");
    return true;
  }
  ScopedLock guard(m_lock);
  auto found = std::find(m_facades.begin(), m_facades.end(), facade);
  if (found == m_facades.end()) {
    check(false, "false", "This facade has not been registred.");
    return false;
  }
  m_facades.erase(found);
  return true;
}

size_t FacadesManager::getCount() {
  ScopedLock guard(m_lock);
  return m_facades.size();
}

}  // namespace qelservices
