// Draws of the device through GL: the bound resources gathered, their GL
// images brought up to date, the targets marked as drawn.
#include "glformats.h"
#include "internal.h"
#include "shaderbytecode.h"

namespace d3d9 {

using detail::Access;

namespace {

UINT VerticesOf(D3DPRIMITIVETYPE type, UINT primitives) {
  switch (type) {
    case D3DPT_POINTLIST: return primitives;
    case D3DPT_LINELIST: return primitives * 2;
    case D3DPT_LINESTRIP: return primitives + 1;
    case D3DPT_TRIANGLELIST: return primitives * 3;
    default: return primitives + 2;
  }
}

detail::GlProgram* ProgramOf(detail::DeviceData& d, uint32_t vertex, uint32_t pixel) {
  const auto key = std::make_pair(vertex, pixel);
  auto found = d.programs.find(key);
  if (found != d.programs.end()) return found->second.program ? &found->second : nullptr;
  detail::GlProgram program;
  detail::GlLinkProgram(vertex, pixel, &program);  // a failure is kept too: it is not tried again
  detail::GlForgetDrawState();  // linking used a program of its own
  auto made = d.programs.emplace(key, std::move(program)).first;
  return made->second.program ? &made->second : nullptr;
}

// The stage with the alpha test or clip planes compiled in, made at its
// first use; the plain stage when the driver refuses it.
uint32_t StageWithExtras(IDirect3DShader9* shader, uint32_t& extras, uint32_t plain, bool vertex) {
  if (extras) return extras;
  UINT size = 0;
  shader->GetFunction(nullptr, &size);
  win32::detail::SysVector<DWORD> code(size / sizeof(DWORD));
  shader->GetFunction(code.data(), &size);
  ShaderProgramText text;
  if (ReadShaderByteCode(code.data(), size, &text) && !text.glsl.empty()) {
    extras = detail::GlCompileStage(vertex, text.glsl.c_str(), true);
  }
  if (!extras) extras = plain;  // not tried again
  return extras;
}

}  // namespace

IDirect3DShader9::~IDirect3DShader9() {
  if (!m_glShader) return;
  const detail::DeviceGuard guard(m_device);
  const detail::GlScope gl;
  if (!gl) return;
  auto& programs = Access::Data(m_device).programs;
  auto mine = [this](uint32_t stage) { return stage == m_glShader || stage == m_glShaderExtras; };
  for (auto it = programs.begin(); it != programs.end();) {
    if (mine(it->first.first) || mine(it->first.second)) {
      detail::GlDeleteProgram(it->second);
      it = programs.erase(it);
    } else {
      ++it;
    }
  }
  if (m_glShaderExtras != m_glShader) detail::GlDeleteStage(m_glShaderExtras);
  detail::GlDeleteStage(m_glShader);
}

void detail::Access::DrawWithGl(IDirect3DDevice9* device, const DrawParams& params) {
  DeviceData& d = Data(device);
  testing::DeviceState& s = d.state;
  GlDrawCall& call = d.keptCall;
  // A draw from user memory names the device's own vertex buffer, which
  // the state does not: such a call is never kept.
  const bool kept = d.callKept && !d.drawStateWritten && !params.userVertices;
  if (!kept) {
    d.callKept = false;
    if (!s.vertexShader || !s.pixelShader || !s.declaration) return;
    // Byte code without GLSL is only recorded.
    if (!s.vertexShader->m_glShader || !s.pixelShader->m_glShader) return;
  }
  const GlScope gl(true);
  if (!gl) return;
  if (!kept) {
    uint32_t vertex = s.vertexShader->m_glShader, pixel = s.pixelShader->m_glShader;
    const DWORD* rs = s.renderStates;
    if (rs[D3DRS_CLIPPLANEENABLE] & 0x3Fu) {
      vertex = StageWithExtras(s.vertexShader, s.vertexShader->m_glShaderExtras, vertex, true);
    }
    if (rs[D3DRS_ALPHATESTENABLE] && rs[D3DRS_ALPHAFUNC] != D3DCMP_ALWAYS) {
      pixel = StageWithExtras(s.pixelShader, s.pixelShader->m_glShaderExtras, pixel, false);
    }
    GlProgram* program = ProgramOf(d, vertex, pixel);
    if (!program) return;
    call = GlDrawCall{};
    call.state = &s;
    call.program = program;
    call.elements = s.declaration->m_elements.data();
    for (int i = 0; i < 16; ++i) {
      const testing::StreamSlot& slot = s.streams[i];
      if (slot.buffer) call.streams[i] = GlStream{slot.buffer->m_glBuffer, slot.offset, slot.stride};
    }
    if (params.userVertices) call.streams[0] = GlStream{d.gl.userVertices, 0, params.userStride};
    d.keptTextureCount = 0;
    for (UINT unit = 0; unit < kVertexSamplerUnit + 4; ++unit) {
      IDirect3DBaseTexture9* texture = s.samplers[unit].texture;
      if (!texture || !texture->m_glTexture) continue;
      GlFormat form;
      GlFormatOf(texture->m_format, false, &form);
      call.textures[unit] = GlSampled{texture->m_glTexture, GlTextureTarget(texture->m_type), form.depth};
      d.keptTextures[d.keptTextureCount++] = texture;
    }
    d.keptTargetCount = 0;
    for (int i = 0; i < 4; ++i) {
      IDirect3DSurface9* target = s.renderTargets[i];
      d.keptImages[i] = GlImage{};
      if (!target || !target->m_glTexture) continue;
      d.keptImages[i] = Image(target);
      call.targets.colour[i] = &d.keptImages[i];
      d.keptTargets[d.keptTargetCount++] = target;
    }
    IDirect3DSurface9* depth = s.depthStencil;
    d.keptImages[4] = GlImage{};
    if (depth && depth->m_glTexture) {
      d.keptImages[4] = Image(depth);
      call.targets.depth = &d.keptImages[4];
      d.keptTargets[d.keptTargetCount++] = depth;
      const D3DFORMAT f = depth->m_format;
      call.stencilTarget = f == D3DFMT_D24S8 || f == FOURCC_INTZ || f == FOURCC_RAWZ;
      call.targets.depthHasStencil = call.stencilTarget;
      call.depthBits = LayoutOf(f).blockBytes == 2 ? 16 : 24;
    }
    const UINT frequency = s.streams[0].frequency;
    call.instances = (frequency & D3DSTREAMSOURCE_INDEXEDDATA) ? (frequency & 0x3FFFFFFFu) : 1;
    if (call.instances == 0) return;
    d.callKept = !params.userVertices;
  }

  // What the call names may have been written since it was gathered: a
  // texture's or a target's memory changed, automatic sub-levels to make.
  if (params.userVertices) {
    const size_t bytes = size_t{VerticesOf(params.type, params.primitiveCount)} * params.userStride;
    GlUploadUserVertices(&d.gl, params.userVertices, bytes);
  }
  for (uint8_t i = 0; i < d.keptTextureCount; ++i) SyncTextureGl(d.keptTextures[i]);
  for (uint8_t i = 0; i < d.keptTargetCount; ++i) SyncGl(d.keptTargets[i]);

  call.indexBuffer = 0;
  call.index32 = false;
  if (params.indexed && s.indices) {
    call.indexBuffer = s.indices->m_glBuffer;
    call.index32 = s.indices->m_format == D3DFMT_INDEX32;
  }
  call.type = params.type;
  call.first = params.first;
  call.baseVertex = params.baseVertex;
  call.vertexCount = VerticesOf(params.type, params.primitiveCount);
  call.indexed = params.indexed;
  call.stateWritten = d.drawStateWritten;
  if (!GlDraw(&d.gl, call)) {
    d.callKept = false;
    return;
  }
  d.drawStateWritten = false;
  for (uint8_t i = 0; i < d.keptTargetCount; ++i) MarkDrawn(d.keptTargets[i]);
}

}  // namespace d3d9
