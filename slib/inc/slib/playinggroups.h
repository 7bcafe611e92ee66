#pragma once
// The playing groups of the playing limits: one group per definition (and
// sub-definition) of the kind-9 resource named by "SND_Category", by id.
// Groups form chains through their parent ids; each keeps a member list
// per owner world object (or one for all when it does not count per
// owner), keyed by the owner's full address.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/container/dynarray.h"

namespace slib {

class PlayingGroupDescriptor;
struct PlayingGroupDefinition;

class PlayingGroupTable {
 public:
  // Chains longer than this are cycles in the data.
  static constexpr uint32_t kMaxChain = 64;

  struct MemberList {
    uint32_t capacity = 0;
    const void** members = nullptr;
    uint32_t count = 0;
  };
  struct Group {
    const PlayingGroupDefinition* definition = nullptr;
    SortedDynArray lists;  // owner address (64-bit key) -> MemberList*
  };

  // Events of Notify.
  static constexpr uint32_t kAdded = 1;
  static constexpr uint32_t kRemoved = 2;
  static constexpr uint32_t kRemovedAtEnd = 3;

  PlayingGroupTable() = default;
  ~PlayingGroupTable() { Unload(); }
  PlayingGroupTable(const PlayingGroupTable&) = delete;
  PlayingGroupTable& operator=(const PlayingGroupTable&) = delete;

  // Drops what is loaded; with a non-zero key, loads the kind-9 resource
  // through the preloader and builds the groups from it. False when it
  // could not be loaded (the table is then empty).
  bool Load(big::Key key);
  // Builds the groups from a loaded descriptor, which the table then holds
  // (and releases when unloaded).
  bool Build(PlayingGroupDescriptor* descriptor, big::Key key);
  big::Key GetKey() const { return m_Key; }
  uint32_t GetGroupCount() const { return m_Groups.GetCount(); }
  Group* FindGroup(uint32_t id) const;

  // Adds the object to every group of the chain (event 1) or removes it
  // (2, 3). Stops silently at a missing group or member list; a full list
  // ignores the addition.
  void Notify(uint32_t event, uint32_t groupId, const void* owner, const void* object);
  // Walks the chain from groupId: true when every group has room. On the
  // way out, group is the last group looked at (null when the first id is
  // missing) and owner the owner its list was kept for (null from the
  // first group that is not per owner on).
  bool FindFullGroup(Group** group, const void** owner, uint32_t groupId);
  MemberList* GetMembers(Group& group, const void* owner, bool create);
  void ClearMembers();
  void Unload();

 private:
  bool AddGroup(const PlayingGroupDefinition* definition, uint32_t depth);
  static void FreeLists(Group& group);

  big::Key m_Key = big::InvalidKey;
  PlayingGroupDescriptor* m_pResource = nullptr;
  SortedDynArray m_Groups;  // id -> Group*
};

}  // namespace slib
