// The demo's effects drawn through the device: compiled from their HLSL as
// the renderer compiles them, with the constants the renderer sets, and the
// drawn pixels read back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "d3d9/d3d9.h"
#include "d3d9/d3dx9.h"
#include "d3d9/testing.h"
#include "materials/simplesprite.h"
#include "testsupport/vazizir/demotext.h"

namespace demodraw {
namespace {

using namespace d3d9;

// Looks the path up by exact, case-sensitive match among the embedded shader files. A path that
// isn't there gives an empty string, which UseStages turns into a test failure naming the file.
std::string EffectText(const char* path) {
  for (const vazizirtest::DemoShaderFile& f : vazizirtest::DemoShaderFiles()) {
    if (std::strcmp(f.m_Path, path) == 0) return f.m_Text;
  }
  return {};
}

// The renderer's compile: its flags and platform defines.
std::vector<uint8_t> Compile(const std::string& source, const char* entry, const char* profile) {
  // The array has to end with a pair of null pointers, because D3DX reads the macros up to that
  // entry.
  const D3DXMACRO defines[] = {{"GRD_DX9", "1"}, {"_PC_", "1"}, {nullptr, nullptr}};
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errors = nullptr;
  const HRESULT hr = D3DXCompileShader(source.c_str(), static_cast<UINT>(source.size()), defines, nullptr, entry,
                                       profile, D3DXSHADER_PACKMATRIX_COLUMNMAJOR | D3DXSHADER_OPTIMIZATION_LEVEL3,
                                       &code, &errors, nullptr);
  // EXPECT rather than ASSERT, since gtest's ASSERT macros can't be used in a function that
  // returns a value. After a failed compile with no code buffer the result is empty, and UseStages
  // stops on that.
  EXPECT_EQ(hr, D3D_OK) << entry << ": " << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
  std::vector<uint8_t> out;
  if (code) {
    const auto* p = static_cast<const uint8_t*>(code->GetBufferPointer());
    out.assign(p, p + code->GetBufferSize());
    code->Release();
  }
  // Released whatever the result, because the compiler can hand back a message buffer for warnings
  // when the compile succeeds.
  if (errors) errors->Release();
  return out;
}

// Side of the square back buffer in pixels. The read-back surface, the half-texel offset and the
// expected pixel ranges in the tests all depend on it, so changing it means working those ranges
// out again.
constexpr UINT kSize = 8;

class DemoEffectDraw : public ::testing::Test {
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
    // No culling and no depth test, so neither the winding of a quad nor the z of its vertices can
    // remove pixels from the result.
    ASSERT_EQ(m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_ZENABLE, FALSE), D3D_OK);
  }
  void TearDown() override {
    // Resources go before the device, because in Direct3D 9 they hold references to it. The count
    // of 0 expected below then also catches an object that a test created and didn't release.
    for (auto& release : m_made) release();
    // gtest runs TearDown even when an ASSERT in SetUp failed, so both pointers may still be null
    // here.
    if (m_device) {
      EXPECT_EQ(m_device->Release(), 0u);
    }
    if (m_d3d) m_d3d->Release();
  }
  // Takes over the caller's reference and gives it up in TearDown, so the returned pointer stays
  // usable for the whole test. The object must not be null, as the stored call dereferences it.
  template <class T>
  T* Keep(T* object) {
    m_made.push_back([object] { object->Release(); });
    return object;
  }
  // Binds the technique's two stages of the effect file and a declaration.
  void UseStages(const char* file, const char* vertexEntry, const char* pixelEntry,
                 const D3DVERTEXELEMENT9* elements) {
    const std::string text = EffectText(file);
    ASSERT_FALSE(text.empty()) << file;
    const std::vector<uint8_t> vs = Compile(text, vertexEntry, "vs_3_0");
    const std::vector<uint8_t> ps = Compile(text, pixelEntry, "ps_3_0");
    ASSERT_FALSE(vs.empty());
    ASSERT_FALSE(ps.empty());
    IDirect3DVertexShader9* vertex = nullptr;
    IDirect3DPixelShader9* pixel = nullptr;
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(m_device->CreateVertexShader(reinterpret_cast<const DWORD*>(vs.data()), &vertex), D3D_OK);
    ASSERT_EQ(m_device->CreatePixelShader(reinterpret_cast<const DWORD*>(ps.data()), &pixel), D3D_OK);
    ASSERT_EQ(m_device->CreateVertexDeclaration(elements, &declaration), D3D_OK);
    ASSERT_EQ(m_device->SetVertexShader(Keep(vertex)), D3D_OK);
    ASSERT_EQ(m_device->SetPixelShader(Keep(pixel)), D3D_OK);
    ASSERT_EQ(m_device->SetVertexDeclaration(Keep(declaration)), D3D_OK);
  }
  // Makes a one-level texture from texels packed as 0xAARRGGBB, row by row from the top. The
  // vector must hold at least width * height entries. Returns null if creation fails; otherwise
  // the fixture owns the texture and the caller must not release it.
  IDirect3DTexture9* Texture(UINT width, UINT height, const std::vector<uint32_t>& texels) {
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(m_device->CreateTexture(width, height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
              D3D_OK);
    if (!texture) return nullptr;
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < height; ++y) {
      // Copied a row at a time because Pitch is the driver's row size in bytes and may be larger
      // than width * 4.
      std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * static_cast<UINT>(locked.Pitch), &texels[y * width],
                  width * 4);
    }
    EXPECT_EQ(texture->UnlockRect(0), D3D_OK);
    return Keep(texture);
  }
  // Point filters make each pixel take one unblended texel, so expected colours can be worked out
  // exactly. Clamping keeps coordinates at the border from wrapping to the opposite edge.
  void PointSampling(DWORD stage) {
    ASSERT_EQ(m_device->SetSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_POINT), D3D_OK);
    ASSERT_EQ(m_device->SetSamplerState(stage, D3DSAMP_MAGFILTER, D3DTEXF_POINT), D3D_OK);
    ASSERT_EQ(m_device->SetSamplerState(stage, D3DSAMP_MIPFILTER, D3DTEXF_NONE), D3D_OK);
    ASSERT_EQ(m_device->SetSamplerState(stage, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP), D3D_OK);
    ASSERT_EQ(m_device->SetSamplerState(stage, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP), D3D_OK);
  }
  // The back buffer read back through a system-memory surface.
  std::vector<uint32_t> ReadBack() {
    std::vector<uint32_t> texels(kSize * kSize, 0);
    IDirect3DSurface9* back = nullptr;
    IDirect3DTexture9* memory = nullptr;
    IDirect3DSurface9* copy = nullptr;
    EXPECT_EQ(m_device->GetBackBuffer(0, 0, 0, &back), D3D_OK);
    // GetRenderTargetData needs a system-memory target of the same size and format as the back
    // buffer, hence kSize and X8R8G8B8 again.
    EXPECT_EQ(m_device->CreateTexture(kSize, kSize, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &memory, nullptr), D3D_OK);
    if (memory) {
      EXPECT_EQ(memory->GetSurfaceLevel(0, &copy), D3D_OK);
    }
    if (back && copy && m_device->GetRenderTargetData(back, copy) == D3D_OK) {
      D3DLOCKED_RECT locked{};
      // The surface is level 0 of this texture, so locking the texture reaches the pixels just
      // copied.
      EXPECT_EQ(memory->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
      for (UINT y = 0; y < kSize; ++y) {
        std::memcpy(&texels[y * kSize], static_cast<const uint8_t*>(locked.pBits) + y * static_cast<UINT>(locked.Pitch),
                    kSize * 4);
      }
      EXPECT_EQ(memory->UnlockRect(0), D3D_OK);
    } else {
      // The caller still gets kSize * kSize zeros after this failure, so its indexing stays in
      // range.
      ADD_FAILURE() << "no read-back";
    }
    if (copy) copy->Release();
    if (memory) memory->Release();
    if (back) back->Release();
    return texels;
  }
  // Compares blue, green and red at shifts 0, 8 and 16, and skips the top byte because the back
  // buffer has no alpha. The tolerance of 1 absorbs rounding: half of 255 is 127.5, which may be
  // stored as 0x7F or 0x80.
  static void ExpectColour(uint32_t got, uint32_t want, UINT x, UINT y) {
    for (int shift = 0; shift < 24; shift += 8) {
      EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), static_cast<int>((want >> shift) & 0xFF), 1)
          << "pixel " << x << "," << y << std::hex << ": 0x" << got << " for 0x" << want;
    }
  }

  IDirect3D9* m_d3d = nullptr;
  IDirect3DDevice9* m_device = nullptr;
  // Release calls for the objects passed to Keep, run in the order they were added.
  std::vector<std::function<void()>> m_made;
};

// The mapped quad of the renderer's utility passes: positions and
// coordinates in [0, 1], placed and mapped by the vertex constants.
struct QuadVertex {
  float x, y, z, u, v;
};
// The coordinates start at byte 12, after three floats, so these offsets must follow QuadVertex.
// The 0xFF entry ends the list.
const D3DVERTEXELEMENT9 kQuadElements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                           {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                           {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
// Strip order: the triangles are corners 0, 1, 2 and 1, 2, 3, sharing the diagonal. Each corner's
// u, v equals its x, y.
const QuadVertex kUnitQuad[4] = {{0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}, {0, 1, 0, 0, 1}, {1, 1, 0, 1, 1}};

// Coordinates at texel centres: half a texel added, as the renderer maps a
// full-target quad.
void SetQuadConstants(IDirect3DDevice9* device, const float place[4]) {
  // With kSize 8 this is 0.0625. Pixel 3 of a full-target quad interpolates to 3/8 = 0.375, and
  // adding the half gives 0.4375 = 3.5/8, the centre of texel 3.
  const float half = 0.5f / static_cast<float>(kSize);
  // Three registers, 236 to 238. The first holds coordinate scale and offset, the second the place
  // as scale x, y then offset x, y: {0.5, 0.5, 0.27, 0.27} covers 0.27 to 0.77.
  const float constants[12] = {1, 1, half, half, place[0], place[1], place[2], place[3], 0.5f, 0, 0, 0};
  ASSERT_EQ(device->SetVertexShaderConstantF(236, constants, 3), D3D_OK);
}

TEST_F(DemoEffectDraw, UtilityCopyReproducesItsSourceAndFillWritesItsConstantWhereThePlaceSays) {
  UseStages("core/utils.fx", "VS_Quad", "PS_Copy", kQuadElements);
  std::vector<uint32_t> source(kSize * kSize);
  // Gives 64 different colours, starting at 0x010305, so a copy shifted by even one pixel fails.
  // The largest sum stays well within 32 bits.
  for (UINT i = 0; i < source.size(); ++i) source[i] = 0xFF000000u | (i * 0x3A1F07u + 0x10305u) % 0xFFFFFFu;
  ASSERT_EQ(m_device->SetTexture(0, Texture(kSize, kSize, source)), D3D_OK);
  PointSampling(0);
  const float full[4] = {1, 1, 0, 0};
  SetQuadConstants(m_device, full);
  ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0), D3D_OK);
  ASSERT_EQ(m_device->BeginScene(), D3D_OK);
  ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kUnitQuad, sizeof(QuadVertex)), D3D_OK);
  ASSERT_EQ(m_device->EndScene(), D3D_OK);
  const std::vector<uint32_t> copied = ReadBack();
  for (UINT i = 0; i < copied.size(); ++i) {
    // An exact match, without ExpectColour's tolerance, since a point-sampled copy does no
    // arithmetic on the colour. Alpha is masked off as the target doesn't store it.
    ASSERT_EQ(copied[i] & 0xFFFFFFu, source[i] & 0xFFFFFFu) << "pixel " << i % kSize << "," << i / kSize;
  }

  // Fill over the place [0.27, 0.77) of the target: pixel centres 3..6 in
  // both directions (Direct3D puts them at whole coordinates).
  UseStages("core/utils.fx", "VS_Quad", "PS_FillConst", kQuadElements);
  // As bytes 0.2, 0.4 and 0.6 are 51, 102 and 153, the 0x336699 expected below. Alpha 0.8 has no
  // effect, with blending left at its default of off.
  const float fill[4] = {0.2f, 0.4f, 0.6f, 0.8f};
  ASSERT_EQ(m_device->SetPixelShaderConstantF(0, fill, 1), D3D_OK);
  const float part[4] = {0.5f, 0.5f, 0.27f, 0.27f};
  SetQuadConstants(m_device, part);
  ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030u, 1.0f, 0), D3D_OK);
  ASSERT_EQ(m_device->BeginScene(), D3D_OK);
  ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kUnitQuad, sizeof(QuadVertex)), D3D_OK);
  ASSERT_EQ(m_device->EndScene(), D3D_OK);
  const std::vector<uint32_t> filled = ReadBack();
  for (UINT y = 0; y < kSize; ++y) {
    for (UINT x = 0; x < kSize; ++x) {
      // 0.27 * 8 = 2.16 and 0.77 * 8 = 6.16, so whole coordinates 3 to 6 lie inside. The edges
      // fall between pixel centres, which keeps the result clear of the rasteriser's tie rules.
      const bool inside = x >= 3 && x <= 6 && y >= 3 && y <= 6;
      ExpectColour(filled[y * kSize + x], inside ? 0xFF336699u : 0xFF102030u, x, y);
    }
  }
}

TEST_F(DemoEffectDraw, SpriteIsItsTextureTimesVertexColourAndTintPlacedByItsMatrix) {
  struct SpriteVertex {
    float x, y, z, w, u, v;
    uint32_t colour;
  };
  // Offsets follow SpriteVertex: four floats, two floats, then the packed colour at byte 24.
  // D3DCOLOR reaches the shader as red, green, blue, alpha in 0 to 1, so 0xFF80FFFF is about (0.5,
  // 1, 1, 1).
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                                        {0, 16, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                        {0, 24, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                        {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
  UseStages("material/simpleSprite.fx", "VS_Sprite", "PS_Sprite", elements);
  ASSERT_EQ(m_device->SetTexture(0, Texture(2, 1, {0xFFFF8040u, 0xFF00FF00u})), D3D_OK);
  PointSampling(0);
  // Row-vector convention, packed by columns: a move of 0.55 along x.
  const float matrix[16] = {1, 0, 0, 0.55f, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float tint[4] = {1, 0.5f, 1, 1};
  const BOOL second[1] = {FALSE};
  ASSERT_EQ(m_device->SetVertexShaderConstantF(0, matrix, 4), D3D_OK);
  // The tint goes where the sprite material puts it.
  ASSERT_EQ(m_device->SetVertexShaderConstantF(SimpleSprite::kColourRegister, tint, 1), D3D_OK);
  ASSERT_EQ(m_device->SetPixelShaderConstantB(0, second, 1), D3D_OK);
  // Clip x [-1, 0] moved to [-0.45, 0.55]: Direct3D pixel columns 2.2..6.2,
  // so centres 3..6, the first two in texel 0, the last two in texel 1.
  const uint32_t colour = 0xFF80FFFFu;
  const SpriteVertex quad[4] = {{-1, 1, 0.5f, 1, 0, 0, colour},
                                {0, 1, 0.5f, 1, 1, 0, colour},
                                {-1, -1, 0.5f, 1, 0, 1, colour},
                                {0, -1, 0.5f, 1, 1, 1, colour}};
  ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0), D3D_OK);
  ASSERT_EQ(m_device->BeginScene(), D3D_OK);
  ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(SpriteVertex)), D3D_OK);
  ASSERT_EQ(m_device->EndScene(), D3D_OK);
  const std::vector<uint32_t> drawn = ReadBack();
  // texel 0 (1, 0.5, 0.25) * vertex (0.5, 1, 1) * tint (1, 0.5, 1);
  // texel 1 (0, 1, 0) * the same.
  for (UINT y = 0; y < kSize; ++y) {
    for (UINT x = 0; x < kSize; ++x) {
      // Only x matters, because the quad spans the full height. Across its 4 pixels u is (x - 2.2)
      // / 4: 0.2 and 0.45 at columns 3 and 4 pick texel 0, 0.7 and 0.95 at 5 and 6 pick texel 1.
      const uint32_t want = x < 3 || x > 6 ? 0xFF000000u : x <= 4 ? 0xFF804040u : 0xFF008000u;
      ExpectColour(drawn[y * kSize + x], want, x, y);
    }
  }
}

}  // namespace
}  // namespace demodraw
