/*
 * Compiles shader text into a Direct3D 9 device, draws a strip and compares pixels with expected
 * colours. A test usually calls UseStages, binds its textures, samplers and targets, then calls
 * Draw, ReadBack and ExpectColour. Objects passed to Keep stay alive until TearDown, which
 * releases them ahead of the device. An ASSERT inside a helper ends just that helper, so the test
 * body runs on unless it checks for fatal failures itself.
 */
#pragma once
// The fixture of the effect draw tests: a device over an 8 x 8 back buffer,
// our effect files compiled as the renderer compiles them, textures and
// targets made for the test and released with it, and the drawn pixels read
// back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "d3d9/d3d9.h"
#include "d3d9/d3dx9.h"
#include "d3d9/testing.h"
#include "testsupport/vazizir/demotext.h"

namespace effectdraw {

// Shared by the back buffer, Target and the read-back copy, because GetRenderTargetData needs
// source and destination of equal size.
inline constexpr d3d9::UINT kSize = 8;

// The path must match exactly; an unknown one gives an empty string, which UseStages reports as a
// failure.
inline std::string EffectText(const char* path) {
  for (const vazizirtest::DemoShaderFile& f : vazizirtest::DemoShaderFiles())
    if (std::strcmp(f.m_Path, path) == 0) return f.m_Text;
  return {};
}

// The renderer's compile: its flags and platform defines, plus the
// permutation's own (each set to 1).
inline std::vector<uint8_t> Compile(const std::string& source, const char* entry, const char* profile,
                                    const std::vector<const char*>& permutation = {}) {
  using namespace d3d9;
  std::vector<D3DXMACRO> defines = {{"GRD_DX9", "1"}, {"_PC_", "1"}};
  for (const char* name : permutation) defines.push_back({name, "1"});
  // The null pair ends the macro array, which is passed without a count.
  defines.push_back({nullptr, nullptr});
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errors = nullptr;
  // No include handler is passed, so the text has to be complete in itself. With column-major
  // packing each constant register holds one column of a matrix, and tests that upload matrices
  // must lay them out that way.
  const HRESULT hr = D3DXCompileShader(source.c_str(), static_cast<UINT>(source.size()), defines.data(), nullptr,
                                       entry, profile,
                                       D3DXSHADER_PACKMATRIX_COLUMNMAJOR | D3DXSHADER_OPTIMIZATION_LEVEL3, &code,
                                       &errors, nullptr);
  // A non-fatal check, so a failed compile still reaches the releases below and returns an empty
  // vector.
  EXPECT_EQ(hr, D3D_OK) << entry << ": " << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
  std::vector<uint8_t> out;
  if (code) {
    const auto* p = static_cast<const uint8_t*>(code->GetBufferPointer());
    // Copied out because the bytes belong to the buffer released next.
    out.assign(p, p + code->GetBufferSize());
    code->Release();
  }
  if (errors) errors->Release();
  return out;
}

// GoogleTest builds a new fixture for each test, so device state set by one test doesn't reach the
// next.
class EffectDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace d3d9;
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
    // Without culling, the winding of a test's triangles doesn't matter.
    ASSERT_EQ(m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_ZENABLE, FALSE), D3D_OK);
  }
  void TearDown() override {
    // Has to come before the device's release: Direct3D 9 objects hold a reference on their
    // device, and the count expected below is zero.
    for (auto& release : m_made) release();
    // TearDown also runs after a fatal failure in SetUp, when either pointer may still be null.
    if (m_device) {
      EXPECT_EQ(m_device->Release(), 0u);
    }
    if (m_d3d) m_d3d->Release();
  }
  // Takes over the caller's one reference, so the caller must not release it too. The object must
  // not be null, since TearDown calls Release through it.
  template <class T>
  T* Keep(T* object) {
    m_made.push_back([object] { object->Release(); });
    return object;
  }
  // Binds the technique's two stages of the effect file (compiled with the
  // permutation's defines) and a declaration.
  void UseStages(const char* file, const char* vertexEntry, const char* pixelEntry,
                 const d3d9::D3DVERTEXELEMENT9* elements, const std::vector<const char*>& permutation = {}) {
    using namespace d3d9;
    const std::string text = EffectText(file);
    ASSERT_FALSE(text.empty()) << file;
    const std::vector<uint8_t> vs = Compile(text, vertexEntry, "vs_3_0", permutation);
    const std::vector<uint8_t> ps = Compile(text, pixelEntry, "ps_3_0", permutation);
    ASSERT_FALSE(vs.empty());
    ASSERT_FALSE(ps.empty());
    IDirect3DVertexShader9* vertex = nullptr;
    IDirect3DPixelShader9* pixel = nullptr;
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(m_device->CreateVertexShader(reinterpret_cast<const DWORD*>(vs.data()), &vertex), D3D_OK);
    ASSERT_EQ(m_device->CreatePixelShader(reinterpret_cast<const DWORD*>(ps.data()), &pixel), D3D_OK);
    // The element array must end with D3DDECL_END(), as no length is passed.
    ASSERT_EQ(m_device->CreateVertexDeclaration(elements, &declaration), D3D_OK);
    ASSERT_EQ(m_device->SetVertexShader(Keep(vertex)), D3D_OK);
    ASSERT_EQ(m_device->SetPixelShader(Keep(pixel)), D3D_OK);
    ASSERT_EQ(m_device->SetVertexDeclaration(Keep(declaration)), D3D_OK);
  }
  // Texels are 0xAARRGGBB, row by row from the top, and must number at least width * height.
  // Returns null if creation fails.
  d3d9::IDirect3DTexture9* Texture(d3d9::UINT width, d3d9::UINT height, const std::vector<uint32_t>& texels) {
    using namespace d3d9;
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(m_device->CreateTexture(width, height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
              D3D_OK);
    if (!texture) return nullptr;
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < height; ++y) {
      // Rows are copied singly because Pitch may exceed width * 4. In a 2 x 2 texture, row 1
      // starts at texels[2] and goes to byte offset Pitch, 8 bytes long.
      std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * static_cast<UINT>(locked.Pitch), &texels[y * width],
                  width * 4);
    }
    EXPECT_EQ(texture->UnlockRect(0), D3D_OK);
    return Keep(texture);
  }
  // A one-texel texture bound at stage.
  void BindTexel(d3d9::DWORD stage, uint32_t texel) {
    ASSERT_EQ(m_device->SetTexture(stage, Texture(1, 1, {texel})), d3d9::D3D_OK);
  }
  // Nearest-texel lookup returns stored texels unblended, and clamping keeps coordinates past the
  // edge from wrapping round.
  void PointSampling(d3d9::DWORD stage) {
    using namespace d3d9;
    ASSERT_EQ(m_device->SetSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_POINT), D3D_OK);
    ASSERT_EQ(m_device->SetSamplerState(stage, D3DSAMP_MAGFILTER, D3DTEXF_POINT), D3D_OK);
    ASSERT_EQ(m_device->SetSamplerState(stage, D3DSAMP_MIPFILTER, D3DTEXF_NONE), D3D_OK);
    ASSERT_EQ(m_device->SetSamplerState(stage, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP), D3D_OK);
    ASSERT_EQ(m_device->SetSamplerState(stage, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP), D3D_OK);
  }
  // The back buffer read back through a system-memory surface.
  std::vector<uint32_t> ReadBack() {
    d3d9::IDirect3DSurface9* back = nullptr;
    // GetBackBuffer adds a reference, which the overload below releases.
    EXPECT_EQ(m_device->GetBackBuffer(0, 0, 0, &back), d3d9::D3D_OK);
    return ReadBack(back, d3d9::D3DFMT_X8R8G8B8);
  }
  // A render target of the test's size (its reference is taken over).
  std::vector<uint32_t> ReadBack(d3d9::IDirect3DSurface9* back, d3d9::D3DFORMAT format) {
    using namespace d3d9;
    // Stays all zero if the read-back fails, with a test failure recorded.
    std::vector<uint32_t> texels(kSize * kSize, 0);
    IDirect3DTexture9* memory = nullptr;
    IDirect3DSurface9* copy = nullptr;
    EXPECT_EQ(m_device->CreateTexture(kSize, kSize, 1, 0, format, D3DPOOL_SYSTEMMEM, &memory, nullptr), D3D_OK);
    if (memory) {
      EXPECT_EQ(memory->GetSurfaceLevel(0, &copy), D3D_OK);
    }
    // The copy needs matching formats: X8R8G8B8 for the back buffer, A8R8G8B8 for a surface from
    // Target. The row copy below assumes four bytes a texel.
    if (back && copy && m_device->GetRenderTargetData(back, copy) == D3D_OK) {
      D3DLOCKED_RECT locked{};
      EXPECT_EQ(memory->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
      for (UINT y = 0; y < kSize; ++y) {
        std::memcpy(&texels[y * kSize], static_cast<const uint8_t*>(locked.pBits) + y * static_cast<UINT>(locked.Pitch),
                    kSize * 4);
      }
      EXPECT_EQ(memory->UnlockRect(0), D3D_OK);
    } else {
      ADD_FAILURE() << "no read-back";
    }
    if (copy) copy->Release();
    if (memory) memory->Release();
    // A surface from Target is also released through m_made, so a caller passing one in must
    // AddRef it first.
    if (back) back->Release();
    return texels;
  }
  // A render-target texture of the test's size bound as target index.
  d3d9::IDirect3DSurface9* Target(d3d9::DWORD index) {
    using namespace d3d9;
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(m_device->CreateTexture(kSize, kSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                      &texture, nullptr),
              D3D_OK);
    if (!texture) return nullptr;
    Keep(texture);
    IDirect3DSurface9* surface = nullptr;
    EXPECT_EQ(texture->GetSurfaceLevel(0, &surface), D3D_OK);
    if (!surface) return nullptr;
    // GetSurfaceLevel gave a reference separate from the texture's, so each is kept.
    Keep(surface);
    // Index 0 replaces the back buffer as the draw's destination, while ReadBack without arguments
    // still reads the back buffer.
    EXPECT_EQ(m_device->SetRenderTarget(index, surface), D3D_OK);
    return surface;
  }
  // A strip of n triangles reads n + 2 vertices of stride bytes each: a quad is 2 triangles from 4
  // vertices.
  void Draw(const void* vertices, d3d9::UINT stride, d3d9::UINT triangles) {
    using namespace d3d9;
    ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, triangles, vertices, stride), D3D_OK);
    ASSERT_EQ(m_device->EndScene(), D3D_OK);
  }
  static void ExpectColour(uint32_t got, uint32_t want, d3d9::UINT x, d3d9::UINT y, bool alpha = false) {
    // Compares blue, green, red and, if asked, alpha, each within 1 to allow for rounding. Got
    // 0x00804020 for 0xFF814020 passes without alpha: red differs by 1 and the top byte is
    // skipped.
    for (int shift = 0; shift < (alpha ? 32 : 24); shift += 8) {
      EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), static_cast<int>((want >> shift) & 0xFF), 1)
          << "pixel " << x << "," << y << std::hex << ": 0x" << got << " for 0x" << want;
    }
  }

  d3d9::IDirect3D9* m_d3d = nullptr;
  d3d9::IDirect3DDevice9* m_device = nullptr;
  // One release per kept reference, run in the order of the Keep calls.
  std::vector<std::function<void()>> m_made;
};

}  // namespace effectdraw
