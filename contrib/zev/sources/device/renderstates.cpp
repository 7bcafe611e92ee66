/*
 * Packs blend, depth-stencil and sampler settings into small descriptors and turns them into state
 * objects that hold ready Direct3D values. The descriptor setters rewrite bit fields in place; a
 * state constructor then cuts the fields out again and passes each through a conversion function
 * that has a fallback for numbers out of range. A state object starts with one reference, which
 * ReleaseState later drops. The hash functions work on plain bytes and share nothing with the
 * states.
 */
#include "device/renderstates.h"

#include "d3d9/types.h"

namespace Hash {

// Each byte is stirred into the running value before the next is added, so byte order matters. A
// length of 0 reads nothing and returns 0.
uint32_t OneAtATime(const void* bytes, size_t length) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  uint32_t h = 0;
  for (size_t i = 0; i < length; ++i) {
    h += p[i];
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

uint32_t Mix64(uint32_t word0, uint32_t word1) {
  uint8_t bytes[8];
  for (int i = 0; i < 4; ++i) {
    // Shifting the bytes out gives the same order on any host: word0 = 0x1010 becomes 10 10 00 00.
    bytes[i] = static_cast<uint8_t>(word0 >> (8 * i));
    bytes[4 + i] = static_cast<uint8_t>(word1 >> (8 * i));
  }
  return OneAtATime(bytes, 8);
}

}  // namespace Hash

namespace zev {

void BlendStateDesc::SetBlendEnable(uint32_t on) {
  if (on) {
    mu32_Word0 |= kEnableBits;
  } else {
    mu32_Word0 &= ~kEnableBits;
  }
}

void BlendStateDesc::SetColorBlend(uint32_t operation, uint32_t source, uint32_t destination, uint32_t blendClass) {
  // The old fields must be cleared first, because the new ones are ORed in. Inputs are masked to
  // their field width, so a large value cannot spill into a neighbour.
  mu32_Word0 &= ~((0xFu << 4) | (0xFu << 8) | (0x7u << 20) | (0x7u << 26));
  mu32_Word0 |= ((source & 0xF) << 4) | ((destination & 0xF) << 8) | ((operation & 0x7) << 20) |
                ((blendClass & 0x7) << 26);
  const uint32_t s = source & 0xF, d = destination & 0xF;
  // Factors 10 and 11 are the blend-factor entries of ColorBlendToD3D.
  if (s == 10 || s == 11 || d == 10 || d == 11) {
    mu32_Word0 |= kUsesBlendFactor;
  } else {
    mu32_Word0 &= ~kUsesBlendFactor;
  }
}

void BlendStateDesc::SetAlphaBlend(uint32_t operation, uint32_t source, uint32_t destination) {
  // Setting alpha values also turns on kSeparateAlpha, and without that bit BlendState ignores
  // these three fields.
  mu32_Word0 &= ~((0xFu << 12) | (0xFu << 16) | (0x7u << 23));
  mu32_Word0 |= ((source & 0xF) << 12) | ((destination & 0xF) << 16) | ((operation & 0x7) << 23) | kSeparateAlpha;
  const uint32_t s = source & 0xF, d = destination & 0xF;
  // Alpha factors have a shorter numbering than colour ones: here the blend-factor entries are 6
  // and 7.
  if (s == 6 || s == 7 || d == 6 || d == 7) {
    mu32_Word0 |= kUsesBlendFactor;
  } else {
    mu32_Word0 &= ~kUsesBlendFactor;
  }
}

void BlendStateDesc::SetColorWriteMask(uint16_t mask) {
  // The upper half of the word is kept.
  mu32_Word1 &= ~0xFFFFu;
  mu32_Word1 |= mask;
}

// 0x7010 puts 7 in the compare field (bits 12 to 15), which DepthFuncToD3D turns into "always".
// The stencil compares start at 7 for the same result.
DepthStencilStateDesc::DepthStencilStateDesc(uint32_t depthTest, uint32_t depthWrite)
    : mu32_Word0(0x7010u | (depthTest ? kDepthTest : 0) | (depthWrite ? kDepthWrite : 0)),
      mu8_StencilFunc(7),
      mu8_CcwStencilPass(0),
      mu8_CcwStencilFail(0),
      mu8_CcwStencilDepthFail(0),
      mu8_CcwStencilFunc(7),
      mu8_StencilReadMask(0xFF),
      mu8_StencilWriteMask(0xFF),
      mu8_StencilRef(0) {}

uint8_t ColorBlendToD3D(uint32_t factor) {
  static constexpr uint8_t kTable[12] = {
      d3d9::D3DBLEND_ZERO,         d3d9::D3DBLEND_ONE,       d3d9::D3DBLEND_SRCCOLOR,    d3d9::D3DBLEND_INVSRCCOLOR,
      d3d9::D3DBLEND_SRCALPHA,     d3d9::D3DBLEND_INVSRCALPHA, d3d9::D3DBLEND_DESTCOLOR, d3d9::D3DBLEND_INVDESTCOLOR,
      d3d9::D3DBLEND_DESTALPHA,    d3d9::D3DBLEND_INVDESTALPHA, d3d9::D3DBLEND_BLENDFACTOR,
      d3d9::D3DBLEND_INVBLENDFACTOR};
  // The field is four bits wide, so 12 to 15 can arrive here; they become ONE.
  return factor < 12 ? kTable[factor] : static_cast<uint8_t>(d3d9::D3DBLEND_ONE);
}

uint8_t AlphaBlendToD3D(uint32_t factor) {
  static constexpr uint8_t kTable[8] = {d3d9::D3DBLEND_ZERO,        d3d9::D3DBLEND_ONE,
                                        d3d9::D3DBLEND_SRCALPHA,    d3d9::D3DBLEND_INVSRCALPHA,
                                        d3d9::D3DBLEND_DESTALPHA,   d3d9::D3DBLEND_INVDESTALPHA,
                                        d3d9::D3DBLEND_BLENDFACTOR, d3d9::D3DBLEND_INVBLENDFACTOR};
  return factor < 8 ? kTable[factor] : static_cast<uint8_t>(d3d9::D3DBLEND_ONE);
}

uint8_t BlendOpToD3D(uint32_t operation) {
  static constexpr uint8_t kTable[5] = {d3d9::D3DBLENDOP_ADD, d3d9::D3DBLENDOP_SUBTRACT, d3d9::D3DBLENDOP_REVSUBTRACT,
                                        d3d9::D3DBLENDOP_MAX, d3d9::D3DBLENDOP_MIN};
  return operation < 5 ? kTable[operation] : static_cast<uint8_t>(d3d9::D3DBLENDOP_ADD);
}

uint8_t DepthFuncToD3D(uint32_t func) {
  // Direct3D numbers its compares from 1, so 0 becomes 1 (never) and 7 becomes 8 (always).
  return func < 8 ? static_cast<uint8_t>(func + 1) : static_cast<uint8_t>(d3d9::D3DCMP_LESSEQUAL);
}

uint8_t StencilFuncToD3D(uint32_t func) {
  // 7 needs no case of its own, since the fallback is already "always".
  return func < 7 ? static_cast<uint8_t>(func + 1) : static_cast<uint8_t>(d3d9::D3DCMP_ALWAYS);
}

uint8_t StencilOpToD3D(uint32_t operation) {
  return operation < 8 ? static_cast<uint8_t>(operation + 1) : static_cast<uint8_t>(d3d9::D3DSTENCILOP_KEEP);
}

uint8_t AddressToD3D(uint32_t mode) {
  static constexpr uint8_t kTable[5] = {d3d9::D3DTADDRESS_CLAMP, d3d9::D3DTADDRESS_WRAP, d3d9::D3DTADDRESS_MIRROR,
                                        d3d9::D3DTADDRESS_MIRRORONCE, d3d9::D3DTADDRESS_BORDER};
  return mode < 5 ? kTable[mode] : static_cast<uint8_t>(d3d9::D3DTADDRESS_WRAP);
}

void FilterToD3D(uint32_t kind, uint8_t* mag, uint8_t* min, uint8_t* mip) {
  constexpr uint8_t P = d3d9::D3DTEXF_POINT, L = d3d9::D3DTEXF_LINEAR, A = d3d9::D3DTEXF_ANISOTROPIC,
                    N = d3d9::D3DTEXF_NONE;
  static constexpr uint8_t kTable[8][3] = {{P, P, N}, {P, P, P}, {L, P, P}, {L, L, N},
                                           {L, L, P}, {L, A, P}, {L, L, L}, {L, A, L}};
  // A kind of 8 or more uses row 0: point sampling without mips. Kind 5 gives linear, anisotropic
  // and point.
  const uint8_t* row = kTable[kind < 8 ? kind : 0];
  *mag = row[0];
  *min = row[1];
  *mip = row[2];
}

BlendState::BlendState(const BlendStateDesc& desc)
    : ms16_RefCount(1),
      mu32_Word0(desc.mu32_Word0),
      mu32_Word1(desc.mu32_Word1),
      mu16_WriteEnables(static_cast<uint16_t>(desc.mu32_Word1 & 0xFFFF)) {
  // The shifts here must match those in the setters. The default word 0x1010 decodes to source
  // ONE, destination ZERO and operation ADD.
  const uint32_t w = desc.mu32_Word0;
  mu8_SrcBlend = ColorBlendToD3D((w >> 4) & 0xF);
  mu8_DestBlend = ColorBlendToD3D((w >> 8) & 0xF);
  mu8_BlendOp = BlendOpToD3D((w >> 20) & 0x7);
  if (w & BlendStateDesc::kSeparateAlpha) {
    mu8_SrcBlendAlpha = AlphaBlendToD3D((w >> 12) & 0xF);
    mu8_DestBlendAlpha = AlphaBlendToD3D((w >> 16) & 0xF);
    mu8_BlendOpAlpha = BlendOpToD3D((w >> 23) & 0x7);
  } else {
    // Without separate alpha, the alpha side takes the converted colour values.
    mu8_SrcBlendAlpha = mu8_SrcBlend;
    mu8_DestBlendAlpha = mu8_DestBlend;
    mu8_BlendOpAlpha = mu8_BlendOp;
  }
}

DepthStencilState::DepthStencilState(const DepthStencilStateDesc& desc) : ms16_RefCount(1), m_Desc(desc) {
  // Without a depth test the device keeps testing with "always".
  if (!(m_Desc.mu32_Word0 & DepthStencilStateDesc::kDepthTest)) m_Desc.SetDepthFunc(7);
  // Reads m_Desc rather than desc, so it must come after the compare has been rewritten.
  mu8_ZFunc = DepthFuncToD3D(m_Desc.DepthFunc());
  mu8_StencilPass = StencilOpToD3D(m_Desc.StencilPass());
  mu8_StencilFail = StencilOpToD3D(m_Desc.StencilFail());
  mu8_StencilDepthFail = StencilOpToD3D(m_Desc.StencilDepthFail());
  mu8_StencilFunc = StencilFuncToD3D(m_Desc.mu8_StencilFunc);
  mu8_CcwStencilPass = StencilOpToD3D(m_Desc.mu8_CcwStencilPass);
  mu8_CcwStencilFail = StencilOpToD3D(m_Desc.mu8_CcwStencilFail);
  mu8_CcwStencilDepthFail = StencilOpToD3D(m_Desc.mu8_CcwStencilDepthFail);
  mu8_CcwStencilFunc = StencilFuncToD3D(m_Desc.mu8_CcwStencilFunc);
}

SamplerState::SamplerState(const SamplerStateDesc& desc)
    : ms16_RefCount(1),
      m_Desc(desc),
      mu8_AddressU(AddressToD3D(desc.mu8_AddressU)),
      mu8_AddressV(AddressToD3D(desc.mu8_AddressV)),
      mu8_AddressW(AddressToD3D(desc.mu8_AddressW)),
      mu32_LodBias(desc.mu32_LodBias) {
  // The filter fields have no initialiser; this call fills all three.
  FilterToD3D(desc.mu8_Filter, &mu8_MagFilter, &mu8_MinFilter, &mu8_MipFilter);
}

}  // namespace zev
