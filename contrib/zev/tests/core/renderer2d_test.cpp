#include "core/frame/renderer2d.h"

#include <gtest/gtest.h>

#include "core/frame/framepipeline.h"
#include "core/base/internalresources.h"
#include "core/base/passstate.h"
#include "core/base/viewport.h"
#include "core/frame/renderer.h"
#include "core/base/servicehandles.h"
#include "core/frame/rendererservices.h"
#include "coresupport.h"
#include "device/gfxtexture.h"
#include "core/base/fonttable.h"
#include "materials/materiallist.h"
#include "materials/materialtemplatemanager.h"
#include "materials/multimaterial.h"
#include "materials/simplesprite.h"
#include "testsupport/zev/spritefontbank.h"

namespace {

using zev::Renderer2D;
using zev::Renderer2DVertex;
using zevtexttest::SpriteFontBank;

constexpr float kR2DTestCorners[4][3] = {{0, 10, 0.5f}, {0, 0, 0.5f}, {10, 0, 0.5f}, {10, 10, 0.5f}};
constexpr uint32_t kR2DTestColours[4] = {0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u};

class Renderer2DTest : public zevcoretest::GeometryPoolOnDevice {
 protected:
  void SetUp() override {
    GeometryPoolOnDevice::SetUp();
    ASSERT_TRUE(m_2D.Init(&m_Pool, nullptr));
  }
  void TearDown() override {
    m_2D.Release();
    GeometryPoolOnDevice::TearDown();
  }
  void Quad(const SpriteFontBank& bank, uint16_t entry) {
    m_2D.AddQuad(kR2DTestCorners, 0.25f, 0.5f, 0.75f, 1.0f, kR2DTestColours, bank.List(), entry);
  }

  Renderer2D m_2D;
};

TEST_F(Renderer2DTest, MaterialQuadsFillBatchesOf128AndANewKeyBeyond32BatchesIsDropped) {
  SpriteFontBank bank(40, 39);
  ASSERT_TRUE(bank.Complete());
  for (int i = 0; i < 129; ++i) Quad(bank, 0);
  ASSERT_EQ(m_2D.GetBatchCount(), 2u);
  EXPECT_EQ(m_2D.GetBatch(0).quads, 128u);
  EXPECT_EQ(m_2D.GetBatch(1).quads, 1u);
  EXPECT_EQ(m_2D.GetBatch(1).source, bank.List());
  EXPECT_EQ(m_2D.GetBatch(1).texture, bank.FontTexture());
  EXPECT_EQ(m_2D.GetBatch(1).blendPair, 0x101);

  // Quad 129 lies at the start of the second batch's vertex range: corner
  // i with the texture corner and colour of its vertex.
  const Renderer2DVertex* v = m_2D.GetVertices() + 128 * 4;
  const Renderer2DVertex expected[4] = {{0, 10, 0.5f, 0.25f, 1.0f, kR2DTestColours[3]},
                                        {0, 0, 0.5f, 0.25f, 0.5f, kR2DTestColours[0]},
                                        {10, 0, 0.5f, 0.75f, 0.5f, kR2DTestColours[1]},
                                        {10, 10, 0.5f, 0.75f, 1.0f, kR2DTestColours[2]}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(v[k].x, expected[k].x) << k;
    EXPECT_EQ(v[k].y, expected[k].y) << k;
    EXPECT_EQ(v[k].u, expected[k].u) << k;
    EXPECT_EQ(v[k].v, expected[k].v) << k;
    EXPECT_EQ(v[k].colour, expected[k].colour) << k;
  }

  // An entry whose material has no texture opens a batch but draws nothing.
  Quad(bank, 39);
  EXPECT_EQ(m_2D.GetBatchCount(), 3u);
  EXPECT_EQ(m_2D.GetQuadCount(), 129u);

  for (uint16_t entry = 1; entry <= 29; ++entry) Quad(bank, entry);
  ASSERT_EQ(m_2D.GetBatchCount(), 32u);
  EXPECT_EQ(m_2D.GetQuadCount(), 158u);
  Quad(bank, 30);  // a new key with every batch in use
  EXPECT_EQ(m_2D.GetQuadCount(), 158u);
  Quad(bank, 29);  // a key that has a batch with room still draws
  EXPECT_EQ(m_2D.GetQuadCount(), 159u);

  m_2D.Reset();
  EXPECT_EQ(m_2D.GetBatchCount(), 0u);
  EXPECT_EQ(m_2D.GetQuadCount(), 0u);
}

TEST_F(Renderer2DTest, GlyphQueueStopsAt4096AndBuildsScreenAndAnchoredQuads) {
  SpriteFontBank bank(1);
  ASSERT_TRUE(bank.Complete());
  const float rect[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  int32_t cache = -1;
  m_2D.mu32_ModeFlags = Renderer2D::kModeScreen;
  for (uint32_t i = 0; i < 4097; ++i)
    m_2D.AddGlyph(static_cast<float>(i), 2.0f, 0.0f, 8.0f, 16.0f, 0xFF00FF00u, rect, bank.List(), 0, &cache);
  EXPECT_EQ(m_2D.GetGlyphCount(), 4096u);
  EXPECT_EQ(m_2D.GetQuadCount(), 4096u);
  EXPECT_EQ(m_2D.GetBatchCount(), 32u);
  EXPECT_EQ(m_2D.GetGlyphs()[4095].firstVertex, 4095u * 4);

  // Screen glyph: the screen offset moves it, the bottom colour defaults to
  // the top one; the rectangle is (left, right, top, bottom), so the top
  // corners (first and last vertex) take the top coordinate: texture
  // corners in vertex order (r0,r2) (r0,r3) (r1,r3) (r1,r2).
  m_2D.mf_OffsetX = 100.0f;
  m_2D.mf_OffsetY = 50.0f;
  m_2D.GetGlyphs()[0].bottomColour = 0xFF0000FFu;
  m_2D.BuildGlyphQuads(640.0f, 480.0f);
  EXPECT_EQ(m_2D.GetGlyphCount(), 0u);
  const Renderer2DVertex* v = m_2D.GetVertices();
  const float xs[4] = {100, 100, 108, 108}, ys[4] = {52, 68, 68, 52};
  const float us[4] = {0.1f, 0.1f, 0.2f, 0.2f}, vs[4] = {0.3f, 0.4f, 0.4f, 0.3f};
  const uint32_t colours[4] = {0xFF00FF00u, 0xFF0000FFu, 0xFF0000FFu, 0xFF00FF00u};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(v[k].x, xs[k]) << k;
    EXPECT_EQ(v[k].y, ys[k]) << k;
    EXPECT_EQ(v[k].u, us[k]) << k;
    EXPECT_EQ(v[k].v, vs[k]) << k;
    EXPECT_EQ(v[k].colour, colours[k]) << k;
  }
  EXPECT_EQ(v[5 * 4].x, 105.0f) << "later glyphs keep their own place";

  // Anchored glyph: scaled by the glyph scale, divided by the display size,
  // negated and carried through the text transform.
  m_2D.Reset();
  m_2D.mu32_ModeFlags = Renderer2D::kModeAnchored;
  cache = -1;
  m_2D.AddGlyph(64.0f, 48.0f, 0.0f, 8.0f, 16.0f, 0xFFFFFFFFu, rect, bank.List(), 0, &cache);
  ASSERT_EQ(m_2D.GetGlyphs()[0].mode, 2u);
  m_2D.mf_GlyphScale = 2.0f;
  mth::Matrix44 transform = mth::Matrix44::Identity();
  transform.m[3][0] = 5.0f;
  transform.m[3][2] = 7.0f;
  m_2D.SetTextTransform(transform);
  m_2D.BuildGlyphQuads(640.0f, 480.0f);
  const Renderer2DVertex& far = m_2D.GetVertices()[2];  // (x + 2w, y + 2h)
  EXPECT_FLOAT_EQ(far.x, 5.0f - 80.0f / 640.0f);
  EXPECT_FLOAT_EQ(far.y, -80.0f / 480.0f);
  EXPECT_FLOAT_EQ(far.z, 7.0f);
}

TEST_F(Renderer2DTest, ImagesKeepTenRecordsAndAMissingFarCornerTakesTheTextureSize) {
  Texture textures[11];
  for (Texture& t : textures) t.m_width = 64, t.m_height = 32;
  const float at[3] = {10.0f, 20.0f, 0.25f};
  const float farCorner[3] = {0.0f, 90.0f, 0.0f};
  for (Texture& t : textures) m_2D.SetImage(at, farCorner, &t, 0xFF112233u, 0x1);
  EXPECT_EQ(m_2D.GetImageCount(), 10u);
  m_2D.SetImage(at, farCorner, &textures[3], 0x80FFFFFFu, 0x1);  // same texture and views: colour only
  EXPECT_EQ(m_2D.GetImageCount(), 10u);
  EXPECT_EQ(m_2D.GetImage(3).colour, 0x80FFFFFFu);
  m_2D.SetImage(at, farCorner, &textures[3], 0xFF000000u, 0x2);
  EXPECT_EQ(m_2D.GetImageCount(), 10u) << "a new record beyond ten is refused";
  for (int i = 4; i < 10; ++i) m_2D.RemoveImages(&textures[i]);
  EXPECT_EQ(m_2D.GetImageCount(), 4u);

  // Without a renderer the draw still queues the images of view 0 first.
  m_2D.Draw(nullptr, 0, true, false, false);
  ASSERT_EQ(m_2D.GetQuadCount(), 4u);
  const Renderer2DVertex* v = m_2D.GetVertices() + m_2D.GetBatch(3).index * 128 * 4;
  EXPECT_EQ(v[0].x, 10.0f);
  EXPECT_EQ(v[0].y, 52.0f) << "far y = y + texture height";
  EXPECT_EQ(v[2].x, 74.0f) << "far x = x + texture width";
  EXPECT_EQ(v[0].colour, 0x80FFFFFFu);
  EXPECT_EQ(m_2D.GetBatch(3).alphaTest, 1u);
  m_2D.Reset();
  m_2D.Draw(nullptr, 1, true, false, false);
  EXPECT_EQ(m_2D.GetQuadCount(), 0u) << "no image is shown in view 1";
}

class Renderer2DDrawTest : public zevcoretest::RendererOnDevice {};

// The renderer forwards images to its 2D renderer; clearing the image flag
// drops every image placed so far (nothing happens before the 2D renderer
// exists).
TEST_F(Renderer2DDrawTest, TheRendererPlacesRemovesAndClearsImages) {
  Texture textures[3];
  const float at[3] = {1.0f, 2.0f, 0.0f};
  const float farCorner[3] = {8.0f, 9.0f, 0.0f};
  m_Renderer->ClearImageFlag();
  m_Renderer->SetImage(at, farCorner, &textures[0], 0xFFFFFFFFu, 1);
  ASSERT_TRUE(Attach(0));
  Renderer2D* r2d = m_Renderer->Get2D();
  ASSERT_NE(r2d, nullptr);
  for (Texture& t : textures) m_Renderer->SetImage(at, farCorner, &t, 0xFFFFFFFFu, 1);
  ASSERT_EQ(r2d->GetImageCount(), 3u);
  m_Renderer->RemoveImages(&textures[1]);
  ASSERT_EQ(r2d->GetImageCount(), 2u);
  m_Renderer->ClearImageFlag();
  EXPECT_EQ(r2d->GetImageCount(), 0u);
  r2d->Draw(nullptr, 0, true, false, false);
  EXPECT_EQ(r2d->GetQuadCount(), 0u) << "no cleared image is drawn";
  m_Renderer->SetImage(at, farCorner, &textures[2], 0xFFFFFFFFu, 1);
  EXPECT_EQ(r2d->GetImageCount(), 1u) << "images can be placed again";
  r2d->Reset();
}

TEST_F(Renderer2DDrawTest, BatchesDrawByModeWith24ByteVerticesThroughTheSpriteMaterial) {
  ASSERT_TRUE(Attach(0));
  Renderer2D* r2d = m_Renderer->Get2D();
  ASSERT_NE(r2d, nullptr) << "the renderer makes its 2D renderer when it attaches";
  // The sprite material of the tests records what each batch set.
  auto* sprite = static_cast<zevtexttest::SpriteFontMaterial*>(zevtexttest::g_SpriteFontTemplate.Create());
  SpriteFontBank bank(3);
  ASSERT_TRUE(bank.Complete());
  Renderer2D local;
  ASSERT_TRUE(local.Init(&m_Renderer->GetGeometryPool(), sprite));
  const uint32_t modes[3] = {Renderer2D::kModeScreen, Renderer2D::kModeAnchored,
                             Renderer2D::kModeAnchored | Renderer2D::kModeSecondPass};
  for (uint16_t k = 0; k < 3; ++k) {
    local.mu32_ModeFlags = modes[k];
    for (int q = 0; q <= k; ++q)
      local.AddQuad(kR2DTestCorners, 0, 0, 1, 1, kR2DTestColours, bank.List(), k);  // k + 1 quads
  }
  ASSERT_EQ(local.GetBatch(0).mode, 1);
  ASSERT_EQ(local.GetBatch(1).mode, 2);
  ASSERT_EQ(local.GetBatch(2).mode, 6);

  struct Row {
    bool screen, second;
    std::vector<uint32_t> primitives;  // 2 per quad of each drawn batch, in table order
  };
  const Row rows[] = {{false, false, {4}}, {false, true, {4, 6}}, {true, false, {2, 4}}, {true, true, {2, 4, 6}}};
  // A main viewport of its own size inside a larger target, and a
  // perspective camera, which the screen batches must not take.
  ASSERT_NE(zev::g_pViewportState, nullptr);
  renderer::Viewport& main = zev::g_pViewportState->m_Main;
  main.mu32_Left = main.mu32_Top = 0;
  main.mu32_Width = main.mu32_TargetWidth = 320;
  main.mu32_Height = main.mu32_TargetHeight = 200;
  main.m_Camera.m_Camera.mu32_Flags |= renderer::CameraMatrix::kFlagPerspective;
  if (zev::PassState* state = m_Renderer->PushStateCopy()) {
    mth::Matrix44 perspective;
    mth::Matrix44::PerspectiveFov(perspective, 1.0f, 1.6f, 0.1f, 100.0f);
    state->SetProjection(perspective, perspective);
  }
  ASSERT_EQ(m_D3D->BeginScene(), d3d9::D3D_OK);
  for (const Row& row : rows) {
    d3d9::testing::ClearDraws(m_D3D);
    sprite->applied.clear();
    {
      // The constants and states go to the renderer handed to the draw.
      zevcoretest::WithoutProcessRenderer none;
      local.Draw(m_Renderer, 0, row.screen, false, row.second);
    }
    size_t count = 0;
    const d3d9::testing::DrawRecord* draws = d3d9::testing::Draws(m_D3D, &count);
    ASSERT_EQ(count, row.primitives.size()) << row.screen << row.second;
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ(draws[i].call, d3d9::testing::Call::DrawIndexedPrimitive);
      EXPECT_EQ(draws[i].primitiveCount, row.primitives[i]);
      EXPECT_EQ(draws[i].state.streams[0].stride, 24u);
      EXPECT_NE(draws[i].state.declaration, nullptr);
      EXPECT_EQ(draws[i].state.renderStates[d3d9::D3DRS_ALPHAFUNC], 5u);
    }
    ASSERT_EQ(sprite->applied.size(), count);
    if (row.screen) {
      // Screen batches are drawn orthographically in pixels of the main
      // viewport: its top-left corner goes to (-1, 1), its bottom-right one
      // to (1, -1), whatever the view's own projection is.
      const float* rows = &draws[0].state.vertexF[0][0];
      auto clip = [rows](float x, float y, int axis) {
        const float* r = rows + axis * 4;
        const float* w = rows + 12;
        return (r[0] * x + r[1] * y + r[3]) / (w[0] * x + w[1] * y + w[3]);
      };
      const float w = static_cast<float>(main.mu32_Width), h = static_cast<float>(main.mu32_Height);
      EXPECT_NEAR(clip(0, 0, 0), -1.0f, 1e-5f);
      EXPECT_NEAR(clip(0, 0, 1), 1.0f, 1e-5f);
      EXPECT_NEAR(clip(w, h, 0), 1.0f, 1e-5f);
      EXPECT_NEAR(clip(w, h, 1), -1.0f, 1e-5f);
      EXPECT_FLOAT_EQ(rows[12], 0.0f) << "no perspective divide";
      EXPECT_FLOAT_EQ(rows[13], 0.0f);
    }
    EXPECT_EQ(sprite->applied[0].texture, bank.FontTexture());
    EXPECT_EQ(sprite->applied[0].blendPair, 0x101u);
    EXPECT_EQ(local.GetQuadCount(), 6u) << "batches persist until the reset";
  }
  m_D3D->EndScene();
  m_Renderer->PopState();
  local.Reset();
  local.Draw(m_Renderer, 0, true, false, false);
  EXPECT_EQ(local.GetQuadCount(), 0u);
  local.Release();
  sprite->Destroy(false);
}

TEST_F(Renderer2DDrawTest, TheRenderersSpriteMaterialDrawsEachBatchWithItsTexturesAndBlend) {
  ASSERT_TRUE(Attach(0));
  Renderer2D* r2d = m_Renderer->Get2D();
  ASSERT_NE(r2d, nullptr);
  const zev::InternalResources& internal = m_Renderer->GetInternalResources();
  Texture* black = internal.mp_Textures[zev::InternalResources::kSolidBlack];
  Texture* white = internal.mp_Textures[zev::InternalResources::kWhite];
  ASSERT_TRUE(black && black->m_gfxTexture && white && white->m_gfxTexture);

  // A material-list entry drawn with the engine's sprite material: the
  // batch takes its texture 0.
  zev::MaterialTemplateManager* manager = zev::g_pMatTemplateManager.Get();
  ASSERT_NE(manager, nullptr);
  auto* entrySprite = static_cast<SimpleSprite*>(manager->CreateMaterial(Renderer2D::kSpriteMaterialName));
  ASSERT_NE(entrySprite, nullptr);
  entrySprite->mp_Texture0 = black;
  auto* list = new MaterialList;
  ASSERT_TRUE(list->Resize(1));
  ASSERT_TRUE(list->entries[0]->AppendLayer(entrySprite));

  // The renderer's own sprite tints every batch.
  auto* drawing = static_cast<SimpleSprite*>(m_Renderer->GetSpriteMaterial());
  ASSERT_NE(drawing, nullptr) << "the renderer draws its batches with the engine's sprite material";
  const float tint[4] = {0.5f, 0.25f, 1.0f, 1.0f};
  std::memcpy(drawing->mf_Colour, tint, sizeof tint);
  drawing->mu32_BlendIndex = 0;  // the batch's blend pair decides

  r2d->mu32_ModeFlags = Renderer2D::kModeAnchored;
  for (int q = 0; q < 130; ++q) r2d->AddQuad(kR2DTestCorners, 0, 0, 1, 1, kR2DTestColours, list, 0);
  r2d->AddTexturedQuad(kR2DTestCorners, 0, 0, 1, 1, kR2DTestColours, white, black, 0, 0x101, 0);
  ASSERT_EQ(r2d->GetBatchCount(), 3u);
  EXPECT_EQ(r2d->GetBatch(0).texture, black) << "the entry's base texture";

  ASSERT_EQ(m_D3D->BeginScene(), d3d9::D3D_OK);
  d3d9::testing::ClearDraws(m_D3D);
  m_Renderer->Draw2D(false, false, false);
  size_t count = 0;
  const d3d9::testing::DrawRecord* draws = d3d9::testing::Draws(m_D3D, &count);
  const struct {
    uint32_t primitives;
    Texture* stage0;
    Texture* stage1;  // null: no second stage
  } expected[] = {{256, black, nullptr}, {4, black, nullptr}, {2, white, black}};
  ASSERT_EQ(count, std::size(expected));
  for (size_t i = 0; i < count; ++i) {
    const d3d9::testing::DeviceState& state = draws[i].state;
    EXPECT_EQ(draws[i].call, d3d9::testing::Call::DrawIndexedPrimitive);
    EXPECT_EQ(draws[i].primitiveCount, expected[i].primitives) << i;
    EXPECT_EQ(state.streams[0].stride, 24u);
    EXPECT_EQ(state.samplers[0].texture, expected[i].stage0->m_gfxTexture->Texture()) << i;
    if (expected[i].stage1 != nullptr) {
      EXPECT_EQ(state.samplers[1].texture, expected[i].stage1->m_gfxTexture->Texture()) << i;
    }
    EXPECT_EQ(state.pixelB[0], expected[i].stage1 != nullptr ? 1 : 0) << "second-texture switch, batch " << i;
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(state.vertexF[SimpleSprite::kColourRegister][c], tint[c]);
    EXPECT_EQ(state.renderStates[d3d9::D3DRS_ALPHABLENDENABLE], 1u) << "pair 0x101: alpha blending";
    EXPECT_EQ(state.renderStates[d3d9::D3DRS_SRCBLEND], d3d9::D3DBLEND_SRCALPHA);
    EXPECT_EQ(state.renderStates[d3d9::D3DRS_DESTBLEND], d3d9::D3DBLEND_INVSRCALPHA);
    EXPECT_FLOAT_EQ(state.vertexF[47][0], 1.0f) << "identity coordinate rows";
    EXPECT_FLOAT_EQ(state.vertexF[48][1], 1.0f);
  }
  m_D3D->EndScene();
  r2d->Reset();
  entrySprite->mp_Texture0 = nullptr;  // borrowed from the renderer
  list->Release();
}


// A bank that no world prepared becomes current through the renderer's
// services: it is prepared, its font texture is uploaded before any line
// is drawn with it, and when the renderer goes the texture gives its
// device texture back (held on, it would keep the device alive).
TEST_F(Renderer2DDrawTest, ATextBankIsPreparedAndUploadedWhenMadeCurrentAndLetGoWithTheRenderer) {
  ASSERT_TRUE(Attach(0));
  zev::MaterialTemplateManager* manager = zev::g_pMatTemplateManager.Get();
  ASSERT_NE(manager, nullptr);
  auto* sprite = static_cast<SimpleSprite*>(manager->CreateMaterial(Renderer2D::kSpriteMaterialName));
  ASSERT_NE(sprite, nullptr);
  auto* font = new Texture;
  font->SetLoadState(Texture::kPixelData, 0);
  font->m_width = 16;
  font->m_height = 8;
  ASSERT_TRUE(font->AllocMips(0));
  FontTable glyphs{};
  font->m_font = &glyphs;
  sprite->mp_Texture0 = font;
  auto* bank = new MaterialList;
  ASSERT_TRUE(bank->Resize(1));
  ASSERT_TRUE(bank->entries[0]->AppendLayer(sprite));

  zev::RendererServices services(m_Renderer);
  services.TextInit();
  EXPECT_EQ(font->m_gfxTexture, nullptr);
  EXPECT_EQ(services.TextSetBank(zev::ListHandleOf(bank)), 1) << "one font with its glyph table";
  EXPECT_NE(bank->flags & MaterialList::kFlagPrepared, 0u);
  ASSERT_NE(font->m_gfxTexture, nullptr) << "the font is on the device before the first line";
  EXPECT_EQ(services.TextSetBank(zev::ListHandleOf(bank)), 0) << "already current";
  services.TextShutdown();

  ShutdownRenderer();
  EXPECT_EQ(font->m_gfxTexture, nullptr) << "the device texture went with the registry";
  font->m_font = nullptr;
  sprite->mp_Texture0 = nullptr;
  font->Destroy();
  bank->Release();
}

}  // namespace
