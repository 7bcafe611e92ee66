/*
 * Checks the node table reader, the growth of the flagged list and the release routines on tables
 * built in memory. NavBytes writes the layout of a given version, and a holder supplies a cleared
 * graph and releases it at the end of its scope. The cases compare the bytes consumed, the flags
 * set and what is left after a refusal. As the holder also releases graphs whose read failed, the
 * free routines run there a second time on a graph the reader has already emptied.
 */
#include <gtest/gtest.h>

#include "soundshared/navgraphnodes.h"
#include "soundsharedtestsupport.h"

namespace {

struct NavStoredNode {
  uint16_t a = 0, b = 0;  // entry counts (old list counts below version 8)
};

std::vector<uint8_t>& NavBytes(sstest::Bytes& bytes, uint32_t v, const std::vector<NavStoredNode>& nodes) {
  testsupport::ResourceFileWriter& w = bytes.W();
  w.U16(static_cast<uint16_t>(nodes.size()));
  uint16_t serial = 0;
  for (const NavStoredNode& n : nodes) {
    ++serial;
    // The serial starts at 1, so the node at index 2 carries objectIndex 3 and value 0xCAFE0003.
    w.U16(serial).U16(0x0102).U32(0xCAFE0000u + serial);
    if (v == NavGraph::kListlessVersion) continue;
    for (uint16_t count : {n.a, n.b}) {
      w.U16(count);
      for (uint16_t i = 0; i < count; ++i) {
        // Old entries take 12 bytes and are skipped, so their content is free; newer ones carry
        // their index in two fields, so that a misplaced entry shows.
        if (v < NavGraph::kFirstEntryListVersion)
          w.U32(1).U32(2).U32(3);
        else
          w.U16(i).U16(7).U32(0x1000u + i);
      }
    }
  }
  return bytes.Take();
}

struct NavGraphHolder {
  NavGraphHolder() { graph.Clear(); }
  // Follows the release passes of the graph: owners and extra nodes, then the nodes with their
  // lists, and the flagged list last.
  ~NavGraphHolder() {
    graph.ReleaseNodeOwners();
    graph.ReleaseExtraNodes();
    graph.FreeNodes();
    graph.FreeFlaggedNodes();
  }
  NavGraph graph;
};

TEST(NavGraphNodes, NodeLengthsAndFlagsByVersion) {
  for (bool big : sstest::kByteOrders) {
    // Version 21: eight bytes a node, no lists, nothing flagged.
    {
      sstest::Bytes b(big);
      sstest::Reading r(NavBytes(b, 21, {{}, {}, {}}), big);
      NavGraphHolder h;
      ASSERT_TRUE(h.graph.ReadNodes(r.reader, 21));
      EXPECT_EQ(r.Consumed(), 2u + 3 * 8);
      EXPECT_EQ(h.graph.flaggedNodes.count, 0u);
      EXPECT_EQ(h.graph.nodes[2].objectIndex, 3u);
      EXPECT_EQ(h.graph.nodes[2].value, 0xCAFE0003u);
      EXPECT_EQ(h.graph.nodes[2].entriesA, nullptr);
    }
    // Version 7: old lists of 2 and 0 entries make a 36-byte node.
    {
      sstest::Bytes b(big);
      sstest::Reading r(NavBytes(b, 7, {{2, 0}}), big);
      NavGraphHolder h;
      ASSERT_TRUE(h.graph.ReadNodes(r.reader, 7));
      // The 36 bytes are 8 fixed ones, 2 + 2 * 12 for the first list and 2 for the empty second
      // one.
      EXPECT_EQ(r.Consumed(), 2u + 36);
      // The second list is empty, yet nothing is flagged, because lists this old are only passed
      // over.
      EXPECT_EQ(h.graph.flaggedNodes.count, 0u);
    }
    // Version 8: a node missing one list is flagged (8 + 2 + 8 + 2 bytes),
    // a node with both is not.
    {
      sstest::Bytes b(big);
      sstest::Reading r(NavBytes(b, 8, {{1, 0}, {2, 1}}), big);
      NavGraphHolder h;
      ASSERT_TRUE(h.graph.ReadNodes(r.reader, 8));
      // The second node has two entries and one, which makes 36 bytes, so the table takes 58 in
      // all.
      EXPECT_EQ(r.Consumed(), 2u + 20 + (8 + 2 + 16 + 2 + 8));
      ASSERT_EQ(h.graph.flaggedNodes.count, 1u);
      EXPECT_EQ(h.graph.flaggedNodes.items[0], 0u);
      EXPECT_EQ(h.graph.nodes[0].flags, NavGraphNode::kFlagListMissing);
      EXPECT_EQ(h.graph.nodes[1].flags, 0u);
      ASSERT_EQ(h.graph.nodes[1].entriesACount, 2u);
      EXPECT_EQ(h.graph.nodes[1].entriesA[1].mu16_A, 1u);
      EXPECT_EQ(h.graph.nodes[1].entriesA[1].mu16_B, 7u);
      EXPECT_EQ(h.graph.nodes[1].entriesA[1].mu32_Value, 0x1001u);
      EXPECT_EQ(h.graph.GetNode(1), &h.graph.nodes[1]);
      EXPECT_EQ(h.graph.GetNode(2), nullptr);  // outside the stored nodes, and no extra node
    }
  }
}

TEST(NavGraphNodes, FlaggedListGrowsByHundredsAndEmptyGraphs) {
  NavGraphHolder h;
  sstest::Bytes b(false);
  // Reading version 21 flags nothing, so the list starts empty and only the calls below make it
  // grow.
  sstest::Reading r(NavBytes(b, 21, std::vector<NavStoredNode>(150)), false);
  ASSERT_TRUE(h.graph.ReadNodes(r.reader, 21));
  for (uint16_t i = 0; i < 100; ++i) ASSERT_TRUE(h.graph.FlagNode(i));
  EXPECT_EQ(h.graph.flaggedNodes.capacity, 100u);
  ASSERT_TRUE(h.graph.FlagNode(100));
  EXPECT_EQ(h.graph.flaggedNodes.capacity, 200u);
  // Entry 99 was written before the move to the larger block and entry 100 after it, so both sides
  // of the copy are covered.
  EXPECT_EQ(h.graph.flaggedNodes.items[99], 99u);
  EXPECT_EQ(h.graph.flaggedNodes.items[100], 100u);
  EXPECT_FALSE(h.graph.FlagNode(150));  // no such node

  NavGraphHolder empty;
  // A count of 0 succeeds without allocating a table.
  std::vector<uint8_t> zero = {0, 0};
  sstest::Reading rz(zero, false);
  ASSERT_TRUE(empty.graph.ReadNodes(rz.reader, 8));
  EXPECT_EQ(empty.graph.nodes, nullptr);
  empty.graph.nodeCapacity = 5;  // only the counts are reset
  empty.graph.FreeNodes();
  EXPECT_EQ(empty.graph.nodeCapacity, 0u);
  EXPECT_EQ(empty.graph.extraNodes.freeHead, NavGraph::kNoHead);
  empty.graph.ReleaseNodeOwners();
  empty.graph.ReleaseExtraNodes();
  EXPECT_EQ(empty.graph.nodeOwners.head, NavGraph::kNoHead);
}

TEST(NavGraphNodes, DamagedTablesAreRefusedAndFreed) {
  // Node and list counts beyond the bytes.
  std::vector<uint8_t> manyNodes = {0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8};
  sstest::Reading rm(manyNodes, false);
  NavGraphHolder hm;
  // The count asks for 65,535 * 8 = 524,280 bytes while only 8 follow, so it is refused before any
  // allocation.
  EXPECT_FALSE(hm.graph.ReadNodes(rm.reader, 21));
  EXPECT_EQ(hm.graph.nodes, nullptr);
  EXPECT_EQ(hm.graph.nodeCount, 0u);
  for (uint32_t v : {7u, 8u}) {
    sstest::Bytes b(false);
    std::vector<uint8_t>& bytes = NavBytes(b, v, {{1, 1}});
    // Offset 10 lies behind the 2-byte node count and the 8 fixed bytes of the first node.
    bytes[10] = 0xFF;  // the first list's count
    bytes[11] = 0xFF;
    sstest::Reading r(bytes, false);
    NavGraphHolder h;
    EXPECT_FALSE(h.graph.ReadNodes(r.reader, v));
    // The table was already allocated when the list was refused, so a null pointer here means the
    // reader freed it.
    EXPECT_EQ(h.graph.nodes, nullptr);
    EXPECT_EQ(h.graph.flaggedNodes.items, nullptr);
  }
  for (uint32_t v : {7u, 8u, 21u}) {
    for (bool big : sstest::kByteOrders) {
      sstest::Bytes b(big);
      // At version 8 the first node is flagged as soon as it is read, so later truncations must
      // free a flagged list as well as the table.
      std::vector<uint8_t>& bytes = NavBytes(b, v, {{1, 0}, {2, 2}, {0, 3}});
      sstest::ExpectEveryTruncationRefused(bytes, big, [v](StreamReader& reader) {
        NavGraphHolder h;
        const bool ok = h.graph.ReadNodes(reader, v);
        if (!ok) {
          EXPECT_EQ(h.graph.nodes, nullptr);
        }
        return ok;
      });
      sstest::ReadDamagedVariants(bytes, big, [v](StreamReader& reader) {
        NavGraphHolder h;
        if (h.graph.ReadNodes(reader, v)) {
          // A read flags each node at most once, so this holds whatever the damaged counts say.
          EXPECT_LE(h.graph.flaggedNodes.count, h.graph.nodeCount);
        }
      });
    }
  }
}

}  // namespace
