// The bloom-pass materials' effects drawn through the device with the
// registers and stages the materials fill, the drawn pixels read back.
#include <gtest/gtest.h>

#include <vector>

#include "effectdraw.h"
#include "materials/crackdirt.h"
#include "materials/ldrbloom.h"
#include "materials/refraction.h"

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
