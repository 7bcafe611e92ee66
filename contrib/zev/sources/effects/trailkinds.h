#pragma once
// Two trail kinds of the trail visual: Rect (independent rectangles that
// live, fade and die: footprints, decals) and Skid (points chained into
// flat strips behind a moving contact: tyre marks). Each kind is a plain
// data record with its pool, its update, its commands and a builder that
// writes the frame's vertices (and for Skid its indices) straight into
// locked memory.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kernel/color/color32.h"
#include "kernel/math/vector.h"
#include "kernel/mem/allocatorinterface.h"

class ColorCurve;
class Transform;

namespace zev {

enum TrailKind : uint32_t { kTrailNone = 0, kTrailRect = 1, kTrailSkid = 2, kTrailProfiler = 3, kTrailXMen = 4 };

// Trail indices are 16-bit: a pool never holds more than this.
inline constexpr uint32_t kTrailMaxCapacity = 16384;

struct TrailVertex {
  float x, y, z;
  float u, v;
  uint32_t color;
  uint32_t normal;   // packed RGB
  uint32_t tangent;  // packed RGBA, sign in the fourth byte
};
static_assert(sizeof(TrailVertex) == 32, "vertex declaration 59");

// The rectangle frame: N (normal), R (side), L (length) from a direction,
// a normal and the recompute switch. Zero vectors stay zero.
void TrailRectFrame(const mth::Vector3& direction, const mth::Vector3& normal, uint32_t recompute, mth::Vector3* n,
                    mth::Vector3* r, mth::Vector3* l);

// ---- Rect

struct TrailRectangle {
  int32_t state;  // 1 live, -1 free
  mth::Vector3 position, normal, direction;
  float halfWidth, halfHeight;
  uint32_t recomputeNormal;
  float lifeLeft;
  float fadeTime;
  float fadeLeft;
  Color32 baseColor, color;
  int32_t id;
  const Transform* attachedTransform;  // not owned; null as created
};
static_assert(std::is_trivially_copyable_v<TrailRectangle>);

struct TrailRectData {
  uint8_t createPending;
  float halfWidth, halfHeight;
  uint32_t capacity;
  uint32_t highWater;
  uint32_t liveCount;
  int32_t freeHead;
  uint32_t dirty;
  uint32_t recomputeNormal;
  Color32 color;
  mth::Vector3 position, direction, normal;
  float lifeTime, fadeTime;
  int32_t id;
  TrailRectangle* rects;  // owned pool of capacity records
};
static_assert(std::is_trivially_copyable_v<TrailRectData>);

void RectDefaults(TrailRectData& d);
// Capacity above the index limit is held to it. False when the pool could
// not be allocated (the data then has none).
bool RectResizePool(TrailRectData& d);
void CreateRectangle(TrailRectData& d);
void KillRectangle(TrailRectData& d, uint32_t slot);
void KillRectangles(TrailRectData& d, int32_t id, bool firstOnly);
void RectUpdate(TrailRectData& d, float dt);
// Empties the pool bookkeeping, keeping the memory.
void RectReset(TrailRectData& d);
void RectRelease(TrailRectData& d);
// After the owner's byte copy: the copy starts with no pool.
void RectDuplicate(TrailRectData& d);
// Writes 4 vertices per live rectangle (in slot order); returns the live
// rectangles written, 0 when none (nothing written then).
uint32_t RectBuild(TrailRectData& d, TrailVertex* out, uint32_t vertexCapacity);

// ---- Skid

struct TrailSkidPoint {
  int32_t state;  // 1 live, -1 free
  mth::Vector3 position, anchor, normal, side;
  float width;
  uint32_t recomputeNormal;
  float distance;
  Color32 color;
  uint32_t next;
  uint32_t strip;  // 1 the first point of a strip, 2 afterwards
  float age;
};
static_assert(std::is_trivially_copyable_v<TrailSkidPoint>);

struct TrailSkidData {
  uint32_t sideMode;
  int32_t request;
  float tileLength;
  float width;
  float minStep;
  float totalLength;
  int32_t current;
  uint32_t capacity;
  uint32_t highWater, liveCount;
  int32_t freeHead;
  uint32_t oldest;
  uint32_t curveFlags;  // bit 0 alpha curve, bit 2 width curve
  uint32_t dirty;
  uint32_t recomputeNormal;
  Color32 color;
  mth::Vector3 position, normal, side;
  uint32_t emitState;  // 0 idle, 1 starting, 2 running
  uint32_t vMode;
  ColorCurve* alphaCurve;  // shared by reference
  ColorCurve* widthCurve;
  TrailSkidPoint* points;  // owned pool of capacity records
  uint32_t cleared;
};
static_assert(std::is_trivially_copyable_v<TrailSkidData>);

void SkidDefaults(TrailSkidData& d);
bool SkidResizePool(TrailSkidData& d);
void SkidStartStop(TrailSkidData& d, int32_t value);
void SkidUpdate(TrailSkidData& d);
void SkidAddPoint(TrailSkidData& d);
void SkidKillPoint(TrailSkidData& d, uint32_t slot);
// Skipped while already cleared unless forced (the visual's reset).
void SkidClear(TrailSkidData& d, bool force = false);
void SkidAgeing(TrailSkidData& d, float dt);
void SkidRelease(TrailSkidData& d);
void SkidDuplicate(TrailSkidData& d);

// What a kind's builder writes in a frame (0 triangles: draw nothing).
struct TrailBuildCounts {
  uint32_t vertexCount = 0;
  uint32_t triangleCount = 0;
  uint32_t indexCount() const { return triangleCount * 3; }
};
using SkidBuildCounts = TrailBuildCounts;

// A kind's arrays: zero-filled from the engine allocator (null for a count
// of 0, past 2 GB or when refused), freed and cleared.
template <typename T>
T* TrailAllocZeroed(uint64_t count) {
  if (count == 0 || count > (uint64_t{1} << 31) / sizeof(T)) return nullptr;
  void* block = mem::GetAllocator()->Alloc(sizeof(T) * count);
  if (block) std::memset(block, 0, sizeof(T) * count);
  return static_cast<T*>(block);
}
template <typename T>
void TrailFree(T*& block) {
  mem::GetAllocator()->Free(block);
  block = nullptr;
}
// The strip's vertex and triangle counts for this frame (0 triangles: draw
// nothing).
SkidBuildCounts SkidCount(const TrailSkidData& d);
// Writes the strips; the counts are SkidCount's. Indices are relative to
// the first vertex written.
SkidBuildCounts SkidBuild(const TrailSkidData& d, TrailVertex* out, uint16_t* indices, uint32_t vertexCapacity,
                          uint32_t indexCapacity);

}  // namespace zev
