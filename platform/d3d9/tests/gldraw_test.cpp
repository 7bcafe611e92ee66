// Draws through GL with hand-written GLSL in our byte-code container:
// sampling, blending, depth, stencil, several targets, occlusion counts and
// instancing give the images computed here.
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../src/shaderbytecode.h"
#include "support.h"

namespace d3d9test {
namespace gldraw {

// Positions arrive in Direct3D pixels (x right, y down) with a depth; c0
// holds 2/width, -2/height of the viewport.
constexpr const char* kVertexGlsl = R"(#version 330
in vec4 in_POSITION0;
in vec2 in_TEXCOORD0;
in vec4 in_COLOR0;
out vec2 v_TEXCOORD0;
out vec4 v_COLOR0;
uniform vec4 tarsk_pos_fixup;
layout(std140) uniform tarsk_vs_c { vec4 c[2]; };
void main() {
  gl_Position = vec4(in_POSITION0.x * c[0].x - 1.0, in_POSITION0.y * c[0].y + 1.0, in_POSITION0.z, 1.0);
  gl_Position.xy += c[1].xy;
  v_TEXCOORD0 = in_TEXCOORD0;
  v_COLOR0 = in_COLOR0;
  gl_Position.xy += tarsk_pos_fixup.xy * gl_Position.w;
}
)";

constexpr const char* kColourGlsl = R"(#version 330
in vec4 v_COLOR0;
layout(location = 0) out vec4 out_COLOR0;
void main() { out_COLOR0 = v_COLOR0; }
)";

constexpr const char* kTextureGlsl = R"(#version 330
in vec2 v_TEXCOORD0;
layout(location = 0) out vec4 out_COLOR0;
uniform sampler2D tarsk_s0;
void main() { out_COLOR0 = texture(tarsk_s0, v_TEXCOORD0); }
)";

// Four targets, four colours from c0..c3 of the pixel constants.
constexpr const char* kFourTargetsGlsl = R"(#version 330
layout(location = 0) out vec4 out_COLOR0;
layout(location = 1) out vec4 out_COLOR1;
layout(location = 2) out vec4 out_COLOR2;
layout(location = 3) out vec4 out_COLOR3;
layout(std140) uniform tarsk_ps_c { vec4 pc[4]; };
void main() { out_COLOR0 = pc[0]; out_COLOR1 = pc[1]; out_COLOR2 = pc[2]; out_COLOR3 = pc[3]; }
)";

struct Vertex {
  float x, y, z, w;
  float u, v;
  uint32_t colour;
};

const D3DVERTEXELEMENT9 kElements[] = {
    {0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
    {0, 16, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
    {0, 24, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
    {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0},
};

std::vector<DWORD> Code(DWORD version, const char* glsl) {
  ShaderProgramText text;
  text.version = version;
  text.glsl = glsl;
  return WriteShaderByteCode(text);
}

uint8_t Channel(uint32_t colour, int shift) { return static_cast<uint8_t>((colour >> shift) & 0xFF); }

class GlDrawTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    ASSERT_TRUE(dt::DrawsWithGl());
  }
  void TearDown() override {
    for (IDirect3DResource9* r : m_made) r->Release();
    DeviceTest::TearDown();
  }
  template <class T>
  T* Keep(T* resource) {
    m_made.push_back(resource);
    return resource;
  }
  // A device with a size x size back buffer and D24S8 depth, in a scene,
  // with the shared vertex shader and the pixel shader given.
  IDirect3DDevice9* Start(UINT size, const char* pixelGlsl, const AdapterOptions& options = Recording()) {
    IDirect3DDevice9* dev = Make(size, size, TRUE, nullptr, options);
    IDirect3DVertexDeclaration9* declaration = nullptr;
    EXPECT_EQ(dev->CreateVertexDeclaration(kElements, &declaration), D3D_OK);
    IDirect3DVertexShader9* vs = nullptr;
    EXPECT_EQ(dev->CreateVertexShader(Code(0xFFFE0300u, kVertexGlsl).data(), &vs), D3D_OK);
    m_vertexShader = Keep(vs);
    SetPixelShader(pixelGlsl);
    EXPECT_EQ(dev->SetVertexDeclaration(Keep(declaration)), D3D_OK);
    EXPECT_EQ(dev->SetVertexShader(vs), D3D_OK);
    EXPECT_EQ(dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    SetViewportConstants(size, size);
    EXPECT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000u, 1.0f, 0),
              D3D_OK);
    EXPECT_EQ(dev->BeginScene(), D3D_OK);
    return dev;
  }
  void SetPixelShader(const char* glsl) {
    IDirect3DPixelShader9* ps = nullptr;
    ASSERT_EQ(m_device->CreatePixelShader(Code(0xFFFF0300u, glsl).data(), &ps), D3D_OK);
    ASSERT_EQ(m_device->SetPixelShader(Keep(ps)), D3D_OK);
  }
  void SetViewportConstants(UINT width, UINT height) {
    const float c[8] = {2.0f / static_cast<float>(width), -2.0f / static_cast<float>(height), 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(m_device->SetVertexShaderConstantF(0, c, 2), D3D_OK);
  }
  // A rectangle of pixels [x0, x1) x [y0, y1) as Direct3D places it (edges
  // half a pixel before the centres), from user memory.
  void Quad(float x0, float y0, float x1, float y1, float z, uint32_t colour, bool clockwise = true) {
    Vertex v[4] = {{x0 - 0.5f, y0 - 0.5f, z, 1, 0, 0, colour},
                   {x1 - 0.5f, y0 - 0.5f, z, 1, 1, 0, colour},
                   {x0 - 0.5f, y1 - 0.5f, z, 1, 0, 1, colour},
                   {x1 - 0.5f, y1 - 0.5f, z, 1, 1, 1, colour}};
    if (!clockwise) std::swap(v[1], v[2]);
    ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)), D3D_OK);
  }
  std::vector<uint32_t> Read(IDirect3DSurface9* surface) {
    const dt::Memory memory = dt::SurfaceMemory(surface);
    const UINT w = dt::SurfaceWidth(surface), h = dt::SurfaceHeight(surface);
    std::vector<uint32_t> texels(static_cast<size_t>(w) * h);
    for (UINT y = 0; y < h; ++y) std::memcpy(&texels[y * w], memory.bytes + y * memory.pitch, w * 4);
    return texels;
  }
  IDirect3DSurface9* Back() { return dt::State(m_device).renderTargets[0]; }
  IDirect3DTexture9* Checker(uint32_t (*texelAt)(int, int), D3DPOOL pool = D3DPOOL_MANAGED) {
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(m_device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, pool, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        const uint32_t texel = texelAt(x, y);
        std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, &texel, 4);
      }
    }
    EXPECT_EQ(texture->UnlockRect(0), D3D_OK);
    return Keep(texture);
  }
  IDirect3DVertexShader9* m_vertexShader = nullptr;
  std::vector<IDirect3DResource9*> m_made;
};

uint32_t CheckerTexel(int x, int y) {
  static constexpr uint32_t kColours[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
  return kColours[(x + 3 * y) % 4];
}

TEST_F(GlDrawTest, PointSampledQuadCopiesTheTexturePixelForPixel) {
  IDirect3DDevice9* dev = Start(4, kTextureGlsl);
  ASSERT_EQ(dev->SetTexture(0, Checker(CheckerTexel)), D3D_OK);
  Quad(0, 0, 4, 4, 0.5f, 0);
  ASSERT_EQ(dev->EndScene(), D3D_OK);
  const std::vector<uint32_t> texels = Read(Back());
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(texels[y * 4 + x] | 0xFF000000u, CheckerTexel(x, y)) << x << "," << y;
  }
}

// One channel of a two- or one-channel compressed block (eight bytes: two
// end points, then sixteen 3-bit indices, lowest bits first), decoded on the
// CPU: eight steps when the first end point is larger, else six and the
// ends 0 and 255.
std::vector<int> DecodeChannelBlock(const uint8_t* block) {
  const int a = block[0], b = block[1];
  int values[8] = {a, b};
  if (a > b) {
    for (int i = 1; i < 7; ++i) values[i + 1] = ((7 - i) * a + i * b + 3) / 7;
  } else {
    for (int i = 1; i < 5; ++i) values[i + 1] = ((5 - i) * a + i * b + 2) / 5;
    values[6] = 0;
    values[7] = 255;
  }
  uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
  std::vector<int> texels(16);
  for (int i = 0; i < 16; ++i) texels[i] = values[(bits >> (3 * i)) & 7];
  return texels;
}

// What a shader reads of the vendor block formats: ATI2 holds x in its
// first block and y in its second (read as red and green; blue and alpha
// read 1), ATI1 one channel read in every component. Each texel is sampled
// and compared with the block decoded here.
TEST_F(GlDrawTest, VendorBlockFormatsSampleTheirChannelsInOrder) {
  dt::AdapterConfig config = dt::DefaultAdapter();
  ASSERT_TRUE(dt::AddFormatRule(&config, FOURCC_ATI1, 0, dt::kAnyUsage, D3D_OK));
  ASSERT_TRUE(dt::AddFormatRule(&config, FOURCC_ATI2, 0, dt::kAnyUsage, D3D_OK));
  dt::SetAdapter(config);
  // x: eight steps from 200 down to 40; y: six steps from 30 to 220 and the
  // two ends; the indices of both run through every value.
  const uint8_t xBlock[8] = {200, 40, 0x88, 0xC6, 0xFA, 0x05, 0x39, 0x77};
  const uint8_t yBlock[8] = {30, 220, 0xD1, 0x58, 0x2F, 0x9E, 0x64, 0xB3};
  const std::vector<int> x = DecodeChannelBlock(xBlock);
  const std::vector<int> y = DecodeChannelBlock(yBlock);
  struct Case {
    D3DFORMAT format;
    std::vector<uint8_t> bytes;
    int (*red)(const std::vector<int>&, const std::vector<int>&, int);
    int (*green)(const std::vector<int>&, const std::vector<int>&, int);
    int (*blue)(const std::vector<int>&, const std::vector<int>&, int);
  };
  std::vector<uint8_t> ati2(xBlock, xBlock + 8);
  ati2.insert(ati2.end(), yBlock, yBlock + 8);
  const Case cases[] = {
      {FOURCC_ATI2, ati2, [](const std::vector<int>& a, const std::vector<int>&, int i) { return a[i]; },
       [](const std::vector<int>&, const std::vector<int>& b, int i) { return b[i]; },
       [](const std::vector<int>&, const std::vector<int>&, int) { return 255; }},
      {FOURCC_ATI1, std::vector<uint8_t>(xBlock, xBlock + 8),
       [](const std::vector<int>& a, const std::vector<int>&, int i) { return a[i]; },
       [](const std::vector<int>& a, const std::vector<int>&, int i) { return a[i]; },
       [](const std::vector<int>& a, const std::vector<int>&, int i) { return a[i]; }},
  };
  IDirect3DDevice9* dev = Start(4, kTextureGlsl);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "format 0x" << std::hex << c.format);
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(dev->CreateTexture(4, 4, 1, 0, c.format, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    Keep(texture);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    std::memcpy(locked.pBits, c.bytes.data(), c.bytes.size());
    ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
    ASSERT_EQ(dev->SetTexture(0, texture), D3D_OK);
    Quad(0, 0, 4, 4, 0.5f, 0);
    const std::vector<uint32_t> texels = Read(Back());
    for (int i = 0; i < 16; ++i) {
      const uint32_t t = texels[static_cast<size_t>(i)];
      // Interpolated steps may round differently by one.
      EXPECT_NEAR(Channel(t, 16), c.red(x, y, i), 1) << "texel " << i;
      EXPECT_NEAR(Channel(t, 8), c.green(x, y, i), 1) << "texel " << i;
      EXPECT_NEAR(Channel(t, 0), c.blue(x, y, i), 1) << "texel " << i;
    }
  }
  ASSERT_EQ(dev->EndScene(), D3D_OK);
}

// Textures with automatic sub-levels: an 8 x 8 texture drawn onto one pixel
// samples its 1 x 1 level, which must be the mean of the top level, made
// again after every change of the top level (written by a lock, or drawn
// into as a target and followed by GenerateMipSubLevels).
TEST_F(GlDrawTest, AutomaticSubLevelsFollowTheTopLevel) {
  IDirect3DDevice9* dev = Start(4, kTextureGlsl);
  ASSERT_EQ(dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR), D3D_OK);
  ASSERT_EQ(dev->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT), D3D_OK);
  IDirect3DTexture9* managed = nullptr;
  ASSERT_EQ(dev->CreateTexture(8, 8, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr),
            D3D_OK);
  Keep(managed);
  EXPECT_EQ(managed->GetLevelCount(), 1u);
  auto fill = [managed](uint32_t (*texelAt)(int, int)) {
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(managed->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const uint32_t texel = texelAt(x, y);
        std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, &texel, 4);
      }
    }
    ASSERT_EQ(managed->UnlockRect(0), D3D_OK);
  };
  // The smallest level, as one pixel draws it.
  auto smallest = [&](IDirect3DBaseTexture9* texture) {
    EXPECT_EQ(dev->SetTexture(0, texture), D3D_OK);
    Quad(0, 0, 1, 1, 0.5f, 0);
    return Read(Back())[0];
  };
  auto expectNear = [](uint32_t got, uint32_t want) {
    for (int shift = 0; shift < 24; shift += 8) {
      EXPECT_NEAR(Channel(got, shift), Channel(want, shift), 2) << "channel shift " << shift;
    }
  };
  {
    SCOPED_TRACE("red and green texels in turn");
    fill([](int x, int y) { return (x + y) % 2 ? 0xFF00FF00u : 0xFFFF0000u; });
    expectNear(smallest(managed), 0xFF808000u);
  }
  {
    SCOPED_TRACE("written again, without asking for new sub-levels");
    fill([](int, int) { return 0xFF0000FFu; });
    expectNear(smallest(managed), 0xFF0000FFu);
  }
  {
    SCOPED_TRACE("a target texture cleared, then its sub-levels made");
    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(dev->CreateTexture(8, 8, 0, D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8,
                                 D3DPOOL_DEFAULT, &target, nullptr),
              D3D_OK);
    Keep(target);
    IDirect3DSurface9* top = nullptr;
    ASSERT_EQ(target->GetSurfaceLevel(0, &top), D3D_OK);
    IDirect3DSurface9* back = Back();
    back->AddRef();
    ASSERT_EQ(dev->SetRenderTarget(0, top), D3D_OK);
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF20E040u, 1.0f, 0), D3D_OK);
    ASSERT_EQ(dev->SetRenderTarget(0, back), D3D_OK);
    target->GenerateMipSubLevels();
    EXPECT_EQ(dt::MipGenerations(target), 1u);
    expectNear(smallest(target), 0xFF20E040u);
    top->Release();
    back->Release();
  }
  ASSERT_EQ(dev->EndScene(), D3D_OK);
}

// A multisampled target keeps several samples per pixel: a triangle edge
// leaves pixels it covers in part between the two colours once resolved
// (read back, or copied by StretchRect, also stretched), where a target of
// one sample has only the two colours. The edge x + y = 7.3 (pixel centres
// at whole numbers) covers pixels with x + y <= 6 whole, none with
// x + y >= 8, and those with x + y = 7 in part.
TEST_F(GlDrawTest, MultisampledTargetsDrawEdgesWithPartialCoverage) {
  IDirect3DDevice9* dev = Start(8, kColourGlsl);
  const Vertex triangle[3] = {{-0.5f, -0.5f, 0.5f, 1, 0, 0, 0xFFFFFFFFu},
                              {7.8f, -0.5f, 0.5f, 1, 0, 0, 0xFFFFFFFFu},
                              {-0.5f, 7.8f, 0.5f, 1, 0, 0, 0xFFFFFFFFu}};
  struct Case {
    const char* what;
    D3DMULTISAMPLE_TYPE samples;
  };
  const Case cases[] = {{"one sample", D3DMULTISAMPLE_NONE}, {"four samples", D3DMULTISAMPLE_4_SAMPLES}};
  IDirect3DSurface9* back = Back();
  IDirect3DSurface9* backDepth = dt::State(dev).depthStencil;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IDirect3DSurface9* target = nullptr;
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(dev->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, c.samples, 0, FALSE, &target, nullptr), D3D_OK);
    ASSERT_EQ(dev->CreateDepthStencilSurface(8, 8, D3DFMT_D24S8, c.samples, 0, FALSE, &depth, nullptr), D3D_OK);
    Keep(target);
    Keep(depth);
    ASSERT_EQ(dev->SetRenderTarget(0, target), D3D_OK);
    ASSERT_EQ(dev->SetDepthStencilSurface(depth), D3D_OK);
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0), D3D_OK);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof(Vertex)), D3D_OK);
    ASSERT_EQ(dev->SetRenderTarget(0, back), D3D_OK);
    ASSERT_EQ(dev->SetDepthStencilSurface(backDepth), D3D_OK);
    // Copied whole into a plain target, and stretched to half its size.
    // Stretched, the samples are resolved first: the same as stretching
    // the resolved copy.
    IDirect3DSurface9* copy = nullptr;
    IDirect3DSurface9* half = nullptr;
    IDirect3DSurface9* halfOfCopy = nullptr;
    ASSERT_EQ(dev->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &copy, nullptr), D3D_OK);
    ASSERT_EQ(dev->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &half, nullptr), D3D_OK);
    ASSERT_EQ(dev->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &halfOfCopy, nullptr),
              D3D_OK);
    Keep(copy);
    Keep(half);
    Keep(halfOfCopy);
    ASSERT_EQ(dev->StretchRect(target, nullptr, copy, nullptr, D3DTEXF_NONE), D3D_OK);
    ASSERT_EQ(dev->StretchRect(target, nullptr, half, nullptr, D3DTEXF_LINEAR), D3D_OK);
    ASSERT_EQ(dev->StretchRect(copy, nullptr, halfOfCopy, nullptr, D3DTEXF_LINEAR), D3D_OK);
    EXPECT_EQ(Read(half), Read(halfOfCopy));
    const std::vector<uint32_t> read = Read(target);
    const std::vector<uint32_t> copied = Read(copy);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const int got = Channel(read[static_cast<size_t>(y * 8 + x)], 8);
        EXPECT_EQ(Channel(copied[static_cast<size_t>(y * 8 + x)], 8), got) << x << "," << y;
        if (x + y <= 6) {
          EXPECT_EQ(got, 255) << x << "," << y;
        } else if (x + y >= 8) {
          EXPECT_EQ(got, 0) << x << "," << y;
        } else if (c.samples == D3DMULTISAMPLE_NONE) {
          EXPECT_EQ(got, 255) << x << "," << y << ": the centre is inside";
        } else {
          EXPECT_GT(got, 20) << x << "," << y;
          EXPECT_LT(got, 235) << x << "," << y;
        }
      }
    }
  }
  // Samples come only from draws, clears and copies of equal samples.
  IDirect3DSurface9* plain = nullptr;
  IDirect3DSurface9* sampled = nullptr;
  ASSERT_EQ(dev->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &plain, nullptr), D3D_OK);
  ASSERT_EQ(dev->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_4_SAMPLES, 0, FALSE, &sampled, nullptr), D3D_OK);
  Keep(plain);
  Keep(sampled);
  EXPECT_EQ(dev->StretchRect(plain, nullptr, sampled, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  ASSERT_EQ(dev->EndScene(), D3D_OK);
}

TEST_F(GlDrawTest, SrgbSamplingDecodesOnlyWhenTheSamplerAsks) {
  IDirect3DDevice9* dev = Start(4, kTextureGlsl);
  auto texelAt = [](int x, int y) -> uint32_t {
    const uint32_t v = static_cast<uint32_t>(x * 60 + y * 15);
    return 0xFF000000u | v << 16 | v << 8 | v;
  };
  ASSERT_EQ(dev->SetTexture(0, Checker(texelAt)), D3D_OK);
  for (DWORD decode : {0u, 1u}) {
    ASSERT_EQ(dev->SetSamplerState(0, D3DSAMP_SRGBTEXTURE, decode), D3D_OK);
    Quad(0, 0, 4, 4, 0.5f, 0);
    const std::vector<uint32_t> texels = Read(Back());
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        const double stored = Channel(texelAt(x, y), 0) / 255.0;
        const double linear = stored <= 0.04045 ? stored / 12.92 : std::pow((stored + 0.055) / 1.055, 2.4);
        const double expected = (decode ? linear : stored) * 255.0;
        EXPECT_NEAR(Channel(texels[y * 4 + x], 0), expected, 1.0) << x << "," << y << " decode " << decode;
      }
    }
  }
  ASSERT_EQ(dev->EndScene(), D3D_OK);
}

TEST_F(GlDrawTest, LinearSamplingWithHalfPixelOffsetsMatchesAReference) {
  IDirect3DDevice9* dev = Start(8, kTextureGlsl);
  auto texelAt = [](int x, int y) -> uint32_t {
    return 0xFF000000u | static_cast<uint32_t>(x * 80) << 16 | static_cast<uint32_t>(y * 60) << 8 |
           static_cast<uint32_t>((x * y * 17) & 0xFF);
  };
  ASSERT_EQ(dev->SetTexture(0, Checker(texelAt)), D3D_OK);
  for (D3DSAMPLERSTATETYPE type : {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER}) {
    ASSERT_EQ(dev->SetSamplerState(0, type, D3DTEXF_LINEAR), D3D_OK);
  }
  ASSERT_EQ(dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP), D3D_OK);
  ASSERT_EQ(dev->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP), D3D_OK);
  Quad(0, 0, 8, 8, 0.5f, 0);
  ASSERT_EQ(dev->EndScene(), D3D_OK);
  const std::vector<uint32_t> texels = Read(Back());
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      // Pixel centre (x, y) samples at ((x + 0.5) / 8) of the texture,
      // texel coordinate u * 4 - 0.5, clamped at the edges.
      const double u = (x + 0.5) / 8.0 * 4.0 - 0.5, v = (y + 0.5) / 8.0 * 4.0 - 0.5;
      const int u0 = static_cast<int>(std::floor(u)), v0 = static_cast<int>(std::floor(v));
      const double fu = u - u0, fv = v - v0;
      auto at = [&](int tx, int ty, int shift) {
        tx = tx < 0 ? 0 : tx > 3 ? 3 : tx;
        ty = ty < 0 ? 0 : ty > 3 ? 3 : ty;
        return static_cast<double>(Channel(texelAt(tx, ty), shift));
      };
      for (int shift : {0, 8, 16}) {
        const double expected = (at(u0, v0, shift) * (1 - fu) + at(u0 + 1, v0, shift) * fu) * (1 - fv) +
                                (at(u0, v0 + 1, shift) * (1 - fu) + at(u0 + 1, v0 + 1, shift) * fu) * fv;
        EXPECT_NEAR(Channel(texels[y * 8 + x], shift), expected, 1.0) << x << "," << y << " shift " << shift;
      }
    }
  }
}

TEST_F(GlDrawTest, BlendingDepthAndCullingGiveTheirReferenceImages) {
  IDirect3DDevice9* dev = Start(16, kColourGlsl);
  const uint32_t background = 0xFF204060u;
  ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, background, 1.0f, 0), D3D_OK);
  // A near quad on the left half; a far quad over everything only shows on
  // the right half.
  Quad(0, 0, 8, 16, 0.25f, 0xFFFF0000u);
  Quad(0, 0, 16, 16, 0.75f, 0xFF00FF00u);
  // Counter-clockwise faces are culled by default, clockwise ones drawn.
  ASSERT_EQ(dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW), D3D_OK);
  ASSERT_EQ(dev->SetRenderState(D3DRS_ZENABLE, FALSE), D3D_OK);
  Quad(0, 0, 4, 4, 0.0f, 0xFFFFFFFFu, false);
  Quad(12, 12, 16, 16, 0.0f, 0xFF000000u, true);
  // Half-transparent blue blended over the bottom rows.
  ASSERT_EQ(dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE), D3D_OK);
  ASSERT_EQ(dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA), D3D_OK);
  ASSERT_EQ(dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA), D3D_OK);
  Quad(0, 14, 12, 16, 0.0f, 0x800000FFu);
  ASSERT_EQ(dev->EndScene(), D3D_OK);
  const std::vector<uint32_t> texels = Read(Back());
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      uint32_t expected = x < 8 ? 0xFFFF0000u : 0xFF00FF00u;
      if (x >= 12 && y >= 12) expected = 0xFF000000u;
      const uint32_t got = texels[y * 16 + x];
      if (y >= 14 && x < 12) {
        const double a = 128.0 / 255.0;
        for (int shift : {0, 8, 16}) {
          const double src = Channel(0x800000FFu, shift);
          EXPECT_NEAR(Channel(got, shift), src * a + Channel(expected, shift) * (1 - a), 1.0) << x << "," << y;
        }
      } else {
        EXPECT_EQ(got | 0xFF000000u, expected) << x << "," << y;
      }
    }
  }
}

TEST_F(GlDrawTest, TwoSidedStencilCountsEachFaceItsOwnWay) {
  IDirect3DDevice9* dev = Start(8, kColourGlsl);
  ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_STENCIL | D3DCLEAR_ZBUFFER, 0, 1.0f, 5), D3D_OK);
  ASSERT_EQ(dev->SetRenderState(D3DRS_ZENABLE, FALSE), D3D_OK);
  ASSERT_EQ(dev->SetRenderState(D3DRS_STENCILENABLE, TRUE), D3D_OK);
  ASSERT_EQ(dev->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, TRUE), D3D_OK);
  ASSERT_EQ(dev->SetRenderState(D3DRS_STENCILPASS, 7), D3D_OK);      // clockwise: increment
  ASSERT_EQ(dev->SetRenderState(D3DRS_CCW_STENCILPASS, 8), D3D_OK);  // counter-clockwise: decrement
  Quad(0, 0, 4, 8, 0.0f, 0xFFFFFFFFu, true);
  Quad(2, 0, 8, 4, 0.0f, 0xFFFFFFFFu, false);
  Quad(2, 0, 8, 4, 0.0f, 0xFFFFFFFFu, false);
  ASSERT_EQ(dev->EndScene(), D3D_OK);
  const dt::Memory memory = dt::SurfaceMemory(dt::State(dev).depthStencil);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      uint32_t value = 0;
      std::memcpy(&value, memory.bytes + y * memory.pitch + x * 4, 4);
      const int expected = 5 + (x < 4 ? 1 : 0) - (x >= 2 && y < 4 ? 2 : 0);
      EXPECT_EQ(static_cast<int>(value & 0xFF), expected) << x << "," << y;
    }
  }
}

TEST_F(GlDrawTest, OneDrawWritesFourTargetsAndASecondPassSamplesOne) {
  IDirect3DDevice9* dev = Start(8, kFourTargetsGlsl);
  IDirect3DTexture9* targets[4];
  IDirect3DSurface9* surfaces[4];
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(dev->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &targets[i], nullptr),
              D3D_OK);
    Keep(targets[i]);
    ASSERT_EQ(targets[i]->GetSurfaceLevel(0, &surfaces[i]), D3D_OK);
    surfaces[i]->Release();  // the texture keeps it
    ASSERT_EQ(dev->SetRenderTarget(static_cast<DWORD>(i), surfaces[i]), D3D_OK);
  }
  const float colours[16] = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 0, 1};
  ASSERT_EQ(dev->SetPixelShaderConstantF(0, colours, 4), D3D_OK);
  Quad(0, 0, 8, 8, 0.5f, 0);
  const uint32_t expected[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u};
  for (int i = 0; i < 4; ++i) {
    const std::vector<uint32_t> texels = Read(surfaces[i]);
    size_t wrong = 0;
    for (uint32_t texel : texels) wrong += texel != expected[i];
    EXPECT_EQ(wrong, 0u) << "target " << i;
  }
  // Second pass: the third target sampled onto the back buffer's left half.
  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(dev->GetBackBuffer(0, 0, 0, &back), D3D_OK);
  ASSERT_EQ(dev->SetRenderTarget(0, back), D3D_OK);
  for (DWORD i = 1; i < 4; ++i) ASSERT_EQ(dev->SetRenderTarget(i, nullptr), D3D_OK);
  back->Release();
  ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0), D3D_OK);
  SetPixelShader(kTextureGlsl);
  ASSERT_EQ(dev->SetTexture(0, targets[2]), D3D_OK);
  Quad(0, 0, 4, 8, 0.5f, 0);
  ASSERT_EQ(dev->EndScene(), D3D_OK);
  const std::vector<uint32_t> texels = Read(Back());
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(texels[y * 8 + x] | 0xFF000000u, x < 4 ? 0xFF0000FFu : 0xFF000000u) << x << "," << y;
    }
  }
}

// What the environment captures and light volumes ask of targets: a draw
// into one face of a cube target leaves the other faces alone; a clear
// reaches every bound target; a colour write mask keeps the masked
// channels; a one-sided stencil that inverts a bit where the depth test
// fails counts both faces with culling off (two layers behind the depth
// flip the bit twice, one layer once).
TEST_F(GlDrawTest, CubeFacesClearsWriteMasksAndDepthFailStencil) {
  IDirect3DDevice9* dev = Start(8, kColourGlsl);
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(dev->CreateCubeTexture(8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &cube, nullptr),
            D3D_OK);
  Keep(cube);
  IDirect3DSurface9* faces[6];
  for (UINT f = 0; f < 6; ++f) {
    ASSERT_EQ(cube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(f), 0, &faces[f]), D3D_OK);
    faces[f]->Release();  // the cube keeps it
  }
  IDirect3DTexture9* second = nullptr;
  ASSERT_EQ(dev->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &second, nullptr),
            D3D_OK);
  Keep(second);
  IDirect3DSurface9* secondSurface = nullptr;
  ASSERT_EQ(second->GetSurfaceLevel(0, &secondSurface), D3D_OK);
  secondSurface->Release();
  // Every face cleared grey with the second target bound beside it: both
  // get the colour.
  for (UINT f = 0; f < 6; ++f) {
    ASSERT_EQ(dev->SetRenderTarget(0, faces[f]), D3D_OK);
    ASSERT_EQ(dev->SetRenderTarget(1, secondSurface), D3D_OK);
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808080u, 1.0f, 0), D3D_OK);
  }
  ASSERT_EQ(dev->SetRenderTarget(1, nullptr), D3D_OK);
  for (uint32_t t : Read(secondSurface)) EXPECT_EQ(t, 0xFF808080u);
  // Face 3: white drawn with only red and alpha written.
  ASSERT_EQ(dev->SetRenderTarget(0, faces[3]), D3D_OK);
  ASSERT_EQ(dev->SetRenderState(D3DRS_ZENABLE, FALSE), D3D_OK);
  ASSERT_EQ(dev->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_ALPHA),
            D3D_OK);
  Quad(0, 0, 8, 8, 0.5f, 0xFFFFFFFFu);
  ASSERT_EQ(dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF), D3D_OK);
  for (UINT f = 0; f < 6; ++f) {
    for (uint32_t t : Read(faces[f])) EXPECT_EQ(t, f == 3 ? 0xFFFF8080u : 0xFF808080u) << "face " << f;
  }

  // The back buffer: depth 0.5 everywhere, stencil 0; bit 1 inverted where
  // a layer at depth 0.75 fails the test, culling off.
  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(dev->GetBackBuffer(0, 0, 0, &back), D3D_OK);
  ASSERT_EQ(dev->SetRenderTarget(0, back), D3D_OK);
  back->Release();
  ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 0.5f, 0), D3D_OK);
  ASSERT_EQ(dev->SetRenderState(D3DRS_ZENABLE, TRUE), D3D_OK);
  ASSERT_EQ(dev->SetRenderState(D3DRS_ZWRITEENABLE, FALSE), D3D_OK);
  ASSERT_EQ(dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL), D3D_OK);
  ASSERT_EQ(dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
  ASSERT_EQ(dev->SetRenderState(D3DRS_STENCILENABLE, TRUE), D3D_OK);
  ASSERT_EQ(dev->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, FALSE), D3D_OK);
  ASSERT_EQ(dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS), D3D_OK);
  ASSERT_EQ(dev->SetRenderState(D3DRS_STENCILWRITEMASK, 0x02), D3D_OK);
  ASSERT_EQ(dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP), D3D_OK);
  ASSERT_EQ(dev->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP), D3D_OK);
  ASSERT_EQ(dev->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_INVERT), D3D_OK);
  Quad(0, 0, 8, 8, 0.75f, 0xFFFFFFFFu, true);   // a front face behind: every pixel
  Quad(4, 0, 8, 8, 0.75f, 0xFFFFFFFFu, false);  // a back face behind: the right half again
  Quad(0, 4, 8, 8, 0.25f, 0xFFFFFFFFu, false);  // in front: passes, keeps
  ASSERT_EQ(dev->EndScene(), D3D_OK);
  const dt::Memory memory = dt::SurfaceMemory(dt::State(dev).depthStencil);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      uint32_t value = 0;
      std::memcpy(&value, memory.bytes + y * memory.pitch + x * 4, 4);
      EXPECT_EQ(static_cast<int>(value & 0xFF), x < 4 ? 2 : 0) << x << "," << y;
    }
  }
}

TEST_F(GlDrawTest, DepthTexturesReadBackTheirDepthWhenSampled) {
  // Vendor depth formats an adapter offers as textures: drawn into as
  // depth, sampled as their depth in every channel.
  dt::AdapterConfig config = dt::DefaultAdapter();
  for (D3DFORMAT format : {FOURCC_INTZ, FOURCC_DF24, FOURCC_DF16}) {
    ASSERT_TRUE(dt::AddFormatRule(&config, format, D3DRTYPE_TEXTURE, D3DUSAGE_DEPTHSTENCIL, D3D_OK));
  }
  dt::SetAdapter(config);
  IDirect3DDevice9* dev = Start(4, kTextureGlsl);
  IDirect3DSurface9* ownDepth = dt::State(dev).depthStencil;
  const float depths[3] = {0.25f, 0.5f, 0.75f};
  int i = 0;
  for (D3DFORMAT format : {FOURCC_INTZ, FOURCC_DF24, FOURCC_DF16}) {
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(dev->CreateTexture(4, 4, 1, D3DUSAGE_DEPTHSTENCIL, format, D3DPOOL_DEFAULT, &texture, nullptr), D3D_OK);
    IDirect3DSurface9* surface = nullptr;
    ASSERT_EQ(Keep(texture)->GetSurfaceLevel(0, &surface), D3D_OK);
    ASSERT_EQ(dev->SetDepthStencilSurface(surface), D3D_OK);
    surface->Release();
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
    // A quad at the depth, drawn with the depth test on, leaves it there.
    ASSERT_EQ(dev->SetRenderState(D3DRS_ZENABLE, TRUE), D3D_OK);
    ASSERT_EQ(dev->SetTexture(0, nullptr), D3D_OK);
    Quad(0, 0, 4, 4, depths[i], 0);
    ASSERT_EQ(dev->SetDepthStencilSurface(ownDepth), D3D_OK);
    ASSERT_EQ(dev->SetRenderState(D3DRS_ZENABLE, FALSE), D3D_OK);
    ASSERT_EQ(dev->SetTexture(0, texture), D3D_OK);
    Quad(0, 0, 4, 4, 0.0f, 0);
    const std::vector<uint32_t> texels = Read(Back());
    for (int shift : {0, 8, 16}) {
      EXPECT_NEAR(Channel(texels[5], shift), depths[i] * 255.0, 1.0) << "format " << std::hex << format;
    }
    ++i;
  }
  ASSERT_EQ(dev->SetTexture(0, nullptr), D3D_OK);
  ASSERT_EQ(dev->EndScene(), D3D_OK);
}

TEST_F(GlDrawTest, OcclusionQueryCountsTheSamplesNotBehindAWall) {
  IDirect3DDevice9* dev = Start(16, kColourGlsl);
  ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
  Quad(0, 0, 10, 16, 0.25f, 0xFFFFFFFFu);  // the wall
  IDirect3DQuery9* query = nullptr;
  ASSERT_EQ(dev->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), D3D_OK);
  Keep(query);
  ASSERT_EQ(query->Issue(D3DISSUE_BEGIN), D3D_OK);
  Quad(4, 2, 14, 12, 0.5f, 0xFF00FF00u);  // 10 x 10, of which 4 x 10 in front of nothing
  ASSERT_EQ(query->Issue(D3DISSUE_END), D3D_OK);
  DWORD samples = 0;
  ASSERT_EQ(query->GetData(&samples, sizeof(samples), D3DGETDATA_FLUSH), S_OK);
  EXPECT_EQ(samples, 40u);
  ASSERT_EQ(dev->EndScene(), D3D_OK);
}

TEST_F(GlDrawTest, InstancedDrawRepeatsIndexedGeometryPerInstance) {
  // The per-instance stream moves each copy by an offset in clip space.
  const D3DVERTEXELEMENT9 elements[] = {
      {0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
      {0, 24, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
      {1, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 1},
      {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0},
  };
  constexpr const char* kInstancedGlsl = R"(#version 330
in vec4 in_POSITION0;
in vec4 in_COLOR0;
in vec2 in_TEXCOORD1;
out vec4 v_COLOR0;
uniform vec4 tarsk_pos_fixup;
layout(std140) uniform tarsk_vs_c { vec4 c[2]; };
void main() {
  gl_Position = vec4((in_POSITION0.x + in_TEXCOORD1.x) * c[0].x - 1.0, (in_POSITION0.y + in_TEXCOORD1.y) * c[0].y + 1.0, 0.5, 1.0);
  v_COLOR0 = in_COLOR0;
  gl_Position.xy += tarsk_pos_fixup.xy * gl_Position.w;
}
)";
  IDirect3DDevice9* dev = Start(8, kColourGlsl);
  IDirect3DVertexDeclaration9* declaration = nullptr;
  ASSERT_EQ(dev->CreateVertexDeclaration(elements, &declaration), D3D_OK);
  ASSERT_EQ(dev->SetVertexDeclaration(Keep(declaration)), D3D_OK);
  IDirect3DVertexShader9* vs = nullptr;
  ASSERT_EQ(dev->CreateVertexShader(Code(0xFFFE0300u, kInstancedGlsl).data(), &vs), D3D_OK);
  ASSERT_EQ(dev->SetVertexShader(Keep(vs)), D3D_OK);
  ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0), D3D_OK);

  // A 2x2-pixel square at the origin, indexed, with a base vertex of 1.
  const Vertex square[5] = {{},
                            {-0.5f, -0.5f, 0, 1, 0, 0, 0xFFFF8000u},
                            {1.5f, -0.5f, 0, 1, 0, 0, 0xFFFF8000u},
                            {-0.5f, 1.5f, 0, 1, 0, 0, 0xFFFF8000u},
                            {1.5f, 1.5f, 0, 1, 0, 0, 0xFFFF8000u}};
  const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
  const float offsets[3][2] = {{0, 0}, {4, 2}, {6, 6}};
  IDirect3DVertexBuffer9* vertices = nullptr;
  IDirect3DVertexBuffer9* instances = nullptr;
  IDirect3DIndexBuffer9* indexBuffer = nullptr;
  ASSERT_EQ(dev->CreateVertexBuffer(sizeof(square), 0, 0, D3DPOOL_MANAGED, &vertices, nullptr), D3D_OK);
  ASSERT_EQ(dev->CreateVertexBuffer(sizeof(offsets), 0, 0, D3DPOOL_MANAGED, &instances, nullptr), D3D_OK);
  ASSERT_EQ(dev->CreateIndexBuffer(sizeof(indices), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indexBuffer, nullptr), D3D_OK);
  auto fill = [](auto* buffer, const void* data, UINT size) {
    void* at = nullptr;
    ASSERT_EQ(buffer->Lock(0, 0, &at, 0), D3D_OK);
    std::memcpy(at, data, size);
    ASSERT_EQ(buffer->Unlock(), D3D_OK);
  };
  fill(Keep(vertices), square, sizeof(square));
  fill(Keep(instances), offsets, sizeof(offsets));
  fill(Keep(indexBuffer), indices, sizeof(indices));
  ASSERT_EQ(dev->SetStreamSource(0, vertices, 0, sizeof(Vertex)), D3D_OK);
  ASSERT_EQ(dev->SetStreamSource(1, instances, 0, 8), D3D_OK);
  ASSERT_EQ(dev->SetStreamSourceFreq(0, D3DSTREAMSOURCE_INDEXEDDATA | 3), D3D_OK);
  ASSERT_EQ(dev->SetStreamSourceFreq(1, D3DSTREAMSOURCE_INSTANCEDATA | 1), D3D_OK);
  ASSERT_EQ(dev->SetIndices(indexBuffer), D3D_OK);
  ASSERT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 1, 0, 4, 0, 2), D3D_OK);
  ASSERT_EQ(dev->EndScene(), D3D_OK);
  const std::vector<uint32_t> texels = Read(Back());
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      bool covered = false;
      for (const auto& o : offsets) {
        covered = covered || (x >= o[0] && x < o[0] + 2 && y >= o[1] && y < o[1] + 2);
      }
      EXPECT_EQ(texels[y * 8 + x] | 0xFF000000u, covered ? 0xFFFF8000u : 0xFF000000u) << x << "," << y;
    }
  }
}

// A stream bound with stride 0 gives every vertex its first element (one
// colour for a whole mesh), in plain and indexed draws alike: the left
// half is drawn as a strip, the right half indexed, both from a colour
// buffer of one element.
TEST_F(GlDrawTest, AStreamOfStrideZeroGivesEveryVertexItsFirstElement) {
  const D3DVERTEXELEMENT9 elements[] = {
      {0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
      {1, 0, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
      {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0},
  };
  IDirect3DDevice9* dev = Start(8, kColourGlsl);
  IDirect3DVertexDeclaration9* declaration = nullptr;
  ASSERT_EQ(dev->CreateVertexDeclaration(elements, &declaration), D3D_OK);
  ASSERT_EQ(dev->SetVertexDeclaration(Keep(declaration)), D3D_OK);
  const float corners[8][4] = {{-0.5f, -0.5f, 0, 1}, {3.5f, -0.5f, 0, 1}, {-0.5f, 7.5f, 0, 1}, {3.5f, 7.5f, 0, 1},
                               {3.5f, -0.5f, 0, 1},  {7.5f, -0.5f, 0, 1}, {3.5f, 7.5f, 0, 1},  {7.5f, 7.5f, 0, 1}};
  const uint32_t colour = 0xFF2080C0u;
  const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
  IDirect3DVertexBuffer9* positions = nullptr;
  IDirect3DVertexBuffer9* colours = nullptr;
  IDirect3DIndexBuffer9* indexBuffer = nullptr;
  ASSERT_EQ(dev->CreateVertexBuffer(sizeof(corners), 0, 0, D3DPOOL_MANAGED, &positions, nullptr), D3D_OK);
  ASSERT_EQ(dev->CreateVertexBuffer(sizeof(colour), 0, 0, D3DPOOL_MANAGED, &colours, nullptr), D3D_OK);
  ASSERT_EQ(dev->CreateIndexBuffer(sizeof(indices), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indexBuffer, nullptr), D3D_OK);
  auto fill = [](auto* buffer, const void* data, UINT size) {
    void* at = nullptr;
    ASSERT_EQ(buffer->Lock(0, 0, &at, 0), D3D_OK);
    std::memcpy(at, data, size);
    ASSERT_EQ(buffer->Unlock(), D3D_OK);
  };
  fill(Keep(positions), corners, sizeof(corners));
  fill(Keep(colours), &colour, sizeof(colour));
  fill(Keep(indexBuffer), indices, sizeof(indices));
  ASSERT_EQ(dev->SetStreamSource(0, positions, 0, 16), D3D_OK);
  ASSERT_EQ(dev->SetStreamSource(1, colours, 0, 0), D3D_OK);
  ASSERT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  ASSERT_EQ(dev->SetIndices(indexBuffer), D3D_OK);
  ASSERT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 4, 0, 4, 0, 2), D3D_OK);
  ASSERT_EQ(dev->EndScene(), D3D_OK);
  const std::vector<uint32_t> texels = Read(Back());
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(texels[y * 8 + x], colour) << x << "," << y;
}

TEST_F(GlDrawTest, ShaderTheDriverRefusesFailsAndTheDeviceGoesOn) {
  IDirect3DDevice9* dev = Start(4, kColourGlsl);
  const size_t objects = dt::GlObjects();
  IDirect3DPixelShader9* broken = reinterpret_cast<IDirect3DPixelShader9*>(1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(dev->CreatePixelShader(Code(0xFFFF0300u, "#version 330\nvoid main() { nonsense; }\n").data(), &broken),
            D3DERR_INVALIDCALL);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(broken, nullptr);
  EXPECT_NE(log.find("pixel shader"), std::string::npos) << log;
  EXPECT_EQ(dt::GlObjects(), objects);
  Quad(0, 0, 4, 4, 0.5f, 0xFF336699u);
  ASSERT_EQ(dev->EndScene(), D3D_OK);
  EXPECT_EQ(Read(Back())[5] | 0xFF000000u, 0xFF336699u);
}

TEST_F(GlDrawTest, AClearBetweenDrawsLeavesTheDrawsMasksAndScissorInForce) {
  // The clear sets the driver's write masks and scissor for itself; the
  // draws after it must again write only what the device's state allows:
  // red alone, no depth, stencil bit 1 (inverted), inside the left half.
  IDirect3DDevice9* dev = Start(8, kColourGlsl);
  const RECT leftHalf{0, 0, 4, 8};
  ASSERT_EQ(dev->SetScissorRect(&leftHalf), D3D_OK);
  for (auto [state, value] : {std::pair<D3DRENDERSTATETYPE, DWORD>{D3DRS_SCISSORTESTENABLE, TRUE},
                              {D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED},
                              {D3DRS_ZENABLE, TRUE},
                              {D3DRS_ZFUNC, D3DCMP_ALWAYS},
                              {D3DRS_ZWRITEENABLE, FALSE},
                              {D3DRS_STENCILENABLE, TRUE},
                              {D3DRS_STENCILFUNC, D3DCMP_ALWAYS},
                              {D3DRS_STENCILPASS, D3DSTENCILOP_INVERT},
                              {D3DRS_STENCILWRITEMASK, 0x02}}) {
    ASSERT_EQ(dev->SetRenderState(state, value), D3D_OK);
  }
  Quad(0, 0, 8, 8, 0.25f, 0xFFFFFFFFu);
  // Columns 0 and 1 cleared grey, depth 0.5, stencil 0 (the device's
  // scissor applies to the clear too); the second draw turns bit 1 on
  // there and off again in columns 2 and 3.
  const RECT band{0, 0, 2, 8};
  ASSERT_EQ(dev->Clear(1, &band, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF808080u, 0.5f, 0), D3D_OK);
  Quad(0, 0, 8, 8, 0.25f, 0xFFFFFFFFu);
  ASSERT_EQ(dev->EndScene(), D3D_OK);

  const std::vector<uint32_t> colour = Read(Back());
  const dt::Memory depth = dt::SurfaceMemory(dt::State(dev).depthStencil);
  const uint32_t half = static_cast<uint32_t>(0.5 * 16777215.0 + 0.5), far = 0xFFFFFFu;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const uint32_t wantColour = x < 2 ? 0xFF8080u : x < 4 ? 0xFF0000u : 0x000000u;
      EXPECT_EQ(colour[static_cast<size_t>(y) * 8 + x] & 0xFFFFFFu, wantColour) << x << "," << y;
      uint32_t value = 0;
      std::memcpy(&value, depth.bytes + y * depth.pitch + x * 4, 4);
      EXPECT_EQ(value >> 8, x < 2 ? half : far) << x << "," << y;
      EXPECT_EQ(value & 0xFFu, x < 2 ? 0x02u : 0x00u) << x << "," << y;
    }
  }
}

TEST_F(GlDrawTest, ADrawThatChangesNoStateStillDrawsWithItsOwnDevicesState) {
  // Devices share one GL context. A draw whose device wrote no state but
  // constants since its last draw may skip setting the context's state
  // again only while no other device drew in between: device A blends
  // additively, device B (blending off) draws between A's two draws from
  // a vertex buffer, and A's second draw, with only a constant set again,
  // must add to its first. A's own draws in a row, with only a constant
  // moved between them (its second quad one pixel to the right), take the
  // short way and still send the constant.
  IDirect3DDevice9* a = Start(8, kColourGlsl);
  ASSERT_EQ(a->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE), D3D_OK);
  ASSERT_EQ(a->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE), D3D_OK);
  ASSERT_EQ(a->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE), D3D_OK);
  auto quadBuffer = [](IDirect3DDevice9* device, uint32_t colour) {
    const Vertex v[4] = {{-0.5f, -0.5f, 0.5f, 1, 0, 0, colour},
                         {7.5f, -0.5f, 0.5f, 1, 1, 0, colour},
                         {-0.5f, 7.5f, 0.5f, 1, 0, 1, colour},
                         {7.5f, 7.5f, 0.5f, 1, 1, 1, colour}};
    IDirect3DVertexBuffer9* buffer = nullptr;
    void* bits = nullptr;
    EXPECT_EQ(device->CreateVertexBuffer(sizeof(v), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &buffer, nullptr), D3D_OK);
    EXPECT_EQ(buffer->Lock(0, 0, &bits, 0), D3D_OK);
    std::memcpy(bits, v, sizeof(v));
    EXPECT_EQ(buffer->Unlock(), D3D_OK);
    EXPECT_EQ(device->SetStreamSource(0, buffer, 0, sizeof(Vertex)), D3D_OK);
    return buffer;
  };
  Keep(quadBuffer(a, 0xFF200000u));
  ASSERT_EQ(a->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  const float onePixelRight[4] = {2.0f / 8.0f, 0, 0, 0};
  ASSERT_EQ(a->SetVertexShaderConstantF(1, onePixelRight, 1), D3D_OK);
  ASSERT_EQ(a->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);

  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp = m_parameters;
  IDirect3DDevice9* b = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MULTITHREADED, &pp, &b), D3D_OK);
  IDirect3DVertexDeclaration9* declaration = nullptr;
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  ASSERT_EQ(b->CreateVertexDeclaration(kElements, &declaration), D3D_OK);
  ASSERT_EQ(b->CreateVertexShader(Code(0xFFFE0300u, kVertexGlsl).data(), &vs), D3D_OK);
  ASSERT_EQ(b->CreatePixelShader(Code(0xFFFF0300u, kColourGlsl).data(), &ps), D3D_OK);
  const float c[8] = {2.0f / 8.0f, -2.0f / 8.0f, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(b->SetVertexDeclaration(declaration), D3D_OK);
  ASSERT_EQ(b->SetVertexShader(vs), D3D_OK);
  ASSERT_EQ(b->SetPixelShader(ps), D3D_OK);
  ASSERT_EQ(b->SetVertexShaderConstantF(0, c, 2), D3D_OK);
  ASSERT_EQ(b->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
  ASSERT_EQ(b->SetRenderState(D3DRS_ZENABLE, FALSE), D3D_OK);
  IDirect3DVertexBuffer9* bQuad = quadBuffer(b, 0xFF0000FFu);
  ASSERT_EQ(b->BeginScene(), D3D_OK);
  ASSERT_EQ(b->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);

  SetViewportConstants(8, 8);  // back in place: a constant, no other state written
  ASSERT_EQ(a->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  ASSERT_EQ(b->EndScene(), D3D_OK);
  ASSERT_EQ(a->EndScene(), D3D_OK);
  const std::vector<uint32_t> added = Read(Back());
  for (size_t i = 0; i < added.size(); ++i) EXPECT_EQ(added[i] & 0xFFFFFFu, i % 8 == 0 ? 0x400000u : 0x600000u) << i;
  for (uint32_t texel : Read(dt::State(b).renderTargets[0])) EXPECT_EQ(texel & 0xFFFFFFu, 0x0000FFu);

  bQuad->Release();
  ps->Release();
  vs->Release();
  declaration->Release();
  EXPECT_EQ(b->Release(), 0u);
  d3d->Release();
}

// Float, int and bool registers of the pixel stage, far apart in each
// block: red from c5, green from i3 (out of 255), blue from b2.
constexpr const char* kBlocksGlsl = R"(#version 330
layout(location = 0) out vec4 out_COLOR0;
layout(std140) uniform tarsk_ps_c { vec4 pc[6]; };
layout(std140) uniform tarsk_ps_i { ivec4 pi[4]; };
layout(std140) uniform tarsk_ps_b { ivec4 pb[3]; };
void main() { out_COLOR0 = vec4(pc[5].x, float(pi[3].x) / 255.0, pb[2].x != 0 ? 1.0 : 0.0, 1.0); }
)";

TEST_F(GlDrawTest, ConstantsOfEveryBlockSetTogetherReachTheirDraw) {
  // Each draw changes a vertex register (its quad's place) and registers
  // of three pixel blocks at once; the second draw changes them all again,
  // and the first draw's pixels keep the values it was given.
  IDirect3DDevice9* dev = Start(8, kBlocksGlsl);
  struct Step {
    float x;            // quad offset in clip units (1/4: one pixel)
    float red;          // c5.x
    int green;          // i3.x
    BOOL blue;          // b2
    uint32_t expected;  // the colour the quad leaves, A8R8G8B8
  };
  const Step steps[] = {{0.0f, 1.0f, 0x40, TRUE, 0xFFFF40FFu}, {1.0f, 0.0f, 0x80, FALSE, 0xFF008000u}};
  for (const Step& step : steps) {
    const float offset[4] = {step.x, 0, 0, 0};
    ASSERT_EQ(dev->SetVertexShaderConstantF(1, offset, 1), D3D_OK);
    const float red[4] = {step.red, 0, 0, 0};
    ASSERT_EQ(dev->SetPixelShaderConstantF(5, red, 1), D3D_OK);
    const int green[4] = {step.green, 0, 0, 0};
    ASSERT_EQ(dev->SetPixelShaderConstantI(3, green, 1), D3D_OK);
    ASSERT_EQ(dev->SetPixelShaderConstantB(2, &step.blue, 1), D3D_OK);
    Quad(0, 0, 4, 8, 0.5f, 0xFFFFFFFFu);
  }
  ASSERT_EQ(dev->EndScene(), D3D_OK);
  const std::vector<uint32_t> texels = Read(Back());
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const uint32_t expected = x < 4 ? steps[0].expected : steps[1].expected;
      EXPECT_EQ(texels[static_cast<size_t>(y) * 8 + static_cast<size_t>(x)] & 0xFFFFFFu, expected & 0xFFFFFFu)
          << x << "," << y;
    }
  }
}

TEST_F(GlDrawTest, ADeviceThatRecordsNoCallsDrawsAsOneThatDoes) {
  // Made without the call and draw logs, a device draws the same pixels
  // (from user memory and from a vertex buffer, constants set between the
  // draws) as the game's devices do.
  IDirect3DDevice9* dev = Start(8, kColourGlsl, AdapterOptions{});
  ASSERT_FALSE(dt::RecordsCalls(dev));
  Quad(0, 0, 4, 8, 0.5f, 0xFF00FF00u);
  const Vertex v[4] = {{3.5f, -0.5f, 0.5f, 1, 0, 0, 0xFFFF0000u},
                       {7.5f, -0.5f, 0.5f, 1, 1, 0, 0xFFFF0000u},
                       {3.5f, 7.5f, 0.5f, 1, 0, 1, 0xFFFF0000u},
                       {7.5f, 7.5f, 0.5f, 1, 1, 1, 0xFFFF0000u}};
  IDirect3DVertexBuffer9* buffer = nullptr;
  void* bits = nullptr;
  ASSERT_EQ(dev->CreateVertexBuffer(sizeof(v), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &buffer, nullptr), D3D_OK);
  Keep(buffer);
  ASSERT_EQ(buffer->Lock(0, 0, &bits, 0), D3D_OK);
  std::memcpy(bits, v, sizeof(v));
  ASSERT_EQ(buffer->Unlock(), D3D_OK);
  ASSERT_EQ(dev->SetStreamSource(0, buffer, 0, sizeof(Vertex)), D3D_OK);
  ASSERT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  ASSERT_EQ(dev->EndScene(), D3D_OK);
  const std::vector<uint32_t> texels = Read(Back());
  for (size_t i = 0; i < texels.size(); ++i) {
    EXPECT_EQ(texels[i] & 0xFFFFFFu, i % 8 < 4 ? 0x00FF00u : 0xFF0000u) << i;
  }
}

TEST_F(GlDrawTest, DrawsWithOnlyConstantsSetBetweenThemSeeTheirResourcesChangeAndRebindAfterAStateChange) {
  // Between draws that set only constants the device keeps its GL call and
  // gathers nothing again. Each draw below moves its quad two pixels right
  // by a constant; what changed besides decides what it shows: the bound
  // texture's texels written (no state written) must be sampled anew, the
  // bound vertex buffer's vertices replaced must be drawn anew, and another
  // texture set must be bound. The first draw keeps the texels it sampled.
  IDirect3DDevice9* dev = Start(8, kTextureGlsl, AdapterOptions{});
  IDirect3DTexture9* red = Checker([](int, int) { return 0xFFFF0000u; });
  IDirect3DTexture9* blue = Checker([](int, int) { return 0xFF0000FFu; });
  // Columns 0 and 1, rows 0 to `rows`.
  auto quad = [](IDirect3DVertexBuffer9* buffer, float rows) {
    const Vertex v[4] = {{-0.5f, -0.5f, 0.5f, 1, 0, 0, 0}, {1.5f, -0.5f, 0.5f, 1, 1, 0, 0},
                         {-0.5f, rows - 0.5f, 0.5f, 1, 0, 1, 0}, {1.5f, rows - 0.5f, 0.5f, 1, 1, 1, 0}};
    void* bits = nullptr;
    ASSERT_EQ(buffer->Lock(0, 0, &bits, 0), D3D_OK);
    std::memcpy(bits, v, sizeof(v));
    ASSERT_EQ(buffer->Unlock(), D3D_OK);
  };
  IDirect3DVertexBuffer9* buffer = nullptr;
  ASSERT_EQ(dev->CreateVertexBuffer(4 * sizeof(Vertex), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &buffer, nullptr), D3D_OK);
  Keep(buffer);
  quad(buffer, 8.0f);
  ASSERT_EQ(dev->SetStreamSource(0, buffer, 0, sizeof(Vertex)), D3D_OK);
  ASSERT_EQ(dev->SetTexture(0, red), D3D_OK);
  auto drawAt = [dev](int column) {
    const float offset[4] = {static_cast<float>(column) * 2.0f / 8.0f, 0, 0, 0};
    ASSERT_EQ(dev->SetVertexShaderConstantF(1, offset, 1), D3D_OK);
    ASSERT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  };
  drawAt(0);
  // Written in memory only (an unlock would send it at once): the next
  // draw that samples it sends it.
  const dt::Memory texels = dt::TextureMemory(red, 0, 0);
  for (UINT y = 0; y < 4; ++y) {
    for (UINT x = 0; x < 4; ++x) {
      const uint32_t green = 0xFF00FF00u;
      std::memcpy(texels.bytes + y * texels.pitch + x * 4, &green, 4);
    }
  }
  drawAt(2);
  quad(buffer, 4.0f);
  drawAt(4);
  ASSERT_EQ(dev->SetTexture(0, blue), D3D_OK);
  drawAt(6);
  ASSERT_EQ(dev->EndScene(), D3D_OK);

  const std::vector<uint32_t> drawn = Read(Back());
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const uint32_t expected = x < 2 ? 0xFF0000u : x < 4 ? 0x00FF00u : y >= 4 ? 0x000000u : x < 6 ? 0x00FF00u : 0x0000FFu;
      EXPECT_EQ(drawn[static_cast<size_t>(y) * 8 + static_cast<size_t>(x)] & 0xFFFFFFu, expected) << x << "," << y;
    }
  }
}

}  // namespace gldraw
}  // namespace d3d9test
