/*
 * Builds the node table of a navigation graph from a stream and tears it down again. ReadNodes
 * allocates a zeroed table, fills it node by node and flags the nodes with an empty entry list; on
 * failure it runs the same free routines that the owner calls later. Clear has to come first,
 * because the reader and the free routines take the pointers and counts they find as real. Each
 * release leaves null pointers and zero counts, so repeating it does nothing.
 */
#include "soundshared/navgraphnodes.h"

#include <cstring>

#include "kernel/mem/allocatorinterface.h"
#include "soundshared/streamfields.h"

namespace {

constexpr uint32_t kNavStoredNodeBytes = 8;
constexpr uint32_t kNavOldEntryBytes = 12;
constexpr uint32_t kNavEntryBytes = 8;

// One old list: a count and its 12-byte entries, passed over.
bool NavSkipOldList(StreamReader& reader) {
  uint16_t count = 0;
  // The count has 16 bits, so the product is at most 65,535 * 12 = 786,420 and cannot wrap.
  return soundshared::ReadHalf(reader, &count, "count") && soundshared::SkipBytes(reader, count * kNavOldEntryBytes);
}

// One entry list: a count and its {u16, u16, u32} entries.
bool NavReadEntries(StreamReader& reader, NavGraphEntry** entries, uint16_t* count) {
  if (!soundshared::ReadHalf(reader, count, "count")) return false;
  if (*count == 0) return true;
  if (!soundshared::CountFits(reader, *count, kNavEntryBytes)) return false;
  auto* list = static_cast<NavGraphEntry*>(mem::GetAllocator()->Alloc(sizeof(NavGraphEntry) * *count));
  if (!list) return false;
  *entries = list;
  // The list already belongs to the node here, so a short entry can simply return and leave the
  // freeing to FreeNodes.
  for (uint16_t i = 0; i < *count; ++i) {
    if (!soundshared::ReadHalf(reader, &list[i].mu16_A, "a") || !soundshared::ReadHalf(reader, &list[i].mu16_B, "b") ||
        !soundshared::ReadWord(reader, &list[i].mu32_Value, "value"))
      return false;
  }
  return true;
}

}  // namespace

void NavGraph::Clear() {
  std::memset(static_cast<void*>(this), 0, sizeof *this);
  extraNodes.freeHead = kNoHead;
  nodeOwners.head = kNoHead;
}

bool NavGraph::ReadNodes(StreamReader& reader, uint32_t version) {
  uint16_t count = 0;
  if (!soundshared::ReadHalf(reader, &count, "nodeCount")) return false;
  if (count == 0) return true;
  if (!soundshared::CountFits(reader, count, kNavStoredNodeBytes)) return false;
  auto* table = static_cast<NavGraphNode*>(mem::GetAllocator()->Alloc(sizeof(NavGraphNode) * count));
  if (!table) return false;
  // FreeNodes walks all the nodes even after a partial read; the zeroing gives those not yet
  // reached null lists, which it skips.
  std::memset(static_cast<void*>(table), 0, sizeof(NavGraphNode) * count);
  nodes = table;
  nodeCount = nodeCapacity = count;
  bool ok = true;
  for (uint16_t i = 0; ok && i < count; ++i) {
    NavGraphNode& node = nodes[i];
    ok = soundshared::ReadHalf(reader, &node.objectIndex, "objectIndex") &&
         soundshared::ReadHalf(reader, &node.entryIndex, "entryIndex") &&
         soundshared::ReadWord(reader, &node.value, "value");
    // After a failed read, continue goes back to the loop condition, which ends the loop.
    if (!ok || version == kListlessVersion) continue;
    if (version < kFirstEntryListVersion) {
      ok = NavSkipOldList(reader) && NavSkipOldList(reader);
      continue;
    }
    ok = NavReadEntries(reader, &node.entriesA, &node.entriesACount) &&
         NavReadEntries(reader, &node.entriesB, &node.entriesBCount);
    // One empty list is enough, and a node with both empty is still appended only once.
    if (ok && (node.entriesACount == 0 || node.entriesBCount == 0)) ok = FlagNode(i);
  }
  if (!ok) {
    FreeNodes();
    FreeFlaggedNodes();
  }
  return ok;
}

NavGraphNode* NavGraph::GetNode(uint32_t index) {
  if (index < nodeCount) return &nodes[index];
  // The index is at least nodeCount here, so this cannot wrap: with 3 stored nodes, index 4 means
  // extra item 1.
  const uint32_t extra = index - nodeCount;
  return extra < extraNodes.capacity && extraNodes.items ? &extraNodes.items[extra] : nullptr;
}

bool NavGraph::FlagNode(uint16_t index) {
  NavGraphNode* node = GetNode(index);
  if (!node) return false;
  if (flaggedNodes.count + 1u > flaggedNodes.capacity) {
    // The capacity is a 16-bit count that grows in steps of 100.
    const uint32_t capacity = flaggedNodes.capacity + uint32_t{kFlaggedGrowth};
    // The last capacity that fits is 65,500; the next, 65,600, would be cut to 64 by the 16-bit
    // field.
    if (capacity > 0xFFFFu) return false;
    mem::AllocatorInterface* allocator = mem::GetAllocator();
    auto* items = static_cast<uint16_t*>(allocator->Alloc(capacity * sizeof(uint16_t)));
    // The old list is still in place here, so a failed allocation loses no index.
    if (!items) return false;
    if (flaggedNodes.items) {
      std::memcpy(items, flaggedNodes.items, flaggedNodes.count * sizeof(uint16_t));
      allocator->Free(flaggedNodes.items);
    }
    flaggedNodes.items = items;
    flaggedNodes.capacity = static_cast<uint16_t>(capacity);
  }
  // Marked only once there is room for the index, so a refused call leaves the node's flags alone.
  node->flags |= NavGraphNode::kFlagListMissing;
  flaggedNodes.items[flaggedNodes.count++] = index;
  return true;
}

void NavGraph::ReleaseNodeOwners() {
  if (nodeOwners.items) mem::GetAllocator()->Free(nodeOwners.items);
  nodeOwners.items = nullptr;
  nodeOwners.count = 0;
  nodeOwners.word = 0;
  nodeOwners.head = kNoHead;
}

void NavGraph::ReleaseExtraNodes() {
  if (extraNodes.items) mem::GetAllocator()->Free(extraNodes.items);
  extraNodes.items = nullptr;
  extraNodes.freeHead = kNoHead;
  extraNodes.capacity = 0;
  extraNodes.used = 0;
}

void NavGraph::FreeNodes() {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  // The lists can be reached only through the table, so they are freed before it.
  for (uint32_t i = 0; nodes && i < nodeCount; ++i) {
    NavGraphNode& node = nodes[i];
    if (node.entriesA) allocator->Free(node.entriesA);
    if (node.entriesB) allocator->Free(node.entriesB);
    if (node.links.items) allocator->Free(node.links.items);
    node.entriesA = node.entriesB = nullptr;
    node.links.items = nullptr;
  }
  nodeCount = nodeCapacity = 0;
  if (nodes) allocator->Free(nodes);
  nodes = nullptr;
}

void NavGraph::FreeFlaggedNodes() {
  if (flaggedNodes.items) mem::GetAllocator()->Free(flaggedNodes.items);
  flaggedNodes = {};
}
