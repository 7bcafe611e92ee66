#pragma once
// The message modifier (kind 2, resource "MSSG"): a world object's mailbox.
// Scripts post messages into it (visible at once, or at the next apply
// step), read them by index or id and take them out first-in or last-in;
// messages expire after their lifetime of game time and go when their
// sender starts being destroyed.
#include <cstddef>
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/container/dynarray.h"
#include "script/scriptword.h"
#include "script/valuetypes.h"
#include "world/modifier.h"

class ModifierKindFactory;

// The script value of a message; compiled data holds literals in this
// layout. All 156 bytes 0 is the null message.
struct ScriptMessage {
  int32_t i_Id;
  float f_Life;  // seconds of game time left; 0 never expires
  script::Word po_Sender;
  int32_t i_IdStationSource;
  Stock t_Stock;
};
static_assert(sizeof(ScriptMessage) == 156);
static_assert(offsetof(ScriptMessage, t_Stock) == 16);

class Modifier_MSSG final : public Modifier {
 public:
  static constexpr uint32_t kKind = 2;
  static constexpr uint32_t kGrowth = 10;

  Modifier_MSSG();

  static ModifierKindFactory& Factory();
  // The preloader's reader of a ".msg" resource: the common header only.
  static void* ReadFile(const big::Key* key);

  void Unregister(bool destroy) override;
  // The flag refresh empties both lists.
  void Reinit() override;
  uint32_t GetCapabilities() override { return kCapApply; }
  void RegisterAILibrary() override;
  // One fixed apply step: ageing by the step length, then the pending
  // messages become visible.
  void Apply(float step) override;
  Modifier* Create(void* owner, Modifier* existing) override;
  // A copy starts with empty lists.
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;

  // Lifetimes shrink by step; expired messages and those whose sender is
  // being destroyed go (order kept); then Pending joins Messages.
  void Age(float step);
  // Appends a copy to Pending or Messages; false when the list cannot grow.
  bool Post(const ScriptMessage& message, bool pending);
  uint32_t GetCount() const { return m_Messages.GetCount(); }
  uint32_t GetPendingCount() const { return m_Pending.GetCount(); }
  // Message index of Messages, null outside 0 .. count - 1.
  ScriptMessage* At(int32_t index) const;
  const ScriptMessage* PendingAt(uint32_t index) const {
    return index < m_Pending.GetCount() ? static_cast<const ScriptMessage*>(m_Pending.GetAt(index)) : nullptr;
  }
  void RemoveKeepingOrder(uint32_t index) { m_Messages.RemoveAt(index); }
  void RemoveSwappingLast(uint32_t index) { m_Messages.RemoveAtSwap(index); }
  void ClearMessages() { m_Messages.Clear(); }
  void ClearAll() {
    m_Messages.Clear();
    m_Pending.Clear();
  }

 private:
  void InitLists();

  DynArray m_Messages;
  DynArray m_Pending;
};
