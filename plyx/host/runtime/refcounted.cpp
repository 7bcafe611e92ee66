#include "plyx/host/runtime/refcounted.h"

#include <atomic>
#include <cstddef>

#include "win32/sync.h"

namespace plyx {

namespace {

// Striped spin locks, one cache line each; held for a load and an increment
// or for one exchange, never across a call.
struct alignas(64) RefStripe {
  std::atomic<bool> busy{false};
};
constexpr size_t kRefStripeCount = 64;
RefStripe gRefStripes[kRefStripeCount];

RefStripe& StripeOf(const void* reference) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(reference);
  return gRefStripes[((a >> 3) ^ (a >> 11)) % kRefStripeCount];
}

class StripeLock {
 public:
  explicit StripeLock(RefStripe& s) : s_(s) {
    while (s_.busy.exchange(true, std::memory_order_acquire)) {
      while (s_.busy.load(std::memory_order_relaxed)) __builtin_ia32_pause();
    }
  }
  ~StripeLock() { s_.busy.store(false, std::memory_order_release); }
  StripeLock(const StripeLock&) = delete;
  StripeLock& operator=(const StripeLock&) = delete;

 private:
  RefStripe& s_;
};

}  // namespace

void RefCounted::AddRef() { win32::InterlockedIncrement(&refCount_); }

bool RefCounted::AddRefIfLive() {
  int32_t count = __atomic_load_n(&refCount_, __ATOMIC_ACQUIRE);
  while (count > 0) {
    if (__atomic_compare_exchange_n(&refCount_, &count, count + 1, true, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      return true;
    }
  }
  return false;
}

void RefCounted::Release() {
  if (win32::InterlockedDecrement(&refCount_) == 0) Destroy();
}

int32_t RefCounted::RefCount() const { return __atomic_load_n(&refCount_, __ATOMIC_ACQUIRE); }

RefCounted* RefCounted::AtomicAcquire(RefCounted* const* reference) {
  StripeLock lock(StripeOf(reference));
  RefCounted* object = __atomic_load_n(reference, __ATOMIC_ACQUIRE);
  // The reference itself holds a count on the object, and dropping it needs
  // this stripe, so the object is alive here.
  if (object) object->AddRef();
  return object;
}

RefCounted* RefCounted::Exchange(RefCounted** reference, RefCounted* object) {
  StripeLock lock(StripeOf(reference));
  return __atomic_exchange_n(reference, object, __ATOMIC_ACQ_REL);
}

void RefCounted::Assign(RefCounted** reference, RefCounted* object) {
  if (object) object->AddRef();
  if (RefCounted* previous = Exchange(reference, object)) previous->Release();
}

}  // namespace plyx
