// The bloom-pass materials' effects drawn through the device with the
// registers and stages the materials fill, the drawn pixels read back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "d3d9/d3d9.h"
#include "d3d9/d3dx9.h"
#include "d3d9/testing.h"
#include "materials/ldrbloom.h"
#include "materials/refraction.h"
#include "testsupport/vazizir/demotext.h"

namespace materialdraw {
namespace {

using namespace d3d9;

constexpr UINT kSize = 8;

std::vector<uint8_t> CompileStage(const char* path, const char* entry, const char* profile) {
  std::string source;
  for (const vazizirtest::DemoShaderFile& f : vazizirtest::MaterialShaderFiles())
    if (std::strcmp(f.m_Path, path) == 0) source = f.m_Text;
  EXPECT_FALSE(source.empty()) << path;
  const D3DXMACRO defines[] = {{"GRD_DX9", "1"}, {"_PC_", "1"}, {nullptr, nullptr}};
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errors = nullptr;
  const HRESULT hr = D3DXCompileShader(source.c_str(), static_cast<UINT>(source.size()), defines, nullptr, entry,
                                       profile, D3DXSHADER_PACKMATRIX_COLUMNMAJOR | D3DXSHADER_OPTIMIZATION_LEVEL3,
                                       &code, &errors, nullptr);
  EXPECT_EQ(hr, D3D_OK) << entry << ": " << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
  std::vector<uint8_t> out;
  if (code) {
    const auto* p = static_cast<const uint8_t*>(code->GetBufferPointer());
    out.assign(p, p + code->GetBufferSize());
    code->Release();
  }
  if (errors) errors->Release();
  return out;
}

struct BloomVertex {
  float x, y, z, u, v;
};
const D3DVERTEXELEMENT9 kBloomElements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                            {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                            {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
// The left half of the target (clip x -1..0), coordinates 0..1.
const BloomVertex kLeftHalf[4] = {{-1, 1, 0.5f, 0, 0}, {0, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {0, -1, 0.5f, 1, 1}};
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

class MaterialEffectDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    d3d9::testing::SetAdapter(d3d9::testing::DefaultAdapter());
    ASSERT_TRUE(d3d9::testing::DrawsWithGl());
    m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(m_d3d, nullptr);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = kSize;
    pp.BackBufferHeight = kSize;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.Windowed = TRUE;
    ASSERT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MULTITHREADED, &pp, &m_device), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_ZENABLE, FALSE), D3D_OK);
    ASSERT_EQ(m_device->SetVertexShaderConstantF(0, kIdentity, 4), D3D_OK);
  }
  void TearDown() override {
    for (auto& release : m_made) release();
    if (m_device) {
      EXPECT_EQ(m_device->Release(), 0u);
    }
    if (m_d3d) m_d3d->Release();
  }
  void UseTechnique(const char* vertexEntry, const char* pixelEntry,
                    const char* file = "postprocess/LDRBloom_3DPass.fx") {
    const std::vector<uint8_t> vs = CompileStage(file, vertexEntry, "vs_3_0");
    const std::vector<uint8_t> ps = CompileStage(file, pixelEntry, "ps_3_0");
    ASSERT_FALSE(vs.empty());
    ASSERT_FALSE(ps.empty());
    IDirect3DVertexShader9* vertex = nullptr;
    IDirect3DPixelShader9* pixel = nullptr;
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(m_device->CreateVertexShader(reinterpret_cast<const DWORD*>(vs.data()), &vertex), D3D_OK);
    Keep(vertex);
    ASSERT_EQ(m_device->CreatePixelShader(reinterpret_cast<const DWORD*>(ps.data()), &pixel), D3D_OK);
    Keep(pixel);
    ASSERT_EQ(m_device->CreateVertexDeclaration(kBloomElements, &declaration), D3D_OK);
    Keep(declaration);
    ASSERT_EQ(m_device->SetVertexShader(vertex), D3D_OK);
    ASSERT_EQ(m_device->SetPixelShader(pixel), D3D_OK);
    ASSERT_EQ(m_device->SetVertexDeclaration(declaration), D3D_OK);
  }
  void BindTexel(DWORD stage, uint32_t texel) {
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(m_device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    Keep(texture);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    std::memcpy(locked.pBits, &texel, 4);
    ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
    ASSERT_EQ(m_device->SetTexture(stage, texture), D3D_OK);
  }
  void DrawLeftHalf(uint32_t clearColour) {
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, clearColour, 1.0f, 0), D3D_OK);
    ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kLeftHalf, sizeof(BloomVertex)), D3D_OK);
    ASSERT_EQ(m_device->EndScene(), D3D_OK);
  }
  std::vector<uint32_t> ReadBack() {
    std::vector<uint32_t> texels(kSize * kSize, 0);
    IDirect3DSurface9* back = nullptr;
    IDirect3DTexture9* memory = nullptr;
    IDirect3DSurface9* copy = nullptr;
    EXPECT_EQ(m_device->GetBackBuffer(0, 0, 0, &back), D3D_OK);
    EXPECT_EQ(m_device->CreateTexture(kSize, kSize, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &memory, nullptr),
              D3D_OK);
    if (memory) {
      EXPECT_EQ(memory->GetSurfaceLevel(0, &copy), D3D_OK);
    }
    if (back && copy && m_device->GetRenderTargetData(back, copy) == D3D_OK) {
      D3DLOCKED_RECT locked{};
      EXPECT_EQ(memory->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
      for (UINT y = 0; y < kSize; ++y)
        std::memcpy(&texels[y * kSize], static_cast<const uint8_t*>(locked.pBits) + y * static_cast<UINT>(locked.Pitch),
                    kSize * 4);
      EXPECT_EQ(memory->UnlockRect(0), D3D_OK);
    } else {
      ADD_FAILURE() << "no read-back";
    }
    if (copy) copy->Release();
    if (memory) memory->Release();
    if (back) back->Release();
    return texels;
  }
  static void ExpectColour(uint32_t got, uint32_t want, UINT x, UINT y) {
    for (int shift = 0; shift < 24; shift += 8)
      EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), static_cast<int>((want >> shift) & 0xFF), 1)
          << "pixel " << x << "," << y << std::hex << ": 0x" << got << " for 0x" << want;
  }
  void ExpectLeftHalf(uint32_t inside, uint32_t outside) {
    const std::vector<uint32_t> drawn = ReadBack();
    for (UINT y = 0; y < kSize; ++y)
      for (UINT x = 0; x < kSize; ++x) ExpectColour(drawn[y * kSize + x], x < kSize / 2 ? inside : outside, x, y);
  }

  IDirect3D9* m_d3d = nullptr;
  IDirect3DDevice9* m_device = nullptr;
  std::vector<std::function<void()>> m_made;
  template <class T>
  void Keep(T* object) {
    m_made.push_back([object] { object->Release(); });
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

}  // namespace
}  // namespace materialdraw
