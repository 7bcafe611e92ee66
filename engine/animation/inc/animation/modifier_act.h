#pragma once
// The Actions modifier: an object's action kit, the working copy of its
// 1000 action slots, the tree that plays them on the object's skeleton each
// frame (moving the object by the root motion when asked), the live
// signals the tree's animations raise and the morph records.
#include <cstdint>
#include <vector>

#include "animation/actiondata.h"
#include "animation/actiontree.h"
#include "animation/morph.h"
#include "animation/signals.h"
#include "world/modifier.h"
#include "world/modifierkindregistry.h"

namespace script {
class Modifier_SKL;
}

namespace anim {

class Modifier_ACT final : public Modifier, public ActionOwner {
 public:
  static constexpr uint32_t kKind = 15;
  static constexpr uint32_t kFileVersion = 1;
  // Flags of the modifier's flags word.
  static constexpr uint32_t kApplyAllSignals = 0x10000;
  static constexpr uint32_t kMakeActionNode = 0x20000;
  static constexpr uint32_t kMoveByRoot = 0x40000;
  static constexpr uint32_t kMovingByRoot = 0x80000;
  static constexpr uint32_t kTurnByRoot = 0x100000;
  static constexpr uint32_t kTurningByRoot = 0x200000;
  // State flags.
  static constexpr uint32_t kMorphFlashed = 0x2;
  // Merge flags.
  static constexpr uint32_t kMergeOnlyEmpty = 0x1;
  static constexpr uint32_t kMergeNoClear = 0x2;
  // The channel of a skeleton's motion bone; skeletons without one move by
  // their root (bone 0), as the trees measure root motion.
  static constexpr uint32_t kMotionChannel = 0x9D9EEAFF;

  Modifier_ACT();
  ~Modifier_ACT() override;

  // The kind's factory, installed in the kind registry by the animation
  // components.
  static ModifierKindFactory& Factory();
  // The preloader's reader of a modifier record (user argument: the owner).
  static void* ReadFile(const big::Key* key);
  // The kind's fields behind the common header: kit key, extra-data key
  // (version 1 on), skeleton rank. False when the record is short.
  bool ReadFields(StreamReader& reader);
  // Asks for the kit and the extra data the fields named.
  void RequestResources();

  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  void Unregister(bool destroy) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  void ResolveReferences() override;
  void Reset() override;
  // The world's (re)activation of the object: the base's flags, then Reset.
  void Reinit() override;
  // The next Reinit binds the owner's skeleton of this rank.
  void SetSkeletonIndex(uint32_t rank) override { m_SkeletonRank = rank; }
  uint32_t GetCapabilities() override { return kCapApply | kCapPrepareFrame; }
  // The frame: the tree's five steps, signals, root motion.
  void Apply(float step) override;
  // The late pass: ended signals go, the morph flashes until the first frame.
  void PrepareFrame(float step) override;

  // Runs the frame with a given step (Apply uses the frame timer's).
  void FrameUpdate(float dt);
  // The frame's steps once the skeleton is settled: the tree's five steps
  // (the pose job only with pose), signals, root motion.
  void RunFrame(float dt, bool pose);
  // Binds a skeleton modifier (and its animation skeleton record) to the
  // tree, as the reset does with the owner's skeleton of the modifier's rank.
  void BindSkeleton(script::Modifier_SKL* skeleton);
  // Copies the source's working slots from first to last (at most 999) as
  // the merge flags say; action nodes playing a replaced slot restart it.
  void MergeKit(const Modifier_ACT* source, uint32_t mergeFlags, uint32_t first, uint32_t last);
  // A run-time action with n items (at most six), each with an empty tree
  // of its own, in slot a of the kit; nothing without a kit or for a slot
  // past 999. The action it replaces is released.
  Action* CreateAction(int32_t a, int32_t n);
  void FlashMorph() { m_StateFlags |= kMorphFlashed; }
  // Enters the ACT_ script functions under the kind.
  void RegisterAILibrary() override;

  // The tree a script's tree argument names: 0 the modifier's own tree, a
  // script word naming a live tree, or the data-tree handle of an item of
  // an action of the kit (action in bits 0-15, item in bits 16-30, bit 31
  // set). Null for anything else.
  ActionTree* GetTree(int64_t argument);
  static uint32_t DataTreeHandle(uint32_t action, uint32_t item) {
    return (action & 0xFFFF) | ((item | 0x8000u) << 16);
  }
  // Samples one channel of an item's animation on the bound skeleton at a
  // time of the animation; false (out unchanged) without an animation, a
  // skeleton record or a bone of the channel.
  bool SampleItemChannel(const ActionItem& item, float time, uint32_t channel, mth::Matrix44* out) const;
  // The motion channel at the end of the item's whole animation: its
  // translation; zero when there is nothing to sample.
  mth::Vector3 GetItemFinalPosition(const ActionItem& item) const;

  ActionKit* GetKit() const { return m_pKit; }
  void SetKit(ActionKit* kit) { m_pKit = kit; }
  ActionGraphHandle* GetExtraData() const { return m_pExtraData; }
  uint32_t GetSkeletonRank() const { return m_SkeletonRank; }
  uint32_t GetStateFlags() const { return m_StateFlags; }
  script::Modifier_SKL* GetSkeleton() const { return m_pSkeleton; }
  ActionTree& GetTree() { return m_Tree; }
  SignalTable& GetSignalTable() { return m_Signals; }
  ActionTreeNode* GetCurrentActionNode() const { return m_pCurrentActionNode; }
  void SetCurrentActionNode(ActionTreeNode* node) { m_pCurrentActionNode = node; }
  MorphState& GetMorph() { return m_Morph; }
  MorphPlayback& GetMorphPlayback() { return m_MorphPlayback; }

 private:
  void ReleaseSlots();
  void ReleaseResources();

  big::Key m_KitKey = big::InvalidKey;
  big::Key m_ExtraKey = big::InvalidKey;
  ActionKit* m_pKit = nullptr;
  ActionGraphHandle* m_pExtraData = nullptr;
  uint32_t m_SkeletonRank = 0;
  MorphPlayback m_MorphPlayback;
  uint32_t m_StateFlags = 0;
  script::Modifier_SKL* m_pSkeleton = nullptr;
  // Before the tree: the tree's anim nodes hold trackers of this table.
  SignalTable m_Signals;
  ActionTree m_Tree;
  ActionTreeNode* m_pCurrentActionNode = nullptr;
  MorphState m_Morph;
};

// Restarts, on every action node it visits, the action it plays when that
// action's slot is in the list.
class MergedSlotsVisitor final : public NodeVisitor {
 public:
  explicit MergedSlotsVisitor(const std::vector<uint32_t>& slots) : m_Slots(slots) {}
  void VisitAction(ActionNode& node) override;

 private:
  const std::vector<uint32_t>& m_Slots;
};

}  // namespace anim
