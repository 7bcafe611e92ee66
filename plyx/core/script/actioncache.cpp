/*
 * Builds the table of decoded actions that a function's frames share, and counts its holders: the
 * function keeps one count, each table TakeCache returns carries another for the caller to
 * release, and the last Release frees the block.
 */
#include "plyx/core/script/actioncache.h"

#include <new>

#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

ActionCache* ActionCache::Create(MemContext* context, uint32_t length) {
  const uint32_t entries = MaskFor(length) + 1;
  // The struct already holds one entry: a 20-byte body gets 32 entries, 31 of them added here.
  void* block = MemContext::Alloc(context, sizeof(ActionCache) + (entries - 1) * sizeof(DecodedAction));
  if (!block) return nullptr;
  ActionCache* cache = new (block) ActionCache;
  for (uint32_t i = 1; i < entries; ++i) new (&cache->entries[i]) DecodedAction;
  cache->mask = entries - 1;
  return cache;
}

void ActionCache::Release() {
  if (--refs == 0) PlyxMem::FreeEntry(this);
}

ActionCache* ScriptFunction::TakeCache(MemContext* context, uint32_t bodyLength) const {
  // Functions called once keep no table.
  if (!cache_) {
    if (calls_ < 1) {
      ++calls_;
      return nullptr;
    }
    cache_ = ActionCache::Create(context, bodyLength);
    if (!cache_) return nullptr;
  }
  cache_->Retain();
  return cache_;
}

void ScriptFunction::DropCache() {
  // Frames still holding a count keep the table alive.
  if (cache_) cache_->Release();
  cache_ = nullptr;
  calls_ = 0;
}

}  // namespace plyx
