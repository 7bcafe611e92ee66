// The renderer's texture, geometry and draw operations and its fog
// constant, beside the numbered state tables.
#include <algorithm>

#include "core/base/texture.h"
#include "d3d9/d3d9.h"
#include "device/gfxbuffers.h"
#include "device/gfxtexture.h"
#include "device/graphicsdevice.h"
#include "device/shaderdefines.h"
#include "device/vertexdeclaration.h"
#include "lighting/renderstatetables.h"

namespace {

// SetFogParameters writes its four floats to this single vertex shader register, so shaders that
// use fog must read it at the same index.
constexpr uint32_t kFogRegister = 101;
// log2(e), for the exponential fog term the shaders evaluate with exp2.
const float kLog2E = static_cast<float>(1.0 / 0.69314718055994530942);

zev::GfxTexture* DeviceTextureOf(const Texture* texture) { return texture ? texture->m_gfxTexture : nullptr; }

// Yields 0 when there is no device or the table lacks the name. BindGeometry only ORs these masks
// into the pending defines, so a zero mask simply adds nothing.
uint64_t DefineMask(const zev::GraphicsDevice* device, const char* name) {
  const zev::GlobalDefine* define = device ? device->GetDefineTables().m_Vertex.Find(name) : nullptr;
  return define ? define->mu64_Mask : 0;
}

}  // namespace

// The masks are copies taken at the time of the call. It needs mp_Device to be set and the names
// to be in the define table already, or the masks stay zero and geometry requests no such define.
void RenderStateTables::FindDefineMasks() {
  mu64_InstancingDefine = DefineMask(mp_Device, "USE_INSTANCING");
  mu64_Rli1Define = DefineMask(mp_Device, "USE_RLI1");
  mu64_Rli2Define = DefineMask(mp_Device, "USE_RLI2");
}

// ---- textures

void RenderStateTables::UnbindTextures(uint32_t first, uint32_t last) {
  // The range is inclusive, so a caller may pass any large value to mean "up to the last stage". A
  // first beyond the clamped last clears nothing.
  last = std::min(last, zev::GraphicsDevice::kPixelStages - 1);
  for (uint32_t stage = first; stage <= last; ++stage) mp_Device->SetTexture(stage, nullptr);
  // Vertex textures are dropped only when the whole pixel range was cleared; a partial clear
  // leaves them bound.
  if (first == 0 && last == zev::GraphicsDevice::kPixelStages - 1) {
    for (uint32_t sampler = 0; sampler < zev::GraphicsDevice::kVertexSamplers; ++sampler)
      mp_Device->SetVertexTexture(sampler, nullptr);
  }
}

void RenderStateTables::BindTexture(uint32_t stage, const Texture* texture) {
  if (stage >= zev::GraphicsDevice::kPixelStages) return;
  zev::GfxTexture* gfx = DeviceTextureOf(texture);
  zev::SamplerState* sampler = gfx ? texture->m_samplerState : nullptr;
  mp_Device->SetTexture(stage, gfx ? gfx : mp_DefaultTexture);
  if (!sampler) {
    mp_Device->SetDefaultSamplerState(stage);
  } else {
    mp_Device->BindSamplerObject(stage, sampler);
  }
}

// Both indices are checked before the first device call, so a bad one leaves the stage as it was.
// The sampler from the numbered table takes the place of the texture's own m_samplerState, which
// is not consulted here.
void RenderStateTables::BindTextureWithSampler(uint32_t stage, const Texture* texture, uint32_t samplerIndex) {
  if (stage >= zev::GraphicsDevice::kPixelStages || samplerIndex >= mu32_SamplerCount) return;
  zev::GfxTexture* gfx = DeviceTextureOf(texture);
  mp_Device->SetTexture(stage, gfx ? gfx : mp_DefaultTexture);
  zev::SamplerState* sampler = mpp_Samplers[samplerIndex];
  mp_Device->BindSamplerObject(stage, sampler);
}

// Unlike BindTexture above, this puts in no default texture: a null goes to the device as it is.
// It asks for no sampler state either, so the caller has to arrange that itself.
void RenderStateTables::SetTextureOnly(uint32_t stage, const Texture* texture) {
  if (stage >= zev::GraphicsDevice::kPixelStages) return;
  mp_Device->BindTexture(stage, DeviceTextureOf(texture));
}

// The vertex counterpart of BindTextureWithSampler; its stage counts vertex samplers, so the limit
// is kVertexSamplers and not kPixelStages.
void RenderStateTables::BindVertexTextureWithSampler(uint32_t stage, const Texture* texture, uint32_t samplerIndex) {
  if (stage >= zev::GraphicsDevice::kVertexSamplers || samplerIndex >= mu32_SamplerCount) return;
  zev::GfxTexture* gfx = DeviceTextureOf(texture);
  mp_Device->SetVertexTexture(stage, gfx ? gfx : mp_DefaultTexture);
  zev::SamplerState* sampler = mpp_Samplers[samplerIndex];
  mp_Device->BindVertexSamplerObject(stage, sampler);
}

// ---- geometry

bool RenderStateTables::BindGeometry(const MeshVertexFormat& format, const MeshElement* element,
                                     const MeshStream* streams, uint32_t streamCount) {
  // The pass state picks which of the format's declarations applies, so the pass must be set
  // before its geometry is bound. A slot outside the table, or an empty one, makes the bind fail.
  const uint32_t slot = m_PassState.mu8_DeclarationSlot;
  zev::VertexDeclaration* declaration = slot < MeshVertexFormat::kSlots ? format.mp_Declarations[slot] : nullptr;
  // All refusals come before the first change of state. After false the previous element is still
  // current, so the caller must skip its draws.
  if (!element || !declaration || streamCount > zev::GraphicsDevice::kStreams || (streamCount && !streams))
    return false;

  const bool alternative = (m_PassState.mu8_Flags & RenderPassState::kAlternativeIndices) != 0;
  // The second index buffer needs both the pass flag and an element that has more than one; an
  // element with a single buffer is drawn with its first in either case.
  zev::DeviceIndexBuffer* indices =
      element->mp_IndexBuffers[alternative && element->mu32_IndexBufferCount > 1 ? 1 : 0];
  // DrawElementRange works on this pointer, so the element must stay alive until its last draw.
  mp_CurrentElement = element;
  mp_Device->SetVertexDeclaration(declaration, format.mu32_Flags);
  mp_Device->SetIndices(indices);

  const MeshStream* instanced = nullptr;
  uint32_t instancedStream = 0;
  for (uint32_t i = 0; i < streamCount; ++i) {
    const MeshStream& stream = streams[i];
    const uint32_t offset = (stream.mu32_Flags & MeshStream::kIgnoreOffset) ? 0 : stream.mu32_Offset;
    // An instance stream is only noted here and set after the loop, once the other streams are in
    // place and the frequencies above it are reset.
    if (stream.mu32_InstanceCount >= 1) {
      instanced = &stream;
      instancedStream = i;
    } else {
      mp_Device->SetStreamSource(i, stream.mp_Buffer, stream.mu32_Stride, offset);
    }
  }
  if (instanced) {
    // Streams between this one and the previous instance stream go back to
    // one repetition before the new parameters apply.
    mp_Device->ResetStreamFrequenciesAbove(instancedStream);
    mp_Device->SetInstanceStream(instanced->mu32_InstanceCount, instancedStream, instanced->mp_Buffer,
                                 instanced->mu32_Stride,
                                 (instanced->mu32_Flags & MeshStream::kIgnoreOffset) ? 0 : instanced->mu32_Offset);
    mp_Device->BeginInstancing();
    mb_InstancingActive = true;
    mu64_PendingDefines |= mu64_InstancingDefine;
  } else if (mb_InstancingActive) {
    // Needed only when the previous geometry was instanced; otherwise its stream repetition would
    // carry over into this plain draw.
    mp_Device->ResetInstancing();
    mb_InstancingActive = false;
  }
  // Any one of the format's bits in the group is enough to request the define.
  if (format.mu32_Flags & MeshVertexFormat::kRli1Bits) mu64_PendingDefines |= mu64_Rli1Define;
  if (format.mu32_Flags & MeshVertexFormat::kRli2Bits) mu64_PendingDefines |= mu64_Rli2Define;
  return true;
}

// Draws one range of the element BindGeometry made current. The count means vertices for plain
// triangles and indices otherwise: 12 give 4 triangles as a list (12 / 3) but 10 as a strip (12 -
// 2). A missing element, a bad index or an empty range draws nothing.
void RenderStateTables::DrawElementRange(uint32_t rangeIndex) {
  const MeshElement* element = mp_CurrentElement;
  if (!element || rangeIndex >= element->mu32_RangeCount || !element->mp_Ranges) return;
  const MeshRange& range = element->mp_Ranges[rangeIndex];
  if (range.mu32_Count == 0) return;
  if (element->mu32_PrimitiveKind == MeshElement::kPlainTriangles) {
    mp_Device->DrawPrimitive(0, range.mu32_Start, range.mu32_Count / 3);
  } else if (element->mu32_PrimitiveKind == 0) {
    mp_Device->DrawIndexedPrimitive(0, 0, 0, element->mu32_VertexCount, range.mu32_Start, range.mu32_Count / 3);
  } else if (range.mu32_Count >= 3) {
    // A strip of fewer than three indices holds no triangle.
    mp_Device->DrawIndexedPrimitive(4, 0, 0, element->mu32_VertexCount, range.mu32_Start, range.mu32_Count - 2);
  }
}

// ---- fog, targets and caches

void RenderStateTables::SetFogParameters(const FogSettings& fog) {
  // The settings are kept even when fog is off; in that case the shader register keeps its last
  // value.
  m_Fog = fog;
  mb_FogOn = (fog.m_flags & FogSettings::kFogOn) != 0;
  if (!mb_FogOn) return;
  const float density = std::max(fog.m_density, 0.01f);
  // Since 2^(x * log2(e)) equals e^x, folding the factor in here lets the shader use exp2
  // directly. A density of 10 gives 10 * 0.001 * 1.4427, so the first component is about -0.0144.
  // The lower limit of 0.01 keeps it below zero.
  const float constant[4] = {-(density * 0.001f * kLog2E), 1.0f, 0.0f, 0.0f};
  mp_Device->SetVertexShaderConstants(kFogRegister, constant, 1);
}

void RenderStateTables::RestoreDefaultRenderTargets() { mp_Device->SetRenderTargets(&mp_Device->GetDefaultSet()); }

void RenderStateTables::ResetDeviceStateCache() {
  mp_Device->ResetStateShadowKeepingTargets();
  // A cull choice no caller makes, so the next one is written. The alpha
  // test and fill mode switches have no unknown value: the device gets the
  // cached ones again, so the cache holds what the device holds.
  mp_Device->ForgetCullMode();
  mp_Device->ResendAlphaTestAndFillMode();
}
