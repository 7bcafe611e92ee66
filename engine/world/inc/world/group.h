#pragma once
// Object groups: a group modifier makes its owner the head of a list of
// member objects, which the group holds instead of their world. Also the
// bounding boxes of objects and groups and the ordering of member lists by
// hierarchy.
#include <cstdint>
#include <vector>

#include "kernel/big/key.h"
#include "kernel/math/vector.h"
#include "world/modifier.h"

class Gao;
class GaoList;
class StreamReader;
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

// The group modifier (kind 4): the fields and operations membership uses,
// and its group file (".igr"): the key of a shared object list, then from
// version 1 the members by key (a 4-byte word after each is not used), 64
// reserved bytes and from version 2 four more. A member key of 0 is a hole:
// it takes no place. With a shared list the list's objects are the members.
class Modifier_GRP : public Modifier {
 public:
  static constexpr uint32_t kKind = 4;
  static constexpr uint32_t kReservedBytes = 64;
  static constexpr uint32_t kHoleTextSize = 512;

  Modifier_GRP() { mu32_Kind = kKind; }
  ~Modifier_GRP() override;

  // Inserts the object (or the topmost head of its own group chain) at the
  // position (appends past the end or at -1) unless it is there already or
  // its chain contains this group; it leaves its world's object list.
  static void AddMember(Modifier_GRP* group, Gao* object, int32_t position);
  // Every member in order, and recursively the members of the members'
  // groups that have members and no shared data.
  static void CollectMembers(Modifier_GRP* group, std::vector<Gao*>& out);
  // The group modifiers of an object: ids 0, 1, 2 ... while present.
  static Modifier_GRP* GroupOf(const Gao* object, uint16_t id);

  // Loading: the prototype queues the group file with the preloader; the
  // reader makes the group for the request's owner, or nothing when the
  // file is short, damaged or of another kind.
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  static void* ReadResource(const big::Key* key);
  // What follows the headers, for the group file of fileKey. Every count
  // is checked against the bytes left before anything is kept or asked
  // for; false (the group unchanged) otherwise.
  bool ReadFields(StreamReader& reader, big::Key fileKey);
  Modifier* Create(void* owner, Modifier* existing) override;
  // The copy shares the shared list and copies every own member, placed
  // relative to the new owner's initial transform as it was to this
  // owner, activated at once; copyFlags becomes its duplicate-members word.
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  void Unregister(bool destroy) override;
  // After loading: the shared list resolves its keys once; own members
  // that arrived join the group (group link, the owner's world) and
  // compact their modifier lists, and those that did not are dropped.
  void ResolveReferences() override;
  void OnLoaded() override;
  void OnWorldLoaded() override;

  uint32_t GetMemberCount() const;
  Gao* GetMember(uint32_t i) const;
  bool HasOwnMembers() const { return !m_Members.empty() && !mp_SharedData; }

  std::vector<Gao*> m_Members;
  // The loaded list whose objects are the members instead (a preloader
  // reference of this group); not descended into by the collection.
  GaoList* mp_SharedData = nullptr;
  // Set on groups copied with their owner: their members are copies of
  // their own, which the group library may destroy or extract.
  uint32_t mu32_DuplicateMembers = 0;
  // The text of the last hole of the file and how many there were.
  uint32_t mu32_HoleCount = 0;
  char mac_HoleText[kHoleTextSize] = {};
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
