// The bloom-pass materials' effects drawn through the device with the
// registers and stages the materials fill, the drawn pixels read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "effectdraw.h"
#include "materials/animlayers.h"
#include "materials/crackdirt.h"
#include "materials/ldrbloom.h"
#include "materials/pixellit.h"
#include "materials/refraction.h"
#include "materials/selfillum.h"
#include "materials/skymat.h"

namespace materialdraw {
namespace {

using namespace d3d9;

using effectdraw::kSize;

struct BloomVertex {
  float x, y, z, u, v;
};
const D3DVERTEXELEMENT9 kBloomElements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                            {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                            {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
// The left half of the target (clip x -1..0), coordinates 0..1.
const BloomVertex kLeftHalf[4] = {{-1, 1, 0.5f, 0, 0}, {0, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {0, -1, 0.5f, 1, 1}};
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The materials' effects over the left half of the target, with an
// identity transform.
class MaterialEffectDraw : public effectdraw::EffectDrawTest {
 protected:
  void SetUp() override {
    EffectDrawTest::SetUp();
    ASSERT_NE(m_device, nullptr);
    ASSERT_EQ(m_device->SetVertexShaderConstantF(0, kIdentity, 4), D3D_OK);
  }
  void UseTechnique(const char* vertexEntry, const char* pixelEntry,
                    const char* file = "postprocess/LDRBloom_3DPass.fx", const std::vector<const char*>& defines = {}) {
    UseStages(file, vertexEntry, pixelEntry, kBloomElements, defines);
  }
  void DrawLeftHalf(uint32_t clearColour) {
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, clearColour, 1.0f, 0), D3D_OK);
    Draw(kLeftHalf, sizeof(BloomVertex), 2);
  }
  void ExpectLeftHalf(uint32_t inside, uint32_t outside) {
    const std::vector<uint32_t> drawn = ReadBack();
    for (UINT y = 0; y < kSize; ++y)
      for (UINT x = 0; x < kSize; ++x) ExpectColour(drawn[y * kSize + x], x < kSize / 2 ? inside : outside, x, y);
  }
};

TEST_F(MaterialEffectDraw, BloomIsTheStageTwoTexelTimesTheTint) {
  UseTechnique("VS_Bloom3D", "PS_Bloom3D");
  BindTexel(LDRBloom::kTextureStage, 0xFF80FF40u);  // (0.5, 1, 0.25)
  const float tint[4] = {1, 0.5f, 1, 1};
  ASSERT_EQ(m_device->SetVertexShaderConstantF(LDRBloom::kColourRegister, tint, 1), D3D_OK);
  DrawLeftHalf(0xFF000000u);
  ExpectLeftHalf(0xFF808040u, 0xFF000000u);
}

TEST_F(MaterialEffectDraw, MaskWritesOnlyTheChannelsItsBlendEntryLetsThrough) {
  UseTechnique("VS_Mask", "PS_Mask");
  BindTexel(PostProcessMask::kTextureStage, 0xFFFFFFFFu);  // white, as the material binds
  // Red mode 1, green mode 2: (1, 0, 0.5, 0.5) through entry 3 (red and green).
  const float channels[4] = {1, 0, 0.5f, 0.5f};
  ASSERT_EQ(m_device->SetVertexShaderConstantF(PostProcessMask::kChannelRegister, channels, 1), D3D_OK);
  ASSERT_EQ(m_device->SetRenderState(D3DRS_COLORWRITEENABLE, 0x3u /* red, green */),
            D3D_OK);
  DrawLeftHalf(0xFF336699u);
  ExpectLeftHalf(0xFFFF0099u, 0xFF336699u);
}

TEST_F(MaterialEffectDraw, RefractionOffsetsAroundHalfByTheStrength) {
  UseTechnique("VS_Refraction", "PS_Refraction", "postprocess/refraction_3DPass.fx");
  BindTexel(0, 0xFFFF8080u);  // offset (+1, 0)
  BindTexel(1, 0xFFFFFFFFu);  // the white the material binds without a second texture
  const float strength[4] = {0.25f, 0, 0, 0};
  ASSERT_EQ(m_device->SetPixelShaderConstantF(Refraction::kStrengthRegister, strength, 1), D3D_OK);
  DrawLeftHalf(0xFF000000u);
  // (0.5 + 0.25, 0.5 + 0.25 * (128 / 255 * 2 - 1), 0).
  ExpectLeftHalf(0xFFBF8000u, 0xFF000000u);
}

// The sky's colour at a direction, worked out from the material's sixteen
// registers the way the effect means them; one layer of one texel.
uint32_t SkyColour(const float c[SkyMat::kConstantCount][4], float x, float y, float z, bool back, bool sun,
                   bool halo, const float* layerTexel) {
  const float length = std::sqrt(x * x + y * y + z * z);
  const float d[3] = {x / length, y / length, z / length};
  const float h = d[2] * c[6][2] + c[6][3];
  const float t = std::clamp(h * c[2][0] + c[2][1], 0.0f, 1.0f);
  const float s = std::clamp(d[0] * c[3][0] + d[1] * c[3][1] + d[2] * c[3][2], 0.0f, 1.0f);
  uint32_t out = 0xFF000000u;
  for (int i = 0; i < 3; ++i) {
    float v = c[1][i] + (c[0][i] - c[1][i]) * t;
    if (back) v *= c[7][i];
    if (sun) v += c[4][i] * c[4][3] * std::pow(s, c[6][0]);
    if (halo) v += c[5][i] * c[5][3] * std::pow(s, c[6][1]);
    if (layerTexel) {
      const float a = std::clamp(layerTexel[3] * c[8][2], 0.0f, 1.0f);
      v += (layerTexel[i] * c[9][i] - v) * a;
    }
    const uint32_t byte = static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    out |= byte << (16 - 8 * i);
  }
  return out;
}

// The sky over the left half: the gradient between horizon and zenith by
// the direction's height, the back colour, the sun and halo around the
// sun's direction and a tinted layer, each pixel checked against the
// colour its direction gives.
TEST_F(MaterialEffectDraw, SkyShadesEachDirectionFromTheMaterialsRegisters) {
  SkySettings sky;
  sky.SetDefaults();
  sky.zenithColor = {1, 0, 0, 0};
  sky.horizonColor = {0, 0, 1, 0};
  sky.gradientStart = 0.0f;
  sky.gradientEnd = 1.0f;
  sky.horizonOffset = 0.25f;
  sky.backColor = {0.5f, 1, 1, 1};
  sky.sunColor = {0, 1, 0, 0};
  sky.sunIntensity = 0.5f;
  sky.gradientA = 2.0f;
  sky.haloColor = {0.2f, 0.2f, 0.2f, 0};
  sky.haloIntensity = 1.0f;
  sky.gradientB = 1.0f;
  sky.layers[0][2] = 1.0f;                            // opacity
  sky.layers[0][4] = 0.0f;                            // tint (0, 1, 0.5)
  sky.layers[0][6] = 0.5f;
  const float towardsSun[3] = {0.6f, 0.0f, 0.8f};
  float constants[SkyMat::kConstantCount][4];
  SkyMat::ComputeConstants(sky, towardsSun, constants);
  const float texel[4] = {1, 1, 1, 128.0f / 255.0f};  // 0x80FFFFFF
  const struct {
    const char* what;
    std::vector<const char*> defines;
    bool back, sun, halo, layer;
  } cases[] = {
      {"gradient", {}, false, false, false, false},
      {"back colour, sun and halo", {"USE_COLORBACK", "USE_SKY_SUN", "USE_HALO"}, true, true, true, false},
      {"a layer over the sun", {"USE_SKY_SUN", "USE_LAYER0"}, false, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UseTechnique("VS_SkyMat", "PS_SkyMat", SkyTemplate::GetEffectFile(), c.defines);
    BindTexel(0, 0x80FFFFFFu);
    ASSERT_EQ(m_device->SetPixelShaderConstantF(0, constants[0], SkyMat::kConstantCount), D3D_OK);
    DrawLeftHalf(0xFF000000u);
    const std::vector<uint32_t> drawn = ReadBack();
    for (UINT py = 0; py < kSize; ++py) {
      for (UINT px = 0; px < kSize; ++px) {
        // The quad's position at the pixel is its direction (pixel centres
        // sit on whole coordinates, half a pixel off the texel grid).
        const float x = -1.0f + px * 2.0f / kSize, y = 1.0f - py * 2.0f / kSize;
        const uint32_t want = px < kSize / 2 ? SkyColour(constants, x, y, 0.5f, c.back, c.sun, c.halo,
                                                         c.layer ? texel : nullptr)
                                             : 0xFF000000u;
        ExpectColour(drawn[py * kSize + px], want, px, py);
      }
    }
  }
}

struct LitVertex {
  float x, y, z, nx, ny, nz, u, v;
};
const D3DVERTEXELEMENT9 kLitElements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
                                          {0, 24, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                          {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
// The left half facing the eye, coordinates 0..1.
const LitVertex kLitLeftHalf[4] = {{-1, 1, 0.5f, 0, 0, 1, 0, 0},
                                   {0, 1, 0.5f, 0, 0, 1, 1, 0},
                                   {-1, -1, 0.5f, 0, 0, 1, 0, 1},
                                   {0, -1, 0.5f, 0, 0, 1, 1, 1}};

// The transparent surface facing the eye, lit by a sun at 0.8 of full
// facing: unlit it is texel times colour; lit, that times ambient plus
// the sun's diffuse light, plus the highlight; depth-biased it fades by
// its distance over the bias and blends by that alpha.
TEST_F(MaterialEffectDraw, PixelLitTransparencyLightsAndFadesItsColour) {
  const LitVertex(&quad)[4] = kLitLeftHalf;
  const float colour[4] = {1, 0.5f, 0.25f, 1};
  const float specular[4] = {0.2f, 0.2f, 0.2f, 0};
  const float surface[4] = {1, 0, 1, 0};  // power 1: the highlight goes with facing squared
  const float sun[3][4] = {{0.5f, 0.5f, 0.5f, 0}, {0.6f, 0, 0.8f, 0}, {0.25f, 0.25f, 0.25f, 0}};
  const float facing = 0.8f;
  auto lit = [&](int i) {
    return colour[i] * (sun[2][i] + sun[0][i] * facing) + specular[i] * sun[0][i] * facing * facing;
  };
  auto pack = [](float r, float g, float b) {
    auto byte = [](float v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return 0xFF000000u | byte(r) << 16 | byte(g) << 8 | byte(b);
  };
  const struct {
    const char* what;
    const char* pixelEntry;
    std::vector<const char*> defines;
    float depthBias;
    uint32_t inside;
  } cases[] = {
      {"unlit", "PS_TransparencyNoLighting", {"DO_DIFFUSE_LIGHTING"}, 0, pack(colour[0], colour[1], colour[2])},
      {"lit", "PS_TransparencyPixel", {"DO_DIFFUSE_LIGHTING", "DO_SPECULAR_LIGHTING"}, 0, pack(lit(0), lit(1), lit(2))},
      {"depth-biased", "PS_TransparencyNoLighting", {"USE_DEPTH_BIASED_TRANSP"}, 2.0f,
       pack(colour[0] * 0.5f, colour[1] * 0.5f, colour[2] * 0.5f)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UseStages(PixelLitTemplate::GetEffectFile(), "VS_Transparency", c.pixelEntry, kLitElements, c.defines);
    BindTexel(PixelLitTransparency::kColourStage, 0xFFFFFFFFu);
    const float vertex[4] = {0, 0, 0, c.depthBias > 0 ? 1.0f / c.depthBias : 0.0f};
    ASSERT_EQ(m_device->SetVertexShaderConstantF(PixelLitTransparency::kVertexRegister, vertex, 1), D3D_OK);
    ASSERT_EQ(m_device->SetPixelShaderConstantF(6, surface, 1), D3D_OK);
    ASSERT_EQ(m_device->SetPixelShaderConstantF(7, specular, 1), D3D_OK);
    ASSERT_EQ(m_device->SetPixelShaderConstantF(8, colour, 1), D3D_OK);
    ASSERT_EQ(m_device->SetPixelShaderConstantF(24, sun[0], 3), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA), D3D_OK);
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0), D3D_OK);
    Draw(quad, sizeof(LitVertex), 2);
    ExpectLeftHalf(c.inside, 0xFF000000u);
  }
}

// The glow: texel times both colours, times the second texel while b0 is
// set; with b1 the texels below the reference are clipped.
TEST_F(MaterialEffectDraw, SelfIllumGlowsByBothColoursAndClipsBelowItsReference) {
  const float colours[3][4] = {{1, 0.5f, 1, 1}, {0.5f, 1, 1, 1}, {0.6f, 0, 0, 0}};  // c0, c1, reference
  const struct {
    const char* what;
    BOOL second, alphaTest;
    uint32_t texel, inside;
  } cases[] = {
      {"texel times both colours", FALSE, FALSE, 0xFFFFFFFFu, 0xFF8080FFu},
      {"the second texel too", TRUE, FALSE, 0xFFFFFFFFu, 0xFF8040FFu},
      {"alpha above the reference", FALSE, TRUE, 0xFFFFFFFFu, 0xFF8080FFu},
      {"alpha below the reference is clipped", FALSE, TRUE, 0x80FFFFFFu, 0xFF000000u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UseTechnique("VS_SelfIllum", "PS_SelfIllum", SelfIllumTemplate::GetEffectFile());
    BindTexel(SelfIllum::kIllumStage, c.texel);
    BindTexel(SelfIllum::kSecondStage, 0xFFFF80FFu);  // green halved
    ASSERT_EQ(m_device->SetPixelShaderConstantF(0, colours[0], 3), D3D_OK);
    const BOOL bools[2] = {c.second, c.alphaTest};
    ASSERT_EQ(m_device->SetPixelShaderConstantB(0, bools, 2), D3D_OK);
    DrawLeftHalf(0xFF000000u);
    ExpectLeftHalf(c.inside, 0xFF000000u);
  }
}

// A flip-book layer drawn with the registers the material computes: a 4 x 2
// grid at phase 0.3 samples tile 2 of the lower row, blended 0.4 towards
// tile 3, times the layer colour.
TEST_F(MaterialEffectDraw, AnimatedLayerSamplesItsTilesWithTheMaterialsRegisters) {
  const auto destroy = [](Material* m) { m->Destroy(false); };
  std::unique_ptr<AnimLayers, decltype(destroy)> material(static_cast<AnimLayers*>(g_AnimLayersTemplate.Create()),
                                                          destroy);
  ASSERT_NE(material, nullptr);
  AnimLayer& layer = material->layers[0];
  layer.tileAnim = 1;
  layer.tileColumns = 4;
  layer.tileRows = 2;
  layer.keys[0].tilePhase = 0.3f;
  layer.colour[1] = 0.5f;
  float vertex[AnimLayers::kVertexRegisters][4], pixel[AnimLayers::kPixelRegisters][4];
  material->ComputeConstants(vertex, pixel, nullptr);
  // Upper row black; lower row red, green, blue, white.
  const std::vector<uint32_t> tiles = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u,
                                       0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
  UseStages(AnimLayersTemplate::GetEffectFile(), "VS_MatAnimLayers", "PS_MatAnimLayers", kLitElements,
            {"LAYER0_TEX_ANIM"});
  ASSERT_EQ(m_device->SetTexture(0, Texture(4, 2, tiles)), D3D_OK);
  PointSampling(0);
  ASSERT_EQ(m_device->SetVertexShaderConstantF(AnimLayers::kFirstVertexRegister, vertex[0],
                                               AnimLayers::kVertexRegisters),
            D3D_OK);
  ASSERT_EQ(m_device->SetPixelShaderConstantF(AnimLayers::kFirstPixelRegister, pixel[0], AnimLayers::kPixelRegisters),
            D3D_OK);
  ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0), D3D_OK);
  Draw(kLitLeftHalf, sizeof(LitVertex), 2);
  // Blue blended 0.4 towards white, green halved by the layer colour.
  ExpectLeftHalf(0xFF6633FFu, 0xFF000000u);
}

// The forward decal blends its colour (texel times colour) by its
// coverage (the texel's alpha through the range, times the scale and the
// distance fade the material's constant gives).
TEST_F(MaterialEffectDraw, CrackDirtBlendsItsColourByCoverageAndFadesWithDistance) {
  UseTechnique("VS_CrackDirt", "PS_CrackDirtFW", "material/crackDirt.fx", {"USE_DIFFUSE"});
  BindTexel(CrackDirt::kDiffuseStage, 0x80FF8040u);  // (1, 0.5, 0.25), alpha 0.5
  const float pixel[12] = {0.5f, 1, 1, 1, -1, 0, 1, 0, 0, 0, -1, 1};  // colour, range [0, 1], scale 1
  ASSERT_EQ(m_device->SetPixelShaderConstantF(0, pixel, 3), D3D_OK);
  ASSERT_EQ(m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE), D3D_OK);
  ASSERT_EQ(m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA), D3D_OK);
  ASSERT_EQ(m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA), D3D_OK);
  // The identity transform puts every point at distance 1.
  const struct {
    float start, end;
    uint32_t inside;
  } fades[] = {{1.5f, 2.0f, 0xFF404020u}, {0.5f, 1.0f, 0xFF000000u}, {0.0f, 2.0f, 0xFF303018u}};
  for (const auto& f : fades) {
    SCOPED_TRACE(::testing::Message() << "fade " << f.start << ".." << f.end);
    float fade[4];
    CrackDirt::FadeConstant(f.start, f.end, true, fade);
    ASSERT_EQ(m_device->SetVertexShaderConstantF(CrackDirt::kFadeRegister, fade, 1), D3D_OK);
    DrawLeftHalf(0xFF000000u);
    ExpectLeftHalf(f.inside, 0xFF000000u);
  }
  // A coverage range of [0.5, 1] leaves nothing of an alpha of one half.
  const float narrow[4] = {-1, 0.5f, 1, 0};
  ASSERT_EQ(m_device->SetPixelShaderConstantF(1, narrow, 1), D3D_OK);
  float fade[4];
  CrackDirt::FadeConstant(30, 50, true, fade);
  ASSERT_EQ(m_device->SetVertexShaderConstantF(CrackDirt::kFadeRegister, fade, 1), D3D_OK);
  DrawLeftHalf(0xFF000000u);
  ExpectLeftHalf(0xFF000000u, 0xFF000000u);
}

// The G-buffer form writes the two-channel normal to target 0, the
// specular texel to target 1 and the colour to targets 2 and 3, each with
// the coverage in alpha.
TEST_F(MaterialEffectDraw, CrackDirtGBufferTargetsCarryNormalSpecularAndColour) {
  UseTechnique("VS_CrackDirt", "PS_CrackDirtGM", "material/crackDirt.fx",
               {"USE_DIFFUSE", "USE_BUMP", "USE_NORMALMAP_BC5", "USE_SPECULAR", "UNBIAS_ALBEDO"});
  BindTexel(CrackDirt::kDiffuseStage, 0xFF404040u);
  BindTexel(CrackDirt::kBumpStage, 0xFFFF8000u);     // normal (1, 0, 0) in two channels
  BindTexel(CrackDirt::kSpecularStage, 0xFF336699u);
  const float pixel[12] = {1, 0.5f, 1, 1, -1, 0, 1, 0, 0, 0, -1, 0.5f};  // scale one half
  ASSERT_EQ(m_device->SetPixelShaderConstantF(0, pixel, 3), D3D_OK);
  float fade[4];
  CrackDirt::FadeConstant(30, 50, false, fade);
  ASSERT_EQ(m_device->SetVertexShaderConstantF(CrackDirt::kFadeRegister, fade, 1), D3D_OK);
  IDirect3DSurface9* targets[4];
  for (DWORD t = 0; t < 4; ++t) {
    targets[t] = Target(t);
    ASSERT_NE(targets[t], nullptr);
  }
  ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000u, 1.0f, 0), D3D_OK);
  Draw(kLeftHalf, sizeof(BloomVertex), 2);
  // Colour: 0x40 texel times (1, 0.5, 1), doubled; coverage 1 x 0.5.
  const uint32_t want[4] = {0x80FF8080u, 0x80336699u, 0x80804080u, 0x80804080u};
  for (DWORD t = 0; t < 4; ++t) {
    SCOPED_TRACE(::testing::Message() << "target " << t);
    targets[t]->AddRef();
    const std::vector<uint32_t> drawn = ReadBack(targets[t], D3DFMT_A8R8G8B8);
    for (UINT i = 0; i < drawn.size(); ++i)
      ExpectColour(drawn[i], i % kSize < kSize / 2 ? want[t] : 0u, i % kSize, i / kSize, true);
  }
}

}  // namespace
}  // namespace materialdraw
