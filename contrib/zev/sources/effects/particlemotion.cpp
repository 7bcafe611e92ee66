// The per-step update of a generator's live particles: phases, integration,
// following a moving emitter, rotation, colour, size and tile animation,
// forces, sub-emission, per-type counts and the distance sort.
#include <cmath>
#include <cstring>
#include <utility>

#include "effects/particledraw.h"
#include "effects/particlegenerator.h"
#include "kernel/color/colorcurve.h"
#include "kernel/math/tables.h"

namespace zev {

namespace {

// Radians per degree. The rotation curves hold degrees and the table sines are given radians, so a
// curve value of 90 becomes about 1.5708.
constexpr float kDegrees = 6.28318531f / 360.0f;

bool AnyNonZero(const mth::Vector3& v) { return v.x != 0.0f || v.y != 0.0f || v.z != 0.0f; }

// transpose(a) x b on the 3x3 blocks.
mth::Matrix44 RotationDelta(const mth::Matrix44& a, const mth::Matrix44& b) {
  // Starting from the identity keeps the fourth row and column neutral, since the loops fill just
  // the 3x3 block. For an orthonormal a the transpose is the inverse, so the product takes out a's
  // rotation and puts in b's; equal inputs give the identity.
  mth::Matrix44 r = mth::Matrix44::Identity();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[0][i] * b.m[0][j] + a.m[1][i] * b.m[1][j] + a.m[2][i] * b.m[2][j];
  return r;
}

// Turns d about the unit axis by the angle (table sines).
mth::Vector3 Rotate(const mth::Vector3& d, const mth::Vector3& axis, float angle) {
  const float s = mth::TableSin(angle);
  // The cosine is the table's sine a quarter turn ahead, 256 of 1024 entries. The mask wraps the
  // index, so 900 reads entry 132.
  const float c = mth::g_SineTable[(mth::SineTableIndex(angle) + 256) & 1023];
  return d * c + axis.Cross(d) * s + axis * (axis.Dot(d) * (1.0f - c));
}

Color32 WithAlpha(uint32_t rgb, uint32_t alpha) { return Color32((rgb & 0x00FFFFFFu) | (alpha & 0xFFu) << 24); }

// Colour key i + f of eight, per channel.
uint32_t KeyColor(const Color32* keys, float h, int channels) {
  const int i = static_cast<int>(h);
  const float f = h - static_cast<float>(i);
  // Key 7 has no successor and blends with itself. The callers clamp h to 0..7, which keeps both
  // indices inside the eight keys.
  const int j = i < 7 ? i + 1 : 7;
  uint32_t out = 0;
  for (int c = 0; c < channels; ++c) {
    const float a = keys[i].Byte(c) / 255.0f, b = keys[j].Byte(c) / 255.0f;
    // Bytes 100 and 200 at h = 2.25 give f = 0.25 and a result of 125. With three channels the top
    // byte of the result stays 0 and the caller supplies alpha.
    float v = std::round((a + f * (b - a)) * 255.0f);
    v = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
    out |= static_cast<uint32_t>(v) << (8 * c);
  }
  return out;
}

}  // namespace

void ParticleGenerator::UpdateWorldTransform(const Transform& ownerTransform) {
  // With the flag the emitter takes the owner's whole transform. Without it the spawn rotation and
  // scale stay, and just the origin goes through the owner's matrix, so the emitter moves with its
  // owner but does not turn with it.
  if (flags & kFullOwnerTransform) {
    worldTransform.SetProduct(spawnTransform, ownerTransform);
    return;
  }
  worldTransform = spawnTransform;
  worldTransform.m_Translation =
      ownerTransform.m_ScaledMatrix.TransformVector(spawnTransform.m_Translation) + ownerTransform.m_Translation;
}

void ParticleGenerator::AxisFrame(uint32_t kind, const mth::Vector3& position, mth::Vector3 axes[3]) const {
  axes[0] = {1.0f, 0.0f, 0.0f};
  axes[1] = {0.0f, 1.0f, 0.0f};
  axes[2] = {0.0f, 0.0f, 1.0f};
  if (kind == 1) {
    for (int i = 0; i < 3; ++i) axes[i] = worldTransform.m_ScaledMatrix.GetRow3(i);
  } else if (kind == 2) {
    const mth::Vector3 r = position - EmitterCenter();
    // A particle on the emitter centre has no outward direction to normalise, so the plain x, y, z
    // axes set above remain.
    if (std::fabs(r.x) > 1e-4f || std::fabs(r.y) > 1e-4f || std::fabs(r.z) > 1e-4f) {
      axes[0] = r.Normalized();
      axes[1] = axes[0].Cross(worldTransform.m_ScaledMatrix.GetRow3(2));
      axes[2] = axes[0].Cross(axes[1]);
    }
  } else if (kind == 3) {
    for (int i = 0; i < 3; ++i) axes[i] = cameraMatrix.GetRow3(i);
  }
}

// Turns v about up to three axes, each turn acting on the result of the one before. The curves
// give an absolute angle at n, not a step: UpdateParticles passes a copy, so a velocity curve held
// at 90 means a steady quarter turn and not a spin that builds up.
mth::Vector3 ParticleGenerator::RotateByCurves(const mth::Vector3& v, const ParticleType& type, uint32_t firstCurve,
                                               uint32_t frame, const mth::Vector3& position, float n) const {
  if (!type.Curve(firstCurve) && !type.Curve(firstCurve + 1) && !type.Curve(firstCurve + 2)) return v;
  // A vector this short has no usable direction, and 1 / length below would blow up.
  if (!(std::fabs(v.x) > 1e-4f || std::fabs(v.y) > 1e-4f || std::fabs(v.z) > 1e-4f)) return v;
  const float length = v.Length();
  mth::Vector3 d = v * (1.0f / length);
  mth::Vector3 axes[3];
  AxisFrame(frame, position, axes);
  for (uint32_t k = 0; k < 3; ++k)
    if (const SampledCurve* c = type.Curve(firstCurve + k)) d = Rotate(d, axes[k], c->Lookup(n) * kDegrees);
  // Table sines are approximate, so the direction is normalised again before the length goes back
  // on. The curves can change the heading but not the magnitude.
  return d.Normalized() * length;
}

// The motion step for direction mode 14, used in place of the curve-driven acceleration and
// velocity code in UpdateParticles.
void ParticleGenerator::IntegrateOrbit(Particle& p, float dt) {
  p.velocity += p.acceleration * dt;
  if (model->Settings().mp_SpeedOverLifeCurve) {
    const float c = FloatCurve::Evaluate(model->Settings().mp_SpeedOverLifeCurve, p.age);
    p.speedCurveValue = c;
    // Adds just the change in the curve since the last step. A fall from 1.0 to 0.8 adds -0.2 of
    // the base velocity, so whatever acceleration and gravity have built up in the velocity is
    // kept.
    p.velocity += p.baseVelocity * (c - p.prevSpeedCurveValue);
    p.prevSpeedCurveValue = c;
  }
  // The impulse joins this step's movement without entering the stored velocity, and is cleared
  // below so that it acts once.
  const mth::Vector3 s = p.velocity + p.impulse;
  p.direction = s.Normalized();
  p.impulse = mth::Vector3();
  // Gravity is drawn anew for each particle and step, as centre plus or minus spread: 10 and 2
  // give a value from 8 to 12. It is applied after s was taken, so it first moves the particle on
  // the next step.
  const float g = mth::RandomRange(model->Settings().mf32_OrbitGravity[0] - model->Settings().mf32_OrbitGravity[1],
                                   model->Settings().mf32_OrbitGravity[0] + model->Settings().mf32_OrbitGravity[1]);
  p.velocity.z -= g * dt;
  p.position += s * (sizeScale * dt);
}

void ParticleGenerator::UpdateLook(Particle& p, const ParticleType& type, float n) {
  // The last type has no following look to blend into; its particles blend towards a default
  // colour and a size of zero.
  const bool next = static_cast<uint32_t>(p.typeIndex) + 1 < model->GetTypeCount();
  Color32 S = p.lookStart.color;
  const Color32 E = next ? p.lookEnd.color : Color32();
  const Color32 C = p.look.color;
  uint32_t rgb = C.mu32_Value & 0x00FFFFFFu;
  uint32_t alpha = C.Byte(3);
  if (const SampledCurve* k = type.Curve(kCurveColorKey)) {
    float h = k->Lookup(n);
    h = h < 0.0f ? 0.0f : (h > 7.0f ? 7.0f : h);
    rgb = KeyColor(p.colorKeys, h, 3);
    // The key colour also becomes the start colour, so a blend further down starts from the keys
    // and not from the colour the phase began with.
    S = WithAlpha(rgb, S.Byte(3));
  }
  if (const SampledCurve* k = type.Curve(kCurveAlphaKey)) {
    float h = k->Lookup(n);
    h = h < 0.0f ? 0.0f : (h > 7.0f ? 7.0f : h);
    const int i = static_cast<int>(h);
    const int j = i < 7 ? i + 1 : 7;
    const float a = p.colorKeys[i].Byte(3), b = p.colorKeys[j].Byte(3);
    // Unlike the colour channels, alpha is cut off and not rounded: 10 and 21 halfway give 15.5,
    // stored as 15.
    alpha = static_cast<uint32_t>(a + (h - static_cast<float>(i)) * (b - a));
    S = WithAlpha(S.mu32_Value, alpha);
  }
  if (type.typeFlags & ParticleType::kBlendColor) {
    const SampledCurve* w = type.Curve(kCurveColorBlend);
    // The blend weight is the curve's value if there is one, otherwise n itself. Alpha is masked
    // out here because it has its own flag and curve below.
    rgb = Color32::Lerp(S, E, w ? w->Lookup(n) : n).mu32_Value & 0x00FFFFFFu;
  }
  if (type.typeFlags & ParticleType::kBlendAlpha) {
    const SampledCurve* w = type.Curve(kCurveAlphaBlend);
    alpha = Color32::Lerp(S, E, w ? w->Lookup(n) : n).Byte(3);
  }
  p.lookStart.color = S;
  p.look.color = WithAlpha(rgb, alpha);
  float size[3] = {p.lookStart.sizeX, p.lookStart.sizeY, p.lookStart.sizeZ};
  if (type.typeFlags & ParticleType::kBlendSize) {
    const SampledCurve* wc = type.Curve(kCurveSizeBlend);
    float w = wc ? wc->Lookup(n) : n;
    // The clamp keeps the size between start and target. A start size of 2 with no next type and a
    // weight of 0.25 gives 1.5.
    w = w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w);
    const float target[3] = {next ? p.lookEnd.sizeX : 0.0f, next ? p.lookEnd.sizeY : 0.0f, next ? p.lookEnd.sizeZ : 0.0f};
    for (int k = 0; k < 3; ++k) size[k] += w * (target[k] - size[k]);
  }
  // The axis curves scale the blended size. It is worked out from the start look each step, so the
  // factors do not pile up.
  for (uint32_t k = 0; k < 3; ++k)
    if (const SampledCurve* c = type.Curve(kCurveSizeX + k)) size[k] *= c->Lookup(n);
  p.look.sizeX = size[0];
  p.look.sizeY = size[1];
  p.look.sizeZ = size[2];
  // Without a tile speed the animation follows n; otherwise it follows the total age, so a speed
  // of 600 at age 0.5 gives t = 5. AnimateTiles multiplies t by its tile count, while
  // AnimateModelTiles takes t as a number of whole tiles.
  const float t = model->Settings().mf32_TileSpeed == 0.0f ? n : p.totalAge * model->Settings().mf32_TileSpeed / 60.0f;
  if (model->Settings().mu32_RenderKind != ParticleSystem::kTiledSprites)
    AnimateTiles(p, const_cast<ParticleType&>(type), t);
  else if (model->Settings().mu32_TileAnimOn)
    AnimateModelTiles(p, t);
}

void ParticleGenerator::AnimateTiles(Particle& p, ParticleType& type, float t) {
  if (type.tileMode != 1) return;
  // Zero counts are corrected in the type itself, which is why the caller casts away const. The
  // divisions and the remainder below need both to be at least 1.
  if (type.tileColumns == 0) type.tileColumns = 1;
  if (type.tileRows == 0) type.tileRows = 1;
  const uint32_t C = type.tileColumns, R = type.tileRows;
  const int32_t first = type.tileStartRow * C + type.tileStartColumn;
  // The end tile is included. With 4 columns, start row 0 column 1 and end row 1 column 2, first
  // is 1 and count is 6; t = 0.5 advances 3 steps to tile 4, which is row 1, column 0.
  const int32_t count = (static_cast<int32_t>(type.tileEndRow) - type.tileStartRow) * static_cast<int32_t>(C) +
                        type.tileEndColumn - type.tileStartColumn + 1;
  float steps = std::trunc(static_cast<float>(count) * t);
  steps = steps > 0.0f ? (steps < 1.0e9f ? steps : 1.0e9f) : 0.0f;  // NaN and overflow: the first tile
  const int32_t k = first + static_cast<int32_t>(steps);
  const uint32_t tile = k < 0 ? 0u : static_cast<uint32_t>(k);
  // A minimum above its maximum marks a mirrored sprite. This must be read before the coordinates
  // are overwritten, so the swaps at the end can restore the mirroring.
  const bool flipU = p.look.uMin > p.look.uMax, flipV = p.look.vMin > p.look.vMax;
  p.look.uMin = static_cast<float>(tile % C) / C;
  p.look.uMax = p.look.uMin + 1.0f / C;
  const float row = static_cast<float>(tile / C);
  p.look.vMax = 1.0f - row / R;
  p.look.vMin = 1.0f - (row / R + 1.0f / R);
  if (flipU) std::swap(p.look.uMin, p.look.uMax);
  if (flipV) std::swap(p.look.vMin, p.look.vMax);
}

void ParticleGenerator::AnimateModelTiles(Particle& p, float t) {
  const uint32_t C = model->Settings().mu32_TileColumns ? model->Settings().mu32_TileColumns : 1;
  const uint32_t R = model->Settings().mu32_TileRows ? model->Settings().mu32_TileRows : 1;
  const uint32_t N = C * R, s = model->Settings().mu32_TileCurrent;
  // The limits keep the float to integer conversion defined; a negative or NaN t counts as 0.
  const uint32_t g = t > 0.0f ? (t < 4.0e9f ? static_cast<uint32_t>(t) : 4000000000u) : 0u;
  uint32_t k;
  switch (model->Settings().mu32_TileMode) {
    case 0: k = (s + g) % N; break;
    case 1:
      k = s + g;
      // One tile only has nothing to turn back from.
      if (N < 2)
        k = 0;
      else if ((k / (N - 1)) % 2 == 1)
        k = N - k % (N - 1) - 1;
      else
        k = k % (N - 1);
      break;
    case 2:
      // Plays once: after N steps the rectangle already in the look is left as it is.
      if (g >= N) return;
      k = s + g;
      break;
    default: k = s + g; break;
  }
  const float c0 = static_cast<float>(k % C) / C, c1 = c0 + 1.0f / C;
  const float r0 = static_cast<float>(k / C) / R, r1 = r0 + 1.0f / R;
  float u0, u1, v0, v1;
  // Layouts 1 and 2 run the columns along v and the rows along u; the others differ in which axis
  // is mirrored. An unknown layout leaves the look untouched. With 4 columns and 2 rows, tile 5
  // under layout 0 covers u 0.25 to 0.5 and v 0 to 0.5.
  switch (model->Settings().mu32_TileLayout) {
    case 0: u0 = c0; u1 = c1; v0 = 1 - r1; v1 = 1 - r0; break;
    case 1: u0 = 1 - r1; u1 = 1 - r0; v0 = 1 - c1; v1 = 1 - c0; break;
    case 2: u0 = r0; u1 = r1; v0 = c0; v1 = c1; break;
    case 3: u0 = 1 - c1; u1 = 1 - c0; v0 = r0; v1 = r1; break;
    case 4: u0 = c0; u1 = c1; v0 = r0; v1 = r1; break;
    case 5: u0 = 1 - c1; u1 = 1 - c0; v0 = 1 - r1; v1 = 1 - r0; break;
    default: return;
  }
  p.look.uMin = u0;
  p.look.uMax = u1;
  p.look.vMin = v0;
  p.look.vMax = v1;
}

void ParticleGenerator::UpdateParticles(const mth::Matrix44& ownerMatrix, const mth::Vector3& previousOwner, float dt) {
  (void)previousOwner;
  if (!model || !(flags & kRunning) || !particles) return;
  ParticleSystem& m = *model;
  ParticleSettings& ms = m.Settings();
  bool moved = false;
  // The first update just records the transforms, so particles are not thrown by a difference
  // against unset values.
  if (!previousValid) {
    previousWorld = worldTransform;
    previousSpawn = spawnTransform;
    previousEmitter = emitterTransform;
    previousValid = 1;
  } else {
    // The previous transforms are replaced only after a detected move, so drift below the
    // tolerance adds up until it is noticed and is not lost.
    moved = !Transform::NearlyEqual(worldTransform, previousWorld, 1e-6f);
    if (moved && (ms.mu32_PARFlags & (ParticleSystem::kFollowRigid | ParticleSystem::kFollowTranslation))) {
      worldRotationDelta = RotationDelta(previousWorld.m_RotationMatrix, worldTransform.m_RotationMatrix);
      spawnRotationDelta = RotationDelta(previousSpawn.m_RotationMatrix, spawnTransform.m_RotationMatrix);
      emitterTranslationDelta =
          previousEmitter.m_RotationMatrix.TransformVector(spawnTransform.m_Translation - previousSpawn.m_Translation) +
          (emitterTransform.m_Translation - previousEmitter.m_Translation);
    }
  }
  if (typeCount16) std::memset(typeCount16, 0, sizeof(uint16_t) * typeCountCapacity);
  if (liveCount == 0) {
    slotCount = 0;
    freeHead = -1;
  }
  const bool sorted = (ms.mu32_PARFlags & ParticleSystem::kSortByDistance) != 0;
  const mth::Vector3 cameraTarget = cameraMatrix.GetRow3(3);
  const bool rigid = (ms.mu32_PARFlags & ParticleSystem::kFollowRigid) != 0;
  const bool follow = (ms.mu32_PARFlags & ParticleSystem::kFollowTranslation) != 0;
  for (uint32_t j = 0; j < slotCount;) {
    Particle& p = particles[j];
    if (p.typeIndex < 0) {
      ++j;
      continue;
    }
    // Must come before the dt test, which -1 would also pass.
    if (p.lifeLeft == -1.0f) {
      // A kill requested since the last check (a transfer that kills, a
      // contact): the particle dies instead of entering its next phase.
      FreeParticle(static_cast<int32_t>(j));
      ++j;
      continue;
    }
    // j does not advance here, so the loop relies on EndPhase either freeing the slot or leaving
    // enough life for this step.
    if (dt > p.lifeLeft) {
      EndPhase(static_cast<int32_t>(j));  // the same slot is looked at again
      continue;
    }
    const ParticleType& type = *m.GetType(static_cast<uint32_t>(p.typeIndex));
    p.lifeLeft -= dt;
    p.age += dt;
    p.totalAge += dt;
    if (j < trailRecordCount) trailRecords[j].timer += dt;
    // With the flag, n is measured against the type's longest life, so a particle with a shorter
    // life ends before n reaches 1.
    const float n = (type.typeFlags & ParticleType::kAgeByLifeMax) ? p.age / type.lifeMax : p.age * p.invLife;
    const bool born = (p.flags & Particle::kBorn) != 0;
    // A particle still marked as born is not carried by the emitter's move; the mark is cleared at
    // the end of its first full update.
    if (moved && rigid && !born) {
      p.velocity = worldRotationDelta.TransformVector(p.velocity);
      p.acceleration = worldRotationDelta.TransformVector(p.acceleration);
    }
    if (ms.mu32_PARFlags & ParticleSystem::kTransfers) SubEmit(p, n, dt);
    if (ms.mu32_DirectionMode == 14) {
      IntegrateOrbit(p, dt);
    } else {
      if (AnyNonZero(p.acceleration)) {
        mth::Vector3 a = p.acceleration;
        if (const SampledCurve* c = type.Curve(kCurveAcceleration)) a *= c->Lookup(n);
        a = RotateByCurves(a, type, kCurveAccelerationRotate, type.accelerationFrame, p.position, n);
        p.velocity += a * dt;
      }
      if (AnyNonZero(p.velocity)) {
        mth::Vector3 v = p.velocity;
        if (const SampledCurve* c = type.Curve(kCurveSpeed)) v *= c->Lookup(n);
        v = RotateByCurves(v, type, kCurveVelocityRotate, type.velocityFrame, p.position, n);
        p.direction = v.Normalized();
        p.impulse = mth::Vector3();
        p.position += v * (sizeScale * dt);
      }
    }
    // Taken before the position curves and the emitter's move, so ApplyForces gets the position
    // that integration alone produced.
    const mth::Vector3 reference = p.position;
    for (uint32_t k = 0; k < 3; ++k)
      if (const SampledCurve* c = type.Curve(kCurvePositionX + k)) p.position[k] += c->Lookup(n);
    if (moved && !born) {
      if (!rigid && follow) {
        p.position += emitterTranslationDelta;
      } else if (rigid) {
        // Rigid following turns the offset from the emitter's old origin by the rotation change,
        // then puts it back on an origin: the new one if translation is followed too, otherwise
        // one built from the previous translations.
        const mth::Vector3 d = p.position - previousWorld.m_Translation;
        const mth::Vector3 D = ((flags & kFullOwnerTransform) ? worldRotationDelta : spawnRotationDelta).TransformVector(d);
        p.position = follow ? D + worldTransform.m_Translation
                            : emitterTransform.m_RotationMatrix.TransformVector(previousSpawn.m_Translation) +
                                  previousEmitter.m_Translation + D;
      }
    }
    if (AnyNonZero(p.angularSpeed)) {
      float b = p.angularSpeed.x;
      if (ms.mp_AngleCurve) b *= FloatCurve::Evaluate(ms.mp_AngleCurve, p.age);
      if (const SampledCurve* c = type.Curve(kCurveAngularSpeedScale)) b *= c->Lookup(n);
      if (const SampledCurve* c = type.Curve(kCurveAngularSpeedAdd)) b += c->Lookup(n);
      p.angle += b * dt;
      p.angleY += p.angularSpeed.y * dt;
      p.angleZ += p.angularSpeed.z * dt;
    }
    UpdateLook(p, type, n);
    if (ms.mu32_PARFlags & ParticleSystem::kForceSlotBits) {
      ApplyForces(reference, p, ownerMatrix, dt);
      // Checked at once, so a particle killed by a force is neither counted nor given a sort
      // distance.
      if (p.lifeLeft == -1.0f) {
        FreeParticle(static_cast<int32_t>(j));
        ++j;
        continue;
      }
    }
    p.flags &= static_cast<uint8_t>(~Particle::kBorn);
    if (typeCount16 && static_cast<uint32_t>(p.typeIndex) < typeCountCapacity) ++typeCount16[p.typeIndex];
    if (sorted) p.cameraDistanceSq = (p.position - cameraTarget).LengthSquared();
    ++j;
  }
  if (sorted && renderCopy) {
    // The copy is sorted in place of the particles themselves, because slot numbers must stay put
    // for the free list and the trail records.
    std::memcpy(static_cast<void*>(renderCopy), particles, sizeof(Particle) * slotCount);
    if (slotCount > 1) ParticleSystem::SortRecords(renderCopy, renderCopy2, slotCount);
  } else if (!sorted && renderCopy) {
    ParticleFree(renderCopy);
    ParticleFree(renderCopy2);
    renderCopy = renderCopy2 = nullptr;
  }
  if (moved) {
    previousWorld = worldTransform;
    previousSpawn = spawnTransform;
    previousEmitter = emitterTransform;
  }
}

}  // namespace zev
