// The effect materials drawn for real: the demo's stored box with one of
// them on its top, prepared as a frame prepares it and drawn by the
// instance drawer through the demo's own effects, the pixels read back.
// The box has positions only: the materials see the device's defaults for
// the rest (no vertex colour: black and opaque).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "demodrawsupport.h"
#include "effects/spritepack.h"
#include "materials/gpusprite.h"
#include "materials/flumbitsbasic.h"
#include "materials/flumbitssplash.h"
#include "materials/materiallist.h"
#include "materials/projectormaterial.h"
#include "materials/sphericalbillboard.h"
#include "visuals/visualinstance.h"

namespace {

constexpr uint32_t kSize = 64;
constexpr uint32_t kClear = 0xFF0000FFu;  // A8R8G8B8 blue

class EffectMaterialOnBox : public zevtest::DemoDataOnDevice {
 protected:
  // The box seen from above: its top (x, z -2..2 at height 4) covers the
  // middle of the target, orthographically.
  static void TopView(zev::ViewConstants& view) {
    mth::Matrix44 m = mth::Matrix44::Identity();
    m.m[0][0] = 0.4f, m.m[0][1] = 0.0f, m.m[0][2] = 0.0f;
    m.m[1][0] = 0.0f, m.m[1][1] = 0.0f, m.m[1][2] = -0.2f;
    m.m[2][0] = 0.0f, m.m[2][1] = -0.4f, m.m[2][2] = 0.0f;
    m.m[3][0] = 0.0f, m.m[3][1] = 0.0f, m.m[3][2] = 0.9f, m.m[3][3] = 1.0f;
    view.m_View = view.m_ViewTransposed = mth::Matrix44::Identity();
    view.m_Projection = m;
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 4; ++k) view.m_ProjectionTransposed.m[i][k] = m.m[k][i];
  }
  // The box with material on its top, drawn; the pixel at the top's middle
  // and one beside the box.
  void DrawTop(Material* material, uint32_t* middle, uint32_t* outside) {
    Zev_geometric* box = Request(m_Demo.m_BoxKey);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->materials, nullptr);
    ASSERT_EQ(box->materials->entryCount, 3u);
    MultiMaterial* top = box->materials->entries[1];
    ASSERT_EQ(top->layerCount, 1u);
    Material* stored = top->layers[0];
    top->layers[0] = material;
    box->Prepare();
    VisualInstance instance;
    instance.m_Matrix.SetIdentity();
    instance.mu32_RenderFlags = 0x40000;
    {
      // The programs are built for the renderer that prepares the box (its
      // internal textures and states), not the process's renderer pointer.
      const zevcoretest::WithoutProcessRenderer cleared;
      box->PrepareRender(&instance, 0, &m_Renderer->GetContext());
    }
    zev::DrawInstance* draw = instance.GetDrawInstance(0);
    if (draw) {
      zev::ViewConstants view{};
      view.mu32_RenderMask = 0xFFFFFFFFu;
      view.mp_DepthStencil[zev::ViewConstants::kPlain] = m_Renderer->GetDevice()->GetDefaultDepthStencilState();
      TopView(view);
      zev::InstanceDrawer drawer;
      const std::vector<uint32_t> pixels = DrawIntoTarget(drawer, *draw, view, kSize, kClear);
      if (pixels.size() == kSize * kSize) {
        *middle = pixels[(kSize / 2) * kSize + kSize / 2];
        *outside = pixels[(kSize / 2) * kSize + 2];
      }
    }
    instance.FreeDrawInstances();
    top->layers[0] = stored;
    box->Release();
    ASSERT_NE(draw, nullptr);
  }
};

// The colour channels (the blend entries of the transparency pass leave
// the target's alpha alone).
bool Near(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int x = static_cast<int>((a >> shift) & 0xFF), y = static_cast<int>((b >> shift) & 0xFF);
    if (x - y > 2 || y - x > 2) return false;
  }
  return true;
}

// Each material class finds its effect in the demo's tree, builds its
// program with its technique and draws the box's top in its colour.
TEST_F(EffectMaterialOnBox, EachEffectMaterialDrawsTheTopWithItsTechnique) {
  struct Case {
    const char* what;
    std::function<Material*()> make;
    uint32_t colour;
  };
  const Case cases[] = {
      {"basic, forward (blend kind 1)",
       [] {
         auto* m = static_cast<FlumbitsBasic*>(g_FlumbitsBasicTemplate.Create());
         m->m_BlendKind = 1;
         const float magenta[4] = {1, 0, 1, 1};  // the same in linear terms
         std::copy(magenta, magenta + 4, m->Color());
         return m;
       },
       0xFFFF00FFu},
      {"splash, forward without the vertex colour",
       [] {
         auto* m = static_cast<FlumbitsSplash*>(g_FlumbitsSplashTemplate.Create());
         m->m_Flags |= 0x400000;
         const float green[4] = {0, 1, 0, 1};
         std::copy(green, green + 4, m->Color());
         return m;
       },
       0xFF00FF00u},
      {"projector, forced: its first projector clamps to its border",
       [] {
         auto* m = static_cast<ProjectorMaterial*>(g_ProjectorMaterialTemplate.Create());
         m->m_Flags = ProjectorMaterial::kFlagForce;
         // A projector without a loaded texture (white), value 1, looking
         // down; without an owner its transform stays the build's.
         uint8_t description[132] = {};
         const uint32_t noKey = 0xFFFFFFFFu;
         const float down[3] = {0, -1, 0}, half = 1.0f, far = 10.0f, value = 1.0f, fade = 1.0f;
         std::memcpy(description + 0, &noKey, 4);
         std::memcpy(description + 20, down, 12);
         std::memcpy(description + 32, &half, 4);
         std::memcpy(description + 36, &half, 4);
         std::memcpy(description + 44, &far, 4);
         std::memcpy(description + 48, &value, 4);
         std::memcpy(description + 52, &fade, 4);
         EXPECT_EQ(m->AddProjection(description, 0xFFFFFFFFu, 0), 0);
         return m;
       },
       0xFFFFFFFFu},
      {"billboard: the tint is the vertex colour",
       [] {
         auto* m = static_cast<SphericalBillboard*>(g_SphericalBillboardTemplate.Create());
         m->m_AnimSpeed = 0.0f;
         return m;
       },
       0xFF000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Material* material = c.make();
    ASSERT_NE(material, nullptr);
    EXPECT_FALSE(material->GetTemplate().IsPending()) << "its effect is in the tree";
    EXPECT_LT(material->GetTemplate().effect, 254u) << "its effect is in the tree";
    uint32_t middle = 0, outside = 0;
    DrawTop(material, &middle, &outside);
    EXPECT_TRUE(Near(middle, c.colour)) << std::hex << middle << " for " << c.colour;
    EXPECT_TRUE(Near(outside, kClear)) << std::hex << outside;
    material->Destroy(false);
  }
}

// GPU sprites through the renderer: sprites emitted into the manager's pack
// with a GPU sprite material, the pack's frame step prepared as a frame
// prepares it, drawn by the instance drawer through the demo's own effect.
// Each sprite shows at its own place in its own colour, and fades out over
// its life as the pack ages (the material fades to nothing at life 1).
class GpuSpritePackOnDevice : public zevtest::DemoDataOnDevice {};

TEST_F(GpuSpritePackOnDevice, EmittedSpritesDrawWhereTheyAreAndFadeAsThePackAges) {
  MaterialList* list = new MaterialList;
  ASSERT_TRUE(list->Resize(1));
  auto* sprite = static_cast<GpuSprite*>(g_GpuSpriteTemplate.Create());
  ASSERT_TRUE(list->entries[0]->AppendLayer(sprite));
  EXPECT_LT(sprite->GetTemplate().effect, 254u) << "its effect is in the tree";
  sprite->m_InvParamA = 1.0f;  // fade out: 1 - life
  zev::SpritePackMaterial packMaterial;
  packMaterial.lifetime = 4.0f;
  packMaterial.entry = list->entries[0];
  {
    // The renderer's own kind of manager: its packs draw with its formats.
    zev::SpritePackManager packs(&m_Renderer->GetContext());
    // Two sprites of half-size 0.25 in screen space, living 4 seconds:
    // red left of the middle, green right of it (colours a8r8g8b8).
    zev::SpriteRecord sprites[2] = {};
    const float at[2] = {-0.5f, 0.5f};
    const uint32_t colours[2] = {0xFFFF0000u, 0xFF00FF00u};
    for (int i = 0; i < 2; ++i) {
      sprites[i].words[0] = at[i];
      sprites[i].words[2] = 0.5f;
      std::memcpy(&sprites[i].words[3], &colours[i], 4);
      sprites[i].words[7] = 4.0f;
      sprites[i].words[8] = 0.25f;
      sprites[i].values[0] = sprites[i].values[1] = 1;
    }
    ASSERT_EQ(packs.Emit(sprites, 2, &packMaterial, 1), 2u);
    ASSERT_EQ(packs.GetGroupCount(), 1u);
    zev::SpritePackInstance* instance = packs.GetGroup(0)->packs[0];
    zev::ViewConstants view{};
    view.mu32_RenderMask = 0xFFFFFFFFu;
    view.mp_DepthStencil[zev::ViewConstants::kPlain] = m_Renderer->GetDevice()->GetDefaultDepthStencilState();
    view.m_View = view.m_ViewTransposed = view.m_Projection = view.m_ProjectionTransposed =
        mth::Matrix44::Identity();
    // The sprite colour at alpha a over the clear colour.
    auto over = [](uint32_t colour, float a) {
      uint32_t out = 0xFF000000u;
      for (int shift = 0; shift < 24; shift += 8) {
        const float c = static_cast<float>((colour >> shift) & 0xFF) * a +
                        static_cast<float>((kClear >> shift) & 0xFF) * (1.0f - a);
        out |= static_cast<uint32_t>(c + 0.5f) << shift;
      }
      return out;
    };
    const struct {
      float advance, alpha;
    } frames[] = {{0.0f, 1.0f}, {2.0f, 0.5f}, {1.0f, 0.25f}};
    for (const auto& f : frames) {
      packs.Advance(f.advance);
      SCOPED_TRACE(testing::Message() << "pack age " << instance->pack->Age());
      instance->pack->PrepareDraw(instance);
      zev::DrawInstance* draw = instance->GetDrawInstance(0);
      ASSERT_NE(draw, nullptr);
      zev::InstanceDrawer drawer;
      const std::vector<uint32_t> pixels = DrawIntoTarget(drawer, *draw, view, kSize, kClear);
      ASSERT_EQ(pixels.size(), kSize * kSize);
      auto at = [&](float cx, float cy) {
        return pixels[static_cast<uint32_t>((1.0f - cy) * 0.5f * kSize) * kSize +
                      static_cast<uint32_t>((cx + 1.0f) * 0.5f * kSize)];
      };
      const struct {
        float cx, cy;
        uint32_t want;
      } expected[] = {{-0.5f, 0.0f, over(colours[0], f.alpha)}, {-0.6f, 0.15f, over(colours[0], f.alpha)},
                      {0.5f, 0.0f, over(colours[1], f.alpha)},  {0.4f, -0.15f, over(colours[1], f.alpha)},
                      {0.0f, 0.0f, kClear},                      {-0.5f, 0.5f, kClear},
                      {0.5f, -0.5f, kClear}};
      for (const auto& e : expected)
        EXPECT_TRUE(Near(at(e.cx, e.cy), e.want)) << e.cx << "," << e.cy << ": " << std::hex << at(e.cx, e.cy)
                                                  << " for " << e.want;
    }
  }
  MaterialList::Unref(list);
}

}  // namespace
