#pragma once
// The read-ahead staging variants of the preloader. Each queues requests
// as loa::Implementation does and, when a read-ahead provider is bound and
// a VazIzir file system is bound, reads a requested key's data ahead
// into a staging table; the file systems that read through the disk-access
// scheduler take it from there (TakeStaged) instead of reading it again.
//
// loa::impPreload submits the read of each requested key at once.
// loa::impThreadedPreload hands the keys to its own thread
// ("loa::Preloader"), which reads them one after the other and, for a
// ".link" file, also queues the key the link names.
//
// The engine binds no provider, so these variants then behave as
// loa::Implementation.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "kernel/com/registry.h"
#include "kernel/thread/enginethread.h"
#include "storage/big/preloader.h"
#include "storage/diskaccess/genericscheduler.h"

namespace loa {

// Where a key's data lies: the scheduler that reads it, the file handle
// and the position. A component bound by name ("loa::ReadAheadProvider");
// each staging variant takes it when it is made, on the thread that makes
// it, and keeps it for its life (it is unbound only after they are gone).
// With none bound a variant reads nothing ahead.
class ReadAheadProvider : public com::Component {
 public:
  virtual bool Locate(big::Key key, DiskAccess::GenericScheduler** scheduler, uintptr_t* file, uint64_t* position) = 0;
};
extern com::InterfacePointer<ReadAheadProvider> g_pReadAheadProvider;

// Resolves the key that a ".link" file names, from the file's data: a
// component of the subsystem that reads link files, bound by name
// ("loa::LinkReader"). The threaded preloader resolves it when a key is
// requested, on the requesting thread, and queues it with the key; with
// none bound it stages a link file like any other and reads nothing ahead
// for it.
class LinkReader : public com::Component {
 public:
  // False when the data names no key.
  virtual bool ResolveLink(const void* data, uint32_t size, big::Key* target) = 0;
};
extern com::InterfacePointer<LinkReader> g_pLinkReader;

// Takes a staged key out of the staging: waits for its read and answers
// the buffer (the engine allocator's; the caller frees it) and its size,
// or null with size 0 when nothing usable is staged.
void* TakeStaged(big::Key key, uint32_t* size);
// True while the key is staged (read or being read).
bool IsStaged(big::Key key);
// Frees every staged buffer, after its pending read ended.
void ClearStaging();

class impPreload final : public Implementation {
 public:
  impPreload();
  ~impPreload() override;
  com::ClassDescriptor* GetClassDescriptor() const override;
  void RequestLoad(big::Key key, void** out, LoadCallback callback, uint32_t reserved, uintptr_t userArgument,
                   bool allowReadAhead, big::Key requester) override;

 private:
  ReadAheadProvider* mp_Provider;
};

class Preloader final : public EngineThread {
 public:
  Preloader();
  ~Preloader() override;
  // Stages a placeholder for a key not staged yet and queues it with the
  // provider that locates it and the link reader that follows it when it
  // is a link (null: not followed).
  void Enqueue(big::Key key, ReadAheadProvider* provider, LinkReader* links);
  uint32_t Run() override;
  void Shutdown();
  // Waits until the queue is empty and the thread idle (tests).
  void WaitIdle();

 private:
  std::mutex m_QueueMutex;
  std::condition_variable m_Wake;
  std::condition_variable m_Idle;
  struct Queued {
    big::Key m_Key;
    ReadAheadProvider* mp_Provider;
    LinkReader* mp_Links;
  };
  std::deque<Queued> m_Queue;
  bool mb_Stop = false;
  bool mb_Busy = false;
};

class impThreadedPreload final : public Implementation {
 public:
  impThreadedPreload();
  ~impThreadedPreload() override;
  com::ClassDescriptor* GetClassDescriptor() const override;
  void RequestLoad(big::Key key, void** out, LoadCallback callback, uint32_t reserved, uintptr_t userArgument,
                   bool allowReadAhead, big::Key requester) override;
  Preloader* GetPreloader() { return &m_Preloader; }

 private:
  ReadAheadProvider* mp_Provider;
  Preloader m_Preloader;
};

extern com::ClassDescriptor g_impPreloadDescriptor;
extern com::ClassDescriptor g_impThreadedPreloadDescriptor;

}  // namespace loa
