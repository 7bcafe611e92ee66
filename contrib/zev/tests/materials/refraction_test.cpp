// The refraction material: render flags before and after a build, the
// same-texture alpha mask, strength and animation constants, stack
// parameters routed to one or both stacks, the once-per-frame animation
// update, and its stored block in every version and both byte orders with
// damaged input.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../core/coresupport.h"
#include "core/base/internalresources.h"
#include "core/base/texture.h"
#include "device/shadermanager.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "kernel/time/timer.h"
#include "materialprobe.h"
#include "materials/refraction.h"
#include "materials/uvmodifier.h"
#include "testsupport/resource/resourcefilewriter.h"
#include "testsupport/zev/materialwriter.h"

namespace {

// Tests how the refraction material turns its textures, stacks, strength and animation settings
// into one program, and how it loads from a stored block. A typical test makes a material with
// NewRefraction, sets fields directly, runs EnsurePrograms and inspects programs[0] through Stage
// and the constant arrays. A field changed after a build needs InvalidatePrograms before the next
// one to show up, while the animation time moves on by frame number without a rebuild. Game time
// and the template's define masks are global state, so GameTimeScope and the fixture's TearDown
// put them back.
struct RefractionDestroyer {
  void operator()(Material* m) const { m->Destroy(false); }
};
using RefractionPtr = std::unique_ptr<Refraction, RefractionDestroyer>;

RefractionPtr NewRefraction(zev::TextureSourceInterface* textures = nullptr) {
  return RefractionPtr(static_cast<Refraction*>(zevmattest::WithTextures(g_RefractionTemplate.Create(), textures)));
}

using RefractionFakeTexture = zevmattest::FakeTexture;

// Sets the game time for one test and restores it.
struct GameTimeScope {
  // This initializer runs before the constructor body, so it still reads the old time. The
  // destructor puts that back even when a fatal assertion leaves the test early.
  float saved = g_FrameTimer.m_GameTime;
  explicit GameTimeScope(float t) { g_FrameTimer.m_GameTime = t; }
  ~GameTimeScope() { g_FrameTimer.m_GameTime = saved; }
};

class RefractionOnRenderer : public zevcoretest::RendererOnDevice {
 protected:
  void SetUp() override {
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
  }
  zev::GfxTexture* White() const {
    return m_Renderer->GetInternalResources().mp_Textures[zev::InternalResources::kWhite]->m_gfxTexture;
  }
  // Stage to bound texture.
  static zev::GfxTexture* Stage(zev::DrawMaterial* program, uint32_t stage) {
    for (uint32_t i = 0; i < program->mu8_TextureCount; ++i)
      if (program->Textures()[i].mu32_Stage == stage) return program->Textures()[i].mp_Texture;
    // Null means that the stage has no binding at all, which differs from having the white texture
    // bound.
    return nullptr;
  }
  // The template's define masks as a shader tree would give them.
  void GiveDefines() {
    saved = g_RefractionTemplate.defines[0];
    // Bits from 40 up, one for each define. With a mask of 0 a check for a set define could not
    // succeed.
    for (uint32_t i = 0; i < RefractionTemplate::kDefineCount; ++i) g_RefractionTemplate.defines[i] = 1ull << (40 + i);
  }
  void TearDown() override {
    // Runs for each test of the fixture, also those that did not call GiveDefines, so no mask
    // reaches a later test.
    for (uint32_t i = 0; i < RefractionTemplate::kDefineCount; ++i) g_RefractionTemplate.defines[i] = 0;
    RendererOnDevice::TearDown();
  }
  uint64_t saved = 0;
};

TEST_F(RefractionOnRenderer, FirstTextureSwitchFollowsTheBuildAndWhiteStandsIn) {
  RefractionPtr r = NewRefraction();
  // The flags differ by 0x10, the bit that stands for the first texture: 0x90 before the build and
  // 0x80 after it, because the build itself turns the switch off when there is no texture.
  EXPECT_EQ(r->ComputeRenderFlags(), 0x90u) << "switch on by default";
  r->EnsurePrograms(m_Renderer->GetFrameClock());
  EXPECT_EQ(r->ComputeRenderFlags(), 0x80u) << "no first texture: switched off by the build";
  zev::DrawMaterial* program = r->programs[0];
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(Stage(program, 0), White());
  EXPECT_EQ(Stage(program, 1), White());
  EXPECT_EQ(program->mu8_FirstPixelRegister, Refraction::kStrengthRegister);
  EXPECT_FLOAT_EQ(program->PixelConstants()[0][0], 0.2f);
  // A strength change reaches the register at the next build.
  EXPECT_EQ(r->SetFloatParam(Refraction::kParamStrength, 0.6f), 1u);
  EXPECT_EQ(r->GetFloatParam(Refraction::kParamStrength), 0.6f);
  // The parameter call stores the number, and the register is checked after this forced rebuild:
  // 0.2 by default, then 0.6.
  r->InvalidatePrograms();
  r->EnsurePrograms(m_Renderer->GetFrameClock());
  EXPECT_FLOAT_EQ(r->programs[0]->PixelConstants()[0][0], 0.6f);
  RefractionFakeTexture first(0);
  r->mp_FirstTexture = &first.holder;
  // The first build cleared this switch, so setting the texture pointer alone would not bring the
  // texture back.
  r->mu32_FirstOn = 1;
  r->InvalidatePrograms();
  r->EnsurePrograms(m_Renderer->GetFrameClock());
  EXPECT_EQ(r->ComputeRenderFlags(), 0x90u);
  EXPECT_EQ(Stage(r->programs[0], 0), first.holder.m_gfxTexture);
  // The fake texture was declared after the material and is destroyed before it, so the pointer
  // would dangle while the material is being destroyed.
  r->mp_FirstTexture = nullptr;
}

TEST_F(RefractionOnRenderer, TheSameTextureTwiceBecomesTheAlphaMaskUnlessAStackMovesIt) {
  GiveDefines();
  const uint64_t mask = g_RefractionTemplate.defines[RefractionTemplate::kAlphaChannelMask];
  const struct {
    uint8_t format;
    bool modifier;
    // Formats 11 and 0 allow the mask and format 7 does not. In the last case the format fits, but
    // a modifier on the second stack moves the second texture, so the two lookups no longer match.
    bool defined;
  } cases[] = {{11, false, true}, {0, false, true}, {7, false, false}, {11, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << int(c.format) << (c.modifier ? " moved" : ""));
    RefractionFakeTexture texture(c.format);
    RefractionPtr r = NewRefraction();
    r->mp_FirstTexture = r->mp_SecondTexture = &texture.holder;
    // The second texture is off by default. Turning it on makes white at stage 1 a sign of the
    // mask and not of a switched-off texture.
    r->mu32_SecondOn = 1;
    if (c.modifier) r->m_SecondStack.Add("Zev_UVModifier_Translation");
    r->EnsurePrograms(m_Renderer->GetFrameClock());
    zev::DrawMaterial* program = r->programs[0];
    ASSERT_NE(program, nullptr);
    EXPECT_EQ((program->mu64_PixelDefines & mask) != 0, c.defined);
    // With the mask defined, stage 1 gets white and the shared texture is bound once, at stage 0.
    // Without it the texture is bound at both stages.
    EXPECT_EQ(Stage(program, 1), c.defined ? White() : texture.holder.m_gfxTexture);
    EXPECT_EQ(Stage(program, 0), texture.holder.m_gfxTexture);
    r->mp_FirstTexture = r->mp_SecondTexture = nullptr;
  }
}

TEST_F(RefractionOnRenderer, AnimationConstantAndDefinesAdvanceOncePerFrame) {
  GiveDefines();
  const uint64_t animated = g_RefractionTemplate.defines[RefractionTemplate::kAnimatedTexture];
  const uint64_t blend = g_RefractionTemplate.defines[RefractionTemplate::kAnimatedBlend];
  GameTimeScope time(3.5f);
  // Two clocks that differ in their frame number, which is what the material compares to decide
  // whether to update.
  const zev::FrameClock first{1, 0.0f, &m_Renderer->GetContext()}, second{2, 0.0f, &m_Renderer->GetContext()};
  // Blend without animation: nothing.
  RefractionPtr r = NewRefraction();
  // The blend flag has no effect alone: neither define is set and no vertex register is used until
  // kAnimate joins it.
  r->mu32_AnimationFlags = Refraction::kAnimateBlend;
  r->EnsurePrograms(first);
  ASSERT_NE(r->programs[0], nullptr);
  EXPECT_EQ(r->programs[0]->mu64_VertexDefines & (animated | blend), 0u);
  EXPECT_EQ(r->programs[0]->mu8_VertexCount, 0u) << "no vertex constant";

  r->mu32_AnimationFlags = Refraction::kAnimate | Refraction::kAnimateBlend;
  r->InvalidatePrograms();
  // This is the second build within frame 1, and it still has to fill in the constant.
  r->EnsurePrograms(first);
  zev::DrawMaterial* program = r->programs[0];
  EXPECT_EQ(program->mu64_VertexDefines & (animated | blend), animated | blend);
  EXPECT_EQ(program->mu64_PixelDefines & (animated | blend), animated | blend);
  EXPECT_EQ(program->mu8_FirstVertexRegister, Refraction::kAnimationRegister);
  // The default frame count 16, its reciprocal 1 / 16 = 0.0625, a zero, and the game time 3.5 at
  // the default speed of 1.
  const float expected[4] = {16, 0.0625f, 0, 3.5f};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(program->VertexConstants()[0][i], expected[i]) << i;
  // Later in the same frame the constant stays; the next frame moves it
  // without a rebuild.
  g_FrameTimer.m_GameTime = 4.0f;
  // The return value 0 and the unchanged 3.5 show that a second call in frame 1 does nothing,
  // although the game time is already 4.
  EXPECT_EQ(r->EnsurePrograms(first), 0u);
  EXPECT_FLOAT_EQ(program->VertexConstants()[0][3], 3.5f);
  EXPECT_EQ(r->EnsurePrograms(second), 0u);
  // The same program pointer shows that the time was written in place, so the defines and the
  // other constants were not built again.
  EXPECT_EQ(r->programs[0], program);
  EXPECT_FLOAT_EQ(program->VertexConstants()[0][3], 4.0f);
  EXPECT_EQ(r->mu32_LastUpdateFrame, second.number);
}

TEST(Refraction, StackParametersReachTheSecondStackOnlyWithItsSwitch) {
  RefractionPtr r = NewRefraction();
  r->m_FirstStack.Add("Zev_UVModifier_Translation");
  r->m_SecondStack.Add("Zev_UVModifier_Translation");
  // Index 21: the translation's offset pair; 19 its first word.
  const uint32_t group = Refraction::kStackGroup << 16;
  float first = 0, second = 0;
  // Writing the pair (0.5, 0.25) at index 21 is read back as 0.5 at index 19.
  EXPECT_EQ(r->SetVector2Param(group | 21, 0.5f, 0.25f), 1u);
  ASSERT_EQ(r->m_FirstStack.GetFloat(19, &first), 1u);
  ASSERT_EQ(r->m_SecondStack.GetFloat(19, &second), 1u);
  EXPECT_EQ(first, 0.5f);
  EXPECT_NE(second, 0.5f) << "second switch off";
  r->mu32_SecondOn = 1;
  // With the switch on, one call writes to both stacks, so a modifier at the same index in each
  // gets 0.75.
  EXPECT_EQ(r->SetFloatParam(group | 19, 0.75f), 1u);
  r->m_FirstStack.GetFloat(19, &first);
  r->m_SecondStack.GetFloat(19, &second);
  EXPECT_EQ(first, 0.75f);
  EXPECT_EQ(second, 0.75f);
  EXPECT_EQ(r->GetFloatParam(0x100002), -1.0f);
  EXPECT_EQ(r->GetObjectSize(), sizeof(Refraction));
  EXPECT_EQ(r->GetExcludedRenderFlags(), 0x2u);
  // The copy must carry its own second stack and the switch, not just the plain numbers.
  std::unique_ptr<Material, RefractionDestroyer> copy(r->Clone(false));
  ASSERT_NE(copy, nullptr);
  const auto& other = static_cast<const Refraction&>(*copy);
  EXPECT_EQ(other.m_SecondStack.count, 1);
  EXPECT_EQ(other.mu32_SecondOn, 1u);
}

// The keys default to all ones. The cut test passes 0xC0 and 0xC1 instead, so that the requests
// can be recognised.
std::vector<uint8_t> RefractionBlock(uint32_t version, bool bigEndian, uint32_t key0 = 0xFFFFFFFFu,
                                     uint32_t key1 = 0xFFFFFFFFu) {
  testsupport::ResourceFileWriter w(0, 0, bigEndian);
  testsupport::RefractionValues v;
  v.version = version;
  v.texture0 = key0;
  v.texture1 = key1;
  testsupport::WriteRefraction(w, v);
  return w.Payload();
}


TEST(RefractionLoad, EveryVersionInBothByteOrders) {
  for (bool bigEndian : {false, true}) {
    // Each version adds to the one before: 1 brings strength, spare fields and the first stack, 2
    // the second stack with its switch, 3 the animation fields and 4 the alpha mask. Fields a
    // version lacks keep their defaults.
    for (uint32_t version : {0u, 1u, 2u, 3u, 4u}) {
      SCOPED_TRACE(testing::Message() << "version " << version << (bigEndian ? " big" : " little"));
      RefractionPtr r = NewRefraction();
      const std::vector<uint8_t> bytes = RefractionBlock(version, bigEndian);
      uint32_t consumed = 0;
      ASSERT_TRUE(zevmattest::LoadBlock(*r, bytes, bigEndian, &consumed));
      EXPECT_EQ(consumed, bytes.size());
      if (version == 0) {
        EXPECT_EQ(r->mf_Strength, 0.2f) << "defaults kept";
        // Version 0 leaves the strength at its default, so the stored numbers checked below do not
        // apply to it.
        continue;
      }
      EXPECT_EQ(r->mf_Strength, 0.75f);
      EXPECT_EQ(r->mf_Spare0, 0.5f);
      EXPECT_EQ(r->mf_Spare1, 0.25f);
      EXPECT_EQ(r->mu32_Spare2, 9u);
      EXPECT_EQ(r->mu32_AlphaMaskOn, version >= 4 ? 1u : 0u);
      EXPECT_EQ(r->m_FirstStack.count, 1);
      EXPECT_EQ(r->m_SecondStack.count, version >= 2 ? 1 : 0);
      EXPECT_EQ(r->mu32_SecondOn, version >= 2 ? 1u : 0u);
      EXPECT_EQ(r->mu32_AnimationFlags, version >= 3 ? 3u : 0u);
      EXPECT_EQ(r->mf_FrameCount, version >= 3 ? 8.0f : 16.0f);
      EXPECT_EQ(r->mf_AnimationSpeed, version >= 3 ? 2.0f : 1.0f);
    }
  }
}

TEST(RefractionLoad, CutBlocksFailKeepDefaultsAndRequestNothing) {
  zevmattest::CountingTextureSource source;
  const std::vector<uint8_t> full = RefractionBlock(4, true, 0xC0, 0xC1);
  // Each shorter length must fail. The block holds 0.75 for the strength, so finding 0.2 proves
  // that nothing was copied over before the read was complete.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    RefractionPtr r = NewRefraction(&source);
    EXPECT_FALSE(zevmattest::LoadBlock(*r, std::vector<uint8_t>(full.begin(), full.begin() + cut), true)) << cut;
    EXPECT_EQ(r->mf_Strength, 0.2f) << cut;
    EXPECT_EQ(r->m_FirstStack.count, 0) << cut;
    EXPECT_EQ(r->m_SecondStack.count, 0) << cut;
    EXPECT_EQ(r->mu32_AnimationFlags, 0u) << cut;
  }
  // Requests must wait for a complete read; a key asked for during a failing load would show up
  // here.
  EXPECT_TRUE(source.keys.empty());
  RefractionPtr r = NewRefraction(&source);
  EXPECT_TRUE(zevmattest::LoadBlock(*r, full, true));
  // The uncut block asks for the first texture and then the second, once each.
  EXPECT_EQ(source.keys, (std::vector<big::Key>{0xC0, 0xC1}));
}

}  // namespace
