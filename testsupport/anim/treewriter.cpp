/*
 * Flattens a tree description into a byte vector in one forward pass: top count, node records, key
 * table, then variables. The helpers append to the same vector, so the order of the calls is the
 * stored layout and nothing is patched afterwards.
 */
#include "testsupport/anim/treewriter.h"

#include <cstring>

namespace animtest {

namespace {

void TreePut(std::vector<uint8_t>& out, uint32_t v) {
  // Shifting picks bytes by value, so the host's byte order does not matter: 0x11223344 is stored
  // as 44 33 22 11.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void TreePutFloat(std::vector<uint8_t>& out, float f) {
  uint32_t v = 0;
  std::memcpy(&v, &f, 4);
  TreePut(out, v);
}

}  // namespace

std::vector<uint8_t> WriteStoredTree(const TreeSpec& spec) {
  std::vector<uint8_t> out;
  TreePut(out, spec.m_TopCount);
  for (const TreeNodeSpec& n : spec.m_Nodes) {
    TreePut(out, n.m_Kind);
    TreePut(out, n.m_StoredId);
    TreePut(out, 0xDEADBEEFu);  // spare
    if (n.m_Kind == 5) {
      TreePut(out, static_cast<uint32_t>(n.m_Weights.size()));
      for (float w : n.m_Weights) TreePutFloat(out, w);
      TreePut(out, static_cast<uint32_t>(n.m_LeadId));
      TreePut(out, n.m_MixWord);
      out.push_back(n.m_MixMode);
      TreePut(out, static_cast<uint32_t>(n.m_Bindings.size()));
      for (const auto& [index, key] : n.m_Bindings) {
        TreePut(out, index);
        TreePut(out, key);
      }
    } else if (n.m_Kind == 8) {
      TreePutFloat(out, n.m_TargetSpeed);
      TreePut(out, n.m_SpeedBound ? 1u : 0u);
      if (n.m_SpeedBound) TreePut(out, n.m_SpeedKey);
    } else {
      // Only header versions 58 and 59 have this byte, and kinds 5 and 8 do not get it.
      if (spec.m_HeaderVersion >= 58 && spec.m_HeaderVersion < 60) out.push_back(0xAB);
      if (n.m_Kind == 4) TreePut(out, n.m_AnimationKey);
    }
    TreePut(out, n.m_ChildCount);
  }
  if (spec.m_FormatVersion >= 57) {
    TreePut(out, static_cast<uint32_t>(spec.m_Keys.size()));
    for (const auto& [key, id] : spec.m_Keys) {
      TreePut(out, key);
      TreePut(out, id);
    }
  }
  TreePut(out, static_cast<uint32_t>(spec.m_Variables.size()));
  for (const TreeVariableSpec& v : spec.m_Variables) {
    TreePut(out, v.m_Key);
    TreePut(out, v.m_Type);
    // No length goes before the words, so m_Words must hold as many as the reader expects.
    for (uint32_t w : v.m_Words) TreePut(out, w);
  }
  return out;
}

}  // namespace animtest
