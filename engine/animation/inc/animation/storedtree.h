#pragma once
// The stored form of an animation tree (the optional sub-tree of an action
// item), read into a plain description that the tree model builds its
// nodes from: nodes in depth-first pre-order with their kind data and the
// index of their parent, the user-key table and the variables.
//
// Every count is checked against the bytes left in the stream before
// anything is allocated, and the nesting is read with an explicit stack,
// so a damaged record can neither allocate without bound nor overflow the
// call stack. A stream that ends inside the record, or whose counts cannot
// fit what is left, is refused whole. A node kind outside 2..10 ends the
// node list as the format asks: the nodes before it are kept, nothing after
// it is read, and the description says it was cut there.
#include <cstdint>
#include <utility>
#include <vector>

class StreamReader;

namespace anim {

// Node kinds of stored trees.
inline constexpr uint32_t kStoredNodeFirstKind = 2;
inline constexpr uint32_t kStoredNodeLastKind = 10;
inline constexpr uint32_t kStoredAnimNode = 4;
inline constexpr uint32_t kStoredMixNode = 5;
inline constexpr uint32_t kStoredSpeedMixNode = 8;

struct StoredTreeNode {
  uint32_t m_Kind = 0;
  uint32_t m_StoredId = 0;
  int32_t m_Parent = -1;  // index in the node list, -1 for a top-level node
  uint32_t m_ChildCount = 0;
  // AnimNode
  uint32_t m_AnimationKey = 0;
  // MixNode
  std::vector<float> m_Weights;
  int32_t m_LeadId = -1;  // a stored id, -1 for none
  uint32_t m_MixWord = 0;
  uint8_t m_MixMode = 0;
  std::vector<std::pair<uint32_t, uint32_t>> m_WeightBindings;  // weight index, variable key
  // SpeedMixNode
  float m_TargetSpeed = 0.0f;
  bool m_SpeedBound = false;
  uint32_t m_SpeedKey = 0;
};

struct StoredTreeVariable {
  uint32_t m_Key = 0;
  uint32_t m_Type = 0;
  uint32_t m_Words[3] = {0, 0, 0};  // one word for types 0 and 1, three for type 2
};

struct StoredTree {
  std::vector<StoredTreeNode> m_Nodes;
  std::vector<std::pair<uint32_t, uint32_t>> m_Keys;  // user key, stored id
  std::vector<StoredTreeVariable> m_Variables;
  // The node list ended at a node of an unknown kind: the nodes read are
  // kept, no key table or variables were read.
  bool m_CutAtUnknownKind = false;
  // The first top-level node (the root), or -1.
  int32_t GetRoot() const;
};

// Reads a tree record of action format version V from a stream of file
// header version H. False (and out left empty) when the record is refused.
bool ReadStoredTree(StreamReader& reader, uint32_t formatVersion, uint32_t headerVersion, StoredTree* out);

}  // namespace anim
