/*
 * Loads, copies and applies the skin of a geometry: its bone table, its stored point influences
 * and, per instance, a palette of matrix rows. In a frame, Prepare asks CanApply, then
 * UpdatePalette reserves rows in the store and ComputePalette fills them, directly or through a
 * job that enters again at BuildMatrixPalette. A skin remembers a single pending job, so
 * SyncPendingJob must run before another palette is computed and before the skin is destroyed.
 * GetPointSkin works apart from this and folds the influences into at most four weights per point.
 */
#include "visuals/skinmodifier.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/base/rendercontext.h"
#include "device/drawrecords.h"
#include "kernel/job/jobrecord.h"
#include "kernel/job/jobscheduler.h"
#include "kernel/mem/allocatorinterface.h"
#include "lighting/settingsreader.h"
#include "visuals/geometricvisual.h"
#include "visuals/instancebonemap.h"
#include "visuals/visualinstance.h"

namespace zev {

namespace {

// Stored bone records: a bone index (16-bit below version 9, else 32-bit)
// and an influence count, then per version a bind block.
uint32_t SkinBindBlockBytes(uint32_t version) {
  // Version 0 has 144 bytes here, versions 1 to 7 have 64, and from version 8 on there is no
  // block.
  if (version == 0) return 64 + 64 + 12 + 4;
  return version <= 7 ? 64 : 0;
}

// The size of a record without influences, used as a lower bound: version 0 gives 2 + 2 + 144 =
// 148 bytes, version 8 gives 4 and version 9 gives 6.
uint32_t SkinLeastRecordBytes(uint32_t version) {
  return (version < 9 ? 2u : 4u) + 2u + SkinBindBlockBytes(version);
}

// Each influence: a 32-bit point index and, except in version 1, a 16-bit
// weight (1/65535 units); version 1 binds its points with weight 1.
uint32_t SkinInfluenceBytes(uint32_t version) { return version == 1 ? 4u : 6u; }

// Transposes while copying, so m[3][0] lands in entry[3]. The elements m[c][3] are dropped, which
// loses nothing only while the matrix is affine.
void SkinWriteRows(float* entry, const mth::Matrix44& m) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) entry[4 * r + c] = m.m[c][r];
}

void SkinWriteIdentity(float* entry) {
  static const float kRows[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  std::memcpy(entry, kRows, sizeof(kRows));
}

// Matrix 0 of both arrays is passed over: lookup byte 0 selects matrix 1. The no-bone test comes
// first because byte 255 would otherwise index matrix 256.
void SkinEntry(float* entry, const mth::Matrix44* first, const uint8_t* lookup, const mth::Matrix44* second,
               uint32_t i) {
  const uint8_t b = lookup[i];
  if (b == InstanceBoneMap::kNoBone) {
    SkinWriteIdentity(entry);
    return;
  }
  mth::Matrix44 product;
  product.Multiply(first[1 + b], second[1 + b]);
  SkinWriteRows(entry, product);
}

}  // namespace

// GetVertexFormat compares the flags with exactly this value, so a skin carrying any further flag
// reports kFormatSkin instead of the packed format.
SkinModifier::SkinModifier() { mu32_Flags = kFlagAlways; }

SkinModifier::~SkinModifier() {
  // A running job holds this object's address, so it has to end before the object goes.
  SyncPendingJob();
  FreeTables();
}

SkinModifier* SkinModifier::Create(uint32_t identifier) {
  auto* skin = new (std::nothrow) SkinModifier();
  if (skin) skin->mu32_Identifier = identifier;
  return skin;
}

VertexModifier* SkinModifier::Create(Zev_geometric* owner) const {
  SkinModifier* skin = Create(mu32_Identifier);
  if (skin) skin->mp_Owner = owner;
  return skin;
}

void SkinModifier::Destroy() { delete this; }

// Expects a skin without a table, since mp_Bones is overwritten. The size is rounded up to 16
// bytes (5 bones take 32, not 20) and the padding is zeroed too. After a failure the count is
// still 0, and deleting the skin frees what was made.
bool SkinModifier::AllocBones(uint32_t count) {
  mp_Bones = new (std::nothrow) BoneTable();
  if (!mp_Bones) return false;
  if (count == 0) return true;
  const size_t bytes = (size_t{count} * sizeof(uint32_t) + 15u) & ~size_t{15};
  mp_Bones->mp_Bones = static_cast<uint32_t*>(mem::GetAllocator()->AllocAligned(bytes, 16));
  if (!mp_Bones->mp_Bones) return false;
  std::memset(mp_Bones->mp_Bones, 0, bytes);
  mp_Bones->mu32_Count = count;
  return true;
}

bool SkinModifier::AllocInfluences(uint32_t count) {
  // Each array that grows is stored at once, because realloc has already given up the old block.
  // If a later one fails, all three members still own valid memory, and the caller's unchanged
  // count still fits them. The extra byte keeps the requested size above zero.
  auto* points = static_cast<uint32_t*>(std::realloc(mp_InfluencePoints, size_t{count} * sizeof(uint32_t) + 1));
  if (points) mp_InfluencePoints = points;
  auto* weights = static_cast<float*>(std::realloc(mp_InfluenceWeights, size_t{count} * sizeof(float) + 1));
  if (weights) mp_InfluenceWeights = weights;
  auto* bones = static_cast<uint8_t*>(std::realloc(mp_InfluenceBones, size_t{count} + 1));
  if (bones) mp_InfluenceBones = bones;
  return points && weights && bones;
}

void SkinModifier::FreeTables() {
  if (mp_Bones) {
    if (mp_Bones->mp_Bones) mem::GetAllocator()->FreeAligned(mp_Bones->mp_Bones);
    delete mp_Bones;
    mp_Bones = nullptr;
  }
  std::free(mp_InfluencePoints);
  std::free(mp_InfluenceWeights);
  std::free(mp_InfluenceBones);
  mp_InfluencePoints = nullptr;
  mp_InfluenceWeights = nullptr;
  mp_InfluenceBones = nullptr;
  mu32_InfluenceCount = 0;
  delete[] mp_PointSkins;
  mp_PointSkins = nullptr;
  mu32_PointSkinCount = 0;
}

VertexModifier* SkinModifier::Load(StreamReader& /*reader*/, SettingsReader& in) {
  const uint32_t version = in.U32("version");
  uint32_t flags = in.U32("skinFlags") | kFlagAlways;
  if (version < 9) {
    in.Skip(1);
    flags |= kFlagOldFile;
  }
  uint8_t influences = in.U8("maxInfluences");
  if (influences == 0 || influences > 4) influences = kDefaultInfluences;
  const uint32_t n = in.U16("nbFlashedMatrices");
  if (!in.Ok()) return nullptr;
  // Refuses a bone count that the remaining data cannot hold before anything is allocated: 100
  // records of version 9 need at least 600 bytes.
  if (uint64_t{n} * SkinLeastRecordBytes(version) > in.Remaining()) {
    in.Skip(0xFFFFFFFFu);  // marks the reader failed
    return nullptr;
  }
  // The typed zero selects the identifier overload; a plain 0 would fit the owner pointer as well.
  SkinModifier* skin = Create(uint32_t{0});
  if (!skin) return nullptr;
  skin->mu32_Flags = flags;
  skin->mu8_MaxInfluences = influences;
  bool ok = skin->AllocBones(n);
  for (uint32_t r = 0; ok && r < n; ++r) {
    // The first record fills the last entry.
    const uint32_t entry = n - 1 - r;
    skin->mp_Bones->mp_Bones[entry] = version < 9 ? in.U16("boneIndex") : in.U32("boneIndex");
    const uint32_t k = in.U16("influenceCount");
    in.Skip(SkinBindBlockBytes(version));
    // The influence count is checked against the remaining bytes before the arrays grow, so a bad
    // count cannot cause a huge allocation.
    if (!in.Ok() || uint64_t{k} * SkinInfluenceBytes(version) > in.Remaining()) {
      ok = false;
      break;
    }
    if (k == 0) continue;
    const uint32_t first = skin->mu32_InfluenceCount;
    if (!skin->AllocInfluences(first + k)) {
      ok = false;
      break;
    }
    for (uint32_t i = 0; i < k; ++i) {
      skin->mp_InfluencePoints[first + i] = in.U32("influencePoint");
      skin->mp_InfluenceBones[first + i] = static_cast<uint8_t>(entry < 255 ? entry : 255);
      skin->mp_InfluenceWeights[first + i] = 1.0f;
    }
    // The weights follow as a block of their own after all of the record's point indices, hence
    // the second loop. A stored 65535 becomes 1.0.
    if (version != 1)
      for (uint32_t i = 0; i < k; ++i) skin->mp_InfluenceWeights[first + i] = in.U16("influenceWeight") / 65535.0f;
    // The count rises only after the new elements are filled, so it never covers unset ones.
    skin->mu32_InfluenceCount = first + k;
    ok = in.Ok();
  }
  if (ok && version == 5) in.Skip(4);
  if (ok && version >= 3 && version <= 6) {
    // Version 3 has a fixed 256 matrices, 16384 bytes, with no count in front; versions 4 to 6
    // store the count. The size is tested in 64 bits so that a large count cannot wrap past the
    // check.
    const uint32_t m = version == 3 ? 256u : in.U32("matrixCount");
    if (!in.Ok() || uint64_t{m} * 64 > in.Remaining()) {
      ok = false;
    } else {
      in.Skip(m * 64);
    }
  }
  if (!ok || !in.Ok()) {
    in.Skip(0xFFFFFFFFu);
    delete skin;
    return nullptr;
  }
  return skin;
}

// Gives the copy its own tables, so either skin can be destroyed first. The palette record, the
// pending job and the point skins are not copied; the copy builds its own point skins when
// GetPointSkin first asks.
VertexModifier* SkinModifier::Clone() const {
  SkinModifier* copy = Create(mu32_Identifier);
  if (!copy) return nullptr;
  copy->mu32_Flags = mu32_Flags;
  copy->mu8_MaxInfluences = mu8_MaxInfluences;
  copy->mu32_Word = mu32_Word;
  bool ok = true;
  if (mp_Bones) {
    ok = copy->AllocBones(mp_Bones->mu32_Count);
    if (ok && mp_Bones->mu32_Count)
      std::memcpy(copy->mp_Bones->mp_Bones, mp_Bones->mp_Bones, mp_Bones->mu32_Count * sizeof(uint32_t));
  }
  if (ok && mu32_InfluenceCount) {
    ok = copy->AllocInfluences(mu32_InfluenceCount);
    if (ok) {
      std::memcpy(copy->mp_InfluencePoints, mp_InfluencePoints, mu32_InfluenceCount * sizeof(uint32_t));
      std::memcpy(copy->mp_InfluenceWeights, mp_InfluenceWeights, mu32_InfluenceCount * sizeof(float));
      std::memcpy(copy->mp_InfluenceBones, mp_InfluenceBones, mu32_InfluenceCount);
      copy->mu32_InfluenceCount = mu32_InfluenceCount;
    }
  }
  if (!ok) {
    // The destructor also frees a partly filled copy, since arrays not yet made are null.
    delete copy;
    return nullptr;
  }
  return copy;
}

uint32_t SkinModifier::GetBoneTable(const uint32_t** ids) const {
  if (ids) *ids = mp_Bones ? mp_Bones->mp_Bones : nullptr;
  return GetPaletteBoneCount();
}

// ComputePalette and the job read both matrix arrays and the lookup, so a map lacking one of them
// counts as unusable, as does a skin with no bones.
bool SkinModifier::CanApply(VisualInstance* instance) const {
  const InstanceBoneMap* map = instance ? instance->GetBoneMap() : nullptr;
  return map && map->mu32_Active && map->mp_MatricesB && map->mp_Matrices && map->mp_BoneLookup &&
         GetPaletteBoneCount() > 0 && IsEnabled();
}

void* SkinModifier::Apply(VisualInstance* instance, void* fallback, RenderContext* context) {
  if (!CanApply(instance)) return fallback;
  InstanceBoneMap* map = instance->GetBoneMap();
  if (SkinnedDraws* draws = context ? context->GetSkinnedDraws() : nullptr) draws->BeginSkinnedDraw(*map, *this);
  return map;
}

// A map already stamped with this frame is returned without new work, so several calls for one
// instance share a palette. Word 0 never counts as a match: in frame 0 the palette is computed at
// every call.
void* SkinModifier::Prepare(PaletteStore* store, VisualInstance* instance, void* fallback, DrawInstance* draw,
                            uint32_t frame) {
  const bool usable = CanApply(instance);
  InstanceBoneMap* map = usable ? instance->GetBoneMap() : nullptr;
  // The bone map's first word keeps the frame of its last palette; an
  // instance without one gets identity entries each time.
  if (map && map->mu32_Words[0] == frame && map->mu32_Words[0] != 0) return map;
  if (map) {
    UpdatePalette(store, draw, *map);
    map->mu32_Words[0] = frame;
    map->m_Matrix = instance->m_Matrix;
    return map;
  }
  UpdateIdentityPalette(store, draw);
  return fallback;
}

void SkinModifier::UpdatePalette(PaletteStore* store, DrawInstance* draw, const InstanceBoneMap& map) {
  if (!store) return;
  const uint32_t count = GetPaletteBoneCount();
  if (float* destination = store->Begin(&m_Palette, count)) ComputePalette(*store, map, destination, count);
  // End is called even when Begin gave no destination. It comes after ComputePalette so that a
  // submitted job is already on the store's pending list.
  store->End();
  m_Palette.mu8_Kind = static_cast<uint8_t>(GetPaletteKind());
  m_Palette.Store(draw);
  // The palette reaches the texture once its job has ended, before the
  // draw samples it.
  if (draw && !draw->mp_Callback) draw->mp_Callback = store;
}

// Takes the same steps as UpdatePalette, but the rows need no bone map and are written here
// without a job.
void SkinModifier::UpdateIdentityPalette(PaletteStore* store, DrawInstance* draw) {
  if (!store) return;
  const uint32_t count = GetPaletteBoneCount();
  if (float* destination = store->Begin(&m_Palette, count))
    for (uint32_t i = 0; i < count; ++i) SkinWriteIdentity(destination + 12 * i);
  store->End();
  m_Palette.mu8_Kind = static_cast<uint8_t>(GetPaletteKind());
  m_Palette.Store(draw);
  if (draw && !draw->mp_Callback) draw->mp_Callback = store;
}

// A record whose result is already 1 needs no wait. The pointer is cleared in every case, so a
// second call does nothing.
void SkinModifier::SyncPendingJob() {
  if (!mp_PendingJob) return;
  if (mp_PendingJob->LoadResult() != 1)
    if (JobScheduler* scheduler = JobScheduler::GetInstance()) scheduler->WaitForRecord(mp_PendingJob);
  mp_PendingJob = nullptr;
}

void SkinModifier::ComputePalette(PaletteStore& store, const InstanceBoneMap& map, float* destination,
                                  uint32_t count) {
  // mp_PendingJob holds one job, so the previous instance's job has to end before this call may
  // replace it.
  SyncPendingJob();
  // A lookup shorter than the palette would be read past its end, so the whole palette falls back
  // to identity rows.
  if (!map.mp_BoneLookup || !map.mp_Matrices || !map.mp_MatricesB || count > map.mu32_LookupCount) {
    for (uint32_t i = 0; i < count; ++i) SkinWriteIdentity(destination + 12 * i);
    return;
  }
  // A map over fewer than two object bones selects nothing: its job blocks
  // would have no size, so it is computed here.
  if (count > kInlineBones && map.mu32_MatrixCount > 1) {
    JobScheduler* scheduler = JobScheduler::GetInstance();
    JobQueue* queue = scheduler ? scheduler->GetThreadQueue(0) : nullptr;
    JobRecord* job = queue ? scheduler->NewJob() : nullptr;
    if (job) {
      // Matrix 0 is left out of both blocks because lookup byte 0 means matrix 1: a count of 5
      // sends four matrices.
      const uintptr_t matrixBytes = uintptr_t{map.mu32_MatrixCount - 1} * sizeof(mth::Matrix44);
      job->Init(&MatrixPaletteJob, 2, 3, 1, 0, 0, 0, 0);
      job->SetInput(0, map.mp_MatricesB + 1, matrixBytes);
      // The lookup goes out in whole 16-byte steps, so 20 bones send 32 bytes and the table must
      // be readable that far.
      job->SetInput(1, map.mp_BoneLookup, (count + 15u) & ~15u);
      job->SetInput(2, map.mp_Matrices + 1, matrixBytes);
      job->SetValue(0, count, 4);
      // The cast to the base comes before the integer conversion: with several base classes its
      // address can differ from this, and an integer can no longer be adjusted.
      job->SetValue(1, reinterpret_cast<uintptr_t>(static_cast<MatrixPaletteBuilder*>(this)), sizeof(void*));
      job->SetOutput(0, destination, uintptr_t{count} * PaletteStore::kEntryBytes);
      // At least six free slots are needed; with five or fewer the palette is computed on this
      // thread.
      if (queue->GetFreeSlots() <= kQueueFreeSlots) {
        // No room: the record goes back to the pool and the palette is
        // computed here.
        if (JobPool* pool = scheduler->GetFramePool()) pool->Free(job);
      } else if (scheduler->SubmitJob(job, 0)) {  // a refused record goes back to the pool
        // Recorded before the store is told, because SyncPendingJob below waits on this member.
        mp_PendingJob = job;
        // The store keeps the rows from the texture until the job ends; with
        // its list full the job is waited for now.
        if (!store.AddPendingJob(job)) SyncPendingJob();
        return;
      }
    }
  }
  // Reached by small palettes and whenever no job could be made, queued or submitted, so the rows
  // are filled in either case.
  ComputeBonePalette(count, destination, map.mp_MatricesB, map.mp_BoneLookup, map.mp_Matrices);
}

void SkinModifier::ComputeBonePalette(uint32_t count, float* destination, const mth::Matrix44* firstMatrices,
                                      const uint8_t* lookup, const mth::Matrix44* secondMatrices) {
  // Works in pairs and leaves an odd last entry to the line after the loop: 5 entries run as 0-1,
  // 2-3, then 4. Testing i + 1 < count, not i < count - 1, keeps a count of 0 from wrapping.
  uint32_t i = 0;
  for (; i + 1 < count; i += 2) {
    SkinEntry(destination + 12 * i, firstMatrices, lookup, secondMatrices, i);
    SkinEntry(destination + 12 * (i + 1), firstMatrices, lookup, secondMatrices, i + 1);
  }
  if (i < count) SkinEntry(destination + 12 * i, firstMatrices, lookup, secondMatrices, i);
}

// Stepping back one matrix cancels the 1 + b in SkinEntry, so lookup byte 0 reads the first matrix
// of the block.
void SkinModifier::BuildMatrixPalette(uint32_t count, void* output, const void* input, const void* indexPairs,
                                      const void* secondInput) {
  // The job's blocks start at the arrays' second matrices.
  ComputeBonePalette(count, static_cast<float*>(output), static_cast<const mth::Matrix44*>(input) - 1,
                     static_cast<const uint8_t*>(indexPairs), static_cast<const mth::Matrix44*>(secondInput) - 1);
}

bool SkinModifier::BuildPointSkins(uint32_t pointCount) {
  delete[] mp_PointSkins;
  // The trailing parentheses zero the weights, which marks every slot as empty. One element is
  // allocated even for no points.
  mp_PointSkins = new (std::nothrow) PointSkin[pointCount ? pointCount : 1]();
  mu32_PointSkinCount = mp_PointSkins ? pointCount : 0;
  if (!mp_PointSkins) return false;
  const uint32_t slots = (mu8_MaxInfluences >= 1 && mu8_MaxInfluences <= 4) ? mu8_MaxInfluences : 4u;
  for (uint32_t i = 0; i < mu32_InfluenceCount; ++i) {
    const uint32_t point = mp_InfluencePoints[i];
    const float weight = mp_InfluenceWeights[i];
    // Points past the owner's are dropped; a point keeps its heaviest
    // influences.
    if (point >= pointCount || !(weight > 0.0f)) continue;
    // The new weight replaces the lightest slot if it is heavier; an empty slot weighs 0 and so
    // goes first. With two slots, weights 0.2, 0.5, 0.3 fill both, then 0.3 replaces 0.2. On a tie
    // the earlier influence stays.
    PointSkin& skin = mp_PointSkins[point];
    uint32_t lightest = 0;
    for (uint32_t slot = 1; slot < slots && slot < 4; ++slot)
      if (skin.mf_Weights[slot] < skin.mf_Weights[lightest]) lightest = slot;
    if (weight <= skin.mf_Weights[lightest]) continue;
    skin.mf_Weights[lightest] = weight;
    skin.mu8_Bones[lightest] = mp_InfluenceBones[i];
  }
  return true;
}

bool SkinModifier::GetPointSkin(uint32_t point, uint32_t pointCount, float weights[4], uint32_t* indexWord) {
  // The table is rebuilt when the point count differs, not when the influences change.
  if ((!mp_PointSkins || mu32_PointSkinCount != pointCount) && !BuildPointSkins(pointCount)) return false;
  if (point >= mu32_PointSkinCount) return false;
  float held[4];
  uint8_t bones[4];
  std::memcpy(held, mp_PointSkins[point].mf_Weights, sizeof(held));
  std::memcpy(bones, mp_PointSkins[point].mu8_Bones, sizeof(bones));
  const float total = held[0] + held[1] + held[2] + held[3];
  if (!(total > 0.0f)) return false;
  uint32_t word = 0;
  for (uint32_t slot = 0; slot < 4; ++slot) {
    // Dividing by the kept total makes up for dropped influences: 0.3 and 0.5 become 0.375 and
    // 0.625.
    weights[slot] = held[slot] / total;
    // Slot 0 takes the lowest byte, so entries 3 and 7 give 0x0703; empty slots leave their byte
    // 0.
    if (held[slot] > 0.0f) word |= uint32_t{bones[slot]} << (8 * slot);
  }
  if (indexWord) *indexWord = word;
  return true;
}

}  // namespace zev
