// Building the state shadow and making it forget: after a reset nothing
// compares equal to the shadows, so the next binding of every kind reaches
// the device.
#include <cstring>

#include "device/gfxtexture.h"
#include "device/graphicsdevice.h"

namespace zev {

using namespace d3d9;

namespace {

// Render states travel as DWORDs, so a float setting must be passed as its IEEE bit pattern; this
// one is 1.0f. The plain integer 1 would be read as a float just above zero.
constexpr uint32_t kFloatOneBits = 0x3F800000u;

// Words 0 and 1 hold the first register and the length of a staged upload, as
// UVTransform_UploadRegisters writes them, so zero in both records no range.
void EmptyStaging(ConstantStaging* staging, uint32_t count) {
  staging->mu32_Count = count;
  staging->mu32_Words[0] = staging->mu32_Words[1] = 0;
  std::memset(staging->mu8_Registers, 0, sizeof(staging->mu8_Registers));
  std::memset(staging->m_Values, 0, sizeof(staging->m_Values));
}

}  // namespace

void GraphicsDevice::InitStateShadow() {
  m_BlendShadow = BlendStateDesc();
  m_DepthStencilShadow = DepthStencilStateDesc();
  for (SamplerStateDesc& desc : m_PixelSamplerShadow) desc = SamplerStateDesc();
  for (SamplerStateDesc& desc : m_VertexSamplerShadow) desc = SamplerStateDesc();
  EmptyStaging(&m_VertexStaging, 256);
  EmptyStaging(&m_PixelStaging, 222);
  // The texture slots must be null before ResetStateShadow runs, because it writes to the stage
  // mask of each non-null texture it finds and would follow uninitialised pointers.
  for (GfxTexture*& texture : m_pPixelTexture) texture = nullptr;
  for (GfxTexture*& texture : m_pVertexTexture) texture = nullptr;
  std::memset(m_PixelFilterShadow, 0, sizeof(m_PixelFilterShadow));
  ResetStateShadow();
}

void GraphicsDevice::ResetStateShadow() {
  // The upper four flag bits survive a reset; only the lower four are cleared.
  mu8_StateFlags &= 0xF0;
  mu8_AlphaFunc = 7;
  mu8_AlphaRef = 0;
  m_pBlendState = nullptr;
  m_pDepthStencilState = nullptr;
  m_BlendShadow = BlendStateDesc();
  m_DepthStencilShadow = DepthStencilStateDesc();
  for (uint32_t stage = 0; stage < kPixelStages; ++stage) {
    // The mask has to be updated while the pointer is still held. Only this stage's bit goes:
    // stage 3 masks with 0xFFF7, so a texture also bound at stage 5 keeps bit 5 until the loop
    // gets there.
    if (GfxTexture* texture = m_pPixelTexture[stage]) texture->mu16_StageMask &= static_cast<uint16_t>(~(1u << stage));
    m_pPixelTexture[stage] = nullptr;
    m_pPixelSamplerObject[stage] = nullptr;
    m_PixelSamplerShadow[stage] = SamplerStateDesc();
  }
  for (uint32_t sampler = 0; sampler < kVertexSamplers; ++sampler) {
    if (GfxTexture* texture = m_pVertexTexture[sampler]) {
      // Vertex samplers have a mask of their own, so sampler 0 does not disturb the bit of pixel
      // stage 0.
      texture->mu16_StageMask2 &= static_cast<uint16_t>(~(1u << sampler));
    }
    m_pVertexTexture[sampler] = nullptr;
    m_pVertexSamplerObject[sampler] = nullptr;
    m_VertexSamplerShadow[sampler] = SamplerStateDesc();
  }
  for (StreamShadow& stream : m_Streams) stream = StreamShadow{nullptr, 0, 0, 0};
  m_pIndexBuffer = nullptr;
  m_pVertexShader = nullptr;
  m_pPixelShader = nullptr;
  m_pVertexDeclaration = nullptr;
  mu32_DeclarationAux = 0;
  std::memset(mu32_FurtherWords, 0, sizeof(mu32_FurtherWords));
  for (RenderTargetRecord& record : m_RenderTargetCache) record = RenderTargetRecord{nullptr, 0};
  // A value no caller sets, so the next depth bias always reaches the device.
  mf_DepthBias = -9999.0f;
  mf_SlopeScaleDepthBias = -9999.0f;
  mu32_EndWords[0] = 0;
  mu32_EndWords[1] = 0x10001000u;
  EmptyStaging(&m_VertexStaging, 256);
  EmptyStaging(&m_PixelStaging, 222);
}

void GraphicsDevice::ApplyDefaultStates() {
  void* bound[5];
  // ResetStateShadow nulls the render target records, so the five bound pointers are saved first
  // and put back afterwards; the other field of each record stays cleared.
  for (int i = 0; i < 5; ++i) bound[i] = m_RenderTargetCache[i].m_pBound;
  ResetStateShadow();
  for (int i = 0; i < 5; ++i) m_RenderTargetCache[i].m_pBound = bound[i];
  ResetStates();
  if (m_pDevice) {
    m_pDevice->SetRenderState(D3DRS_FOGENABLE, FALSE);
    m_pDevice->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
    m_pDevice->SetRenderState(D3DRS_FOGCOLOR, 0);
    // Zero needs no special constant, since 0.0f has an all-zero bit pattern.
    m_pDevice->SetRenderState(D3DRS_FOGSTART, 0);
    m_pDevice->SetRenderState(D3DRS_FOGEND, kFloatOneBits);
    m_pDevice->SetRenderState(D3DRS_FOGDENSITY, kFloatOneBits);
    m_pDevice->SetRenderState(D3DRS_POINTSIZE, kFloatOneBits);
  }
  if (m_pDefaultBlendState) ApplyBlendState(m_pDefaultBlendState, 0xFFFFFFFFu);
  // Matches the D3DRS_POINTSIZE value sent above, but is set even when there is no device.
  mf_PointSize = 1.0f;
}

}  // namespace zev
