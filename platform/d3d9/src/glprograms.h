#pragma once
// GL programs of the shader byte code: the GLSL of each stage compiled once,
// and a program linked per pair of stages, with what draws bind by name
// (vertex inputs, uniform blocks, samplers, the fix-up uniforms; see
// shaderbytecode.h for the names). Callers hold a GlScope.
#include <cstdint>

#include "d3d9/types.h"
#include "win32/sysalloc.h"

namespace d3d9::detail {

// Compiles a stage's GLSL; 0 (logged with the compiler's message) when the
// driver refuses it.
// `extras` compiles in the alpha test or the clip planes.
uint32_t GlCompileStage(bool vertex, const char* glsl, bool extras = false);
void GlDeleteStage(uint32_t shader);

struct GlAttribute {
  BYTE usage;
  BYTE usageIndex;
  int32_t location;
};

struct GlProgram {
  uint32_t program = 0;
  // Bytes each constant block of the program reads (0: not read). Draws
  // bind only that much: the driver copies the bound range of a changed
  // block at each draw.
  int32_t blockBytes[6] = {};
  win32::detail::SysVector<GlAttribute> attributes;
  int32_t posFixup = -1;
  int32_t clipPlanes = -1;
  int32_t alphaTest = -1;
  // What those uniforms were last given (the program keeps them).
  bool uniformsSent = false;
  float sentFixup[2] = {};
  float sentAlphaTest[2] = {};
  float sentClipPlanes[6][4] = {};
};

// Block binding points of the constant registers.
enum GlConstantBlock : uint32_t { kVsFloat, kVsInt, kVsBool, kPsFloat, kPsInt, kPsBool, kConstantBlockCount };
// Texture units: pixel samplers 0-15, vertex samplers after them.
inline constexpr uint32_t kVertexSamplerUnit = 16;

// Links the two stages; false (logged) when the driver refuses.
bool GlLinkProgram(uint32_t vertexShader, uint32_t pixelShader, GlProgram* out);
void GlDeleteProgram(GlProgram& program);

}  // namespace d3d9::detail
