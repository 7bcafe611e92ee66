/*
 * Checks how action graphs are read, cloned and shared. A sample graph is described as a
 * GraphSpec, written to bytes by the modtest helpers and read back through GraphRead. The first
 * tests compare the result for versions 0 to 3 in both byte orders and feed the reader cut and
 * altered data. The others clone nodes, including graphs with cycles, and follow a graph's
 * reference count from loading through an Actions modifier to its release.
 */
#include "modifiers/actiongraph.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "animation/modifier_act.h"
#include "kernel/color/colorcurve.h"
#include "kernel/com/registry.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "modifierstestsupport.h"
#include "testsupport/modifiers/modifierwriters.h"

namespace {

using actiongraph::ActionGraph;
using actiongraph::GraphNode;
using actiongraph::LinkNode;
using actiongraph::ValueNode;

// The bytes are taken by value, so that the memory under the stream lasts for the whole read. The
// consumed count is filled in after a failed read too.
bool GraphRead(ActionGraph& graph, std::vector<uint8_t> bytes, bool big, uint64_t* consumed = nullptr) {
  MemoryStream stream(bytes.data(), uint32_t(bytes.size()));
  StreamReader reader(&stream, big);
  const bool ok = graph.Read(reader);
  if (consumed != nullptr) *consumed = stream.Tell();
  return ok;
}

// Curves are told apart by the end of their range, which the writers set from the tag. A missing
// curve reads as 0, so a tag of 0 in the sample stands for no curve.
float Tag(const ColorCurve* curve) { return curve != nullptr ? curve->mf32_RangeEnd : 0.0f; }

// Six nodes: 0 (kind 0, id 7) leads to 2 and 5; 1 (kind 1) leads to 3;
// 2 (kind 2) and 5 (kind 0, id 9) carry node curves in old versions; 3 and
// 4 have the ids 512 and -1, which stay out of the table.
modtest::GraphSpec SampleGraph() {
  modtest::GraphSpec g;
  // Slots 5 and 63 are filled, 63 being the highest the reader accepts; the list at 63 is empty,
  // to show that an empty list still gets an object.
  g.m_WordLists = {{5, {1, 2, 3}}, {63, {}}};
  g.m_KeyedPairs = {{0xAAAA, 17}};
  // The head needs more than 16 bits on purpose, so that a version which stores just 16 visibly
  // loses the top part.
  g.m_IndexLists = {{0x12345, {4, 5}}};
  g.m_Triples = {{1, 2, 3}};
  modtest::GraphNodeSpec n0;
  n0.m_Id = 7;
  // The first transition has a curve of its own, 3.0, which differs from the tag 2.5 of node 2.
  // That shows which of the two curves a version ends up using.
  n0.m_Transitions = {{2, 3.0f}, {5, 0.0f}};
  modtest::GraphNodeSpec n1;
  n1.m_Kind = 1;
  n1.m_Transitions = {{3, 0.0f}};
  modtest::GraphNodeSpec n2;
  n2.m_Kind = 2;
  n2.m_First = 11;
  n2.m_Second = 12;
  n2.m_CurveTag = 2.5f;
  modtest::GraphNodeSpec n3;
  n3.m_Id = 512;
  modtest::GraphNodeSpec n4;
  modtest::GraphNodeSpec n5;
  n5.m_Id = 9;
  n5.m_CurveTag = 4.0f;
  g.m_Nodes = {n0, n1, n2, n3, n4, n5};
  return g;
}

// Runs eight combinations, four versions in two byte orders, and the trace names the one that
// failed.
TEST(ActionGraphReader, EveryVersionInBothByteOrders) {
  for (uint16_t v : {0, 1, 2, 3}) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(testing::Message() << "v" << v << " big " << big);
      std::vector<uint8_t> bytes = modtest::WriteGraphPayload(SampleGraph(), v, big);
      const size_t size = bytes.size();
      // One extra byte follows the payload, so a reader that runs past its end is caught by the
      // consumed count and does not merely hit the end of the stream.
      bytes.push_back(0xEE);
      ActionGraph graph;
      uint64_t consumed = 0;
      ASSERT_TRUE(GraphRead(graph, bytes, big, &consumed));
      // Node records are 64 bytes plus 4 after version 0 before their data,
      // and curve flags move from the node to the transitions at version 2:
      // any other reading would lose its place.
      EXPECT_EQ(consumed, size);
      EXPECT_EQ(graph.mu16_Version, v);
      ASSERT_NE(graph.m_WordLists[5], nullptr);
      EXPECT_EQ(graph.m_WordLists[5]->m_Words, (std::vector<uint32_t>{1, 2, 3}));
      ASSERT_NE(graph.m_WordLists[63], nullptr);
      EXPECT_EQ(graph.m_WordLists[0], nullptr);
      ASSERT_EQ(graph.m_KeyedPairs.size(), 1u);
      EXPECT_EQ(graph.m_KeyedPairs[0]->mu32_Key, 0xAAAAu);
      EXPECT_EQ(graph.m_KeyedPairs[0]->mu32_Value, 17u);
      ASSERT_EQ(graph.m_IndexLists.size(), 1u);
      // A 16-bit head value up to version 2, 32 bits from version 3.
      EXPECT_EQ(graph.m_IndexLists[0]->mu32_Head, v > 2 ? 0x12345u : 0x2345u);
      EXPECT_EQ(graph.m_IndexLists[0]->m_Items, (std::vector<uint16_t>{4, 5}));
      ASSERT_EQ(graph.m_Triples.size(), 1u);
      EXPECT_EQ(graph.m_Triples[0].mu32_Words[2], 3u);

      ASSERT_EQ(graph.m_Nodes.size(), 6u);
      GraphNode* n[6];
      for (int i = 0; i < 6; ++i) n[i] = graph.m_Nodes[size_t(i)].get();
      EXPECT_EQ(n[1]->GetKind(), 1u);
      EXPECT_EQ(n[2]->GetKind(), 2u);
      EXPECT_EQ(static_cast<ValueNode*>(n[2])->mu32_Second, 12u);
      EXPECT_EQ(n[2]->mp_Parent, n[0]);
      EXPECT_EQ(n[3]->mp_Parent, n[1]);
      EXPECT_EQ(n[5]->mp_Parent, n[0]);
      EXPECT_EQ(n[0]->mp_Graph, &graph);
      // Of the six nodes, just 0 and 5 have ids that fit the table, 7 and 9, so exactly two
      // entries may be filled.
      int entered = 0;
      for (GraphNode* entry : graph.mp_NodeTable) entered += entry != nullptr;
      EXPECT_EQ(entered, 2) << "ids 512 and -1 stay out";
      EXPECT_EQ(graph.mp_NodeTable[7], n[0]);
      EXPECT_EQ(graph.mp_NodeTable[9], n[5]);

      // Old graphs move node curves onto the transitions that lead to them.
      EXPECT_EQ(Tag(n[0]->GetTransitionCurve(0)), v <= 1 ? 2.5f : 3.0f);
      EXPECT_EQ(Tag(n[0]->GetTransitionCurve(1)), v <= 1 ? 4.0f : 0.0f);
      // Node curves are gone in all versions: either moved to a transition or not read from the
      // node at all.
      EXPECT_EQ(n[2]->mp_Curve, nullptr);
      EXPECT_EQ(n[5]->mp_Curve, nullptr);
      EXPECT_EQ(n[1]->GetTransitionCurve(0), nullptr) << "kind 1 answers no curve";
    }
  }
}

TEST(ActionGraphReader, DamagedGraphsAreRefusedAndWhatWasMadeIsFreed) {
  // A fixed seed makes the altered bytes the same in each run, so a failure can be repeated.
  std::mt19937 random(125);
  for (uint16_t v : {1, 3}) {
    const std::vector<uint8_t> whole = modtest::WriteGraphPayload(SampleGraph(), v);
    // Each proper prefix has to be refused, from no bytes up to all but the last one, which covers
    // a stream ending inside any field.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      ActionGraph graph;
      EXPECT_FALSE(GraphRead(graph, modtest::Prefix(whole, cut), false)) << "v" << v << " cut " << cut;
    }
    // Up to three bytes are overwritten at random. Such a graph may still be readable, so success
    // is allowed, and the check is that the reader stayed within the data.
    for (int round = 0; round < 300; ++round) {
      std::vector<uint8_t> bytes = whole;
      for (int k = 0; k < 3; ++k) bytes[random() % bytes.size()] = uint8_t(random());
      ActionGraph graph;
      uint64_t consumed = 0;
      if (GraphRead(graph, bytes, false, &consumed)) {
        EXPECT_LE(consumed, bytes.size());
      }
    }
  }
  // Twins of the sample, each with one fault.
  modtest::GraphSpec slot = SampleGraph();
  // Each twin goes one past a limit: slot 64 where 63 is the last, kind 3 where 0 to 2 exist, and
  // target 6 in a graph whose nodes are 0 to 5.
  slot.m_WordLists[1].first = 64;
  modtest::GraphSpec kind = SampleGraph();
  kind.m_Nodes[4].m_Kind = 3;
  modtest::GraphSpec target = SampleGraph();
  target.m_Nodes[1].m_Transitions[0].first = 6;
  for (const modtest::GraphSpec* spec : {&slot, &kind, &target}) {
    ActionGraph graph;
    EXPECT_FALSE(GraphRead(graph, modtest::WriteGraphPayload(*spec, 3), false));
  }
}

// Cloning has to follow the transitions and copy targets and curves, yet keep pointing to the same
// graph. The second half makes sure that it ends on a graph with loops.
TEST(ActionGraphNodes, ClonesCopyTheirTransitionsAndStopAtCycles) {
  ActionGraph graph;
  ASSERT_TRUE(GraphRead(graph, modtest::WriteGraphPayload(SampleGraph(), 3), false));
  GraphNode* root = graph.m_Nodes[0].get();
  std::unique_ptr<GraphNode> copy(root->Clone());
  auto* links = static_cast<LinkNode*>(copy.get());
  EXPECT_EQ(links->mp_Graph, &graph);
  EXPECT_EQ(links->mp_Parent, root->mp_Parent);
  ASSERT_EQ(links->m_Transitions.size(), 2u);
  GraphNode* target = links->m_Transitions[0].mp_Target;
  ASSERT_NE(target, nullptr);
  // A different address with the same kind and value shows a real copy, and the copy's parent is
  // the new root, not the original one.
  EXPECT_NE(target, graph.m_Nodes[2].get()) << "the target is cloned";
  EXPECT_EQ(target->GetKind(), 2u);
  EXPECT_EQ(static_cast<ValueNode*>(target)->mu32_First, 11u);
  EXPECT_EQ(target->mp_Parent, copy.get());
  // The curve has to be a separate object with the same tag, so that the clone does not share
  // curve memory with the original.
  EXPECT_NE(links->m_Transitions[0].mp_Curve, root->GetTransitionCurve(0));
  EXPECT_EQ(Tag(links->m_Transitions[0].mp_Curve), 3.0f);
  // A kind-1 node's clone shares graph and parent only.
  std::unique_ptr<GraphNode> plain(graph.m_Nodes[1]->Clone());
  EXPECT_TRUE(static_cast<LinkNode*>(plain.get())->m_Transitions.empty());

  // A graph that leads back to its start clones each node once.
  modtest::GraphSpec cycle;
  // Node 0 leads to 1, and 1 leads back to 0 and to itself, so both a longer loop and a self-loop
  // are covered.
  cycle.m_Nodes.resize(2);
  cycle.m_Nodes[0].m_Transitions = {{1, 0.0f}};
  cycle.m_Nodes[1].m_Transitions = {{0, 0.0f}, {1, 0.0f}};
  ActionGraph looped;
  ASSERT_TRUE(GraphRead(looped, modtest::WriteGraphPayload(cycle, 3), false));
  std::unique_ptr<GraphNode> round(looped.m_Nodes[0]->Clone());
  auto* second = static_cast<LinkNode*>(static_cast<LinkNode*>(round.get())->m_Transitions[0].mp_Target);
  ASSERT_EQ(second->m_Transitions.size(), 2u);
  // The loops have to close inside the clone: back to the new start and to the new second node,
  // not to the originals or to further copies.
  EXPECT_EQ(second->m_Transitions[0].mp_Target, round.get());
  EXPECT_EQ(second->m_Transitions[1].mp_Target, second);
}

TEST(ActionGraphs, TheActionsKindLoadsSharedGraphsThroughItsInterface) {
  // The registry is global, so the factory is put in for this test and taken out at the end. The
  // inner block ends first, so loading is destroyed while the factory is still registered.
  ModifierKindRegistry::SetFactory(anim::Modifier_ACT::kKind, &anim::Modifier_ACT::Factory());
  {
    modtest::KindLoading loading;
    loading.files.Add(0xAC01, modtest::WriteGraphFile(SampleGraph(), 2));
    // An Actions modifier of version 1: no kit, the graph's key, rank 0.
    std::vector<uint8_t> fields;
    // The three words are written lowest byte first: 0xAC01 becomes 01 AC 00 00, and the record is
    // 12 bytes long.
    for (uint32_t word : {uint32_t(big::InvalidKey), 0xAC01u, 0u})
      for (int i = 0; i < 4; ++i) fields.push_back(uint8_t(word >> (8 * i)));
    loading.files.Add(0xAC10, modtest::WriteKindFile("ACI", 15, 1, fields));
    // The pointer has to be empty beforehand, so that the following bind is what provides the
    // interface.
    ASSERT_EQ(anim::g_pActionGraph.Get(), nullptr);
    ASSERT_NE(com::BindByName("modifiers::ActionGraphs", "anim::ActionGraphInterface"), nullptr);
    anim::ActionGraphInterface* graphs = anim::g_pActionGraph.Get();
    ASSERT_NE(graphs, nullptr);

    auto* actions = Modifier::As<anim::Modifier_ACT>(loading.Load(anim::Modifier_ACT::kKind, 0xAC10));
    ASSERT_NE(actions, nullptr);
    ActionGraph* graph = actiongraph::ActionGraphs::GraphOf(actions->GetExtraData());
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(graph->m_Nodes.size(), 6u);
    // Loading the same key again returns the graph already in memory and adds a reference: one
    // belongs to the modifier, one to this call, hence 2.
    EXPECT_EQ(actiongraph::ActionGraphs::GraphOf(graphs->LoadActionGraph(0xAC01)), graph) << "one graph, two references";
    EXPECT_EQ(loading.loader.GetRefCount(graph), 2);
    // No file was added under this key, so loading answers null.
    EXPECT_EQ(graphs->LoadActionGraph(0xAC02), nullptr);
    // Unregistering the modifier gives back its reference, leaving the one from the direct call,
    // which ReleaseActionGraph then drops before the interface is unbound.
    actions->Unregister(true);
    EXPECT_EQ(loading.loader.GetRefCount(graph), 1);
    graphs->ReleaseActionGraph(actiongraph::ActionGraphs::HandleOf(graph));
    com::Unbind(actiongraph::g_ActionGraphsDescriptor);
    EXPECT_EQ(anim::g_pActionGraph.Get(), nullptr);
  }
  ModifierKindRegistry::SetFactory(anim::Modifier_ACT::kKind, nullptr);
}

}  // namespace
