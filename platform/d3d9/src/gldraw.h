#pragma once
// Draws through GL: the device's state translated into GL state, vertex
// streams into attribute arrays, constants into uniform blocks. Callers
// hold a GlScope.
#include <cstdint>

#include "d3d9/testing.h"
#include "glframebuffers.h"
#include "glprograms.h"

namespace d3d9::detail {

inline constexpr uint32_t kTextureUnits = kVertexSamplerUnit + 4;
// Registers of all constant blocks together (floats, ints and bools of
// both stages).
inline constexpr uint32_t kConstantRegisterCount = 256 + 16 + 16 + 224 + 16 + 16;

// GL objects a device keeps for its draws, and what they were last given.
struct GlDeviceObjects {
  uint32_t constants[kConstantBlockCount] = {};
  // Registers of each constant block written since they were last sent:
  // [dirtyLow, dirtyHigh).
  uint32_t dirtyLow[kConstantBlockCount] = {};
  uint32_t dirtyHigh[kConstantBlockCount] = {};
  // Constants are written by buffer name, with no binding (the driver has
  // direct state access).
  bool namedWrites = false;
  uint32_t samplers[kTextureUnits] = {};
  uint32_t userVertices = 0;  // vertices of draws from user memory
  // Each block's registers as they were last sent, block after block, 16
  // bytes a register: registers set again to the values they hold are not
  // sent again (the software rasteriser stores its whole fragment state
  // anew at the next draw after any upload a fragment shader reads).
  uint8_t sent[kConstantRegisterCount * 16] = {};
  // The sampler states each sampler object was last given.
  DWORD samplerStates[kTextureUnits][kSamplerStateCount] = {};
  bool samplerSet[kTextureUnits] = {};
};
void GlMakeDeviceObjects(GlDeviceObjects* objects);
void GlDeleteDeviceObjects(GlDeviceObjects* objects);

struct GlStream {
  uint32_t buffer = 0;
  UINT offset = 0;
  UINT stride = 0;
};

struct GlSampled {
  uint32_t texture = 0;
  uint32_t target = 0;  // GL_TEXTURE_2D, _CUBE_MAP or _3D
  bool depth = false;
};

struct GlDrawCall {
  // What every draw reads first; the bindings after it are read when the
  // draw translates the device's state.
  const testing::DeviceState* state = nullptr;
  GlProgram* program = nullptr;
  D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST;
  UINT first = 0;          // first vertex, or first index
  int baseVertex = 0;
  UINT vertexCount = 0;    // vertices or indices per instance
  UINT instances = 1;
  uint32_t indexBuffer = 0;
  bool index32 = false;
  bool indexed = false;
  // The device's state other than its constant registers may differ from
  // what its last draw translated. When it does not, and the context's last
  // draw was the same device's, only the constants are sent again.
  bool stateWritten = true;
  bool stencilTarget = false;   // the depth surface has stencil bits
  UINT depthBits = 24;
  const D3DVERTEXELEMENT9* elements = nullptr;  // up to the end element
  GlStream streams[16];
  GlSampled textures[kVertexSamplerUnit + 4];
  GlTargets targets;
};

// Replaces the contents of the user-vertex buffer.
void GlUploadUserVertices(GlDeviceObjects* objects, const void* bytes, size_t size);
// Registers of a constant block were written (sent at the next draw).
void GlMarkConstants(GlDeviceObjects* objects, GlConstantBlock block, UINT start, UINT count);
// Sends the device's constant registers that changed.
void GlUploadConstants(GlDeviceObjects* objects, const testing::DeviceState& state);
// Binds the device's constant blocks, as much of each as the program reads.
void GlBindConstants(GlDeviceObjects* objects, const GlProgram& program);
// The GL state the draws keep bound is no longer known (a program was
// linked, or something else bound its own objects).
void GlForgetDrawState();
// A clear set the write masks, the scissor and the targets of its own: the
// next draw sets those again, and keeps the rest of what it bound.
void GlForgetClearedState();
// Draws; false (logged) when the targets cannot be drawn into.
bool GlDraw(GlDeviceObjects* objects, const GlDrawCall& call);

}  // namespace d3d9::detail
