#pragma once
// The reference block of a world object: other objects hold it weakly and
// may use the object only while the strong count is above 0.
#include <atomic>
#include <cstdint>

class Gao;

class GaoHandle {
 public:
  explicit GaoHandle(Gao* object) : mp_Object(object) {}
  virtual ~GaoHandle() = default;
  // Called once with the object when its last strong reference goes.
  virtual void OnRelease(Gao* /*object*/) {}

  Gao* GetObject() const { return mp_Object; }
  bool IsAlive() const { return mi32_Strong.load(std::memory_order_acquire) > 0; }
  int32_t GetStrongCount() const { return mi32_Strong.load(); }
  int32_t GetWeakCount() const { return mi32_Weak.load(); }

  void AddWeak() { mi32_Weak.fetch_add(1); }
  // The holder that brings the weak count to 0 deletes the block.
  void ReleaseWeak() {
    if (mi32_Weak.fetch_add(-1) == 1) delete this;
  }
  void AddStrong() { mi32_Strong.fetch_add(1); }
  // The last strong owner calls the release callback, then gives up the
  // weak reference held for all strong owners.
  void ReleaseStrong() {
    if (mi32_Strong.fetch_add(-1) == 1) {
      OnRelease(mp_Object);
      ReleaseWeak();
    }
  }

 private:
  Gao* const mp_Object;
  std::atomic<int32_t> mi32_Strong{0};
  std::atomic<int32_t> mi32_Weak{1};
};
