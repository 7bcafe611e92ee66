/*
 * Holds a particle model's types, curves, visuals and default settings, and sorts particle records
 * by distance. The constructor runs Init and the destructor runs Free. In between,
 * SetParticleCount sizes the type array, and BuildEvaluators samples the curves of one type into a
 * block that the type owns. The setters for transfers and forces keep an enable bit per slot in
 * step with the slot's value. SortRecords is static and touches no model state.
 */
#include "effects/particlesystem.h"

#include <cmath>
#include <cstring>

#include "kernel/color/colorcurve.h"
#include "visuals/visual.h"

namespace zev {

namespace {

// The bits of non-negative floats order like their values, so the complement makes an ascending
// sort put the farthest first. For example 4.0 is 0x40800000 and gives 0xBF7FFFFF, while 1.0 is
// 0x3F800000 and gives the larger 0xC07FFFFF.
uint32_t InvertedKey(const Particle& p) {
  uint32_t key;
  std::memcpy(&key, &p.cameraDistanceSq, 4);
  return ~key;
}

void ReleaseCurve(ColorCurve*& curve) {
  if (curve) ColorCurve::Release(&curve);
  curve = nullptr;
}

}  // namespace

// Overwrites every pointer without releasing it, so the system must own nothing here: either it is
// newly constructed or Free has run first.
void ParticleSystem::Init() {
  // Plain data after the types pointer is cleared; the defaults follow.
  // The build target the system was made with stays.
  mp_Types = nullptr;
  mu32_TypeCount = 0;
  const GeometryBuildTarget* target = mp_BuildTarget;
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  mp_BuildTarget = target;
  m_Settings.mu32_EmissionMode = kContinuous;
  m_Settings.mf32_NbPerSecInit = m_Settings.mf32_CurrentRate = 20.0f;
  m_Settings.mu16_BurstCount = 1;
  m_Settings.mu16_BurstRepeat = 1;
  m_Settings.mf32_BurstPeriod = 1.0f;
  m_Settings.mu32_FixedCapacity = 100;
  m_Settings.mt_SpeedFrictionOnContact = {1.0f, 1.0f, 1.0f};
  m_Settings.mf32_AngularFriction = 1.0f;
  m_Settings.mf32_MulSizeX = m_Settings.mf32_MulSizeY = 1.0f;
  m_Settings.mf32_TileSpeed = 30.0f;
  m_Settings.mu32_TileColumns = m_Settings.mu32_TileRows = 1;
  m_Settings.mu32_TrailNumOlds = 2;
  m_Settings.mu32_QuadsPerParticle = 1;
  m_Settings.mt_BoundsMin = {-1.0f, -1.0f, -1.0f};
  m_Settings.mt_BoundsMax = {1.0f, 1.0f, 1.0f};
  m_Settings.mf32_TrailEndWidth = 0.5f;
  m_Settings.mf32_TrailTileLength = 0.1f;
  m_Settings.mu32_DisplayFlags = 0x14E4231;
  m_Settings.mf32_TimeScale = 1.0f;
  m_Settings.mf32_LODDistanceMin = 10.0f;
  m_Settings.mf32_LODDistanceMax = 30.0f;
  m_Settings.mu32_LODpercent = 50;
  m_Settings.mf32_ShapeInner = 0.0f;
  m_Settings.mu32_AccelerationMode = 14;
  m_Settings.maf32_MotionLook[0] = 1.0f;
  m_Settings.maf32_MotionLook[10] = 0.5f;
  m_Settings.mf32_MetaLevel = 100.0f;
  m_Settings.mu32_TransferTotal = 100;
  for (uint8_t& b : m_Settings.mau8_TransferBytes[0]) b = 1;
  const float one = 1.0f, half = 0.5f;
  // These words are integers that carry float bits, so the bytes are copied; a plain assignment of
  // 1.0f would store the integer 1.
  std::memcpy(&m_Settings.mau32_Unnamed[1], &one, 4);
  std::memcpy(&m_Settings.mau32_Unnamed[4], &one, 4);
  m_Settings.mau32_Unnamed[11] = 1;
  std::memcpy(&m_Settings.mau32_Unnamed[12], &half, 4);
  m_Settings.mu32_GeomKey = m_Settings.mu32_MaterialKey = m_Settings.mu32_TextureKey = big::InvalidKey;
}

void ParticleSystem::ReleaseCurves() {
  ColorCurve** singles[] = {
      &m_Settings.mp_RateCurve,         &m_Settings.mp_SpeedEmissionCurve, &m_Settings.mp_SpreadCurve,
      &m_Settings.mp_BiasCurve[0],      &m_Settings.mp_BiasCurve[1],       &m_Settings.mp_BiasCurve[2],
      &m_Settings.mp_AccelerationCurve, &m_Settings.mp_SizeXCurve,         &m_Settings.mp_SizeYCurve,
      &m_Settings.mp_AlphaCurve,        &m_Settings.mp_ShapeScaleCurve,    &m_Settings.mp_SpeedOverLifeCurve,
      &m_Settings.mp_AngleCurve};
  for (ColorCurve** c : singles) ReleaseCurve(*c);
  for (ColorCurve*& c : m_Settings.mp_TransferRateCurve) ReleaseCurve(c);
}

void ParticleSystem::Free() {
  FreeRecords();
  ReleaseCurves();
  ReleaseReferences();
}

void ParticleSystem::Restart() { m_Settings.mf32_CurrentRate = m_Settings.mf32_NbPerSecInit; }

bool ParticleSystem::SetEmitterCount(uint32_t count) {
  if (count > kMaxVisuals) return false;
  // Only the slots in use on both sides keep their visual; anything else
  // found in a slot is let go rather than leaked.
  const uint32_t kept = count < m_Settings.mu32_VisualCount ? count : m_Settings.mu32_VisualCount;
  // Both going from 5 to 3 and going from 3 to 5 start at slot 3. A visual put into slot 3 or 4
  // before the count is raised is therefore released, so set the count first and the visuals
  // after.
  for (uint32_t i = kept; i < kMaxVisuals; ++i) {
    if (map_Visuals[i]) map_Visuals[i]->Release();
    map_Visuals[i] = nullptr;
  }
  m_Settings.mu32_VisualCount = count;
  return true;
}

void ParticleSystem::FreeRecords() {
  for (uint32_t i = 0; i < mu32_TypeCount; ++i) {
    ParticleType& t = mp_Types[i];
    ParticleFree(t.evaluators);
    t.evaluators = nullptr;
    for (ParticleType::CurveSlot& slot : t.curves) {
      ReleaseCurve(slot.curve);
      // Pointed into the evaluators block freed above.
      slot.sampled = nullptr;
    }
  }
  ParticleFree(mp_Types);
  mp_Types = nullptr;
  mu32_TypeCount = 0;
}

// The new array is allocated before anything is released, so on failure the old types stay as they
// were. Without clear, added types are all zero, colour keys included; with clear, the kept types
// lose their contents too.
bool ParticleSystem::SetParticleCount(uint32_t count, bool clear) {
  if (count == 0) {
    FreeRecords();
    return true;
  }
  ParticleType* types = static_cast<ParticleType*>(ParticleAlloc(sizeof(ParticleType) * count));
  if (!types) return false;
  // The kept types move over whole (they own their curves); new ones start
  // empty.
  const uint32_t kept = count < mu32_TypeCount ? count : mu32_TypeCount;
  std::memset(static_cast<void*>(types), 0, sizeof(ParticleType) * count);
  // A bytewise move is enough: curves and evaluators live in separate blocks, so the sampled
  // pointers inside the copied types stay valid. From here the new array owns them, and the old
  // one must be freed without releasing the kept entries.
  if (kept) std::memcpy(static_cast<void*>(types), mp_Types, sizeof(ParticleType) * kept);
  // Types cut off release what they hold.
  for (uint32_t i = kept; i < mu32_TypeCount; ++i) {
    ParticleFree(mp_Types[i].evaluators);
    for (ParticleType::CurveSlot& slot : mp_Types[i].curves) ReleaseCurve(slot.curve);
  }
  ParticleFree(mp_Types);
  mp_Types = types;
  mu32_TypeCount = count;
  if (clear) {
    // The kept types were already moved, so their holdings are released through the new array,
    // before the memset wipes the pointers.
    for (uint32_t i = 0; i < kept; ++i) {
      ParticleFree(types[i].evaluators);
      for (ParticleType::CurveSlot& slot : types[i].curves) ReleaseCurve(slot.curve);
    }
    std::memset(static_cast<void*>(types), 0, sizeof(ParticleType) * count);
    for (uint32_t i = 0; i < count; ++i)
      for (int k = 0; k < 8; ++k) types[i].colorKeysA[k] = types[i].colorKeysB[k] = Color32(0xff808080u);
  }
  return true;
}

bool ParticleSystem::BuildEvaluators(ParticleType& type) {
  // An empty tile grid is one tile; fixed here, while the model is made
  // ready, so generators stepping on several threads never write it.
  if (type.tileColumns == 0) type.tileColumns = 1;
  if (type.tileRows == 0) type.tileRows = 1;
  // Sampling happens once per type. A curve replaced later is not sampled again while this block
  // exists.
  if (type.evaluators) return true;
  type.evaluators = static_cast<SampledCurve*>(ParticleAlloc(sizeof(SampledCurve) * kTypeCurveCount));
  if (!type.evaluators) return false;
  for (uint32_t k = 0; k < kTypeCurveCount; ++k) {
    SampledCurve& e = type.evaluators[k];
    e = SampledCurve{0.0f, 7.0f, 0.0f, 0.0f, {}};
    if (type.curves[k].curve) {
      SampledCurve::Build(e, type.curves[k].curve);
      // Points into the type's own block, so it is valid only as long as the evaluators are. Slots
      // without a curve get null instead.
      type.curves[k].sampled = &e;
    } else {
      type.curves[k].sampled = nullptr;
    }
  }
  return true;
}

// Slot 2, for example, is mirrored in bit 26 of the enable word; a zero value clears the bit.
// Slots out of range are ignored.
void ParticleSystem::SetTransfer(uint32_t slot, uint32_t value) {
  if (slot >= kTransferSlots) return;
  m_Settings.mau32_TransfertMode[slot] = value;
  if (value)
    m_Settings.mu32_TransferEnable |= 1u << (24 + slot);
  else
    m_Settings.mu32_TransferEnable &= ~(1u << (24 + slot));
}

// Zero and tiny values of either sign become +1e-9, so -1e-10 turns positive, while -0.5 is kept
// as it is.
void ParticleSystem::SetTimeScale(float value) {
  m_Settings.mf32_TimeScale = std::fabs(value) < 1e-9f ? 1e-9f : value;
}

void ParticleSystem::SetBurstPeriod(float value) {
  m_Settings.mf32_BurstPeriod = std::fabs(value) < 1e-9f ? 1e-9f : value;
}

// Slots 0 to 7 map to bits 24 to 31 of the flags, the range of kForceSlotBits; the lower flag bits
// are left alone.
void ParticleSystem::SetForceKind(uint32_t slot, uint32_t kind) {
  if (slot >= kForceSlots) return;
  m_Settings.ma_Forces[slot].kind = kind;
  if (kind)
    m_Settings.mu32_PARFlags |= 1u << (24 + slot);
  else
    m_Settings.mu32_PARFlags &= ~(1u << (24 + slot));
}

// The shape mode matters only for circles and the geometry type only for meshes, so a box passes
// with any mode.
bool ParticleSystem::Validate() const {
  if (m_Settings.mu32_ShapeKind == kCircle && (m_Settings.mu32_ShapeMode < 1 || m_Settings.mu32_ShapeMode > 3))
    return false;
  if (m_Settings.mu32_ShapeKind == kMesh && m_Settings.mu32_GenGeomType > 1) return false;
  if (m_Settings.mu32_ShapeKind > kMesh) return false;
  return true;
}

// The contents of scratch are overwritten. Particles at equal distance keep their order in the
// radix passes, but may change places in the small exchange sort.
void ParticleSystem::SortRecords(Particle* records, Particle* scratch, uint32_t count) {
  if (count < 2) return;
  if (count <= kSmallSort) {
    struct Pair {
      uint32_t key;
      uint32_t index;
    } pairs[kSmallSort];
    // Sorting small key and index pairs avoids swapping whole particles; each record is then
    // copied just twice, to scratch and back.
    for (uint32_t i = 0; i < count; ++i) pairs[i] = {InvertedKey(records[i]), i};
    for (uint32_t i = 0; i < count; ++i)
      for (uint32_t j = i + 1; j < count; ++j)
        if (pairs[j].key < pairs[i].key) {
          const Pair t = pairs[i];
          pairs[i] = pairs[j];
          pairs[j] = t;
        }
    for (uint32_t i = 0; i < count; ++i) scratch[i] = records[pairs[i].index];
    std::memcpy(static_cast<void*>(records), scratch, sizeof(Particle) * count);
    return;
  }
  // Four stable counting passes, low byte first; after an even number of
  // passes the records are back in their own array.
  Particle* from = records;
  Particle* to = scratch;
  for (uint32_t shift = 0; shift < 32; shift += 8) {
    uint32_t start[256] = {};
    for (uint32_t i = 0; i < count; ++i) ++start[(InvertedKey(from[i]) >> shift) & 0xFF];
    uint32_t sum = 0;
    for (uint32_t& s : start) {
      const uint32_t n = s;
      // Turns counts into first positions: counts 3, 0, 2 become starts 0, 3, 3.
      s = sum;
      sum += n;
    }
    // Reading in order and advancing the start after each write keeps equal bytes in sequence,
    // which preserves the order made by the earlier, lower-byte passes.
    for (uint32_t i = 0; i < count; ++i) to[start[(InvertedKey(from[i]) >> shift) & 0xFF]++] = from[i];
    Particle* t = from;
    from = to;
    to = t;
  }
}

}  // namespace zev
