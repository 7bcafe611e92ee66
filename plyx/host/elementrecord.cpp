/*
 * Keeps records for clips and finds them again by a hash of their name. Find creates a record with
 * no use, so its caller has to retain or attach it. A record is destroyed when its last use ends
 * without a clip, or when its clip detaches without a use, and a named one then leaves the
 * registry if the player still exists.
 */
#include "plyx/host/elementrecord.h"

#include <new>

#include "plyx/host/playerimpl.h"
#include "plyx/host/plyxapi.h"
#include "plyx/host/runtime/plyxstream.h"

namespace plyx {

// Both holders are counted because the record can outlive the player: Lock() must stay valid, and
// Player() asks the self holder whether an owner remains.
PlyxElementRecord::PlyxElementRecord(PlyxApiPlayerImpl* player, MemContext* memory) : name_(memory) {
  lock_ = player->LockHolder();
  if (lock_) lock_->AddRef();
  player_ = player->SelfHolder();
  if (player_) player_->AddRef();
}

PlyxElementRecord::~PlyxElementRecord() {
  PlyxApiPlayerImpl* owner = player_ ? player_->Owner() : nullptr;
  // Must run while name_ still has its text, because the slot is found by hashing it.
  if (owner && !name_.Empty()) owner->Elements().Forget(NameHash());
  if (player_) player_->Release();
  name_.Release();
  if (lock_) lock_->Release();
}

PlyxElementRecord* PlyxElementRecord::Create(PlyxApiPlayerImpl* player, const char16_t* name) {
  if (!player) return nullptr;
  void* block = MemContext::Alloc(player->Memory(), sizeof(PlyxElementRecord));
  if (!block) return nullptr;
  auto* record = new (block) PlyxElementRecord(player, player->Memory());
  if (name && !record->name_.AssignZ(name)) {
    DestroyRecord(record);
    return nullptr;
  }
  return record;
}

void PlyxElementRecord::DestroyRecord(PlyxElementRecord* record) {
  record->~PlyxElementRecord();
  PlyxMem::FreeEntry(record);
}

PlyxApiPlayerImpl* PlyxElementRecord::Player() const { return player_ ? player_->Owner() : nullptr; }

uint32_t PlyxElementRecord::NameHash() const {
  return PlyxElementRegistry::HashOf(name_.Context(), name_.CStr(), name_.Length());
}

void PlyxElementRecord::Release() {
  if (useCount_ == 0) return;
  if (--useCount_ == 0 && !clip_) DestroyRecord(this);
}

void PlyxElementRecord::InvokeHook(uint32_t kind) {
  if (!HasHook(kind)) return;
  // The element's use keeps the record alive while the hook runs, even if the hook drops the other
  // uses or detaches the clip.
  PlyxApiElement element(this);
  hooks_[kind]->Run(&element);
}

void PlyxElementRecord::AttachNamed(SpriteInstance* clip) { clip_ = clip; }

void PlyxElementRecord::DetachNamed() {
  if (!clip_) return;
  clip_ = nullptr;
  if (useCount_ == 0) DestroyRecord(this);
}

uint32_t PlyxElementRegistry::HashOf(MemContext* memory, const char16_t* name, uint32_t length) {
  // The code units as little-endian bytes.
  uint8_t local[512];
  const size_t size = size_t{length} * 2;
  // Names of up to 256 units fit the local buffer; longer ones need an allocation, and its failure
  // gives hash 0.
  uint8_t* bytes = size <= sizeof(local) ? local : static_cast<uint8_t*>(MemContext::Alloc(memory, size));
  if (!bytes) return 0;
  for (uint32_t i = 0; i < length; ++i) {
    bytes[2 * i] = static_cast<uint8_t>(name[i]);
    bytes[2 * i + 1] = static_cast<uint8_t>(name[i] >> 8);
  }
  const uint32_t hash = PlyxCrc32(bytes, size);
  if (bytes != local) PlyxMem::FreeEntry(bytes);
  return hash;
}

PlyxElementRecord* PlyxElementRegistry::Find(PlyxApiPlayerImpl* player, const char16_t* name, bool create) {
  if (!name) return nullptr;
  uint32_t length = 0;
  while (name[length]) ++length;
  const uint32_t hash = HashOf(memory_, name, length);
  int64_t free = -1;
  for (uint32_t i = 0; i < entries_.Count(); ++i) {
    const Entry entry = entries_[i];
    if (entry.record && entry.hash == hash) {
      // With slots X, free, free, Y, finding Y moves it to slot 1 and frees slot 3. entry is a
      // copy, so its record pointer survives the clearing.
      if (free >= 0) {
        entries_.Set(static_cast<uint32_t>(free), entry);
        entries_.Set(i, Entry{0, nullptr});
      }
      return entry.record;
    }
    if (!entry.record && free < 0) free = i;
  }
  if (!create) return nullptr;
  PlyxElementRecord* record = PlyxElementRecord::Create(player, name);
  if (!record) return nullptr;
  if (free >= 0) {
    entries_.Set(static_cast<uint32_t>(free), Entry{hash, record});
  } else if (!entries_.Append(Entry{hash, record})) {
    // Release ignores a count of zero, so the count goes 0, 1, 0 to reach DestroyRecord. The
    // destructor's Forget matches no slot, as the search found none with this hash.
    record->Retain();
    record->Release();  // out of memory: the unlisted record goes
    return nullptr;
  }
  return record;
}

void PlyxElementRegistry::Forget(uint32_t hash) {
  for (uint32_t i = 0; i < entries_.Count(); ++i) {
    if (entries_[i].record && entries_[i].hash == hash) {
      entries_.Set(i, Entry{0, nullptr});
      return;
    }
  }
}

}  // namespace plyx
