#pragma once
// The prefetch cache: keeps the first bytes of the wave data of chosen
// sounds in memory so that a stream starts without touching the disk. The
// main thread queues and publishes entries (Step), the streaming thread
// runs the one load in flight (ServiceLoad); the load request passes
// between them through an atomic state word. The total prefetched size is
// held within a budget.
#include <atomic>
#include <cstdint>
#include <set>

#include "kernel/big/key.h"
#include "kernel/container/dynarray.h"
#include "win32/types.h"

namespace slib {

class SoundDescriptor;
struct WaveData;

struct PrefetchEntry {
  static constexpr uint16_t kPersistent = 0x1;
  static constexpr uint16_t kFinished = 0x2;
  static constexpr uint16_t kFailed = 0x4;

  uint16_t priority;
  uint16_t flags;
  uint32_t size;
  uint8_t* buffer;
  WaveData* file;
  // The descriptor the entry was made for: its release drops the entry
  // (Release with force), so the pointer never outlives it.
  SoundDescriptor* descriptor;
};

// Finds descriptors by key for the persistent loads; installed by the
// owner of the descriptor table (null: no persistent sound is found).
class DescriptorLookup {
 public:
  virtual SoundDescriptor* FindDescriptor(big::Key key) = 0;

 protected:
  ~DescriptorLookup() = default;
};

class SoundPrefetchCache {
 public:
  static constexpr uint32_t kDefaultBudget = 0x400000;
  enum LoadState : uint32_t { kIdle = 0, kLoadRequested = 1, kLoadFinished = 2 };

  SoundPrefetchCache();
  virtual ~SoundPrefetchCache();
  SoundPrefetchCache(const SoundPrefetchCache&) = delete;
  SoundPrefetchCache& operator=(const SoundPrefetchCache&) = delete;

  virtual uint32_t GetChannelPrefetchBytes() = 0;
  virtual void WakeLoader() = 0;

  void Request(SoundDescriptor* descriptor);
  bool IsDone(SoundDescriptor* descriptor);
  void Release(SoundDescriptor* descriptor, bool force);
  void AddPersistentKey(big::Key key) { m_PersistentKeys.insert(key); }
  void LoadPersistent();
  void LoadNow(SoundDescriptor* descriptor);
  void Step();
  void ServiceLoad();
  void PurgeForWorldSwitch();
  void ReleaseAll();
  void SetBudget(uint32_t bytes);
  void SetLookup(DescriptorLookup* lookup) { m_pLookup = lookup; }

  uint32_t GetBudget() const { return m_Budget; }
  uint32_t GetUsed() const { return m_Used; }
  int32_t GetPendingCount() const { return m_Pending; }
  uint32_t GetLoadState() const { return m_LoadState.load(std::memory_order_acquire); }
  // The entry of a sound key (null when absent); for the owner's checks.
  const PrefetchEntry* FindEntry(big::Key key);
  uint32_t GetEntryCount() const { return m_Entries.GetCount(); }
  bool IsPersistentKey(big::Key key) const { return m_PersistentKeys.count(key) != 0; }
  // Bytes an entry for the file would hold.
  uint32_t EntrySize(const WaveData& file);

 private:
  template <class F>
  void ForEachFile(SoundDescriptor* descriptor, F f);
  PrefetchEntry* Lookup(big::Key key);
  void DestroyEntry(PrefetchEntry* entry);
  void WaitForCurrent();
  void Finish(PrefetchEntry* entry, uint32_t bytes);
  void Lock();
  void Unlock();

  std::set<big::Key> m_PersistentKeys;
  SortedDynArray m_Entries;  // sound key -> PrefetchEntry*
  uint32_t m_Budget = kDefaultBudget;
  uint32_t m_Used = 0;
  std::atomic<uint32_t> m_LoadState{kIdle};
  struct LoadRequest {
    WaveData* file;
    uint32_t offset;
    uint8_t* buffer;
    uint32_t count;
  } m_Request{};
  uint32_t m_BytesRead = 0;
  PrefetchEntry* m_pCurrent = nullptr;
  int32_t m_Pending = 0;
  win32::HANDLE m_Mutex = nullptr;
  DescriptorLookup* m_pLookup = nullptr;
};

// The engine's cache: 19208 bytes per channel (one streamed buffer), and
// no wake-up because the streaming thread polls the load state.
class EnginePrefetchCache final : public SoundPrefetchCache {
 public:
  static constexpr uint32_t kChannelBytes = 19208;
  uint32_t GetChannelPrefetchBytes() override { return kChannelBytes; }
  void WakeLoader() override {}
};

// Stream-reader side. Positions are payload offsets of the wave file.
// The prefetched part only.
uint32_t ReadPrefetched(WaveData& file, void* destination, uint32_t position, uint32_t length);
// The prefetched part, then the file; zeros behind a short read.
uint32_t ReadWithPrefetch(WaveData& file, void* destination, uint32_t position, uint32_t length);
// Publishes (or with null clears) a file's prefetched head.
void PublishPrefetch(WaveData& file, PrefetchEntry* entry);

}  // namespace slib
