// Shader constants through their shadows, the full state reset, forced
// application of state objects, and the cached stream, vertex-texture,
// scissor and clip-plane setters.
#include <cmath>
#include <cstring>
#include <type_traits>

#include "device/gfxbuffers.h"
#include "device/gfxtexture.h"
#include "device/graphicsdevice.h"
#include "device/vertexdeclaration.h"

namespace zev {

using namespace d3d9;

namespace {

// Registers go out in chunks of 8: from the first register of a chunk that
// differs from its shadow (as raw bits) to the end of the chunk, in one call.
// Registers past the end of the table are dropped rather than written over
// the memory after the shadow. A register is one row of the shadow: four
// floats or integers, or one boolean word. Always inlined into its setters,
// which are called for every staged upload of a draw.
template <class Row, size_t N, class Send>
[[gnu::always_inline]] inline void UploadThroughShadow(Row (&shadow)[N], uint32_t first, const std::remove_all_extents_t<Row>* values,
                         uint32_t count, Send send) {
  // W is the number of elements in one register, 4 for a row of four floats and 1 for a plain
  // boolean word, and turns register counts into offsets within values.
  constexpr size_t W = sizeof(Row) / sizeof(*values);
  if (first >= N) return;
  // Comparing against N - first, which cannot wrap after the test above, avoids an overflow that
  // first + count could have. With 16 rows, first 14 and count 5, the count becomes 2.
  if (count > N - first) count = static_cast<uint32_t>(N - first);
  while (count > 0) {
    const uint32_t chunk = count < 8 ? count : 8;
    for (uint32_t i = 0; i < chunk; ++i) {
      // The comparison is on bytes, so a NaN matches an identical NaN and -0.0 differs from 0.0.
      // For 20 registers from 0 where 3 and 10 differ, the chunks are 0-7, 8-15 and 16-19: the
      // first sends 3-7, the second sends 10-15 and the third sends nothing.
      if (std::memcmp(&shadow[first + i], values + i * W, sizeof(Row)) != 0) {
        // The range copied into the shadow is exactly the range sent below, so the two stay in
        // step. Copying less would make a later comparison work from stale values.
        std::memcpy(&shadow[first + i], values + i * W, sizeof(Row) * (chunk - i));
        send(first + i, values + i * W, chunk - i);
        break;
      }
    }
    // Chunks are counted from the caller's first register, not from multiples of 8 in the table.
    first += chunk;
    values += chunk * W;
    count -= chunk;
  }
}

}  // namespace

void GraphicsDevice::SetVertexShaderConstants(uint32_t first, const float* values, uint32_t count) {
  UploadThroughShadow(m_VertexFloatShadow, first, values, count, [this](uint32_t start, const float* v, uint32_t n) {
    m_pDevice->SetVertexShaderConstantF(start, v, n);
  });
}

void GraphicsDevice::SetPixelShaderConstants(uint32_t first, const float* values, uint32_t count) {
  UploadThroughShadow(m_PixelFloatShadow, first, values, count, [this](uint32_t start, const float* v, uint32_t n) {
    m_pDevice->SetPixelShaderConstantF(start, v, n);
  });
}

void GraphicsDevice::SetVertexShaderConstantsInt(uint32_t first, const int32_t* values, uint32_t count) {
  UploadThroughShadow(m_VertexIntShadow, first, values, count, [this](uint32_t start, const int32_t* v, uint32_t n) {
    m_pDevice->SetVertexShaderConstantI(start, v, n);
  });
}

void GraphicsDevice::SetVertexShaderConstantsBool(uint32_t first, const uint32_t* values, uint32_t count) {
  UploadThroughShadow(m_VertexBoolShadow, first, values, count, [this](uint32_t start, const uint32_t* v, uint32_t n) {
    // BOOL is a 32-bit integer, so the words can be passed on in place. The shadow compares raw
    // words, so changing a register from 1 to 2 sends it again although both mean true.
    m_pDevice->SetVertexShaderConstantB(start, reinterpret_cast<const BOOL*>(v), n);
  });
}

void GraphicsDevice::SetPixelShaderConstantsBool(uint32_t first, const uint32_t* values, uint32_t count) {
  UploadThroughShadow(m_PixelBoolShadow, first, values, count, [this](uint32_t start, const uint32_t* v, uint32_t n) {
    m_pDevice->SetPixelShaderConstantB(start, reinterpret_cast<const BOOL*>(v), n);
  });
}

// Sends each state without comparing and writes the matching member next to it. The cached setters
// skip calls on the strength of those members, so a state added here needs both halves, or a later
// setter may wrongly skip its call.
void GraphicsDevice::ResetStates() {
  if (!m_pDevice) return;
  m_pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  // This is provisional: when a default depth-stencil object exists, applying it below sets
  // D3DRS_ZENABLE again from that object's own bit.
  m_pDevice->SetRenderState(D3DRS_ZENABLE, TRUE);
  m_pDevice->SetRenderState(D3DRS_DEPTHBIAS, 0);
  m_pDevice->SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, 0);
  m_pDevice->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
  m_pDevice->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  m_pDevice->SetRenderState(D3DRS_ALPHAREF, 0);
  m_pDevice->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_ALWAYS);
  m_pDevice->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  m_pDevice->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  // The cull and alpha-function members use a numbering of their own: D3DCULL_CCW is 3 and
  // D3DCMP_ALWAYS is 8 in Direct3D, while 1 and 7 are stored here.
  mu8_CullMode = 1;
  mu8_AlphaFunc = 7;
  mu8_AlphaRef = 0;
  mf_DepthBias = 0.0f;
  mf_SlopeScaleDepthBias = 0.0f;
  // The scissor bit must agree with the TRUE sent above, because SetScissor compares against this
  // bit to decide whether to send the render state. Bits 0x20 and 0x40 are cleared in the same
  // step.
  mu8_StateFlags = static_cast<uint8_t>((mu8_StateFlags | kScissorEnabled) & ~0x60u);
  mu32_ClipPlaneEnable = 0;

  if (m_pDefaultDepthStencilState) ApplyDepthStencilState(m_pDefaultDepthStencilState);
  // The substitute texture wins over the default one. If both are null, the stages and samplers
  // below are unbound with a null texture.
  GfxTexture* texture = m_pSubstituteTexture ? m_pSubstituteTexture : m_pDefaultTexture;
  for (uint32_t stage = 0; stage < kPixelStages; ++stage) {
    if (m_pDefaultSamplerState) ApplySamplerState(stage, m_pDefaultSamplerState);
    // The old texture loses its stage bit before the new one gains it. The order matters when both
    // are the same texture, since clearing last would leave a bound texture without its bit.
    if (GfxTexture* old = m_pPixelTexture[stage]) old->mu16_StageMask &= static_cast<uint16_t>(~(1u << stage));
    m_pDevice->SetTexture(stage, texture ? texture->Texture() : nullptr);
    if (texture) texture->mu16_StageMask |= static_cast<uint16_t>(1u << stage);
    m_pPixelTexture[stage] = texture;
  }
  for (uint32_t sampler = 0; sampler < kVertexSamplers; ++sampler) {
    if (m_pDefaultSamplerState) ApplyVertexSamplerState(sampler, m_pDefaultSamplerState);
    if (GfxTexture* old = m_pVertexTexture[sampler]) {
      old->mu16_StageMask2 &= static_cast<uint16_t>(~(1u << sampler));
    }
    // Vertex samplers have their own number range on the device, starting at
    // D3DVERTEXTEXTURESAMPLER0, and their own mask in the texture, so they do not disturb the
    // pixel stage bits.
    m_pDevice->SetTexture(D3DVERTEXTEXTURESAMPLER0 + sampler, texture ? texture->Texture() : nullptr);
    if (texture) texture->mu16_StageMask2 |= static_cast<uint16_t>(1u << sampler);
    m_pVertexTexture[sampler] = texture;
  }
  for (uint32_t stream = 0; stream < kStreams; ++stream) {
    m_pDevice->SetStreamSource(stream, nullptr, 0, 0);
    m_Streams[stream] = StreamShadow{nullptr, 0, 0, 0};
  }
  m_pDevice->SetIndices(nullptr);
  m_pIndexBuffer = nullptr;
  m_pDevice->SetVertexDeclaration(m_pQuadDeclaration ? m_pQuadDeclaration->m_pD3DDeclaration : nullptr);
  m_pVertexDeclaration = m_pQuadDeclaration;
  m_pDevice->SetVertexShader(nullptr);
  m_pDevice->SetPixelShader(nullptr);
  m_pVertexShader = nullptr;
  m_pPixelShader = nullptr;
  // A fill no upload makes, so the first upload of any register goes out.
  std::memset(m_VertexBoolShadow, 0xCA, sizeof(m_VertexBoolShadow));
  std::memset(m_PixelBoolShadow, 0xCA, sizeof(m_PixelBoolShadow));
  std::memset(m_VertexIntShadow, 0xCA, sizeof(m_VertexIntShadow));
  std::memset(m_PixelIntShadow, 0xCA, sizeof(m_PixelIntShadow));
  std::memset(m_VertexFloatShadow, 0xCA, sizeof(m_VertexFloatShadow));
  std::memset(m_PixelFloatShadow, 0xCA, sizeof(m_PixelFloatShadow));
}

// Sends the whole state without comparing, then records the object and a copy of its description
// as current. The state must not be null, as it is read at once. Comparison functions and stencil
// operations come from the object's own fields, while masks, reference value and switches come
// from the description.
void GraphicsDevice::ApplyDepthStencilState(DepthStencilState* state) {
  const DepthStencilStateDesc& d = state->m_Desc;
  // The low four bits of the word are switches: bit 0 depth test, bit 1 depth write, bit 2
  // stencil, bit 3 two-sided stencil. A low nibble of 3 gives depth test and write with stencil
  // off.
  const uint32_t w = d.mu32_Word0;
  m_pDevice->SetRenderState(D3DRS_ZWRITEENABLE, (w >> 1) & 1);
  m_pDevice->SetRenderState(D3DRS_ZENABLE, w & 1);
  m_pDevice->SetRenderState(D3DRS_ZFUNC, state->mu8_ZFunc);
  m_pDevice->SetRenderState(D3DRS_STENCILENABLE, (w >> 2) & 1);
  m_pDevice->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, (w >> 3) & 1);
  m_pDevice->SetRenderState(D3DRS_STENCILFUNC, state->mu8_StencilFunc);
  m_pDevice->SetRenderState(D3DRS_STENCILPASS, state->mu8_StencilPass);
  m_pDevice->SetRenderState(D3DRS_STENCILFAIL, state->mu8_StencilFail);
  m_pDevice->SetRenderState(D3DRS_STENCILZFAIL, state->mu8_StencilDepthFail);
  m_pDevice->SetRenderState(D3DRS_STENCILMASK, d.mu8_StencilReadMask);
  m_pDevice->SetRenderState(D3DRS_STENCILWRITEMASK, d.mu8_StencilWriteMask);
  m_pDevice->SetRenderState(D3DRS_CCW_STENCILFUNC, state->mu8_CcwStencilFunc);
  m_pDevice->SetRenderState(D3DRS_CCW_STENCILPASS, state->mu8_CcwStencilPass);
  m_pDevice->SetRenderState(D3DRS_CCW_STENCILFAIL, state->mu8_CcwStencilFail);
  m_pDevice->SetRenderState(D3DRS_CCW_STENCILZFAIL, state->mu8_CcwStencilDepthFail);
  m_pDevice->SetRenderState(D3DRS_STENCILREF, d.mu8_StencilRef);
  m_pDepthStencilState = state;
  m_DepthStencilShadow = d;
}

namespace {

// Shared by the pixel and vertex paths, so sampler is the device's number and vertex callers add
// their base first. D3DSAMP_SRGBTEXTURE is not written here, because it depends on the bound
// texture and is set by FlushSRGBSamplerStates.
void WriteSamplerState(IDirect3DDevice9* device, DWORD sampler, const SamplerState& state) {
  device->SetSamplerState(sampler, D3DSAMP_MAGFILTER, state.mu8_MagFilter);
  device->SetSamplerState(sampler, D3DSAMP_MINFILTER, state.mu8_MinFilter);
  device->SetSamplerState(sampler, D3DSAMP_MIPFILTER, state.mu8_MipFilter);
  // Direct3D reads this DWORD as the bits of a float, so the value is passed on without a numeric
  // conversion.
  device->SetSamplerState(sampler, D3DSAMP_MIPMAPLODBIAS, state.mu32_LodBias);
  device->SetSamplerState(sampler, D3DSAMP_ADDRESSU, state.mu8_AddressU);
  device->SetSamplerState(sampler, D3DSAMP_ADDRESSV, state.mu8_AddressV);
  device->SetSamplerState(sampler, D3DSAMP_ADDRESSW, state.mu8_AddressW);
  device->SetSamplerState(sampler, D3DSAMP_MAXANISOTROPY, state.m_Desc.mu8_MaxAnisotropy);
  device->SetSamplerState(sampler, D3DSAMP_MAXMIPLEVEL, state.m_Desc.mu8_MaxMipLevel);
  device->SetSamplerState(sampler, D3DSAMP_BORDERCOLOR, state.m_Desc.mu32_BorderColor);
}

}  // namespace

// Sends the sampler state without comparing and then brings the pixel-side records up to date: the
// object, its description and the three filters, stored in the order min, mag, mip.
void GraphicsDevice::ApplySamplerState(uint32_t stage, SamplerState* state) {
  WriteSamplerState(m_pDevice, stage, *state);
  m_pPixelSamplerObject[stage] = state;
  m_PixelSamplerShadow[stage] = state->m_Desc;
  m_PixelFilterShadow[stage][0] = state->mu8_MinFilter;
  m_PixelFilterShadow[stage][1] = state->mu8_MagFilter;
  m_PixelFilterShadow[stage][2] = state->mu8_MipFilter;
}

// Vertex counterpart of ApplySamplerState. It indexes its records by the plain sampler number and
// keeps no separate filter shadow.
void GraphicsDevice::ApplyVertexSamplerState(uint32_t sampler, SamplerState* state) {
  WriteSamplerState(m_pDevice, D3DVERTEXTEXTURESAMPLER0 + sampler, *state);
  m_pVertexSamplerObject[sampler] = state;
  m_VertexSamplerShadow[sampler] = state->m_Desc;
}

void GraphicsDevice::SetStreamSource(uint32_t stream, GfxVertexBuffer* buffer, uint32_t stride, uint32_t offset) {
  // A null buffer is recorded with stride and offset 0, so unbinding twice
  // sends one call.
  if (!buffer) stride = offset = 0;
  StreamShadow& shadow = m_Streams[stream];
  if (shadow.m_pBuffer == buffer && shadow.mu32_Stride == stride && shadow.mu32_Offset == offset) return;
  // Direct3D takes the offset before the stride, the reverse of this method's parameters.
  m_pDevice->SetStreamSource(stream, buffer ? buffer->Buffer() : nullptr, offset, stride);
  shadow.m_pBuffer = buffer;
  shadow.mu32_Stride = stride;
  shadow.mu32_Offset = offset;
}

void GraphicsDevice::SetVertexTexture(uint32_t sampler, GfxTexture* texture) {
  if (!texture) texture = m_pDefaultTexture;
  // A texture marked as a bound target is replaced by the substitute, so it is not sampled while
  // being drawn to. The test comes after the null fallback and therefore covers the default
  // texture too.
  if (texture && (texture->mu16_StageMask2 & GfxTexture::kBoundAsTarget)) texture = m_pSubstituteTexture;
  GfxTexture* previous = m_pVertexTexture[sampler];
  // The comparison uses the texture left after the replacements, so repeated null requests that
  // resolve to the same default send nothing. Past this point the two textures differ, and setting
  // one bit and clearing the other cannot collide.
  if (texture == previous) return;
  if (texture) texture->mu16_StageMask2 |= static_cast<uint16_t>(1u << sampler);
  m_pDevice->SetTexture(D3DVERTEXTEXTURESAMPLER0 + sampler, texture ? texture->Texture() : nullptr);
  m_pVertexTexture[sampler] = texture;
  if (previous) previous->mu16_StageMask2 &= static_cast<uint16_t>(~(1u << sampler));
}

// The on/off switch is cached but the rectangle is not: each call that enables scissoring sends
// it. Disabling leaves m_ScissorRect at its last value.
void GraphicsDevice::SetScissor(uint32_t enable, const uint16_t rect[4]) {
  const bool on = enable != 0;
  if (on != ((mu8_StateFlags & kScissorEnabled) != 0)) {
    mu8_StateFlags = static_cast<uint8_t>(on ? (mu8_StateFlags | kScissorEnabled) : (mu8_StateFlags & ~kScissorEnabled));
    m_pDevice->SetRenderState(D3DRS_SCISSORTESTENABLE, on ? TRUE : FALSE);
  }
  if (!on) return;
  // The input is x, y, width and height, while RECT holds edges: {10, 20, 100, 50} becomes 10, 20,
  // 110, 70. The sums are made as int, so they do not wrap at 16 bits.
  const RECT r{rect[0], rect[1], rect[0] + rect[2], rect[1] + rect[3]};
  m_pDevice->SetScissorRect(&r);
  std::memcpy(m_ScissorRect, rect, sizeof(m_ScissorRect));
}

void GraphicsDevice::SetClipPlane(uint32_t index, const float plane[4]) {
  float* shadow = m_ClipPlanes[index];
  // Unlike the shader shadows, this compares as floats: a plane holding a NaN is sent on each
  // call, and 0.0 against -0.0 counts as unchanged. The index must name a row of m_ClipPlanes.
  if (shadow[0] == plane[0] && shadow[1] == plane[1] && shadow[2] == plane[2] && shadow[3] == plane[3]) return;
  m_pDevice->SetClipPlane(index, plane);
  std::memcpy(shadow, plane, sizeof(float) * 4);
}

// Bit i of the mask switches on plane i, and 0 switches clipping off.
void GraphicsDevice::SetClipPlaneEnable(uint32_t mask) {
  if (mask == mu32_ClipPlaneEnable) return;
  m_pDevice->SetRenderState(D3DRS_CLIPPLANEENABLE, mask);
  mu32_ClipPlaneEnable = mask;
}

// Sets sRGB reading per stage from the bound texture's flags, so it has to run after the textures
// are set and before the draw. The kSRGBLinear flag counts just when the device is in linear
// space.
void GraphicsDevice::FlushSRGBSamplerStates() {
  const uint32_t mask = TextureDesc::kSRGB | ((mu32_DeviceFlags & kLinearSpace) ? TextureDesc::kSRGBLinear : 0);
  for (uint32_t stage = 0; stage < mu32_StagesSinceFlush && stage < kPixelStages; ++stage) {
    if (GfxTexture* texture = m_pPixelTexture[stage]) {
      m_pDevice->SetSamplerState(stage, D3DSAMP_SRGBTEXTURE, (texture->m_Desc.mu32_Flags & mask) ? 1 : 0);
    }
  }
  // With the count at 0, another flush touches no stage until the count has been raised again.
  mu32_StagesSinceFlush = 0;
}

// Fills three identical channels in memory and makes no device call. With gamma 2, entry 64 is
// sqrt(64/255) * 65535, about 32831.7, stored as 32831.
void GraphicsDevice::BuildGammaRamp(float gamma) {
  const double exponent = 1.0 / static_cast<double>(gamma);
  for (uint32_t i = 0; i < 256; ++i) {
    double v = std::pow(static_cast<double>(i) / 255.0, exponent) * 65535.0;
    // A negative gamma raises 0 to a negative power for entry 0, which gives infinity. This limit
    // turns it into 65535 before the conversion to 16 bits.
    if (v > 65535.0) v = 65535.0;
    if (!(v >= 0.0)) v = 0.0;  // a gamma that is not a number gives no value to convert
    const uint16_t entry = static_cast<uint16_t>(v);
    m_GammaRamp[0][i] = m_GammaRamp[1][i] = m_GammaRamp[2][i] = entry;
  }
}

void GammaToLinear(const GraphicsDevice* device, float color[4], uint32_t force) {
  const bool linear = device && (device->GetDeviceFlags() & GraphicsDevice::kLinearSpace);
  if (!force && !linear) return;
  for (int i = 0; i < 3; ++i) color[i] = std::pow(color[i], 2.2f);
}

}  // namespace zev
