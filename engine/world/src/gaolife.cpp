// The life of an object in the world: queueing and activation, the applied
// and rendered states derived from its wishes and its group, the per-frame
// modifier update, and destruction with its placeholder rule.
#include <algorithm>
#include <cmath>

#include "kernel/big/preloader.h"
#include "kernel/services/renderer/frame.h"
#include "world/frameservices.h"
#include "world/gao.h"
#include "world/group.h"
#include "world/modifier.h"
#include "world/worldmanager.h"

namespace {

// Script callback keys raised when the object is switched off or destroyed.
constexpr uint32_t kEventSwitchedOff = 0xCFFFF;
constexpr uint32_t kEventDestroyed = 0xDFFFF;
constexpr uint32_t kEventDestroyedLate = 0xEFFFF;

// The first word of a destruction record; the object follows.
struct DestroyRecord {
  uint32_t mu32_Kind;
  Gao* mp_Object;
};

constexpr float kBoundsXY = 10000.0f;
constexpr float kBoundsZ = 2000.0f;

void RaiseOnAll(Gao* o, uint32_t key, void* argument) {
  for (uint32_t i = 0; i < o->GetModifierCount(); ++i)
    if (Modifier* m = o->GetModifierAt(i)) m->RaiseCallbacks(key, argument);
}

}  // namespace

void Gao::QueueAsNew() {
  if (mu32_StateFlags & kStateQueuedNew) return;
  if (WorldManager* w = WorldManager::Get()) w->QueueNewObject(this);
  mu32_StateFlags |= kStateQueuedNew;
}

void Gao::ActivateNewObject() {
  WorldManager* w = WorldManager::Get();
  // Already activated in this pass as somebody's initial father.
  if (w && w->IsActivationRunning() && !(mu32_StateFlags & kStateQueuedNew)) return;
  mu32_StateFlags &= ~kStateQueuedNew;
  // The wishes become the working bits.
  auto copyBit = [this](uint32_t from, uint32_t to) {
    mu32_ControlFlags = (mu32_ControlFlags & ~to) | ((mu32_ControlFlags & from) ? to : 0);
  };
  copyBit(kCtrlApplyWish, kCtrlApplyWanted);
  copyBit(kCtrlRenderWish, kCtrlRenderWanted);
  copyBit(0x20000, 0x40000);
  mu32_StateFlags &= ~0x800000u;
  if (!(mu32_ControlFlags & kCtrlBeingBuilt)) {
    mu32_StateFlags &= ~(kStateCullPaused | 0x8000u | kStatePaused0 | kStatePaused1 | 0x800000u);
    if (w && w->HasEngineFlags(WorldManager::kFlagPause0) && !(mu32_ControlFlags & kCtrlNoPause0))
      mu32_StateFlags |= kStatePaused0;
    if (w && w->HasEngineFlags(WorldManager::kFlagPause1) && !(mu32_ControlFlags & kCtrlNoPause1))
      mu32_StateFlags |= kStatePaused1;
  }
  mu32_ControlFlags &= ~(kCtrlBeingBuilt | kCtrlCulled);
  if (mu32_StateFlags & kStateAsleep) {
    mu32_StateFlags &= ~kStateAsleep;
    OnApplyChanged(true, true);
  }
  mu32_StateFlags &= ~0x20000u;
  for (uint16_t& s : mau16_Sectors) s = 0;
  mu8_SectorCount = 1;
  if (Gao* father = GetInitFather(); father && (father->mu32_StateFlags & kStateQueuedNew)) father->ActivateNewObject();
  ResetFatherToInit();
  RestoreInitMatrix();
  mu32_TypeMask = mu32_InitTypeMask;
  if (w)
    w->SetObjectListMask(this, mu16_InitListMask);
  else
    mu16_ListMask = mu16_InitListMask;
  RefreshApplyState();
  RefreshRenderState();
  constexpr uint32_t kAllMoved = ~0x80u;
  if (mu32_MovedFlags != kAllMoved) {
    if (mu32_MovedFlags == 0 && GetHost()) GetHost()->QueueTransformUpdate(this);
    mu32_MovedFlags = kAllMoved;
  }
  // Modifiers made at run time go; the others start again.
  for (uint32_t i = 0; i < GetModifierCount();) {
    Modifier* m = GetModifierAt(i);
    if (m && (m->mu32_Flags & Modifier::kCreatedAtRunTime)) {
      RemoveModifier(m);
      m->Unregister(true);
      continue;
    }
    if (m) m->Reinit();
    ++i;
  }
  RefreshCapabilities();
}

void Gao::SetApplyWanted(bool on) {
  mu32_ControlFlags = on ? (mu32_ControlFlags | kCtrlApplyWanted) : (mu32_ControlFlags & ~kCtrlApplyWanted);
  RefreshApplyState();
}

void Gao::SetRenderWanted(bool on) {
  mu32_ControlFlags = on ? (mu32_ControlFlags | kCtrlRenderWanted) : (mu32_ControlFlags & ~kCtrlRenderWanted);
  RefreshRenderState();
}

void Gao::ChangeRenderControl(uint32_t set, uint32_t clear) {
  renderer::FrameInterface* render = renderer::g_pFrame.Get();
  WorldManager* w = WorldManager::Get();
  if (render && w && render->IsThreaded() && !render->IsLockedByCurrentThread()) {
    // The render thread may be reading the flags: the change waits for the
    // flush, which runs under the renderer's lock.
    struct {
      DeferredCall header;
      uint32_t set, clear;
    } record = {{this, kOperationRenderControl, kDeferredSetFlags, sizeof(DeferredCall), sizeof(record)}, set, clear};
    if (w->PostDeferredCall(&record.header)) return;
  }
  ChangeRenderControlNow(set, clear);
}

void Gao::ChangeRenderControlNow(uint32_t set, uint32_t clear) {
  mu32_ControlFlags = set | (mu32_ControlFlags & ~clear);
  RefreshRenderState();
}

// The derived state: the wish, as long as every group up the chain is on
// (modifier bit) and its owner is on (control bit).
// A table member then follows its table owner, and the skeleton whose
// bones it is bound to, up the chain of tables.
bool Gao::DeriveState(uint32_t wish, uint32_t modifierBit, uint32_t ownerBit) const {
  bool on = (mu32_ControlFlags & wish) != 0;
  for (Modifier* group = mp_GroupFather; on && group;) {
    Gao* owner = group->GetOwnerGao();
    on = (group->mu32_Flags & modifierBit) && owner && (owner->mu32_ControlFlags & ownerBit);
    group = owner ? owner->mp_GroupFather : nullptr;
  }
  const Gao* member = this;
  for (uint32_t depth = 0; on && depth < kMaxTableDepth && (member->mu32_StateFlags & kStateTableMember) &&
                           member->mp_TableLink && member->mp_TableLink->mp_TableOwner;
       ++depth) {
    const GaoTableLink& link = *member->mp_TableLink;
    const bool bonesOn = !link.mp_BoneSource || (link.mp_BoneSource->mu32_Flags & modifierBit);
    on = bonesOn && (link.mp_TableOwner->mu32_ControlFlags & ownerBit);
    member = link.mp_TableOwner;
  }
  return on;
}

void Gao::RefreshApplyState() {
  const bool applied = DeriveState(kCtrlApplyWanted, Modifier::kApplied, kCtrlApplied);
  const bool was = IsApplied();
  mu32_ControlFlags = applied ? (mu32_ControlFlags | kCtrlApplied) : (mu32_ControlFlags & ~kCtrlApplied);
  if (was != applied) OnApplyChanged(applied, false);
}

void Gao::RefreshRenderState() {
  const bool rendered = DeriveState(kCtrlRenderWanted, Modifier::kRendered, kCtrlRendered);
  const bool was = IsRendered();
  mu32_ControlFlags = rendered ? (mu32_ControlFlags | kCtrlRendered) : (mu32_ControlFlags & ~kCtrlRendered);
  if (was != rendered) OnRenderChanged(rendered);
}

void Gao::OnApplyChanged(bool applied, bool fromCulling) {
  for (uint32_t i = 0; i < GetModifierCount(); ++i) {
    Modifier* m = GetModifierAt(i);
    if (!m) continue;
    if (m->mu32_Flags & Modifier::kApplied) m->SetApplied(applied, fromCulling ? 1u : 0u);
    m->OnOwnerApplyChanged(applied);
  }
}

void Gao::OnRenderChanged(bool rendered) {
  UpdateSectorRegistration(kPassVisibility);
  for (uint32_t i = 0; i < GetModifierCount(); ++i) {
    Modifier* m = GetModifierAt(i);
    if (m && (m->mu32_Flags & Modifier::kRendered)) m->SetRendered(rendered);
  }
}

void Gao::UpdateModifiers(float step) {
  WorldManager* w = WorldManager::Get();
  const uint32_t n = GetModifierCount();
  for (uint32_t i = 0; i < n && IsApplied(); ++i) {
    Modifier* m = GetModifierAt(i);
    if (!m || !(m->mu32_Flags & Modifier::kApplied)) continue;
    m->mu32_Flags &= ~Modifier::kOutOfDistance;
    if (w && m->mu16_ApplyNear != 0 && w->GetViewerCount() != 0 && !IsInViewerRange(m)) continue;
    m->mp_Owner = this;
    if ((m->mu32_Flags & Modifier::kFixedStep) && w) {
      w->QueueApplyPass(m);
    } else {
      m->ApplyRaisingEvents(this, step);
    }
    if (GetModifierCount() != n) return;  // the array changed under the update
  }
}

bool Gao::IsInViewerRange(Modifier* m) {
  WorldManager* w = WorldManager::Get();
  const float nearDistance = m->mu16_ApplyNear;
  const float farDistance = m->mu16_ApplyFar;
  const mth::Vector3 p = GetGlobalPos();
  for (uint32_t v = 0; v < w->GetViewerCount(); ++v) {
    Gao* viewer = w->GetViewer(v);
    const mth::Vector3 d = viewer->GetGlobalPos() - p;
    const float d2 = d.x * d.x + d.y * d.y + d.z * d.z;
    if (d2 > farDistance * farDistance) {
      m->mu32_Flags |= Modifier::kOutOfDistance;
      continue;
    }
    // Inside the near distance, or between near and far once a viewer
    // beyond far was passed on the way.
    if (d2 < nearDistance * nearDistance ||
        ((m->mu32_Flags & Modifier::kOutOfDistance) && d2 < farDistance * farDistance)) {
      m->mu32_Flags &= ~Modifier::kOutOfDistance;
      return true;
    }
  }
  return false;
}

void Gao::ClampToWorldBounds() {
  if (!IsApplied()) return;
  const mth::Vector3 p = GetGlobalPos();
  if (std::fabs(p[0]) > kBoundsXY || std::fabs(p[1]) > kBoundsXY || std::fabs(p[2]) > kBoundsZ) SetApplyWanted(false);
}

void Gao::RequestDestroyWithDelay(uint16_t frames) {
  if (mu32_StateFlags & kStateDestroyQueued) return;
  SetApplyWanted(false);
  SetRenderWanted(false);
  RaiseOnAll(this, kEventSwitchedOff, this);
  mu32_ControlFlags |= kCtrlSwitchedOff;
  // A loaded object is only switched off; a spawned one goes.
  if ((mu32_StateFlags & kStateSpawned) && !(mu32_StateFlags & kStateTableMember)) QueueDestroy(frames);
}

void Gao::QueueDestroy(uint16_t frames) {
  if (mu32_StateFlags & kStateDestroyQueued) return;
  // Script handles and registered variables stop naming it now: the object
  // is about to go.
  if (WorldManager* w = WorldManager::Get()) {
    w->ReleaseObjectRef(this);
    w->UnregisterVariablesOf(RegisteredVariable::kKindObject, this);
  }
  mi32_RegistrationId = 0;
  mu32_StateFlags |= kStateDestroyQueued;
  mu16_DestroyDelay = frames ? frames : 1;
  if (!mp_GroupFather)
    if (WorldManager* w = WorldManager::Get()) w->QueueDestroyObject(this);
}

void Gao::SwitchOffModifiers(bool keepFlagged) {
  constexpr uint32_t kKeptAtReset = 0x200;
  for (uint32_t i = 0; i < GetModifierCount(); ++i) {
    Modifier* m = GetModifierAt(i);
    if (!m || (keepFlagged && (m->mu32_Flags & kKeptAtReset))) continue;
    if (m->mu32_Flags & Modifier::kRendered) {
      m->mu32_Flags &= ~Modifier::kRendered;
      if (IsRendered()) m->SetRendered(false);
    }
    if (m->mu32_Flags & Modifier::kApplied) {
      m->mu32_Flags &= ~Modifier::kApplied;
      if (IsApplied()) m->SetApplied(false, 0);
    }
  }
}

void Gao::Destroy(bool defer, bool worldTeardown) {
  WorldManager* w = WorldManager::Get();
  if (defer && !worldTeardown && (mu32_ControlFlags & kCtrlDeferDestroy)) {
    if (w) w->QueueDeferredDestroy(this);
    return;
  }
  if (w) {
    w->ReleaseObjectRef(this);
    w->UnregisterVariablesOf(RegisteredVariable::kKindObject, this);
    w->SetObjectListMask(this, 0);
  }
  mi32_RegistrationId = 0;
  mu16_ListMask = 0;
  if (!worldTeardown) {
    // The preloader may still hold the object: then it stays.
    if (!(mu32_StateFlags & kStateNoRelease) && loa::g_pInterface && !loa::g_pInterface->Release(this)) return;
    if (defer) {
      SwitchOffModifiers(false);
      QueueDestroy(1);
      mp_World = nullptr;
      if (w) {
        w->RemoveObject(this);
        w->NoteDestroyedThisFrame(this);
      }
      return;
    }
    if (w) w->RemoveObject(this);
  }
  // The script engine's global slots forget the object before it goes.
  if (world::ScriptFrameInterface* scripts = world::g_pScriptFrame.Get()) scripts->OnObjectDestroyed(this);
  DestroyRecord record{1, this};
  RaiseOnAll(this, kEventDestroyed, &record);
  if (mu32_ControlFlags & kCtrlSwitchedOff) RaiseOnAll(this, kEventDestroyedLate, &record);
  FinalDestroy(defer);
}

void Gao::FinalDestroy(bool detachChildren) {
  if (WorldManager* w = WorldManager::Get()) {
    w->UnqueueTransformUpdate(this);
    w->UnqueueHierarchyUpdate(this);
    w->RemoveFromNewObjectList(this);
    w->CancelDeferredCalls(this);
    w->RemoveViewer(this);
  }
  ReleaseBoundingVolume();
  // A table that still lists the object drops its entry; the link goes
  // either way.
  if (mp_TableLink && mp_TableLink->mp_Table)
    if (world::ObjectTableInterface* tables = world::g_pObjectTable.Get())
      tables->DropEntry(mp_TableLink->mp_Table, this);
  ClearTableLink();
  RemoveHierarchyLink(false, true);
  ReleaseChildren(detachChildren);
  DestroyAllModifiers();
  // A member that goes leaves its group's list, which would name it
  // otherwise.
  if (Modifier_GRP* group = Modifier::As<Modifier_GRP>(mp_GroupFather)) {
    auto& members = group->m_Members;
    members.erase(std::remove(members.begin(), members.end(), this), members.end());
    mp_GroupFather = nullptr;
  }
  if ((m_Key >> 24) != kPlaceholderKeyByte) {
    delete this;
    return;
  }
  // Keys of this range stay known to the preloader: the object waits as a
  // placeholder that a later duplicate with the same key takes back.
  FreeTransforms();
  mp_World = nullptr;
  mp_GroupFather = nullptr;
  if (loa::g_pInterface) loa::g_pInterface->Register(m_Key, this);
  if (WorldManager* w = WorldManager::Get()) w->AddPlaceholder(this);
}

bool Gao::InitAsPlaceholder(big::Key key) {
  AllocateTransforms(nullptr);
  m_Key = key;
  return true;
}

void Gao::DropPlaceholder() {
  if (loa::g_pInterface) loa::g_pInterface->Release(this);
  delete this;
}
