// The effect materials' effects drawn through the device with the
// registers and stages their materials fill (taken from the materials
// where they compute them), the drawn pixels read back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "effectdraw.h"
#include "kernel/time/timer.h"
#include "materials/flumbitssplash.h"
#include "materials/sphericalbillboard.h"

namespace effectmaterialdraw {
namespace {

using namespace d3d9;

using effectdraw::kSize;

// One vertex layout serves every effect: each reads the elements it
// declares.
struct Vertex {
  float position[4];
  float normal[3];
  float uv[4];
  float uv2[2];
  float age[2];
  float colour[4];
  float instance[4];
};
const D3DVERTEXELEMENT9 kElements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                                       {0, 16, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
                                       {0, 28, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                       {0, 44, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 1},
                                       {0, 52, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 2},
                                       {0, 60, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_COLOR, 0},
                                       {0, 76, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_COLOR, 1},
                                       {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
static_assert(sizeof(Vertex) == 92);

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A quad from clip x left to right over the whole height, coordinates
// 0..1, facing the viewer, white, with the given life in TEXCOORD1.x and
// the particle age in TEXCOORD2.x.
std::vector<Vertex> Quad(float left, float right, float life = 0, float age = 0) {
  std::vector<Vertex> q(4);
  const float xs[4] = {left, right, left, right}, ys[4] = {1, 1, -1, -1};
  for (int i = 0; i < 4; ++i) {
    q[i] = Vertex{{xs[i], ys[i], 0.5f, 1}, {0, 0, 1}, {float(i & 1), float(i >> 1), 0, 0}, {life, 0},
                  {age, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}};
  }
  return q;
}

class EffectMaterialDraw : public effectdraw::EffectDrawTest {
 protected:
  void SetUp() override {
    EffectDrawTest::SetUp();
    ASSERT_NE(m_device, nullptr);
    ASSERT_EQ(m_device->SetVertexShaderConstantF(0, kIdentity, 4), D3D_OK);
  }
  void Use(const char* file, const char* vertexEntry, const char* pixelEntry, const std::vector<const char*>& defines) {
    UseStages(file, vertexEntry, pixelEntry, kElements, defines);
  }
  void DrawQuad(const std::vector<Vertex>& quad, uint32_t clearColour = 0xFF000000u) {
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, clearColour, 1.0f, 0), D3D_OK);
    Draw(quad.data(), sizeof(Vertex), 2);
  }
  void Vertex4(UINT reg, float x, float y, float z, float w) {
    const float v[4] = {x, y, z, w};
    ASSERT_EQ(m_device->SetVertexShaderConstantF(reg, v, 1), D3D_OK);
  }
  void Pixel4(UINT reg, float x, float y, float z, float w) {
    const float v[4] = {x, y, z, w};
    ASSERT_EQ(m_device->SetPixelShaderConstantF(reg, v, 1), D3D_OK);
  }
  // A row of texels bound at stage with point sampling.
  void BindRow(DWORD stage, const std::vector<uint32_t>& texels, UINT height = 1) {
    ASSERT_EQ(m_device->SetTexture(stage, Texture(static_cast<UINT>(texels.size()) / height, height, texels)), D3D_OK);
    PointSampling(stage);
  }
  // Every pixel of the left half (x < split) is inside, the others outside.
  void ExpectSplit(uint32_t inside, uint32_t outside, UINT split = kSize / 2) {
    const std::vector<uint32_t> drawn = ReadBack();
    for (UINT y = 0; y < kSize; ++y)
      for (UINT x = 0; x < kSize; ++x) ExpectColour(drawn[y * kSize + x], x < split ? inside : outside, x, y);
  }
};

// The billboard picks its atlas cell by the particle's life and scales its
// colour toward the animated cosines by the cycle strength: the constants
// come from the material as it animates them.
TEST_F(EffectMaterialDraw, BillboardPicksItsAtlasCellAndCyclesItsColour) {
  struct Case {
    uint32_t flags;
    float life;
    std::vector<const char*> defines;
    uint32_t inside;
  };
  // At clock 0 the cosines are (1, 0.5, -0.5): strength 0.25 scales the
  // channels by (1, 0.875, 0.625).
  const Case cases[] = {
      // Cell 3 of the 2 x 2 atlas (bottom right): white.
      {SphericalBillboard::kFlagAtlas, 0.9f, {"USE_2D_ATLAS"}, 0xFFFFDF9Fu},
      // Cell 1 (top right): grey 0x80.
      {SphericalBillboard::kFlagAtlas, 0.3f, {"USE_2D_ATLAS"}, 0xFF807050u},
      // Without the atlas the whole texture spreads over the quad: the
      // left column holds cells 0 and 2.
      {0, 0.9f, {}, 0u},
  };
  struct GameTime {
    float saved = g_FrameTimer.m_GameTime;
    GameTime() { g_FrameTimer.m_GameTime = 7.0f; }  // the speed of 0 holds the clock at 0
    ~GameTime() { g_FrameTimer.m_GameTime = saved; }
  } gameTime;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "flags 0x" << std::hex << c.flags << " life " << c.life);
    SphericalBillboard b;
    b.m_Flags = c.flags;
    b.m_AtlasSize = 2.0f;
    b.m_AnimSpeed = 0.0f;
    b.m_PixelParams[2] = 0.25f;
    float vertex[4], pixel[2][4];
    b.AnimatedConstants(nullptr, vertex, pixel);  // no renderer: no view border height
    Use("material/sphericalBillboard.fx", "VS_Billboard", "PS_Billboard", c.defines);
    ASSERT_EQ(m_device->SetVertexShaderConstantF(SphericalBillboard::kVertexRegister, vertex, 1), D3D_OK);
    ASSERT_EQ(m_device->SetPixelShaderConstantF(SphericalBillboard::kPixelRegister, &pixel[0][0], 2), D3D_OK);
    // Cells 0, 1 / 2, 3 of the atlas: black, grey, red, white.
    BindRow(0, {0xFF000000u, 0xFF808080u, 0xFFFF0000u, 0xFFFFFFFFu}, 2);
    DrawQuad(Quad(-1, 0, c.life));
    if (c.flags) {
      ExpectSplit(c.inside, 0xFF000000u);
    } else {
      const std::vector<uint32_t> drawn = ReadBack();
      ExpectColour(drawn[0], 0xFF000000u, 0, 0);                        // cell 0
      ExpectColour(drawn[(kSize - 1) * kSize], 0xFFFF0000u, 0, kSize - 1);  // cell 2
      ExpectColour(drawn[kSize - 1], 0xFF000000u, kSize - 1, 0);         // outside
    }
  }
}

// A splat takes its coverage from the texel's green and its colour from
// the tint, blended over what is there.
TEST_F(EffectMaterialDraw, BillboardSplatTakesCoverageFromGreen) {
  Use("material/sphericalBillboard.fx", "VS_Billboard", "PS_Billboard", {"SPLAT_GREEN_CHANNEL"});
  Vertex4(SphericalBillboard::kVertexRegister, 1, 1, 1, 1);
  Pixel4(SphericalBillboard::kPixelRegister, 1, 0.01f, 0, 0);
  Pixel4(SphericalBillboard::kPixelRegister + 1, 1, 1, 1, 1);
  BindRow(0, {0x00FF8000u});  // green one half, no alpha
  ASSERT_EQ(m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE), D3D_OK);
  ASSERT_EQ(m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA), D3D_OK);
  ASSERT_EQ(m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA), D3D_OK);
  std::vector<Vertex> quad = Quad(-1, 0);
  const float blue[4] = {0, 0, 1, 1};
  for (Vertex& v : quad) std::memcpy(v.colour, blue, sizeof v.colour);
  DrawQuad(quad, 0xFFFF0000u);
  ExpectSplit(0xFF7F0080u, 0xFFFF0000u);
}

// GPU sprites extruded in screen space walk their flip-book over their age
// (the pack's age less the sprite's birth): a 4 x 1 book, a period of 2
// seconds. The sprite is drawn as a pack stores it, its corner numbers in
// the same vertex here.
TEST_F(EffectMaterialDraw, GpuSpriteWalksItsFlipBookOverItsAge) {
  struct PackVertex {
    float position[3];
    uint32_t colour;
    float motion[4], values[4];
    int16_t cell[4];
    float axisA[4], axisB[3];
    int16_t corner[2];
  };
  static_assert(sizeof(PackVertex) == 88, "84 bytes of sprite and the corner");
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                        {0, 12, D3DDECLTYPE_UBYTE4N, 0, D3DDECLUSAGE_COLOR, 0},
                                        {0, 16, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                        {0, 32, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 1},
                                        {0, 48, D3DDECLTYPE_SHORT4, 0, D3DDECLUSAGE_TEXCOORD, 2},
                                        {0, 56, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 3},
                                        {0, 72, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TEXCOORD, 6},
                                        {0, 84, D3DDECLTYPE_SHORT2, 0, D3DDECLUSAGE_TEXCOORD, 4},
                                        {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
  UseStages("material/GPUSprite.fx", "VS_GpuSprite", "PS_GpuSprite", elements, {"USE_ALPHABLEND", "USE_TEX_ANIM"});
  BindRow(0, {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu});
  // The block as the material fills it for these fields (no axes: kind 7).
  const float block[12][4] = {
      {0.5f, 0, 1, 0},                                                  // c17: 1 / period, clock, size
      {0, 0, 0, 0.25f},                                                 // c18: 1 / cells
      {0, 0, 0, 0},                                                     // c19
      {0, 0, 0, 0},                                                     // c20
      {0, 0, 1, 1},                                                     // c21: sizes at birth and death
      {1, 1, 0, 0},                                                     // c22: kind 7
      {0, 0, 0, 0},                                                     // c23
      {1.0f, -19.339209f, 65.939384f, -82.331840f},                     // c24
      {6.3731899f, -41.341686f, 82.574501f, -76.705902f},               // c25
      {4 * 0.9999f, 0.9999f, 0.25f, 1},                                 // c26
      {0, 0, 0, 0},                                                     // c27
      {0, 0, 1, 1},                                                     // c28: no fades
  };
  ASSERT_EQ(m_device->SetVertexShaderConstantF(17, &block[0][0], 12), D3D_OK);
  Pixel4(6, 1, 1, 0, 1);
  Pixel4(7, 1, 1, 1, 1);
  const float birth = 0.5f;
  const struct {
    float old;
    uint32_t colour;
  } cases[] = {{0.2f, 0xFF0000FFu}, {0.7f, 0xFF00FF00u}, {1.3f, 0xFFFF0000u}, {1.9f, 0xFFFFFFFFu}, {2.3f, 0xFF0000FFu}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "age " << c.old);
    Vertex4(45, birth + c.old, 0, 0, 0);
    // One white sprite of size 0.5 centred on clip (-0.5, 0), living 100
    // seconds: the left half of the middle rows. A strip: corners 0, 1, 3, 2.
    std::vector<PackVertex> quad(4);
    const int16_t corners[4] = {0, 1, 3, 2};
    for (int i = 0; i < 4; ++i)
      quad[i] = PackVertex{{-0.5f, 0, 0.5f}, 0xFFFFFFFFu, {0, 0, 0, 0.01f}, {0.5f, 0.5f, 0, 0}, {1, 1, 0, 0},
                           {0, 0, 0, birth}, {0, 0, 0}, {corners[i], 0}};
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0), D3D_OK);
    Draw(quad.data(), sizeof(PackVertex), 2);
    const std::vector<uint32_t> drawn = ReadBack();
    for (UINT y = 0; y < kSize; ++y)
      for (UINT x = 0; x < kSize; ++x)
        ExpectColour(drawn[y * kSize + x], (x < kSize / 2 && y >= 2 && y < 6) ? c.colour : 0xFF000000u, x, y);
  }
}

// The projector's texel weighed by its value and distance fade where its
// volume covers the surface; FORCE_PROJECTION lets the first projector
// reach past its border.
TEST_F(EffectMaterialDraw, ProjectorLightsWhatItsVolumeCovers) {
  // Slot 0: u = x + 1.1, v = 0.5 - y / 2, depth 0.75 (columns of the
  // transform): its border runs between the pixel columns 3 and 4 (the
  // device's pixel centres lie on whole pixels, column 4 at x = 0); the
  // fade value 0.5 gives (-2, 2); value 0.5.
  const float columns[3][4] = {{1, 0, 0, 1.1f}, {0, -0.5f, 0, 0.5f}, {0, 0, 0, 0.75f}};
  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "forced" : "plain");
    std::vector<const char*> defines = {"USE_DIST_FADE"};
    if (force) defines.push_back("FORCE_PROJECTION");
    Use("material/ProjectorMaterial.fx", "VS_ProjMat", "PS_ProjMat", defines);
    ASSERT_EQ(m_device->SetVertexShaderConstantF(17, &columns[0][0], 3), D3D_OK);
    Vertex4(29, 0, 0, -1, 0);
    Pixel4(5, -2, 2, -1, 1);
    Pixel4(7, 0.5f, 0, 0, 0);
    BindRow(0, {0xFFFFFFFFu});
    DrawQuad(Quad(-1, 1));
    // 0.5 x saturate(2 - 2 x 0.75) = 0.25.
    ExpectSplit(0xFF404040u, force ? 0xFF404040u : 0xFF000000u);
  }
}

// The basic flumbits material lights its colour from above with the
// environment light as the floor; the second instance colour tints the
// colour channels only.
TEST_F(EffectMaterialDraw, FlumbitsBasicLightsAndTintsItsColour) {
  Use("flumbits/basic.fx", "VS_Basic", "PS_BasicForward", {"DO_DIFFUSE_LIGHTING", "USE_INSTANCECOLOR2"});
  BindRow(0, {0xFF808080u});
  Pixel4(5, 1, 1, 1, 1);
  Pixel4(6, 0, 0, 0, 0.25f);  // an environment factor of 1
  Pixel4(7, 0.5f, 0, 0, 0);
  std::vector<Vertex> quad = Quad(-1, 0);
  const float normal[3] = {0.6f, 0, 0.8f}, instance[4] = {1, 0.5f, 0, 0};
  for (Vertex& v : quad) {
    std::memcpy(v.normal, normal, sizeof v.normal);
    std::memcpy(v.instance, instance, sizeof v.instance);
  }
  DrawQuad(quad);
  // 0x80 x (0.25 + 0.75 x 0.8) = 0x6D, times the instance colour.
  ExpectSplit(0xFF6D3600u, 0xFF000000u);
}

// The splash material's flip-book follows its clock (the third value with
// its pair's float of 1) through the constants the material fills.
TEST_F(EffectMaterialDraw, FlumbitsSplashFlipBookFollowsTheMaterialsClock) {
  Use("flumbits/SfxMat.fx", "VS_Splash", "PS_SplashForward", {"USE_ANIMATED_TEXTURE", "USE_ALPHABLEND"});
  BindRow(0, {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu});
  Pixel4(5, 0, 0, 0, 0);
  Pixel4(6, 0.25f, -1, 1, 1);
  Pixel4(7, 1, 1, 1, 1);
  const struct {
    float time;
    uint32_t colour;
  } cases[] = {{0.5f, 0xFF0000FFu}, {2.5f, 0xFFFF0000u}, {7.25f, 0xFFFFFFFFu}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "time " << c.time);
    FlumbitsSplash s;
    s.m_Flags |= FlumbitsSplash::kFlagFlipBook;
    s.m_AnimFramesPerLine = 4.0f;
    s.m_Curves[2].value = 1.0f;
    s.m_Time = c.time;
    s.FillVertexBlock();
    ASSERT_EQ(m_device->SetVertexShaderConstantF(FlumbitsSplash::kFirstVertexRegister, &s.m_VertexBlock[0][0],
                                                 s.BlockRegisters()),
              D3D_OK);
    DrawQuad(Quad(-1, 0));
    ExpectSplit(c.colour, 0xFF000000u);
  }
}

// Smog objects add their density to the smog buffer beyond the plane in
// front of the eye; a negative smog takes it away (the debug image shows
// its size), a sprite smog takes it from the texel's alpha.
TEST_F(EffectMaterialDraw, SmogWritesItsDensityBeyondTheNearPlane) {
  struct Case {
    std::vector<const char*> defines;
    uint32_t inside;
  };
  const Case cases[] = {{{}, 0xFF800000u}, {{"SMOG_NEGATIVE", "SMOG_DEBUG"}, 0xFF800000u},
                        {{"SMOG_SPRITE"}, 0xFF400000u}, {{"SMOG_SPRITE", "SMOG_DEBUG"}, 0xFF404000u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.defines.size() << " defines");
    Use("flumbits/smog.fx", "VS_Smog3D", "PS_Smog3D", c.defines);
    ASSERT_EQ(m_device->SetVertexShaderConstantF(20, kIdentity, 4), D3D_OK);
    ASSERT_EQ(m_device->SetVertexShaderConstantF(24, kIdentity, 4), D3D_OK);
    Vertex4(15, -1, 0, 0, -0.1f);  // the plane x = -0.1: the smog lies left of it
    Vertex4(16, 0, 0, 0, 0);
    BindRow(0, {0x40800000u});  // red one half, alpha one quarter
    DrawQuad(Quad(-1, 1));
    ExpectSplit(c.inside, 0xFF000000u);
  }
}

}  // namespace
}  // namespace effectmaterialdraw
