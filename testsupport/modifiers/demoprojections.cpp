// The demo's projector, viewpoint and the screen showing its picture.
#include "testsupport/modifiers/demoprojections.h"

#include <cstring>
#include <string>
#include <vector>

#include "testsupport/modifiers/demorenderervisuals.h"
#include "testsupport/modifiers/effectkindwriters.h"
#include "testsupport/modifiers/graphickindwriters.h"
#include "testsupport/modifiers/modifierwriters.h"
#include "testsupport/physicsint/demofloor.h"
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

// A self-illuminated material of one colour (colour0 times colour1 times
// the illumination texel: white without a texture) in a list of its own.
void AddSelfIllumList(vazizirtest::DemoExtras& x, uint32_t listKey, const char* name, const float colour[3],
                      uint32_t textureKey) {
  testsupport::SelfIllumValues v;
  v.opacity = 1.0f;
  v.illumKey = textureKey;
  v.illumOn = textureKey != 0;
  v.secondOn = 0;
  v.alphaTest = 0;
  for (int c = 0; c < 3; ++c) {
    v.colour0[c] = colour[c];
    v.colour1[c] = 1.0f;
  }
  v.colour0[3] = v.colour1[3] = 1.0f;
  v.intensity = v.scale = 1.0f;
  v.stack.clear();
  testsupport::ResourceFileWriter block(0, 0);
  testsupport::WriteSelfIllum(block, v);
  testsupport::StoredMaterial material;
  material.className = "Zev_material_SelfIllum";
  material.rawBlock = block.Payload();
  AddMaterialList(x, listKey, name, material);
}

// The filmed cube: self-illuminated, so that it shows its colour whatever
// light reaches it.
void AddFilmedCube(vazizirtest::DemoExtras& x) {
  AddCube(x, kDemoFilmedCubeKey, kDemoFilmedHalf, "filmedcube");
  AddSelfIllumList(x, kDemoFilmedListKey, "filmed", kDemoFilmedColour, 0);
  AddShownObject(x, kDemoFilmedObjectKey, kDemoFilmedVisKey, kDemoFilmedCubeKey, kDemoFilmedListKey, "filmed",
                 kDemoFilmedAt);
}

// A square panel of side 2 * half in the object's x-z plane, facing -y,
// whose vertices carry the picture's coordinates (u along x, v down z), so
// that it shows a texture whole.
std::vector<uint8_t> PanelGeometry(float half) {
  const std::vector<float> points = {-half, 0, -half, half, 0, -half, -half, 0, half, half, 0, half};
  geotest::Geometry g = testsupport::DemoColmapGeometry(
      points, {geotest::Tri(0, 1, 3), geotest::Tri(0, 3, 2)}, {0, 0}, "screenpanel");
  // Position and the first texture coordinates, 20 bytes a vertex.
  constexpr uint32_t kPositionAndUV = 0x3;
  std::vector<float> vertices;
  for (size_t i = 0; i < points.size(); i += 3) {
    vertices.insert(vertices.end(), {points[i], points[i + 1], points[i + 2]});
    vertices.push_back((points[i] + half) / (2 * half));
    vertices.push_back((half - points[i + 2]) / (2 * half));
  }
  g.vertexBlock->data.resize(vertices.size() * 4);
  std::memcpy(g.vertexBlock->data.data(), vertices.data(), g.vertexBlock->data.size());
  g.declaration = g.vertexFormat = kPositionAndUV;
  return geotest::WriteGeometryResource(g);
}

// The screen: self-illuminated in white times the viewpoint's texture, so
// it shows the viewpoint's picture as it is, whatever light reaches it.
void AddScreen(vazizirtest::DemoExtras& x) {
  x.m_Gen.push_back({kDemoScreenPanelKey, "screenpanel.geo", PanelGeometry(kDemoScreenHalf)});
  const float white[3] = {1.0f, 1.0f, 1.0f};
  AddSelfIllumList(x, kDemoScreenListKey, "screen", white, kDemoViewpointTextureKey);
  AddShownObject(x, kDemoScreenObjectKey, kDemoScreenVisKey, kDemoScreenPanelKey, kDemoScreenListKey, "screen",
                 kDemoScreenAt);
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
  AddScreen(x);
}

}  // namespace modtest
