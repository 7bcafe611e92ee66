// The simple sprite material: its immediate path on a renderer (colour,
// second-texture switch, blend entry, orientation rows uploaded from
// register 47), its program, its parameters and copies, and its stored
// block in both byte orders with damaged input.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "../core/coresupport.h"
#include "core/base/internalresources.h"
#include "core/base/texture.h"
#include "device/uvtransform.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "lighting/renderstatetables.h"
#include "lighting/texturesource.h"
#include "materialprobe.h"
#include "materials/materialtemplatemanager.h"
#include "materials/simplesprite.h"
#include "testsupport/resource/resourcefilewriter.h"
#include "testsupport/zev/materialwriter.h"

namespace {

// Sprites are handed back through Destroy(false), not delete. The operator takes a Material
// pointer, so the same deleter also serves the plain Material that Clone returns.
struct SpriteDestroyer {
  void operator()(Material* m) const { m->Destroy(false); }
};
using SpritePtr = std::unique_ptr<SimpleSprite, SpriteDestroyer>;

// The cast down from Material is unchecked and relies on g_SimpleSpriteTemplate creating a
// SimpleSprite. The source defaults to null for tests that store no texture key of their own.
SpritePtr NewSprite(zev::TextureSourceInterface* textures = nullptr) {
  return SpritePtr(static_cast<SimpleSprite*>(zevmattest::WithTextures(g_SimpleSpriteTemplate.Create(), textures)));
}

// A fatal failure inside SetUp makes gtest skip the test body, so the tests below can use
// m_Renderer without checking the attachment again.
class SimpleSpriteOnRenderer : public zevcoretest::RendererOnDevice {
 protected:
  void SetUp() override {
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
  }
  // Reads the device's shadow of the vertex registers, so a test sees what an apply uploaded
  // without drawing. The pointer leads into that shadow and follows later uploads; it is not a
  // copy.
  const float* VertexRegister(uint32_t r) const { return zev::g_pGfxDevice->GetVertexFloatShadow()[r]; }
};

TEST_F(SimpleSpriteOnRenderer, OrientationsTurnTheTextureCoordinates) {
  SpritePtr sprite = NewSprite();
  ASSERT_NE(sprite, nullptr);
  // The switch stays on for the whole loop, so only the orientation number changes between two
  // applies.
  sprite->mu32_OrientationOn = 1;
  const float u = 0.25f, v = 0.75f;
  const struct {
    uint32_t orientation;
    float u, v;
  } turns[] = {{0, u, v}, {1, 1 - v, u}, {2, v, 1 - u}, {3, 1 - u, 1 - v}, {4, u, 1 - v}, {5, 1 - u, v}};
  for (const auto& t : turns) {
    sprite->mu32_Orientation = t.orientation;
    sprite->ApplyImmediate(m_Renderer->GetContext());
    const float* row0 = VertexRegister(zev::kUVFirstRowRegister);
    const float* row1 = VertexRegister(zev::kUVFirstRowRegister + 1);
    // A row is applied as row[0] * u + row[1] * v + row[3], with the offset in the fourth value.
    // For orientation 3 the point (0.25, 0.75) must become (0.75, 0.25), which a first row of -1,
    // 0 and offset 1 gives as -0.25 + 0 + 1.
    EXPECT_FLOAT_EQ(row0[0] * u + row0[1] * v + row0[3], t.u) << t.orientation;
    EXPECT_FLOAT_EQ(row1[0] * u + row1[1] * v + row1[3], t.v) << t.orientation;
    EXPECT_EQ(sprite->m_Stack.stateFlags & UVModifierStack::kFlagRecompute, 0u) << "rows marked valid";
  }
  // Another value keeps the rows of the last one.
  sprite->mu32_Orientation = 9;
  sprite->ApplyImmediate(m_Renderer->GetContext());
  const float* row0 = VertexRegister(zev::kUVFirstRowRegister);
  // The loop ended on orientation 5, so 1 - u = 0.75 is still expected here. Had the unknown value
  // reset the rows to the identity, the result would be 0.25.
  EXPECT_FLOAT_EQ(row0[0] * u + row0[1] * v + row0[3], 1 - u);
}

TEST_F(SimpleSpriteOnRenderer, TheImmediatePathSetsColourSwitchBlendAndTextures) {
  // Everything is bound through the renderer handed over, none other.
  const zevcoretest::WithoutProcessRenderer cleared;
  SpritePtr sprite = NewSprite();
  const float colour[4] = {0.5f, 0.25f, 1.0f, 0.8f};
  std::memcpy(sprite->mf_Colour, colour, sizeof colour);
  sprite->mf_Intensity = 2.0f;
  sprite->mu32_Texture1On = 1;
  sprite->mu32_BlendIndex = 3;
  sprite->ApplyImmediate(m_Renderer->GetContext());
  zev::GraphicsDevice* device = m_Renderer->GetDevice();
  // The intensity scales all four values, alpha included, and nothing is clamped: 0.5, 0.25, 1 and
  // 0.8 arrive as 1, 0.5, 2 and 1.6.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(VertexRegister(SimpleSprite::kColourRegister)[i], colour[i] * 2);
  EXPECT_EQ(device->GetPixelBoolShadow()[0], 1u);
  // Blend states are compared by address, so index 3 must be resolved through this renderer's own
  // state tables.
  EXPECT_EQ(device->GetBoundBlendState(), m_Renderer->GetStateTables()->GetBlendStateByIndex(3));
  const Texture* white = m_Renderer->GetInternalResources().mp_Textures[zev::InternalResources::kWhite];
  ASSERT_NE(white, nullptr);
  EXPECT_EQ(device->GetPixelTextures()[0], white->m_gfxTexture) << "no texture 0: white";
  // An apply stamps the sprite with the current shader generation. InvalidatePrograms takes the
  // stamp back to 0 and raises the recompute flag, so both the shader side and the coordinate rows
  // are due again.
  EXPECT_EQ(sprite->mu32_ImmediateStamp, zev::GetShaderGeneration());
  sprite->InvalidatePrograms();
  EXPECT_EQ(sprite->mu32_ImmediateStamp, 0u);
  EXPECT_TRUE(sprite->m_Stack.stateFlags & UVModifierStack::kFlagRecompute);
  // The second apply must write the switch register back to 0; setting it only when the second
  // texture is on would leave the 1 from the first apply.
  sprite->mu32_Texture1On = 0;
  sprite->ApplyImmediate(m_Renderer->GetContext());
  EXPECT_EQ(device->GetPixelBoolShadow()[0], 0u);
  // Without orientation and modifiers the uploaded rows are the identity.
  EXPECT_FLOAT_EQ(VertexRegister(zev::kUVFirstRowRegister)[0], 1.0f);
  EXPECT_FLOAT_EQ(VertexRegister(zev::kUVFirstRowRegister + 1)[1], 1.0f);
}

TEST_F(SimpleSpriteOnRenderer, TheProgramBindsWhiteAndTheColourTimesIntensity) {
  SpritePtr sprite = NewSprite();
  sprite->mf_Intensity = 0.5f;
  // The program path starts from an invalidated sprite, so EnsurePrograms builds from the
  // intensity set just above.
  sprite->InvalidatePrograms();
  sprite->EnsurePrograms(m_Renderer->GetFrameClock());
  zev::DrawMaterial* program = sprite->programs[0];
  ASSERT_NE(program, nullptr);
  const Texture* white = m_Renderer->GetInternalResources().mp_Textures[zev::InternalResources::kWhite];
  // With the second texture switched off by default, the program carries a single binding, and the
  // switch in Bools()[0] is 0 to match.
  ASSERT_EQ(program->mu8_TextureCount, 1);
  EXPECT_EQ(program->Textures()[0].mp_Texture, white->m_gfxTexture);
  EXPECT_EQ(program->Textures()[0].mp_Sampler, sprite->mp_Sampler) << "the material's own sampler";
  // The default alpha of 1 times the intensity of 0.5. Entry 0 of the vertex constants belongs to
  // kColourRegister, the program's first vertex register.
  EXPECT_FLOAT_EQ(program->VertexConstants()[0][3], 0.5f);
  EXPECT_EQ(program->mu8_FirstVertexRegister, SimpleSprite::kColourRegister);
  EXPECT_EQ(program->Bools()[0], 0u);
  // A new sprite has blend index 1, the same default the cut-block test below relies on.
  EXPECT_EQ(program->mp_BlendState, m_Renderer->GetStateTables()->GetBlendStateByIndex(1));
}

// The sampler comes from the device the sprite is drawn with, not from the
// process-wide one: made and set up while no global device is there, the
// sprite still binds the renderer's device's sampler for its settings, on
// the program and on the immediate path.
TEST_F(SimpleSpriteOnRenderer, TheSamplerIsTheDrawingDevicesForTheCurrentSettings) {
  zev::GraphicsDevice* device = m_Renderer->GetContext().GetDevice();
  ASSERT_NE(device, nullptr);
  // Held in an optional so that the period without a process device can end in the middle of the
  // test, once the program has been built.
  std::optional<zevtest::WithoutProcessDevice> cleared(std::in_place);
  SpritePtr sprite = NewSprite();
  // U and V get different modes, so exchanging them would ask for another sampler than the one
  // expected below.
  sprite->SetAddressModes(3, 2);
  sprite->InvalidatePrograms();
  sprite->EnsurePrograms(m_Renderer->GetFrameClock());
  cleared.reset();
  zev::SamplerStateDesc desc;
  desc.mu8_AddressU = 3;
  desc.mu8_AddressV = 2;
  desc.mu8_Filter = 3;  // filtering on, no texture shown
  // The comparisons by address rely on the device returning the same state for an equal
  // description. The test gives back what it obtained here with ReleaseState at the end.
  zev::SamplerState* expected = device->SamplerStateFor(desc);
  ASSERT_NE(expected, nullptr);
  zev::DrawMaterial* program = sprite->programs[0];
  ASSERT_NE(program, nullptr);
  ASSERT_EQ(program->mu8_TextureCount, 1);
  EXPECT_EQ(program->Textures()[0].mp_Sampler, expected);
  // New settings take effect at the next apply, on the device applied to.
  sprite->SetAddressModes(1, 1);
  sprite->ApplyImmediate(m_Renderer->GetContext());
  desc.mu8_AddressU = desc.mu8_AddressV = 1;
  zev::SamplerState* wrapped = device->SamplerStateFor(desc);
  // Makes sure the changed address modes really lead to another state; otherwise the next check
  // would also pass with the old sampler still in place.
  EXPECT_NE(wrapped, expected);
  EXPECT_EQ(sprite->mp_Sampler, wrapped);
  zev::ReleaseState(expected);
  zev::ReleaseState(wrapped);
}

TEST(SimpleSprite, ClassParametersAndCopies) {
  SpritePtr sprite = NewSprite();
  EXPECT_STREQ(sprite->GetTemplate().GetClassName(), "Zev_material_SimpleSprite");
  EXPECT_EQ(sprite->ComputeRenderFlags(), 0x8u);
  EXPECT_EQ(sprite->GetExcludedRenderFlags(), 0x43u);
  EXPECT_EQ(sprite->GetObjectSize(), 512u);
  // Both identifiers reach the same field, the alpha of the colour. The value depends on the
  // identifier, 2.125 for the first, so the second pass cannot succeed on what the first one left.
  for (uint32_t id : {2u, 0x10006u}) {
    EXPECT_EQ(sprite->SetFloatParam(id, 0.125f + id), 1u);
    EXPECT_EQ(sprite->GetFloatParam(id), 0.125f + id);
    EXPECT_EQ(sprite->mf_Colour[3], 0.125f + id);
  }
  // An identifier without a float parameter is answered with -1.
  EXPECT_EQ(sprite->GetFloatParam(3), -1.0f);
  sprite->mu32_Orientation = 4;
  // A new sprite has blend index 1, so a 7 in the copy can only come from the source.
  sprite->mu32_BlendIndex = 7;
  std::unique_ptr<Material, SpriteDestroyer> copy(sprite->Clone(false));
  ASSERT_NE(copy, nullptr);
  auto& other = static_cast<SimpleSprite&>(*copy);
  EXPECT_EQ(other.mu32_Orientation, 4u);
  EXPECT_EQ(other.mu32_BlendIndex, 7u);
  EXPECT_EQ(other.mf_Colour[3], sprite->mf_Colour[3]);
  EXPECT_EQ(other.mp_Sampler, sprite->mp_Sampler) << "the copy shares the sampler state";
}

// Builds the stored form the loader expects. Below version 6 it is the version number alone;
// version 7 appends the second texture's key and switch after the blend index.
std::vector<uint8_t> SpriteBlock(uint32_t version, bool bigEndian, uint32_t key0 = 0xFFFFFFFFu,
                                 uint32_t key1 = 0xFFFFFFFFu) {
  testsupport::ResourceFileWriter w(0, 0, bigEndian);
  w.U32(version);
  if (version >= 6) {
    // The first texture's key is followed by its switch, stored as 0 so that a loaded sprite
    // differs from one whose switch is on.
    w.U32(key0).U32(0);
    for (float c : {0.4f, 0.3f, 0.2f, 0.1f}) w.F32(c);  // c3 first
    w.F32(1.5f);
    testsupport::WriteModifierStack(w, 7, 0, 0, 0, {{"Zev_UVModifier_Translation", 0.25f, 0.5f, 1}});
    w.U32(5);
    if (version >= 7) w.U32(key1).U32(1);
  }
  return w.Payload();
}

// The bytes are taken by value because the stream works on their raw memory and they must live
// through the load. The position is reported for failed loads too.
bool LoadSprite(SimpleSprite& s, std::vector<uint8_t> bytes, bool bigEndian, uint32_t* consumed = nullptr) {
  MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
  StreamReader reader(&stream, bigEndian);
  const bool ok = s.Load(reader);
  if (consumed) *consumed = stream.Tell();
  return ok;
}

TEST(SimpleSpriteLoad, EveryVersionInBothByteOrdersAndDamagedBlocks) {
  for (bool bigEndian : {false, true}) {
    for (uint32_t version : {5u, 6u, 7u}) {
      SCOPED_TRACE(testing::Message() << "version " << version << (bigEndian ? " big" : " little"));
      SpritePtr sprite = NewSprite();
      const std::vector<uint8_t> bytes = SpriteBlock(version, bigEndian);
      uint32_t consumed = 0;
      ASSERT_TRUE(LoadSprite(*sprite, bytes, bigEndian, &consumed));
      // The loader must stop exactly at the end of the block: bytes left over or read too far
      // would put a following reader out of step.
      EXPECT_EQ(consumed, bytes.size());
      if (version < 6) {
        EXPECT_EQ(sprite->mf_Colour[0], 1.0f) << "defaults kept";
        continue;
      }
      // The block holds the fourth component first, so the stored 0.4, 0.3, 0.2, 0.1 must come out
      // reversed.
      const float expected[4] = {0.1f, 0.2f, 0.3f, 0.4f};
      for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(sprite->mf_Colour[i], expected[i]);
      EXPECT_EQ(sprite->mu32_Texture0On, 0u);
      EXPECT_EQ(sprite->mf_Intensity, 1.5f);
      EXPECT_EQ(sprite->mu32_BlendIndex, 5u);
      EXPECT_EQ(sprite->m_Stack.count, 1);
      EXPECT_EQ(sprite->mu32_Texture1On, version >= 7 ? 1u : 0u);
    }
  }
  // A cut block fails and keeps every parameter.
  const std::vector<uint8_t> full = SpriteBlock(7, false);
  // Cuts begin right after the four version bytes, so each shortened block still announces version
  // 7 and fails further on.
  for (size_t cut = 4; cut < full.size(); ++cut) {
    SpritePtr sprite = NewSprite();
    EXPECT_FALSE(LoadSprite(*sprite, std::vector<uint8_t>(full.begin(), full.begin() + cut), false)) << cut;
    EXPECT_EQ(sprite->mf_Colour[0], 1.0f) << cut;
    // The blend index is stored behind the colour and the modifier stack. A cut near the end has
    // already passed those, so the defaults checked here show that values are not applied piece by
    // piece.
    EXPECT_EQ(sprite->mu32_BlendIndex, 1u) << cut;
    EXPECT_EQ(sprite->m_Stack.count, 0) << cut;
  }
}

TEST(SimpleSpriteLoad, TexturesAreRequestedOnlyFromACompleteBlock) {
  zevmattest::CountingTextureSource source;
  const std::vector<uint8_t> full = SpriteBlock(7, false, 0xA0, 0xA1);
  SpritePtr cut = NewSprite(&source);
  // Two bytes less cuts into the last word, the second texture's switch. Both keys are readable by
  // then, yet neither may have been requested.
  EXPECT_FALSE(LoadSprite(*cut, std::vector<uint8_t>(full.begin(), full.end() - 2), false));
  EXPECT_TRUE(source.keys.empty());
  SpritePtr whole = NewSprite(&source);
  EXPECT_TRUE(LoadSprite(*whole, full, false));
  // The first key is requested although its switch is stored as 0: the switch does not hold back
  // the request. The order is that of the block.
  EXPECT_EQ(source.keys, (std::vector<big::Key>{0xA0, 0xA1}));
}

}  // namespace
