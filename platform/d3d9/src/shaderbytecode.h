#pragma once
// The byte code our shader compiler produces and the device consumes. It has
// the Direct3D 9 token shape the engine reads (version token, comment blocks,
// end token), so size checks and caching work unchanged, and carries what the
// OpenGL device needs to build a program:
//   - a "GLSL" comment block: the stage's GLSL 330 source, NUL-terminated;
//   - a "CNST" comment block: the constant table (register set, first
//     register, register count and name of every constant and sampler).
//
// Names the GLSL of every stage follows, so the device can bind by name:
//   vertex inputs        in_<SEMANTIC><n>     (in_POSITION0, in_TEXCOORD1, in_COLOR0, ...)
//   stage varyings       v_<SEMANTIC><n>      (v_TEXCOORD0, v_COLOR0, ...)
//   pixel outputs        out_COLOR<n>         (layout(location = n), n < 4)
//   float constants      uniform block tarsk_vs_c / tarsk_ps_c, register cN at offset 16*N;
//                        members are named <block>_<name> (tarsk_vs_c_g_World), since
//                        both stages' blocks share one namespace when linked
//   int constants        uniform block tarsk_vs_i / tarsk_ps_i, register iN at offset 16*N (ivec4)
//   bool constants       uniform block tarsk_vs_b / tarsk_ps_b, register bN at offset 16*N (int in .x)
//   pixel samplers       uniform tarsk_s<N>   for sampler stage N
//   vertex samplers      uniform tarsk_vs<N>  for vertex texture sampler N
//   vertex position fix  uniform vec4 tarsk_pos_fixup: the vertex stage ends with
//                        gl_Position.xy += tarsk_pos_fixup.xy * gl_Position.w
//   user clip planes     uniform vec4 tarsk_clip_planes[6]: the vertex stage writes
//                        gl_ClipDistance[i] = dot(gl_Position, tarsk_clip_planes[i])
//                        (before the position fix)
//   alpha test           uniform vec4 tarsk_alpha_test: x = comparison function
//                        (1 never .. 8 always), y = reference in 0..1; the pixel
//                        stage discards when out_COLOR0.a fails it
// A block or uniform a stage does not use may be absent from its GLSL.
// Further details of what the compiler writes:
//   - the float block places its members with layout(offset = 16*N) and so
//     asks for GL_ARB_enhanced_layouts; the bool and int blocks hold one
//     ivec4 array (tarsk_*_b_r[16], tarsk_*_i_r[16]) at offset 0;
//   - vertex inputs and varyings carry no location: bind and link by name;
//   - VPOS reads gl_FragCoord.xy - 0.5 (the Direct3D 9 pixel position, with
//     the target's first row on top), VFACE is +1 on front faces by
//     gl_FrontFacing (the device's glFrontFace decides which those are);
//   - float constants the stage never reads take no register (an effect's
//     vertex and pixel constants may share numbers): they are left out of
//     the constant table and, if the block keeps them, lie past the
//     register file (offset 16*256 or 16*224 and on), so size the block's
//     buffer from GL_UNIFORM_BLOCK_DATA_SIZE and upload only registers.
#include <cstddef>
#include <string>
#include <vector>

#include "d3d9/types.h"

namespace d3d9 {

enum class ShaderRegisterSet : uint32_t { Float = 0, Int = 1, Bool = 2, Sampler = 3 };

struct ShaderConstant {
  std::string name;
  ShaderRegisterSet set = ShaderRegisterSet::Float;
  uint32_t index = 0;
  uint32_t count = 1;
};

struct ShaderProgramText {
  DWORD version = 0;  // 0xFFFEmmnn vertex, 0xFFFFmmnn pixel
  std::string glsl;
  std::vector<ShaderConstant> constants;
};

inline constexpr DWORD kShaderEndToken = 0x0000FFFFu;
inline constexpr DWORD kShaderCommentOpcode = 0xFFFEu;
inline constexpr DWORD kShaderGlslFourCC = MakeFourCC('G', 'L', 'S', 'L');
inline constexpr DWORD kShaderConstantsFourCC = MakeFourCC('C', 'N', 'S', 'T');

// Byte code of the program: version, GLSL block, constant table, end token.
// Empty when a block would not fit a comment's 15-bit word count.
std::vector<DWORD> WriteShaderByteCode(const ShaderProgramText& program);

// Reads byte code of at most maxBytes. False (and *program untouched) when
// the version, a block or the end token is missing or runs past the bound.
// Byte code without a GLSL block reads as a program with empty glsl.
bool ReadShaderByteCode(const void* code, size_t maxBytes, ShaderProgramText* program);

}  // namespace d3d9
