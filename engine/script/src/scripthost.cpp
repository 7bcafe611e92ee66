/*
 * Lets engine code reach the script interpreter through plain records, void pointers and numbers
 * instead of interpreter types. The result accessors share one path: they find the current
 * AIContext and read or write its result word, and without a context they read as zero or false
 * and write nothing. Saving and restoring the context work as a pair around a temporary switch of
 * the interpreter to another modifier. The remaining calls fill name records or look up instance
 * data, including that of the global procedure lists.
 */
#include "script/scripthost.h"

#include <cstring>

#include "kernel/big/key.h"
#include "kernel/mem/allocatorinterface.h"
#include "script/interpreter.h"
#include "script/modifier_ai.h"
#include "script/scriptmodel.h"
#include "script/valuetypes.h"
#include "world/mdflibrary.h"

namespace script {

namespace {

// Clears all 64 bytes first, so a short or null name leaves no old bytes behind it. At most 63
// characters are kept.
void CopyName(char (&text)[64], const char* name) {
  std::memset(text, 0, sizeof(text));
  if (name == nullptr) return;
  // The terminator always fits: longer names are cut, never run past.
  for (size_t i = 0; i + 1 < sizeof(text) && name[i] != '\0'; ++i) text[i] = name[i];
}

// The current frame's result word; null without an interpreter.
uint32_t* CurrentResultWord() {
  AIContext* context = AIContext::Get();
  return context != nullptr ? &context->CurrentResult() : nullptr;
}

// The result word holds raw bits, so a float is copied out bytewise; a numeric cast would turn the
// bit pattern into a different value.
float ResultAsFloat(uint32_t word) {
  float value;
  std::memcpy(&value, &word, sizeof(value));
  return value;
}

}  // namespace

com::ClassDescriptor g_ScriptHostDescriptor = com::MakeDescriptor<ScriptHost>("script::ScriptHost");

com::ClassDescriptor* ScriptHost::GetClassDescriptor() const { return &g_ScriptHostDescriptor; }

void* ScriptHost::Alloc(size_t size) { return mem::GetAllocator()->Alloc(size); }

void ScriptHost::Free(void* block) {
  if (block != nullptr) mem::GetAllocator()->Free(block);
}

void* ScriptHost::GetModifierOwner(Modifier* modifier) { return mdf::MDF_OwnerGet(modifier); }

void ScriptHost::SetName(world::ScriptNameRecord& record, const char* name) {
  record.mu32_Word = 0;
  CopyName(record.m_Text, name);
}

// Both keys are set to InvalidKey rather than 0, and a null values pointer gives three zeros.
void ScriptHost::SetNamedRecord(world::ScriptNamedRecord& record, const char* name, const uint32_t values[3]) {
  record.mu32_Key = big::InvalidKey;
  CopyName(record.m_Name, name);
  record.mu32_SecondKey = big::InvalidKey;
  record.mu32_Zero = 0;
  for (int i = 0; i < 3; ++i) record.mau32_Values[i] = values != nullptr ? values[i] : 0;
}

// Switches the interpreter to target and hands back what RestoreContext needs to undo it. Without
// an interpreter, saved stays empty.
void ScriptHost::SaveContext(world::ScriptContextRecord& saved, Modifier* target) {
  saved = {};
  AIContext* context = AIContext::Get();
  if (context == nullptr) return;
  AIContextSave record{};
  context->Switch(&record, target);
  saved = {record.mp_HomeObject, record.m_HomeInstance, record.m_FrameInstance};
}

void ScriptHost::RestoreContext(const world::ScriptContextRecord& saved) {
  if (AIContext* context = AIContext::Get())
    context->Restore({saved.mp_HomeObject, saved.m_HomeInstance, saved.m_FrameInstance});
}

// The pointer is cast without a check, so it must point to an AIDynArray or be null.
uint32_t ScriptHost::GetListCount(const void* list) {
  return list ? static_cast<const AIDynArray*>(list)->mu32_Count : 0;
}

void* ScriptHost::GetInstanceWord(Modifier* instance) {
  auto* script = Modifier::As<Modifier_AI>(instance);
  return script ? script->GetInstance() : nullptr;
}

// Returns true only if the callback ran; a modifier that is no Modifier_AI or has no instance
// gives false.
bool ScriptHost::CallWithInstanceWord(Modifier* instance, void (*callback)(void* word, void* user), void* user) {
  void* word = GetInstanceWord(instance);
  if (!word || !callback) return false;
  callback(word, user);
  return true;
}

// The first list with this key decides the answer. It returns null if that list has no instance
// buffer, as when it declares no members.
void* ScriptHost::GetGlobalLibraryInstance(uint32_t key) {
  for (uint32_t i = 0; i < ScriptGlobalLists_Count(); ++i) {
    const AIProcList* list = ScriptGlobalLists_At(i);
    if (list == nullptr || list->m_Key != key) continue;
    return list->mpp_Current != nullptr ? *list->mpp_Current : nullptr;
  }
  return nullptr;
}

int32_t ScriptHost::GetIntResult() {
  const uint32_t* word = CurrentResultWord();
  return word != nullptr ? static_cast<int32_t>(*word) : 0;
}

void ScriptHost::SetIntResult(int32_t value) {
  if (uint32_t* word = CurrentResultWord()) *word = static_cast<uint32_t>(value);
}

void ScriptHost::SetFloatResult(float value) {
  if (uint32_t* word = CurrentResultWord()) std::memcpy(word, &value, sizeof(value));
}

bool ScriptHost::IsFloatResultAtLeastZero() {
  const uint32_t* word = CurrentResultWord();
  return word != nullptr && ResultAsFloat(*word) >= 0.0f;
}

// A result of 0.0 passes both this test and IsFloatResultAtLeastZero; a NaN fails both.
bool ScriptHost::IsFloatResultAtMostZero() {
  const uint32_t* word = CurrentResultWord();
  return word != nullptr && ResultAsFloat(*word) <= 0.0f;
}

}  // namespace script
