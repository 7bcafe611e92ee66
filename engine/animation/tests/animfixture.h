#pragma once
// A small skeleton and a two-block animation that drives every channel
// group, with reference values to compare decoded poses against.
#include <cmath>
#include <vector>

#include "animation/animruntime.h"
#include "testsupport/anim/animwriter.h"

namespace animfixture {

using animtest::Value4;

inline constexpr uint32_t kJoints = 4;
inline constexpr uint32_t kUsers = 2;
inline constexpr float kFrameRate = 10.0f;
inline constexpr uint32_t kLastFrame = 9;

inline Value4 TurnZ(float angle) { return {0.0f, 0.0f, std::sin(angle / 2), std::cos(angle / 2)}; }
inline Value4 TurnX(float angle) { return {std::sin(angle / 2), 0.0f, 0.0f, std::cos(angle / 2)}; }

inline animtest::AnimSkeletonSpec SkeletonSpec() {
  animtest::AnimSkeletonSpec s;
  s.m_JointIds = {10, 20, 30, 40};
  for (uint32_t j = 0; j < kJoints; ++j) {
    animtest::SkeletonJoint joint;
    joint.m_Translation = {static_cast<float>(j), 0.5f, 0.0f, 1.0f};
    joint.m_Scale = {1.0f, 1.0f + j, 1.0f, 1.0f};
    s.m_BindPose.push_back(joint);
  }
  s.m_UserFlags = {0, 0};
  return s;
}

// Blocks {0, N 4} and {5, N 3}, closing at frame 9. Joint-id table lists
// the skeleton's joints in its order.
inline animtest::CompressedAnimationSpec AnimationSpec(uint8_t encoding) {
  animtest::CompressedAnimationSpec a;
  a.m_FrameRate = kFrameRate;
  a.m_Duration = 0.9f;
  a.m_Encoding = encoding;
  a.m_JointIds = {10, 20, 30, 40};
  a.m_Blocks = {{0, 4}, {5, 3}};
  a.m_Const[0] = {{0, TurnX(0.3f)}};
  a.m_Const[1] = {{1, {1.0f, 2.0f, 3.0f, 1.0f}}};
  a.m_Const[2] = {{2, {2.0f, 2.0f, 0.5f, 1.0f}}};
  a.m_Const[3] = {{1, {0.25f, 0, 0, 0}}};
  animtest::AnimatedChannel r1{1, 0, {{0, TurnZ(0.0f)}, {3, TurnZ(0.6f)}, {5, TurnZ(1.0f)}, {9, TurnZ(1.8f)}}};
  animtest::AnimatedChannel r3{3, 0, {{0, TurnX(-0.4f)}, {5, TurnX(0.4f)}, {6, TurnX(0.5f)}, {9, TurnX(0.2f)}}};
  a.m_Animated[0] = {r1, r3};
  animtest::AnimatedChannel t0{0, 0, {{0, {0, 0, 0, 1}}, {2, {2, -1, 0.5f, 1}}, {5, {3, 4, 0.5f, 1}},
                                      {7, {1, 1, 1, 1}}, {9, {0, 0, 2, 1}}}};
  animtest::AnimatedChannel t2{2, 0, {{0, {5, 5, 5, 1}}, {5, {0, 5, 10, 1}}, {9, {-4, 5, 2, 1}}}};
  a.m_Animated[1] = {t0, t2};
  animtest::AnimatedChannel s3{3, 0, {{0, {1, 1, 1, 1}}, {4, {2, 1, 1, 1}}, {5, {2, 2, 1, 1}}, {9, {1, 1, 3, 1}}}};
  a.m_Animated[2] = {s3};
  animtest::AnimatedChannel u0{0, 0, {{0, {0, 0, 0, 0}}, {1, {0.5f, 0, 0, 0}}, {5, {1, 0, 0, 0}}, {8, {0.75f, 0, 0, 0}},
                                      {9, {0.125f, 0, 0, 0}}}};
  a.m_Animated[3] = {u0};
  if (encoding != 0) {
    // Rotations 15-bit fixed point (w dropped), translations and user
    // channels full floats, scales 4-bit exponent floats.
    const uint32_t rot = animtest::MakeDescriptor({{{1, 0, 15}, {1, 0, 15}, {1, 0, 15}}}, 3);
    const uint32_t flt = animtest::MakeDescriptor({{{1, 8, 23}, {1, 8, 23}, {1, 8, 23}}});
    const uint32_t small = animtest::MakeDescriptor({{{0, 4, 10}, {0, 4, 10}, {0, 4, 10}}});
    const uint32_t descs[4] = {rot, flt, small, flt};
    for (uint32_t k = 0; k < 4; ++k) {
      a.m_ConstDescriptor[k] = descs[k];
      for (auto& c : a.m_Animated[k]) c.m_Descriptor = descs[k];
    }
  }
  return a;
}

// The keyed value of a channel at frame position p (clamped to the
// animation), interpolated as the decoder does between neighbouring keys.
inline Value4 Reference(const animtest::AnimatedChannel& c, float p, bool rotation) {
  if (p < 0.0f) p = 0.0f;
  if (p > kLastFrame) p = kLastFrame;
  auto next = c.m_Keys.lower_bound(static_cast<uint32_t>(std::ceil(p)));
  if (next == c.m_Keys.begin()) return next->second;
  auto prev = std::prev(next);
  if (next->first == p) return next->second;
  const float t = (p - prev->first) / static_cast<float>(next->first - prev->first);
  Value4 out;
  if (rotation) {
    // Exact slerp in double precision along the shorter arc.
    double dot = 0;
    for (int k = 0; k < 4; ++k) dot += double(prev->second[k]) * next->second[k];
    const double sign = dot < 0 ? -1.0 : 1.0;
    const double theta = std::acos(std::fmin(1.0, dot * sign));
    const double wp = theta < 1e-9 ? 1 - t : std::sin((1 - t) * theta) / std::sin(theta);
    const double wn = theta < 1e-9 ? t : std::sin(t * theta) / std::sin(theta);
    for (int k = 0; k < 4; ++k) out[k] = float(prev->second[k] * wp * sign + next->second[k] * wn);
  } else {
    for (int k = 0; k < 4; ++k) out[k] = prev->second[k] * (1 - t) + next->second[k] * t;
  }
  return out;
}

}  // namespace animfixture
