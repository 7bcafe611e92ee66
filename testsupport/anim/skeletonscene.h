#pragma once
// Skeleton scenes for tests of the skeleton modifier's users: a skeleton
// definition built in memory from father ranks and local matrices (channel
// ids 0x100 x (rank + 1), object-space bind poses from the hierarchy), and
// an owner object with a transform holding the modifier.
//
// Header only: a test that uses it links the script and world libraries.
#include <cstdint>
#include <vector>

#include "kernel/math/matrix44.h"
#include "kernel/math/transform.h"
#include "script/modifier_skl.h"
#include "script/skeletondef.h"
#include "world/gao.h"

namespace animtest {

inline constexpr uint32_t SceneChannel(uint32_t rank) { return 0x100 * (rank + 1); }

inline mth::Matrix44 SceneMatrix(const mth::Vector3& euler, const mth::Vector3& scale, const mth::Vector3& t) {
  mth::Matrix44 rotation;
  mth::Matrix44::FromEuler(rotation, euler);
  mth::Matrix44 m = mth::Matrix44::Identity();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.m[i][j] = rotation.m[i][j] * (i == 0 ? scale.x : i == 1 ? scale.y : scale.z);
  m.SetRow3(3, t);
  return m;
}

// The definition; the modifier that takes it frees it (no preloader).
inline script::SkeletonDef* SceneDefinition(const std::vector<int32_t>& fathers,
                                            const std::vector<mth::Matrix44>& locals) {
  auto* def = new script::SkeletonDef;
  const uint32_t n = static_cast<uint32_t>(fathers.size());
  def->m_Bones.resize(n);
  def->m_FatherRanks = fathers;
  def->m_BindPoses = locals;
  for (uint32_t i = 0; i < n; ++i) {
    def->m_Bones[i].mu32_ChannelId = SceneChannel(i);
    def->m_ChannelMap[SceneChannel(i)] = static_cast<int32_t>(i);
    mth::Matrix44 object = locals[i];
    if (fathers[i] >= 0) object.MultiplyAffine(locals[i], def->m_ObjectBindPoses[static_cast<size_t>(fathers[i])]);
    def->m_ObjectBindPoses.push_back(object);
  }
  return def;
}

// Three bones: a root (turned, scaled, moved), a child of the root and a
// grandchild, each turned and moved against its father.
inline std::vector<int32_t> SceneFathers3() { return {-1, 0, 1}; }
inline std::vector<mth::Matrix44> SceneLocals3() {
  return {SceneMatrix({0.3f, -0.2f, 0.5f}, {1.0f, 1.5f, 0.8f}, {1.0f, 2.0f, -0.5f}),
          SceneMatrix({-0.4f, 0.1f, 0.25f}, {1.0f, 1.0f, 1.0f}, {0.0f, 1.5f, 0.25f}),
          SceneMatrix({0.2f, 0.6f, -0.3f}, {1.0f, 1.0f, 1.0f}, {0.5f, 1.0f, 0.0f})};
}

// An owner object (placed by its transform) and its skeleton.
struct SkeletonScene {
  explicit SkeletonScene(const mth::Matrix44& ownerMatrix, const std::vector<int32_t>& fathers = SceneFathers3(),
                         const std::vector<mth::Matrix44>& locals = SceneLocals3()) {
    Transform t;
    t.SetFromMatrix(ownerMatrix);
    m_Owner.SetGlobalMatrix(t, true, true);
    m_Skeleton.mp_Owner = &m_Owner;
    m_Skeleton.InitFromSkeleton(SceneDefinition(fathers, locals));
  }
  Gao m_Owner;
  script::Modifier_SKL m_Skeleton;
};

}  // namespace animtest
