// Shape sprite generators made through the renderer services, as the
// shape sprite modifier makes them: each emits, every rendered frame, into
// the sprite packs its renderer owns, and the packs' sprites draw where the
// generator put them. A generator that goes takes its packs with it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../lighting/shadowsupport.h"
#include "core/frame/renderer.h"
#include "core/frame/rendererservices.h"
#include "core/frame/visibilitymanager.h"
#include "demodrawsupport.h"
#include "effects/shapesprites.h"
#include "effects/spritepack.h"
#include "kernel/big/fileheader.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "kernel/time/timer.h"
#include "materials/gpusprite.h"
#include "materials/materiallist.h"
#include "testsupport/fx/shapespritewriter.h"
#include "visuals/visualinstance.h"
#include "core/base/servicehandles.h"

namespace shapespritepacks {
namespace {

using Services = renderer::ServicesInterface;

constexpr uint32_t kSize = 64;
constexpr uint32_t kClear = 0xFF0000FFu;  // A8R8G8B8 blue

class ShapeSpritesOfTheRenderer : public zevtest::DemoDataOnDevice {
 protected:
  void SetUp() override {
    DemoDataOnDevice::SetUp();
    if (HasFatalFailure()) return;
    // One root cell: the packs are placed in it.
    zev::Zev_VisibilityManager* visibility = m_Renderer->GetVisibilityManager();
    ASSERT_NE(visibility, nullptr);
    m_Renderer->Lock();
    visibility->ResetScene(0, 1);
    visibility->FinishScene(0);
    m_Renderer->Unlock();
  }
  // A generator over a unit square moved to `at`, spawning sprites of one
  // colour densely enough for each frame to emit some.
  renderer::InstanceHandle* Generator(zev::RendererServices& services, const mth::Vector3& at, uint32_t colour) {
    renderer::InstanceHandle* instance = services.CreateEffectInstance(Services::kEffectVisualShapeSprites);
    EXPECT_NE(instance, nullptr);
    if (!instance) return nullptr;
    fxtest::StoredSpriteLayer layer;
    layer.material = 0;
    layer.density = 500.0f;
    layer.outerRadius = 1000.0f;
    layer.innerRadius = 0.0f;
    layer.distanceAhead = 0.0f;
    layer.flags = 0x10;
    for (int k = 0; k < 3; ++k) layer.offsetMin[k] = layer.offsetMax[k] = layer.speedMin[k] = layer.speedMax[k] = 0.0f;
    layer.valueMin = layer.valueMax = 1.0f;
    layer.scaleMin[0] = layer.scaleMin[1] = layer.scaleMax[0] = layer.scaleMax[1] = 0.05f;
    layer.color = colour;
    const std::vector<uint8_t> file = fxtest::WriteShapeSprites(7, {layer}, {fxtest::FlatSquare(1.0f)});
    std::vector<uint8_t> stored(file.begin() + big::FileHeader::kSize, file.end());
    MemoryStream stream(stored.data(), uint32_t(stored.size()));
    StreamReader reader(&stream, false);
    EXPECT_TRUE(services.ReadEffectBlock(instance, reader, 1));
    zev::Zev_ShapeSpriteGen* gen = Gen(instance);
    auto* list = new MaterialList;
    EXPECT_TRUE(list->Resize(1));
    EXPECT_TRUE(list->entries[0]->AppendLayer(g_GpuSpriteTemplate.Create()));
    gen->materials = list;  // the generator's from here
    auto* shown = static_cast<VisualInstance*>(zev::OwnerOf(instance));
    shown->m_Matrix = mth::Matrix44::Identity();
    shown->m_Matrix.SetRow3(3, at);
    return instance;
  }
  static zev::Zev_ShapeSpriteGen* Gen(renderer::InstanceHandle* instance) {
    return static_cast<zev::Zev_ShapeSpriteGen*>(static_cast<VisualInstance*>(zev::OwnerOf(instance))->m_Visual);
  }
  // One frame of dt seconds with the main view.
  void Frame(float dt) {
    const FrameTimes times{dt, 1.0f};
    HandedFrameTimes handed(times);
    ASSERT_TRUE(m_Renderer->QueueView(shadowtest::MainViewLookingDown(10.0f)));
    m_Renderer->NewFrame();
    m_Renderer->Render(0, 0);
  }
  // The sprites the group's packs hold.
  static uint32_t Live(const zev::SpritePackManager::Group& group) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < group.count; ++i) n += group.packs[i]->pack->count;
    return n;
  }
  // The group of a generator's only layer; null when it has none.
  static const zev::SpritePackManager::Group* GroupOf(const zev::SpritePackManager& packs, renderer::InstanceHandle* instance) {
    for (uint32_t g = 0; g < packs.GetGroupCount(); ++g)
      if (packs.GetGroup(g)->material == &Gen(instance)->layers[0].pack) return packs.GetGroup(g);
    return nullptr;
  }
};

TEST_F(ShapeSpritesOfTheRenderer, GeneratorsEmitIntoTheRenderersPacksEachFrameAndTheirSpritesDraw) {
  zev::SpritePackManager* packs = m_Renderer->GetSpritePacks();
  ASSERT_NE(packs, nullptr);
  zev::RendererServices services(m_Renderer);
  // Red in the lower left quarter of the screen, green in the upper right
  // (positions read as clip space by the draw below).
  renderer::InstanceHandle* red = Generator(services, mth::Vector3(-1.0f, -1.0f, 0.5f), 0xFFFF0000u);
  renderer::InstanceHandle* green = Generator(services, mth::Vector3(0.0f, 0.0f, 0.5f), 0xFF00FF00u);
  ASSERT_TRUE(red && green);
  EXPECT_EQ(Gen(red)->packs, packs);
  EXPECT_EQ(Gen(green)->packs, packs);
  EXPECT_EQ(packs->GetGroupCount(), 0u) << "nothing emitted before a frame";

  // Each frame advances the packs' clock and runs the generators, whose
  // sprites all land in their own group.
  uint32_t frames = 0;
  for (float dt : {0.05f, 0.04f}) {
    Frame(dt);
    ++frames;
    SCOPED_TRACE(testing::Message() << "frame " << frames);
    EXPECT_EQ(packs->GetGroupCount(), 2u);
    for (renderer::InstanceHandle* instance : {red, green}) {
      const zev::SpritePackManager::Group* group = GroupOf(*packs, instance);
      ASSERT_NE(group, nullptr);
      EXPECT_GT(Gen(instance)->emitted, 0u);
      EXPECT_EQ(Live(*group), Gen(instance)->emitted) << "every sprite emitted is in the packs";
    }
  }
  EXPECT_NEAR(packs->time, 0.09, 1e-6);

  // The packs draw the sprites where each generator put them: red only in
  // its quarter, green only in its own, the other quarters untouched.
  zev::ViewConstants view{};
  view.mu32_RenderMask = 0xFFFFFFFFu;
  view.mp_DepthStencil[zev::ViewConstants::kPlain] = m_Renderer->GetDevice()->GetDefaultDepthStencilState();
  view.m_View = view.m_ViewTransposed = view.m_Projection = view.m_ProjectionTransposed = mth::Matrix44::Identity();
  struct Quarter {
    uint32_t reds = 0, greens = 0, others = 0;
  };
  Quarter seen[2][2];  // [top][right]
  for (renderer::InstanceHandle* instance : {red, green}) {
    const zev::SpritePackManager::Group* group = GroupOf(*packs, instance);
    ASSERT_NE(group, nullptr);
    ASSERT_GE(group->count, 1u);
    zev::SpritePackInstance* pack = group->packs[0];
    pack->pack->PrepareDraw(pack);
    zev::DrawInstance* draw = pack->GetDrawInstance(0);
    ASSERT_NE(draw, nullptr);
    zev::InstanceDrawer drawer;
    const std::vector<uint32_t> pixels = DrawIntoTarget(drawer, *draw, view, kSize, kClear);
    ASSERT_EQ(pixels.size(), kSize * kSize);
    // Rows run top to bottom; a margin of four pixels around the middle
    // lines leaves room for sprites on a quarter's edge.
    for (uint32_t y = 0; y < kSize; ++y) {
      for (uint32_t x = 0; x < kSize; ++x) {
        if ((y > kSize / 2 - 4 && y < kSize / 2 + 4) || (x > kSize / 2 - 4 && x < kSize / 2 + 4)) continue;
        const uint32_t p = pixels[y * kSize + x];
        Quarter& q = seen[y < kSize / 2][x >= kSize / 2];
        const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        if (r > 200 && g < 60 && b < 60) ++q.reds;
        else if (g > 200 && r < 60 && b < 60) ++q.greens;
        else if (p != kClear) ++q.others;
      }
    }
  }
  EXPECT_GT(seen[0][0].reds, 20u) << "red sprites in the lower left";
  EXPECT_GT(seen[1][1].greens, 20u) << "green sprites in the upper right";
  EXPECT_EQ(seen[0][0].greens + seen[1][1].reds, 0u);
  for (const Quarter& empty : {seen[1][0], seen[0][1]})
    EXPECT_EQ(empty.reds + empty.greens + empty.others, 0u) << "a quarter no generator covers";

  // A generator that goes takes its group, and is updated no more; the
  // other one goes on emitting.
  services.DestroyModifierInstance(red);
  ASSERT_EQ(packs->GetGroupCount(), 1u);
  const uint64_t before = Gen(green)->emitted;
  Frame(0.05f);
  EXPECT_GT(Gen(green)->emitted, before);
  EXPECT_EQ(packs->GetGroupCount(), 1u) << "no group for the generator that went";
  ASSERT_NE(GroupOf(*packs, green), nullptr);
  services.DestroyModifierInstance(green);
  EXPECT_EQ(packs->GetGroupCount(), 0u);
}

}  // namespace
}  // namespace shapespritepacks
