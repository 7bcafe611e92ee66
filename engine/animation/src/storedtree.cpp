/*
 * Reads a stored animation tree from a stream into flat arrays of nodes, user keys and variables.
 * Nodes are stored parent first, each followed by its whole branch, and the reader rebuilds the
 * parent links with a stack of parents still waiting for children. Record counts are compared with
 * the bytes left before an array is sized by them, so a damaged count fails early instead of
 * causing a huge allocation. The format version decides about keys and variable values, while the
 * header version affects only the node records. The result is built in a local tree and reaches
 * the caller only on success.
 */
#include "animation/storedtree.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "kernel/app/log.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"

namespace anim {

namespace {

// The smallest node record: kind, stored id, spare word, child count.
constexpr uint64_t kStoredNodeMinBytes = 16;
// A key and a node id, four bytes each.
constexpr uint64_t kStoredKeyBytes = 8;
// Key and type alone: from version 56 on, a variable of a type above 2 stores no value.
constexpr uint64_t kStoredVariableMinBytes = 8;

// A missing stream or a position at or past the end counts as nothing left, so the subtraction
// cannot wrap.
uint64_t StoredLeft(const StreamReader& reader) {
  const ResourceStream* stream = reader.GetStream();
  return stream != nullptr && stream->GetSize() > stream->Tell() ? stream->GetSize() - stream->Tell() : 0;
}

template <class Word>
bool StoredWord(StreamReader& reader, Word* value, const char* field) {
  // Word may be an integer or a float, but the test for four bytes below only fits types of that
  // size.
  static_assert(sizeof(Word) == 4);
  return reader.Read32(value, field) == 4;
}

bool StoredByte(StreamReader& reader, uint8_t* value, const char* field) {
  ResourceStream* stream = reader.GetStream();
  return stream != nullptr && stream->Read(value, 1, field) == 1;
}

// A count of records of at least minBytes each that must fit what is left.
bool StoredCount(StreamReader& reader, uint64_t minBytes, uint32_t* count, const char* field) {
  if (!StoredWord(reader, count, field)) return false;
  // The product is taken in 64 bits: 0x10000000 records of 16 bytes would wrap to 0 in 32 bits and
  // pass.
  if (uint64_t{*count} * minBytes > StoredLeft(reader)) {
    APP_Log("Animation tree: %u %s do not fit the record", *count, field);
    return false;
  }
  return true;
}

// Reads the part of a record between the spare word and the child count. It has to consume exactly
// what the kind stores, since the child count and all later records follow without any marker.
bool StoredKindData(StreamReader& reader, uint32_t headerVersion, StoredTreeNode& node) {
  if (node.m_Kind == kStoredMixNode) {
    uint32_t n = 0;
    if (!StoredCount(reader, 4, &n, "weights")) return false;
    node.m_Weights.resize(n);
    for (float& w : node.m_Weights)
      if (!StoredWord(reader, &w, "weight")) return false;
    uint32_t lead = 0;
    if (!StoredWord(reader, &lead, "lead") || !StoredWord(reader, &node.m_MixWord, "word") ||
        !StoredByte(reader, &node.m_MixMode, "mode"))
      return false;
    // Read as unsigned and then made signed, so a stored 0xFFFFFFFF becomes -1.
    node.m_LeadId = static_cast<int32_t>(lead);
    uint32_t b = 0;
    if (!StoredCount(reader, 8, &b, "weight bindings")) return false;
    node.m_WeightBindings.resize(b);
    for (auto& [index, key] : node.m_WeightBindings)
      if (!StoredWord(reader, &index, "weight index") || !StoredWord(reader, &key, "variable key")) return false;
    return true;
  }
  if (node.m_Kind == kStoredSpeedMixNode) {
    uint32_t bound = 0;
    if (!StoredWord(reader, &node.m_TargetSpeed, "target speed") || !StoredWord(reader, &bound, "binding"))
      return false;
    node.m_SpeedBound = bound != 0;
    // The key is in the file only when the binding word is not zero.
    return !node.m_SpeedBound || StoredWord(reader, &node.m_SpeedKey, "speed key");
  }
  // The base part: one byte in files of header versions 58 and 59.
  uint8_t skipped = 0;
  if (headerVersion >= 58 && headerVersion < 60 && !StoredByte(reader, &skipped, "base")) return false;
  // Only anim nodes store an animation key; the remaining kinds are complete at this point.
  return node.m_Kind != kStoredAnimNode || StoredWord(reader, &node.m_AnimationKey, "animation");
}

// The size of a value depends on version and type. From version 56 on, types 0 and 1 take one
// word, type 2 takes three and others none, so a variable of type 2 fills 8 + 12 = 20 bytes.
bool StoredVariables(StreamReader& reader, uint32_t formatVersion, StoredTree& tree) {
  uint32_t m = 0;
  if (!StoredCount(reader, kStoredVariableMinBytes, &m, "variables")) return false;
  tree.m_Variables.resize(m);
  for (StoredTreeVariable& v : tree.m_Variables) {
    if (!StoredWord(reader, &v.m_Key, "key") || !StoredWord(reader, &v.m_Type, "type")) return false;
    // Before version 56 every value is three words.
    const uint32_t words = formatVersion < 56 ? 3 : (v.m_Type <= 1 ? 1 : (v.m_Type == 2 ? 3 : 0));
    for (uint32_t w = 0; w < words; ++w)
      if (!StoredWord(reader, &v.m_Words[w], "value")) return false;
  }
  return true;
}

bool StoredRead(StreamReader& reader, uint32_t formatVersion, uint32_t headerVersion, StoredTree& tree) {
  uint32_t top = 0;
  if (!StoredCount(reader, kStoredNodeMinBytes, &top, "top-level nodes")) return false;
  // Open parents: node index and children still expected.
  std::vector<std::pair<uint32_t, uint32_t>> open;
  // Counts the records still expected at all levels. It needs 64 bits because a node can add a
  // child count of nearly 2^32 before the check at the top of the loop refuses it.
  uint64_t pending = top;
  while (pending > 0) {
    // Every record still expected takes at least its fixed words.
    if (pending * kStoredNodeMinBytes > StoredLeft(reader)) {
      APP_Log("Animation tree: %llu nodes do not fit the record", static_cast<unsigned long long>(pending));
      return false;
    }
    StoredTreeNode node;
    uint32_t spare = 0;
    if (!StoredWord(reader, &node.m_Kind, "kind")) return false;
    // The layout of an unknown kind is not known, so nothing behind it can be located. The nodes
    // read so far are kept and reported as success, without keys or variables, and a parent's
    // child count may then exceed the children present.
    if (node.m_Kind < kStoredNodeFirstKind || node.m_Kind > kStoredNodeLastKind) {
      APP_Log("Animation tree: node kind %u ends the tree", node.m_Kind);
      tree.m_CutAtUnknownKind = true;
      return true;
    }
    if (!StoredWord(reader, &node.m_StoredId, "id") || !StoredWord(reader, &spare, "spare") ||
        !StoredKindData(reader, headerVersion, node) || !StoredWord(reader, &node.m_ChildCount, "children"))
      return false;
    --pending;
    const auto index = static_cast<uint32_t>(tree.m_Nodes.size());
    // The parent is taken before this node opens its own entry, or the node would become its own
    // parent. A parent is dropped as soon as its last child arrives: with counts 2, 1, 0, 0 the
    // parents are none, 0, 1 and 0.
    if (!open.empty()) {
      node.m_Parent = static_cast<int32_t>(open.back().first);
      if (--open.back().second == 0) open.pop_back();
    }
    if (node.m_ChildCount > 0) {
      pending += node.m_ChildCount;
      open.emplace_back(index, node.m_ChildCount);
    }
    tree.m_Nodes.push_back(std::move(node));
  }
  // Older formats go straight from the nodes to the variables.
  if (formatVersion >= 57) {
    uint32_t k = 0;
    if (!StoredCount(reader, kStoredKeyBytes, &k, "keys")) return false;
    tree.m_Keys.resize(k);
    for (auto& [key, id] : tree.m_Keys)
      if (!StoredWord(reader, &key, "user key") || !StoredWord(reader, &id, "node id")) return false;
  }
  return StoredVariables(reader, formatVersion, tree);
}

}  // namespace

// With several top-level nodes the first one stored is the root; an empty tree gives -1.
int32_t StoredTree::GetRoot() const {
  for (size_t i = 0; i < m_Nodes.size(); ++i)
    if (m_Nodes[i].m_Parent < 0) return static_cast<int32_t>(i);
  return -1;
}

// On failure the output is reset to an empty tree, so earlier contents do not survive and a
// half-read tree is not seen. A null output fails before anything is read from the stream.
bool ReadStoredTree(StreamReader& reader, uint32_t formatVersion, uint32_t headerVersion, StoredTree* out) {
  StoredTree tree;
  if (out == nullptr || !StoredRead(reader, formatVersion, headerVersion, tree)) {
    if (out != nullptr) *out = StoredTree();
    return false;
  }
  *out = std::move(tree);
  return true;
}

}  // namespace anim
