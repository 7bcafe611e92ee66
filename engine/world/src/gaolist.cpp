/*
 * Loads a list of world objects from a file's reference table and keeps it as two parallel arrays,
 * a word and a 16-bit id per slot. The word is an object pointer, or a key when the list was
 * loaded by LoadKeys, until ResolveKeys swaps it for a pointer. Compact and ResolveKeys share one
 * run-once flag, so whichever comes first shuts out the other. NotifyLoaded reads the words as
 * pointers, so a list of keys must be resolved before it.
 */
#include "world/gaolist.h"

#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/mem/new.h"
#include "kernel/stream/streamreader.h"
#include "world/gao.h"
#include "world/gaopool.h"
#include "world/worldmanager.h"

GaoList* GaoList::Load(const big::Key* key, bool requestObjects) {
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (!files || !files->OpenFile(*key, &stream, 0) || !stream) return nullptr;
  StreamReader reader(stream, false);
  big::FileHeader header;
  GaoList* list = nullptr;
  // A header that declares more payload and references than the file holds
  // reads as 0; the reference table is then not trusted either.
  if (header.Read(reader) != 0 && header.AreReferencesRead()) list = mem::New<GaoList>();
  const uint32_t count = list ? header.GetRefTableCount() : 0;
  if (list && (!list->m_Members.Init(sizeof(uintptr_t), count, true) || !list->m_Ids.Init(sizeof(uint16_t), count, true))) {
    Destroy(list);
    list = nullptr;
  }
  World* world = nullptr;
  if (list && requestObjects) {
    // The world travels as the user argument of the list's own request; when that is zero, the
    // current world stands in.
    world = reinterpret_cast<World*>(loa::Request::FromKey(key)->m_UserArgument);
    if (!world && WorldManager::Get()) world = WorldManager::Get()->GetCurrentWorld();
  }
  const big::Ref* refs = header.GetRefs();
  for (uint32_t i = 0; list && i < count; ++i) {
    // With requests the slot starts null, and one still null at compaction is dropped.
    const uintptr_t word = requestObjects ? 0 : refs[i].m_Key;
    // The id is the low 16 bits of the reference's pointer field: 0x00050012 gives 0x0012.
    const uint16_t id = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(refs[i].mp_Object));
    list->m_Members.Add(&word);
    list->m_Ids.Add(&id);
  }
  // The slots are in place before any request names them: the members'
  // storage was taken whole and does not move.
  for (uint32_t i = 0; list && requestObjects && i < count; ++i) {
    if (loa::Interface* preloader = loa::g_pInterface)
      preloader->RequestLoad(refs[i].m_Key, static_cast<void**>(list->m_Members.GetAt(i)), &Gao::Load, 0,
                             reinterpret_cast<uintptr_t>(world), true, big::InvalidKey);
  }
  files->CloseFile(stream);
  return list;
}

void* GaoList::LoadObjects(const big::Key* key) { return Load(key, true); }

void* GaoList::LoadKeys(const big::Key* key) { return Load(key, false); }

void GaoList::Destroy(GaoList* list) {
  if (list) mem::Delete(list);
}

void GaoList::RemoveNullMembers() {
  uint32_t i = 0;
  while (i < m_Members.GetCount()) {
    if (MemberWord(i) != 0) {
      ++i;
      continue;
    }
    // The last slot fills the hole, so i stays put to test it: [A, 0, B, 0] becomes [A, 0, B],
    // then [A, B]. Order is not kept, and both arrays need the same removal to stay paired.
    m_Members.RemoveAtSwap(i);
    m_Ids.RemoveAtSwap(i);
  }
  for (uint32_t k = 0; k < m_Members.GetCount(); ++k) GetMember(k)->CompactModifierList();
}

void GaoList::Compact() {
  if (mu16_Compacted) return;
  mu16_Compacted = 1;
  RemoveNullMembers();
}

void GaoList::ResolveKeys() {
  // A second run would take the pointers stored by the first for keys.
  if (mu16_Compacted) return;
  mu16_Compacted = 1;
  loa::Interface* preloader = loa::g_pInterface;
  const uint32_t count = m_Members.GetCount();
  for (uint32_t i = 0; i < count; ++i) {
    const big::Key key = static_cast<big::Key>(MemberWord(i));
    // The preloader's registry knows every loaded resource by key; only a
    // world object may become a member.
    void* object = preloader && key != big::InvalidKey ? preloader->GetObject(key) : nullptr;
    const uintptr_t word = gaopool::Owns(object) ? reinterpret_cast<uintptr_t>(object) : 0;
    m_Members.SetAt(i, &word);
  }
  RemoveNullMembers();
}

void GaoList::NotifyLoaded() {
  if (mu16_Notified) return;
  mu16_Notified = 1;
  const uint32_t count = m_Members.GetCount();
  for (uint32_t i = 0; i < count; ++i)
    if (Gao* member = GetMember(i)) member->BroadcastLoaded();
}

GaoList* GaoList::Create(uint32_t capacity) {
  GaoList* list = mem::New<GaoList>();
  if (list && (!list->m_Members.Init(sizeof(uintptr_t), capacity ? capacity : 1, true) ||
               !list->m_Ids.Init(sizeof(uint16_t), capacity ? capacity : 1, true))) {
    Destroy(list);
    list = nullptr;
  }
  return list;
}

bool GaoList::AddMember(Gao* member, uint16_t id) {
  const uintptr_t word = reinterpret_cast<uintptr_t>(member);
  if (m_Members.Add(&word) < 0) return false;
  if (m_Ids.Add(&id) >= 0) return true;
  // Takes the word back when its id finds no room, so both arrays keep equal length.
  m_Members.PopBack();
  return false;
}
