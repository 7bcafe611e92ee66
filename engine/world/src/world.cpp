// A loaded world's lifetime and the passes it runs over its world
// modifiers and objects. Null slots (objects and modifiers whose files did
// not load) are skipped everywhere.
#include "world/world.h"

#include <algorithm>
#include <new>

#include "kernel/app/log.h"
#include "kernel/big/preloader.h"
#include "kernel/services/renderer/setup.h"
#include "kernel/services/renderer/frame.h"
#include "win32/sync.h"
#include "world/gao.h"
#include "world/gaopool.h"
#include "world/modifier.h"
#include "world/text.h"
#include "world/worldmanager.h"

namespace {

// Long resets and destructions hand the locks over this often.
constexpr uint32_t kResetYieldEvery = 100;

// Marks the modifier as belonging to a world and points it at that world. The passes below do this
// right before a callback, so the callback finds its owner in place.
void PrepareWorldModifier(Modifier* m, World* world) {
  m->mu32_Flags |= Modifier::kWorldModifier;
  m->mp_Owner = world;
}

}  // namespace

World::World() { m_TextModifiers.reserve(kTextListCapacity); }

// Text modifiers may outlive the world, so their back pointers are cleared first. The deleted
// tables hold pointers only; the objects and modifiers in them are let go in Destroy.
World::~World() {
  ForgetTextModifiers();
  DestroyCameraEffects();
  if (mp_RenderSettings)
    if (renderer::SetupInterface* r = renderer::g_pSetup.Get()) r->ReleaseRenderSettings(mp_RenderSettings);
  delete[] mp_Sectors;
  delete[] mp_Portals;
  delete[] mpp_Objects;
  delete[] mpp_Modifiers;
}

void World::DestroyCameraEffects() {
  for (uint32_t i = 0; i < m_CameraEffects.GetCount(); ++i) delete m_CameraEffects[i];
  m_CameraEffects.Free();
}

// A registered modifier remembers the world that lists it, so that its
// release never reaches a world already gone (objects may be destroyed
// after their world): the world forgets its modifiers when it empties the
// table or is deleted.
void World::RegisterTextModifier(Modifier_TXT* modifier) {
  if (!modifier) return;
  // Leaves the former world's list first, so a modifier is listed by one world at a time and its
  // back pointer matches that list.
  if (modifier->mp_TextListWorld && modifier->mp_TextListWorld != this)
    modifier->mp_TextListWorld->UnregisterTextModifier(modifier);
  // Registering twice keeps a single entry.
  if (std::find(m_TextModifiers.begin(), m_TextModifiers.end(), modifier) == m_TextModifiers.end())
    m_TextModifiers.push_back(modifier);
  modifier->mp_TextListWorld = this;
}

void World::UnregisterTextModifier(Modifier_TXT* modifier) {
  m_TextModifiers.erase(std::remove(m_TextModifiers.begin(), m_TextModifiers.end(), modifier), m_TextModifiers.end());
  // A modifier that has since moved to another world keeps its pointer to that one.
  if (modifier && modifier->mp_TextListWorld == this) modifier->mp_TextListWorld = nullptr;
}

void World::ForgetTextModifiers() {
  for (Modifier_TXT* m : m_TextModifiers) m->mp_TextListWorld = nullptr;
  m_TextModifiers.clear();
}

void World::RefreshTextList() {
  // The loop runs over the list itself, so ReleaseLanguageObjects must not register or unregister
  // modifiers with this world. The list ends up empty, and modifiers have to register again to be
  // listed.
  for (Modifier_TXT* m : m_TextModifiers) m->ReleaseLanguageObjects();
  ForgetTextModifiers();
}

bool World::AreObjectsComplete() const {
  for (uint32_t i = 0; i < mu32_ObjectCount; ++i)
    if (!mpp_Objects[i]) return false;
  return true;
}

// Drops resources that are not pool objects and reports whether every slot is filled. It does not
// stop at the first gap, since later slots need the check too.
bool World::CheckObjects() {
  bool complete = true;
  for (uint32_t i = 0; i < mu32_ObjectCount; ++i) {
    // Kept as a plain pointer until the pool confirms it, because a foreign resource must not be
    // used as a Gao.
    void* slot = mpp_Objects[i];
    if (slot && !gaopool::Owns(slot)) {
      APP_Log("World %08X names a resource that is not an object", m_Key);
      if (loa::g_pInterface) loa::g_pInterface->Release(slot);
      mpp_Objects[i] = nullptr;
    }
    complete = complete && mpp_Objects[i] != nullptr;
  }
  return complete;
}

// Compacts in place and keeps the order: A, null, B becomes A, B with a count of 2. The write
// index cannot pass the read index, so no unread entry is overwritten.
void World::RemoveNullModifiers() {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < mu32_ModifierCount; ++i)
    if (mpp_Modifiers[i]) mpp_Modifiers[kept++] = mpp_Modifiers[i];
  mu32_ModifierCount = kept;
}

void World::ApplyModifiers(float step) {
  for (uint32_t i = 0; i < mu32_ModifierCount; ++i) {
    Modifier* m = mpp_Modifiers[i];
    if (!m || !(m->mu32_Flags & Modifier::kApplied)) continue;
    PrepareWorldModifier(m, this);
    m->ApplyRaisingEvents(this, step);
  }
}

// Unlike the object version, this asks only for kApplied and not for kWantsPrepareFrame.
void World::PrepareModifiersForFrame(float step) {
  for (uint32_t i = 0; i < mu32_ModifierCount; ++i) {
    Modifier* m = mpp_Modifiers[i];
    if (!m || !(m->mu32_Flags & Modifier::kApplied)) continue;
    m->mp_Owner = this;
    m->PrepareFrame(step);
  }
}

void World::ReinitModifiers() {
  for (uint32_t i = 0; i < mu32_ModifierCount; ++i)
    if (Modifier* m = mpp_Modifiers[i]) {
      PrepareWorldModifier(m, this);
      m->Reinit();
    }
}

// Brings a reset world back: modifiers are reset before the objects take the world offset, and
// clearing kFlagReset changes how Destroy later treats the objects.
void World::Apply(uint32_t) {
  for (uint32_t i = 0; i < mu32_ModifierCount; ++i)
    if (Modifier* m = mpp_Modifiers[i]) m->Reset();
  for (uint32_t i = 0; i < mu32_ObjectCount; ++i)
    if (Gao* o = mpp_Objects[i]) o->ApplyWorldOffset();
  mu32_Flags &= ~kFlagReset;
}

// Takes the objects out of the manager's lists and restores their initial matrices, while keeping
// them in the table for a later Apply or Destroy.
void World::Reset() {
  WorldManager* manager = WorldManager::Get();
  renderer::FrameInterface* render = renderer::g_pFrame.Get();
  // Locks are taken unless the manager's loading state is 2. The loading lock comes first and the
  // render lock second, and they are released in reverse order.
  const bool lock = manager && manager->GetLoadingState() != 2;
  if (lock) {
    manager->TakeLoadingLock();
    if (render) render->Lock();
  }
  uint32_t done = 0;
  for (uint32_t i = 0; i < mu32_ObjectCount; ++i) {
    Gao* o = mpp_Objects[i];
    if (!o) continue;
    // Only filled slots count: before the 100th, 200th and so on, both locks are released and
    // retaken so that waiting threads can get in.
    if (lock && ++done % kResetYieldEvery == 0) {
      if (render) render->Unlock();
      manager->ReleaseLoadingLock();
      manager->TakeLoadingLock();
      if (render) render->Lock();
    }
    // Recycled: out of the world lists, back at its initial place.
    if (manager) manager->RemoveObject(o);
    o->RestoreInitMatrix();
    o->mu32_StateFlags &= ~Gao::kStateKeep;
  }
  // Needed before the next loop, which calls each modifier without a null test.
  RemoveNullModifiers();
  for (uint32_t i = 0; i < mu32_ModifierCount; ++i) mpp_Modifiers[i]->OnObjectRecycled();
  UnregisterSectors();
  mu32_Flags |= kFlagReset;
  if (lock) {
    if (render) render->Unlock();
    manager->ReleaseLoadingLock();
  }
}

bool World::Destroy(bool detachChildren) {
  loa::Interface* loader = loa::g_pInterface;
  // If the loader does not let the world go, nothing has been touched yet and the world stays
  // usable.
  if (loader && !loader->Release(this)) return false;
  for (uint32_t i = 0; i < mu32_ModifierCount; ++i)
    if (Modifier* m = mpp_Modifiers[i]) m->Unregister(true);
  mu32_ModifierCount = 0;
  for (uint32_t i = 0; i < mu32_ObjectCount; ++i) {
    Gao* o = mpp_Objects[i];
    if (!o) continue;
    // The slot is cleared first, so the table does not name an object that is being destroyed.
    mpp_Objects[i] = nullptr;
    // After a Reset the object is already out of the manager's lists, so it is finally destroyed
    // once the loader releases it. Otherwise Destroy has to do the whole job.
    if (mu32_Flags & kFlagReset) {
      if (!loader || loader->Release(o)) o->FinalDestroy(detachChildren);
    } else {
      o->Destroy(false, false);
    }
  }
  mu32_ObjectCount = 0;
  // The manager must drop its references before the delete below. After that, neither this method
  // nor its caller may use the world.
  if (WorldManager* manager = WorldManager::Get()) manager->ForgetWorld(this);
  UnregisterSectors();
  delete this;
  return true;
}

// Compacts the modifiers, resolves their references, then hands grouped objects over and sets
// mb_Resolved last, when the tables are final.
void World::ResolveReferences() {
  RemoveNullModifiers();
  for (uint32_t i = 0; i < mu32_ModifierCount; ++i) {
    PrepareWorldModifier(mpp_Modifiers[i], this);
    mpp_Modifiers[i]->ResolveReferences();
  }
  for (uint32_t i = 0; i < mu32_ObjectCount; ++i)
    if (Gao* o = mpp_Objects[i]) o->CompactModifierList();
  // Objects of a group are kept by their group, not by the world.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < mu32_ObjectCount; ++i) {
    Gao* o = mpp_Objects[i];
    if (o && o->mp_GroupFather) {
      o->Destroy(false, false);
      continue;
    }
    // Null slots are kept; only grouped objects are removed. A, grouped, null, B becomes A, null,
    // B with a count of 3.
    mpp_Objects[kept++] = o;
  }
  mu32_ObjectCount = kept;
  InitCullingStates();
  if (WorldManager* manager = WorldManager::Get())
    for (uint32_t i = 0; i < mu32_ObjectCount; ++i)
      if (Gao* o = mpp_Objects[i]; o && (o->mu32_StateFlags & Gao::kStateInHierarchyList))
        manager->UnqueueHierarchyUpdate(o);
  mb_Resolved = true;
}

void World::InitCullingStates() {
  // Every object starts unvisited by the object pass.
  for (uint32_t i = 0; i < mu32_ObjectCount; ++i)
    if (Gao* o = mpp_Objects[i]) o->mu32_StateFlags |= Gao::kStateUnvisited;
}

// World modifiers are told before the objects, as in NotifyWorldLoaded.
void World::BroadcastLoaded() {
  for (uint32_t i = 0; i < mu32_ModifierCount; ++i)
    if (Modifier* m = mpp_Modifiers[i]) {
      PrepareWorldModifier(m, this);
      m->OnLoaded();
    }
  for (uint32_t i = 0; i < mu32_ObjectCount; ++i)
    if (Gao* o = mpp_Objects[i]) o->BroadcastLoaded();
}

void World::InitObjectModifiers() {
  for (uint32_t i = 0; i < mu32_ObjectCount; ++i)
    if (Gao* o = mpp_Objects[i]) o->InitModifiers();
}

void World::InitWorldModifiers() {
  for (uint32_t i = 0; i < mu32_ModifierCount; ++i)
    if (Modifier* m = mpp_Modifiers[i]) {
      PrepareWorldModifier(m, this);
      m->Init();
    }
}

void World::NotifyWorldLoaded() {
  for (uint32_t i = 0; i < mu32_ModifierCount; ++i)
    if (Modifier* m = mpp_Modifiers[i]) {
      PrepareWorldModifier(m, this);
      m->OnWorldLoaded();
    }
  for (uint32_t i = 0; i < mu32_ObjectCount; ++i)
    if (Gao* o = mpp_Objects[i]) o->NotifyWorldLoaded();
}

Modifier* World::FindModifierById(uint32_t kind, uint16_t id) const {
  for (uint32_t i = 0; i < mu32_ModifierCount; ++i)
    if (Modifier* m = mpp_Modifiers[i]; m && m->mu32_Kind == kind && m->mu16_Id == id) return m;
  return nullptr;
}

// n counts from 0 among modifiers of this kind. It is decremented only on a kind match, because &&
// stops earlier otherwise: with kinds 5, 7, 5, asking for kind 5 and n = 1 returns the third.
Modifier* World::GetModifierOfKind(uint32_t kind, uint32_t n) const {
  for (uint32_t i = 0; i < mu32_ModifierCount; ++i)
    if (Modifier* m = mpp_Modifiers[i]; m && m->mu32_Kind == kind && n-- == 0) return m;
  return nullptr;
}

// The count in *sameKindBefore is the n that makes GetModifierOfKind return this modifier. It is
// written only when the modifier is found.
int32_t World::IndexOfModifier(const Modifier* modifier, uint32_t* sameKindBefore) const {
  uint32_t before = 0;
  for (uint32_t i = 0; i < mu32_ModifierCount; ++i) {
    const Modifier* m = mpp_Modifiers[i];
    if (m == modifier) {
      if (sameKindBefore) *sameKindBefore = before;
      return static_cast<int32_t>(i);
    }
    if (m && modifier && m->mu32_Kind == modifier->mu32_Kind) ++before;
  }
  return -1;
}

// Pass -1 to start and the last result to continue; smaller values would index before the table.
// The 64-bit counter keeps after + 1 from overflowing at the largest int32_t.
int32_t World::FindModifierIndex(uint32_t kind, int32_t after) const {
  for (int64_t i = int64_t{after} + 1; i < int64_t{mu32_ModifierCount}; ++i)
    if (const Modifier* m = mpp_Modifiers[i]; m && m->mu32_Kind == kind) return static_cast<int32_t>(i);
  return -1;
}
