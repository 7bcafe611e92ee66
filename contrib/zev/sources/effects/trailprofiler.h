#pragma once
// The Profiler trail kind: a cross-section (the profile model) extruded
// along the path of its object. Every frame a new section, a copy of the
// profile's points placed in the generator frame, is emitted into a ring of
// sections; the live sections move as particles (gravity, per-point forces,
// friction, a floor) and neighbouring sections are joined into a surface.
// The profile comes from the trail's data block or from one of five presets.
//
// Every array is owned by the record and sized from its counts; indices are
// 16-bit, so a storage of more than 65,535 vertices is refused.
#include <cstdint>
#include <type_traits>

#include "effects/trailkinds.h"
#include "kernel/color/color32.h"
#include "kernel/math/matrix44.h"
#include "kernel/math/vector.h"

namespace zev {

struct ProfilePoint {
  mth::Vector3 t_vPos, t_vInitialSpeed, t_vRandomPos, t_vRandominitialSpeed, t_vForce;
  float floor;
  Color32 colorA, colorB;
};

struct ProfileSegment {
  uint32_t i0, i1;
  float vStart, vEnd;
};

struct ProfileParticle {
  mth::Vector3 position, velocity, normal;
  mth::Vector4 tangent;
  Color32 color;
  float floor;
};

// Preset 2's inputs (a wake on a surface), filled by its owner.
struct DynamicProfile {
  mth::Vector3 surfaceNormal, secondVector;
  float surfaceHeight;
  float sideSpeedLeft, sideSpeedRight, upSpeedLeft, upSpeedRight;
  float speed, randomShare;
  float outerWidth, middleWidth, innerWidth;
  float floorOffset, floorHeight;
  uint32_t useVisualAxes;
  uint32_t firstFrame;  // the next update is the first after the setup
};
static_assert(std::is_trivially_copyable_v<DynamicProfile>);

// The template a preset copies into every model point.
struct ProfilePointTemplate {
  mth::Vector3 initialSpeed, randomPos, randomInitialSpeed, force;
  float floor;
  Color32 colorA, colorB;
};

struct mpt_Profiler {
  uint32_t presetKind;
  uint32_t shapeCentred;
  uint32_t shapeAxis;
  float shapeSpacing;
  float shapeRadius;
  uint32_t shapePoints;
  mth::Vector3 shapeOffset;
  DynamicProfile* dynamicProfile;  // owned, preset 2 only
  float gravity;
  mth::Vector3 t_vFrictionXYZ;
  uint32_t simReady;
  float minStep;
  uint16_t vPeriod;
  uint16_t reserved16;
  mth::Vector3 t_vNormal;
  mth::Vector4 t_vTangent;
  uint32_t computeNormals;
  uint32_t flatShading;
  uint32_t simPointCount;
  ProfilePoint* simPoints;  // owned
  uint32_t simSegmentCount;
  ProfileSegment* simSegments;  // owned
  uint32_t historyLength;
  uint32_t ringHead;
  uint32_t* ringFlags;         // owned, historyLength slots
  ProfileParticle* sections;   // owned, historyLength rows of storagePoints
  uint32_t triangleTotal, vertexTotal;
  mth::Vector3 t_vGX, t_vGY, t_vGZ, t_vGT;
  uint32_t selectedPoint, selectedSegment;
  uint32_t replaceNext;
  uint32_t resetModel;
  Color32 dynamicColor;
  uint32_t followTransform;
  uint32_t modelPointCount, modelSegmentCount, modelHistoryLength;
  ProfilePoint* modelPoints;  // owned
  ProfilePointTemplate pointTemplate;
  ProfileSegment* modelSegments;  // owned
  uint32_t presetPending;
  uint32_t templateApplied;
  uint32_t hasProfile;
  // What the simulation arrays were made for (the counts above may be
  // changed by parameters afterwards; the arrays are remade to fit).
  uint32_t storagePoints, storageSegments, storageHistory;
  uint32_t modelPointRoom, modelSegmentRoom;
};
static_assert(std::is_trivially_copyable_v<mpt_Profiler>, "the owner copies the record byte for byte");

// Largest vertex count one trail may reach with 16-bit indices.
inline constexpr uint32_t kProfilerMaxVertices = 65535;

void ProfilerDefaults(mpt_Profiler& p);
void ProfilerRelease(mpt_Profiler& p);
// After the owner's byte copy: own arrays with the source's contents.
void ProfilerDuplicate(mpt_Profiler& p, const mpt_Profiler& source);

// Remakes the model arrays for the model counts (points reset as a fresh
// model's); a pending model reset then empties the model.
bool ProfilerCreateModel(mpt_Profiler& p);
void ProfilerResetPoints(mpt_Profiler& p, uint32_t first, uint32_t end);
// 1 when the simulation arrays were made (refused while they exist, for a
// zero count, or past the 16-bit vertex limit).
uint32_t ProfilerCreateStorage(mpt_Profiler& p);
void ProfilerPushFlag(mpt_Profiler& p, uint32_t flag);
void ProfilerCommitModel(mpt_Profiler& p);
// The simulation takes the model's counts and new arrays.
void ProfilerRestartModel(mpt_Profiler& p);

// Presets 1 to 5; any other kind leaves the trail without one.
void ProfilerSetPreset(mpt_Profiler& p, uint32_t kind, const mth::Matrix44& world = mth::Matrix44::Identity());
void ProfilerLine(mpt_Profiler& p, bool append, const mth::Matrix44& world = mth::Matrix44::Identity());
void ProfilerCircle(mpt_Profiler& p, bool append, const mth::Matrix44& world = mth::Matrix44::Identity());

// The frame: preset work, then integration, emission and layout.
void ProfilerUpdate(mpt_Profiler& p, float dt, const mth::Matrix44& world);
void ProfilerIntegrate(mpt_Profiler& p, float dt, const mth::Matrix44& world);
void ProfilerEmit(mpt_Profiler& p);
void ProfilerLayout(mpt_Profiler& p);
// The visual's reset: emission goes on from slot 0; sections stay.
void ProfilerResetRing(mpt_Profiler& p);

// Parameters by id (the trail visual's setters).
void ProfilerSetFloat(mpt_Profiler& p, uint32_t id, float value);
void ProfilerSetWord(mpt_Profiler& p, uint32_t id, int32_t value);
void ProfilerSetVector(mpt_Profiler& p, uint32_t id, const mth::Vector3& value);

using ProfilerBuildCounts = TrailBuildCounts;
// What the surface takes this frame (from the last layout).
ProfilerBuildCounts ProfilerCount(const mpt_Profiler& p);
// Vertices and indices the buffers must hold for the storage.
uint32_t ProfilerVertexCapacity(const mpt_Profiler& p);
uint32_t ProfilerIndexCapacity(const mpt_Profiler& p);
// Writes the surface; indices relative to the first vertex. Nothing is
// written (zero counts) when the room given is short.
ProfilerBuildCounts ProfilerBuild(const mpt_Profiler& p, TrailVertex* out, uint16_t* indices,
                                  uint32_t vertexCapacity, uint32_t indexCapacity);

}  // namespace zev
