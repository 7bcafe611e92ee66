// The world manager's object lists: membership marked by a bit on the
// object (a second append is refused without a search), the passes that
// drain the queues, activation of new objects and deferred destruction with
// its time budget.
#include "kernel/big/preloader.h"
#include "kernel/services/renderer/frame.h"
#include "kernel/time/timer.h"
#include "storage/overlap/overlapmanager.h"
#include "win32/sync.h"
#include "world/frameservices.h"
#include "world/gao.h"
#include "world/modifier.h"
#include "world/worldmanager.h"

namespace {

// Keeps each world object's flag bits in step with the lists that hold it, and drains the queues
// built from them. AddObject sorts an object into the lists its modifiers call for, and
// RemoveObject undoes that from the same bits. Moves, hierarchy changes, new objects and
// destructions are queued, and WorldManager's frame code drains them later by calling the passes
// here. Lists with a mutex are touched through short scoped locks. ActivateNewObjects and
// ProcessDeferredDestroy can stop on a time budget and leave the rest for a later call.
constexpr uint32_t kCtrlCleared = Gao::kCtrlInApplyList | Gao::kCtrlViewList | Gao::kCtrlInRenderList |
                                  Gao::kCtrlPhysicsMoves | Gao::kCtrlOwnPass;

// Holds the renderer lock for a scope. The pointer is read once, so lock and unlock reach the same
// renderer, and with no renderer bound both do nothing.
class RendererLock {
 public:
  RendererLock() : m_pRenderer(renderer::g_pFrame.Get()) {
    if (m_pRenderer) m_pRenderer->Lock();
  }
  ~RendererLock() {
    if (m_pRenderer) m_pRenderer->Unlock();
  }
  RendererLock(const RendererLock&) = delete;
  RendererLock& operator=(const RendererLock&) = delete;

 private:
  renderer::FrameInterface* m_pRenderer;
};

// Holds a mutex for a scope, waiting without a timeout. It borrows the handle and never closes it.
// A Win32 mutex can be taken again by the thread that owns it, so nested use on one thread does
// not block.
class MutexLock {
 public:
  explicit MutexLock(win32::HANDLE mutex) : mh_Mutex(mutex) { win32::WaitForSingleObject(mh_Mutex, win32::INFINITE); }
  ~MutexLock() { win32::ReleaseMutex(mh_Mutex); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  win32::HANDLE mh_Mutex;
};

}  // namespace

void WorldManager::LockedAppend(win32::HANDLE mutex, PtrArray<Gao>& list, Gao* object) {
  MutexLock lock(mutex);
  list.Append(object);
}

void WorldManager::LockedRemove(win32::HANDLE mutex, PtrArray<Gao>& list, Gao* object) {
  MutexLock lock(mutex);
  list.Remove(object);
}

// Returns false for null and for an object already marked as listed. A table member goes into
// m_TableMemberList alone and gets no pause bits, rank lists or list mask.
bool WorldManager::AddObject(Gao* o) {
  if (!o || (o->mu32_StateFlags & Gao::kStateInWorldLists)) return false;
  o->mu32_StateFlags |= Gao::kStateInWorldLists;
  if (o->mu32_StateFlags & Gao::kStateTableMember) {
    m_TableMemberList.Append(o);
    return true;
  }
  m_ObjectList.Append(o);
  Gao::BumpRayStamp();
  // Objects activated during a pause are paused too.
  if ((mu32_EngineFlags & kFlagPause0) && !(o->mu32_ControlFlags & Gao::kCtrlNoPause0))
    o->mu32_StateFlags |= Gao::kStatePaused0;
  if ((mu32_EngineFlags & kFlagPause1) && !(o->mu32_ControlFlags & Gao::kCtrlNoPause1))
    o->mu32_StateFlags |= Gao::kStatePaused1;
  // The membership bits are dropped before being derived again from the modifiers. DuplicateGao
  // copies the source's control flags, so a fresh copy arrives here with bits for lists it is not
  // in.
  o->mu32_ControlFlags &= ~kCtrlCleared;
  const uint32_t c = o->GetModifierCapabilities();
  // An object whose modifiers ask for their own pass stays out of the apply lists, even though its
  // apply bit is set below.
  if ((c & Modifier::kCapApply) && !(c & Modifier::kCapOwnPass)) AddToApplyList(o);
  if (c & Modifier::kCapPrepareFrame) AddToRenderList(o);
  if (c & Modifier::kCapViewpoint) AddToModifierDrivenList(o);
  // The capability bits are or-ed straight into the control flags, so these three must have the
  // same bit positions in both sets.
  o->mu32_ControlFlags |= c & (Modifier::kCapApply | Modifier::kCapPhysicsMoves | Modifier::kCapOwnPass);
  // kCtrlKeepOld is not among the cleared bits, so it can be set on an object the list does not
  // hold, such as a duplicate. The search prevents a second entry when it is already there.
  if ((o->mu32_ControlFlags & Gao::kCtrlKeepOld) && FindInPreviousTransformList(o) < 0) AddToPreviousTransformList(o);
  SetObjectListMask(o, o->mu16_InitListMask);
  return true;
}

// Leaves the lists by the bits that AddObject and the AddTo methods set. The ranks must still be
// those used for the append, because the rank picks the list that is searched.
void WorldManager::RemoveObject(Gao* o) {
  if (!o) return;
  o->mu32_StateFlags &= ~Gao::kStateInWorldLists;
  SetObjectListMask(o, 0);
  UnqueueTransformUpdate(o);
  UnqueueHierarchyUpdate(o);
  RemoveFromNewObjectList(o);
  if (o->mu32_StateFlags & Gao::kStateTableMember) {
    m_TableMemberList.Remove(o);
    return;
  }
  m_ObjectList.Remove(o);
  Gao::BumpRayStamp();
  if (o->mu32_ControlFlags & Gao::kCtrlInApplyList) RemoveFromApplyList(o);
  if (o->mu32_ControlFlags & Gao::kCtrlInRenderList) RemoveFromRenderList(o);
  if (o->mu32_ControlFlags & Gao::kCtrlKeepOld) RemoveFromPreviousTransformList(o);
  if (o->mu32_ControlFlags & Gao::kCtrlViewList) RemoveFromModifierDrivenList(o);
}

// Only lists whose bit differs are touched. With a current mask of 5 and a new mask of 3, the
// difference is 6: list 1 gains the object, list 2 loses it and list 0 is left alone.
// mu16_ListMask must therefore match the real membership on entry.
void WorldManager::SetObjectListMask(Gao* o, uint16_t mask) {
  const uint16_t changed = o->mu16_ListMask ^ mask;
  for (uint32_t i = 0; i < kObjectListCount; ++i) {
    if (!(changed & (1u << i))) continue;
    if (mask & (1u << i))
      ma_ObjectLists[i].Append(o);
    else
      ma_ObjectLists[i].Remove(o);
  }
  o->mu16_ListMask = mask;
}

// The bit is set even when kFlagNoLists keeps the object out of the list. The rank wraps, so a
// rank equal to kRankCount lands in list 0.
void WorldManager::AddToApplyList(Gao* o) {
  o->mu32_ControlFlags |= Gao::kCtrlInApplyList;
  if (!(mu32_EngineFlags & kFlagNoLists)) ma_ApplyLists[o->mu8_ApplyRank % kRankCount].Append(o);
}

void WorldManager::AddToRenderList(Gao* o) {
  o->mu32_ControlFlags |= Gao::kCtrlInRenderList;
  if (!(mu32_EngineFlags & kFlagNoLists)) ma_RenderLists[o->mu8_RenderRank % kRankCount].Append(o);
}

// Returns the position the object had, but 0 also when it was not found, so 0 does not prove that
// it was listed.
int32_t WorldManager::RemoveFromApplyList(Gao* o) {
  o->mu32_ControlFlags &= ~Gao::kCtrlInApplyList;
  const int32_t at = ma_ApplyLists[o->mu8_ApplyRank % kRankCount].Remove(o);
  return at < 0 ? 0 : at;
}

int32_t WorldManager::RemoveFromRenderList(Gao* o) {
  o->mu32_ControlFlags &= ~Gao::kCtrlInRenderList;
  const int32_t at = ma_RenderLists[o->mu8_RenderRank % kRankCount].Remove(o);
  return at < 0 ? 0 : at;
}

void WorldManager::AddToPreviousTransformList(Gao* o) {
  o->mu32_ControlFlags |= Gao::kCtrlKeepOld;
  if (!(mu32_EngineFlags & kFlagNoLists)) LockedAppend(mh_PreviousTransformMutex, m_PreviousTransformList, o);
}

int32_t WorldManager::FindInPreviousTransformList(Gao* o) {
  MutexLock lock(mh_PreviousTransformMutex);
  return m_PreviousTransformList.Find(o);
}

// Unlike the rank list removals, this returns -1 for an object that was not listed. The search
// releases the mutex before the removal takes it again.
int32_t WorldManager::RemoveFromPreviousTransformList(Gao* o) {
  o->mu32_ControlFlags &= ~Gao::kCtrlKeepOld;
  const int32_t at = FindInPreviousTransformList(o);
  if (at < 0) return -1;
  MutexLock lock(mh_PreviousTransformMutex);
  m_PreviousTransformList.Remove(o);
  return at;
}

void WorldManager::AddToModifierDrivenList(Gao* o) {
  o->mu32_ControlFlags |= Gao::kCtrlViewList;
  if (!(mu32_EngineFlags & kFlagNoLists)) m_ModifierDrivenList.Append(o);
}

void WorldManager::RemoveFromModifierDrivenList(Gao* o) {
  o->mu32_ControlFlags &= ~Gao::kCtrlViewList;
  m_ModifierDrivenList.Remove(o);
}

// The bit is tested and set under the mutex, so two threads queueing the same object add it once.
void WorldManager::QueueHierarchyUpdate(Gao* o) {
  MutexLock lock(mh_HierarchyMutex);
  if (o->mu32_StateFlags & Gao::kStateInHierarchyList) return;
  m_HierarchyUpdateList.Append(o);
  o->mu32_StateFlags |= Gao::kStateInHierarchyList;
}

void WorldManager::UnqueueHierarchyUpdate(Gao* o) {
  if (!(o->mu32_StateFlags & Gao::kStateInHierarchyList)) return;
  MutexLock lock(mh_HierarchyMutex);
  m_HierarchyUpdateList.Remove(o);
  o->mu32_StateFlags &= ~Gao::kStateInHierarchyList;
}

// Appends without testing for an earlier entry and leaves mu32_MovedFlags alone. Non-zero moved
// flags are what UnqueueTransformUpdate takes as the sign that an object is queued.
void WorldManager::QueueTransformUpdate(Gao* o) { LockedAppend(mh_MovedMutex, m_MovedObjectsList, o); }

void WorldManager::UnqueueTransformUpdate(Gao* o) {
  if (o->mu32_MovedFlags != 0) LockedRemove(mh_MovedMutex, m_MovedObjectsList, o);
  o->mu32_MovedFlags = 0;
}

void WorldManager::QueueNewObject(Gao* o) { m_NewObjectList.Append(o); }

void WorldManager::RemoveFromNewObjectList(Gao* o) {
  if (o->mu32_StateFlags & Gao::kStateQueuedNew) m_NewObjectList.Remove(o);
}

void WorldManager::RunHierarchyUpdates() {
  MutexLock lock(mh_HierarchyMutex);
  // The count is read again on each turn, so objects appended during the walk are handled in the
  // same pass. An object queued again by its own modifiers is refused, because its bit is cleared
  // only after they have run.
  for (uint32_t i = 0; i < m_HierarchyUpdateList.GetCount(); ++i) {
    Gao* o = m_HierarchyUpdateList[i];
    for (uint32_t k = 0; k < o->GetModifierCount(); ++k)
      if (Modifier* m = o->GetModifierAt(k)) m->OnOwnerMoved();
    o->ClampToWorldBounds();
    o->mu32_StateFlags &= ~Gao::kStateInHierarchyList;
  }
  m_HierarchyUpdateList.Clear();
}

void WorldManager::StorePreviousTransforms() {
  MutexLock lock(mh_PreviousTransformMutex);
  uint32_t i = 0;
  while (i < m_PreviousTransformList.GetCount()) {
    Gao* o = m_PreviousTransformList[i];
    if (!o) {
      // The index stays put, because the removal can bring another entry into this slot.
      m_PreviousTransformList.RemoveAtSwap(i);
      continue;
    }
    o->SetOldMatrix(o->GetGlobalMatrix());  // a stale object is refreshed by the read
    ++i;
  }
}

void WorldManager::FlushMovedObjects() {
  // The renderer lock is taken before the mutex, and the two are released in the reverse order.
  RendererLock renderer;
  MutexLock lock(mh_MovedMutex);
  // The modifiers hear what moved; a move of the object itself (bits 0 to
  // 2) can change its sectors, after which its visibility is refreshed.
  for (uint32_t i = 0; i < m_MovedObjectsList.GetCount(); ++i) {
    Gao* o = m_MovedObjectsList[i];
    const uint32_t moved = o->mu32_MovedFlags;
    // Moved flags of 5 register the sectors with 4, recompute them, then refresh visibility for
    // bit 0. Flags of 8 only register with 8. Visibility comes last so that it sees the new
    // sectors.
    if (moved & ~1u) o->UpdateSectorRegistration(moved & ~1u);
    if (moved & 0x7) o->ComputeSectors();
    if (moved & 1u) o->UpdateSectorRegistration(Gao::kPassVisibility);
    o->mu32_MovedFlags = 0;
  }
  m_MovedObjectsList.Clear();
}

// An object is destroyed once its delay has run down and all its modifiers are ready. With a delay
// of 2 it is passed over in two visits and can go on the third. A return on the count or the time
// leaves the remaining entries, and their delays, untouched until the next call.
void WorldManager::ProcessDeferredDestroy() {
  const float t0 = TIM_GetTime();
  uint32_t i = 0, destroyed = 0;
  while (i < m_DestroyList.GetCount()) {
    Gao* o = m_DestroyList[i];
    o->RefreshRenderState();
    if (o->mu16_DestroyDelay != 0) {
      --o->mu16_DestroyDelay;
      ++i;
      continue;
    }
    if (!o->AllModifiersReady()) {
      ++i;
      continue;
    }
    // The object leaves the list before it is destroyed, so the list never holds a destroyed
    // entry. The index is not advanced, since the slot may now hold another object.
    m_DestroyList.RemoveAtSwap(i);
    o->Destroy(false, false);
    // The budget and the count are read after each destruction, so a
    // frame destroys at least one ready object.
    if (++destroyed == mu32_MaxDestroyPerFrame) return;
    if (TIM_GetTime() - t0 > kFrameBudget) return;
  }
}

// Mode 2 resumes with the objects an earlier call left over. Other modes restart the world:
// spawned roots are destroyed and the remaining roots queued again. Mode 0, which SwitchWorld
// uses, ignores the time budget and activates the whole batch.
void WorldManager::ActivateNewObjects(uint32_t mode) {
  RendererLock renderer;
  const float t0 = TIM_GetTime();
  if (mode == 2) {
    for (uint32_t i = 0; i < m_DeferredObjectBuffer.GetCount(); ++i) m_NewObjectList.Append(m_DeferredObjectBuffer[i]);
    m_DeferredObjectBuffer.Clear();
  } else {
    for (uint32_t i = 0; i < m_NewObjectList.GetCount(); ++i)
      m_NewObjectList[i]->mu32_StateFlags &= ~Gao::kStateQueuedNew;
    m_NewObjectList.Clear();
    // Spawned roots go; every other root starts again as new.
    PtrArray<Gao> spawned;
    // The spawned roots are gathered first, so that no object is destroyed while m_ObjectList is
    // being walked.
    for (uint32_t i = 0; i < m_ObjectList.GetCount(); ++i) {
      Gao* o = m_ObjectList[i];
      if ((o->mu32_StateFlags & Gao::kStateSpawned) && !(o->mu32_StateFlags & Gao::kStateKeep) && !o->mp_GroupFather)
        spawned.Append(o);
    }
    // A spawned object bound to a table makes that table unlink what it
    // holds before the object goes.
    world::ObjectTableInterface* tables = world::g_pObjectTable.Get();
    for (uint32_t i = 0; i < spawned.GetCount(); ++i) {
      const GaoTableLink* link = spawned[i]->GetTableLink();
      if (tables && link && link->mp_Table && (spawned[i]->mu32_StateFlags & Gao::kStateTableLinked))
        tables->UnlinkAll(link->mp_Table);
    }
    for (uint32_t i = 0; i < spawned.GetCount(); ++i) spawned[i]->Destroy(false, false);
    for (uint32_t i = 0; i < m_ObjectList.GetCount(); ++i) {
      Gao* o = m_ObjectList[i];
      if (o->mp_GroupFather) continue;
      // A keep bit spares an object for one restart: it is cleared here and the object is not
      // queued again.
      if (o->mu32_StateFlags & (Gao::kStateKeep | Gao::kStateKeepAlt))
        o->mu32_StateFlags &= ~(Gao::kStateKeep | Gao::kStateKeepAlt);
      else if (!(o->mu32_StateFlags & Gao::kStateTableMember))
        o->QueueAsNew();
    }
  }
  PtrArray<Gao> batch;
  batch.Reserve(m_NewObjectList.GetCount());
  // Working from a copy leaves m_NewObjectList free to take objects queued during activation.
  // Those wait for a later call.
  for (uint32_t i = 0; i < m_NewObjectList.GetCount(); ++i) batch.Append(m_NewObjectList[i]);
  m_NewObjectList.Clear();
  uint32_t done = 0;
  while (done < batch.GetCount()) {
    ActivateNewObject(mode, batch[done++]);
    // The time is read after each activation, so at least one object of a non-empty batch is
    // activated however late it is.
    if (mode != 0 && TIM_GetTime() - t0 > kFrameBudget) break;
  }
  for (uint32_t i = done; i < batch.GetCount(); ++i) m_DeferredObjectBuffer.Append(batch[i]);
}

// A father still waiting is activated before its child, through as many levels as needed. The
// child's own bit is tested only after that, and without it nothing more happens.
void WorldManager::ActivateNewObject(uint32_t mode, Gao* o) {
  if (Gao* father = o->GetInitFather(); father && (father->mu32_StateFlags & Gao::kStateQueuedNew))
    ActivateNewObject(mode, father);
  if (!(o->mu32_StateFlags & Gao::kStateQueuedNew)) return;
  o->mu32_StateFlags |= Gao::kStateUnvisited | Gao::kStateActivated;
  o->ActivateNewObject();
  // Mode 0 leaves out the hierarchy and overlap passes after each object, and does not record the
  // object in m_ActivatedNewList.
  if (mode == 0) return;
  RunHierarchyUpdates();
  if (mu32_OverlapManagerCount != 0) map_OverlapManagers[0]->RunObjectUpdates();
  m_ActivatedNewList.Append(o);
}

// The manager owns the objects in this list and deletes them. The other object lists only refer to
// theirs.
void WorldManager::DeleteOwnedObjects() {
  for (uint32_t i = 0; i < m_OwnedObjects.GetCount(); ++i) delete m_OwnedObjects[i];
  m_OwnedObjects.Clear();
}

void WorldManager::ReserveLists() {
  struct Capacity {
    PtrArray<Gao>* mp_List;
    uint32_t mu32_Capacity;
  };
  const Capacity capacities[] = {
      {&m_ObjectList, 200},        {&m_DestroyList, 64},         {&m_RenderRefreshList, 64},
      {&m_DelayedDestroyList, 50}, {&m_PreviousTransformList, 50}, {&m_NewObjectList, 50},
      {&m_TableMemberList, 200},   {&m_DeferredDestroyList, 50}, {&m_PlaceholderList, 50},
      {&m_HierarchyUpdateList, 100}, {&m_ModifierDrivenList, 50}, {&m_MovedObjectsList, 100},
  };
  for (const Capacity& c : capacities) c.mp_List->Reserve(c.mu32_Capacity);
  m_ApplyPassList.Reserve(50);
  m_OwnedObjects.Reserve(5);
  for (uint32_t r = 0; r < kRankCount; ++r) {
    ma_ApplyLists[r].Reserve(200);
    ma_RenderLists[r].Reserve(200);
  }
}

// The owned objects are deleted first, while the other lists still have their storage.
void WorldManager::FreeLists() {
  DeleteOwnedObjects();
  PtrArray<Gao>* lists[] = {&m_ObjectList,          &m_DestroyList,          &m_RenderRefreshList,
                            &m_DelayedDestroyList,  &m_PreviousTransformList, &m_NewObjectList,
                            &m_TableMemberList,     &m_DeferredDestroyList,  &m_PlaceholderList,
                            &m_HierarchyUpdateList, &m_ModifierDrivenList,   &m_MovedObjectsList,
                            &m_ActivatedNewList,    &m_DeferredObjectBuffer, &m_WakeUpObjects,
                            &m_DestroyedThisFrame};
  for (PtrArray<Gao>* list : lists) list->Free();
  m_RayBroadphase.Clear();
  mb_RayBroadphaseBuilt = false;
  m_ApplyPassList.Free();
  m_OwnedObjects.Free();
  for (uint32_t r = 0; r < kRankCount; ++r) {
    ma_ApplyLists[r].Free();
    ma_RenderLists[r].Free();
  }
  for (PtrArray<Gao>& list : ma_ObjectLists) list.Free();
}

// Covers only roots that are not table members.
void WorldManager::UpdateAllSectorRegistrations(uint32_t passes) {
  for (uint32_t i = 0; i < m_ObjectList.GetCount(); ++i) {
    Gao* o = m_ObjectList[i];
    if (!o->mp_GroupFather && !(o->mu32_StateFlags & Gao::kStateTableMember)) o->UpdateSectorRegistration(passes);
  }
}

// Null is ignored, but a repeated object is added again. UpdateFrame empties the list at the end
// of the frame, so a viewer has to be added anew for each frame.
void WorldManager::AddViewer(Gao* object) {
  if (object) m_WakeUpObjects.Append(object);
}

void WorldManager::RemoveViewer(Gao* object) {
  // The points' order decides the scan: it is kept.
  m_WakeUpObjects.RemoveAllKeepOrder(object);
}
void WorldManager::ComputeAllSectors() {
  for (uint32_t i = 0; i < m_ObjectList.GetCount(); ++i) m_ObjectList[i]->ComputeSectors();
}

// Builds a spawned copy of source, which must not be null. With a valid key, an object that
// already lives under it is returned as it is, and a placeholder is filled in instead of
// allocating. Null is returned when allocation fails. Without a matrix the copy takes the source's
// initial one.
Gao* WorldManager::DuplicateGao(Gao* source, const Transform* matrix, big::Key key) {
  Gao* copy = nullptr;
  if (key != big::InvalidKey && loa::g_pInterface) {
    copy = static_cast<Gao*>(loa::g_pInterface->GetObject(key));
    if (copy && copy->HasTransforms()) return copy;  // alive: returned unchanged
    if (copy && !TakePlaceholder(copy)) copy = nullptr;
  }
  const bool reused = copy != nullptr;
  if (!copy) copy = new (std::nothrow) Gao();
  if (!copy) return nullptr;
  if (!reused && key != big::InvalidKey && loa::g_pInterface) loa::g_pInterface->Register(key, copy);
  const Transform global = source->GetGlobalMatrix();
  copy->mu32_ControlFlags = source->mu32_ControlFlags | Gao::kCtrlDuplicate;
  copy->mu32_StateFlags = (source->mu32_StateFlags & ~(0x40u | 0x80u | 0x100u | 0x200u | 0x400000u | 0x20000000u)) |
                          Gao::kStateUnvisited | Gao::kStateActivated;
  copy->mu32_StateFlags &= ~Gao::kStateQueuedNew;
  copy->mu32_InitTypeMask = source->mu32_InitTypeMask;
  copy->mu32_TypeMask = source->mu32_TypeMask;
  copy->mu8_ApplyRank = source->mu8_ApplyRank;
  copy->mu8_RenderRank = source->mu8_RenderRank;
  copy->mu8_SectorMask = source->mu8_SectorMask;
  copy->mu8_StoredByte = source->mu8_StoredByte;
  copy->mu16_InitListMask = source->mu16_InitListMask;
  // The copy is in no object list yet. Taking over the source's mask here would make
  // SetObjectListMask see no difference and skip the appends.
  copy->mu16_ListMask = 0;
  copy->AllocateTransforms(&global);
  copy->SetInitMatrix(matrix ? *matrix : source->GetInitMatrix());
  copy->m_SourceKey = source->m_Key;
  copy->m_Key = key;
  copy->mp_World = source->mp_World;
  // The modifiers must be in place before AddObject, which reads their capabilities to choose the
  // lists. Empty slots and modifiers that yield no duplicate are skipped.
  for (uint32_t i = 0; i < source->GetModifierCount(); ++i)
    if (Modifier* m = source->GetModifierAt(i))
      if (Modifier* d = m->Duplicate(copy, 1, nullptr)) copy->AddModifier(d);
  copy->mu32_StateFlags |= Gao::kStateSpawned;
  copy->mu32_ControlFlags |= Gao::kCtrlBeingBuilt;
  copy->QueueAsNew();
  AddObject(copy);
  // AddObject has applied the initial mask, and this moves the copy to the source's current one.
  // With an initial mask of 1 and a current mask of 3, the copy is already in list 0 and now joins
  // list 1.
  SetObjectListMask(copy, source->mu16_ListMask);
  copy->mu32_StateFlags &= ~0x4000000u;
  return copy;
}
