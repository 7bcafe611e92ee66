// The shader system's start-up binds the device's built-in passes: the
// copy effects, the default-shader variants and the clear passes; the
// clear passes draw and put back what they changed.
#include <limits>
#include <string>

#include "device/debugtext.h"
#include "device/gfxtexture.h"
#include "shadersupport.h"
#include "devicetestaccess.h"

namespace zevtest {
namespace {

using namespace d3d9;
using namespace zev;

// Defines in set order: USE_MRT0 to USE_MRT3 (bits 0-3), USE_PACKED_Z (4),
// USE_PERSPECTIVE_Z (5).
const char kPerspectiveDefine[] = "#ifdef USE_PERSPECTIVE_Z\nfloat4 perspective;\n#endif\n";
// The guarded constants follow the order of the define bits, so the key masks checked below can be
// read off directly: 0x0F for all four targets, 0x10 for packed depth and 0x20 for perspective
// depth. The shader bodies are trivial because the tests look at bindings and states, not at
// pixels. The perspective block is a separate constant so that one test can cut it out.
const std::string kSystem =
    std::string("#ifdef USE_MRT0\nfloat4 t0;\n#endif\n#ifdef USE_MRT1\nfloat4 t1;\n#endif\n"
                "#ifdef USE_MRT2\nfloat4 t2;\n#endif\n#ifdef USE_MRT3\nfloat4 t3;\n#endif\n"
                "#ifdef USE_PACKED_Z\nfloat4 packed;\n#endif\n") +
    kPerspectiveDefine +
    "float4 VS(float4 p : POSITION) : POSITION { return p; }\n"
    "float4 PS() : COLOR { return 1; }\n"
    "technique tech_ClearColorBuffer { pass { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_3_0 PS(); } }\n"
    "technique tech_ClearMRTColorBuffer { pass { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_3_0 PS(); } }\n"
    "technique tech_ZCopy { pass { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_3_0 PS(); } }\n"
    "technique tech_debug_text { pass { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_3_0 PS(); } }\n";
// Knows just the four target defines, so a default pixel shader's mask holds nothing above bit 3.
// The bit for compressed positions comes from VS_defines.txt and shows up in the vertex mask.
const char* kDefault =
    "#ifdef USE_MRT0\nfloat4 t0;\n#endif\n#ifdef USE_MRT1\nfloat4 t1;\n#endif\n"
    "#ifdef USE_MRT2\nfloat4 t2;\n#endif\n#ifdef USE_MRT3\nfloat4 t3;\n#endif\n"
    "float4 VS(float4 p : POSITION) : POSITION { return p; }\n"
    "float4 PS() : COLOR { return 0; }\n"
    "technique tech_DefaultShader { pass { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_3_0 PS(); } }\n";

class BuiltInShaders : public ShaderFolders {
 protected:
  // Everything here has to be in place before a test calls Start, which compiles the effects and
  // binds the passes according to the device's state. Tests that need another effect or device
  // state change it between SetUp and Start. If the assertion fails, the test body does not run,
  // but TearDown still does.
  void SetUp() override {
    ShaderFolders::SetUp();
    Write("Shaders/System/System.fx", kSystem);
    Write("Shaders/system/default.fx", kDefault);
    Write("Shaders/VS_defines.txt", "USE_COMPRESSED_POS 0x10\n");
    zev::GraphicsDeviceTestAccess::mu8_DeviceReady(*m_device) = 1;
    zev::GraphicsDeviceTestAccess::m_DepthTextureFormat(*m_device) = FOURCC_RAWZ;
    zev::GraphicsDeviceTestAccess::mu32_RequestedWidth(*m_device) = 64;
    zev::GraphicsDeviceTestAccess::mu32_RequestedHeight(*m_device) = 32;
    ASSERT_TRUE(m_device->CreateQuadGeometry());
  }
  void TearDown() override {
    for (GfxTexture* t : m_Targets) t->Release();
    ShaderFolders::TearDown();
  }
  // Makes count colour targets of 16 by 16 in slots 0 to count - 1. The fixture owns the textures
  // and releases them in TearDown, so the returned set stays usable for the whole test and must
  // not release them itself.
  RenderTargetSet SetOf(uint32_t count) {
    RenderTargetSet set;
    for (uint32_t i = 0; i < count; ++i) {
      m_Targets.push_back(m_device->CreateTexture(TextureDesc::Make(TextureDesc::kRenderTarget, 16, 16, 0, 1)));
      set.SetColorTarget(i, m_Targets.back(), 0, 0);
    }
    return set;
  }
  // An unregistered binding gives all ones instead of 0. Zero is a valid mask, and the one
  // expected of the plain default vertex shaders, so returning it would let an unbound pass go
  // unnoticed.
  uint64_t PixelMask(const ShaderBinding& binding) const {
    const ShaderKey* key = m_device->Shaders()->RegisteredKey(&binding);
    return key ? key->PixelMask() : ~uint64_t(0);
  }
  uint64_t VertexMask(const ShaderBinding& binding) const {
    const ShaderKey* key = m_device->Shaders()->RegisteredKey(&binding);
    return key ? key->VertexMask() : ~uint64_t(0);
  }
  std::vector<GfxTexture*> m_Targets;
};

TEST_F(BuiltInShaders, StartUpBindsEveryBuiltInPassAndSetsTheReadyFlag) {
  ASSERT_NE(Start(), nullptr);
  EXPECT_EQ(m_device->GetShadersReady(), 1);
  ASSERT_NE(m_device->GetDebugText(), nullptr);
  for (uint32_t n = 0; n < 4; ++n) {
    // For n = 2 this is (1 << 3) - 1 = 7, the defines of targets 0, 1 and 2.
    const uint64_t targets = (1u << (n + 1)) - 1;  // USE_MRT0 up to USE_MRTn
    EXPECT_EQ(PixelMask(m_device->GetClearBindings()[n]), targets) << n;
    // The clear bindings are two groups of four with the same masks: 0 to 3 serve the clear with
    // one colour, 4 to 7 the clear with a colour per target.
    EXPECT_EQ(PixelMask(m_device->GetClearBindings()[4 + n]), targets) << n;
    EXPECT_EQ(PixelMask(m_device->GetDefaultShaderBindings()[n]), targets) << n;
    EXPECT_EQ(VertexMask(m_device->GetDefaultShaderBindings()[n]), 0u) << n;
    // In the default bindings the upper four are the same target counts with compressed positions,
    // so the vertex mask tells them from the lower four.
    EXPECT_EQ(VertexMask(m_device->GetDefaultShaderBindings()[4 + n]), 0x10u) << n;
  }
  // Every raw default shader is a compiled shader held by the device.
  for (uint32_t i = 0; i < 8; ++i) {
    // Asserted, not just expected, because the next line dereferences the pointer.
    ASSERT_NE(m_device->GetDefaultPixelShaders()[i], nullptr) << i;
    EXPECT_NE(m_device->GetDefaultPixelShaders()[i]->PixelShader(), nullptr) << i;
    EXPECT_NE(m_device->GetDefaultVertexShaders()[i]->VertexShader(), nullptr) << i;
  }
  // A RAWZ depth texture asks for the packed depth copy.
  EXPECT_EQ(PixelMask(m_device->GetZCopyBinding()), 0x10u);
  EXPECT_NE(m_device->GetZCopyBinding().m_pPixelShader->PixelShader(), nullptr);
  // The shader system going first leaves the device holding nothing of it.
  ShaderManager::Destroy(*m_device);
  // The device's pointers lead to shaders of the system that is gone, so they must be null. The
  // ready flag has to fall with them.
  EXPECT_EQ(m_device->GetDefaultPixelShaders()[0], nullptr);
  EXPECT_EQ(m_device->GetClearBindings()[0].m_pPixelShader, nullptr);
  EXPECT_EQ(m_device->GetShadersReady(), 0);
}

TEST_F(BuiltInShaders, StartUpOnAnUnreadyDeviceLeavesTheFlagClear) {
  zev::GraphicsDeviceTestAccess::mu8_DeviceReady(*m_device) = 0;
  // The shader system itself still starts; it is the device's ready flag that stays 0.
  ASSERT_NE(Start(), nullptr);
  EXPECT_EQ(m_device->GetShadersReady(), 0);
}

TEST_F(BuiltInShaders, MultiColourClearUploadsEachTargetsColourAndRestoresState) {
  ASSERT_NE(Start(), nullptr);
  const RenderTargetSet set = SetOf(2);
  m_device->SetRenderTargets(&set);
  // State before the pass: the default-variant shaders, a blend state, cull
  // mode clockwise.
  BlendStateDesc additive;
  additive.SetBlendEnable(1);
  BlendState* blend = m_device->BlendStateFor(additive);
  m_device->SetBlendState(blend);
  m_device->SetDepthStencilState(m_device->GetDefaultDepthStencilState());
  m_device->SetShaders(m_device->GetDefaultVertexShaders()[0], m_device->GetDefaultPixelShaders()[0]);
  // The cull mode is set on Direct3D and in the device's own record, because the test checks both
  // after the pass and they have to agree beforehand.
  D3D()->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  zev::GraphicsDeviceTestAccess::mu8_CullMode(*m_device) = 2;
  D3D()->BeginScene();
  dt::ClearDraws(D3D());
  // The lowest byte is red and the highest alpha. So 0xFF0000FF is opaque red, and 0x80FF0000 is
  // blue with alpha 0x80, or 128 / 255.
  const uint32_t c0 = 0xFF0000FFu, c1 = 0x80FF0000u;
  m_device->ClearWithColors(c0, c1, 0xFFFFFFFFu, 0xFFFFFFFFu);
  D3D()->EndScene();
  size_t count = 0;
  const dt::DrawRecord* draws = dt::Draws(D3D(), &count);
  ASSERT_EQ(count, 1u);
  // The record is a copy of the state at the moment of the draw. Checks on it show what the pass
  // used, while checks through dt::State show what it left behind.
  const dt::DeviceState& at = draws[0].state;
  // (c0, c1, c0, c0): the set has two targets.
  const float expected[4][4] = {{1, 0, 0, 1}, {0, 0, 1, 128.0f / 255.0f}, {1, 0, 0, 1}, {1, 0, 0, 1}};
  for (int r = 0; r < 4; ++r) {
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(at.pixelF[r][i], expected[r][i]) << r << "," << i;
  }
  // The group for separate colours starts at 4, and two targets add 2 - 1, which gives binding 5.
  EXPECT_EQ(at.pixelShader, m_device->GetClearBindings()[5].m_pPixelShader->PixelShader());
  EXPECT_EQ(at.renderStates[D3DRS_CULLMODE], D3DCULL_NONE);
  EXPECT_EQ(at.renderStates[D3DRS_ALPHABLENDENABLE], 0u);
  EXPECT_EQ(at.renderStates[D3DRS_ZFUNC], D3DCMP_ALWAYS);  // no depth test
  EXPECT_EQ(at.renderStates[D3DRS_ZWRITEENABLE], 0u);
  // Everything the pass changed is back.
  EXPECT_EQ(m_device->GetBoundBlendState(), blend);
  EXPECT_EQ(m_device->GetBoundDepthStencilState(), m_device->GetDefaultDepthStencilState());
  EXPECT_EQ(m_device->GetBoundPixelShader(), m_device->GetDefaultPixelShaders()[0]);
  EXPECT_EQ(dt::State(D3D()).pixelShader, m_device->GetDefaultPixelShaders()[0]->PixelShader());
  // Both copies of the cull mode are checked, here and in GetCullMode below. If just one came
  // back, later changes would be filtered against a wrong value.
  EXPECT_EQ(dt::State(D3D()).renderStates[D3DRS_CULLMODE], D3DCULL_CW);
  EXPECT_EQ(dt::State(D3D()).renderStates[D3DRS_ALPHABLENDENABLE], 1u);
  EXPECT_EQ(m_device->GetCullMode(), 2);
  ReleaseState(blend);
}

TEST_F(BuiltInShaders, SingleColourClearUsesTheClearForTheTargetCount) {
  ASSERT_NE(Start(), nullptr);
  const RenderTargetSet set = SetOf(3);
  m_device->SetRenderTargets(&set);
  D3D()->BeginScene();
  dt::ClearDraws(D3D());
  const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  m_device->ClearWithColor(colour);
  D3D()->EndScene();
  size_t count = 0;
  const dt::DrawRecord* draws = dt::Draws(D3D(), &count);
  ASSERT_EQ(count, 1u);
  // Three targets give index 3 - 1 = 2 in the first group. The colour is passed as floats and
  // reaches pixel register c0 in the same order, so component 2 is 0.75.
  EXPECT_EQ(draws[0].state.pixelShader, m_device->GetClearBindings()[2].m_pPixelShader->PixelShader());
  EXPECT_FLOAT_EQ(draws[0].state.pixelF[0][2], 0.75f);
}

TEST_F(BuiltInShaders, DefaultShadersReplaceOnlyWhatIsMissing) {
  ASSERT_NE(Start(), nullptr);
  const RenderTargetSet set = SetOf(3);
  m_device->SetRenderTargets(&set);
  // Compressed positions add 4 and three targets add 2, which makes variant 6 the one expected
  // below.
  zev::GraphicsDeviceTestAccess::mu32_DeviceFlags(*m_device) |= GraphicsDevice::kCompressedPositions;
  // A slot whose shader is still compiling is replaced by variant 6; a null
  // slot stays null unless forced.
  GfxShader compiling(kGfxPixelShader, nullptr);
  GfxShader* pixel = &compiling;
  GfxShader* vertex = nullptr;
  m_device->GetDefaultShaders(&vertex, &pixel, 0, 0);
  EXPECT_EQ(pixel, m_device->GetDefaultPixelShaders()[6]);
  EXPECT_EQ(vertex, nullptr);
  // The third argument forces a default into the null vertex slot. A null pointer for the pixel
  // slot means the caller does not want that one.
  m_device->GetDefaultShaders(&vertex, nullptr, 1, 0);
  EXPECT_EQ(vertex, m_device->GetDefaultVertexShaders()[6]);
  // A variant that was never made is resolved on demand.
  m_device->GetDefaultPixelShaders()[6]->Release();
  zev::GraphicsDeviceTestAccess::m_pDefaultPixelShaders(*m_device)[6] = nullptr;
  pixel = &compiling;
  m_device->GetDefaultShaders(nullptr, &pixel, 0, 0);
  ASSERT_NE(pixel, &compiling);
  ASSERT_NE(pixel, nullptr);
  EXPECT_NE(pixel->PixelShader(), nullptr);
  compiling.m_pD3DObject = nullptr;
}

TEST_F(BuiltInShaders, DepthCopySendsItsStatesAndPutsTheWriteMaskBack) {
  ASSERT_NE(Start(), nullptr);
  D3D()->BeginScene();
  dt::ClearDraws(D3D());
  m_device->CopyDepthFromTexture(nullptr);
  D3D()->EndScene();
  size_t count = 0;
  const dt::DrawRecord* draws = dt::Draws(D3D(), &count);
  ASSERT_EQ(count, 1u);
  const dt::DeviceState& at = draws[0].state;
  // Colour writes are off and the depth function is ALWAYS, so the draw changes depth alone and
  // does so whatever the buffer held before.
  EXPECT_EQ(at.renderStates[D3DRS_COLORWRITEENABLE], 0u);
  EXPECT_EQ(at.renderStates[D3DRS_ZFUNC], D3DCMP_ALWAYS);
  EXPECT_EQ(at.samplers[0].states[D3DSAMP_ADDRESSU], D3DTADDRESS_CLAMP);
  EXPECT_EQ(at.samplers[0].texture, m_device->GetDefaultTexture()->Texture());  // null gives the default texture
  EXPECT_EQ(at.pixelShader, m_device->GetZCopyBinding().m_pPixelShader->PixelShader());
  // These read the state after the copy: a write mask left at 0 would make every later draw
  // invisible.
  EXPECT_EQ(dt::State(D3D()).renderStates[D3DRS_COLORWRITEENABLE], 0xFu);
  EXPECT_EQ(dt::State(D3D()).renderStates[D3DRS_ZFUNC], D3DCMP_LESSEQUAL);
}

// The linear-depth form of the copy: its own pair, the range in pixel c0,
// the same copy states. A range no perspective projection has draws nothing.
TEST_F(BuiltInShaders, LinearDepthCopyDrawsOnlyForAPerspectiveRange) {
  ASSERT_NE(Start(), nullptr);
  // Just the perspective bit is set. The packed define stays out although the depth texture is
  // RAWZ, unlike in the plain copy.
  EXPECT_EQ(PixelMask(m_device->GetZCopyLinearBinding()), 0x20u);
  ASSERT_NE(m_device->GetZCopyLinearBinding().m_pPixelShader, nullptr);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Besides zero, negative, empty and reversed ranges the table has infinity and NaN. NaN compares
  // false with everything, so a check that merely rejects n <= 0 or f <= n would let it through.
  const struct {
    float n, f;
    bool drawn;
  } cases[] = {{0.2f, 20.0f, true}, {0.0f, 20.0f, false}, {-1.0f, 20.0f, false}, {5.0f, 5.0f, false},
               {5.0f, 1.0f, false}, {0.2f, inf, false},  {nan, 20.0f, false},   {0.2f, nan, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.n << " .. " << c.f);
    D3D()->BeginScene();
    // The records are dropped for each case, so a draw from the first one cannot count for those
    // that must draw nothing.
    dt::ClearDraws(D3D());
    EXPECT_EQ(m_device->CopyLinearDepthFromTexture(nullptr, c.n, c.f), c.drawn);
    D3D()->EndScene();
    size_t count = 0;
    const dt::DrawRecord* draws = dt::Draws(D3D(), &count);
    ASSERT_EQ(count, c.drawn ? 1u : 0u);
    // Without a draw there is no record to look at, so the rejected cases end here.
    if (!count) continue;
    const dt::DeviceState& at = draws[0].state;
    EXPECT_EQ(at.pixelShader, m_device->GetZCopyLinearBinding().m_pPixelShader->PixelShader());
    EXPECT_NE(at.pixelShader, m_device->GetZCopyBinding().m_pPixelShader->PixelShader());
    // Compared exactly, since near and far are handed to the register unchanged: 0.2 in x and 20
    // in y.
    EXPECT_EQ(at.pixelF[0][0], c.n);
    EXPECT_EQ(at.pixelF[0][1], c.f);
    EXPECT_EQ(at.renderStates[D3DRS_COLORWRITEENABLE], 0u);
    EXPECT_EQ(at.renderStates[D3DRS_ZFUNC], D3DCMP_ALWAYS);
    EXPECT_EQ(dt::State(D3D()).renderStates[D3DRS_COLORWRITEENABLE], 0xFu);
  }
}

// A system effect without the linear form leaves its pair unbound: the copy
// answers false and draws nothing, and the device is ready all the same.
TEST_F(BuiltInShaders, LinearDepthCopyWithoutItsDefineDrawsNothing) {
  std::string system = kSystem;
  // The array's size includes the terminating zero, hence the - 1. The search cannot fail, because
  // kSystem was built from this same constant. The techniques stay; just the define disappears
  // from the text.
  system.erase(system.find(kPerspectiveDefine), sizeof(kPerspectiveDefine) - 1);
  // Replaces the file written in SetUp and must come before Start, which reads it.
  Write("Shaders/System/System.fx", system);
  ASSERT_NE(Start(), nullptr);
  EXPECT_EQ(m_device->GetShadersReady(), 1);
  EXPECT_EQ(m_device->GetZCopyLinearBinding().mu32_Flags & ShaderBinding::kBound, 0u);
  D3D()->BeginScene();
  dt::ClearDraws(D3D());
  // The range is one the test above draws with, so the refusal comes from the unbound pair and not
  // from the range check.
  EXPECT_FALSE(m_device->CopyLinearDepthFromTexture(nullptr, 0.2f, 20.0f));
  D3D()->EndScene();
  size_t count = 0;
  dt::Draws(D3D(), &count);
  EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace zevtest
