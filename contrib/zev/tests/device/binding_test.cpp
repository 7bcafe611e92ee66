// Redundancy-filtered binding: the call log shows exactly the calls each
// change needs and nothing for what the device already holds.
#include "device/gfxtexture.h"
#include "device/shaderbinding.h"
#include "support.h"
#include "devicetestaccess.h"

namespace zevtest {
namespace {

using namespace zev;
using namespace d3d9;

// The tests compare the exact list of calls logged since the last Clear, so a needless call fails
// them just as a missing one does.
class Binding : public DeviceFixture {
 protected:
  // BlendStateFor hands back a state that has to be given up with ReleaseState. Keep stores it for
  // TearDown, so a test can create states inline and still reach the newest one through
  // m_blends.back().
  BlendState* Blend(const BlendStateDesc& desc) { return Keep(m_device->BlendStateFor(desc)); }
  BlendState* Keep(BlendState* state) {
    m_blends.push_back(state);
    return state;
  }
  // The states go back before the base fixture's teardown, since they came from its device. A
  // state handed to Keep must not also be released in the test body.
  void TearDown() override {
    for (BlendState* state : m_blends) ReleaseState(state);
    DeviceFixture::TearDown();
  }
  std::vector<BlendState*> m_blends;
};

TEST_F(Binding, BlendChangesSendOnlyWhatDiffers) {
  BlendStateDesc on;
  on.SetBlendEnable(1);
  on.SetColorBlend(0, 4, 5, 0);  // src alpha, inv src alpha
  m_device->SetBlendState(Blend(on));
  // Colour op 0 brings no D3DRS_BLENDOP call, because the device already holds that op. Factors 4
  // and 5 are the engine's own numbering and map to D3DBLEND_SRCALPHA and D3DBLEND_INVSRCALPHA.
  EXPECT_EQ(RenderStates(), (StateList{{D3DRS_ALPHABLENDENABLE, 1},
                                       {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
                                       {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA}}));
  // The same object again: nothing.
  Clear();
  m_device->SetBlendState(m_blends.back());
  EXPECT_TRUE(RenderStates().empty());

  // Only write-mask bit 5 differs: the three calls of targets 1 to 3.
  BlendStateDesc masked = on;
  // The mask has four bits per target, so bit 5 is the second bit of target 1 and 0xF becomes 0xD.
  // Target 0 is compared on its own and stays silent, while targets 1 to 3 go out together even
  // though 2 and 3 keep 0xF.
  masked.SetColorWriteMask(0xFFFF & ~(1u << 5));
  Clear();
  m_device->SetBlendState(Blend(masked));
  EXPECT_EQ(RenderStates(), (StateList{{D3DRS_COLORWRITEENABLE1, 0xD},
                                       {D3DRS_COLORWRITEENABLE2, 0xF},
                                       {D3DRS_COLORWRITEENABLE3, 0xF}}));

  // Blending off with other factors: only the enable goes out.
  BlendStateDesc off = masked;
  // Factors 6 and 7 and op 1 must not reach the device or the record of what was sent, or the next
  // step would compare against values the device never got.
  off.SetColorBlend(1, 6, 7, 0);
  off.SetBlendEnable(0);
  Clear();
  m_device->SetBlendState(Blend(off));
  EXPECT_EQ(RenderStates(), (StateList{{D3DRS_ALPHABLENDENABLE, 0}}));
  // On again: the factors that differ from the last ones sent while on.
  BlendStateDesc again = masked;
  // The last factors sent while blending was on are 4 and 5. The new pair is 4 and 7, so the
  // source is skipped and just the destination follows the enable.
  again.SetColorBlend(0, 4, 7, 0);
  Clear();
  m_device->SetBlendState(Blend(again));
  EXPECT_EQ(RenderStates(), (StateList{{D3DRS_ALPHABLENDENABLE, 1}, {D3DRS_DESTBLEND, D3DBLEND_INVDESTCOLOR}}));

  // Separate alpha: its switch, then the alpha factors; never without it.
  BlendStateDesc separate = again;
  // The alpha factors have a numbering of their own: 2 and 3 give source alpha and inverse source
  // alpha here, where the colour factors use 4 and 5. Op 1 is subtract.
  separate.SetAlphaBlend(1, 2, 3);
  Clear();
  m_device->SetBlendState(Blend(separate));
  EXPECT_EQ(RenderStates(), (StateList{{D3DRS_SEPARATEALPHABLENDENABLE, 1},
                                       {D3DRS_SRCBLENDALPHA, D3DBLEND_SRCALPHA},
                                       {D3DRS_DESTBLENDALPHA, D3DBLEND_INVSRCALPHA},
                                       {D3DRS_BLENDOPALPHA, D3DBLENDOP_SUBTRACT}}));
  BlendStateDesc joined = again;
  // This copy comes from the state without separate alpha, so the switch goes back to 0 and the
  // alpha factors stay as they were on the device.
  joined.SetColorBlend(0, 4, 7, 1);  // only a bit no device state reads
  Clear();
  m_device->SetBlendState(Blend(joined));
  EXPECT_EQ(RenderStates(), (StateList{{D3DRS_SEPARATEALPHABLENDENABLE, 0}}));
}

TEST_F(Binding, BlendFactorGoesOutOnlyForTheBlendFactorKind) {
  BlendStateDesc factor;
  factor.SetBlendEnable(1);
  factor.SetColorBlend(0, 10, 1, 0);
  BlendState* withFactor = Blend(factor);
  // The first bind sends the blend states along with the factor. Clearing the log afterwards
  // leaves the next two calls to show the factor alone: the same value sends nothing, a new value
  // sends one call.
  m_device->SetBlendStateWithFactor(withFactor, 0x11223344);
  Clear();
  m_device->SetBlendStateWithFactor(withFactor, 0x11223344);
  EXPECT_TRUE(RenderStates().empty());
  m_device->SetBlendStateWithFactor(withFactor, 0x55667788);
  EXPECT_EQ(RenderStates(), (StateList{{D3DRS_BLENDFACTOR, 0x55667788}}));

  BlendStateDesc inverse;
  inverse.SetBlendEnable(1);
  inverse.SetColorBlend(0, 11, 1, 0);
  BlendState* withInverse = Blend(inverse);
  m_device->SetBlendState(withInverse);
  Clear();
  // The value differs from 0x55667788, the last one sent, so the empty log comes from the kind of
  // blend factor and not from the filter on equal values.
  m_device->SetBlendStateWithFactor(withInverse, 0x01010101);
  EXPECT_TRUE(RenderStates().empty());
}

TEST_F(Binding, DepthStencilChangesStopWhereTheirSwitchIsOff) {
  GraphicsDevice& dev = *m_device;
  DepthStencilStateDesc stencilOff(1, 1);
  stencilOff.SetDepthFunc(3);
  // These bits and the reference value 9 change the descriptor while kStencil stays clear. They
  // must be ignored on binding, so the log stays empty although the object is not the default one.
  stencilOff.mu32_Word0 |= 0x00550000;  // stencil fields that differ, stencil disabled
  stencilOff.mu8_StencilRef = 9;
  DepthStencilState* off = dev.DepthStencilStateFor(stencilOff);
  dev.SetDepthStencilState(off);
  EXPECT_TRUE(RenderStates().empty());  // equal to the default in every sent field

  DepthStencilStateDesc noWrite(0, 0);
  DepthStencilState* readOnly = dev.DepthStencilStateFor(noWrite);
  Clear();
  dev.SetDepthStencilState(readOnly);
  // A switched-off depth test is sent as compare function ALWAYS, with no D3DRS_ZENABLE call. The
  // stencil switch is off before and after, so no stencil state appears.
  EXPECT_EQ(RenderStates(), (StateList{{D3DRS_ZFUNC, D3DCMP_ALWAYS}, {D3DRS_ZWRITEENABLE, 0}}));

  DepthStencilStateDesc stencil(1, 1);
  stencil.SetDepthFunc(3);
  stencil.mu32_Word0 |= DepthStencilStateDesc::kStencil | (2u << 16);  // replace on pass
  stencil.mu8_StencilRef = 0x80;
  stencil.mu8_StencilFunc = 2;  // equal
  DepthStencilState* on = dev.DepthStencilStateFor(stencil);
  Clear();
  dev.SetDepthStencilState(on);
  // Depth goes back to less-or-equal with writes, then the stencil switch precedes its fields.
  // Both 3s are Direct3D values: D3DCMP_EQUAL for the engine's function 2 and D3DSTENCILOP_REPLACE
  // for its pass operation 2. The fail operations and masks are not sent, as they do not differ.
  EXPECT_EQ(RenderStates(), (StateList{{D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
                                       {D3DRS_ZWRITEENABLE, 1},
                                       {D3DRS_STENCILENABLE, 1},
                                       {D3DRS_STENCILREF, 0x80},
                                       {D3DRS_STENCILFUNC, 3},
                                       {D3DRS_STENCILPASS, 3}}));
  ReleaseState(off);
  ReleaseState(readOnly);
  ReleaseState(on);
}

TEST_F(Binding, SamplerChangesAndVertexSamplers) {
  GraphicsDevice& dev = *m_device;
  SamplerStateDesc linear;
  linear.mu8_Filter = 2;  // linear magnification, point minification and mip
  linear.mu8_AddressU = 0;
  SamplerState* s = dev.SamplerStateFor(linear);
  dev.SetSamplerState(3, s);
  using Triple = std::vector<std::vector<DWORD>>;
  // The point minification filter and wrapping V already match the device, so they are missing
  // from the list. The mip filter is there because Direct3D starts with it at none, not point.
  EXPECT_EQ(SamplerStates(), (Triple{{3, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR},
                                     {3, D3DSAMP_MIPFILTER, D3DTEXF_POINT},
                                     {3, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP}}));
  Clear();
  dev.SetSamplerState(3, s);  // callers normally filter by object; the shadow catches it
  EXPECT_TRUE(SamplerStates().empty());
  // A vertex sampler sends address U and V on every call.
  dev.SetVertexSamplerState(1, s);
  Clear();
  dev.SetVertexSamplerState(1, s);
  // Vertex samplers follow D3DVERTEXTEXTURESAMPLER0, which is 257, so vertex sampler 1 is logged
  // as 258. The filters are not repeated on the second call.
  EXPECT_EQ(SamplerStates(), (Triple{{258, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP}, {258, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP}}));
  // Fetch4 off goes to the shadow-map stage only with the capability.
  zev::GraphicsDeviceTestAccess::mu8_ShadowMapStage(dev) = 3;
  Clear();
  dev.ResetShadowFetch();
  EXPECT_TRUE(SamplerStates().empty());
  zev::GraphicsDeviceTestAccess::mu32_CapsFlags(dev) |= GraphicsDevice::kCapsFetch4;
  dev.ResetShadowFetch();
  EXPECT_EQ(SamplerStates(), (Triple{{3, D3DSAMP_MIPMAPLODBIAS, FOURCC_GET1}}));
  // The shadow has to record the code too. If it kept the old bias, a later sampler change would
  // be compared with a value the device no longer holds.
  EXPECT_EQ(dev.GetPixelSamplerShadows()[3].mu32_LodBias, FOURCC_GET1);
  ReleaseState(s);
}

TEST_F(Binding, TexturesBindOnceAndTargetsAreNotSampled) {
  GraphicsDevice& dev = *m_device;
  GfxTexture* t = dev.CreateTexture(TextureDesc::Make(TextureDesc::kSRGB, 4, 4, TextureFormat::kA8R8G8B8, 1));
  // The count of stages to flush is zeroed so that the flush below depends on this test's binds
  // alone. Binding stage 2 raises it to at least 3, as it covers the stages from 0 up to the
  // highest one bound.
  zev::GraphicsDeviceTestAccess::mu32_StagesSinceFlush(dev) = 0;
  dev.SetTexture(2, nullptr);  // the default texture, opaque red
  EXPECT_EQ(dt::State(D3D()).samplers[2].texture, dev.GetDefaultTexture()->Texture());
  uint32_t red = 0;
  std::memcpy(&red, dt::TextureMemory(dev.GetDefaultTexture()->Texture(), 0).bytes, 4);
  EXPECT_EQ(red, 0xFFFF0000u);
  EXPECT_GE(dev.GetStagesSinceFlush(), 3u);
  dev.SetTexture(4, t);
  Clear();
  dev.SetTexture(4, t);
  EXPECT_EQ(Count(dt::Call::SetTexture), 0u);
  // The texture keeps one bit per pixel stage it is bound to, here 0x10 for stage 4.
  EXPECT_EQ(t->mu16_StageMask, 1u << 4);

  // sRGB reading per stage bound since the last flush, then nothing.
  dev.FlushSRGBSamplerStates();
  using Triple = std::vector<std::vector<DWORD>>;
  // Stages 2 and 4 were bound, so the count is 5 and stages 0 to 4 are all sent, including those
  // not touched. Only stage 4 holds a texture made with kSRGB, hence the single 1.
  EXPECT_EQ(SamplerStates(), (Triple{{0, D3DSAMP_SRGBTEXTURE, 0}, {1, D3DSAMP_SRGBTEXTURE, 0},
                                     {2, D3DSAMP_SRGBTEXTURE, 0}, {3, D3DSAMP_SRGBTEXTURE, 0},
                                     {4, D3DSAMP_SRGBTEXTURE, 1}}));
  Clear();
  dev.FlushSRGBSamplerStates();
  EXPECT_TRUE(SamplerStates().empty());

  // Bound as a render target, a texture is replaced by the substitute, on a
  // vertex sampler once only.
  t->mu16_StageMask2 |= GfxTexture::kBoundAsTarget;
  dev.SetVertexTexture(0, t);
  EXPECT_EQ(dev.GetVertexTextures()[0], dev.GetSubstituteTexture());
  dev.SetVertexTexture(2, nullptr);
  Clear();
  // The sampler's entry is the substitute, not t. The repeat is filtered only if the comparison is
  // made after the replacement; comparing t itself would send the substitute again on each call.
  dev.SetVertexTexture(0, t);
  EXPECT_EQ(Count(dt::Call::SetTexture), 0u);
  // The complement is computed as int, so it is cast back to 16 bits. The flag has to be cleared
  // here, or the vertex bind below would take the substitute instead of t.
  t->mu16_StageMask2 &= static_cast<uint16_t>(~GfxTexture::kBoundAsTarget);

  // Destroying a texture bound to pixel stage 3 and vertex sampler 1 leaves
  // the default texture and sampler state there.
  SamplerStateDesc clampDesc;
  clampDesc.mu8_AddressU = 0;
  SamplerState* clamp = dev.SamplerStateFor(clampDesc);
  dev.SetTexture(3, t);
  dev.SetSamplerState(3, clamp);
  // The sampler object entry is filled by hand so that the destruction has something other than
  // the default to replace.
  zev::GraphicsDeviceTestAccess::m_pPixelSamplerObject(dev)[3] = clamp;
  dev.SetVertexTexture(1, t);
  // This drops the last reference, so the texture is destroyed while still bound. The checks that
  // follow cover both the device's own tables and what Direct3D was told, where address U goes
  // from clamp back to wrap.
  t->Release();
  EXPECT_EQ(dev.GetPixelTextures()[3], dev.GetDefaultTexture());
  EXPECT_EQ(dev.GetPixelSamplerObjects()[3], dev.GetDefaultSamplerState());
  EXPECT_EQ(dt::Sampler(D3D(), 3).states[D3DSAMP_ADDRESSU], D3DTADDRESS_WRAP);
  EXPECT_EQ(dev.GetVertexTextures()[1], dev.GetDefaultTexture());
  EXPECT_EQ(dt::Sampler(D3D(), D3DVERTEXTEXTURESAMPLER0 + 1).texture, dev.GetDefaultTexture()->Texture());
  ReleaseState(clamp);
}

// Counts how often the device asks for a binding to be resolved. It sets kBound as a real lookup
// would, leaving the other flags alone, so the compressed-positions flag of the pair survives the
// call.
class RecordingRebinder : public ShaderRebindInterface {
 public:
  void Rebind(ShaderBinding* binding) override {
    ++calls;
    binding->mu32_Flags |= ShaderBinding::kBound;
  }
  int calls = 0;
};

TEST_F(Binding, ShadersBindAsPairsAndCompilingOnesDrawWithTheDefault) {
  GraphicsDevice& dev = *m_device;
  // The smallest shader bytecode: a version token for vs_3_0 or ps_3_0 and the end token. Two
  // DWORDs make the 8 bytes that CreateVertexShader reports as size.
  const DWORD vsCode[] = {0xFFFE0300u, 0x0000FFFFu};
  const DWORD psCode[] = {0xFFFF0300u, 0x0000FFFFu};
  uint32_t size = 0;
  GfxShader vs(kGfxVertexShader, dev.CreateVertexShader(vsCode, &size));
  EXPECT_EQ(size, 8u);
  GfxShader ps(kGfxPixelShader, dev.CreatePixelShader(psCode, nullptr));
  // A GfxShader without a Direct3D object is what the device sees while a shader is still
  // compiling.
  GfxShader compiling(kGfxPixelShader, nullptr);
  GfxShader defaultVs(kGfxVertexShader, dev.CreateVertexShader(vsCode, nullptr));
  GfxShader defaultPs1(kGfxPixelShader, dev.CreatePixelShader(psCode, nullptr));
  GfxShader defaultPs2(kGfxPixelShader, dev.CreatePixelShader(psCode, nullptr));
  zev::GraphicsDeviceTestAccess::m_pDefaultVertexShaders(dev)[0] = &defaultVs;
  zev::GraphicsDeviceTestAccess::m_pDefaultVertexShaders(dev)[1] = &defaultVs;
  zev::GraphicsDeviceTestAccess::m_pDefaultPixelShaders(dev)[0] = &defaultPs1;
  zev::GraphicsDeviceTestAccess::m_pDefaultPixelShaders(dev)[1] = &defaultPs2;

  RecordingRebinder rebinder;
  dev.SetRebinder(&rebinder);
  ShaderBinding pair;
  pair.m_pVertexShader = &vs;
  pair.m_pPixelShader = &ps;
  pair.mu32_Flags = ShaderBinding::kCompressedPositions;
  dev.BindShaderPair(&pair);
  EXPECT_EQ(rebinder.calls, 1);
  EXPECT_NE(dev.GetDeviceFlags() & GraphicsDevice::kCompressedPositions, 0u);
  EXPECT_EQ(dt::State(D3D()).pixelShader, ps.PixelShader());
  Clear();
  pair.mu32_Flags = ShaderBinding::kBound;  // bound bindings are not looked up again
  dev.BindShaderPair(&pair);
  EXPECT_EQ(rebinder.calls, 1);
  // The device flag follows the pair on every bind, even when both shaders are already bound and
  // no shader call is sent.
  EXPECT_EQ(dev.GetDeviceFlags() & GraphicsDevice::kCompressedPositions, 0u);
  EXPECT_EQ(Count(dt::Call::SetVertexShader) + Count(dt::Call::SetPixelShader), 0u);
  // Another device's stand-in is not asked.
  RecordingRebinder others;
  GraphicsDevice other;
  other.SetRebinder(&others);
  // Clearing kBound makes the device ask again, so its own rebinder reaches 2 while the one set on
  // the other device stays at 0.
  pair.mu32_Flags = 0;
  dev.BindShaderPair(&pair);
  EXPECT_EQ(rebinder.calls, 2);
  EXPECT_EQ(others.calls, 0);
  dev.SetRebinder(nullptr);

  // Two bound colour targets pick the second variant.
  int target = 0;
  // Any non-null pointer marks a cache entry as bound; target is never read as a surface. Entries
  // 1 and 2 give two colour targets, so the variant index is 2 - 1 = 1. The entries are nulled
  // again below because target is a local.
  zev::GraphicsDeviceTestAccess::m_RenderTargetCache(dev)[1].m_pBound = &target;
  zev::GraphicsDeviceTestAccess::m_RenderTargetCache(dev)[2].m_pBound = &target;
  dev.SetShaders(&vs, &compiling);
  EXPECT_EQ(dev.GetBoundPixelShader(), &defaultPs2);
  EXPECT_EQ(dt::State(D3D()).pixelShader, defaultPs2.PixelShader());
  zev::GraphicsDeviceTestAccess::m_RenderTargetCache(dev)[1].m_pBound = nullptr;
  zev::GraphicsDeviceTestAccess::m_RenderTargetCache(dev)[2].m_pBound = nullptr;
  // The shaders are locals that die before the fixture's teardown. They have to be unbound and
  // taken out of the default tables first, or the device would be left with dangling pointers.
  dev.SetShaders(nullptr, nullptr);
  for (GfxShader*& s : zev::GraphicsDeviceTestAccess::m_pDefaultVertexShaders(dev)) s = nullptr;
  for (GfxShader*& s : zev::GraphicsDeviceTestAccess::m_pDefaultPixelShaders(dev)) s = nullptr;

  // Binding addresses hash over all 64 bits.
  const auto low = reinterpret_cast<const void*>(uintptr_t{0x1000});
  // The two addresses differ in bit 40 alone. A hash that just cut the address to its low bits
  // would give both the same low 16 bits.
  const auto high = reinterpret_cast<const void*>(uintptr_t{0x1000} | (uintptr_t{1} << 40));
  EXPECT_NE(ShaderBinding::HashAddress(low) & 0xFFFF, ShaderBinding::HashAddress(high) & 0xFFFF);
}

TEST_F(Binding, ViewportAndScissor) {
  GraphicsDevice& dev = *m_device;
  const Viewport vp{4, 2, 32, 16, 0.0f, 1.0f};
  dev.SetViewport(vp);
  dev.SetViewport(vp);
  EXPECT_EQ(Count(dt::Call::SetViewport), 2u);  // always sent
  EXPECT_EQ(dt::State(D3D()).viewport.Width, 32u);
  const uint16_t rect[4] = {1, 2, 10, 20};
  Clear();
  dev.SetScissor(1, rect);
  EXPECT_TRUE(RenderStates().empty());  // enabled since the reset
  // The rectangle is given as x, y, width and height, while Direct3D wants edges: 1 + 10 = 11 and
  // 2 + 20 = 22. GetScissorRect returns the form that was passed in, so its last entry is 20 and
  // not 22.
  EXPECT_EQ(dt::State(D3D()).scissor.right, 11);
  EXPECT_EQ(dt::State(D3D()).scissor.bottom, 22);
  uint16_t read[4] = {};
  EXPECT_EQ(dev.GetScissorRect(read), 1u);
  EXPECT_EQ(read[3], 20u);
  dev.SetScissor(0, rect);
  EXPECT_EQ(RenderStates(), (StateList{{D3DRS_SCISSORTESTENABLE, 0}}));
  EXPECT_EQ(dev.GetScissorRect(read), 0u);
  // Switching the test off sends just the enable; the one SetScissorRect call is from switching it
  // on.
  EXPECT_EQ(Count(dt::Call::SetScissorRect), 1u);
}

}  // namespace
}  // namespace zevtest
