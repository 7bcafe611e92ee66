/*
 * Manages the memory of path graphs and swaps rebuilt ones into use. A graph can carry a
 * replacement in mp_Pending; PublishPathGraphs moves it in once the graph is neither locked nor
 * being searched, and FreePathGraphs releases the whole table. The helpers pair AllocZeroed, which
 * hands out zeroed blocks, with Free.
 */
#include "script/pathgraphs.h"

#include <cstring>

#include "kernel/mem/allocatorinterface.h"
#include "script/modifier_scr.h"

namespace pathgraphs {

void* AllocZeroed(uint64_t bytes) {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  void* block = allocator != nullptr && bytes != 0 ? allocator->AllocAligned(bytes, 16) : nullptr;
  if (block != nullptr) std::memset(block, 0, bytes);
  return block;
}

// The old array is released only after its contents are copied, so on a null result the caller
// still owns it unchanged. newCount must not be below count.
void* Grow(void* array, uint64_t count, uint64_t newCount, uint64_t size) {
  void* grown = AllocZeroed(newCount * size);
  if (grown == nullptr) return nullptr;
  if (array != nullptr) {
    std::memcpy(grown, array, count * size);
    Free(array);
  }
  return grown;
}

void Free(void* block) {
  if (block != nullptr) mem::GetAllocator()->FreeAligned(block);
}

void FreeGraph(PathGraph* graph) {
  if (graph->mp_Pending != nullptr) {
    FreeGraph(graph->mp_Pending);
    Free(graph->mp_Pending);
  }
  Free(graph->mp_Nodes);
  Free(graph->mp_Edges);
  *graph = PathGraph{};
}

}  // namespace pathgraphs

void Modifier_SCR::PublishPathGraphs() {
  for (uint32_t i = 0; i < mu32_PathGraphCount; ++i) {
    PathGraph& graph = mp_PathGraphs[i];
    PathGraph* pending = graph.mp_Pending;
    if (pending == nullptr || graph.mi32_Locked != 0 || graph.mi32_OpenSearches != 0) continue;
    pathgraphs::Free(graph.mp_Nodes);
    pathgraphs::Free(graph.mp_Edges);
    graph.mi32_NodeCount = pending->mi32_NodeCount;
    graph.mi32_NodeCapacity = pending->mi32_NodeCapacity;
    graph.mp_Nodes = pending->mp_Nodes;
    graph.mi32_EdgeCount = pending->mi32_EdgeCount;
    graph.mi32_EdgeCapacity = pending->mi32_EdgeCapacity;
    graph.mp_Edges = pending->mp_Edges;
    // The node and edge arrays now belong to graph, so only the emptied pending record is freed
    // below, not through FreeGraph.
    graph.mp_Pending = nullptr;
    graph.mi32_Locked = 1;
    pathgraphs::Free(pending);
  }
}

void Modifier_SCR::FreePathGraphs() {
  for (uint32_t i = 0; i < mu32_PathGraphCount; ++i) pathgraphs::FreeGraph(&mp_PathGraphs[i]);
  pathgraphs::Free(mp_PathGraphs);
  pathgraphs::Free(mp_PathSlots);
  mp_PathGraphs = nullptr;
  mp_PathSlots = nullptr;
  mu32_PathGraphCount = mu32_PathSlotCount = 0;
}
