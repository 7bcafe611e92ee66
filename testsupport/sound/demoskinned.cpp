/*
 * Builds an object whose coloured column is bent by a looping skeleton animation. The animation
 * files, the colour list and the visual file go into the extras first, then one object whose
 * modifier list names them by key. The visual takes its geometry and its colour list by key too.
 */
#include "testsupport/sound/demoskinned.h"

#include <utility>

#include "testsupport/modifiers/demorenderervisuals.h"
#include "testsupport/modifiers/modifierwriters.h"

namespace soundwriters {

namespace {

constexpr uint16_t kVisualKind = 3;
constexpr uint32_t kVisVersion = 40;

}  // namespace

void AddDemoSkinnedColumn(vazizirtest::DemoExtras& x) {
  // The prefix tells these files from the first object's, which DemoSoundExtras adds from the same
  // helper under the plain names.
  for (animtest::DemoAnimationFile& file : animtest::DemoAnimationFiles(kDemoSkinnedAnimation))
    x.m_World.push_back({file.m_Key, "skinned " + file.m_Name, std::move(file.m_Bytes)});
  modtest::AddDemoColourList(x, kDemoSkinnedListKey, "skinned", kDemoSkinnedColour);
  modtest::VisSpec vis;
  vis.m_VisualKey = vazizirtest::kDemoSkinnedBoxKey;
  vis.m_ListKey = kDemoSkinnedListKey;
  x.m_World.push_back({kDemoSkinnedVisKey, "skinned.vii", modtest::WriteVisFile(vis, kVisVersion)});
  vazizirtest::DemoExtras::Object object;
  object.m_Key = kDemoSkinnedObjectKey;
  for (int k = 0; k < 3; ++k) object.m_Translation[k] = kDemoSkinnedAt[k];
  // The skeleton's y (its bones' direction) up, its z towards the view.
  const float axes[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}};
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) object.m_Rotation[r][k] = axes[r][k];
  // The skeleton first: it binds the modifiers after it when it activates.
  object.m_Modifiers = {{kDemoSkinnedAnimation.m_Modifier, animtest::kDemoSkeletonKind},
                        {kDemoSkinnedAnimation.m_Actions, animtest::kDemoActionsKind},
                        {kDemoSkinnedVisKey, kVisualKind}};
  object.m_ControlBits = modtest::kDemoApplyWish | modtest::kDemoRenderWish;
  x.m_Objects.push_back(object);
}

}  // namespace soundwriters
