#pragma once
// Shared reference-counted objects handed between the player's threads.
//
// A shared reference is a word holding a RefCounted pointer or null; it
// changes only through Assign/Exchange. AtomicAcquire and the exchange take
// a short spin lock chosen by the reference's address, so an acquire never
// raises the count of an object whose last reference another thread has
// just dropped.
#include <cstdint>

namespace plyx {

class RefCounted {
 public:
  RefCounted() = default;
  virtual ~RefCounted() = default;
  // Called when the count drops to zero; the object frees itself.
  virtual void Destroy() = 0;

  void AddRef();
  // One more reference unless the count already reached 0 (the object is
  // being destroyed); false then.
  bool AddRefIfLive();
  void Release();
  int32_t RefCount() const;

  // The object with one more reference, or null when the reference is null.
  static RefCounted* AtomicAcquire(RefCounted* const* reference);
  // Stores object (with a reference of its own) into the reference and
  // releases the previous value.
  static void Assign(RefCounted** reference, RefCounted* object);
  // Stores object (whose reference the caller hands over) and returns the
  // previous value with its reference, for the caller to release.
  static RefCounted* Exchange(RefCounted** reference, RefCounted* object);

 private:
  volatile int32_t refCount_ = 0;
};

}  // namespace plyx
