#pragma once
// The node part of the legacy navigation graphs that collision-map files of
// versions 4 to 26 carry. The collision-map loader reads the whole block
// and releases it again; nothing of it is used afterwards.
#include <cstdint>

class StreamReader;

struct NavGraphEntry {
  uint16_t mu16_A;
  uint16_t mu16_B;
  uint32_t mu32_Value;
};
static_assert(sizeof(NavGraphEntry) == 8, "eight bytes as stored");

// A growable list of 16-bit indices.
struct NavIndexList {
  uint16_t* items;
  uint16_t count;
  uint16_t capacity;
};

struct NavGraphNode {
  static constexpr uint32_t kFlagListMissing = 0x80;

  uint16_t objectIndex;
  uint16_t entryIndex;
  NavIndexList links;  // filled by the graph's link reader
  uint32_t flags;
  uint32_t value;
  NavGraphEntry* entriesA;
  uint16_t entriesACount;
  NavGraphEntry* entriesB;
  uint16_t entriesBCount;
};

struct NavGraph {
  static constexpr uint16_t kNoHead = 0xFFFF;
  static constexpr uint16_t kFlaggedGrowth = 100;
  // Collision-map versions whose nodes carry the two old lists, and the one
  // version whose nodes carry no list at all.
  static constexpr uint32_t kFirstEntryListVersion = 8;
  static constexpr uint32_t kListlessVersion = 21;

  uint16_t nodeCount;
  uint16_t nodeCapacity;
  NavGraphNode* nodes;
  struct {
    NavGraphNode* items;
    uint16_t capacity;
    uint16_t used;
    uint16_t freeHead;
  } extraNodes;
  struct {
    void* items;
    uint16_t count;
    uint16_t word;
    uint16_t head;
  } nodeOwners;
  NavIndexList flaggedNodes;

  // Zeroed with the free heads at 0xFFFF, as the graph reader creates it.
  void Clear();
  // The stored node table of a collision map of the given version. Counts
  // whose records the stream does not hold, a short node or a full flagged
  // list refuse the table: false, with everything read so far freed.
  bool ReadNodes(StreamReader& reader, uint32_t version);
  // Stored nodes below nodeCount, then the extra table; null for an index
  // that neither holds (a link end outside the stored nodes).
  NavGraphNode* GetNode(uint32_t index);
  // Marks the node and appends its index to the flagged list, which grows by
  // 100 entries; false when the node does not exist or the list cannot grow.
  bool FlagNode(uint16_t index);
  // The first release pass: the owner table and the extra nodes (both empty).
  void ReleaseNodeOwners();
  void ReleaseExtraNodes();
  // The second release pass: every node's lists, then the node table.
  void FreeNodes();
  // The flagged list, which the loader's graph release frees last.
  void FreeFlaggedNodes();
};
