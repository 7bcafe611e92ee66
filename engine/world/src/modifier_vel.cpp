/*
 * Owns one logic graph and keeps it listed with the logic engine, when there is one, for as long
 * as it is held. ReadFields and Duplicate hand new graphs to AdoptGraph, which replaces the old
 * one, and DropGraph is the single place where a held graph is deleted.
 */
#include <cstdlib>
#include <new>

#include "world/kindload.h"
#include "world/logicengine.h"
#include "world/logicgraph.h"
#include "world/modifierkinds.h"

namespace {

uint16_t VelNewGraphId() { return static_cast<uint16_t>(std::rand() & 0xFFFF); }

bool VelReadFields(Modifier_VEL& instance, StreamReader& reader) { return instance.ReadFields(reader); }
void* VelReadFile(const big::Key* key) { return kindload::Read<Modifier_VEL>(key, &VelReadFields); }

}  // namespace

Modifier_VEL::Modifier_VEL() { mu32_Kind = kKind; }

Modifier_VEL::~Modifier_VEL() { DropGraph(); }

void Modifier_VEL::DropGraph() {
  if (mp_Graph == nullptr) return;
  // The engine must forget the graph before the delete, or it would keep a dangling pointer.
  if (world::LogicFrameInterface* engine = world::g_pLogicFrame.Get()) engine->RemoveGraph(mp_Graph);
  delete mp_Graph;
  mp_Graph = nullptr;
}

// Takes ownership of the graph; null just removes the current one.
void Modifier_VEL::AdoptGraph(LogicGraph* graph) {
  DropGraph();
  mp_Graph = graph;
  if (graph != nullptr)
    if (world::LogicFrameInterface* engine = world::g_pLogicFrame.Get()) engine->AddGraph(graph);
}

void Modifier_VEL::Unregister(bool destroy) {
  if (!kindload::ReleaseLast(this)) return;
  DropGraph();
  Modifier::Unregister(destroy);
}

void Modifier_VEL::Reinit() {
  Modifier::Reinit();
  if (mp_Graph != nullptr) mp_Graph->Restart();
}

void Modifier_VEL::OnLoaded() {
  if (mp_Graph != nullptr) mp_Graph->Link();
}

Modifier* Modifier_VEL::Create(void* owner, Modifier* existing) {
  Modifier* instance = existing != nullptr ? existing : new (std::nothrow) Modifier_VEL;
  if (instance == nullptr) return nullptr;
  instance->mp_Owner = owner;
  if (instance->mu32_Kind == kKind) {
    auto* vel = static_cast<Modifier_VEL*>(instance);
    // A random id from 0 to 65535, which a successful ReadFields replaces with the stored one.
    vel->mu16_GraphId = VelNewGraphId();
    // A given instance's graph joins the engine again.
    if (existing != nullptr && vel->mp_Graph != nullptr)
      if (world::LogicFrameInterface* engine = world::g_pLogicFrame.Get()) {
        // Removing first keeps the graph from being listed twice.
        engine->RemoveGraph(vel->mp_Graph);
        engine->AddGraph(vel->mp_Graph);
      }
  }
  return instance;
}

Modifier* Modifier_VEL::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  Modifier* made = Create(newOwner, existing);
  if (made == nullptr || made->mu32_Kind != kKind) return made;
  auto* copy = static_cast<Modifier_VEL*>(made);
  // The copy gets a graph of its own, as each modifier deletes the one it holds.
  if (mp_Graph != nullptr) copy->AdoptGraph(mp_Graph->Copy());
  CopyBaseTo(newOwner, copy);
  return copy;
}

bool Modifier_VEL::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &VelReadFile, owner, ownerKey);
}

bool Modifier_VEL::ReadFields(StreamReader& reader) {
  uint16_t id = 0;
  if (reader.ReadU16(&id, "graph id") != 2) return false;
  auto* graph = new (std::nothrow) LogicGraph;
  if (graph == nullptr) return false;
  // The id and graph are stored only after the whole read succeeds, so a failure leaves the
  // current graph in place.
  if (!graph->Load(reader, mu16_Version)) {
    delete graph;
    return false;
  }
  mu16_GraphId = id;
  AdoptGraph(graph);
  return true;
}
