// The network searches: the engine-wide settings, the path search and the
// choices of a next node.
#include <cmath>
#include <vector>

#include "kernel/math/tables.h"
#include "modifiers/modifier_netkind.h"
#include "modifiers/netlibrary.h"
#include "netsearch.h"
#include "world/gao.h"
#include "world/worldfilters.h"

namespace {

// Settings 2 to 4; 0 and 1 are the graph's own link masks.
int32_t g_NetRequiredObjectBits = 0;
// An object with one of these bits never matches, whatever the required bits say.
int32_t g_NetExcludedObjectBits = 0;
// Only tested for being nonzero: it switches the end of a path search from the goal node to the
// first closed node that Matches accepts.
int32_t g_NetStopOnObjectBits = 0;
// Not a setting, so the reset leaves it alone and it can be read after the search has ended.
float g_NetLastPathDistance = 0.0f;

void NetClearObjectFilter() {
  if (WorldFilters* world = WorldFilters::Get()) world->ClearRayFilter(nullptr);
}

// An open or closed node of the path search: g is the cost so far, h the estimate to the goal, f
// their sum. h is kept so that a cheaper g can update f without a new estimate.
struct NetOpenEntry {
  uint32_t node;
  float f, g, h;
  int32_t parent;  // index into the closed list
};

}  // namespace

// With required object bits at 0, Matches accepts nothing, so by default the filtered list stays
// empty.
void NET_ResetSearchSettings() {
  Modifier_NET::s_RequiredMask = 0xFFFFFFFF;
  Modifier_NET::s_ExcludedMask = 0;
  g_NetRequiredObjectBits = 0;
  g_NetExcludedObjectBits = 0;
  g_NetStopOnObjectBits = 0;
}

namespace netsearch {

void EndSearch() {
  NetClearObjectFilter();
  NET_ResetSearchSettings();
}

// Unknown kinds are ignored, which keeps a script's wrong number harmless.
void SetSetting(int32_t kind, int32_t value) {
  switch (kind) {
    case netlib::kRequiredCapa: Modifier_NET::s_RequiredMask = uint32_t(value); break;
    case netlib::kExcludedCapa: Modifier_NET::s_ExcludedMask = uint32_t(value); break;
    case netlib::kRequiredObjectBits: g_NetRequiredObjectBits = value; break;
    case netlib::kExcludedObjectBits: g_NetExcludedObjectBits = value; break;
    case netlib::kStopOnObjectBits: g_NetStopOnObjectBits = value; break;
    default: break;
  }
}

int32_t GetSetting(int32_t kind) {
  switch (kind) {
    case netlib::kRequiredCapa: return int32_t(Modifier_NET::s_RequiredMask);
    case netlib::kExcludedCapa: return int32_t(Modifier_NET::s_ExcludedMask);
    case netlib::kRequiredObjectBits: return g_NetRequiredObjectBits;
    case netlib::kExcludedObjectBits: return g_NetExcludedObjectBits;
    case netlib::kStopOnObjectBits: return g_NetStopOnObjectBits;
    default: return 0;
  }
}

float LastPathDistance() { return g_NetLastPathDistance; }
void SetLastPathDistance(float distance) { g_NetLastPathDistance = distance; }

// Required bits of 0 select nothing and -1 selects objects with any mask; otherwise one shared bit
// is enough. With required 6 and excluded 8, a mask of 2 matches, while 10 is refused for its bit
// 8.
bool Matches(const Gao* object) {
  if (g_NetRequiredObjectBits == 0 || object == nullptr) return false;
  const uint32_t bits = object->mu32_TypeMask;
  if (g_NetRequiredObjectBits != -1 && !(bits & uint32_t(g_NetRequiredObjectBits))) return false;
  return (bits & uint32_t(g_NetExcludedObjectBits)) == 0;
}

bool Usable(const Modifier_NET& net, const NetworkLink& link) { return net.LinkAccepted(link); }

uint32_t CollectUsable(Modifier_NET& net, uint32_t node, uint32_t* targets, uint32_t limit) {
  uint32_t n = 0;
  for (const NetworkLink& link : net.m_Nodes[node].m_Links) {
    if (n >= limit) break;
    if (Usable(net, link)) targets[n++] = link.mu32_Target;
  }
  return n;
}

// Best-first search over the links: repeatedly closes the open node with the lowest f until the
// end condition holds. Writes the path from the end node back to the start and returns the number
// of nodes written.
int32_t ShortPath(Modifier_NET& net, int32_t* path, int32_t capacity, uint32_t start, uint32_t goal, bool heuristic) {
  std::vector<NetworkNode>& nodes = net.m_Nodes;
  Gao* goalObject = nodes[goal].mp_Object;
  if (goalObject == nullptr) return 0;
  net.m_PathList.clear();
  if (capacity < 1 || nodes[start].mp_Object == nullptr) {
    g_NetLastPathDistance = 0.0f;
    return 0;
  }
  const mth::Vector3 goalPos = goalObject->GetGlobalPos();
  // Sums the axis differences: from (0,0,0) to (3,4,0) it gives 7. For the plain search it is 0,
  // so nodes are closed in order of their cost alone.
  auto estimate = [&](uint32_t n) {
    if (!heuristic) return 0.0f;
    const mth::Vector3 p = nodes[n].mp_Object->GetGlobalPos();
    return std::fabs(p.x - goalPos.x) + std::fabs(p.y - goalPos.y) + std::fabs(p.z - goalPos.z);
  };
  std::vector<uint8_t> closed(nodes.size(), 0), seen(nodes.size(), 0);
  std::vector<NetOpenEntry> open, done;
  open.reserve(nodes.size());
  done.reserve(nodes.size());
  // Tests a node once, on first sight, so the filtered list has no duplicates.
  auto see = [&](uint32_t n) {
    if (seen[n]) return;
    if (Matches(nodes[n].mp_Object)) net.m_PathList.push_back(n);
    seen[n] = 1;
  };
  const float h0 = estimate(start);
  open.push_back({start, h0, 0.0f, h0, -1});
  for (;;) {
    if (open.empty()) {
      g_NetLastPathDistance = 0.0f;
      return 0;
    }
    size_t best = 0;
    for (size_t i = 1; i < open.size(); ++i)
      if (open[i].f < open[best].f) best = i;
    // Copied, because the slot in open is overwritten just below.
    const NetOpenEntry entry = open[best];
    done.push_back(entry);
    const int32_t k = int32_t(done.size() - 1);
    const uint32_t v = entry.node;
    closed[v] = 1;
    see(v);
    // The last entry fills the gap, which makes removal cheap; the order of open does not matter,
    // as the lowest f is searched for each round.
    open[best] = open.back();
    open.pop_back();
    // With the stop setting on, the goal index no longer ends the search. If no reachable object
    // matches, open runs empty and the result is 0.
    const bool found = g_NetStopOnObjectBits == 0 ? v == goal : Matches(nodes[v].mp_Object);
    Gao* vObject = nodes[v].mp_Object;
    const mth::Vector3 vPos = vObject->GetGlobalPos();
    for (const NetworkLink& link : nodes[v].m_Links) {
      const uint32_t w = link.mu32_Target;
      // Closed nodes are not opened again, and a node without an object has no position to measure
      // from.
      if (w >= nodes.size() || nodes[w].mp_Object == nullptr || closed[w]) continue;
      // Comes before the link test, so a neighbour behind a rejected link can still enter the
      // filtered list. The end node's neighbours are listed too, because the return comes after
      // this loop.
      see(w);
      if (!Usable(net, link)) continue;
      const mth::Vector3 d = nodes[w].mp_Object->GetGlobalPos() - vPos;
      // The pound of the node being left is added, so the start's counts and the end node's does
      // not. Leaving a start of pound 2 at (0,0,0) for (3,4,0) costs 5 + 2 = 7.
      const float g = entry.g + std::sqrt(d.Dot(d)) + nodes[v].mf_Pound;
      size_t at = 0;
      while (at < open.size() && open[at].node != w) ++at;
      if (at < open.size()) {
        // A cheaper route to a node already open replaces its cost and parent in place, so a node
        // has at most one open entry.
        if (open[at].g > g) {
          open[at].g = g;
          open[at].f = g + open[at].h;
          open[at].parent = k;
        }
      } else {
        const float h = estimate(w);
        open.push_back({w, g + h, g, h, k});
      }
    }
    if (!found) continue;
    // The cost of the path returned: the goal's accumulated cost.
    g_NetLastPathDistance = entry.g;
    int32_t written = 0;
    // Follows the parents back to the start, whose parent is -1. A path 4, 7, 2 is written as 2,
    // 7, 4; with a capacity of 2 only 2, 7 is written, so the start's end is what gets cut.
    for (int32_t at = k; at >= 0 && written < capacity; at = done[size_t(at)].parent)
      path[written++] = int32_t(done[size_t(at)].node);
    return written;
  }
}

}  // namespace netsearch
