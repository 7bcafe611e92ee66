// The path-finding script functions (PPF_): graphs of nodes and weighted
// directed edges that a script instance builds for itself, and A* searches
// whose paths land in slots the script reads back. Every function works on
// the current instance and sets the register back to the home one.
//
// Numbers come from scripts and are checked: graph and slot numbers below
// 256 (the arrays grow to them), at most 65535 nodes and edges per graph,
// edge lists and output arrays inside the running script's memory; an edge
// to a node that does not exist is never followed.
#include <cmath>
#include <cstring>
#include <utility>

#include "scriptlib/autowrap.h"
#include "kernel/math/vector.h"
#include "script/dataopcodes.h"
#include "script/modifier_scr.h"
#include "script/pathgraphs.h"
#include "scriptlib/calltarget.h"

namespace ppf_graphs {

constexpr int32_t kMaxGraphs = 256;
constexpr int32_t kMaxSlots = 256;
// Node numbers run from 0 to 65534 at most, so a real node never equals kNoParent. The edge limit
// likewise keeps each node's first edge number within its 16-bit field.
constexpr int32_t kMaxNodes = 0xFFFF;  // 0xFFFF marks "no parent"
constexpr int32_t kMaxEdges = 0xFFFF;
constexpr int32_t kGrowStep = 16;
constexpr uint16_t kNoParent = 0xFFFF;

// Callers take the instance before their first early return, so that the register is also set back
// on a call that is refused.
Modifier_SCR* TakeInstance() { return SCR_TakeCurrentScript(); }

// The graph of that number, the array grown to it when asked.
PathGraph* GraphOf(Modifier_SCR* instance, int32_t g, bool grow) {
  // Negative numbers are refused here, which makes the casts to unsigned below exact.
  if (instance == nullptr || g < 0 || g >= kMaxGraphs) return nullptr;
  if (uint32_t(g) >= instance->mu32_PathGraphCount) {
    // Without grow, a number past the array gives null, so a query or a search never brings a
    // graph into being.
    if (!grow) return nullptr;
    // Growing reaches the number asked for in one go: with 2 graphs, asking for graph 5 makes the
    // count 6. The array pointer may change, so a graph pointer obtained earlier must not be used
    // after a call that grows.
    void* grown = pathgraphs::Grow(instance->mp_PathGraphs, instance->mu32_PathGraphCount, uint32_t(g) + 1,
                                   sizeof(PathGraph));
    if (grown == nullptr) return nullptr;
    instance->mp_PathGraphs = static_cast<PathGraph*>(grown);
    instance->mu32_PathGraphCount = uint32_t(g) + 1;
  }
  return &instance->mp_PathGraphs[g];
}

// Works as GraphOf does, on the slot array: the pointer returned holds until that array next
// grows.
PathSlot* SlotOf(Modifier_SCR* instance, int32_t s, bool grow) {
  if (instance == nullptr || s < 0 || s >= kMaxSlots) return nullptr;
  if (uint32_t(s) >= instance->mu32_PathSlotCount) {
    if (!grow) return nullptr;
    void* grown =
        pathgraphs::Grow(instance->mp_PathSlots, instance->mu32_PathSlotCount, uint32_t(s) + 1, sizeof(PathSlot));
    if (grown == nullptr) return nullptr;
    instance->mp_PathSlots = static_cast<PathSlot*>(grown);
    instance->mu32_PathSlotCount = uint32_t(s) + 1;
  }
  return &instance->mp_PathSlots[s];
}

// Makes room for needed elements, adding one fixed step at most. That is enough because callers
// ask for one element more than they have: at capacity 16, a need of 17 gives 32. On failure the
// array and its capacity stay as they were.
template <class T>
bool Reserve(T** array, int32_t* capacity, int32_t needed) {
  if (needed <= *capacity) return true;
  const int32_t grown = *capacity + kGrowStep;
  void* block = pathgraphs::Grow(*array, uint32_t(*capacity), uint32_t(grown), sizeof(T));
  if (block == nullptr) return false;
  *array = static_cast<T*>(block);
  *capacity = grown;
  return true;
}

// Drops the fraction, then keeps the low 16 bits: 12.9 gives 12, and 40000 gives -25536. A value
// outside the 32-bit range, or a NaN, which fails both comparisons, gives 0, since converting it
// directly would be undefined.
int16_t Truncated16(float v) {
  // The lower bound is the next float below -2^31, so the strict comparison still lets -2^31
  // itself through.
  const int32_t i = v > -2147483904.0f && v < 2147483648.0f ? static_cast<int32_t>(v) : 0;
  return static_cast<int16_t>(i);
}

// Adds a node with n edges; -1 when it cannot (bad numbers, full graph).
int32_t AddNode(Modifier_SCR* instance, int32_t g, const mth::Vector3& position, int32_t n, const int32_t* targets,
                const float* costs) {
  PathGraph* graph = GraphOf(instance, g, true);
  if (graph == nullptr || n < 0 || (n > 0 && (targets == nullptr || costs == nullptr))) return -1;
  // While the graph is locked its own arrays do not change: the node goes to a second graph hung
  // on it, allocated at the first need and zeroed so that its counts start at 0.
  if (graph->mi32_Locked != 0) {
    if (graph->mp_Pending == nullptr)
      graph->mp_Pending = static_cast<PathGraph*>(pathgraphs::AllocZeroed(sizeof(PathGraph)));
    graph = graph->mp_Pending;
    if (graph == nullptr) return -1;
  }
  // Checked for the whole edge list before anything is written, so a node over a limit is refused
  // entirely and leaves no partial entry.
  if (graph->mi32_NodeCount >= kMaxNodes || graph->mi32_EdgeCount + n > kMaxEdges) return -1;
  if (!Reserve(&graph->mp_Nodes, &graph->mi32_NodeCapacity, graph->mi32_NodeCount + 1)) return -1;
  // The reference stays valid through the loop below, which grows the edge array and not the node
  // array.
  PathGraphNode& node = graph->mp_Nodes[graph->mi32_NodeCount++];
  node.mi16_X = Truncated16(position.x);
  node.mi16_Y = Truncated16(position.y);
  node.mi16_Z = Truncated16(position.z);
  // A node's edges lie side by side from this index on, so they must all be appended before
  // another node is added.
  node.mu16_FirstEdge = static_cast<uint16_t>(graph->mi32_EdgeCount);
  node.mu16_EdgeCount = 0;
  for (int32_t i = 0; i < n; ++i) {
    // Running out of memory here keeps the node with the edges stored so far; its edge count rises
    // one by one to match.
    if (!Reserve(&graph->mp_Edges, &graph->mi32_EdgeCapacity, graph->mi32_EdgeCount + 1)) break;
    PathGraphEdge& edge = graph->mp_Edges[graph->mi32_EdgeCount++];
    // The target is not checked against the node count, so an edge may name a node that is added
    // later; the search tests it.
    edge.mu16_Target = static_cast<uint16_t>(targets[i]);
    // The second cast reads the 16 bits as unsigned, so costs up to 65535 survive: 40000 becomes
    // -25536 and then 40000 again.
    edge.mu16_Cost = static_cast<uint16_t>(Truncated16(costs[i]));
    ++node.mu16_EdgeCount;
  }
  return graph->mi32_NodeCount - 1;
}

// --- A* ------------------------------------------------------------------------------

struct SearchNode {
  // The search state of one graph node, at the same index as the node. All zero means not reached
  // yet. The parent is the node it was reached from on the cheapest way found so far.
  uint16_t mu16_Parent;
  uint8_t mu8_Open;
  uint8_t mu8_Closed;
  // Cost of the way from the start, and the estimate of what remains to the goal; their sum is the
  // heap key.
  int32_t mi32_Cost;
  int32_t mi32_Estimate;
};
struct HeapEntry {
  int32_t mi32_Key;
  int32_t mi32_Node;
};

// A binary min-heap over a buffer the caller owns and frees. The children of entry i are at 2i + 1
// and 2i + 2, and no entry has a smaller key than its parent, so entry 0 is the next to take.
class SearchHeap {
 public:
  SearchHeap(HeapEntry* entries, int32_t capacity) : mp_Entries(entries), mi32_Capacity(capacity) {}
  bool Empty() const { return mi32_Size == 0; }
  bool Push(int32_t key, int32_t node) {
    if (mi32_Size >= mi32_Capacity) return false;
    mp_Entries[mi32_Size] = {key, node};
    Rise(mi32_Size++);
    return true;
  }
  // The heap must not be empty. The last entry fills the root and sinks to its place; with a
  // single entry it is copied onto itself and the size becomes 0.
  HeapEntry Pop() {
    const HeapEntry top = mp_Entries[0];
    mp_Entries[0] = mp_Entries[--mi32_Size];
    Sink(0);
    return top;
  }
  // Lowers the key of a node already in the heap (found by a linear walk).
  void Decrease(int32_t node, int32_t key) {
    for (int32_t i = 0; i < mi32_Size; ++i) {
      if (mp_Entries[i].mi32_Node != node) continue;
      mp_Entries[i].mi32_Key = key;
      Rise(i);
      return;
    }
  }

 private:
  void Rise(int32_t i) {
    while (i > 0) {
      const int32_t parent = (i - 1) / 2;
      if (mp_Entries[parent].mi32_Key <= mp_Entries[i].mi32_Key) break;
      std::swap(mp_Entries[parent], mp_Entries[i]);
      i = parent;
    }
  }
  void Sink(int32_t i) {
    for (;;) {
      int32_t smallest = i;
      const int32_t left = 2 * i + 1, right = left + 1;
      if (left < mi32_Size && mp_Entries[left].mi32_Key < mp_Entries[smallest].mi32_Key) smallest = left;
      if (right < mi32_Size && mp_Entries[right].mi32_Key < mp_Entries[smallest].mi32_Key) smallest = right;
      if (smallest == i) return;
      std::swap(mp_Entries[smallest], mp_Entries[i]);
      i = smallest;
    }
  }
  HeapEntry* mp_Entries;
  int32_t mi32_Capacity;
  int32_t mi32_Size = 0;
};

// The 16-bit coordinates are subtracted as int, so the sum cannot overflow; it is 196605 at most.
// It is added to edge costs, so both must use the same unit: a path is sure to be the cheapest
// when no edge costs less than this distance between its ends.
int32_t Manhattan(const PathGraphNode& a, const PathGraphNode& b) {
  return std::abs(a.mi16_X - b.mi16_X) + std::abs(a.mi16_Y - b.mi16_Y) + std::abs(a.mi16_Z - b.mi16_Z);
}

// Writes the cheapest path from start to goal into the slot (goal first);
// count 0 when the goal cannot be reached or the path does not fit.
void FindPath(const PathGraph& graph, int32_t start, int32_t goal, PathSlot* slot) {
  const int32_t n = graph.mi32_NodeCount;
  slot->mi32_Count = 0;
  auto* nodes = static_cast<SearchNode*>(pathgraphs::AllocZeroed(uint64_t(n) * sizeof(SearchNode)));
  // Only nodes not open are pushed (open ones rise in place), so the heap
  // never holds a node twice.
  const int32_t capacity = n;
  auto* heapEntries = static_cast<HeapEntry*>(pathgraphs::AllocZeroed(uint64_t(capacity) * sizeof(HeapEntry)));
  if (nodes != nullptr && heapEntries != nullptr && start >= 0 && start < n && goal >= 0 && goal < n) {
    SearchHeap heap(heapEntries, capacity);
    const PathGraphNode& target = graph.mp_Nodes[goal];
    SearchNode& first = nodes[start];
    first.mu8_Open = 1;
    first.mu16_Parent = kNoParent;
    first.mi32_Estimate = Manhattan(graph.mp_Nodes[start], target);
    // The start has cost 0 from the zeroed block, so its key is the estimate alone.
    heap.Push(first.mi32_Estimate, start);
    int32_t last = -1;
    while (!heap.Empty()) {
      const int32_t current = heap.Pop().mi32_Node;
      last = current;
      // Stopping when the goal is taken from the heap, not when it is first reached, leaves time
      // for a cheaper way to replace the first one.
      if (current == goal) break;
      SearchNode& here = nodes[current];
      here.mu8_Open = 0;
      const PathGraphNode& node = graph.mp_Nodes[current];
      for (uint32_t e = 0; e < node.mu16_EdgeCount; ++e) {
        // Computed in 32 bits, so the sum cannot wrap round to the edges of another node.
        const uint32_t edgeIndex = uint32_t(node.mu16_FirstEdge) + e;
        if (edgeIndex >= uint32_t(graph.mi32_EdgeCount)) break;
        const PathGraphEdge& edge = graph.mp_Edges[edgeIndex];
        const int32_t next = edge.mu16_Target;
        // Costs are never negative, so stepping straight back to the parent cannot improve it. The
        // start's kNoParent matches no node, as next is below n here.
        if (next >= n || next == here.mu16_Parent) continue;
        SearchNode& there = nodes[next];
        const int32_t cost = int32_t(edge.mu16_Cost) + here.mi32_Cost;
        const bool seen = there.mu8_Open != 0 || there.mu8_Closed != 0;
        // A node seen before is taken up again only for a strictly lower cost: stored cost 9,
        // reached from a node of cost 4 over an edge of 3, becomes 7. If it had already left the
        // heap, it is pushed anew.
        if (seen && cost >= there.mi32_Cost) continue;
        // The estimate depends on the node and the goal alone, so it is computed once and kept
        // when the cost drops.
        if (!seen) there.mi32_Estimate = Manhattan(graph.mp_Nodes[next], target);
        there.mu16_Parent = static_cast<uint16_t>(current);
        there.mi32_Cost = cost;
        const int32_t key = cost + there.mi32_Estimate;
        if (there.mu8_Open != 0) {
          heap.Decrease(next, key);
        } else {
          there.mu8_Open = 1;
          heap.Push(key, next);
        }
      }
      here.mu8_Closed = 1;
    }
    // If the heap ran empty first, last is some other node and the count stays 0.
    if (last == goal) {
      int32_t count = 0;
      bool fits = true;
      // Follows the parents back from the goal, which is why the path is stored in reverse. With
      // start equal to goal it holds that one node.
      for (int32_t at = goal;; at = nodes[at].mu16_Parent) {
        if (count >= int32_t(PathSlot::kMaxNodes)) {
          fits = false;
          break;
        }
        slot->mai32_Nodes[count++] = at;
        if (at == start || nodes[at].mu16_Parent == kNoParent) break;
      }
      slot->mi32_Count = fits ? count : 0;
    }
  }
  pathgraphs::Free(nodes);
  pathgraphs::Free(heapEntries);
  // Set on failure too: a bad node number or a failed allocation is a finished search with an
  // empty path, which the script collects like any other.
  slot->mi32_Running = 0;
  slot->mi32_Ready = 1;
}

// Runs the whole search before returning, so after 0 the result is already in the slot; 0 does not
// mean that a path was found. The slot must exist and hold no uncollected result, and the graph
// must be locked and have nodes.
int32_t Shortway(Modifier_SCR* instance, int32_t g, int32_t s, int32_t start, int32_t goal) {
  PathSlot* slot = SlotOf(instance, s, false);
  if (slot == nullptr || slot->mi32_Ready != 0) return -1;
  slot->mi32_Start = start;
  slot->mi32_Goal = goal;
  slot->mi32_Running = 1;
  PathGraph* graph = GraphOf(instance, g, false);
  if (graph == nullptr || graph->mi32_Locked == 0 || graph->mi32_NodeCount == 0) return -1;
  // Counts results not collected yet; CollectPath takes it down again through the graph number
  // kept in the slot.
  ++graph->mi32_OpenSearches;
  slot->mi32_Graph = g;
  FindPath(*graph, start, goal, slot);
  return 0;
}

// Copies the path as {node, 0} pairs; out must hold count pairs. -1 while
// no result is ready, -2 when out cannot take the path.
int32_t CollectPath(Modifier_SCR* instance, int32_t s, int32_t* out, bool checked) {
  PathSlot* slot = SlotOf(instance, s, true);
  if (slot == nullptr || slot->mi32_Running != 0 || slot->mi32_Ready == 0) return -1;
  const int32_t count = slot->mi32_Count;
  // Each pair takes 8 bytes, so a path of 3 nodes needs 24. Returning here leaves the result
  // ready, and it can still be collected.
  if (count > 0 && (out == nullptr || (checked && !AIIsScriptMemory(out, uint64_t(count) * 8)))) return -2;
  for (int32_t i = 0; i < count; ++i) {
    out[2 * i] = slot->mai32_Nodes[i];
    out[2 * i + 1] = 0;
  }
  // Frees the slot for another search; collecting again before that gives -1.
  slot->mi32_Ready = 0;
  if (PathGraph* graph = GraphOf(instance, slot->mi32_Graph, false)) --graph->mi32_OpenSearches;
  return count;
}

// --- Plain entries -------------------------------------------------------------------

int32_t GraphNodeAdd(int32_t g, const mth::Vector3& position, int32_t n, const int32_t* targets, const float* costs) {
  return AddNode(TakeInstance(), g, position, n, targets, costs);
}
// Gives the stored whole-number coordinates, not the floats passed in; a bad graph or node number
// leaves the output untouched.
void GraphNodePosGet(int32_t g, int32_t node, mth::Vector3* position) {
  const PathGraph* graph = GraphOf(TakeInstance(), g, false);
  if (graph == nullptr || node < 0 || node >= graph->mi32_NodeCount) return;
  const PathGraphNode& p = graph->mp_Nodes[node];
  *position = mth::Vector3(p.mi16_X, p.mi16_Y, p.mi16_Z);
}
void GraphLockSet(int32_t g, int32_t value) {
  if (PathGraph* graph = GraphOf(TakeInstance(), g, false)) graph->mi32_Locked = value;
}
int32_t GraphLockGet(int32_t g) {
  const PathGraph* graph = GraphOf(TakeInstance(), g, false);
  return graph != nullptr ? graph->mi32_Locked : 0;
}
int32_t GraphRunningJobNbGet(int32_t g) {
  const PathGraph* graph = GraphOf(TakeInstance(), g, false);
  return graph != nullptr ? graph->mi32_OpenSearches : 0;
}
// Hands out the number just past the array and grows the array by that slot, so each success gives
// a new number; -1 once all 256 exist. To reuse a slot, a script keeps its number.
int32_t PathSlotGet() {
  Modifier_SCR* instance = TakeInstance();
  if (instance == nullptr) return -1;
  const auto s = static_cast<int32_t>(instance->mu32_PathSlotCount);
  return SlotOf(instance, s, true) != nullptr ? s : -1;
}
int32_t GraphShortway(int32_t g, int32_t s, int32_t start, int32_t goal) {
  return Shortway(TakeInstance(), g, s, start, goal);
}
// For native callers, whose buffer need not be script memory, so its range is not checked; a null
// buffer for a non-empty path gives -1.
int32_t PathNodesGet(int32_t s, int32_t* out) {
  const int32_t count = CollectPath(TakeInstance(), s, out, false);
  return count == -2 ? -1 : count;
}
int32_t PathStartNodeGet(int32_t s) {
  const PathSlot* slot = SlotOf(TakeInstance(), s, false);
  return slot != nullptr ? slot->mi32_Start : 0;
}
int32_t PathDestNodeGet(int32_t s) {
  const PathSlot* slot = SlotOf(TakeInstance(), s, false);
  return slot != nullptr ? slot->mi32_Goal : 0;
}

// --- Wrappers with arrays ------------------------------------------------------------

AIResult GraphNodeAddWrapper(AICell* instruction) {
  Modifier_SCR* instance = TakeInstance();
  // Arguments come off the stack last one first, so the pops run from costs back to the graph
  // number.
  const auto* costs = static_cast<const float*>(AIStack::Pop(4));
  const auto* targets = static_cast<const int32_t*>(AIStack::Pop(4));
  int32_t n = 0, g = 0;
  mth::Vector3 position;
  if (costs == nullptr || targets == nullptr || !scriptlib::PopArg(&n) || !scriptlib::PopArg(&position) ||
      !scriptlib::PopArg(&g))
    return kAIExitAbort;
  // The byte count is formed in 64 bits so that a large n cannot wrap to a small range. A negative
  // n skips this test and is refused by AddNode with -1, without aborting the script.
  if (n > 0 && (!AIIsScriptMemory(targets, uint64_t(n) * 4) || !AIIsScriptMemory(costs, uint64_t(n) * 4)))
    return kAIExitAbort;
  return scriptlib::Next(instruction, scriptlib::PushResult(AddNode(instance, g, position, n, targets, costs)));
}

AIResult PathNodesGetWrapper(AICell* instruction) {
  Modifier_SCR* instance = TakeInstance();
  auto* out = static_cast<int32_t*>(AIStack::Pop(4));
  int32_t s = 0;
  if (out == nullptr || !scriptlib::PopArg(&s)) return kAIExitAbort;
  const int32_t count = CollectPath(instance, s, out, true);
  // An output array that cannot take the path aborts the script, while -1 for no result is pushed
  // as an ordinary value.
  if (count == -2) return kAIExitAbort;
  return scriptlib::Next(instruction, scriptlib::PushResult(count));
}

}  // namespace ppf_graphs

const AILibraryEntry* SCR_PathGraphs_GetTable(uint32_t* count) {
  using namespace ppf_graphs;
  using scriptlib::Plain;
  using scriptlib::Row;
  // The two functions that take arrays have hand-written wrappers, which check the script's
  // pointers before use. The table is static, so the returned pointer stays valid after the call.
  static const AILibraryEntry entries[] = {
      {8908, "PPF_GraphNodeAdd", GraphNodeAddWrapper, Plain(GraphNodeAdd)},
      Row<GraphNodePosGet>(8910, "PPF_GraphNodePosGet"),
      Row<GraphShortway>(8911, "PPF_GraphShortway"),
      Row<PathSlotGet>(8912, "PPF_PathSlotGet"),
      {8913, "PPF_PathNodesGet", PathNodesGetWrapper, Plain(PathNodesGet)},
      Row<PathStartNodeGet>(8914, "PPF_PathStartNodeGet"),
      Row<PathDestNodeGet>(8915, "PPF_PathDestNodeGet"),
      Row<GraphRunningJobNbGet>(8916, "PPF_GraphRunningJobNbGet"),
      Row<GraphLockSet>(8917, "PPF_GraphLockSet"),
      Row<GraphLockGet>(8918, "PPF_GraphLockGet"),
  };
  *count = sizeof(entries) / sizeof(entries[0]);
  return entries;
}
