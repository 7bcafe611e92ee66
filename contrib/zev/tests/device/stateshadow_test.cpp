// The state shadow's reset, the full state reset, the default states and
// the shadowed operations of the layers drawing on the device.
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

// The operations for what the layers drawing on the device change send a
// state only when the record of it differs, and keep the record equal to
// what was sent.

TEST_F(DeviceFixture, CullingIsSentOnlyForAKnownChange) {
  struct Step {
    const char* what;
    uint8_t before;
    void (*op)(GraphicsDevice&);
    StateList sent;
    uint8_t after;
  };
  const Step steps[] = {
      {"counter-clockwise", 0, [](GraphicsDevice& d) { d.SetCullState(1); }, {{D3DRS_CULLMODE, D3DCULL_CCW}}, 1},
      {"clockwise", 1, [](GraphicsDevice& d) { d.SetCullState(2); }, {{D3DRS_CULLMODE, D3DCULL_CW}}, 2},
      {"unknown mode only recorded", 2, [](GraphicsDevice& d) { d.SetCullState(0xFF); }, {}, 0xFF},
      {"off from clockwise", 2, [](GraphicsDevice& d) { d.DisableCulling(); }, {{D3DRS_CULLMODE, D3DCULL_NONE}}, 0},
      {"off when already off", 0, [](GraphicsDevice& d) { d.DisableCulling(); }, {}, 0},
      {"off from unknown", 0xFF, [](GraphicsDevice& d) { d.DisableCulling(); }, {{D3DRS_CULLMODE, D3DCULL_NONE}}, 0},
      {"forgotten", 1, [](GraphicsDevice& d) { d.ForgetCullMode(); }, {}, 0xFF},
  };
  for (const Step& s : steps) {
    m_device->SetCullState(s.before);
    Clear();
    s.op(*m_device);
    EXPECT_EQ(RenderStates(), s.sent) << s.what;
    EXPECT_EQ(m_device->GetCullMode(), s.after) << s.what;
  }
}

TEST_F(DeviceFixture, AlphaTestAndWireframeSwitchesKeepTheOtherStateBits) {
  const uint8_t others = m_device->GetStateFlags() & ~(GraphicsDevice::kAlphaTestEnabled | GraphicsDevice::kWireframe);
  Clear();
  m_device->SetAlphaTestEnable(true);
  m_device->SetAlphaTestEnable(true);
  m_device->SetWireframe(true);
  m_device->SetWireframe(true);
  EXPECT_EQ(RenderStates(), (StateList{{D3DRS_ALPHATESTENABLE, TRUE}, {D3DRS_FILLMODE, D3DFILL_WIREFRAME}}));
  EXPECT_EQ(m_device->GetStateFlags(), others | GraphicsDevice::kAlphaTestEnabled | GraphicsDevice::kWireframe);
  Clear();
  m_device->SetAlphaTestEnable(false);
  m_device->SetWireframe(false);
  m_device->SetWireframe(false);
  EXPECT_EQ(RenderStates(), (StateList{{D3DRS_ALPHATESTENABLE, FALSE}, {D3DRS_FILLMODE, D3DFILL_SOLID}}));
  EXPECT_EQ(m_device->GetStateFlags(), others);
}

TEST_F(DeviceFixture, DepthBiasesAreSentWhenTheirRecordDiffers) {
  // The reset leaves a non-zero depth bias on record: the first reset sends
  // 0, the second nothing.
  m_device->ResetStateShadow();
  ASSERT_NE(m_device->GetDepthBias(), 0.0f);
  Clear();
  m_device->ResetDepthBias();
  m_device->ResetDepthBias();
  EXPECT_EQ(RenderStates(), (StateList{{D3DRS_DEPTHBIAS, 0}}));

  const float slope = 0.5f;
  DWORD bits;
  std::memcpy(&bits, &slope, 4);
  Clear();
  m_device->SetSlopeScaleDepthBias(slope);
  m_device->SetSlopeScaleDepthBias(slope);
  m_device->ResetSlopeScaleDepthBias();
  m_device->ResetSlopeScaleDepthBias();
  EXPECT_EQ(RenderStates(), (StateList{{D3DRS_SLOPESCALEDEPTHBIAS, bits}, {D3DRS_SLOPESCALEDEPTHBIAS, 0}}));
  EXPECT_EQ(m_device->GetSlopeScaleDepthBias(), 0.0f);
  // A negative zero differs from the record by its bits only.
  Clear();
  m_device->SetSlopeScaleDepthBias(-0.0f);
  EXPECT_EQ(RenderStates(), (StateList{{D3DRS_SLOPESCALEDEPTHBIAS, 0x80000000u}}));
}

TEST_F(DeviceFixture, SamplerObjectsAreRecordedAndForgottenByIdentity) {
  SamplerStateDesc clampDesc;
  clampDesc.mu8_AddressU = 2;
  SamplerState* clamp = m_device->SamplerStateFor(clampDesc);
  SamplerState* plain = m_device->GetDefaultSamplerState();
  ASSERT_NE(clamp, plain);

  m_device->BindSamplerObject(3, clamp);
  m_device->BindSamplerObject(5, clamp);
  m_device->BindSamplerObject(4, plain);
  EXPECT_EQ(m_device->GetPixelSamplerObjects()[3], clamp);
  // A null object binds nothing and keeps the record.
  m_device->BindSamplerObject(3, nullptr);
  EXPECT_EQ(m_device->GetPixelSamplerObjects()[3], clamp);
  // The same object again sends nothing.
  Clear();
  m_device->BindSamplerObject(3, clamp);
  EXPECT_TRUE(SamplerStates().empty());

  m_device->SetVertexSamplerObject(1, clamp);
  m_device->BindVertexSamplerObject(2, plain);
  EXPECT_EQ(m_device->GetVertexSamplerObjects()[1], clamp);
  EXPECT_EQ(m_device->GetVertexSamplerObjects()[2], plain);

  // A state that goes away leaves every pixel stage it was recorded on,
  // and only those.
  m_device->ForgetStates(nullptr, nullptr, clamp);
  EXPECT_EQ(m_device->GetPixelSamplerObjects()[3], nullptr);
  EXPECT_EQ(m_device->GetPixelSamplerObjects()[5], nullptr);
  EXPECT_EQ(m_device->GetPixelSamplerObjects()[4], plain);
  ReleaseState(clamp);
}

}  // namespace
}  // namespace zevtest
