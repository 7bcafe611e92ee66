// The state shadow's reset, the full state reset and the default states.
#include <cstring>

#include "device/gfxtexture.h"
#include "support.h"
#include "devicetestaccess.h"

namespace zevtest {
namespace {

using namespace zev;
using namespace d3d9;

TEST_F(DeviceFixture, ResetForgetsBindingsAndKeepsOtherMaskBits) {
  GfxTexture* t = m_device->CreateTexture(TextureDesc::Make(0, 8, 8, TextureFormat::kA8R8G8B8, 1));
  ASSERT_NE(t, nullptr);
  m_device->SetTexture(2, t);
  m_device->SetTexture(5, t);
  m_device->SetVertexTexture(1, t);
  t->mu16_StageMask2 |= 1u << 3;  // another vertex sampler's bit, set by hand
  t->mu16_StageMask2 |= 1u << 6;  // a bit that is not a binding
  EXPECT_EQ(t->mu16_StageMask, (1u << 2) | (1u << 5));

  // Any object: only identity matters.
  zev::GraphicsDeviceTestAccess::m_RenderTargetCache(*m_device)[0].m_pBound = &m_device;
  zev::GraphicsDeviceTestAccess::m_RenderTargetCache(*m_device)[3].m_pBound = t;
  m_device->ResetStateShadow();
  EXPECT_EQ(t->mu16_StageMask, 0u);
  EXPECT_EQ(t->mu16_StageMask2, (1u << 3) | (1u << 6));
  EXPECT_EQ(m_device->GetPixelTextures()[2], nullptr);
  EXPECT_EQ(m_device->GetVertexTextures()[1], nullptr);
  EXPECT_EQ(m_device->GetRenderTargetCache()[0].m_pBound, nullptr);
  EXPECT_EQ(m_device->GetEndWords()[1], 0x10001000u);
  uint32_t bits;
  const float bias = m_device->GetDepthBias();
  std::memcpy(&bits, &bias, 4);
  EXPECT_EQ(bits, 0xC61C3C00u);
  EXPECT_EQ(m_device->VertexStaging().mu32_Count, 256u);
  EXPECT_EQ(m_device->PixelStaging().mu32_Count, 222u);
  t->mu16_StageMask2 = 0;
  t->Release();
}

TEST_F(DeviceFixture, DefaultStatesKeepBoundTargetsAndResetTheFrame) {
  int depth = 0, colour = 0;
  zev::GraphicsDeviceTestAccess::m_RenderTargetCache(*m_device)[0] = GraphicsDevice::RenderTargetRecord{&depth, 7};
  zev::GraphicsDeviceTestAccess::m_RenderTargetCache(*m_device)[2] = GraphicsDevice::RenderTargetRecord{&colour, 3};
  BlendStateDesc desc;
  desc.SetBlendEnable(1);
  desc.SetColorBlend(0, 10, 1, 0);
  BlendState* blend = m_device->BlendStateFor(desc);
  m_device->SetBlendStateWithFactor(blend, 0x12345678);
  const float plane[4] = {1, 0, 0, 0};
  m_device->SetClipPlaneEnable(1);
  Clear();

  m_device->ApplyDefaultStates();
  EXPECT_EQ(m_device->GetRenderTargetCache()[0].m_pBound, &depth);
  EXPECT_EQ(m_device->GetRenderTargetCache()[2].m_pBound, &colour);
  EXPECT_EQ(m_device->GetRenderTargetCache()[0].mu32_Level, 0u);  // only the bound object is kept
  // Blend factor white and point size 1.0 whatever the frame set.
  const dt::DeviceState& state = dt::State(D3D());
  EXPECT_EQ(state.renderStates[D3DRS_BLENDFACTOR], 0xFFFFFFFFu);
  EXPECT_EQ(state.renderStates[D3DRS_POINTSIZE], 0x3F800000u);
  EXPECT_EQ(state.renderStates[D3DRS_CLIPPLANEENABLE], 0u);
  EXPECT_EQ(state.renderStates[D3DRS_ALPHABLENDENABLE], 0u);
  EXPECT_EQ(m_device->GetBlendFactor(), 0xFFFFFFFFu);
  EXPECT_EQ(m_device->GetPointSize(), 1.0f);
  EXPECT_EQ(m_device->GetBoundBlendState(), m_device->GetDefaultBlendState());
  EXPECT_EQ(m_device->GetBoundDepthStencilState(), m_device->GetDefaultDepthStencilState());
  EXPECT_EQ(state.renderStates[D3DRS_ZFUNC], D3DCMP_LESSEQUAL);
  // Every pixel stage and vertex sampler holds the substitute texture and
  // the default sampler state; streams, indices and shaders are unset.
  for (DWORD stage = 0; stage < 16; ++stage) {
    EXPECT_EQ(state.samplers[stage].texture, m_device->GetSubstituteTexture()->Texture());
    EXPECT_EQ(m_device->GetPixelSamplerObjects()[stage], m_device->GetDefaultSamplerState());
  }
  EXPECT_EQ(m_device->GetSubstituteTexture()->mu16_StageMask, 0xFFFFu);
  EXPECT_EQ(m_device->GetSubstituteTexture()->mu16_StageMask2 & 0xF, 0xFu);
  EXPECT_EQ(state.samplers[16 + 2].texture, m_device->GetSubstituteTexture()->Texture());
  EXPECT_EQ(state.streams[0].buffer, nullptr);
  EXPECT_EQ(state.vertexShader, nullptr);
  // After the reset a depth bias of 0 and any constant reach the device.
  const float zeros[4] = {};
  m_device->SetVertexShaderConstants(17, zeros, 1);
  m_device->SetPixelShaderConstants(0, zeros, 1);
  const uint32_t falseBool = 0;
  m_device->SetPixelShaderConstantsBool(3, &falseBool, 1);
  EXPECT_EQ(Count(dt::Call::SetVertexShaderConstantF), 1u);
  EXPECT_EQ(Count(dt::Call::SetPixelShaderConstantF), 1u);
  EXPECT_EQ(Count(dt::Call::SetPixelShaderConstantB), 1u);
  m_device->SetClipPlane(0, plane);
  ReleaseState(blend);
}

}  // namespace
}  // namespace zevtest
