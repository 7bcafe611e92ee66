// The dynamics step: contacts of moving colmaps first, then the speed under
// the model's forces, the exact trajectory, and contact passes with their
// responses until the move is used up or the iteration limit is reached.
#include <cmath>
#include <cstring>

#include "enginephysics/dyntrajectory.h"
#include "enginephysics/gamematerial.h"
#include "enginephysics/modifier_cob.h"
#include "enginephysics/modifier_dyn.h"
#include "kernel/time/timer.h"
#include "world/gao.h"

namespace physics {

namespace {

using mth::Vector3;

// Squared distances order the same way as distances, so the comparisons below can do without the
// square root.
float DistanceSquared(const Vector3& a, const Vector3& b) { return (a - b).LengthSquared(); }

}  // namespace

// Does its work once per owner: when the flag is already set, neither the switch nor the rebinding
// is repeated.
void Modifier_DYN::EnsureOldMatrix() {
  // The sweep starts at the previous-frame placement, so the owner keeps one.
  Gao* owner = GetOwnerGao();
  if (!owner || (owner->mu32_ControlFlags & Gao::kCtrlKeepOld)) return;
  owner->SetKeepOldMatrix(true);
  RebindOwnerTransform();
}

// Looks only at reports from index from onwards that are marked kStartOverlap, and returns the one
// whose placement is closest to p. On a tie the earlier report stays. The result points into
// mpt_Reports, and null means no such overlap.
DynReport* Modifier_DYN::NearestOverlap(uint32_t from, const Vector3& p) {
  DynReport* best = nullptr;
  float bestDistance = 0.0f;
  for (uint32_t i = from; i < mu32_ReportCount; ++i) {
    DynReport& r = mpt_Reports[i];
    if (!(r.mu32_Flags & DynReport::kStartOverlap)) continue;
    const float d = DistanceSquared(r.m_Placement.m_Translation, p);
    if (!best || d < bestDistance) {
      best = &r;
      bestDistance = d;
    }
  }
  return best;
}

// Gathers the contacts of one pass, picks one, moves the owner to its placement and links it into
// the applied list. The result has three cases: a report means a contact was applied; null with
// stop 0 means nothing was hit; null with stop 1 means there were contacts but none could be
// picked, and the owner is back at its old position. The speed is left to the caller.
DynReport* Modifier_DYN::ResolveContacts(bool initial, uint32_t iteration, uint32_t& stop, uint32_t& gatherFlags) {
  Gao* owner = GetOwnerGao();
  stop = 0;
  gatherFlags = 0;
  if (!owner) return nullptr;
  const Vector3 p0 = owner->GetOldMatrix().m_Translation;
  // The initial pass starts from an empty report list. Later passes append, and mu32_PassStart
  // marks where their own reports begin so that earlier ones are not picked again.
  if (initial)
    ClearReports();
  else
    mu32_PassStart = mu32_ReportCount;
  GatherContacts(initial, iteration, gatherFlags);
  if (mu32_ReportCount == mu32_PassStart) {
    if (initial) {
      Transform old = owner->GetOldMatrix();
      old.m_Translation = p0;
      owner->SetOldMatrix(old);
    }
    return nullptr;
  }

  DynReport* pick = nullptr;
  // A body that already overlaps at the start has to be freed first, so the nearest way out wins
  // and the travelled distance is ignored.
  if (gatherFlags & kGatherStartOverlap) {
    pick = NearestOverlap(mu32_PassStart, p0);
  } else {
    float pickDistance = 0.0f;
    // Otherwise the shortest travel wins, with a margin of 0.001 that favours ordinary contacts
    // over embedded edges. If the pick is an edge at 0.5000, a contact at 0.5005 may still replace
    // it when its placement is closer to p0. If the pick is ordinary at 0.5000, an edge must lie
    // below 0.4990 to replace it. The first pick needs a finite travel, so an infinite or NaN
    // value can't become the reference.
    for (uint32_t i = mu32_PassStart; i < mu32_ReportCount; ++i) {
      DynReport& c = mpt_Reports[i];
      if (c.mu32_Flags & DynReport::kFacingAway) continue;
      const float l = c.mf_Travelled;
      const float dd = DistanceSquared(c.m_Placement.m_Translation, p0);
      bool take = false;
      if (!pick) {
        take = std::isfinite(l);
      } else if (pick->mu32_Flags & DynReport::kEmbeddedEdge) {
        take = l < pick->mf_Travelled + 0.001f && dd < pickDistance;
      } else if (c.mu32_Flags & DynReport::kEmbeddedEdge) {
        take = l < pick->mf_Travelled - 0.001f;
      } else {
        take = l < pick->mf_Travelled;
      }
      if (take) {
        pick = &c;
        pickDistance = dd;
      }
    }
    // Contacts facing away are a last resort, considered only when the loop above found nothing.
    // Here the distance to p0 decides, not the travel.
    if (!pick && (gatherFlags & kGatherFacingAway)) {
      float best = 0.0f;
      for (uint32_t i = mu32_PassStart; i < mu32_ReportCount; ++i) {
        DynReport& c = mpt_Reports[i];
        if (!(c.mu32_Flags & DynReport::kFacingAway)) continue;
        const float d = DistanceSquared(c.m_Placement.m_Translation, p0);
        if (!pick || d < best) {
          pick = &c;
          best = d;
        }
      }
    }
  }
  if (!pick) {
    stop = 1;
    owner->SetGlobalPos(p0, true, true);
    return nullptr;
  }

  owner->SetGlobalMatrix(pick->m_Placement, true, true);
  if (pick->mu32_Flags & DynReport::kGround) mu32_GroundedInStep = 1;
  pick->mu32_Consumed = 1;
  if (pick->mu32_Flags & DynReport::kWall) {
    mu32_ContactState |= kWallApplied;
    if (initial) {
      // In the initial pass a wall may shift the owner sideways but not in height. With a
      // placement of (1, 2, 5.2) and an old z of 5 the owner ends at (1, 2, 5), while the old
      // matrix takes the whole placement.
      const Vector3 g = owner->GetGlobalMatrix().m_Translation;
      owner->SetGlobalPos({g.x, g.y, p0.z}, true, true);
      owner->SetOldMatrix(pick->m_Placement);
    }
  } else {
    mu32_ContactState |= kGroundApplied;
    mu32_DynFlags |= kOnGround;
    // Ground whose colmap has kColmapCarries becomes the owner's father, so the owner moves along
    // with it. Landing on other ground drops an existing father; a wall contact leaves the link as
    // it is.
    Gao* ground = pick->mp_Colmap ? pick->mp_Colmap->GetOwnerGao() : nullptr;
    if (pick->mp_Colmap && (pick->mp_Colmap->mu32_Flags & kColmapCarries) && ground) {
      if (owner->GetLink())
        owner->SetFather(ground);
      else
        owner->CreateHierarchyLink(ground, ground);
    } else if (owner->GetLink()) {
      owner->SetFather(nullptr);
    }
    // A new hierarchy link can move the owner's transform slots.
    RebindOwnerTransform();
    if (initial) owner->SetOldMatrix(pick->m_Placement);
  }
  // Applied reports form a list of indices into mpt_Reports, running from newest to oldest and
  // ending at -1. If report 2 is applied first, both ends are 2. Applying report 5 next makes 5
  // the newest, with 2 as its next, and the oldest stays 2.
  const int32_t index = static_cast<int32_t>(pick - mpt_Reports);
  ++mu32_AppliedCount;
  if (mi32_NewestApplied < 0) {
    mi32_OldestApplied = index;
    pick->mi32_NextApplied = -1;
  } else {
    pick->mi32_NextApplied = mi32_NewestApplied;
  }
  mi32_NewestApplied = index;
  return pick;
}

// Splits the speed into a part along the surface, scaled by a, and a part along the normal,
// returned scaled by b. With normal (0, 0, 1), speed (3, 0, -4), a 0.5 and b 0.25, h is 4 and the
// new speed is (1.5, 0, 1).
void Modifier_DYN::RespondToContact(const DynReport& r, float step) {
  // Without a material the body slides on undamped and does not bounce. The bytes of extraValue2
  // are taken as a float as they stand, not converted from a number.
  float a = 1.0f, b = 0.0f;
  if (r.mp_GameMaterial) {
    a = r.mp_GameMaterial->extraValue1;
    std::memcpy(&b, &r.mp_GameMaterial->extraValue2, sizeof b);
  }
  // For an embedded edge the response uses the normal of the triangle instead of the contact
  // normal.
  const Vector3 n = (r.mu32_Flags & DynReport::kEmbeddedEdge) ? r.m_TriangleNormal : r.m_ContactNormal;
  if (!(r.mu32_Flags & DynReport::kWall)) {
    // Slow on the ground without traction: the sliding dies out over the
    // time to stop.
    if (m_Speed.Length() > mf_FrictionMinSpeed || m_Traction.Length() > mf_FrictionMinTraction) {
      mf_StopTimer = 0.0f;
    } else {
      // The timer is capped at the time to stop, so the factor can't go below 0. With a time to
      // stop of 0.5 and a timer of 0.2, a is multiplied by 0.6; at 0.5 the sliding ends. The test
      // for a positive time guards the division.
      mf_StopTimer = std::fmin(mf_StopTimer + step, mf_FrictionTimeToStop);
      if (mf_FrictionTimeToStop > 0.0f) a *= (mf_FrictionTimeToStop - mf_StopTimer) / mf_FrictionTimeToStop;
    }
  }
  const float h = -m_Speed.Dot(n);
  if (h < 0.0f) b = 1.0f;
  m_Speed = (m_Speed + n * h) * a + n * (h * b);
}

// Runs one step of length dt. An initial pass settles contacts at the old placement, then the
// speed is updated and the owner moved along its trajectory. Each later pass consumes part of the
// time left and continues from the contact with the new speed. The loop ends when a pass finds no
// contact, the movement is negligible, the body is stopped, or mu8_MaxRec iterations are used up.
void Modifier_DYN::Apply(float dt) {
  Gao* owner = GetOwnerGao();
  if (!owner) return;
  EnsureOldMatrix();

  mu32_GroundedInStep = 0;
  const bool hadFather = owner->GetFather() != nullptr;
  // The initial pass clears the reports, so the list's counters and ends are kept here for the
  // resting case, which puts them back.
  const uint32_t savedCount = mu32_ReportCount, savedState = mu32_ContactState, savedPass = mu32_PassStart;
  const int32_t savedOldest = mi32_OldestApplied, savedNewest = mi32_NewestApplied;
  const uint32_t savedApplied = mu32_AppliedCount;
  // T0 supplies the position and rotation to fall back on. O0 is needed because the passes
  // overwrite the old matrix as the start of each sweep.
  const Transform T0 = owner->GetGlobalMatrix();
  const Transform O0 = owner->GetOldMatrix();
  // The trajectory has to start from the speed before this step's forces, while UpdateSpeed writes
  // the speed after them into m_Speed. Both values are therefore kept apart.
  Vector3 speed0 = m_Speed;

  uint32_t stop0 = 0, gather = 0;
  DynReport* r0 = ResolveContacts(true, 0, stop0, gather);

  dyn::UpdateSpeed(dt, speed0, mf_Mass, m_Friction, &m_Gravity, &m_Traction, m_Speed, &owner->GetGlobalMatrix(),
                   mu32_DynFlags);
  // These flags are requests for a single step and are cleared once read; stopOnReverse keeps its
  // copy for the loop. kStuck is cleared so that it reports on this step alone.
  mu32_DynFlags &= ~kVerticalOnly;
  const Vector3 speed1 = m_Speed;
  const bool stopOnReverse = (mu32_DynFlags & kStopOnReverse) != 0;
  mu32_DynFlags &= ~(kStopOnReverse | kStuck);
  Vector3 D0;
  float t = dt;
  bool integrate = true;
  int32_t lastApplied = -1;
  DynReport* lastFound = nullptr;
  const uint32_t limit = mu8_MaxRec;
  uint32_t i = 0;
  for (; i < limit; ++i) {
    Vector3 D;
    // The first move follows the exact trajectory under the forces. After a contact the rest is
    // covered in a straight line, speed0 times the time left. D0 keeps the integrated displacement
    // for the reversal test.
    if (integrate) {
      const Vector3 p = dyn::PositionAfterDelay(t, owner->GetGlobalMatrix().m_Translation, speed0, mf_Mass, m_Friction,
                                                &m_Gravity, &m_Traction, &owner->GetGlobalMatrix(), mu32_DynFlags);
      owner->SetGlobalPos(p, true, true);
      integrate = false;
      D = owner->GetGlobalMatrix().m_Translation - owner->GetOldMatrix().m_Translation;
      D0 = D;
    } else {
      D = speed0 * t;
      owner->SetGlobalPos(owner->GetGlobalMatrix().m_Translation + D, false, false);
    }

    if (i == 0 && !(mu32_DynFlags & kNeverRest)) {
      const bool gravityOn =
          std::fabs(m_Gravity.x) > 0.001f || std::fabs(m_Gravity.y) > 0.001f || std::fabs(m_Gravity.z) > 0.001f;
      bool rest = false;
      // Since r0 must be null, kOnGround here comes from before this step. Rest needs a
      // displacement along gravity with less than 0.001 sideways on each axis. With gravity (0, 0,
      // -9.8), a move of (0, 0, -0.01) is rest; (0.002, 0, -0.01) is not.
      if ((mu32_DynFlags & kOnGround) && !(mu32_DynFlags & kAlwaysResolve) && gravityOn && stop0 == 0 && !r0) {
        const Vector3 g = m_Gravity.Normalized();
        const float e = g.Dot(D);
        const Vector3 side = D - g * e;
        rest = e > 0.0f && std::fabs(side.x) < 0.001f && std::fabs(side.y) < 0.001f && std::fabs(side.z) < 0.001f;
      }
      if (rest) {
        // Straight down onto the ground it stands on: it stays where it
        // was and keeps the last step's reports.
        mu32_DynFlags |= kResting;
        owner->SetGlobalPos(T0.m_Translation, true, false);
        m_Speed = Vector3();
        mu32_ReportCount = savedCount;
        mu32_ContactState = savedState;
        mu32_PassStart = savedPass;
        mi32_OldestApplied = savedOldest;
        mi32_NewestApplied = savedNewest;
        mu32_AppliedCount = savedApplied;
        DropDyingReports();
        return;
      }
      // The body is treated as airborne until a contact pass of this move finds ground and sets
      // kOnGround again.
      mu32_DynFlags &= ~(kResting | kOnGround);
    }

    // S is the distance covered by a shape centre, as measured by the last shape not flagged
    // kEndOfCollision. It stays 0 under kNeverRest, and the time left is then not shortened after
    // a contact.
    float S = 0.0f;
    if (!(mu32_DynFlags & kNeverRest)) {
      const Transform& G = owner->GetGlobalMatrix();
      const Transform& O = owner->GetOldMatrix();
      bool measured = false, moved = false;
      for (const ZDMShape& s : mpt_Shapes) {
        if (s.mu8_Flags & ZDMShape::kEndOfCollision) continue;
        const Vector3 a = O.m_ScaledMatrix.TransformVector(s.m_Centre) + O.m_Translation;
        const Vector3 b = G.m_ScaledMatrix.TransformVector(s.m_Centre) + G.m_Translation;
        S = (b - a).Length();
        measured = true;
        // The threshold is a speed of 0.03, so with dt 0.02 a centre must move more than 0.0006.
        // One moving shape is enough to go on. Centres are compared in world space, so a rotation
        // that displaces them counts as movement too.
        if (S > dt * 0.03f) moved = true;
      }
      if (measured && !moved && !(mu32_DynFlags & kAlwaysResolve)) {
        owner->SetGlobalMatrix(owner->GetOldMatrix(), true, true);
        // The starting rotation is restored unless ground was touched in this step; a grounded
        // owner keeps the rotation from its contact placement.
        if (!mu32_GroundedInStep) owner->SetGlobalRotation(T0.m_RotationMatrix, true, true);
        break;
      }
    }

    uint32_t stop = 0;
    DynReport* r = ResolveContacts(false, i, stop, gather);
    lastFound = r;
    if (stop) break;
    if (!r) {
      // The whole move is taken again from T0: t is still dt and speed0 is unchanged, so turning
      // integrate back on repeats the same trajectory. The retry uses up one of the allowed
      // iterations.
      if (hadFather && i == 0) {
        // The father's colmap is tested from the next iteration on.
        m_Speed = speed1;
        Transform old = owner->GetOldMatrix();
        old.m_Translation = T0.m_Translation;
        owner->SetOldMatrix(old);
        owner->SetGlobalPos(T0.m_Translation, true, true);
        integrate = true;
        continue;
      }
      break;
    }
    // A start overlap only relocates the owner. It takes no time and triggers no response, so the
    // next pass still has the full t.
    if (!(r->mu32_Flags & DynReport::kStartOverlap)) {
      const float z0 = m_Speed.z;
      // The response works with the mean speed of this move, displacement over time, rather than
      // the speed at its end. z0 keeps the earlier vertical speed for the clamp below.
      if (t != 0.0f) m_Speed = D * (1.0f / t);
      lastApplied = static_cast<int32_t>(r - mpt_Reports);
      const float m = (owner->GetGlobalMatrix().m_Translation - owner->GetOldMatrix().m_Translation).Length();
      // A ratio above 1 makes the time left negative: the next iteration
      // then moves back along the speed.
      if (m != 0.0f && S != 0.0f) t -= (m / S) * t;
      RespondToContact(*r, dt);
      // With the clamp on, a wall can't turn a push into a climb: if z0 is 1 and the response
      // gives 3, the vertical speed goes back to 1.
      if (mu32_UpwardClamp && m_Speed.z > 0.0f && m_Speed.z > z0 && (r->mu32_Flags & DynReport::kWall)) m_Speed.z = z0;
      // The comparison is with the first integrated displacement, not the latest one. A speed
      // exactly at right angles to it also stops the body.
      if (stopOnReverse && m_Speed.Dot(D0) <= 0.0f) {
        m_Speed = Vector3();
        break;
      }
    }
    // The next sweep begins at the contact placement with the speed after the response. Without
    // moving the old matrix along, it would cover the finished part again.
    speed0 = m_Speed;
    owner->SetOldMatrix(owner->GetGlobalMatrix());
    if (!mu32_GroundedInStep) owner->SetGlobalRotation(T0.m_RotationMatrix, true, true);
  }

  // Reached only when the iterations ran out, since every break leaves i below the limit. If
  // nothing but start overlaps was found, the step is undone and flagged as stuck. If an overlap
  // was resolved after the last real contact, its placement is used.
  if (i >= limit) {
    if (lastApplied < 0) {
      mu32_DynFlags |= kStuck;
      owner->SetGlobalMatrix(O0, true, true);
    } else if (lastFound && lastFound != mpt_Reports + lastApplied) {
      owner->SetGlobalMatrix(lastFound->m_Placement, true, true);
    }
  }
  // Gives the owner back the previous-frame matrix that the passes replaced with their own sweep
  // starts.
  owner->SetOldMatrix(O0);
}

// Tests the current placement without moving the owner in this function. Its reports are appended
// to the existing ones, and the nearest overlap is marked as consumed. Returns 1 only if a start
// overlap was found.
int32_t Modifier_DYN::TestShapeOverlap() {
  Gao* owner = GetOwnerGao();
  if (!owner) return 0;
  const Vector3 at = owner->GetGlobalMatrix().m_Translation;
  mu32_PassStart = mu32_ReportCount;
  uint32_t flags = 0;
  GatherContacts(false, 0, flags);
  if (mu32_ReportCount == mu32_PassStart || !(flags & kGatherStartOverlap)) return 0;
  DynReport* r = NearestOverlap(mu32_PassStart, at);
  if (!r) return 0;
  r->mu32_Consumed = 1;
  return 1;
}

// Tries out a new size and centre and pushes the owner away from whatever it then overlaps. It
// returns 1 as soon as a pass finds no start overlap. If mu8_MaxRec passes are not enough, or the
// owner or shape is missing, it returns 0.
int32_t Modifier_DYN::CheckAndSetShape(uint32_t shape, const Vector3& size, const Vector3& centre) {
  Gao* owner = GetOwnerGao();
  if (!owner || shape >= mpt_Shapes.size()) return 0;
  const float oldSize = GetShapeSize(shape);
  Vector3 oldCentre;
  const bool hasCentre = GetShapeCentre(shape, oldCentre);
  SetShapeSize(shape, size);
  SetShapeCentre(shape, centre);
  // Each push is as long as the growth in x: going from 0.5 to 0.8 moves the owner 0.3 per pass
  // towards the nearest free placement.
  const float grow = size.x - oldSize;
  const Vector3 p = owner->GetGlobalMatrix().m_Translation;
  int32_t result = 0;
  for (uint32_t i = 0; i < mu8_MaxRec && result == 0; ++i) {
    mu32_PassStart = mu32_ReportCount;
    uint32_t flags = 0;
    GatherContacts(false, 0, flags);
    if (mu32_ReportCount == mu32_PassStart || !(flags & kGatherStartOverlap)) {
      result = 1;
      break;
    }
    const Vector3 at = owner->GetGlobalMatrix().m_Translation;
    DynReport* r = NearestOverlap(mu32_PassStart, at);
    if (!r) {
      result = 1;
      break;
    }
    const Vector3 to = at + (r->m_Placement.m_Translation - at).Normalized() * grow;
    owner->SetGlobalPos(to, true, true);
    // The old translation follows the push, so the next pass doesn't treat the push itself as a
    // movement to sweep.
    Transform old = owner->GetOldMatrix();
    old.m_Translation = to;
    owner->SetOldMatrix(old);
    r->mu32_Consumed = 1;
  }
  // On failure the pushes are undone as well: current and old translation both return to p, along
  // with the former size and centre.
  if (result == 0) {
    owner->SetGlobalPos(p, true, true);
    Transform old = owner->GetOldMatrix();
    old.m_Translation = p;
    owner->SetOldMatrix(old);
    SetShapeSize(shape, {oldSize, oldSize, oldSize});
    if (hasCentre) SetShapeCentre(shape, oldCentre);
  }
  // Needed after success and failure alike, since the shape has been changed in either case.
  RefreshBounds();
  return result;
}

}  // namespace physics
