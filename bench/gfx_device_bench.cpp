// The Direct3D 9 layer's cost over OpenGL: two frames at 1280x720 drawn
// through the layer (shaders compiled from HLSL, constants set per draw)
// and drawn straight through GL by a small reference renderer in a context
// of its own, with the same meaning (Direct3D pixel centres, point
// sampling, blending, depth). Before timing, both pictures are read back
// and must be equal.
//   TenThousandDraws: 10,000 small quads, each with its own place and
//                     colour constants, one draw call each.
//   DemoFrame:        the passes of the demo's frame: the world into an
//                     off-screen target with depth (the sky picture, a lit
//                     floor, a row of boxes each with its own transform and
//                     lighting, an additive plume of sprites), a bright
//                     pass into a quarter-size target, the world copied to
//                     the back buffer through a colour remap with the glow
//                     added, then the interface over it (a translucent
//                     panel, two buttons and a line of 40 alpha-blended
//                     glyphs from a font texture): 120 draws, four pairs of
//                     shaders, three targets, a clear of colour and depth.
// Each iteration waits for the work to be done (an event query, glFinish).
#include <benchmark/benchmark.h>

#define EGL_EGLEXT_PROTOTYPES 1
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "bench/benchquick.h"
#include "d3d9/d3d9.h"
#include "d3d9/d3dx9.h"
#include "win32/threadquery.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kGlowWidth = kWidth / 4;
constexpr int kGlowHeight = kHeight / 4;
constexpr int kDraws = 10000;
constexpr int kGlyphs = 40;
constexpr int kBoxes = 24;
constexpr int kSprites = 48;
constexpr int kAtlas = 256;

// ---- the frames, as data both renderers draw

// Vertex work: `place` puts the unit quad at size xy, offset zw in pixels of
// the back buffer (one register); `transform` takes (x, y, 0, 1) of the
// unit quad to pixels of the pass's target by four rows (four registers,
// as a world transform is sent).
enum class Vertex { kPlace, kTransform };
// Pixel work: a constant colour; a texel times the colour; the colour times
// a light (two registers).
enum class Pixel { kColour, kTexture, kLit };
enum class Texture { kNone, kBackground, kAtlas, kWorld, kGlow };
enum class Blend { kNone, kAlpha, kAdd };
enum class Target { kBack, kWorld, kGlow };

struct QuadDraw {
  Vertex vertex = Vertex::kPlace;
  Pixel pixel = Pixel::kColour;
  Texture texture = Texture::kNone;
  Blend blend = Blend::kNone;
  bool depthTest = false;
  bool depthWrite = false;
  float rows[4][4] = {};  // place in rows[0], or the four transform rows
  float uv[4] = {};       // scale xy, offset zw of the texture coordinates
  float colour[4] = {};
  float light[4] = {};
};

struct Pass {
  Target target = Target::kBack;
  bool clear = false;
  uint32_t clearColour = 0;
  bool depth = false;  // the pass has a depth buffer (cleared to 1 with the colour)
  std::vector<QuadDraw> draws;
};

using Frame = std::vector<Pass>;

void Set4(float (&to)[4], float a, float b, float c, float d) { to[0] = a, to[1] = b, to[2] = c, to[3] = d; }

QuadDraw Placed(float width, float height, float left, float top) {
  QuadDraw d;
  Set4(d.rows[0], width, height, left, top);
  return d;
}

QuadDraw Transformed(float width, float height, float left, float top, float depth) {
  QuadDraw d;
  d.vertex = Vertex::kTransform;
  Set4(d.rows[0], width, 0, 0, left);
  Set4(d.rows[1], 0, height, 0, top);
  Set4(d.rows[2], 0, 0, 0, depth);
  Set4(d.rows[3], 0, 0, 0, 1);
  return d;
}

Frame ManyDraws() {
  Pass pass;
  pass.clear = true;
  pass.clearColour = 0xFF204060u;
  for (int i = 0; i < kDraws; ++i) {
    const float x = static_cast<float>((i % 160) * 8) + 0.25f;
    const float y = static_cast<float>((i / 160) * 8 % kHeight) + 0.25f;
    const float size = 5.0f + static_cast<float>(i % 3);
    QuadDraw d = Placed(size, size, x, y);
    Set4(d.colour, static_cast<float>(i % 251) / 255.0f, static_cast<float>(i * 7 % 253) / 255.0f,
         static_cast<float>(i * 13 % 255) / 255.0f, 1.0f);
    pass.draws.push_back(d);
  }
  return {pass};
}

// A quad over a whole target of width x height pixels: from the left
// column's centre past the right edge, and from half a row above to half a
// row below, so that no edge runs through pixel centres where the two
// renderers' tie rules differ. Pixel (i, j) is at quad coordinates
// (i / width, (j + 0.5) / (height + 1)).
QuadDraw WholeTarget(int width, int height) {
  return Transformed(static_cast<float>(width), static_cast<float>(height) + 1.0f, 0.0f, -0.5f, 0.5f);
}

// A texture laid over a whole screen-sized target in a colour, each pixel
// centre sampling its texel's centre.
QuadDraw WholeTexture(Texture texture, float r, float g, float b) {
  QuadDraw quad = WholeTarget(kWidth, kHeight);
  quad.pixel = Pixel::kTexture;
  quad.texture = texture;
  Set4(quad.uv, 1.0f, (kHeight + 1.0f) / kHeight, 0.5f / kWidth, 0.0f);
  Set4(quad.colour, r, g, b, 1.0f);
  return quad;
}

Frame DemoDraws() {
  Frame frame;

  // The world, into its own target with depth.
  Pass world;
  world.target = Target::kWorld;
  world.clear = true;
  world.clearColour = 0xFF305070u;
  world.depth = true;
  // The sky: the background picture behind everything, writing no depth.
  world.draws.push_back(WholeTexture(Texture::kBackground, 1.0f, 1.0f, 1.0f));
  QuadDraw floor = Transformed(kWidth, 321.0f, -0.5f, 399.75f, 0.9f);
  floor.pixel = Pixel::kLit;
  floor.depthTest = floor.depthWrite = true;
  Set4(floor.colour, 0.45f, 0.4f, 0.3f, 1.0f);
  Set4(floor.light, 0.9f, 0.85f, 0.8f, 1.0f);
  world.draws.push_back(floor);
  for (int i = 0; i < kBoxes; ++i) {
    // Neighbours overlap; the depth test decides which shows.
    const float height = 120.0f - static_cast<float>(i % 4) * 12.0f;
    QuadDraw box = Transformed(60.0f, height, 40.25f + 50.0f * static_cast<float>(i),
                               420.25f - height + static_cast<float>(i % 3) * 8.0f,
                               0.3f + 0.05f * static_cast<float>(i % 5));
    box.pixel = Pixel::kLit;
    box.depthTest = box.depthWrite = true;
    Set4(box.colour, 0.3f + static_cast<float>(i % 7) * 0.1f, 0.25f + static_cast<float>(i % 5) * 0.12f,
         0.2f + static_cast<float>(i % 3) * 0.2f, 1.0f);
    Set4(box.light, 0.5f + 0.02f * static_cast<float>(i), 0.6f + 0.01f * static_cast<float>(i), 0.7f, 1.0f);
    world.draws.push_back(box);
  }
  for (int i = 0; i < kSprites; ++i) {
    // The plume: glyph cells as sprites, added in front of the boxes'
    // depth and behind the nearest, writing no depth.
    QuadDraw sprite = Transformed(16.0f, 16.0f, 300.25f + static_cast<float>((i * 37) % 90),
                                  250.25f + static_cast<float>((i * 53) % 140), 0.33f);
    sprite.pixel = Pixel::kTexture;
    sprite.texture = Texture::kAtlas;
    sprite.blend = Blend::kAdd;
    sprite.depthTest = true;
    Set4(sprite.uv, 1.0f / 16.0f, 1.0f / 16.0f, static_cast<float>(i % 16) / 16.0f,
         static_cast<float>(i / 16 + 4) / 16.0f);
    Set4(sprite.colour, 0.5f, 0.25f, 0.1f, 1.0f);
    world.draws.push_back(sprite);
  }
  frame.push_back(world);

  // The bright pass: every fourth texel of the world, dimmed, into the
  // quarter-size target (each pixel samples the centre of texel 4i + 1).
  Pass glow;
  glow.target = Target::kGlow;
  QuadDraw bright = WholeTarget(kGlowWidth, kGlowHeight);
  bright.pixel = Pixel::kTexture;
  bright.texture = Texture::kWorld;
  Set4(bright.uv, 1.0f, (kGlowHeight + 1.0f) / kGlowHeight, 0.375f / kGlowWidth, -0.125f / kGlowHeight);
  Set4(bright.colour, 0.5f, 0.4f, 0.3f, 1.0f);
  glow.draws.push_back(bright);
  frame.push_back(glow);

  // The back buffer: the world through a warm remap, the glow added, the
  // interface over it.
  Pass back;
  const QuadDraw copy = WholeTexture(Texture::kWorld, 1.0f, 0.9f, 0.8f);
  back.draws.push_back(copy);
  QuadDraw added = copy;
  added.texture = Texture::kGlow;
  added.blend = Blend::kAdd;
  Set4(added.colour, 1.0f, 1.0f, 1.0f, 1.0f);
  back.draws.push_back(added);
  QuadDraw panel = Placed(600.0f, 150.0f, 340.25f, 540.25f);
  panel.blend = Blend::kAlpha;
  Set4(panel.colour, 0.1f, 0.1f, 0.2f, 0.6f);
  back.draws.push_back(panel);
  for (int i = 0; i < 2; ++i) {
    QuadDraw button = Placed(200.0f, 30.0f, 420.25f + 240.0f * static_cast<float>(i), 640.25f);
    button.blend = Blend::kAlpha;
    Set4(button.colour, 0.8f, 0.6f, 0.2f, 0.5f);
    back.draws.push_back(button);
  }
  for (int i = 0; i < kGlyphs; ++i) {
    QuadDraw g = Placed(16, 24, 300.25f + 17.0f * static_cast<float>(i), 600.25f);
    g.pixel = Pixel::kTexture;
    g.texture = Texture::kAtlas;
    g.blend = Blend::kAlpha;
    Set4(g.colour, 1.0f, 0.8f, 0.2f, 1.0f);
    // A 16 x 16 cell of the 16 x 16 glyph grid.
    Set4(g.uv, 1.0f / 16.0f, 1.0f / 16.0f, static_cast<float>(i % 16) / 16.0f, static_cast<float>(i / 16 + 4) / 16.0f);
    back.draws.push_back(g);
  }
  frame.push_back(back);
  return frame;
}

// Background texels (full target) and the font atlas (alpha glyph shapes),
// B, G, R, A bytes.
std::vector<uint8_t> BackgroundTexels() {
  std::vector<uint8_t> t(static_cast<size_t>(kWidth) * kHeight * 4);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = &t[(static_cast<size_t>(y) * kWidth + x) * 4];
      p[0] = static_cast<uint8_t>(40 + y / 8), p[1] = static_cast<uint8_t>(20 + x / 16), p[2] = 30, p[3] = 255;
    }
  }
  return t;
}

std::vector<uint8_t> AtlasTexels() {
  std::vector<uint8_t> t(static_cast<size_t>(kAtlas) * kAtlas * 4);
  for (int y = 0; y < kAtlas; ++y) {
    for (int x = 0; x < kAtlas; ++x) {
      uint8_t* p = &t[(static_cast<size_t>(y) * kAtlas + x) * 4];
      const int cx = x % 16, cy = y % 16, glyph = (x / 16) + (y / 16) * 16;
      const bool ink = ((cx * 3 + cy * 5 + glyph) % 7) < 3 && cx > 1 && cx < 14 && cy > 1 && cy < 14;
      p[0] = p[1] = p[2] = 255;
      p[3] = ink ? 255 : static_cast<uint8_t>((cx + cy) * 4);
    }
  }
  return t;
}

// ---- through the layer

constexpr char kLayerHlsl[] =
    "float4 g_Place : register(c0);\n"
    "float4 g_UV : register(c1);\n"
    "float4 g_Row0 : register(c2);\n"
    "float4 g_Row1 : register(c3);\n"
    "float4 g_Row2 : register(c4);\n"
    "float4 g_Row3 : register(c5);\n"
    "float4 g_Target : register(c6);\n"
    "float4 g_Colour : register(c0);\n"
    "float4 g_Light : register(c1);\n"
    "sampler2D s_Texture : register(s0);\n"
    "struct VOut { float4 p : POSITION; float2 uv : TEXCOORD0; };\n"
    "VOut VS_Place(float2 p : POSITION) {\n"
    "  VOut o;\n"
    "  float2 px = p * g_Place.xy + g_Place.zw;\n"
    "  o.p = float4(px.x * (2.0 / 1280.0) - 1, 1 - px.y * (2.0 / 720.0), 0.5, 1);\n"
    "  o.uv = p * g_UV.xy + g_UV.zw;\n"
    "  return o;\n"
    "}\n"
    "VOut VS_Transform(float2 p : POSITION) {\n"
    "  VOut o;\n"
    "  float4 v = float4(p, 0, 1);\n"
    "  float4 px = float4(dot(v, g_Row0), dot(v, g_Row1), dot(v, g_Row2), dot(v, g_Row3));\n"
    "  o.p = float4(px.x * g_Target.x - 1, 1 - px.y * g_Target.y, px.z, px.w);\n"
    "  o.uv = p * g_UV.xy + g_UV.zw;\n"
    "  return o;\n"
    "}\n"
    "float4 PS_Colour(VOut i) : COLOR { return g_Colour; }\n"
    "float4 PS_Texture(VOut i) : COLOR { return tex2D(s_Texture, i.uv) * g_Colour; }\n"
    "float4 PS_Lit(VOut i) : COLOR { return g_Colour * g_Light; }\n";

d3d9::DWORD* Compile(const char* entry, const char* profile) {
  using namespace d3d9;
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errors = nullptr;
  if (D3DXCompileShader(kLayerHlsl, static_cast<UINT>(std::strlen(kLayerHlsl)), nullptr, nullptr, entry, profile, 0,
                        &code, &errors, nullptr) != D3D_OK) {
    std::fprintf(stderr, "%s: %s\n", entry, errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    if (errors) errors->Release();
    return nullptr;
  }
  if (errors) errors->Release();
  auto* out = new d3d9::DWORD[code->GetBufferSize() / 4];
  std::memcpy(out, code->GetBufferPointer(), code->GetBufferSize());
  code->Release();
  return out;
}

class LayerRenderer {
 public:
  bool Start() {
    using namespace d3d9;
    // Made as the game's device is: it keeps no call or draw log.
    m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = kWidth;
    pp.BackBufferHeight = kHeight;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.Windowed = TRUE;
    if (!m_d3d || m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MULTITHREADED, &pp, &m_device) != D3D_OK)
      return false;
    const char* vertexEntries[2] = {"VS_Place", "VS_Transform"};
    const char* pixelEntries[3] = {"PS_Colour", "PS_Texture", "PS_Lit"};
    for (int i = 0; i < 2; ++i) {
      DWORD* code = Compile(vertexEntries[i], "vs_3_0");
      const bool made = code && m_device->CreateVertexShader(code, &m_vertex[i]) == D3D_OK;
      delete[] code;
      if (!made) return false;
    }
    for (int i = 0; i < 3; ++i) {
      DWORD* code = Compile(pixelEntries[i], "ps_3_0");
      const bool made = code && m_device->CreatePixelShader(code, &m_pixel[i]) == D3D_OK;
      delete[] code;
      if (!made) return false;
    }
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
    const float quad[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    void* bits = nullptr;
    if (m_device->CreateVertexDeclaration(elements, &m_declaration) != D3D_OK ||
        m_device->CreateVertexBuffer(sizeof(quad), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &m_quad, nullptr) != D3D_OK ||
        m_quad->Lock(0, 0, &bits, 0) != D3D_OK)
      return false;
    std::memcpy(bits, quad, sizeof(quad));
    m_quad->Unlock();
    m_textures[static_cast<int>(Texture::kBackground)] = MakeTexture(kWidth, kHeight, BackgroundTexels());
    m_textures[static_cast<int>(Texture::kAtlas)] = MakeTexture(kAtlas, kAtlas, AtlasTexels());
    m_textures[static_cast<int>(Texture::kWorld)] = MakeTarget(kWidth, kHeight, &m_targets[1]);
    m_textures[static_cast<int>(Texture::kGlow)] = MakeTarget(kGlowWidth, kGlowHeight, &m_targets[2]);
    for (int t = 1; t < 5; ++t) {
      if (!m_textures[t]) return false;
    }
    if (m_device->GetBackBuffer(0, 0, 0, &m_targets[0]) != D3D_OK ||
        m_device->CreateDepthStencilSurface(kWidth, kHeight, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, TRUE, &m_depth,
                                            nullptr) != D3D_OK ||
        m_device->CreateQuery(D3DQUERYTYPE_EVENT, &m_event) != D3D_OK)
      return false;
    m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    m_device->SetRenderState(D3DRS_ZENABLE, FALSE);
    m_device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    for (DWORD s : {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER}) m_device->SetSamplerState(0, static_cast<D3DSAMPLERSTATETYPE>(s), D3DTEXF_POINT);
    m_device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    m_device->SetVertexDeclaration(m_declaration);
    m_device->SetStreamSource(0, m_quad, 0, 8);
    return true;
  }
  void Stop() {
    using namespace d3d9;
    if (m_event) m_event->Release();
    for (IDirect3DSurface9* target : m_targets) {
      if (target) target->Release();
    }
    if (m_depth) m_depth->Release();
    for (IDirect3DTexture9* texture : m_textures) {
      if (texture) texture->Release();
    }
    if (m_quad) m_quad->Release();
    if (m_declaration) m_declaration->Release();
    for (IDirect3DPixelShader9* shader : m_pixel) {
      if (shader) shader->Release();
    }
    for (IDirect3DVertexShader9* shader : m_vertex) {
      if (shader) shader->Release();
    }
    if (m_device) m_device->Release();
    if (m_d3d) m_d3d->Release();
  }
  void Draw(const Frame& frame) {
    using namespace d3d9;
    m_device->BeginScene();
    // What the device was last given, so that only changes are set (as the
    // engine's state cache does).
    int vertex = -1, pixel = -1, blend = -1, depthTest = -1, depthWrite = -1;
    for (const Pass& pass : frame) {
      const int target = static_cast<int>(pass.target);
      m_device->SetRenderTarget(0, m_targets[target]);
      m_device->SetDepthStencilSurface(pass.depth ? m_depth : nullptr);
      if (pass.clear) m_device->Clear(0, nullptr, D3DCLEAR_TARGET | (pass.depth ? D3DCLEAR_ZBUFFER : 0u), pass.clearColour, 1.0f, 0);
      const float size[4] = {2.0f / static_cast<float>(TargetWidth(pass.target)),
                             2.0f / static_cast<float>(TargetHeight(pass.target)), 0.0f, 0.0f};
      m_device->SetVertexShaderConstantF(6, size, 1);
      for (const QuadDraw& d : pass.draws) {
        if (static_cast<int>(d.vertex) != vertex) {
          vertex = static_cast<int>(d.vertex);
          m_device->SetVertexShader(m_vertex[vertex]);
        }
        if (static_cast<int>(d.pixel) != pixel) {
          pixel = static_cast<int>(d.pixel);
          m_device->SetPixelShader(m_pixel[pixel]);
        }
        if (d.texture != Texture::kNone) m_device->SetTexture(0, m_textures[static_cast<int>(d.texture)]);
        if (static_cast<int>(d.blend) != blend) {
          blend = static_cast<int>(d.blend);
          m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, d.blend != Blend::kNone ? TRUE : FALSE);
          m_device->SetRenderState(D3DRS_SRCBLEND, d.blend == Blend::kAdd ? D3DBLEND_ONE : D3DBLEND_SRCALPHA);
          m_device->SetRenderState(D3DRS_DESTBLEND, d.blend == Blend::kAdd ? D3DBLEND_ONE : D3DBLEND_INVSRCALPHA);
        }
        if (static_cast<int>(d.depthTest) != depthTest) {
          depthTest = d.depthTest;
          m_device->SetRenderState(D3DRS_ZENABLE, d.depthTest ? TRUE : FALSE);
        }
        if (static_cast<int>(d.depthWrite) != depthWrite) {
          depthWrite = d.depthWrite;
          m_device->SetRenderState(D3DRS_ZWRITEENABLE, d.depthWrite ? TRUE : FALSE);
        }
        if (d.vertex == Vertex::kPlace) {
          m_device->SetVertexShaderConstantF(0, d.rows[0], 1);
        } else {
          m_device->SetVertexShaderConstantF(2, d.rows[0], 4);
        }
        if (d.texture != Texture::kNone) m_device->SetVertexShaderConstantF(1, d.uv, 1);
        m_device->SetPixelShaderConstantF(0, d.colour, d.pixel == Pixel::kLit ? 2 : 1);
        m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
      }
    }
    m_device->EndScene();
    m_device->SetTexture(0, nullptr);
    m_event->Issue(D3DISSUE_END);
    while (m_event->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE) {
    }
  }
  // The back buffer, B, G, R, x bytes, rows top first.
  std::vector<uint8_t> Read() {
    using namespace d3d9;
    std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 4);
    IDirect3DTexture9* memory = nullptr;
    IDirect3DSurface9* copy = nullptr;
    if (m_device->CreateTexture(kWidth, kHeight, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &memory, nullptr) == D3D_OK &&
        memory->GetSurfaceLevel(0, &copy) == D3D_OK && m_device->GetRenderTargetData(m_targets[0], copy) == D3D_OK) {
      D3DLOCKED_RECT locked{};
      if (memory->LockRect(0, &locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
        for (int y = 0; y < kHeight; ++y)
          std::memcpy(&out[static_cast<size_t>(y) * kWidth * 4],
                      static_cast<const uint8_t*>(locked.pBits) + static_cast<size_t>(locked.Pitch) * y, kWidth * 4);
        memory->UnlockRect(0);
      }
    }
    if (copy) copy->Release();
    if (memory) memory->Release();
    return out;
  }

 private:
  static int TargetWidth(Target t) { return t == Target::kGlow ? kGlowWidth : kWidth; }
  static int TargetHeight(Target t) { return t == Target::kGlow ? kGlowHeight : kHeight; }
  d3d9::IDirect3DTexture9* MakeTexture(int width, int height, const std::vector<uint8_t>& texels) {
    using namespace d3d9;
    IDirect3DTexture9* texture = nullptr;
    if (m_device->CreateTexture(static_cast<UINT>(width), static_cast<UINT>(height), 1, 0, D3DFMT_A8R8G8B8,
                                D3DPOOL_MANAGED, &texture, nullptr) != D3D_OK)
      return nullptr;
    D3DLOCKED_RECT locked{};
    if (texture->LockRect(0, &locked, nullptr, 0) == D3D_OK) {
      for (int y = 0; y < height; ++y)
        std::memcpy(static_cast<uint8_t*>(locked.pBits) + static_cast<size_t>(locked.Pitch) * y,
                    &texels[static_cast<size_t>(y) * width * 4], static_cast<size_t>(width) * 4);
      texture->UnlockRect(0);
    }
    return texture;
  }
  d3d9::IDirect3DTexture9* MakeTarget(int width, int height, d3d9::IDirect3DSurface9** surface) {
    using namespace d3d9;
    IDirect3DTexture9* texture = nullptr;
    if (m_device->CreateTexture(static_cast<UINT>(width), static_cast<UINT>(height), 1, D3DUSAGE_RENDERTARGET,
                                D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr) != D3D_OK)
      return nullptr;
    if (texture->GetSurfaceLevel(0, surface) != D3D_OK) {
      texture->Release();
      return nullptr;
    }
    return texture;
  }
  d3d9::IDirect3D9* m_d3d = nullptr;
  d3d9::IDirect3DDevice9* m_device = nullptr;
  d3d9::IDirect3DVertexShader9* m_vertex[2] = {};
  d3d9::IDirect3DPixelShader9* m_pixel[3] = {};
  d3d9::IDirect3DVertexDeclaration9* m_declaration = nullptr;
  d3d9::IDirect3DVertexBuffer9* m_quad = nullptr;
  d3d9::IDirect3DTexture9* m_textures[5] = {};  // by Texture
  d3d9::IDirect3DSurface9* m_targets[3] = {};   // by Target
  d3d9::IDirect3DSurface9* m_depth = nullptr;
  d3d9::IDirect3DQuery9* m_event = nullptr;
};

// ---- straight through GL, in a surfaceless context of its own

constexpr char kDirectPlace[] = R"(#version 330 core
in vec2 position;
uniform vec4 place;
uniform vec4 uvMap;
out vec2 uv;
void main() {
  // Direct3D puts pixel centres at whole coordinates, GL half a pixel on.
  vec2 px = position * place.xy + place.zw + vec2(0.5);
  gl_Position = vec4(px.x * (2.0 / 1280.0) - 1.0, 1.0 - px.y * (2.0 / 720.0), 0.0, 1.0);
  uv = position * uvMap.xy + uvMap.zw;
}
)";

constexpr char kDirectTransform[] = R"(#version 330 core
in vec2 position;
uniform vec4 rows[4];
uniform vec4 targetScale;
uniform vec4 uvMap;
out vec2 uv;
void main() {
  vec4 v = vec4(position, 0.0, 1.0);
  vec4 px = vec4(dot(v, rows[0]), dot(v, rows[1]), dot(v, rows[2]), dot(v, rows[3]));
  px.xy += vec2(0.5);
  gl_Position = vec4(px.x * targetScale.x - 1.0, 1.0 - px.y * targetScale.y, px.z, px.w);
  uv = position * uvMap.xy + uvMap.zw;
}
)";

constexpr char kDirectColour[] = R"(#version 330 core
in vec2 uv;
uniform vec4 colour;
out vec4 result;
void main() { result = colour; }
)";

constexpr char kDirectTexture[] = R"(#version 330 core
in vec2 uv;
uniform vec4 colour;
uniform sampler2D image;
out vec4 result;
void main() { result = texture(image, uv) * colour; }
)";

constexpr char kDirectLit[] = R"(#version 330 core
in vec2 uv;
uniform vec4 colour;
uniform vec4 light;
out vec4 result;
void main() { result = colour * light; }
)";

class DirectRenderer {
 public:
  bool Start() {
    auto getDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getDisplay) return false;
    m_display = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (m_display == EGL_NO_DISPLAY || !eglInitialize(m_display, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_API))
      return false;
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    m_context = eglCreateContext(m_display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (m_context == EGL_NO_CONTEXT) return false;
    Current scope(*this);
    const char* vertexTexts[2] = {kDirectPlace, kDirectTransform};
    const char* pixelTexts[3] = {kDirectColour, kDirectTexture, kDirectLit};
    for (int v = 0; v < 2; ++v) {
      for (int p = 0; p < 3; ++p) {
        Program& program = m_programs[v][p];
        program.name = Link(vertexTexts[v], pixelTexts[p]);
        if (!program.name) return false;
        program.place = glGetUniformLocation(program.name, "place");
        program.rows = glGetUniformLocation(program.name, "rows");
        program.targetScale = glGetUniformLocation(program.name, "targetScale");
        program.uvMap = glGetUniformLocation(program.name, "uvMap");
        program.colour = glGetUniformLocation(program.name, "colour");
        program.light = glGetUniformLocation(program.name, "light");
        glUseProgram(program.name);
        glUniform1i(glGetUniformLocation(program.name, "image"), 0);
      }
    }
    glGenFramebuffers(3, m_framebuffers);
    if (!MakeTarget(m_framebuffers[0], m_back, kWidth, kHeight) ||
        !MakeTarget(m_framebuffers[1], TextureName(Texture::kWorld), kWidth, kHeight) ||
        !MakeTarget(m_framebuffers[2], TextureName(Texture::kGlow), kGlowWidth, kGlowHeight))
      return false;
    glGenRenderbuffers(1, &m_depth);
    glBindRenderbuffer(GL_RENDERBUFFER, m_depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kWidth, kHeight);
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffers[1]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, m_depth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
    TextureName(Texture::kBackground) = MakeTexture(kWidth, kHeight, BackgroundTexels().data());
    TextureName(Texture::kAtlas) = MakeTexture(kAtlas, kAtlas, AtlasTexels().data());
    const float quad[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    glGenVertexArrays(1, &m_vao);
    glBindVertexArray(m_vao);
    glGenBuffers(1, &m_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
    // Every program reads its position from location 0.
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    glDepthFunc(GL_LEQUAL);
    return glGetError() == GL_NO_ERROR;
  }
  void Stop() {
    if (m_context == EGL_NO_CONTEXT) return;
    {
      Current scope(*this);
      glDeleteTextures(5, m_textures);
      glDeleteTextures(1, &m_back);
      glDeleteFramebuffers(3, m_framebuffers);
      glDeleteRenderbuffers(1, &m_depth);
      glDeleteBuffers(1, &m_buffer);
      glDeleteVertexArrays(1, &m_vao);
      for (auto& row : m_programs) {
        for (Program& program : row) glDeleteProgram(program.name);
      }
    }
    eglDestroyContext(m_display, m_context);
  }
  void Draw(const Frame& frame) {
    Current scope(*this);
    const Program* program = nullptr;
    int blend = -1, depthTest = -1, depthWrite = -1;
    for (const Pass& pass : frame) {
      const int target = static_cast<int>(pass.target);
      glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffers[target]);
      glViewport(0, 0, pass.target == Target::kGlow ? kGlowWidth : kWidth,
                 pass.target == Target::kGlow ? kGlowHeight : kHeight);
      if (pass.clear) {
        const uint32_t c = pass.clearColour;
        glClearColor(static_cast<float>((c >> 16) & 0xFF) / 255.0f, static_cast<float>((c >> 8) & 0xFF) / 255.0f,
                     static_cast<float>(c & 0xFF) / 255.0f, static_cast<float>(c >> 24) / 255.0f);
        if (pass.depth && depthWrite != 1) {
          glDepthMask(GL_TRUE);
          depthWrite = 1;
        }
        glClear(GL_COLOR_BUFFER_BIT | (pass.depth ? GL_DEPTH_BUFFER_BIT : 0u));
      }
      const float scale[4] = {2.0f / static_cast<float>(pass.target == Target::kGlow ? kGlowWidth : kWidth),
                              2.0f / static_cast<float>(pass.target == Target::kGlow ? kGlowHeight : kHeight), 0.0f,
                              0.0f};
      bool scaleSent = false;
      for (const QuadDraw& d : pass.draws) {
        const Program* wanted = &m_programs[static_cast<int>(d.vertex)][static_cast<int>(d.pixel)];
        if (wanted != program) {
          program = wanted;
          glUseProgram(program->name);
          scaleSent = false;
        }
        if (d.vertex == Vertex::kTransform && !scaleSent) {
          glUniform4fv(program->targetScale, 1, scale);
          scaleSent = true;
        }
        if (d.texture != Texture::kNone) glBindTexture(GL_TEXTURE_2D, m_textures[static_cast<int>(d.texture)]);
        if (static_cast<int>(d.blend) != blend) {
          blend = static_cast<int>(d.blend);
          if (d.blend == Blend::kNone) {
            glDisable(GL_BLEND);
          } else {
            glEnable(GL_BLEND);
            if (d.blend == Blend::kAdd) glBlendFunc(GL_ONE, GL_ONE); else glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
          }
        }
        if (static_cast<int>(d.depthTest) != depthTest) {
          depthTest = d.depthTest;
          if (d.depthTest) glEnable(GL_DEPTH_TEST); else glDisable(GL_DEPTH_TEST);
        }
        if (static_cast<int>(d.depthWrite) != depthWrite) {
          depthWrite = d.depthWrite;
          glDepthMask(d.depthWrite ? GL_TRUE : GL_FALSE);
        }
        if (d.vertex == Vertex::kPlace) {
          glUniform4fv(program->place, 1, d.rows[0]);
        } else {
          glUniform4fv(program->rows, 4, d.rows[0]);
        }
        if (d.texture != Texture::kNone) {
          if (d.texture == Texture::kWorld || d.texture == Texture::kGlow) {
            // GL keeps a target's top row last: the same texel is at 1 - v.
            const float flipped[4] = {d.uv[0], -d.uv[1], d.uv[2], 1.0f - d.uv[3]};
            glUniform4fv(program->uvMap, 1, flipped);
          } else {
            glUniform4fv(program->uvMap, 1, d.uv);
          }
        }
        glUniform4fv(program->colour, 1, d.colour);
        if (d.pixel == Pixel::kLit) glUniform4fv(program->light, 1, d.light);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      }
    }
    glFinish();
  }
  std::vector<uint8_t> Read() {
    Current scope(*this);
    std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 4);
    std::vector<uint8_t> rows(out.size());
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffers[0]);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
    // GL's first row is the bottom one.
    for (int y = 0; y < kHeight; ++y)
      std::memcpy(&out[static_cast<size_t>(y) * kWidth * 4], &rows[static_cast<size_t>(kHeight - 1 - y) * kWidth * 4],
                  kWidth * 4);
    return out;
  }

 private:
  struct Program {
    GLuint name = 0;
    GLint place = -1, rows = -1, targetScale = -1, uvMap = -1, colour = -1, light = -1;
  };
  // The context is current only while this renderer works, so the layer's
  // own context is never disturbed.
  struct Current {
    explicit Current(DirectRenderer& r) : display(r.m_display) {
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, r.m_context);
    }
    ~Current() { eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }
    EGLDisplay display;
  };
  GLuint& TextureName(Texture t) { return m_textures[static_cast<int>(t)]; }
  static GLuint Stage(GLenum kind, const char* text) {
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    return ok ? shader : 0;
  }
  static GLuint Link(const char* vertexText, const char* pixelText) {
    const GLuint vs = Stage(GL_VERTEX_SHADER, vertexText);
    const GLuint fs = Stage(GL_FRAGMENT_SHADER, pixelText);
    if (!vs || !fs) return 0;
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glBindAttribLocation(program, 0, "position");
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    return ok ? program : 0;
  }
  static void Sampling() {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  }
  static GLuint MakeTexture(int width, int height, const void* texels) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels);
    Sampling();
    return texture;
  }
  static bool MakeTarget(GLuint framebuffer, GLuint& texture, int width, int height) {
      texture = MakeTexture(width, height, nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  }
  EGLDisplay m_display = EGL_NO_DISPLAY;
  EGLContext m_context = EGL_NO_CONTEXT;
  Program m_programs[2][3];
  GLuint m_textures[5] = {};  // by Texture
  GLuint m_back = 0, m_depth = 0, m_vao = 0, m_buffer = 0;
  GLuint m_framebuffers[3] = {};  // by Target
};

LayerRenderer g_Layer;
DirectRenderer g_Direct;
const Frame g_Many = ManyDraws();
const Frame g_Demo = DemoDraws();

// Pixels (colour channels) on which the two pictures differ; the first few
// are listed.
size_t Differences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return a.size() + b.size();
  size_t count = 0;
  for (size_t p = 0; p + 3 < a.size(); p += 4) {
    if (std::memcmp(&a[p], &b[p], 3) == 0) continue;
    if (++count <= 5) {
      std::printf("  pixel %zu,%zu: layer %02x%02x%02x, direct %02x%02x%02x\n", p / 4 % kWidth, p / 4 / kWidth, a[p + 2],
                  a[p + 1], a[p], b[p + 2], b[p + 1], b[p]);
    }
  }
  return count;
}

// Distinct colours in a picture: a frame whose passes drew nothing (or
// only the clear) has few.
size_t Colours(const std::vector<uint8_t>& picture) {
  std::vector<bool> seen(size_t{1} << 24);
  size_t count = 0;
  for (size_t p = 0; p + 3 < picture.size(); p += 4) {
    const uint32_t c = static_cast<uint32_t>(picture[p]) | (static_cast<uint32_t>(picture[p + 1]) << 8) |
                       (static_cast<uint32_t>(picture[p + 2]) << 16);
    if (!seen[c]) ++count;
    seen[c] = true;
  }
  return count;
}

void BM_Layer_TenThousandDraws(benchmark::State& state) {
  for (auto _ : state) {
    g_Layer.Draw(g_Many);
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
}
void BM_Direct_TenThousandDraws(benchmark::State& state) {
  for (auto _ : state) g_Direct.Draw(g_Many);
  state.SetItemsProcessed(state.iterations() * kDraws);
}
void BM_Layer_DemoFrame(benchmark::State& state) {
  for (auto _ : state) {
    g_Layer.Draw(g_Demo);
  }
}
void BM_Direct_DemoFrame(benchmark::State& state) {
  for (auto _ : state) g_Direct.Draw(g_Demo);
}
// Both sides in one loop, frame by frame, the side that goes first
// swapped at each round: a machine whose load drifts between two runs of
// seconds each slows both sides alike. Each side's main-thread processor
// time is its own counter, and `layer_over_direct` is their ratio. The
// system part of that time and the page faults of each side's frames are
// counted too: the driver's frame memory is handed back to the system and
// faulted in again by turns, by amounts that vary from run to run.
void Paired(benchmark::State& state, const Frame& frame) {
  struct Usage {
    double ms = 0.0, systemMs = 0.0, faults = 0.0;
  };
  const auto now = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    win32::ThreadUsage u;
    win32::GetCurrentThreadUsage(&u);
    return Usage{static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6,
                 static_cast<double>(u.kernelTime) / 1e4, static_cast<double>(u.pageFaults)};
  };
  Usage sides[2];  // layer, direct
  bool layerFirst = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const int side = (turn == 0) == layerFirst ? 0 : 1;
      const Usage start = now();
      if (side == 0) {
        g_Layer.Draw(frame);
      } else {
        g_Direct.Draw(frame);
      }
      const Usage end = now();
      sides[side].ms += end.ms - start.ms;
      sides[side].systemMs += end.systemMs - start.systemMs;
      sides[side].faults += end.faults - start.faults;
    }
    layerFirst = !layerFirst;
  }
  const double rounds = static_cast<double>(state.iterations());
  state.counters["layer_ms"] = sides[0].ms / rounds;
  state.counters["direct_ms"] = sides[1].ms / rounds;
  state.counters["layer_sys_ms"] = sides[0].systemMs / rounds;
  state.counters["direct_sys_ms"] = sides[1].systemMs / rounds;
  state.counters["layer_faults"] = sides[0].faults / rounds;
  state.counters["direct_faults"] = sides[1].faults / rounds;
  state.counters["layer_over_direct"] = sides[1].ms > 0.0 ? sides[0].ms / sides[1].ms : 0.0;
}
void BM_Paired_TenThousandDraws(benchmark::State& state) { Paired(state, g_Many); }
void BM_Paired_DemoFrame(benchmark::State& state) { Paired(state, g_Demo); }

BENCHMARK(BM_Layer_TenThousandDraws)->Unit(benchmark::kMillisecond)->MinTime(benchquick::MinTime(2.0));
BENCHMARK(BM_Direct_TenThousandDraws)->Unit(benchmark::kMillisecond)->MinTime(benchquick::MinTime(2.0));
BENCHMARK(BM_Layer_DemoFrame)->Unit(benchmark::kMillisecond)->MinTime(benchquick::MinTime(2.0));
BENCHMARK(BM_Direct_DemoFrame)->Unit(benchmark::kMillisecond)->MinTime(benchquick::MinTime(2.0));
BENCHMARK(BM_Paired_TenThousandDraws)->Unit(benchmark::kMillisecond)->MinTime(benchquick::MinTime(4.0))->UseRealTime();
BENCHMARK(BM_Paired_DemoFrame)->Unit(benchmark::kMillisecond)->MinTime(benchquick::MinTime(4.0))->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!g_Layer.Start() || !g_Direct.Start()) {
    std::fprintf(stderr, "gfx_device_bench: no GL device (layer or direct context)\n");
    return 1;
  }
  // The answers first: both renderers draw the same pictures, and the
  // pictures hold what the frames draw.
  int status = 0;
  for (const auto& [name, frame, least] :
       {std::tuple<const char*, const Frame*, size_t>{"ten thousand draws", &g_Many, 200},
        {"demo frame", &g_Demo, 200}}) {
    g_Layer.Draw(*frame);
    g_Direct.Draw(*frame);
    const std::vector<uint8_t> layer = g_Layer.Read();
    const size_t differ = Differences(layer, g_Direct.Read());
    const size_t colours = Colours(layer);
    std::printf("%s: %zu of %d pixels differ between the layer and direct GL; %zu colours\n", name, differ,
                kWidth * kHeight, colours);
    if (differ || colours < least) status = 1;
  }
  if (status == 0) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) status = 1;
    else benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  g_Direct.Stop();
  g_Layer.Stop();
  return status;
}
