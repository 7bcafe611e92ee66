#pragma once
// The logic-graph side of the engine: the global logic-graph runtime and
// the component "velmora::EngineImplementation" that keeps the node types,
// graphs and updatables of the logic graphs.
#include <cstdint>

#include "kernel/com/registry.h"
#include "kernel/container/dynarray.h"

class StreamReader;

namespace velmora {

// A node type: its name (operation 5) and its reading (operation 13).
class NodeType {
 public:
  virtual ~NodeType() = default;
  virtual const char* GetName() const = 0;
  virtual bool Read(StreamReader* reader, void* context) = 0;
};

class Graph {
 public:
  virtual ~Graph() = default;
  // Resets the graph's per-frame state.
  virtual void ResetFrame() = 0;
};

class Updatable {
 public:
  virtual void Update(float gameTime) = 0;

 protected:
  ~Updatable() = default;
};

// What the logic graphs' own subsystem provides: node types by (kind,
// subkind) and the runtime's per-frame entry. A component bound by name
// ("velmora::RuntimeServices"); while none is bound no node type can be
// made and the runtime's reset and frame do nothing.
class RuntimeServices : public com::Component {
 public:
  virtual NodeType* CreateNodeType(uint8_t kind, uint8_t subkind) = 0;
  // One frame of the graphs, stepped by step seconds.
  virtual void RunFrame(struct Runtime* runtime, float step) = 0;
  virtual void ResetAll(struct Runtime* runtime) = 0;
};
extern com::InterfacePointer<RuntimeServices> g_pRuntimeServices;

// The global logic-graph runtime {empty pointer array, -1, 1/3, 0}.
struct Runtime {
  DynArray m_Pointers;
  int32_t mi32_Current = -1;
  float mf32_Step = 1.0f / 3.0f;
  uint32_t mu32_Zero = 0;
};

// Creates the runtime unless it exists.
void CreateRuntime();
// Deletes the runtime with its pointer array.
void DestroyRuntime();
Runtime* GetRuntime();
// The runtime's reset and its per-frame entry, stepped by step seconds
// (nothing without services).
void ResetAll();
void RunFrame(float step);

class Interface : public com::Component {
 public:
  virtual void AddNodeType(NodeType* type) = 0;
  virtual NodeType* FindNodeType(const char* name) = 0;
  virtual bool ReadNodeTypes(StreamReader* reader, void* context) = 0;
  virtual Graph* AddGraph(Graph* graph) = 0;
  virtual bool RemoveGraph(Graph* graph) = 0;
  virtual void AddUpdatable(Updatable* object) = 0;
  virtual void RemoveUpdatable(Updatable* object) = 0;
  virtual void Update() = 0;
};
extern com::InterfacePointer<Interface> g_pInterface;

class EngineImplementation final : public Interface {
 public:
  EngineImplementation();
  ~EngineImplementation() override;
  uint32_t GetKind() const override { return 0; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<Interface>(this, id); }

  void AddNodeType(NodeType* type) override;
  NodeType* FindNodeType(const char* name) override;
  bool ReadNodeTypes(StreamReader* reader, void* context) override;
  Graph* AddGraph(Graph* graph) override;
  bool RemoveGraph(Graph* graph) override;
  void AddUpdatable(Updatable* object) override;
  void RemoveUpdatable(Updatable* object) override;
  void Update() override;

  uint32_t GetNodeTypeCount() const { return m_NodeTypes.GetCount(); }
  uint32_t GetGraphCount() const { return m_Graphs.GetCount(); }
  uint32_t GetUpdatableCount() const { return m_Updatables.GetCount(); }

 private:
  DynArray m_NodeTypes;   // NodeType*
  DynArray m_Graphs;      // Graph*
  DynArray m_Updatables;  // Updatable*
  uint32_t mu32_Spare = 0;
};

extern com::ClassDescriptor g_EngineImplementationDescriptor;

}  // namespace velmora
