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

class HttpClient;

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
  // Releases every client and the locks; only deletion remains.
  void invalidate();

 private:
  friend class FacadesManager;
  void releaseClients();

  std::atomic<HttpClient*> m_httpClient{nullptr};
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
