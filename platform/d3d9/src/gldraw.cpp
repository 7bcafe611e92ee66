// Draw state translation and draw calls.
#include "gldraw.h"

#include <algorithm>
#include <cstring>

#include "glapi.h"
#include "glcontext.h"
#include "gltextures.h"

namespace d3d9::detail {

namespace {

GLenum Compare(DWORD function) {
  static constexpr GLenum kCompare[] = {GL_ALWAYS, GL_NEVER,  GL_LESS,     GL_EQUAL, GL_LEQUAL,
                                        GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
  return function < 9 ? kCompare[function] : GL_ALWAYS;
}

GLenum StencilOp(DWORD op) {
  // keep, zero, replace, increment clamped, decrement clamped, invert,
  // increment wrapped, decrement wrapped
  static constexpr GLenum kOps[] = {GL_KEEP, GL_KEEP,   GL_ZERO,      GL_REPLACE, GL_INCR,
                                    GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
  return op < 9 ? kOps[op] : GL_KEEP;
}

GLenum BlendFactor(DWORD factor) {
  switch (factor) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case 11: return GL_SRC_ALPHA_SATURATE;
    case D3DBLEND_BLENDFACTOR: return GL_CONSTANT_COLOR;
    case D3DBLEND_INVBLENDFACTOR: return GL_ONE_MINUS_CONSTANT_COLOR;
    default: return GL_ONE;
  }
}

GLenum BlendOp(DWORD op) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN: return GL_MIN;
    case D3DBLENDOP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
  }
}

GLenum Mode(D3DPRIMITIVETYPE type) {
  switch (type) {
    case D3DPT_POINTLIST: return GL_POINTS;
    case D3DPT_LINELIST: return GL_LINES;
    case D3DPT_LINESTRIP: return GL_LINE_STRIP;
    case D3DPT_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
    case D3DPT_TRIANGLEFAN: return GL_TRIANGLE_FAN;
    default: return GL_TRIANGLES;
  }
}

GLint Address(DWORD mode) {
  switch (mode) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    case D3DTADDRESS_MIRRORONCE: return GL_MIRROR_CLAMP_TO_EDGE;
    default: return GL_REPEAT;
  }
}

float FloatOf(DWORD bits) {
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

struct VertexFormat {
  GLint size;
  GLenum type;
  GLboolean normalized;
};

struct GlVertexFormatKey {
  GLint size = 0;
  GLenum type = 0;
  GLboolean normalized = GL_FALSE;
  bool operator==(const GlVertexFormatKey&) const = default;
};

bool FormatOfElement(BYTE type, VertexFormat* out) {
  switch (type) {
    case D3DDECLTYPE_FLOAT1: *out = {1, GL_FLOAT, GL_FALSE}; return true;
    case D3DDECLTYPE_FLOAT2: *out = {2, GL_FLOAT, GL_FALSE}; return true;
    case D3DDECLTYPE_FLOAT3: *out = {3, GL_FLOAT, GL_FALSE}; return true;
    case D3DDECLTYPE_FLOAT4: *out = {4, GL_FLOAT, GL_FALSE}; return true;
    // Bytes B, G, R, A in memory, read as r, g, b, a.
    case D3DDECLTYPE_D3DCOLOR: *out = {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE}; return true;
    case D3DDECLTYPE_UBYTE4: *out = {4, GL_UNSIGNED_BYTE, GL_FALSE}; return true;
    case D3DDECLTYPE_SHORT2: *out = {2, GL_SHORT, GL_FALSE}; return true;
    case D3DDECLTYPE_SHORT4: *out = {4, GL_SHORT, GL_FALSE}; return true;
    case D3DDECLTYPE_UBYTE4N: *out = {4, GL_UNSIGNED_BYTE, GL_TRUE}; return true;
    case D3DDECLTYPE_SHORT2N: *out = {2, GL_SHORT, GL_TRUE}; return true;
    case D3DDECLTYPE_SHORT4N: *out = {4, GL_SHORT, GL_TRUE}; return true;
    case 11: *out = {2, GL_UNSIGNED_SHORT, GL_TRUE}; return true;  // USHORT2N
    case 12: *out = {4, GL_UNSIGNED_SHORT, GL_TRUE}; return true;  // USHORT4N
    case 13: *out = {4, GL_UNSIGNED_INT_2_10_10_10_REV, GL_FALSE}; return true;  // UDEC3
    case 14: *out = {4, GL_INT_2_10_10_10_REV, GL_TRUE}; return true;            // DEC3N
    case D3DDECLTYPE_FLOAT16_2: *out = {2, GL_HALF_FLOAT, GL_FALSE}; return true;
    case D3DDECLTYPE_FLOAT16_4: *out = {4, GL_HALF_FLOAT, GL_FALSE}; return true;
    default: return false;
  }
}

void ApplySampler(GLuint sampler, const DWORD* states) {
  const DWORD mip = states[D3DSAMP_MIPFILTER];
  const bool linearMin = states[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
  GLint minFilter = linearMin ? GL_LINEAR : GL_NEAREST;
  if (mip == D3DTEXF_POINT) minFilter = linearMin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
  if (mip >= D3DTEXF_LINEAR) minFilter = linearMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, minFilter);
  glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, states[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, Address(states[D3DSAMP_ADDRESSU]));
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, Address(states[D3DSAMP_ADDRESSV]));
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, Address(states[D3DSAMP_ADDRESSW]));
  const DWORD border = states[D3DSAMP_BORDERCOLOR];
  const GLfloat colour[4] = {static_cast<float>((border >> 16) & 0xFF) / 255.0f,
                             static_cast<float>((border >> 8) & 0xFF) / 255.0f, static_cast<float>(border & 0xFF) / 255.0f,
                             static_cast<float>(border >> 24) / 255.0f};
  glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, colour);
  // The LOD bias slot also carries vendor switches (four-character codes),
  // which are no bias.
  const DWORD bias = states[D3DSAMP_MIPMAPLODBIAS];
  const float lodBias = bias > 0x20000000u && bias < 0x7F000000u && (bias & 0xFF) >= 'A' ? 0.0f : FloatOf(bias);
  glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, lodBias);
  glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, static_cast<float>(states[D3DSAMP_MAXMIPLEVEL]));
  if (GlCaps().srgbDecode) {
    glSamplerParameteri(sampler, GL_TEXTURE_SRGB_DECODE_EXT, states[D3DSAMP_SRGBTEXTURE] ? GL_DECODE_EXT : GL_SKIP_DECODE_EXT);
  }
}

// ---- what the context was last given by the draws
//
// One context serves every device, and only its owner touches it, so this
// record needs no lock. It is thrown away whenever a scope other than a
// draw's or an upload's may have bound objects of its own (the context's
// draw-state epoch moved), and then every piece is set again.

struct AttributeSetting {
  bool enabled = false;
  GLuint buffer = 0;
  GlVertexFormatKey format{};
  GLsizei stride = 0;
  uintptr_t offset = 0;
  GLuint divisor = 0;
  bool operator==(const AttributeSetting&) const = default;
};

constexpr int kCachedAttributes = 16;
constexpr size_t kBlendKeySize = 13;
constexpr size_t kDepthKeySize = 22;
constexpr size_t kRasterKeySize = 15;

struct DrawStateCache {
  // What every draw reads, first.
  bool valid = false;
  // A clear changed the write masks, the scissor and the targets since the
  // last draw.
  bool masksCleared = false;
  uint32_t epoch = 0;
  GLuint program = 0;
  // The device whose state the last draw translated. A draw of the same
  // device whose state is unwritten since (GlDrawCall::stateWritten) binds
  // what that draw bound: its resources are named by that state alone.
  // (Programs are linked per device, so another device's draw changes the
  // program as well; the device is compared all the same.)
  const GlDeviceObjects* lastDevice = nullptr;
  GLuint elementBuffer = 0;
  GLuint constantBuffers[kConstantBlockCount] = {};
  GLsizeiptr constantBytes[kConstantBlockCount] = {};
  GLuint unitTexture[kTextureUnits] = {};
  GLenum unitTarget[kTextureUnits] = {};
  GLuint unitSampler[kTextureUnits] = {};
  AttributeSetting attributes[kCachedAttributes];
  DWORD blend[kBlendKeySize] = {};
  DWORD depth[kDepthKeySize] = {};
  DWORD raster[kRasterKeySize] = {};
};
DrawStateCache s_DrawState;

// Sets what never changes between draws, and forgets the rest.
void BeginDrawState() {
  const uint32_t epoch = GlDrawStateEpoch();
  if (s_DrawState.valid && s_DrawState.epoch == epoch) return;
  s_DrawState = DrawStateCache{};
  s_DrawState.epoch = epoch;
  // Front faces are clockwise as Direct3D sees the target (row 0 at the
  // top), which is how the context's upper-left origin has GL see them too.
  glFrontFace(GL_CW);
  glEnable(GL_PROGRAM_POINT_SIZE);
  glDisable(GL_FRAMEBUFFER_SRGB);  // draws store what the shader writes
  // Nothing is known of the rest: the first draw sets it all.
  for (GLuint unit = 0; unit < kTextureUnits; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    glBindTexture(GL_TEXTURE_3D, 0);
    glBindSampler(unit, 0);
  }
  glActiveTexture(GL_TEXTURE0);
  for (GLuint location = 0; location < kCachedAttributes; ++location) glDisableVertexAttribArray(location);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  s_DrawState.valid = true;
}

// Applies a group of state when its key differs from what the context has.
template <size_t N, typename Apply>
void ApplyWhenChanged(DWORD (&kept)[N], const DWORD (&wanted)[N], bool first, Apply&& apply) {
  if (!first && std::memcmp(kept, wanted, sizeof(kept)) == 0) return;
  apply();
  std::memcpy(kept, wanted, sizeof(kept));
}

void ApplyBlendAndMasks(const DWORD* rs, bool first) {
  const DWORD key[kBlendKeySize] = {rs[D3DRS_ALPHABLENDENABLE],   rs[D3DRS_SEPARATEALPHABLENDENABLE],
                                    rs[D3DRS_SRCBLEND],           rs[D3DRS_DESTBLEND],
                                    rs[D3DRS_SRCBLENDALPHA],      rs[D3DRS_DESTBLENDALPHA],
                                    rs[D3DRS_BLENDOP],            rs[D3DRS_BLENDOPALPHA],
                                    rs[D3DRS_BLENDFACTOR],        rs[D3DRS_COLORWRITEENABLE],
                                    rs[D3DRS_COLORWRITEENABLE1],  rs[D3DRS_COLORWRITEENABLE2],
                                    rs[D3DRS_COLORWRITEENABLE3]};
  ApplyWhenChanged(s_DrawState.blend, key, first, [rs] {
    if (rs[D3DRS_ALPHABLENDENABLE]) {
      glEnable(GL_BLEND);
      if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
        glBlendFuncSeparate(BlendFactor(rs[D3DRS_SRCBLEND]), BlendFactor(rs[D3DRS_DESTBLEND]),
                            BlendFactor(rs[D3DRS_SRCBLENDALPHA]), BlendFactor(rs[D3DRS_DESTBLENDALPHA]));
        glBlendEquationSeparate(BlendOp(rs[D3DRS_BLENDOP]), BlendOp(rs[D3DRS_BLENDOPALPHA]));
      } else {
        glBlendFunc(BlendFactor(rs[D3DRS_SRCBLEND]), BlendFactor(rs[D3DRS_DESTBLEND]));
        glBlendEquation(BlendOp(rs[D3DRS_BLENDOP]));
      }
      const DWORD f = rs[D3DRS_BLENDFACTOR];
      glBlendColor(static_cast<float>((f >> 16) & 0xFF) / 255.0f, static_cast<float>((f >> 8) & 0xFF) / 255.0f,
                   static_cast<float>(f & 0xFF) / 255.0f, static_cast<float>(f >> 24) / 255.0f);
    } else {
      glDisable(GL_BLEND);
    }
    const DWORD masks[4] = {rs[D3DRS_COLORWRITEENABLE], rs[D3DRS_COLORWRITEENABLE1], rs[D3DRS_COLORWRITEENABLE2],
                            rs[D3DRS_COLORWRITEENABLE3]};
    for (GLuint i = 0; i < 4; ++i) {
      glColorMaski(i, (masks[i] & 1) != 0, (masks[i] & 2) != 0, (masks[i] & 4) != 0, (masks[i] & 8) != 0);
    }
  });
}

void ApplyDepthStencil(const GlDrawCall& call, const DWORD* rs, bool first) {
  const bool haveDepth = call.targets.depth && call.targets.depth->texture;
  const DWORD key[kDepthKeySize] = {haveDepth,
                                    call.stencilTarget,
                                    call.depthBits,
                                    rs[D3DRS_ZENABLE],
                                    rs[D3DRS_ZFUNC],
                                    rs[D3DRS_ZWRITEENABLE],
                                    rs[D3DRS_STENCILENABLE],
                                    rs[D3DRS_STENCILREF],
                                    rs[D3DRS_STENCILMASK],
                                    rs[D3DRS_STENCILFUNC],
                                    rs[D3DRS_STENCILFAIL],
                                    rs[D3DRS_STENCILZFAIL],
                                    rs[D3DRS_STENCILPASS],
                                    rs[D3DRS_TWOSIDEDSTENCILMODE],
                                    rs[D3DRS_CCW_STENCILFUNC],
                                    rs[D3DRS_CCW_STENCILFAIL],
                                    rs[D3DRS_CCW_STENCILZFAIL],
                                    rs[D3DRS_CCW_STENCILPASS],
                                    rs[D3DRS_STENCILWRITEMASK],
                                    rs[D3DRS_SLOPESCALEDEPTHBIAS],
                                    rs[D3DRS_DEPTHBIAS],
                                    0};
  ApplyWhenChanged(s_DrawState.depth, key, first, [&call, rs, haveDepth] {
    if (haveDepth && rs[D3DRS_ZENABLE]) {
      glEnable(GL_DEPTH_TEST);
      glDepthFunc(Compare(rs[D3DRS_ZFUNC]));
      glDepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
    } else {
      glDisable(GL_DEPTH_TEST);
      glDepthMask(GL_FALSE);
    }
    if (haveDepth && call.stencilTarget && rs[D3DRS_STENCILENABLE]) {
      glEnable(GL_STENCIL_TEST);
      const GLint ref = static_cast<GLint>(rs[D3DRS_STENCILREF] & 0xFF);
      // Direct3D's front faces are its clockwise ones; the context calls
      // those front too (see the cull mode).
      glStencilFuncSeparate(GL_FRONT, Compare(rs[D3DRS_STENCILFUNC]), ref, rs[D3DRS_STENCILMASK]);
      glStencilOpSeparate(GL_FRONT, StencilOp(rs[D3DRS_STENCILFAIL]), StencilOp(rs[D3DRS_STENCILZFAIL]),
                          StencilOp(rs[D3DRS_STENCILPASS]));
      const bool twoSided = rs[D3DRS_TWOSIDEDSTENCILMODE] != 0;
      glStencilFuncSeparate(GL_BACK, Compare(rs[twoSided ? D3DRS_CCW_STENCILFUNC : D3DRS_STENCILFUNC]), ref,
                            rs[D3DRS_STENCILMASK]);
      glStencilOpSeparate(GL_BACK, StencilOp(rs[twoSided ? D3DRS_CCW_STENCILFAIL : D3DRS_STENCILFAIL]),
                          StencilOp(rs[twoSided ? D3DRS_CCW_STENCILZFAIL : D3DRS_STENCILZFAIL]),
                          StencilOp(rs[twoSided ? D3DRS_CCW_STENCILPASS : D3DRS_STENCILPASS]));
      glStencilMask(rs[D3DRS_STENCILWRITEMASK]);
    } else {
      glDisable(GL_STENCIL_TEST);
    }
    const float slope = FloatOf(rs[D3DRS_SLOPESCALEDEPTHBIAS]);
    const float bias = FloatOf(rs[D3DRS_DEPTHBIAS]);
    if (slope != 0.0f || bias != 0.0f) {
      // Direct3D's bias is in depth units; GL's in steps of the depth buffer.
      const float steps = static_cast<float>((1u << call.depthBits) - 1u);
      glEnable(GL_POLYGON_OFFSET_FILL);
      glEnable(GL_POLYGON_OFFSET_LINE);
      glPolygonOffset(slope, bias * steps);
    } else {
      glDisable(GL_POLYGON_OFFSET_FILL);
      glDisable(GL_POLYGON_OFFSET_LINE);
    }
  });
}

DWORD Bits(float value) {
  DWORD bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

void ApplyRasteriser(const testing::DeviceState& s, bool first) {
  const DWORD* rs = s.renderStates;
  const D3DVIEWPORT9& vp = s.viewport;
  const bool scissor = rs[D3DRS_SCISSORTESTENABLE] != 0;
  const DWORD key[kRasterKeySize] = {rs[D3DRS_CULLMODE],
                                     rs[D3DRS_FILLMODE],
                                     vp.X,
                                     vp.Y,
                                     vp.Width,
                                     vp.Height,
                                     Bits(vp.MinZ),
                                     Bits(vp.MaxZ),
                                     scissor,
                                     scissor ? static_cast<DWORD>(s.scissor.left) : 0u,
                                     scissor ? static_cast<DWORD>(s.scissor.top) : 0u,
                                     scissor ? static_cast<DWORD>(s.scissor.right) : 0u,
                                     scissor ? static_cast<DWORD>(s.scissor.bottom) : 0u,
                                     rs[D3DRS_CLIPPLANEENABLE] & 0x3Fu,
                                     0};
  ApplyWhenChanged(s_DrawState.raster, key, first, [&s, rs, &vp, scissor] {
    if (rs[D3DRS_CULLMODE] == D3DCULL_NONE) {
      glDisable(GL_CULL_FACE);
    } else {
      glEnable(GL_CULL_FACE);
      glCullFace(rs[D3DRS_CULLMODE] == D3DCULL_CW ? GL_FRONT : GL_BACK);
    }
    glPolygonMode(GL_FRONT_AND_BACK, rs[D3DRS_FILLMODE] == D3DFILL_WIREFRAME ? GL_LINE
                                     : rs[D3DRS_FILLMODE] == 1                ? GL_POINT
                                                                              : GL_FILL);
    glViewport(static_cast<GLint>(vp.X), static_cast<GLint>(vp.Y), static_cast<GLsizei>(vp.Width),
               static_cast<GLsizei>(vp.Height));
    glDepthRange(vp.MinZ, vp.MaxZ);
    if (scissor) {
      glEnable(GL_SCISSOR_TEST);
      glScissor(s.scissor.left, s.scissor.top, s.scissor.right - s.scissor.left, s.scissor.bottom - s.scissor.top);
    } else {
      glDisable(GL_SCISSOR_TEST);
    }
    for (GLenum i = 0; i < 6; ++i) {
      if (rs[D3DRS_CLIPPLANEENABLE] & (1u << i)) {
        glEnable(GL_CLIP_DISTANCE0 + i);
      } else {
        glDisable(GL_CLIP_DISTANCE0 + i);
      }
    }
  });
}

void ApplyProgramUniforms(GlProgram& program, const testing::DeviceState& s) {
  const DWORD* rs = s.renderStates;
  const bool first = !program.uniformsSent;
  program.uniformsSent = true;
  if (program.posFixup >= 0) {
    // Direct3D samples pixels at their corners, GL at their centres: shift
    // by half a pixel (right and down on the target). Down by a 256th of a
    // pixel less: an edge through pixel centres then lies just above them,
    // so a top edge takes its row and a bottom edge leaves it, as
    // Direct3D's top-left rule has it (GL's own rule, on the flipped
    // target, would do the opposite).
    const float w = s.viewport.Width ? static_cast<float>(s.viewport.Width) : 1.0f;
    const float h = s.viewport.Height ? static_cast<float>(s.viewport.Height) : 1.0f;
    const float fixup[2] = {1.0f / w, -(1.0f - 1.0f / 128.0f) / h};
    if (first || std::memcmp(fixup, program.sentFixup, sizeof(fixup)) != 0) {
      glUniform4f(program.posFixup, fixup[0], fixup[1], 0.0f, 0.0f);
      std::memcpy(program.sentFixup, fixup, sizeof(fixup));
    }
  }
  if (program.clipPlanes >= 0 && (first || std::memcmp(program.sentClipPlanes, s.clipPlanes, sizeof(s.clipPlanes)) != 0)) {
    glUniform4fv(program.clipPlanes, 6, &s.clipPlanes[0][0]);
    std::memcpy(program.sentClipPlanes, s.clipPlanes, sizeof(s.clipPlanes));
  }
  if (program.alphaTest >= 0) {
    const float alpha[2] = {rs[D3DRS_ALPHATESTENABLE] ? static_cast<float>(rs[D3DRS_ALPHAFUNC]) : 8.0f,
                            static_cast<float>(rs[D3DRS_ALPHAREF] & 0xFF) / 255.0f};
    if (first || std::memcmp(alpha, program.sentAlphaTest, sizeof(alpha)) != 0) {
      glUniform4f(program.alphaTest, alpha[0], alpha[1], 0.0f, 0.0f);
      std::memcpy(program.sentAlphaTest, alpha, sizeof(alpha));
    }
  }
}

void ApplyTextures(GlDeviceObjects* objects, const GlDrawCall& call) {
  DrawStateCache& c = s_DrawState;
  GLuint active = ~0u;
  auto activate = [&active](GLuint unit) {
    if (active != unit) glActiveTexture(GL_TEXTURE0 + unit);
    active = unit;
  };
  for (GLuint unit = 0; unit < kTextureUnits; ++unit) {
    const GlSampled& t = call.textures[unit];
    const GLenum target = t.texture ? t.target : 0;
    if (c.unitTexture[unit] != t.texture || c.unitTarget[unit] != target) {
      activate(unit);
      if (c.unitTarget[unit] && c.unitTarget[unit] != target) glBindTexture(c.unitTarget[unit], 0);
      if (target) glBindTexture(target, t.texture);
      c.unitTexture[unit] = t.texture;
      c.unitTarget[unit] = target;
    }
    if (!t.texture) continue;
    const DWORD* states = call.state->samplers[unit].states;
    if (!objects->samplerSet[unit] || std::memcmp(objects->samplerStates[unit], states, sizeof(objects->samplerStates[unit])) != 0) {
      ApplySampler(objects->samplers[unit], states);
      std::memcpy(objects->samplerStates[unit], states, sizeof(objects->samplerStates[unit]));
      objects->samplerSet[unit] = true;
    }
    if (c.unitSampler[unit] != objects->samplers[unit]) {
      glBindSampler(unit, objects->samplers[unit]);
      c.unitSampler[unit] = objects->samplers[unit];
    }
  }
  // Uploads and read-backs bind on the first unit.
  if (active != ~0u && active != 0) glActiveTexture(GL_TEXTURE0);
}

// A vertex divisor no draw's instance count reaches.
constexpr GLuint kNeverStep = 0x7FFFFFFFu;

void ApplyAttributes(const GlDrawCall& call) {
  DrawStateCache& c = s_DrawState;
  const testing::DeviceState& s = *call.state;
  bool used[kCachedAttributes] = {};
  GLuint arrayBuffer = ~0u;
  // Vertex attributes from the declaration's elements, matched to the
  // program's inputs by semantic.
  for (const GlAttribute& attribute : call.program->attributes) {
    const GLuint location = static_cast<GLuint>(attribute.location);
    const D3DVERTEXELEMENT9* element = nullptr;
    for (const D3DVERTEXELEMENT9* e = call.elements; e && e->Stream != 0xFF; ++e) {
      if (e->Usage == attribute.usage && e->UsageIndex == attribute.usageIndex) {
        element = e;
        break;
      }
    }
    VertexFormat format{};
    const GlStream* stream = element && element->Stream < 16 ? &call.streams[element->Stream] : nullptr;
    AttributeSetting wanted;
    if (element && stream->buffer && FormatOfElement(element->Type, &format)) {
      wanted.enabled = true;
      wanted.buffer = stream->buffer;
      wanted.format = GlVertexFormatKey{format.size, format.type, format.normalized};
      wanted.stride = static_cast<GLsizei>(stream->stride);
      wanted.offset = stream->offset + element->Offset;
      // Streams of per-instance data step once per instance. A stride of 0
      // gives every vertex the stream's first element, where GL would read
      // 0 as tightly packed: such a stream never steps.
      const UINT frequency = s.streams[element->Stream].frequency;
      if (stream->stride == 0)
        wanted.divisor = kNeverStep;
      else
        wanted.divisor = call.instances > 1 && (frequency & D3DSTREAMSOURCE_INSTANCEDATA) ? 1 : 0;
    }
    const bool cached = location < kCachedAttributes;
    if (cached) used[location] = true;
    if (cached && c.attributes[location] == wanted) continue;
    if (!wanted.enabled) {
      glDisableVertexAttribArray(location);
      glVertexAttrib4f(location, 0.0f, 0.0f, 0.0f, 1.0f);
    } else {
      if (arrayBuffer != wanted.buffer) glBindBuffer(GL_ARRAY_BUFFER, wanted.buffer);
      arrayBuffer = wanted.buffer;
      glEnableVertexAttribArray(location);
      glVertexAttribPointer(location, wanted.format.size, wanted.format.type, wanted.format.normalized, wanted.stride,
                            reinterpret_cast<const void*>(wanted.offset));
      glVertexAttribDivisor(location, wanted.divisor);
    }
    if (cached) c.attributes[location] = wanted;
  }
  // Arrays an earlier program read are switched off.
  for (GLuint location = 0; location < kCachedAttributes; ++location) {
    if (used[location] || !c.attributes[location].enabled) continue;
    glDisableVertexAttribArray(location);
    c.attributes[location] = AttributeSetting{};
  }
}

}  // namespace

// Bytes of each constant block's buffer: its register file.
constexpr GLsizeiptr kConstantBlockSizes[kConstantBlockCount] = {256 * 16, 16 * 16, 16 * 16, 224 * 16, 16 * 16, 16 * 16};
// Where each block's registers start in GlDeviceObjects::sent.
constexpr uint32_t kSentOffsets[kConstantBlockCount] = {0, 256 * 16, 272 * 16, 288 * 16, 512 * 16, 528 * 16};
static_assert(kSentOffsets[kPsBool] + kConstantBlockSizes[kPsBool] == kConstantRegisterCount * 16);

void GlForgetDrawState() { s_DrawState.valid = false; }
void GlForgetClearedState() { s_DrawState.masksCleared = true; }

void GlMakeDeviceObjects(GlDeviceObjects* objects) {
  glGenBuffers(kConstantBlockCount, objects->constants);
  // Every register starts as zeros, in the buffers as in the record of
  // what was sent.
  std::memset(objects->sent, 0, sizeof(objects->sent));
  for (uint32_t i = 0; i < kConstantBlockCount; ++i) {
    glBindBuffer(GL_COPY_WRITE_BUFFER, objects->constants[i]);
    glBufferData(GL_COPY_WRITE_BUFFER, kConstantBlockSizes[i], objects->sent + kSentOffsets[i], GL_DYNAMIC_DRAW);
    objects->dirtyLow[i] = 0;
    objects->dirtyHigh[i] = static_cast<uint32_t>(kConstantBlockSizes[i] / 16);
  }
  glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
  glGenSamplers(kTextureUnits, objects->samplers);
  glGenBuffers(1, &objects->userVertices);
  objects->namedWrites = GlCaps().directState;
  GlCountObject(static_cast<int>(kConstantBlockCount + kTextureUnits + 1));
}

void GlDeleteDeviceObjects(GlDeviceObjects* objects) {
  if (!objects->userVertices) return;
  glDeleteBuffers(kConstantBlockCount, objects->constants);
  glDeleteSamplers(kTextureUnits, objects->samplers);
  glDeleteBuffers(1, &objects->userVertices);
  GlCountObject(-static_cast<int>(kConstantBlockCount + kTextureUnits + 1));
  *objects = GlDeviceObjects{};
  GlForgetDrawState();  // the names may come back for other objects
}

void GlUploadUserVertices(GlDeviceObjects* objects, const void* bytes, size_t size) {
  // Fresh storage: draws still queued read the old one.
  glBindBuffer(GL_COPY_WRITE_BUFFER, objects->userVertices);
  glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(size), bytes, GL_STREAM_DRAW);
  glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
}

void GlMarkConstants(GlDeviceObjects* objects, GlConstantBlock block, UINT start, UINT count) {
  if (count == 0) return;
  uint32_t& low = objects->dirtyLow[block];
  uint32_t& high = objects->dirtyHigh[block];
  if (low == high) {
    low = start;
    high = start + count;
  } else {
    low = std::min<uint32_t>(low, start);
    high = std::max<uint32_t>(high, start + count);
  }
}

void GlUploadConstants(GlDeviceObjects* objects, const testing::DeviceState& s) {
  // Only the registers written since the last draw, and changed, go to the
  // driver; the software rasteriser copies a block's contents at each draw,
  // so writing them in place does not wait for queued draws.
  bool bound = false;
  auto send = [objects, &bound](int block, const uint8_t* rows) {
    uint32_t& low = objects->dirtyLow[block];
    uint32_t& high = objects->dirtyHigh[block];
    // Registers at either end of the range that hold what was last sent
    // stay out of it.
    uint8_t* sent = objects->sent + kSentOffsets[block];
    while (low < high && std::memcmp(sent + size_t{low} * 16, rows + size_t{low} * 16, 16) == 0) ++low;
    while (high > low && std::memcmp(sent + size_t{high - 1} * 16, rows + size_t{high - 1} * 16, 16) == 0) --high;
    if (low == high) {
      low = high = 0;
      return;
    }
    std::memcpy(sent + size_t{low} * 16, rows + size_t{low} * 16, size_t{high - low} * 16);
    const auto offset = static_cast<GLintptr>(low) * 16;
    const auto bytes = static_cast<GLsizeiptr>(high - low) * 16;
    if (objects->namedWrites) {
      glNamedBufferSubData(objects->constants[block], offset, bytes, rows + size_t{low} * 16);
    } else {
      glBindBuffer(GL_COPY_WRITE_BUFFER, objects->constants[block]);
      bound = true;
      glBufferSubData(GL_COPY_WRITE_BUFFER, offset, bytes, rows + size_t{low} * 16);
    }
    low = high = 0;
  };
  send(kVsFloat, reinterpret_cast<const uint8_t*>(s.vertexF));
  send(kVsInt, reinterpret_cast<const uint8_t*>(s.vertexI));
  send(kPsFloat, reinterpret_cast<const uint8_t*>(s.pixelF));
  send(kPsInt, reinterpret_cast<const uint8_t*>(s.pixelI));
  // A bool register is an int in the x of its 16-byte slot.
  int bools[16][4] = {};
  if (objects->dirtyHigh[kVsBool] > objects->dirtyLow[kVsBool]) {
    for (int i = 0; i < 16; ++i) bools[i][0] = s.vertexB[i] ? 1 : 0;
    send(kVsBool, reinterpret_cast<const uint8_t*>(bools));
  }
  if (objects->dirtyHigh[kPsBool] > objects->dirtyLow[kPsBool]) {
    for (int i = 0; i < 16; ++i) bools[i][0] = s.pixelB[i] ? 1 : 0;
    send(kPsBool, reinterpret_cast<const uint8_t*>(bools));
  }
  if (bound) glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
}

void GlBindConstants(GlDeviceObjects* objects, const GlProgram& program) {
  for (GLuint block = 0; block < kConstantBlockCount; ++block) {
    // A block the program does not read keeps what it has.
    const GLsizeiptr bytes = std::min<GLsizeiptr>(program.blockBytes[block], kConstantBlockSizes[block]);
    if (bytes <= 0) continue;
    if (s_DrawState.constantBuffers[block] == objects->constants[block] && s_DrawState.constantBytes[block] == bytes) {
      continue;
    }
    glBindBufferRange(GL_UNIFORM_BUFFER, block, objects->constants[block], 0, bytes);
    s_DrawState.constantBuffers[block] = objects->constants[block];
    s_DrawState.constantBytes[block] = bytes;
  }
}

bool GlDraw(GlDeviceObjects* objects, const GlDrawCall& call) {
  const testing::DeviceState& s = *call.state;
  BeginDrawState();
  const bool first = s_DrawState.program == 0;
  const bool masksAgain = first || s_DrawState.masksCleared;
  // A run of draws of one device that change only constants (the commonest
  // shape: a transform or a colour per draw) sends only those: its targets,
  // program, constant blocks and the rest stay bound. Any other GL work
  // between two draws either moves the draw-state epoch (which forgets the
  // device) or is a clear (which marks the masks).
  const bool translate = masksAgain || call.stateWritten || s_DrawState.program != call.program->program ||
                         s_DrawState.lastDevice != objects;
  if (translate && !GlBindTargets(call.targets)) return false;
  s_DrawState.masksCleared = false;
  if (s_DrawState.program != call.program->program) {
    glUseProgram(call.program->program);
    s_DrawState.program = call.program->program;
  }
  GlUploadConstants(objects, s);
  if (translate) {
    GlBindConstants(objects, *call.program);
    ApplyProgramUniforms(*call.program, s);
    ApplyRasteriser(s, masksAgain);
    ApplyBlendAndMasks(s.renderStates, masksAgain);
    ApplyDepthStencil(call, s.renderStates, masksAgain);
    ApplyTextures(objects, call);
    ApplyAttributes(call);
    s_DrawState.lastDevice = objects;
  }

  const GLenum mode = Mode(call.type);
  const auto count = static_cast<GLsizei>(call.vertexCount);
  const auto instances = static_cast<GLsizei>(call.instances);
  if (call.indexed) {
    if (s_DrawState.elementBuffer != call.indexBuffer) {
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, call.indexBuffer);
      s_DrawState.elementBuffer = call.indexBuffer;
    }
    const size_t indexBytes = call.index32 ? 4 : 2;
    const void* offset = reinterpret_cast<const void*>(static_cast<uintptr_t>(call.first * indexBytes));
    glDrawElementsInstancedBaseVertex(mode, count, call.index32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT, offset,
                                      instances, call.baseVertex);
  } else {
    glDrawArraysInstanced(mode, static_cast<GLint>(call.first), count, instances);
  }
  return true;
}

}  // namespace d3d9::detail
