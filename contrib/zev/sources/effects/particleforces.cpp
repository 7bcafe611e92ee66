// The force slots of a particle model (planes, damping, world fields and
// colliders, attractors, flocking, vortices, random events) and the
// contact behaviour an event applies.
#include <cmath>
#include <cstring>

#include "effects/particlefieldquery.h"
#include "effects/particlegenerator.h"
#include "kernel/math/tables.h"

namespace zev {

namespace {

// Force parameters are stored as floats, but some hold bit masks. Copying the bytes keeps the mask
// intact where a cast would convert the number.
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Bit 0 of a parameter used as an integer (0 for values no integer holds).
bool Flag(float f) { return f > -2147483648.0f && f < 2147483648.0f && (static_cast<int32_t>(f) & 1) != 0; }

mth::Vector3 ScaledTo(const mth::Vector3& v, float length) { return v.Normalized() * length; }

// Where the segment a-b crosses the triangle, as a fraction of the way.
bool SegmentTriangle(const mth::Vector3& a, const mth::Vector3& b, const mth::Vector3& t0, const mth::Vector3& t1,
                     const mth::Vector3& t2, float* fraction) {
  // Solves a + d*t = t0 + e1*u + e2*v. The hit counts when u and v lie inside the triangle and t
  // within 0..1. The sign of det is not tested, so both sides of the triangle can be hit.
  const mth::Vector3 d = b - a, e1 = t1 - t0, e2 = t2 - t0;
  const mth::Vector3 h = d.Cross(e2);
  const float det = e1.Dot(h);
  // The segment is parallel to the triangle, or the triangle has no area.
  if (std::fabs(det) < 1e-12f) return false;
  const float inv = 1.0f / det;
  const mth::Vector3 s = a - t0;
  const float u = s.Dot(h) * inv;
  if (u < 0.0f || u > 1.0f) return false;
  const mth::Vector3 q = s.Cross(e1);
  const float v = d.Dot(q) * inv;
  if (v < 0.0f || u + v > 1.0f) return false;
  const float t = e2.Dot(q) * inv;
  if (t < 0.0f || t > 1.0f) return false;
  *fraction = t;
  return true;
}

}  // namespace

// Turns back the velocity along the normal, scaled by restitution, and leaves the sideways part
// alone: (3, 0, -4) on a z normal with 0.5 becomes (3, 0, 2). A zero normal leaves the velocity
// unchanged, but the event still fires.
void ParticleGenerator::Bounce(int32_t slot, Particle& p, const mth::Vector3& normal, float restitution, float dt) {
  const mth::Vector3 n = normal.Normalized();
  if (n.LengthSquared() > 0.0f) {
    const mth::Vector3 vn = n * p.velocity.Dot(n);
    p.velocity = (p.velocity - vn) - vn * restitution;
  }
  OnParticleEvent(slot, p, &n, dt);
}

// Brings slow particles to rest. Each velocity axis is judged by its own limit, while the x
// angular speed alone decides whether all three spins are cleared.
void ParticleGenerator::ApplyContactLimits(Particle& p) {
  const mth::Vector3& limit = model->Settings().mt_ContactLimitSpeed;
  for (int k = 0; k < 3; ++k)
    if (p.velocity[k] != 0.0f && std::fabs(p.velocity[k]) < limit[k]) p.velocity[k] = 0.0f;
  if (model->Settings().mf32_AngularLimitSpeed > std::fabs(p.angularSpeed.x)) p.angularSpeed = mth::Vector3();
}

// The shared reaction to plane hits, collider contacts and random events; the normal is null for
// the last. Friction and deviation change the velocity first, then the contact behaviour judges
// the result, and transfers go last so that receivers get the final state.
void ParticleGenerator::OnParticleEvent(int32_t slot, Particle& p, const mth::Vector3* normal, float dt) {
  const ParticleSystem& m = *model;
  const ParticleSettings& ms = m.Settings();
  const ParticleType* type = m.GetType(static_cast<uint32_t>(p.typeIndex));
  if (type && (type->typeFlags & ParticleType::kKillOnEvent)) p.lifeLeft = -1.0f;
  if (ms.mu32_PARFlags & ParticleSystem::kContactFriction) {
    for (int k = 0; k < 3; ++k) p.velocity[k] *= std::exp(-ms.mt_SpeedFrictionOnContact[k] * dt);
    p.angularSpeed *= std::exp(-ms.mf32_AngularFriction * dt);
  }
  if (ms.mf32_ContactDeviation != 0.0f) {
    const float a = mth::RandomRange(-ms.mf32_ContactDeviation, ms.mf32_ContactDeviation);
    const float s = mth::TableSin(a), c = mth::g_SineTable[(mth::SineTableIndex(a) + 256) & 1023];
    // Rotates the velocity about the z axis by a random angle; its z part and its length are kept.
    const float x = p.velocity.x, y = p.velocity.y;
    p.velocity.x = x * c - y * s;
    p.velocity.y = x * s + y * c;
  }
  const bool still = p.velocity.x == 0.0f && p.velocity.y == 0.0f && p.velocity.z == 0.0f;
  switch (ms.mu32_ContactBehaviour) {
    case 2: p.lifeLeft = -1.0f; break;
    case 3: if (still) p.lifeLeft = -1.0f; break;
    case 4: ApplyContactLimits(p); break;
    case 5:
      // The limits may have just stopped the particle, so the velocity has to be tested again
      // instead of using the earlier result.
      ApplyContactLimits(p);
      if (p.velocity.x == 0.0f && p.velocity.y == 0.0f && p.velocity.z == 0.0f) p.lifeLeft = -1.0f;
      break;
    default: break;
  }
  SendTransfers(slot, p, normal, dt);
}

// Runs the model's force slots in index order, each one working on the position and velocity the
// previous one left. The reference is the start point for the swept collider tests.
void ParticleGenerator::ApplyForces(const mth::Vector3& reference, Particle& p, const mth::Matrix44& ownerMatrix,
                                    float dt) {
  const ParticleSystem& m = *model;
  const ParticleSettings& ms = m.Settings();
  const ParticleType& type = *m.GetType(static_cast<uint32_t>(p.typeIndex));
  const float rXY = ms.mf32_MulSizeX * p.look.sizeX * sizeScale;
  const bool sizeXOnly =
      ms.mu32_RenderKind >= ParticleSystem::kTrails && ms.mu32_RenderKind <= ParticleSystem::kOther;
  const float rZ = ms.mf32_MulSizeY * (sizeXOnly ? p.look.sizeX : p.look.sizeY) * sizeScale;
  const mth::Vector3 origin = ownerMatrix.GetRow3(3);
  for (uint32_t i = 0; i < ParticleSystem::kForceSlots; ++i) {
    // Model flag bit 24 + i enables slot i, and type flag bit 8 + i switches it off for a single
    // particle type.
    if (!(ms.mu32_PARFlags & (1u << (24 + i))) || (type.typeFlags & (1u << (8 + i)))) continue;
    const float* q = ms.ma_Forces[i].p;
    const int32_t slot = static_cast<int32_t>(i);
    mth::Vector3& P = p.position;
    mth::Vector3& v = p.velocity;
    switch (ms.ma_Forces[i].kind) {
      case kForcePlaneXMin:
      case kForcePlaneYMin:
      case kForcePlaneZMin:
      case kForcePlaneXMax:
      case kForcePlaneYMax:
      case kForcePlaneZMax: {
        const uint32_t kind = ms.ma_Forces[i].kind;
        // Relies on the plane kinds being numbered 1 to 6, two per axis with the lower bound odd:
        // kind 3 is the lower y plane, kind 6 the upper z plane.
        const int axis = static_cast<int>((kind - 1) / 2);
        const bool lower = (kind & 1) != 0;  // keeps the particle above the plane
        const float r = axis == 2 ? rZ : rXY;
        const float h = q[0] + (axis == 2 && Flag(q[2]) ? origin.z : 0.0f);
        const bool hit = lower ? h > P[axis] - r : P[axis] + r > h;
        if (!hit) break;
        // The particle is set so that it just touches the plane. With a floor at 0 and a radius of
        // 0.5, a height of 0.3 becomes 0.5, and a speed of -4 with a factor of 0.5 becomes 2.
        P[axis] = lower ? h + r : h - r;
        v[axis] = -(q[1] * v[axis]);
        mth::Vector3 normal;
        normal[axis] = lower ? 1.0f : -1.0f;
        OnParticleEvent(slot, p, &normal, dt);
        break;
      }
      case kForceDamping:
        // Exponential decay gives the same result for one step of 0.1 as for two of 0.05, and
        // cannot reverse the velocity when the factor is positive.
        v.x *= std::exp(-q[0] * dt);
        v.y *= std::exp(-q[1] * dt);
        v.z *= std::exp(-q[2] * dt);
        if (q[3] != 0.0f) p.angularSpeed *= std::exp(-q[4] * dt);
        break;
      case kForceWorldFields: {
        ParticleFieldQuery* query = g_pParticleFieldQuery.Get();
        if (!query) break;
        const uint32_t list = q[3] >= 1.0f ? 1u : 0u;  // the selector, at most 1
        const uint32_t include = Bits(q[0]), exclude = Bits(q[1]);
        p.impulse += query->FieldForce(list, include, exclude, P) * q[2];
        const ParticleCollider* colliders = nullptr;
        const uint32_t count = query->GetColliders(list, include, exclude, &colliders);
        // Each contact moves P, so later colliders are tested against the corrected position.
        for (uint32_t c = 0; c < count && colliders; ++c) {
          const ParticleCollider& col = colliders[c];
          const float r = rXY > rZ ? rXY : rZ;
          const bool inside = Flag(q[4]);
          mth::Vector3 normal;
          bool contact = false;
          if (col.kind == ParticleCollider::kSphere) {
            const float u = (P - col.center).Length() - r, g = (reference - col.center).Length() - r;
            // A hit needs a crossing: the reference was clear of the sphere and the new position
            // touches it. The inside variant reverses this and keeps the particle in.
            if (!inside && col.radius >= u && col.radius < g) {
              P = col.center + ScaledTo(P - col.center, col.radius + r);
              normal = (P - col.center).Normalized();
              contact = true;
            } else if (inside && col.radius < u && col.radius >= g) {
              P = col.center + ScaledTo(P - col.center, col.radius - (r + 0.001f));
              normal = (col.center - P).Normalized();
              contact = true;
            }
          } else if (col.kind == ParticleCollider::kCapsule) {
            float along = col.axis.Dot(P - col.center);
            if (along - r > col.halfLength + col.radius) continue;
            // Clamping to the half length turns the ends into round caps. Q is then the nearest
            // point on the capsule's core, and the particle is pushed straight away from it.
            along = along < -col.halfLength ? -col.halfLength : (along > col.halfLength ? col.halfLength : along);
            const mth::Vector3 Q = col.center + col.axis * along;
            const float dist = (P - Q).Length();
            // A particle exactly on the core has no direction to be pushed in, and dist would
            // divide by zero.
            if (dist - r > col.radius || dist == 0.0f) continue;
            P = Q + (P - Q) * ((r + col.radius) / dist);
            normal = (P - Q).Normalized();
            contact = true;
          } else if (col.kind == ParticleCollider::kTriangles) {
            const mth::Vector3* t = col.corners;
            float f = 2.0f;
            const mth::Vector3* tri = nullptr;
            mth::Vector3 first[3] = {t[2], t[1], t[0]}, second[3] = {t[0], t[2], t[3]};
            if (SegmentTriangle(reference, P, first[0], first[1], first[2], &f) && f < 1.0f) tri = first;
            else if (SegmentTriangle(reference, P, second[0], second[1], second[2], &f) && f < 1.0f) tri = second;
            if (!tri) continue;
            normal = (tri[1] - tri[0]).Cross(tri[2] - tri[0]).Normalized();
            // The normal is turned toward the side the particle came from, so the winding of the
            // corners does not matter.
            if (normal.Dot(P - reference) > 0.0f) normal = -normal;
            // Puts the particle at the crossing, lifted off by its radius and a small gap so that
            // it does not start the next step on the surface.
            P = reference + (P - reference) * f + normal * (r + 0.001f);
            contact = true;
          } else if (col.kind == ParticleCollider::kPhysicsShape || col.kind == ParticleCollider::kBox) {
            const mth::Vector3 motion = P - reference;
            const float length = motion.Length();
            const mth::Vector3 dir = motion.Normalized();
            mth::Vector3 hit;
            // The sweep is longer by r so that the particle's rim is caught as well as its center;
            // stepping back by r then places the center short of the hit.
            if (length > 0.0f && query->SweepShape(col, reference, dir, length + r, inside ? 2 : 1, &hit, &normal)) {
              P = hit - dir * r;
              contact = true;
            }
          }
          if (contact) Bounce(slot, p, normal, q[2], dt);
        }
        break;
      }
      case kForceAttractor: {
        const mth::Vector3 d = mth::Vector3{q[0], q[1], q[2]} + origin - P;
        const float d2 = d.LengthSquared();
        if (q[3] * q[3] < d2) break;
        // The pull fades with the square of the distance: halfway to the radius q[3], f is 0.25
        // and 75% of the strength is left. A tiny radius gives f = 1, which means no pull and no
        // division by zero.
        const float f = q[3] < 0.01f ? 1.0f : d2 / (q[3] * q[3]);
        const float before = v.Length();
        v += ScaledTo(d, (1.0f - f) * q[4]);
        if (Flag(q[5])) v = ScaledTo(v, before);
        break;
      }
      case kForceFlocking: {
        mth::Vector3 S, V;
        uint32_t n = 0;
        // Scans all slots for each particle, so the cost grows with the square of their number.
        // Near neighbours weigh more; S pushes away from them and V follows their velocity.
        for (uint32_t j = 0; j < slotCount; ++j) {
          const Particle& o = particles[j];
          if (&o == &p || o.typeIndex < 0) continue;
          const float dist = (P - o.position).Length();
          if (!(dist > 0.001f && dist < q[0])) continue;
          const float w = 1.0f - dist / q[0];
          S += ScaledTo(P - o.position, w);
          V += o.velocity * w;
          ++n;
        }
        if (n == 0) break;
        const float before = v.Length();
        v += S * (q[1] / static_cast<float>(n)) + V * (q[2] / static_cast<float>(n));
        // Restores the old speed, so flocking only steers.
        v = ScaledTo(v, before);
        break;
      }
      case kForceVortex: {
        const mth::Vector3 A = mth::Vector3{q[0], q[1], q[2]} + origin;
        const mth::Vector3 D{q[3], q[4], q[5]};
        if ((P - A).Length() > q[10]) break;
        const float dd = D.LengthSquared();
        // C is the point on the axis nearest to the particle. Without an axis direction the vortex
        // center is used.
        const mth::Vector3 C = dd > 0.0f ? A + D * ((P - A).Dot(D) / dd) : A;
        const mth::Vector3 d = C - P;
        const float len = d.Length();
        if (len > q[6]) break;
        const float f = q[6] < 0.01f ? 1.0f : len * len / (q[6] * q[6]);
        const float w = 1.0f - f;
        const float before = v.Length();
        const mth::Vector3 n = d.Normalized();
        // Three pushes, all fading toward the radius q[6]: toward the axis, around it, and along
        // it.
        v += ScaledTo(d, q[7] * w);
        v += ScaledTo(n.Cross(D), q[8] * w);
        v += ScaledTo(D, q[9] * w);
        if (Flag(q[11]) && before > 0.001f) v = ScaledTo(v, before);
        break;
      }
      case kForceRandomEvent:
        // The chance applies per call and is not scaled by dt. With no normal, a receiving
        // generator falls back to the z axis.
        if (q[0] > mth::FastRandom::NextFloat()) OnParticleEvent(slot, p, nullptr, dt);
        break;
      default:
        break;
    }
  }
}

}  // namespace zev
