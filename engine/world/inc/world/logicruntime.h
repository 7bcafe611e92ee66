#pragma once
// The logic graphs' side of the kernel's logic-graph runtime: node types
// made from a (node class, built-in type) pair, the runtime's per-frame
// entry (the logic-graph engine's step) and its reset (every load waiter
// released). Bound by name as "world::LogicGraphRuntime" to
// "velmora::RuntimeServices".
#include <memory>

#include "kernel/facades/velmora.h"
#include "world/logicgraph.h"

namespace world {

// A logic node standing as a node type of the kernel's runtime: its name
// is the node's name and reading it reads the node's record.
class LogicNodeType final : public velmora::NodeType {
 public:
  explicit LogicNodeType(LogicNode* node) : mp_Node(node) {}
  const char* GetName() const override { return mp_Node->GetName(); }
  // The context is a LogicLoadContext, or null for the current version.
  bool Read(StreamReader* reader, void* context) override;
  LogicNode* GetNode() const { return mp_Node.get(); }

 private:
  std::unique_ptr<LogicNode> mp_Node;
};

class LogicGraphRuntime final : public velmora::RuntimeServices {
 public:
  uint32_t GetKind() const override { return 0; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<velmora::RuntimeServices>(this, id); }
  // Null for a pair no node kind has.
  velmora::NodeType* CreateNodeType(uint8_t kind, uint8_t subkind) override;
  void RunFrame(velmora::Runtime* runtime, float step) override;
  void ResetAll(velmora::Runtime* runtime) override;
};

extern com::ClassDescriptor g_LogicGraphRuntimeDescriptor;

}  // namespace world
