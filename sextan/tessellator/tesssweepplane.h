#pragma once
// The plane of the tessellator's sweep: vertices are ordered from small to
// large s (then t) with a tolerance, edges are compared by the t-distance of
// a vertex above them, and two edges give their crossing point. The event
// queue hands out vertices in sweep order; the edge dictionary keeps the
// regions crossing the sweep line sorted from bottom to top.
#include <cstdint>

#include "sextan/tessellator/tessmesh.h"

namespace Sextan {

inline constexpr float TessTolerance = 1e-4f;

inline bool TessClose(float a, float b) { return (a > b ? a - b : b - a) <= TessTolerance; }
inline bool VertexBefore(const TessVertex* u, const TessVertex* v) {
  return u->s < v->s - TessTolerance || (TessClose(u->s, v->s) && u->t - v->t < TessTolerance);
}
inline bool VertexSame(const TessVertex* u, const TessVertex* v) { return TessClose(u->s, v->s) && TessClose(u->t, v->t); }
inline bool VertexBeforeByT(const TessVertex* u, const TessVertex* v) {
  return u->t < v->t - TessTolerance || (TessClose(u->t, v->t) && u->s - v->s < TessTolerance);
}
// The t-distance of v above the line u-w (u, v, w in sweep order).
float EdgeOffset(const TessVertex* u, const TessVertex* v, const TessVertex* w);
// The sign of EdgeOffset, cheaper.
float EdgeSide(const TessVertex* u, const TessVertex* v, const TessVertex* w);
float EdgeOffsetByS(const TessVertex* u, const TessVertex* v, const TessVertex* w);
float EdgeSideByS(const TessVertex* u, const TessVertex* v, const TessVertex* w);
inline bool PointsLeft(const TessHalfEdge* e) { return VertexBefore(e->Dest(), e->origin); }
inline bool PointsRight(const TessHalfEdge* e) { return VertexBefore(e->origin, e->Dest()); }
inline float L1Distance(const TessVertex* u, const TessVertex* v) {
  const float ds = u->s - v->s, dt = u->t - v->t;
  return (ds < 0 ? -ds : ds) + (dt < 0 ? -dt : dt);
}
// Sets out's s and t to the crossing of edges (orgA, dstA) and (orgB, dstB).
void EdgeCrossing(const TessVertex* orgA, const TessVertex* dstA, const TessVertex* orgB, const TessVertex* dstB,
                  TessVertex* out);

// Handles: 0 or more names a heap entry, -(i + 1) names keys[i].
inline constexpr int32_t TessNoHandle = 0x0FFFFFFF;

class TessEventQueue {
 public:
  // Null when an allocation fails. capacity is fixed: the allocator cannot
  // grow an allocation.
  static TessEventQueue* Create(const TessAllocator& allocator, int32_t capacity);
  // TessNoHandle when the queue is full.
  int32_t Insert(TessVertex* vertex);
  // Sorts the vertices inserted so far; false when an allocation fails.
  bool Initialise();
  TessVertex* ExtractMinimum();
  TessVertex* Minimum() const;
  void Delete(int32_t handle);
  bool IsEmpty() const { return m_Size == 0 && m_HeapSize == 0; }

 private:
  struct HeapHandle {
    TessVertex* key;
    int32_t node;
  };
  bool HeapEmpty() const { return m_HeapSize == 0; }
  TessVertex* HeapMinimum() const { return m_Handles[m_Nodes[1]].key; }
  TessVertex* HeapExtractMinimum();
  int32_t HeapInsert(TessVertex* vertex);
  void HeapDelete(int32_t handle);
  void FloatDown(int32_t curr);
  void FloatUp(int32_t curr);
  void Sort();
  void DropDeletedTail();

  const TessAllocator* m_Allocator = nullptr;
  // Heap of vertices inserted after initialisation.
  int32_t* m_Nodes = nullptr;
  HeapHandle* m_Handles = nullptr;
  int32_t m_HeapSize = 0;
  int32_t m_HeapMax = 0;
  int32_t m_FreeList = 0;
  bool m_HeapInitialised = false;
  // Initial vertices, sorted once.
  TessVertex** m_Keys = nullptr;
  TessVertex*** m_Order = nullptr;
  int32_t m_Size = 0;
  int32_t m_Max = 0;
  bool m_Initialised = false;
};

struct TessDictNode {
  TessRegion* key;
  TessDictNode* next;
  TessDictNode* prev;
};

class TessRun;

class TessDict {
 public:
  static TessDict* Create(const TessAllocator& allocator, TessRun& run);
  // Links a node for region just above the highest node at or below node
  // that comes before region; null when the allocation fails.
  TessDictNode* InsertBefore(TessDictNode* node, TessRegion* region);
  // The lowest node whose region comes after region (the head when none).
  TessDictNode* Search(TessRegion* region);
  void Delete(TessDictNode* node);
  TessDictNode* Head() { return &m_Head; }
  TessDictNode* Minimum() { return m_Head.next; }

 private:
  TessDictNode m_Head;
  TessRun* m_Run;
  const TessAllocator* m_Allocator;
};

}  // namespace Sextan
