// The renderer's texture binding, mesh-element binding with instancing, range
// draws and fog constant, read back from the recording device's call log,
// state and recorded draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <cstring>

#include "../device/createdsupport.h"
#include "statetablesfixture.h"
#include "device/gfxbuffers.h"
#include "device/gfxtexture.h"
#include "device/renderstates.h"
#include "device/shaderdefines.h"
#include "lighting/renderstatetables.h"
#include "core/base/texture.h"
#include "../device/devicetestaccess.h"

namespace {

using d3d9::DWORD;
namespace rdt = d3d9::testing;

// Gives the draw tests a small uploaded texture and two lookups. Results are read from the
// recording device and not from the tables under test, so a check sees what was really sent.
class RenderDrawTest : public zevtest::StateTablesFixture {
 protected:
  // A 4x4 texture with its device texture and sampler state.
  Texture* MakeDrawTexture() const {
    // The caller owns the texture and ends it with Destroy once no stage uses it.
    Texture* t = new Texture;
    t->SetLoadState(Texture::kPixelData, 0);
    t->m_width = 4;
    t->m_height = 4;
    // EXPECT is used because a gtest ASSERT returns without a value and cannot stand in a function
    // that returns a pointer. Width and height are set first, as AllocMips is not given a size.
    EXPECT_TRUE(t->AllocMips(0));
    EXPECT_EQ(t->Upload(m_device), 1u);
    return t;
  }
  // The number is a raw device sampler index. Pixel stages use it directly, while vertex textures
  // sit at D3DVERTEXTEXTURESAMPLER0 plus their stage.
  d3d9::IDirect3DBaseTexture9* PixelTexture(DWORD stage) const { return rdt::Sampler(D3D(), stage).texture; }
  d3d9::IDirect3DBaseTexture9* DefaultD3DTexture() const { return m_device->GetDefaultTexture()->Texture(); }
};

TEST_F(RenderDrawTest, TexturesBindWithTheirSamplersAndMissingOnesFallBack) {
  Texture* t = MakeDrawTexture();
  ASSERT_NE(t->m_gfxTexture, nullptr);
  ASSERT_NE(t->m_samplerState, nullptr);
  // Has neither been given a size nor uploaded, so there is no device texture to bind even though
  // the pointer is valid.
  Texture withoutDevice;
  // Entry 0 is the default sampler and entry 1 the texture's own, so a check can tell which of
  // them a binding used.
  zev::SamplerState* table[2] = {m_device->GetDefaultSamplerState(), t->m_samplerState};
  m_tables.mpp_Samplers = table;
  m_tables.mu32_SamplerCount = 2;
  Clear();

  m_tables.BindTexture(2, t);
  EXPECT_EQ(PixelTexture(2), t->m_gfxTexture->Texture());
  EXPECT_EQ(m_device->GetPixelSamplerObjects()[2], t->m_samplerState);
  Clear();
  m_tables.BindTexture(2, t);  // nothing changed: nothing sent
  // Both counts are unsigned, so a sum of zero means that neither call was made.
  EXPECT_EQ(Count(rdt::Call::SetTexture) + Count(rdt::Call::SetSamplerState), 0u);

  // The casts give the braced list one element type; nullptr and a Texture pointer alone would not
  // deduce.
  for (const Texture* missing : {static_cast<const Texture*>(nullptr), static_cast<const Texture*>(&withoutDevice)}) {
    // Binding the real texture first makes the fallback visible. Otherwise stage 3 might already
    // hold the default and the check would pass with nothing done.
    m_tables.BindTexture(3, t);
    m_tables.BindTexture(3, missing);
    EXPECT_EQ(PixelTexture(3), DefaultD3DTexture());
    EXPECT_EQ(m_device->GetPixelSamplerObjects()[3], m_device->GetDefaultSamplerState());
  }

  // The table's sampler replaces the texture's own; an index past the table
  // binds nothing.
  m_tables.BindTextureWithSampler(4, t, 0);
  EXPECT_EQ(PixelTexture(4), t->m_gfxTexture->Texture());
  EXPECT_EQ(m_device->GetPixelSamplerObjects()[4], m_device->GetDefaultSamplerState());
  Clear();
  // The table has two entries, so 2 is the first index out of range.
  m_tables.BindTextureWithSampler(5, t, 2);
  EXPECT_EQ(Count(rdt::Call::SetTexture), 0u);

  // Only the texture, and a missing one is not replaced.
  m_tables.SetTextureOnly(4, nullptr);
  EXPECT_EQ(PixelTexture(4), nullptr);
  // The sampler bound with the texture before is still there: this call changes one half of the
  // stage only.
  EXPECT_EQ(m_device->GetPixelSamplerObjects()[4], m_device->GetDefaultSamplerState());

  // Table entry 1 is the texture's own sampler. Vertex stage 1 has its own sampler array on the
  // device wrapper, apart from the pixel stages.
  m_tables.BindVertexTextureWithSampler(1, t, 1);
  EXPECT_EQ(rdt::Sampler(D3D(), d3d9::D3DVERTEXTEXTURESAMPLER0 + 1).texture, t->m_gfxTexture->Texture());
  EXPECT_EQ(m_device->GetVertexSamplerObjects()[1], t->m_samplerState);

  // Unbinding stages 0 to 14 keeps the vertex textures; 0 to 15 clears them.
  m_tables.UnbindTextures(0, 14);
  // Unbinding leaves the default texture in the stage, not null.
  EXPECT_EQ(PixelTexture(2), DefaultD3DTexture());
  EXPECT_EQ(rdt::Sampler(D3D(), d3d9::D3DVERTEXTEXTURESAMPLER0 + 1).texture, t->m_gfxTexture->Texture());
  m_tables.UnbindTextures(0, 15);
  EXPECT_EQ(rdt::Sampler(D3D(), d3d9::D3DVERTEXTEXTURESAMPLER0 + 1).texture, DefaultD3DTexture());
  // Comes last, after the unbinding has taken the texture off the pixel stages and the vertex
  // stage that held it.
  t->Destroy();
}

// Builds on the texture fixture with one vertex declaration, two vertex buffers, two index buffers
// and an element of three ranges. Each test starts inside an open scene with empty logs, and
// changes the element, format or streams before it binds them.
class RenderGeometryTest : public RenderDrawTest {
 protected:
  void SetUp() override {
    RenderDrawTest::SetUp();
    m_declaration = new zev::VertexDeclaration();
    m_declaration->AddElement(0, 0, 3, 1, 0);  // float3 position
    ASSERT_TRUE(m_declaration->Build(zev::g_pGfxDevice));
    // The format holds a declaration per slot and only slot 2 is filled. The pass state set
    // further down has to name the same slot, or BindGeometry refuses.
    m_format.mp_Declarations[2] = m_declaration;
    // Buffers are made once the device exists.
    m_vertexBuffer = std::make_unique<zev::GfxVertexBuffer>(zev::g_pGfxDevice, 96, 0);
    m_instanceBuffer = std::make_unique<zev::GfxVertexBuffer>(zev::g_pGfxDevice, 640, 0);
    m_indexBuffer = std::make_unique<zev::DeviceIndexBuffer>(zev::g_pGfxDevice, 36, 0);
    m_otherIndexBuffer = std::make_unique<zev::DeviceIndexBuffer>(zev::g_pGfxDevice, 36, 0);
    m_vertices = m_vertexBuffer.get();
    m_instanceData = m_instanceBuffer.get();
    m_indices = m_indexBuffer.get();
    m_otherIndices = m_otherIndexBuffer.get();
    m_tables.m_PassState.mu8_DeclarationSlot = 2;
    m_element.mu32_IndexBufferCount = 2;
    // Two different buffers let a test see which one the pass state picked.
    m_element.mp_IndexBuffers[0] = m_indices;
    m_element.mp_IndexBuffers[1] = m_otherIndices;
    // Eight vertices of 12 bytes, one float3 each, make up the 96 bytes of the vertex buffer.
    m_element.mu32_VertexCount = 8;
    m_element.mu32_RangeCount = 3;
    m_element.mp_Ranges = m_ranges;
    // Stride 12 and offset 24, both of which must arrive at the device unchanged.
    m_streams[0] = MeshStream{m_vertices, 12, 24, 0, 0};
    // The table offset of 128 is there to be dropped: the flag makes binding use 0 instead.
    m_streams[1] = MeshStream{m_instanceData, 64, 128, MeshStream::kIgnoreOffset, 0};
    // Direct3D 9 expects draw calls between BeginScene and EndScene, so the scene stays open for
    // the whole test.
    ASSERT_EQ(m_device->BeginScene(), d3d9::D3D_OK);
    // Drops the calls and draws of the set-up, so that the tests count only their own.
    Clear();
    rdt::ClearDraws(D3D());
  }
  // Takes every object off the device before freeing it. The wrapper's cached pointers and the
  // device's own bindings are separate, so both are cleared.
  void TearDown() override {
    m_device->EndScene();
    // The cache is written directly and the device is set to null by hand below. A cached address
    // left behind could match a later object at the same place and make its binding look
    // redundant.
    zev::GraphicsDeviceTestAccess::m_pIndexBuffer(*m_device) = nullptr;
    zev::GraphicsDeviceTestAccess::m_pVertexDeclaration(*m_device) = nullptr;
    D3D()->SetIndices(nullptr);
    D3D()->SetVertexDeclaration(nullptr);
    for (uint32_t s = 0; s < zev::GraphicsDevice::kStreams; ++s) m_device->SetStreamSource(s, nullptr, 0, 0);
    // Safe only after the cached declaration and the device's declaration were set to null above.
    delete m_declaration;
    m_vertexBuffer.reset();
    m_instanceBuffer.reset();
    m_indexBuffer.reset();
    m_otherIndexBuffer.reset();
    // The base fixture goes last, since the buffers were made from its device.
    RenderDrawTest::TearDown();
  }
  // Returns null when nothing was drawn, so callers assert the count before they use the pointer.
  // The count is written in both cases and its pointer must not be null.
  const rdt::DrawRecord* LastDraw(size_t* count) const {
    const rdt::DrawRecord* draws = rdt::Draws(D3D(), count);
    return *count ? &draws[*count - 1] : nullptr;
  }

  // Owned by the fixture and deleted by hand in TearDown.
  zev::VertexDeclaration* m_declaration = nullptr;
  std::unique_ptr<zev::GfxVertexBuffer> m_vertexBuffer, m_instanceBuffer;
  std::unique_ptr<zev::DeviceIndexBuffer> m_indexBuffer, m_otherIndexBuffer;
  // These four do not own anything; they are short names for the buffers held above.
  zev::GfxVertexBuffer* m_vertices = nullptr;
  zev::GfxVertexBuffer* m_instanceData = nullptr;
  zev::DeviceIndexBuffer* m_indices = nullptr;
  zev::DeviceIndexBuffer* m_otherIndices = nullptr;
  // Each range is a start and an index count: six indices, none, and two, which is one short of a
  // triangle.
  MeshRange m_ranges[3] = {{0, 6}, {6, 0}, {12, 2}};
  MeshElement m_element;
  MeshVertexFormat m_format;
  MeshStream m_streams[2];
};

TEST_F(RenderGeometryTest, ElementsBindOnceAndRangesDrawByPrimitiveKind) {
  // The last argument is the number of streams, so the instance stream is left out here.
  ASSERT_TRUE(m_tables.BindGeometry(m_format, &m_element, m_streams, 1));
  const rdt::DeviceState& state = rdt::State(D3D());
  EXPECT_EQ(state.indices, m_indices->Buffer());
  EXPECT_EQ(state.declaration, m_declaration->m_pD3DDeclaration);
  EXPECT_EQ(state.streams[0].buffer, m_vertices->Buffer());
  EXPECT_EQ(state.streams[0].offset, 24u);
  EXPECT_EQ(state.streams[0].stride, 12u);
  // DrawElementRange is given only a range number and finds the element through this pointer.
  EXPECT_EQ(m_tables.mp_CurrentElement, &m_element);
  Clear();
  ASSERT_TRUE(m_tables.BindGeometry(m_format, &m_element, m_streams, 1));
  // A second binding of the same things is filtered and costs no device call.
  EXPECT_EQ(Count(rdt::Call::SetIndices) + Count(rdt::Call::SetVertexDeclaration) + Count(rdt::Call::SetStreamSource), 0u);

  // Range 0 has six indices. As a list that is 6 / 3 = 2 triangles, as a strip 6 - 2 = 4. Kind 4
  // draws the same list without indices.
  const struct {
    uint32_t kind, range;
    rdt::Call call;
    d3d9::D3DPRIMITIVETYPE type;
    uint32_t start, primitives;
  } draws[] = {
      {0, 0, rdt::Call::DrawIndexedPrimitive, d3d9::D3DPT_TRIANGLELIST, 0, 2},
      {4, 0, rdt::Call::DrawPrimitive, d3d9::D3DPT_TRIANGLELIST, 0, 2},
      {1, 0, rdt::Call::DrawIndexedPrimitive, d3d9::D3DPT_TRIANGLESTRIP, 0, 4},
  };
  for (const auto& d : draws) {
    SCOPED_TRACE(d.kind);
    // The element is bound by pointer, so the new kind counts at the next draw without another
    // BindGeometry.
    m_element.mu32_PrimitiveKind = d.kind;
    rdt::ClearDraws(D3D());
    m_tables.DrawElementRange(d.range);
    size_t count = 0;
    const rdt::DrawRecord* draw = LastDraw(&count);
    // Has to stop the test here, because LastDraw gives null when the count is 0.
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(draw->call, d.call);
    EXPECT_EQ(draw->type, d.type);
    EXPECT_EQ(draw->startVertex, d.start);
    EXPECT_EQ(draw->primitiveCount, d.primitives);
    // DrawPrimitive takes no vertex count, so only indexed draws have one to compare.
    if (d.call == rdt::Call::DrawIndexedPrimitive) {
      EXPECT_EQ(draw->vertexCount, 8u);
    }
    // The record carries the device state at the moment of the draw; the non-indexed draw leaves
    // the index buffer bound as well.
    EXPECT_EQ(draw->state.indices, m_indices->Buffer());
  }

  // Nothing is drawn for an empty range, a strip of two indices, a range
  // the element lacks, or without an element.
  rdt::ClearDraws(D3D());
  Clear();
  m_element.mu32_PrimitiveKind = 0;
  m_tables.DrawElementRange(1);
  // Ranges run from 0 to 2, so 3 is the first one past mu32_RangeCount.
  m_tables.DrawElementRange(3);
  m_element.mu32_PrimitiveKind = 5;
  // Two indices minus two leaves zero primitives, and such a draw must not reach the device.
  m_tables.DrawElementRange(2);
  // Fresh tables on which BindGeometry was never called.
  RenderStateTables unbound;
  unbound.DrawElementRange(0);
  size_t count = 0;
  rdt::Draws(D3D(), &count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Count(rdt::Call::DrawPrimitive) + Count(rdt::Call::DrawIndexedPrimitive), 0u);
}

TEST_F(RenderGeometryTest, PassStatePicksIndicesAndDeclarationSlot) {
  // Either flag alone is enough to choose the second index buffer.
  for (uint8_t flags : {uint8_t{0x02}, uint8_t{0x20}}) {
    m_tables.m_PassState.mu8_Flags = flags;
    ASSERT_TRUE(m_tables.BindGeometry(m_format, &m_element, m_streams, 1));
    EXPECT_EQ(rdt::State(D3D()).indices, m_otherIndices->Buffer()) << int(flags);
  }
  // With one index buffer the alternative order falls back to it.
  m_element.mu32_IndexBufferCount = 1;
  // The flags still hold 0x20 from the loop, so the pass goes on asking for the second buffer.
  ASSERT_TRUE(m_tables.BindGeometry(m_format, &m_element, m_streams, 1));
  EXPECT_EQ(rdt::State(D3D()).indices, m_indices->Buffer());
  // A slot without a declaration, too many streams or no element bind nothing.
  Clear();
  // Kept to show that a refused binding leaves the current element alone.
  const MeshElement* before = m_tables.mp_CurrentElement;
  m_tables.m_PassState.mu8_DeclarationSlot = 3;
  EXPECT_FALSE(m_tables.BindGeometry(m_format, &m_element, m_streams, 1));
  // Slot 3 exists but is empty, while 200 lies past the slots of the format.
  m_tables.m_PassState.mu8_DeclarationSlot = 200;
  EXPECT_FALSE(m_tables.BindGeometry(m_format, &m_element, m_streams, 1));
  // Back to the good slot, so that the next two calls can fail only for their own reason.
  m_tables.m_PassState.mu8_DeclarationSlot = 2;
  // m_streams has two entries, so a count of 5 must be refused before the streams are read.
  EXPECT_FALSE(m_tables.BindGeometry(m_format, &m_element, m_streams, 5));
  EXPECT_FALSE(m_tables.BindGeometry(m_format, nullptr, m_streams, 1));
  EXPECT_EQ(m_tables.mp_CurrentElement, before);
  // Refusal is all or nothing: the checks come before the first device call, and no half-bound
  // geometry is left.
  EXPECT_EQ(Count(rdt::Call::SetIndices) + Count(rdt::Call::SetVertexDeclaration) + Count(rdt::Call::SetStreamSource), 0u);
}

TEST_F(RenderGeometryTest, InstanceStreamTurnsInstancingOnAndItsDefinesJoin) {
  // The defines binding adds, as the define file would give them.
  zev::ParseDefineText("USE_INSTANCING 0x100 USE_RLI1 0x200 USE_RLI2 0x400",
                       &zev::GraphicsDeviceTestAccess::m_DefineTables(*m_device).m_Vertex);
  // The tables are created again now that the vertex defines are known, so that binding can find
  // their bits.
  ASSERT_TRUE(m_tables.CreateStateTables(m_device));

  m_streams[1].mu32_InstanceCount = 5;
  // This format flag goes with USE_RLI1, whose bit is 0x200.
  m_format.mu32_Flags = 0x8;
  ASSERT_TRUE(m_tables.BindGeometry(m_format, &m_element, m_streams, 2));
  const rdt::DeviceState& state = rdt::State(D3D());
  EXPECT_TRUE(m_tables.mb_InstancingActive);
  EXPECT_EQ(state.streams[1].buffer, m_instanceData->Buffer());
  EXPECT_EQ(state.streams[1].offset, 0u);  // its flags ignore the table's offset
  EXPECT_EQ(state.streams[1].stride, 64u);
  // In Direct3D 9 this advances the instance stream by one element per instance, while stream 0 is
  // repeated as often as its own frequency says, here five times.
  EXPECT_EQ(state.streams[1].frequency, d3d9::D3DSTREAMSOURCE_INSTANCEDATA | 1u);
  EXPECT_EQ(state.streams[0].frequency, d3d9::D3DSTREAMSOURCE_INDEXEDDATA | 5u);
  // 0x100 for instancing and 0x200 for the format flag.
  EXPECT_EQ(m_tables.mu64_PendingDefines, 0x300u);

  // Without an instance stream the frequencies go back to 1.
  m_tables.mu64_PendingDefines = 0;
  // The other format flag goes with USE_RLI2, so 0x400 is expected alone. The pending defines were
  // set to 0 first because binding adds bits to them.
  m_format.mu32_Flags = 0x2000;
  ASSERT_TRUE(m_tables.BindGeometry(m_format, &m_element, m_streams, 1));
  EXPECT_FALSE(m_tables.mb_InstancingActive);
  // The state is a reference to the live device, so it shows the second binding without being
  // fetched again.
  EXPECT_EQ(state.streams[0].frequency, 1u);
  // Stream 1 is reset although this call did not bind it; an instancing frequency left there would
  // spoil later draws.
  EXPECT_EQ(state.streams[1].frequency, 1u);
  EXPECT_EQ(m_device->GetInstanceCount(), 0u);
  EXPECT_EQ(m_tables.mu64_PendingDefines, 0x400u);
}

TEST_F(RenderDrawTest, FogDensityReachesVertexRegister101) {
  // log2(e) is 1 / ln 2, about 1.4427. With it a base-2 exponential gives natural fog: density 2
  // stores about -0.002885, and two to that power times a distance equals e to -0.002 times the
  // distance.
  const float log2e = 1.0f / std::log(2.0f);
  const struct {
    uint32_t flags;
    float density, expected;
  } cases[] = {{FogSettings::kFogOn, 0.0f, -0.01f * 0.001f * log2e},
               {FogSettings::kFogOn, 2.0f, -2.0f * 0.001f * log2e},
               {0, 5.0f, -2.0f * 0.001f * log2e}};  // fog off: the constant stays
  // The order matters: the last case expects the value that the case before it left in the
  // register.
  for (const auto& c : cases) {
    FogSettings fog{};
    fog.m_flags = c.flags;
    fog.m_density = c.density;
    m_tables.SetFogParameters(fog);
    // The switch and the settings are stored even when fog is off; only the shader constant is
    // left as it was.
    EXPECT_EQ(m_tables.mb_FogOn, c.flags != 0);
    // The stored density stays 0 in the first case. The 0.01 that replaces it goes into the
    // constant only.
    EXPECT_EQ(m_tables.m_Fog.m_density, c.density);
    const float* reg = rdt::State(D3D()).vertexF[101];
    EXPECT_NEAR(reg[0], c.expected, 1e-9f) << c.density;
    EXPECT_EQ(reg[1], 1.0f);
  }
}

TEST_F(RenderDrawTest, ResetCacheMakesTheNextChangesReachTheDevice) {
  m_tables.SetCullMode(1, 0);
  m_tables.SetBlendStateByIndex(1);
  m_tables.SetAlphaTestEnable(true);
  // The fixture's address serves as a recognisable non-null marker.
  zev::GraphicsDeviceTestAccess::m_RenderTargetCache(*m_device)[0].m_pBound = this;  // a bound target is kept
  Clear();
  m_tables.SetCullMode(1, 0);
  m_tables.SetBlendStateByIndex(1);
  // Shows that repeated settings are filtered, so that their return below can only come from the
  // reset.
  EXPECT_TRUE(RenderStates().empty());

  m_tables.ResetDeviceStateCache();
  EXPECT_EQ(m_device->GetRenderTargetCache()[0].m_pBound, this);
  // The marker is no render target, so it is removed before the device goes on.
  zev::GraphicsDeviceTestAccess::m_RenderTargetCache(*m_device)[0].m_pBound = nullptr;
  // The alpha test the cache knows is sent again, so both agree.
  EXPECT_EQ(rdt::State(D3D()).renderStates[d3d9::D3DRS_ALPHATESTENABLE], static_cast<DWORD>(d3d9::TRUE));
  // Drops what the reset itself sent, leaving the log to the two calls that follow.
  Clear();
  m_tables.SetCullMode(1, 0);
  m_tables.SetBlendStateByIndex(1);
  const auto states = RenderStates();
  EXPECT_NE(std::find(states.begin(), states.end(), std::make_pair(DWORD{d3d9::D3DRS_CULLMODE}, DWORD{d3d9::D3DCULL_CW})),
            states.end());
  // Only the presence of the source blend is checked, not its value.
  EXPECT_NE(std::find_if(states.begin(), states.end(),
                         [](const auto& s) { return s.first == d3d9::D3DRS_SRCBLEND; }),
            states.end());
}

}  // namespace

namespace {

// Uses the fixture that creates a device on request, as the test compares against that device's
// own default target set.
class RenderTargetsRestoreTest : public zevtest::CreatedDevice {};

TEST_F(RenderTargetsRestoreTest, DefaultTargetsComeBackAfterAnotherSet) {
  zev::GraphicsDevice* device = Create();
  ASSERT_NE(device, nullptr);
  RenderStateTables tables;
  ASSERT_TRUE(tables.CreateStateTables(device));
  zev::GfxTexture* target = Target(16, 16);
  ASSERT_NE(target, nullptr);
  zev::RenderTargetSet other;
  other.SetColorTarget(0, target, 0, 0);
  device->SetRenderTargets(&other);
  // Proves that the other target is really bound; without this the restore could pass by doing
  // nothing.
  ASSERT_EQ(d3d9::testing::State(device->GetD3DDevice()).renderTargets[0], target->GetSurface());

  tables.RestoreDefaultRenderTargets();
  const d3d9::testing::DeviceState& state = d3d9::testing::State(device->GetD3DDevice());
  EXPECT_EQ(state.renderTargets[0], device->GetDefaultSet().m_Color[0].mp_Texture->GetSurface());
  EXPECT_EQ(state.depthStencil, device->GetDefaultSet().mp_Depth->GetSurface());
  // The viewport has to follow the targets, or drawing would keep the size of the other set.
  EXPECT_EQ(state.viewport.Width, device->GetDefaultSet().GetWidth());
  // The tables are released while the device they were created with still exists.
  tables.ReleaseStateTables();
  target->Release();
}

}  // namespace
