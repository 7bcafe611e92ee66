#pragma once
// The action graph an Actions modifier names beside its own resource:
// graph nodes joined by transitions that carry curves, with the word lists,
// keyed pairs, index lists and triples the actions look nodes and lists up
// in. Loaded by key, shared through the preloader's reference counts.
#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/big/key.h"
#include "kernel/services/animation.h"

class ColorCurve;
class StreamReader;

namespace actiongraph {

class ActionGraph;

struct KeyedPair {
  uint32_t mu32_Key = 0;
  uint32_t mu32_Value = 0;
};

struct IndexList {
  uint32_t mu32_Head = 0;
  std::vector<uint16_t> m_Items;
};

struct WordList {
  std::vector<uint32_t> m_Words;
};

struct Triple {
  uint32_t mu32_Words[3];
};

class GraphNode;

struct GraphTransition {
  ColorCurve* mp_Curve = nullptr;
  GraphNode* mp_Target = nullptr;
  // A clone's target made for it (deleted with it); a graph's nodes are
  // the graph's.
  bool mb_OwnsTarget = false;
};

// The three node kinds share this interface: kinds 0 and 1 hold
// transitions (kind 1 answers no curves), kind 2 two plain values.
class GraphNode {
 public:
  GraphNode(const GraphNode&) = delete;
  GraphNode& operator=(const GraphNode&) = delete;
  virtual ~GraphNode();
  // A new node of a stored kind (0, 1 or 2) in the graph; null otherwise.
  static GraphNode* Make(uint32_t kind, ActionGraph* graph);

  virtual uint32_t GetKind() const = 0;
  // A copy in the same graph with the same parent.
  GraphNode* Clone() const;
  // The node's stored data, read with the graph's format version. False
  // on a short or malformed record.
  virtual bool Read(StreamReader& reader, uint32_t version) = 0;
  virtual ColorCurve* GetTransitionCurve(uint32_t) const { return nullptr; }
  virtual bool SetTransitionCurve(uint32_t, ColorCurve*) { return false; }

  ActionGraph* mp_Graph = nullptr;
  GraphNode* mp_Parent = nullptr;
  ColorCurve* mp_Curve = nullptr;

 protected:
  explicit GraphNode(ActionGraph* graph) : mp_Graph(graph) {}
  // The clone of this node while the clone of an ancestor runs: path holds
  // the pairs (original, clone) from the top, so that a transition back to
  // an ancestor points at the ancestor's clone instead of recursing.
  struct ClonePath {
    const GraphNode* original;
    GraphNode* clone;
    const ClonePath* up;
  };
  virtual GraphNode* CloneOnPath(const ClonePath* path) const = 0;
  friend class LinkNode;
};

// Kinds 0 and 1.
class LinkNode final : public GraphNode {
 public:
  LinkNode(ActionGraph* graph, uint32_t kind) : GraphNode(graph), mu32_Kind(kind) {}
  ~LinkNode() override;
  uint32_t GetKind() const override { return mu32_Kind; }
  bool Read(StreamReader& reader, uint32_t version) override;
  ColorCurve* GetTransitionCurve(uint32_t i) const override;
  bool SetTransitionCurve(uint32_t i, ColorCurve* curve) override;

  uint32_t mu32_Kind;
  std::vector<GraphTransition> m_Transitions;

 private:
  GraphNode* CloneOnPath(const ClonePath* path) const override;
};

// Kind 2.
class ValueNode final : public GraphNode {
 public:
  explicit ValueNode(ActionGraph* graph) : GraphNode(graph) {}
  uint32_t GetKind() const override { return 2; }
  bool Read(StreamReader& reader, uint32_t version) override;

  uint32_t mu32_First = 0xFFFFFFFFu;
  uint32_t mu32_Second = 0;

 private:
  GraphNode* CloneOnPath(const ClonePath* path) const override;
};

class ActionGraph {
 public:
  static constexpr uint32_t kWordListSlots = 64;
  static constexpr uint32_t kNodeTableSize = 512;
  static constexpr uint16_t kNewVersion = 3;

  ActionGraph() = default;
  ~ActionGraph() { Clear(); }
  ActionGraph(const ActionGraph&) = delete;
  ActionGraph& operator=(const ActionGraph&) = delete;

  // The preloader's reader: the graph of the key's file, or null when it
  // cannot be opened or is refused.
  static void* ReadFile(const big::Key* key);
  // The payload after the file header. False on any damage; what was
  // made stays in the graph for the caller to clear.
  bool Read(StreamReader& reader);
  // Drops one preloader reference; the last one clears and deletes.
  static void Release(ActionGraph* graph);
  // Every list, pair, node and table entry freed and zeroed.
  void Clear();

  uint16_t mu16_Version = kNewVersion;
  std::unique_ptr<WordList> m_WordLists[kWordListSlots];
  std::vector<std::unique_ptr<KeyedPair>> m_KeyedPairs;
  std::vector<std::unique_ptr<IndexList>> m_IndexLists;
  std::vector<std::unique_ptr<GraphNode>> m_Nodes;
  GraphNode* mp_NodeTable[kNodeTableSize] = {};
  std::vector<Triple> m_Triples;
};

// The readers of the graph's records. Each returns false on a short or
// malformed record and leaves what it made to its owner.
bool ReadKeyedPair(KeyedPair& pair, StreamReader& reader);
uint32_t ReadU32(StreamReader& reader);
bool ReadIndexList(IndexList& list, StreamReader& reader, uint32_t version);
bool ReadWordList(WordList& list, StreamReader& reader);

// Loads and releases graphs for the Actions modifier kind, bound as the
// animation library's graph interface.
extern com::ClassDescriptor g_ActionGraphsDescriptor;

class ActionGraphs final : public anim::ActionGraphInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_ActionGraphsDescriptor; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<anim::ActionGraphInterface>(this, id); }
  // The loaded graph of the key with one more reference, or the graph read
  // now (registered with the preloader under the key when there is one).
  anim::ActionGraphHandle* LoadActionGraph(big::Key key) override;
  void ReleaseActionGraph(anim::ActionGraphHandle* graph) override;

  // The graph a handle of this interface stands for, and back.
  static ActionGraph* GraphOf(anim::ActionGraphHandle* graph);
  static anim::ActionGraphHandle* HandleOf(ActionGraph* graph);
};

}  // namespace actiongraph
