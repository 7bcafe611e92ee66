#pragma once
// The preloader component as the engine sees it: per-thread queues of load
// requests by key with completion callbacks, and the registry of loaded
// resources with their reference counts. The storage layer implements it and
// binds it at start-up.
#include <cstddef>
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/com/component.h"

namespace loa {

struct Request;

// A loader: receives a pointer to the request's key (the request's first
// field; Request::FromKey reaches the rest) and returns the loaded object, or
// null when it failed.
using LoadCallback = void* (*)(const big::Key* key);
// The callback the preloader's owner installs, called with 0 or 1.
using ProgressHook = void (*)(int32_t);

struct Request {
  big::Key m_Key;
  uintptr_t m_UserArgument;
  void** mp_Out;
  LoadCallback mp_Callback;

  static const Request* FromKey(const big::Key* key) { return reinterpret_cast<const Request*>(key); }
};
static_assert(offsetof(Request, m_Key) == 0, "callbacks receive the request through its key");

class Interface : public com::Component {
 public:
  virtual void LoadSwapTable(big::Key key) = 0;
  virtual void RequestLoad(big::Key key, void** out, LoadCallback callback, uint32_t reserved, uintptr_t userArgument,
                           bool allowReadAhead, big::Key requester) = 0;
  // True when the object is null, unregistered, or this was its last
  // reference: the caller then frees it.
  virtual bool Release(void* object) = 0;
  virtual void Register(big::Key key, void* object) = 0;
  virtual void AddRef(void* object) = 0;
  virtual void SetRefCount(void* object, int32_t count) = 0;
  virtual big::Key* GetKey(big::Key* out, void* object) = 0;
  virtual void* GetObject(big::Key key) = 0;
  virtual int32_t GetRefCountByKey(big::Key key) = 0;
  virtual int32_t GetRefCount(void* object) = 0;
  virtual int32_t FormatObject(char* buffer, uint32_t size, void* object) = 0;
  virtual void ProcessRequests() = 0;
  // The installed callback, or null.
  virtual ProgressHook GetProgressHook() = 0;
  virtual void SetProgressHook(ProgressHook hook) = 0;
  virtual void SaveRegistry() = 0;
  virtual void RestoreRegistry() = 0;
  virtual void Cancel() = 0;
  virtual bool IsCancelled() = 0;
  virtual void Reserved() = 0;
};

// The bound preloader; null until the file system is bound.
extern Interface* g_pInterface;

// Queues the load of a stored object into *slot, read ahead, with a reader
// that finds its owner in the request's user argument; requester is the
// key of the object that asked. The slot is cleared first, so it stays
// null until the load completes, and for good without a preloader (false
// then).
template <class T>
bool RequestOwnedLoad(big::Key key, T** slot, LoadCallback reader, void* owner, big::Key requester) {
  if (slot != nullptr) *slot = nullptr;
  Interface* loader = g_pInterface;
  if (loader == nullptr) return false;
  loader->RequestLoad(key, reinterpret_cast<void**>(slot), reader, 0, reinterpret_cast<uintptr_t>(owner), true,
                      requester);
  return true;
}

}  // namespace loa
