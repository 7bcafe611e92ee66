/*
 * Does the geometry of a plane sweep and keeps its two ordered containers. Offset and Side measure
 * a point against an edge; ByS and ByT choose the axis, so the same code yields both coordinates
 * of a crossing. The event queue has two stores: vertices inserted before Initialise go into an
 * array sorted once, later ones into a heap, and extraction takes the earlier of the two fronts.
 * The dictionary is a circular list ordered by the run's RegionBefore, with a keyless head that
 * ends its searches.
 */
#include "sextan/tessellator/tesssweepplane.h"

#include "sextan/tessellator/tessrun.h"

namespace Sextan {

namespace {

struct Coord {
  float a, b;  // a is the ordering axis, b the other one
};

// Needs u.a <= v.a <= w.a. Interpolates from the nearer end of u-w to limit rounding: u (0,0), v
// (1,3), w (4,8) gives 3 + (0 - 8) * 1/4 = 1, the line being at 2 there. An edge with no extent
// along the axis gives 0.
float Offset(Coord u, Coord v, Coord w) {
  const float gapL = v.a - u.a;
  const float gapR = w.a - v.a;
  if (gapL + gapR > 0.0f) {
    if (gapL < gapR) return (v.b - u.b) + (u.b - w.b) * (gapL / (gapL + gapR));
    return (v.b - w.b) + (w.b - u.b) * (gapR / (gapL + gapR));
  }
  return 0.0f;
}

// Equals Offset times (gapL + gapR), which saves the division: the points (0,0), (1,3), (4,8) give
// -5 * 1 + 3 * 3 = 4, against an offset of 1 over a length of 4.
float Side(Coord u, Coord v, Coord w) {
  const float gapL = v.a - u.a;
  const float gapR = w.a - v.a;
  if (gapL + gapR > 0.0f) return (v.b - w.b) * gapL + (v.b - u.b) * gapR;
  return 0.0f;
}

Coord ByS(const TessVertex* v) { return {v->s, v->t}; }
Coord ByT(const TessVertex* v) { return {v->t, v->s}; }

// Returns the point between x and y that divides them as a to b: a = 1, x = 0, b = 3, y = 8 gives
// 2. Negative weights left by rounding count as 0, which keeps the result between x and y, and two
// zero weights give the midpoint.
float Interpolate(float a, float x, float b, float y) {
  a = a < 0.0f ? 0.0f : a;
  b = b < 0.0f ? 0.0f : b;
  if (a <= b) return b == 0.0f ? (x + y) / 2.0f : x + (y - x) * (a / (a + b));
  return y + (x - y) * (b / (a + b));
}

template <class T>
void Exchange(T& a, T& b) {
  T t = a;
  a = b;
  b = t;
}

// One coordinate of the crossing: before orders along the axis, offset and
// side measure the other axis, coord reads the axis.
template <class Before, class Project>
float CrossingCoordinate(const TessVertex* orgA, const TessVertex* dstA, const TessVertex* orgB,
                         const TessVertex* dstB, Before before, Project project) {
  if (!before(orgA, dstA)) Exchange(orgA, dstA);
  if (!before(orgB, dstB)) Exchange(orgB, dstB);
  if (!before(orgA, orgB)) {
    Exchange(orgA, orgB);
    Exchange(dstA, dstB);
  }
  // The edges do not overlap along this axis, so the middle of the gap stands in for a crossing.
  if (!before(orgB, dstA)) return (project(orgB).a + project(dstA).a) / 2.0f;
  // The overlap runs from orgB to dstA. Each end is measured against the other edge, so real
  // distances are needed; at a true crossing z1 and z2 share a sign, and the swap below makes it
  // positive.
  if (before(dstA, dstB)) {
    float z1 = Offset(project(orgA), project(orgB), project(dstA));
    float z2 = Offset(project(orgB), project(dstA), project(dstB));
    if (z1 + z2 < 0.0f) {
      z1 = -z1;
      z2 = -z2;
    }
    return Interpolate(z1, project(orgB).a, z2, project(dstA).a);
  }
  // Edge B ends within A, so both its ends are measured against A and the common length factor of
  // Side cancels in the ratio. For A (0,0)-(4,4) and B (1,3)-(3,1), z1 and z2 are both 8 and the
  // result is 2.
  float z1 = Side(project(orgA), project(orgB), project(dstA));
  float z2 = -Side(project(orgA), project(dstB), project(dstA));
  if (z1 + z2 < 0.0f) {
    z1 = -z1;
    z2 = -z2;
  }
  return Interpolate(z1, project(orgB).a, z2, project(dstB).a);
}

}  // namespace

float EdgeOffset(const TessVertex* u, const TessVertex* v, const TessVertex* w) { return Offset(ByS(u), ByS(v), ByS(w)); }
float EdgeSide(const TessVertex* u, const TessVertex* v, const TessVertex* w) { return Side(ByS(u), ByS(v), ByS(w)); }
float EdgeOffsetByS(const TessVertex* u, const TessVertex* v, const TessVertex* w) {
  return Offset(ByT(u), ByT(v), ByT(w));
}
float EdgeSideByS(const TessVertex* u, const TessVertex* v, const TessVertex* w) { return Side(ByT(u), ByT(v), ByT(w)); }

// out must not be one of the four endpoints: s is written before the second call reads them.
void EdgeCrossing(const TessVertex* orgA, const TessVertex* dstA, const TessVertex* orgB, const TessVertex* dstB,
                  TessVertex* out) {
  out->s = CrossingCoordinate(orgA, dstA, orgB, dstB, VertexBefore, ByS);
  out->t = CrossingCoordinate(orgA, dstA, orgB, dstB, VertexBeforeByT, ByT);
}

// ---- Event queue ----

TessEventQueue* TessEventQueue::Create(const TessAllocator& allocator, int32_t capacity) {
  TessEventQueue* queue = allocator.New<TessEventQueue>();
  if (!queue) return nullptr;
  queue->m_Allocator = &allocator;
  queue->m_HeapMax = capacity;
  queue->m_Nodes = allocator.AllocArray<int32_t>(size_t(capacity) + 1);
  queue->m_Handles = allocator.AllocArray<HeapHandle>(size_t(capacity) + 1);
  queue->m_Keys = allocator.AllocArray<TessVertex*>(size_t(capacity));
  if (!queue->m_Nodes || !queue->m_Handles || !queue->m_Keys) return nullptr;
  // Heap slots and handles count from 1, leaving 0 to end the free list. The null key makes
  // extraction from an empty heap return null.
  queue->m_Nodes[1] = 1;
  queue->m_Handles[1].key = nullptr;
  queue->m_Max = capacity;
  return queue;
}

int32_t TessEventQueue::Insert(TessVertex* vertex) {
  if (m_Initialised) return HeapInsert(vertex);
  const int32_t i = m_Size;
  // One key slot stays unused: a capacity of 4 takes three vertices.
  if (m_Size + 1 >= m_Max) return TessNoHandle;  // keys cannot grow
  ++m_Size;
  m_Keys[i] = vertex;
  return -(i + 1);
}

// Quicksort into descending order, so the earliest vertex sits at the end and extraction just
// lowers m_Size. It moves pointers to key slots, not keys, so handles stay valid.
void TessEventQueue::Sort() {
  struct Range {
    int32_t p, r;
  };
  Range stack[50];
  int32_t top = 0;
  uint32_t seed = 2016473283u;
  TessVertex*** order = m_Order;
  auto before = [](TessVertex** a, TessVertex** b) { return VertexBefore(*a, *b); };
  stack[top++] = {0, m_Size - 1};
  while (top > 0) {
    --top;
    int32_t p = stack[top].p, r = stack[top].r;
    while (r > p + 10) {
      seed = seed * 1539415821u + 1u;
      const int32_t pivotIndex = p + static_cast<int32_t>(seed % static_cast<uint32_t>(r - p + 1));
      TessVertex** pivot = order[pivotIndex];
      order[pivotIndex] = order[p];
      order[p] = pivot;
      int32_t i = p - 1, j = r + 1;
      // VertexBefore also holds for equal vertices, so both scans stop at the pivot or its equals
      // and stay in range.
      do {
        do ++i;
        while (!before(order[i], pivot));
        do --j;
        while (!before(pivot, order[j]));
        Exchange(order[i], order[j]);
      } while (i < j);
      // Undoes the last exchange, made after the scans had met.
      Exchange(order[i], order[j]);
      // Pushing the longer part and going on with the shorter keeps the stack depth logarithmic in
      // the vertex count.
      if (i - p < r - j) {
        if (top < 50) stack[top++] = {j + 1, r};
        r = i - 1;
      } else {
        if (top < 50) stack[top++] = {p, i - 1};
        p = j + 1;
      }
    }
    for (int32_t i = p + 1; i <= r; ++i) {
      TessVertex** element = order[i];
      int32_t j = i;
      for (; j > p && !before(element, order[j - 1]); --j) order[j] = order[j - 1];
      order[j] = element;
    }
  }
}

bool TessEventQueue::Initialise() {
  m_Order = m_Allocator->AllocArray<TessVertex**>(size_t(m_Size) + 1);
  if (!m_Order) return false;
  for (int32_t i = 0; i < m_Size; ++i) m_Order[i] = &m_Keys[i];
  if (m_Size > 1) Sort();
  m_Max = m_Size;
  m_Initialised = true;
  for (int32_t i = m_HeapSize; i >= 1; --i) FloatDown(i);
  m_HeapInitialised = true;
  return true;
}

void TessEventQueue::FloatDown(int32_t curr) {
  const int32_t handle = m_Nodes[curr];
  for (;;) {
    int32_t child = curr * 2;
    // Picks the earlier child; the size test ensures that a second child exists.
    if (child < m_HeapSize && VertexBefore(m_Handles[m_Nodes[child + 1]].key, m_Handles[m_Nodes[child]].key)) {
      ++child;
    }
    if (child > m_HeapSize || VertexBefore(m_Handles[handle].key, m_Handles[m_Nodes[child]].key)) {
      m_Nodes[curr] = handle;
      m_Handles[handle].node = curr;
      return;
    }
    m_Nodes[curr] = m_Nodes[child];
    m_Handles[m_Nodes[curr]].node = curr;
    curr = child;
  }
}

void TessEventQueue::FloatUp(int32_t curr) {
  const int32_t handle = m_Nodes[curr];
  while (curr > 1) {
    const int32_t parent = curr / 2;
    const int32_t parentHandle = m_Nodes[parent];
    if (VertexBefore(m_Handles[parentHandle].key, m_Handles[handle].key)) break;
    m_Nodes[curr] = parentHandle;
    m_Handles[parentHandle].node = curr;
    curr = parent;
  }
  m_Nodes[curr] = handle;
  m_Handles[handle].node = curr;
}

int32_t TessEventQueue::HeapInsert(TessVertex* vertex) {
  const int32_t curr = m_HeapSize + 1;
  // Accepts entries up to half the capacity: 8 allows four.
  if (curr * 2 > m_HeapMax) return TessNoHandle;  // the heap cannot grow
  m_HeapSize = curr;
  int32_t handle;
  // With an empty free list, handles 1 to curr - 1 are all in use, so curr is new.
  if (m_FreeList == 0) {
    handle = curr;
  } else {
    handle = m_FreeList;
    m_FreeList = m_Handles[handle].node;
  }
  m_Nodes[curr] = handle;
  m_Handles[handle].node = curr;
  m_Handles[handle].key = vertex;
  if (m_HeapInitialised) FloatUp(curr);
  return handle;
}

TessVertex* TessEventQueue::HeapExtractMinimum() {
  const int32_t handle = m_Nodes[1];
  TessVertex* minimum = m_Handles[handle].key;
  if (m_HeapSize > 0) {
    m_Nodes[1] = m_Nodes[m_HeapSize];
    // Must precede the free-list link below: with a single entry, both writes hit the same handle.
    m_Handles[m_Nodes[1]].node = 1;
    m_Handles[handle].key = nullptr;
    m_Handles[handle].node = m_FreeList;
    m_FreeList = handle;
    if (--m_HeapSize > 0) FloatDown(1);
  }
  return minimum;
}

void TessEventQueue::HeapDelete(int32_t handle) {
  const int32_t curr = m_Handles[handle].node;
  m_Nodes[curr] = m_Nodes[m_HeapSize];
  m_Handles[m_Nodes[curr]].node = curr;
  if (curr <= --m_HeapSize) {
    // The entry moved in from the end may belong above or below this slot, so its parent decides
    // the direction.
    if (curr <= 1 || VertexBefore(m_Handles[m_Nodes[curr / 2]].key, m_Handles[m_Nodes[curr]].key)) {
      FloatDown(curr);
    } else {
      FloatUp(curr);
    }
  }
  m_Handles[handle].key = nullptr;
  m_Handles[handle].node = m_FreeList;
  m_FreeList = handle;
}

// Keeps the last sorted slot non-null while m_Size > 0, which lets Minimum and ExtractMinimum use
// it unchecked. Needs m_Order, so key handles can be deleted only after Initialise.
void TessEventQueue::DropDeletedTail() {
  while (m_Size > 0 && *m_Order[m_Size - 1] == nullptr) --m_Size;
}

TessVertex* TessEventQueue::ExtractMinimum() {
  if (m_Size == 0) return HeapExtractMinimum();
  TessVertex* sortMin = *m_Order[m_Size - 1];
  if (!HeapEmpty() && VertexBefore(HeapMinimum(), sortMin)) return HeapExtractMinimum();
  --m_Size;
  DropDeletedTail();
  return sortMin;
}

TessVertex* TessEventQueue::Minimum() const {
  if (m_Size == 0) return HeapEmpty() ? nullptr : HeapMinimum();
  TessVertex* sortMin = *m_Order[m_Size - 1];
  if (!HeapEmpty() && VertexBefore(HeapMinimum(), sortMin)) return HeapMinimum();
  return sortMin;
}

void TessEventQueue::Delete(int32_t handle) {
  if (handle >= 0) {
    HeapDelete(handle);
    return;
  }
  m_Keys[-(handle + 1)] = nullptr;
  DropDeletedTail();
}

// ---- Edge dictionary ----

TessDict* TessDict::Create(const TessAllocator& allocator, TessRun& run) {
  TessDict* dict = allocator.New<TessDict>();
  if (!dict) return nullptr;
  // An empty list is the head linked to itself.
  dict->m_Head = {nullptr, &dict->m_Head, &dict->m_Head};
  dict->m_Run = &run;
  dict->m_Allocator = &allocator;
  return dict;
}

// Steps back before its first comparison, so passing the head searches down from the highest
// region.
TessDictNode* TessDict::InsertBefore(TessDictNode* node, TessRegion* region) {
  do {
    node = node->prev;
  } while (node->key && !m_Run->RegionBefore(node->key, region));
  TessDictNode* created = m_Allocator->New<TessDictNode>();
  if (!created) return nullptr;
  created->key = region;
  created->next = node->next;
  node->next->prev = created;
  created->prev = node;
  node->next = created;
  return created;
}

TessDictNode* TessDict::Search(TessRegion* region) {
  TessDictNode* node = &m_Head;
  do {
    node = node->next;
  } while (node->key && !m_Run->RegionBefore(region, node->key));
  return node;
}

// node must come from InsertBefore; the head is a member, not an allocation.
void TessDict::Delete(TessDictNode* node) {
  node->next->prev = node->prev;
  node->prev->next = node->next;
  m_Allocator->Free(node);
}

}  // namespace Sextan
