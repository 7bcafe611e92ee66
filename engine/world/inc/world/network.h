#pragma once
// The network modifier (kind 5): a graph whose nodes are world objects and
// whose links are directed edges with a type mask, and a quadtree grid over
// the nodes' boxes that finds the node containing a position. The path
// searches over it belong to the NET_ script library.
#include <cstdint>
#include <map>
#include <vector>

#include "kernel/math/vector.h"
#include "world/modifier.h"

class Gao;

struct NetworkLink {
  uint32_t mu32_Target = 0;
  uint32_t mu32_TypeMask = 0;
  uint32_t mu32_InitialTypeMask = 0;
  // Bit 0 (a link the world merge added between coincident nodes) survives
  // a reinit; the others are the scripts'.
  uint32_t mu32_State = 0;
  // Two vectors of script data, zeroed by a reinit.
  mth::Vector3 ma_UserVector[2];
};

struct NetworkNode {
  Gao* mp_Object = nullptr;
  std::vector<NetworkLink> m_Links;
  // Added to the cost of every link that leaves the node in path searches;
  // 0 after a reinit.
  float mf_Pound = 0.0f;
};

struct NetworkCell {
  mth::Vector3 m_Min, m_Max;
  int32_t mai32_Children[4] = {-1, -1, -1, -1};
  int32_t mi32_Leaf = -1;
};

class Modifier_NET : public Modifier {
 public:
  static constexpr uint32_t kKind = 5;
  static constexpr float kMinimumCellEdge = 5.0f;

  Modifier_NET() { mu32_Kind = kKind; }
  ~Modifier_NET() override = default;

  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  void Reinit() override;
  void ReplaceObject(Gao* old, Gao* replacement) override;
  void Unregister(bool destroy) override;

  void AddLink(Gao* a, Gao* b, uint32_t typeMask);
  // Links each consecutive pair of the list; existing links keep their mask.
  void AddPath(Gao* const* objects, uint32_t count, uint32_t typeMask);
  NetworkLink* AppendLink(uint32_t node);
  NetworkLink* FindLinkByIndex(uint32_t a, uint32_t b);
  NetworkLink* FindLink(Gao* a, Gao* b);
  int32_t NodeIndex(Gao* object) const;
  // The node of the object, created when it has none.
  uint32_t NodeOf(Gao* object);
  void Clear();
  void BuildGrid();
  void ClearGrid();
  // The node whose object's world box contains the position, searched from
  // the cell (0: the root); -1 when none.
  int32_t FindNodeAt(const mth::Vector3& position, int32_t cell) const;
  // Whether a search may follow the link (the search's shared masks and
  // the default object filter on its target).
  bool LinkAccepted(const NetworkLink& link) const;

  // The searches' shared masks, reset by every reinit.
  static uint32_t s_RequiredMask;
  static uint32_t s_ExcludedMask;
  // The minimum cell edge of the last grid built (shared by all networks).
  static float s_MinCellEdge;

  std::vector<NetworkNode> m_Nodes;
  // The matching nodes the last path search met.
  std::vector<uint32_t> m_PathList;
  std::map<Gao*, uint32_t> m_NodeIndex;
  std::vector<NetworkCell> m_Cells;
  std::vector<std::vector<uint32_t>> m_Leaves;
  // Custom bits of scripts, and as loaded (a reinit restores them).
  uint32_t mu32_Value1 = 0;
  uint32_t mu32_Value2 = 0;
  // Networks of objects with the same merge id join the world's network of
  // that id; 0: not merged.
  uint32_t mu32_MergeId = 0;
  uint8_t mu8_Dirty = 1;

 private:
  void Subdivide(uint32_t cell, const std::vector<struct BoundingBox>& boxes);
};
