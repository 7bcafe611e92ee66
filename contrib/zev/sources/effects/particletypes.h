#pragma once
// The records of the particle simulation: one particle slot, the look it
// shows, the sampled curves that drive a value over a phase, the particle
// types (phases) of a model, its force slots and a pending transfer.
#include <cstddef>
#include <cstdint>

#include "kernel/color/color32.h"
#include "kernel/math/vector.h"

class ColorCurve;

namespace zev {

// Size, colour and texture rectangle of a particle.
struct ParticleLook {
  float sizeX, sizeY, sizeZ;
  Color32 color;
  float uMin, vMin, uMax, vMax;
};
static_assert(sizeof(ParticleLook) == 32, "eight words");

// One slot of a generator's particle array. Pointer-free, so slots are
// copied, moved and transferred as plain bytes.
struct alignas(16) Particle {
  static constexpr uint8_t kBorn = 0x1;

  int32_t typeIndex;  // -1: free slot
  // While the slot is free its first four bytes here link the free list.
  union {
    struct {
      uint8_t flags;
      uint8_t visualIndex;
      uint16_t spare;
    };
    int32_t nextFree;
  };
  float invLife;
  float totalAge;
  mth::Vector3 position;
  float angle;
  ParticleLook look;
  mth::Vector3 velocity;
  mth::Vector3 direction;
  mth::Vector3 randomAxisA, randomAxisB;
  mth::Vector3 orbitAxis;
  mth::Vector3 acceleration;
  float lifeLeft;  // -1: dies at the next check
  float age;
  ParticleLook lookStart;
  ParticleLook lookEnd;
  float angleY, angleZ;
  mth::Vector3 angularSpeed;
  Color32 colorKeys[8];
  float cameraDistanceSq;
  uint32_t transferClock;  // advanced while the particle is handed on
  float subEmitCarry;
  mth::Vector3 impulse;
  float speedCurveValue;
  mth::Vector3 baseVelocity;
  float prevSpeedCurveValue;
};
static_assert(offsetof(Particle, nextFree) == 4 && sizeof(Particle::nextFree) == 4, "free link over the flags");
static_assert(sizeof(Particle) == 304 && alignof(Particle) == 16, "one pointer-free record");

// A curve sampled at eight points for cheap lookups over a phase.
struct SampledCurve {
  float loop;  // +1 wraps past the end, -1 holds the last sample
  float steps;
  float offset;
  float rate;
  float samples[9];

  static void Build(SampledCurve& out, const ColorCurve* curve);
  float Lookup(float x) const;
};

inline constexpr uint32_t kTypeCurveCount = 22;

// Curve slots of a particle type.
enum TypeCurve : uint32_t {
  kCurveColorBlend = 0,
  kCurveSizeBlend = 1,
  kCurveAlphaBlend = 2,
  kCurveColorKey = 3,
  kCurveAlphaKey = 4,
  kCurveSizeX = 5,
  kCurveSpeed = 8,
  kCurveVelocityRotate = 9,
  kCurveAcceleration = 12,
  kCurveAccelerationRotate = 13,
  kCurveAngularSpeedScale = 16,
  kCurveAngularSpeedAdd = 17,
  kCurvePositionX = 18,
  kCurveLife = 21,
};

// One phase of a particle's life. A model's types run in order.
struct ParticleType {
  static constexpr uint16_t kBlendColor = 0x1;
  static constexpr uint16_t kBlendAlpha = 0x2;
  static constexpr uint16_t kBlendSize = 0x4;
  static constexpr uint16_t kColorFromPrevious = 0x8;
  static constexpr uint16_t kSizeFromPrevious = 0x10;
  static constexpr uint16_t kKillOnEvent = 0x20;
  static constexpr uint16_t kAgeByLifeMax = 0x40;

  uint16_t materialIndex;
  uint16_t typeFlags;  // bits 8 + i: force slot i ignored
  uint32_t storedWord;  // kept as loaded
  float lifeMin, lifeMax;
  Color32 colorKeysA[8];
  Color32 colorKeysB[8];
  mth::Vector3 sizeMin, sizeMax;
  struct CurveSlot {
    ColorCurve* curve;
    SampledCurve* sampled;  // within the type's evaluator block
  } curves[kTypeCurveCount];
  SampledCurve* evaluators;  // one block of kTypeCurveCount, owned
  uint16_t tileMode;
  uint16_t tileColumns, tileRows;
  uint16_t tileStartColumn, tileStartRow;
  uint16_t tileEndColumn, tileEndRow;
  uint16_t flipFlags;
  uint16_t velocityFrame;
  uint16_t accelerationFrame;

  const SampledCurve* Curve(uint32_t k) const { return curves[k].sampled; }
};

// Force slot kinds.
enum ForceKind : uint32_t {
  kForceNone = 0,
  kForcePlaneXMin = 1,
  kForcePlaneXMax = 2,
  kForcePlaneYMin = 3,
  kForcePlaneYMax = 4,
  kForcePlaneZMin = 5,
  kForcePlaneZMax = 6,
  kForceDamping = 7,
  kForceWorldFields = 8,
  kForceAttractor = 9,
  kForceFlocking = 10,
  kForceVortex = 11,
  kForceRandomEvent = 13,
};

struct ForceSlot {
  float p[16];
  uint32_t kind;
};

// A particle waiting to be received by another generator.
struct TransferItem {
  Particle particle;
  mth::Vector3 normal;  // (0, 0, 1) without one
};

// Counts the particle code's heap allocations (diagnostics: the per-step
// update should allocate only when it grows a transfer list or its sort
// copies).
uint64_t ParticleAllocationCount();
void* ParticleAlloc(size_t bytes);
void ParticleFree(void* block);

}  // namespace zev
