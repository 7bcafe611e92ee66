#include "core/frame/visibilitymanager.h"

#include "core/base/servicehandles.h"
#include "core/frame/bucketcells.h"
#include "core/frame/proximitystreaming.h"

#include <bit>
#include <cstring>
#include <new>

#include "core/frame/bucketcells.h"
#include "core/frame/renderer.h"
#include "core/base/renderlists.h"
#include "core/base/viewowner.h"
#include "kernel/app/log.h"
#include "kernel/math/transform.h"
#include "kernel/mem/new.h"
#include "visuals/visualinstance.h"

namespace zev {

// Aligned to 16 (it holds matrices), so the renderer makes it itself: the
// registry's factory is for components of ordinary alignment.
com::ClassDescriptor g_VisibilityManagerDescriptor{"Zev_VisibilityManager", nullptr,
                                                   static_cast<uint32_t>(sizeof(Zev_VisibilityManager)), nullptr,
                                                   nullptr, nullptr};

namespace {

constexpr const char* kInterfaceName = "Zev_VisibilityManager_Interface";

uint32_t NextNonZero(uint32_t& stamp) {
  ++stamp;
  if (stamp == 0) stamp = 1;
  return stamp;
}

}  // namespace

Zev_VisibilityManager* GetVisibilityManager() {
  return static_cast<Zev_VisibilityManager*>(visibility::g_pManager.Get());
}

Zev_VisibilityManager* MakeVisibilityManager(Renderer* renderer) {
  if (g_VisibilityManagerDescriptor.m_Instance) return nullptr;
  auto* manager = mem::New<Zev_VisibilityManager>(renderer);
  if (!manager) return nullptr;
  if (manager->GetSceneCount() == 0) {  // scene 0 could not be made
    mem::Delete(manager);
    return nullptr;
  }
  com::Bind(g_VisibilityManagerDescriptor, manager, kInterfaceName);
  return manager;
}

void DestroyVisibilityManager(Zev_VisibilityManager* made) {
  if (!made || g_VisibilityManagerDescriptor.m_Instance != made) return;
  com::Bind(g_VisibilityManagerDescriptor, nullptr, kInterfaceName);
  visibility::g_pManager.Set(nullptr);
  mem::Delete(made);
}

// ---------------------------------------------------------------- life

Zev_VisibilityManager::Zev_VisibilityManager(Renderer* renderer) : mp_Renderer(renderer) {
  m_SecondaryCamera.SetIdentity();
  m_MainFrustum.m_Camera.SetIdentity();
  m_SecondaryFrustum.m_Camera.SetIdentity();
  m_CurrentFrustum.m_Camera.SetIdentity();
  ResetObjectBounds();
  CreateScene();
}

Zev_VisibilityManager::~Zev_VisibilityManager() {
  for (uint32_t i = 0; i < m_Scenes.Count(); ++i) delete m_Scenes[i];
  m_Scenes.Free();
  for (uint32_t i = 0; i < m_PendingAdds.Count(); ++i) FreeIds(m_PendingAdds[i].mp_Ids);
  m_PendingAdds.Free();
  m_PendingLists.Free();
}

com::ClassDescriptor* Zev_VisibilityManager::GetClassDescriptor() const { return &g_VisibilityManagerDescriptor; }

void Zev_VisibilityManager::ResetObjectBounds() {
  const float big = std::bit_cast<float>(0x7F7FFFF8u);
  const float negativeBig = std::bit_cast<float>(0xFF7FFFF8u);
  m_ObjectBoundsMin = mth::Vector4(big, big, big, 0.0f);
  m_ObjectBoundsMax = mth::Vector4(negativeBig, negativeBig, negativeBig, 0.0f);
}

uint32_t Zev_VisibilityManager::NextVisitStamp() { return NextNonZero(mu32_VisitStamp); }
uint32_t Zev_VisibilityManager::NextOccluderStamp() { return NextNonZero(mu32_OccluderStamp); }

uint32_t Zev_VisibilityManager::NextQueryStamp() {
  uint32_t stamp = m_QueryStamp.fetch_add(1, std::memory_order_relaxed) + 1;
  while (stamp == 0) stamp = m_QueryStamp.fetch_add(1, std::memory_order_relaxed) + 1;
  return stamp;
}

// ---------------------------------------------------------------- nodes

CellLink* Zev_VisibilityManager::TakeNode() { return m_Nodes.Take(); }

void Zev_VisibilityManager::GiveNode(CellLink* node) { m_Nodes.Give(node); }

ObjectRect* Zev_VisibilityManager::TakeRect() { return m_Rects.Take(); }

void Zev_VisibilityManager::GiveRect(ObjectRect* rect) {
  if (rect) m_Rects.Give(rect);
}

// ---------------------------------------------------------------- scenes and cells

int32_t Zev_VisibilityManager::CreateScene() {
  auto* scene = new (std::nothrow) VisibilityScene(this);
  if (!scene) return -1;
  VisibilityScene** slot = m_Scenes.Append();
  if (!slot || !scene->mp_Unculled) {
    if (slot) --m_Scenes.mu32_Count;
    delete scene;
    return -1;
  }
  *slot = scene;
  return static_cast<int32_t>(m_Scenes.Count() - 1);
}

VisibilityCell* Zev_VisibilityManager::CellAt(uint32_t scene, uint32_t cell) const {
  VisibilityScene* s = GetScene(scene);
  return s ? s->GetCell(cell & 0xffff) : nullptr;
}

void Zev_VisibilityManager::ResetScene(uint32_t scene, uint32_t cellCount) {
  if (VisibilityScene* s = GetScene(scene))
    if (!s->Reset(cellCount)) APP_Log("Zev_VisibilityManager: the scene's cells cannot be made");
}

void Zev_VisibilityManager::ReplaceCell(uint32_t scene, uint32_t cell, VisibilityCell* made) {
  VisibilityScene* s = GetScene(scene);
  if (!s || (cell & 0xffff) >= s->GetCellCount()) {
    delete made;
    return;
  }
  s->SetCell(cell & 0xffff, made);
}

void Zev_VisibilityManager::CreateFlatCell(uint32_t scene, uint32_t cell) {
  ReplaceCell(scene, cell, new (std::nothrow) FlatCell(this, static_cast<uint16_t>(cell)));
}

void Zev_VisibilityManager::CreateGridCell(uint32_t scene, uint32_t cell, const visibility::GridCellParams* params) {
  const visibility::GridCellParams defaults{1.0f, 1.0f, 0};
  ReplaceCell(scene, cell, new (std::nothrow) GridCell(this, static_cast<uint16_t>(cell), params ? *params : defaults));
}

void Zev_VisibilityManager::CreateTreeCell(uint32_t scene, uint32_t cell, const visibility::TreeCellParams* params) {
  const visibility::TreeCellParams defaults{0.0f};
  ReplaceCell(scene, cell, new (std::nothrow) TreeCell(this, static_cast<uint16_t>(cell), params ? *params : defaults));
}

bool Zev_VisibilityManager::GetGridCellLayout(uint32_t scene, uint32_t cell, visibility::GridCellLayout* out) {
  VisibilityCell* c = CellAt(scene, cell);
  if (!c || !out || c->mu8_Kind != VisibilityCell::kGrid) return false;
  return static_cast<GridCell*>(c)->GetLayout(*out);
}

bool Zev_VisibilityManager::GetTreeCellLayout(uint32_t scene, uint32_t cell, visibility::TreeCellLayout* out) {
  VisibilityCell* c = CellAt(scene, cell);
  if (!c || !out || c->mu8_Kind != VisibilityCell::kTree) return false;
  return static_cast<TreeCell*>(c)->GetLayout(*out);
}

void Zev_VisibilityManager::SetCellNeighbours(uint32_t scene, uint32_t cell, const uint32_t* ids, uint32_t count) {
  if (VisibilityScene* s = GetScene(scene)) s->SetNeighbours(cell & 0xffff, ids, count);
}

void Zev_VisibilityManager::SetCellPriority(uint32_t scene, uint32_t cell, uint8_t priority) {
  if (VisibilityCell* c = CellAt(scene, cell)) c->mu8_Priority = priority;
}

void Zev_VisibilityManager::SetCellUsesOccluders(uint32_t scene, uint32_t cell, uint8_t on) {
  if (VisibilityCell* c = CellAt(scene, cell)) c->mu8_UsesOccluders = on;
}

void Zev_VisibilityManager::SetCellExclusions(uint32_t scene, uint32_t cell, uint8_t notInTree,
                                              uint8_t notThroughNeighbours) {
  if (VisibilityCell* c = CellAt(scene, cell)) {
    c->mu8_NotInTree = notInTree;
    c->mu8_NotThroughNeighbours = notThroughNeighbours;
  }
}

void Zev_VisibilityManager::DeleteCell(uint32_t scene, uint32_t cell) {
  if (VisibilityScene* s = GetScene(scene)) s->DeleteCell(cell & 0xffff);
}

void Zev_VisibilityManager::SetCellOrientedBox(uint32_t scene, uint32_t cell, const mth::Matrix44& matrix,
                                               const mth::Vector3& min, const mth::Vector3& max) {
  if (VisibilityCell* c = CellAt(scene, cell)) c->SetVolume(CellVolume::MakeOrientedBox(matrix, min, max));
}

void Zev_VisibilityManager::SetCellBox(uint32_t scene, uint32_t cell, const mth::Vector3& min,
                                       const mth::Vector3& max) {
  if (VisibilityCell* c = CellAt(scene, cell)) c->SetVolume(CellVolume::MakeBox(min, max));
}

void Zev_VisibilityManager::SetCellPointVolume(uint32_t scene, uint32_t cell, uint32_t count,
                                               const mth::Vector3* points) {
  if (VisibilityCell* c = CellAt(scene, cell)) c->SetVolume(CellVolume::MakePointHull(count, points));
}

void Zev_VisibilityManager::FinishScene(uint32_t scene) {
  if (VisibilityScene* s = GetScene(scene)) {
    s->Finish();
    ResetObjectBounds();
  }
}

uint16_t Zev_VisibilityManager::AddPortal(uint32_t scene, const visibility::PortalDescription& description) {
  VisibilityScene* s = GetScene(scene);
  return s ? s->AddPortal(description) : 0xffff;
}

void Zev_VisibilityManager::SetPortalState(uint32_t scene, uint32_t portal, uint8_t state) {
  VisibilityScene* s = GetScene(scene);
  if (s && (portal & 0xffff) < s->m_Portals.Count()) s->m_Portals[portal & 0xffff]->mu8_State = state;
}

void Zev_VisibilityManager::UpdatePortal(uint32_t scene, uint32_t portal,
                                         const visibility::PortalDescription& description) {
  if (VisibilityScene* s = GetScene(scene)) s->UpdatePortal(portal & 0xffff, description);
}

visibility::OccluderHandle* Zev_VisibilityManager::AddFootprint(uint32_t scene,
                                                                const visibility::OccluderDescription& description,
                                                                visibility::OccluderHandle** handle) {
  VisibilityScene* s = GetScene(scene);
  return s ? OccluderHandleOf(s->AddOccluder(description, handle)) : nullptr;
}

void Zev_VisibilityManager::RemoveFootprint(uint32_t scene, visibility::OccluderHandle* occluder) {
  if (VisibilityScene* s = GetScene(scene)) s->RemoveOccluder(OccluderOf(occluder));
}

void Zev_VisibilityManager::VisitObjects(uint32_t scene, visibility::ObjectQuery* query) {
  if (VisibilityScene* s = GetScene(scene)) s->VisitObjects(query);
}

void Zev_VisibilityManager::FindCellsInVolume(uint32_t scene, uint32_t priorityMask, const Transform& transform,
                                              const BoundingVolume& volume, uint32_t capacity, uint16_t* outIds,
                                              uint32_t* outCount) {
  mth::Matrix44 matrix;
  transform.GetMatrix(matrix);
  FindCellsInVolumeByMatrix(scene, priorityMask, matrix, volume, capacity, outIds, outCount);
}

void Zev_VisibilityManager::FindCellsInVolumeByMatrix(uint32_t scene, uint32_t priorityMask,
                                                      const mth::Matrix44& matrix, const BoundingVolume& volume,
                                                      uint32_t capacity, uint16_t* outIds, uint32_t* outCount) {
  VisibilityScene* s = GetScene(scene);
  if (!s) {
    if (outCount) *outCount = 0;
    return;
  }
  s->FindCellsInVolume(priorityMask, matrix, volume, capacity, outIds, outCount);
}

void Zev_VisibilityManager::FindCellsAtPoint(uint32_t scene, uint32_t priorityMask, const mth::Vector3& point,
                                             uint32_t capacity, uint16_t* outIds, uint32_t* outCount) {
  VisibilityScene* s = GetScene(scene);
  if (!s) {
    if (outCount) *outCount = 0;
    return;
  }
  s->FindCellsAtPoint(priorityMask, point, capacity, outIds, outCount);
}

// ---------------------------------------------------------------- flags

bool Zev_VisibilityManager::PushFlags(uint32_t keep, uint32_t set) {
  if (mu16_FlagDepth >= kFlagStackDepth) {
    APP_Log("Zev_VisibilityManager: flag stack full, push refused");
    return false;
  }
  mu32_FlagStack[mu16_FlagDepth++] = mu32_Flags;
  mu32_Flags = (mu32_Flags & keep) | set;
  return true;
}

bool Zev_VisibilityManager::PopFlags() {
  if (mu16_FlagDepth == 0) {
    APP_Log("Zev_VisibilityManager: flag stack empty, pop refused");
    return false;
  }
  mu32_Flags = mu32_FlagStack[--mu16_FlagDepth];
  return true;
}

// ---------------------------------------------------------------- owners

bool Zev_VisibilityManager::MustQueue() const {
  return mp_Renderer && mp_Renderer->GetThreadingMode() == 1 && Renderer::LockNesting() == 0;
}

template <class Queue, class Now>
void Zev_VisibilityManager::QueueOrApply(Queue&& queue, Now&& now) {
  if (!MustQueue()) {
    now();
  } else if (!queue()) {
    // The queue cannot grow: the change is made now, under the frame
    // mutex, rather than lost.
    mp_Renderer->Lock();
    now();
    mp_Renderer->Unlock();
  }
}

void Zev_VisibilityManager::UpdateObject(ViewOwner* owner, const uint16_t* ids, uint32_t count) {
  if (!owner) return;
  QueueOrApply([&] { return QueueAdd(owner, ids, count); }, [&] { UpdateObjectNow(owner, ids, count); });
}

void Zev_VisibilityManager::FreeIds(uint16_t*& ids) {
  if (ids)
    if (mem::AllocatorInterface* allocator = mem::GetAllocator()) allocator->Free(ids);
  ids = nullptr;
}

bool Zev_VisibilityManager::QueueAdd(ViewOwner* owner, const uint16_t* ids, uint32_t count) {
  if (count > 0xffff) return false;
  // The ids are copied: the caller's array need not outlive the frame.
  uint16_t* copy = nullptr;
  if (ids) {
    mem::AllocatorInterface* allocator = mem::GetAllocator();
    copy = allocator ? static_cast<uint16_t*>(allocator->Alloc((count ? count : 1) * sizeof(uint16_t))) : nullptr;
    if (!copy) return false;
    if (count) std::memcpy(copy, ids, count * sizeof(uint16_t));
  }
  PendingAdd* record;
  const int32_t index = owner->mi32_PendingAdd;
  if (index >= 0 && static_cast<uint32_t>(index) < m_PendingAdds.Count() &&
      m_PendingAdds[index].mp_Owner == owner) {
    record = &m_PendingAdds[index];
    FreeIds(record->mp_Ids);
  } else {
    record = m_PendingAdds.Append();
    if (!record) {
      FreeIds(copy);
      return false;
    }
    owner->mi32_PendingAdd = static_cast<int32_t>(m_PendingAdds.Count() - 1);
  }
  *record = PendingAdd{owner, copy, static_cast<uint16_t>(count)};
  return true;
}

bool Zev_VisibilityManager::QueueList(ViewOwner* owner, uint8_t add) {
  PendingList* record;
  const int32_t index = owner->mi32_PendingList;
  if (index >= 0 && static_cast<uint32_t>(index) < m_PendingLists.Count() &&
      m_PendingLists[index].mp_Owner == owner) {
    record = &m_PendingLists[index];
  } else {
    record = m_PendingLists.Append();
    if (!record) return false;
    owner->mi32_PendingList = static_cast<int32_t>(m_PendingLists.Count() - 1);
  }
  *record = PendingList{owner, add};
  return true;
}

void Zev_VisibilityManager::UpdateObjectNow(ViewOwner* owner, const uint16_t* ids, uint32_t count) {
  VisibilityScene* scene = SceneOf(owner);
  owner->mu32_OwnerFlags &= ~ViewOwner::kFlagInCells;
  // The chain and the ids both run in ascending cell order: what stays is
  // told it moved, what is left over is removed, the rest is added.
  CellLink** link = &owner->mp_CellLinks;
  uint32_t next = 0;
  while (*link && next < count && ids && (*link)->mp_Cell->mu16_Index == ids[next]) {
    if ((*link)->mu_Value) {
      (*link)->mp_Cell->MoveObject(owner, (*link)->mu_Value);
      owner->mu32_OwnerFlags |= ViewOwner::kFlagInCells;
    }
    link = &(*link)->mp_Next;
    ++next;
  }
  while (CellLink* node = *link) {
    *link = node->mp_Next;
    node->mp_Cell->RemoveObject(owner, node->mu_Value);
    GiveNode(node);
  }
  for (; ids && scene && next < count; ++next) {
    VisibilityCell* cell = scene->GetCell(ids[next]);
    if (!cell) continue;
    CellLink* node = TakeNode();
    if (!node) break;
    node->mp_Cell = cell;
    node->mu_Value = cell->AddObject(owner);
    *link = node;
    link = &node->mp_Next;
  }
  if (ids && count && !owner->mp_CellLinks && scene && scene->mp_RootCell) {
    if (CellLink* node = TakeNode()) {
      node->mp_Cell = scene->mp_RootCell;
      node->mu_Value = scene->mp_RootCell->AddObject(owner);
      owner->mp_CellLinks = node;
    }
  }
  if (owner->mp_CellLinks) {
    owner->mu32_OwnerFlags |= ViewOwner::kFlagInCells;
  } else if (mp_Renderer) {
    // Out of every cell: no longer near the camera either.
    if (ProximityStreamingSet* nearby = mp_Renderer->GetProximitySet()) nearby->Remove(owner);
  }
  if (ids) GrowObjectBounds(owner);
}

void Zev_VisibilityManager::GrowObjectBounds(const ViewOwner* owner) {
  if (!(owner->mu32_DisplayFlags & kRegisteredBoundsMask) || !owner->mp_Volume) return;
  BoxBounds box;
  owner->mp_Volume->GetTransformedBounds(owner->m_Matrix, box);
  for (int k = 0; k < 3; ++k) {
    if (box.t_Min[k] < m_ObjectBoundsMin[k]) m_ObjectBoundsMin[k] = box.t_Min[k];
    if (box.t_Max[k] > m_ObjectBoundsMax[k]) m_ObjectBoundsMax[k] = box.t_Max[k];
  }
}

void Zev_VisibilityManager::CancelPending(ViewOwner* owner) {
  if (!owner) return;
  const int32_t add = owner->mi32_PendingAdd;
  if (add >= 0 && static_cast<uint32_t>(add) < m_PendingAdds.Count() && m_PendingAdds[add].mp_Owner == owner)
    m_PendingAdds[add].mp_Owner = nullptr;
  const int32_t list = owner->mi32_PendingList;
  if (list >= 0 && static_cast<uint32_t>(list) < m_PendingLists.Count() && m_PendingLists[list].mp_Owner == owner)
    m_PendingLists[list].mp_Owner = nullptr;
  owner->mi32_PendingAdd = owner->mi32_PendingList = -1;
}

void Zev_VisibilityManager::Forget(ViewOwner* owner) {
  if (!owner) return;
  CancelPending(owner);
  if (!owner->mp_CellLinks) return;
  if (mp_Renderer) mp_Renderer->Lock();
  UpdateObjectNow(owner, nullptr, 0);
  if (mp_Renderer) mp_Renderer->Unlock();
}

void Zev_VisibilityManager::AddUnculled(ViewOwner* owner) {
  if (!owner) return;
  QueueOrApply([&] { return QueueList(owner, 1); }, [&] { AddUnculledNow(owner); });
}

void Zev_VisibilityManager::RemoveUnculled(ViewOwner* owner) {
  if (!owner) return;
  QueueOrApply([&] { return QueueList(owner, 0); }, [&] { RemoveUnculledNow(owner); });
}

void Zev_VisibilityManager::AddUnculledNow(ViewOwner* owner) {
  VisibilityScene* scene = SceneOf(owner);
  if (!scene || (owner->mu32_OwnerFlags & ViewOwner::kFlagUnculled)) return;
  if (Renderer* renderer = mp_Renderer) {
    const uint32_t stamp = (owner->mu32_OwnerFlags & ViewOwner::kFlagNeedsUpdate) ? renderer->GetViewCounter()
                                                                                   : renderer->GetFrameCounter();
    if (static_cast<uint32_t>(owner->mi32_PrepareStamp) != stamp) owner->PrepareFrame(stamp, 0, &renderer->GetContext());
  }
  if (scene->mp_Unculled->Append(owner)) owner->mu32_OwnerFlags |= ViewOwner::kFlagUnculled;
}

void Zev_VisibilityManager::RemoveUnculledNow(ViewOwner* owner) {
  VisibilityScene* scene = SceneOf(owner);
  if (!scene || !(owner->mu32_OwnerFlags & ViewOwner::kFlagUnculled)) return;
  DepthSortedList& list = *scene->mp_Unculled;
  for (uint32_t i = 0; i < list.Count(); ++i)
    if (list[i] == owner) {
      list.RemoveSwap(i);
      break;
    }
  owner->mu32_OwnerFlags &= ~ViewOwner::kFlagUnculled;
}

void Zev_VisibilityManager::ApplyPending() {
  Renderer* renderer = mp_Renderer;
  if (renderer) renderer->Lock();
  for (uint32_t i = 0; i < m_PendingAdds.Count(); ++i) {
    PendingAdd& record = m_PendingAdds[i];
    if (record.mp_Owner) {
      UpdateObjectNow(record.mp_Owner, record.mp_Ids, record.mu16_Count);
      record.mp_Owner->mi32_PendingAdd = -1;
    }
    FreeIds(record.mp_Ids);
  }
  m_PendingAdds.mu32_Count = 0;
  for (uint32_t i = 0; i < m_PendingLists.Count(); ++i) {
    PendingList& record = m_PendingLists[i];
    if (!record.mp_Owner) continue;
    if (record.mu8_Add)
      AddUnculledNow(record.mp_Owner);
    else
      RemoveUnculledNow(record.mp_Owner);
    record.mp_Owner->mi32_PendingList = -1;
  }
  m_PendingLists.mu32_Count = 0;
  if (renderer) renderer->Unlock();
}

void Zev_VisibilityManager::ObjectMoved(ViewOwner* owner) {
  if (!owner) return;
  for (CellLink* link = owner->mp_CellLinks; link; link = link->mp_Next)
    if (link->mu_Value) link->mp_Cell->MoveObject(owner, link->mu_Value);
}

void Zev_VisibilityManager::UpdateCullDistance(ViewOwner* owner) {
  if (!owner) return;
  // With distance culling off in its renderer's settings, nothing this
  // manager culls is left out for its distance.
  if (mp_Renderer && mp_Renderer->GetSettings().mu32_DistanceCulling == 0)
    owner->mf_ViewDistance = VisualInstance::kNoCullDistance;
  for (CellLink* link = owner->mp_CellLinks; link; link = link->mp_Next)
    link->mp_Cell->ResortObject(owner, link->mu_Value);
}

}  // namespace zev
