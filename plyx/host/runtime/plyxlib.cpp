/*
 * Holds one process-wide record of settings that the embedding fills in before start-up and the
 * rest of the library reads back. The setters take one lock and refuse once the initialisation
 * count is above zero. The count is raised and lowered under the same lock, so start-up cannot
 * slip in between a setter's check and its store. The plain getters take no lock and rely on the
 * record staying fixed while the library is initialised.
 */
#include "plyx/host/runtime/plyxlib.h"

#include <cstring>

#include <atomic>

#include "plyx/host/runtime/plyxmutex.h"

namespace plyx::PlyxLib {

namespace {

struct LibSettings {
  PlyxHostServices* services = nullptr;  // null: the default object
  PlyxHeapAllocFn heapAlloc = nullptr;
  PlyxHeapFreeFn heapFree = nullptr;
  uint32_t pageSize = 0;
  PlyxPageAllocFn pageAlloc = nullptr;
  PlyxPageFreeFn pageFree = nullptr;
  char settingsAddress[kSettingsAddressMax] = {};
};

LibSettings gLibSettings;
std::atomic<int32_t> gInitCount{0};

PlyxMutex& SettingsLock() {
  static PlyxMutex lock;
  return lock;
}

}  // namespace

int32_t SetHostServices(PlyxHostServices* services) {
  PlyxMutexLock lock(SettingsLock());
  if (IsInitialized()) return -1;
  gLibSettings.services = services;
  return 0;
}

int32_t SetMemoryCallbacks(PlyxHeapAllocFn alloc, PlyxHeapFreeFn free) {
  PlyxMutexLock lock(SettingsLock());
  // An unpaired callback is refused; two nulls clear the pair, after which EnterInitialized
  // refuses.
  if (IsInitialized() || (alloc == nullptr) != (free == nullptr)) return -1;
  gLibSettings.heapAlloc = alloc;
  gLibSettings.heapFree = free;
  return 0;
}

int32_t SetPageCallbacks(uint32_t pageSize, PlyxPageAllocFn allocPage, PlyxPageFreeFn freePage) {
  PlyxMutexLock lock(SettingsLock());
  if (IsInitialized() || (allocPage == nullptr) != (freePage == nullptr)) return -1;
  // Only powers of two pass: 65536 & 65535 is 0, while 12288 & 12287 is 8192 and is refused.
  if (pageSize < 4096 || (pageSize & (pageSize - 1)) != 0) return -1;
  gLibSettings.pageSize = pageSize;
  gLibSettings.pageAlloc = allocPage;
  gLibSettings.pageFree = freePage;
  return 0;
}

int32_t SetLogCallback(void* /*callback*/) { return kNotSupported; }

int32_t SetSettingsAddress(const char* address) {
  PlyxMutexLock lock(SettingsLock());
  if (IsInitialized()) return -1;
  const char* text = address ? address : "";
  const size_t n = std::strlen(text);
  // Leaves room for the terminator, which the copy of n + 1 bytes includes: 255 characters fit,
  // 256 do not.
  if (n >= kSettingsAddressMax) return -1;
  std::memcpy(gLibSettings.settingsAddress, text, n + 1);
  return 0;
}

const char* SettingsAddress() { return gLibSettings.settingsAddress; }

// The setter accepts a page size with two null callbacks, but that counts as not configured here.
bool PagesConfigured() {
  return gLibSettings.pageSize != 0 && gLibSettings.pageAlloc != nullptr && gLibSettings.pageFree != nullptr;
}

PlyxHostServices* DefaultHostServices() {
  static PlyxHostServices services;
  return &services;
}

PlyxHostServices* HostServices() { return gLibSettings.services ? gLibSettings.services : DefaultHostServices(); }
PlyxHeapAllocFn HeapAlloc() { return gLibSettings.heapAlloc; }
PlyxHeapFreeFn HeapFree() { return gLibSettings.heapFree; }
uint32_t PageSize() { return gLibSettings.pageSize; }
PlyxPageAllocFn PageAlloc() { return gLibSettings.pageAlloc; }
PlyxPageFreeFn PageFree() { return gLibSettings.pageFree; }

int32_t EnterInitialized() {
  PlyxMutexLock lock(SettingsLock());
  if (gLibSettings.heapAlloc == nullptr || gLibSettings.heapFree == nullptr) return -1;
  gInitCount.fetch_add(1, std::memory_order_acq_rel);
  return 0;
}

void LeaveInitialized() {
  PlyxMutexLock lock(SettingsLock());
  // An unmatched call at zero is ignored, so the count does not go negative.
  if (gInitCount.load(std::memory_order_acquire) > 0) gInitCount.fetch_sub(1, std::memory_order_acq_rel);
}

bool IsInitialized() { return gInitCount.load(std::memory_order_acquire) > 0; }

void ResetSettingsForTesting() {
  PlyxMutexLock lock(SettingsLock());
  gLibSettings = LibSettings{};
  gInitCount.store(0, std::memory_order_release);
}

}  // namespace plyx::PlyxLib
