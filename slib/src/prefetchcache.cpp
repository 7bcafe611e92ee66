// The prefetch cache and the stream readers' prefetched reads.
#include "slib/prefetchcache.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "kernel/app/log.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/mem/new.h"
#include "slib/clock.h"
#include "slib/mixdescriptors.h"
#include "slib/sounddescriptor.h"
#include "slib/sounditemdescriptor.h"
#include "slib/wavedata.h"
#include "win32/sync.h"

namespace slib {

namespace {

constexpr uint32_t kPrefetchGranularity = 128;
constexpr uint16_t kPersistentPriority = 128;
constexpr int32_t kMaxPriority = 255;
constexpr uint32_t kWaitSleepMs = 5;

// Guards every stream reader's prefetch pointer; held for a pointer store
// or one copy.
std::mutex& PublicationMutex() {
  static std::mutex mutex;
  return mutex;
}

// Zero channels are refused because EntrySize multiplies by the channel count.
bool Prefetchable(const WaveData* file) { return file && file->IsStreamed() && file->channels; }

}  // namespace

// Passing null withdraws the entry. ReadPrefetched copies under the same mutex, so once this
// returns no reader is still using the old buffer, and it can be freed.
void PublishPrefetch(WaveData& file, PrefetchEntry* entry) {
  std::lock_guard<std::mutex> lock(PublicationMutex());
  file.reader.prefetch = entry;
}

uint32_t ReadPrefetched(WaveData& file, void* destination, uint32_t position, uint32_t length) {
  // The position is checked before it is subtracted from the size, which would otherwise wrap.
  if (!destination || !length || position >= file.reader.size) return 0;
  length = std::min(length, file.reader.size - position);
  std::lock_guard<std::mutex> lock(PublicationMutex());
  const PrefetchEntry* entry = file.reader.prefetch;
  if (!entry || !entry->buffer || position < file.dataOffset) return 0;
  // Positions count from the start of the file, while the entry begins at the wave data. With
  // dataOffset 4096 and an entry of 65536 bytes, a read of 16384 at 65536 has p = 61440 and copies
  // the last 4096 bytes.
  const uint32_t p = position - file.dataOffset;
  if (p >= entry->size) return 0;
  const uint32_t copied = std::min(length, entry->size - p);
  std::memcpy(destination, entry->buffer + p, copied);
  return copied;
}

// Takes what it can from the prefetched start and the rest from the file, then fills any gap with
// zeros. The result counts only bytes really read, so a caller can tell a short read although the
// buffer is full.
uint32_t ReadWithPrefetch(WaveData& file, void* destination, uint32_t position, uint32_t length) {
  if (!destination || !length || position >= file.reader.size) return 0;
  length = std::min(length, file.reader.size - position);
  const uint32_t copied = ReadPrefetched(file, destination, position, length);
  uint32_t got = copied;
  if (copied < length) {
    // One reader at a time uses the file; the lock also covers the flag that limits the log to one
    // line per file.
    std::lock_guard<std::mutex> lock(file.fileMutex);
    got += file.reader.file.ReadAt(static_cast<uint8_t*>(destination) + copied, position + copied, length - copied);
    // The length lies within the file: a short read is a block of its
    // container that could not be read (the storage layer tried it again
    // before it gave up) or a file that could not be opened. What is
    // missing plays as silence.
    if (got < length && !file.readFailureLogged) {
      file.readFailureLogged = true;
      APP_Log("Sound file %08X: read failed at byte %u of %u; what is missing plays as silence", file.reader.file.GetKey(),
              position + got, file.reader.size);
    }
  }
  if (got < length) std::memset(static_cast<uint8_t*>(destination) + got, 0, length - got);
  return got;
}

SoundPrefetchCache::SoundPrefetchCache() : m_Mutex(win32::CreateMutexA(nullptr, win32::FALSE, nullptr)) {
  m_Entries.Init(sizeof(PrefetchEntry*), kPrefetchGranularity, true);
}

SoundPrefetchCache::~SoundPrefetchCache() {
  // Entries are released while the mutex still exists, since ReleaseAll locks it.
  ReleaseAll();
  if (m_Mutex) win32::CloseHandle(m_Mutex);
}

void SoundPrefetchCache::Lock() {
  if (m_Mutex) win32::WaitForSingleObject(m_Mutex, win32::INFINITE);
}

void SoundPrefetchCache::Unlock() {
  if (m_Mutex) win32::ReleaseMutex(m_Mutex);
}

uint32_t SoundPrefetchCache::EntrySize(const WaveData& file) {
  // A file shorter than its share is held whole: two channels at 32768 bytes ask for 65536, but
  // 50000 bytes of data give 50000.
  return std::min(uint32_t{file.channels} * GetChannelPrefetchBytes(), file.dataSize);
}

// One walk over the files of a sound: a wave descriptor is a file; a
// sound item goes on through its file objects and a choice through its
// children; every other kind has no file. A damaged bank can make items
// and choices name each other or nest without end: each of them is entered
// once per walk and nesting stops at a depth no bank reaches, so every
// walk ends and its stack stays small.
namespace {

class PrefetchWalk {
 public:
  static constexpr uint32_t kMaxDepth = 64;

  PrefetchWalk() { m_Entered.Init64(0, 64, false); }

  template <class F>
  void Walk(SoundDescriptor* descriptor, uint32_t depth, F& f) {
    if (!descriptor) return;
    switch (descriptor->GetKind()) {
      // Waves are not recorded as entered, so a wave reached through two items is passed to f
      // twice; the callbacks must accept the repeat.
      case WaveDescriptor::kKind: f(descriptor, descriptor->GetWaveData()); return;
      case SoundItemDescriptor::kKind: {
        auto* item = static_cast<SoundItemDescriptor*>(descriptor);
        if (!Enter(descriptor, depth) || !item->m_ppFiles) return;
        for (uint32_t i = 0; i < item->mu_FileCount; ++i) Walk(item->m_ppFiles[i], depth + 1, f);
        return;
      }
      case ChoiceDescriptor::kKind: {
        auto* choice = static_cast<ChoiceDescriptor*>(descriptor);
        if (!Enter(descriptor, depth) || !choice->m_ppChildren) return;
        for (uint32_t i = 0; i < choice->m_ChildCount; ++i) Walk(choice->m_ppChildren[i], depth + 1, f);
        return;
      }
      default: return;
    }
  }

 private:
  // False for a container already entered, too deep, or when the list of
  // entered ones cannot grow.
  bool Enter(const SoundDescriptor* container, uint32_t depth) {
    const auto key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(container));
    uint32_t position = 0;
    // The depth is tested here, so only containers are limited: a wave directly below the deepest
    // allowed container is still visited.
    if (depth >= kMaxDepth || m_Entered.Search(key, &position)) return false;
    return m_Entered.Insert(key, nullptr) != nullptr;
  }

  SortedDynArray m_Entered;  // containers by address, no payload
};

}  // namespace

template <class F>
void SoundPrefetchCache::ForEachFile(SoundDescriptor* descriptor, F f) {
  PrefetchWalk walk;
  walk.Walk(descriptor, 0, f);
}

// The lock covers the search, not the entry. The returned pointer is good only until the entry is
// released or purged.
PrefetchEntry* SoundPrefetchCache::Lookup(big::Key key) {
  Lock();
  void* payload = m_Entries.Find(key, nullptr);
  PrefetchEntry* entry = payload ? *static_cast<PrefetchEntry**>(payload) : nullptr;
  Unlock();
  return entry;
}

const PrefetchEntry* SoundPrefetchCache::FindEntry(big::Key key) { return Lookup(key); }

void SoundPrefetchCache::Request(SoundDescriptor* descriptor) {
  if (!descriptor) return;
  // Every file of the sound loads at the sound's priority.
  const auto priority = static_cast<uint16_t>(std::clamp(descriptor->GetPriority(), 0, kMaxPriority));
  ForEachFile(descriptor, [&](SoundDescriptor* d, WaveData* file) {
    // A file that already has an entry keeps it, with its first priority, even if that entry
    // failed.
    if (!Prefetchable(file) || Lookup(d->m_Key)) return;
    PrefetchEntry* entry =
        mem::New<PrefetchEntry>(PrefetchEntry{priority, 0, EntrySize(*file), nullptr, file, d});
    if (!entry) return;
    Lock();
    m_Entries.Insert(d->m_Key, &entry);
    Unlock();
    // Counts entries that wait or are loading; Step does nothing at zero. Persistent entries are
    // not counted.
    ++m_Pending;
  });
}

bool SoundPrefetchCache::IsDone(SoundDescriptor* descriptor) {
  // A sound of no walked kind is never done; an item or a choice without
  // files is done at once.
  if (!descriptor) return false;
  const uint16_t kind = descriptor->GetKind();
  if (kind != WaveDescriptor::kKind && kind != SoundItemDescriptor::kKind && kind != ChoiceDescriptor::kKind)
    return false;
  bool done = true;
  ForEachFile(descriptor, [&](SoundDescriptor* d, WaveData*) {
    const PrefetchEntry* entry = Lookup(d->m_Key);
    // A failed entry is finished too, so both flags are needed to tell a usable one.
    done = done && entry && (entry->flags & PrefetchEntry::kFinished) && !(entry->flags & PrefetchEntry::kFailed);
  });
  return done;
}

// Persistent entries survive unless force is set.
void SoundPrefetchCache::Release(SoundDescriptor* descriptor, bool force) {
  ForEachFile(descriptor, [&](SoundDescriptor* d, WaveData*) {
    PrefetchEntry* entry = Lookup(d->m_Key);
    if (!entry || ((entry->flags & PrefetchEntry::kPersistent) && !force)) return;
    DestroyEntry(entry);
    Lock();
    m_Entries.Remove(d->m_Key);
    Unlock();
  });
  // The key is dropped as well, or a later LoadPersistent would load the sound again.
  if (force && descriptor) m_PersistentKeys.erase(descriptor->m_Key);
}

void SoundPrefetchCache::DestroyEntry(PrefetchEntry* entry) {
  // The loader may still be writing into this buffer, so its load is completed before anything is
  // freed.
  if (entry == m_pCurrent) WaitForCurrent();
  // Withdrawn before the free below, so no stream reader copies from released memory.
  if (entry->file) PublishPrefetch(*entry->file, nullptr);
  if (entry->buffer) {
    m_Used -= entry->size;
    mem::GetAllocator()->Free(entry->buffer);
  }
  // Finish has already lowered the count for finished entries, including one just waited for
  // above.
  if (!(entry->flags & (PrefetchEntry::kPersistent | PrefetchEntry::kFinished))) --m_Pending;
  mem::Delete(entry);
}

// Blocks until the current load has ended and completes it as Step would. ServiceLoad must be
// running on another thread, since nothing here performs the load.
void SoundPrefetchCache::WaitForCurrent() {
  if (!m_pCurrent) return;
  while (m_LoadState.load(std::memory_order_acquire) == kLoadRequested) GetClock()->Sleep(kWaitSleepMs);
  Finish(m_pCurrent, m_BytesRead);
  m_LoadState.store(kIdle, std::memory_order_release);
  m_pCurrent = nullptr;
}

// Ends a load, good or bad. Only a complete read is published. On failure the memory goes back to
// the budget but the entry stays, marked failed, so Step does not choose it again.
void SoundPrefetchCache::Finish(PrefetchEntry* entry, uint32_t bytes) {
  if (!(entry->flags & PrefetchEntry::kPersistent)) --m_Pending;
  entry->flags |= PrefetchEntry::kFinished;
  if (bytes == entry->size && entry->buffer) {
    PublishPrefetch(*entry->file, entry);
    return;
  }
  entry->flags |= PrefetchEntry::kFailed;
  if (entry->buffer) {
    m_Used -= entry->size;
    mem::GetAllocator()->Free(entry->buffer);
  }
  // Zeroed only after m_Used was lowered by it; with no buffer left, DestroyEntry does not
  // subtract it a second time.
  entry->size = 0;
  entry->buffer = nullptr;
}

// Advances the cache by one step without blocking: it either completes a finished load or starts
// one. The next load starts on a later call, so at most one is with the loader.
void SoundPrefetchCache::Step() {
  if (m_pCurrent) {
    // Acquire pairs with the release in ServiceLoad, so m_BytesRead and the buffer contents are
    // visible here.
    if (m_LoadState.load(std::memory_order_acquire) != kLoadFinished) return;
    Finish(m_pCurrent, m_BytesRead);
    m_LoadState.store(kIdle, std::memory_order_release);
    m_pCurrent = nullptr;
    return;
  }
  if (m_Pending == 0) return;
  PrefetchEntry* chosen = nullptr;
  big::Key chosenKey = 0;
  Lock();
  for (uint32_t i = 0; i < m_Entries.GetCount(); ++i) {
    PrefetchEntry* entry = *static_cast<PrefetchEntry**>(m_Entries.GetPayloadAt(i));
    // Flags of 0 mean requested and untouched, which leaves out persistent, finished and failed
    // entries. Among equal priorities the first in table order wins.
    if (entry->flags == 0 && (!chosen || entry->priority > chosen->priority)) {
      chosen = entry;
      chosenKey = m_Entries.GetKeyAt(i);
    }
  }
  Unlock();
  if (!chosen) return;
  // The wave data is fetched again from the descriptor, and file and size are refreshed, so the
  // load does not rely on what was true at the request.
  WaveData* file = chosen->descriptor ? chosen->descriptor->GetWaveData() : nullptr;
  if (!Prefetchable(file)) {
    Lock();
    m_Entries.Remove(chosenKey);
    Unlock();
    DestroyEntry(chosen);
    return;
  }
  chosen->file = file;
  chosen->size = EntrySize(*file);
  // Added in 64 bits to avoid wrapping. With 950000 of 1000000 bytes used, an entry of 65536 would
  // reach 1015536, so it ends as failed without reading.
  if (uint64_t{m_Used} + chosen->size > m_Budget) {
    Finish(chosen, 0);
    return;
  }
  chosen->buffer = static_cast<uint8_t*>(mem::GetAllocator()->Alloc(chosen->size ? chosen->size : 1));
  if (!chosen->buffer) {
    Finish(chosen, 0);
    return;
  }
  m_Used += chosen->size;
  m_Request = {file, file->dataOffset, chosen->buffer, chosen->size};
  m_pCurrent = chosen;
  // The request and m_pCurrent are written first; the release store then hands them to the loader.
  // Waking it before the store could let it find no request and go back to waiting.
  m_LoadState.store(kLoadRequested, std::memory_order_release);
  WakeLoader();
}

// The loader's side of the exchange. It reads m_Request and writes m_BytesRead and the state,
// while the entry's flags and the budget stay with Step.
void SoundPrefetchCache::ServiceLoad() {
  if (m_LoadState.load(std::memory_order_acquire) != kLoadRequested) return;
  uint32_t bytes = 0;
  WaveData* file = m_Request.file;
  if (file && file->OpenFile())
    bytes = ReadWithPrefetch(*file, m_Request.buffer, m_Request.offset, m_Request.count);
  // Bytes filled with silence are not in this count, so a partly failed read does not equal the
  // entry's size and Finish rejects it.
  m_BytesRead = bytes;
  m_LoadState.exchange(kLoadFinished, std::memory_order_acq_rel);
}

// Loads on the calling thread, without the loader or its state, and marks the entries persistent.
void SoundPrefetchCache::LoadNow(SoundDescriptor* descriptor) {
  ForEachFile(descriptor, [&](SoundDescriptor* d, WaveData* file) {
    if (!Prefetchable(file)) return;
    PrefetchEntry* entry = Lookup(d->m_Key);
    if (!entry) {
      entry = mem::New<PrefetchEntry>(
          PrefetchEntry{kPersistentPriority, PrefetchEntry::kPersistent, EntrySize(*file), nullptr, file, d});
      if (!entry) return;
      Lock();
      m_Entries.Insert(d->m_Key, &entry);
      Unlock();
    }
    // Exactly kPersistent means not loaded yet. Finished entries are left alone, and so are
    // entries made by Request, which Step loads.
    if (entry->flags != PrefetchEntry::kPersistent) return;
    uint32_t bytes = 0;
    if (uint64_t{m_Used} + entry->size <= m_Budget) {
      entry->buffer = static_cast<uint8_t*>(mem::GetAllocator()->Alloc(entry->size ? entry->size : 1));
      if (entry->buffer) {
        m_Used += entry->size;
        if (file->OpenFile()) bytes = ReadWithPrefetch(*file, entry->buffer, file->dataOffset, entry->size);
      }
    }
    // Also reached without budget or memory; bytes is then 0 and the buffer null, so the entry is
    // marked failed.
    Finish(entry, bytes);
  });
}

void SoundPrefetchCache::LoadPersistent() {
  for (big::Key key : m_PersistentKeys)
    if (SoundDescriptor* descriptor = m_pLookup ? m_pLookup->FindDescriptor(key) : nullptr) LoadNow(descriptor);
  // Keys are used once: one whose descriptor was not found is dropped too.
  m_PersistentKeys.clear();
}

void SoundPrefetchCache::PurgeForWorldSwitch() {
  // Done before locking, so the loader is not waited for with the table locked and no buffer is in
  // use when entries are destroyed.
  WaitForCurrent();
  Lock();
  const uint32_t count = m_Entries.GetCount();
  PrefetchEntry** taken = count ? static_cast<PrefetchEntry**>(mem::GetAllocator()->Alloc(sizeof(void*) * count)) : nullptr;
  big::Key* keys = count ? static_cast<big::Key*>(mem::GetAllocator()->Alloc(sizeof(big::Key) * count)) : nullptr;
  if (count && (!taken || !keys)) {
    // Without room for the copy the entries stay: nothing is lost.
    mem::GetAllocator()->Free(taken);
    mem::GetAllocator()->Free(keys);
    Unlock();
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    taken[i] = *static_cast<PrefetchEntry**>(m_Entries.GetPayloadAt(i));
    keys[i] = m_Entries.GetKeyAt(i);
  }
  // The table is emptied and refilled from the copy, so no entry is removed while its index is
  // being walked. Persistent entries go back with the same address, and stream readers that point
  // to them stay valid.
  m_Entries.Clear();
  m_Entries.SetDeferredSort(true);
  for (uint32_t i = 0; i < count; ++i) {
    if (taken[i]->flags & PrefetchEntry::kPersistent)
      m_Entries.Insert(keys[i], &taken[i]);
    else
      DestroyEntry(taken[i]);
  }
  m_Entries.SetDeferredSort(false);
  // Only persistent entries remain, and those are never counted as pending.
  m_Pending = 0;
  Unlock();
  mem::GetAllocator()->Free(taken);
  mem::GetAllocator()->Free(keys);
}

// Unlike the purge this also destroys persistent entries and forgets the keys still to be loaded.
void SoundPrefetchCache::ReleaseAll() {
  WaitForCurrent();
  Lock();
  for (uint32_t i = 0; i < m_Entries.GetCount(); ++i) DestroyEntry(*static_cast<PrefetchEntry**>(m_Entries.GetPayloadAt(i)));
  m_Entries.Clear();
  Unlock();
  m_PersistentKeys.clear();
  m_Pending = 0;
}

void SoundPrefetchCache::SetBudget(uint32_t bytes) {
  // A budget below the current use is ignored, which keeps m_Used within m_Budget: with 300000
  // bytes used, a call with 200000 changes nothing.
  if (bytes >= m_Used) m_Budget = bytes;
}

}  // namespace slib
