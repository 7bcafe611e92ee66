/*
 * Checks the network modifier, a directed graph whose nodes stand for world objects, from its
 * stored bytes up to script calls. The file tests write a sample payload, damage it in various
 * ways and read it back. The graph tests place objects, build nodes and links over them and query
 * the library by node index. Search settings live outside the network and are used up by the next
 * query, so a setting has to come directly before the call it is meant for. Path results are held
 * against costs computed independently here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kernel/math/tables.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "modifiers/modifier_netkind.h"
#include "modifiers/netlibrary.h"
#include "modifierstestsupport.h"
#include "testsupport/modifiers/modifierwriters.h"
#include "world/gao.h"

namespace {



// Node 0 links to 1 and 2, node 1 links back to 0, and node 2 has key 0 and no links. The size sum
// and the range checks below count on these three nodes and three links.
modtest::NetSpec NetSample() {
  modtest::NetSpec s;
  s.m_Nodes = {{0x9100, {{1, 0x3}, {2, 0}}}, {0x9101, {{0, 0x4}}}, {0, {}}};
  s.m_MergeId = 7;
  s.m_CustomBits = 0x55;
  return s;
}

// Reads from a copy, so the caller's bytes stay as they are. consumed is filled in on failure too.
bool ReadNet(const std::vector<uint8_t>& bytes, uint16_t version, bool bigEndian, Modifier_NETKind& net,
             uint64_t* consumed = nullptr) {
  std::vector<uint8_t> copy = bytes;
  MemoryStream stream(copy.data(), uint32_t(copy.size()));
  StreamReader reader(&stream, bigEndian);
  // The version goes in before ReadFields, which decides by it how many words to read.
  net.mu16_Version = version;
  const bool ok = net.ReadFields(reader);
  if (consumed != nullptr) *consumed = stream.Tell();
  return ok;
}

TEST(NetworkFile, EveryVersionReadsItsWordsInEitherByteOrder) {
  struct Case {
    uint16_t version;
    uint32_t customBits;
    uint32_t tail;  // words behind the merge id
  };
  // Version 0 stores no custom bits, so the sample's 0x55 has to come back as 0 there.
  for (const Case& c : {Case{0, 0, 1}, Case{1, 0x55, 2}, Case{2, 0x55, 3}}) {
    for (bool big : {false, true}) {
      std::vector<uint8_t> bytes = modtest::WriteNetPayload(NetSample(), c.version, big);
      const uint64_t size = bytes.size();
      // With a spare byte behind the payload, a reader that takes too much shows up as consumed
      // being larger than size.
      bytes.push_back(0x77);  // not the payload's
      Modifier_NETKind net;
      uint64_t consumed = 0;
      ASSERT_TRUE(ReadNet(bytes, c.version, big, net, &consumed)) << c.version << big;
      EXPECT_EQ(consumed, size);
      // The node count takes 4 bytes, three nodes with key and link count 24, node 0's two links
      // 16 and node 1's link 8; then come the merge id and the tail. Version 2 gives 52 + 4 * 4 =
      // 68.
      EXPECT_EQ(size, 4u + 24 + 16 + 8 + 4 * (1 + c.tail));
      ASSERT_EQ(net.m_Nodes.size(), 3u);
      EXPECT_EQ(net.m_NodeKeys, (std::vector<big::Key>{0x9100, 0x9101, 0}));
      ASSERT_EQ(net.m_Nodes[0].m_Links.size(), 2u);
      EXPECT_EQ(net.m_Nodes[0].m_Links[0].mu32_Target, 1u);
      EXPECT_EQ(net.m_Nodes[0].m_Links[0].mu32_TypeMask, 0x3u);
      // The initial mask is what a later Reinit puts back, so loading has to fill both masks.
      EXPECT_EQ(net.m_Nodes[0].m_Links[0].mu32_InitialTypeMask, 0x3u);
      EXPECT_EQ(net.m_Nodes[1].m_Links[0].mu32_TypeMask, 0x4u);
      EXPECT_EQ(net.mu32_MergeId, 7u);
      EXPECT_EQ(net.mu32_Value2, c.customBits);
    }
  }
}

TEST(NetworkFile, DamagedPayloadsAreRefused) {
  // Cut at every length.
  const std::vector<uint8_t> whole = modtest::WriteNetPayload(NetSample(), 2);
  for (size_t n = 0; n < whole.size(); ++n) {
    Modifier_NETKind net;
    EXPECT_FALSE(ReadNet(std::vector<uint8_t>(whole.begin(), whole.begin() + long(n)), 2, false, net)) << n;
    // A refused read must not leave half a network behind.
    EXPECT_TRUE(net.m_Nodes.empty());
  }
  // Node indexes out of range, and counts past the end.
  modtest::NetSpec badTarget = NetSample();
  // Three nodes make 0 to 2 the valid targets, so 3 is the first one outside.
  badTarget.m_Nodes[1].m_Links[0].first = 3;
  modtest::NetSpec manyNodes;
  manyNodes.m_Nodes.resize(1);
  std::vector<uint8_t> hugeNodes = modtest::WriteNetPayload(manyNodes, 2);
  // These are the low bytes of the node count, which is then read as 0x00FFFFFF, about 16.8
  // million nodes in a payload of a few words.
  hugeNodes[0] = hugeNodes[1] = hugeNodes[2] = 0xFF;
  std::vector<uint8_t> hugeLinks = modtest::WriteNetPayload(manyNodes, 2);
  // Bytes 0 to 3 are the node count and 4 to 7 the first key, so byte 8 starts the first node's
  // link count, which becomes 0x007F7F7F.
  hugeLinks[8] = hugeLinks[9] = hugeLinks[10] = 0x7F;
  for (const std::vector<uint8_t>& bytes : {modtest::WriteNetPayload(badTarget, 2), hugeNodes, hugeLinks}) {
    Modifier_NETKind net;
    EXPECT_FALSE(ReadNet(bytes, 2, false, net));
    EXPECT_TRUE(net.m_Nodes.empty());
  }
  // Whole files through the kind registry: sound, cut and scrambled.
  modtest::KindLoading loading;
  const std::vector<uint8_t> file = modtest::WriteNetFile(NetSample(), 2);
  loading.files.Add(0x5001, file);
  Modifier* loaded = loading.Load(Modifier_NETKind::kKind, 0x5001);
  ASSERT_NE(dynamic_cast<Modifier_NETKind*>(loaded), nullptr);
  EXPECT_EQ(static_cast<Modifier_NETKind*>(loaded)->m_Nodes.size(), 3u);
  loaded->Unregister(true);
  big::Key key = 0x5100;
  for (size_t n = 0; n < file.size(); ++n) {
    loading.files.Add(++key, std::vector<uint8_t>(file.begin(), file.begin() + long(n)));
    EXPECT_EQ(loading.Load(Modifier_NETKind::kKind, key), nullptr) << n;
  }
  for (size_t at = 0; at < file.size(); ++at) {
    std::vector<uint8_t> scrambled = file;
    // One byte is changed at a time. Some changes still give a loadable file, so the test does not
    // demand refusal; it demands that whatever loads has its link targets inside the node list.
    scrambled[at] ^= 0x5A;
    loading.files.Add(++key, scrambled);
    if (Modifier* m = loading.Load(Modifier_NETKind::kKind, key)) {
      for (const NetworkNode& node : static_cast<Modifier_NET*>(m)->m_Nodes)
        for (const NetworkLink& link : node.m_Links) EXPECT_LT(link.mu32_Target, static_cast<Modifier_NET*>(m)->m_Nodes.size());
      m->Unregister(true);
    }
  }
}

// Objects in the address window at positions, freed with the fixture.
class NetworkGraphs : public ::testing::Test {
 protected:
  void TearDown() override {
    // The networks are locals of the test bodies and are gone by now, so no node still points at
    // an object being freed.
    for (Gao* o : objects) modtest::DeleteInWindow(o);
    // A setting that no query has used up would otherwise change the first search of the next
    // test.
    NET_ResetSearchSettings();
    mth::FastRandom::SetState(savedRandom);
  }
  // The fixture owns the object and frees it in TearDown; tests must not delete it.
  Gao* At(float x, float y, float z = 0.0f) {
    Gao* o = modtest::NewInWindow<Gao>();
    o->SetPos({x, y, z});
    objects.push_back(o);
    return o;
  }
  // Nodes for the objects, then links (a, b, capa).
  static void Build(Modifier_NET& net, const std::vector<Gao*>& nodes,
                    const std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>& links) {
    // NodeOf adds a node for an object it has not seen, so with distinct objects the node index
    // equals the place in the list. Tests rely on that for their link indexes.
    for (Gao* o : nodes) net.NodeOf(o);
    for (const auto& [a, b, capa] : links) {
      NetworkLink* l = net.AppendLink(a);
      l->mu32_Target = b;
      // Filling the initial mask as well makes the link look loaded, so Reinit brings capa back
      // instead of clearing it.
      l->mu32_TypeMask = l->mu32_InitialTypeMask = capa;
    }
  }
  std::vector<Gao*> objects;
  // Taken when the fixture is built, before the test body can reseed the generator; TearDown puts
  // it back.
  uint32_t savedRandom = mth::FastRandom::GetState();
};

TEST_F(NetworkGraphs, LinksNodesAndLookupsAnswerOnlyForWhatExists) {
  Modifier_NETKind net;
  Gao* a = At(0, 0);
  Gao* b = At(3, 0);
  Gao* stranger = At(9, 9);
  Build(net, {a, b}, {{0, 1, 0x6}});
  net.m_Nodes.emplace_back();  // a node without object
  // Bits are set first and cleared second: 0x6 | 0x9 is 0xF, and without 0xA that leaves 0x5.
  netlib::NET_LinkCapaSet(&net, 0, 1, 0x1 | 0x8, 0x8 | 0x2);
  EXPECT_EQ(netlib::NET_LinkCapaGet(&net, 0, 1), 0x5) << "a bit both set and cleared ends cleared";
  EXPECT_EQ(netlib::NET_ObjGetNode(&net, script::ToWord(b)), 1);
  EXPECT_EQ(netlib::NET_ObjGetNode(&net, script::ToWord(stranger)), -1);
  EXPECT_EQ(netlib::NET_NodeGetPos(&net, 1).x, 3.0f);
  const mth::Vector3 none = netlib::NET_NodeGetPos(&net, 2);
  EXPECT_TRUE(none.x == 0.0f && none.y == 0.0f && none.z == 0.0f);
  netlib::NET_LinkUserVectorSet(&net, 0, 1, 1, {1, 2, 3});
  netlib::NET_LinkUserVectorSet(&net, 0, 1, 2, {7, 7, 7});  // index 2 is refused
  EXPECT_EQ(netlib::NET_LinkUserVectorGet(&net, 0, 1, 1).z, 3.0f);
  EXPECT_EQ(netlib::NET_LinkUserVectorGet(&net, 0, 1, 2).x, 0.0f);
  // Neither the write to index 1 nor the refused one to index 2 may spill into vector 0.
  EXPECT_EQ(net.m_Nodes[0].m_Links[0].ma_UserVector[0].x, 0.0f);
  // Node indexes outside the network are refused everywhere.
  for (int32_t bad : {-1, 3, 1 << 30}) {
    EXPECT_EQ(netlib::NET_LinkCapaGet(&net, bad, 1), 0);
    // Asks for all bits on a link to a node that does not exist; the check after the loop shows
    // that the real link kept its 0x5.
    netlib::NET_LinkCapaSet(&net, 0, bad, -1, 0);
    netlib::NET_NodeSetPound(&net, bad, 5.0f);
    EXPECT_EQ(netlib::NET_NodeGetPound(&net, bad), 0.0f);
    EXPECT_EQ(netlib::NET_NextRank(&net, bad, 0), -1);
    EXPECT_EQ(netlib::NET_NodeGetObj(&net, bad), 0u);
    EXPECT_EQ(netlib::NET_ShortGetFilteredNode(&net, bad), -1);
    int32_t path[4] = {};
    EXPECT_EQ(netlib::NET_ShortPath(&net, path, 4, 0, bad), 0);
  }
  EXPECT_EQ(netlib::NET_LinkCapaGet(&net, 0, 1), 0x5);
  // Refresh: capabilities as loaded, pounds and vectors zero, custom bits
  // back, flag bit 0 kept.
  net.m_Nodes[0].m_Links[0].mu32_State = 0x3;
  net.mu32_Value2 = 0x30;
  // Changes the current bits after 0x30 was stored as the value to return to, so the refresh has
  // something to undo.
  netlib::NET_CustomBitsSet(&net, 0x1, 0);
  netlib::NET_NodeSetPound(&net, 0, 4.0f);
  netlib::NET_ShortSetParams(netlib::kExcludedCapa, 0x2);
  net.Reinit();
  EXPECT_EQ(netlib::NET_LinkCapaGet(&net, 0, 1), 0x6);
  // The state was 0x3 before the refresh; bit 1 is dropped and bit 0 stays.
  EXPECT_EQ(netlib::NET_LinkFlagGet(&net, 0, 1), 0x1);
  EXPECT_EQ(netlib::NET_NodeGetPound(&net, 0), 0.0f);
  EXPECT_EQ(netlib::NET_LinkUserVectorGet(&net, 0, 1, 1).z, 0.0f);
  EXPECT_EQ(netlib::NET_CustomBitsGet(&net), 0x30);
  // The refresh also discards a setting that was waiting for the next query.
  EXPECT_EQ(netlib::GetSearchSetting(netlib::kExcludedCapa), 0);
}

TEST_F(NetworkGraphs, MergingJoinsObjectNetworksIntoTheWorldNetwork) {
  Gao* p = At(0, 0);
  Gao* q = At(5, 0);
  Gao* r = At(10, 0);
  Gao* twin = At(10.05f, 0);  // coincides with r
  Modifier_NETKind first, second, world;
  Build(first, {p, q}, {{0, 1, 0x2}});
  // q is in both networks, so the five listed nodes become four in the world. Neither network
  // links twin back to r; that link has to come from the merge.
  Build(second, {q, r, twin}, {{0, 1, 0x4}, {1, 2, 0x8}});
  first.mu32_MergeId = second.mu32_MergeId = world.mu32_MergeId = 7;
  first.MergeInto(world);
  second.MergeInto(world);
  ASSERT_EQ(world.m_Nodes.size(), 4u) << "one node per distinct object";
  // Looks the indexes up by object, since a node's place in the world network need not match its
  // place in the network it came from.
  const int32_t np = world.NodeIndex(p), nq = world.NodeIndex(q), nr = world.NodeIndex(r), nt = world.NodeIndex(twin);
  EXPECT_EQ(netlib::NET_LinkCapaGet(&world, np, nq), 0x2);
  EXPECT_EQ(netlib::NET_LinkCapaGet(&world, nq, nr), 0x4);
  EXPECT_EQ(netlib::NET_LinkCapaGet(&world, nr, nt), 0x8);
  EXPECT_EQ(netlib::NET_LinkFlagGet(&world, nt, nr), 1) << "coincident nodes are joined both ways";
  EXPECT_EQ(netlib::NET_LinkFlagGet(&world, np, nq), 0);
  // A merged link's capabilities were never loaded: the refresh clears them.
  world.Reinit();
  EXPECT_EQ(netlib::NET_LinkCapaGet(&world, np, nq), 0);
  // The joining link is marked by state bit 0, the one bit a refresh keeps.
  EXPECT_EQ(netlib::NET_LinkFlagGet(&world, nt, nr), 1);
  // The world's own network empties itself before the objects' join it.
  world.mu32_Flags |= Modifier::kWorldModifier;
  world.OnWorldLoaded();
  EXPECT_TRUE(world.m_Nodes.empty());
}

TEST_F(NetworkGraphs, NextNodeChoicesUseTheSettingsOnce) {
  Modifier_NETKind net;
  Gao* centre = At(0, 0);
  std::vector<Gao*> nodes = {centre};
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> links;
  // Builds a star: the centre links to node i at (i, 1) in order of i, so rank r leads to node r +
  // 1. Only the link to node 1 has a capability.
  for (uint32_t i = 1; i <= 150; ++i) {
    nodes.push_back(At(float(i), 1.0f));
    links.emplace_back(0, i, i == 1 ? 0x4 : 0);
  }
  Build(net, nodes, links);
  EXPECT_EQ(netlib::NET_NextRank(&net, 0, 99), 100);
  EXPECT_EQ(netlib::NET_NextRank(&net, 0, 100), -1) << "at most 100 links are collected";
  EXPECT_EQ(netlib::NET_NextRank(&net, 0, -1), -1);
  // The limit of 100 applies to choosing a next node; the count sees the full 150.
  EXPECT_EQ(netlib::NET_NodeLinkGetCount(&net, 0), 150);
  // A setting holds for one call.
  netlib::NET_ShortSetParams(netlib::kExcludedCapa, 0x4);
  // Excluding 0x4 drops the link to node 1, so rank 0 moves on to node 2. The same call right
  // after finds node 1 again.
  EXPECT_EQ(netlib::NET_NextRank(&net, 0, 0), 2);
  EXPECT_EQ(netlib::NET_NextRank(&net, 0, 0), 1);
  netlib::NET_ShortSetParams(netlib::kRequiredCapa, 0x8);
  // Node 1's link has 0x4 but not the required 0x8 and falls out; the other 149 have capability 0.
  EXPECT_EQ(netlib::NET_NodeLinkGetCount(&net, 0), 149) << "capability 0 passes any requirement";
  // Sight: the most aligned of the 100 collected; a zero direction keeps
  // the first.
  EXPECT_EQ(netlib::NET_NextSight(&net, 0, {1, 0, 0}), 100);
  EXPECT_EQ(netlib::NET_NextSight(&net, 0, {0, 5, 0}), 1);
  EXPECT_EQ(netlib::NET_NextSight(&net, 0, {0, 0, 0}), 1);

  // One usable link: always it, and the generator moves one step.
  Modifier_NETKind single;
  Build(single, {At(0, 0), At(1, 0)}, {{0, 1, 0}});
  mth::FastRandom::SetState(1234);
  mth::FastRandom::Next();
  // Measures the state after a single step from seed 1234, so that the call below can be compared
  // with it from the same seed.
  const uint32_t oneStep = mth::FastRandom::GetState();
  mth::FastRandom::SetState(1234);
  EXPECT_EQ(netlib::NET_NextRandom(&single, 0), 1);
  EXPECT_EQ(mth::FastRandom::GetState(), oneStep);
  // The nearest node: the lowest index wins ties.
  EXPECT_EQ(netlib::NET_NearestNodeOfPos(&net, {2.4f, 1.0f, 0.0f}), 2);
}

// All-pairs shortest costs by relaxation, the reference of the searches.
std::vector<std::vector<double>> NetReferenceCosts(Modifier_NET& net) {
  const size_t n = net.m_Nodes.size();
  // Infinity stands for unreachable and survives the additions below, so no separate flag is
  // needed.
  std::vector<std::vector<double>> d(n, std::vector<double>(n, INFINITY));
  for (size_t i = 0; i < n; ++i) {
    d[i][i] = 0.0;
    for (const NetworkLink& l : net.m_Nodes[i].m_Links) {
      const mth::Vector3 v = net.m_Nodes[l.mu32_Target].mp_Object->GetGlobalPos() - net.m_Nodes[i].mp_Object->GetGlobalPos();
      // A link costs its length plus the pound of the node it leaves. Two links between the same
      // nodes are possible, hence the minimum.
      d[i][l.mu32_Target] = std::min(d[i][l.mu32_Target], std::sqrt(double(v.Dot(v))) + net.m_Nodes[i].mf_Pound);
    }
  }
  // k has to be the outermost loop: after its round, d[i][j] is the cheapest cost using nodes 0 to
  // k as stops in between. Costs are never negative, so one pass over k is enough.
  for (size_t k = 0; k < n; ++k)
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) d[i][j] = std::min(d[i][j], d[i][k] + d[k][j]);
  return d;
}

TEST_F(NetworkGraphs, PathSearchesAgreeWithABruteForceReference) {
  // The fixed seed makes a failing graph come back on the next run.
  std::mt19937 random(77);
  for (int graph = 0; graph < 30; ++graph) {
    Modifier_NETKind net;
    // Gives 3 to 10 nodes, so a shortest path always fits the 16 entries of the buffer and is
    // never cut.
    const uint32_t n = 3 + random() % 8;
    std::vector<Gao*> nodes;
    for (uint32_t i = 0; i < n; ++i) nodes.push_back(At(float(random() % 20), float(random() % 20), float(random() % 3)));
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> links;
    for (uint32_t i = 0; i < n * 2; ++i) {
      const uint32_t a = random() % n, b = random() % n;
      // Self links are skipped, but the same pair may be drawn twice.
      if (a != b) links.emplace_back(a, b, 0);
    }
    Build(net, nodes, links);
    for (uint32_t i = 0; i < n; ++i) net.m_Nodes[i].mf_Pound = float(random() % 3);
    const auto reference = NetReferenceCosts(net);
    for (uint32_t s = 0; s < n; ++s) {
      for (uint32_t g = 0; g < n; ++g) {
        int32_t path[16] = {};
        const int32_t count = netlib::NET_ShortPathDijkstra(&net, path, 16, int32_t(s), int32_t(g));
        if (std::isinf(reference[s][g])) {
          EXPECT_EQ(count, 0);
          // A failed search also reports distance 0, as does a path from a node to itself; the
          // count tells them apart.
          EXPECT_EQ(netlib::NET_ShortGetDist(), 0.0f);
          continue;
        }
        ASSERT_GT(count, 0) << graph << ' ' << s << ' ' << g;
        // Paths are written backwards, from the goal to the start.
        EXPECT_EQ(path[0], int32_t(g));
        EXPECT_EQ(path[count - 1], int32_t(s));
        EXPECT_NEAR(netlib::NET_ShortGetDist(), reference[s][g], 1e-3) << "the stored distance is the path's cost";
        // The best-first search finds a path too, never shorter.
        const int32_t guided = netlib::NET_ShortPath(&net, path, 16, int32_t(s), int32_t(g));
        ASSERT_GT(guided, 0);
        // The guided search may settle for a dearer path, so its cost is bounded from below only;
        // the margin absorbs float rounding.
        EXPECT_GE(netlib::NET_ShortGetDist(), reference[s][g] - 1e-3);
      }
    }
  }
}

TEST_F(NetworkGraphs, PathSearchEdgeCases) {
  Modifier_NETKind line;
  std::vector<Gao*> nodes;
  for (int i = 0; i < 5; ++i) nodes.push_back(At(float(i), 0));
  // The links run one way, 0 to 4, so there is a single route and blocking 2 to 3 cuts it.
  Build(line, nodes, {{0, 1, 0}, {1, 2, 0}, {2, 3, 0x4}, {3, 4, 0}});
  int32_t path[8] = {};
  EXPECT_EQ(netlib::NET_ShortPath(&line, path, 8, 2, 2), 1);
  EXPECT_EQ(path[0], 2);
  // The full path is 4, 3, 2, 1, 0. A capacity of 2 keeps the goal's end of it, while the distance
  // remains that of the whole path.
  EXPECT_EQ(netlib::NET_ShortPath(&line, path, 2, 0, 4), 2);
  EXPECT_EQ(path[0], 4);
  EXPECT_EQ(path[1], 3);
  EXPECT_NEAR(netlib::NET_ShortGetDist(), 4.0, 1e-5);
  // A pound of 100 on node 1 adds 100 to the departure from it.
  netlib::NET_NodeSetPound(&line, 1, 100.0f);
  // The four links cost 1 each and node 1 is left once, which makes 4 + 100.
  EXPECT_EQ(netlib::NET_ShortPathDijkstra(&line, path, 8, 0, 4), 5);
  EXPECT_NEAR(netlib::NET_ShortGetDist(), 104.0, 1e-4);
  netlib::NET_NodeSetPound(&line, 1, 0.0f);
  // Capability 4 is unusable with 4 excluded, and only for that call.
  netlib::NET_ShortSetParams(netlib::kExcludedCapa, 4);
  EXPECT_EQ(netlib::NET_ShortPath(&line, path, 8, 0, 4), 0);
  EXPECT_EQ(netlib::NET_ShortGetDist(), 0.0f);
  EXPECT_EQ(netlib::NET_ShortPath(&line, path, 8, 0, 4), 5);
  // Capacity below 1 and a start without object find nothing.
  EXPECT_EQ(netlib::NET_ShortPath(&line, path, 0, 0, 4), 0);
  // Stop on object bits: the search ends at the matching node.
  nodes[2]->mu32_TypeMask = 0x10;
  netlib::NET_ShortSetParams(netlib::kStopOnObjectBits, 1);
  netlib::NET_ShortSetParams(netlib::kRequiredObjectBits, 0x10);
  // Node 2 matches before the goal is reached, so the path is 2, 1, 0 and the filtered list holds
  // that one node.
  EXPECT_EQ(netlib::NET_ShortPath(&line, path, 8, 0, 4), 3);
  EXPECT_EQ(path[0], 2);
  EXPECT_EQ(netlib::NET_ShortGetFilteredCount(&line), 1);
  EXPECT_EQ(netlib::NET_ShortGetFilteredNode(&line, 0), 2);
  EXPECT_EQ(netlib::GetSearchSetting(netlib::kStopOnObjectBits), 0) << "settings are gone after one search";
  // With the stop set and no required bits nothing matches.
  netlib::NET_ShortSetParams(netlib::kStopOnObjectBits, 1);
  // Reaching node 4 does not end the search either, so the result is no path.
  EXPECT_EQ(netlib::NET_ShortPath(&line, path, 8, 0, 4), 0);
}

TEST_F(NetworkGraphs, TheBoxTreeFindsNodesOnTheirFacesAndAFlatNetworkIsOneLeaf) {
  Modifier_NETKind flat;
  std::vector<Gao*> nodes;
  // The nodes spread 200 along x and 30 along y but share z = 0, which is what keeps the tree from
  // splitting.
  for (int i = 0; i < 6; ++i) nodes.push_back(At(float(40 * i), float(30 * (i % 2)), 0.0f));
  Build(flat, nodes, {});
  flat.BuildGrid();
  ASSERT_FALSE(flat.m_Cells.empty());
  EXPECT_EQ(flat.m_Leaves.size(), 1u) << "z extent below the size limit: the root is the leaf";
  EXPECT_EQ(flat.m_Cells.size(), 1u);
  EXPECT_EQ(netlib::NET_NodeByBoxPos(&flat, {1000, 1000, 0}), -1);
  // An object without a box of its own has one of 0.1 around its position;
  // a point on its face is inside.
  EXPECT_EQ(netlib::NET_NodeByBoxPos(&flat, {0.1f, 0.0f, 0.0f}), 0);
  EXPECT_EQ(netlib::NET_NodeByBoxPos(&flat, {40.0f, 30.0f - 0.1f, 0.1f}), 1);
  // Lies within the network's overall extent but 0.1 beyond node 0's own box, so reaching the leaf
  // is not enough for a hit.
  EXPECT_EQ(netlib::NET_NodeByBoxPos(&flat, {0.2f, 0.0f, 0.0f}), -1);

  // A deep network splits into cells and still finds every node.
  Modifier_NETKind deep;
  std::vector<Gao*> spread;
  // The eight positions differ and span 60 or more on each axis, so here no axis is flat.
  for (int i = 0; i < 8; ++i) spread.push_back(At(float(60 * (i % 4)), float(60 * (i / 4)), float(60 * (i % 2))));
  Build(deep, spread, {});
  deep.BuildGrid();
  EXPECT_GT(deep.m_Cells.size(), 1u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(netlib::NET_NodeByBoxPos(&deep, spread[size_t(i)]->GetGlobalPos()), i);
}

TEST_F(NetworkGraphs, ScriptCallsReachTheLibraryAndTheArrayIsChecked) {
  Modifier_NETKind prototype;
  modtest::ScriptCalls calls(prototype);
  using C = modtest::ScriptCalls;
  constexpr uint32_t kNet = Modifier_NETKind::kKind;
  const AIFunctionRecord* type = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(AIFunctionId(1, kNet)));
  ASSERT_EQ(type->mu32_Id, AIFunctionId(1, kNet));
  EXPECT_EQ(type->mu32_Size, 4u);
  uint32_t count = 0;
  const netlib::FunctionEntry* entries = netlib::GetFunctions(&count);
  for (uint32_t i = 0; i < count; ++i) {
    const AIFunctionRecord* r =
        AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(AIFunctionId(entries[i].mu32_Number, kNet)));
    ASSERT_EQ(r->mu32_Id, AIFunctionId(entries[i].mu32_Number, kNet));
    EXPECT_STREQ(r->mpsz_Name, entries[i].mpsz_Name);
  }
  auto* net = modtest::NewInWindow<Modifier_NETKind>();
  Build(*net, {At(0, 0), At(1, 0), At(2, 0)}, {{0, 1, 0}, {1, 2, 0}});
  // LinkCapaSet(0, 1, set 6, clear 2) through the stack.
  for (int32_t v : {0, 1, 6, 2}) C::Push(v);
  ASSERT_TRUE(C::Run(109, kNet, net));
  C::Push(int32_t(0));
  C::Push(int32_t(1));
  ASSERT_TRUE(C::Run(108, kNet, net));
  // The link started at 0: setting 6 and clearing 2 leaves 4.
  EXPECT_EQ(C::Pop<int32_t>(), 4);
  // ShortPath into a script array of three.
  const int32_t zeros[3] = {};
  int32_t* array = static_cast<int32_t*>(AIStack::PushValue(zeros, 12));
  ASSERT_NE(array, nullptr);
  // The array sits in the value buffer and goes in as a reference with an element size of 4; the
  // pointer stays usable for reading the result.
  ASSERT_TRUE(AIStack::PushReference(array, 4));
  // Capacity, start and goal, in that order.
  for (int32_t v : {3, 0, 2}) C::Push(v);
  ASSERT_TRUE(C::Run(120, kNet, net));
  EXPECT_EQ(C::Pop<int32_t>(), 3);
  EXPECT_EQ(array[0], 2);
  EXPECT_EQ(array[2], 0);
  // A capacity past the script's memory writes nothing and stops the code.
  AIStack::Reset(0, 0);
  // The reset dropped the earlier array, so a new one is pushed with room for a single integer.
  int32_t* small = static_cast<int32_t*>(AIStack::PushValue(zeros, 4));
  ASSERT_TRUE(AIStack::PushReference(small, 4));
  // 1 << 28 entries of 4 bytes ask for 1 GiB.
  for (int32_t v : {1 << 28, 0, 2}) C::Push(v);
  EXPECT_FALSE(C::Run(120, kNet, net));
  // The network goes before the objects its nodes refer to, which the fixture frees afterwards.
  modtest::DeleteInWindow(net);
}

}  // namespace
