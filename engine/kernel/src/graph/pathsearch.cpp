/*
 * Runs an A* search over a graph of positioned nodes and returns the route as node indices from
 * the goal back to the start. FindPath keeps one SearchRecord for each node and an OpenHeap of
 * nodes awaiting expansion, ordered by cost so far plus Heuristic. Expanding a popped node pushes,
 * re-keys or reopens its neighbours, until the goal is popped or the heap runs dry. The route is
 * then read from the parent links.
 */
#include "kernel/graph/pathsearch.h"

#include <cstdlib>
#include <cstring>

#include "kernel/mem/allocatorinterface.h"

namespace graph {

namespace {

// FindPath accepts at most 0xFFFF nodes, so the highest index is 0xFFFE and this value cannot
// collide with a real parent.
constexpr uint16_t kNoParent = 0xFFFF;

struct SearchRecord {
  uint16_t m_Parent;
  uint8_t m_Open;
  uint8_t m_Closed;
  uint32_t m_Cost;
  uint32_t m_Heuristic;
};
static_assert(sizeof(SearchRecord) == 12);

// A binary min-heap of (f, node) in two parallel arrays.
struct OpenHeap {
  uint32_t* m_pKeys;
  uint32_t* m_pNodes;
  uint32_t m_Count;

  void Rise(uint32_t i) {
    while (i > 0) {
      const uint32_t parent = (i - 1) / 2;
      if (m_pKeys[parent] <= m_pKeys[i]) break;
      Swap(i, parent);
      i = parent;
    }
  }
  void Push(uint32_t key, uint32_t node) {
    m_pKeys[m_Count] = key;
    m_pNodes[m_Count] = node;
    Rise(m_Count++);
  }
  // The last entry fills the root and sinks below its smaller child until the order holds. The
  // heap must not be empty, or m_Count would wrap.
  uint32_t Pop() {
    const uint32_t top = m_pNodes[0];
    --m_Count;
    m_pKeys[0] = m_pKeys[m_Count];
    m_pNodes[0] = m_pNodes[m_Count];
    uint32_t i = 0;
    for (;;) {
      const uint32_t left = 2 * i + 1, right = left + 1;
      if (left >= m_Count) break;
      const uint32_t child = (right < m_Count && m_pKeys[right] < m_pKeys[left]) ? right : left;
      if (m_pKeys[i] <= m_pKeys[child]) break;
      Swap(i, child);
      i = child;
    }
    return top;
  }
  // Only moves the entry up, so the new key must not exceed the old one. FindPath calls it for a
  // cheaper cost with an unchanged heuristic.
  void Update(uint32_t node, uint32_t key) {
    for (uint32_t i = 0; i < m_Count; ++i) {
      if (m_pNodes[i] == node) {
        m_pKeys[i] = key;
        Rise(i);
        return;
      }
    }
  }
  void Swap(uint32_t a, uint32_t b) {
    const uint32_t k = m_pKeys[a], n = m_pNodes[a];
    m_pKeys[a] = m_pKeys[b];
    m_pNodes[a] = m_pNodes[b];
    m_pKeys[b] = k;
    m_pNodes[b] = n;
  }
};

}  // namespace

uint32_t Heuristic(const Node& a, const Node& b) {
  return static_cast<uint32_t>(std::abs(a.m_X - b.m_X) + std::abs(a.m_Y - b.m_Y) + std::abs(a.m_Z - b.m_Z));
}

bool FindPath(const Graph& graph, uint32_t start, uint32_t goal, PathResult& result) {
  result.m_Length = 0;
  const uint32_t n = graph.m_NodeCount;
  if (n == 0 || n > 0xFFFF || start >= n || goal >= n) {
    result.m_Done = 0;
    return false;
  }
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  SearchRecord* records = static_cast<SearchRecord*>(allocator->Alloc(sizeof(SearchRecord) * n));
  uint32_t* heapBlock = static_cast<uint32_t*>(allocator->Alloc(sizeof(uint32_t) * 2 * n));
  if (!records || !heapBlock) {
    if (records) allocator->Free(records);
    if (heapBlock) allocator->Free(heapBlock);
    result.m_Done = 0;
    return false;
  }
  // Zeroing clears both flags and gives the start its cost of 0. No cost can undercut that, so the
  // start keeps kNoParent.
  std::memset(records, 0, sizeof(SearchRecord) * n);
  // Room for n entries is enough, since m_Open keeps a node from being in the heap twice.
  OpenHeap heap{heapBlock, heapBlock + n, 0};
  const Node* nodes = graph.m_pNodes;

  SearchRecord& s = records[start];
  s.m_Open = 1;
  s.m_Parent = kNoParent;
  s.m_Heuristic = Heuristic(nodes[start], nodes[goal]);
  heap.Push(s.m_Heuristic, start);

  uint32_t last = 0xFFFFFFFFu;
  while (heap.m_Count > 0) {
    const uint32_t c = heap.Pop();
    last = c;
    // Stopping when the goal is popped, not when it is first seen, lets a cheaper route replace
    // its parent while it waits.
    if (c == goal) break;
    SearchRecord& rc = records[c];
    rc.m_Open = 0;
    const Node& node = nodes[c];
    const uint32_t first = node.m_FirstEdge;
    const uint32_t end = first + node.m_EdgeCount;
    for (uint32_t e = first; e < end && e < graph.m_EdgeCount; ++e) {
      const Edge& edge = graph.m_pEdges[e];
      const uint32_t to = edge.m_Target;
      // A loop back to c never shortens a path; taking it would make c its
      // own parent.
      if (to >= n || to == c || to == rc.m_Parent) continue;
      SearchRecord& rn = records[to];
      const uint32_t cost = rc.m_Cost + edge.m_Cost;
      if (rn.m_Open || rn.m_Closed) {
        // An equal cost keeps the first parent. A closed node reached more cheaply goes on to be
        // pushed again, so that the gain spreads to its neighbours.
        if (cost >= rn.m_Cost) continue;
      } else {
        rn.m_Heuristic = Heuristic(nodes[to], nodes[goal]);
      }
      rn.m_Parent = static_cast<uint16_t>(c);
      rn.m_Cost = cost;
      const uint32_t f = cost + rn.m_Heuristic;
      if (rn.m_Open) {
        heap.Update(to, f);
      } else {
        rn.m_Open = 1;
        heap.Push(f, to);
      }
    }
    rc.m_Closed = 1;
  }

  bool found = false;
  if (last == goal) {
    // Parent links end at the start; the bound guards a damaged chain.
    uint32_t length = 0;
    uint32_t node = goal;
    found = true;
    while (node != kNoParent) {
      // Tested before the write: a path that exactly fills m_Capacity succeeds, while a longer one
      // gives length 0 and false.
      if (length == result.m_Capacity || length == n) {
        found = false;
        length = 0;
        break;
      }
      result.m_pNodes[length++] = node;
      node = records[node].m_Parent;
    }
    result.m_Length = length;
  }
  result.m_Done = 0;
  allocator->Free(records);
  allocator->Free(heapBlock);
  return found;
}

}  // namespace graph
