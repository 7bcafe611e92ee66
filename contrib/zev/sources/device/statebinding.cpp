// Binding blend, depth-stencil and sampler objects, textures and shaders:
// each operation compares with the shadow of what the device holds and
// sends only what differs.
#include <cstring>

#include "device/gfxtexture.h"
#include "device/graphicsdevice.h"
#include "device/instancedrawer.h"
#include "device/shaderbinding.h"
#include "device/shadermanager.h"
#include "device/vertexdeclaration.h"

namespace zev {

using namespace d3d9;

namespace {

// Copies the bits of mask from value into shadow; true when they differed.
bool Differs(uint32_t value, uint32_t* shadow, uint32_t mask) {
  // With value 0x25, shadow 0x13 and mask 0xF0, the fields 2 and 1 differ, so the shadow becomes
  // 0x23 and its low digit stays as it was.
  if ((value & mask) == (*shadow & mask)) return false;
  *shadow = (*shadow & ~mask) | (value & mask);
  return true;
}

}  // namespace

// The object pointer is the quick test; after it the two descriptor words decide field by field
// what is sent. The state is read right away, so a new one must not be null.
void GraphicsDevice::SetBlendState(BlendState* state) {
  if (state == m_pBlendState) return;
  const uint32_t w0 = state->mu32_Word0, w1 = state->mu32_Word1;
  uint32_t& flags = m_BlendShadow.mu32_Word0;
  uint32_t& masks = m_BlendShadow.mu32_Word1;
  if (w1 != masks) {
    // Word 1 tells whether masks changed, while mu16_WriteEnables supplies the values, four bits
    // per target. Enables of 0x00F3 give target 0 the mask 3, target 1 the mask 15 and targets 2
    // and 3 none.
    if ((w1 & 0xF) != (masks & 0xF)) m_pDevice->SetRenderState(D3DRS_COLORWRITEENABLE, state->mu16_WriteEnables & 0xF);
    // A change anywhere above the low four bits resends the masks of targets 1 to 3 together.
    if ((w1 & ~0xFu) != (masks & ~0xFu)) {
      m_pDevice->SetRenderState(D3DRS_COLORWRITEENABLE1, (state->mu16_WriteEnables >> 4) & 0xF);
      m_pDevice->SetRenderState(D3DRS_COLORWRITEENABLE2, (state->mu16_WriteEnables >> 8) & 0xF);
      m_pDevice->SetRenderState(D3DRS_COLORWRITEENABLE3, (state->mu16_WriteEnables >> 12) & 0xF);
    }
    masks = w1;
  }
  if ((w0 & 1) != (flags & 1)) {
    m_pDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, w0 & 1);
    // Only the low four bits are replaced, so the factor and operation bits go on describing what
    // the device still holds.
    flags = (flags & ~0xFu) | (w0 & 1);
  }
  // Recorded before the early returns: the pointer names the object set last, not one whose every
  // field has reached the device. The shadow words keep track of that.
  m_pBlendState = state;
  // Factors and operations wait while blending is off.
  if ((w0 & BlendStateDesc::kEnableBits) == 0) return;
  // The shadow compares the descriptor's own codes, whereas the device gets the translated values
  // kept in the state object.
  if (Differs(w0, &flags, 0xFu << 4)) m_pDevice->SetRenderState(D3DRS_SRCBLEND, state->mu8_SrcBlend);
  if (Differs(w0, &flags, 0xFu << 8)) m_pDevice->SetRenderState(D3DRS_DESTBLEND, state->mu8_DestBlend);
  if (Differs(w0, &flags, 0x7u << 20)) m_pDevice->SetRenderState(D3DRS_BLENDOP, state->mu8_BlendOp);
  if (Differs(w0, &flags, BlendStateDesc::kSeparateAlpha)) {
    m_pDevice->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, (w0 >> 30) & 1);
  }
  // Without separate alpha the three alpha fields stay unsent and their shadow bits unchanged, so
  // the next state that uses them is compared with what the device really has.
  if (!(w0 & BlendStateDesc::kSeparateAlpha)) return;
  if (Differs(w0, &flags, 0xFu << 12)) m_pDevice->SetRenderState(D3DRS_SRCBLENDALPHA, state->mu8_SrcBlendAlpha);
  if (Differs(w0, &flags, 0xFu << 16)) m_pDevice->SetRenderState(D3DRS_DESTBLENDALPHA, state->mu8_DestBlendAlpha);
  if (Differs(w0, &flags, 0x7u << 23)) m_pDevice->SetRenderState(D3DRS_BLENDOPALPHA, state->mu8_BlendOpAlpha);
}

// When only the factor changes, SetBlendState finds equal words and sends nothing, which leaves
// just the factor to deal with.
void GraphicsDevice::SetBlendStateWithFactor(BlendState* state, uint32_t factor) {
  if (state == m_pBlendState && factor == mu32_BlendFactor) return;
  m_pBlendState = nullptr;  // the changes are applied against the descriptor shadow
  SetBlendState(state);
  const uint32_t w0 = state->mu32_Word0;
  const uint32_t source = (w0 >> 4) & 0xF, destination = (w0 >> 8) & 0xF;
  // The factor matters only while blending is on and one of the two codes is 10. For w0 = 0x5A1
  // the source is 10 and the destination 5, so a changed factor is sent. Otherwise
  // mu32_BlendFactor keeps the old value, because the device does too.
  if ((w0 & BlendStateDesc::kEnableBits) && (source == 10 || destination == 10) && factor != mu32_BlendFactor) {
    m_pDevice->SetRenderState(D3DRS_BLENDFACTOR, factor);
    mu32_BlendFactor = factor;
  }
}

// Sends every blend state without comparing, so it also works when the shadow does not match the
// device. Afterwards both shadow words can be copied whole, since no field was held back.
void GraphicsDevice::ApplyBlendState(BlendState* state, uint32_t factor) {
  const uint32_t w0 = state->mu32_Word0;
  const uint16_t masks = state->mu16_WriteEnables;
  m_pDevice->SetRenderState(D3DRS_COLORWRITEENABLE, masks & 0xF);
  m_pDevice->SetRenderState(D3DRS_COLORWRITEENABLE1, (masks >> 4) & 0xF);
  m_pDevice->SetRenderState(D3DRS_COLORWRITEENABLE2, (masks >> 8) & 0xF);
  m_pDevice->SetRenderState(D3DRS_COLORWRITEENABLE3, (masks >> 12) & 0xF);
  m_pDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, w0 & 1);
  m_pDevice->SetRenderState(D3DRS_SRCBLEND, state->mu8_SrcBlend);
  m_pDevice->SetRenderState(D3DRS_DESTBLEND, state->mu8_DestBlend);
  m_pDevice->SetRenderState(D3DRS_BLENDOP, state->mu8_BlendOp);
  m_pDevice->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, (w0 >> 30) & 1);
  m_pDevice->SetRenderState(D3DRS_SRCBLENDALPHA, state->mu8_SrcBlendAlpha);
  m_pDevice->SetRenderState(D3DRS_DESTBLENDALPHA, state->mu8_DestBlendAlpha);
  m_pDevice->SetRenderState(D3DRS_BLENDOPALPHA, state->mu8_BlendOpAlpha);
  m_pDevice->SetRenderState(D3DRS_BLENDFACTOR, factor);
  m_pBlendState = state;
  m_BlendShadow.mu32_Word0 = w0;
  m_BlendShadow.mu32_Word1 = state->mu32_Word1;
  mu32_BlendFactor = factor;
}

// Works like SetBlendState: first the object pointer, then each field against the descriptor
// shadow. Fields that have no effect in the new state are left for later.
void GraphicsDevice::SetDepthStencilState(DepthStencilState* state) {
  if (state == m_pDepthStencilState) return;
  m_pDepthStencilState = state;
  const DepthStencilStateDesc& d = state->m_Desc;
  DepthStencilStateDesc& s = m_DepthStencilShadow;
  // Depth testing stays on in the device; an object without the test
  // carries the compare function "always".
  s.mu32_Word0 = (s.mu32_Word0 & ~DepthStencilStateDesc::kDepthTest) | (d.mu32_Word0 & DepthStencilStateDesc::kDepthTest);
  if (Differs(d.mu32_Word0, &s.mu32_Word0, 0xFu << 12)) m_pDevice->SetRenderState(D3DRS_ZFUNC, state->mu8_ZFunc);
  if (Differs(d.mu32_Word0, &s.mu32_Word0, DepthStencilStateDesc::kDepthWrite)) {
    m_pDevice->SetRenderState(D3DRS_ZWRITEENABLE, (d.mu32_Word0 >> 1) & 1);
  }
  if (Differs(d.mu32_Word0, &s.mu32_Word0, DepthStencilStateDesc::kStencil)) {
    m_pDevice->SetRenderState(D3DRS_STENCILENABLE, (d.mu32_Word0 >> 2) & 1);
  }
  // With the stencil off, the reference, masks, functions and operations stay unsent and the
  // shadow keeps their old values, so enabling the stencil later sends exactly those that differ.
  if (!(d.mu32_Word0 & DepthStencilStateDesc::kStencil)) return;
  // value is the descriptor's code and is compared with the shadow; sent is what the device
  // receives. They are the same for the reference and the masks, but the functions and operations
  // are sent in translated form.
  auto byte = [this](uint8_t value, uint8_t* shadow, D3DRENDERSTATETYPE rs, DWORD sent) {
    if (value == *shadow) return;
    *shadow = value;
    m_pDevice->SetRenderState(rs, sent);
  };
  byte(d.mu8_StencilRef, &s.mu8_StencilRef, D3DRS_STENCILREF, d.mu8_StencilRef);
  byte(d.mu8_StencilReadMask, &s.mu8_StencilReadMask, D3DRS_STENCILMASK, d.mu8_StencilReadMask);
  byte(d.mu8_StencilWriteMask, &s.mu8_StencilWriteMask, D3DRS_STENCILWRITEMASK, d.mu8_StencilWriteMask);
  byte(d.mu8_StencilFunc, &s.mu8_StencilFunc, D3DRS_STENCILFUNC, state->mu8_StencilFunc);
  if (Differs(d.mu32_Word0, &s.mu32_Word0, 0xFu << 16)) m_pDevice->SetRenderState(D3DRS_STENCILPASS, state->mu8_StencilPass);
  if (Differs(d.mu32_Word0, &s.mu32_Word0, 0xFu << 20)) m_pDevice->SetRenderState(D3DRS_STENCILFAIL, state->mu8_StencilFail);
  if (Differs(d.mu32_Word0, &s.mu32_Word0, 0xFFu << 24)) {
    m_pDevice->SetRenderState(D3DRS_STENCILZFAIL, state->mu8_StencilDepthFail);
  }
  // This is reached only with the stencil on, so switching the stencil off leaves the two-sided
  // mode as it was in both the device and the shadow.
  if (Differs(d.mu32_Word0, &s.mu32_Word0, DepthStencilStateDesc::kTwoSided)) {
    m_pDevice->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, (d.mu32_Word0 >> 3) & 1);
  }
  // The counter-clockwise fields wait in the same way until a two-sided state is set.
  if (!(d.mu32_Word0 & DepthStencilStateDesc::kTwoSided)) return;
  byte(d.mu8_CcwStencilFunc, &s.mu8_CcwStencilFunc, D3DRS_CCW_STENCILFUNC, state->mu8_CcwStencilFunc);
  byte(d.mu8_CcwStencilPass, &s.mu8_CcwStencilPass, D3DRS_CCW_STENCILPASS, state->mu8_CcwStencilPass);
  byte(d.mu8_CcwStencilFail, &s.mu8_CcwStencilFail, D3DRS_CCW_STENCILFAIL, state->mu8_CcwStencilFail);
  byte(d.mu8_CcwStencilDepthFail, &s.mu8_CcwStencilDepthFail, D3DRS_CCW_STENCILZFAIL, state->mu8_CcwStencilDepthFail);
}

void GraphicsDevice::ApplyDefaultDepthStencilState() {
  // Without a default object the current depth-stencil state simply stays.
  if (m_pDefaultDepthStencilState) SetDepthStencilState(m_pDefaultDepthStencilState);
}

namespace {

// The sampler changes after the filters, shared by pixel stages and vertex
// samplers.
void SendSamplerTail(IDirect3DDevice9* device, DWORD sampler, const SamplerState& state, SamplerStateDesc* shadow,
                     bool alwaysSendUV) {
  // The shadow holds descriptor codes. Address modes are sent in translated form from the state
  // object, while bias, anisotropy, mip level and border colour are sent as the descriptor has
  // them.
  const SamplerStateDesc& d = state.m_Desc;
  if (d.mu32_LodBias != shadow->mu32_LodBias) {
    device->SetSamplerState(sampler, D3DSAMP_MIPMAPLODBIAS, d.mu32_LodBias);
    shadow->mu32_LodBias = d.mu32_LodBias;
  }
  // With alwaysSendUV the U and V modes go out on every call, even when the shadow already
  // matches.
  if (alwaysSendUV || d.mu8_AddressU != shadow->mu8_AddressU) {
    device->SetSamplerState(sampler, D3DSAMP_ADDRESSU, state.mu8_AddressU);
    shadow->mu8_AddressU = d.mu8_AddressU;
  }
  if (alwaysSendUV || d.mu8_AddressV != shadow->mu8_AddressV) {
    device->SetSamplerState(sampler, D3DSAMP_ADDRESSV, state.mu8_AddressV);
    shadow->mu8_AddressV = d.mu8_AddressV;
  }
  if (d.mu8_AddressW != shadow->mu8_AddressW) {
    device->SetSamplerState(sampler, D3DSAMP_ADDRESSW, state.mu8_AddressW);
    shadow->mu8_AddressW = d.mu8_AddressW;
  }
  if (d.mu8_MaxAnisotropy != shadow->mu8_MaxAnisotropy) {
    device->SetSamplerState(sampler, D3DSAMP_MAXANISOTROPY, d.mu8_MaxAnisotropy);
    shadow->mu8_MaxAnisotropy = d.mu8_MaxAnisotropy;
  }
  if (d.mu8_MaxMipLevel != shadow->mu8_MaxMipLevel) {
    device->SetSamplerState(sampler, D3DSAMP_MAXMIPLEVEL, d.mu8_MaxMipLevel);
    shadow->mu8_MaxMipLevel = d.mu8_MaxMipLevel;
  }
  if (d.mu32_BorderColor != shadow->mu32_BorderColor) {
    device->SetSamplerState(sampler, D3DSAMP_BORDERCOLOR, d.mu32_BorderColor);
    shadow->mu32_BorderColor = d.mu32_BorderColor;
  }
}

}  // namespace

// Leaves m_pPixelSamplerObject alone; the callers in this file record the object themselves after
// the call. The stage is used as an index without a check, so it must be within the shadow arrays.
void GraphicsDevice::SetSamplerState(uint32_t stage, SamplerState* state) {
  SamplerStateDesc& shadow = m_PixelSamplerShadow[stage];
  if (state->m_Desc.mu8_Filter != shadow.mu8_Filter) {
    shadow.mu8_Filter = state->m_Desc.mu8_Filter;
    // The combined filter code only says that something changed; this second shadow finds out
    // which of the three filters did. Going from linear, linear, point to linear, linear, linear
    // sends the mip filter alone.
    uint8_t* filters = m_PixelFilterShadow[stage];  // min, mag, mip
    if (state->mu8_MagFilter != filters[1]) {
      m_pDevice->SetSamplerState(stage, D3DSAMP_MAGFILTER, state->mu8_MagFilter);
      filters[1] = state->mu8_MagFilter;
    }
    if (state->mu8_MinFilter != filters[0]) {
      m_pDevice->SetSamplerState(stage, D3DSAMP_MINFILTER, state->mu8_MinFilter);
      filters[0] = state->mu8_MinFilter;
    }
    if (state->mu8_MipFilter != filters[2]) {
      m_pDevice->SetSamplerState(stage, D3DSAMP_MIPFILTER, state->mu8_MipFilter);
      filters[2] = state->mu8_MipFilter;
    }
  }
  SendSamplerTail(m_pDevice, stage, *state, &shadow, false);
}

void GraphicsDevice::SetVertexSamplerState(uint32_t sampler, SamplerState* state) {
  SamplerStateDesc& shadow = m_VertexSamplerShadow[sampler];
  // Direct3D 9 numbers vertex samplers from 257, so sampler 2 is addressed as 259, while the
  // shadow arrays count from 0.
  const DWORD index = D3DVERTEXTEXTURESAMPLER0 + sampler;
  if (state->m_Desc.mu8_Filter != shadow.mu8_Filter) {
    // Vertex samplers have no shadow per filter, so a changed code sends all three.
    shadow.mu8_Filter = state->m_Desc.mu8_Filter;
    m_pDevice->SetSamplerState(index, D3DSAMP_MAGFILTER, state->mu8_MagFilter);
    m_pDevice->SetSamplerState(index, D3DSAMP_MINFILTER, state->mu8_MinFilter);
    m_pDevice->SetSamplerState(index, D3DSAMP_MIPFILTER, state->mu8_MipFilter);
  }
  SendSamplerTail(m_pDevice, index, *state, &shadow, true);
}

void GraphicsDevice::SetDefaultSamplerState(uint32_t stage) {
  // Does nothing without a default object or when the stage already records it, which spares the
  // field comparisons.
  if (!m_pDefaultSamplerState || m_pPixelSamplerObject[stage] == m_pDefaultSamplerState) return;
  SetSamplerState(stage, m_pDefaultSamplerState);
  m_pPixelSamplerObject[stage] = m_pDefaultSamplerState;
}

void GraphicsDevice::SetTexture(uint32_t stage, GfxTexture* texture) {
  // The order matters: the default texture that replaces a null one is itself checked for being
  // bound as a target. Direct3D 9 does not define the result of sampling a texture that is being
  // rendered to, so the substitute takes its place.
  if (!texture) texture = m_pDefaultTexture;
  if (texture && (texture->mu16_StageMask2 & GfxTexture::kBoundAsTarget)) texture = m_pSubstituteTexture;
  BindTexture(stage, texture);
}

// Keeps the device, the stage table and each texture's own stage mask in step. The mask has 16
// bits, one per stage, so stage 3 is 0x0008. A null texture empties the stage.
void GraphicsDevice::BindTexture(uint32_t stage, GfxTexture* texture) {
  GfxTexture* previous = m_pPixelTexture[stage];
  if (texture == previous) return;
  if (texture) texture->mu16_StageMask |= static_cast<uint16_t>(1u << stage);
  m_pDevice->SetTexture(stage, texture ? texture->Texture() : nullptr);
  m_pPixelTexture[stage] = texture;
  // The early return has ruled out that both textures are the same, so this cannot clear the bit
  // just set.
  if (previous) previous->mu16_StageMask &= static_cast<uint16_t>(~(1u << stage));
  // Holds one more than the highest stage touched: binding stage 5 raises it to 6, and binding
  // stage 2 afterwards leaves it there.
  if (mu32_StagesSinceFlush < stage + 1) mu32_StagesSinceFlush = stage + 1;
}

void GraphicsDevice::SetShadowTexture(uint32_t stage, GfxTexture* texture) {
  // ResetShadowFetch later uses this stage number to find the sampler it has to reset.
  mu8_ShadowMapStage = static_cast<uint8_t>(stage);
  SetTexture(stage, texture);
  if (m_pShadowMapSamplerState && m_pPixelSamplerObject[stage] != m_pShadowMapSamplerState) {
    SetSamplerState(stage, m_pShadowMapSamplerState);
    m_pPixelSamplerObject[stage] = m_pShadowMapSamplerState;
  }
}

void GraphicsDevice::DrawElementWithMaterial(ViewConstants& material, DrawInstance& element,
                                             uint32_t fullDeclaration) {
  // Without an instance drawer nothing is drawn.
  if (InstanceDrawer* drawer = mp_InstanceDrawer)
    drawer->DrawShadow(material, element, fullDeclaration);
}

void GraphicsDevice::ResetShadowFetch() {
  // The range check comes before both uses of the stage, so a value outside the pixel stages
  // touches neither the device nor the shadow.
  if (!(mu32_CapsFlags & kCapsFetch4) || mu8_ShadowMapStage >= kPixelStages) return;
  m_pDevice->SetSamplerState(mu8_ShadowMapStage, D3DSAMP_MIPMAPLODBIAS, FOURCC_GET1);
  // Fetch4 is switched through codes written to the LOD bias state. Storing the code in the shadow
  // makes the next sampler state with an ordinary bias differ, so that its bias is sent again.
  m_PixelSamplerShadow[mu8_ShadowMapStage].mu32_LodBias = FOURCC_GET1;
}

void GraphicsDevice::SetShaders(GfxShader* vertexShader, GfxShader* pixelShader, const uint32_t*) {
  // A null shader does not count as compiling; only an object that has no Direct3D shader yet
  // does.
  const bool compiling = (vertexShader && !vertexShader->m_pD3DObject) || (pixelShader && !pixelShader->m_pD3DObject);
  if (compiling) {
    // The default shader for the bound colour targets draws meanwhile.
    uint32_t targets = 0;
    // Entries 1 to 4 of the cache are counted as the colour targets.
    for (int i = 1; i < 5; ++i) targets += m_RenderTargetCache[i].m_pBound != nullptr;
    // No target and one target both give 0, and compressed positions add 4, so the index runs from
    // 0 to 7. Two targets with compressed positions give 1 + 4 = 5.
    const uint32_t variant = (targets ? targets - 1 : 0) + ((mu32_DeviceFlags & kCompressedPositions) ? 4 : 0);
    // The default shaders replace both stages or neither, so a default shader is never paired with
    // one of the caller's.
    if (m_pDefaultVertexShaders[variant] && m_pDefaultPixelShaders[variant]) {
      vertexShader = m_pDefaultVertexShaders[variant];
      pixelShader = m_pDefaultPixelShaders[variant];
    }
  }
  // While a default shader stands in, the shadow names the default. Once the real shader is ready
  // it therefore differs and is sent on the next call.
  if (vertexShader != m_pVertexShader) {
    m_pDevice->SetVertexShader(vertexShader ? vertexShader->VertexShader() : nullptr);
    m_pVertexShader = vertexShader;
  }
  if (pixelShader != m_pPixelShader) {
    m_pDevice->SetPixelShader(pixelShader ? pixelShader->PixelShader() : nullptr);
    m_pPixelShader = pixelShader;
  }
}

void GraphicsDevice::SetShadersArgs(GfxShader* vertexShader, GfxShader* pixelShader, uint32_t, uint32_t, uint32_t,
                                    uint32_t, uint32_t, uint32_t, uint32_t) {
  SetShaders(vertexShader, pixelShader);
}

void GraphicsDevice::SetTechniqueDefines(uint32_t effect, uint32_t technique, uint32_t firstDefinesLow,
                                         uint32_t firstDefinesHigh, uint32_t secondDefinesLow,
                                         uint32_t secondDefinesHigh) {
  m_TechniqueKey.Set(effect, technique, firstDefinesLow, firstDefinesHigh, secondDefinesLow, secondDefinesHigh, 0);
  // The flag has to be settled before SetShaders, which reads it to choose the default shaders.
  // Without a shader system the mask is 0 and the flag is cleared.
  if (m_TechniqueKey.VertexMask() & CompressedPositionMaskOf(*this))
    mu32_DeviceFlags |= kCompressedPositions;
  else
    mu32_DeviceFlags &= ~kCompressedPositions;
  GfxShader* vertexShader = nullptr;
  GfxShader* pixelShader = nullptr;
  // Without a shader system both pointers stay null, and SetShaders then unbinds both stages.
  if (ShaderManager* shaders = mp_Shaders) shaders->FindShaders(m_TechniqueKey, &vertexShader, &pixelShader);
  SetShaders(vertexShader, pixelShader);
}

void GraphicsDevice::BindShaderPair(ShaderBinding* binding) {
  // Rebind runs first, so the flags and shader pointers read below include whatever it changes in
  // the binding.
  ShaderBinding::Rebind(binding, *this);
  if (binding->mu32_Flags & ShaderBinding::kCompressedPositions) {
    mu32_DeviceFlags |= kCompressedPositions;
  } else {
    mu32_DeviceFlags &= ~kCompressedPositions;
  }
  SetShaders(binding->m_pVertexShader, binding->m_pPixelShader);
}

// Sent on every call without comparing; m_Viewport just records the last value.
void GraphicsDevice::SetViewport(const Viewport& viewport) {
  const D3DVIEWPORT9 vp{viewport.mu16_X, viewport.mu16_Y, viewport.mu16_Width, viewport.mu16_Height, viewport.mf_MinZ,
                        viewport.mf_MaxZ};
  m_pDevice->SetViewport(&vp);
  m_Viewport = viewport;
}

uint32_t GraphicsDevice::GetScissorRect(uint16_t rect[4]) const {
  // When the scissor is off, rect is left unwritten, so callers must look at the result before
  // using it.
  if (!(mu8_StateFlags & kScissorEnabled)) return 0;
  for (int i = 0; i < 4; ++i) rect[i] = m_ScissorRect[i];
  return 1;
}

// ---- operations of the layers drawing on the device

void GraphicsDevice::SetCullState(uint8_t mode) {
  // Modes 0, 1 and 2 select no culling, counter-clockwise and clockwise. There is no comparison
  // with the previous mode, so a repeated one is sent again.
  static constexpr DWORD kModes[3] = {D3DCULL_NONE, D3DCULL_CCW, D3DCULL_CW};
  if (mode < 3) m_pDevice->SetRenderState(D3DRS_CULLMODE, kModes[mode]);
  mu8_CullMode = mode;
}

void GraphicsDevice::SetAlphaTestEnable(bool on) {
  // The bit in mu8_StateFlags is the shadow of the device state, so it must change together with
  // it.
  if (on == ((mu8_StateFlags & kAlphaTestEnabled) != 0)) return;
  m_pDevice->SetRenderState(D3DRS_ALPHATESTENABLE, on ? TRUE : FALSE);
  mu8_StateFlags =
      static_cast<uint8_t>(on ? (mu8_StateFlags | kAlphaTestEnabled) : (mu8_StateFlags & ~kAlphaTestEnabled));
}

void GraphicsDevice::SetWireframe(bool on) {
  if (on == ((mu8_StateFlags & kWireframe) != 0)) return;
  m_pDevice->SetRenderState(D3DRS_FILLMODE, on ? D3DFILL_WIREFRAME : D3DFILL_SOLID);
  mu8_StateFlags = static_cast<uint8_t>(on ? (mu8_StateFlags | kWireframe) : (mu8_StateFlags & ~kWireframe));
}

// Pushes both flags to the device without comparing. The two setters above return early when their
// flag already matches, so they could not restore a device state that had drifted from it.
void GraphicsDevice::ResendAlphaTestAndFillMode() {
  m_pDevice->SetRenderState(D3DRS_ALPHATESTENABLE, (mu8_StateFlags & kAlphaTestEnabled) ? TRUE : FALSE);
  m_pDevice->SetRenderState(D3DRS_FILLMODE, (mu8_StateFlags & kWireframe) ? D3DFILL_WIREFRAME : D3DFILL_SOLID);
}

void GraphicsDevice::ResetDepthBias() {
  if (mf_DepthBias == 0.0f) return;
  // The render state takes the bits of a float, and an integer 0 has the same bits as 0.0f.
  m_pDevice->SetRenderState(D3DRS_DEPTHBIAS, 0);
  mf_DepthBias = 0.0f;
}

void GraphicsDevice::ResetSlopeScaleDepthBias() {
  if (mf_SlopeScaleDepthBias == 0.0f) return;
  m_pDevice->SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, 0);
  mf_SlopeScaleDepthBias = 0.0f;
}

void GraphicsDevice::SetSlopeScaleDepthBias(float slope) {
  uint32_t bits, shadow;
  // Direct3D 9 expects the float's bit pattern in a DWORD, so 1.0f is sent as 0x3F800000.
  // Comparing bits also tells 0.0f from -0.0f and lets a NaN equal itself.
  std::memcpy(&bits, &slope, 4);
  std::memcpy(&shadow, &mf_SlopeScaleDepthBias, 4);
  if (bits == shadow) return;
  m_pDevice->SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, bits);
  mf_SlopeScaleDepthBias = slope;
}

void GraphicsDevice::BindDeclarationOnly(VertexDeclaration* declaration) {
  // A null declaration keeps the one already bound instead of unbinding it.
  if (!declaration || m_pVertexDeclaration == declaration) return;
  m_pDevice->SetVertexDeclaration(declaration->m_pD3DDeclaration);
  m_pVertexDeclaration = declaration;
}

// Only the records are cleared and the device is not called. A pointer left behind could equal the
// address of a texture created later and make that one look already bound.
void GraphicsDevice::ForgetTarget(const GfxTexture* texture) {
  for (RenderTargetRecord& record : m_RenderTargetCache) {
    if (record.m_pBound == texture) record = RenderTargetRecord{nullptr, 0};
  }
  if (m_CurrentSet.mp_Depth == texture) m_CurrentSet.mp_Depth = nullptr;
  for (RenderTargetSet::Entry& entry : m_CurrentSet.m_Color) {
    if (entry.mp_Texture == texture) entry = RenderTargetSet::Entry{};
  }
}

// The device's stage is emptied along with the record, so the two stay in step. The record is
// cleared even when there is no device.
void GraphicsDevice::ForgetPixelTexture(uint32_t stage, const GfxTexture* texture) {
  if (m_pPixelTexture[stage] != texture) return;
  m_pPixelTexture[stage] = nullptr;
  if (m_pDevice) m_pDevice->SetTexture(stage, nullptr);
}

void GraphicsDevice::ForgetVertexTexture(uint32_t sampler, const GfxTexture* texture) {
  if (m_pVertexTexture[sampler] != texture) return;
  m_pVertexTexture[sampler] = nullptr;
  // The device call needs the vertex sampler offset, while the table counts from 0.
  if (m_pDevice) m_pDevice->SetTexture(D3DVERTEXTEXTURESAMPLER0 + sampler, nullptr);
}

// A null argument skips that kind of state. Only object pointers are dropped: the descriptor
// shadows stay, because the device still holds those values and the next state is compared with
// them.
void GraphicsDevice::ForgetStates(const BlendState* blend, const DepthStencilState* depthStencil,
                                  const SamplerState* sampler) {
  if (blend && m_pBlendState == blend) m_pBlendState = nullptr;
  if (depthStencil && m_pDepthStencilState == depthStencil) m_pDepthStencilState = nullptr;
  if (sampler) {
    for (SamplerState*& bound : m_pPixelSamplerObject) {
      if (bound == sampler) bound = nullptr;
    }
  }
}

void GraphicsDevice::ResetStateShadowKeepingTargets() {
  void* bound[5];
  // Saves the five bound targets around the reset. Only m_pBound is put back; the other fields of
  // each record keep what ResetStateShadow left in them.
  for (int i = 0; i < 5; ++i) bound[i] = m_RenderTargetCache[i].m_pBound;
  ResetStateShadow();
  for (int i = 0; i < 5; ++i) m_RenderTargetCache[i].m_pBound = bound[i];
}

}  // namespace zev
