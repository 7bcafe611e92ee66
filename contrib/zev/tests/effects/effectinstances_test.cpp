// The effect visuals that modifiers own, driven through the renderer
// services as the modifiers drive them: kinds and stored blocks on the
// loading side, commands afterwards (run at once: no renderer exists).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/frame/renderer.h"
#include "core/frame/rendererservices.h"
#include "effects/effectvisuals.h"
#include "effects/lensflare.h"
#include "kernel/big/fileheader.h"
#include "kernel/bounds/boundingvolume.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "testsupport/fx/shapespritewriter.h"
#include "testsupport/zev/effectblockwriter.h"
#include "testsupport/zev/trailblockwriter.h"
#include "visuals/visualinstance.h"
#include "../lighting/ownsourcerenderer.h"
#include "../lighting/settingsfakes.h"
#include "core/base/servicehandles.h"

namespace {

using Services = renderer::ServicesInterface;

class EffectInstances : public ::testing::Test {
 protected:
  ~EffectInstances() override {
    for (renderer::InstanceHandle* instance : m_Carried) m_Services.DestroyEffectVisual(instance);
    for (renderer::InstanceHandle* instance : m_Made) m_Services.DestroyModifierInstance(instance);
  }
  // A trail or element visual, handed out as the instance it carries.
  renderer::InstanceHandle* Carried(uint32_t visualClass) {
    renderer::InstanceHandle* instance = m_Services.CreateEffectVisual(visualClass);
    EXPECT_NE(instance, nullptr);
    if (instance) m_Carried.push_back(instance);
    return instance;
  }
  // A trail of the kind read from its stored block (format version 14).
  renderer::InstanceHandle* Trail(uint32_t kind, const std::vector<uint8_t>& block) {
    renderer::InstanceHandle* instance = Carried(Services::kEffectVisualTrail);
    EXPECT_TRUE(m_Services.SetEffectKind(instance, kind));
    std::vector<uint8_t> bytes = block;
    MemoryStream stream(bytes.data(), uint32_t(bytes.size()));
    StreamReader reader(&stream, false);
    EXPECT_TRUE(m_Services.ReadEffectBlock(instance, reader, 14));
    EXPECT_EQ(stream.Tell(), bytes.size());
    return instance;
  }
  zev::Zev_TRG* VisualOf(renderer::InstanceHandle* instance) {
    return static_cast<zev::Zev_TRG*>(static_cast<VisualInstance*>(zev::OwnerOf(instance))->m_Visual);
  }
  void Post(renderer::InstanceHandle* instance, uint32_t op, uint32_t code) {
    EXPECT_TRUE(m_Services.PostEffectCommand(instance, op, code, {}));
  }

  zev::RendererServices m_Services;
  std::vector<renderer::InstanceHandle*> m_Carried;
  std::vector<renderer::InstanceHandle*> m_Made;
};

TEST_F(EffectInstances, BoneTrailModesFollowRunStopAndHide) {
  testsupport::XMenBlock block;
  block.bones = {{0.5f, {0, 0, 0}, {0, 0, 1}}, {0.5f, {0, 0, 0}, {0, 0, 1}}};
  renderer::InstanceHandle* trail = Trail(zev::kTrailXMen, testsupport::WriteXMenBlock(block, 14, false));
  EXPECT_EQ(m_Services.GetEffectKind(trail), uint32_t(zev::kTrailXMen));
  struct Step {
    uint32_t op, bone, mode0, mode1;
  };
  // Bone trails start in mode 1 (starting).
  const Step steps[] = {
      {10, 0, 2, 1},                // run
      {11, 0, 3, 1},                // stop a running trail
      {11, 0, 3, 1},                // stop again: only a running trail stops
      {11, 1, 3, 1},                // a starting trail does not stop either
      {12, 1, 3, 0}, {11, 1, 3, 0},  // hidden, and a stop leaves it hidden
      {10, 1, 3, 2}, {12, 1, 3, 0},  // hide from running
      {12, 0, 0, 0},                // hide from stopping
      {10, 2, 0, 0},                // past the bone trails: nothing
  };
  for (const Step& s : steps) {
    Post(trail, s.op, s.bone);
    EXPECT_EQ(m_Services.GetTrailBoneMode(trail, 0), s.mode0) << s.op << " " << s.bone;
    EXPECT_EQ(m_Services.GetTrailBoneMode(trail, 1), s.mode1) << s.op << " " << s.bone;
  }
  EXPECT_EQ(m_Services.GetTrailBoneMode(trail, 2), 0u);
}

TEST_F(EffectInstances, CommandsOfAnotherKindChangeNothing) {
  renderer::InstanceHandle* rect = Trail(zev::kTrailRect, testsupport::WriteRectBlock({}, 14, false));
  renderer::InstanceHandle* skid = Trail(zev::kTrailSkid, testsupport::WriteSkidBlock({}, 14, false));
  // A skid update and the bone commands on rectangles, a new rectangle on
  // a skid trail: ignored.
  for (uint32_t op : {1u, 2u, 6u, 10u, 12u}) Post(rect, op, 0);
  const int32_t request = VisualOf(skid)->SkidData()->request;
  for (uint32_t op : {3u, 4u, 5u, 10u}) Post(skid, op, 1);
  EXPECT_EQ(VisualOf(skid)->SkidData()->request, request);
  EXPECT_EQ(VisualOf(rect)->RectData()->liveCount, 0u);
  EXPECT_EQ(m_Services.GetTrailBoneMode(skid, 0), 0u);
  EXPECT_NE(request, 1);
  // Their own commands act.
  Post(rect, 3, 0);
  EXPECT_EQ(VisualOf(rect)->RectData()->liveCount, 1u);
  Post(skid, 6, 1);
  EXPECT_EQ(VisualOf(skid)->SkidData()->request, 1);
  // Parameters read back on the game side.
  const float width = 0.75f;
  EXPECT_TRUE(m_Services.PostEffectCommand(skid, zev::Zev_TRG::kCmdFloat, 20, std::as_bytes(std::span(&width, 1))));
  EXPECT_EQ(m_Services.GetEffectFloat(skid, 20), 0.75f);
  EXPECT_EQ(m_Services.GetEffectInt(rect, 11), 6);  // the stored pool size
}

TEST_F(EffectInstances, AnElementTakesItsBlockFrameAndOwnerMatrix) {
  renderer::InstanceHandle* effect = Carried(Services::kEffectVisualElement);
  ASSERT_NE(effect, nullptr);
  ASSERT_TRUE(m_Services.SetEffectKind(effect, zev::kEffectLine));
  std::vector<uint8_t> bytes = testsupport::WriteLineBlock({}, false);
  MemoryStream stream(bytes.data(), uint32_t(bytes.size()));
  StreamReader reader(&stream, false);
  ASSERT_TRUE(m_Services.ReadEffectBlock(effect, reader, 1));
  EXPECT_EQ(m_Services.GetEffectKind(effect), uint32_t(zev::kEffectLine));
  m_Services.SetEffectFrame(effect, 1, {-1, -2, -3}, {1, 2, 3}, {0, 0, 0.5f});
  mth::Matrix44 owner = mth::Matrix44::Identity();
  owner.SetRow3(0, {0, 1, 0});
  owner.SetRow3(3, {7, 8, 9});
  m_Services.PostEffectOwnerMatrix(effect, owner);
  auto* visual =
      static_cast<zev::Zev_EFFects*>(static_cast<VisualInstance*>(zev::OwnerOf(effect))->m_Visual);
  EXPECT_EQ(visual->element.effectFlags, 1u);
  EXPECT_EQ(visual->element.localBounds.t_Max.y, 2.0f);
  EXPECT_EQ(visual->element.localBounds.t_Center.z, 0.5f);
  EXPECT_EQ(visual->element.placement[0], mth::Vector3(0, 1, 0));
  EXPECT_EQ(visual->element.placement[3], mth::Vector3(7, 8, 9));
  EXPECT_EQ(visual->element.renderKind, zev::kEffectLine);
}

uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

TEST_F(EffectInstances, ALensFlareTakesItsStoredWordsInFieldOrder) {
  renderer::InstanceHandle* instance = m_Services.CreateEffectInstance(Services::kEffectVisualLensFlare);
  ASSERT_NE(instance, nullptr);
  m_Made.push_back(instance);
  Services::LensFlareElementWords elements[2];
  // Element 0 gives every word: word n holds n (flags and blend) or n / 4.
  for (uint32_t n = 2; n <= 16; ++n) elements[0].mau32_Words[n] = n <= 3 || n == 9 ? n : Bits(float(n) / 4.0f);
  elements[0].mu32_Present = 0x1FFFC;
  // Element 1 gives only word 4: the others keep their defaults.
  elements[1].mau32_Words[4] = Bits(2.0f);
  elements[1].mu32_Present = 1u << 4;
  Services::LensFlareRecord record;
  record.mu32_Present = 0x7E;
  record.mau32_Words[1] = 0x6;
  for (uint32_t n = 2; n <= 6; ++n) record.mau32_Words[n] = Bits(float(n) * 10.0f);
  record.mb_HasIntensity = true;
  record.mf_Intensity = 0.5f;
  record.mb_HasBox = true;
  record.m_Center = {0, 0, 1};
  record.m_HalfSize = {1, 2, 3};
  record.mp_Elements = elements;
  record.mu32_ElementCount = 2;
  ASSERT_TRUE(m_Services.SetLensFlare(instance, record));
  auto* flare =
      static_cast<zev::Zev_LensFlare*>(static_cast<VisualInstance*>(zev::OwnerOf(instance))->m_Visual);
  EXPECT_EQ(flare->flags, 0x6u);
  const float flareFields[] = {flare->nearStart, flare->nearEnd, flare->farStart, flare->farEnd, flare->smoothing};
  for (uint32_t n = 2; n <= 6; ++n) EXPECT_EQ(flareFields[n - 2], float(n) * 10.0f) << n;
  EXPECT_EQ(flare->baseIntensity, 0.5f);
  EXPECT_EQ(flare->intensity, 0.5f);
  ASSERT_EQ(flare->elementCount, 2u);
  const zev::LensFlareElement& e = flare->elements[0];
  EXPECT_EQ(e.flags, 2u);
  EXPECT_EQ(e.blendState, 3u);
  EXPECT_EQ(e.color.mu32_Value, 9u);
  const float fields[] = {e.sizeCentre,   e.sizeEdge,   e.axisPosition, e.edgeFade, e.colorScale, 0.0f,
                          e.alphaCentre,  e.alphaEdge,  e.aspectCentre, e.aspectEdge, e.offsetX,  e.offsetY,
                          e.rotation};
  for (uint32_t n = 4; n <= 16; ++n) {
    if (n != 9) {
      EXPECT_EQ(fields[n - 4], float(n) / 4.0f) << n;
    }
  }
  const zev::LensFlareElement defaults;
  EXPECT_EQ(flare->elements[1].sizeCentre, 2.0f);
  EXPECT_EQ(flare->elements[1].sizeEdge, defaults.sizeEdge);
  EXPECT_EQ(flare->elements[1].blendState, defaults.blendState);
  EXPECT_EQ(flare->elements[1].color.mu32_Value, defaults.color.mu32_Value);
  // The flare's box becomes the instance's own.
  auto* shown = static_cast<VisualInstance*>(zev::OwnerOf(instance));
  ASSERT_NE(shown->mp_Volume, nullptr);
  BoxBounds box;
  shown->mp_Volume->GetBounds(box);
  EXPECT_EQ(box.t_Min, mth::Vector3(-1, -2, -2));
  EXPECT_EQ(box.t_Max, mth::Vector3(1, 2, 4));
}

// Resolving a lens flare's references hands its element textures to the
// texture registry: without that they are never uploaded and the flare
// draws the device's stand-in texel.
TEST_F(EffectInstances, AResolvedLensFlareRegistersItsElementTextures) {
  // The flare's textures come from its renderer's source, not another renderer's.
  settingstest::OwnSourceRenderer own(settingstest::OwnSourceRenderer::kOtherBound);
  settingstest::FakeTextureSource& others = own.others;
  settingstest::FakeTextureSource& textures = own.textures;
  zev::RendererServices& services = own.services;
  renderer::InstanceHandle* instance = services.CreateEffectInstance(Services::kEffectVisualLensFlare);
  ASSERT_NE(instance, nullptr);
  Services::LensFlareElementWords elements[2];
  elements[0].mu32_Texture = 0x71000001u;
  elements[0].mu32_Dirt = 0x71000002u;
  elements[1].mu32_Texture = 0x71000003u;
  elements[1].mu32_Dirt = big::InvalidKey;
  Services::LensFlareRecord record;
  record.mp_Elements = elements;
  record.mu32_ElementCount = 2;
  ASSERT_TRUE(services.SetLensFlare(instance, record));
  ASSERT_EQ(textures.m_Requested.size(), 3u);
  EXPECT_TRUE(textures.m_Registered.empty()) << "nothing is registered before the references are resolved";
  services.ResolveModifierInstance(instance, false);
  auto* flare =
      static_cast<zev::Zev_LensFlare*>(static_cast<VisualInstance*>(zev::OwnerOf(instance))->m_Visual);
  const std::vector<Texture*> expected = {flare->elements[0].texture, flare->elements[0].dirt,
                                          flare->elements[1].texture};
  EXPECT_EQ(textures.m_Registered, expected);
  // Other effect instances register nothing.
  services.ResolveModifierInstance(Carried(Services::kEffectVisualElement), false);
  EXPECT_EQ(textures.m_Registered.size(), 3u);
  EXPECT_TRUE(others.m_Requested.empty());
  services.DestroyModifierInstance(instance);
  for (Texture* t : expected) EXPECT_EQ(textures.Count(t), 0) << "the flare gave its textures back";
}

TEST_F(EffectInstances, DamagedBlocksAndForeignInstancesAreRefused) {
  const std::vector<uint8_t> whole = testsupport::WriteSkidBlock({}, 14, false);
  for (size_t n = 0; n < whole.size(); ++n) {
    renderer::InstanceHandle* trail = Carried(Services::kEffectVisualTrail);
    ASSERT_TRUE(m_Services.SetEffectKind(trail, zev::kTrailSkid));
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(n));
    MemoryStream stream(cut.data(), uint32_t(cut.size()));
    StreamReader reader(&stream, false);
    EXPECT_FALSE(m_Services.ReadEffectBlock(trail, reader, 14)) << n;
  }
  renderer::InstanceHandle* trail = Carried(Services::kEffectVisualTrail);
  EXPECT_FALSE(m_Services.SetEffectKind(trail, 5));
  EXPECT_EQ(m_Services.CreateEffectInstance(7), nullptr);
  EXPECT_EQ(m_Services.CreateEffectVisual(7), nullptr);
  // A plain visual modifier's instance shows no effect visual.
  renderer::InstanceHandle* plain = m_Services.CreateModifierInstance();
  m_Made.push_back(plain);
  EXPECT_FALSE(m_Services.SetEffectKind(plain, 1));
  EXPECT_FALSE(m_Services.PostEffectCommand(plain, 3, 0, {}));
  EXPECT_EQ(m_Services.GetTrailBoneMode(plain, 0), 0u);
  // Not an instance a visual carries: left to its own destruction (the
  // fixture's; deleting it here would free it twice).
  m_Services.DestroyEffectVisual(plain);
}

// A trail or element visual is handed out as the instance it carries and
// takes that instance with it; the classes shown by a modifier's instance
// are not made that way, nor the other way round.
TEST_F(EffectInstances, TrailsAndElementsAreHandedOutAsTheInstanceTheyCarry) {
  renderer::InstanceHandle* trail = Carried(Services::kEffectVisualTrail);
  renderer::InstanceHandle* effect = Carried(Services::kEffectVisualElement);
  ASSERT_NE(trail, nullptr);
  ASSERT_NE(effect, nullptr);
  auto* trailVisual = VisualOf(trail);
  ASSERT_EQ(trailVisual->GetClass(), &zev::TrailVisualClass::s_Class);
  EXPECT_EQ(zev::OwnerOf(trail), static_cast<ViewOwner*>(&trailVisual->trailInstance));
  auto* effectVisual =
      static_cast<zev::Zev_EFFects*>(static_cast<VisualInstance*>(zev::OwnerOf(effect))->m_Visual);
  ASSERT_EQ(effectVisual->GetClass(), &zev::EffectVisualClass::s_Class);
  EXPECT_EQ(zev::OwnerOf(effect), static_cast<ViewOwner*>(&effectVisual->effectInstance));
  for (uint32_t visualClass : {Services::kEffectVisualLensFlare, Services::kEffectVisualShapeSprites})
    EXPECT_EQ(m_Services.CreateEffectVisual(visualClass), nullptr) << visualClass;
  for (uint32_t visualClass : {Services::kEffectVisualTrail, Services::kEffectVisualElement})
    EXPECT_EQ(m_Services.CreateEffectInstance(visualClass), nullptr) << visualClass;
}

// The cull skips an owner without a volume: a lens flare, a trail and an
// element keep a unit box around their owner after the world side has
// resolved the instance and asked it to bind its visual's bounds (their
// visuals have none), so they are drawn at all.
TEST_F(EffectInstances, FlaresTrailsAndElementsKeepAUnitBoxTheCullTests) {
  renderer::InstanceHandle* flare = m_Services.CreateEffectInstance(Services::kEffectVisualLensFlare);
  ASSERT_NE(flare, nullptr);
  m_Made.push_back(flare);
  for (renderer::InstanceHandle* instance : {flare, Carried(Services::kEffectVisualTrail), Carried(Services::kEffectVisualElement)}) {
    ASSERT_NE(instance, nullptr);
    auto* shown = static_cast<VisualInstance*>(zev::OwnerOf(instance));
    m_Services.ResolveModifierInstance(instance, false);
    shown->BindVisualBounds();
    ASSERT_NE(shown->mp_Volume, nullptr) << "no volume: never reported by the cull";
    mth::Matrix44 at = mth::Matrix44::Identity();
    at.SetRow3(3, mth::Vector3(0.0f, 2.0f, 3.0f));
    BoxBounds box;
    shown->mp_Volume->GetTransformedBounds(at, box);
    const mth::Vector3 lo(-1.0f, 1.0f, 2.0f), hi(1.0f, 3.0f, 4.0f);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(box.t_Min[k], lo[k], 1e-5f) << k;
      EXPECT_NEAR(box.t_Max[k], hi[k], 1e-5f) << k;
    }
  }
}

// A trail's box follows its owner: each update gives the instance (which
// stays at the identity, its vertices being in world space) the unit box
// moved to the placement its owner last posted.
TEST_F(EffectInstances, ATrailsBoxFollowsTheOwnersPostedPlacement) {
  renderer::InstanceHandle* instance = Trail(zev::kTrailRect, testsupport::WriteRectBlock({}, 14, false));
  zev::Zev_TRG* trail = VisualOf(instance);
  auto* shown = static_cast<VisualInstance*>(zev::OwnerOf(instance));
  for (const mth::Vector3& at : {mth::Vector3(0.0f, 0.0f, 0.0f), mth::Vector3(4.0f, -2.0f, 1.5f),
                                 mth::Vector3(-30.0f, 12.0f, 0.25f)}) {
    mth::Matrix44 placement = mth::Matrix44::Identity();
    placement.SetRow3(3, at);
    m_Services.PostEffectOwnerMatrix(instance, placement);
    trail->Update(shown, 0.02f, 0);
    ASSERT_NE(shown->mp_Volume, nullptr);
    BoxBounds box;
    shown->mp_Volume->GetTransformedBounds(shown->m_Matrix, box);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(box.t_Min[k], at[k] - 1.0f, 1e-5f) << k;
      EXPECT_NEAR(box.t_Max[k], at[k] + 1.0f, 1e-5f) << k;
    }
    EXPECT_EQ(shown->m_Matrix.GetTranslation(), mth::Vector3(0.0f, 0.0f, 0.0f)) << "the instance is not moved";
  }
  // While the renderer that ticks it draws a cube face, the trail stands
  // still: the box stays where the last update put it.
  mth::Matrix44 later = mth::Matrix44::Identity();
  later.SetRow3(3, mth::Vector3(8.0f, 8.0f, 8.0f));
  m_Services.PostEffectOwnerMatrix(instance, later);
  trail->Update(shown, 0.02f, zev::Renderer::kStateCubeFace);
  BoxBounds held;
  shown->mp_Volume->GetTransformedBounds(shown->m_Matrix, held);
  EXPECT_NEAR(held.t_Min[0], -31.0f, 1e-5f) << "not updated during a cube face";
  trail->Update(shown, 0.02f, 0);
  shown->mp_Volume->GetTransformedBounds(shown->m_Matrix, held);
  EXPECT_NEAR(held.t_Min[0], 7.0f, 1e-5f) << "updated after it";
}

}  // namespace

namespace {

TEST_F(EffectInstances, AShapeSpriteInstanceReadsItsGeneratorAndAnswersByLayer) {
  renderer::InstanceHandle* instance = m_Services.CreateEffectInstance(Services::kEffectVisualShapeSprites);
  ASSERT_NE(instance, nullptr);
  m_Made.push_back(instance);
  fxtest::StoredSpriteLayer first, second;
  second.density = 5.0f;
  second.extra = 0x77;
  const std::vector<uint8_t> file = fxtest::WriteShapeSprites(7, {first, second}, {fxtest::FlatSquare(2.0f)});
  std::vector<uint8_t> stored(file.begin() + big::FileHeader::kSize, file.end());
  for (size_t cut : {stored.size() / 2, size_t{6}}) {
    std::vector<uint8_t> part(stored.begin(), stored.begin() + long(cut));
    MemoryStream stream(part.data(), uint32_t(part.size()));
    StreamReader reader(&stream, false);
    EXPECT_FALSE(m_Services.ReadEffectBlock(instance, reader, 1)) << cut;
  }
  MemoryStream stream(stored.data(), uint32_t(stored.size()));
  StreamReader reader(&stream, false);
  ASSERT_TRUE(m_Services.ReadEffectBlock(instance, reader, 1));
  EXPECT_EQ(stream.Tell(), stored.size());

  const uint32_t layer1 = 1u << 24;
  EXPECT_EQ(m_Services.GetEffectInt(instance, 23), 2);
  EXPECT_EQ(m_Services.GetEffectInt(instance, layer1 | 27), 0x77);
  EXPECT_EQ(m_Services.GetEffectFloat(instance, layer1 | 4), 5.0f);
  EXPECT_EQ(m_Services.GetEffectInt(instance, (5u << 24) | 27), 0);  // no such layer
  // No renderer: commands are applied at once.
  const float scale = 0.5f;
  EXPECT_TRUE(m_Services.PostEffectCommand(instance, 0, layer1 | 5, std::as_bytes(std::span(&scale, 1))));
  EXPECT_EQ(m_Services.GetEffectFloat(instance, layer1 | 3), 2.5f);
  for (uint32_t on : {0u, 1u}) {
    EXPECT_TRUE(m_Services.PostEffectCommand(instance, 0, 26, std::as_bytes(std::span(&on, 1))));
    EXPECT_EQ(m_Services.GetEffectInt(instance, 26), int32_t(on));
  }
}

}  // namespace
