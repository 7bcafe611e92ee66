#pragma once
// The preloader's readers of compiled script data: functions, procedure
// lists, rule lists, named-block lists and models. Each receives a pointer
// to the requested key, reads the resource through the VazIzir and returns
// the new record, or null (with a logged reason) when the resource is
// missing or damaged. A model asks the preloader for its father and its
// parts (from the file's reference table) once its own record is whole.
#include "kernel/big/key.h"
#include "script/coderecords.h"

// Types of the model file's references.
enum AIModelPartType : int32_t {
  kAIPartFunction = -1,
  kAIPartProcList = -2,
  kAIPartRuleList = -3,
  kAIPartNameList = -4,
};

void* ScriptFunction_Read(const big::Key* key);
void* ScriptProcList_Read(const big::Key* key);
void* ScriptRuleList_Read(const big::Key* key);
void* ScriptNameList_Read(const big::Key* key);
void* ScriptModel_Read(const big::Key* key);

// Frees a record that the preloader does not hold (a failed read, or after
// its last reference went); parts it names are released, not freed.
void ScriptFunction_Free(AIFunction* function);
void ScriptProcList_Free(AIProcList* list);
void ScriptRuleList_Free(AIRuleList* list);
void ScriptNameList_Free(AINameList* list);

// The global procedure lists of a global library resource: an array of
// one slot per procedure-list reference of its table (references of type
// -1), each requested from the preloader; null (count 0) when the key names
// no resource or it lists none. The caller starts the preloader.
AIProcList** ScriptGlobalLists_Request(big::Key key, uint32_t* count);
