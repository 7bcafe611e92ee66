// Render-target sets, their binding filter, clears (one colour, several
// colours, depth and stencil), primitive kinds, instancing and read-back.
#include <vector>

#include "createdsupport.h"

namespace zevtest {
namespace {

using namespace d3d9;
using zev::GraphicsDevice;
using zev::RenderTargetSet;

// Gives each test a created device and a list of textures to release. Tests build their sets from
// textures passed through Made, so a test that stops at a failed assertion still gives them back.
class Targets : public CreatedDevice {
 protected:
  void SetUp() override {
    CreatedDevice::SetUp();
    m_Device = Create();
    // A fatal failure in SetUp makes the test framework skip the test body, so the tests can use
    // m_Device without checking it.
    ASSERT_NE(m_Device, nullptr);
  }
  void TearDown() override {
    // The textures go before the base class tears down its part. A texture that a test releases
    // itself must therefore stay out of this list, or it would be released twice.
    for (zev::GfxTexture* t : m_Made) t->Release();
    CreatedDevice::TearDown();
  }
  zev::GfxTexture* Made(zev::GfxTexture* texture) {
    // Null is handed back but not recorded, so a test can still assert on a failed creation and
    // TearDown does not call through null.
    if (texture) m_Made.push_back(texture);
    return texture;
  }
  RenderTargetSet SetOf(uint32_t count, uint16_t size = 32) {
    RenderTargetSet set;
    // The targets are set in rising order because setting index 0 restarts the list; setting it
    // last would drop the others.
    for (uint32_t i = 0; i < count; ++i) set.SetColorTarget(i, Made(Target(size, size)), 0, 0);
    // The depth target is borrowed from the device's default set, so it is not added to m_Made.
    set.SetDepthTarget(m_Device->GetDefaultSet().mp_Depth);
    return set;
  }
  GraphicsDevice* m_Device = nullptr;
  std::vector<zev::GfxTexture*> m_Made;
};

TEST_F(Targets, SetEditingCountsTargetsAndAspect) {
  RenderTargetSet set;
  zev::GfxTexture* wide = Made(Target(64, 16));
  zev::GfxTexture* square = Made(Target(16, 16));
  // Setting index 2 in an empty set makes the count 3 with slots 0 and 1 still empty, and the
  // aspect comes from the new target: 64 / 16 = 4.
  set.SetColorTarget(2, wide, 0, 0);  // beyond the count: raises it
  EXPECT_EQ(set.mu8_ColorCount, 3);
  EXPECT_FLOAT_EQ(set.mf_Aspect, 4.0f);
  // Clearing a slot in the middle leaves the count alone, so a count of 3 does not promise three
  // non-null targets.
  set.SetColorTarget(1, nullptr, 0, 0);
  EXPECT_EQ(set.mu8_ColorCount, 3);
  set.SetColorTarget(0, square, 0, 0);  // index 0 restarts the list
  EXPECT_EQ(set.mu8_ColorCount, 1);
  EXPECT_EQ(set.m_Color[2].mp_Texture, nullptr);
  EXPECT_EQ(set.GetWidth(), 16u);
  set.SetColorTarget(0, nullptr, 0, 0);
  EXPECT_EQ(set.mu8_ColorCount, 0);
  EXPECT_EQ(set.GetWidth(), 0u);
  // Without any colour target the set takes its size from the depth target, and only when that is
  // missing too is the size 0.
  set.SetDepthTarget(wide);
  EXPECT_EQ(set.GetWidth(), 64u);
  EXPECT_EQ(set.GetHeight(), 16u);
}

TEST_F(Targets, FewerTargetsUnbindTheRestAndSameSetBindsNothing) {
  const RenderTargetSet three = SetOf(3);
  m_Device->SetRenderTargets(&three);
  EXPECT_EQ(dt::State(m_D3D).renderTargets[2], three.m_Color[2].mp_Texture->GetSurface());
  RenderTargetSet one = three;
  // Setting index 0 cuts the copied list down to one target and leaves the depth target of the
  // copy as it was.
  one.SetColorTarget(0, three.m_Color[0].mp_Texture, 0, 0);
  dt::ClearCalls(m_D3D);
  m_Device->SetRenderTargets(&one);
  std::vector<DWORD> unbound;
  for (const dt::CallRecord& call : CallsOf(dt::Call::SetRenderTarget)) {
    // A null surface in a recorded call is an unbind, and the value kept is the target index.
    // Indices 1 and 2 have to be unbound explicitly, since Direct3D keeps a target bound until it
    // is replaced.
    if (!call.object) unbound.push_back(call.a);
  }
  EXPECT_EQ(unbound, (std::vector<DWORD>{1, 2}));
  EXPECT_EQ(dt::State(m_D3D).renderTargets[1], nullptr);
  // Again: every target still carries its mark, so no target call.
  dt::ClearCalls(m_D3D);
  m_Device->SetRenderTargets(&one);
  EXPECT_EQ(Count(dt::Call::SetRenderTarget), 0u);
  EXPECT_EQ(Count(dt::Call::SetDepthStencilSurface), 0u);
  // A target whose mark was cleared is bound again.
  one.m_Color[0].mp_Texture->ClearBoundAsTarget();
  m_Device->SetRenderTargets(&one);
  // The calls were last cleared before the bind that sent nothing, so the one call counted here
  // comes from the lost mark.
  EXPECT_EQ(Count(dt::Call::SetRenderTarget), 1u);
}

TEST_F(Targets, ViewportComesFromTheMipLevelOfTargetZero) {
  zev::GfxTexture* big = Made(Target(1024, 512, 4));
  ASSERT_NE(big, nullptr);
  RenderTargetSet set;
  // Level 2 of a 1024 x 512 target is 1024 >> 2 = 256 wide and 512 >> 2 = 128 high, and the
  // default viewport must match that level.
  set.SetColorTarget(0, big, 2, 0);
  m_Device->SetRenderTargets(&set);
  const D3DVIEWPORT9& vp = dt::State(m_D3D).viewport;
  EXPECT_EQ(vp.Width, 256u);
  EXPECT_EQ(vp.Height, 128u);
  EXPECT_EQ(vp.MinZ, 0.0f);
  EXPECT_EQ(vp.MaxZ, 1.0f);
  // The half texel is taken from the full width of 1024, not from the 256 of the bound level.
  EXPECT_FLOAT_EQ(m_Device->GetHalfTexelX(), 0.5f / 1024.0f);
  // An explicit viewport and scissor are used as given.
  zev::Viewport given{4, 2, 100, 50, 0.25f, 0.75f};
  const uint16_t scissor[4] = {1, 2, 30, 40};
  set.SetViewport(given);
  set.SetScissor(scissor);
  m_Device->SetRenderTargets(&set);
  EXPECT_EQ(dt::State(m_D3D).viewport.Width, 100u);
  EXPECT_EQ(dt::State(m_D3D).viewport.MinZ, 0.25f);
  EXPECT_EQ(dt::State(m_D3D).renderStates[D3DRS_SCISSORTESTENABLE], 1u);
  // The bound target is no longer sampled anywhere.
  EXPECT_EQ(big->mu16_StageMask, 0u);
}

TEST_F(Targets, ClearOfEqualColoursIsOneDirect3DClear) {
  RenderTargetSet set = SetOf(3);
  m_Device->SetRenderTargets(&set);
  // Engine colours hold R, G, B, A in memory order.
  const uint32_t c = 0xFF332211u;
  const uint32_t colours[4] = {c, c, c, c};
  dt::ClearCalls(m_D3D);
  // Mask 15 names four targets though only three are bound. The bit without a target must neither
  // fail nor force the slower drawn clear.
  m_Device->Clear(15, colours, 1.0f, 0);
  const std::vector<dt::CallRecord> clears = CallsOf(dt::Call::Clear);
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ(clears[0].a, D3DCLEAR_TARGET);
  // Direct3D wants alpha, red, green, blue from the top byte down, so red and blue change places:
  // 0xFF332211 becomes 0xFF112233.
  EXPECT_EQ(clears[0].b, 0xFF112233u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Texel(set.m_Color[i].mp_Texture, 5, 7), 0xFF112233u) << i;
  EXPECT_EQ(Count(dt::Call::DrawPrimitiveUP), 0u);
  EXPECT_EQ(m_Device->GetCurrentSet().mu8_ColorCount, 3);
}

TEST_F(Targets, ClearOfDifferentColoursDrawsThePassAndStillClearsDepth) {
  RenderTargetSet set = SetOf(3);
  m_Device->SetRenderTargets(&set);
  // Targets 0 and 1 are red and target 2 is green. A Direct3D clear writes one colour to all bound
  // targets, so these need a drawn pass that outputs a colour for each target.
  const uint32_t colours[4] = {0xFF0000FFu, 0xFF0000FFu, 0xFF00FF00u, 0xFF0000FFu};
  m_Device->BeginScene();
  dt::ClearCalls(m_D3D);
  dt::ClearDraws(m_D3D);
  m_Device->Clear(15 | 0x10, colours, 0.5f, 0);
  m_Device->EndScene();
  const std::vector<dt::CallRecord> clears = CallsOf(dt::Call::Clear);
  ASSERT_EQ(clears.size(), 1u);
  // Only the depth part, bit 0x10, is left for the Direct3D clear. Had the target flag been set as
  // well, one colour would have gone to all three targets.
  EXPECT_EQ(clears[0].a, D3DCLEAR_ZBUFFER);
  size_t count = 0;
  const dt::DrawRecord* draws = dt::Draws(m_D3D, &count);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(draws[0].call, dt::Call::DrawPrimitiveUP);
  // Each target's own colour: target 2 gets green.
  EXPECT_FLOAT_EQ(draws[0].state.pixelF[2][1], 1.0f);
  EXPECT_FLOAT_EQ(draws[0].state.pixelF[2][0], 0.0f);
  EXPECT_FLOAT_EQ(draws[0].state.pixelF[0][0], 1.0f);
  EXPECT_EQ(draws[0].state.renderTargets[2], set.m_Color[2].mp_Texture->GetSurface());
}

TEST_F(Targets, DepthAndStencilClearsFollowTheDepthFormat) {
  RenderTargetSet set = SetOf(2);
  m_Device->SetRenderTargets(&set);
  const uint32_t black[4] = {};
  dt::ClearCalls(m_D3D);
  m_Device->Clear(0x10, black, 1.0f, 0);  // depth only: nothing bound
  EXPECT_EQ(Count(dt::Call::SetRenderTarget), 0u);
  EXPECT_EQ(Count(dt::Call::SetDepthStencilSurface), 0u);
  ASSERT_EQ(CallsOf(dt::Call::Clear).size(), 1u);
  EXPECT_EQ(CallsOf(dt::Call::Clear)[0].a, D3DCLEAR_ZBUFFER);
  // A D16 depth target has no stencil: 0x20 clears nothing.
  zev::GfxTexture* d16 = Made(m_Device->CreateTexture(
      zev::TextureDesc::Make(zev::TextureDesc::kRenderTarget, 32, 32, zev::TextureFormat::kD16, 1)));
  ASSERT_NE(d16, nullptr);
  set.SetDepthTarget(d16);
  m_Device->SetRenderTargets(&set);
  dt::ClearCalls(m_D3D);
  m_Device->Clear(0x20, black, 1.0f, 0);
  EXPECT_EQ(Count(dt::Call::Clear), 0u);
  // Only flagged targets are cleared, each with its own slot's colour: bit
  // 1 alone binds target 1 as the only target, clears it with colour 1 in
  // one Direct3D clear, and binds the whole set again.
  const uint32_t colours[4] = {0xFFFF0000u, 0xFF0000FFu, 0xFF00FF00u, 0xFF00FF00u};
  dt::ClearCalls(m_D3D);
  m_Device->Clear(0x2, colours, 1.0f, 0);
  EXPECT_EQ(Count(dt::Call::Clear), 1u);
  // Colour 1, 0xFF0000FF, has red in its lowest byte and so arrives as 0xFFFF0000. Target 0 keeps
  // its zero texels, which shows that it was not bound during the clear.
  EXPECT_EQ(Texel(set.m_Color[1].mp_Texture), 0xFFFF0000u);
  EXPECT_EQ(Texel(set.m_Color[0].mp_Texture), 0u);
  EXPECT_EQ(m_Device->GetCurrentSet().mu8_ColorCount, 2);
  EXPECT_EQ(dt::State(m_D3D).renderTargets[1], set.m_Color[1].mp_Texture->GetSurface());
}

TEST_F(Targets, PrimitiveKindsAndQuadDraws) {
  m_Device->BeginScene();
  m_Device->BindQuadGeometry();
  dt::ClearCalls(m_D3D);
  // The table is indexed by kind. Kinds 2 and 6 have no Direct3D counterpart and map to
  // 0x7FFFFFFF, yet the draw call is still made, so eight calls are expected.
  const DWORD expected[8] = {D3DPT_TRIANGLELIST, D3DPT_LINELIST, 0x7FFFFFFF, D3DPT_POINTLIST,
                             D3DPT_TRIANGLESTRIP, D3DPT_LINESTRIP, 0x7FFFFFFF, D3DPT_TRIANGLEFAN};
  for (uint32_t kind = 0; kind < 8; ++kind) m_Device->DrawPrimitive(kind, 0, 1);
  const std::vector<dt::CallRecord> draws = CallsOf(dt::Call::DrawPrimitive);
  ASSERT_EQ(draws.size(), 8u);
  for (uint32_t kind = 0; kind < 8; ++kind) EXPECT_EQ(draws[kind].a, expected[kind]) << kind;
  dt::ClearDraws(m_D3D);
  m_Device->DrawQuadWithConstants();
  size_t count = 0;
  const dt::DrawRecord* recorded = dt::Draws(m_D3D, &count);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(recorded[0].type, D3DPT_TRIANGLESTRIP);
  EXPECT_EQ(recorded[0].state.streams[0].stride, 20u);
  EXPECT_FLOAT_EQ(recorded[0].state.vertexF[237][2], -0.5f / 64.0f);
  EXPECT_FLOAT_EQ(recorded[0].state.vertexF[238][0], 0.5f);
  // The quad's constants are staged as a block from register 236, which is why its values are
  // looked up in 237 and 238.
  EXPECT_EQ(m_Device->GetLastStagedFirst(), 236u);
  m_Device->DrawQuadUP();
  // The records are fetched again because the second draw may have moved them. They were not
  // cleared in between, so the count is 2.
  recorded = dt::Draws(m_D3D, &count);
  ASSERT_EQ(count, 2u);
  const float* corners = reinterpret_cast<const float*>(recorded[1].userVertices.data());
  EXPECT_EQ(corners[0], -1.0f);
  EXPECT_EQ(corners[3], 1.0f);
  // Direct3D leaves stream 0 unset after a draw from user memory, so the device's own record has
  // to drop the quad buffer as well, or the two would disagree.
  EXPECT_EQ(m_Device->GetStreams()[0].m_pBuffer, nullptr);
  m_Device->EndScene();
}

TEST_F(Targets, InstancingSetsAndResetsStreamFrequencies) {
  dt::ClearCalls(m_D3D);
  m_Device->ResetInstancing();  // off: nothing sent
  EXPECT_EQ(Count(dt::Call::SetStreamSourceFreq), 0u);
  zev::GfxVertexBuffer instances(m_Device, 64, 0);
  // Five instances read their data from stream 2 with a stride of 16 bytes. Nothing is drawn here;
  // BeginInstancing turns these values into stream frequencies.
  m_Device->SetInstanceStream(5, 2, &instances, 16, 0);
  m_Device->BeginInstancing();
  EXPECT_EQ(dt::State(m_D3D).streams[2].frequency, D3DSTREAMSOURCE_INSTANCEDATA | 1u);
  // The geometry streams repeat once for each instance, hence the 5, while the instance stream
  // moves on by one element for each instance, hence the 1.
  EXPECT_EQ(dt::State(m_D3D).streams[0].frequency, D3DSTREAMSOURCE_INDEXEDDATA | 5u);
  EXPECT_EQ(dt::State(m_D3D).streams[1].frequency, D3DSTREAMSOURCE_INDEXEDDATA | 5u);
  EXPECT_EQ(dt::State(m_D3D).streams[2].stride, 16u);
  m_Device->ResetStreamFrequenciesAbove(0);
  // The limit is exclusive: stream 0 keeps its frequency and the streams above it go back to 1.
  EXPECT_EQ(dt::State(m_D3D).streams[0].frequency, D3DSTREAMSOURCE_INDEXEDDATA | 5u);
  EXPECT_EQ(dt::State(m_D3D).streams[1].frequency, 1u);
  m_Device->BindQuadGeometry();  // quads switch instancing off
  EXPECT_EQ(m_Device->GetInstanceCount(), 0u);
  for (int s = 0; s < 3; ++s) EXPECT_EQ(dt::State(m_D3D).streams[s].frequency, 1u) << s;
  // The instance buffer is a local that dies at the end of the test, so stream 2 must let go of it
  // first.
  m_Device->SetStreamSource(2, nullptr, 0, 0);
}

TEST_F(Targets, ReadRenderTargetCopiesIntoSystemMemory) {
  zev::GfxTexture* source = Made(Target(16, 16));
  zev::GfxTexture* system = Made(m_Device->CreateTexture(
      zev::TextureDesc::Make(zev::TextureDesc::kSystemCopy, 16, 16, 0, 1)));
  ASSERT_NE(system, nullptr);
  RenderTargetSet set;
  set.SetColorTarget(0, source, 0, 0);
  m_Device->SetRenderTargets(&set);
  const uint32_t colour[4] = {0xFF00FF00u, 0, 0, 0};
  m_Device->Clear(1, colour, 1.0f, 0);
  EXPECT_EQ(m_Device->ReadRenderTarget(source, system, 0), 1u);
  EXPECT_EQ(Texel(system, 3, 3), 0xFF00FF00u);
  // With the arguments swapped, the source is a system-memory texture, and the call reports this
  // by returning 0.
  EXPECT_EQ(m_Device->ReadRenderTarget(system, source, 0), 0u);  // not a render target
}

// A target destroyed while bound leaves the filter and the current set, so
// the next bind and clear never reach it.
TEST_F(Targets, DestroyedTargetIsForgotten) {
  RenderTargetSet set;
  // This texture stays out of Made because the test releases it itself; TearDown would release it
  // a second time.
  zev::GfxTexture* gone = Target(16, 16);
  set.SetColorTarget(0, Made(Target(16, 16)), 0, 0);
  set.SetColorTarget(1, gone, 0, 0);
  m_Device->SetRenderTargets(&set);
  gone->Release();
  // Colour target 1 is entry 2 of the filter, one past its target index. Both this entry and the
  // slot in the current set must be emptied, since the clear below works from the current set and
  // would otherwise follow a dangling pointer.
  EXPECT_EQ(m_Device->GetRenderTargetCache()[2].m_pBound, nullptr);
  EXPECT_EQ(m_Device->GetCurrentSet().m_Color[1].mp_Texture, nullptr);
  const uint32_t black[4] = {};
  m_Device->Clear(0x3, black, 1.0f, 0);  // would touch the dead target
  m_Device->SetRenderTargets(nullptr);
  EXPECT_EQ(dt::State(m_D3D).renderTargets[1], nullptr);
}

}  // namespace
}  // namespace zevtest
