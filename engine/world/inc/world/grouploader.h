#pragma once
// A world group: the keys of everything a group resource lists (worlds,
// nested groups, objects, data), each with a flags word and a loading
// offset, and the walk over them that descends into nested groups and
// returns each key once.
//
//   GroupLoader* g = GroupLoader::Load(key);   // null: missing or damaged
//   for (GroupKeyIterator* it = g->CreateIterator(); it->NotAtEnd(); it->Advance()) ...
//   g->Release();
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "kernel/big/key.h"
#include "kernel/math/vector.h"

class GroupLoader;
class StreamReader;

struct GroupEntry {
  // Bits of the flags word (word b): the low two give the kind, 0 or 1 a
  // world, 2 or 3 a nested group; bits 2 to 6 the preload priority.
  static constexpr uint32_t kKindMask = 0x3;
  static constexpr uint32_t kPriorityMask = 0x7C;

  big::Key m_Key = big::InvalidKey;
  uint32_t mu32_WordA = 0;
  uint32_t mu32_WordB = 0;
  mth::Vector3 m_LoadingOffset;

  bool NamesGroup() const { return (mu32_WordB & kPriorityMask) == 0 && (mu32_WordB & kKindMask) >= 2; }
  bool NamesWorld() const { return (mu32_WordB & kKindMask) < 2; }
  uint32_t GetPriority() const { return mu32_WordB >> 2; }
};

class GroupKeyIterator {
 public:
  explicit GroupKeyIterator(GroupLoader* loader);
  virtual ~GroupKeyIterator();
  GroupKeyIterator(const GroupKeyIterator&) = delete;
  GroupKeyIterator& operator=(const GroupKeyIterator&) = delete;

  virtual const GroupEntry* Current() const;
  virtual void Advance();
  virtual bool NotAtEnd() const;
  // The loading offset of the current entry; inside a nested group the
  // offset of the group's entry plus the nested offset.
  void CurrentOffset(mth::Vector3* out) const;

 private:
  // Moves to the next index (or the nested iterator's next key).
  void Step();
  // Descends into nested groups and passes over keys already returned.
  void Settle();

  GroupLoader* mp_Loader;
  uint32_t mu32_Index = 0;
  GroupKeyIterator* mp_Nested = nullptr;
  std::unordered_set<big::Key> m_Returned;
};

class GroupLoader {
 public:
  // Nested groups deeper than this are refused as damaged data.
  static constexpr uint32_t kMaxDepth = 16;
  // A file cannot declare more entries than this.
  static constexpr uint32_t kMaxEntries = 0xAAAAAAAu;

  GroupLoader(const big::Ref* refs, uint32_t count);
  virtual ~GroupLoader();
  GroupLoader(const GroupLoader&) = delete;
  GroupLoader& operator=(const GroupLoader&) = delete;

  virtual bool HasEntries() const { return !m_Entries.empty(); }
  // Drops one preloader reference; the last deletes the loader.
  virtual void Release();
  virtual GroupKeyIterator* CreateIterator() { return new GroupKeyIterator(this); }

  // Reads the group resource of the key and every nested group it names.
  // Null, with a logged error, when the resource is missing, is not a
  // group, is damaged, or when a group names itself through its nested
  // groups.
  static GroupLoader* Load(big::Key key);
  // Several keys read as one loader whose entries are the groups: the
  // current request of the world manager. Null when any fails.
  static GroupLoader* LoadKeys(const big::Key* keys, uint32_t count);

  uint32_t GetEntryCount() const { return static_cast<uint32_t>(m_Entries.size()); }
  const GroupEntry& GetEntry(uint32_t i) const { return m_Entries[i]; }
  GroupLoader* GetNested(uint32_t i) const { return i < m_Nested.size() ? m_Nested[i] : nullptr; }
  // The world keys of the tree, each once (sub-groups followed).
  void CollectWorldKeys(std::vector<big::Key>* out);

  big::Key m_Key = big::InvalidKey;

 private:
  static GroupLoader* LoadChain(big::Key key, std::vector<big::Key>& chain);
  bool ApplyLoadingOffsets(StreamReader& reader, uint32_t payloadEnd);

  std::vector<GroupEntry> m_Entries;
  std::vector<GroupLoader*> m_Nested;
};
