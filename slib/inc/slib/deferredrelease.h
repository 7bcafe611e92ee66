#pragma once
// Deferred release: a sound resource (allocated with mem::New) that the streaming thread or a playing
// voice may still use is handed to one process-wide list, which deletes it
// in a later frame once the object says that nothing uses it any more.
#include <cstdint>

#include "kernel/container/dynarray.h"
#include "win32/types.h"

namespace slib {

class Deferrable {
 public:
  Deferrable() = default;
  Deferrable(const Deferrable&) = delete;
  Deferrable& operator=(const Deferrable&) = delete;
  // Non-zero when nothing uses the object any more.
  virtual uint32_t IsReleasable() = 0;
  virtual ~Deferrable() = default;

  uint8_t m_DeferralCount = 0;
};

class DeferredReleaseList {
 public:
  // Made and deleted by Create and Destroy only.
  DeferredReleaseList();
  ~DeferredReleaseList();
  DeferredReleaseList(const DeferredReleaseList&) = delete;
  DeferredReleaseList& operator=(const DeferredReleaseList&) = delete;

  // Engine start and shutdown. Create leaves the list absent when it
  // cannot be allocated; releases then delete at once or leak nothing
  // (a busy object stays with its owner's last reference).
  static void Create();
  static void Destroy();
  static DeferredReleaseList* Get();

  // The owner's release: deletes the object now when it may go, else lists
  // it (once, however often it is released while busy).
  static void ReleaseOrDefer(Deferrable* object);

  // Once per frame: deletes the listed objects that may go now.
  void Step();
  // Deletes every listed object, busy or not (shutdown).
  void ReleaseAll();
  void Add(Deferrable* object);
  uint32_t GetCount() const { return m_Objects.GetCount(); }

 private:
  // The release under the lock (the mutex is recursive).
  void Release(Deferrable* object);

  win32::HANDLE m_Mutex = nullptr;
  DynArray m_Objects;  // Deferrable*
};

}  // namespace slib
