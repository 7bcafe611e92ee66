#pragma once
// The nodes that play actions: the action node runs the items of one
// action of its tree owner's slots in order (looping, queueing the next
// action, cross-fading into new ones), the item node plays one item
// through its own embedded tree, and the transition node cross-fades a
// target (child 0) over a source (child 1), then gives its place back to
// the target and goes with the source.
#include <cstdint>

#include "animation/actiondata.h"
#include "animation/actiontree.h"

namespace anim {

class ActionNode final : public ActionTreeNode {
 public:
  explicit ActionNode(ActionTree* tree) : ActionTreeNode(tree, kNodeAction) {}

  // Starts an action; flags bit 2 starts it at once, without a transition.
  // Nothing when the owner's slot is empty.
  void SetAction(uint32_t index, uint32_t flags);
  // Replaces the item children by those of the action in the slot.
  void SetActionByIndex(uint32_t index);
  // The record that applies from the current item to a target, or null.
  const ActionTransition* FindTransition(uint32_t target) const;
  void TransitionTo(const ActionTransition& record, uint32_t target);
  // The playing item ended: the next one, the loop item, the queued action.
  void NextItem();
  void SetSpeed(float speed);

  const Action* GetAction() const { return m_pAction; }
  uint8_t GetCurrentItem() const { return m_CurrentItem; }
  uint16_t GetActionIndex() const { return m_ActionIndex; }
  uint16_t GetNextAction() const { return m_NextAction; }
  void SetNextAction(uint16_t index) { m_NextAction = index; }
  uint8_t IsInTransition() const { return m_InTransition; }
  uint8_t IsFinished() const { return m_Finished; }
  float GetSpeed() const { return m_Speed; }
  // The child at the current item (an item node, or a cross-fade above it).
  ActionTreeNode* GetCurrentChild() const;

  void Accept(NodeVisitor& visitor) override;
  void Restart() override;
  void Prepare() override;
  float GetMotionSpeed() override;
  float GetTime() override;
  float GetDuration() override;
  void SetRatio(float ratio) override;
  float AdvanceTime(float step, uint32_t flags) override { return Advance(step, flags, false); }
  float AdvanceRatio(float step, uint32_t flags) override { return Advance(step, flags, true); }
  uint16_t BuildPose() override;
  int32_t GetParamCount() override { return 1; }
  bool AcceptsVariable(uint32_t, uint32_t type) override { return type == 0; }
  void BindVariable(uint32_t, uint32_t key) override {
    m_Bound = true;
    m_BoundKey = key;
  }
  void UnbindVariable(uint32_t) override { m_Bound = false; }
  ActionTreeNode* Clone(ActionTree& target) override;

 private:
  float Advance(float step, uint32_t flags, bool byRatio);
  void ChainMotion(const mth::Matrix44& child);
  const Action* m_pAction = nullptr;
  uint8_t m_CurrentItem = kNoItem;
  uint16_t m_ActionIndex = kNoAction;
  uint16_t m_NextAction = kNoAction;
  uint8_t m_InTransition = 0;
  uint8_t m_Finished = 0;
  float m_Speed = 1.0f;
  bool m_Bound = false;
  uint32_t m_BoundKey = 0;
};

class ItemNode final : public ActionTreeNode {
 public:
  explicit ItemNode(ActionTree* tree);

  // Plays the item: a copy of its sub-tree, or one anim node on its
  // animation over its range. Null stores nothing more.
  void SetItem(const ActionItem* item);
  const ActionItem* GetItem() const { return m_pItem; }
  uint8_t GetRepeatCounter() const { return m_RepeatCounter; }
  ActionTree& GetSubTree() { return m_SubTree; }
  void SetPlaySpeed(float speed) { m_PlaySpeed = speed; }

  void Accept(NodeVisitor& visitor) override;
  void Restart() override;
  void Prepare() override;
  float GetMotionSpeed() override;
  float GetTime() override;
  float GetDuration() override;
  void SetRatio(float ratio) override;
  float AdvanceTime(float step, uint32_t flags) override { return Advance(step, flags, false); }
  float AdvanceRatio(float step, uint32_t flags) override { return Advance(step, flags, true); }
  uint16_t BuildPose() override;
  ActionTreeNode* Clone(ActionTree& target) override;

 private:
  float Advance(float step, uint32_t flags, bool byRatio);
  float Rate() const;
  const ActionItem* m_pItem = nullptr;
  uint8_t m_RepeatCounter = 0;
  ActionTree m_SubTree;
  float m_PlaySpeed = 1.0f;
};

class TransitionNode final : public ActionTreeNode {
 public:
  // Mode bits.
  static constexpr uint32_t kSyncRatio = 0x1;
  static constexpr uint32_t kSourceFrozen = 0x2;
  static constexpr uint32_t kTargetFrozen = 0x4;

  explicit TransitionNode(ActionTree* tree) : ActionTreeNode(tree, kNodeTransition) {}
  ~TransitionNode() override;

  float GetProgress() const { return m_Progress; }
  void SetProgress(float progress) { m_Progress = progress; }
  float GetBlendTime() const { return m_BlendTime; }
  void SetBlendTime(float seconds) { m_BlendTime = seconds; }
  uint32_t GetMode() const { return m_Mode; }
  void SetMode(uint32_t mode) { m_Mode = mode; }
  ActionTreeNode* GetTarget() const { return m_Children.empty() ? nullptr : m_Children[0]; }
  ActionTreeNode* GetSource() const { return m_Children.size() < 2 ? nullptr : m_Children[1]; }
  // The target takes this node's place; this node goes with the source.
  void Collapse();

  void Accept(NodeVisitor& visitor) override;
  void Prepare() override;
  float GetMotionSpeed() override { return m_MotionSpeed; }
  float GetTime() override { return 0.0f; }
  float GetDuration() override;
  float AdvanceTime(float step, uint32_t flags) override;
  float AdvanceRatio(float step, uint32_t flags) override;
  uint16_t BuildPose() override;
  ActionTreeNode* Clone(ActionTree& target) override;

 private:
  void Progress(float step);
  void BlendMotion();
  float m_Progress = 0.0f;
  float m_BlendTime = 0.0f;
  uint32_t m_Mode = 0;
  float m_MotionSpeed = -1.0f;
};

// Gives every anim node below the action index it plays for (signals
// carry it).
class ActionIndexVisitor final : public NodeVisitor {
 public:
  explicit ActionIndexVisitor(uint16_t index) : m_Index(index) {}
  void VisitAnim(AnimNode& node) override;

 private:
  uint16_t m_Index;
};

}  // namespace anim
