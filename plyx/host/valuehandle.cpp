/*
 * Keeps a rooted copy of a script value that host code can read and write. The constructor
 * allocates the copy from the player's memory and roots it in the current movie, under the
 * player's lock. Accessors go through WhileLive, which enters that lock and asks the movie holder
 * for its owner before touching the value. The destructor makes the same check before it unroots
 * and frees the copy, then gives back its references.
 */
#include "plyx/host/valuehandle.h"

#include <new>

#include "plyx/core/port/plyxapivalue.h"
#include "plyx/host/movieinstance.h"
#include "plyx/host/playerimpl.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

// Failures here are not reported. A null lock_ makes later calls answer kGone, while a null value_
// in a live movie makes getters answer kWrongType (GetType gives 0) and setters kFailed.
PlyxValueHandle::PlyxValueHandle(PlyxApiPlayerImpl* player, const ScriptValue* value) {
  if (!player) return;
  lock_ = player->LockHolder();
  if (!lock_) return;
  lock_->AddRef();
  lock_->Enter();
  holder_ = player->GetMovieHolder();
  PlyxMovieInstance* movie = player->Movie();
  PlayerCore* core = movie && movie->Core() ? movie->Core()->Player() : nullptr;
  if (core) {
    void* block = MemContext::Alloc(player->Memory(), sizeof(PlyxApiValue));
    if (block) {
      value_ = value ? new (block) PlyxApiValue(core, *value) : new (block) PlyxApiValue(core);
      if (!movie->RootValue(value_)) {
        value_->~PlyxApiValue();
        PlyxMem::FreeEntry(value_);
        value_ = nullptr;
      }
    }
  }
  lock_->Leave();
}

// Enters no lock itself, so the caller must already hold it for the pointer to stay good.
const PlyxApiValue* PlyxValueHandle::LiveValue() const {
  return holder_ && holder_->Owner() ? value_ : nullptr;
}

PlyxValueHandle::~PlyxValueHandle() {
  if (!lock_) return;
  lock_->Enter();
  PlyxApiPlayerImpl* owner = holder_ ? holder_->Owner() : nullptr;
  if (owner && value_ && owner->Movie()) {
    owner->Movie()->UnrootValue(value_);
    value_->~PlyxApiValue();
    PlyxMem::FreeEntry(value_);
  }
  // A gone movie released its rooted values itself.
  value_ = nullptr;
  if (holder_) holder_->Release();
  lock_->Leave();
  // Left before it is released, because this may be the last reference to the lock.
  lock_->Release();
}

template <typename Op>
int32_t PlyxValueHandle::WhileLive(Op op) {
  if (!lock_) return PlyxResult::kGone;
  lock_->Enter();
  const bool live = holder_ && holder_->Owner() != nullptr;
  const int32_t result = live ? op() : PlyxResult::kGone;
  lock_->Leave();
  return result;
}

int32_t PlyxValueHandle::GetNumber(double* out) {
  return WhileLive([&] { return value_ && value_->GetNumber(out) ? 0 : PlyxResult::kWrongType; });
}

int32_t PlyxValueHandle::GetBoolean(bool* out) {
  return WhileLive([&] { return value_ && value_->GetBoolean(out) ? 0 : PlyxResult::kWrongType; });
}

int32_t PlyxValueHandle::GetType(int32_t* out) {
  return WhileLive([&] {
    *out = value_ ? value_->GetType() : 0;
    return 0;
  });
}

int32_t PlyxValueHandle::GetString(PlyxWideString* out) {
  return WhileLive([&] {
    // The kind is tested first, so a failure after this point means the copy was not made.
    if (!value_ || value_->GetType() != 3) return PlyxResult::kWrongType;
    auto assign = [](void* user, const char16_t* text) { return static_cast<PlyxWideString*>(user)->AssignZ(text); };
    return value_->GetString(assign, out) ? 0 : PlyxResult::kFailed;
  });
}

int32_t PlyxValueHandle::SetString(const char16_t* text) {
  return WhileLive([&] {
    if (!value_ || !text) return PlyxResult::kFailed;
    return value_->SetString(text) ? 0 : PlyxResult::kFailed;
  });
}

int32_t PlyxValueHandle::SetNumber(double number) {
  return WhileLive([&] {
    if (!value_) return PlyxResult::kFailed;
    value_->SetNumber(number);
    return 0;
  });
}

int32_t PlyxValueHandle::SetBoolean(bool flag) {
  return WhileLive([&] {
    if (!value_) return PlyxResult::kFailed;
    value_->SetBoolean(flag);
    return 0;
  });
}

}  // namespace plyx
