// OBJ_ ranks, lists, sectors, bounds and wake-up points: the apply and
// render ranks with the world's rank lists, the sixteen object lists, the
// sector numbers and mask, the bounding box in object space (the union of
// its modifiers' boxes, or a small box about the origin when none reports
// one) and projected into a view, the wake-up points of the frame, and the
// default object filter over a script array of objects.
//
// Ranks name one of the world's 64 lists; a rank past them is refused.
#include "scriptlib/autowrap.h"
#include "objlib.h"
#include "script/dataopcodes.h"
#include "world/group.h"
#include "world/worldmanager.h"

namespace obj_rank {

using mth::Vector3;

BoundingBox ObjectBox(Gao* o) {
  BoundingBox box;
  box.SetEmpty();
  o->GetBoundingBox(&box);
  return box;
}

Vector3 BVMaxGet() {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr ? ObjectBox(o).m_Max : Vector3();
}
Vector3 BVMinGet() {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr ? ObjectBox(o).m_Min : Vector3();
}
Vector3 BVCenterGet() {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr ? ObjectBox(o).m_Center : Vector3();
}

// An output given as null (native callers) is skipped.
void BVGet(Vector3* min, Vector3* max, Vector3* centre) {
  Gao* o = SCR_TakeCurrentObject();
  if (o == nullptr) return;
  const BoundingBox box = ObjectBox(o);
  if (min != nullptr) *min = box.m_Min;
  if (max != nullptr) *max = box.m_Max;
  if (centre != nullptr) *centre = box.m_Center;
}

// Sector number index (0 to 7) as an unsigned 16-bit value; -1 for an
// index that names none.
int64_t SectoGet(int32_t index) {
  Gao* o = SCR_TakeCurrentObject();
  if (o == nullptr || index < 0 || index > 7) return -1;
  return o->mau16_Sectors[index];
}

void SectoSetMask(uint32_t mask) {
  Gao* o = SCR_TakeCurrentObject();
  if (o == nullptr) return;
  o->mu8_SectorMask = static_cast<uint8_t>(mask);
  o->ComputeSectors();
}

int64_t SectoGetMask() {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr ? o->mu8_SectorMask : 0;
}

// The culling distance changed: a registered object passes it on to its
// modifiers.
void UpdateCullingDistance() {
  if (Gao* o = SCR_TakeCurrentObject()) o->UpdateSectorRegistration(0x10);
}

// A rank change moves the object from its old rank's list to the new
// one's (the world keeps one list per rank); the same rank does nothing,
// even for an object that is not listed.
template <uint8_t Gao::*Rank, void (WorldManager::*Add)(Gao*), int32_t (WorldManager::*Remove)(Gao*)>
void RankSet(int32_t rank) {
  Gao* o = SCR_TakeCurrentObject();
  const uint8_t value = static_cast<uint8_t>(rank);
  if (o == nullptr || value == o->*Rank || value >= WorldManager::kRankCount) return;
  WorldManager* world = WorldManager::Get();
  if (world != nullptr) (world->*Remove)(o);
  o->*Rank = value;
  if (world != nullptr) (world->*Add)(o);
}

void ListSet(uint32_t mask) {
  Gao* o = SCR_TakeCurrentObject();
  if (o == nullptr) return;
  if (WorldManager* world = WorldManager::Get())
    world->SetObjectListMask(o, static_cast<uint16_t>(mask));
  else
    o->mu16_ListMask = static_cast<uint16_t>(mask);
}

// A wake-up point for this frame only (the world empties the list each
// frame): modifiers with an update distance measure it from here.
void WakeUpSet() {
  Gao* o = SCR_TakeCurrentObject();
  WorldManager* world = WorldManager::Get();
  if (o != nullptr && world != nullptr) world->AddViewer(o);
}

// The box projected into view record view; 0 for a view that does not
// exist or whose rectangle the renderer has not applied.
int64_t BVView3Dto2DRect(int32_t view, Vector3* min, Vector3* max) {
  Gao* o = SCR_TakeCurrentObject();
  WorldManager* world = WorldManager::Get();
  const EngineView* record =
      world != nullptr && view >= 0 ? world->GetEngineView(static_cast<uint32_t>(view)) : nullptr;
  if (o == nullptr || record == nullptr || min == nullptr || max == nullptr) return 0;
  const BoundingBox box = ObjectBox(o);
  mth::Matrix44 toWorld;
  o->GetMatrix(toWorld);
  return record->ProjectBox(box.m_Min, box.m_Max, toWorld, min, max);
}

// Keeps the entries the default filter accepts, the last entry moving
// into each freed place; the new count. The filter serves this one call.
// A count past the script's memory filters nothing.
int64_t ArrayFilter(script::Word* objects, int32_t count) {
  SCR_TakeCurrentObject();
  WorldManager* world = WorldManager::Get();
  if (world == nullptr) return 0;
  uint32_t n = count > 0 ? static_cast<uint32_t>(count) : 0;
  if (n != 0 && !AIIsScriptMemory(objects, uint64_t(n) * sizeof(script::Word))) n = 0;
  uint32_t i = 0;
  while (i < n) {
    Gao* entry = objlib::ObjectOf(objects[i]);
    if (entry != nullptr && world->FilterAcceptsObject(entry, nullptr)) {
      ++i;
      continue;
    }
    objects[i] = objects[--n];
  }
  world->ClearRayFilter(nullptr);
  return n;
}

int64_t ApplyRankGet() {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr ? o->mu8_ApplyRank : 0;
}
int64_t RenderRankGet() {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr ? o->mu8_RenderRank : 0;
}
int64_t ListGet() {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr ? o->mu16_ListMask : 0;
}

}  // namespace obj_rank

const AILibraryEntry* SCR_ObjRanks_GetTable(uint32_t* count) {
  using namespace obj_rank;
  using scriptlib::Row;
  static const AILibraryEntry entries[] = {
      Row<ArrayFilter>(0x1964, "OBJ_ArrayFilter"),
      Row<UpdateCullingDistance>(0x1BCA, "OBJ_UpdateCullingDistance"),
      Row<RankSet<&Gao::mu8_ApplyRank, &WorldManager::AddToApplyList, &WorldManager::RemoveFromApplyList>>(
          0x1BD6, "OBJ_ApplyRankSet"),
      Row<RankSet<&Gao::mu8_RenderRank, &WorldManager::AddToRenderList, &WorldManager::RemoveFromRenderList>>(
          0x1BD7, "OBJ_RenderRankSet"),
      Row<ApplyRankGet>(0x1BD8, "OBJ_ApplyRankGet"),
      Row<RenderRankGet>(0x1BD9, "OBJ_RenderRankGet"),
      Row<SectoGet>(0x1BE0, "OBJ_SectoGet"),
      Row<BVView3Dto2DRect>(0x1BE2, "OBJ_BVView3Dto2DRect"),
      Row<BVMaxGet>(0x1BE3, "OBJ_BVMaxGet"),
      Row<BVMinGet>(0x1BE4, "OBJ_BVMinGet"),
      Row<BVCenterGet>(0x1BE5, "OBJ_BVCenterGet"),
      Row<BVGet>(0x1BE6, "OBJ_BVGet"),
      Row<WakeUpSet>(0x1BE7, "OBJ_WakeUpSet"),
      Row<SectoSetMask>(0x1BF6, "OBJ_SectoSetMask"),
      Row<SectoGetMask>(0x1BF8, "OBJ_SectoGetMask"),
      Row<ListGet>(0x1BFC, "OBJ_ListGet"),
      Row<ListSet>(0x1BFD, "OBJ_ListSet"),
  };
  *count = sizeof(entries) / sizeof(entries[0]);
  return entries;
}
