#pragma once
// The state modifier: an object's state kits and the state tree that plays
// their states on the object's skeleton each frame. State nodes of the
// tree find states by name over the kits, in list order.
//
// The kit list holds the kits named by the modifier's file first (added
// with flag 0, kept across resets) and then the kits scripts added (flag
// 1, given back by Reset). The list holds one preloader reference per
// listed kit.
#include <cstdint>
#include <deque>

#include "animation/actiontree.h"
#include "animation/signals.h"
#include "animation/statekit.h"
#include "world/modifier.h"
#include "world/modifierkindregistry.h"

namespace script {
class Modifier_SKL;
}

namespace anim {

class Modifier_StateMdf final : public Modifier, public StateSource {
 public:
  static constexpr uint32_t kKind = 79;
  static constexpr uint8_t kKitFromFile = 0;
  static constexpr uint8_t kKitFromScript = 1;

  struct KitSlot {
    StateKit* m_pKit = nullptr;  // filled by the preloader for stored keys
    uint8_t m_Flag = kKitFromFile;
  };

  Modifier_StateMdf();
  ~Modifier_StateMdf() override;

  static ModifierKindFactory& Factory();
  // The preloader's reader of a modifier record (user argument: the owner).
  static void* ReadFile(const big::Key* key);
  // The kit keys behind the common header: one key in version 0, a count
  // and that many keys after. False (nothing kept) when the record is short.
  bool ReadFields(StreamReader& reader);
  // Asks the preloader for every stored kit key into its list slot.
  void RequestKits();

  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  void Unregister(bool destroy) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  // Gives back the kits scripts added, binds the owner's first skeleton
  // modifier again and clears the tree.
  void Reset() override;
  void Reinit() override;
  uint32_t GetCapabilities() override { return kCapApply | kCapPrepareFrame; }
  void Apply(float step) override;
  void PrepareFrame(float step) override;
  // Enters the State_ script functions under the kind.
  void RegisterAILibrary() override;

  // The tree's five steps when it has a root.
  void FrameUpdate(float dt);
  void BindSkeleton(script::Modifier_SKL* skeleton);

  const StateKitEntry* FindState(const char* name) const override;
  // The position of the kit in the list; the list's size when absent.
  size_t FindStateKit(const StateKit* kit) const;
  // Appends a kit whose reference the list takes over.
  void AddStateKit(StateKit* kit, uint8_t flag);

  const std::deque<KitSlot>& GetKits() const { return m_Kits; }
  const std::vector<uint32_t>& GetStoredKeys() const { return m_StoredKeys; }
  ActionTree& GetTree() { return m_Tree; }
  script::Modifier_SKL* GetSkeleton() const { return m_pSkeleton; }

 private:
  // Gives back the kits of the flag (every kit when all is set).
  void ReleaseKits(bool all);

  std::vector<uint32_t> m_StoredKeys;
  // A deque: pending requests write into slots that later additions must
  // not move.
  std::deque<KitSlot> m_Kits;
  script::Modifier_SKL* m_pSkeleton = nullptr;
  SignalTable m_Signals;
  ActionTree m_Tree;
};

}  // namespace anim
