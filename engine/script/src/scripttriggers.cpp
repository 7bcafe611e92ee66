/*
 * Loads script triggers and their stocks of values, then turns the stored keys into words that
 * scripts can use. Loading fills in keys and a procedure name and clears the run-time words;
 * resolving needs the loader and looks up the instance, the procedure and the stock's objects.
 * When an object is replaced, the words and keys that refer to it are redirected and the trigger
 * head is resolved again.
 */
#include "script/scripttriggers.h"

#include <cstring>

#include "kernel/big/preloader.h"
#include "script/coderecords.h"
#include "script/nativecode.h"
#include "script/scriptword.h"
#include "script/worldlink.h"
#include "world/gao.h"
#include "world/modifier.h"
#include "world/world.h"
#include "world/worldloading.h"

namespace {

constexpr uint32_t kTriggerMarker = 0xC0DEC0DE;

// The loaded world an object of the preloader is, or null for an object.
World* AsLoadedWorld(void* object) {
  const WorldLoadingState* manager = WorldLoadingState::Get();
  for (uint32_t i = 0; manager != nullptr && i < manager->GetLoadedWorldCount(); ++i)
    if (manager->GetLoadedWorld(i) == object) return manager->GetLoadedWorld(i);
  return nullptr;
}

// The loader hands out untyped objects, so the address is first compared with the loaded worlds;
// anything else is treated as a Gao. The test must come before the cast.
Modifier* ScriptModifierOf(void* object, uint32_t index) {
  if (object == nullptr) return nullptr;
  if (World* world = AsLoadedWorld(object)) return world->GetModifierOfKind(0, index);
  return static_cast<Gao*>(object)->GetModifier(0, index);
}

script::Word ResourceObject(uint32_t key) {
  loa::Interface* loader = loa::g_pInterface;
  return key == 0 || loader == nullptr ? 0 : script::ToWord(loader->GetObject(key));
}

}  // namespace

// Reads 35 words in three runs: 15, then 5 resource words, then 15. Without a marker the first
// word is already value 0, giving 30 stored words; a marker with version 1 gives 2 + 35 = 37.
bool ScriptStock_Load(Stock* stock, scriptio::Reader& reader) {
  uint32_t words[35] = {};
  // Starting from the current contents lets the 5 resource words keep their values when the data
  // does not hold them.
  std::memcpy(words, stock, sizeof(words));
  uint32_t first = 0, version = 0;
  uint32_t at = 0;
  if (!reader.U32(&first, "stock")) return false;
  if (first == kTriggerMarker) {
    reader.U32(&version, "stock version");
  } else {
    words[at++] = first;
  }
  while (at < 15) reader.U32(&words[at++], "stock");
  if (version > 0)
    while (at < 20) reader.U32(&words[at++], "stock resource");
  for (at = 20; at < 35; ++at) reader.U32(&words[at], "stock");
  if (reader.Failed()) return false;
  // The stock is written only after every read has succeeded, so a short stream leaves it
  // unchanged.
  std::memcpy(stock, words, sizeof(words));
  return true;
}

bool AIInstanceData_Load(AITrigger* trigger, scriptio::Reader& reader) {
  AISignal& head = trigger->m_Head;
  reader.U32(&head.mu32_ListKey, "list key");
  reader.Bytes(head.mac_ProcedureName, sizeof(head.mac_ProcedureName), "procedure name");
  // Forces an end to the name; a name filling the whole field loses its last character.
  head.mac_ProcedureName[sizeof(head.mac_ProcedureName) - 1] = '\0';
  reader.U32(&head.mu32_ObjectKey, "object key");
  reader.U32(&head.mu32_ModifierIndex, "modifier index");
  // These words are valid only at run time, so they start at 0 until ScriptTrigger_Resolve sets
  // them.
  head.mw_Instance = 0;
  head.mw_Procedure = 0;
  return !reader.Failed() && ScriptStock_Load(&trigger->m_Stock, reader);
}

void ScriptTrigger_Resolve(AISignal* head) {
  if (head == nullptr) return;
  // Interpreted procedures are found again at every resolution.
  if (head->mu32_Native == 0) head->mw_Procedure = 0;
  if (head->mu32_ListKey == big::InvalidKey) return;
  loa::Interface* loader = loa::g_pInterface;
  if (loader == nullptr) return;
  if (head->mu32_ObjectKey != big::InvalidKey) {
    head->mw_Instance = 0;
    head->mw_Instance = script::ToWord(ScriptModifierOf(loader->GetObject(head->mu32_ObjectKey),
                                                        head->mu32_ModifierIndex));
  }
  const auto* list = static_cast<const AIProcList*>(loader->GetObject(head->mu32_ListKey));
  if (list == nullptr) return;
  // One byte longer than the field, so the copy ends in a zero even if the field is full.
  char name[sizeof(head->mac_ProcedureName) + 1] = {};
  std::memcpy(name, head->mac_ProcedureName, sizeof(head->mac_ProcedureName));
  // With native scripts on, the procedures the library holds (found by the
  // list's final word and the name when the list was read) are callable
  // whatever their flags.
  const bool native = script::ScriptNative_Library() != nullptr;
  for (uint32_t i = 0; i < list->mu16_Count; ++i) {
    const AIProcedure& procedure = list->mp_Procedures[i];
    // With a native library the test is whether the procedure has a native counterpart; otherwise
    // one of the two callable flags is enough. The first procedure that passes and has the exact
    // name is taken.
    if (native ? procedure.mp_NativeProcedure == nullptr
               : (procedure.mu16_Flags & (AIProcedure::kFlagCallable1 | AIProcedure::kFlagCallable2)) == 0)
      continue;
    if (procedure.mpsz_Name != nullptr && std::strcmp(procedure.mpsz_Name, name) == 0) {
      head->mw_Procedure = script::ToWord(&procedure);
      return;
    }
  }
}

// Overwrites keys with words in place, so it must run once after loading; a second run would take
// the words for keys.
void ScriptStock_Resolve(Stock* stock) {
  if (stock == nullptr) return;
  for (script::Word& object : stock->maw_Object)
    if (object != 0) object = script::ToWord(script::ResolveGaoKey(object));
  for (script::Word& resource : stock->maw_Modifier) resource = ResourceObject(resource);
}

void ScriptStock_ReplaceObject(Stock* stock, Gao* old, Gao* replacement) {
  if (stock == nullptr || old == nullptr) return;
  const script::Word from = script::ToWord(old);
  for (script::Word& object : stock->maw_Object)
    if (object == from) object = script::ToWord(replacement);
}

void ScriptTrigger_ReplaceObject(AITrigger* trigger, Gao* old, Gao* replacement) {
  if (trigger == nullptr || old == nullptr) return;
  ScriptStock_ReplaceObject(&trigger->m_Stock, old, replacement);
  AISignal& head = trigger->m_Head;
  if (head.mu32_ObjectKey == big::InvalidKey || head.mu32_ObjectKey != old->m_Key) return;
  head.mu32_ObjectKey = replacement != nullptr ? replacement->m_Key : big::InvalidKey;
  ScriptTrigger_Resolve(&head);
  // A replacement without a key cannot be found through the loader, so its modifier is taken from
  // the object directly.
  if (head.mu32_ObjectKey == big::InvalidKey && replacement != nullptr)
    head.mw_Instance = script::ToWord(replacement->GetModifier(0, head.mu32_ModifierIndex));
}
