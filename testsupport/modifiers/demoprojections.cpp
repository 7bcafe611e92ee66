// The demo's projector.
#include "testsupport/modifiers/demoprojections.h"

#include <string>

#include "testsupport/modifiers/demorenderervisuals.h"
#include "testsupport/modifiers/effectkindwriters.h"
#include "testsupport/modifiers/graphickindwriters.h"
#include "testsupport/modifiers/modifierwriters.h"
#include "testsupport/vazizir/demotext.h"
#include "testsupport/zev/geometrywriter.h"

namespace modtest {

namespace {

constexpr uint16_t kProjectorKind = 84;
constexpr uint32_t kProjectorVersion = 1;
constexpr uint16_t kViewportKind = 24;
constexpr uint32_t kViewportVersion = 3;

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

void AddCube(vazizirtest::DemoExtras& x, uint32_t key, float halfSide, const char* name) {
  const float half[3] = {halfSide, halfSide, halfSide};
  x.m_Gen.push_back({key, std::string(name) + ".geo",
                     geotest::WriteGeometryResource(testsupport::DemoColmapBox(half, 0, 0, name))});
}

// The filmed cube: self-illuminated, so that it shows its colour whatever
// light reaches it.
void AddFilmedCube(vazizirtest::DemoExtras& x) {
  AddCube(x, kDemoFilmedCubeKey, kDemoFilmedHalf, "filmedcube");
  testsupport::SelfIllumValues v;
  v.opacity = 1.0f;
  v.illumOn = v.secondOn = 0;
  v.alphaTest = 0;
  for (float* colour : {v.colour0, v.colour1}) {
    for (int c = 0; c < 3; ++c) colour[c] = kDemoFilmedColour[c];
    colour[3] = 1.0f;
  }
  v.intensity = v.scale = 1.0f;
  v.stack.clear();
  testsupport::ResourceFileWriter block(0, 0);
  testsupport::WriteSelfIllum(block, v);
  testsupport::StoredMaterial material;
  material.className = "Zev_material_SelfIllum";
  material.rawBlock = block.Payload();
  AddMaterialList(x, kDemoFilmedListKey, "filmed", material);
  AddShownObject(x, kDemoFilmedObjectKey, kDemoFilmedVisKey, kDemoFilmedCubeKey, kDemoFilmedListKey, "filmed",
                 kDemoFilmedAt);
}

// The viewpoint: a plain view (type 0, no object list) into its texture.
// The view looks along the object's third axis, its up the second: here
// along -x, with +z up.
void AddViewpoint(vazizirtest::DemoExtras& x) {
  x.m_Gen.push_back({kDemoViewpointTextureKey, "viewpoint.tex",
                     vazizirtest::DemoViewpointTexture(kDemoViewpointSize, kDemoViewpointSize, 1)});
  VpSpec spec;
  spec.m_Width = spec.m_Height = kDemoViewpointSize;
  spec.m_Fov = 1.2f;
  spec.m_Id = 1;
  spec.m_Flags = 0;
  spec.m_TextureKey = kDemoViewpointTextureKey;
  spec.m_Type = 0;
  spec.m_SubType = 0;
  for (uint32_t& p : spec.m_Params) p = 0;
  spec.m_ListWord = 0xFFFFFFFFu;
  x.m_World.push_back({kDemoViewpointKey, "demo.vp", WriteVpFile(spec, kViewportVersion, true)});
  vazizirtest::DemoExtras::Object object;
  object.m_Key = kDemoViewpointObjectKey;
  for (int k = 0; k < 3; ++k) object.m_Translation[k] = kDemoViewpointAt[k];
  const float towards[3][3] = {{0, -1, 0}, {0, 0, 1}, {-1, 0, 0}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) object.m_Rotation[r][c] = towards[r][c];
  object.m_Modifiers = {{kDemoViewpointKey, kViewportKind}};
  object.m_ControlBits = kDemoApplyWish | kDemoRenderWish;
  x.m_Objects.push_back(object);
}

}  // namespace

void AddDemoProjections(vazizirtest::DemoExtras& x) {
  AddProjector(x);
  AddFilmedCube(x);
  AddViewpoint(x);
}

}  // namespace modtest
