// The passes both cloth kinds share: integration, the per-particle
// constraint kinds, wind, following the reference shape and the
// attachment update.
#include <algorithm>
#include <cmath>

#include "cloth/clothsolver.h"
#include "cloth/clothsolvermath.h"

namespace motion {

using namespace clothmath;

namespace {

// A limit so long that PullTowards returns without moving the particle.
constexpr float kTetherInactive = 1e9f;

// The attribute record of a per-particle flag, or null when the flag is
// clear. `missing` is set when the flag is set but the record cannot serve
// every particle of the capacity.
const QuantizedArray* Attribute(const ClothObject& cloth, uint32_t which, bool& missing) {
  // `missing` is set but not cleared here, so callers start it at false and can share one flag
  // across several lookups.
  if (!cloth.flags.slot[ClothFeatureFlags::kAttributeGravity + which]) return nullptr;
  const QuantizedArray* q = cloth.attributes != nullptr ? &cloth.attributes->records[which] : nullptr;
  if (q == nullptr || q->values == nullptr || q->ByteCount() < cloth.Capacity()) {
    missing = true;
    return nullptr;
  }
  return q;
}

// These indices select both the record and, counted from kAttributeGravity, its flag slot, so the
// two orders must agree.
constexpr uint32_t kAttributeGravityScale = 0;
constexpr uint32_t kAttributeDamping = 1;
constexpr uint32_t kAttributeBlend = 5;

// A unary record covers n particles (k values each).
bool Covers(const QuantizedArray& q, uint64_t n) { return q.values != nullptr && q.ByteCount() >= n; }

// Moves p towards a until it is at most d away (x, y, z; weight kept).
void PullTowards(PhysVector4& p, const PhysVector4& a, float d) {
  const F4 diff = Sub3(Get(a), Get(p));
  // The small term keeps the length above zero, so the division below stays finite even when p
  // lies on a.
  const float len = std::sqrt(Dot3(diff, diff) + 1e-9f);
  if (len - d < 0.0f) return;
  // At distance 5 with d 2 the particle covers 3/5 of the way and ends 2 away. The weight is not
  // tested, so fixed particles are pulled as well.
  MoveBy(p, diff, (len - d) / len);
}

}  // namespace

void PullWithin(PhysVector4& p, const PhysVector4& r, float d) { PullTowards(p, r, d); }

// Velocity is not stored: it is the difference between current and previous position. Passes that
// move a particle after this step without touching its previous position therefore also change its
// speed in the next step.
bool ClothSolver::Integrate(float dt) {
  ClothObject* cloth = m_cloth;
  if (cloth == nullptr || cloth->positions.data == nullptr || cloth->previousPositions.data == nullptr) return false;
  PhysVector4* p = cloth->positions.data;
  PhysVector4* q = cloth->previousPositions.data;
  const uint32_t n = cloth->particleCount;
  const ClothSettings& s = cloth->settings;
  if (s.m_MaxSpeed == 0.0f) {
    // A speed limit of zero freezes the cloth and drops its velocity. This returns before fixed
    // particles are taken to their reference positions.
    for (uint32_t i = 0; i < n; ++i) q[i] = p[i];
    return true;
  }
  bool missing = false;
  const QuantizedArray* gravityScale = Attribute(*cloth, kAttributeGravityScale, missing);
  const QuantizedArray* damping = Attribute(*cloth, kAttributeDamping, missing);
  if (missing) return false;
  // v = k (p - q + g a): the uniform step damps gravity with the velocity
  // just as the per-particle one does. Only the uniform step slows down
  // while the cloth follows its reference.
  float uniformK = 1.0f - s.m_Damping;
  if (gravityScale == nullptr && damping == nullptr && cloth->flags.Has(ClothFeatureFlags::kFollowReference) &&
      cloth->referenceMotion != nullptr) {
    // FollowReference stores the ratio it last used here. Damping 0.1 and ratio 0.25 leave 0.9 *
    // 0.75 = 0.675 of the movement.
    uniformK *= 1.0f - cloth->referenceMotion->previousFollowRatio;
  }
  const float dt2 = dt * dt;
  // Movement is measured per step, so gravity is scaled by dt squared and the speed limit by dt.
  // With dt 0.02, gravity of -10 becomes -0.004 and a limit of 50 becomes 1.
  const F4 a = {s.gravity[0] * dt2, s.gravity[1] * dt2, s.gravity[2] * dt2, 0.0f};
  const float vmax = s.m_MaxSpeed * dt;
  for (uint32_t i = 0; i < n; ++i) {
    const F4 cur = Get(p[i]);
    F4 next = cur;
    if (cur.w < 0.0f) {
      // Fixed particles ignore gravity and velocity; they follow the reference shape, or stay in
      // place without one.
      if (cloth->referencePositions != nullptr) {
        const F4 r = Get(cloth->referencePositions[i]);
        next = {r.x, r.y, r.z, cur.w};
      }
    } else {
      const float k = damping != nullptr ? 1.0f - damping->Get(i) : uniformK;
      const float g = gravityScale != nullptr ? gravityScale->Get(i) : 1.0f;
      const F4 v = Scale3(Add3(Sub3(cur, Get(q[i])), Scale3(a, g)), k);
      // The floor prevents a division by zero for a particle at rest.
      const float len2 = std::max(Dot3(v, v), 1e-14f);
      // Shortens a step that is too long and keeps its direction: length 2 with vmax 1 is scaled
      // by 0.5.
      const float sc = std::min(1.0f, vmax / std::sqrt(len2));
      next = {cur.x + sc * v.x, cur.y + sc * v.y, cur.z + sc * v.z, cur.w};
    }
    // Must come before the write below, or the previous position would equal the new one and the
    // velocity would be lost.
    q[i] = p[i];
    Set(p[i], next);
  }
  return true;
}

bool ClothSolver::ApplyUnaryKind(uint32_t kind) {
  ClothObject* cloth = m_cloth;
  if (cloth == nullptr || cloth->positions.data == nullptr) return false;
  PhysVector4* p = cloth->positions.data;
  const uint32_t n = cloth->particleCount;
  const uint32_t capacity = cloth->Capacity();
  const ClothConstraintSet& set = cloth->GetTopology();
  const PhysVector4* ref = cloth->referencePositions;
  switch (kind) {
    case kClothBackStop: {
      const QuantizedArray& q = set.groups[kGroupBackStop];
      const PhysVector4* normal = cloth->referenceNormals;
      if (!cloth->flags.Has(ClothFeatureFlags::kBackStop) || ref == nullptr || normal == nullptr || !Covers(q, n))
        return false;
      for (uint32_t i = 0; i < n; ++i) {
        const float d = q.Get(i);
        // A distance at or above magic marks the particle as having no back stop.
        if (!(d < q.magic)) continue;
        const F4 nr = Get(normal[i]);
        // The height missing to the plane that lies d along the normal from the reference
        // position. With d 0.1 and a particle at height -0.2, m is 0.3, and a unit normal brings
        // it exactly to 0.1. Particles already beyond the plane give a negative m and stay.
        const float m = d - Dot3(Sub3(Get(p[i]), Get(ref[i])), nr);
        if (m < 0.0f) continue;
        // The weight is the particle's own: only x, y, z move.
        MoveBy(p[i], nr, m);
      }
      return true;
    }
    case kClothMaxDistance: {
      const QuantizedArray& q = set.groups[kGroupMaxDistance];
      if (!cloth->flags.Has(ClothFeatureFlags::kMaxDistance) || ref == nullptr || !Covers(q, n)) return false;
      for (uint32_t i = 0; i < n; ++i) {
        const float d = q.Get(i);
        if (d < q.magic) PullTowards(p[i], ref[i], d);
      }
      return true;
    }
    case kClothTethers: {
      const QuantizedArray& q = set.groups[kGroupTether];
      const uint32_t k = TetherAnchorsPerParticle(cloth->flags);
      if (!cloth->flags.Has(ClothFeatureFlags::kTethers) || set.anchorTable == nullptr ||
          set.AnchorCount() < k * capacity || !Covers(q, uint64_t{k} * capacity)) {
        return false;
      }
      // The table is laid out by capacity rather than particle count, with k consecutive entries
      // per particle: for k 2, particle 5 uses entries 10 and 11.
      for (uint32_t i = 0; i < capacity; ++i) {
        // With two anchors the second pulls the position the first left.
        for (uint32_t j = 0; j < k; ++j) {
          const uint32_t e = k * i + j;
          const uint16_t anchor = set.anchorTable[e];
          if (anchor >= capacity) continue;
          const float d = q.Get(e) < q.magic ? q.Get(e) : kTetherInactive;
          // The anchor itself is not moved. Its position is read as it stands, including a pull it
          // may have received earlier in this loop.
          PullTowards(p[i], p[anchor], d);
        }
      }
      return true;
    }
    case kClothBlendToReference: {
      bool missing = false;
      const QuantizedArray* perParticle = Attribute(*cloth, kAttributeBlend, missing);
      // A flagged but unusable attribute record fails the pass instead of falling back to the
      // uniform factor.
      if (missing || ref == nullptr) return false;
      BlendToReference(cloth->settings.blendFactor, perParticle);
      return true;
    }
    default:
      return false;
  }
}

void ClothSolver::BlendToReference(float factor, const QuantizedArray* perParticle) {
  ClothObject* cloth = m_cloth;
  if (cloth == nullptr || cloth->referencePositions == nullptr) return;
  PhysVector4* p = cloth->positions.data;
  const PhysVector4* r = cloth->referencePositions;
  for (uint32_t i = 0; i < cloth->particleCount; ++i) {
    if (IsFixed(p[i])) continue;
    const float f = perParticle != nullptr ? perParticle->Get(i) : factor;
    // Factor 0 leaves the particle alone and 1 puts it on the reference. The factor is not clamped
    // here.
    MoveBy(p[i], Sub3(Get(r[i]), Get(p[i])), f);
  }
}

bool ClothSolver::ApplyWind(float dt, const float wind[3]) {
  ClothObject* cloth = m_cloth;
  if (cloth == nullptr || cloth->normals.data == nullptr || cloth->positions.data == nullptr) return false;
  const ClothSettings& s = cloth->settings;
  // A cloth without mass per area would be blown to infinity.
  if (!(s.m_MassPerSurfaceUnit > 0.0f)) return false;
  const float push = s.m_EnvironmentDensity * 0.5f * dt / s.m_MassPerSurfaceUnit;
  // The wind becomes a distance per step, comparable with the particle's own movement p - q.
  const F4 w = {wind[0] * dt, wind[1] * dt, wind[2] * dt, 0.0f};
  PhysVector4* p = cloth->positions.data;
  const PhysVector4* q = cloth->previousPositions.data;
  const uint32_t n = std::min(cloth->Capacity(), cloth->normals.capacity);
  for (uint32_t i = 0; i < n; ++i) {
    if (IsFixed(p[i])) continue;
    // A particle already travelling with the wind gives zero here and gets no push.
    const F4 e = Sub3(w, Sub3(Get(p[i]), Get(q[i])));
    const F4 nr = Get(cloth->normals.data[i]);
    // Pushes along the normal by the part of the relative wind that lies along it; flipping the
    // normal gives the same push. The previous position stays, so the push carries on as velocity
    // in the next Integrate.
    MoveBy(p[i], nr, push * Dot3(e, nr));
  }
  return true;
}

bool ClothSolver::FollowReference() {
  ClothObject* cloth = m_cloth;
  if (cloth == nullptr || cloth->referenceMotion == nullptr || cloth->referencePositions == nullptr) return false;
  ReferenceMotion& motion = *cloth->referenceMotion;
  const ClothSettings& s = cloth->settings;
  PhysVector4* p = cloth->positions.data;
  PhysVector4* q = cloth->previousPositions.data;
  const PhysVector4* ref = cloth->referencePositions;
  PhysVector4* stored = motion.positions.data;
  const uint32_t count = std::min(motion.positions.count, cloth->particleCount);
  const float c = motion.followRatio;
  const float a = motion.previousFollowRatio;
  const float b = motion.motionMeasure;
  // The old ratio has to be read into a before this overwrites it. The new one is stored whichever
  // branch follows, and Integrate uses it too.
  motion.previousFollowRatio = c;
  if (b >= s.followUpper) {
    // Teleport: the cloth jumps onto the reference and keeps no speed.
    for (uint32_t i = 0; i < count; ++i) {
      q[i] = p[i];
      const F4 r = Get(ref[i]);
      Set(p[i], {r.x, r.y, r.z, Get(p[i]).w});
    }
  } else if (b > s.followLower) {
    const float d = 1.0f - c;
    // Closes the gap to the reference when the ratio has grown. From a 0.2 to c 0.6 this is 0.4 /
    // 0.8 = 0.5, so particles are blended half way. With a at 1 the division gives infinity or
    // NaN, and the test below skips the blend.
    const float ratio = d / (1.0f - a);
    if (ratio < 1.0f) BlendToReference(1.0f - ratio, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
      // `stored` still holds the reference from the previous call, so this carries free particles
      // along by the share c of its movement since then.
      if (!IsFixed(p[i])) MoveBy(p[i], Sub3(Get(ref[i]), Get(stored[i])), c);
    }
    QuantizedArray& maxDistance = cloth->GetTopology().groups[kGroupMaxDistance];
    if (s.followSwitch != 0 && cloth->flags.Has(ClothFeatureFlags::kMaxDistance) &&
        Covers(maxDistance, cloth->particleCount)) {
      const QuantizedArray saved = maxDistance;
      // The limits and the bound that marks them inactive are scaled together, so the comparison
      // in the loop stays consistent. The record belongs to the cloth's topology, which the
      // max-distance pass also reads, hence the restore afterwards.
      maxDistance.scale *= d;
      maxDistance.offset *= d;
      maxDistance.magic *= d;
      for (uint32_t i = 0; i < cloth->particleCount; ++i) {
        const float limit = maxDistance.Get(i);
        if (limit < maxDistance.magic) PullTowards(p[i], ref[i], limit);
      }
      maxDistance = saved;
    } else if (s.followSwitch == 0) {
      // Without the switch, d itself is the greatest distance allowed: at c 0.75 particles end up
      // within about 0.25 of their reference positions.
      for (uint32_t i = 0; i < cloth->particleCount; ++i) PullTowards(p[i], ref[i], d);
    }
  }
  // Runs after every branch, even when nothing was moved, so that the next call measures the
  // reference movement of one call.
  for (uint32_t i = 0; i < count; ++i) stored[i] = ref[i];
  return true;
}

bool ClothSolver::UpdateAttachment(uint32_t index) {
  ClothObject* cloth = m_cloth;
  if (cloth == nullptr || index >= cloth->attachments.count || cloth->normals.data == nullptr) return false;
  const AttachmentRecord& at = *cloth->attachments[index];
  const PhysVector4* x = cloth->positions.data;
  const PhysVector4* m = cloth->normals.data;
  const uint32_t streams = at.HasFourStreams() ? 4 : 2;
  for (uint32_t s = 0; s < streams; ++s) {
    // The streams are checked before any is written, so a failure leaves no half-updated
    // attachment.
    if (at.description.streams[s] == nullptr || at.arrays[2 * s].values == nullptr ||
        at.arrays[2 * s + 1].values == nullptr) {
      return false;
    }
  }
  for (uint32_t i = 0; i < at.VertexCount(); ++i) {
    uint32_t t[3];
    // A vertex whose code names no triangle keeps what its streams hold.
    if (!at.triangleIndices || !cloth->AttachmentTriangle(at.triangleIndices[i], t)) continue;
    // Weights are stored in blocks of eight per four vertices: four first weights, then four
    // second ones. Vertex 6 uses entries 10 and 14.
    const uint32_t w0 = (i / 4) * 8 + i % 4;
    const uint32_t w1 = w0 + 4;
    const F4 xa = Get(x[t[0]]), xb = Get(x[t[1]]), xc = Get(x[t[2]]);
    const F4 ma = Get(m[t[0]]), mb = Get(m[t[1]]), mc = Get(m[t[2]]);
    F4 normal = {};
    for (uint32_t s = 0; s < streams; ++s) {
      const QuantizedArray& weights = at.arrays[2 * s];
      const QuantizedArray& distances = at.arrays[2 * s + 1];
      const float b0 = weights.Get(w0);
      const float b1 = weights.Get(w1);
      const float e = distances.Get(i);
      F4 out;
      if (s == 0) {
        // The third weight is not stored; it follows from the three summing to one.
        const float b2 = 1.0f - b0 - b1;
        const F4 pos = Add3(Add3(Scale3(xa, b0), Scale3(xb, b1)), Scale3(xc, b2));
        // The interpolated normal is not renormalised. The later streams use it too, so stream 0
        // has to be handled first.
        normal = Add3(Add3(Scale3(ma, b0), Scale3(mb, b1)), Scale3(mc, b2));
        out = Add3(pos, Scale3(normal, e));
      } else {
        // The weights sum to zero: a direction in the triangle's plane.
        const float b2 = -(b0 + b1);
        const F4 dir = Add3(Add3(Add3(Scale3(xa, b0), Scale3(xb, b1)), Scale3(xc, b2)), Scale3(normal, e));
        const float len2 = Dot3(dir, dir);
        // A direction of zero length stays zero instead of becoming a
        // vector that is not a number.
        out = len2 > 0.0f ? Scale3(dir, 1.0f / std::sqrt(len2)) : F4{};
      }
      // Strides count bytes, hence the byte pointer. Three floats are written per vertex, and
      // whatever else the stride spans is left alone.
      auto* target = reinterpret_cast<float*>(static_cast<uint8_t*>(at.description.streams[s]) +
                                              size_t{i} * at.description.strides[s]);
      target[0] = out.x;
      target[1] = out.y;
      target[2] = out.z;
    }
  }
  return true;
}

}  // namespace motion
