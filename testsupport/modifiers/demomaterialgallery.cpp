// The demo's material gallery.
#include "testsupport/modifiers/demomaterialgallery.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "testsupport/modifiers/modifierwriters.h"
#include "testsupport/physicsint/demofloor.h"
#include "testsupport/vazizir/demomaterials.h"
#include "testsupport/vazizir/worldresources.h"

namespace modtest {

namespace {

// Goes beside each visual modifier's key in its object's modifier list below. The kind here and
// the file written for that key have to describe the same sort of modifier.
constexpr uint16_t kVisualKind = 3;
constexpr uint32_t kVisVersion = 40;
// The stored object control bits "apply wish" and "render wish".
constexpr uint32_t kApplyWish = 0x4;
// Every gallery object carries both wishes, 0x4 | 0x10 = 0x14.
constexpr uint32_t kRenderWish = 0x10;
// Compared by text with the gallery's class names, once to place the sky geometry and once per
// cube. The spelling must stay the same here, in the gallery's table and in kWriters, or the sky
// cube is built like any other.
constexpr char kSkyClass[] = "Zev_material_SkyMat";

using Group = std::vector<uint8_t>;

// Writes four floats, so out must have room for the alpha too. Callers that pass three channels
// get an alpha of 1.
void SetColour(float* out, float r, float g, float b, float a = 1.0f) {
  out[0] = r, out[1] = g, out[2] = b, out[3] = a;
}

// Unlike the builders below, this one starts from a ready stored material and wraps it in a
// one-material group itself, instead of going through DemoClassGroup. Only the colour is replaced;
// the rest stays as DemoColourOnlyOpaque set it.
Group BasicOpaque() {
  testsupport::StoredMaterial m = vazizirtest::DemoColourOnlyOpaque();
  SetColour(m.block.colour, 1.0f, 0.2f, 0.2f);
  testsupport::StoredGroup group;
  group.materials = {m};
  return testsupport::WriteGroupResource(group);
}

// The pattern of most builders here: take the values struct's defaults, switch the optional parts
// off, empty the stacks, set a plain colour and pass the matching writer to DemoClassGroup. Fields
// not named keep their defaults, so a changed default also changes the gallery. Both colours are
// the same yellow.
Group SelfIllum() {
  testsupport::SelfIllumValues v;
  v.opacity = 1.0f;
  v.illumOn = v.secondOn = 0;
  v.alphaTest = 0;
  SetColour(v.colour0, 1.0f, 1.0f, 0.2f);
  SetColour(v.colour1, 1.0f, 1.0f, 0.2f);
  v.intensity = v.scale = 1.0f;
  v.stack.clear();
  return vazizirtest::DemoClassGroup("Zev_material_SelfIllum", v, testsupport::WriteSelfIllum);
}

Group VertexLit() {
  testsupport::VertexLitValues v;
  v.diffuseOn = v.detailOn = v.detailMaskOn = v.depthBiased = 0;
  // Taken by reference so that the stored entries are cleared, not copies of them; the loop also
  // follows the array's length.
  for (uint32_t& on : v.nearFadeOn) on = 0;
  SetColour(v.colour, 0.2f, 1.0f, 0.2f);
  v.intensity = 1.0f;
  // Plain alpha blending: the writer's default blends by the target's
  // alpha, which the sky behind the gallery leaves at 0.
  v.blendMode = 1;
  // The cube has no vertex colours to multiply the colour by.
  v.instanceColour = 0;
  v.stack.clear();
  v.detailStack.clear();
  return vazizirtest::DemoClassGroup("Zev_material_VertexLitTransparency", v, testsupport::WriteVertexLit);
}

// The multiplier of 1 keeps the blue as given, while the switches for the detail, shininess,
// environment and second-list parts are cleared.
Group PixelLit() {
  testsupport::PixelLitValues v;
  SetColour(v.colour, 0.2f, 0.6f, 1.0f);
  v.colourOn = 0;
  v.colourMultiplier = 1.0f;
  v.detailOn = v.shininessOn = v.envOn = v.depthBiasedOn = 0;
  v.bumpWord = 0;
  for (uint32_t& on : v.nearFadeOn) on = 0;
  v.colourStack.clear();
  v.specularLightingOn = v.secondListOn = v.fogOn = v.instanceColourOn = 0;
  // Plain alpha blending, as the vertex-lit cube. The class always lights
  // its colour, here by the world's ambient light alone (the cube has no
  // normals for the sun's diffuse light).
  v.blendIndex = 1;
  v.diffuseLightingOn = 0;
  return vazizirtest::DemoClassGroup("Zev_material_PixelLitTransparency", v, testsupport::WritePixelLit);
}

Group AnimLayers() {
  testsupport::AnimLayersValues v;
  v.depthBiased = v.envMapOn = 0;
  for (uint32_t& on : v.nearFadeOn) on = 0;
  // Only layer 0 is enabled, and it alone gets a colour; layers 1 to 3 are written as disabled,
  // whatever their defaults were.
  for (uint32_t i = 0; i < 4; ++i) v.layers[i].enabled = i == 0 ? 1 : 0;
  SetColour(v.layers[0].colour, 1.0f, 0.2f, 1.0f);
  return vazizirtest::DemoClassGroup("Zev_material_AnimLayers", v, testsupport::WriteAnimLayers);
}

Group CrackDirt() {
  testsupport::CrackDirtValues v;
  v.uv2Details = 0;
  v.diffuseOn = v.maskOn = v.specularOn = v.bumpOn = 0;
  SetColour(v.diffuseColour, 1.0f, 0.6f, 0.2f);
  v.diffuseMultiplier = 1.0f;
  return vazizirtest::DemoClassGroup("Zev_material_CrackDirt", v, testsupport::WriteCrackDirt);
}

Group Sky() {
  testsupport::SkyValues v;
  for (uint32_t& on : v.layerOn) on = 0;
  // A plain gradient from a pale horizon to a deep blue zenith, no sun, no
  // halo, no back colour, every channel below the bloom's threshold.
  v.sunHaloOn = v.backColourOn = 0;
  SetColour(v.zenith, 0.1f, 0.25f, 0.65f);
  SetColour(v.horizon, 0.45f, 0.6f, 0.68f);
  return vazizirtest::DemoClassGroup("Zev_material_SkyMat", v, testsupport::WriteSky);
}

Group Refraction() {
  testsupport::RefractionValues v;
  v.texture0On = v.texture1On = v.alphaMask = 0;
  v.animationFlags = 0;
  v.firstStack.clear();
  v.secondStack.clear();
  return vazizirtest::DemoClassGroup("Zev_material_Refraction", v, testsupport::WriteRefraction);
}

Group ShadowOnly() {
  testsupport::ShadowOnlyValues v;
  v.textureOn = 0;
  return vazizirtest::DemoClassGroup("Zev_material_CastShadowOnly", v, testsupport::WriteShadowOnly);
}

Group FlumbitsBasic() {
  testsupport::FlumbitsBasicValues v;
  v.on = 0;
  v.blendKind = 1;
  SetColour(v.values, 1.0f, 0.2f, 0.6f);
  return vazizirtest::DemoClassGroup("Zev_material_BasicFlumbits", v, testsupport::WriteFlumbitsBasic);
}

Group FlumbitsSplash() {
  testsupport::FlumbitsSplashValues v;
  v.on = 0;
  // Or-ed in, so the flag bits the struct sets by default are kept.
  v.flags |= 0x400000;
  SetColour(v.values, 0.2f, 1.0f, 0.6f);
  v.colourStack.clear();
  v.vertexA = v.vertexB = 0.0f;
  // Zeroes each noise value along with the two vertex values, so none of their defaults reach the
  // stored group.
  for (float& n : v.noise) n = 0.0f;
  return vazizirtest::DemoClassGroup("Zev_material_SplashFlumbits", v, testsupport::WriteFlumbitsSplash);
}

Group FlumbitsSmog() {
  testsupport::FlumbitsSmogValues v;
  v.textureOn = 0;
  SetColour(v.color, 0.6f, 0.6f, 0.6f);
  return vazizirtest::DemoClassGroup("Zev_material_SmogFlumbits", v, testsupport::WriteFlumbitsSmog);
}

Group Projector() {
  testsupport::ProjectorValues v;
  v.diffuseOn = v.bumpOn = 0;
  v.stack.clear();
  return vazizirtest::DemoClassGroup("Zev_material_Projector", v, testsupport::WriteProjector);
}

Group Billboard() {
  testsupport::BillboardValues v;
  v.textureOn = 0;
  v.animSpeed = 0.0f;
  v.stack.clear();
  v.secondStack.clear();
  return vazizirtest::DemoClassGroup("Zev_material_SphericalBillboard", v, testsupport::WriteBillboard);
}

Group GpuSprite() {
  testsupport::GpuSpriteValues v;
  v.textureOn = 0;
  SetColour(v.color, 1.0f, 1.0f, 0.6f);
  return vazizirtest::DemoClassGroup("Zev_material_GPUSprite", v, testsupport::WriteGpuSprite);
}

Group LdrBloom() {
  testsupport::LDRBloomValues v;
  SetColour(v.colour, 0.2f, 0.6f, 0.3f);
  v.textureOn = 0;
  return vazizirtest::DemoClassGroup("Zev_material_LDRBloom", v, testsupport::WriteLDRBloom);
}

Group PostProcessMask() {
  testsupport::PostProcessMaskValues v;
  v.redMode = 2;  // no colour remap where the cube stands
  return vazizirtest::DemoClassGroup("Zev_material_PostProcessMask", v, testsupport::WritePostProcessMask);
}

// Ties a class name to the function that writes its material group. The functions take no
// arguments and return the finished bytes, so one table can hold them all.
struct ClassWriter {
  const char* m_ClassName;
  Group (*m_Write)();
};
// Searched by name, so the order need not follow kDemoGalleryCubes. A class added to the gallery
// needs a row here, or AddDemoMaterialGallery fails. Each name must start with "Zev_material_",
// because that many characters are cut off to name the files.
constexpr ClassWriter kWriters[] = {
    {"Zev_material_BasicOpaque", BasicOpaque},
    {"Zev_material_SelfIllum", SelfIllum},
    {"Zev_material_VertexLitTransparency", VertexLit},
    {"Zev_material_PixelLitTransparency", PixelLit},
    {"Zev_material_AnimLayers", AnimLayers},
    {"Zev_material_CrackDirt", CrackDirt},
    {"Zev_material_SkyMat", Sky},
    {"Zev_material_Refraction", Refraction},
    {"Zev_material_CastShadowOnly", ShadowOnly},
    {"Zev_material_BasicFlumbits", FlumbitsBasic},
    {"Zev_material_SplashFlumbits", FlumbitsSplash},
    {"Zev_material_SmogFlumbits", FlumbitsSmog},
    {"Zev_material_Projector", Projector},
    {"Zev_material_SphericalBillboard", Billboard},
    {"Zev_material_GPUSprite", GpuSprite},
    {"Zev_material_LDRBloom", LdrBloom},
    {"Zev_material_PostProcessMask", PostProcessMask},
};

}  // namespace

// Appends the whole gallery to x: two shared box geometries first, then for each cube a material
// list, a material group, a visual modifier and an object. They are chained by key: the object
// names the visual modifier, which names a geometry and the list, which names the group. Geometry,
// lists and groups go into m_Gen, visual modifiers into m_World. Returns false at the first class
// without a writer; what was added before that stays in x.
bool AddDemoMaterialGallery(vazizirtest::DemoExtras& x) {
  const float half[3] = {kDemoGalleryHalf, kDemoGalleryHalf, kDemoGalleryHalf};
  x.m_Gen.push_back({kDemoGalleryCubeVisualKey, "gallery.geo",
                     geotest::WriteGeometryResource(testsupport::DemoColmapBox(half, 0, 0, "gallery"))});
  // The sky's object stands at the camera, so its box is shifted inside the geometry to appear at
  // the cube's own place. With a cube at x = 4 and the camera at x = 1, the centre is 3 and the
  // object stands at 1, which puts the box at 1 + 3 = 4. Without a sky cube in the table the
  // centre stays at zero.
  float skyCentre[3] = {};
  for (const DemoGalleryCube& cube : kDemoGalleryCubes)
    if (std::strcmp(cube.m_ClassName, kSkyClass) == 0)
      for (int k = 0; k < 3; ++k) skyCentre[k] = cube.m_At[k] - vazizirtest::kDemoCameraAt[k];
  x.m_Gen.push_back({kDemoGallerySkyVisualKey, "gallery_sky.geo",
                     geotest::WriteGeometryResource(testsupport::DemoColmapBox(half, 0, 0, "gallery_sky", skyCentre))});
  // The index i is added to every key base, so cube 2 uses base + 2 for its list, group, visual
  // modifier and object. The bases must lie at least kDemoGalleryCount apart, or keys of different
  // resources collide. Reordering the table moves the keys with it.
  for (uint32_t i = 0; i < kDemoGalleryCount; ++i) {
    const DemoGalleryCube& cube = kDemoGalleryCubes[i];
    const ClassWriter* writer = nullptr;
    // The loop runs to the end, so a repeated name would pick its last row; the names in kWriters
    // are all different.
    for (const ClassWriter& w : kWriters)
      if (std::strcmp(w.m_ClassName, cube.m_ClassName) == 0) writer = &w;
    // Stops before the name is cut below: a class that matched a row is known to carry the prefix,
    // so skipping its length stays inside the string. "Zev_material_SkyMat" becomes
    // "gallery_SkyMat".
    if (!writer) {
      std::fprintf(stderr, "demo data: no gallery writer for %s\n", cube.m_ClassName);
      return false;
    }
    // The class's name without its prefix names its files.
    const std::string name = std::string("gallery_") + (cube.m_ClassName + std::strlen("Zev_material_"));
    testsupport::StoredList list;
    // Has to agree with the number of group keys on the next line.
    list.count = 1;
    list.groupKeys = {kDemoGalleryGroupBase + i};
    x.m_Gen.push_back({kDemoGalleryListBase + i, name + ".mtl", testsupport::WriteListResource(list)});
    x.m_Gen.push_back({kDemoGalleryGroupBase + i, name + ".mtg", writer->m_Write()});
    // Chooses both the geometry and the object's position below. The two must change together,
    // since the shifted box only lands in place when its object stands at the camera.
    const bool sky = std::strcmp(cube.m_ClassName, kSkyClass) == 0;
    VisSpec vis;
    vis.m_VisualKey = sky ? kDemoGallerySkyVisualKey : kDemoGalleryCubeVisualKey;
    vis.m_ListKey = kDemoGalleryListBase + i;
    x.m_World.push_back({kDemoGalleryVisBase + i, name + ".vii", WriteVisFile(vis, kVisVersion)});
    vazizirtest::DemoExtras::Object object;
    object.m_Key = kDemoGalleryObjectBase + i;
    for (int k = 0; k < 3; ++k) object.m_Translation[k] = sky ? vazizirtest::kDemoCameraAt[k] : cube.m_At[k];
    // The key must be the one the visual modifier was stored under just above.
    object.m_Modifiers = {{kDemoGalleryVisBase + i, kVisualKind}};
    object.m_ControlBits = kApplyWish | kRenderWish;
    x.m_Objects.push_back(object);
  }
  return true;
}

}  // namespace modtest
