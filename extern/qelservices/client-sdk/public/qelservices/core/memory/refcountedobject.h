#pragma once
// Base of every object shared between the client's threads. The count is
// the number of SmartPointers that hold the object; it changes only by
// atomic operations, and the holder whose release brings it to 0 destroys
// the object (destroyAtZero), exactly once.
#include <atomic>
#include <cstdint>

#include "qelservices/core/memory/rootobject.h"

namespace qelservices {

class RefCountedObject : public RootObject {
 public:
  RefCountedObject() = default;
  RefCountedObject(const RefCountedObject&) = delete;
  RefCountedObject& operator=(const RefCountedObject&) = delete;

  int32_t getRefCount() const { return m_refCount.load(std::memory_order_acquire); }

  void addRef() { m_refCount.fetch_add(1, std::memory_order_relaxed); }
  // Lowers the count; destroys the object when it reaches 0.
  void release() {
    if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) destroyAtZero();
  }

 protected:
  // Destroying an object that is still held is a programming error: the
  // process stops with a message naming the count.
  virtual ~RefCountedObject();
  // Runs the destructor and gives the block back.
  virtual void destroyAtZero();

 private:
  std::atomic<int32_t> m_refCount{0};
};

}  // namespace qelservices
