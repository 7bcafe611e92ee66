// Logic graphs: loading (both byte orders, damaged payloads), linking,
// activation, the per-frame step and the node kinds (gates, timer, labels,
// groups), with a recording script service standing in for the script
// engine.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "logicgraphwriter.h"
#include "worldframetestsupport.h"
#include "world/logicengine.h"
#include "world/logicnodes.h"
#include "world/logicruntime.h"
#include "kernel/app/services.h"
#include "kernel/facades/velmora.h"

namespace {

// Runs scripts by their payload text: the answer is results[text] (1 when
// not set), and each run is noted with the frame it ran in.
class LogicRecordingScripts final : public world::LogicScriptInterface {
 public:
  uint32_t GetKind() const override { return 0; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<world::LogicScriptInterface>(this, id); }
  int32_t Run(const uint8_t* data, uint32_t size, Modifier*) override {
    const std::string text(reinterpret_cast<const char*>(data), size);
    runs.push_back({text, frame});
    auto it = results.find(text);
    return it == results.end() ? 1 : it->second;
  }
  int Count(const std::string& text) const {
    int n = 0;
    for (const auto& r : runs) n += r.first == text;
    return n;
  }
  std::vector<int> Frames(const std::string& text) const {
    std::vector<int> out;
    for (const auto& r : runs)
      if (r.first == text) out.push_back(r.second);
    return out;
  }
  std::map<std::string, int32_t> results;
  std::vector<std::pair<std::string, int>> runs;
  int frame = 0;
};

class LogicGraphTest : public ::testing::Test {
 protected:
  LogicGraphTest() : engineBinding_("world::LogicFrameInterface", &engine), scriptBinding_("world::LogicScriptInterface", &scripts) {}

  std::unique_ptr<LogicGraph> Load(const lgw::Writer& w, uint32_t version = 7, bool swap = false,
                                   bool* ok = nullptr) {
    auto graph = std::make_unique<LogicGraph>();
    std::vector<uint8_t> copy = w.bytes;
    MemoryStream stream(copy.data(), static_cast<uint32_t>(copy.size()));
    StreamReader reader(&stream, swap);
    const bool loaded = graph->Load(reader, version);
    if (ok) *ok = loaded;
    else EXPECT_TRUE(loaded);
    consumed = stream.Tell();
    return graph;
  }
  std::unique_ptr<LogicGraph> Start(const lgw::Writer& w) {
    auto graph = Load(w);
    graph->Link();
    graph->Restart();
    engine.AddGraph(graph.get());
    return graph;
  }
  void Frame(float dt = 0.5f) {
    ++scripts.frame;
    engine.Update(dt);
  }

  LogicGraphEngine engine;
  LogicRecordingScripts scripts;
  uint32_t consumed = 0;

 private:
  wft::ScopedBinding engineBinding_;
  wft::ScopedBinding scriptBinding_;
};

// Nodes: 0 Always TRUE -> 1 Timer.Start; Timer.Running -> 2, Elapsed -> 3.
lgw::Writer LogicTimerGraph(float duration, uint32_t loop) {
  lgw::Writer w;
  w.U32(0).U32(4);
  w.NodeHead(1, 3).Chunk('k').U32(1).Pin("Out", "go").U32(0).NodeTail();
  w.Timer(duration, 1.0f, loop);
  w.ScriptNode({}, {"In"});
  w.ScriptNode({}, {"In"});
  w.U32(3).Link(0, 0, 1, 0).Link(1, 2, 2, 0, "running").Link(1, 0, 3, 0, "elapsed");
  return w;
}

TEST_F(LogicGraphTest, TimerFiresRunningAndElapsedInTheirFrames) {
  auto graph = Start(LogicTimerGraph(5.0f, 0));
  auto* timer = static_cast<TimerNode*>(graph->m_Nodes[1].get());
  EXPECT_FLOAT_EQ(timer->mf_Duration, 5.0f);
  EXPECT_EQ(timer->mu32_State, TimerNode::kStopped);
  for (int i = 0; i < 14; ++i) Frame();
  // Frame 1 starts the timer; its updates 1, 2, ... run in frames 2, 3 ...
  // Running at updates 3, 6, 9; Elapsed at update 11 (5.5 > 5).
  EXPECT_EQ(scripts.Frames("running"), (std::vector<int>{4, 7, 10}));
  EXPECT_EQ(scripts.Frames("elapsed"), (std::vector<int>{12}));
  EXPECT_EQ(scripts.Count("go"), 1);
  EXPECT_EQ(timer->mu32_State, TimerNode::kStopped);
  EXPECT_TRUE(graph->m_Active.empty());
}

TEST_F(LogicGraphTest, LoopTimerKeepsFiringAndPauseKeepsTheElapsedTime) {
  auto graph = Start(LogicTimerGraph(2.0f, 1));
  auto* timer = static_cast<TimerNode*>(graph->m_Nodes[1].get());
  for (int i = 0; i < 13; ++i) Frame();
  // Elapsed at timer updates 5 and 10 (2.5 > 2 each time round).
  EXPECT_EQ(scripts.Frames("elapsed"), (std::vector<int>{6, 11}));
  EXPECT_NE(std::find(graph->m_Active.begin(), graph->m_Active.end(), timer), graph->m_Active.end());
  const float before = timer->mf_Elapsed;
  timer->Signal(nullptr, timer->map_Inputs[1]);  // Pause
  Frame();
  EXPECT_EQ(timer->mu32_State, TimerNode::kPaused);
  EXPECT_FLOAT_EQ(timer->mf_Elapsed, before);
  timer->Signal(nullptr, timer->map_Inputs[0]);  // Start keeps the elapsed time
  EXPECT_FLOAT_EQ(timer->mf_Elapsed, before);
  EXPECT_EQ(timer->mu32_State, TimerNode::kRunning);
  timer->Signal(nullptr, timer->map_Inputs[3]);  // Reset
  EXPECT_FLOAT_EQ(timer->mf_Elapsed, 0.0f);
  EXPECT_EQ(timer->mu32_State, TimerNode::kStopped);
}

TEST_F(LogicGraphTest, AndGateOpensOnTheThirdArrivalAndAgainAfter) {
  lgw::Writer w;
  w.U32(0).U32(5);
  for (const char* s : {"s0", "s1", "s2"}) w.ScriptNode({{"Out", s}}, {});
  w.PlainNode(1, 0);
  w.ScriptNode({}, {"In"});
  w.U32(4).Link(0, 0, 3, 0).Link(1, 0, 3, 0).Link(2, 0, 3, 0).Link(3, 0, 4, 0, "open");
  for (const char* s : {"s0", "s1", "s2"}) scripts.results[s] = 0;
  auto graph = Start(w);
  auto* gate = static_cast<GateNode*>(graph->m_Nodes[3].get());
  EXPECT_EQ(gate->m_Flags.size(), 3u);
  scripts.results["s0"] = 1;
  Frame();
  scripts.results["s2"] = 1;
  Frame();
  EXPECT_EQ(scripts.Count("open"), 0);
  scripts.results["s1"] = 1;
  Frame();
  EXPECT_EQ(scripts.Count("open"), 1);
  // A fourth signal from any sender opens it again.
  graph->m_Nodes[0]->Reset();
  graph->m_Nodes[0]->Activate();
  Frame();
  Frame();
  EXPECT_EQ(scripts.Count("open"), 2);
  // Without a script service every snippet answers -2: senders wait.
  wft::ScopedBinding none("world::LogicScriptInterface", nullptr);
  graph->m_Nodes[1]->Reset();
  graph->m_Nodes[1]->Activate();
  Frame();
  Frame();
  EXPECT_EQ(scripts.Count("open"), 2);
  EXPECT_NE(std::find(graph->m_Active.begin(), graph->m_Active.end(), graph->m_Nodes[1].get()), graph->m_Active.end());
}

TEST_F(LogicGraphTest, OrGateWithoutConnectionsNeverOpens) {
  GateNode gate(false);
  gate.Init();
  gate.Signal(nullptr, gate.m_Inputs[0]);
  EXPECT_TRUE(gate.m_Flags.empty());
  // A signal on a pin whose connections the flags do not cover writes nothing.
  GateNode andGate(true);
  LogicPin other;
  andGate.m_Inputs[0]->AddConnection(&other);
  andGate.Init();
  auto* extra = new LogicPin;
  extra->mb_Input = true;
  extra->mp_Owner = &andGate;
  andGate.m_Inputs.push_back(extra);
  LogicPin a, b;
  extra->AddConnection(&a);
  extra->AddConnection(&b);
  andGate.Signal(&b, extra);
  EXPECT_EQ(andGate.m_Flags, (std::vector<uint32_t>{0}));
}

TEST_F(LogicGraphTest, LabelsOfOneNameShareTheirStateAcrossGraphs) {
  lgw::Writer first;
  first.U32(0).U32(2);
  first.NodeHead(1, 3).Chunk('k').U32(1).Pin("Out", "go").U32(0).NodeTail();
  first.Label("door");
  first.U32(1).Link(0, 0, 1, 0);
  lgw::Writer second;
  second.U32(0).U32(2);
  second.Label("door");
  second.ScriptNode({}, {"In"});
  second.U32(1).Link(0, 0, 1, 0, "opened");
  auto g1 = Start(first);
  auto g2 = Start(second);
  ASSERT_EQ(engine.GetLabelCount(), 1u);
  auto* global = static_cast<LabelNode*>(engine.FindLabel("door"));
  auto* l1 = static_cast<LabelNode*>(g1->m_Nodes[1].get());
  auto* l2 = static_cast<LabelNode*>(g2->m_Nodes[0].get());
  ASSERT_NE(global, nullptr);
  EXPECT_NE(global, l1);  // the clone took the first node's place
  EXPECT_EQ(l1->mp_State, global->mp_State);
  EXPECT_EQ(l2->mp_State, global->mp_State);
  EXPECT_FALSE(l2->mb_OwnsSharedState);
  // "go" signals the first label, marking the shared state; the second
  // graph steps after the first, and its label (active since its restart)
  // fires in the same engine frame.
  Frame();
  EXPECT_EQ(global->mp_State->mu32_Triggered, 1u);
  EXPECT_EQ(scripts.Frames("opened"), (std::vector<int>{1}));
  Frame();
  EXPECT_EQ(scripts.Count("opened"), 1);
}

TEST_F(LogicGraphTest, GroupWithTimerStaysActiveWhileASubNodeIsFlagged) {
  lgw::Writer w;
  w.U32(0).U32(3);
  w.NodeHead(1, 3).Chunk('k').U32(1).Pin("Out", "go").U32(0).NodeTail();
  // A group holding one timer (group slot 0). Link records address a
  // sub-node's pins within the group's own pin counts, so it has pins.
  w.NodeHead(3, 0).Chunk('k').U32(1).Pin("GOut").U32(1).Pin("GIn").NodeTail().Chunk('i').U32(1).U32(0);
  w.NodeHead(1, 2, 0, 0).DefaultPins().NodeTail().Chunk('j').Byte(1).Byte(2).F32(1.0f).F32(10.0f).U32(0);
  w.ScriptNode({}, {"In"});
  // Always TRUE -> the timer's Start; the timer's Elapsed -> node 2.
  w.U32(2);
  w.Byte(0).U32(0).U32(0).Byte(1).U32(1).U32(0).U32(0).Byte(0);
  w.Byte(1).U32(1).U32(0).U32(0).Byte(0).U32(2).U32(0).Byte(1).Script("done");
  auto graph = Start(w);
  auto* group = static_cast<GroupNode*>(graph->m_Nodes[1].get());
  auto* timer = static_cast<TimerNode*>(group->m_SubNodes[0].get());
  auto active = [&] {
    return std::find(graph->m_Active.begin(), graph->m_Active.end(), group) != graph->m_Active.end();
  };
  EXPECT_FALSE(active());
  Frame();  // starts the timer: its flag is set and the group activated
  EXPECT_EQ(group->m_SubFlags[0], 1u);
  Frame();
  EXPECT_TRUE(active());
  Frame();
  Frame();  // elapsed 1.5 > 1: the timer stops, its flag clears
  EXPECT_EQ(scripts.Count("done"), 1);
  EXPECT_EQ(timer->mu32_State, TimerNode::kStopped);
  Frame();
  EXPECT_FALSE(active());
}

TEST_F(LogicGraphTest, ActivationRequestsTakeEffectAtTheNextStep) {
  LogicGraph graph;
  auto* node = new ScriptNode;
  node->mp_Graph = &graph;
  graph.m_Nodes.emplace_back(node);
  node->Activate();
  node->Deactivate();
  graph.ApplyPending();
  EXPECT_EQ(graph.m_Active, (std::vector<LogicNode*>{node}));
  node->Deactivate();
  node->Activate();
  graph.ApplyPending();
  EXPECT_EQ(graph.m_Active, (std::vector<LogicNode*>{node}));
  // Without links every node is active after a restart and a sender with
  // no connected pin leaves at its first step.
  graph.Link();
  graph.Restart();
  EXPECT_EQ(graph.m_Active.size(), 1u);
  graph.Step(0.1f);
  graph.Step(0.1f);
  EXPECT_TRUE(graph.m_Active.empty());
}

TEST_F(LogicGraphTest, LoadsBothByteOrdersAndOldLinkRecords) {
  for (bool swap : {false, true}) {
    lgw::Writer w(swap);
    w.U32(0).U32(2);
    w.ScriptNode({{"Fire", "f"}}, {});
    w.ScriptNode({}, {"Take"});
    w.U32(1).Link(0, 0, 1, 0, "l");
    auto graph = Load(w, 7, swap);
    ASSERT_EQ(graph->m_Nodes.size(), 2u);
    EXPECT_EQ(graph->m_Nodes[0]->m_Outputs[0]->m_Name, "Fire");
    EXPECT_EQ(graph->m_Nodes[1]->m_Inputs[0]->m_Name, "Take");
    ASSERT_EQ(graph->m_LinkRecords.size(), 1u);
    EXPECT_EQ(graph->m_LinkRecords[0].mi32_DestinationNode, 1);
    EXPECT_EQ(consumed, w.bytes.size()) << swap;
  }
  // Version 4: link records without sub-node fields, node records without
  // index and slot words.
  lgw::Writer v4;
  v4.U32(0).U32(2);
  for (uint8_t type : {3, 1}) v4.Byte(1).Byte(type).Chunk('f').U32(0).U32(0).Chunk('d');
  v4.U32(1).U32(0).U32(0).U32(1).U32(0).Byte(0);
  auto graph = Load(v4, 4);
  ASSERT_EQ(graph->m_LinkRecords.size(), 1u);
  EXPECT_EQ(graph->m_LinkRecords[0].mi32_SourceSub, -1);
  graph->Link();
  EXPECT_EQ(graph->m_Nodes[0]->m_Outputs[0]->m_Connections.size(), 1u);
  EXPECT_EQ(consumed, v4.bytes.size());
}

TEST_F(LogicGraphTest, SkippedChunksLongNamesAndOutOfRangeLinks) {
  lgw::Writer w;
  w.U32(0).U32(2);
  const std::string longName(200, 'p');
  w.NodeHead(2, 0).Chunk('k').U32(1).Chunk('m').Text(longName).Byte(0).Chunk('n', 8).U32(1).U32(2).U32(3).U32(4).U32(5);
  w.U32(0).U32(0).Chunk('e', 8).U32(1).U32(2).U32(3).U32(4).U32(5);
  w.ScriptNode({}, {"In"});
  w.U32(4).Link(0, 0, 1, 0).Link(0, 0, 1, 0, "second").Link(0, 1, 1, 0).Link(7, 0, 1, 0);
  auto graph = Load(w);
  ASSERT_EQ(graph->m_Nodes.size(), 2u);
  EXPECT_EQ(graph->m_Nodes[0]->m_Outputs[0]->m_Name, std::string(127, 'p'));
  EXPECT_EQ(consumed, w.bytes.size());
  graph->Link();
  // Two links for one pair connect twice but keep one entry; the records
  // out of range are dropped.
  EXPECT_EQ(graph->m_Nodes[0]->m_Outputs[0]->m_Connections.size(), 2u);
  EXPECT_EQ(graph->m_Links.size(), 1u);
  LogicScript* script = nullptr;
  ASSERT_TRUE(graph->FindLink(graph->m_Nodes[0]->m_Outputs[0], graph->m_Nodes[1]->m_Inputs[0], &script));
  EXPECT_EQ(script, nullptr);
}

TEST_F(LogicGraphTest, PinScriptsRegisterAtLinkingAndLeaveWithTheirGraph) {
  lgw::Writer w;
  w.U32(0).U32(2);
  w.ScriptNode({{"Out", "a"}, {"Out2", "b"}}, {});
  w.ScriptNode({}, {"In"});
  w.U32(1).Link(0, 0, 1, 0, "c");
  auto graph = Load(w);
  // Reading may run on the loading thread: nothing is registered yet.
  EXPECT_EQ(engine.GetScriptCount(), 0u);
  graph->Link();
  EXPECT_EQ(engine.GetScriptCount(), 3u);
  std::unique_ptr<LogicGraph> copy(graph->Copy());
  // The copy's pins carry their own scripts; it activates nothing.
  EXPECT_EQ(engine.GetScriptCount(), 5u);
  copy->Restart();
  EXPECT_TRUE(copy->m_Active.empty());
  EXPECT_TRUE(copy->m_Links.empty());
  copy.reset();
  graph.reset();
  EXPECT_EQ(engine.GetScriptCount(), 0u);
}

TEST_F(LogicGraphTest, DamagedPayloadsFailWithoutReadingPastTheEnd) {
  lgw::Writer w;
  w.U32(1).Label("global");
  w.U32(3);
  w.NodeHead(1, 3).Chunk('k').U32(1).Pin("Out", "go").U32(0).NodeTail();
  w.Timer(5.0f, 1.0f, 0);
  w.NodeHead(3, 0).DefaultPins().NodeTail().Chunk('i').U32(1).U32(0);
  w.NodeHead(1, 2, 0, 0).DefaultPins().NodeTail().Chunk('j').Byte(1).Byte(2).F32(1.0f).F32(10.0f).U32(0);
  w.U32(1).Link(0, 0, 1, 0, "x");
  EXPECT_EQ(engine.GetLabelCount(), 0u);
  {
    auto whole = Load(w);
    EXPECT_EQ(consumed, w.bytes.size());
  }
  // Every truncation fails cleanly.
  for (size_t cut = 0; cut < w.bytes.size(); ++cut) {
    lgw::Writer part;
    part.bytes.assign(w.bytes.begin(), w.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    bool ok = true;
    auto graph = Load(part, 7, false, &ok);
    EXPECT_FALSE(ok) << cut;
    EXPECT_TRUE(graph->m_LinkRecords.empty()) << cut;
  }
  // Counts beyond the payload are refused before anything is allocated.
  for (uint32_t huge : {0x10000000u, 0xFFFFFFFFu}) {
    lgw::Writer bad;
    bad.U32(0).U32(huge);
    bool ok = true;
    Load(bad, 7, false, &ok);
    EXPECT_FALSE(ok);
  }
  // An unknown node kind stops the load with the nodes read so far.
  lgw::Writer unknown;
  unknown.U32(0).U32(3).PlainNode(1, 3).Byte(1).Byte(9).Chunk('f');
  bool ok = true;
  auto graph = Load(unknown, 7, false, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(graph->m_Nodes.size(), 1u);
}

TEST(LoadWaiterRegistryTest, SlotsAreReusedAndReleasedTogether) {
  struct Waiter final : LoadWaiter {
    bool IsReady() override { return false; }
    void OnReset() override { ++resets; }
    int resets = 0;
  };
  LoadWaiterRegistry registry;
  Waiter a, b, c, d;
  EXPECT_EQ(registry.Add(&a), 0);
  EXPECT_EQ(registry.Add(&b), 1);
  EXPECT_EQ(registry.Add(&c), 2);
  registry.Remove(&b);
  EXPECT_EQ(registry.GetFirstFree(), 1);
  EXPECT_EQ(registry.Add(&d), 1);
  EXPECT_EQ(registry.GetFirstFree(), -1);
  registry.Remove(&c);
  EXPECT_EQ(registry.GetSlotCount(), 2u);
  registry.ResetAll();
  EXPECT_EQ(a.resets + d.resets, 2);
  EXPECT_EQ(c.resets, 0);
  EXPECT_EQ(a.mi32_Slot, -1);
  EXPECT_EQ(registry.GetSlotCount(), 0u);
}

// The kernel's logic-graph facade reaches the graphs through the runtime
// services bound by name: node types are logic nodes, the runtime's frame
// is the logic-graph engine's step and its reset releases the load waiters.
TEST(LogicGraphRuntimeTest, TheKernelFacadeMakesNodeTypesStepsAndResetsThroughTheGraphs) {
  uint32_t count = 0;
  const com::BootBinding* bindings = app::GetServiceBindings(&count);
  bool listed = false;
  for (uint32_t i = 0; i < count; ++i)
    listed = listed || (std::string(bindings[i].m_ImplementationName) ==
                            world::g_LogicGraphRuntimeDescriptor.m_ImplementationName &&
                        std::string(bindings[i].m_InterfaceName) == "velmora::RuntimeServices");
  EXPECT_TRUE(listed) << "the shell binds the runtime services";

  lgw::Writer types;
  types.U32(4).Timer(2.5f, 1.0f, 0).PlainNode(1, 0).Timer(9.0f, 1.0f, 0).PlainNode(1, 1);
  auto read = [](velmora::EngineImplementation& engine, const lgw::Writer& w) {
    std::vector<uint8_t> bytes = w.bytes;
    MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    StreamReader reader(&stream, false);
    return engine.ReadNodeTypes(&reader, nullptr);
  };
  {
    velmora::EngineImplementation unbound;
    EXPECT_FALSE(read(unbound, types)) << "no node type can be made without the services";
  }

  ASSERT_EQ(velmora::g_pRuntimeServices.Get(), nullptr);
  com::Bind(world::g_LogicGraphRuntimeDescriptor, world::g_LogicGraphRuntimeDescriptor.m_Factory(nullptr),
            "velmora::RuntimeServices");
  ASSERT_NE(velmora::g_pRuntimeServices.Get(), nullptr);
  {
    velmora::EngineImplementation engine;
    ASSERT_TRUE(read(engine, types));
    EXPECT_EQ(engine.GetNodeTypeCount(), 3u) << "the second timer has a name already listed";
    auto* timer = static_cast<world::LogicNodeType*>(engine.FindNodeType("Timer"));
    ASSERT_NE(timer, nullptr);
    EXPECT_FLOAT_EQ(static_cast<TimerNode*>(timer->GetNode())->mf_Duration, 2.5f) << "the first of a name stays";
    EXPECT_NE(engine.FindNodeType("Gate AND"), nullptr);
    EXPECT_NE(engine.FindNodeType("Gate OR"), nullptr);

    lgw::Writer unknown;
    unknown.U32(1).PlainNode(1, 9);
    EXPECT_FALSE(read(engine, unknown)) << "a pair no node kind has";
    EXPECT_EQ(engine.GetNodeTypeCount(), 3u);
  }

  // The runtime's frame steps the bound logic-graph engine by the step it
  // is given: the per-frame script caches are cleared and a running timer
  // counts that step.
  const bool madeRuntime = velmora::GetRuntime() == nullptr;
  velmora::CreateRuntime();
  {
    LogicGraphEngine engine;
    wft::ScopedBinding binding("world::LogicFrameInterface", &engine);
    LogicRecordingScripts scripts;
    wft::ScopedBinding scriptBinding("world::LogicScriptInterface", &scripts);
    LogicScript script;
    script.mb_Valid = true;
    script.mi32_Cached = 1;
    engine.RegisterScript(&script);
    LogicGraph graph;
    std::vector<uint8_t> bytes = LogicTimerGraph(5.0f, 0).bytes;
    MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    StreamReader reader(&stream, false);
    ASSERT_TRUE(graph.Load(reader, 7));
    graph.Link();
    graph.Restart();
    engine.AddGraph(&graph);
    velmora::RunFrame(0.25f);  // starts the timer
    EXPECT_FALSE(script.mb_Valid);
    EXPECT_EQ(script.mi32_Cached, -1);
    velmora::RunFrame(0.375f);
    const auto* timer = static_cast<const TimerNode*>(graph.m_Nodes[1].get());
    EXPECT_EQ(timer->mu32_State, TimerNode::kRunning);
    EXPECT_FLOAT_EQ(timer->mf_Elapsed, 0.375f);
    engine.RemoveGraph(&graph);
    engine.UnregisterScript(&script);
  }

  // Its reset releases every load waiter.
  struct Waiter final : LoadWaiter {
    bool IsReady() override { return false; }
    void OnReset() override { ++resets; }
    int resets = 0;
  };
  const bool madeRegistry = LoadWaiterRegistry::Get() == nullptr;
  LoadWaiterRegistry::CreateWaiterRegistry();
  Waiter a, b;
  LoadWaiterRegistry::Get()->Add(&a);
  LoadWaiterRegistry::Get()->Add(&b);
  velmora::ResetAll();
  EXPECT_EQ(a.resets + b.resets, 2);
  EXPECT_EQ(a.mi32_Slot, -1);
  EXPECT_EQ(LoadWaiterRegistry::Get()->GetSlotCount(), 0u);

  com::Unbind(world::g_LogicGraphRuntimeDescriptor);
  EXPECT_EQ(velmora::g_pRuntimeServices.Get(), nullptr);
  if (madeRegistry) LoadWaiterRegistry::DestroyWaiterRegistry();
  if (madeRuntime) velmora::DestroyRuntime();
}

}  // namespace
