#pragma once
// A tree node for tests of tree arithmetic without animations.
#include <cstdint>

#include "animation/actiontree.h"

namespace animtreetest {

using anim::ActionTree;
using anim::ActionTreeNode;
using anim::kDetachedParent;

// A leaf that plays a fixed cycle: its motion per advance is a move along
// x proportional to the time advanced, and it emits one pose leaf.
class TestLeaf final : public ActionTreeNode {
 public:
  TestLeaf(ActionTree* tree, float duration, float speed, float moveX)
      : ActionTreeNode(tree, anim::kNodeAnim), m_Duration(duration), m_Speed(speed), m_MoveX(moveX) {}
  void Accept(anim::NodeVisitor& visitor) override { visitor.VisitEmpty(m_Visited); }
  void Prepare() override {}
  float GetMotionSpeed() override { return m_Speed; }
  float GetTime() override { return m_Ratio * m_Duration; }
  float GetDuration() override { return m_Duration; }
  float AdvanceTime(float step, uint32_t flags) override {
    if (m_Duration <= 0.0f) {
      // A cycle of no length ends at once and consumes nothing.
      if (BeginAdvance(flags)) return 0.0f;
      ++m_Advances;
      return step;
    }
    return AdvanceRatio(step / m_Duration, flags) * m_Duration;
  }
  float AdvanceRatio(float step, uint32_t flags) override {
    if (BeginAdvance(flags)) return 0.0f;
    ++m_Advances;
    m_LastStep = step;
    float e = m_Ratio + step > 1.0f ? 1.0f - m_Ratio : step;
    m_Motion.m[3][0] = m_MoveX * e;
    m_Ratio += e;
    return step - e;
  }
  uint16_t BuildPose() override {
    int32_t i = m_pTree->AppendLeaf();
    if (i < 0) return 0;
    m_pTree->GetLeaves()[i].m_Time = GetTime();
    return static_cast<uint16_t>(anim::kNodeLeaf + i);
  }
  ActionTreeNode* Clone(ActionTree& target) override {
    return target.AdoptNode(new TestLeaf(&target, m_Duration, m_Speed, m_MoveX), kDetachedParent);
  }
  float m_Duration, m_Speed, m_MoveX;
  anim::EmptyNode m_Visited{nullptr};
  int m_Advances = 0;
  float m_LastStep = 0.0f;
};

inline TestLeaf* AddLeaf(ActionTree& tree, ActionTreeNode* parent, float duration = 1.0f, float speed = 1.0f,
                  float moveX = 1.0f) {
  return static_cast<TestLeaf*>(tree.AdoptNode(new TestLeaf(&tree, duration, speed, moveX), parent));
}

}  // namespace animtreetest
