// OBJ_ ranks, lists, sectors and bounds that the object answers by itself:
// the two ranks and the list mask read back, the sector numbers and mask,
// and the bounding box in object space (the union of its modifiers'
// boxes, or a small box about the origin when none reports one).
//
// Not registered yet: setting ranks and lists, the wake-up points, the
// view projection and the array filter, which go through the world
// manager's lists, views and filter.
#include "autowrap.h"
#include "objlib.h"
#include "world/group.h"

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
      Row<UpdateCullingDistance>(0x1BCA, "OBJ_UpdateCullingDistance"),
      Row<ApplyRankGet>(0x1BD8, "OBJ_ApplyRankGet"),
      Row<RenderRankGet>(0x1BD9, "OBJ_RenderRankGet"),
      Row<SectoGet>(0x1BE0, "OBJ_SectoGet"),
      Row<BVMaxGet>(0x1BE3, "OBJ_BVMaxGet"),
      Row<BVMinGet>(0x1BE4, "OBJ_BVMinGet"),
      Row<BVCenterGet>(0x1BE5, "OBJ_BVCenterGet"),
      Row<BVGet>(0x1BE6, "OBJ_BVGet"),
      Row<SectoSetMask>(0x1BF6, "OBJ_SectoSetMask"),
      Row<SectoGetMask>(0x1BF8, "OBJ_SectoGetMask"),
      Row<ListGet>(0x1BFC, "OBJ_ListGet"),
  };
  *count = sizeof(entries) / sizeof(entries[0]);
  return entries;
}
