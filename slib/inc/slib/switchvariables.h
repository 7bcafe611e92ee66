#pragma once
// The values of the switch variables that choose between variants of a
// sound. Definitions come from the loaded variables file (a kind-8
// descriptor); a definition is global (one value) or per owner (one value
// per world object). Choice sounds that follow a variable register with it
// and are re-selected when its value changes. States live until the next
// world switch, settings change or shutdown, so a world switch puts every
// variable back to its default.
#include <cstdint>

class Gao;

namespace slib {

class ChoiceSound;
class SwitchSetDescriptor;
struct SwitchDefinition;

class SwitchVariableTable {
 public:
  SwitchVariableTable() = default;
  SwitchVariableTable(const SwitchVariableTable&) = delete;
  SwitchVariableTable& operator=(const SwitchVariableTable&) = delete;
  ~SwitchVariableTable() { Clear(); }

  // Drops every state and takes the definitions of the file (not owned).
  void SetFile(SwitchSetDescriptor* file);
  // Drops every state and forgets the file.
  void Clear();
  // Drops every state, keeps the file (world switch).
  void ClearKeepFile();
  SwitchSetDescriptor* GetFile() const { return m_pFile; }

  // A value that is not allowed becomes the default (the first allowed
  // value); a change re-selects every registered choice.
  void SetValue(Gao* owner, uint32_t id, uint8_t value);
  // 0 for an unknown id; the default until a value was set.
  uint8_t GetValue(Gao* owner, uint32_t id) const;
  bool IsValid(uint32_t id) const;
  // False (nothing registered) for an unknown id.
  bool Register(ChoiceSound* choice, uint32_t id);
  void Unregister(ChoiceSound* choice, uint32_t id);
  uint32_t GetStateCount() const { return m_Count; }
  // The choices registered with (id, owner); 0 without a state.
  uint32_t GetRegisteredCount(Gao* owner, uint32_t id) const;

 private:
  struct State {
    const SwitchDefinition* definition;
    uint8_t value;
    uint32_t count;
    ChoiceSound** objects;
  };
  struct Entry {
    State* state;
    Gao* owner;
  };
  const SwitchDefinition* Find(uint32_t id) const;
  State* FindState(const SwitchDefinition* definition, Gao* owner) const;
  State* GetOrCreateState(const SwitchDefinition* definition, Gao* owner);
  void DropStates();

  SwitchSetDescriptor* m_pFile = nullptr;
  Entry* m_pEntries = nullptr;
  uint32_t m_Count = 0;
};

}  // namespace slib
