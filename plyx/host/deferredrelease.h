#pragma once
// Host objects the core gives up while a movie advances (vertex buffers,
// counted host objects, named global objects) may only be released inside
// a rendering-side scope of the movie instance: its render, its cache flush
// or its destruction. Every release goes through the movie's release
// queue, which performs it at once inside such a scope (PlyxCallGuard) and
// queues it otherwise; the next scope first drains the queue.
#include <cstdint>
#include <cstring>

#include "plyx/host/runtime/memcontext.h"
#include "plyx/host/runtime/plyxmem.h"
#include "plyx/host/runtime/plyxstrings.h"
#include "plyx/host/runtime/refcounted.h"

namespace zev {
class PlyxHost;
struct PlyxVertexHandle;
}  // namespace zev

namespace plyx {

struct PlayerCoreHandle;

// An array in a memory context: an append that does not fit grows the
// capacity to the larger of the needed count and one and a half times the
// old one. Clearing keeps the storage. Items are plain data.
template <typename T>
class HostArray {
 public:
  explicit HostArray(MemContext* context) : context_(context) {}
  ~HostArray();
  HostArray(const HostArray&) = delete;
  HostArray& operator=(const HostArray&) = delete;

  // Takes the item by value, so an item of the array itself is copied
  // before the storage moves. False when out of memory.
  bool Append(T item);
  void Clear() { count_ = 0; }
  void Truncate(uint32_t count) {
    if (count < count_) count_ = count;
  }
  // Removes the first entry equal to item (the last entry takes its place).
  void Remove(const T& item) {
    for (uint32_t i = 0; i < count_; ++i) {
      if (items_[i] == item) {
        items_[i] = items_[--count_];
        return;
      }
    }
  }
  uint32_t Count() const { return count_; }
  uint32_t Capacity() const { return capacity_; }
  const T& operator[](uint32_t i) const { return items_[i]; }
  void Set(uint32_t i, T item) { items_[i] = item; }

 private:
  MemContext* context_;
  T* items_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
};

template <typename T>
inline HostArray<T>::~HostArray() {
  if (items_) PlyxMem::FreeEntry(items_);
}

template <typename T>
inline bool HostArray<T>::Append(T item) {
  if (count_ == capacity_) {
    const uint64_t needed = uint64_t{count_} + 1;
    uint64_t grown = uint64_t{capacity_} + capacity_ / 2;
    if (grown < needed) grown = needed;
    if (grown * sizeof(T) > 0x7FFFFFFFu) return false;
    T* fresh = static_cast<T*>(MemContext::Alloc(context_, static_cast<size_t>(grown * sizeof(T))));
    if (!fresh) return false;
    if (items_) {
      std::memcpy(fresh, items_, size_t{count_} * sizeof(T));
      PlyxMem::FreeEntry(items_);
    }
    items_ = fresh;
    capacity_ = static_cast<uint32_t>(grown);
  }
  items_[count_++] = item;
  return true;
}

// A counted object the core keeps by a dotted path from the global object
// ("a.b.c"); its last release deletes that member.
class PlyxNamedGlobal : public RefCounted {
 public:
  PlyxNamedGlobal(MemContext* context, const char* path) : path_(context, path) {}
  const PlyxByteString& Path() const { return path_; }

 private:
  PlyxByteString path_;
};

// Splits text at every separator character: the parts between separators
// in order, empty parts included ("a..b" has three). Writes at most
// maxParts parts and answers the number of parts the text has.
uint32_t SplitString(const PlyxByteString& text, const char* separators, PlyxByteString* parts,
                     uint32_t maxParts);

class PlyxReleaseQueue {
 public:
  // The lists of counted host objects, chosen by the kind of object.
  enum ObjectList : uint32_t { kListA, kListB, kListC, kListD, kObjectLists };
  static constexpr uint32_t kMaxPathParts = 32;

  explicit PlyxReleaseQueue(MemContext* context);
  ~PlyxReleaseQueue() = default;
  PlyxReleaseQueue(const PlyxReleaseQueue&) = delete;
  PlyxReleaseQueue& operator=(const PlyxReleaseQueue&) = delete;

  // The host the buffers go back to, the core whose members named globals
  // delete, and the player's count of bytes held in host vertex buffers.
  void Bind(zev::PlyxHost* host, PlayerCoreHandle* core, uint32_t* bufferBytes) {
    host_ = host;
    core_ = core;
    bufferBytes_ = bufferBytes;
  }
  void BindCore(PlayerCoreHandle* core) { core_ = core; }

  // Each answers false only when a release had to wait and could not be
  // queued (out of memory; the object is then kept).
  bool ReleaseVertexBuffer(zev::PlyxVertexHandle* buffer, uint32_t size);
  bool ReleaseObject(ObjectList list, RefCounted* object);
  bool ReleaseGlobal(PlyxNamedGlobal* object);

  bool Immediate() const { return immediate_ != 0; }
  uint32_t PendingCount() const;

 private:
  friend class PlyxCallGuard;
  struct BufferRelease {
    zev::PlyxVertexHandle* buffer;
    uint32_t size;
  };

  void Drain();
  void ReleaseBufferNow(zev::PlyxVertexHandle* buffer, uint32_t size);
  void ReleaseGlobalNow(PlyxNamedGlobal* object);

  MemContext* context_;
  zev::PlyxHost* host_ = nullptr;
  PlayerCoreHandle* core_ = nullptr;
  uint32_t* bufferBytes_ = nullptr;
  uint8_t immediate_ = 0;
  HostArray<BufferRelease> buffers_;
  HostArray<RefCounted*> objects_[kObjectLists];
  HostArray<PlyxNamedGlobal*> globals_;
};

// The rendering-side scope: releases act at once inside it; entering drains
// what waited.
class PlyxCallGuard {
 public:
  explicit PlyxCallGuard(PlyxReleaseQueue& queue) : queue_(queue), saved_(queue.immediate_) {
    queue_.immediate_ = 1;
    queue_.Drain();
  }
  ~PlyxCallGuard() { queue_.immediate_ = saved_; }
  PlyxCallGuard(const PlyxCallGuard&) = delete;
  PlyxCallGuard& operator=(const PlyxCallGuard&) = delete;

 private:
  PlyxReleaseQueue& queue_;
  uint8_t saved_;
};

}  // namespace plyx
