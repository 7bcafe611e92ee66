#pragma once
// Script models once read: member layout along the inheritance chain,
// linking (registry indexes and resolved constants in every code array),
// object replacement in code, name lookups, the procedure lookup behind
// signals, global procedure lists and the reference-counted release of
// models and their parts.
#include <cstdint>

#include "kernel/big/key.h"
#include "script/coderecords.h"

class Gao;
class Modifier;

// Longest father chain followed; a longer one is a loop in damaged data.
inline constexpr uint32_t kAIMaxModelChain = 32;

// Lays the members of the chain out root first (each model's block after
// its ancestors'); skipped for linked models.
void ScriptModel_FixBaseOffsets(AIModel* model);
// Links the model and its ancestors once: objects, then every function,
// procedure and rule not linked yet.
void ScriptModel_Link(AIModel* model);
// Links converted cells: ids become registry indexes, reference constants
// the preloader's objects, trigger and stock constants are resolved. An id
// that no library registered is logged once per code, with the model and
// the code's name (codeName may be null).
void ScriptCode_Link(AICell* cells, const AIModel* model, big::Key key, const char* codeName = nullptr);
void ScriptCode_ReplaceObject(AICell* cells, Gao* old, Gao* replacement);

// Sum of the member buffer sizes of the model and its ancestors.
uint32_t ScriptModel_ChainMemberSize(const AIModel* model);
// The number of models in the chain (0 for none; the loop limit stops it).
uint32_t ScriptModel_ChainLength(const AIModel* model);
// The member of that name (case-insensitive), the most derived model first.
AIVarEntry* ScriptModel_FindMember(const AIModel* model, const char* name);
// How many of the model's own procedure lists have members (cached).
uint32_t ScriptModel_CountListsWithMembers(AIModel* model);

// Signal values (by address) to procedures, 63 buckets per model.
const AIProcedure* ScriptModel_BucketFind(const AIModel* model, uintptr_t key);
bool ScriptModel_BucketStore(AIModel* model, uintptr_t key, const AIProcedure* procedure);
void ScriptModel_FreeBuckets(AIModel* model);

// A procedure found by name, cached until the model or the procedure-list
// generation changes.
struct AISignalCache {
  const AIProcedure* mp_Procedure = nullptr;
  const AIModel* mp_Model = nullptr;
  uint32_t mu32_Generation = 0xFFFFFFFF;
};
// What a resolved call names, for code that stores it (a signal value).
struct AICallRecord {
  Modifier* mp_Instance = nullptr;
  const AIProcedure* mp_Procedure = nullptr;
  big::Key m_ListKey = big::InvalidKey;
  Gao* mp_Owner = nullptr;
  uint32_t mu32_Rank = 0;  // among the owner's script modifiers
  char mac_Name[64] = {};
};
struct AISignalLookup {
  const char* mpsz_Name = nullptr;
  AIModel* mp_Model = nullptr;           // the calling instance's model
  big::Key m_ModelKey = big::InvalidKey; // start at that model of the chain
  big::Key m_ListKey = big::InvalidKey;  // search that list only
  AISignalCache* mp_Cache = nullptr;
  uintptr_t m_BucketKey = 0;             // store the answer in the model's buckets
  Modifier* mp_Instance = nullptr;       // the calling instance, for the record
  AICallRecord* mp_Record = nullptr;     // filled when given and found
};
// The procedure a name designates: the model chain from the model (or the
// named model) to the root, then the global procedure lists.
const AIProcedure* ScriptSignal_Resolve(const AISignalLookup& lookup);

uint8_t ScriptProcList_Generation();
// Makes every cached call resolution stale (world switch).
void ScriptProcList_NewGeneration();


// Release: each drops the preloader's reference and frees the part with
// its last one; the slot is cleared.
void ScriptModel_Release(AIModel** slot);
void ScriptFunction_Release(AIFunction** slot);
void ScriptProcList_Release(AIProcList** slot);
void ScriptRuleList_Release(AIRuleList** slot);
void ScriptNameList_Release(AINameList** slot);

// Global procedure lists (the global libraries'): member buffers of their
// own, flagged procedures and linked cells.
void ScriptProcList_InstantiateGlobal(AIProcList* list);
// Takes over an array of lists from the engine allocator.
void ScriptGlobalLists_Set(AIProcList** lists, uint32_t count);
uint32_t ScriptGlobalLists_Count();
AIProcList* ScriptGlobalLists_At(uint32_t index);
void ScriptGlobalLists_Release();

// The engine's stack of saved 64-byte records.
bool ScriptSaveStack_Push(const void* record);
bool ScriptSaveStack_Pop(void* record);
// Shutdown: global lists, the save stack, the registry, the interpreter's
// context and buffers.
void ScriptEngine_ReleaseGlobals();
