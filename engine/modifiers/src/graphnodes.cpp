// The records of an action graph: keyed pairs, index and word lists, and
// the three node kinds with their readers, clones and destruction.
#include "world/fieldreader.h"
#include "kernel/color/colorcurve.h"
#include "modifiers/actiongraph.h"

namespace actiongraph {

namespace {

using worldfile::FieldReader;

constexpr uint32_t kSkippedNodeBytes = 64;
constexpr uint32_t kSkippedPairBytes = 64;
constexpr uint32_t kSkippedWordListBytes = 24;

// The bytes of the shared node start: 64, and 4 more after version 0.
void SkipNodeBase(FieldReader& in, uint32_t version) { in.Skip(kSkippedNodeBytes + (version != 0 ? 4 : 0)); }

// An inline curve: its header must lie in the stream before the curve
// reader (which checks its keys itself) is let at it.
ColorCurve* ReadInlineCurve(FieldReader& in) {
  if (in.Failed()) return nullptr;
  ResourceStream* stream = in.Reader().GetStream();
  const uint32_t start = stream->Tell();
  uint32_t version = 0;
  if (in.Reader().Read32(&version, "curve version") != 4) {
    in.Fail();
    return nullptr;
  }
  // Version 0 needs 24 bytes, version 1 needs 32 and version 3 needs 36. The stream then goes back
  // to the start, because the curve reader has to meet the version word again.
  const uint32_t header = 24 + (version >= 3 ? 4 : 0) + (version >= 1 ? 8 : 0);
  stream->Seek(start);
  if (!in.Fits(1, header)) {
    in.Fail();
    return nullptr;
  }
  ColorCurve* curve = ColorCurve::Read(in.Reader());
  if (curve == nullptr) in.Fail();
  return curve;
}

// Sets the caller's pointer to null, so releasing the same field twice does nothing the second
// time.
void ReleaseCurve(ColorCurve*& curve) {
  if (curve != nullptr) ColorCurve::Release(&curve);
  curve = nullptr;
}

}  // namespace

// The pair changes only once the value and the skipped bytes have both been read; on failure it
// keeps its old value.
bool ReadKeyedPair(KeyedPair& pair, StreamReader& reader) {
  FieldReader in(reader);
  const uint32_t value = in.U32("value");
  in.Skip(kSkippedPairBytes);
  if (in.Failed()) return false;
  pair.mu32_Value = value;
  return true;
}

uint32_t ReadU32(StreamReader& reader) {
  uint32_t value = 0;
  reader.Read32(&value, "u32");
  return value;
}

// The head is 32 bits wide from version 3 on and 16 bits before. The list is filled only after all
// items are read, so a failed read leaves it as it was.
bool ReadIndexList(IndexList& list, StreamReader& reader, uint32_t version) {
  FieldReader in(reader);
  const uint32_t head = version > 2 ? in.U32("head") : in.U16("head");
  const uint32_t count = in.U32("count");
  // Checked before the vector is sized, so a corrupt count cannot cause a huge allocation; a count
  // of 5 needs 10 bytes left.
  if (!in.Fits(count, 2)) return false;
  std::vector<uint16_t> items(count);
  for (uint16_t& item : items) item = in.U16("item");
  if (in.Failed()) return false;
  list.mu32_Head = head;
  list.m_Items = std::move(items);
  return true;
}

bool ReadWordList(WordList& list, StreamReader& reader) {
  FieldReader in(reader);
  const uint32_t count = in.U32("count");
  if (!in.Fits(count, 4)) return false;
  std::vector<uint32_t> words(count);
  for (uint32_t& word : words) word = in.U32("word");
  in.Skip(kSkippedWordListBytes);
  // The size check above covers the words alone, so a stream that ends inside the skipped tail is
  // caught here.
  if (in.Failed()) return false;
  list.m_Words = std::move(words);
  return true;
}

// --- Nodes -----------------------------------------------------------------

GraphNode::~GraphNode() { ReleaseCurve(mp_Curve); }

// Kinds 0 and 1 share a class, which keeps the number to tell them apart. Other numbers give null,
// which the caller must handle; otherwise the caller owns the new node.
GraphNode* GraphNode::Make(uint32_t kind, ActionGraph* graph) {
  if (kind <= 1) return new LinkNode(graph, kind);
  if (kind == 2) return new ValueNode(graph);
  return nullptr;
}

GraphNode* GraphNode::Clone() const { return CloneOnPath(nullptr); }

// Targets that were read belong to the graph's node list; only targets made by cloning are deleted
// here.
LinkNode::~LinkNode() {
  for (GraphTransition& t : m_Transitions) {
    ReleaseCurve(t.mp_Curve);
    if (t.mb_OwnsTarget) delete t.mp_Target;
  }
}

// Before version 2 the node itself may hold one curve; from version 2 each transition may hold its
// own. Targets are indices into the graph's node list, so every node must exist before any link
// node is read.
bool LinkNode::Read(StreamReader& reader, uint32_t version) {
  FieldReader in(reader);
  SkipNodeBase(in, version);
  if (version < 2 && in.U8("has curve") != 0 && !in.Failed()) {
    ColorCurve* curve = ReadInlineCurve(in);
    ReleaseCurve(mp_Curve);
    mp_Curve = curve;
  }
  const uint32_t count = in.U32("transition count");
  // Each transition holds at least its target index.
  if (!in.Fits(count, 4)) return false;
  const std::vector<std::unique_ptr<GraphNode>>& nodes = mp_Graph->m_Nodes;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t target = in.U32("target");
    ColorCurve* curve = nullptr;
    if (version >= 2 && in.U8("has curve") != 0 && !in.Failed()) curve = ReadInlineCurve(in);
    if (in.Failed() || target >= nodes.size()) {
      // This curve is not in a transition yet, so the destructor would not find it.
      ReleaseCurve(curve);
      return false;
    }
    // When several transitions lead to one node, the last one read becomes its parent.
    nodes[target]->mp_Parent = this;
    m_Transitions.push_back({curve, nodes[target].get(), false});
  }
  return !in.Failed();
}

ColorCurve* LinkNode::GetTransitionCurve(uint32_t i) const {
  return mu32_Kind == 0 && i < m_Transitions.size() ? m_Transitions[i].mp_Curve : nullptr;
}

// The destructor releases whatever curve is stored here, so the node takes over the one passed in.
bool LinkNode::SetTransitionCurve(uint32_t i, ColorCurve* curve) {
  if (mu32_Kind != 0 || i >= m_Transitions.size()) return false;
  m_Transitions[i].mp_Curve = curve;
  return true;
}

// Clones depth first, with the path kept as a chain of stack records. For A to B and back to A,
// the copy of A owns the copy of B, whose transition leads back to the copy of A without owning
// it. That stops the recursion and prevents a double delete.
GraphNode* LinkNode::CloneOnPath(const ClonePath* path) const {
  auto* copy = new LinkNode(mp_Graph, mu32_Kind);
  copy->mp_Parent = mp_Parent;
  // Only kind 0 has its transitions copied.
  if (mu32_Kind != 0) return copy;
  const ClonePath here{this, copy, path};
  for (const GraphTransition& t : m_Transitions) {
    GraphTransition made{t.mp_Curve != nullptr ? ColorCurve::Clone(t.mp_Curve) : nullptr, nullptr, false};
    // A transition back to a node being cloned above leads to its clone.
    for (const ClonePath* p = &here; p != nullptr && made.mp_Target == nullptr; p = p->up)
      if (p->original == t.mp_Target) made.mp_Target = p->clone;
    if (made.mp_Target == nullptr && t.mp_Target != nullptr) {
      made.mp_Target = t.mp_Target->CloneOnPath(&here);
      made.mp_Target->mp_Parent = copy;
      made.mb_OwnsTarget = true;
    }
    copy->m_Transitions.push_back(made);
  }
  return copy;
}

bool ValueNode::Read(StreamReader& reader, uint32_t version) {
  FieldReader in(reader);
  SkipNodeBase(in, version);
  const uint32_t first = in.U32("first");
  const uint32_t second = in.U32("second");
  // Old versions store an extra word and then a curve, with no flag before it. The word must be
  // read to reach the curve.
  if (version < 2) {
    in.U32("unused");
    ColorCurve* curve = ReadInlineCurve(in);
    ReleaseCurve(mp_Curve);
    mp_Curve = curve;
  }
  if (in.Failed()) return false;
  mu32_First = first;
  mu32_Second = second;
  return true;
}

GraphNode* ValueNode::CloneOnPath(const ClonePath*) const {
  auto* copy = new ValueNode(mp_Graph);
  copy->mp_Parent = mp_Parent;
  copy->mp_Curve = mp_Curve != nullptr ? ColorCurve::Clone(mp_Curve) : nullptr;
  copy->mu32_First = mu32_First;
  copy->mu32_Second = mu32_Second;
  return copy;
}

}  // namespace actiongraph
