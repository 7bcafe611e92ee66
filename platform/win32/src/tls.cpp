// Thread-local slots. Each slot has a generation, odd while allocated; a
// thread's value counts only when it was stored under the slot's current
// generation, so a new TlsAlloc reads zero in every thread, as on Windows.
#include <cstdlib>

#include "internal.h"

namespace win32::detail {

namespace {

constexpr DWORD kTlsSlots = 1088;  // as many as Windows offers

std::mutex gTlsLock;
std::atomic<uint32_t> gGeneration[kTlsSlots];

bool Allocated(uint32_t generation) { return (generation & 1) != 0; }

}  // namespace

void FreeThreadSlots(ThreadState* state) {
  std::free(state->tls);
  state->tls = nullptr;
}

}  // namespace win32::detail

namespace win32 {

using namespace detail;

DWORD TlsAlloc() {
  LayerLock lock(gTlsLock);
  for (DWORD i = 0; i < kTlsSlots; ++i) {
    if (!Allocated(gGeneration[i].load(std::memory_order_relaxed))) {
      gGeneration[i].fetch_add(1, std::memory_order_release);
      return i;
    }
  }
  SetLastError(ERROR_NO_MORE_ITEMS);
  return TLS_OUT_OF_INDEXES;
}

BOOL TlsFree(DWORD index) {
  LayerLock lock(gTlsLock);
  if (index >= kTlsSlots || !Allocated(gGeneration[index].load(std::memory_order_relaxed))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  gGeneration[index].fetch_add(1, std::memory_order_release);
  return TRUE;
}

void* TlsGetValue(DWORD index) {
  if (index >= kTlsSlots) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Success clears the last error, so a stored null can be told from a failure.
  SetLastError(ERROR_SUCCESS);
  ThreadState* state = CurrentThreadStateIfAny();
  if (!state || !state->tls) return nullptr;
  const ThreadState::TlsCell& cell = state->tls[index];
  return cell.generation == gGeneration[index].load(std::memory_order_acquire) ? cell.value : nullptr;
}

BOOL TlsSetValue(DWORD index, void* value) {
  if (index >= kTlsSlots) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const uint32_t generation = gGeneration[index].load(std::memory_order_acquire);
  if (!Allocated(generation)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ThreadState* state = CurrentThreadState();
  if (!state->tls) {
    // Zeroed cells carry generation 0, which is never an allocated one.
    state->tls = static_cast<ThreadState::TlsCell*>(std::calloc(kTlsSlots, sizeof(ThreadState::TlsCell)));
    if (!state->tls) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
  }
  state->tls[index] = {generation, value};
  return TRUE;
}

}  // namespace win32
