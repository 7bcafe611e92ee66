/*
 * Reads file data ahead of the load callbacks and keeps it in a process-wide staging table until
 * TakeStaged hands it over. One preloader submits the read on the requesting thread; the other
 * queues the key for a worker thread, which waits for the read and also follows link files. Both
 * then pass the request on to the base class, which queues the actual load. A staged key without a
 * buffer is a placeholder for a read not finished. The staging mutex guards the table, and a
 * separate one the worker's queue.
 */
#include "storage/big/stagingpreloader.h"

#include "kernel/big/interface.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/thread/threadwrapper.h"
#include "storage/big/hashmapu32.h"

namespace loa {

com::ClassDescriptor g_impPreloadDescriptor = com::MakeDescriptor<impPreload>("loa::impPreload");
com::ClassDescriptor g_impThreadedPreloadDescriptor = com::MakeDescriptor<impThreadedPreload>("loa::impThreadedPreload");
com::InterfacePointer<LinkReader> g_pLinkReader("loa::LinkReader");
com::InterfacePointer<ReadAheadProvider> g_pReadAheadProvider("loa::ReadAheadProvider");

namespace {

constexpr double kReadAheadBudget = 0.02;
constexpr uint32_t kPriorityNormal = 3;
constexpr uint32_t kStackSize = 0x4000;

// One staged key: its buffer and size, and the scheduler while its read
// is pending there (null once the data is in, or for a placeholder).
struct Staged {
  void* mp_Buffer = nullptr;
  uint32_t mu32_Size = 0xFFFFFFFFu;
  DiskAccess::GenericScheduler* mp_Scheduler = nullptr;
};

// Shared by both preloaders. Insert and direct use of the table need m_Mutex held.
struct Staging {
  std::mutex m_Mutex;
  big::HashMapU32<Staged> m_Table;
};

Staging& GetStaging() {
  static Staging s_Staging;
  return s_Staging;
}

// Ends a pending read (the scheduler must not write into a freed buffer)
// and frees the buffer.
void Discard(const Staged& staged) {
  // A placeholder has neither a buffer nor a read to end.
  if (!staged.mp_Buffer) return;
  if (staged.mp_Scheduler) {
    const uintptr_t id = reinterpret_cast<uintptr_t>(staged.mp_Buffer);
    staged.mp_Scheduler->Cancel(id);
    staged.mp_Scheduler->Wait(id);
  }
  mem::GetAllocator()->Free(staged.mp_Buffer);
}

bool Insert(big::Key key, const Staged& staged) {
  Staging& s = GetStaging();
  // The table is set up on first use, with InvalidKey marking empty slots, so that key can never
  // be staged.
  if (!s.m_Table.GetSlots() && !s.m_Table.Reset(4, big::InvalidKey)) return false;
  return s.m_Table.Insert(key, staged);
}

// Reads a key's data ahead: sizes it, locates it, allocates the buffer and
// submits the read. False (nothing staged) when any of it fails.
bool SubmitReadAhead(ReadAheadProvider* provider, big::Key key, Staged* staged) {
  if (!provider || !big::g_pInterface) return false;
  const uint32_t size = big::g_pInterface->GetFileSize(&key);
  DiskAccess::GenericScheduler* scheduler = nullptr;
  uintptr_t file = 0;
  uint64_t position = 0;
  // An empty file is turned away before the provider is asked for its place.
  if (size == 0 || !provider->Locate(key, &scheduler, &file, &position) || !scheduler) return false;
  void* buffer = mem::GetAllocator()->Alloc(size, __FILE__, __LINE__, 0);
  if (!buffer) return false;
  DiskAccess::Request request;
  request.mf64_Budget = kReadAheadBudget;
  request.m_File = file;
  request.mu64_Position = position;
  request.mu64_Size = size;
  request.mi32_Class = -1;
  // From here on the scheduler may write into the buffer, so it must not be freed before a Wait on
  // this id.
  scheduler->Submit(request, reinterpret_cast<uintptr_t>(buffer));
  *staged = Staged{buffer, size, scheduler};
  return true;
}

}  // namespace

// Also true for a placeholder, so it does not mean that the data is ready.
bool IsStaged(big::Key key) {
  Staging& s = GetStaging();
  std::lock_guard<std::mutex> lock(s.m_Mutex);
  return s.m_Table.Find(key) != nullptr;
}

// On success the caller owns the buffer and frees it through mem::GetAllocator. On null the size
// stays 0.
void* TakeStaged(big::Key key, uint32_t* size) {
  *size = 0;
  Staging& s = GetStaging();
  Staged staged;
  {
    std::lock_guard<std::mutex> lock(s.m_Mutex);
    const Staged* found = s.m_Table.Find(key);
    if (!found) return nullptr;
    staged = *found;
    // Removing the entry under the lock gives the buffer to one taker only. The wait comes after
    // the lock, so a slow read does not hold up other keys. If this was a placeholder, Run finds
    // it gone and frees its data.
    s.m_Table.Remove(key);
  }
  if (!staged.mp_Buffer) return nullptr;  // a placeholder: not read yet
  if (staged.mp_Scheduler && !staged.mp_Scheduler->Wait(reinterpret_cast<uintptr_t>(staged.mp_Buffer))) {
    mem::GetAllocator()->Free(staged.mp_Buffer);
    return nullptr;
  }
  *size = staged.mu32_Size;
  return staged.mp_Buffer;
}

void ClearStaging() {
  Staging& s = GetStaging();
  // Entries are collected under the lock and discarded after it, because Discard may wait for a
  // read.
  std::vector<Staged> all;
  {
    std::lock_guard<std::mutex> lock(s.m_Mutex);
    const auto* slots = s.m_Table.GetSlots();
    for (uint32_t i = 0; slots && i < s.m_Table.GetSlotCount(); ++i)
      if (slots[i].m_Key != s.m_Table.GetEmptyKey()) all.push_back(slots[i].m_Value);
    s.m_Table.Free();
  }
  for (const Staged& staged : all) Discard(staged);
}

// ---- immediate read-ahead ------------------------------------------------------

impPreload::impPreload() : mp_Provider(g_pReadAheadProvider.Get()) {}
impPreload::~impPreload() { ClearStaging(); }

com::ClassDescriptor* impPreload::GetClassDescriptor() const { return &g_impPreloadDescriptor; }

void impPreload::RequestLoad(big::Key key, void** out, LoadCallback callback, uint32_t reserved, uintptr_t userArgument,
                             bool allowReadAhead, big::Key requester) {
  const big::Key target = key == big::InvalidKey ? key : SwapKey(key);
  // No read is started for a key whose object is registered or whose data is already staged. The
  // swapped key is used, since the callback will be given that one.
  if (allowReadAhead && mp_Provider && target != big::InvalidKey && !GetObject(target) && !IsStaged(target)) {
    Staged staged;
    if (SubmitReadAhead(mp_Provider, target, &staged)) {
      Staging& s = GetStaging();
      std::lock_guard<std::mutex> lock(s.m_Mutex);
      // A refused entry would have no owner, so its read is ended and its buffer freed here.
      if (!Insert(target, staged)) Discard(staged);
    }
  }
  // The original key is passed, because the base class swaps it itself. Passing target would swap
  // twice: with A to B and B to C, a request for A would load C.
  Implementation::RequestLoad(key, out, callback, reserved, userArgument, allowReadAhead, requester);
}

// ---- threaded read-ahead ---------------------------------------------------------

Preloader::Preloader() = default;

Preloader::~Preloader() { Shutdown(); }

void Preloader::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    // Set under the queue mutex so that Run cannot miss the wake-up between testing the flag and
    // starting to wait.
    mb_Stop = true;
  }
  m_Wake.notify_all();
  Stop();
}

void Preloader::Enqueue(big::Key key, ReadAheadProvider* provider, LinkReader* links) {
  Staging& s = GetStaging();
  {
    std::lock_guard<std::mutex> lock(s.m_Mutex);
    // The placeholder goes in before the key is queued, so a second Enqueue of the same key
    // returns here.
    if (s.m_Table.Find(key) || !Insert(key, Staged{})) return;
  }
  {
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    // New keys enter at the front and Run takes them from the back, so they are read in the order
    // of arrival.
    m_Queue.push_front(Queued{key, provider, links});
  }
  m_Wake.notify_one();
}

void Preloader::WaitIdle() {
  std::unique_lock<std::mutex> lock(m_QueueMutex);
  // Also returns on shutdown, when the queue may never be worked off.
  m_Idle.wait(lock, [&] { return (m_Queue.empty() && !mb_Busy) || mb_Stop; });
}

uint32_t Preloader::Run() {
  std::unique_lock<std::mutex> lock(m_QueueMutex);
  while (!mb_Stop) {
    if (m_Queue.empty()) {
      m_Idle.notify_all();
      m_Wake.wait(lock);
      continue;
    }
    const big::Key key = m_Queue.back().m_Key;
    ReadAheadProvider* provider = m_Queue.back().mp_Provider;
    LinkReader* links = m_Queue.back().mp_Links;
    m_Queue.pop_back();
    mb_Busy = true;
    // The read runs unlocked so that other threads can queue keys, and because the Enqueue below
    // takes the same mutex.
    lock.unlock();
    Staged staged;
    const bool read = SubmitReadAhead(provider, key, &staged) &&
                      staged.mp_Scheduler->Wait(reinterpret_cast<uintptr_t>(staged.mp_Buffer));
    // Cleared so that TakeStaged and Discard treat the buffer as finished and do not wait on its
    // id again.
    staged.mp_Scheduler = nullptr;  // the read is over
    // A link file: the key it names is read ahead too (a key already
    // staged is not queued again, so links that go round end).
    big::Key linked = big::InvalidKey;
    // The link is resolved before the buffer enters the table; after that another thread may take
    // and free it.
    if (read && links && big::g_pInterface && big::g_pInterface->HasExtension(key, ".link") &&
        !links->ResolveLink(staged.mp_Buffer, staged.mu32_Size, &linked))
      linked = big::InvalidKey;
    {
      Staging& s = GetStaging();
      std::lock_guard<std::mutex> stagingLock(s.m_Mutex);
      Staged* slot = const_cast<Staged*>(s.m_Table.Find(key));
      // Data is stored only in a placeholder that is still there. A failed read takes the other
      // branch, which frees the buffer if one was allocated.
      if (read && slot && !slot->mp_Buffer) {
        *slot = staged;
      } else {
        // Taken meanwhile, or nothing read: the placeholder goes.
        if (slot && !slot->mp_Buffer) s.m_Table.Remove(key);
        if (staged.mp_Buffer) mem::GetAllocator()->Free(staged.mp_Buffer);
      }
    }
    // Queued while mb_Busy is still true, so WaitIdle sees no idle moment between a link file and
    // the key it names.
    if (linked != big::InvalidKey && linked != key) Enqueue(linked, provider, links);
    lock.lock();
    mb_Busy = false;
  }
  // Keys not yet read are dropped on stop. Their placeholders stay in the table until
  // ClearStaging.
  m_Queue.clear();
  m_Idle.notify_all();
  return 0;
}

impThreadedPreload::impThreadedPreload() : mp_Provider(g_pReadAheadProvider.Get()) {
  m_Preloader.Start("loa::Preloader", APP_ThreadProcessorTable[thread_role::kLoading], kPriorityNormal, kStackSize);
}

impThreadedPreload::~impThreadedPreload() {
  // The worker has to end first, or it could still be using the staging table while that is
  // cleared.
  m_Preloader.Shutdown();
  ClearStaging();
}

com::ClassDescriptor* impThreadedPreload::GetClassDescriptor() const { return &g_impThreadedPreloadDescriptor; }

// There is no IsStaged test here, because Enqueue checks and inserts under one lock.
void impThreadedPreload::RequestLoad(big::Key key, void** out, LoadCallback callback, uint32_t reserved,
                                     uintptr_t userArgument, bool allowReadAhead, big::Key requester) {
  const big::Key target = key == big::InvalidKey ? key : SwapKey(key);
  // The link reader is resolved here, on the requesting thread, and
  // travels with the key and the provider to the preloader's thread.
  if (allowReadAhead && mp_Provider && target != big::InvalidKey && !GetObject(target))
    m_Preloader.Enqueue(target, mp_Provider, g_pLinkReader.Get());
  // Takes the original key, since the base class does the swap itself.
  Implementation::RequestLoad(key, out, callback, reserved, userArgument, allowReadAhead, requester);
}

}  // namespace loa
