#pragma once
// The XMen trail kind: ribbons behind anchor points fixed in the trail's
// object (a sword's edge, a limb). Every sampling period each ribbon writes
// a segment of two points into a ring of 2^shift samples; the geometry
// joins neighbouring samples into quads, optionally subdivided and
// smoothed, with fading alpha.
#include <cstdint>
#include <type_traits>

#include "effects/effectgeometry.h"
#include "effects/trailkinds.h"
#include "kernel/color/color32.h"
#include "kernel/math/matrix44.h"
#include "kernel/math/vector.h"

namespace zev {

struct XMenSample {
  mth::Vector3 p0, p1;
};

struct XMenBoneTrail {
  float width;
  mth::Vector3 t_vBoneOffset;
  mth::Vector3 t_vBoneDir;
  uint32_t mode;  // 0 hidden, 1 starting, 2 running, 3 stopping, 4 stopped
  XMenSample frozen;
  uint32_t frozenIndex;
};

// Room per ribbon: the largest ring (shift 8).
inline constexpr uint32_t kXMenRingRoom = 256;
// Ribbons of one trail: their smoothed vertices keep to 16-bit indices.
inline constexpr uint32_t kXMenMaxTrails = 31;

struct mpt_XMen {
  uint32_t reserved0;
  uint32_t flags;  // bit 0 smooth, 4 centred, 6 global fade, 7 per-sample fade
  uint32_t trailCount;
  uint32_t head;
  uint32_t axisMode;
  float* lengths;  // owned, trailCount x 256
  float period;
  float timer;
  uint32_t shift;
  Color32 color;
  XMenBoneTrail* trails;  // owned, trailRoom records
  XMenSample* samples;    // owned, bufferTrails x 256
  float* alphas;          // owned, bufferTrails x 256
  float globalAlpha;
  float globalFadeTime;
  float sampleFadeTime;
  float globalFadeRate;
  float sampleFadeRate;
  float vScale;
  uint32_t vMode;
  float widening;
  XMenSample* subdivided;  // owned, bufferTrails x 256 x 4
  // What the arrays hold (the counts may change before the next reset).
  uint32_t trailRoom;
  uint32_t bufferTrails;
};
static_assert(std::is_trivially_copyable_v<mpt_XMen>, "the owner copies the record byte for byte");

enum XMenFlags : uint32_t { kXMenSmooth = 1u << 0, kXMenCentred = 1u << 4, kXMenGlobalFade = 1u << 6, kXMenSampleFade = 1u << 7 };

void XMenDefaults(mpt_XMen& x);
// trailCount records of the defaults (count above the limit held to it).
bool XMenCreateTrails(mpt_XMen& x);
void XMenRelease(mpt_XMen& x);
void XMenReleaseBuffers(mpt_XMen& x);
void XMenDuplicate(mpt_XMen& x, const mpt_XMen& source);
bool XMenReset(mpt_XMen& x);
// camera: the current camera (its viewing axis for axis mode 3).
void XMenUpdate(mpt_XMen& x, float dt, const mth::Matrix44& world, const EffectCamera& camera);
void XMenBonePose(const mpt_XMen& x, uint32_t trail, mth::Vector3* position, mth::Vector3* axis,
                  const mth::Vector3& reference, const mth::Matrix44& world, const EffectCamera& camera);

// Commands 7 to 12 for ribbon n (ignored at or above trailCount).
void XMenCommand(mpt_XMen& x, uint32_t command, uint32_t n, const mth::Vector3& vector, float value);
uint32_t XMenBoneMode(const mpt_XMen& x, uint32_t n);
// Parameters 4, 13 to 21, 30, 31. SetParam returns true when the visual
// must be reset (19, the ring size).
bool XMenSetParam(mpt_XMen& x, uint32_t id, uint32_t bits);
uint32_t XMenGetParam(const mpt_XMen& x, uint32_t id);
bool XMenHasParam(uint32_t id);

using XMenBuildCounts = TrailBuildCounts;
XMenBuildCounts XMenCount(const mpt_XMen& x);
uint32_t XMenVertexCapacity(const mpt_XMen& x);
uint32_t XMenIndexCapacity(const mpt_XMen& x);
// Writes every visible ribbon; indices relative to the first vertex.
// Nothing is written when the room given is short or the buffers are not
// made for the counts.
XMenBuildCounts XMenBuild(mpt_XMen& x, TrailVertex* out, uint16_t* indices, uint32_t vertexCapacity,
                          uint32_t indexCapacity);

}  // namespace zev
