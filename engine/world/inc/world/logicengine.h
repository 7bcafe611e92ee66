#pragma once
// The logic-graph engine: every registered graph, every registered script
// whose result is cached per frame, and the global list of label nodes.
// Once per engine frame it clears the script caches and steps every graph.
// Bound as "world::LogicGraphEngine" to the engine frame's logic step.
#include <memory>
#include <vector>

#include "world/frameservices.h"
#include "world/logicgraph.h"

class LogicGraphEngine final : public world::LogicFrameInterface {
 public:
  ~LogicGraphEngine() override;
  uint32_t GetKind() const override { return 0; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<world::LogicFrameInterface>(this, id); }
  void AddGraph(LogicGraph* graph) override;
  void RemoveGraph(LogicGraph* graph) override;
  // Takes ownership of the node.
  void AddLabel(LogicNode* label) override;
  LogicNode* FindLabel(const char* name) const override;
  // A count, then that many node records; a label whose name is listed
  // already is dropped. False on a damaged record.
  bool LoadGlobalLabels(StreamReader& reader, LogicLoadContext& context) override;
  LogicScript* RegisterScript(LogicScript* script) override;
  bool UnregisterScript(LogicScript* script) override;
  // Clears every script cache, then steps every graph with the frame time.
  void Update(float dt) override;

  uint32_t GetGraphCount() const { return static_cast<uint32_t>(m_Graphs.size()); }
  uint32_t GetScriptCount() const { return static_cast<uint32_t>(m_Scripts.size()); }
  uint32_t GetLabelCount() const { return static_cast<uint32_t>(m_Labels.size()); }

 private:
  std::vector<LogicGraph*> m_Graphs;
  std::vector<LogicScript*> m_Scripts;
  std::vector<std::unique_ptr<LogicNode>> m_Labels;
};

namespace world {
extern com::ClassDescriptor g_LogicGraphEngineDescriptor;
}
