// The demo's logic graph and its object.
#include "testsupport/sound/demologic.h"

#include <utility>

#include "testsupport/scriptdata/demologicscript.h"

namespace soundwriters {

namespace {

constexpr uint16_t kScriptKind = 0;
// The stored object control bit "apply wish": its modifiers step with the
// world.
constexpr uint32_t kApplyWish = 0x4;

}  // namespace

// DemoLogicGraph stores this as the blob on the first node's "Ready" output. It names the same
// object that AddDemoLogic hangs the graph on.
modtest::CallableSpec DemoLogicCondition(const DemoLogicKeys& keys) {
  modtest::CallableSpec s;
  s.m_OperationValue = 0x00C0FFEEu;
  s.m_OperationId = 3;
  s.m_Object = keys.m_Object;
  s.m_ClassName = "game::Beacon";
  s.m_Arguments = {1, 0, 0, 0};
  // The condition was exported by an older tool, which stored the
  // operation id in 16 bits.
  s.m_NarrowOperationId = true;
  return s;
}

// Same class and object as the condition, but the next operation value and id, with the arguments
// and the id's width left at the spec's defaults.
modtest::CallableSpec DemoLogicLinkCall(const DemoLogicKeys& keys) {
  modtest::CallableSpec s;
  s.m_OperationValue = 0x00C0FFEFu;
  s.m_OperationId = 4;
  s.m_Object = keys.m_Object;
  s.m_ClassName = "game::Beacon";
  return s;
}

modtest::LogicGraphSpec DemoLogicGraph(const DemoLogicKeys& keys) {
  modtest::LogicGraphSpec g;
  g.m_GraphId = 0x4C47;
  modtest::LogicNodeSpec source;
  source.m_Object = keys.m_Object;
  source.m_Outputs = {{"Ready", modtest::WriteCallableBlob(DemoLogicCondition(keys))}};
  modtest::LogicNodeSpec target;
  target.m_Object = keys.m_Object;
  target.m_Inputs = {{"In", {}}};
  // The link below finds nodes and pins by their place in these lists: {0, 0, 1, 0} runs from node
  // 0's output 0, "Ready", to node 1's input 0, "In". Reordering the nodes or their pins means
  // renumbering the link.
  g.m_Nodes = {source, target};
  g.m_Links = {{0, 0, 1, 0, modtest::WriteCallableBlob(DemoLogicLinkCall(keys))}};
  return g;
}

// The files and the object are joined by key alone: the graph and script files go into the world,
// and the object's modifier list names m_Graph and m_Instance again, so both uses must take the
// same keys.
void AddDemoLogic(vazizirtest::DemoExtras& x, const DemoLogicKeys& keys) {
  x.m_World.push_back({keys.m_Graph, "demo.vel", modtest::WriteLogicGraphFile(DemoLogicGraph(keys))});
  scriptdata::DemoLogicScriptKeys script;
  script.m_Instance = keys.m_Instance;
  script.m_Model = keys.m_Model;
  script.m_Track = keys.m_Track;
  script.m_Graph = keys.m_Graph;
  for (scriptdata::DemoScriptFile& file : scriptdata::DemoLogicScriptFiles(script))
    x.m_World.push_back({file.m_Key, file.m_Name, std::move(file.m_Bytes)});
  vazizirtest::DemoExtras::Object object;
  object.m_Key = keys.m_Object;
  for (int k = 0; k < 3; ++k) object.m_Translation[k] = kDemoLogicObjectAt[k];
  object.m_Modifiers = {{keys.m_Graph, modtest::kLogicGraphKind}, {keys.m_Instance, kScriptKind}};
  object.m_ControlBits = kApplyWish;
  x.m_Objects.push_back(object);
}

}  // namespace soundwriters
