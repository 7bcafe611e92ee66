#pragma once
// Host memory for the player's benchmarks, included by one source file per
// benchmark program: the player's own records (pool records, tables) must
// lie in the address window, as the engine's heaps do, so they come from a
// window arena that is never given back; everything else comes from the C
// library. Returned pages are kept for reuse, as the engine's page
// callbacks do: the player gives an emptied page back at once, and mapping
// it again each time would be measured instead of the player. Every
// callback counts itself in HostCalls().
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "plyx/core/player/playercore.h"
#include "plyx/core/port/portlayer.h"
#include "plyx/host/runtime/plyxlib.h"
#include "plyx/host/runtime/plyxmem.h"
#include "win32/memory.h"

namespace plyxbench {

using Clock = std::chrono::steady_clock;

// Nanoseconds per item since t0, over count items.
inline double NsSince(Clock::time_point t0, double count) {
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / count;
}

inline uint64_t& HostCalls() {
  static uint64_t calls = 0;
  return calls;
}

struct RecordArena {
  uint8_t* base = nullptr;
  size_t used = 0;
  static constexpr size_t kSize = 1 << 20;
  RecordArena() {
    base = static_cast<uint8_t*>(
        win32::VirtualAlloc(nullptr, kSize, win32::MEM_COMMIT | win32::MEM_RESERVE, win32::PAGE_READWRITE));
  }
  bool Holds(const void* p) const { return base && p >= base && p < base + kSize; }
};

inline RecordArena& Arena() {
  static RecordArena arena;
  return arena;
}

inline void* HostHeapAlloc(size_t size, size_t alignment, plyx::MemContext* context, const uint32_t*) {
  ++HostCalls();
  RecordArena& arena = Arena();
  const size_t rounded = (size + 15) & ~size_t{15};
  if (!context && arena.base && arena.used + rounded <= RecordArena::kSize) {
    void* p = arena.base + arena.used;
    arena.used += rounded;
    return p;
  }
  return std::aligned_alloc(alignment < 16 ? 16 : alignment, rounded);
}

inline void HostHeapFree(void* block) {
  ++HostCalls();
  if (!Arena().Holds(block)) std::free(block);
}

// Up to Kept returned pages of 64 KiB wait for reuse.
template <int Kept>
struct PageCache {
  static constexpr uint32_t kPageSize = 65536;
  static inline void* pages[Kept];
  static inline int count = 0;

  static void* Alloc(plyx::MemContext*) {
    ++HostCalls();
    if (count > 0) return pages[--count];
    return win32::VirtualAlloc(nullptr, kPageSize, win32::MEM_COMMIT | win32::MEM_RESERVE, win32::PAGE_READWRITE);
  }
  static void Free(void* page, plyx::MemContext*) {
    ++HostCalls();
    if (count < Kept) {
      pages[count++] = page;
      return;
    }
    win32::VirtualFree(page, 0, win32::MEM_RELEASE);
  }
};

// Installs the callbacks above as the player's host memory.
template <int KeptPages>
void InstallHostMemory() {
  plyx::PlyxLib::SetMemoryCallbacks(&HostHeapAlloc, &HostHeapFree);
  plyx::PlyxLib::SetPageCallbacks(PageCache<KeptPages>::kPageSize, &PageCache<KeptPages>::Alloc,
                                  &PageCache<KeptPages>::Free);
}

// A port that answers every host call quietly and whose clock stands still.
class QuietPort : public plyx::PortLayer {
 public:
  void ReportError(plyx::PlayerCore*, int32_t) override {}
  void SetFrameInterval(plyx::HostContext*, int32_t) override {}
  int64_t GetMilliseconds() override { return 0; }
  int64_t GetTimeMs(plyx::HostContext*) override { return 0; }
  bool ConfirmAbortScript(plyx::PlayerCore*) override { return true; }
  void ReleaseMovieBuffer(plyx::HostContext*, void*) override {}
  bool HostHoldsMovie(plyx::HostContext*, plyx::SpriteInstance*) override { return false; }
  bool HostBlocksMovie(plyx::HostContext*, plyx::SpriteInstance*) override { return false; }
  int32_t HostCreateSound(plyx::HostContext*, const uint8_t*, int32_t, void**, plyx::SpriteInstance*) override {
    return -3;
  }
  void ReleaseSound(plyx::HostContext*, void*) override {}
  void* NewHostArgList(plyx::HostContext*, int32_t) override { return nullptr; }
  void SetHostListItem(void*, int32_t, const plyx::PlyxApiValue&) override {}
  void* HostClassCreate(plyx::HostContext*, plyx::ScriptObject*, uint32_t, void*) override { return nullptr; }
  void HostClassOp2(plyx::HostContext*, void*, uint32_t, void*) override {}
  const plyx::PlyxApiValue* HostArgListResult(void*) override { return nullptr; }
  void FreeHostArgList(void*) override {}
  void HostClassOp1(plyx::HostContext*, void*) override {}
  int32_t GetHostText(plyx::PlayerCore*, char*) override { return 0; }
  plyx::PlyxPool* GetNamedPool(plyx::MemContext*, const char*, uint32_t, uint32_t) override { return nullptr; }
  void OpenUrlInWindow(plyx::HostContext*, const char*, const char*, const char*, int32_t, uint16_t, uint32_t) override {}
};

// A player over a pooled memory context and a quiet port; the player and
// its pools go with the holder.
struct QuietPlayer {
  QuietPlayer() {
    plyx::PlyxMem::CreatePoolSet(&pooled);
    host.port = &port;
    host.memContext = &pooled;
    player = plyx::HostPlayer::Create(&host);
    if (!player) std::abort();
  }
  ~QuietPlayer() {
    plyx::HostPlayer::Destroy(player);
    plyx::PlyxMem::DestroyPoolSet(&pooled);
  }
  QuietPlayer(const QuietPlayer&) = delete;
  QuietPlayer& operator=(const QuietPlayer&) = delete;

  plyx::MemContext pooled;
  QuietPort port;
  plyx::HostContext host;
  plyx::HostPlayer* player = nullptr;
};

}  // namespace plyxbench
