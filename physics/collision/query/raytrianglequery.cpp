/*
 * Finds the triangles of one body that a ray of limited length crosses. Init moves the ray into
 * coordinates relative to the body and must come first; then Test alone answers yes or no, while
 * Run supplies hit buffers and has Test record what it finds. Candidates come from the body's
 * triangle source, are tested one by one, and each hit passes through a claimed record into a
 * separate order array.
 */
#include "collision/query/raytrianglequery.h"

#include <cmath>

#include "collision/geometryroutines.h"
#include "runtime/collidable.h"
#include "runtime/memorymanager.h"
#include "runtime/motionglobals.h"

namespace motion {

namespace {

constexpr float kTriangleTolerance = 1e-5f;

// The normal is (c - b) x (b - a), so it points against the usual counter-clockwise one: (0,0,0),
// (1,0,0), (0,1,0) give (0, 0, -1). A triangle without area keeps a zero normal instead of
// dividing by zero.
CollisionTriangle MakeTriangle(const PhysVector4& a, const PhysVector4& b, const PhysVector4& c) {
  CollisionTriangle t;
  t.q[0] = PhysVector4::ClearW(a);
  t.q[1] = PhysVector4::ClearW(b);
  t.q[2] = PhysVector4::ClearW(c);
  t.edge[0] = PhysVector4::Sub(t.q[2], t.q[1]);
  t.edge[1] = PhysVector4::Sub(t.q[1], t.q[0]);
  t.edge[2] = PhysVector4::Sub(t.q[0], t.q[2]);
  t.normal = PhysVector4::Cross3(t.edge[0], t.edge[1]);
  const float n2 = PhysVector4::Dot3(t.normal, t.normal).X();
  if (n2 > 0.0f) t.normal = PhysVector4::Mul(t.normal, PhysVector4::Splat(1.0f / std::sqrt(n2)));
  t.tolerance = PhysVector4::Splat(kTriangleTolerance);
  return t;
}

}  // namespace

void* QueryScratchAllocate(uint32_t bytes) {
  MemoryManager* memory = LoadPublished(g_memoryManager);
  return memory != nullptr ? memory->Allocate(bytes) : PhysicsAlloc(bytes, 16);
}

// Looks the manager up again rather than remembering who allocated, so the published manager must
// not change between allocating a block and freeing it.
void QueryScratchFree(void* block) {
  if (block == nullptr) return;
  MemoryManager* memory = LoadPublished(g_memoryManager);
  if (memory != nullptr) {
    memory->Free(block);
  } else {
    PhysicsFree(block);
  }
}

void RayTriangleQuery::Init(const RayCastDesc& ray, uint32_t limit, Collidable* body) {
  m_collidable = body;
  m_source = body != nullptr ? body->TriangleSource() : nullptr;
  // Only the position is taken off, not the rotation, so the triangles are tested along world
  // axes. Without a body the source stays null and Test returns false.
  const PhysVector4 position = body != nullptr ? PhysVector4::ClearW(body->Transform().row[3]) : PhysVector4::Zero();
  m_origin = PhysVector4::Sub(PhysVector4::Make(ray.origin[0], ray.origin[1], ray.origin[2], 0), position);
  m_direction = PhysVector4::Make(ray.direction[0], ray.direction[1], ray.direction[2], 0);
  m_length = ray.length;
  m_segment = PhysVector4::Mul(m_direction, PhysVector4::Splat(ray.length));
  m_area = {nullptr, nullptr, nullptr, limit};
}

// The buffers stay set afterwards, so a later Test on its own records into them again until Init
// clears them.
bool RayTriangleQuery::Run(CastHit* hits, uint16_t* order, uint32_t* count) {
  m_area.hits = hits;
  m_area.order = order;
  m_area.count = count;
  return Test();
}

bool RayTriangleQuery::Test() {
  // The segment test divides by the ray's length.
  if (m_source == nullptr || !(m_length > 0.0f)) return false;
  uint16_t stackCandidates[kStackCandidates];
  uint16_t* candidates = stackCandidates;
  uint32_t n = m_source->CollectAlongRay(m_origin, m_direction, m_length, candidates, kStackCandidates);
  const uint32_t total = m_source->TriangleCount();
  uint16_t* heap = nullptr;
  // A full buffer is the only sign that candidates were left out; with exactly 64 triangles in
  // total, a full buffer is already complete.
  if (n == kStackCandidates && total > kStackCandidates) {
    // The stack buffer may have been too small: collect again with room for
    // every triangle. Without memory the first 64 candidates are tested.
    heap = static_cast<uint16_t*>(QueryScratchAllocate(total * static_cast<uint32_t>(sizeof(uint16_t))));
    if (heap != nullptr) {
      candidates = heap;
      n = m_source->CollectAlongRay(m_origin, m_direction, m_length, candidates, total);
    }
  }
  uint32_t vertexCount = 0;
  const PhysVector4* vertices = m_source->Vertices(vertexCount);
  uint32_t disabledCount = 0;
  const uint8_t* disabled = m_source->DisabledTriangles(disabledCount);
  bool found = false;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t v[3];
    const uint32_t slot = m_source->Triangle(candidates[i], v);
    // The disabled list is indexed by the slot Triangle returns, not by the candidate number, and
    // slots past its end count as enabled.
    if (disabled != nullptr && slot < disabledCount && disabled[slot] != 0) continue;
    if (v[0] >= vertexCount || v[1] >= vertexCount || v[2] >= vertexCount) continue;
    const CollisionTriangle triangle = MakeTriangle(vertices[v[0]], vertices[v[1]], vertices[v[2]]);
    PhysVector4 t;
    if (!SegmentHitsTriangle(triangle, m_origin, m_segment, t)) continue;
    found = true;
    // Without buffers one hit settles the answer; leaving by break still reaches the release of
    // the heap block.
    if (m_area.hits == nullptr) break;
    InsertHit(t.X(), candidates[i]);
  }
  QueryScratchFree(heap);
  return found;
}

// A negative index means no record was granted; Test still reports the hit as found. The record is
// filled before it enters the order, so the order never names an unfilled one.
void RayTriangleQuery::InsertHit(float t, uint32_t triangle) {
  const int32_t index = ClaimHitRecord(m_area, t);
  if (index < 0) return;
  FillHit(m_area.hits[index], t, triangle);
  InsertHitOrder(m_area.hits, m_area.order, *m_area.count, static_cast<uint32_t>(index), t);
}

void RayTriangleQuery::FillHit(CastHit& hit, float t, uint32_t triangle) const {
  hit.object = m_collidable->Proxy()->world;
  hit.collidable = m_collidable;
  hit.collidableAgain = nullptr;
  hit.shapeIndex = 0;
  hit.shapeIndexAgain = 0xFFFFFFFFu;
  hit.feature = static_cast<int32_t>(triangle);
  hit.material = nullptr;
  const PhysVector4 position = PhysVector4::ClearW(m_collidable->Transform().row[3]);
  // Undoes the shift made in Init: with the body at (10, 0, 0), local origin (0, 5, 0), direction
  // (0, -1, 0) and t = 3, the local point (0, 2, 0) becomes (10, 2, 0).
  const PhysVector4 local = PhysVector4::Add(m_origin, PhysVector4::Mul(m_direction, PhysVector4::Splat(t)));
  PhysVector4::StoreXyz(PhysVector4::Add(position, local), hit.point);
  hit.normal[0] = hit.normal[1] = hit.normal[2] = 0.0f;
  hit.distance = t;
}

}  // namespace motion
