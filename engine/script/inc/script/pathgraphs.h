#pragma once
// The path-finding graphs a script instance builds for itself: nodes at
// integer positions joined by directed edges with integer costs, and the
// slots that receive the paths its searches find. A graph that is locked
// is not changed under a running search: nodes added meanwhile go to a
// pending graph that replaces it at the start of a later frame.
#include <cstdint>

class Modifier_SCR;

struct PathGraphNode {
  int16_t mi16_X, mi16_Y, mi16_Z;
  uint16_t mu16_FirstEdge;
  uint16_t mu16_EdgeCount;
};
static_assert(sizeof(PathGraphNode) == 10, "stored node size");

struct PathGraphEdge {
  uint16_t mu16_Target;
  uint16_t mu16_Cost;
};
static_assert(sizeof(PathGraphEdge) == 4, "stored edge size");

struct PathGraph {
  int32_t mi32_Locked;
  int32_t mi32_OpenSearches;  // searches whose result was not collected
  int32_t mi32_NodeCount, mi32_NodeCapacity;
  PathGraphNode* mp_Nodes;
  int32_t mi32_EdgeCount, mi32_EdgeCapacity;
  PathGraphEdge* mp_Edges;
  PathGraph* mp_Pending;
};

struct PathSlot {
  static constexpr uint32_t kMaxNodes = 510;
  int32_t mi32_Start;
  int32_t mi32_Goal;
  int32_t mi32_Ready;  // a result waits to be collected
  int32_t mi32_Graph;
  int32_t mi32_Running;
  int32_t mi32_Count;
  int32_t mai32_Nodes[kMaxNodes];  // goal first
};
static_assert(sizeof(PathSlot) == 2064, "slot size");

namespace pathgraphs {

// Zero-filled blocks of the engine allocator (16-byte aligned).
void* AllocZeroed(uint64_t bytes);
// Grows a zero-filled array from count to newCount elements of size bytes;
// null (the old array kept) on failure.
void* Grow(void* array, uint64_t count, uint64_t newCount, uint64_t size);
void Free(void* block);
void FreeGraph(PathGraph* graph);

}  // namespace pathgraphs
