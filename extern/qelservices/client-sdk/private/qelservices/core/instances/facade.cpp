/*
 * Gives an application one object that creates service clients on first use, and keeps a list of
 * such objects so that they can be shut down together. A Facade registers with the FacadesManager
 * when constructed, so the InstancesManager must exist first. getClient then fills one atomic slot
 * per client under a lock, and many clients receive the facade itself to reach the others.
 * Teardown starts either in the facade's destructor, which unregisters and releases the clients,
 * or in the manager's destructor, which invalidates the facades still listed and leaves the
 * objects to their owners.
 */
#include "qelservices/core/instances/facade.h"

#include <algorithm>

#include "qelservices/core/helpers/check.h"
#include "qelservices/core/instances/instancesmanager.h"
#include "qelservices/core/log/log.h"
#include "qelservices/core/http/httpheader.h"
#include "qelservices/services/authentication/authenticationclient.h"
#include "qelservices/services/configuration/configurationclient.h"
#include "qelservices/services/corvixWin/corvixwinclient.h"
#include "qelservices/services/friend/friendclient.h"
#include "qelservices/services/user/userclient.h"
#include "qelservices/services/event/eventfacadeclient.h"
#include "qelservices/services/event/eventgameinstance.h"
#include "qelservices/services/http/httpclient.h"
#include "qelservices/services/profile/profileclient.h"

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
  // Set only once the manager has accepted the facade. getClient tests m_valid before it touches
  // m_criticalSection, and the destructor unregisters only when m_registered is set.
  m_registered = true;
  m_valid = true;
  m_criticalSection = new CriticalSection("Facade::m_criticalSection");
  m_eventClientCriticalSection = new CriticalSection("Facade::m_eventClientCriticalSection");
}

Facade::~Facade() {
  logText(LogLevel_Debug, LogCategory_Core, "Deleting facade.");
  InstancesManager* manager = InstancesManager::getInstance();
  // A missing manager is reported, yet the clients are still released below.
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

// Creates a client on first use by double-checked locking. The release store pairs with the
// acquire loads, so a thread that sees the pointer also sees the finished object.
template <class T, class Make>
T* Facade::getClient(std::atomic<T*>& slot, Make make) {
  if (!check(m_valid, "m_valid",
             "qelservices::Facade::getClient: The invalidate() method has been called. The facade cannot be used "
             "anymore. Delete it!"))
    return nullptr;
  if (T* client = slot.load(std::memory_order_acquire)) return client;
  ScopedLock guard(*m_criticalSection);
  // Loaded again under the lock: of two threads that both saw null, the second to enter finds the
  // client the first one made.
  T* client = slot.load(std::memory_order_acquire);
  if (client == nullptr) {
    client = make();
    slot.store(client, std::memory_order_release);
  }
  return client;
}

HttpClient* Facade::getHttpClient() {
  return getClient(m_httpClient, [] { return static_cast<HttpClient*>(new HttpClientImpl); });
}

AuthenticationClient* Facade::getAuthenticationClient() {
  return getClient(m_authenticationClient, [this] { return new AuthenticationClient(this); });
}

ConfigurationClient* Facade::getConfigurationClient() {
  InstancesManager* manager = InstancesManager::getInstance();
  if (manager == nullptr) return nullptr;
  // The manager supplies the application id and the host, which are read only when the client is
  // made.
  return getClient(m_configurationClient, [this, manager] {
    return new ConfigurationClient(*this, manager->getApplicationId(), manager->getServicesHost());
  });
}

ConfigurationStore* Facade::getConfigurationStore() { return getConfigurationClient(); }

EventFacadeClient* Facade::getEventClient() {
  InstancesManager* manager = InstancesManager::getInstance();
  // Tested on each call, so without a game instance even an existing event client is not handed
  // out.
  if (manager == nullptr || manager->getEventGameInstance() == nullptr) return nullptr;
  return getClient(m_eventClient, [this, manager] { return new EventFacadeClient(*this, *manager->getEventGameInstance()); });
}

ProfileClient* Facade::getProfileClient() {
  return getClient(m_profileClient, [this] { return new ProfileClient(*this); });
}

UserClient* Facade::getUserClient() {
  return getClient(m_userClient, [this] { return new UserClient(*this); });
}

CorvixWinClient* Facade::getCorvixWinClient() {
  return getClient(m_corvixWinClient, [this] { return new CorvixWinClient(*this); });
}

AsyncResult<NoValue> Facade::deleteSession() {
  AuthenticationClient* authentication = getAuthenticationClient();
  // Null once the facade is invalidated. The caller still gets a result, already completed with an
  // error, so it has no job to wait for.
  if (authentication == nullptr) {
    AsyncResult<NoValue> refused(String("AuthenticationClient::deleteSession"));
    refused.setToComplete(ErrorDetails(AuthenticationClient::kErrorSession, "The facade cannot be used anymore."));
    return refused;
  }
  // Reads the slot directly, since getProfileClient would create a client just to set this flag on
  // it.
  if (ProfileClient* profile = m_profileClient.load(std::memory_order_acquire)) profile->setForceRefresh(true);
  return authentication->deleteSession();
}

HttpHeader Facade::buildRequestHeaders() {
  HttpHeader headers;
  addDefaultHeaders(headers, *this);
  AuthenticationClient* authentication = getAuthenticationClient();
  // Without an authentication client the default headers are returned alone.
  if (authentication == nullptr) return headers;
  const std::optional<SessionInfo> session = authentication->getSessionInfo();
  // The id header is left out for an absent session or an empty id. The authorization step below
  // gets a null pointer when there is no session.
  if (session && !session->m_sessionId.isEmpty()) headers.set("Qel-SessionId", session->m_sessionId);
  addSessionAuthorization(headers, session ? &*session : nullptr);
  return headers;
}

String Facade::getResourceUrl(const String& name, uint32_t version) {
  ConfigurationClient* configuration = getConfigurationClient();
  return configuration != nullptr ? configuration->buildResourceUrl(name, version) : String();
}

String Facade::getPlatformConfig(const String& name) {
  ConfigurationStore* store = getConfigurationStore();
  if (store == nullptr) return String();
  // Holding the shared_ptr keeps the document alive while found points into it.
  const std::shared_ptr<const ConfigInfo> document = store->getDocument();
  const auto found = document->m_platformConfigs.find(name);
  // A missing name and an empty value look the same to the caller.
  return found == document->m_platformConfigs.end() ? String() : found->second;
}

void Facade::releaseClients() {
  // The authentication jobs use every other client: they stop first. Then
  // the clients whose jobs use the session and configuration, the event
  // client (its jobs use the others) and the rest.
  if (AuthenticationClient* authentication = m_authenticationClient.load(std::memory_order_acquire))
    authentication->shutdownJobs();
  // Each slot is left null, so the second run, from the destructor after invalidate, deletes
  // nothing.
  delete m_userClient.exchange(nullptr, std::memory_order_acq_rel);
  delete m_corvixWinClient.exchange(nullptr, std::memory_order_acq_rel);
  delete m_friendClient.exchange(nullptr, std::memory_order_acq_rel);
  delete m_eventClient.exchange(nullptr, std::memory_order_acq_rel);
  delete m_profileClient.exchange(nullptr, std::memory_order_acq_rel);
  delete m_configurationClient.exchange(nullptr, std::memory_order_acq_rel);
  delete m_authenticationClient.exchange(nullptr, std::memory_order_acq_rel);
  delete m_httpClient.exchange(nullptr, std::memory_order_acq_rel);
  // Other threads must be done with the facade by now, since getClient locks this object.
  delete m_criticalSection;
  m_criticalSection = nullptr;
  delete m_eventClientCriticalSection;
  m_eventClientCriticalSection = nullptr;
}

// Ends the use of the facade while the object stays with its owner. From then on getClient reports
// the misuse and returns null.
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
  // Set before the lock is taken, so register and unregister calls that see it return early
  // instead of waiting for m_lock.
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
  // Refusing duplicates keeps one entry per facade, which lets unregisterInstance erase just the
  // first match.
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
    // Counts as success: the whole list is cleared anyway, and the facade destructor would log an
    // error on false.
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
