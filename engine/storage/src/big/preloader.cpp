/*
 * Queues load requests per thread and keeps a process-wide registry of loaded objects with
 * reference counts. RequestLoad replaces the key through the swap table and puts the request in
 * the calling thread's ring. ProcessRequests, on the same thread, then either counts on an object
 * already registered or runs the callback and registers its result. Init must run first, and each
 * further thread that makes requests needs AttachThread. The registry maps and the loading of the
 * swap table have separate mutexes.
 */
#include "storage/big/preloader.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "kernel/big/interface.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/stream/resourcestream.h"
#include "win32/thread.h"

namespace loa {

com::ClassDescriptor g_ImplementationDescriptor = com::MakeDescriptor<Implementation>("loa::Implementation");

namespace {

// Equal indices mean empty, so one slot stays unused to tell full from empty. With four slots,
// read 0 and write 3, the next write index would be 0 and the request is refused with three
// queued.
struct Ring {
  Request ma_Requests[kRingSize];
  uint32_t mu32_Read;
  uint32_t mu32_Write;
};

// The registry does not own the object: dropping an entry frees only the record.
struct Entry {
  void* mp_Object;
  int32_t mi32_Count;
};

// Process-wide preloader state; Shutdown returns it to its start.
struct State {
  // Guards the four maps below. The by-key and by-object maps mirror each other and have to change
  // under one lock.
  std::mutex m_RegistryMutex;
  std::map<big::Key, Entry> m_ByKey;
  std::map<void*, big::Key> m_ByObject;
  // The snapshot made by SaveRegistry, kept until RestoreRegistry or Shutdown.
  std::map<big::Key, Entry> m_SavedByKey;
  std::map<void*, big::Key> m_SavedByObject;
  std::mutex m_SwapMutex;
  std::vector<std::pair<big::Key, big::Key>> m_Swap;  // sorted by source
  std::atomic<bool> m_Cancelled{false};
  std::atomic<uint64_t> m_Refused{0};
  // TLS_OUT_OF_INDEXES marks the state before Init and after Shutdown; no ring can be reached
  // then.
  win32::DWORD m_Slot = win32::TLS_OUT_OF_INDEXES;
};

State& GetState() {
  static State s_State;
  return s_State;
}

// Null before Init, and also on a thread that has not attached.
Ring* CurrentRing() {
  const State& s = GetState();
  return s.m_Slot == win32::TLS_OUT_OF_INDEXES ? nullptr : static_cast<Ring*>(win32::TlsGetValue(s.m_Slot));
}

// Erases the key's entry and the by-object entry of the object it held.
void EraseKeyLocked(State& s, std::map<big::Key, Entry>::iterator it) {
  auto back = s.m_ByObject.find(it->second.mp_Object);
  // The object may since have been registered under another key; that newer link must stay.
  if (back != s.m_ByObject.end() && back->second == it->first) s.m_ByObject.erase(back);
  s.m_ByKey.erase(it);
}

// Starts the count at 1 whatever it was before. If key A held P1 and now gets P2, the link from P1
// to A goes, A holds P2 with count 1, and P2 leads back to A.
void RegisterLocked(State& s, big::Key key, void* object) {
  auto it = s.m_ByKey.find(key);
  // The object the key held before is no longer reachable through it: its
  // later Release must not count down the new object.
  if (it != s.m_ByKey.end() && it->second.mp_Object != object) {
    auto back = s.m_ByObject.find(it->second.mp_Object);
    if (back != s.m_ByObject.end() && back->second == key) s.m_ByObject.erase(back);
  }
  s.m_ByKey[key] = Entry{object, 1};
  s.m_ByObject[object] = key;
}

// The caller holds m_RegistryMutex, and the returned pointer may be used only while it does.
Entry* FindByObjectLocked(State& s, void* object) {
  if (!object) return nullptr;
  auto back = s.m_ByObject.find(object);
  if (back == s.m_ByObject.end()) return nullptr;
  auto it = s.m_ByKey.find(back->second);
  return it == s.m_ByKey.end() ? nullptr : &it->second;
}

}  // namespace

bool Init() {
  State& s = GetState();
  {
    std::lock_guard<std::mutex> lock(s.m_SwapMutex);
    s.m_Swap.clear();
    s.m_Swap.reserve(100);
  }
  // A repeated Init keeps the slot, so rings already attached stay reachable.
  if (s.m_Slot == win32::TLS_OUT_OF_INDEXES) s.m_Slot = win32::TlsAlloc();
  if (s.m_Slot == win32::TLS_OUT_OF_INDEXES) return false;
  s.m_Refused = 0;
  return AttachThread();
}

void Shutdown() {
  State& s = GetState();
  // Must come before TlsFree, because the ring is found through the slot. Only the calling
  // thread's ring is freed here, so other threads have to detach before this.
  DetachThread();
  if (s.m_Slot != win32::TLS_OUT_OF_INDEXES) win32::TlsFree(s.m_Slot);
  s.m_Slot = win32::TLS_OUT_OF_INDEXES;
  {
    std::lock_guard<std::mutex> lock(s.m_RegistryMutex);
    s.m_ByKey.clear();
    s.m_ByObject.clear();
    s.m_SavedByKey.clear();
    s.m_SavedByObject.clear();
  }
  {
    std::lock_guard<std::mutex> lock(s.m_SwapMutex);
    s.m_Swap.clear();
    s.m_Swap.shrink_to_fit();
  }
  // Nothing else here resets the flag, so a Cancel holds until Shutdown.
  s.m_Cancelled = false;
}

bool AttachThread() {
  State& s = GetState();
  if (s.m_Slot == win32::TLS_OUT_OF_INDEXES) return false;
  // Attaching twice keeps the first ring and the requests in it.
  if (CurrentRing()) return true;
  Ring* ring = static_cast<Ring*>(mem::GetAllocator()->Alloc(sizeof(Ring), __FILE__, __LINE__, 0));
  if (!ring) return false;
  // The allocator returns raw memory, so the indices are set by hand; a request slot is written
  // before it is read.
  ring->mu32_Read = ring->mu32_Write = 0;
  return win32::TlsSetValue(s.m_Slot, ring) != 0;
}

void DetachThread() {
  Ring* ring = CurrentRing();
  if (!ring) return;
  mem::GetAllocator()->Free(ring);
  // Clearing the slot keeps CurrentRing from returning the freed ring and makes a second detach do
  // nothing.
  win32::TlsSetValue(GetState().m_Slot, nullptr);
}

bool IsThreadAttached() { return CurrentRing() != nullptr; }

uint64_t GetRefusedCount() { return GetState().m_Refused.load(); }

// A binary search, which relies on m_Swap being sorted by source. Only one step is taken: with
// pairs A to B and B to C, A gives B.
big::Key SwapKey(big::Key key) {
  const auto& swap = GetState().m_Swap;
  if (swap.empty()) return key;
  auto it = std::lower_bound(swap.begin(), swap.end(), key,
                             [](const std::pair<big::Key, big::Key>& e, big::Key k) { return e.first < k; });
  return it != swap.end() && it->first == key ? it->second : key;
}

// Takes no lock itself; LoadSwapTable calls it with m_SwapMutex held. The old pairs are gone even
// when the new data is refused.
bool LoadSwapPairs(const uint8_t* bytes, uint32_t size) {
  State& s = GetState();
  s.m_Swap.clear();
  constexpr uint32_t kHeaderSize = 32;
  if (!bytes || size < kHeaderSize) return false;
  auto word = [&](uint32_t at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
  };
  // The payload size is a little-endian word at byte 4. Checking it against the bytes present
  // keeps the pair loop within the buffer.
  const uint32_t payload = word(4);
  // The pair list follows the header; the references, when any, follow it.
  if (payload > size - kHeaderSize) return false;
  // Each pair takes 8 bytes and a remainder is ignored: a payload of 20 gives 2 pairs.
  const uint32_t count = payload / 8;
  s.m_Swap.reserve(count);
  // The map puts the pairs in the order SwapKey needs, and for a repeated source the last pair
  // wins.
  std::map<big::Key, big::Key> pairs;
  for (uint32_t i = 0; i < count; ++i) pairs[word(kHeaderSize + 8 * i)] = word(kHeaderSize + 8 * i + 4);
  s.m_Swap.assign(pairs.begin(), pairs.end());
  return true;
}

// InvalidKey leaves the present table alone. With any other key the table is emptied first, so a
// file that cannot be opened leaves no swaps.
void Implementation::LoadSwapTable(big::Key key) {
  if (key == big::InvalidKey) return;
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.m_SwapMutex);
  s.m_Swap.clear();
  ResourceStream* file = nullptr;
  if (!big::g_pInterface || !big::g_pInterface->OpenFile(key, &file, 0)) {
    char message[1024];
    std::snprintf(message, sizeof(message), "[Loading]ERR0006: SwapRef file $k%08X can't be found in project\n", key);
    return;
  }
  std::vector<uint8_t> bytes(file->GetSize());
  const uint32_t got = file->Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
  big::g_pInterface->CloseFile(file);
  // The count actually read is passed on, so a short read is judged by the bytes that arrived.
  LoadSwapPairs(bytes.data(), got);
}

// Only queues; nothing is loaded here. The out pointer must stay valid until ProcessRequests has
// written through it.
void Implementation::RequestLoad(big::Key key, void** out, LoadCallback callback, uint32_t, uintptr_t userArgument,
                                 bool, big::Key) {
  if (key != big::InvalidKey) key = SwapKey(key);
  Ring* ring = CurrentRing();
  const uint32_t next = ring ? (ring->mu32_Write + 1) % kRingSize : 0;
  if (key == big::InvalidKey || !ring || next == ring->mu32_Read) {
    // Nothing to load, or no room: the requester sees null, and a full or
    // missing ring is counted rather than wrapping onto unread requests.
    if (key != big::InvalidKey) GetState().m_Refused.fetch_add(1, std::memory_order_relaxed);
    if (out) *out = nullptr;
    return;
  }
  // The key is stored after swapping, so the registry and the callback see the replacement key.
  ring->ma_Requests[ring->mu32_Write] = Request{key, userArgument, out, callback};
  ring->mu32_Write = next;
}

// Handles the calling thread's requests in order. For two requests with the same new key, the
// callback runs for the first and sets the count to 1; the second finds the object and raises it
// to 2.
void Implementation::ProcessRequests() {
  Ring* ring = CurrentRing();
  if (!ring) return;
  State& s = GetState();
  while (ring->mu32_Read != ring->mu32_Write && !s.m_Cancelled.load(std::memory_order_acquire)) {
    const Request& request = ring->ma_Requests[ring->mu32_Read];
    void* result = nullptr;
    bool loaded = false;
    if (request.m_Key != big::InvalidKey) {
      // The lock ends with this block, before the callback runs. The mutex is not recursive, and a
      // callback that uses the registry would block on it.
      std::lock_guard<std::mutex> lock(s.m_RegistryMutex);
      auto it = s.m_ByKey.find(request.m_Key);
      if (it != s.m_ByKey.end()) {
        ++it->second.mi32_Count;
        result = it->second.mp_Object;
        loaded = true;
      }
    }
    if (request.m_Key != big::InvalidKey && !loaded && request.mp_Callback) {
      // The callback may queue more requests behind this one; the record is
      // not overwritten while it runs because the read index still holds it.
      result = request.mp_Callback(&request.m_Key);
      if (result) {
        std::lock_guard<std::mutex> lock(s.m_RegistryMutex);
        auto it = s.m_ByKey.find(request.m_Key);
        // Another thread may have loaded and registered the same object
        // since the look-up: this request counts on it instead of starting
        // its count again (which lost the other's references).
        if (it != s.m_ByKey.end() && it->second.mp_Object == result)
          ++it->second.mi32_Count;
        else
          RegisterLocked(s, request.m_Key, result);
      }
    }
    // Written for a failed load too, so the requester then sees null.
    if (request.mp_Out) *request.mp_Out = result;
    ring->mu32_Read = (ring->mu32_Read + 1) % kRingSize;
  }
  // After a Cancel this also drops the requests still queued, without writing their out pointers.
  ring->mu32_Read = ring->mu32_Write = 0;
}

// True means that no counted reference is left, which includes null and unregistered objects;
// false means others still hold it.
bool Implementation::Release(void* object) {
  if (!object) return true;
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.m_RegistryMutex);
  auto back = s.m_ByObject.find(object);
  if (back == s.m_ByObject.end()) return true;
  auto it = s.m_ByKey.find(back->second);
  if (it == s.m_ByKey.end()) {
    s.m_ByObject.erase(back);
    return true;
  }
  // Compares the old count, then lowers it. From 2, the first call stores 1 and returns false; the
  // second sees 1, erases the entry and returns true.
  if (it->second.mi32_Count-- != 1) return false;
  EraseKeyLocked(s, it);
  return true;
}

void Implementation::Register(big::Key key, void* object) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.m_RegistryMutex);
  RegisterLocked(s, key, object);
}

void Implementation::AddRef(void* object) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.m_RegistryMutex);
  if (Entry* e = FindByObjectLocked(s, object)) ++e->mi32_Count;
}

// Sets the number only: no count given here erases the entry, and an unregistered object is
// ignored.
void Implementation::SetRefCount(void* object, int32_t count) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.m_RegistryMutex);
  if (Entry* e = FindByObjectLocked(s, object)) e->mi32_Count = count;
}

big::Key* Implementation::GetKey(big::Key* out, void* object) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.m_RegistryMutex);
  // A null object takes the same end iterator as a failed search, so both give InvalidKey.
  auto back = object ? s.m_ByObject.find(object) : s.m_ByObject.end();
  *out = back == s.m_ByObject.end() ? big::InvalidKey : back->second;
  return out;
}

// Takes no reference; a caller that keeps the object needs AddRef.
void* Implementation::GetObject(big::Key key) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.m_RegistryMutex);
  auto it = s.m_ByKey.find(key);
  return it == s.m_ByKey.end() ? nullptr : it->second.mp_Object;
}

int32_t Implementation::GetRefCountByKey(big::Key key) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.m_RegistryMutex);
  auto it = s.m_ByKey.find(key);
  return it == s.m_ByKey.end() ? 0 : it->second.mi32_Count;
}

int32_t Implementation::GetRefCount(void* object) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.m_RegistryMutex);
  const Entry* e = FindByObjectLocked(s, object);
  return e ? e->mi32_Count : 0;
}

// The result is the full text length even if the buffer is too small; 17 bytes hold the 16 digits
// and the terminator.
int32_t Implementation::FormatObject(char* buffer, uint32_t size, void* object) {
  // Full pointer width: 16 hexadecimal digits on this platform.
  return std::snprintf(buffer, size, "%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(object)));
}

void Implementation::SaveRegistry() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.m_RegistryMutex);
  // Copies the links and counts, not the objects. A second save replaces the first.
  s.m_SavedByKey = s.m_ByKey;
  s.m_SavedByObject = s.m_ByObject;
}

// Uses the snapshot up. Objects registered since the save are forgotten, not released, and a
// restore with no save before it leaves the registry empty.
void Implementation::RestoreRegistry() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.m_RegistryMutex);
  s.m_ByKey = std::move(s.m_SavedByKey);
  s.m_ByObject = std::move(s.m_SavedByObject);
  // A moved-from map has no specified content, so it is emptied explicitly.
  s.m_SavedByKey.clear();
  s.m_SavedByObject.clear();
}

// Takes effect between requests: ProcessRequests tests the flag before each one, and a running
// callback is not interrupted.
void Implementation::Cancel() { GetState().m_Cancelled.store(true, std::memory_order_release); }

bool Implementation::IsCancelled() { return GetState().m_Cancelled.load(std::memory_order_acquire); }

com::ClassDescriptor* Implementation::GetClassDescriptor() const { return &g_ImplementationDescriptor; }

}  // namespace loa

namespace storage {

com::ClassDescriptor g_ServicesDescriptor = com::MakeDescriptor<Services>("storage::Services");

com::ClassDescriptor* Services::GetClassDescriptor() const { return &g_ServicesDescriptor; }

}  // namespace storage
