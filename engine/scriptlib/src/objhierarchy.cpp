// OBJ_ hierarchy and identity: attaching to a father (keeping the place in
// the world), detaching, the fathers and children, the key, and objects
// found through the loader's registry (none while no loader is bound). A father that is the object itself or one of its
// descendants would close a cycle: the call is refused.
#include <cstring>

#include "scriptlib/autowrap.h"
#include "kernel/big/key.h"
#include "kernel/big/preloader.h"
#include "objlib.h"
#include "script/dataopcodes.h"
#include "world/world.h"
#include "world/worldloading.h"

namespace obj_hie {

using objlib::ObjectOf;
using script::Word;

// Children marked with this state bit are left out of the lists scripts get.
constexpr uint32_t kStateNotListed = 0x20000000;

void HieSetFather(Word father) {
  Gao* o = SCR_TakeCurrentObject();
  Gao* f = ObjectOf(father);
  if (o == nullptr || f == nullptr) return;
  if (o->GetLink() != nullptr)
    o->SetFather(f);
  else
    o->CreateHierarchyLink(nullptr, f);
}

void HieResetFather() {
  Gao* o = SCR_TakeCurrentObject();
  if (o != nullptr && o->GetLink() != nullptr) o->SetFather(nullptr);
}

Word HieGetFather() {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr ? script::ToWord(o->GetFather()) : 0;
}

Word HieGetFatherInit() {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr ? script::ToWord(o->GetInitFather()) : 0;
}

uint32_t KeyGet() {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr ? o->m_Key : big::InvalidKey;
}

// Copies at most max children (in the order they were attached) into the
// script's array; the array must lie in the script's memory for as many
// entries as max allows, or nothing is written.
int64_t ChildrenGet(Word* array, int32_t max) {
  Gao* o = SCR_TakeCurrentObject();
  if (o == nullptr || max <= 0 || !AIIsScriptMemory(array, uint64_t(max) * sizeof(Word))) return 0;
  const GaoChildList* children = o->GetChildren();
  if (children == nullptr) return 0;
  int32_t copied = 0;
  for (uint32_t i = 0; i < children->mu32_Count && copied < max; ++i) {
    const Gao* child = children->mpp_Items[i];
    if (child == nullptr || (child->mu32_StateFlags & kStateNotListed)) continue;
    array[copied++] = script::ToWord(child);
  }
  return copied;
}

// The object the loader registered under a key; null when none is, or
// when no loader is bound.
Word Loaded(big::Key key) {
  loa::Interface* loader = loa::g_pInterface;
  return loader != nullptr ? script::ToWord(loader->GetObject(key)) : 0;
}

Word IsLoaded(uint32_t key) { return key != big::InvalidKey ? Loaded(key) : 0; }

// Objects created by id are registered under the dynamic key of the id's
// low 24 bits.
Word DynIDGet(int32_t id) {
  SCR_TakeCurrentObject();
  return Loaded((static_cast<uint32_t>(id) & 0xFFFFFFu) | 0x2000000u);
}

// The object this one was duplicated from, looked up even under the
// invalid key.
Word DuplicatedRefGet() {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr ? Loaded(o->m_SourceKey) : 0;
}

Word OriginalObjGet() {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr && o->m_SourceKey != big::InvalidKey ? Loaded(o->m_SourceKey) : 0;
}

// The object that owns this one (an object bound to another's table).
Word OwnerGet() {
  Gao* o = SCR_TakeCurrentObject();
  if (o == nullptr || !(o->mu32_StateFlags & Gao::kStateTableMember) || o->GetTableLink() == nullptr) return 0;
  return script::ToWord(o->GetTableLink()->mp_TableOwner);
}

// The first loaded world under the key becomes the object's world; with
// none the object keeps its world.
void WorldAssign(uint32_t key) {
  Gao* o = SCR_TakeCurrentObject();
  WorldLoadingState* manager = WorldLoadingState::Get();
  if (o == nullptr || manager == nullptr) return;
  for (uint32_t i = 0; i < manager->GetLoadedWorldCount(); ++i) {
    World* world = manager->GetLoadedWorld(i);
    if (world != nullptr && world->m_Key == key) {
      o->mp_World = world;
      return;
    }
  }
}

uint32_t GetWorldKey() {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr && o->mp_World != nullptr ? static_cast<World*>(o->mp_World)->m_Key : big::InvalidKey;
}

// A created object has its transforms; a placeholder registered under a
// key before its creation has none.
int64_t DynIDIsValid() {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr && o->HasTransforms() ? 1 : 0;
}

// Prefabs and object names do not exist at run time.
uint32_t PrefabGetKey() {
  SCR_TakeCurrentObject();
  return big::InvalidKey;
}
uint32_t GetName() {
  SCR_TakeCurrentObject();
  return 0;
}

}  // namespace obj_hie

const AILibraryEntry* SCR_ObjHierarchy_GetTable(uint32_t* count) {
  using namespace obj_hie;
  using scriptlib::Row;
  static const AILibraryEntry entries[] = {
      Row<HieSetFather>(0x18AB, "OBJ_HieSetFather"),
      Row<HieResetFather>(0x18AC, "OBJ_HieResetFather"),
      Row<HieGetFather>(0x18AD, "OBJ_HieGetFather"),
      Row<KeyGet>(0x18B1, "OBJ_KeyGet"),
      Row<IsLoaded>(0x1907, "OBJ_IsLoaded"),
      Row<ChildrenGet>(0x1BDC, "OBJ_ChildrenGet"),
      Row<DynIDIsValid>(0x1BEB, "OBJ_DynIDIsValid"),
      Row<DynIDGet>(0x1BEC, "OBJ_DynIDGet"),
      Row<WorldAssign>(0x1BF3, "OBJ_WorldAssign"),
      Row<HieGetFatherInit>(0x1BF7, "OBJ_HieGetFatherInit"),
      Row<DuplicatedRefGet>(0x1BFB, "OBJ_DuplicatedRefGet"),
      Row<OriginalObjGet>(0x1C02, "OBJ_OriginalObjGet"),
      Row<OwnerGet>(0x1C03, "OBJ_OwnerGet"),
      Row<PrefabGetKey>(0x1C04, "OBJ_PrefabGetKey"),
      Row<PrefabGetKey>(0x1C05, "OBJ_PrefabGetKeyObj"),
      Row<GetWorldKey>(0x1C06, "OBJ_GetWorldKey"),
      Row<GetName>(0x1C0C, "OBJ_GetName"),
  };
  *count = sizeof(entries) / sizeof(entries[0]);
  return entries;
}
