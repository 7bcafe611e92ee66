// The logic-graph runtime and the logic-graph component.
#include "kernel/facades/velmora.h"

#include <cstring>

#include "kernel/mem/new.h"
#include "kernel/stream/streamreader.h"
#include "kernel/time/timer.h"

namespace velmora {

com::ClassDescriptor g_EngineImplementationDescriptor =
    com::MakeDescriptor<EngineImplementation>("velmora::EngineImplementation");
com::InterfacePointer<Interface> g_pInterface("velmora::Interface");
com::InterfacePointer<RuntimeServices> g_pRuntimeServices("velmora::RuntimeServices");

namespace {

// The single runtime, null before CreateRuntime and after DestroyRuntime. ResetAll and RunFrame do
// nothing while it is null.
Runtime* g_pRuntime = nullptr;

template <class T>
T* PointerAt(const DynArray& array, uint32_t i) {
  // GetAt yields the address of the slot, and the slot itself holds a pointer, hence the extra
  // dereference.
  return *static_cast<T**>(array.GetAt(i));
}

// Appends unless present; the stored entry's index.
int32_t AddUnique(DynArray& array, const void* pointer) {
  // Find and Add take the address of an element. The element here is the pointer itself, so its
  // address is passed and not the object's.
  const int32_t found = array.Find(&pointer);
  return found >= 0 ? found : array.Add(&pointer);
}

bool RemoveOrdered(DynArray& array, const void* pointer) {
  const int32_t found = array.Find(&pointer);
  if (found < 0) return false;
  array.RemoveAt(static_cast<uint32_t>(found));
  return true;
}

}  // namespace

void CreateRuntime() {
  // A repeated call keeps the existing runtime and its contents. After a failed allocation the
  // pointer is still null, so a later call tries again.
  if (g_pRuntime) return;
  g_pRuntime = mem::New<Runtime>();
  if (g_pRuntime) g_pRuntime->m_Pointers.Init(sizeof(void*), 8, false);
}

void DestroyRuntime() {
  mem::Delete(g_pRuntime);
  // Cleared so that CreateRuntime can build a new one and GetRuntime does not hand out a dead
  // object.
  g_pRuntime = nullptr;
}

Runtime* GetRuntime() { return g_pRuntime; }

void ResetAll() {
  if (RuntimeServices* services = g_pRuntimeServices.Get(); services && g_pRuntime) services->ResetAll(g_pRuntime);
}

void RunFrame(float step) {
  if (RuntimeServices* services = g_pRuntimeServices.Get(); services && g_pRuntime)
    services->RunFrame(g_pRuntime, step);
}

EngineImplementation::EngineImplementation() {
  m_NodeTypes.Init(sizeof(NodeType*), 8, false);
  m_Graphs.Init(sizeof(Graph*), 8, false);
  m_Updatables.Init(sizeof(Updatable*), 8, false);
}

// The engine owns its graphs and node types, but only refers to the updatables, which are not
// deleted here. A graph taken out with RemoveGraph is no longer reached by this loop, so its
// deletion falls to the caller.
EngineImplementation::~EngineImplementation() {
  for (uint32_t i = 0; i < m_Graphs.GetCount(); ++i) mem::Delete(PointerAt<Graph>(m_Graphs, i));
  for (uint32_t i = 0; i < m_NodeTypes.GetCount(); ++i) mem::Delete(PointerAt<NodeType>(m_NodeTypes, i));
}

com::ClassDescriptor* EngineImplementation::GetClassDescriptor() const { return &g_EngineImplementationDescriptor; }

// Takes ownership without looking for the name. Of two types with one name, FindNodeType returns
// the one added first.
void EngineImplementation::AddNodeType(NodeType* type) { m_NodeTypes.Add(&type); }

// A null name counts as an empty one on both sides, so strcmp never gets null and a null request
// finds a type without a name.
NodeType* EngineImplementation::FindNodeType(const char* name) {
  if (!name) name = "";
  for (uint32_t i = 0; i < m_NodeTypes.GetCount(); ++i) {
    NodeType* type = PointerAt<NodeType>(m_NodeTypes, i);
    const char* typeName = type->GetName();
    if (std::strcmp(typeName ? typeName : "", name) == 0) return type;
  }
  return nullptr;
}

// Reads a count, then for each type a kind byte, a subkind byte and the data that the type reads
// for itself. Any failure ends the read with false, while the types added before it stay in the
// engine.
bool EngineImplementation::ReadNodeTypes(StreamReader* reader, void* context) {
  uint32_t count = 0;
  if (reader->Read32(&count, "count") != 4) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t kind = 0;
    uint8_t subkind = 0;
    ResourceStream* stream = reader->GetStream();
    if (stream->Read(&kind, 1) != 1 || stream->Read(&subkind, 1) != 1) return false;
    RuntimeServices* services = g_pRuntimeServices.Get();
    NodeType* type = services ? services->CreateNodeType(kind, subkind) : nullptr;
    // Without an object for this kind nothing knows how long its data is, so the read cannot skip
    // to the next entry.
    if (!type) return false;
    if (!type->Read(reader, context)) {
      mem::Delete(type);
      return false;
    }
    // The name is known only after Read, so a duplicate must be read in full before it is dropped.
    // That also leaves the stream at the next entry.
    if (FindNodeType(type->GetName()))
      mem::Delete(type);  // the first of a name stays
    else
      AddNodeType(type);
  }
  return true;
}

// Adding a graph twice stores it once and returns the same pointer. Null means that the array
// could not take the entry.
Graph* EngineImplementation::AddGraph(Graph* graph) {
  const int32_t index = AddUnique(m_Graphs, graph);
  return index >= 0 ? PointerAt<Graph>(m_Graphs, static_cast<uint32_t>(index)) : nullptr;
}

bool EngineImplementation::RemoveGraph(Graph* graph) { return RemoveOrdered(m_Graphs, graph); }

void EngineImplementation::AddUpdatable(Updatable* object) { AddUnique(m_Updatables, object); }

void EngineImplementation::RemoveUpdatable(Updatable* object) { RemoveOrdered(m_Updatables, object); }

void EngineImplementation::Update() {
  // All graphs are reset before the first updatable runs, so no update works on a graph still in
  // its previous frame's state.
  for (uint32_t i = 0; i < m_Graphs.GetCount(); ++i) PointerAt<Graph>(m_Graphs, i)->ResetFrame();
  // Read once, so that all updatables of a frame see the same time.
  const float now = TIM_GetGameTime();
  for (uint32_t i = 0; i < m_Updatables.GetCount(); ++i) PointerAt<Updatable>(m_Updatables, i)->Update(now);
}

}  // namespace velmora
