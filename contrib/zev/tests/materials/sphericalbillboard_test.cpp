// The spherical billboard: render flags, the defines its switches give, the
// animated constants rewritten each frame without a rebuild, and its stored
// block in every version and both byte orders, damaged input included.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "../core/coresupport.h"
#include "core/base/internalresources.h"
#include "kernel/time/timer.h"
#include "materialprobe.h"
#include "materials/sphericalbillboard.h"
#include "testsupport/resource/resourcefilewriter.h"
#include "testsupport/zev/materialwriter.h"

namespace {

// Billboards end through Destroy(false) instead of delete; the base pointer parameter lets the
// deleter hold clones as well.
struct BillboardDestroyer {
  void operator()(Material* m) const { m->Destroy(false); }
};
using BillboardPtr = std::unique_ptr<SphericalBillboard, BillboardDestroyer>;

// The cast relies on g_SphericalBillboardTemplate creating a SphericalBillboard.
BillboardPtr NewBillboard(zev::TextureSourceInterface* textures = nullptr) {
  return BillboardPtr(static_cast<SphericalBillboard*>(zevmattest::WithTextures(g_SphericalBillboardTemplate.Create(), textures)));
}

// Sets the global game time for a scope. The member initialiser saves the old time before the
// constructor body overwrites it, and the destructor restores it even if a fatal check leaves the
// test early or the test moves the clock itself.
struct BillboardGameTime {
  float saved = g_FrameTimer.m_GameTime;
  explicit BillboardGameTime(float t) { g_FrameTimer.m_GameTime = t; }
  ~BillboardGameTime() { g_FrameTimer.m_GameTime = saved; }
};

// The version in the values decides which fields are written, so the tests ask for an old block by
// changing that number alone.
std::vector<uint8_t> BillboardBlock(const testsupport::BillboardValues& v, bool bigEndian) {
  testsupport::ResourceFileWriter w(0, 0, bigEndian);
  testsupport::WriteBillboard(w, v);
  return w.Payload();
}

class BillboardOnRenderer : public zevcoretest::RendererOnDevice {
 protected:
  void SetUp() override {
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
    // Distinct define bits, as a shader tree would give them.
    for (uint32_t i = 0; i < SphericalBillboardTemplate::kDefineCount; ++i)
      g_SphericalBillboardTemplate.defines[i] = 1ull << (30 + i);
  }
  void TearDown() override {
    // The template is global, so the made-up bits must not stay behind for other tests.
    g_SphericalBillboardTemplate.Reset();
    RendererOnDevice::TearDown();
  }
  static uint64_t D(SphericalBillboardTemplate::Define d) { return g_SphericalBillboardTemplate.defines[d]; }
};

TEST(SphericalBillboard, RenderFlagsFollowTheFirstTwoBits) {
  // 0x800000 is always there. Bit 0 replaces 0x8 by 0x800, and bit 1 adds 0x20000000. The last row
  // sets the ten bits above them and must give the same as no flags.
  const struct {
    uint32_t flags, expected;
  } cases[] = {{0, 0x800008}, {0x1, 0x800800}, {0x2, 0x20800008}, {0x3, 0x20800800}, {0xFFC, 0x800008}};
  for (const auto& c : cases) {
    BillboardPtr b = NewBillboard();
    b->m_Flags = c.flags;
    EXPECT_EQ(b->ComputeRenderFlags(), c.expected) << std::hex << c.flags;
    EXPECT_EQ(b->GetExcludedRenderFlags(), 0x43u);
  }
}

TEST_F(BillboardOnRenderer, SwitchesGiveTheirDefinesInTheirMasks) {
  using T = SphericalBillboardTemplate;
  // The group switch is 0x100: without it 0x20 and 0x400 give nothing. Adding 0x200 to the group
  // yields the spherical define in place of the simple one, and adding 0x1000 to 0x800 yields the
  // volume define in place of the atlas. Atlas and volume reach both masks, the others only the
  // pixel mask.
  const struct {
    uint32_t flags;
    uint64_t first, second;
  } cases[] = {
      {0, 0, 0},
      // Depth-group switches count only with the depth group.
      {0x20 | 0x400, 0, 0},
      {0x100 | 0x20 | 0x400, 0, D(T::kOpaqueZ) | D(T::kSimpleDepth) | D(T::kNearClipFade)},
      {0x300, 0, D(T::kSpherical)},
      {0x80, 0, D(T::kSplatGreen)},
      {0x800, D(T::kAtlas2D), D(T::kAtlas2D)},
      {0x1800, D(T::kVolumeTex), D(T::kVolumeTex)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags);
    BillboardPtr b = NewBillboard();
    b->m_Flags = c.flags;
    b->EnsurePrograms(m_Renderer->GetFrameClock());
    zev::DrawMaterial* p = b->programs[0];
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->mu64_VertexDefines, c.first);
    EXPECT_EQ(p->mu64_PixelDefines, c.second);
    EXPECT_EQ(p->mu8_FirstVertexRegister, 100u);
    // Pixel constants begin at register 4, so entry 1 of the array is register 5, which the
    // animation test reads as c5.
    EXPECT_EQ(p->mu8_FirstPixelRegister, 4u);
    ASSERT_EQ(p->mu8_TextureCount, 1u);
    // No texture: the renderer's white one, with the sprite sampler.
    EXPECT_EQ(p->Textures()[0].mp_Texture,
              m_Renderer->GetInternalResources().mp_Textures[zev::InternalResources::kWhite]->m_gfxTexture);
    EXPECT_EQ(p->Textures()[0].mp_Sampler,
              m_Renderer->GetInternalResources().mp_Samplers[zev::InternalResources::kSpriteSampler]);
  }
}

TEST_F(BillboardOnRenderer, AnimatedConstantsMoveWithGameTimeWithoutARebuild) {
  // Time 2 at speed 0.5 gives a phase of 1, the angle behind the cosines below.
  BillboardGameTime time(2.0f);
  BillboardPtr b = NewBillboard();
  b->m_AnimSpeed = 0.5f;
  b->m_AtlasSize = 4.0f;
  b->m_Flags = 0x800;
  EXPECT_EQ(b->EnsurePrograms(m_Renderer->GetFrameClock()), 1u);
  zev::DrawMaterial* p = b->programs[0];
  ASSERT_NE(p, nullptr);
  const float* v = p->VertexConstants()[0];
  // An atlas of 4 gives a step of 1 / 4 = 0.25. The third value is that step scaled by 256 / 255,
  // about 0.251, the same number c5 expects as 64 / 255.
  EXPECT_FLOAT_EQ(v[0], 0.25f);
  EXPECT_FLOAT_EQ(v[1], 4.0f);
  EXPECT_FLOAT_EQ(v[2], 0.25f * 256.0f / 255.0f);
  EXPECT_FLOAT_EQ(v[3], 0.5f);
  const float* c5 = p->PixelConstants()[1];
  EXPECT_NEAR(c5[0], std::cos(1.0f), 1e-6);
  EXPECT_NEAR(c5[1], std::cos(1.0f + 1.0466667f), 1e-6);
  EXPECT_NEAR(c5[3], 64.0f / 255.0f, 1e-6) << "atlas form";
  // The phase moves to 4 * 0.5 = 2. A result of 0 and an unchanged program pointer show that the
  // constants were rewritten in place.
  g_FrameTimer.m_GameTime = 4.0f;
  EXPECT_EQ(b->EnsurePrograms(m_Renderer->GetFrameClock()), 0u);
  EXPECT_EQ(b->programs[0], p);
  EXPECT_NEAR(p->PixelConstants()[1][0], std::cos(2.0f), 1e-6);

  // No animation speed: the phases stay put whatever the time.
  b->m_AnimSpeed = 0.0f;
  // Dropping the atlas bit changes what the fourth value of c5 carries, checked at the end of the
  // loop.
  b->m_Flags = 0;
  b->EnsurePrograms(m_Renderer->GetFrameClock());
  for (float t : {0.0f, 17.5f}) {
    g_FrameTimer.m_GameTime = t;
    b->EnsurePrograms(m_Renderer->GetFrameClock());
    // With speed 0 the phase is 0 at either time, so the cosine is exactly 1 and can be compared
    // without a tolerance. The other two keep their fixed offsets.
    EXPECT_EQ(p->PixelConstants()[1][0], 1.0f);
    EXPECT_EQ(p->PixelConstants()[1][1], std::cos(1.0466667f));
    EXPECT_EQ(p->PixelConstants()[1][2], std::cos(2.0933335f));
    EXPECT_EQ(p->PixelConstants()[1][3], 0.0f) << "w is the speed without the atlas bit";
  }
}

TEST_F(BillboardOnRenderer, VersionZeroBlockTurnsOnTheOldDefaults) {
  using T = SphericalBillboardTemplate;
  testsupport::BillboardValues v;
  v.version = 0;
  v.flags = 0x800;
  BillboardPtr b = NewBillboard();
  ASSERT_TRUE(zevmattest::LoadBlock(*b, BillboardBlock(v, false), false));
  EXPECT_EQ(b->m_PixelParams[0], 1.0f);
  EXPECT_EQ(b->m_PixelParams[1], 0.01f);
  EXPECT_EQ(b->m_PixelParams[2], 0.25f);
  // The stored 0x800 does not survive a version 0 load; the three bits of the old defaults take
  // its place.
  EXPECT_EQ(b->m_Flags, 0x80u | 0x100u | 0x1000u);
  b->EnsurePrograms(m_Renderer->GetFrameClock());
  ASSERT_NE(b->programs[0], nullptr);
  // The defines follow from those bits: 0x100 without 0x200 gives the simple depth, 0x80 the green
  // splat, and 0x1000 the volume texture even without 0x800.
  EXPECT_EQ(b->programs[0]->mu64_PixelDefines, D(T::kSimpleDepth) | D(T::kSplatGreen) | D(T::kVolumeTex));
}

TEST(SphericalBillboardLoad, EveryVersionInBothByteOrders) {
  for (bool bigEndian : {false, true}) {
    for (uint32_t version = 0; version <= 7; ++version) {
      SCOPED_TRACE(testing::Message() << "version " << version << (bigEndian ? " big" : " little"));
      testsupport::BillboardValues v;
      v.version = version;
      const std::vector<uint8_t> bytes = BillboardBlock(v, bigEndian);
      BillboardPtr b = NewBillboard();
      uint32_t consumed = 0;
      ASSERT_TRUE(zevmattest::LoadBlock(*b, bytes, bigEndian, &consumed));
      // Fields are added from version to version, so the exact count shows that the loader reads
      // neither too few nor too many for each.
      EXPECT_EQ(consumed, bytes.size());
      EXPECT_EQ(b->m_TextureOn, 1u);
      EXPECT_EQ(b->m_ExtraParams0[4], 6.0f);
      EXPECT_EQ(b->m_UVStack.count, 1);
      EXPECT_EQ(b->m_BlendMode, 7u);
      // From here on each threshold is the first version that stores the field; older blocks must
      // end with the default on the right.
      EXPECT_EQ(b->m_PixelParams[0], version >= 4 ? 0.5f : 1.0f);
      EXPECT_EQ(b->m_PixelParams[1], version >= 6 ? 0.125f : 0.01f);
      EXPECT_EQ(b->m_ExtraParams1[5], version >= 2 ? 12.0f : 1.0f);
      EXPECT_EQ(b->m_SecondUVStack.count, version >= 2 ? 1 : 0);
      EXPECT_EQ(b->m_AnimSpeed, version >= 3 ? 2.5f : 1.0f);
      EXPECT_EQ(b->m_AtlasSize, version >= 7 ? 4.0f : 1.0f);
      // 0x20 is the stored flag. Older blocks gain the bits for behaviour they had no flag for, so
      // version 5 ends as 0x20 | 0x100 | 0x1000 = 0x1120.
      uint32_t flags = 0x20;
      if (version < 5) flags |= 0x80;
      if (version < 6) flags |= 0x100;
      if (version < 7) flags |= 0x1000;
      EXPECT_EQ(b->m_Flags, flags);
      // A copy carries both stacks.
      std::unique_ptr<Material, BillboardDestroyer> copy(b->Clone(false));
      ASSERT_NE(copy, nullptr);
      // Compared with the source and not with 1, because blocks below version 2 leave the second
      // stack empty.
      EXPECT_EQ(static_cast<SphericalBillboard&>(*copy).m_SecondUVStack.count, b->m_SecondUVStack.count);
    }
  }
}

TEST(SphericalBillboardLoad, CutBlocksFailKeepDefaultsAndRequestNothing) {
  zevmattest::CountingTextureSource source;
  testsupport::BillboardValues v;
  v.texture = 0xB0;
  v.secondTexture = 0xB1;
  const std::vector<uint8_t> full = BillboardBlock(v, true);
  // Starts with an empty block and ends one byte short of the whole, so the cuts fall inside both
  // modifier stacks as well as between fields.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    BillboardPtr b = NewBillboard(&source);
    EXPECT_FALSE(zevmattest::LoadBlock(*b, std::vector<uint8_t>(full.begin(), full.begin() + cut), true)) << cut;
    EXPECT_EQ(b->m_Flags, 0u) << cut;
    // A stack read completely before the cut must not be left in the material, hence both counts
    // are checked.
    EXPECT_EQ(b->m_UVStack.count, 0) << cut;
    EXPECT_EQ(b->m_SecondUVStack.count, 0) << cut;
  }
  EXPECT_TRUE(source.keys.empty());
  BillboardPtr b = NewBillboard(&source);
  EXPECT_TRUE(zevmattest::LoadBlock(*b, full, true));
  EXPECT_EQ(source.keys, (std::vector<big::Key>{0xB0, 0xB1}));
  // The slots are emptied before the billboard is destroyed, so its destruction does not act on
  // what the source handed out.
  b->m_Texture = b->m_SecondTexture = nullptr;
}

}  // namespace
