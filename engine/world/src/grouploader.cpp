// World groups: the group resource's reference table read into entries,
// the loading offsets of version 2 files, nested groups read with their
// parent, and the key walk that returns every key of the tree once.
#include "world/grouploader.h"

#include <algorithm>
#include <new>

#include "kernel/app/log.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/big/resourcetypetable.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"
#include "world/fieldreader.h"

namespace {

// One stored loading-offset pair: a key and three floats.
constexpr uint32_t kOffsetPairSize = 16;

}  // namespace

// Copies each reference's key and two words into an entry. A count above kMaxEntries leaves the
// loader empty, which LoadChain detects by comparing the entry count with the header's.
GroupLoader::GroupLoader(const big::Ref* refs, uint32_t count) {
  if (count > kMaxEntries) return;
  m_Entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    GroupEntry e;
    e.m_Key = refs[i].m_Key;
    e.mu32_WordA = refs[i].mu32_State;
    e.mu32_WordB = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(refs[i].mp_Object));
    m_Entries.push_back(e);
  }
  // One slot per entry, at the same index; it stays null until that entry's group is loaded.
  m_Nested.assign(m_Entries.size(), nullptr);
}

GroupLoader::~GroupLoader() {
  for (GroupLoader* nested : m_Nested)
    if (nested) nested->Release();
}

// The loader deletes itself when there is no interface or the interface's Release returns true, so
// the caller must drop its pointer.
void GroupLoader::Release() {
  if (!loa::g_pInterface || loa::g_pInterface->Release(this)) delete this;
}

bool GroupLoader::ApplyLoadingOffsets(StreamReader& stream, uint32_t payloadEnd) {
  worldfile::FieldReader reader(stream);
  const uint32_t n = reader.U32("count");
  const uint32_t position = stream.GetStream()->Tell();
  // Testing position first keeps the subtraction from wrapping, and the 64-bit product keeps a
  // huge count from passing. With 48 bytes left before payloadEnd, at most 3 pairs are accepted.
  if (reader.Failed() || position > payloadEnd || uint64_t{n} * kOffsetPairSize > payloadEnd - position) return false;
  for (uint32_t i = 0; i < n; ++i) {
    const big::Key key = reader.U32("key");
    const mth::Vector3 offset = reader.Vec3("loadingOffset");
    if (reader.Failed()) return false;
    // The offset goes to the first entry with this key. A key that matches no entry is ignored,
    // and a later pair with the same key overwrites an earlier one.
    for (GroupEntry& e : m_Entries)
      if (e.m_Key == key) {
        e.m_LoadingOffset = offset;
        break;
      }
  }
  return true;
}

GroupLoader* GroupLoader::Load(big::Key key) {
  std::vector<big::Key> chain;
  return LoadChain(key, chain);
}

// chain holds the keys of the groups being loaded above this one, not of every group read so far.
// Two siblings may therefore name the same group, and each gets its own loader.
GroupLoader* GroupLoader::LoadChain(big::Key key, std::vector<big::Key>& chain) {
  if (std::find(chain.begin(), chain.end(), key) != chain.end()) {
    APP_Log("World group %08X names itself through its nested groups: refused", key);
    return nullptr;
  }
  if (chain.size() >= kMaxDepth) {
    APP_Log("World group %08X: nested groups deeper than %u: refused", key, kMaxDepth);
    return nullptr;
  }
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (!files || !files->OpenFile(key, &stream, 0) || !stream) {
    APP_Log("World group %08X cannot be opened", key);
    return nullptr;
  }
  StreamReader reader(stream, false);
  big::FileHeader header;
  GroupLoader* loader = nullptr;
  bool ok = header.Read(reader) == big::FileHeader::kSize && header.Check(ResourceTypeTable::Find(MakeTypeKey("WOG_"))) == big::FileHeader::kValid &&
            header.GetRefTableCount() == header.GetRefCount();
  if (ok) {
    loader = new (std::nothrow) GroupLoader(header.GetRefs(), header.GetRefCount());
    ok = loader != nullptr && loader->m_Entries.size() == header.GetRefCount();
  }
  if (ok && header.GetVersion() > 1) {
    const uint32_t payloadEnd = header.GetStartPosition() + big::FileHeader::kSize + header.GetPayloadSize();
    ok = loader->ApplyLoadingOffsets(reader, payloadEnd);
  }
  // Closed on success and failure alike, and before the recursion, so a deep tree does not hold
  // one stream open per level.
  files->CloseFile(stream);
  if (!ok) {
    APP_Log("World group %08X is damaged or not a group", key);
    delete loader;
    return nullptr;
  }
  loader->m_Key = key;
  chain.push_back(key);
  for (uint32_t i = 0; i < loader->m_Entries.size(); ++i) {
    if (!loader->m_Entries[i].NamesGroup()) continue;
    loader->m_Nested[i] = LoadChain(loader->m_Entries[i].m_Key, chain);
    // One nested failure refuses the whole tree. Deleting the loader releases the nested groups it
    // already has, and the pop leaves chain as the caller passed it.
    if (!loader->m_Nested[i]) {
      chain.pop_back();
      delete loader;
      return nullptr;
    }
  }
  chain.pop_back();
  return loader;
}

namespace {

// The type key of a resource's header, 0 when it cannot be read.
uint32_t TypeOf(big::Key key) {
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (!files || !files->OpenFile(key, &stream, 0) || !stream) return 0;
  StreamReader reader(stream, false);
  big::FileHeader header(true);
  const uint32_t type = header.Read(reader) == big::FileHeader::kSize ? header.GetTypeKey() : 0;
  files->CloseFile(stream);
  return type;
}

}  // namespace

// The result is a loader without a file of its own, with the given keys as entries. A key whose
// header cannot be read counts as a group, so its Load fails and the whole call returns null.
GroupLoader* GroupLoader::LoadKeys(const big::Key* keys, uint32_t count) {
  std::vector<big::Ref> refs(count);
  // Each key is a group, or a world of its own (the preload queue and the
  // cache mix both).
  std::vector<bool> isWorld(count, false);
  for (uint32_t i = 0; i < count; ++i) {
    isWorld[i] = TypeOf(keys[i]) == MakeTypeKey("WOR_");
    refs[i].m_Key = keys[i];
    refs[i].mu32_State = 0;
    refs[i].mp_Object = reinterpret_cast<void*>(uintptr_t{isWorld[i] ? 0u : 2u});
  }
  GroupLoader* loader = new (std::nothrow) GroupLoader(refs.data(), count);
  if (!loader) return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    if (isWorld[i]) continue;
    loader->m_Nested[i] = Load(keys[i]);
    if (!loader->m_Nested[i]) {
      delete loader;
      return nullptr;
    }
  }
  return loader;
}

void GroupLoader::CollectWorldKeys(std::vector<big::Key>* out) {
  GroupKeyIterator it(this);
  for (; it.NotAtEnd(); it.Advance()) {
    const GroupEntry* e = it.Current();
    // The iterator already drops repeats within this tree; the search covers keys that out held
    // before the call.
    if (e->NamesWorld() && std::find(out->begin(), out->end(), e->m_Key) == out->end()) out->push_back(e->m_Key);
  }
}

GroupKeyIterator::GroupKeyIterator(GroupLoader* loader) : mp_Loader(loader) { Settle(); }

GroupKeyIterator::~GroupKeyIterator() { delete mp_Nested; }

const GroupEntry* GroupKeyIterator::Current() const {
  if (mp_Nested) return mp_Nested->Current();
  return mu32_Index < mp_Loader->GetEntryCount() ? &mp_Loader->GetEntry(mu32_Index) : nullptr;
}

bool GroupKeyIterator::NotAtEnd() const { return mp_Nested != nullptr || mu32_Index < mp_Loader->GetEntryCount(); }

// Offsets add up along the path: an entry at (10, 0, 0) naming a group whose current entry has (1,
// 2, 0) gives (11, 2, 0).
void GroupKeyIterator::CurrentOffset(mth::Vector3* out) const {
  if (mu32_Index >= mp_Loader->GetEntryCount()) {
    *out = mth::Vector3();
    return;
  }
  *out = mp_Loader->GetEntry(mu32_Index).m_LoadingOffset;
  if (mp_Nested) {
    mth::Vector3 inner;
    mp_Nested->CurrentOffset(&inner);
    *out += inner;
  }
}

// Moves one place without looking for repeats. A group's entry is left behind once its nested
// iterator has run out.
void GroupKeyIterator::Step() {
  if (mp_Nested) {
    mp_Nested->Advance();
    if (mp_Nested->NotAtEnd()) return;
    delete mp_Nested;
    mp_Nested = nullptr;
  }
  ++mu32_Index;
}

void GroupKeyIterator::Advance() {
  if (!NotAtEnd()) return;
  Step();
  Settle();
}

// Stops at the next entry that is not a group and whose key is new. A nested iterator filters
// repeats in its own subtree, and this one's set filters them across siblings: entries A, group
// (A, B), B return A, then the nested B, then end. The first occurrence wins, so its offset is the
// one reported.
void GroupKeyIterator::Settle() {
  for (;;) {
    if (!mp_Nested) {
      while (mu32_Index < mp_Loader->GetEntryCount() && mp_Loader->GetEntry(mu32_Index).NamesGroup()) {
        GroupLoader* nested = mp_Loader->GetNested(mu32_Index);
        if (nested) {
          mp_Nested = nested->CreateIterator();
          if (mp_Nested->NotAtEnd()) break;
          delete mp_Nested;
          mp_Nested = nullptr;
        }
        ++mu32_Index;
      }
    }
    if (!NotAtEnd()) return;
    if (m_Returned.insert(Current()->m_Key).second) return;
    Step();
  }
}
