/*
 * Holds the current value of each switch variable, per owner or shared when global, and re-selects
 * the registered choices when a value changes. Definitions come from the file given to SetFile. A
 * state is created by the first SetValue or Register for a definition and owner; until then
 * GetValue answers with the definition's first value. States point into the file's definitions, so
 * SetFile and Clear drop them all, registrations included.
 */
#include "slib/switchvariables.h"

#include <cstring>

#include "kernel/mem/allocatorinterface.h"
#include "kernel/mem/new.h"
#include "slib/choicesound.h"
#include "slib/mixdescriptors.h"

namespace slib {

namespace {

// Global definitions have one value for every owner.
bool SwitchIsGlobal(const SwitchDefinition* definition) { return definition->word != 0; }

// A count of 0 frees the block and returns null. Growing callers test the result before replacing
// their own pointer, so a failure leaves their list as it was.
template <class T>
T* SwitchResize(T* block, uint32_t count) {
  if (!count) {
    if (block) mem::GetAllocator()->Free(block);
    return nullptr;
  }
  return static_cast<T*>(block ? mem::GetAllocator()->Realloc(block, sizeof(T) * count)
                               : mem::GetAllocator()->Alloc(sizeof(T) * count));
}

}  // namespace

const SwitchDefinition* SwitchVariableTable::Find(uint32_t id) const {
  // The range test comes before the cast to 16 bits, which would otherwise turn 0x10003 into id 3.
  if (!m_pFile || id >= 0xFFFF) return nullptr;
  return m_pFile->FindVariable(static_cast<uint16_t>(id));
}

SwitchVariableTable::State* SwitchVariableTable::FindState(const SwitchDefinition* definition, Gao* owner) const {
  for (uint32_t i = 0; i < m_Count; ++i) {
    const Entry& e = m_pEntries[i];
    if (e.state->definition == definition && (SwitchIsGlobal(definition) || e.owner == owner)) return e.state;
  }
  return nullptr;
}

SwitchVariableTable::State* SwitchVariableTable::GetOrCreateState(const SwitchDefinition* definition, Gao* owner) {
  if (State* state = FindState(definition, owner)) return state;
  auto* state = mem::New<State>();
  if (!state) return nullptr;
  Entry* grown = SwitchResize(m_pEntries, m_Count + 1);
  if (!grown) {
    mem::Delete(state);
    return nullptr;
  }
  *state = {definition, definition->FirstValue(), 0, nullptr};
  m_pEntries = grown;
  // Growing the array moves only the entries; states are allocated separately, so State pointers
  // already handed out stay valid.
  m_pEntries[m_Count++] = {state, SwitchIsGlobal(definition) ? nullptr : owner};
  return state;
}

void SwitchVariableTable::DropStates() {
  for (uint32_t i = 0; i < m_Count; ++i) {
    SwitchResize(m_pEntries[i].state->objects, 0);
    mem::Delete(m_pEntries[i].state);
  }
  SwitchResize(m_pEntries, 0);
  m_pEntries = nullptr;
  m_Count = 0;
}

void SwitchVariableTable::SetFile(SwitchSetDescriptor* file) {
  DropStates();
  m_pFile = file;
}

void SwitchVariableTable::Clear() {
  DropStates();
  m_pFile = nullptr;
}

void SwitchVariableTable::ClearKeepFile() { DropStates(); }

void SwitchVariableTable::SetValue(Gao* owner, uint32_t id, uint8_t value) {
  const SwitchDefinition* definition = Find(id);
  if (!definition) return;
  State* state = GetOrCreateState(definition, owner);
  if (!state) return;
  // An unknown value is replaced before the comparison, so it causes no re-selection when the
  // first value is already set.
  if (!definition->HasValue(value)) value = definition->FirstValue();
  if (value == state->value) return;
  state->value = value;
  // Re-selection may register or unregister choices of this state: walk a
  // copy of the list as it stood.
  const uint32_t count = state->count;
  if (!count) return;
  auto** objects = static_cast<ChoiceSound**>(mem::GetAllocator()->Alloc(sizeof(ChoiceSound*) * count));
  if (!objects) return;
  std::memcpy(objects, state->objects, sizeof(ChoiceSound*) * count);
  for (uint32_t i = 0; i < count; ++i) objects[i]->Reselect();
  mem::GetAllocator()->Free(objects);
}

uint8_t SwitchVariableTable::GetValue(Gao* owner, uint32_t id) const {
  const SwitchDefinition* definition = Find(id);
  if (!definition) return 0;
  const State* state = FindState(definition, owner);
  return state ? state->value : definition->FirstValue();
}

bool SwitchVariableTable::IsValid(uint32_t id) const { return Find(id) != nullptr; }

// Registering the same choice twice under one owner succeeds without a second entry, so one
// Unregister is enough.
bool SwitchVariableTable::Register(ChoiceSound* choice, uint32_t id) {
  const SwitchDefinition* definition = Find(id);
  if (!definition || !choice) return false;
  State* state = GetOrCreateState(definition, choice->GetOwnerObject());
  if (!state) return false;
  for (uint32_t i = 0; i < state->count; ++i)
    if (state->objects[i] == choice) return true;
  ChoiceSound** grown = SwitchResize(state->objects, state->count + 1);
  if (!grown) return false;
  state->objects = grown;
  state->objects[state->count++] = choice;
  return true;
}

void SwitchVariableTable::Unregister(ChoiceSound* choice, uint32_t id) {
  const SwitchDefinition* definition = Find(id);
  if (!definition || !choice) return;
  // The list is found through the owner the choice has now: it must be the same as at Register, or
  // the entry of a non-global variable is not found.
  State* state = FindState(definition, choice->GetOwnerObject());
  if (!state) return;
  for (uint32_t i = 0; i < state->count; ++i) {
    if (state->objects[i] != choice) continue;
    // Closes the gap and keeps the order: with 4 choices and i = 1, the last 2 move down by one.
    std::memmove(state->objects + i, state->objects + i + 1, sizeof(ChoiceSound*) * (state->count - i - 1));
    // Only the empty list is freed; the state stays, and with it the value that was set.
    if (--state->count == 0) {
      SwitchResize(state->objects, 0);
      state->objects = nullptr;
    }
    return;
  }
}

uint32_t SwitchVariableTable::GetRegisteredCount(Gao* owner, uint32_t id) const {
  const SwitchDefinition* definition = Find(id);
  const State* state = definition ? FindState(definition, owner) : nullptr;
  return state ? state->count : 0;
}

}  // namespace slib
