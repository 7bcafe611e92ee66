/*
 * Moves the points of a visual towards stored shapes, either on the CPU from sparse displacement
 * lists or by packing per-point differences for a shader. On the CPU path Update takes an
 * instance's weights, GatherActive turns them into a list of targets with final weights, and
 * ApplyActive adds these to the working positions. That list lives in the modifier, not in the
 * instance, so both calls must run back to back for the same instance. On the other path
 * RequestResources asks for the shapes, Prepare packs them into the owner once, and
 * PrepareInstance hands the resulting scale to the draw.
 */
#include "visuals/morphmodifier.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "device/drawrecords.h"
#include "kernel/big/preloader.h"
#include "kernel/stream/streamreader.h"
#include "lighting/settingsreader.h"
#include "visuals/geometricvisual.h"
#include "visuals/instanceextras.h"
#include "zev/visualhooks.h"

namespace {

// The least a stored target takes: a plain target's count and skipped
// block (a combination takes more).
constexpr uint64_t kMorphLeastTargetBytes = 68;
// One legacy block: a word, 64 skipped bytes, four records of 56.
constexpr uint64_t kMorphLegacyBlockBytes = 4 + 64 + 4 * 56;

bool MorphSkip(SettingsReader& in, uint32_t bytes) {
  in.Skip(bytes);
  return in.Ok();
}

// Works for either kind of target: a combination has null arrays, which free accepts. The arrays
// come from malloc, so delete must not be used on them.
void MorphFreeTargetArrays(MorphTarget& t) {
  std::free(t.pu32_Index);
  std::free(t.pt_Vector);
  t.pu32_Index = nullptr;
  t.pt_Vector = nullptr;
  t.mu32_VertexCount = 0;
}

// Keeps the entries of a plain target whose vertex index is below `limit`
// (each dropped entry takes the target's last one).
void MorphKeepBelow(MorphTarget& t, uint32_t limit) {
  if (t.mu32_Kind != 0) return;
  uint32_t i = 0;
  while (i < t.mu32_VertexCount) {
    if (t.pu32_Index[i] < limit) {
      ++i;
      continue;
    }
    // The position stays put after a drop because the entry moved in from the end is still
    // untested. With limit 5, indices 2, 9, 7, 4 become 2, 4, 7 when 9 goes and 2, 4 when 7 goes.
    // The order may change, since displacements are summed, but index and vector must move
    // together.
    const uint32_t last = --t.mu32_VertexCount;
    t.pu32_Index[i] = t.pu32_Index[last];
    t.pt_Vector[i] = t.pt_Vector[last];
  }
}

}  // namespace

// Leaves mu32_Stamp alone; InitWeights sets it after calling this.
void MorphWeights::Reset() {
  for (uint32_t i = 0; i < kSlots; ++i) {
    mi32_Targets[i] = -1;
    mf_Weights[i] = 0.0f;
  }
  mf_GlobalWeight = 1.0f;
  mu32_Spare = 0;
}

// ---- Morphing

MorphModifier::~MorphModifier() { FreeTargets(); }

// Relies on mu32_TargetCount matching the array: Load and Clone set it only once the array exists,
// so a half-filled object can simply be deleted. Targets not reached yet still hold null arrays.
void MorphModifier::FreeTargets() {
  for (uint32_t i = 0; i < mu32_TargetCount; ++i) MorphFreeTargetArrays(mpt_Targets[i]);
  delete[] mpt_Targets;
  mpt_Targets = nullptr;
  mu32_TargetCount = 0;
}

// Reads the header, then the targets, then steps over the legacy blocks that versions 0 and 1 can
// carry. The result has no owner yet. Once the object exists, each failure deletes it whole, and
// the destructor frees whatever targets were read so far.
VertexModifier* MorphModifier::Load(StreamReader& reader, SettingsReader& in) {
  const uint32_t version = in.U32("version");
  const uint32_t flags = in.U32("modifierFlags");
  const uint32_t points = in.U32("pointCount");
  const uint32_t targets = in.U32("targetCount");
  const uint32_t legacy = version <= 1 ? in.U32("legacyCount") : 0;
  if (!in.Ok()) return nullptr;
  // Both counts come from the stream, so they are held against the bytes left before anything is
  // allocated. The sum needs 64 bits: 63161284 targets of 68 bytes would wrap to 16 in 32 bits and
  // pass.
  if (uint64_t{targets} * kMorphLeastTargetBytes + uint64_t{legacy} * kMorphLegacyBlockBytes > in.Remaining()) {
    in.Skip(0xFFFFFFFFu);  // marks the reader failed
    return nullptr;
  }
  auto* out = new (std::nothrow) MorphModifier();
  if (!out) return nullptr;
  out->mu32_Flags = flags;
  out->mu32_PointCount = points;
  if (targets) {
    out->mpt_Targets = new (std::nothrow) MorphTarget[targets];
    if (!out->mpt_Targets) {
      delete out;
      in.Skip(0xFFFFFFFFu);
      return nullptr;
    }
    out->mu32_TargetCount = targets;
  }
  bool ok = true;
  for (uint32_t i = 0; ok && i < targets; ++i) {
    MorphTarget& t = out->mpt_Targets[i];
    if (version >= 3) in.Skip(4);
    // Version 0 stores no kind, so its targets are all plain.
    t.mu32_Kind = version >= 1 ? in.U32("targetKind") : 0;
    if (t.mu32_Kind != 0) {
      for (int32_t& sub : t.mi32_Sub) sub = static_cast<int32_t>(in.U32("subTarget"));
      for (float& w : t.mf_SubWeight) w = in.F32("subWeight");
      ok = MorphSkip(in, 64);
      continue;
    }
    const uint32_t count = in.U32("vertexCount");
    ok = MorphSkip(in, 64);
    // An empty target keeps its null arrays and count 0. After a failed skip the same continue
    // ends the loop, because the loop condition tests ok.
    if (!ok || !count) continue;
    // An entry is a 4-byte index and a 12-byte vector, so 100 entries need 1600 bytes left.
    if (uint64_t{count} * 16 > in.Remaining()) {
      ok = false;
      break;
    }
    t.pu32_Index = static_cast<uint32_t*>(std::malloc(size_t{count} * 4));
    t.pt_Vector = static_cast<mth::Vector3*>(std::malloc(size_t{count} * sizeof(mth::Vector3)));
    if (!t.pu32_Index || !t.pt_Vector) {
      ok = false;
      break;
    }
    // Set only when both arrays exist, so the count never covers missing entries. If just one
    // allocation worked, deleting the object still frees it.
    t.mu32_VertexCount = count;
    static_assert(sizeof(mth::Vector3) == 12, "three floats a vector");
    reader.ReadArray32(t.pu32_Index, count, "pt_Data->V.pu32_Index");
    reader.ReadArray32(t.pt_Vector, count * 3, "(f32*)pt_Data->V.pt_Vector");
    ok = in.Ok();
    // Indices past the points the targets were made for would write
    // outside the positions: they are dropped.
    if (ok) MorphKeepBelow(t, points);
  }
  for (uint32_t b = 0; ok && b < legacy; ++b) ok = MorphSkip(in, static_cast<uint32_t>(kMorphLegacyBlockBytes));
  if (!ok) {
    delete out;
    in.Skip(0xFFFFFFFFu);
    return nullptr;
  }
  return out;
}

// Hands over the owner and its point count but no targets, unlike Clone. Without an owner the
// count is 0, which makes IsActive false.
VertexModifier* MorphModifier::Create(Zev_geometric* owner) const {
  auto* out = new (std::nothrow) MorphModifier();
  if (!out) return nullptr;
  out->mp_Owner = owner;
  out->mu32_PointCount = owner ? owner->m_PointCount : 0;
  return out;
}

VertexModifier* MorphModifier::Clone() const {
  auto* out = new (std::nothrow) MorphModifier();
  if (!out) return nullptr;
  out->mu32_Flags = mu32_Flags;
  out->mp_Owner = mp_Owner;
  out->mu32_PointCount = mu32_PointCount;
  if (!mu32_TargetCount) return out;
  out->mpt_Targets = new (std::nothrow) MorphTarget[mu32_TargetCount];
  if (!out->mpt_Targets) {
    delete out;
    return nullptr;
  }
  out->mu32_TargetCount = mu32_TargetCount;
  for (uint32_t i = 0; i < mu32_TargetCount; ++i) {
    const MorphTarget& from = mpt_Targets[i];
    MorphTarget& to = out->mpt_Targets[i];
    // The assignment copies the two array pointers as well. They are cleared at once, so deleting
    // the clone halfway through the loop cannot free the source's arrays.
    to = from;
    to.pu32_Index = nullptr;
    to.pt_Vector = nullptr;
    to.mu32_VertexCount = 0;
    if (from.mu32_Kind != 0 || !from.mu32_VertexCount) continue;
    to.pu32_Index = static_cast<uint32_t*>(std::malloc(size_t{from.mu32_VertexCount} * 4));
    to.pt_Vector = static_cast<mth::Vector3*>(std::malloc(size_t{from.mu32_VertexCount} * sizeof(mth::Vector3)));
    if (!to.pu32_Index || !to.pt_Vector) {
      delete out;
      return nullptr;
    }
    to.mu32_VertexCount = from.mu32_VertexCount;
    std::memcpy(to.pu32_Index, from.pu32_Index, size_t{from.mu32_VertexCount} * 4);
    std::memcpy(static_cast<void*>(to.pt_Vector), from.pt_Vector, size_t{from.mu32_VertexCount} * sizeof(mth::Vector3));
  }
  return out;
}

void MorphModifier::Invalidate(VisualInstance* instance) {
  if (!instance) return;
  if (InstanceExtension* found = instance->FindExtension(InstanceExtra::kKindMorphWeights))
    static_cast<MorphWeightsExtra*>(found)->m_Weights.Reset();
}

// Returns the value it was given on every path. When no target is active the record stays
// untouched, so its flags still say that nothing was copied or moved.
void* MorphModifier::Update(VisualInstance* instance, void* value, zev::RenderContext* /*context*/) {
  if (!IsActive(instance)) return value;
  MorphWeights* weights = InstanceExtras_GetMorphWeights(instance, *this);
  if (!weights || !GatherActive(*weights)) return value;
  auto* positions = static_cast<MorphPositions*>(value);
  if (!positions || !positions->mp_Points) return value;
  // Copying only once keeps the displacements an earlier modifier has already added to the same
  // record.
  if (!positions->mb_Copied) {
    const uint32_t source = mp_Owner && mp_Owner->m_Points ? mp_Owner->m_PointCount : 0;
    // The smaller count wins: 100 owner points with room for 80 copies 80.
    const uint32_t n = source < positions->mu32_Count ? source : positions->mu32_Count;
    if (n) std::memcpy(static_cast<void*>(positions->mp_Points), mp_Owner->m_Points, size_t{n} * sizeof(mth::Vector3));
    positions->mb_Copied = true;
  }
  ApplyActive(positions->mp_Points, positions->mu32_Count);
  positions->mb_Changed = true;
  return value;
}

bool MorphModifier::IsActive(VisualInstance* /*instance*/) const {
  return mu32_PointCount != 0 && (mu32_Flags & kOff) == 0;
}

void MorphModifier::DropEntriesFrom(uint32_t count) {
  for (uint32_t i = 0; i < mu32_TargetCount; ++i) MorphKeepBelow(mpt_Targets[i], count);
}

// Follows a change of the owner's point count. Going from 100 to 60 drops the entries for points
// 60 to 99 for good; growing back to 100 does not restore them.
void MorphModifier::Prepare() {
  if (!mp_Owner || mp_Owner->m_PointCount == mu32_PointCount) return;
  const uint32_t now = mp_Owner->m_PointCount;
  const bool shrank = now < mu32_PointCount;
  mu32_PointCount = now;
  if (shrank) DropEntriesFrom(now);
}

void MorphModifier::InitWeights(MorphWeights& weights) const {
  weights.Reset();
  weights.mu32_Stamp = mu32_Stamp;
}

uint32_t MorphModifier::GatherActive(MorphWeights& weights) {
  // Weights stamped for another target set keep the slots whose index still exists here and free
  // the others.
  if (weights.mu32_Stamp != mu32_Stamp) {
    for (uint32_t s = 0; s < MorphWeights::kSlots; ++s)
      if (weights.mi32_Targets[s] < 0 || static_cast<uint32_t>(weights.mi32_Targets[s]) >= mu32_TargetCount) {
        weights.mi32_Targets[s] = -1;
        weights.mf_Weights[s] = 0.0f;
      }
    weights.mu32_Stamp = mu32_Stamp;
  }
  mu32_ActiveCount = 0;
  // Written as a negated comparison so that NaN counts as off, just like zero and negative
  // weights.
  if (!(weights.mf_GlobalWeight > kWeightFloor)) return 0;
  for (uint32_t s = 0; s < MorphWeights::kSlots; ++s) {
    const int32_t index = weights.mi32_Targets[s];
    if (index < 0 || static_cast<uint32_t>(index) >= mu32_TargetCount) continue;
    const float w = weights.mf_Weights[s] * weights.mf_GlobalWeight;
    if (!(w > kWeightFloor)) continue;
    if (mu32_ActiveCount >= kMaxActive) break;
    const MorphTarget& t = mpt_Targets[index];
    if (t.mu32_Kind == 0) {
      mi32_ActiveTargets[mu32_ActiveCount] = index;
      mf_ActiveWeights[mu32_ActiveCount++] = w;
      continue;
    }
    // A combination is spread into its parts: slot weight 0.8 and global weight 0.5 give 0.4, and
    // a sub-weight of 0.5 then gives 0.2. One slot can add six entries, so the list may fill
    // before the slots run out; the surplus is left out.
    for (uint32_t k = 0; k < 6 && mu32_ActiveCount < kMaxActive; ++k) {
      const int32_t sub = t.mi32_Sub[k];
      // The floor is applied to the sub-weight alone, not to its product with the slot's weight.
      if (sub < 0 || static_cast<uint32_t>(sub) >= mu32_TargetCount || !(t.mf_SubWeight[k] > kWeightFloor)) continue;
      mi32_ActiveTargets[mu32_ActiveCount] = sub;
      mf_ActiveWeights[mu32_ActiveCount++] = t.mf_SubWeight[k] * w;
    }
  }
  return mu32_ActiveCount;
}

// Displacements are relative, so the source positions must already be in place. A target listed
// twice adds up: weights 0.3 and 0.2 move its points by half the stored vectors.
void MorphModifier::ApplyActive(mth::Vector3* positions, uint32_t count) const {
  if (!positions) return;
  for (uint32_t a = 0; a < mu32_ActiveCount; ++a) {
    const MorphTarget& t = mpt_Targets[mi32_ActiveTargets[a]];
    if (t.mu32_Kind != 0) continue;  // a combination's sub-target naming another combination
    const float w = mf_ActiveWeights[a];
    for (uint32_t v = 0; v < t.mu32_VertexCount; ++v) {
      const uint32_t at = t.pu32_Index[v];
      // Checked again because the positions may be fewer than the points the targets were trimmed
      // to.
      if (at >= count) continue;
      positions[at] = positions[at] + t.pt_Vector[v] * w;
    }
  }
}

// ---- Gpu Morph

GpuMorphModifier::~GpuMorphModifier() {
  if (mp_ShapeA) mp_ShapeA->Release();
  if (mp_ShapeB) mp_ShapeB->Release();
  mp_ShapeA = mp_ShapeB = nullptr;
}

VertexModifier* GpuMorphModifier::Load(StreamReader& /*reader*/, SettingsReader& in) {
  const uint32_t version = in.U32("version");
  // Versions below 2 hold an extra word here; it must be read to reach the shape keys.
  if (version < 2) in.U32("unusedKey");
  const big::Key a = in.U32("shapeA");
  const big::Key b = in.U32("shapeB");
  const float scale = in.F32("deltaScale");
  if (!in.Ok()) return nullptr;
  auto* out = new (std::nothrow) GpuMorphModifier();
  if (!out) return nullptr;
  out->mu32_Flags = kPrimary;
  out->m_KeyA = a;
  out->m_KeyB = b;
  out->mf_DeltaScale = scale;
  return out;
}

void GpuMorphModifier::RequestResources() {
  loa::Interface* loader = loa::g_pInterface;
  if (!loader) return;
  if (m_KeyA != big::InvalidKey)
    loader->RequestLoad(m_KeyA, reinterpret_cast<void**>(&mp_ShapeA), zev::VisualResource_Load, 0, 0, false,
                        big::InvalidKey);
  if (m_KeyB != big::InvalidKey)
    loader->RequestLoad(m_KeyB, reinterpret_cast<void**>(&mp_ShapeB), zev::VisualResource_Load, 0, 0, false,
                        big::InvalidKey);
  // Clearing the keys keeps a second call from requesting the shapes again. Without a loader the
  // early return leaves them set for a later call.
  m_KeyA = m_KeyB = big::InvalidKey;
}

VertexModifier* GpuMorphModifier::Create(Zev_geometric* owner) const {
  auto* out = new (std::nothrow) GpuMorphModifier();
  if (!out) return nullptr;
  out->mp_Owner = owner;
  out->mu32_Flags = kPrimary;
  return out;
}

VertexModifier* GpuMorphModifier::Clone() const {
  auto* out = new (std::nothrow) GpuMorphModifier();
  if (!out) return nullptr;
  // The flags include kPacked, so the clone of a packed modifier does not pack again and needs the
  // copied scale.
  out->mu32_Flags = mu32_Flags;
  out->mp_Owner = mp_Owner;
  out->mf_DeltaScale = mf_DeltaScale;
  out->mp_ShapeA = mp_ShapeA;
  out->mp_ShapeB = mp_ShapeB;
  if (loa::Interface* loader = loa::g_pInterface) {
    if (mp_ShapeA) loader->AddRef(mp_ShapeA);
    if (mp_ShapeB) loader->AddRef(mp_ShapeB);
  }
  return out;
}

void GpuMorphModifier::Prepare() {
  if (mu32_Flags & kPacked) return;
  // A failed pack leaves kPacked unset, so the next Prepare tries again.
  if (Pack()) {
    mu32_Flags |= kPacked;
    if (mp_Owner) mp_Owner->vertexFormat = 0;
  }
}

// Finds the largest difference on any axis over both shapes, then stores each difference as three
// bytes relative to it. Both shapes share that one scale.
bool GpuMorphModifier::Pack() {
  Zev_geometric* owner = mp_Owner;
  if (!owner || (!mp_ShapeA && !mp_ShapeB) || !owner->m_Points) return false;
  auto pointsOf = [owner](Visual* shape, uint32_t& count) -> const mth::Vector3* {
    if (shape && shape->kind == Visual::kKindGeometric) {
      auto* g = static_cast<Zev_geometric*>(shape);
      count = g->m_Points ? g->m_PointCount : 0;
      return g->m_Points;
    }
    // A missing or non-geometric shape is replaced by the owner's own points, which makes its
    // differences 0.
    count = owner->m_PointCount;
    return owner->m_Points;
  };
  uint32_t countA = 0, countB = 0;
  const mth::Vector3* a = pointsOf(mp_ShapeA, countA);
  const mth::Vector3* b = pointsOf(mp_ShapeB, countB);
  const uint32_t n = owner->m_PointCount;
  // A shape with fewer points than the owner: its missing deltas are 0.
  auto delta = [owner, n](const mth::Vector3* shape, uint32_t count, uint32_t i) {
    return (shape && i < count && i < n) ? shape[i] - owner->m_Points[i] : mth::Vector3(0, 0, 0);
  };
  float largest = 0.0f;
  for (uint32_t i = 0; i < n; ++i)
    for (const mth::Vector3& d : {delta(a, countA, i), delta(b, countB, i)})
      for (int c = 0; c < 3; ++c) largest = std::fmax(largest, std::fabs(d[c]));
  // At least one word is requested because malloc(0) may return null, which would look like a
  // failure here.
  auto* packedA = static_cast<uint32_t*>(std::malloc(size_t{n ? n : 1} * 4));
  auto* packedB = static_cast<uint32_t*>(std::malloc(size_t{n ? n : 1} * 4));
  if (!packedA || !packedB) {
    std::free(packedA);
    std::free(packedB);
    return false;
  }
  // All deltas 0: every byte is the middle value and the scale 0.
  const float s = largest > 0.0f ? 0.5f / largest : 0.0f;
  // Maps -largest to 0, 0 to 128 and +largest to 255, x in the lowest byte. With largest 2, the
  // difference (2, 0, -2) gives 255, 128, 0, so the word is 0x000080FF. The clamp is needed
  // because the top end rounds to 256.
  auto pack = [s](const mth::Vector3& d) {
    uint32_t word = 0;
    for (int c = 0; c < 3; ++c) {
      const float v = std::nearbyint((d[c] * s + 0.5f) * 255.0f + 0.5f);
      const uint32_t byte = v <= 0.0f ? 0u : v >= 255.0f ? 255u : static_cast<uint32_t>(v);
      word |= byte << (8 * c);
    }
    return word;
  };
  for (uint32_t i = 0; i < n; ++i) {
    packedA[i] = pack(delta(a, countA, i));
    packedB[i] = pack(delta(b, countB, i));
  }
  // The old words go only after both new arrays are ready, so a failed allocation leaves the owner
  // as it was. The owner holds the new arrays from here on.
  std::free(owner->m_PointWord0);
  std::free(owner->m_PointWord1);
  owner->m_PointWord0 = packedA;
  owner->m_PointWord1 = packedB;
  mf_DeltaScale = largest;
  return true;
}

void* GpuMorphModifier::PrepareInstance(zev::PaletteStore* /*palettes*/, VisualInstance* /*instance*/,
                                        void* streamData, zev::DrawInstance* draw, uint32_t frame) {
  // The delta scale goes to the instance's last constant register, which
  // the draw path keeps for the modifier after any lights' block.
  if (draw && draw->mu32_Stamp != frame && draw->mu8_ConstantCapacity > 0) {
    // With a capacity of 8 the scale goes to register 7, and a lower register count is raised to 8
    // to take it in.
    const uint32_t slot = draw->mu8_ConstantCapacity - 1u;
    float* row = draw->Constants()[slot];
    for (int i = 0; i < 4; ++i) row[i] = mf_DeltaScale;
    draw->mu8_ConstantsChanged = 0;
    if (draw->mu8_ConstantCount <= slot) draw->mu8_ConstantCount = static_cast<uint8_t>(slot + 1);
  }
  return streamData;
}
