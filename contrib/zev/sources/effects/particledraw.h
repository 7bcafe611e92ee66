#pragma once
// The particle draw side: the three sprite vertex layouts, the quad records
// of models with several quads per particle, the trail and metaball records
// and the renderer-wide particle draw state (vertex ring, shared quad
// indices, the build alternation).
#include <cstdint>

#include "effects/particlevertexring.h"
#include "kernel/color/color32.h"
#include "kernel/math/matrix44.h"
#include "kernel/math/vector.h"

struct JobRecord;

namespace zev {

// Plain sprite vertex (declaration 0x3B).
struct SpriteVertex {
  float x, y, z;
  float u, v;
  uint32_t color;
  uint8_t normal[3];
  uint8_t life;
  uint32_t axis;  // packed right axis, byte 3 = 255
};
static_assert(sizeof(SpriteVertex) == 32, "32-byte vertices");

// Tile-blending sprite vertex (declaration 0x800F).
struct FrameBlendVertex {
  float x, y, z;
  float u, v;
  float u2, v2;  // the same corner in the next tile
  uint32_t color;
  uint8_t zero[3];
  uint8_t blend;
};
static_assert(sizeof(FrameBlendVertex) == 36, "36-byte vertices");

// Centre-and-radius sprite vertex (declaration 0x20F).
struct CentredVertex {
  float x, y, z;
  float u, v;
  float radius;
  float life;
  uint32_t color;
  float cx, cy, cz;
};
static_assert(sizeof(CentredVertex) == 44, "44-byte vertices");

// One quad of a model that draws several per particle.
struct ParticleQuad {
  static constexpr uint32_t kSwapU = 0x1;
  static constexpr uint32_t kSwapV = 0x2;
  float offset[3];
  float angleOffset;
  float rightScale, upScale;
  uint32_t flags;
};
static_assert(sizeof(ParticleQuad) == 28, "28-byte quad records");

// One past position of a trail.
struct TrailPoint {
  mth::Vector3 position;
  mth::Vector3 cleared;
  Color32 color;
  float width;
  float angle;
};

// The history of one particle slot's trail.
struct TrailRecord {
  mth::Vector3 attachPoint;
  float length;
  mth::Vector3 attachTangent;
  float timer;
  uint16_t oldest, newest;
  TrailPoint* points;  // the model's trail point count, a ring
  uint32_t spare[2];
};

// A metaball mesher's output, attached to a generator by its owner.
struct MetaballVertex {
  float position[3];  // in [-1, 1]^3
  float normal[3];
  float tangent[4];
  float u, v;
  uint32_t color;
};
struct MetaballMesher {
  uint32_t resolution = 0;
  float* grid = nullptr;  // (resolution + 1)^3 densities
  uint32_t vertexCount = 0;
  MetaballVertex* vertices = nullptr;
  uint32_t indexCount = 0;
  uint16_t* indices = nullptr;
};

// The renderer-wide draw state of particle generators.
struct ParticleDrawContext {
  static constexpr uint32_t kQuadRanges = 20;

  ParticleVertexRing ring;
  // "Internal/Particules": quads of the largest capacity built so far.
  ParticleIndexStream* quadIndices = nullptr;
  // Indices written this frame by trail and metaball draws.
  ParticleIndexStream dynamicIndices;
  uint32_t dynamicUsed = 0;
  // 0: the next sprite build runs inline, 1: it is offered to the worker.
  uint32_t alternation = 0;
  // The view's camera (rows: right, up, look, position).
  mth::Matrix44 camera = mth::Matrix44::Identity();
  float frameTime = 0.0f;
  // Vertex jobs queued this frame, waited for before the ring unlocks.
  static constexpr uint32_t kMaxPendingJobs = 256;
  JobRecord* pendingJobs[kMaxPendingJobs] = {};
  uint32_t pendingCount = 0;
  uint32_t jobGeneration = 1;

  ~ParticleDrawContext() { delete quadIndices; }
  // n indices of this frame's dynamic index buffer (null when full).
  uint16_t* WriteIndices(uint32_t n, uint32_t* first);
  // Waits until every job of the frame has run; a new generation begins.
  void WaitPendingJobs();
  // Remembers a queued job; when the list is full it is waited for at once.
  void AddPendingJob(JobRecord* job);
};

// The packed direction of a sprite vertex's axis word: bytes 0-2 the
// normalised vector mapped to 0..255 (a zero vector gives 128), byte 3 255.
uint32_t PackDirection(const mth::Vector3& v);
// A colour times a tint, byte by byte, rounded.
uint32_t TintColor(Color32 color, Color32 tint);

}  // namespace zev
