/*
 * Parks a load until its permission answer comes; Answer ends the record itself, so it may be
 * called once and the pointer is dead afterwards.
 */
#include "plyx/core/player/permissionrecord.h"

#include <new>

#include "plyx/core/loading/transfer.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/security.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

PermissionRecord* PermissionRecord::Create(PlayerCore* player, LoadRequest* request) {
  if (!player || !request) return nullptr;
  void* block = MemContext::Alloc(player->Context(), sizeof(PermissionRecord));
  if (!block) return nullptr;
  auto* record = new (block) PermissionRecord();
  record->player_ = player;
  record->request_ = request;
  record->context_ = request->context;
  if (record->context_) record->context_->AddRef();
  return record;
}

void PermissionRecord::Answer(int32_t answer) {
  // Runs before anything is released, because the player reaches the request and context through
  // the record.
  if (!player_->IsDestroying()) player_->ContinuePermittedLoad(this, answer);
  LoadRequest::Destroy(request_);
  if (context_) context_->Release();
  this->~PermissionRecord();
  PlyxMem::FreeEntry(this);
}

}  // namespace plyx
