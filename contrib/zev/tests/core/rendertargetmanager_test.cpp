// The render-target pool: targets handed out again by description, whatever
// their names; cubes with six layers; the entry limit with recycling and
// the count of targets beyond it; Clear clearing holders and moving the
// shader generation; the device descriptions and the capability tables.
#include "coresupport.h"
#include "core/base/rendertargetmanager.h"
#include "core/frame/renderer.h"
#include "core/base/texture.h"

namespace zevcoretest {
namespace {

using zev::RenderTargetManager;

class TargetPoolOnDevice : public zevtest::CreatedDevice {
 protected:
  void SetUp() override {
    CreatedDevice::SetUp();
    ASSERT_NE(Create(), nullptr);
    m_Pool.InitCaps(zev::g_pGfxDevice);
  }
  void TearDown() override {
    m_Pool.Clear();  // the targets go before the device
    CreatedDevice::TearDown();
  }
  RenderTargetManager m_Pool{nullptr};
};

TEST_F(TargetPoolOnDevice, SameDescriptionAfterReleaseGivesTheSameTexture) {
  Texture* a = nullptr;
  Texture* b = nullptr;
  ASSERT_NE(m_Pool.Create("first", 64, 32, 0, 0x10000, &a), nullptr);
  ASSERT_NE(m_Pool.Create("second", 64, 32, 0, 0x10000, &b), nullptr);
  EXPECT_NE(a, b) << "both are in use";
  ASSERT_NE(a->m_gfxTexture, nullptr);
  EXPECT_NE(a->m_gfxTexture->GetSurface(), nullptr);
  EXPECT_EQ(a->m_width, 64);
  EXPECT_EQ(a->m_flags & 0x70000u, 0x70000u);
  Texture* const first = a;
  m_Pool.Release(&a);
  EXPECT_EQ(a, nullptr);
  Texture* c = nullptr;
  EXPECT_EQ(m_Pool.Create("another name", 64, 32, 0, 0x10000, &c), first);
  EXPECT_EQ(m_Pool.FindEntry(first)->mp_Name, std::string("another name"));
  // Usage bits outside 0x108002 do not matter; those inside do.
  m_Pool.Release(&c);
  Texture* d = nullptr;
  EXPECT_EQ(m_Pool.Create("d", 64, 32, 0, 0x10000 | 0x1000, &d), first);
  m_Pool.Release(&d);
  Texture* e = nullptr;
  EXPECT_NE(m_Pool.Create("e", 64, 32, 0, 0x10000 | 0x2, &e), first);
  // Size, format and levels are part of the description.
  Texture* f = nullptr;
  EXPECT_NE(m_Pool.Create("f", 32, 32, 0, 0x10000, &f), first);
  Texture* g = nullptr;
  EXPECT_NE(m_Pool.Create("g", 0, 64, 32, 0, 0x10000, &g, 0, 1, 0, 0), first) << "a full chain is another description";
  EXPECT_EQ(m_Pool.GetEntryCount(), 5u);
  for (Texture** held : {&b, &e, &f, &g}) m_Pool.Release(held);
}

// Targets are described for the renderer the pool serves (none in the
// process): while it captures an environment, a colour format makes a
// plain texture, not a render target.
TEST_F(TargetPoolOnDevice, TargetsAreDescribedForTheRendererThePoolServes) {
  ASSERT_EQ(zev::Renderer::s_pInstance, nullptr);
  zev::Renderer capturing;
  capturing.SetEnvironmentCapture(1);
  RenderTargetManager pool(&capturing.GetContext());
  pool.InitCaps(zev::g_pGfxDevice);
  Texture* captured = nullptr;
  Texture* plain = nullptr;
  ASSERT_NE(pool.Create("captured", 64, 32, 0, 0x10000, &captured), nullptr);
  ASSERT_NE(m_Pool.Create("plain", 64, 32, 0, 0x10000, &plain), nullptr);
  constexpr uint32_t kTargetBit = 0x20;  // of the device description
  ASSERT_NE(captured->m_gfxTexture, nullptr);
  EXPECT_EQ(captured->m_gfxTexture->m_Desc.mu32_Flags & kTargetBit, 0u) << "no render target while capturing";
  ASSERT_NE(plain->m_gfxTexture, nullptr);
  EXPECT_EQ(plain->m_gfxTexture->m_Desc.mu32_Flags & kTargetBit, kTargetBit);
  pool.Clear();
}

TEST_F(TargetPoolOnDevice, CubesHaveSixLayersAndReleaseOnlyClearsForeignPointers) {
  Texture* cube = m_Pool.Create("cube", 0, 16, 16, 0, 0x100000, nullptr, RenderTargetManager::kTypeCube, 1, 0, 3);
  ASSERT_NE(cube, nullptr);
  EXPECT_TRUE(cube->IsCube());
  ASSERT_NE(cube->m_gfxTexture, nullptr);
  EXPECT_EQ(cube->m_gfxTexture->m_Desc.Shape(), 6u);
  EXPECT_EQ(cube->m_gfxTexture->m_Desc.MipCount(), 5u) << "mip levels 0: the full chain of 16";
  EXPECT_EQ(cube->m_filterFlags & 3u, 3u);
  Texture* held = cube;
  m_Pool.Release(&held);
  // Asking with six layers finds the cube asked for with one.
  EXPECT_EQ(m_Pool.Create("cube", 0, 16, 16, 0, 0x100000, nullptr, RenderTargetManager::kTypeCube, 6, 0, 3), cube);

  Texture* none = nullptr;
  m_Pool.Release(&none);
  m_Pool.Release(nullptr);
  Texture* foreign = new Texture();
  Texture* pointer = foreign;
  m_Pool.Release(&pointer);
  EXPECT_EQ(pointer, nullptr);
  EXPECT_EQ(m_Pool.FindEntry(cube)->mu8_InUse, 1) << "the pool's entry is untouched";
  foreign->Destroy();
}

TEST_F(TargetPoolOnDevice, ClearEmptiesHoldersAndMovesTheShaderGeneration) {
  Texture* holder = nullptr;
  m_Pool.Create("held", 8, 8, 0, 0x10000, &holder);
  ASSERT_NE(holder, nullptr);
  const uint32_t generation = zev::GetShaderGeneration();
  m_Pool.Clear();
  EXPECT_EQ(holder, nullptr);
  EXPECT_NE(zev::GetShaderGeneration(), generation);
  EXPECT_EQ(m_Pool.GetEntryCount(), 0u);
  EXPECT_EQ(m_Pool.GetLists(), nullptr);
}

TEST_F(TargetPoolOnDevice, TheLimitRecyclesIdleTargetsAndCountsThoseBeyondIt) {
  CoreLogCapture log;
  std::vector<Texture*> held(RenderTargetManager::kEntryLimit, nullptr);
  for (uint32_t i = 0; i < RenderTargetManager::kEntryLimit; ++i)
    ASSERT_NE(m_Pool.Create("t", 4, 4 + i, 0, 0, &held[i]), nullptr) << i;
  EXPECT_EQ(m_Pool.GetEntryCount(), 200u);
  // Full, one idle target of the format: a new description takes its place.
  m_Pool.Release(&held[7]);
  Texture* recycled = nullptr;
  ASSERT_NE(m_Pool.Create("new", 100, 100, 0, 0, &recycled), nullptr);
  EXPECT_EQ(recycled->m_width, 100);
  EXPECT_EQ(m_Pool.GetEntryCount(), 200u);
  EXPECT_EQ(m_Pool.GetOverLimitCount(), 0u);
  // Full and nothing idle: the caller still gets a target, counted.
  Texture* over = nullptr;
  ASSERT_NE(m_Pool.Create("over", 100, 100, 0, 0, &over), nullptr);
  EXPECT_EQ(m_Pool.GetEntryCount(), 201u);
  EXPECT_EQ(m_Pool.GetOverLimitCount(), 1u);
  EXPECT_TRUE(log.Contains("goes over the limit"));
  // Another format's list has no idle entry either.
  Texture* otherFormat = nullptr;
  ASSERT_NE(m_Pool.Create("float", 4, 4, 4, 0, &otherFormat), nullptr);
  EXPECT_EQ(m_Pool.GetOverLimitCount(), 2u);
  m_Pool.Clear();
  EXPECT_EQ(over, nullptr);
  EXPECT_EQ(held[0], nullptr);
}

TEST(TargetDescriptions, FlagsOfUsageBitsFormatsAndShapes) {
  struct Row {
    uint32_t format, usage, type, layers, state;
    uint32_t flags, shape, depth;
  };
  const Row rows[] = {
      {0, 0, 0, 1, 0, 3u, 1, 1},
      {0, 0x100000, 0, 1, 0, 0x20000003u, 1, 1},
      {0, 0x10000 | 0x2, 0, 1, 0, 0x10000023u, 1, 1},
      {13, 0x12000, 0, 1, 0, 3u | 0x20 | 0x40 | 0x80, 1, 1},
      {13, 0x2000, 0, 1, 0, 3u | 0x40, 1, 1},
      {0, 0x10000, 0, 1, 0x08, 3u, 1, 1},            // mirrored view: not a target usage
      {13, 0x12000, 0, 1, 0x40, 3u | 0x20 | 0x40 | 0x80, 1, 1},  // depth formats keep it
      {0, 0x1000 | 0x8000 | 0x10000000 | 0x80000000u | 0x20000000, 0, 1, 0, 3u | 0x400 | 0x800 | 0x100 | 0x8 | 0x4000, 1,
       1},
      {0, 0x100, 0, 1, 0, 0x40000003u, 1, 1},
      {0, 0x200, 0, 1, 0, 0x80000003u, 1, 1},
      {0, 0x300, 0, 1, 0, 0x40000003u, 1, 1},  // two samples win
      {0, 0, RenderTargetManager::kTypeVolume, 4, 0, 3u, 1, 4},
      {0, 0, RenderTargetManager::kTypeCube, 6, 0, 3u, 6, 1},
      {0, 0, RenderTargetManager::kTypeLayered, 3, 0, 3u, 3, 1},
  };
  for (const Row& r : rows) {
    const zev::TextureDesc desc =
        RenderTargetManager::BuildTextureDescription(640, 360, r.format, 5, r.usage, r.type, r.layers, r.state);
    SCOPED_TRACE(std::to_string(r.format) + " usage " + std::to_string(r.usage));
    EXPECT_EQ(desc.mu32_Flags, r.flags);
    EXPECT_EQ(desc.mu16_Width, 640);
    EXPECT_EQ(desc.mu16_Height, 360);
    EXPECT_EQ(desc.MipCount(), 5u);
    EXPECT_EQ(desc.Shape(), r.shape);
    EXPECT_EQ(desc.Depth(), r.depth);
    EXPECT_EQ(desc.FormatKind(), r.format);
    EXPECT_EQ(desc.mu32_Extra, 0u);
  }
  EXPECT_EQ(RenderTargetManager::FullMipCount(128, 128), 8u);
  EXPECT_EQ(RenderTargetManager::FullMipCount(640, 1), 10u);
}

TEST_F(TargetPoolOnDevice, CapabilityTablesFollowTheDevice) {
  // The adapter refuses 16-bit float textures as render targets.
  zev::GraphicsDevice::DestroyGlobal();
  if (m_D3D) m_D3D->Release();
  m_D3D = nullptr;
  dt::AdapterConfig adapter = dt::DefaultAdapter();
  ASSERT_TRUE(dt::AddFormatRule(&adapter, d3d9::D3DFMT_A16B16G16R16F, d3d9::D3DRTYPE_TEXTURE, d3d9::D3DUSAGE_RENDERTARGET,
                                d3d9::D3DERR_NOTAVAILABLE));
  dt::SetAdapter(adapter);
  ASSERT_NE(Create(), nullptr);
  m_Pool.InitCaps(zev::g_pGfxDevice);
  EXPECT_TRUE(m_Pool.Supports(RenderTargetManager::kCapsTexture, 3));
  EXPECT_FALSE(m_Pool.Supports(RenderTargetManager::kCapsRenderTarget, 3));
  EXPECT_TRUE(m_Pool.Supports(RenderTargetManager::kCapsRenderTarget, 0));
  EXPECT_TRUE(m_Pool.Supports(RenderTargetManager::kCapsFilter, 0));
  EXPECT_FALSE(m_Pool.Supports(RenderTargetManager::kCapsRenderTarget, 9)) << "block formats are no targets";
  EXPECT_FALSE(m_Pool.Supports(RenderTargetManager::kCapsTexture, 37));
}

}  // namespace
}  // namespace zevcoretest
