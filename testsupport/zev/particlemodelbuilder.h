#pragma once
// In-memory particle models for tests: a ParticleSystem with its particle
// types, curves made from key lists, force and transfer slots, and a scoped
// reset of the engine's random source.
//
//   testsupport::ParticleModelBuilder b;
//   b.Types(1).Life(0, 1.0f, 1.0f).Continuous(20.0f);
//   zev::ParticleGenerator g(nullptr);
//   g.SetModel(&b.model);
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "effects/particledraw.h"
#include "effects/particlegenerator.h"
#include "effects/particlesystem.h"
#include "kernel/color/colorcurve.h"
#include "kernel/math/tables.h"
#include "kernel/mem/allocatorinterface.h"
#include "testsupport/resource/resourcetestutil.h"

namespace testsupport {

// Puts the random source at the start state (42, index 0) and restores
// what it found.
struct ScopedRandom {
  ScopedRandom() {
    restest::EnsureTables();
    state = mth::FastRandom::GetState();
    index = mth::GetRandomIndex();
    mth::ResetRandom(42, 0);
  }
  ~ScopedRandom() { mth::ResetRandom(state, index); }
  ScopedRandom(const ScopedRandom&) = delete;
  ScopedRandom& operator=(const ScopedRandom&) = delete;
  uint32_t state, index;
};

// A linear curve through (x0, y0) and (x1, y1), optionally looping; the
// holder (a model or a type slot) releases it.
inline ColorCurve* MakeLinearCurve(float x0, float x1, float y0, float y1, bool loop = false) {
  ColorCurve* c = static_cast<ColorCurve*>(mem::GetAllocator()->Alloc(sizeof(ColorCurve)));
  std::memset(static_cast<void*>(c), 0, sizeof(ColorCurve));
  c->mf32_RangeStart = x0;
  c->mf32_RangeEnd = x1;
  c->mf32_ValueMin = y0;
  c->mf32_ValueMax = y1;
  c->mf32_Spare = -1.0f;
  c->mu32_Flags = loop ? ColorCurve::kLoop : 0;
  c->mu32_KeyCount = 2;
  c->mp_Keys = ColorCurve::AllocKeys(2);
  c->mp_Keys[0] = {0.0f, 0.0f, 0.0f, 0.0f, ColorCurve::kLinear};
  c->mp_Keys[1] = {1.0f, 1.0f, 0.0f, 0.0f, ColorCurve::kLinear};
  return c;
}

// A constant curve: value v over [0, 1].
inline ColorCurve* MakeConstantCurve(float v) { return MakeLinearCurve(0.0f, 1.0f, v, v); }

// A live particle of type, square of size, white, full texture, heading
// along +z: what draw tests place in a generator's slots by hand.
inline zev::Particle PlacedParticle(const mth::Vector3& position, float size = 1.0f, float angle = 0.0f,
                                   int32_t type = 0) {
  zev::Particle p{};
  p.typeIndex = type;
  p.position = position;
  p.angle = angle;
  p.invLife = 1.0f;
  p.look = {size, size, size, Color32(0xFFFFFFFFu), 0.0f, 0.0f, 1.0f, 1.0f};
  p.direction = {0.0f, 0.0f, 1.0f};
  return p;
}

// Particle i of a varied set: position, sizes, colour, texture rectangle,
// age, direction, random axes and angle (some below the turn threshold) all
// differ from one to the next; types 0, 1 and 2 in turn.
inline zev::Particle VariedParticle(uint32_t i) {
  static constexpr float kAngles[7] = {0.0f, 0.0005f, -0.0012f, 0.8f, -2.5f, 3.9f, 0.002f};
  const float f = static_cast<float>(i % 64);
  zev::Particle p = PlacedParticle({0.5f * f - 1.0f, 2.0f - f, 0.25f * f * f}, 1.0f, kAngles[i % 7],
                                   static_cast<int32_t>(i % 3));
  p.look.sizeX = 0.3f + 0.2f * static_cast<float>(i % 7);
  p.look.sizeY = 1.7f - 0.15f * static_cast<float>(i % 5);
  p.look.color = Color32(0x10204080u + 0x11213141u * i);
  p.look.uMin = 0.125f * static_cast<float>(i % 8), p.look.uMax = p.look.uMin + 0.125f;
  p.look.vMin = 0.5f, p.look.vMax = 0.75f;
  p.totalAge = 0.37f * f + 0.05f;
  p.invLife = 0.3f;
  p.direction = mth::Vector3{0.2f * f - 0.5f, 0.7f, 0.1f * f}.Normalized();
  p.randomAxisA = mth::Vector3{0.0f, 0.6f, 0.8f};
  p.randomAxisB = mth::Vector3{1.0f, 0.1f * f, 0.0f}.Normalized();
  return p;
}

// The first byte at which two builds of vertexSize-byte particle vertices
// differ, or bytes when they agree. Sprite normals (bytes 24-26 of the
// 32-byte vertex) may differ by one: one build may scale them by the
// refined reciprocal square root estimate.
inline size_t FirstVertexMismatch(const uint8_t* a, const uint8_t* b, size_t bytes, uint32_t vertexSize) {
  for (size_t i = 0; i < bytes; ++i) {
    const size_t field = i % vertexSize;
    const bool normal = vertexSize == sizeof(zev::SpriteVertex) && field >= 24 && field < 27;
    const int d = int{a[i]} - int{b[i]};
    if (normal ? (d > 1 || d < -1) : d != 0) return i;
  }
  return bytes;
}

class ParticleModelBuilder {
 public:
  // The model's references (its texture) come from the target's sources.
  explicit ParticleModelBuilder(const zev::GeometryBuildTarget* target = nullptr) : model(target) {
    model.Settings().mu32_PARFlags = 0;
    model.Settings().mf32_TileSpeed = 0.0f;
  }

  // n types, colour keys 0xff808080, life 1 s, size 1.
  ParticleModelBuilder& Types(uint32_t n) {
    model.SetParticleCount(n, true);
    for (uint32_t i = 0; i < n; ++i) {
      zev::ParticleType& t = *model.GetType(i);
      t.lifeMin = t.lifeMax = 1.0f;
      t.sizeMin = t.sizeMax = {1.0f, 1.0f, 1.0f};
    }
    return *this;
  }
  ParticleModelBuilder& Life(uint32_t type, float lo, float hi) {
    model.GetType(type)->lifeMin = lo;
    model.GetType(type)->lifeMax = hi;
    return *this;
  }
  ParticleModelBuilder& Size(uint32_t type, float lo, float hi) {
    model.GetType(type)->sizeMin = {lo, lo, lo};
    model.GetType(type)->sizeMax = {hi, hi, hi};
    return *this;
  }
  ParticleModelBuilder& TypeCurve(uint32_t type, uint32_t slot, ColorCurve* curve) {
    model.GetType(type)->curves[slot].curve = curve;
    return *this;
  }
  ParticleModelBuilder& Continuous(float rate) {
    model.Settings().mu32_EmissionMode = zev::ParticleSystem::kContinuous;
    model.Settings().mf32_NbPerSecInit = model.Settings().mf32_CurrentRate = rate;
    return *this;
  }
  ParticleModelBuilder& Bursts(uint16_t count, uint16_t repeat, float period) {
    model.Settings().mu32_EmissionMode = zev::ParticleSystem::kBursts;
    model.Settings().mu16_BurstCount = count;
    model.Settings().mu16_BurstRepeat = repeat;
    model.SetBurstPeriod(period);
    return *this;
  }
  ParticleModelBuilder& Speed(float lo, float hi) {
    model.Settings().mf32_SpeedMin = lo;
    model.Settings().mf32_SpeedMax = hi;
    return *this;
  }
  ParticleModelBuilder& Box(const mth::Vector3& lo, const mth::Vector3& hi, bool surface) {
    model.Settings().mu32_ShapeKind = zev::ParticleSystem::kBox;
    model.Settings().mu32_ShapeMode = 0;
    model.Settings().mt_BoxMin = lo;
    model.Settings().mt_BoxMax = hi;
    if (surface) model.Settings().mu32_PARFlags |= zev::ParticleSystem::kSurfaceOnly;
    return *this;
  }
  ParticleModelBuilder& Force(uint32_t slot, uint32_t kind, std::initializer_list<float> p) {
    model.SetForceKind(slot, kind);
    uint32_t i = 0;
    for (float v : p) model.Settings().ma_Forces[slot].p[i++] = v;
    return *this;
  }
  ParticleModelBuilder& Transfer(uint32_t slot, uint32_t mode, uint8_t count) {
    model.SetTransfer(slot, mode);
    model.Settings().mau8_TransferCount[slot] = count;
    model.Settings().mu32_PARFlags |= zev::ParticleSystem::kTransfers;
    return *this;
  }

  zev::ParticleSystem model;
};

// A generator of the model with the simulation running and emission on.
inline bool StartGenerator(zev::ParticleGenerator& g, zev::ParticleSystem& model) {
  g.defaultFlags = zev::ParticleGenerator::kDefaultFlags;
  return g.SetModel(&model);
}

// Places one particle of type 0 by hand: position, velocity, life.
inline zev::Particle& PlaceParticle(zev::ParticleGenerator& g, const mth::Vector3& position,
                                    const mth::Vector3& velocity, float life) {
  const int32_t slot = g.AllocateParticle();
  zev::Particle& p = g.particles[slot];
  std::memset(static_cast<void*>(&p), 0, sizeof(p));
  p.typeIndex = 0;
  p.position = position;
  p.velocity = velocity;
  p.lifeLeft = life;
  p.invLife = 1.0f / life;
  p.look.sizeX = p.look.sizeY = p.look.sizeZ = 1.0f;
  p.lookStart = p.look;
  return p;
}

}  // namespace testsupport
