// The demo's projector.
#include "testsupport/modifiers/demoprojections.h"

#include <string>

#include "testsupport/modifiers/demorenderervisuals.h"
#include "testsupport/modifiers/effectkindwriters.h"
#include "testsupport/modifiers/graphickindwriters.h"
#include "testsupport/vazizir/demotext.h"

namespace modtest {

namespace {

constexpr uint16_t kProjectorKind = 84;
constexpr uint32_t kProjectorVersion = 1;

// The projector casts along its object's z axis: the object's axes turned
// so that z points down, x unchanged.
void AddProjector(vazizirtest::DemoExtras& x) {
  for (vazizirtest::FileSpec& file : vazizirtest::DemoPlainTextureFiles(
           kDemoProjectedTextureKey, kDemoProjectedTextureKey + 1, 4, 4, kDemoProjectedColour, "projected"))
    x.m_Gen.push_back(std::move(file));
  PrjSpec spec;
  // Near, far, intensity and the fade range: the floor lies 1.75 below the
  // projector, inside the volume's middle, where the fade leaves it whole.
  const float words[5] = {0.0f, 0.0f, 3.0f, 1.0f, 0.5f};
  for (int n = 1; n <= 4; ++n) spec.m_Words[n] = FloatBits(words[n]);
  spec.m_Scale[0] = spec.m_Scale[1] = kDemoProjectedSide;
  spec.m_Texture = kDemoProjectedTextureKey;
  x.m_World.push_back({kDemoProjectorKey, "demo.prj", WritePrjFile(spec, kProjectorVersion)});
  vazizirtest::DemoExtras::Object object;
  object.m_Key = kDemoProjectorObjectKey;
  for (int k = 0; k < 3; ++k) object.m_Translation[k] = kDemoProjectorAt[k];
  const float down[3][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) object.m_Rotation[r][c] = down[r][c];
  object.m_Modifiers = {{kDemoProjectorKey, kProjectorKind}};
  object.m_ControlBits = kDemoApplyWish | kDemoRenderWish;
  x.m_Objects.push_back(object);
}

}  // namespace

void AddDemoProjections(vazizirtest::DemoExtras& x) {
  AddProjector(x);
}

}  // namespace modtest
