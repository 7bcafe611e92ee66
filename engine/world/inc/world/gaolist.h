#pragma once
// A loaded list of world objects whose members each carry a 16-bit id. The
// object-table modifier's list loads its members itself (LoadObjects); the
// group modifier's list names objects that exist elsewhere and finds them
// by key after loading (LoadKeys, then ResolveKeys). The stored list is a
// resource header whose reference table is the member list: one entry per
// member, its key the member's key and the low 16 bits of its third word
// the member's id.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/container/dynarray.h"

class Gao;

class GaoList {
 public:
  GaoList() = default;
  GaoList(const GaoList&) = delete;
  GaoList& operator=(const GaoList&) = delete;

  // Preloader callbacks. LoadObjects asks the preloader for every member
  // (into the request's world, else the world manager's current one);
  // LoadKeys keeps the keys. Null when the key cannot be opened or its
  // header or reference table is damaged.
  static void* LoadObjects(const big::Key* key);
  static void* LoadKeys(const big::Key* key);
  // Frees a list made by the callbacks or Create (null does nothing).
  static void Destroy(GaoList* list);
  // An empty list made in memory with room for capacity members (readers
  // and tools that build one); null without memory.
  static GaoList* Create(uint32_t capacity);
  // Appends a member (an object, not a key) with its id; false without
  // memory.
  bool AddMember(Gao* member, uint16_t id);

  // Once per list: drops the null members with their ids (the last member
  // takes a removed one's place), then compacts every remaining member's
  // modifier list.
  void Compact();
  // Once per list, instead of Compact: replaces every key by its loaded
  // world object (null when there is none), then compacts.
  void ResolveKeys();
  // Once per list: every modifier of every member receives OnLoaded.
  void NotifyLoaded();

  uint32_t GetCount() const { return m_Members.GetCount(); }
  Gao* GetMember(uint32_t index) const { return reinterpret_cast<Gao*>(MemberWord(index)); }
  uint16_t GetId(uint32_t index) const { return *static_cast<const uint16_t*>(m_Ids.GetAt(index)); }
  bool IsCompacted() const { return mu16_Compacted != 0; }
  bool IsNotified() const { return mu16_Notified != 0; }

 private:
  static GaoList* Load(const big::Key* key, bool requestObjects);
  uintptr_t MemberWord(uint32_t index) const { return *static_cast<const uintptr_t*>(m_Members.GetAt(index)); }
  void RemoveNullMembers();

  // Each element holds a member key until it is resolved, then the object:
  // pointer-sized.
  DynArray m_Members;
  DynArray m_Ids;  // uint16_t, parallel to m_Members
  uint16_t mu16_Compacted = 0;
  uint16_t mu16_Notified = 0;
};
