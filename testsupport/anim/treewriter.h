#pragma once
// Writes stored animation trees (the sub-tree record of an action item):
// nodes in depth-first pre-order {kind, stored id, spare, kind data, child
// count}, the key table (format version 57 on) and the variables (values of
// three words before version 56). Counts are written as given, so tests can
// store counts that do not match the records.
#include <cstdint>
#include <utility>
#include <vector>

namespace animtest {

struct TreeNodeSpec {
  uint32_t m_Kind = 2;
  uint32_t m_StoredId = 0;
  uint32_t m_ChildCount = 0;  // records of children that follow
  uint32_t m_AnimationKey = 0;
  // Mix node
  std::vector<float> m_Weights;
  int32_t m_LeadId = -1;
  uint32_t m_MixWord = 0;
  uint8_t m_MixMode = 0;
  std::vector<std::pair<uint32_t, uint32_t>> m_Bindings;
  // Speed-mix node
  float m_TargetSpeed = 0.0f;
  bool m_SpeedBound = false;
  uint32_t m_SpeedKey = 0;
};

struct TreeVariableSpec {
  uint32_t m_Key = 0;
  uint32_t m_Type = 0;
  std::vector<uint32_t> m_Words;  // written as given
};

struct TreeSpec {
  uint32_t m_FormatVersion = 57;
  uint32_t m_HeaderVersion = 60;
  uint32_t m_TopCount = 1;
  std::vector<TreeNodeSpec> m_Nodes;  // pre-order
  std::vector<std::pair<uint32_t, uint32_t>> m_Keys;
  std::vector<TreeVariableSpec> m_Variables;
};

// Little-endian record bytes, as a stream after the file header holds them.
std::vector<uint8_t> WriteStoredTree(const TreeSpec& spec);

}  // namespace animtest
