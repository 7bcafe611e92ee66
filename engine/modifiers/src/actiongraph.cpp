/*
 * Loads action graphs from big-file streams and hands them out as opaque handles. A load asks the
 * preloader for the key first; on a miss the file is opened, its header checked and the graph
 * parsed in stored order: word lists, keyed pairs, index lists, triples, then nodes. Node objects
 * are created in one pass and filled in a second. Graphs from old versions then have their curves
 * moved from nodes to transitions. Releasing a handle goes back through the preloader, which
 * decides whether the graph is deleted.
 */
#include "modifiers/actiongraph.h"

#include <new>

#include "world/fieldreader.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/color/colorcurve.h"
#include "kernel/stream/streamreader.h"

namespace actiongraph {

namespace {

using worldfile::FieldReader;

// Smallest stored sizes, checked against the stream before anything is
// made for a count: a keyed pair (key, value, 64 bytes), an index list
// (head, count), a node kind.
constexpr uint64_t kStoredPair = 72;
// Read checks graphs of version 2 or lower against this smaller size.
constexpr uint64_t kStoredIndexListOld = 6;
constexpr uint64_t kStoredIndexList = 8;
constexpr uint64_t kStoredTriple = 12;
// A node stored with this id gets no entry in the node table.
constexpr uint32_t kNoId = 0xFFFFFFFFu;

// Older graphs keep a node's curve on the node; it belongs on the parent's
// transition that leads to it. A node without such a parent keeps it.
void MoveCurvesToTransitions(ActionGraph& graph) {
  for (const std::unique_ptr<GraphNode>& node : graph.m_Nodes) {
    const uint32_t kind = node->GetKind();
    GraphNode* parent = node->mp_Parent;
    if (node->mp_Curve == nullptr || (kind != 0 && kind != 2) || parent == nullptr || parent->GetKind() != 0) continue;
    // The cast relies on the test above, which let only parents of kind 0 through.
    const auto& transitions = static_cast<LinkNode*>(parent)->m_Transitions;
    for (uint32_t j = 0; j < transitions.size(); ++j) {
      if (transitions[j].mp_Target != node.get() || transitions[j].mp_Curve != nullptr) continue;
      // The first transition that leads here without a curve of its own receives it; clearing the
      // node's pointer completes the move, so the curve is not held in both places.
      parent->SetTransitionCurve(j, node->mp_Curve);
      node->mp_Curve = nullptr;
      break;
    }
  }
}

}  // namespace

// Returns a graph not yet registered with the preloader, or null when the key or interface is
// null, or when opening, header or parsing fails.
void* ActionGraph::ReadFile(const big::Key* key) {
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (key == nullptr || files == nullptr || !files->OpenFile(*key, &stream, 0) || stream == nullptr) return nullptr;
  StreamReader reader(stream, false);
  big::FileHeader header(false);
  ActionGraph* graph = nullptr;
  if (header.Read(reader) != 0) {
    graph = new (std::nothrow) ActionGraph;
    // A failed Read can leave a partly filled graph, so it is deleted here and callers see only
    // complete ones.
    if (graph != nullptr && !graph->Read(reader)) {
      delete graph;
      graph = nullptr;
    }
  }
  // Reached after good and bad reads alike, so an opened stream is closed either way.
  files->CloseFile(stream);
  return graph;
}

bool ActionGraph::Read(StreamReader& reader) {
  FieldReader in(reader);
  const uint16_t version = in.U16("version");
  if (in.Failed()) return false;
  mu16_Version = version;

  const uint32_t lists = in.U8("word list count");
  for (uint32_t i = 0; i < lists && !in.Failed(); ++i) {
    const uint32_t slot = in.U8("slot");
    // The slot indexes a fixed table, so it is checked before use. A slot stored twice keeps the
    // later list.
    if (in.Failed() || slot >= kWordListSlots) return false;
    auto list = std::make_unique<WordList>();
    if (!ReadWordList(*list, reader)) return false;
    m_WordLists[slot] = std::move(list);
  }

  const uint32_t pairs = in.U32("keyed pair count");
  // Ten pairs, for example, need at least 10 * 72 = 720 bytes, so a corrupt count fails before the
  // reserve.
  if (!in.Fits(pairs, kStoredPair)) return false;
  m_KeyedPairs.reserve(pairs);
  for (uint32_t i = 0; i < pairs; ++i) {
    auto pair = std::make_unique<KeyedPair>();
    pair->mu32_Key = in.U32("key");
    if (in.Failed() || !ReadKeyedPair(*pair, reader)) return false;
    m_KeyedPairs.push_back(std::move(pair));
  }

  const uint32_t indexLists = in.U32("index list count");
  if (!in.Fits(indexLists, version > 2 ? kStoredIndexList : kStoredIndexListOld)) return false;
  m_IndexLists.reserve(indexLists);
  for (uint32_t i = 0; i < indexLists; ++i) {
    auto list = std::make_unique<IndexList>();
    if (!ReadIndexList(*list, reader, version)) return false;
    m_IndexLists.push_back(std::move(list));
  }

  const uint32_t triples = in.U32("triple count");
  if (!in.Fits(triples, kStoredTriple)) return false;
  m_Triples.resize(triples);
  for (Triple& t : m_Triples)
    for (uint32_t& word : t.mu32_Words) word = in.U32("triple");

  const uint32_t nodes = in.U32("node count");
  if (!in.Fits(nodes, 4)) return false;
  m_Nodes.reserve(nodes);
  // The kinds are stored together ahead of the node data, so each node object exists before the
  // first one is read.
  for (uint32_t i = 0; i < nodes; ++i) {
    const uint32_t kind = in.U32("node kind");
    GraphNode* node = in.Failed() ? nullptr : GraphNode::Make(kind, this);
    if (node == nullptr) return false;
    m_Nodes.emplace_back(node);
  }

  for (const std::unique_ptr<GraphNode>& node : m_Nodes) {
    if (!node->Read(reader, version)) return false;
    // Only nodes of kind 0 are followed by an id; reading one for another kind would shift the
    // rest of the stream.
    if (node->GetKind() != 0) continue;
    const uint32_t id = in.U32("id");
    if (in.Failed()) return false;
    // An id beyond the table is ignored rather than treated as an error. The table only points at
    // nodes that m_Nodes owns.
    if (id != kNoId && id < kNodeTableSize) mp_NodeTable[id] = node.get();
  }
  // This has to wait until the last node is read, because it compares the parents' transitions
  // with their targets.
  if (version <= 1) MoveCurvesToTransitions(*this);
  return true;
}

void ActionGraph::Release(ActionGraph* graph) {
  if (graph == nullptr) return;
  loa::Interface* preloader = loa::g_pInterface;
  // Without a preloader nobody else counts references, so the graph is deleted at once.
  if (preloader == nullptr || preloader->Release(graph)) delete graph;
}

void ActionGraph::Clear() {
  for (std::unique_ptr<WordList>& slot : m_WordLists) slot.reset();
  // The table's pointers are dropped before the nodes they refer to are destroyed below.
  for (GraphNode*& entry : mp_NodeTable) entry = nullptr;
  // Swapping with an empty container also gives its storage back, which clear() would not promise.
  decltype(m_KeyedPairs)().swap(m_KeyedPairs);
  decltype(m_IndexLists)().swap(m_IndexLists);
  decltype(m_Nodes)().swap(m_Nodes);
  decltype(m_Triples)().swap(m_Triples);
}

// --- The graph interface of the Actions kind -----------------------------------

com::ClassDescriptor g_ActionGraphsDescriptor = com::MakeDescriptor<ActionGraphs>("modifiers::ActionGraphs");

ActionGraph* ActionGraphs::GraphOf(anim::ActionGraphHandle* graph) { return reinterpret_cast<ActionGraph*>(graph); }

// The handle is the graph's own address under another type, so GraphOf reverses it and no
// reference is counted.
anim::ActionGraphHandle* ActionGraphs::HandleOf(ActionGraph* graph) {
  return reinterpret_cast<anim::ActionGraphHandle*>(graph);
}

anim::ActionGraphHandle* ActionGraphs::LoadActionGraph(big::Key key) {
  if (key == big::InvalidKey) return nullptr;
  // The preloader holds every graph as its untyped object.
  loa::Interface* preloader = loa::g_pInterface;
  if (preloader != nullptr)
    if (void* loaded = preloader->GetObject(key)) {
      // A hit takes its own reference, which the caller gives back with ReleaseActionGraph.
      preloader->AddRef(loaded);
      return HandleOf(static_cast<ActionGraph*>(loaded));
    }
  void* graph = ActionGraph::ReadFile(&key);
  // Only a successful read is registered, so a key that failed is tried again on the next load.
  if (graph != nullptr && preloader != nullptr) preloader->Register(key, graph);
  return HandleOf(static_cast<ActionGraph*>(graph));
}

void ActionGraphs::ReleaseActionGraph(anim::ActionGraphHandle* graph) { ActionGraph::Release(GraphOf(graph)); }

}  // namespace actiongraph
