/*
 * Shares a fixed set of cube render targets among their users by least-recent use. Acquire picks a
 * slot, stamps it with the renderer's frame counter and makes its cube on first need; Touch renews
 * the stamp so the slot is given away later. A refresh request goes through the renderer's command
 * queue and comes back to Execute, which marks the slots dirty. CreateSlots has to run first,
 * since Acquire returns null while the pool is empty.
 */
#include "core/frame/envlightcubepool.h"

#include <new>

#include "core/frame/renderer.h"
#include "core/base/rendertargetmanager.h"

namespace zev {

// Reaches the target manager through the pool, so a slot must die before its pool does; the pool's
// destructor deletes the slots in its body for that reason.
EnvLightCubeSlot::~EnvLightCubeSlot() {
  if (mp_Cube && mp_Pool) {
    if (RenderTargetManager* targets = mp_Pool->Targets()) targets->Release(&mp_Cube);
  }
}

EnvLightCubePool::~EnvLightCubePool() {
  for (EnvLightCubeSlot*& slot : mp_Slots) {
    delete slot;
    slot = nullptr;
  }
}

RenderTargetManager* EnvLightCubePool::Targets() const {
  if (mp_Targets) return mp_Targets;
  return mp_Renderer->GetTargetManager();
}

uint32_t EnvLightCubePool::CurrentFrame() const {
  return mp_Renderer->GetFrameCounter();
}

bool EnvLightCubePool::CreateSlots() {
  bool complete = true;
  for (EnvLightCubeSlot*& slot : mp_Slots) {
    if (!slot) slot = new (std::nothrow) EnvLightCubeSlot(this);
    complete = complete && slot != nullptr;
  }
  return complete;
}

EnvLightCubeSlot* EnvLightCubePool::Acquire() {
  EnvLightCubeSlot* chosen = nullptr;
  for (EnvLightCubeSlot* slot : mp_Slots) {
    // The strict comparison keeps the lowest index on a tie: last uses of 7, 3, 3 choose slot 1. A
    // slot reset by ReleaseSlot has last use 0 and so goes first.
    if (slot && (!chosen || slot->mu32_LastUse < chosen->mu32_LastUse)) chosen = slot;
  }
  if (!chosen) return nullptr;
  ++chosen->mu32_UseCount;
  chosen->mu32_LastUse = CurrentFrame();
  if (!chosen->mp_Cube) {
    if (RenderTargetManager* targets = Targets()) {
      chosen->mp_Cube = targets->Create("RenderTargetID_EnvLightCubeTexture", 0, kCubeSize, kCubeSize, 0, kCubeUsage,
                                        nullptr, RenderTargetManager::kTypeCube, 6, 0, kCubeSamplerBits);
    }
    chosen->mu32_UseCount = 0;
  }
  return chosen;
}

void EnvLightCubePool::Touch(EnvLightCubeSlot* slot) {
  if (slot) slot->mu32_LastUse = CurrentFrame();
}

void EnvLightCubePool::ReleaseSlot(EnvLightCubeSlot* slot) {
  if (!slot || !slot->mp_Cube) return;
  if (RenderTargetManager* targets = Targets()) targets->Release(&slot->mp_Cube);
  slot->mp_Cube = nullptr;
  slot->mu32_UseCount = 0;
  slot->mu32_Dirty = 1;
  slot->mu32_LastUse = 0;
}

void EnvLightCubePool::ReleaseAll() {
  RenderTargetManager* targets = Targets();
  for (EnvLightCubeSlot* slot : mp_Slots) {
    if (!slot || !slot->mp_Cube) continue;
    if (targets) targets->Release(&slot->mp_Cube);
    slot->mp_Cube = nullptr;
  }
}

void EnvLightCubePool::MarkAllDirty() {
  for (EnvLightCubeSlot* slot : mp_Slots)
    if (slot) slot->mu32_Dirty = 1;
}

bool EnvLightCubePool::RequestRefresh() {
  // Header, then one payload word 0 (the header is 16 bytes on 64-bit).
  struct {
    // On 64-bit the two sizes are 16 and 16 + 4 = 20, while the struct itself is padded to 24; the
    // total leaves that padding out.
    DeferredCall header;
    uint32_t payload;
  } record{{this, kCommandRefresh, kCommandClass, sizeof(DeferredCall), sizeof(DeferredCall) + sizeof(uint32_t)}, 0};
  return mp_Renderer->PushCommand(&record.header);
}

uint32_t EnvLightCubePool::Execute(DeferredCall* record) {
  if (!record || record->m_Kind != kCommandClass || record->m_Operation != kCommandRefresh) return 0;
  MarkAllDirty();
  return 1;
}

}  // namespace zev
