// The Direct3D 9 layer's cost over OpenGL: two scenes at 1280x720 drawn
// through the layer (shaders compiled from HLSL, constants set per draw)
// and drawn straight through GL by a small reference renderer in a context
// of its own, with the same meaning (Direct3D pixel centres, point
// sampling, alpha blending). Before timing, both pictures are read back and
// must be equal.
//   TenThousandDraws: 10,000 small quads, each with its own place and
//                     colour constants, one draw call each.
//   DemoFrame:        what the demo's frame draws: a clear, a full-target
//                     textured quad, then a line of 40 alpha-blended glyphs
//                     from a font texture.
// Each iteration waits for the work to be done (an event query, glFinish).
#include <benchmark/benchmark.h>

#define EGL_EGLEXT_PROTOTYPES 1
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/benchquick.h"
#include "d3d9/d3d9.h"
#include "d3d9/d3dx9.h"
#include "d3d9/testing.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kDraws = 10000;
constexpr int kGlyphs = 40;
constexpr int kAtlas = 256;

// ---- the scenes, as data both renderers draw

struct QuadDraw {
  float place[4];   // pixels: size x, size y, left, top (edges between pixel centres)
  float colour[4];
  float uv[4];      // scale xy, offset zw of the texture coordinates
  bool textured;
  bool blended;
};

std::vector<QuadDraw> ManyDraws() {
  std::vector<QuadDraw> draws;
  for (int i = 0; i < kDraws; ++i) {
    QuadDraw d{};
    const float x = static_cast<float>((i % 160) * 8) + 0.25f;
    const float y = static_cast<float>((i / 160) * 8 % kHeight) + 0.25f;
    const float size = 5.0f + static_cast<float>(i % 3);
    d.place[0] = size, d.place[1] = size, d.place[2] = x, d.place[3] = y;
    d.colour[0] = static_cast<float>(i % 251) / 255.0f;
    d.colour[1] = static_cast<float>(i * 7 % 253) / 255.0f;
    d.colour[2] = static_cast<float>(i * 13 % 255) / 255.0f;
    d.colour[3] = 1.0f;
    draws.push_back(d);
  }
  return draws;
}

std::vector<QuadDraw> DemoDraws() {
  std::vector<QuadDraw> draws;
  QuadDraw background{};
  // From half a row above the target to half a row below it, so that no
  // edge runs through pixel centres (where the two renderers' tie rules
  // differ), mapped so that every pixel centre samples its texel's centre.
  background.place[0] = kWidth, background.place[1] = kHeight + 1.0f, background.place[3] = -0.5f;
  background.colour[0] = background.colour[1] = background.colour[2] = background.colour[3] = 1.0f;
  background.uv[0] = 1.0f, background.uv[1] = (kHeight + 1.0f) / kHeight;
  background.uv[2] = 0.5f / kWidth;
  background.textured = true;
  draws.push_back(background);
  for (int i = 0; i < kGlyphs; ++i) {
    QuadDraw g{};
    g.place[0] = 16, g.place[1] = 24, g.place[2] = 100.25f + 17.0f * static_cast<float>(i), g.place[3] = 600.25f;
    g.colour[0] = 1.0f, g.colour[1] = 0.8f, g.colour[2] = 0.2f, g.colour[3] = 1.0f;
    // A 16 x 16 cell of the 16 x 16 glyph grid.
    g.uv[0] = g.uv[1] = 1.0f / 16.0f;
    g.uv[2] = static_cast<float>(i % 16) / 16.0f, g.uv[3] = static_cast<float>(i / 16 + 4) / 16.0f;
    g.textured = true;
    g.blended = true;
    draws.push_back(g);
  }
  return draws;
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
    "float4 g_Colour : register(c0);\n"
    "sampler2D s_Texture : register(s0);\n"
    "struct VOut { float4 p : POSITION; float2 uv : TEXCOORD0; };\n"
    "VOut VS(float2 p : POSITION) {\n"
    "  VOut o;\n"
    "  float2 px = p * g_Place.xy + g_Place.zw;\n"
    "  o.p = float4(px.x * (2.0 / 1280.0) - 1, 1 - px.y * (2.0 / 720.0), 0.5, 1);\n"
    "  o.uv = p * g_UV.xy + g_UV.zw;\n"
    "  return o;\n"
    "}\n"
    "float4 PS_Colour(VOut i) : COLOR { return g_Colour; }\n"
    "float4 PS_Texture(VOut i) : COLOR { return tex2D(s_Texture, i.uv) * g_Colour; }\n";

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
    m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = kWidth;
    pp.BackBufferHeight = kHeight;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.Windowed = TRUE;
    if (!m_d3d || m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MULTITHREADED, &pp, &m_device) != D3D_OK)
      return false;
    DWORD* vs = Compile("VS", "vs_3_0");
    DWORD* colour = Compile("PS_Colour", "ps_3_0");
    DWORD* texture = Compile("PS_Texture", "ps_3_0");
    const bool compiled = vs && colour && texture && m_device->CreateVertexShader(vs, &m_vs) == D3D_OK &&
                          m_device->CreatePixelShader(colour, &m_colour) == D3D_OK &&
                          m_device->CreatePixelShader(texture, &m_texture) == D3D_OK;
    delete[] vs;
    delete[] colour;
    delete[] texture;
    if (!compiled) return false;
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
    m_background = MakeTexture(kWidth, kHeight, BackgroundTexels());
    m_atlas = MakeTexture(kAtlas, kAtlas, AtlasTexels());
    if (!m_background || !m_atlas ||
        m_device->CreateQuery(D3DQUERYTYPE_EVENT, &m_event) != D3D_OK)
      return false;
    m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    m_device->SetRenderState(D3DRS_ZENABLE, FALSE);
    m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    for (DWORD s : {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER}) m_device->SetSamplerState(0, static_cast<D3DSAMPLERSTATETYPE>(s), D3DTEXF_POINT);
    m_device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    m_device->SetVertexDeclaration(m_declaration);
    m_device->SetStreamSource(0, m_quad, 0, 8);
    m_device->SetVertexShader(m_vs);
    return true;
  }
  void Stop() {
    if (m_event) m_event->Release();
    if (m_background) m_background->Release();
    if (m_atlas) m_atlas->Release();
    if (m_quad) m_quad->Release();
    if (m_declaration) m_declaration->Release();
    if (m_texture) m_texture->Release();
    if (m_colour) m_colour->Release();
    if (m_vs) m_vs->Release();
    if (m_device) m_device->Release();
    if (m_d3d) m_d3d->Release();
  }
  void Draw(const std::vector<QuadDraw>& draws, uint32_t clear) {
    using namespace d3d9;
    // Cleared inside the scene, as the engine's frame does.
    m_device->BeginScene();
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, clear, 1.0f, 0);
    int textured = -1, blended = -1;
    for (const QuadDraw& d : draws) {
      if (static_cast<int>(d.textured) != textured) {
        textured = d.textured;
        m_device->SetPixelShader(d.textured ? m_texture : m_colour);
      }
      if (d.textured) m_device->SetTexture(0, d.blended ? m_atlas : m_background);
      if (static_cast<int>(d.blended) != blended) {
        blended = d.blended;
        m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, d.blended ? TRUE : FALSE);
      }
      m_device->SetVertexShaderConstantF(0, d.place, 1);
      if (d.textured) m_device->SetVertexShaderConstantF(1, d.uv, 1);
      m_device->SetPixelShaderConstantF(0, d.colour, 1);
      m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    }
    m_device->EndScene();
    m_device->SetTexture(0, nullptr);
    m_event->Issue(D3DISSUE_END);
    while (m_event->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE) {
    }
  }
  // The layer keeps a record of every draw with its state (for tests):
  // emptied between frames, outside the measured time.
  void ForgetDraws() { d3d9::testing::ClearDraws(m_device); }
  // The back buffer, B, G, R, x bytes, rows top first.
  std::vector<uint8_t> Read() {
    using namespace d3d9;
    std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 4);
    IDirect3DSurface9* back = nullptr;
    IDirect3DTexture9* memory = nullptr;
    IDirect3DSurface9* copy = nullptr;
    if (m_device->GetBackBuffer(0, 0, 0, &back) == D3D_OK &&
        m_device->CreateTexture(kWidth, kHeight, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &memory, nullptr) == D3D_OK &&
        memory->GetSurfaceLevel(0, &copy) == D3D_OK && m_device->GetRenderTargetData(back, copy) == D3D_OK) {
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
    if (back) back->Release();
    return out;
  }

 private:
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
  d3d9::IDirect3D9* m_d3d = nullptr;
  d3d9::IDirect3DDevice9* m_device = nullptr;
  d3d9::IDirect3DVertexShader9* m_vs = nullptr;
  d3d9::IDirect3DPixelShader9* m_colour = nullptr;
  d3d9::IDirect3DPixelShader9* m_texture = nullptr;
  d3d9::IDirect3DVertexDeclaration9* m_declaration = nullptr;
  d3d9::IDirect3DVertexBuffer9* m_quad = nullptr;
  d3d9::IDirect3DTexture9* m_background = nullptr;
  d3d9::IDirect3DTexture9* m_atlas = nullptr;
  d3d9::IDirect3DQuery9* m_event = nullptr;
};

// ---- straight through GL, in a surfaceless context of its own

constexpr char kDirectVertex[] = R"(#version 330 core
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

constexpr char kDirectFragment[] = R"(#version 330 core
in vec2 uv;
uniform vec4 colour;
uniform int textured;
uniform sampler2D image;
out vec4 result;
void main() { result = textured != 0 ? texture(image, uv) * colour : colour; }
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
    m_program = Link();
    if (!m_program) return false;
    m_place = glGetUniformLocation(m_program, "place");
    m_uvMap = glGetUniformLocation(m_program, "uvMap");
    m_colour = glGetUniformLocation(m_program, "colour");
    m_textured = glGetUniformLocation(m_program, "textured");
    glGenTextures(1, &m_target);
    glBindTexture(GL_TEXTURE_2D, m_target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &m_framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_target, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
    m_background = MakeTexture(kWidth, kHeight, BackgroundTexels());
    m_atlas = MakeTexture(kAtlas, kAtlas, AtlasTexels());
    const float quad[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    glGenVertexArrays(1, &m_vao);
    glBindVertexArray(m_vao);
    glGenBuffers(1, &m_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
    const GLint position = glGetAttribLocation(m_program, "position");
    glEnableVertexAttribArray(static_cast<GLuint>(position));
    glVertexAttribPointer(static_cast<GLuint>(position), 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    glUseProgram(m_program);
    glUniform1i(glGetUniformLocation(m_program, "image"), 0);
    glViewport(0, 0, kWidth, kHeight);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    return glGetError() == GL_NO_ERROR;
  }
  void Stop() {
    if (m_context == EGL_NO_CONTEXT) return;
    {
      Current scope(*this);
      const GLuint textures[3] = {m_target, m_background, m_atlas};
      glDeleteTextures(3, textures);
      glDeleteFramebuffers(1, &m_framebuffer);
      glDeleteBuffers(1, &m_buffer);
      glDeleteVertexArrays(1, &m_vao);
      glDeleteProgram(m_program);
    }
    eglDestroyContext(m_display, m_context);
  }
  void Draw(const std::vector<QuadDraw>& draws, uint32_t clear) {
    Current scope(*this);
    glClearColor(static_cast<float>((clear >> 16) & 0xFF) / 255.0f, static_cast<float>((clear >> 8) & 0xFF) / 255.0f,
                 static_cast<float>(clear & 0xFF) / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    int textured = -1, blended = -1;
    for (const QuadDraw& d : draws) {
      if (static_cast<int>(d.textured) != textured) {
        textured = d.textured;
        glUniform1i(m_textured, d.textured ? 1 : 0);
      }
      if (d.textured) glBindTexture(GL_TEXTURE_2D, d.blended ? m_atlas : m_background);
      if (static_cast<int>(d.blended) != blended) {
        blended = d.blended;
        if (d.blended) glEnable(GL_BLEND); else glDisable(GL_BLEND);
      }
      glUniform4fv(m_place, 1, d.place);
      if (d.textured) glUniform4fv(m_uvMap, 1, d.uv);
      glUniform4fv(m_colour, 1, d.colour);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    glFinish();
  }
  std::vector<uint8_t> Read() {
    Current scope(*this);
    std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 4);
    std::vector<uint8_t> rows(out.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
    // GL's first row is the bottom one.
    for (int y = 0; y < kHeight; ++y)
      std::memcpy(&out[static_cast<size_t>(y) * kWidth * 4], &rows[static_cast<size_t>(kHeight - 1 - y) * kWidth * 4],
                  kWidth * 4);
    return out;
  }

 private:
  // The context is current only while this renderer works, so the layer's
  // own context is never disturbed.
  struct Current {
    explicit Current(DirectRenderer& r) : display(r.m_display) {
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, r.m_context);
    }
    ~Current() { eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }
    EGLDisplay display;
  };
  static GLuint Stage(GLenum kind, const char* text) {
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    return ok ? shader : 0;
  }
  static GLuint Link() {
    const GLuint vs = Stage(GL_VERTEX_SHADER, kDirectVertex);
    const GLuint fs = Stage(GL_FRAGMENT_SHADER, kDirectFragment);
    if (!vs || !fs) return 0;
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    return ok ? program : 0;
  }
  static GLuint MakeTexture(int width, int height, const std::vector<uint8_t>& texels) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    return texture;
  }
  EGLDisplay m_display = EGL_NO_DISPLAY;
  EGLContext m_context = EGL_NO_CONTEXT;
  GLuint m_program = 0, m_target = 0, m_framebuffer = 0, m_background = 0, m_atlas = 0, m_vao = 0, m_buffer = 0;
  GLint m_place = -1, m_uvMap = -1, m_colour = -1, m_textured = -1;
};

LayerRenderer g_Layer;
DirectRenderer g_Direct;
const std::vector<QuadDraw> g_Many = ManyDraws();
const std::vector<QuadDraw> g_Demo = DemoDraws();
constexpr uint32_t kClear = 0xFF204060u;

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

void BM_Layer_TenThousandDraws(benchmark::State& state) {
  for (auto _ : state) {
    g_Layer.Draw(g_Many, kClear);
    state.PauseTiming();
    g_Layer.ForgetDraws();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
}
void BM_Direct_TenThousandDraws(benchmark::State& state) {
  for (auto _ : state) g_Direct.Draw(g_Many, kClear);
  state.SetItemsProcessed(state.iterations() * kDraws);
}
void BM_Layer_DemoFrame(benchmark::State& state) {
  for (auto _ : state) {
    g_Layer.Draw(g_Demo, kClear);
    state.PauseTiming();
    g_Layer.ForgetDraws();
    state.ResumeTiming();
  }
}
void BM_Direct_DemoFrame(benchmark::State& state) {
  for (auto _ : state) g_Direct.Draw(g_Demo, kClear);
}
BENCHMARK(BM_Layer_TenThousandDraws)->Unit(benchmark::kMillisecond)->MinTime(benchquick::MinTime(2.0));
BENCHMARK(BM_Direct_TenThousandDraws)->Unit(benchmark::kMillisecond)->MinTime(benchquick::MinTime(2.0));
BENCHMARK(BM_Layer_DemoFrame)->Unit(benchmark::kMillisecond)->MinTime(benchquick::MinTime(2.0));
BENCHMARK(BM_Direct_DemoFrame)->Unit(benchmark::kMillisecond)->MinTime(benchquick::MinTime(2.0));

}  // namespace

int main(int argc, char** argv) {
  if (!g_Layer.Start() || !g_Direct.Start()) {
    std::fprintf(stderr, "gfx_device_bench: no GL device (layer or direct context)\n");
    return 1;
  }
  // The answers first: both renderers draw the same pictures.
  int status = 0;
  for (const auto& [name, draws] : {std::pair<const char*, const std::vector<QuadDraw>*>{"ten thousand draws", &g_Many},
                                    {"demo frame", &g_Demo}}) {
    g_Layer.Draw(*draws, kClear);
    g_Layer.ForgetDraws();
    g_Direct.Draw(*draws, kClear);
    const size_t differ = Differences(g_Layer.Read(), g_Direct.Read());
    std::printf("%s: %zu of %d pixels differ between the layer and direct GL\n", name, differ, kWidth * kHeight);
    if (differ) status = 1;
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
