#pragma once
// Element records stand for one clip of a movie that host code addresses
// by name (through the player's registry) or receives from the core. A
// record lives while it is used or attached to a clip.
#include <cstdint>

#include "plyx/host/deferredrelease.h"
#include "plyx/host/runtime/plyxstrings.h"

namespace plyx {

class PlyxApiElement;
class PlyxApiPlayerImpl;
class PlyxLockHolder;
class PlyxMovieHolder;
class SpriteInstance;

// What the embedding (or a script class) runs for a record's hook kind; it
// receives a temporary public element for the record.
class PlyxElementHook {
 public:
  virtual ~PlyxElementHook() = default;
  virtual void Run(PlyxApiElement* element) = 0;
};

class PlyxElementRecord {
 public:
  static constexpr uint32_t kHookKinds = 2;

  // Use count 0; null when out of memory.
  static PlyxElementRecord* Create(PlyxApiPlayerImpl* player, const char16_t* name);

  void Retain() { ++useCount_; }
  // The last use of a record without a clip destroys it.
  void Release();
  // Attaching the same clip again does nothing.
  void AttachNamed(SpriteInstance* clip);
  // Without a use the record goes with its clip.
  void DetachNamed();

  static bool IsHookKind(uint32_t kind) { return kind < kHookKinds; }
  bool HasHook(uint32_t kind) const { return IsHookKind(kind) && hooks_[kind]; }
  // Null removes the hook; other kinds do nothing.
  void SetHook(uint32_t kind, PlyxElementHook* hook) {
    if (IsHookKind(kind)) hooks_[kind] = hook;
  }
  // Runs the kind's hook, when set, with a temporary element that holds
  // one more use of the record. Called under the player's lock.
  void InvokeHook(uint32_t kind);

  uint32_t UseCount() const { return useCount_; }
  SpriteInstance* Clip() const { return clip_; }
  const PlyxWideString& Name() const { return name_; }
  // The player's lock, which outlives the player.
  PlyxLockHolder* Lock() const { return lock_; }
  // The player the record belongs to, null once that player is gone.
  PlyxApiPlayerImpl* Player() const;
  uint32_t NameHash() const;

 private:
  PlyxElementRecord(PlyxApiPlayerImpl* player, MemContext* memory);
  ~PlyxElementRecord();
  static void DestroyRecord(PlyxElementRecord* record);

  uint32_t useCount_ = 0;
  PlyxLockHolder* lock_ = nullptr;
  PlyxWideString name_;
  PlyxMovieHolder* player_ = nullptr;
  SpriteInstance* clip_ = nullptr;
  PlyxElementHook* hooks_[kHookKinds] = {};
};

// The player's named records: {name hash, record}; {0, null} is free.
// Names are compared by their hashes only. The registry holds no
// reference to its records.
class PlyxElementRegistry {
 public:
  explicit PlyxElementRegistry(MemContext* memory) : memory_(memory), entries_(memory) {}

  // The record of the name; a found entry moves to the first free slot
  // before it. With create, a missing name gets a new record.
  PlyxElementRecord* Find(PlyxApiPlayerImpl* player, const char16_t* name, bool create);
  // Clears the first slot of the hash.
  void Forget(uint32_t hash);
  uint32_t SlotCount() const { return entries_.Count(); }
  // The record in a slot, or null.
  PlyxElementRecord* SlotRecord(uint32_t slot) const { return slot < entries_.Count() ? entries_[slot].record : nullptr; }

  // The CRC-32 of the name's code units as little-endian byte pairs.
  static uint32_t HashOf(MemContext* memory, const char16_t* name, uint32_t length);

 private:
  struct Entry {
    uint32_t hash;
    PlyxElementRecord* record;
  };
  MemContext* memory_;
  HostArray<Entry> entries_;
};

}  // namespace plyx
