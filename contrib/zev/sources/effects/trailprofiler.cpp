/*
 * Simulates a trail as a ring of cross-sections and turns it into textured triangles. A model of
 * points and segments is built from presets or shapes, copied into simulation arrays, and stamped
 * into the ring by each emission through the generator frame. ProfilerUpdate sets up the frame,
 * moves the existing sections, emits a new one and then lays out the flags, in that order. The
 * ring flags tie the steps together: zero marks an empty slot and breaks the surface, non-zero
 * marks a live section. ProfilerCount and ProfilerBuild then only read that state, joining each
 * live slot to the live slot before it.
 */
#include "effects/trailprofiler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/base/vertexformat.h"
#include "kernel/math/tables.h"
#include "kernel/mem/allocatorinterface.h"

namespace zev {

namespace {

constexpr uint32_t kPrfGrey = 0x80808080u;

// Takes v as coordinates along the matrix's three rows, so it turns a local vector into the world
// without adding the translation.
mth::Vector3 PrfRows(const mth::Matrix44& m, const mth::Vector3& v) {
  return m.GetRow3(0) * v.x + m.GetRow3(1) * v.y + m.GetRow3(2) * v.z;
}

// The generator frame follows the visual.
void PrfFollow(mpt_Profiler& p, const mth::Matrix44& world) {
  p.t_vGT = world.GetTranslation();
  p.t_vGX = world.GetRow3(0);
  p.t_vGY = world.GetRow3(1);
  p.t_vGZ = world.GetRow3(2);
}

// With the identity frame, emission uses the point positions and speeds as they stand, which suits
// shapes already placed in the world.
void PrfUnitFrame(mpt_Profiler& p) {
  p.t_vGX = {1, 0, 0};
  p.t_vGY = {0, 1, 0};
  p.t_vGZ = {0, 0, 1};
  p.t_vGT = {};
}

// Leaves simReady alone: callers that do not install new arrays straight afterwards must clear it,
// or later code would index null pointers.
void PrfFreeStorage(mpt_Profiler& p) {
  TrailFree(p.simSegments);
  TrailFree(p.simPoints);
  TrailFree(p.ringFlags);
  TrailFree(p.sections);
  p.storagePoints = p.storageSegments = p.storageHistory = 0;
}

// The vertices a storage of these counts can need in either shading.
uint64_t PrfVerticesFor(uint64_t points, uint64_t segments, uint64_t history) {
  const uint64_t shared = points * history;
  // The flat count uses one slot fewer because ProfilerEmit empties the slot after the head. With
  // 10 points, 9 segments and a history of 10, shared needs 100 vertices and flat needs 9 * 9 * 2
  // = 162, so 162 is returned.
  const uint64_t flat = (history > 0 ? history - 1 : 0) * segments * 2;
  return std::max(shared, flat);
}

// New simulation arrays for the current counts, the old ones kept until the
// caller lets them go; false (nothing changed) when refused.
bool PrfMakeStorage(mpt_Profiler& p, bool keepContents) {
  const uint32_t points = p.simPointCount, segments = p.simSegmentCount, history = p.historyLength;
  if (points == 0 || segments == 0 || history == 0) return false;
  // Segments need a test of their own: with a history of 1 the flat count is 0 whatever the
  // segment count, and a huge segment count could wrap the 64-bit product.
  if (PrfVerticesFor(points, segments, history) > kProfilerMaxVertices || segments > kProfilerMaxVertices)
    return false;
  auto* newSegments = TrailAllocZeroed<ProfileSegment>(segments);
  auto* newPoints = TrailAllocZeroed<ProfilePoint>(points);
  auto* newFlags = TrailAllocZeroed<uint32_t>(history);
  auto* newSections = TrailAllocZeroed<ProfileParticle>(uint64_t{history} * points);
  // All four arrays must exist before the old ones are touched, so a refused allocation leaves the
  // running simulation as it was.
  if (!newSegments || !newPoints || !newFlags || !newSections) {
    TrailFree(newSegments);
    TrailFree(newPoints);
    TrailFree(newFlags);
    TrailFree(newSections);
    return false;
  }
  // Copies only what fits both sizes; entries beyond the old storage stay zero. The sections are
  // not carried over, because their row stride is the point count.
  if (keepContents) {
    if (p.simPoints) std::memcpy(newPoints, p.simPoints, sizeof(ProfilePoint) * std::min(points, p.storagePoints));
    if (p.simSegments)
      std::memcpy(newSegments, p.simSegments, sizeof(ProfileSegment) * std::min(segments, p.storageSegments));
  }
  PrfFreeStorage(p);
  p.simSegments = newSegments;
  p.simPoints = newPoints;
  p.ringFlags = newFlags;
  p.sections = newSections;
  p.storagePoints = points;
  p.storageSegments = segments;
  p.storageHistory = history;
  // The new flags are all zero, so nothing is emitted until ProfilerPushFlag marks slot 0.
  // replaceNext makes that first emission land in slot 0 itself rather than slot 1.
  p.simReady = 1;
  p.ringHead = 0;
  p.replaceNext = 1;
  return true;
}

// A simulation count changed by a parameter: arrays that no longer match
// are made again (keeping the profile); a count of 0 stops the simulation.
void PrfRefit(mpt_Profiler& p) {
  // The three counts arrive one parameter at a time, so the storage is made by whichever call
  // first leaves all of them non-zero.
  if (!p.simReady) {
    ProfilerCreateStorage(p);
    return;
  }
  if (p.simPointCount == p.storagePoints && p.simSegmentCount == p.storageSegments &&
      p.historyLength == p.storageHistory)
    return;
  // On failure the old arrays no longer match the counts, so they are dropped and the simulation
  // stops. A later valid count starts it again with zeroed points.
  if (!PrfMakeStorage(p, true)) {
    PrfFreeStorage(p);
    p.simReady = 0;
  }
}

// Model arrays of the new sizes, the first entries kept; new points reset.
bool PrfGrowModel(mpt_Profiler& p, uint32_t points, uint32_t segments) {
  auto* newPoints = TrailAllocZeroed<ProfilePoint>(points);
  auto* newSegments = TrailAllocZeroed<ProfileSegment>(segments);
  // A null array is a failure only when its size is not zero, since TrailAllocZeroed also returns
  // null for a count of 0.
  if ((points && !newPoints) || (segments && !newSegments)) {
    TrailFree(newPoints);
    TrailFree(newSegments);
    return false;
  }
  // The count can differ from the room, for example after ProfilerRelease, which zeroes the room
  // but not the count. Taking the smallest of the three keeps the copy inside both arrays.
  const uint32_t keptPoints = std::min({p.modelPointCount, p.modelPointRoom, points});
  const uint32_t keptSegments = std::min({p.modelSegmentCount, p.modelSegmentRoom, segments});
  if (keptPoints) std::memcpy(newPoints, p.modelPoints, sizeof(ProfilePoint) * keptPoints);
  if (keptSegments) std::memcpy(newSegments, p.modelSegments, sizeof(ProfileSegment) * keptSegments);
  TrailFree(p.modelPoints);
  TrailFree(p.modelSegments);
  p.modelPoints = newPoints;
  p.modelSegments = newSegments;
  p.modelPointCount = p.modelPointRoom = points;
  p.modelSegmentCount = p.modelSegmentRoom = segments;
  // Has to follow the new counts and room, because ProfilerResetPoints does nothing when the end
  // lies beyond either.
  ProfilerResetPoints(p, keptPoints, points);
  return true;
}

// Sets the model to a shape of n points and s segments, or adds them
// behind the existing ones; returns the first new point (and segment), or
// -1 when the arrays could not be made.
int64_t PrfShapeModel(mpt_Profiler& p, bool append, uint32_t n, uint32_t s, uint32_t* firstSegment) {
  // A pending reset must run first: ProfilerCreateModel sets the counts to 0 then, which would
  // otherwise wipe out the shape being added.
  if (p.resetModel) ProfilerCreateModel(p);
  const bool add = append && p.modelPointCount > 0;
  const uint32_t firstPoint = add ? p.modelPointCount : 0;
  *firstSegment = add ? p.modelSegmentCount : 0;
  // Replacing a shape still keeps the leading old points: going from 10 points to 4 leaves those 4
  // with their former speeds, colours and floor, and the caller rewrites only their positions.
  if (!PrfGrowModel(p, firstPoint + n, *firstSegment + s)) return -1;
  return firstPoint;
}

// A following trail keeps its points local, since the generator frame adds the visual's position
// at emission. Otherwise the position is baked into the points here.
mth::Vector3 PrfShapeOrigin(const mpt_Profiler& p, const mth::Matrix44& world) {
  return p.followTransform ? p.shapeOffset : p.shapeOffset + world.GetTranslation();
}

// Writes to the model only; the values reach the simulation with the next ProfilerCommitModel.
// Positions are left to the shape builders.
void PrfApplyTemplate(mpt_Profiler& p) {
  const ProfilePointTemplate& t = p.pointTemplate;
  for (uint32_t i = 0; i < std::min(p.modelPointCount, p.modelPointRoom); ++i) {
    ProfilePoint& pt = p.modelPoints[i];
    pt.t_vInitialSpeed = t.initialSpeed;
    pt.t_vRandomPos = t.randomPos;
    pt.t_vRandominitialSpeed = t.randomInitialSpeed;
    pt.t_vForce = t.force;
    pt.floor = t.floor;
    pt.colorA = t.colorA;
    pt.colorB = t.colorB;
  }
}

// One fixed preset: the shape to build plus the values PrfRunPreset copies into the point template
// and the profiler.
struct PresetRow {
  bool circle;
  uint32_t history;
  mth::Vector3 initialSpeed, randomPos, randomInitialSpeed, force;
  float floor;
  uint32_t color;
  float gravity, minStep;
  mth::Vector3 friction;
  uint32_t flat;
};

const PresetRow* PrfPresetRow(uint32_t kind) {
  static const PresetRow rows[] = {
      {false, 10, {}, {}, {}, {}, -1000.0f, kPrfGrey, -95.0f, 1.0f, {0.2f, 0.2f, 0.0f}, 0},
      {false, 8, {-20, 0, 0}, {0, 1, 0}, {5, 5, 5}, {-100, 10, 0}, 0.0f, kPrfGrey, -95.0f, 1.0f, {0.06f, 0, 0}, 0},
      {true, 20, {}, {0.37f, 0.5f, 0.32f}, {0.24f, 0.16f, 0.14f}, {0, 226, 20}, -1000.0f, kPrfGrey, -95.0f, 1.0f,
       {0.2f, 0.2f, 0.0f}, 1},
      {true, 8, {0, 10, 0}, {0.37f, 0.5f, 0.32f}, {1, 10, 2}, {0, 100, 20}, -1000.0f, 0xFF00E9FFu, 20.0f, 1.5f,
       {0.2f, 0.2f, 0.2f}, 1},
  };
  // Row order is not the kind number: kinds 3, 4 and 5 use rows 1, 2 and 3. Kind 2 has no row
  // because PrfDynamicStep drives it, and null tells callers there is nothing to run.
  switch (kind) {
    case 1: return &rows[0];
    case 3: return &rows[1];
    case 4: return &rows[2];
    case 5: return &rows[3];
    default: return nullptr;
  }
}

void PrfRunPreset(mpt_Profiler& p, const PresetRow& row, const mth::Matrix44& world) {
  p.presetPending = 0;
  ProfilePointTemplate& t = p.pointTemplate;
  t.initialSpeed = row.initialSpeed;
  t.randomPos = row.randomPos;
  t.randomInitialSpeed = row.randomInitialSpeed;
  t.force = row.force;
  t.floor = row.floor;
  t.colorA = t.colorB = Color32(row.color);
  p.gravity = row.gravity;
  p.minStep = row.minStep;
  p.t_vFrictionXYZ = row.friction;
  p.flatShading = row.flat;
  p.modelHistoryLength = row.history;
  p.shapePoints = 10;
  if (row.circle) {
    p.shapeRadius = 1.0f;
    p.shapeAxis = 1;
    p.followTransform = 1;
    // The circle is built around the local origin plus shapeOffset because followTransform was
    // just set; ProfilerUpdate then refreshes the frame from the visual on each call.
    ProfilerCircle(p, false, world);
  } else {
    ProfilerLine(p, false, world);
  }
  PrfUnitFrame(p);
  PrfApplyTemplate(p);
  p.templateApplied = 1;
  // The shape builder has already committed, but before the template was written into the model
  // points, so a second commit is needed to carry those values over.
  ProfilerCommitModel(p);
}

// As radians these are about 0.154 and -0.839, not the cosines of 30 and 10 degrees. The
// thresholds in PrfDynamicStep depend on these values.
const float kPrfCos30 = std::cos(30.0f);  // radians, as the wake has always used them
const float kPrfCos10 = std::cos(10.0f);

void PrfDynamicSetup(mpt_Profiler& p, DynamicProfile& d) {
  // Cleared before anything can fail, so a refused allocation is not retried until
  // ProfilerSetPreset is called again.
  p.presetPending = 0;
  // Runs a pending reset now; left for the call below, it would zero the counts set in between.
  if (p.resetModel) ProfilerCreateModel(p);
  p.modelPointCount = 6;
  p.modelSegmentCount = 5;
  p.modelHistoryLength = 30;
  if (!ProfilerCreateModel(p)) return;
  // Five segments chain points 0 to 5 across the wake, with v falling from 1 to 0.5 and rising
  // back to 1, so both halves show the same texture mirrored.
  static const float v[5][2] = {{1.0f, 0.75f}, {0.75f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.75f}, {0.75f, 1.0f}};
  for (uint32_t s = 0; s < 5; ++s) p.modelSegments[s] = {s, s + 1, v[s][0], v[s][1]};
  p.templateApplied = 1;
  // Restart sizes the simulation to the model and empties the ring; the commit must follow, as it
  // copies the points and marks the head slot live.
  ProfilerRestartModel(p);
  ProfilerCommitModel(p);
  p.minStep = 2.0f;
  p.vPeriod = 8;
  p.t_vFrictionXYZ = {0.2f, 0.2f, 0.0f};
  // Overwrites values placed in the dynamic record between ProfilerSetPreset and the first update;
  // useVisualAxes, floorHeight and floorOffset are not touched.
  d.surfaceNormal = {0, 1, 0};
  d.secondVector = {1, 0, 0};
  d.surfaceHeight = 0.0f;
  d.sideSpeedLeft = d.sideSpeedRight = 20.0f;
  d.upSpeedLeft = d.upSpeedRight = 12.0f;
  d.speed = 1.0f;
  d.randomShare = 0.15f;
  d.outerWidth = 1.5f;
  d.middleWidth = 0.85f;
  d.innerWidth = 0.5f;
  p.flatShading = 0;
  d.firstFrame = 1;
}

void PrfDynamicStep(mpt_Profiler& p, float dt, const mth::Matrix44& world) {
  DynamicProfile& d = *p.dynamicProfile;
  if (p.presetPending) PrfDynamicSetup(p, d);
  // Spacing and strength scale with speed: at 60, minStep is 1, F is 0.5 and Y0 is 2. F reaches
  // its limit of 1 at about 120.
  p.minStep = std::clamp(d.speed / 60.0f, 0.1f, 2.0f);
  const float F = std::min(d.speed * 0.008333334f, 1.0f);
  const float Y0 = 2.0f * F + 1.0f;
  mth::Vector3 X(0, -1, 0), Y(1, 0, 0), Z(0, 0, 1);
  float c = 1.0f;
  if (d.useVisualAxes) {
    X = world.GetRow3(0);
    Y = world.GetRow3(1);
    Z = d.surfaceNormal;
  } else {
    // Gravity weakens as the surface tilts: a normal z of 1 gives 1, 0.5 gives about 0.41, and
    // below about 0.41 the factor stays at 0.3.
    c = std::max((d.surfaceNormal.z - kPrfCos30) / (1.0f - kPrfCos30), 0.3f);
  }
  p.gravity = c * -95.5f;
  const mth::Vector3 T = world.GetTranslation();
  float G = std::clamp(4.0f * F, 0.1f, 1.0f);
  const float H = std::max(F, 0.4f);
  // Distance of the visual from the surface, halved on the first step. firstFrame is cleared
  // before the test, so the halving lasts one step even when that step returns early.
  const float g = std::fabs(d.surfaceHeight - (T.z - 2.0f * dt)) / (d.firstFrame ? 2.0f : 1.0f);
  d.firstFrame = 0;
  // At a distance of 1 or more only a zero flag is pushed; the simulation points and the frame
  // keep their last values.
  if (g >= 1.0f) {
    ProfilerPushFlag(p, 0);
    return;
  }
  // Fades slowly near the surface and quickly towards the limit: a distance of 0.5 gives 0.9375,
  // and 0.9 gives about 0.34.
  const float k = 1.0f - g * g * g * g;
  G *= k;
  const float h = d.secondVector.z < 0.0f ? (1.0f - g) * H : H;
  const float A11 = d.upSpeedLeft * h;
  const float m = (1.0f - (1.0f - g) / 2.0f) * H;
  const float A10 = d.sideSpeedRight * m;
  const float A9 = d.sideSpeedLeft * m;
  const float s = world.GetRow3(0).Dot(Y);
  float P1, P2, P3, P4;
  // The two branches mirror each other, strengthening one side and weakening the other. At s = -1
  // the right side speed is multiplied by 9 and the left by 0.5; at s = 1 it is the other way
  // round, apart from the added or subtracted third.
  if (s <= 0.0f) {
    P1 = (s / 2.0f + 1.0f) * A11;
    P2 = (s / 2.0f + 1.0f) * A9;
    P3 = (1.0f - 8.0f * s) * A10 + 1.0f / 3.0f;
    P4 = (1.0f - 2.0f * s) * d.upSpeedRight * h + 1.0f / 3.0f;
  } else {
    P2 = (8.0f * s + 1.0f) * A9 - 1.0f / 3.0f;
    P1 = (2.0f * s + 1.0f) * A11 - 1.0f / 3.0f;
    P3 = (1.0f - s / 2.0f) * A10;
    P4 = (1.0f - s / 2.0f) * d.upSpeedRight * h;
  }
  // Since kPrfCos10 is about -0.839, only a normal pointing almost straight down ends the strip
  // here.
  if (d.surfaceNormal.z < kPrfCos10) {
    ProfilerPushFlag(p, 0);
    return;
  }
  const Color32 base = Color32::Lerp(p.dynamicColor, Color32(kPrfGrey), 0.75f);
  const Color32 left = Color32::Lerp(Color32(0), base, (s / 4.0f + 1.0f) * G);
  // Spells out the same product that G already holds, so the sides differ only in the sign of s:
  // at s = 1 the weights are 1.25 G on the left and 0.75 G on the right.
  const Color32 right = Color32::Lerp(Color32(0), base, (1.0f - s / 4.0f) * std::clamp(4.0f * F, 0.1f, 1.0f) * k);
  const float sa = std::fabs(s), q = 1.0f - g * g;
  const float W1 = (4.0f * sa + 1.0f) * d.outerWidth * q;
  const float W2 = (2.0f * sa + 1.0f) * d.middleWidth * q;
  const float W3 = (sa + 1.0f) * d.innerWidth * q;
  // At most one of the two is above zero, so only one side of the profile is raised.
  const float dL = std::max(0.0f, X.Dot(d.surfaceNormal)), dR = std::max(0.0f, -X.Dot(d.surfaceNormal));
  // Splits each speed into a fixed part and a part that ProfilerEmit multiplies by a random draw.
  // With randomShare at 0.15, 85 percent is fixed.
  const float ka = 1.0f - d.randomShare, kb = d.randomShare;
  const float floor = d.floorHeight + d.floorOffset;
  const float VL = dL * P2 + P1, VR = dR * P3 + P4;
  const float sp = d.speed;
  struct Row {
    uint32_t point;
    mth::Vector3 pos, speed, randomSpeed;
    Color32 color;
  };
  // Pairs run from the outer edge inwards, so the point numbers are 0 and 5, 1 and 4, 2 and 3; by
  // number the points run from -W1 to W1, as the segment chain expects.
  const Row rows[6] = {
      {0, {-W1, Y0, dL * W1}, {-1.5f * P2 * 2 * ka, 2 * ka * sp, 2 * ka * VL}, {-1.5f * P2 * 2 * kb, 2 * kb * sp, 2 * kb * VL}, left},
      {5, {W1, Y0, dR * W1}, {1.5f * P3 * 2 * ka, 2 * ka * sp, 2 * ka * VR}, {1.5f * P3 * 2 * kb, 2 * kb * sp, 2 * kb * VR}, right},
      {1, {-W2, Y0, dL * W2}, {-P2 * ka, ka * sp, 1.5f * VL * ka}, {-P2 * kb, kb * sp, 1.5f * VL * kb}, left},
      {4, {W2, Y0, dR * W2}, {P3 * ka, ka * sp, 1.5f * VR * ka}, {P3 * kb, kb * sp, 1.5f * VR * kb}, right},
      {2, {-W3, Y0, dL * W3}, {2 * ka, ka * sp, 0}, {2 * kb, kb * sp, 0}, left},
      {3, {W3, Y0, dR * W3}, {-2 * ka, ka * sp, 0}, {-2 * kb, kb * sp, 0}, right},
  };
  // The counts can be changed through ProfilerSetWord after setup, so the six points are checked
  // for on each step. The values go straight to the simulation, bypassing the model.
  if (p.simReady && p.storagePoints >= 6) {
    for (const Row& r : rows) {
      // Moves the shared selection too: after the loop point 3 is selected, and point setters act
      // on it until another is chosen.
      p.selectedPoint = r.point;
      ProfilePoint& pt = p.simPoints[r.point];
      pt.t_vPos = r.pos;
      pt.t_vInitialSpeed = r.speed;
      pt.t_vRandominitialSpeed = r.randomSpeed;
      pt.colorA = r.color;
      pt.floor = floor;
      if (r.point == 2 || r.point == 3) pt.t_vRandomPos = {};
    }
  }
  p.t_vGX = X;
  p.t_vGY = Y;
  p.t_vGZ = Z;
  ProfilerPushFlag(p, 1);
  // Shifts the origin along Z towards the floor height. With Z straight up, T.z = 5 and floor = 1,
  // the shift is 4 and the origin lands at height 1.
  p.t_vGT = T - Z * ((T.z - floor) * Z.z);
}

uint32_t PrfPrevSlot(const mpt_Profiler& p, uint32_t k) { return k == 0 ? p.storageHistory - 1 : k - 1; }

// Segment ends are stored unchecked by ProfilerSetWord and the point count can shrink below them,
// so they are tested at each use.
bool PrfSegmentValid(const mpt_Profiler& p, const ProfileSegment& s) {
  return s.i0 < p.simPointCount && s.i1 < p.simPointCount;
}

// The ring as the surface reads it: the sections of the live slots in
// storage order (vertex bases follow from this walk, so a flag written
// after the last layout cannot move an index outside the vertices).
struct PrfWalk {
  uint32_t live = 0, joins = 0, segments = 0;
};

PrfWalk PrfWalkRing(const mpt_Profiler& p) {
  PrfWalk w;
  // Counts that do not fit the storage yield an empty walk, so nothing is drawn from rows that do
  // not exist.
  if (!p.simReady || !p.ringFlags || p.simPointCount > p.storagePoints || p.simSegmentCount > p.storageSegments)
    return w;
  const uint32_t h = p.storageHistory;
  // Starts from the last slot because the ring wraps: flags 1 1 0 1 give three live slots and two
  // joins, slot 0 to slot 3 and slot 1 to slot 0.
  bool previousLive = p.ringFlags[h - 1] != 0;
  for (uint32_t k = 0; k < h; ++k) {
    const bool live = p.ringFlags[k] != 0;
    if (live) {
      ++w.live;
      if (previousLive) ++w.joins;
    }
    previousLive = live;
  }
  for (uint32_t s = 0; s < p.simSegmentCount; ++s) w.segments += PrfSegmentValid(p, p.simSegments[s]) ? 1 : 0;
  return w;
}

}  // namespace

// The array pointers must be null or owned on entry, because the closing ProfilerCreateModel frees
// them before making new ones.
void ProfilerDefaults(mpt_Profiler& p) {
  p.shapeSpacing = 1.0f;
  p.shapeRadius = 1.0f;
  p.shapePoints = 2;
  p.shapeAxis = 0;
  p.gravity = -95.0f;
  p.minStep = 1.0f;
  p.vPeriod = 4;
  p.t_vNormal = {0, 0, 1};
  p.t_vTangent = {0, 1, 0, 0};
  PrfUnitFrame(p);
  p.modelHistoryLength = 10;
  p.pointTemplate.floor = -1000.0f;
  p.pointTemplate.colorA = p.pointTemplate.colorB = Color32(kPrfGrey);
  p.resetModel = 1;
  ProfilerCreateModel(p);
}

void ProfilerRelease(mpt_Profiler& p) {
  PrfFreeStorage(p);
  TrailFree(p.modelPoints);
  TrailFree(p.modelSegments);
  TrailFree(p.dynamicProfile);
  p.modelPointRoom = p.modelSegmentRoom = 0;
  p.simReady = 0;
  // The model counts are left standing; with the room at 0 nothing is read through them, and the
  // pending reset clears them when a model is next created.
  p.resetModel = 1;
}

// Expects p to be a byte copy of source, so the pointers are dropped rather than freed: they still
// belong to source. The ring is not copied, so the duplicate starts without a trail.
void ProfilerDuplicate(mpt_Profiler& p, const mpt_Profiler& source) {
  p.modelPoints = nullptr;
  p.modelSegments = nullptr;
  p.modelPointRoom = p.modelSegmentRoom = 0;
  p.simPoints = nullptr;
  p.simSegments = nullptr;
  p.ringFlags = nullptr;
  p.sections = nullptr;
  p.storagePoints = p.storageSegments = p.storageHistory = 0;
  p.dynamicProfile = nullptr;
  if (source.dynamicProfile) {
    p.dynamicProfile = TrailAllocZeroed<DynamicProfile>(1);
    if (p.dynamicProfile) *p.dynamicProfile = *source.dynamicProfile;
  }
  const uint32_t points = std::min(source.modelPointCount, source.modelPointRoom);
  const uint32_t segments = std::min(source.modelSegmentCount, source.modelSegmentRoom);
  // Zero counts keep PrfGrowModel from copying out of the null arrays; the source's entries are
  // copied afterwards.
  p.modelPointCount = p.modelSegmentCount = 0;
  if (PrfGrowModel(p, points, segments)) {
    if (points) std::memcpy(p.modelPoints, source.modelPoints, sizeof(ProfilePoint) * points);
    if (segments) std::memcpy(p.modelSegments, source.modelSegments, sizeof(ProfileSegment) * segments);
  }
  p.simReady = 0;
  if (ProfilerCreateStorage(p)) {
    const uint32_t simPoints = std::min(p.simPointCount, source.storagePoints);
    const uint32_t simSegments = std::min(p.simSegmentCount, source.storageSegments);
    if (source.simPoints && simPoints) std::memcpy(p.simPoints, source.simPoints, sizeof(ProfilePoint) * simPoints);
    if (source.simSegments && simSegments)
      std::memcpy(p.simSegments, source.simSegments, sizeof(ProfileSegment) * simSegments);
  }
  // Lays the model over the first simulation entries just copied and marks the head slot live;
  // points beyond the model keep the source's simulation values.
  ProfilerCommitModel(p);
}

// Discards the current model contents and allocates zeroed arrays for the present counts. Returns
// false with both counts at 0 when memory is refused.
bool ProfilerCreateModel(mpt_Profiler& p) {
  TrailFree(p.modelPoints);
  TrailFree(p.modelSegments);
  p.modelPointRoom = p.modelSegmentRoom = 0;
  bool made = true;
  if (p.modelPointCount) p.modelPoints = TrailAllocZeroed<ProfilePoint>(p.modelPointCount);
  if (p.modelSegmentCount) p.modelSegments = TrailAllocZeroed<ProfileSegment>(p.modelSegmentCount);
  if ((p.modelPointCount && !p.modelPoints) || (p.modelSegmentCount && !p.modelSegments)) {
    TrailFree(p.modelPoints);
    TrailFree(p.modelSegments);
    p.modelPointCount = p.modelSegmentCount = 0;
    made = false;
  }
  p.modelPointRoom = p.modelPointCount;
  p.modelSegmentRoom = p.modelSegmentCount;
  ProfilerResetPoints(p, 0, p.modelPointCount);
  // A reset leaves the arrays allocated but sets the counts to 0, so the model is empty whatever
  // sizes were asked for.
  if (p.resetModel) {
    p.modelPointCount = p.modelSegmentCount = 0;
    p.modelHistoryLength = 10;
    p.pointTemplate = {};
    p.pointTemplate.floor = -1000.0f;
    p.pointTemplate.colorA = p.pointTemplate.colorB = Color32(kPrfGrey);
    p.templateApplied = 1;
    p.resetModel = 0;
  }
  return made;
}

// Resets speeds, random ranges, floor and colours, but leaves position and force alone. A range
// reaching past the arrays is refused whole, not shortened.
void ProfilerResetPoints(mpt_Profiler& p, uint32_t first, uint32_t end) {
  if (end > p.modelPointCount || end > p.modelPointRoom) return;
  for (uint32_t i = first; i < end; ++i) {
    ProfilePoint& pt = p.modelPoints[i];
    pt.t_vInitialSpeed = pt.t_vRandomPos = pt.t_vRandominitialSpeed = {};
    pt.floor = -1000.0f;
    pt.colorA = pt.colorB = Color32(kPrfGrey);
  }
}

// Returns 1 only when storage was made by this call; an already running simulation gives 0, so
// callers that want it rebuilt clear simReady first.
uint32_t ProfilerCreateStorage(mpt_Profiler& p) {
  if (p.simReady) return 0;
  return PrfMakeStorage(p, false) ? 1 : 0;
}

void ProfilerPushFlag(mpt_Profiler& p, uint32_t flag) {
  if (!p.simReady) return;
  // Resuming in an empty slot: the next section is written into it, not
  // behind the stale row it holds.
  if (flag != 0 && p.ringFlags[p.ringHead] == 0) p.replaceNext = 1;
  // A zero drops the section at the head and moves on, leaving a gap the surface does not bridge.
  // With the head at 3, pushing 0 empties slot 3 and moves to 4; a following 1 starts a new strip
  // in slot 4.
  p.ringFlags[p.ringHead] = flag;
  if (flag == 0) p.ringHead = (p.ringHead + 1) % p.storageHistory;
}

void ProfilerCommitModel(mpt_Profiler& p) {
  if (!p.simReady) return;
  const uint32_t points = std::min(p.modelPointCount, p.modelPointRoom);
  const uint32_t segments = std::min(p.modelSegmentCount, p.modelSegmentRoom);
  if (points > p.storagePoints || segments > p.storageSegments) {
    // The simulation grows to hold the whole model.
    p.simPointCount = std::max(p.simPointCount, points);
    // Neither count shrinks: a simulation of 10 points and 3 segments taking a model of 4 points
    // and 9 segments becomes 10 and 9. The rebuild also empties the ring.
    p.simSegmentCount = std::max(p.simSegmentCount, segments);
    if (!PrfMakeStorage(p, false)) {
      PrfFreeStorage(p);
      p.simReady = 0;
      return;
    }
  }
  // Must come after the resize, which clears the flags. templateApplied serves as the flag, so a
  // non-zero value starts emission.
  ProfilerPushFlag(p, p.templateApplied);
  if (points) std::memcpy(p.simPoints, p.modelPoints, sizeof(ProfilePoint) * points);
  if (segments) std::memcpy(p.simSegments, p.modelSegments, sizeof(ProfileSegment) * segments);
}

// Drops the visible trail and leaves the new simulation points zeroed, so callers follow it with
// ProfilerCommitModel.
void ProfilerRestartModel(mpt_Profiler& p) {
  p.simReady = 0;
  p.simPointCount = p.modelPointCount;
  p.simSegmentCount = p.modelSegmentCount;
  p.historyLength = p.modelHistoryLength;
  ProfilerCreateStorage(p);
}

// Table presets run at once and clear presetPending. Kind 2 only gets its zeroed record here; its
// setup waits for the next ProfilerUpdate, which sees the flag still set.
void ProfilerSetPreset(mpt_Profiler& p, uint32_t kind, const mth::Matrix44& world) {
  TrailFree(p.dynamicProfile);
  p.presetPending = 1;
  p.presetKind = kind;
  if (const PresetRow* row = PrfPresetRow(kind)) PrfRunPreset(p, *row, world);
  if (kind == 2) p.dynamicProfile = TrailAllocZeroed<DynamicProfile>(1);
}

void ProfilerLine(mpt_Profiler& p, bool append, const mth::Matrix44& world) {
  const uint32_t n = std::max(2u, p.shapePoints);
  uint32_t firstSegment = 0;
  const int64_t first = PrfShapeModel(p, append, n, n - 1, &firstSegment);
  if (first < 0) return;
  mth::Vector3 d(1, 0, 0);
  if (p.shapeAxis == 1) d = {0, 1, 0};
  if (p.shapeAxis == 2) d = {0, 0, 1};
  // Axes 3 to 5 take the visual's own rows 0 to 2 as the direction, read once now, so later turns
  // do not change the points.
  if (p.shapeAxis >= 3 && p.shapeAxis <= 5) d = world.GetRow3(static_cast<int>(p.shapeAxis - 3));
  mth::Vector3 origin = PrfShapeOrigin(p, world);
  // Moves back by half the length: 5 points at spacing 2 start at -4 and end at 4, with v running
  // 0, 0.25, 0.5, 0.75, 1.
  if (p.shapeCentred) origin -= d * (static_cast<float>(n - 1) * p.shapeSpacing / 2.0f);
  const auto base = static_cast<uint32_t>(first);
  for (uint32_t i = 0; i < n; ++i) p.modelPoints[base + i].t_vPos = origin + d * (static_cast<float>(i) * p.shapeSpacing);
  const float last = static_cast<float>(n - 1);
  for (uint32_t i = 0; i + 1 < n; ++i)
    p.modelSegments[firstSegment + i] = {base + i, base + i + 1, static_cast<float>(i) / last,
                                         static_cast<float>(i + 1) / last};
  if (p.shapeAxis == 0) {
    p.t_vNormal = {0, 1, 0};
    p.t_vTangent = {0, 0, -1, 0};
  } else if (p.shapeAxis == 1 || p.shapeAxis == 2 || p.shapeAxis == 4 || p.shapeAxis == 5) {
    p.t_vNormal = {1, 0, 0};
    p.t_vTangent = {0, 0, -1, 0};
  }
  ProfilerRestartModel(p);
  ProfilerCommitModel(p);
}

void ProfilerCircle(mpt_Profiler& p, bool append, const mth::Matrix44& world) {
  const uint32_t n = std::max(4u, p.shapePoints);
  uint32_t firstSegment = 0;
  const int64_t first = PrfShapeModel(p, append, n, n, &firstSegment);
  if (first < 0) return;
  const auto base = static_cast<uint32_t>(first);
  const mth::Vector3 origin = PrfShapeOrigin(p, world);
  const float r = p.shapeRadius;
  for (uint32_t i = 0; i < n; ++i) {
    const float a = 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(n);
    const float sa = r * std::sin(a), ca = r * std::cos(a);
    mth::Vector3 offset(0, sa, ca);
    if (p.shapeAxis == 1 || p.shapeAxis == 4) offset = {sa, 0, ca};
    if (p.shapeAxis == 2 || p.shapeAxis == 5) offset = {ca, sa, 0};
    if (p.shapeAxis >= 3 && p.shapeAxis <= 5) offset = PrfRows(world, offset);
    p.modelPoints[base + i].t_vPos = origin + offset;
  }
  // The last segment returns to the first point to close the ring, yet ends at v = 1. Flat shading
  // can show that because each segment has its own two vertices; with 4 points the last one runs
  // from 0.75 to 1.
  for (uint32_t i = 0; i < n; ++i)
    p.modelSegments[firstSegment + i] = {base + i, i + 1 < n ? base + i + 1 : base,
                                         static_cast<float>(i) / static_cast<float>(n),
                                         static_cast<float>(i + 1) / static_cast<float>(n)};
  ProfilerRestartModel(p);
  ProfilerCommitModel(p);
}

void ProfilerUpdate(mpt_Profiler& p, float dt, const mth::Matrix44& world) {
  if (const PresetRow* row = PrfPresetRow(p.presetKind)) {
    if (p.presetPending) PrfRunPreset(p, *row, world);
    if (p.followTransform) PrfFollow(p, world);
  } else if (p.presetKind == 2 && p.dynamicProfile) {
    PrfDynamicStep(p, dt, world);
  }
  if (!p.simReady) return;
  ProfilerIntegrate(p, dt, world);
  // Emission follows integration so a fresh section is not moved in the update that creates it,
  // and layout comes last because emission changes the flags.
  ProfilerEmit(p);
  ProfilerLayout(p);
}

void ProfilerIntegrate(mpt_Profiler& p, float dt, const mth::Matrix44& world) {
  if (!p.simReady || p.simPointCount > p.storagePoints) return;
  mth::Vector3 f;
  // Makes the damping independent of the frame rate: friction 0.2 keeps 0.8 of the speed over a
  // 60th of a second and 0.64 over a 30th.
  for (int a = 0; a < 3; ++a) f[a] = std::pow(1.0f - p.t_vFrictionXYZ[a], dt * 59.999996f);
  const uint32_t n = p.storagePoints;
  for (uint32_t k = 0; k < p.storageHistory; ++k) {
    if (!p.ringFlags[k]) continue;
    ProfileParticle* row = p.sections + static_cast<size_t>(k) * n;
    for (uint32_t j = 0; j < p.simPointCount; ++j) {
      ProfileParticle& q = row[j];
      mth::Vector3 force = p.simPoints[j].t_vForce;
      if (p.followTransform) force = PrfRows(world, force);
      // Speed is updated before position, so this step's gravity and force already act on this
      // step's movement.
      q.velocity.z += p.gravity * dt;
      q.velocity += force * dt;
      q.position += q.velocity * dt;
      q.position.z = std::max(q.position.z, q.floor);
      q.velocity = {q.velocity.x * f.x, q.velocity.y * f.y, q.velocity.z * f.z};
      // Takes 2 off the top byte per call, regardless of dt. The mask requires at least 4, so the
      // subtraction cannot wrap: 0x80 goes down to 2 in 63 calls and stays there.
      if (q.color.mu32_Value & 0xFC000000u) q.color.mu32_Value -= 0x02000000u;
    }
  }
}

void ProfilerEmit(mpt_Profiler& p) {
  if (!p.simReady || p.simPointCount > p.storagePoints || p.simPointCount == 0) return;
  const uint32_t h = p.storageHistory, n = p.storagePoints, count = p.simPointCount;
  if (p.ringFlags[p.ringHead] == 0) return;
  const uint32_t next = (p.ringHead + 1) % h;
  p.ringFlags[next] = p.ringFlags[p.ringHead];
  p.ringHead = next;
  // Stepping back rewrites the current slot instead of using a new one. With the head at 4, next
  // is 5 and the head returns to 4; the flag copied to 5 is cleared again below.
  if (p.replaceNext) p.ringHead = PrfPrevSlot(p, p.ringHead);
  ProfileParticle* row = p.sections + static_cast<size_t>(p.ringHead) * n;
  for (uint32_t j = 0; j < count; ++j) {
    const ProfilePoint& pt = p.simPoints[j];
    float R[6];
    for (float& r : R) r = mth::RandomFraction();
    ProfileParticle& q = row[j];
    const mth::Vector3& pos = pt.t_vPos;
    const mth::Vector3& rpos = pt.t_vRandomPos;
    const mth::Vector3& iv = pt.t_vInitialSpeed;
    const mth::Vector3& riv = pt.t_vRandominitialSpeed;
    q.position = p.t_vGT + p.t_vGX * (pos.x + rpos.x * R[0]) + p.t_vGY * (pos.y + rpos.y * R[1]) +
                 p.t_vGZ * (pos.z + rpos.z * R[2]);
    q.velocity = p.t_vGX * (iv.x + riv.x * R[3]) + p.t_vGY * (iv.y + riv.y * R[4]) + p.t_vGZ * (iv.z + riv.z * R[5]);
    // With computeNormals set, the slot keeps the normals it already held, and the loop at the end
    // blends the new ones into them.
    if (!p.computeNormals) {
      q.normal = p.t_vNormal;
      q.tangent = p.t_vTangent;
    }
    // Rounds the top byte down to a multiple of 32, for example 0x9F to 0x80, matching the fade
    // step of 0x20 used below.
    q.color = Color32(pt.colorA.mu32_Value & ~0x1F000000u);
    q.floor = pt.floor;
  }
  p.replaceNext = 0;
  if (p.ringHead != 0 && p.ringFlags[p.ringHead - 1]) {
    const ProfileParticle* before = p.sections + static_cast<size_t>(p.ringHead - 1) * n;
    const mth::Vector3 ends = row[0].position + row[count - 1].position;
    const mth::Vector3 endsBefore = before[0].position + before[count - 1].position;
    // Half the difference of the summed end points is the distance between the two sections' end
    // midpoints: moving both ends by 1 changes the sum by 2 and gives 1.
    const float D = (ends - endsBefore).Length() / 2.0f;
    if (p.minStep <= D) {
      // The older sections fade by one step.
      for (uint32_t i = 1; i <= 9; ++i) {
        // Slots after the head are the next to be overwritten. With a history of 20 these are the
        // nine oldest places; with 10 they are all the others.
        ProfileParticle* older = p.sections + static_cast<size_t>((p.ringHead + i) % h) * n;
        for (uint32_t j = 0; j < count; ++j)
          if (older[j].color.mu32_Value & 0xE0000000u) older[j].color.mu32_Value -= 0x20000000u;
      }
    } else {
      // Too little movement: the next emission overwrites this section, so it keeps sliding along
      // until it is minStep away from the one before.
      p.replaceNext = 1;
    }
  }
  // Keeps one empty slot between the newest and the oldest section; without it the surface would
  // join the two ends of the trail.
  p.ringFlags[(p.ringHead + 1) % h] = 0;
  if (!p.computeNormals || p.simSegmentCount > p.storageSegments) return;
  for (uint32_t k = 0; k < h; ++k) {
    if (!p.ringFlags[k]) continue;
    const bool useNext = k != h - 1 && p.ringFlags[k + 1];
    // Prefers the newer neighbour; the newest section has none and uses the older one. The
    // subtraction is swapped between the cases so the direction runs from newer to older in both,
    // which keeps the normal's sign.
    const uint32_t other = useNext ? k + 1 : PrfPrevSlot(p, k);
    ProfileParticle* cur = p.sections + static_cast<size_t>(k) * n;
    const ProfileParticle* nb = p.sections + static_cast<size_t>(other) * n;
    for (uint32_t s = 0; s < p.simSegmentCount; ++s) {
      const ProfileSegment& seg = p.simSegments[s];
      if (!PrfSegmentValid(p, seg)) continue;
      const mth::Vector3 A0 = (useNext ? cur[seg.i0].position - nb[seg.i0].position
                                       : nb[seg.i0].position - cur[seg.i0].position).Normalized();
      const mth::Vector3 A1 = (useNext ? cur[seg.i1].position - nb[seg.i1].position
                                       : nb[seg.i1].position - cur[seg.i1].position).Normalized();
      const mth::Vector3 S = (cur[seg.i1].position - cur[seg.i0].position).Normalized();
      // Averages with the normal already there, so a point shared by two segments blends both, and
      // changes settle over several emissions.
      cur[seg.i0].normal = ((cur[seg.i0].normal + S.Cross(A0)) * 0.5f).Normalized();
      cur[seg.i1].normal = ((cur[seg.i1].normal + S.Cross(A1)) * 0.5f).Normalized();
    }
  }
}

void ProfilerLayout(mpt_Profiler& p) {
  if (!p.simReady) return;
  const PrfWalk w = PrfWalkRing(p);
  uint32_t base = 0;
  for (uint32_t k = 0; k < p.storageHistory; ++k) {
    if (!p.ringFlags[k]) continue;
    // The value is odd and so never 0, which keeps a slot with vertex base 0 live. With 10 points
    // the live slots get 1, 21, 41.
    p.ringFlags[k] = 2 * base + 1;
    base += p.simPointCount;
  }
  p.triangleTotal = w.joins * w.segments * 2;
  p.vertexTotal = w.live * p.simPointCount;
}

// Moves only the writing position; flags and sections stay, so existing sections are still drawn
// until they are overwritten or dropped.
void ProfilerResetRing(mpt_Profiler& p) {
  p.ringHead = 0;
  p.replaceNext = 1;
}

void ProfilerSetFloat(mpt_Profiler& p, uint32_t id, float value) {
  // The selection is stored unchecked, so it is tested here and a write through a bad one is
  // ignored. Writes reach the simulation only; a later commit replaces those the model also holds.
  const bool segment = p.simReady && p.selectedSegment < std::min(p.simSegmentCount, p.storageSegments);
  const bool point = p.simReady && p.selectedPoint < std::min(p.simPointCount, p.storagePoints);
  switch (id) {
    case 100: p.gravity = value; break;
    case 101: if (segment) p.simSegments[p.selectedSegment].vStart = value; break;
    case 102: if (segment) p.simSegments[p.selectedSegment].vEnd = value; break;
    case 103: if (point) p.simPoints[p.selectedPoint].floor = value; break;
    case 104: p.minStep = value; break;
    default: break;
  }
}

void ProfilerSetWord(mpt_Profiler& p, uint32_t id, int32_t value) {
  const auto u = static_cast<uint32_t>(value);
  const bool segment = p.simReady && p.selectedSegment < std::min(p.simSegmentCount, p.storageSegments);
  const bool point = p.simReady && p.selectedPoint < std::min(p.simPointCount, p.storagePoints);
  switch (id) {
    // A negative value becomes a huge count, which PrfMakeStorage refuses, so the simulation
    // stops.
    case 100: p.simPointCount = u; PrfRefit(p); break;
    case 101: p.simSegmentCount = u; PrfRefit(p); break;
    case 102: p.historyLength = u; PrfRefit(p); break;
    case 103: ProfilerPushFlag(p, u); break;
    case 104: p.selectedPoint = u; break;
    case 105: p.selectedSegment = u; break;
    case 106: if (segment) p.simSegments[p.selectedSegment].i0 = u; break;
    case 107: if (segment) p.simSegments[p.selectedSegment].i1 = u; break;
    case 109: if (point) p.simPoints[p.selectedPoint].colorA = Color32(u); break;
    case 110: if (point) p.simPoints[p.selectedPoint].colorB = Color32(u); break;
    case 111: p.vPeriod = static_cast<uint16_t>(u); break;
    case 112: p.reserved16 = static_cast<uint16_t>(u); break;
    default: break;
  }
}

void ProfilerSetVector(mpt_Profiler& p, uint32_t id, const mth::Vector3& v) {
  const bool point = p.simReady && p.selectedPoint < std::min(p.simPointCount, p.storagePoints);
  ProfilePoint* pt = point ? &p.simPoints[p.selectedPoint] : nullptr;
  switch (id) {
    case 100: if (pt) pt->t_vPos = v; break;
    case 101: if (pt) pt->t_vInitialSpeed = v; break;
    case 102: p.t_vFrictionXYZ = v; break;
    case 103: p.t_vGX = v; break;
    // Keeps the low 16 bits, so 65536 becomes 0, which ProfilerBuild treats as a period of 1.
    case 104: p.t_vGY = v; break;
    case 105: p.t_vGZ = v; break;
    case 106: p.t_vGT = v; break;
    case 107: if (pt) pt->t_vRandomPos = v; break;
    case 108: if (pt) pt->t_vRandominitialSpeed = v; break;
    default: break;
  }
}

ProfilerBuildCounts ProfilerCount(const mpt_Profiler& p) {
  ProfilerBuildCounts c;
  const PrfWalk w = PrfWalkRing(p);
  if (w.live == 0) return c;
  // Flat shading counts vertices for invalid segments too, so segment s stays at offset 2 * s;
  // only the triangle count leaves them out.
  c.vertexCount = p.flatShading ? w.live * p.simSegmentCount * 2 : w.live * p.simPointCount;
  c.triangleCount = w.joins * w.segments * 2;
  return c;
}

uint32_t ProfilerVertexCapacity(const mpt_Profiler& p) {
  if (!p.simReady) return 0;
  return static_cast<uint32_t>(PrfVerticesFor(p.storagePoints, p.storageSegments, p.storageHistory));
}

uint32_t ProfilerIndexCapacity(const mpt_Profiler& p) {
  if (!p.simReady) return 0;
  // Allows two triangles per segment for each slot, the case where every slot joins its
  // predecessor.
  return 6 * p.storageSegments * p.storageHistory;
}

ProfilerBuildCounts ProfilerBuild(const mpt_Profiler& p, TrailVertex* out, uint16_t* indices, uint32_t vertexCapacity,
                                  uint32_t indexCapacity) {
  const ProfilerBuildCounts c = ProfilerCount(p);
  // Either the whole surface fits or nothing is written and the counts come back as zero.
  if (c.vertexCount == 0 || c.vertexCount > vertexCapacity || c.indexCount() > indexCapacity || !out ||
      (c.triangleCount && !indices))
    return {};
  const uint32_t h = p.storageHistory, n = p.storagePoints, points = p.simPointCount, segments = p.simSegmentCount;
  const float step = 1.0f / static_cast<float>(p.vPeriod ? p.vPeriod : 1);
  // Vertex bases of the live slots, in storage order.
  uint32_t vertex = 0, index = 0, base = 0;
  float u = 1.0f;
  for (uint32_t k = 0; k < h; ++k, u -= step) {
    // With a period of 4, u runs 1, 0.75, 0.5, 0.25, 0 and then returns to 1; the small tolerance
    // keeps a rounded 0 from wrapping early. Empty slots also advance u, so a section's u depends
    // only on its slot and does not slide as the trail moves.
    if (u < -0.0001f) u = 1.0f;
    if (!p.ringFlags[k]) continue;
    const ProfileParticle* row = p.sections + static_cast<size_t>(k) * n;
    auto emit = [&](const ProfileParticle& q, float v) {
      out[vertex++] = {q.position.x, q.position.y, q.position.z, u, v, q.color.mu32_Value, PackNormalRGB(q.normal),
                       PackNormalRGBA(q.tangent)};
    };
    if (p.flatShading) {
      for (uint32_t s = 0; s < segments; ++s) {
        const ProfileSegment& seg = p.simSegments[s];
        const bool valid = PrfSegmentValid(p, seg);
        // An invalid segment still writes two vertices, taken from point 0, to hold its place; the
        // index loop skips it.
        emit(row[valid ? seg.i0 : 0], seg.vStart);
        emit(row[valid ? seg.i1 : 0], seg.vEnd);
      }
    } else {
      for (uint32_t j = 0; j < points; ++j) {
        float v = 0.0f;
        // A shared point takes the start of the segment with its own number, and points past the
        // last segment take that segment's end. This fits an open chain, where segment j starts at
        // point j.
        if (j < segments) v = p.simSegments[j].vStart;
        else if (segments) v = p.simSegments[segments - 1].vEnd;
        emit(row[j], v);
      }
    }
    const uint32_t prev = PrfPrevSlot(p, k);
    if (p.ringFlags[prev] && c.triangleCount) {
      // The previous live slot's base: the one before this slot's, unless
      // this is slot 0 joining the last slot (the last vertices written).
      const uint32_t stride = p.flatShading ? 2 * segments : points;
      const uint32_t bk = base;
      // With 10 points and slots 0, 1 and 9 live there are 30 vertices: slot 0 joins base 20,
      // where slot 9 will be written later in the loop, and slot 1 joins base 0.
      const uint32_t bp = k == 0 ? (c.vertexCount - stride) : base - stride;
      for (uint32_t s = 0; s < segments; ++s) {
        const ProfileSegment& seg = p.simSegments[s];
        if (!PrfSegmentValid(p, seg)) continue;
        uint32_t tri[6];
        if (p.flatShading) {
          const uint32_t a = 2 * s;
          tri[0] = bp + a, tri[1] = bp + a + 1, tri[2] = bk + a + 1, tri[3] = bk + a + 1, tri[4] = bk + a,
          tri[5] = bp + a;
        } else {
          tri[0] = bk + seg.i0, tri[1] = bk + seg.i1, tri[2] = bp + seg.i1, tri[3] = bp + seg.i1,
          tri[4] = bp + seg.i0, tri[5] = bk + seg.i0;
        }
        for (uint32_t t : tri) indices[index++] = static_cast<uint16_t>(t);
      }
    }
    // Advances for live slots only, in step with the vertices written, so it is always the first
    // vertex of the next live slot.
    base += p.flatShading ? 2 * segments : points;
  }
  return c;
}

}  // namespace zev
