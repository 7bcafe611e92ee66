#pragma once
// The host's handle on the online services, and the registry of live
// facades that invalidates every facade left when the client shuts down.
// The host creates facades after initialisation and deletes them before
// the last uninitialise.
#include <atomic>
#include <list>

#include "qelservices/core/locks/criticalsection.h"
#include "qelservices/core/memory/containerallocator.h"
#include "qelservices/core/memory/rootobject.h"

namespace qelservices {

class AuthenticationClient;
class ConfigurationClient;
class CorvixWinClient;
class FriendClient;
class UserClient;
struct NoValue;
template <class T>
class AsyncResult;
class ConfigurationStore;
class EventFacadeClient;
class HttpClient;
class HttpHeader;
class ProfileClient;

class Facade : public RootObject {
 public:
  // Registers with the facades manager; without an initialised client (or
  // when registration is refused) the facade stays invalid.
  Facade();
  ~Facade();
  Facade(const Facade&) = delete;
  Facade& operator=(const Facade&) = delete;

  bool isValid() const { return m_valid; }
  // The facade's one HTTP client, created on first use (from any thread);
  // null after a failed check on an invalid facade.
  HttpClient* getHttpClient();
  // The facade's service clients, each created on first use in the same
  // way; null on an invalid facade.
  AuthenticationClient* getAuthenticationClient();
  ConfigurationClient* getConfigurationClient();
  // The configuration client's document, switches and ready flag.
  ConfigurationStore* getConfigurationStore();
  EventFacadeClient* getEventClient();
  ProfileClient* getProfileClient();
  UserClient* getUserClient();
  CorvixWinClient* getCorvixWinClient();

  // The logout: the next populations request asks again, and the
  // authentication client deletes the session. Null handle semantics as
  // the other calls: an invalid facade gives a failed result.
  AsyncResult<NoValue> deleteSession();

  // The headers of a service request: the default ones, and the session
  // id and Authorization while a session with a ticket exists.
  HttpHeader buildRequestHeaders();
  // The resource's URL from the configuration in force, with "{env}" and
  // "{version}" filled; empty (with a line) when it cannot be used.
  String getResourceUrl(const String& name, uint32_t version);
  // A platform value of the configuration in force ("spaceId"...).
  String getPlatformConfig(const String& name);
  // Releases every client and the locks; only deletion remains.
  void invalidate();

 private:
  friend class FacadesManager;
  void releaseClients();

  template <class T, class Make>
  T* getClient(std::atomic<T*>& slot, Make make);

  std::atomic<HttpClient*> m_httpClient{nullptr};
  std::atomic<AuthenticationClient*> m_authenticationClient{nullptr};
  std::atomic<ConfigurationClient*> m_configurationClient{nullptr};
  std::atomic<EventFacadeClient*> m_eventClient{nullptr};
  std::atomic<ProfileClient*> m_profileClient{nullptr};
  std::atomic<UserClient*> m_userClient{nullptr};
  std::atomic<CorvixWinClient*> m_corvixWinClient{nullptr};
  // Nothing creates a friends client; one the slot held would go with the
  // others.
  std::atomic<FriendClient*> m_friendClient{nullptr};
  CriticalSection* m_criticalSection = nullptr;
  CriticalSection* m_eventClientCriticalSection = nullptr;
  bool m_valid = false;
  // Kept apart from m_valid: a facade the host invalidated itself is still
  // listed and must leave the list when it is deleted.
  bool m_registered = false;
};

class FacadesManager : public RootObject {
 public:
  FacadesManager();
  // Invalidates (does not delete) every facade still registered.
  ~FacadesManager();
  FacadesManager(const FacadesManager&) = delete;
  FacadesManager& operator=(const FacadesManager&) = delete;

  // False for a null facade, one already registered, or during destruction.
  bool registerInstance(Facade* facade);
  // False for a null or unknown facade; true without change during
  // destruction.
  bool unregisterInstance(Facade* facade);
  size_t getCount();

 private:
  std::list<Facade*, ContainerAllocator<Facade*>> m_facades;
  bool m_isDestructionInProgress = false;
  CriticalSection m_lock{"FacadesManager"};
};

}  // namespace qelservices
