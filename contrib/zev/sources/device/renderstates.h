#pragma once
// Packed descriptors of blend, depth-stencil and sampler configurations, the
// shared state objects made from them (with their Direct3D values), and the
// byte hash the state cache keys them by.
#include <cstddef>
#include <cstdint>

namespace Hash {

// Jenkins' one-at-a-time hash of bytes in memory order, from 0.
uint32_t OneAtATime(const void* bytes, size_t length);
// The same hash over two 32-bit words (low byte of the first word first).
uint32_t Mix64(uint32_t word0, uint32_t word1);

}  // namespace Hash

namespace zev {

struct BlendStateDesc {
  uint32_t mu32_Word0 = 0x1010;
  uint32_t mu32_Word1 = 0xFFFF;

  static constexpr uint32_t kEnableBits = 0xF;
  static constexpr uint32_t kSeparateAlpha = 1u << 30;
  static constexpr uint32_t kUsesBlendFactor = 1u << 31;

  BlendStateDesc() = default;
  void SetBlendEnable(uint32_t on);
  void SetColorBlend(uint32_t operation, uint32_t source, uint32_t destination, uint32_t blendClass);
  void SetAlphaBlend(uint32_t operation, uint32_t source, uint32_t destination);
  void SetColorWriteMask(uint16_t mask);

  bool Enabled() const { return (mu32_Word0 & kEnableBits) != 0; }
  uint32_t ColorSource() const { return (mu32_Word0 >> 4) & 0xF; }
  uint32_t ColorDestination() const { return (mu32_Word0 >> 8) & 0xF; }
  uint32_t BlendClass() const { return (mu32_Word0 >> 26) & 0x7; }
};
static_assert(sizeof(BlendStateDesc) == 8);

struct DepthStencilStateDesc {
  uint32_t mu32_Word0;
  uint8_t mu8_StencilFunc;
  uint8_t mu8_CcwStencilPass;
  uint8_t mu8_CcwStencilFail;
  uint8_t mu8_CcwStencilDepthFail;
  uint8_t mu8_CcwStencilFunc;
  uint8_t mu8_StencilReadMask;
  uint8_t mu8_StencilWriteMask;
  uint8_t mu8_StencilRef;

  static constexpr uint32_t kDepthTest = 0x1;
  static constexpr uint32_t kDepthWrite = 0x2;
  static constexpr uint32_t kStencil = 0x4;
  static constexpr uint32_t kTwoSided = 0x8;

  DepthStencilStateDesc(uint32_t depthTest, uint32_t depthWrite);
  DepthStencilStateDesc() : DepthStencilStateDesc(0, 0) {}
  uint32_t DepthFunc() const { return (mu32_Word0 >> 12) & 0xF; }
  void SetDepthFunc(uint32_t func) { mu32_Word0 = (mu32_Word0 & ~0xF000u) | ((func & 0xF) << 12); }
  uint32_t StencilPass() const { return (mu32_Word0 >> 16) & 0xF; }
  uint32_t StencilFail() const { return (mu32_Word0 >> 20) & 0xF; }
  uint32_t StencilDepthFail() const { return mu32_Word0 >> 24; }
};
static_assert(sizeof(DepthStencilStateDesc) == 12);

struct SamplerStateDesc {
  uint8_t mu8_Filter = 0;
  uint8_t mu8_AddressU = 1;
  uint8_t mu8_AddressV = 1;
  uint8_t mu8_AddressW = 1;
  uint8_t mu8_MaxMipLevel = 0;
  uint8_t mu8_Extra = 6;  // carried in the key, read by no device state
  uint8_t mu8_MaxAnisotropy = 1;
  uint8_t mu8_Spare = 0;  // carried in the key, read by no device state
  uint32_t mu32_LodBias = 0;  // float bits, or a vendor switch value
  uint32_t mu32_BorderColor = 0;

  SamplerStateDesc() = default;
};
static_assert(sizeof(SamplerStateDesc) == 16);

// Engine enumerations to Direct3D values.
uint8_t ColorBlendToD3D(uint32_t factor);
uint8_t AlphaBlendToD3D(uint32_t factor);
uint8_t BlendOpToD3D(uint32_t operation);
uint8_t DepthFuncToD3D(uint32_t func);
uint8_t StencilFuncToD3D(uint32_t func);
uint8_t StencilOpToD3D(uint32_t operation);
uint8_t AddressToD3D(uint32_t mode);
// Magnification, minification and mip filters of a filter kind.
void FilterToD3D(uint32_t kind, uint8_t* mag, uint8_t* min, uint8_t* mip);

struct BlendState {
  int16_t ms16_RefCount;
  uint32_t mu32_Word0;
  uint32_t mu32_Word1;
  uint16_t mu16_WriteEnables;
  uint8_t mu8_SrcBlend;
  uint8_t mu8_DestBlend;
  uint8_t mu8_BlendOp;
  uint8_t mu8_SrcBlendAlpha;
  uint8_t mu8_DestBlendAlpha;
  uint8_t mu8_BlendOpAlpha;

  explicit BlendState(const BlendStateDesc& desc);
};

struct DepthStencilState {
  int16_t ms16_RefCount;
  DepthStencilStateDesc m_Desc;  // word 0 with compare "always" when the test is off
  uint8_t mu8_ZFunc;
  uint8_t mu8_StencilPass;
  uint8_t mu8_StencilFail;
  uint8_t mu8_StencilDepthFail;
  uint8_t mu8_StencilFunc;
  uint8_t mu8_CcwStencilPass;
  uint8_t mu8_CcwStencilFail;
  uint8_t mu8_CcwStencilDepthFail;
  uint8_t mu8_CcwStencilFunc;

  explicit DepthStencilState(const DepthStencilStateDesc& desc);
};

struct SamplerState {
  int16_t ms16_RefCount;
  SamplerStateDesc m_Desc;
  uint8_t mu8_MagFilter;
  uint8_t mu8_MinFilter;
  uint8_t mu8_MipFilter;
  uint8_t mu8_AddressU;
  uint8_t mu8_AddressV;
  uint8_t mu8_AddressW;
  uint32_t mu32_LodBias;

  explicit SamplerState(const SamplerStateDesc& desc);
};

// Drops one reference of a shared state object and frees it at zero.
template <class State>
void ReleaseState(State* state) {
  if (state && --state->ms16_RefCount <= 0) delete state;
}
// The same for a slot, which is emptied.
template <class State>
void DropState(State*& state) {
  ReleaseState(state);
  state = nullptr;
}

}  // namespace zev
