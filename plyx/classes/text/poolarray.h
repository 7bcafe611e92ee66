#pragma once
// A growable array of plain records in a player's memory context: the text
// model's lines, formats and tables. Growth failures leave the array as it
// was and answer false.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "plyx/host/runtime/memcontext.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

template <typename T>
class PoolArray {
  static_assert(std::is_trivially_copyable_v<T>, "records are moved as bytes");

 public:
  PoolArray() = default;
  PoolArray(const PoolArray&) = delete;
  PoolArray& operator=(const PoolArray&) = delete;
  ~PoolArray() { Free(); }

  void Bind(MemContext* context) { context_ = context; }
  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  T* Data() { return data_; }
  const T* Data() const { return data_; }
  T& operator[](int32_t i) { return data_[i]; }
  const T& operator[](int32_t i) const { return data_[i]; }

  // Room for at least n records; false (unchanged) when memory runs out.
  bool Reserve(int32_t n) {
    if (n <= capacity_) return true;
    if (n < 0 || static_cast<uint64_t>(n) * sizeof(T) > 0x7FFFFFFFu) return false;
    T* grown = static_cast<T*>(MemContext::Alloc(context_, static_cast<size_t>(n) * sizeof(T)));
    if (!grown) return false;
    if (count_) std::memcpy(static_cast<void*>(grown), data_, static_cast<size_t>(count_) * sizeof(T));
    PlyxMem::FreeEntry(data_);
    data_ = grown;
    capacity_ = n;
    return true;
  }
  // Inserts n records at `at` (copied from src, zero-filled when null).
  bool Insert(int32_t at, const T* src, int32_t n) {
    if (n <= 0) return true;
    if (count_ + n > capacity_) {
      // Geometric growth: appending stays linear overall.
      const int64_t grown = static_cast<int64_t>(capacity_) * 2 > count_ + n + 16 ? static_cast<int64_t>(capacity_) * 2
                                                                                 : count_ + n + 16;
      if (!Reserve(count_ == 0 ? n : static_cast<int32_t>(grown > 0x7FFFFFFF ? 0x7FFFFFFF : grown)) &&
          !Reserve(count_ + n))
        return false;
    }
    std::memmove(static_cast<void*>(data_ + at + n), data_ + at, static_cast<size_t>(count_ - at) * sizeof(T));
    if (src) std::memcpy(static_cast<void*>(data_ + at), src, static_cast<size_t>(n) * sizeof(T));
    else std::memset(static_cast<void*>(data_ + at), 0, static_cast<size_t>(n) * sizeof(T));
    count_ += n;
    return true;
  }
  bool Append(const T& value) { return Insert(count_, &value, 1); }
  void Erase(int32_t at, int32_t n) {
    if (n <= 0) return;
    std::memmove(static_cast<void*>(data_ + at), data_ + at + n, static_cast<size_t>(count_ - at - n) * sizeof(T));
    count_ -= n;
  }
  void Truncate(int32_t n) {
    if (n < count_) count_ = n < 0 ? 0 : n;
  }
  void Free() {
    PlyxMem::FreeEntry(data_);
    data_ = nullptr;
    count_ = capacity_ = 0;
  }

 private:
  MemContext* context_ = nullptr;
  T* data_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
};

}  // namespace plyx
