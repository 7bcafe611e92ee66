#pragma once
// Object groups: a group modifier makes its owner the head of a list of
// member objects, which the group holds instead of their world. Also the
// bounding boxes of objects and groups and the ordering of member lists by
// hierarchy.
#include <cstdint>
#include <vector>

#include "kernel/math/vector.h"
#include "world/modifier.h"

class Gao;
class Transform;

struct BoundingBox {
  static constexpr float kHuge = 3.402822e38f;

  mth::Vector3 m_Min;
  mth::Vector3 m_Max;
  mth::Vector3 m_Center;

  // An empty box: every merge replaces its bounds.
  void SetEmpty() {
    m_Min = {kHuge, kHuge, kHuge};
    m_Max = {-kHuge, -kHuge, -kHuge};
  }
  void Merge(const mth::Vector3& p) {
    for (int i = 0; i < 3; ++i) {
      if (p[i] < m_Min[i]) m_Min[i] = p[i];
      if (p[i] > m_Max[i]) m_Max[i] = p[i];
    }
  }
  void Merge(const BoundingBox& b) {
    Merge(b.m_Min);
    Merge(b.m_Max);
  }
  // The eight corners of this box through the transform, merged into out.
  void MergeCornersInto(BoundingBox& out, const Transform& t) const;
};

// The group modifier (kind 4): the fields and operations membership uses.
class Modifier_GRP : public Modifier {
 public:
  static constexpr uint32_t kKind = 4;

  Modifier_GRP() { mu32_Kind = kKind; }
  ~Modifier_GRP() override = default;

  // Inserts the object (or the topmost head of its own group chain) at the
  // position (appends past the end or at -1) unless it is there already or
  // its chain contains this group; it leaves its world's object list.
  static void AddMember(Modifier_GRP* group, Gao* object, int32_t position);
  // Every member in order, and recursively the members of the members'
  // groups that have members and no shared data.
  static void CollectMembers(Modifier_GRP* group, std::vector<Gao*>& out);
  // The group modifiers of an object: ids 0, 1, 2 ... while present.
  static Modifier_GRP* GroupOf(const Gao* object, uint16_t id);

  uint32_t GetMemberCount() const { return static_cast<uint32_t>(m_Members.size()); }
  Gao* GetMember(uint32_t i) const { return i < m_Members.size() ? m_Members[i] : nullptr; }
  bool HasOwnMembers() const { return !m_Members.empty() && !mp_SharedData; }

  std::vector<Gao*> m_Members;
  // Set on groups that share their list with another: not descended into.
  void* mp_SharedData = nullptr;
};

// A list of objects with one 16-bit value each (0: the object loses its
// hierarchy link when its initial father is placed after it).
struct MemberOrder {
  std::vector<Gao*> m_Objects;
  std::vector<uint16_t> m_Values;

  // Reorders so that every initial father comes before its children;
  // entries whose initial father is not listed are dropped. The new count.
  uint32_t SortByHierarchy();
};
