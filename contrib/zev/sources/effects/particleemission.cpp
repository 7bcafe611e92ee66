// Emission: how many particles a generator gives birth to per step, where,
// with which velocity, rotation, acceleration and look, and the particles
// it receives from other generators or hands on to them.
#include <cmath>
#include <cstring>

#include "effects/particlegenerator.h"
#include "kernel/color/colorcurve.h"
#include "kernel/math/tables.h"

namespace zev {

namespace {

constexpr float kTwoPi = 6.28318531f;

// Cosine is sine read a quarter turn further on: 256 of the table's 1024 entries. The mask wraps
// the sum, so index 900 becomes 1156 & 1023 = 132 and stays inside the table.
float TableCos(float angle) { return mth::g_SineTable[(mth::SineTableIndex(angle) + 256) & 1023]; }

// Row vector through the transform's scaled 3x3, then its translation.
mth::Vector3 Place(const Transform& t, const mth::Vector3& v) { return t.m_ScaledMatrix.TransformVector(v) + t.m_Translation; }

float Uniform(float a, float b) { return mth::RandomRange(a, b); }

// A slab coordinate of the hollow box: between the inner and the outer box
// on the side the bit chooses.
float Slab(bool minSide, float center, float outerMin, float outerMax, float innerMin, float innerMax) {
  // With an outer box of -2..2 and an inner one of -1..1, minSide draws from -2..-1 and the other
  // side from 1..2, both shifted by the center.
  return center + (minSide ? Uniform(outerMin, innerMin) : Uniform(innerMax, outerMax));
}

}  // namespace

// Particles per second before the carry is applied. With a speed curve, the rate is scaled by the
// curve's value at the emitter's own speed: a move of 3 units in 0.5 s samples it at 6. The dt
// test keeps that division from running on a zero step.
float ParticleGenerator::EmissionRate(float dt, const mth::Vector3& position, const mth::Vector3& previous) const {
  float rate = model->Settings().mf32_CurrentRate * rateScale;
  if (model->Settings().mp_SpeedEmissionCurve && dt > 0.0f)
    rate *= FloatCurve::Evaluate(model->Settings().mp_SpeedEmissionCurve, (position - previous).Length() / dt);
  return rate;
}

// Returns how many particles to create in this step and moves the emission state on. emitCarry has
// two meanings: seconds since the last burst in burst mode, and the fraction of a particle still
// owed in continuous mode.
uint32_t ParticleGenerator::EmissionCount(float dt, float rate, float delay) {
  uint32_t count = 0;
  const ParticleSystem& m = *model;
  const ParticleSettings& ms = m.Settings();
  if (ms.mu32_EmissionMode == ParticleSystem::kBursts) {
    emitCarry += dt;
    // The limit is counted in particles born, not bursts: 10 per burst with 3 repeats stops at 30.
    // A burst cut short for lack of room therefore adds less to the total. A repeat of 0 means no
    // limit.
    if (ms.mu16_BurstRepeat != 0 &&
        emittedCount >= uint32_t{ms.mu16_BurstCount} * ms.mu16_BurstRepeat) {
      emitState = kStopping;
      return 0;
    }
    if (emitCarry >= ms.mf32_BurstPeriod) {
      // Subtracting the period instead of clearing the carry keeps the overshoot, so bursts do not
      // drift: a carry of 0.6 with a period of 0.5 leaves 0.1. One call gives at most one burst,
      // even when the step spans several periods.
      emitCarry -= ms.mf32_BurstPeriod;
      count = ms.mu16_BurstCount;
    } else if (emitState == kNeverEmitted) {
      count = ms.mu16_BurstCount;  // the first burst comes at once
    }
  } else if (ms.mu32_EmissionMode == ParticleSystem::kContinuous) {
    const float life = ms.mf32_EmitterLifeTime * lifeScale;
    // An emitter life of 0 means it does not run out, and the inverse then falls back to 1 to
    // avoid a division by zero. The life is counted from the end of the start delay.
    invEmitterLife = life != 0.0f ? 1.0f / life : 1.0f;
    if (life != 0.0f && clock - delay >= life) {
      emitState = kStopping;
      return 0;
    }
    // This return comes before emitTime moves, so the rate curve stands still while the rate is
    // zero.
    if (std::fabs(rate) <= 1e-7f) return 0;
    emitTime += dt;
    if (ms.mp_RateCurve) {
      // The curve repeats over its range: with a length of 2, an emitTime of 5 samples it at 1.
      // Without a positive length the time is used directly, since fmod by zero gives no number.
      const float length = ms.mp_RateCurve->mf32_RangeEnd - ms.mp_RateCurve->mf32_RangeStart;
      rate *= FloatCurve::Evaluate(ms.mp_RateCurve, length > 0.0f ? std::fmod(emitTime, length) : emitTime);
    }
    // At a rate of 25, a dt of 0.1 and a carry of 0.2, x is 2.7: two particles are born and 0.7 is
    // carried on, so the average rate holds at any step length. If the curve makes x negative,
    // nothing is born and the negative rest must be made up first.
    const float x = dt * rate + emitCarry;
    const float whole = x > 0.0f ? std::trunc(x) : 0.0f;
    // Converting a float beyond the range of uint32_t is undefined, so huge values are capped
    // before the cast.
    count = whole < 4.0e9f ? static_cast<uint32_t>(whole) : 0xFFFFFFFFu;
    emitCarry = x - whole;
  }
  // The comparison comes before the subtraction because both are unsigned and would wrap if
  // activeLimit had dropped below liveCount. Births that do not fit are lost, not postponed, as
  // the carry has already been reduced by the full count.
  const uint32_t room = activeLimit > liveCount ? activeLimit - liveCount : 0;
  return count < room ? count : room;
}

// The world position that radial and orbital directions are measured from. The shape center counts
// only for shape kinds up to kHemisphere and only if it is noticeably off zero; otherwise the
// transform's translation is the answer.
mth::Vector3 ParticleGenerator::EmitterCenter() const {
  const ParticleSystem& m = *model;
  const ParticleSettings& ms = m.Settings();
  const mth::Vector3& c = ms.mt_ShapeCenter;
  if (ms.mu32_ShapeKind <= ParticleSystem::kHemisphere &&
      (std::fabs(c.x) > 1e-4f || std::fabs(c.y) > 1e-4f || std::fabs(c.z) > 1e-4f))
    return Place(worldTransform, c);
  return worldTransform.m_Translation;
}

// Entry point of a step. It takes over the received items, then either emits normally, adopts each
// item as a particle of its own (receive mode 1), or lets each item act as an emitter for one
// birth (mode 2).
void ParticleGenerator::Emit(const mth::Vector3& position, const mth::Vector3& previous, float dt) {
  if (!model) return;
  if (!(flags & kEmitting)) {
    // With emission switched off, a stop request lets the living particles run out and reports
    // kFinished once none are left. Without the request the state stays as it is, so emission can
    // resume. The comparison relies on the order of the state values.
    if (flags & kStopRequested) {
      if (emitState < kStopping) emitState = kStopping;
      if (liveCount == 0) emitState = kFinished;
    }
    return;
  }
  // The pending items are taken out first: what arrives meanwhile waits for
  // the next step.
  TransferItem* items = subRecords;
  const uint32_t itemCount = subRecordCount;
  // This call now owns the buffer and frees it at the end. Clearing pointer, count and capacity
  // together makes the next ReceiveParticle allocate a new one instead of writing into this one.
  subRecords = nullptr;
  subRecordCount = subRecordCapacity = 0;
  const bool onlyReceived = (model->Settings().mu32_PARFlags & ParticleSystem::kOnlyReceived) != 0;
  if (!(onlyReceived && itemCount == 0)) {
    // Normal emission ignores the items; they are simply freed below.
    if (model->Settings().mu32_ReceiveMode == 0 || !onlyReceived) {
      EmitParticles(nullptr, position, previous, dt);
    } else if (model->Settings().mu32_ReceiveMode == 1 && particles) {
      // Items are adopted newest first. Once the generator is at capacity the older ones left over
      // are discarded with the buffer.
      for (uint32_t i = itemCount; i-- > 0 && liveCount != capacity;) {
        const int32_t slot = AllocateParticle();
        Particle& p = particles[slot];
        // The copy brings the sender's whole state along, so the type and the transfer clock are
        // reset before type 0 of this model starts its phase.
        p = items[i].particle;
        p.typeIndex = 0;
        p.transferClock = 0;
        StartPhase(p, *model->GetType(0));
        InitLook(p.lookEnd, 1, &p.lookStart);
        // The start look is taken from the current look rather than drawn anew, so the particle
        // begins here from the look it has.
        p.lookStart = p.look;
      }
    } else if (model->Settings().mu32_ReceiveMode == 2) {
      const mth::Vector3 saved = worldTransform.m_Translation;
      for (uint32_t i = 0; i < itemCount && liveCount != capacity; ++i) {
        // The item's transfer clock replaces the generator's clock, so EmitParticles tests the
        // start delay against the item's time: with a delay of 0.5, an item at 0.2 gives no birth
        // on a step of 0.1.
        std::memcpy(&clock, &items[i].particle.transferClock, 4);
        if (model->Settings().mu32_PARFlags & ParticleSystem::kReceiveAtItem)
          worldTransform.m_Translation = items[i].particle.position;
        EmitParticles(&items[i], position, previous, dt);
      }
      // kReceiveAtItem moved the transform to each item in turn, so the generator's own place has
      // to be put back.
      worldTransform.m_Translation = saved;
    }
  }
  ParticleFree(items);
}

// Called by the sending generator, through SendTransfers or SubEmit. It queues a copy that waits
// for this generator's next Emit, so the sender may change or lose its particle afterwards. The
// queue grows by 50 items at a time.
void ParticleGenerator::ReceiveParticle(Particle& particle, const mth::Vector3* normal, float dt) {
  if (subRecordCount == subRecordCapacity) {
    const uint32_t grown = subRecordCapacity + 50;
    TransferItem* items = static_cast<TransferItem*>(ParticleAlloc(sizeof(TransferItem) * grown));
    if (!items) return;  // the transfer is dropped
    // The old items must be copied before their buffer is freed. A failed allocation has returned
    // by now, leaving the existing queue untouched.
    if (subRecordCount) std::memcpy(static_cast<void*>(items), subRecords, sizeof(TransferItem) * subRecordCount);
    ParticleFree(subRecords);
    subRecords = items;
    subRecordCapacity = grown;
  }
  TransferItem& item = subRecords[subRecordCount++];
  // The copy is taken before the clock below advances, because EmitParticles adds its own dt when
  // it uses the item. Only the sender's particle gets the new time.
  item.particle = particle;
  item.normal = normal ? normal->Normalized() : mth::Vector3{0.0f, 0.0f, 1.0f};
  // The transfer clock is a float kept in the particle's spare word.
  float transferClock;
  // Copying the bytes reads the float's bit pattern; a plain conversion would turn the stored
  // integer into a different number.
  std::memcpy(&transferClock, &particle.transferClock, 4);
  transferClock += dt;
  std::memcpy(&particle.transferClock, &transferClock, 4);
}

// Creates this step's particles. A null item means normal emission, with the count taken from the
// rate or the bursts. The order is state, clock and delay, count, pattern buffer, then the birth
// loop; each early return leaves the later parts untouched.
void ParticleGenerator::EmitParticles(const TransferItem* item, const mth::Vector3& position,
                                      const mth::Vector3& previous, float dt) {
  if (!model || model->GetTypeCount() == 0 || !particles) return;
  // A stopping emitter creates nothing more and becomes kFinished when its last particle is gone.
  if (emitState >= kStopping) {
    if (liveCount == 0) emitState = kFinished;
    return;
  }
  clock += dt;
  const float delay = model->Settings().mf32_StartDelay * delayScale;
  if (clock < delay) return;
  uint32_t count;
  // A received item gives one particle per call and bypasses rate, bursts and emitter life; only
  // the limit on living particles can prevent it.
  if (item && model->Settings().mu32_ReceiveMode != 0) {
    count = liveCount < activeLimit ? 1 : 0;
  } else {
    const float rate = EmissionRate(dt, position, previous);
    if (rate < 0.0f) return;
    count = EmissionCount(dt, rate, delay);
  }
  if (count < 1) return;
  emitState = kEmittingState;
  Transform inverse;
  // Computed once for the whole batch, for InitBirth to turn world values into local ones.
  inverse.SetInverse(worldTransform);
  // The buffer follows the setting when it changes, and recording starts over. patternLength is
  // set only after the allocation succeeds, so a nonzero length always comes with a buffer, and a
  // failed allocation is tried again on the next emission.
  if (model->Settings().mu32_PatternLength != patternLength) {
    ParticleFree(patternPositions);
    patternPositions = nullptr;
    patternLength = patternIndex = 0;
    patternFull = 0;
    if (model->Settings().mu32_PatternLength) {
      patternPositions =
          static_cast<mth::Vector3*>(ParticleAlloc(sizeof(mth::Vector3) * model->Settings().mu32_PatternLength));
      if (patternPositions) patternLength = model->Settings().mu32_PatternLength;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t slot = AllocateParticle();
    Particle& p = particles[slot];
    // Fields that later steps set only in some modes, such as orbitAxis, angleY or subEmitCarry,
    // must start at zero. The clear has to come before StartPhase and InitLook, which fill the
    // particle.
    std::memset(static_cast<void*>(&p), 0, sizeof(Particle));
    ++emittedCount;
    // The test avoids a modulo by zero when there are no visuals.
    p.visualIndex = model->Settings().mu32_VisualCount
                        ? static_cast<uint8_t>(mth::FastRandom::Next() % model->Settings().mu32_VisualCount)
                        : 0;
    StartPhase(p, *model->GetType(0));
    InitLook(p.lookStart, 0, nullptr);
    // The start look is drawn first because the end look is given it as a reference.
    const ParticleLook start = p.lookStart;
    InitLook(p.lookEnd, 1, &start);
    p.look = p.lookStart;
    // This has to follow the look setup, since InitBirth may swap the v coordinates in p.look.
    InitBirth(p, item, inverse, position, previous, dt);
    p.flags |= Particle::kBorn;
  }
}

// Picks a point of the emitter shape in the emitter's own space; InitBirth scales and places it.
// The bits of one random number choose faces and sides. meshVertex is written only when a mesh
// point is used, and other kinds, the point included, return the shape center.
mth::Vector3 ParticleGenerator::BirthOffset(uint32_t& meshVertex) {
  const ParticleSystem& m = *model;
  const ParticleSettings& ms = m.Settings();
  const uint32_t r = mth::FastRandom::Next();
  const bool surface = (ms.mu32_PARFlags & ParticleSystem::kSurfaceOnly) != 0;
  const mth::Vector3& c = ms.mt_ShapeCenter;
  const mth::Vector3& lo = ms.mt_BoxMin;
  const mth::Vector3& hi = ms.mt_BoxMax;
  mth::Vector3 o = c;
  switch (ms.mu32_ShapeKind) {
    case ParticleSystem::kBox:
      if (ms.mu32_ShapeMode == 0) {
        if (surface) {
          // Bit 0 picks the z faces, otherwise bit 1 picks the y faces, and the rest go to x. That
          // is about 1/2, 1/4 and 1/4 of the births, whatever the size of the faces.
          if (r & 1) {
            o.x = c.x + Uniform(lo.x, hi.x);
            o.y = c.y + Uniform(lo.y, hi.y);
            o.z = c.z + ((r & 2) ? lo.z : hi.z);
          } else if (r & 2) {
            o.x = c.x + Uniform(lo.x, hi.x);
            o.y = c.y + ((r & 4) ? lo.y : hi.y);
            o.z = c.z + Uniform(lo.z, hi.z);
          } else {
            o.x = c.x + ((r & 8) ? lo.x : hi.x);
            o.y = c.y + Uniform(lo.y, hi.y);
            o.z = c.z + Uniform(lo.z, hi.z);
          }
        } else {
          // The hollow part is the box scaled by mf32_RadiusMin: -2..2 with 0.5 leaves out -1..1.
          // Only one axis is held to the outer slab; the other two use their full range, which is
          // enough to stay out of the hole.
          const mth::Vector3 ilo = lo * ms.mf32_RadiusMin, ihi = hi * ms.mf32_RadiusMin;
          if (r & 1) {
            o.z = Slab((r & 2) != 0, c.z, lo.z, hi.z, ilo.z, ihi.z);
            o.x = c.x + Uniform(lo.x, hi.x);
            o.y = c.y + Uniform(lo.y, hi.y);
          } else if (r & 2) {
            o.y = Slab((r & 4) != 0, c.y, lo.y, hi.y, ilo.y, ihi.y);
            o.x = c.x + Uniform(lo.x, hi.x);
            o.z = c.z + Uniform(lo.z, hi.z);
          } else {
            o.x = Slab((r & 8) != 0, c.x, lo.x, hi.x, ilo.x, ihi.x);
            o.y = c.y + Uniform(lo.y, hi.y);
            o.z = c.z + Uniform(lo.z, hi.z);
          }
        }
      } else {
        // A rectangle through the centre: axes a and b span it, the third
        // stays at the centre.
        const int fixed = ms.mu32_ShapeMode == 1 ? 0 : (ms.mu32_ShapeMode == 2 ? 1 : 2);
        // Mode 1 keeps x fixed and spans y and z, mode 2 keeps y and spans x and z, any other
        // keeps z and spans x and y.
        const int a = fixed == 0 ? 1 : 0;
        const int b = fixed == 2 ? 1 : 2;
        // Only the outline is wanted: one axis sits on an edge and the other runs along it, with
        // bit 0 choosing the pair of edges.
        if (surface && (r & 1)) {
          o[b] = c[b] + ((r & 2) ? lo[b] : hi[b]);
          o[a] = c[a] + Uniform(lo[a], hi[a]);
        } else if (surface) {
          o[a] = c[a] + ((r & 2) ? lo[a] : hi[a]);
          o[b] = c[b] + Uniform(lo[b], hi[b]);
        } else {
          o[a] = c[a] + Uniform(lo[a], hi[a]);
          o[b] = c[b] + Uniform(lo[b], hi[b]);
        }
      }
      break;
    case ParticleSystem::kCircle:
    case ParticleSystem::kCylinder: {
      // The angle spans two full turns, which covers the circle as evenly as one.
      const float angle = Uniform(0.0f, 2.0f * kTwoPi);
      // The radius is drawn evenly by length, not by area, so births lie denser toward the inner
      // radius.
      const float radius =
          surface ? ms.mf32_Radius : Uniform(ms.mf32_RadiusInner, ms.mf32_Radius);
      const float cs = radius * TableCos(angle), sn = radius * mth::TableSin(angle);
      // A cylinder ignores the shape mode: its circle lies in x and y, and the height runs along
      // z, centered, so a height of 4 gives -2..2.
      const uint32_t mode = ms.mu32_ShapeKind == ParticleSystem::kCylinder ? 3 : ms.mu32_ShapeMode;
      if (mode == 1) {
        o.y += cs;
        o.z += sn;
      } else if (mode == 2) {
        o.x += cs;
        o.z += sn;
      } else {
        o.x += cs;
        o.y += sn;
      }
      if (ms.mu32_ShapeKind == ParticleSystem::kCylinder)
        o.z += Uniform(-ms.mf32_Height * 0.5f, ms.mf32_Height * 0.5f);
      break;
    }
    case ParticleSystem::kSphere:
    case ParticleSystem::kHemisphere: {
      const bool full = ms.mu32_ShapeKind == ParticleSystem::kSphere;
      // a turns around the pole and b rises from -90 to 90 degrees. The hemisphere uses only half
      // a turn for a, and with y as its pole this keeps z from going negative.
      const float a = (full ? kTwoPi : kTwoPi * 0.5f) * mth::RandomFraction();
      const float b = Uniform(-kTwoPi * 0.25f, kTwoPi * 0.25f);
      const float radius =
          surface ? ms.mf32_Radius : Uniform(ms.mf32_RadiusInner, ms.mf32_Radius);
      const float cb = TableCos(b);
      const mth::Vector3 d = full ? mth::Vector3{cb * TableCos(a), cb * mth::TableSin(a), mth::TableSin(b)}
                                  : mth::Vector3{cb * TableCos(a), mth::TableSin(b), cb * mth::TableSin(a)};
      o = c + d * radius;
      break;
    }
    case ParticleSystem::kMesh:
      if (ms.mp_GenPoints && ms.mu32_GenPointCount) {
        // Geometry type 0 walks through the points in order. emittedCount is raised before this
        // runs, so with 4 points the first births use 1, 2, 3 and 0. The point replaces the shape
        // center instead of being added to it.
        meshVertex = ms.mu32_GenGeomType == 0 ? emittedCount % ms.mu32_GenPointCount
                                                        : mth::FastRandom::Next() % ms.mu32_GenPointCount;
        o = ms.mp_GenPoints[meshVertex];
      } else {
        o = mth::Vector3();
      }
      break;
    default:
      break;
  }
  return o;
}

// Returns the birth velocity in world space. Random, radial and orbital modes return early; the
// others choose a main direction A1 with two side axes, bend it by the bias curves and spread it
// by two angles. p.position must already be set, as the radial modes measure from it.
mth::Vector3 ParticleGenerator::InitVelocity(Particle& p, uint32_t meshVertex) {
  const ParticleSystem& m = *model;
  const ParticleSettings& ms = m.Settings();
  const uint32_t mode = ms.mu32_DirectionMode;
  const mth::Vector3 X = worldTransform.m_RotationMatrix.GetRow3(0);
  const mth::Vector3 Y = worldTransform.m_RotationMatrix.GetRow3(1);
  const mth::Vector3 Z = worldTransform.m_RotationMatrix.GetRow3(2);
  if (mode == 6) {
    const float x = mth::RandomFraction(), y = mth::RandomFraction(), z = mth::RandomFraction();
    const mth::Vector3 d = mth::Vector3{2 * x - 1, 2 * y - 1, 2 * z - 1}.Normalized();
    return d * Uniform(ms.mf32_SpeedMin, ms.mf32_SpeedMax);
  }
  if (mode == 7 || mode == 13) {
    const mth::Vector3 d = p.position - EmitterCenter();
    const float speed = Uniform(ms.mf32_SpeedMin, ms.mf32_SpeedMax);
    const float len = d.Length();
    // A particle exactly at the center has no outward direction, and the division below would
    // fail.
    if (len == 0.0f) return mth::Vector3();
    // Dividing by len here saves a separate normalisation. An offset of (3, 0, 4) at speed 10
    // gives (6, 0, 8) in mode 7 and the reverse, toward the center, in mode 13.
    return d * ((mode == 13 ? -speed : speed) / len);
  }
  if (mode == 14) {
    // Here orbitAxis is the unit direction from the center to the particle. It is stored because
    // InitBirth needs it again for the radial acceleration.
    p.orbitAxis = (p.position - EmitterCenter()).Normalized();
    const mth::Vector3 N = worldTransform.m_ScaledMatrix.GetRow3(2);
    // These pairs hold a middle value and a spread: 5 and 1 draw from 4..6.
    const float axial = Uniform(ms.mf32_OrbitAxial[0] - ms.mf32_OrbitAxial[1],
                                ms.mf32_OrbitAxial[0] + ms.mf32_OrbitAxial[1]);
    const float tangential = Uniform(ms.mf32_OrbitTangential[0] - ms.mf32_OrbitTangential[1],
                                     ms.mf32_OrbitTangential[0] + ms.mf32_OrbitTangential[1]);
    const float radial = Uniform(ms.mf32_OrbitRadial[0] - ms.mf32_OrbitRadial[1],
                                 ms.mf32_OrbitRadial[0] + ms.mf32_OrbitRadial[1]);
    return N * axial + p.orbitAxis.Cross(N) * tangential + p.orbitAxis * radial;
  }
  mth::Vector3 A1, A2, A3;
  switch (mode) {
    case 0: A1 = X; A2 = Y; A3 = Z; break;
    case 2: case 9: case 10: A1 = Z; A2 = X; A3 = Y; break;
    case 3: A1 = -X; A2 = Y; A3 = -Z; break;
    case 4: A1 = -Y; A2 = X; A3 = -Z; break;
    case 5: A1 = -Z; A2 = X; A3 = -Y; break;
    case 8: {
      if (!ms.mp_GenNormals || ms.mu32_GenPointCount == 0) return mth::Vector3();
      // The vertex is still unset when the position came from the pattern or from another shape,
      // so a random normal stands in and the index stays within the array.
      if (meshVertex >= ms.mu32_GenPointCount)
        meshVertex = mth::FastRandom::Next() % ms.mu32_GenPointCount;
      A1 = ms.mp_GenNormals[meshVertex];
      A2 = A1.Cross({0.0f, 0.0f, 1.0f});
      // A normal along z gives a zero cross product, so y serves as the side axis.
      if (A2.LengthSquared() == 0.0f) A2 = {0.0f, 1.0f, 0.0f};
      A3 = A2.Cross(A1);
      break;
    }
    default: A1 = Y; A2 = X; A3 = Z; break;
  }
  bool biased = false;
  for (int k = 0; k < 3; ++k)
    if (ms.mp_BiasCurve[k]) {
      // Only the main direction is bent; the side axes stay. A1 is normalised afterwards so that
      // the bias changes direction and not speed.
      A1[k] += FloatCurve::Evaluate(ms.mp_BiasCurve[k], NormalisedEmitterAge());
      biased = true;
    }
  if (biased) A1 = A1.Normalized();
  const float spread =
      ms.mp_SpreadCurve ? FloatCurve::Evaluate(ms.mp_SpreadCurve, NormalisedEmitterAge()) : 1.0f;
  const float speed = Uniform(ms.mf32_SpeedMin, ms.mf32_SpeedMax);
  if (ms.mf32_SpeedAngle1 == 0.0f && ms.mf32_SpeedAngle2 == 0.0f) return A1 * speed;
  const float a = Uniform(-ms.mf32_SpeedAngle1, ms.mf32_SpeedAngle1) * spread;
  const float b = Uniform(-ms.mf32_SpeedAngle2, ms.mf32_SpeedAngle2) * spread;
  const float ca = TableCos(a), sa = mth::TableSin(a), cb = TableCos(b), sb = mth::TableSin(b);
  // a swings the direction from A1 toward A2, and b lifts it toward A3. With both at 0 the result
  // is A1; with a at 90 degrees and b at 0 it is A2.
  return (A1 * (ca * cb) + A2 * (sa * cb) + A3 * sb) * speed;
}

// Fills in the particle's motion. The order matters: velocity may depend on position, the camera
// sign on velocity, and the orbital acceleration on the axis InitVelocity stores. All of it works
// in world space until the last step.
void ParticleGenerator::InitBirth(Particle& p, const TransferItem* item, const Transform& inverse,
                                  const mth::Vector3& position, const mth::Vector3& previous, float dt) {
  const ParticleSystem& m = *model;
  const ParticleSettings& ms = m.Settings();
  uint32_t meshVertex = 0xFFFFFFFFu;
  const bool patterned = patternLength != 0 && ms.mu32_ShapeKind != ParticleSystem::kPoint;
  if (patterned && patternFull) {
    // With a pattern length of 3, births 1 to 3 record their positions and births 4 to 6 reuse
    // them in the same order. The positions are world positions, so replayed ones do not follow a
    // moving emitter.
    p.position = patternPositions[patternIndex];
  } else {
    mth::Vector3 o = BirthOffset(meshVertex);
    if (ms.mp_ShapeScaleCurve)
      o *= FloatCurve::Evaluate(ms.mp_ShapeScaleCurve, NormalisedEmitterAge());
    p.position = Place(worldTransform, o);
  }
  if (patterned) {
    // Recorded before the shift for emitter motion below, so that shift is not built into the
    // pattern.
    if (!patternFull) patternPositions[patternIndex] = p.position;
    if (++patternIndex >= patternLength) {
      patternFull = 1;
      patternIndex = 0;
    }
  }
  if (ms.mu32_PARFlags & ParticleSystem::kInheritEmitterMotion)
    p.position += (previous - position) * ms.mf32_EmitterVelocityFactor;
  if (ms.mu32_RenderOrientation == 16) {
    float r[6];
    for (float& v : r) v = mth::RandomFraction();
    p.randomAxisB = mth::Vector3{2 * r[2] - 1, 2 * r[0] - 1, 2 * r[1] - 1}.Normalized();
    p.randomAxisA = mth::Vector3{2 * r[5] - 1, 2 * r[4] - 1, 2 * r[3] - 1}.Normalized();
  }
  // Velocity.
  if (item && ms.mu32_DirectionMode == 10)
    p.velocity = item->particle.velocity;
  else if (item && ms.mu32_DirectionMode == 9)
    p.velocity = item->normal * item->particle.velocity.Length();
  else
    p.velocity = InitVelocity(p, meshVertex);
  if (ms.mp_SpeedOverLifeCurve)
    p.speedCurveValue = p.prevSpeedCurveValue = FloatCurve::Evaluate(ms.mp_SpeedOverLifeCurve, dt);
  // The emitter's displacement divided by dt is its velocity: 0.2 units in 0.1 s with a factor of
  // 0.5 adds 1 unit per second. Very short steps are left out because the division would blow up
  // the result.
  if ((ms.mu32_PARFlags & ParticleSystem::kInheritEmitterMotion) && dt > 0.001f)
    p.velocity += (position - previous) * (ms.mf32_EmitterVelocityFactor / dt);
  // Saved before the speed curve is applied, so the unscaled velocity stays available.
  p.baseVelocity = p.velocity;
  if (ms.mp_SpeedOverLifeCurve) p.velocity *= p.speedCurveValue;
  // Angular speed.
  if (item && (ms.mu32_PARFlags & ParticleSystem::kInheritAngularSpeed)) {
    p.angularSpeed.x = item->particle.angularSpeed.x;
  } else if (ms.mu32_PARFlags & ParticleSystem::kCameraSign) {
    p.angularSpeed.x = Uniform(ms.mf32_AngleMin, ms.mf32_AngleMax);
    // Particles moving against the camera matrix's first row spin the other way, and kFlipOnNegate
    // mirrors their texture to match.
    if (p.velocity.Dot(cameraMatrix.GetRow3(0)) < 0.0f) {
      p.angularSpeed.x = -p.angularSpeed.x;
      if (ms.mu32_PARFlags & ParticleSystem::kFlipOnNegate) {
        const float s = p.look.vMin;
        p.look.vMin = p.look.vMax;
        p.look.vMax = s;
      }
    }
  } else {
    p.angularSpeed.x = Uniform(ms.mf32_AngleMin, ms.mf32_AngleMax);
    p.angularSpeed.y = Uniform(ms.mf32_AngleYMin, ms.mf32_AngleYMax);
    p.angularSpeed.z = Uniform(ms.mf32_AngleZMin, ms.mf32_AngleZMax);
  }
  // Angles.
  if (ms.mu32_RenderKind == ParticleSystem::kMeshes) {
    // Meshes turn about three axes and start from the emitter's rotation; other kinds use a single
    // angle.
    mth::Vector3 e;
    mth::Matrix44::ToEuler(e, worldTransform.m_RotationMatrix);
    p.angle = Uniform(ms.mf32_AngleInitMin, ms.mf32_AngleInitMax) + e.x;
    p.angleY = Uniform(ms.mf32_AngleInitMin, ms.mf32_AngleInitMax) + e.y;
    p.angleZ = Uniform(ms.mf32_AngleInitMin, ms.mf32_AngleInitMax) + e.z;
  } else {
    p.angle = Uniform(ms.mf32_AngleInitMin, ms.mf32_AngleInitMax);
  }
  if (ms.mp_AngleCurve) {
    // Advances the angles by one step's rotation already at birth. All three get the same amount,
    // taken from the x speed.
    const float k = FloatCurve::Evaluate(ms.mp_AngleCurve, dt) * p.angularSpeed.x * dt;
    p.angle += k;
    p.angleY += k;
    p.angleZ += k;
  }
  // Acceleration.
  if (ms.mu32_DirectionMode == 14) {
    for (int k = 0; k < 3; ++k)
      p.acceleration[k] = Uniform(ms.mt_AxialAcc[k] - ms.mt_DeltaAxialAcc[k],
                                  ms.mt_AxialAcc[k] + ms.mt_DeltaAxialAcc[k]);
    p.acceleration += p.orbitAxis * Uniform(ms.mf32_OrbitRadialAcc[0] - ms.mf32_OrbitRadialAcc[1],
                                            ms.mf32_OrbitRadialAcc[0] + ms.mf32_OrbitRadialAcc[1]);
  } else if (item && (ms.mu32_PARFlags & ParticleSystem::kInheritAcceleration)) {
    p.acceleration = item->particle.acceleration;
  } else {
    for (int k = 0; k < 3; ++k) p.acceleration[k] = Uniform(ms.mt_AccMin[k], ms.mt_AccMax[k]);
  }
  if (ms.mp_AccelerationCurve)
    p.acceleration *= FloatCurve::Evaluate(ms.mp_AccelerationCurve, NormalisedEmitterAge());
  // Local coordinates.
  if (flags & kLocalPositions) {
    // This comes last because everything above is in world space. Velocity and direction go
    // through the 3x3 part only, since a translation has no meaning for them.
    p.position = Place(inverse, p.position);
    p.velocity = inverse.m_ScaledMatrix.TransformVector(p.velocity);
    p.direction = inverse.m_ScaledMatrix.TransformVector(p.direction);
  }
}

// Hands the particle to linked generators when an event occurs. Mode 10 reacts to every event, and
// modes counted from 1 to one force slot: event slot 2 matches mode 3. A negative slot matches
// mode 10 alone; mode 11 belongs to SubEmit.
void ParticleGenerator::SendTransfers(int32_t eventSlot, Particle& p, const mth::Vector3* normal, float dt) {
  if (!(model->Settings().mu32_PARFlags & ParticleSystem::kTransfers)) return;
  for (uint32_t i = 0; i < ParticleSystem::kTransferSlots; ++i) {
    const uint32_t mode = model->Settings().mau32_TransfertMode[i];
    if (mode == 0 || !links[i]) continue;
    const bool match = mode == 10 || (eventSlot >= 0 && mode == static_cast<uint32_t>(eventSlot) + 1);
    if (!match) continue;
    for (uint32_t n = 0; n < model->Settings().mau8_TransferCount[i]; ++n) links[i]->ReceiveParticle(p, normal, dt);
    // This only marks the particle, so the remaining slots can still send it.
    if (model->Settings().mu32_PARFlags & ParticleSystem::kKillAfterTransfer) p.lifeLeft = -1.0f;
  }
}

// Feeds linked generators steadily over the particle's life, for slots in mode 11. The rate comes
// from a curve over the particle's age or from a constant.
void ParticleGenerator::SubEmit(Particle& p, float normalisedAge, float dt) {
  for (uint32_t i = 0; i < ParticleSystem::kTransferSlots; ++i) {
    if (model->Settings().mau32_TransfertMode[i] != 11 || !links[i]) continue;
    const float rate = model->Settings().mp_TransferRateCurve[i]
                           ? FloatCurve::Evaluate(model->Settings().mp_TransferRateCurve[i], normalisedAge)
                           : model->Settings().maf32_TransferRate[i];
    uint32_t n;
    if (model->Settings().mau8_TransferRandom[i]) {
      // The expected amount is varied by a factor of 0.5 to 1.5, and the fraction left over
      // becomes a chance: 2.3 gives two items and a third in 30% of cases. No carry is needed.
      const float a = rate * dt * (mth::RandomFraction() + 0.5f);
      const float whole = a > 0.0f ? std::trunc(a) : 0.0f;
      n = static_cast<uint32_t>(whole);
      if (a - whole > mth::RandomFraction()) ++n;
    } else {
      // A rate of 5 with a dt of 0.1 adds 0.5 per step, so one item goes out every second step.
      const float c = p.subEmitCarry + rate * dt;
      const float whole = c > 0.0f ? std::trunc(c) : 0.0f;
      n = static_cast<uint32_t>(whole);
      p.subEmitCarry = c - whole;
    }
    for (uint32_t k = 0; k < n; ++k) links[i]->ReceiveParticle(p, nullptr, dt);
  }
}

}  // namespace zev
