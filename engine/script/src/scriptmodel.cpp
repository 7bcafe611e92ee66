/*
 * Turns loaded script models into runnable form, finds procedures in them and tears them down
 * again. Linking walks a model and its fathers and rewrites their code in place: object keys
 * become object references and function ids become registry indices, so link flags keep that from
 * happening twice. Signal lookup searches the model chain and then the global lists, and remembers
 * its finds in caller-held caches and per-model buckets. A generation counter ties those caches to
 * the present set of lists and moves on when a list is freed. Base offsets have to be fixed before
 * linking, because linked models are left alone.
 */
#include "script/scriptmodel.h"

#include <cstring>

#include "kernel/app/log.h"
#include "kernel/big/preloader.h"
#include "script/code.h"
#include "script/decodedcode.h"
#include "script/functionregistry.h"
#include "script/scriptdata.h"
#include "script/scriptreader.h"
#include "script/scripttriggers.h"
#include "script/scriptword.h"
#include "script/valuetypes.h"
#include "script/varsdesc.h"
#include "script/varsdesc.h"
#include "world/gao.h"
#include "world/modifier.h"

namespace {

// Instruction ids carry a number in the upper 16 bits and a kind in the lower 16. These two are
// picked out because their operands are structures stored in the cells that follow.
constexpr uint32_t kTypeTrigger = 0x310000;
constexpr uint32_t kTypeStock = 0x1D0000;
constexpr uint32_t kBucketGrowth = 64;  // 32 pairs

// Signal caches store this value and compare it for equality, so one increment makes the caches
// filled before it stale.
uint8_t g_Generation = 0;
AIProcList** g_ppGlobalLists = nullptr;
uint32_t g_GlobalListCount = 0;

// Decoded code is told as well, because it may hold resolved procedures just as the signal caches
// do.
void NewGeneration() {
  ++g_Generation;
  AIDecodedCode::ResolutionsChanged();
}

// Count and capacity are in records of 64 bytes, not in bytes.
struct SaveStack {
  uint8_t* mp_Records = nullptr;
  uint32_t mu32_Count = 0;
  uint32_t mu32_Capacity = 0;
};
SaveStack g_SaveStack;

// Comparing the id again rejects an index that leads to a record for some other id, so an
// unregistered id gives null.
const AIFunctionRecord* RecordOf(uint32_t id) {
  const AIFunctionRecord* record = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(id));
  return record != nullptr && record->mu32_Id == id ? record : nullptr;
}

// Before linking, the first word of an instruction is its id; afterwards it is a registry index
// that has to be mapped back. The linked argument must match the state of the cells, or the
// lengths come out wrong and the walk loses its place.
template <class Visit>
void ForEachInstruction(AICell* cells, bool linked, Visit visit) {
  for (AICell* cell = cells; cell != nullptr && !cell->IsEnd();) {
    uint32_t id = cell->mu32_Word0;
    if (linked) {
      const AIFunctionRecord* record = AIFunctionRegistry::At(cell->mu32_Word0);
      // Without a record the instruction's length can't be worked out, so the walk ends here.
      if (record == nullptr) return;
      id = record->mu32_Id;
    }
    // The length is taken before the visit because the visitor may overwrite the id, as
    // ScriptCode_Link does.
    const size_t length = AICode_CellInstructionLength(cell, id);
    visit(cell, id);
    cell += length;
  }
}

void LinkCodeOf(AIFunction* function, const AIModel* model) {
  ScriptCode_Link(function->mp_Cells, model, model->m_Key, function->mac_Name);
}

// The flag is set on the list itself, so a list reached through several models is linked once,
// with the first of them. Global lists pass a null model.
void LinkProcList(AIProcList* list, const AIModel* model) {
  if (list == nullptr || (list->mu16_Flags & AIProcList::kFlagLinked)) return;
  list->mu16_Flags |= AIProcList::kFlagLinked;
  VarsDesc_ResolveResources(list->mp_Members);
  for (uint32_t i = 0; i < list->mu16_Count; ++i)
    ScriptCode_Link(list->mp_Procedures[i].mp_Cells, model, model != nullptr ? model->m_Key : big::InvalidKey,
                    list->mp_Procedures[i].mpsz_Name);
}

// The first procedure with the name wins; unnamed ones are skipped.
const AIProcedure* FindInList(const AIProcList* list, const char* name) {
  if (list == nullptr) return nullptr;
  for (uint32_t i = 0; i < list->mu16_Count; ++i)
    if (list->mp_Procedures[i].mpsz_Name != nullptr && std::strcmp(list->mp_Procedures[i].mpsz_Name, name) == 0)
      return &list->mp_Procedures[i];
  return nullptr;
}

// References are given back only if they were resolved before, and ahead of the free, since the
// release still reads the initial values.
void ReleaseDescription(AIVarsDesc** description) {
  AIVarsDesc* desc = *description;
  if (desc != nullptr && desc->mb_ResourcesResolved)
    VarsDesc_ReleaseRefs(desc, desc->mp_Init, VarsDesc_BaseOf(desc), desc->mu32_BufferSize);
  VarsDesc_Free(description);
}

// Drops the preloader's reference; true when the caller frees the part.
bool DropReference(void* part) {
  // With no loader there is no count to consult, so the caller frees the part directly.
  loa::Interface* loader = loa::g_pInterface;
  return loader == nullptr || loader->Release(part);
}

}  // namespace

// Places each model's members straight behind those of its ancestors. With a root of 16 bytes and
// a father of 8, a model whose base is 16 gets delta 8: its base becomes 24 and an entry at 20
// moves to 28.
void ScriptModel_FixBaseOffsets(AIModel* model) {
  AIModel* chain[kAIMaxModelChain];
  uint32_t length = 0;
  for (AIModel* m = model; m != nullptr && length < kAIMaxModelChain; m = m->mp_Father) chain[length++] = m;
  // Root first, so each model sees its ancestors' final layout.
  uint32_t sum = 0;
  for (uint32_t i = length; i-- > 0;) {
    AIModel* m = chain[i];
    AIVarsDesc* desc = m->mp_Members;
    // Linked models and those with an unknown base keep their offsets, but their size still counts
    // towards the models below them.
    if (!(m->mu32_LinkFlags & AIModel::kFlagLinked) && desc != nullptr && desc->mu32_Base != AIVarsDesc::kUnknownBase &&
        desc->mu32_Base != sum) {
      // A base that must shrink works too, through unsigned wraparound: from 24 to 16 the delta is
      // 0xFFFFFFF8, and adding it to 28 gives 20.
      const uint32_t delta = sum - desc->mu32_Base;
      for (uint32_t e = 0; e < desc->mu32_Count; ++e) desc->mp_Entries[e].mu32_Offset += delta;
      AIDecodedCode::Forget();
      desc->mu32_Base = sum;
    }
    sum += desc != nullptr ? desc->mu32_BufferSize : 0;
  }
}

// Links the model and then its fathers, up to kAIMaxModelChain. Each part is marked before its
// contents are processed.
void ScriptModel_Link(AIModel* model) {
  for (uint32_t depth = 0; model != nullptr && depth < kAIMaxModelChain; ++depth, model = model->mp_Father) {
    // A linked model has already passed the walk on to its fathers, so there is nothing left to do
    // above it.
    if (model->mu32_LinkFlags & AIModel::kFlagLinked) return;
    model->mu32_LinkFlags |= AIModel::kFlagLinked;
    loa::Interface* loader = loa::g_pInterface;
    // Keys are overwritten by object words in the same slots. A second pass would take those words
    // for keys, which is why the model flag is tested first. Without a loader the slots become 0.
    for (uint32_t& object : model->mau32_Objects)
      if (object != 0) object = loader != nullptr ? script::ToWord(loader->GetObject(object)) : 0;
    VarsDesc_ResolveResources(model->mp_Members);
    for (uint32_t i = 0; i < model->mu32_FunctionCount; ++i) {
      AIFunction* function = model->mpp_Functions[i];
      // Functions have their own flag because the same one may be reached through another model,
      // and its code must be linked only once.
      if (function == nullptr || (function->mu16_Flags & AIFunction::kFlagLinked)) continue;
      function->mu16_Flags |= AIFunction::kFlagLinked;
      LinkCodeOf(function, model);
    }
    for (uint32_t i = 0; i < model->mu32_ProcListCount; ++i) LinkProcList(model->mpp_ProcLists[i], model);
    for (uint32_t i = 0; i < model->mu32_RuleListCount; ++i) {
      AIRuleList* list = model->mpp_RuleLists[i];
      if (list == nullptr || (list->mu16_Flags & AIRuleList::kFlagLinked)) continue;
      list->mu16_Flags |= AIRuleList::kFlagLinked;
      for (uint32_t r = 0; r < list->mu16_Count; ++r)
        for (AICell* cells : list->mp_Rules[r].map_PartCells)
          ScriptCode_Link(cells, model, model->m_Key, list->mp_Rules[r].mpsz_Name);
    }
  }
}

// Rewrites a code stream from its stored form to its running form. It must run once per stream,
// since it expects ids where it leaves indices. The model, key and name serve only the log
// message; null cells are accepted.
void ScriptCode_Link(AICell* cells, const AIModel* model, big::Key key, const char* codeName) {
  AIDecodedCode::Forget();
  loa::Interface* loader = loa::g_pInterface;
  bool reported = false;
  ForEachInstruction(cells, false, [&](AICell* cell, uint32_t id) {
    const AIFunctionRecord* record = RecordOf(id);
    if (record == nullptr && !reported) {
      // The code would reach a handler it never named: say which code and
      // which id, once, so that a missing library is not a silent stop.
      reported = true;
      const char* modelName = model != nullptr && model->mac_Name1[0] != '\0' ? model->mac_Name1 : "(no model)";
      // The id is split for reading: 00310000 is reported as number 49, kind 0.
      APP_Log("Script %s (%08X), %s: function id %08X (number %u, kind %u) is not registered", modelName, key,
              codeName != nullptr && codeName[0] != '\0' ? codeName : "(unnamed code)", id, id >> 16, id & 0xFFFF);
    }
    if (record != nullptr) {
      // Flag 0x2 marks instructions whose next cell holds an object reference. Zero and special
      // references are not keys and stay as they are.
      if (record->mu32_Flags & 0x2) {
        const uint32_t value = cell[1].mu32_Word0;
        if (value != 0 && !IsSpecialReference(id, value))
          cell[1] = AICell{loader != nullptr ? script::ToWord(loader->GetObject(value)) : 0, 0};
      } else if (id == kTypeTrigger) {
        // A trigger's operand has two parts to resolve: the signal starting one cell after the
        // instruction and the stock starting at cell 12.
        ScriptTrigger_Resolve(reinterpret_cast<AISignal*>(cell + 1));
        ScriptStock_Resolve(reinterpret_cast<Stock*>(cell + 12));
      } else if (id == kTypeStock) {
        ScriptStock_Resolve(reinterpret_cast<Stock*>(cell + 1));
      }
    }
    // From here on the word is an index, so later walks over these cells must pass linked as true.
    // An unregistered id is replaced too, by whatever IndexOf yields for it.
    cell->mu32_Word0 = AIFunctionRegistry::IndexOf(id);
    cell->mu32_Word1 = 0;
  });
}

// Works on linked code only, because it reads the first words as indices. A null old object
// changes nothing, so empty references are not filled in by accident.
void ScriptCode_ReplaceObject(AICell* cells, Gao* old, Gao* replacement) {
  if (old == nullptr) return;
  loa::Interface* loader = loa::g_pInterface;
  const script::Word from = script::ToWord(old);
  ForEachInstruction(cells, true, [&](AICell* cell, uint32_t id) {
    const AIFunctionRecord* record = RecordOf(id);
    if (record != nullptr && (record->mu32_Flags & 0x2)) {
      const uint32_t value = cell[1].mu32_Word0;
      big::Key key = big::InvalidKey;
      if (value != 0 && !IsSpecialReference(id, value) && loader != nullptr)
        loader->GetKey(&key, script::FromWord(value));
      // A reference matches by address or by key, so a different object loaded under the old one's
      // key is replaced as well.
      if (value == from || (key != big::InvalidKey && key == old->m_Key))
        cell[1] = AICell{script::ToWord(replacement), 0};
    } else if (id == kTypeTrigger) {
      ScriptTrigger_ReplaceObject(reinterpret_cast<AITrigger*>(cell + 1), old, replacement);
    } else if (id == kTypeStock) {
      ScriptStock_ReplaceObject(reinterpret_cast<Stock*>(cell + 1), old, replacement);
    }
  });
}

// Counts the model itself, so a model without a father gives 1 and null gives 0. The limit also
// ends a chain that loops back on itself.
uint32_t ScriptModel_ChainLength(const AIModel* model) {
  uint32_t length = 0;
  for (; model != nullptr && length < kAIMaxModelChain; model = model->mp_Father) ++length;
  return length;
}

// Adds in 64 bits and clamps: 0xFFFFFFF0 plus 0x20 returns 0xFFFFFFFF instead of wrapping to 0x10.
uint32_t ScriptModel_ChainMemberSize(const AIModel* model) {
  uint64_t sum = 0;
  for (uint32_t depth = 0; model != nullptr && depth < kAIMaxModelChain; ++depth, model = model->mp_Father)
    sum += model->mp_Members != nullptr ? model->mp_Members->mu32_BufferSize : 0;
  return sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
}

// Searches from the model upwards, so a member hides one of the same name in a father.
AIVarEntry* ScriptModel_FindMember(const AIModel* model, const char* name) {
  for (uint32_t depth = 0; model != nullptr && depth < kAIMaxModelChain; ++depth, model = model->mp_Father)
    if (AIVarEntry* entry = VarsDesc_FindEntry(model->mp_Members, name)) return entry;
  return nullptr;
}

// The count is made on the first call and kept in the model. Lists changed later are not noticed
// unless the field is set back to kUncounted.
uint32_t ScriptModel_CountListsWithMembers(AIModel* model) {
  if (model == nullptr) return 0;
  if (model->mu32_ListsWithMembers == AIModel::kUncounted) {
    uint32_t count = 0;
    for (uint32_t i = 0; i < model->mu32_ProcListCount; ++i)
      if (model->mpp_ProcLists[i] != nullptr && model->mpp_ProcLists[i]->mp_Members != nullptr &&
          model->mpp_ProcLists[i]->mp_Members->mu32_BufferSize != 0)
        ++count;
    model->mu32_ListsWithMembers = count;
  }
  return model->mu32_ListsWithMembers;
}

// A bucket is a flat array of key and procedure in turn, and mu32_Used counts words: 6 used words
// are three pairs, with keys at 0, 2 and 4.
const AIProcedure* ScriptModel_BucketFind(const AIModel* model, uintptr_t key) {
  if (model == nullptr) return nullptr;
  const AIModelBucket& bucket = model->ma_Buckets[key % AIModel::kBucketCount];
  for (uint32_t i = 0; i + 1 < bucket.mu32_Used; i += 2)
    if (bucket.mp_Pairs[i] == key) return reinterpret_cast<const AIProcedure*>(bucket.mp_Pairs[i + 1]);
  return nullptr;
}

// Overwrites the procedure of a known key or appends a new pair, so a key occurs once per bucket.
// Returns false for a null model or if the bucket can't grow; the stored pairs then remain.
bool ScriptModel_BucketStore(AIModel* model, uintptr_t key, const AIProcedure* procedure) {
  if (model == nullptr) return false;
  AIDecodedCode::ResolutionsChanged();
  AIModelBucket& bucket = model->ma_Buckets[key % AIModel::kBucketCount];
  for (uint32_t i = 0; i + 1 < bucket.mu32_Used; i += 2)
    if (bucket.mp_Pairs[i] == key) {
      bucket.mp_Pairs[i + 1] = reinterpret_cast<uintptr_t>(procedure);
      return true;
    }
  // Capacity is in words: the first 64 hold 32 pairs, and the 33rd pair raises it to 128.
  if (bucket.mu32_Used + 2 > bucket.mu32_Capacity) {
    const uint32_t capacity = bucket.mu32_Capacity + kBucketGrowth;
    void* grown = mem::GetAllocator()->Realloc(bucket.mp_Pairs, size_t{capacity} * sizeof(uintptr_t));
    if (grown == nullptr) return false;
    bucket.mp_Pairs = static_cast<uintptr_t*>(grown);
    bucket.mu32_Capacity = capacity;
  }
  bucket.mp_Pairs[bucket.mu32_Used++] = key;
  bucket.mp_Pairs[bucket.mu32_Used++] = reinterpret_cast<uintptr_t>(procedure);
  return true;
}

// Every bucket is reset to empty after its block is freed, so later finds and stores on the model
// still work.
void ScriptModel_FreeBuckets(AIModel* model) {
  if (model == nullptr) return;
  AIDecodedCode::ResolutionsChanged();
  for (AIModelBucket& bucket : model->ma_Buckets) {
    scriptio::FreeBlock(bucket.mp_Pairs);
    bucket = AIModelBucket{};
  }
}

// Looks in the cache, then from the model up through its fathers, then in the global lists; the
// first match wins. The cache is checked against model and generation but not against the name or
// keys, so one cache must serve one fixed signal.
const AIProcedure* ScriptSignal_Resolve(const AISignalLookup& lookup) {
  AISignalCache* cache = lookup.mp_Cache;
  if (cache != nullptr) {
    if (cache->mp_Model != lookup.mp_Model || cache->mu32_Generation != g_Generation) {
      cache->mp_Procedure = nullptr;
      cache->mp_Model = lookup.mp_Model;
      cache->mu32_Generation = g_Generation;
    }
    // Only a successful search is reused. A null procedure means not found or not yet searched,
    // and both lead to a new search.
    if (cache->mp_Procedure != nullptr) return cache->mp_Procedure;
  }
  if (lookup.mpsz_Name == nullptr) return nullptr;
  const AIProcedure* found = nullptr;
  const AIModel* model = lookup.mp_Model;
  uint32_t depth = 0;
  // A model key moves the start of the search up the chain. For a chain A, B, C and the key of B,
  // A is skipped and the search covers B and C. If no model has the key, only the global lists are
  // left.
  if (lookup.m_ModelKey != big::InvalidKey)
    while (model != nullptr && model->m_Key != lookup.m_ModelKey && ++depth < kAIMaxModelChain) model = model->mp_Father;
  for (; found == nullptr && model != nullptr && depth < kAIMaxModelChain; ++depth, model = model->mp_Father)
    for (uint32_t i = 0; found == nullptr && i < model->mu32_ProcListCount; ++i) {
      const AIProcList* list = model->mpp_ProcLists[i];
      // InvalidKey as list key means that all lists are searched.
      if (list != nullptr && (lookup.m_ListKey == big::InvalidKey || list->m_Key == lookup.m_ListKey))
        found = FindInList(list, lookup.mpsz_Name);
    }
  for (uint32_t i = 0; found == nullptr && i < g_GlobalListCount; ++i) {
    const AIProcList* list = g_ppGlobalLists[i];
    if (list != nullptr && (lookup.m_ListKey == big::InvalidKey || list->m_Key == lookup.m_ListKey))
      found = FindInList(list, lookup.mpsz_Name);
  }
  if (cache != nullptr) cache->mp_Procedure = found;
  // The find is stored in the model the lookup began with, even if a father or a global list
  // supplied it, so BucketFind on that model gets it without a chain walk.
  if (found != nullptr && lookup.m_BucketKey != 0) ScriptModel_BucketStore(lookup.mp_Model, lookup.m_BucketKey, found);
  if (found != nullptr && lookup.mp_Record != nullptr) {
    AICallRecord& record = *lookup.mp_Record;
    // Clearing the whole record first also supplies the terminator for the name, since the copy
    // below stops one byte short of the end.
    record = AICallRecord{};
    record.mp_Instance = lookup.mp_Instance;
    record.mp_Procedure = found;
    record.m_ListKey = found->mp_Owner != nullptr ? found->mp_Owner->m_Key : big::InvalidKey;
    record.mp_Owner = lookup.mp_Instance != nullptr ? lookup.mp_Instance->GetOwnerGao() : nullptr;
    uint32_t rank = 0;
    // The rank is written only if the owner really lists this instance; otherwise the cleared
    // record's value stands.
    if (record.mp_Owner != nullptr && record.mp_Owner->IndexOfModifier(lookup.mp_Instance, &rank) >= 0)
      record.mu32_Rank = rank;
    std::strncpy(record.mac_Name, found->mpsz_Name, sizeof(record.mac_Name) - 1);
  }
  return found;
}

uint8_t ScriptProcList_Generation() { return g_Generation; }
void ScriptProcList_NewGeneration() { NewGeneration(); }

// Gives up one reference and empties the caller's slot in any case. The contents are freed only
// when the last reference goes, and this includes giving up the model's own reference to its
// father, which may free the father in turn.
void ScriptModel_Release(AIModel** slot) {
  if (slot == nullptr || *slot == nullptr) return;
  AIModel* model = *slot;
  *slot = nullptr;
  if (!DropReference(model)) return;
  ScriptModel_FreeBuckets(model);
  ScriptModel_Release(&model->mp_Father);
  for (uint32_t i = 0; i < model->mu32_FunctionCount; ++i) ScriptFunction_Release(&model->mpp_Functions[i]);
  for (uint32_t i = 0; i < model->mu32_ProcListCount; ++i) ScriptProcList_Release(&model->mpp_ProcLists[i]);
  for (uint32_t i = 0; i < model->mu32_RuleListCount; ++i) ScriptRuleList_Release(&model->mpp_RuleLists[i]);
  for (uint32_t i = 0; i < model->mu32_NameListCount; ++i) ScriptNameList_Release(&model->mpp_NameLists[i]);
  // The pointer arrays go after the loops above, which still reach the parts through them.
  scriptio::FreeBlock(model->mpp_Functions);
  scriptio::FreeBlock(model->mpp_ProcLists);
  scriptio::FreeBlock(model->mpp_RuleLists);
  scriptio::FreeBlock(model->mpp_NameLists);
  ReleaseDescription(&model->mp_Members);
  scriptio::FreeBlock(model);
}

void ScriptFunction_Release(AIFunction** slot) {
  if (slot == nullptr || *slot == nullptr) return;
  AIFunction* function = *slot;
  *slot = nullptr;
  if (DropReference(function)) ScriptFunction_Free(function);
}

void ScriptProcList_Release(AIProcList** slot) {
  if (slot == nullptr || *slot == nullptr) return;
  AIProcList* list = *slot;
  *slot = nullptr;
  if (!DropReference(list)) return;
  // Cached signal resolutions may point into the list.
  NewGeneration();
  ReleaseDescription(&list->mp_Members);
  ScriptProcList_Free(list);
}

void ScriptRuleList_Release(AIRuleList** slot) {
  if (slot == nullptr || *slot == nullptr) return;
  AIRuleList* list = *slot;
  *slot = nullptr;
  if (DropReference(list)) ScriptRuleList_Free(list);
}

void ScriptNameList_Release(AINameList** slot) {
  if (slot == nullptr || *slot == nullptr) return;
  AINameList* list = *slot;
  *slot = nullptr;
  if (DropReference(list)) ScriptNameList_Free(list);
}

// Prepares a list that belongs to no model: it gets its own member buffers, its procedures are
// marked global, and its code is linked without a model.
void ScriptProcList_InstantiateGlobal(AIProcList* list) {
  if (list == nullptr) return;
  const AIVarsDesc* members = list->mp_Members;
  // The buffers are made once. A repeated call keeps the current values, and lists without members
  // get none.
  if (members != nullptr && members->mu32_BufferSize != 0 && list->mpp_Current == nullptr) {
    list->mpp_Current = scriptio::NewArray<uint8_t*>(1);
    list->mpp_Initial = scriptio::NewArray<uint8_t*>(1);
    if (list->mpp_Current != nullptr && list->mpp_Initial != nullptr) {
      *list->mpp_Current = scriptio::NewBytes(members->mu32_BufferSize);
      *list->mpp_Initial = scriptio::NewBytes(members->mu32_BufferSize);
      // Both start from the stored initial values, so that a reset to the
      // initial values restores them.
      for (uint8_t* buffer : {*list->mpp_Current, *list->mpp_Initial})
        if (buffer != nullptr && members->mp_Init != nullptr)
          std::memcpy(buffer, members->mp_Init, members->mu32_BufferSize);
    }
  }
  for (uint32_t i = 0; i < list->mu16_Count; ++i) list->mp_Procedures[i].mu16_Flags |= AIProcedure::kFlagGlobal;
  LinkProcList(list, nullptr);
}

// Takes over the array and its lists; both are released by ScriptGlobalLists_Release later. The
// previous set is released first, so the array already installed must not be passed again.
void ScriptGlobalLists_Set(AIProcList** lists, uint32_t count) {
  ScriptGlobalLists_Release();
  g_ppGlobalLists = lists;
  g_GlobalListCount = lists != nullptr ? count : 0;
}

uint32_t ScriptGlobalLists_Count() { return g_GlobalListCount; }
AIProcList* ScriptGlobalLists_At(uint32_t index) { return index < g_GlobalListCount ? g_ppGlobalLists[index] : nullptr; }

void ScriptGlobalLists_Release() {
  for (uint32_t i = 0; i < g_GlobalListCount; ++i) ScriptProcList_Release(&g_ppGlobalLists[i]);
  scriptio::FreeBlock(g_ppGlobalLists);
  g_GlobalListCount = 0;
}

// Copies 64 bytes from record, so the caller's block must be at least that large. Room grows by 16
// records at a time: the 17th push enlarges the block from 1024 to 2048 bytes. If that fails,
// nothing is pushed.
bool ScriptSaveStack_Push(const void* record) {
  if (g_SaveStack.mu32_Count == g_SaveStack.mu32_Capacity) {
    const uint32_t capacity = g_SaveStack.mu32_Capacity + 16;
    void* grown = mem::GetAllocator()->Realloc(g_SaveStack.mp_Records, size_t{capacity} * 64);
    if (grown == nullptr) return false;
    g_SaveStack.mp_Records = static_cast<uint8_t*>(grown);
    g_SaveStack.mu32_Capacity = capacity;
  }
  std::memcpy(g_SaveStack.mp_Records + size_t{g_SaveStack.mu32_Count++} * 64, record, 64);
  return true;
}

// Returns the newest record first. On an empty stack it returns false and leaves the target
// untouched; the block is kept for later pushes.
bool ScriptSaveStack_Pop(void* record) {
  if (g_SaveStack.mu32_Count == 0) return false;
  std::memcpy(record, g_SaveStack.mp_Records + size_t{--g_SaveStack.mu32_Count} * 64, 64);
  return true;
}

void ScriptEngine_ReleaseGlobals() {
  ScriptGlobalLists_Release();
  scriptio::FreeBlock(g_SaveStack.mp_Records);
  // Resetting count and capacity together with the pointer lets a later push allocate a fresh
  // block.
  g_SaveStack = SaveStack{};
  AIValueTypes_Shutdown();
}
