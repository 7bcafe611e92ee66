// The demo's effects drawn through the device: compiled from their HLSL as
// the renderer compiles them, with the constants the renderer sets, and the
// drawn pixels read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "effectdraw.h"
#include "materials/simplesprite.h"
#include "visuals/geomweld.h"

namespace demodraw {
namespace {

using namespace d3d9;

using effectdraw::EffectText;
using effectdraw::kSize;

class DemoEffectDraw : public effectdraw::EffectDrawTest {};

// The mapped quad of the renderer's utility passes: positions and
// coordinates in [0, 1], placed and mapped by the vertex constants.
struct QuadVertex {
  float x, y, z, u, v;
};
const D3DVERTEXELEMENT9 kQuadElements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                           {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                           {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
const QuadVertex kUnitQuad[4] = {{0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}, {0, 1, 0, 0, 1}, {1, 1, 0, 1, 1}};

// Coordinates at texel centres: half a texel added, as the renderer maps a
// full-target quad.
void SetQuadConstants(IDirect3DDevice9* device, const float place[4]) {
  const float half = 0.5f / static_cast<float>(kSize);
  const float constants[12] = {1, 1, half, half, place[0], place[1], place[2], place[3], 0.5f, 0, 0, 0};
  ASSERT_EQ(device->SetVertexShaderConstantF(236, constants, 3), D3D_OK);
}

TEST_F(DemoEffectDraw, UtilityCopyReproducesItsSourceAndFillWritesItsConstantWhereThePlaceSays) {
  UseStages("core/utils.fx", "VS_Quad", "PS_Copy", kQuadElements);
  std::vector<uint32_t> source(kSize * kSize);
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
    ASSERT_EQ(copied[i] & 0xFFFFFFu, source[i] & 0xFFFFFFu) << "pixel " << i % kSize << "," << i / kSize;
  }

  // Fill over the place [0.27, 0.77) of the target: pixel centres 3..6 in
  // both directions (Direct3D puts them at whole coordinates).
  UseStages("core/utils.fx", "VS_Quad", "PS_FillConst", kQuadElements);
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
      const uint32_t want = x < 3 || x > 6 ? 0xFF000000u : x <= 4 ? 0xFF804040u : 0xFF008000u;
      ExpectColour(drawn[y * kSize + x], want, x, y);
    }
  }
}


// The G-buffer helpers over the mapped quad, each against values computed
// here from its source texels and constants.
TEST_F(DemoEffectDraw, UtilityHelpersComputeTheirValuesFromSourceAndConstants) {
  std::vector<uint32_t> source(kSize * kSize);
  for (UINT i = 0; i < source.size(); ++i) source[i] = (i * 0x9E3779B9u) ^ 0x5A3C9600u;
  auto channel = [](uint32_t texel, int shift) { return static_cast<float>((texel >> shift) & 0xFF) / 255.0f; };
  auto pack = [](float r, float g, float b) {
    auto byte = [](float v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return 0xFF000000u | byte(r) << 16 | byte(g) << 8 | byte(b);
  };
  const float nearFar[4] = {0.5f, 40.0f, 0, 0};
  const float scale[4] = {0.5f, 2.0f, 0.25f, 1.0f};
  const float add[4] = {0.25f, -0.5f, 0.5f, 0.0f};
  struct Case {
    const char* pixelEntry;
    const float* c0;
    const float* c1;
    std::function<uint32_t(uint32_t)> expected;  // source texel to drawn colour
  };
  const Case cases[] = {
      {"PS_LinearizeZBuffer", nearFar, nullptr,
       [&](uint32_t t) {
         const float z = channel(t, 16), n = nearFar[0], f = nearFar[1];
         const float depth = n / (f - z * (f - n));
         return pack(depth, depth, depth);
       }},
      {"PS_CopyW", nullptr, nullptr,
       [&](uint32_t t) { return pack(channel(t, 24), channel(t, 24), channel(t, 24)); }},
      {"PS_MulAdd", scale, add,
       [&](uint32_t t) {
         return pack(channel(t, 16) * scale[0] + add[0], channel(t, 8) * scale[1] + add[1],
                     channel(t, 0) * scale[2] + add[2]);
       }},
      {"PS_ComputeNormal", nullptr, nullptr,
       [&](uint32_t t) {
         float n[3] = {channel(t, 16) * 2 - 1, channel(t, 8) * 2 - 1, channel(t, 0) * 2 - 1};
         const float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
         for (float& v : n) v = l > 0 ? v / l : 0.0f;
         return pack(n[0] * 0.5f + 0.5f, n[1] * 0.5f + 0.5f, n[2] * 0.5f + 0.5f);
       }},
  };
  const float full[4] = {1, 1, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pixelEntry);
    UseStages("core/utils.fx", "VS_Quad", c.pixelEntry, kQuadElements);
    ASSERT_EQ(m_device->SetTexture(0, Texture(kSize, kSize, source)), D3D_OK);
    PointSampling(0);
    SetQuadConstants(m_device, full);
    if (c.c0) {
      ASSERT_EQ(m_device->SetPixelShaderConstantF(0, c.c0, 1), D3D_OK);
    }
    if (c.c1) {
      ASSERT_EQ(m_device->SetPixelShaderConstantF(1, c.c1, 1), D3D_OK);
    }
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0), D3D_OK);
    Draw(kUnitQuad, sizeof(QuadVertex), 2);
    const std::vector<uint32_t> drawn = ReadBack();
    for (UINT i = 0; i < drawn.size(); ++i) ExpectColour(drawn[i], c.expected(source[i]), i % kSize, i / kSize);
  }
}

// The light pass draws what the screen shows of each light: its colour by
// the surface's albedo (the precomputed light alone was multiplied by it
// before), for the sun and an omni light over a surface facing them.
TEST_F(DemoEffectDraw, LightPassDiffuseIsTheLightsColourTimesTheAlbedo) {
  // Facing the eye (normal 0, 0, -1 encoded), at view depth 0x80 / 255.
  const uint32_t normalDepth = 0x80808000u;
  const uint32_t albedo = 0xFF80FF40u;  // (0.5, 1, 0.25)
  const float colour[4] = {0.8f, 0.6f, 1.0f, 1.0f};
  const float sunAxis[4] = {0, 0, 1, 1};          // shining away from the eye, onto the surface
  const float omniAt[4] = {0, 0, -0.5f, 1};       // between the eye and the surface
  const float omniFade[4] = {0, 1, 0, 0};         // no fall-off
  const float noRay[4] = {0, 0, 0, 0};            // every pixel on the view axis
  struct Case {
    const char* entry;
    std::vector<std::pair<UINT, const float*>> constants;
  };
  const Case cases[] = {{"PS_Sun", {{0, sunAxis}, {1, colour}}},
                        {"PS_Omni", {{0, omniAt}, {1, colour}, {2, omniFade}}}};
  const float full[4] = {1, 1, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    UseStages("lighting/deferredLight.fx", "VS_Screen", c.entry, kQuadElements, {"USE_DIFFUSE"});
    BindTexel(15, normalDepth);
    BindTexel(14, albedo);
    BindTexel(13, 0xFF00FF00u);  // no specular, no occlusion, no self-illumination
    for (DWORD stage : {13u, 14u, 15u}) PointSampling(stage);
    SetQuadConstants(m_device, full);
    ASSERT_EQ(m_device->SetVertexShaderConstantF(235, noRay, 1), D3D_OK);
    for (const auto& [index, value] : c.constants) {
      ASSERT_EQ(m_device->SetPixelShaderConstantF(index, value, 1), D3D_OK);
    }
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0), D3D_OK);
    Draw(kUnitQuad, sizeof(QuadVertex), 2);
    const std::vector<uint32_t> drawn = ReadBack();
    // (0.8 * 0.5, 0.6 * 1, 1 * 0.25): the light's colour alone would be
    // 0xCC99FF.
    for (UINT i = 0; i < drawn.size(); ++i) ExpectColour(drawn[i], 0xFF669940u, i % kSize, i / kSize);
  }
}

// The background fill: the normal/position target gets no normal and the
// depth parameter, the second target the fill colour.
TEST_F(DemoEffectDraw, FillZPosWritesTheBackgroundIntoBothTargets) {
  const std::string text = EffectText("core/utils.fx");
  const D3DXMACRO mrt[] = {{"USE_MRT1", "1"}, {"GRD_DX9", "1"}, {"_PC_", "1"}, {nullptr, nullptr}};
  ID3DXBuffer* code = nullptr;
  ASSERT_EQ(D3DXCompileShader(text.c_str(), static_cast<UINT>(text.size()), mrt, nullptr, "PS_FillZPos", "ps_3_0",
                              D3DXSHADER_PACKMATRIX_COLUMNMAJOR, &code, nullptr, nullptr),
            D3D_OK);
  UseStages("core/utils.fx", "VS_Quad", "PS_FillConst", kQuadElements);
  IDirect3DPixelShader9* pixel = nullptr;
  ASSERT_EQ(m_device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &pixel), D3D_OK);
  code->Release();
  ASSERT_EQ(m_device->SetPixelShader(Keep(pixel)), D3D_OK);
  IDirect3DSurface9* targets[2] = {Target(0), Target(1)};
  ASSERT_TRUE(targets[0] && targets[1]);
  const float fill[4] = {0.2f, 0.4f, 1.0f, 0.6f};
  ASSERT_EQ(m_device->SetPixelShaderConstantF(0, fill, 1), D3D_OK);
  const float full[4] = {1, 1, 0, 0};
  SetQuadConstants(m_device, full);
  ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000u, 1.0f, 0), D3D_OK);
  Draw(kUnitQuad, sizeof(QuadVertex), 2);
  const uint32_t want[2] = {0x99808080u, 0xFF3366FFu};  // (0.5, 0.5, 0.5, 0.6) and (fill, 1)
  for (int t = 0; t < 2; ++t) {
    targets[t]->AddRef();
    const std::vector<uint32_t> drawn = ReadBack(targets[t], D3DFMT_A8R8G8B8);
    for (UINT i = 0; i < drawn.size(); ++i) ExpectColour(drawn[i], want[t], i % kSize, i / kSize, true);
  }
}

// Geometry vertices of the passes that draw meshes.
struct MeshVertex {
  float x, y, z, nx, ny, nz, u, v;
};
const D3DVERTEXELEMENT9 kMeshElements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                           {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
                                           {0, 24, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                           {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
// The left half of the target (clip x -1..0) at depth z, facing the eye,
// coordinates across the whole texture.
void LeftHalf(MeshVertex out[4], float z) {
  const MeshVertex quad[4] = {{-1, 1, z, 0, 0, -1, 0, 0},
                              {0, 1, z, 0, 0, -1, 1, 0},
                              {-1, -1, z, 0, 0, -1, 0, 1},
                              {0, -1, z, 0, 0, -1, 1, 1}};
  std::copy(quad, quad + 4, out);
}
constexpr float kIdentityRows[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Packed positions as the geometry builder packs them (four 16-bit
// integers: x, y and z scaled to the largest of them, w that largest
// component's length) decode to the corners they were packed from: a quad
// packed over the target's left half covers exactly that half.
TEST_F(DemoEffectDraw, PackedPositionsDecodeToTheCornersTheyWerePackedFrom) {
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_SHORT4, 0, D3DDECLUSAGE_POSITION, 0},
                                        {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
  UseStages("core/zPrepass.fx", "VS_Fast", "PS_Fast", elements, {"USE_COMPRESSED_POS"});
  const mth::Vector3 corners[4] = {{-1, 1, 0.5f}, {0, 1, 0.5f}, {-1, -1, 0.5f}, {0, -1, 0.5f}};
  ::PackFrame frame;
  frame.m_Centre = mth::Vector3(-0.5f, 0.0f, 0.5f);
  frame.mf_Half = 1.0f;
  struct PackedVertex {
    int16_t p[4];
  } quad[4];
  for (int i = 0; i < 4; ++i) ::PackPosition(corners[i], frame, quad[i].p);
  // The visual's decoding scale: the half extent over 32767 squared.
  const float pack[4] = {frame.m_Centre.x, frame.m_Centre.y, frame.m_Centre.z, frame.mf_Half / (32767.0f * 32767.0f)};
  ASSERT_EQ(m_device->SetVertexShaderConstantF(0, kIdentityRows, 4), D3D_OK);
  ASSERT_EQ(m_device->SetVertexShaderConstantF(54, pack, 1), D3D_OK);
  ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0), D3D_OK);
  Draw(quad, sizeof(PackedVertex), 2);
  const std::vector<uint32_t> drawn = ReadBack();
  for (UINT y = 0; y < kSize; ++y)
    for (UINT x = 0; x < kSize; ++x) ExpectColour(drawn[y * kSize + x], x < kSize / 2 ? 0xFF000000u : 0xFFFFFFFFu, x, y);
}

// The light volume's stencil mesh is placed by c4..c7, not by the
// instance transform of c0..c3; the prepass's depth keeps later pixels
// out where it drew; the alpha-tested prepass draws only where the colour
// texture's alpha reaches the reference.
TEST_F(DemoEffectDraw, StencilVolumeAndDepthPrepassCoverWhatTheirTransformsSay) {
  MeshVertex mesh[4];
  LeftHalf(mesh, 0.25f);
  UseStages("core/utils.fx", "VS_GeomStencil", "PS_GeomStencil", kMeshElements);
  const float zero[16] = {};
  ASSERT_EQ(m_device->SetVertexShaderConstantF(0, zero, 4), D3D_OK);
  // A move of one along x: the mesh covers the right half.
  const float volume[16] = {1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ASSERT_EQ(m_device->SetVertexShaderConstantF(4, volume, 4), D3D_OK);
  ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0), D3D_OK);
  Draw(mesh, sizeof(MeshVertex), 2);
  std::vector<uint32_t> drawn = ReadBack();
  for (UINT i = 0; i < drawn.size(); ++i) {
    ExpectColour(drawn[i], i % kSize >= kSize / 2 ? 0xFF000000u : 0xFFFFFFFFu, i % kSize, i / kSize);
  }

  // Depth prepass over the left half without colour, then a fill at a
  // farther depth over everything: only the right half takes it.
  IDirect3DSurface9* depth = nullptr;
  ASSERT_EQ(m_device->CreateDepthStencilSurface(kSize, kSize, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &depth,
                                                nullptr),
            D3D_OK);
  ASSERT_EQ(m_device->SetDepthStencilSurface(Keep(depth)), D3D_OK);
  ASSERT_EQ(m_device->SetRenderState(D3DRS_ZENABLE, TRUE), D3D_OK);
  ASSERT_EQ(m_device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE), D3D_OK);
  ASSERT_EQ(m_device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL), D3D_OK);
  ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030u, 1.0f, 0), D3D_OK);
  UseStages("core/zPrepass.fx", "VS_Fast", "PS_Fast", kMeshElements);
  ASSERT_EQ(m_device->SetVertexShaderConstantF(0, kIdentityRows, 4), D3D_OK);
  ASSERT_EQ(m_device->SetRenderState(D3DRS_COLORWRITEENABLE, 0), D3D_OK);
  Draw(mesh, sizeof(MeshVertex), 2);
  ASSERT_EQ(m_device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF), D3D_OK);
  UseStages("core/utils.fx", "VS_Quad", "PS_FillConst", kQuadElements);
  const float fill[4] = {0.2f, 0.4f, 0.6f, 1.0f};
  ASSERT_EQ(m_device->SetPixelShaderConstantF(0, fill, 1), D3D_OK);
  const float full[4] = {1, 1, 0, 0};
  SetQuadConstants(m_device, full);  // at depth 0.5
  Draw(kUnitQuad, sizeof(QuadVertex), 2);
  drawn = ReadBack();
  for (UINT i = 0; i < drawn.size(); ++i) {
    ExpectColour(drawn[i], i % kSize >= kSize / 2 ? 0xFF336699u : 0xFF102030u, i % kSize, i / kSize);
  }

  // The alpha-tested form: texel 0 transparent, texel 1 opaque, reference
  // one half; it draws black where it passes.
  ASSERT_EQ(m_device->SetRenderState(D3DRS_ZENABLE, FALSE), D3D_OK);
  UseStages("core/zPrepass.fx", "VS_Mask", "PS_Mask", kMeshElements);
  ASSERT_EQ(m_device->SetTexture(0, Texture(2, 1, {0x00FFFFFFu, 0xFFFFFFFFu})), D3D_OK);
  PointSampling(0);
  const float reference[4] = {0, 0, 0, 0.5f};
  ASSERT_EQ(m_device->SetPixelShaderConstantF(1, reference, 1), D3D_OK);
  ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0), D3D_OK);
  Draw(mesh, sizeof(MeshVertex), 2);
  drawn = ReadBack();
  for (UINT i = 0; i < drawn.size(); ++i) {
    // The mesh's columns 0..3 take texel 0 for 0, 1 and texel 1 for 2, 3.
    const UINT x = i % kSize;
    ExpectColour(drawn[i], x >= 2 && x < kSize / 2 ? 0xFF000000u : 0xFFFFFFFFu, x, i / kSize);
  }
}

// A skinned vertex is moved by its bones before its transform: the palette
// is the first vertex texture, three texels (the rows of a 3 x 4 matrix) per
// entry, placed by the draw's constant in c102, or, for a forward-drawn
// instance, after the lights' 45 registers (c147). With two bones a vertex
// weighs its first entry by BLENDWEIGHT0.x / 255 and its second by the
// rest. Entry 0 here is the identity, entry 1 a move of one along x: the
// left-half mesh drawn black through the depth prepass covers the left
// half on entry 0, the right half on entry 1, and with the weight split
// evenly the middle half.
TEST_F(DemoEffectDraw, SkinnedVerticesAreMovedByTheirPaletteEntries) {
  struct SkinnedVertex {
    float x, y, z;
    uint8_t skin[4];
  };
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                        {0, 12, D3DDECLTYPE_UBYTE4, 0, D3DDECLUSAGE_BLENDWEIGHT, 0},
                                        {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
  UseStages("core/zPrepass.fx", "VS_Fast", "PS_Fast", elements, {"USE_GEOM1", "USE_GEOM2"});
  ASSERT_EQ(m_device->SetVertexShaderConstantF(0, kIdentityRows, 4), D3D_OK);
  // The palette: a row of 1024 float texels, the run starting at texel 4.
  constexpr UINT kWidth = 1024, kFirst = 4;
  IDirect3DTexture9* palette = nullptr;
  ASSERT_EQ(m_device->CreateTexture(kWidth, 1, 1, 0, D3DFMT_A32B32G32R32F, D3DPOOL_MANAGED, &palette, nullptr), D3D_OK);
  Keep(palette);
  {
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(palette->LockRect(0, &locked, nullptr, 0), D3D_OK);
    auto* texels = static_cast<float*>(locked.pBits);
    std::fill(texels, texels + 4 * kWidth, 0.0f);
    const float rows[2][3][4] = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}, {{1, 0, 0, 1}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    std::memcpy(texels + 4 * kFirst, rows, sizeof(rows));
    ASSERT_EQ(palette->UnlockRect(0), D3D_OK);
  }
  ASSERT_EQ(m_device->SetTexture(D3DVERTEXTEXTURESAMPLER0, palette), D3D_OK);
  PointSampling(D3DVERTEXTEXTURESAMPLER0);
  const float place[4] = {(kFirst + 0.5f) / kWidth, 0.5f, 1.0f / kWidth, 2.0f};
  const float lights[4] = {3.0f, -2.0f, 0.5f, 1.0f};  // a light's position where a deferred draw's place is
  struct Case {
    const char* what;
    uint8_t skin[4];
    bool forward;
    UINT from, to;  // the columns covered
  } cases[] = {
      {"entry 0", {255, 0, 0, 1}, false, 0, kSize / 2},
      {"entry 1", {255, 0, 1, 0}, false, kSize / 2, kSize},
      {"entry 1, forward-drawn", {255, 0, 1, 0}, true, kSize / 2, kSize},
      {"half and half", {128, 127, 0, 1}, false, kSize / 4, 3 * kSize / 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(m_device->SetVertexShaderConstantF(102, c.forward ? lights : place, 1), D3D_OK);
    ASSERT_EQ(m_device->SetVertexShaderConstantF(147, c.forward ? place : lights, 1), D3D_OK);
    SkinnedVertex mesh[4] = {{-1, 1, 0.25f, {}}, {0, 1, 0.25f, {}}, {-1, -1, 0.25f, {}}, {0, -1, 0.25f, {}}};
    for (SkinnedVertex& v : mesh) std::memcpy(v.skin, c.skin, 4);
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0), D3D_OK);
    Draw(mesh, sizeof(SkinnedVertex), 2);
    const std::vector<uint32_t> drawn = ReadBack();
    for (UINT i = 0; i < drawn.size(); ++i) {
      const UINT x = i % kSize;
      ExpectColour(drawn[i], x >= c.from && x < c.to ? 0xFF000000u : 0xFFFFFFFFu, x, i / kSize);
    }
  }
}

// Shadow maps write the light-space depth given by c5, offset and scaled
// by c6, or its two moments; the opaque material's forward form is its
// colour texture times the tint when lit head-on, and its G-buffer form
// writes the renderer's four targets: the encoded view normal with the
// depth, the light parameters, that albedo and the precomputed light.
TEST_F(DemoEffectDraw, ShadowDepthsAndOpaqueMaterialTargetsFollowTheirConstants) {
  MeshVertex mesh[4];
  LeftHalf(mesh, 0.45f);
  IDirect3DSurface9* target = Target(0);
  ASSERT_NE(target, nullptr);
  auto drawInto = [&](const char* file, const char* vertexEntry, const char* pixelEntry) {
    UseStages(file, vertexEntry, pixelEntry, kMeshElements);
    ASSERT_EQ(m_device->SetVertexShaderConstantF(0, kIdentityRows, 4), D3D_OK);
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000u, 1.0f, 0), D3D_OK);
    Draw(mesh, sizeof(MeshVertex), 2);
  };
  auto expectLeft = [&](IDirect3DSurface9* surface, uint32_t want) {
    surface->AddRef();
    const std::vector<uint32_t> drawn = ReadBack(surface, D3DFMT_A8R8G8B8);
    for (UINT i = 0; i < drawn.size(); ++i)
      ExpectColour(drawn[i], i % kSize < kSize / 2 ? want : 0u, i % kSize, i / kSize, true);
  };
  auto byte = [](float v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  const float depthRow[4] = {0, 0, 1, 0};  // light-space depth = z
  const float range[4] = {0.2f, 2.0f, 0, 0};
  ASSERT_EQ(m_device->SetVertexShaderConstantF(5, depthRow, 1), D3D_OK);
  ASSERT_EQ(m_device->SetPixelShaderConstantF(6, range, 1), D3D_OK);
  ASSERT_EQ(m_device->SetVertexShaderConstantF(6, range, 1), D3D_OK);
  drawInto("lighting/shadowMap.fx", "VS_Shadow", "PS_ShadowMap");
  const uint32_t d = byte((0.45f - range[0]) * range[1]);
  expectLeft(target, 0xFF000000u | d << 16 | d << 8 | d);
  drawInto("lighting/shadowMap.fx", "VS_Shadow", "PS_ShadowMapVSM");
  expectLeft(target, 0xFF000000u | byte(0.45f) << 16 | byte(0.45f * 0.45f) << 8);
  drawInto("lighting/shadowMap.fx", "VS_Shadow", "PS_ShadowMapDB");
  expectLeft(target, 0xFF000000u);

  // The opaque material: texel times tint, ambient black, lit head-on.
  const uint32_t texel = 0xFFC08040u;
  const float tint[4] = {0.5f, 1.0f, 0.75f, 1.0f};
  const float ambient[4] = {0, 0, 0, 0};
  const float viewRows[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  ASSERT_EQ(m_device->SetTexture(0, Texture(1, 1, {texel})), D3D_OK);
  PointSampling(0);
  ASSERT_EQ(m_device->SetPixelShaderConstantF(0, tint, 1), D3D_OK);
  ASSERT_EQ(m_device->SetPixelShaderConstantF(26, ambient, 1), D3D_OK);
  ASSERT_EQ(m_device->SetVertexShaderConstantF(6, viewRows, 3), D3D_OK);
  const uint32_t albedo = 0xFF000000u | byte(0xC0 / 255.0f * tint[0]) << 16 | byte(0x80 / 255.0f * tint[1]) << 8 |
                          byte(0x40 / 255.0f * tint[2]);
  drawInto("material/basicOpaque.fx", "VS_Opaque", "PS_ForwardRender");
  expectLeft(target, albedo);
  IDirect3DSurface9* gbuffer[4] = {target, Target(1), Target(2), Target(3)};
  ASSERT_TRUE(gbuffer[1] && gbuffer[2] && gbuffer[3]);
  drawInto("material/basicOpaque.fx", "VS_Opaque", "PS_CreateGBufMono");
  // Normal (0, 0, -1) encoded with the view depth 1 (w of the identity
  // transform); no shininess, no occlusion; the albedo; the neutral
  // precomputed light.
  expectLeft(gbuffer[0], 0xFF000000u | 0x80u << 16 | 0x80u << 8 | 0x00u);
  expectLeft(gbuffer[1], 0x0000FF00u);
  expectLeft(gbuffer[2], albedo);
  expectLeft(gbuffer[3], 0xFF808080u);
  for (DWORD i = 1; i < 4; ++i) ASSERT_EQ(m_device->SetRenderTarget(i, nullptr), D3D_OK);
}

}  // namespace
}  // namespace demodraw
