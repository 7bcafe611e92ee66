// The logic graphs' services of the kernel's logic-graph runtime.
#include "world/logicruntime.h"

#include "kernel/mem/new.h"
#include "world/logicengine.h"

namespace world {

com::ClassDescriptor g_LogicGraphRuntimeDescriptor =
    com::MakeDescriptor<LogicGraphRuntime>("world::LogicGraphRuntime");

namespace {
constexpr uint32_t kCurrentGraphVersion = 7;
}

bool LogicNodeType::Read(StreamReader* reader, void* context) {
  if (!reader) return false;
  if (context) return mp_Node->Load(*reader, *static_cast<LogicLoadContext*>(context));
  LogicLoadContext current;
  current.mu32_Version = kCurrentGraphVersion;
  return mp_Node->Load(*reader, current);
}

com::ClassDescriptor* LogicGraphRuntime::GetClassDescriptor() const { return &g_LogicGraphRuntimeDescriptor; }

velmora::NodeType* LogicGraphRuntime::CreateNodeType(uint8_t kind, uint8_t subkind) {
  LogicNode* node = LogicNode::Create(kind, subkind);
  return node ? mem::New<LogicNodeType>(node) : nullptr;
}

// The runtime's own frame, outside the world frame's passes: the graphs step
// by the step its caller gives.
void LogicGraphRuntime::RunFrame(velmora::Runtime* /*runtime*/, float step) {
  if (world::LogicFrameInterface* engine = world::g_pLogicFrame.Get()) engine->Update(step);
}

void LogicGraphRuntime::ResetAll(velmora::Runtime* /*runtime*/) { LoadWaiterRegistry::ResetGlobal(); }

}  // namespace world
