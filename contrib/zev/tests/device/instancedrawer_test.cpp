// Instance drawing on the recording device: the draws of the geometry,
// depth and shadow passes (direct, merged and per-range), which ranges and
// materials take part, how often a material is bound, culling, instancing,
// occlusion skips and the registers each pass uploads.
#include "device/instancedrawer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device/drawrecords.h"
#include "device/gfxbuffers.h"
#include "device/materialcommands.h"
#include "device/uvtransform.h"
#include "device/viewconstants.h"
#include "support.h"
#include "devicetestaccess.h"

namespace zevtest {
namespace {

using zev::DrawCommandStream;
using zev::InstanceDrawer;
using zev::ViewConstants;

// Counts the binds: a binding that is not bound is handed to the rebinder
// by every bind path of the drawer.
class CountingRebinder final : public zev::ShaderRebindInterface {
 public:
  // Notes the binding and does not bind it, so the same binding is handed over again at the next
  // bind. The list therefore holds one entry per bind, in the order they were asked for.
  void Rebind(zev::ShaderBinding* binding) override { m_bindings.push_back(binding); }
  size_t CountOf(const zev::ShaderBinding* binding) const {
    size_t n = 0;
    for (const zev::ShaderBinding* b : m_bindings) n += b == binding;
    return n;
  }
  // Plain pointers, not owned. Tests that count binds for a second draw clear the list first.
  std::vector<zev::ShaderBinding*> m_bindings;
};

// The part of a recorded draw that the tests compare. For indexed and plain draws alike, start is
// checked against the first element given to the range.
struct DrawSeen {
  dt::Call call;
  uint32_t start;
  uint32_t count;
};

// Builds one packet with one vertex stream, an instance that uses it and two materials, all on the
// recording device. Tests add ranges, set fields of the view or the instance, draw, and then read
// back the draws, the device state and the binds.
class InstanceDrawerTest : public DeviceFixture {
 protected:
  zev::DrawRecordPools m_Pools;  // the test's records' pools
  void SetUp() override {
    DeviceFixture::SetUp();
    // The rebinder is a member of the fixture, so TearDown takes it off the device again before
    // the fixture goes.
    m_device->SetRebinder(&m_rebinder);
    m_drawer.SetShaderDevice(m_device);
    m_buffer = new zev::GfxVertexBuffer(m_device, 4096, 0);
    m_indices = new zev::DeviceIndexBuffer(m_device, 300, 0);
    m_secondIndices = new zev::DeviceIndexBuffer(m_device, 300, 0);
    m_full = new zev::VertexDeclaration();
    m_full->AddElement(0, 0, 3, 1, 0);   // float3 position
    m_full->AddElement(0, 12, 2, 6, 0);  // float2 texture coordinate
    // Reads the position from the same stream and offset as the full declaration. The depth test
    // tells by the bound pointer which of the two a pass chose.
    m_position = new zev::VertexDeclaration();
    m_position->AddElement(0, 0, 3, 1, 0);
    ASSERT_TRUE(m_full->Build(m_device));
    ASSERT_TRUE(m_position->Build(m_device));
    ASSERT_EQ(D3D()->BeginScene(), d3d9::D3D_OK);  // the device records draws inside a scene
    for (zev::DrawMaterial*& material : m_materials) {
      material = zev::DrawMaterial::Acquire(&m_Pools, nullptr, 1, 1, 1, 0, 0, 0, nullptr, 128);
      ASSERT_NE(material, nullptr);
    }
    m_packet = zev::DrawPacket::Acquire(&m_Pools, nullptr, 1, 8, 8);
    ASSERT_NE(m_packet, nullptr);
    ASSERT_TRUE(m_packet->AddStream(m_buffer, 32, 0, 0));
    m_packet->mu32_VertexCount = 100;
    m_packet->mp_Indices = m_indices;
    m_instance = zev::DrawInstance::Acquire(&m_Pools, nullptr, 0, 4, 4, 2, 1, 1, false, false, false);
    ASSERT_NE(m_instance, nullptr);
    ASSERT_TRUE(m_instance->SetPacket(m_packet));
    m_instance->mp_Declaration = m_full;
    m_instance->mp_PositionDeclaration = m_position;
    // Equal to the viewport's own maximum, so a draw has no reason to send a viewport. Another
    // value makes it send one, which the viewport test relies on.
    m_instance->mf_MaxDepth = m_device->GetViewport().mf_MaxZ;
    // Bit 0 is the pass being drawn: ranges with mask 1 take part, and a range with mask 2 is left
    // out.
    m_view.mu32_RenderMask = 0x1;
    m_view.mp_DepthStencil[ViewConstants::kPlain] = m_device->GetDefaultDepthStencilState();
    // The setup above also leaves records on the device, so both logs are emptied and a test sees
    // just its own calls.
    dt::ClearDraws(D3D());
    Clear();
  }
  void TearDown() override {
    // Goes from user to used: the instance points at the packet, and the packet at the buffers and
    // materials. Freeing in this order leaves nobody holding a pointer to something already gone.
    m_instance->Free();
    m_packet->Free();
    for (zev::DrawMaterial* material : m_materials) material->Release();
    m_device->SetRebinder(nullptr);
    delete m_buffer;
    delete m_indices;
    delete m_secondIndices;
    D3D()->EndScene();
    // The device remembers the last declaration it bound. Both are deleted next, so the pointer is
    // cleared first; otherwise the device would be left holding a deleted object.
    zev::GraphicsDeviceTestAccess::m_pVertexDeclaration(*m_device) = nullptr;
    delete m_full;
    delete m_position;
    DeviceFixture::TearDown();
  }

  // A range of triangles with one binding of material m.
  void AddRange(uint32_t first, uint32_t count, uint32_t m, uint32_t mask = 1, bool indexed = true) {
    // The range asks for one binding and the next line supplies it, so ranges and bindings stay
    // paired in the order of the calls. A failed assertion leaves this helper but not the test
    // that called it.
    ASSERT_TRUE(m_packet->AddRange(first, count, 0, 1, mask, indexed ? 1 : 0, 0, 1.0f));
    ASSERT_TRUE(m_packet->AddBinding(1, m_materials[m]));
  }
  std::vector<DrawSeen> SeenDraws() const {
    size_t count = 0;
    const dt::DrawRecord* draws = dt::Draws(D3D(), &count);
    std::vector<DrawSeen> seen;
    for (size_t i = 0; i < count; ++i) seen.push_back({draws[i].call, draws[i].startVertex, draws[i].primitiveCount});
    return seen;
  }
  // Returns a reference into the device's own list, so read it before the next draw or clear. With
  // no draw recorded the test fails, but goes on with an empty static record instead of reading
  // before the start of the list.
  const dt::DrawRecord& LastDraw() const {
    size_t count = 0;
    const dt::DrawRecord* draws = dt::Draws(D3D(), &count);
    static const dt::DrawRecord kNone{};
    EXPECT_GT(count, 0u);
    return count ? draws[count - 1] : kNone;
  }
  // Counts binds of the material's own binding. The depth and shadow techniques have bindings of
  // their own in the drawer's slots and are counted through CountOf.
  size_t Binds(uint32_t m) const { return m_rebinder.CountOf(&m_materials[m]->m_Binding); }
  // Header of a command in the late part of a material. The size of 8 bytes covers the header word
  // and one more word, which fits both kinds of command the tests build with it.
  static uint32_t Late(uint32_t kind) { return DrawCommandStream::MakeHeader(kind, 8, true); }

  CountingRebinder m_rebinder;
  InstanceDrawer m_drawer;
  ViewConstants m_view;
  zev::GfxVertexBuffer* m_buffer = nullptr;
  zev::DeviceIndexBuffer* m_indices = nullptr;
  zev::DeviceIndexBuffer* m_secondIndices = nullptr;
  zev::VertexDeclaration* m_full = nullptr;
  zev::VertexDeclaration* m_position = nullptr;
  zev::DrawMaterial* m_materials[2] = {};
  zev::DrawPacket* m_packet = nullptr;
  zev::DrawInstance* m_instance = nullptr;
};

// Lets whole vectors of draws be compared. It has to stay in the namespace of DrawSeen, because
// the vector's own comparison finds it there by argument-dependent lookup.
bool operator==(const DrawSeen& a, const DrawSeen& b) {
  return a.call == b.call && a.start == b.start && a.count == b.count;
}

// Five ranges go in and two come out. The rest drop out for different reasons: no primitives, a
// mask outside the pass, and a cleared enable bit. The two drawn ranges share material 0, so the
// second needs no new bind.
TEST_F(InstanceDrawerTest, GeometryPassDrawsTheRangesThatTakePartAndBindsAMaterialOnce) {
  AddRange(0, 10, 0);
  AddRange(30, 5, 0, 1, false);
  AddRange(60, 0, 0);      // empty
  AddRange(90, 4, 1, 2);   // another pass
  AddRange(120, 4, 1);     // disabled below
  // Clears bit 4, which belongs to the fifth range added, the one starting at 120.
  m_instance->mu32_EnabledRanges = ~(1u << 4);
  // Two floats in one value: the low half 0x3F000000 is 0.5 and the high half 0x3F800000 is 1.0.
  // The flags word 0x40000000 below is the bit pattern of 2.0, and c4 is expected to hold 0.5, 1,
  // 2, 2.
  m_instance->mu64_Parameter = 0x3F8000003F000000ull;
  m_instance->mu32_ParameterFlags = 0x40000000u;
  // Each byte becomes a value from 0 to 1, so FF gives 1 and 00 gives 0. The bytes read the same
  // from either end, so this check does not show which end comes first.
  m_instance->mu32_User = 0xFF0000FFu;
  m_drawer.Draw(m_view, *m_instance);

  const std::vector<DrawSeen> expected = {{dt::Call::DrawIndexedPrimitive, 0, 10}, {dt::Call::DrawPrimitive, 30, 5}};
  EXPECT_EQ(SeenDraws(), expected);
  EXPECT_EQ(Binds(0), 1u);
  EXPECT_EQ(Binds(1), 0u);
  const dt::DrawRecord& draw = LastDraw();
  EXPECT_EQ(draw.state.streams[0].buffer, m_buffer->Buffer());
  EXPECT_EQ(draw.state.streams[0].stride, 32u);
  EXPECT_EQ(draw.state.indices, m_indices->Buffer());
  EXPECT_EQ(m_device->GetBoundVertexDeclaration(), m_full);
  // Compared as raw bytes, here and for the registers below, so the values must match bit for bit;
  // a negative zero would fail.
  const float packetRegister[4] = {0, 0, 0, 1};
  EXPECT_EQ(std::memcmp(draw.state.vertexF[54], packetRegister, 16), 0);
  const float parameter[4] = {0.5f, 1.0f, 2.0f, 2.0f};
  EXPECT_EQ(std::memcmp(draw.state.vertexF[4], parameter, 16), 0);
  const float user[4] = {1, 0, 0, 1};
  EXPECT_EQ(std::memcmp(draw.state.vertexF[5], user, 16), 0);
  // The vertex count is taken from the first draw, the indexed one, because the last draw of this
  // test is not indexed.
  size_t count = 0;
  EXPECT_EQ(dt::Draws(D3D(), &count)[0].vertexCount, 100u);
}

TEST_F(InstanceDrawerTest, LateCommandsMakePacketBindingsBindAgainAndAVetoSkipsOneRange) {
  // An all-ones mask leaves no bit out, so this command vetoes nothing. It is there to give the
  // material a late part.
  const uint32_t late[2] = {Late(zev::kCmdRenderMask), 0xFFFFFFFFu};
  ASSERT_TRUE(m_materials[1]->AddCommand(late));
  AddRange(0, 3, 1);
  AddRange(3, 3, 1);
  m_drawer.Draw(m_view, *m_instance);
  // Both ranges use the same material, yet it is bound twice; without late commands one bind was
  // enough in the test before.
  EXPECT_EQ(Binds(1), 2u);
  EXPECT_EQ(SeenDraws().size(), 2u);

  // The same material through the instance's binding groups is bound once.
  m_rebinder.m_bindings.clear();
  // One group for each of the two ranges, both filled with the same material below.
  ASSERT_TRUE(m_instance->AddBindingGroup(1, 1, 0.0f));
  ASSERT_TRUE(m_instance->AddBindingGroup(1, 1, 0.0f));
  ASSERT_TRUE(m_instance->AddMaterial(1, m_materials[1]));
  ASSERT_TRUE(m_instance->AddMaterial(1, m_materials[1]));
  m_drawer.Draw(m_view, *m_instance);
  EXPECT_EQ(Binds(1), 1u);

  // A veto leaves the first range undrawn; the next range with the same
  // material draws without a new bind.
  m_rebinder.m_bindings.clear();
  dt::ClearDraws(D3D());
  // The payload 0 shares no bit with the required mask of 1 set below, which is what makes this
  // command a veto. It goes into the early part, unlike the command added at the start.
  const uint32_t veto[2] = {DrawCommandStream::MakeHeader(zev::kCmdRenderMask, 8, false), 0};
  ASSERT_TRUE(m_materials[1]->AddCommand(veto));
  m_view.mu32_RequiredMask = 1;
  m_drawer.Draw(m_view, *m_instance);
  EXPECT_EQ(Binds(1), 1u);
  const std::vector<DrawSeen> expected = {{dt::Call::DrawIndexedPrimitive, 3, 3}};
  EXPECT_EQ(SeenDraws(), expected);
}

// Clearing the material's flags must suppress everything it would cause: the draw, the bind, its
// late commands and the cull change. Each of these is set up so that it would leave a visible
// trace.
TEST_F(InstanceDrawerTest, AMaterialThatIsNotDrawableIsSkippedWhole) {
  // Would copy m_MatrixB to the registers from c40 on. The 5 written into that matrix below is the
  // trace looked for at the end.
  const zev::RegisterCommand late{Late(zev::kCmdViewMatrix), 40, {}};
  ASSERT_TRUE(m_materials[0]->AddCommand(&late));
  m_view.m_MatrixB.m[0][0] = 5.0f;
  m_materials[0]->mu8_Flags = 0;
  m_instance->mu32_PassFlags = 0x4;  // would cull clockwise
  AddRange(0, 3, 0);
  const uint8_t cullBefore = m_device->GetCullMode();
  // Mode 2 is clockwise culling, the mode this instance would ask for. If the device were already
  // in it, the comparison at the end would prove nothing.
  ASSERT_NE(cullBefore, 2);
  m_drawer.Draw(m_view, *m_instance);
  EXPECT_TRUE(SeenDraws().empty());
  EXPECT_EQ(Binds(0), 0u);
  EXPECT_NE(dt::State(D3D()).vertexF[40][0], 5.0f);  // no late commands
  EXPECT_EQ(m_device->GetCullMode(), cullBefore);     // no cull change
}

TEST_F(InstanceDrawerTest, CullModeTable) {
  struct Case {
    uint32_t passFlags;
    bool noCulling, viewInverts, materialFlips;
    d3d9::DWORD expected;
  };
  const uint32_t enable = 0x4, direction = 0x8;
  // Without the enable bit, or with a range that forbids culling, the mode is none. Otherwise the
  // direction bit, the view and the material each reverse the winding: an even number of reversals
  // gives clockwise, an odd number counterclockwise. For example, view and material together
  // cancel out to clockwise.
  const Case cases[] = {
      {0, false, false, false, d3d9::D3DCULL_NONE},
      {enable, true, false, false, d3d9::D3DCULL_NONE},
      {enable, false, false, false, d3d9::D3DCULL_CW},
      {enable, false, true, false, d3d9::D3DCULL_CCW},
      {enable, false, false, true, d3d9::D3DCULL_CCW},
      {enable, false, true, true, d3d9::D3DCULL_CW},
      {enable | direction, false, false, false, d3d9::D3DCULL_CCW},
      {enable | direction, false, true, false, d3d9::D3DCULL_CW},
  };
  ASSERT_TRUE(m_packet->AddRange(0, 3, 0, 1, 1, 1, 0, 1.0f));
  ASSERT_TRUE(m_packet->AddBinding(1, m_materials[0]));
  for (const Case& c : cases) {
    // Rewrites the flags of the same range for each case. The indexed bit has to be put back each
    // time, and bit 0 is the one that forbids culling.
    m_packet->Ranges()[0].mu8_Flags = static_cast<uint8_t>(zev::DrawRange::kIndexed | (c.noCulling ? 1 : 0));
    m_view.mu32_Flags = c.viewInverts ? ViewConstants::kInvertCulling : 0;
    // Bit 0 keeps the material drawable; without it the material would be skipped whole and no
    // draw would show the cull mode.
    m_materials[0]->mu8_Flags = static_cast<uint8_t>(1 | (c.materialFlips ? zev::DrawMaterial::kFlipsCulling : 0));
    m_instance->mu32_PassFlags = c.passFlags;
    m_drawer.Draw(m_view, *m_instance);
    // The draw list is not cleared between cases, so the state is read from the newest draw.
    EXPECT_EQ(LastDraw().state.renderStates[d3d9::D3DRS_CULLMODE], c.expected)
        << c.passFlags << " " << c.noCulling << c.viewInverts << c.materialFlips;
  }
}

TEST_F(InstanceDrawerTest, DepthPassDrawsLeadingRangesDirectOrMerged) {
  // Ranges 0-3 are covered by the direct draw; range 4 is drawn on its own.
  AddRange(0, 2, 0);   // elements 0-5
  AddRange(6, 3, 0);   // 6-14
  AddRange(15, 1, 0);  // 15-17
  AddRange(18, 4, 0);  // 18-29
  // Four ranges in one draw from element 0: 2 + 3 + 1 + 4 = 10 triangles. It applies while all
  // four ranges are enabled.
  m_packet->SetDirectDraw(4, 0, 10, 0);
  m_packet->mp_SecondIndices = m_secondIndices;
  m_drawer.DrawDepth(m_view, *m_instance, 0);
  std::vector<DrawSeen> expected = {{dt::Call::DrawIndexedPrimitive, 0, 10}};
  EXPECT_EQ(SeenDraws(), expected);
  EXPECT_EQ(m_device->GetBoundVertexDeclaration(), m_position);
  EXPECT_EQ(LastDraw().state.indices, m_secondIndices->Buffer());
  // The pass binds the drawer's own fast technique once. The material's binding stays untouched,
  // as the next check shows.
  EXPECT_EQ(m_rebinder.CountOf(&m_drawer.m_Slots[InstanceDrawer::kFast].m_Binding), 1u);
  EXPECT_EQ(Binds(0), 0u);

  dt::ClearDraws(D3D());
  // With range 2 off, the direct draw would include triangles that must not appear. Ranges 0 and 1
  // adjoin, 6 + 9 = 15 elements, and merge into 5 triangles from 0; range 3 starts at 18, behind
  // the gap, and is drawn apart.
  m_instance->mu32_EnabledRanges = ~(1u << 2);
  m_drawer.DrawDepth(m_view, *m_instance, 0);
  expected = {{dt::Call::DrawIndexedPrimitive, 0, 5}, {dt::Call::DrawIndexedPrimitive, 18, 4}};
  EXPECT_EQ(SeenDraws(), expected);

  // With the full-declaration flag, the full declaration and the first
  // index buffer, without the instance asking for its own shaders.
  m_drawer.DrawDepth(m_view, *m_instance, 1);
  EXPECT_EQ(m_device->GetBoundVertexDeclaration(), m_full);
  EXPECT_EQ(LastDraw().state.indices, m_indices->Buffer());
}

// The extra texture moves the material from the fast technique to the mask technique, which needs
// the texture in pixel slot 0. The material's scalar goes to c6 in the depth pass and to c10 in
// the shadow pass.
TEST_F(InstanceDrawerTest, AnExtraTextureMakesAMaterialAlphaTestedInDepthAndShadowPasses) {
  AddRange(0, 3, 0);
  m_materials[0]->mp_ExtraTexture = m_device->GetSubstituteTexture();
  m_materials[0]->mf_VertexScalar = 3.0f;
  m_drawer.DrawDepth(m_view, *m_instance, 0);
  EXPECT_EQ(m_rebinder.CountOf(&m_drawer.m_Slots[InstanceDrawer::kMask].m_Binding), 1u);
  EXPECT_EQ(m_rebinder.CountOf(&m_drawer.m_Slots[InstanceDrawer::kFast].m_Binding), 0u);
  EXPECT_EQ(m_device->GetPixelTextures()[0], m_device->GetSubstituteTexture());
  EXPECT_EQ(dt::State(D3D()).vertexF[6][0], 3.0f);

  // With neither the variance nor the depth-bias flag set, the shadow pass takes the plain shadow
  // map technique.
  m_view.mu32_Flags = 0;
  m_drawer.DrawShadow(m_view, *m_instance, 0);
  EXPECT_EQ(m_rebinder.CountOf(&m_drawer.m_Slots[InstanceDrawer::kShadowMap].m_Binding), 1u);
  EXPECT_EQ(dt::State(D3D()).vertexF[10][0], 3.0f);
}

// An alpha-tested material whose coordinates move: the depth and the
// shadow pass switch their mask technique's transform on and send the
// block's rows with it, as the geometry pass does (before, the mask
// technique read whatever rows were sent last).
TEST_F(InstanceDrawerTest, AlphaTestedDepthAndShadowPassesSendTheMovedCoordinatesRows) {
  // In the fixture's second slot, which goes after the packet.
  const zev::UVTransformLayerDesc layer[] = {{2, 0}};
  zev::DrawMaterial* moving = zev::DrawMaterial::Acquire(&m_Pools, nullptr, 1, 1, 1, 0, 0, 1, layer, 128);
  ASSERT_NE(moving, nullptr);
  // The new material takes over the slot, so the loop in TearDown releases it like the others. The
  // old one has no binding in the packet yet and can go now.
  m_materials[1]->Release();
  m_materials[1] = moving;
  zev::UVTransformBlock* block = moving->UVBlock();
  ASSERT_NE(block, nullptr);
  zev::UVTransformLayer* first = block->Layer(0);
  first->mu8_Kinds[0] = zev::kUVOpTranslation;
  float* translation = first->Operation(0);
  translation[0] = 0.5f, translation[1] = 0.25f;  // fixed: no growth with time
  first->mu8_ActiveOperations = 1;
  block->mu8_ActiveLayers = 1;
  // Called once the operation kind and both counts are in place; the next line checks that the
  // block now counts as active.
  block->UpdateActiveFlag();
  ASSERT_TRUE(block->IsActive());
  moving->mp_ExtraTexture = m_device->GetSubstituteTexture();  // alpha-tested
  ASSERT_TRUE(m_packet->AddRange(0, 3, 0, 1, 1, 1, 0, 1.0f));
  ASSERT_TRUE(m_packet->AddBinding(1, moving));
  float expected[2][4];
  // The expected rows come from the layer itself, with time 0 and the same instance rows, view and
  // planar scale the drawer has to work with.
  first->Compute(0.0f, m_instance->m_Rows, m_view.m_View.m, m_view.mf_PlanarScale, expected);
  // The two offsets add up to 0.5 + 0.25 = 0.75. This makes sure the expected rows differ from the
  // zeros written before each pass; otherwise a pass that sent nothing would go unnoticed.
  ASSERT_FLOAT_EQ(expected[0][3] + expected[1][3], 0.75f) << "the rows carry the translation";

  const float stale[2][4] = {};
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "depth" : "shadow");
    // Zeroed before each pass, since registers keep their values: the shadow pass would otherwise
    // find the rows the depth pass had sent.
    m_device->SetVertexShaderConstants(zev::kUVFirstRowRegister, stale[0], 2);
    if (pass == 0) m_drawer.DrawDepth(m_view, *m_instance, 0);
    else m_drawer.DrawShadow(m_view, *m_instance, 0);
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 4; ++c)
        EXPECT_FLOAT_EQ(dt::State(D3D()).vertexF[zev::kUVFirstRowRegister + r][c], expected[r][c]) << r << "," << c;
  }
}

TEST_F(InstanceDrawerTest, ShadowPassTechniquesRegistersAndBias) {
  AddRange(0, 3, 0);
  m_view.mf_ViewVector[0] = 9.0f;
  m_view.mf_ShadowBias[0] = 0.5f;  // point
  m_view.mf_ShadowBias[2] = 2.0f;  // slope
  m_view.mf_ShadowBias[3] = 10.0f;
  // Together with the range's 1.5 this gives a factor of 3. The point bias becomes 0.5 x 3 x 3 =
  // 4.5, the fourth value 10 x 0.2 = 2, and the slope bias further down 2 x 3 = 6.
  m_instance->mf_Scale = 2.0f;
  m_packet->Ranges()[0].mf_Sort = 1.5f;

  m_view.mu32_Flags = ViewConstants::kVarianceShadow;
  m_drawer.DrawShadow(m_view, *m_instance, 0);
  EXPECT_EQ(m_rebinder.CountOf(&m_drawer.m_Slots[InstanceDrawer::kShadowMapVSM].m_Binding), 1u);
  EXPECT_EQ(dt::State(D3D()).vertexF[5][0], 9.0f);
  // The variance technique gets c0 to c5, so the 9 must not turn up in c6, where the depth-bias
  // technique expects the eye.
  EXPECT_NE(dt::State(D3D()).vertexF[6][0], 9.0f);  // six registers
  // Point bias x range factor x instance scale x 3, then the fourth value x 0.2.
  EXPECT_FLOAT_EQ(dt::State(D3D()).vertexF[9][0], 0.5f * 3.0f * 3.0f);
  EXPECT_FLOAT_EQ(dt::State(D3D()).vertexF[9][3], 2.0f);

  // Depth-bias shadow from a point: seven registers, the eye brought into
  // object space, the slope bias applied once.
  const float world[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 2, 3, 1}};
  m_instance->SetTransposed(world);
  // The object is moved by (1, 2, 3), so the eye at (4, 6, 8) lies at (3, 4, 5) in object space.
  m_view.m_Camera.m[3][0] = 4, m_view.m_Camera.m[3][1] = 6, m_view.m_Camera.m[3][2] = 8;
  m_view.mu32_Flags = ViewConstants::kDepthBiasShadow;
  Clear();
  m_drawer.DrawShadow(m_view, *m_instance, 0);
  EXPECT_EQ(m_rebinder.CountOf(&m_drawer.m_Slots[InstanceDrawer::kShadowMapDB].m_Binding), 1u);
  const float* eye = dt::State(D3D()).vertexF[6];
  EXPECT_NEAR(eye[0], 3.0f, 1e-5f);
  EXPECT_NEAR(eye[1], 4.0f, 1e-5f);
  EXPECT_NEAR(eye[2], 5.0f, 1e-5f);
  EXPECT_NEAR(eye[3], 1.0f, 1e-5f);
  const float slope = 2.0f * 3.0f;
  d3d9::DWORD bits;
  // Direct3D 9 takes float render states as a DWORD with the same bits, so the bits are compared
  // and not a converted number.
  std::memcpy(&bits, &slope, 4);
  EXPECT_EQ(dt::State(D3D()).renderStates[d3d9::D3DRS_SLOPESCALEDEPTHBIAS], bits);
  const size_t sent = RenderStates().size();
  m_drawer.DrawShadow(m_view, *m_instance, 0);
  EXPECT_EQ(RenderStates().size(), sent);  // nothing changed, nothing sent
}

// The packet's stream is 0 and the instance's own record takes 1, so the instance data must land
// on 2. A pass that put it directly behind the packet's streams would overwrite the record.
TEST_F(InstanceDrawerTest, InstancingPutsTheInstanceStreamAfterEveryOtherStream) {
  AddRange(0, 3, 0);
  zev::GfxVertexBuffer* instances = new zev::GfxVertexBuffer(m_device, 1024, zev::BufferFlags::kDynamic);
  ASSERT_TRUE(m_instance->AddStreamRecord(m_buffer, 12, 64, 0, 0, 0));
  const float matrix[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  m_instance->SetInstanceBuffer(instances, 128);
  zev::DrawInstanceRecord* records = m_instance->LockInstances(2);
  ASSERT_NE(records, nullptr);
  ASSERT_TRUE(m_instance->AddInstanceRecord(matrix, 1, zev::DrawParameter{0, 0}, records));
  ASSERT_TRUE(m_instance->AddInstanceRecord(matrix, 2, zev::DrawParameter{0, 0}, records));
  m_instance->UnlockInstances();
  m_drawer.Draw(m_view, *m_instance);
  const dt::DrawRecord& draw = LastDraw();
  EXPECT_EQ(draw.state.streams[1].stride, 12u);  // the instance's record, bound in the geometry pass
  EXPECT_EQ(draw.state.streams[2].buffer, instances->Buffer());
  EXPECT_EQ(draw.state.streams[2].stride, 64u);
  EXPECT_EQ(draw.state.streams[2].offset, 128u);
  // Stream 0 carries the repeat count: the indexed geometry is drawn twice, once for each record
  // added above.
  EXPECT_EQ(draw.state.streams[0].frequency, d3d9::D3DSTREAMSOURCE_INDEXEDDATA | 2u);

  // Without records instancing is switched off again.
  m_instance->Reset();
  ASSERT_TRUE(m_instance->SetPacket(m_packet));
  m_instance->mf_MaxDepth = m_device->GetViewport().mf_MaxZ;
  m_instance->mp_Declaration = m_full;
  dt::ClearDraws(D3D());
  m_drawer.Draw(m_view, *m_instance);
  // A frequency of 1 is the ordinary, not instanced setting. It has to be sent back, or later
  // draws would still be repeated.
  EXPECT_EQ(LastDraw().state.streams[0].frequency, 1u);
  EXPECT_EQ(m_device->GetInstanceCount(), 0u);
  delete instances;
}

TEST_F(InstanceDrawerTest, OcclusionAndViewportSteps) {
  AddRange(0, 3, 0);
  m_device->RecreateOcclusionQueries();
  const int32_t hidden = m_device->AllocOcclusionQuery();
  const int32_t pending = m_device->AllocOcclusionQuery();
  ASSERT_GE(hidden, 0);
  ASSERT_GE(pending, 0);
  dt::SetQueryResult(m_device->GetQueries()[hidden].mp_Query, 0, 0);
  dt::SetQueryResult(m_device->GetQueries()[pending].mp_Query, 10, 5);
  // Each query is begun and ended once, so that it has been issued before the drawer asks for its
  // result.
  for (int32_t q : {hidden, pending}) {
    m_device->BeginOcclusionQuery(q);
    m_device->EndOcclusionQuery(q);
  }
  m_view.mu32_Flags = ViewConstants::kSkipOccluded;
  struct Case {
    uint16_t query;
    bool draws;
  };
  // The query set to 0, 0 hides the instance. The one set to 10, 5 and an instance without a query
  // are both drawn, even though the view asks to skip what is occluded.
  const Case cases[] = {{static_cast<uint16_t>(hidden), false},
                        {static_cast<uint16_t>(pending), true},
                        {zev::DrawInstance::kNoQuery, true}};
  for (const Case& c : cases) {
    dt::ClearDraws(D3D());
    m_instance->mu16_Query = c.query;
    m_drawer.Draw(m_view, *m_instance);
    EXPECT_EQ(SeenDraws().size(), c.draws ? 1u : 0u) << c.query;
  }

  // The loop ended with kNoQuery, so the instance is drawn again here and the viewport step can be
  // looked at alone.
  Clear();
  m_drawer.Draw(m_view, *m_instance);
  EXPECT_EQ(Count(dt::Call::SetViewport), 0u);  // the same maximum depth
  m_instance->mf_MaxDepth = 0.5f;
  m_drawer.Draw(m_view, *m_instance);
  EXPECT_EQ(dt::State(D3D()).viewport.MaxZ, 0.5f);
  EXPECT_EQ(m_device->GetViewport().mf_MaxZ, 0.5f);
}

TEST_F(InstanceDrawerTest, GeometryTransformModesUploadTheirRegisters) {
  AddRange(0, 3, 0);
  const float world[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 2, 3, 1}};
  m_instance->SetTransposed(world);
  m_view.m_Projection.SetIdentity();
  for (int i = 0; i < 3; ++i) m_view.m_Projection.m[i][i] = 2.0f;
  m_view.m_ProjectionTransposed = m_view.m_Projection;
  m_view.m_View.SetIdentity();
  // These offsets should show up nowhere. If m_View entered the product, the fourth value of c0
  // would be 2 x (1 + 5) = 12 instead of 2.
  m_view.m_View.m[3][0] = m_view.m_View.m[3][1] = m_view.m_View.m[3][2] = 5.0f;
  m_view.m_ViewTransposed.SetIdentity();
  m_view.m_Camera.m[3][0] = 7, m_view.m_Camera.m[3][1] = 8, m_view.m_Camera.m[3][2] = 9;
  struct Case {
    uint8_t mode;
    float r0[4], r6[4], r9[4];
  };
  const float untouched[4] = {-1, -1, -1, -1};
  // In modes 2 to 6 c0 is the first row of world times projection: scale 2 and offset 2 x 1 = 2.
  // Mode 7 leaves the world out, so the offset is 0. Modes 3 to 6 add the world's own row in c6,
  // and mode 5 also puts the camera position in c9.
  const Case cases[] = {
      {2, {2, 0, 0, 2}, {-1, -1, -1, -1}, {-1, -1, -1, -1}},
      {3, {2, 0, 0, 2}, {1, 0, 0, 1}, {-1, -1, -1, -1}},
      {4, {2, 0, 0, 2}, {1, 0, 0, 1}, {-1, -1, -1, -1}},
      {5, {2, 0, 0, 2}, {1, 0, 0, 1}, {7, 8, 9, 0}},
      {6, {2, 0, 0, 2}, {1, 0, 0, 1}, {-1, -1, -1, -1}},
      {7, {2, 0, 0, 0}, {-1, -1, -1, -1}, {-1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    // Marks c6 to c9 with -1 before each case. A register the mode does not send keeps the mark,
    // and nothing is left over from the case before.
    for (uint32_t r = 6; r < 10; ++r) m_device->SetVertexShaderConstants(r, untouched, 1);
    m_view.mu8_TransformMode = c.mode;
    m_drawer.Draw(m_view, *m_instance);
    const dt::DeviceState& state = dt::State(D3D());
    EXPECT_EQ(std::memcmp(state.vertexF[0], c.r0, 16), 0) << int{c.mode};
    EXPECT_EQ(std::memcmp(state.vertexF[6], c.r6, 16), 0) << int{c.mode};
    EXPECT_EQ(std::memcmp(state.vertexF[9], c.r9, 16), 0) << int{c.mode};
  }
}

TEST_F(InstanceDrawerTest, TheObjectBlockGoesUpWhenTheViewAsksForIt) {
  AddRange(0, 3, 0);
  // Makes the sampler that is expected in pixel slot 13 beside the block's texture, so it has to
  // come before the draws.
  m_drawer.CreateSamplerStates();
  ASSERT_NE(m_drawer.mp_BlockSampler, nullptr);
  zev::DrawInstance* instance = zev::DrawInstance::Acquire(&m_Pools, nullptr, 0, 0, 0, 0, 0, 0, true, false, false);
  ASSERT_NE(instance, nullptr);
  ASSERT_TRUE(instance->SetPacket(m_packet));
  instance->mp_Declaration = m_full;
  instance->mf_MaxDepth = m_device->GetViewport().mf_MaxZ;
  zev::DrawObjectBlock* block = instance->ObjectBlock();
  ASSERT_NE(block, nullptr);
  // Three different numbers in scattered places, so that each one found in a register shows which
  // array it came from and at what offset: c58, c82 + 1 and c88 + 4.
  block->m_ArraysA[1][0][0] = 11.0f;
  block->m_ArraysB[3][1][2] = 22.0f;
  block->m_Items[4][3] = 33.0f;
  block->mu8_CountA = 1;
  block->mu8_CountB = 2;
  block->mu8_CountC = 5;
  block->mu8_CountD = 1;
  block->mp_Textures[0] = m_device->GetSubstituteTexture();

  m_view.mu32_Flags = 0;
  m_drawer.Draw(m_view, *instance);
  // Has to be checked before the draw with the flag, because registers keep their values once the
  // block has gone up.
  EXPECT_NE(dt::State(D3D()).vertexF[58][0], 11.0f);  // not asked for

  m_view.mu32_Flags = ViewConstants::kUploadObjectBlock;
  m_drawer.Draw(m_view, *instance);
  const dt::DeviceState& state = dt::State(D3D());
  EXPECT_EQ(state.vertexI[0][0], 1);
  EXPECT_EQ(state.vertexI[1][0], 2);
  EXPECT_EQ(state.vertexI[2][0], 5);
  EXPECT_EQ(state.vertexI[2][2], 1);
  EXPECT_EQ(state.vertexF[58][0], 11.0f);        // array 1 of A
  EXPECT_EQ(state.vertexF[82 + 1][2], 22.0f);    // array 3 of B
  EXPECT_EQ(state.vertexF[88 + 4][3], 33.0f);    // five registers for one item
  EXPECT_EQ(m_device->GetPixelTextures()[13], m_device->GetSubstituteTexture());
  EXPECT_EQ(m_device->GetPixelSamplerObjects()[13], m_drawer.mp_BlockSampler);
  // This instance is not the fixture's, so it is freed here, while the packet it uses still
  // exists.
  instance->Free();
}

TEST(InstanceDrawerMaking, CreateAndDestroyADrawer) {
  zev::InstanceDrawer* drawer = zev::InstanceDrawer_Create();
  ASSERT_NE(drawer, nullptr);
  // 255 for an effect and 143 for a technique are the values that mean not found; a new drawer
  // starts with them.
  EXPECT_EQ(drawer->mu8_DepthEffect, 255);
  EXPECT_EQ(drawer->m_Slots[InstanceDrawer::kMask].mu8_Technique, 143);
  drawer->FindTechniques();  // no shader system: nothing found, nothing breaks
  EXPECT_EQ(drawer->mu8_ShadowEffect, 255);
  zev::InstanceDrawer_Destroy(drawer);
  zev::InstanceDrawer_Destroy(nullptr);
}

TEST_F(InstanceDrawerTest, WhatCannotBeDrawnSafelyIsNotDrawn) {
  AddRange(0, 3, 0);
  // More streams than the device has slots: the instance is left out.
  zev::DrawInstance* wide = zev::DrawInstance::Acquire(&m_Pools, nullptr, 0, 0, 0, 0, 4, 0, false, false, false);
  ASSERT_NE(wide, nullptr);
  ASSERT_TRUE(wide->SetPacket(m_packet));
  wide->mp_Declaration = m_full;
  // Four records and the packet's own stream make five streams.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(wide->AddStreamRecord(m_buffer, 12, 0, 1, 0, 0));
  m_drawer.Draw(m_view, *wide);
  EXPECT_TRUE(SeenDraws().empty());
  wide->Free();

  // A range whose bindings lie past the packet's own is not read.
  m_packet->Ranges()[0].mu8_BindingCount = 5;
  m_drawer.Draw(m_view, *m_instance);
  EXPECT_TRUE(SeenDraws().empty());
  m_packet->Ranges()[0].mu8_BindingCount = 1;

  // A detached instance draws nothing.
  m_instance->DetachPacket();
  m_drawer.Draw(m_view, *m_instance);
  m_drawer.DrawDepth(m_view, *m_instance, 0);
  EXPECT_TRUE(SeenDraws().empty());
}

TEST_F(InstanceDrawerTest, ADamagedCommandEndsTheWalkAndALockIsAlwaysGivenBack) {
  zev::DrawMaterial* material = m_materials[0];
  const zev::RegisterCommand first{DrawCommandStream::MakeHeader(zev::kCmdViewMatrix, 8, false), 10, {}};
  ASSERT_TRUE(material->AddCommand(&first));
  ASSERT_TRUE(material->AddCommand(&first));
  m_view.m_MatrixB.m[0][0] = 4.0f;
  // The second record claims to run past the part.
  uint32_t* second = reinterpret_cast<uint32_t*>(material->m_Commands.mp_Bytes + 8);
  *second = DrawCommandStream::MakeHeader(zev::kCmdViewMatrix, 64, false);
  // The damaged record stops the walk, but the call still returns true.
  EXPECT_TRUE(zev::RunMaterialCommands(*m_device, *material, m_view, *m_instance));
  EXPECT_EQ(dt::State(D3D()).vertexF[10][0], 4.0f);  // the sound record before it ran

  zev::GfxVertexBuffer* records = new zev::GfxVertexBuffer(m_device, 1024, zev::BufferFlags::kDynamic);
  zev::DrawInstance* instance = zev::DrawInstance::Acquire(&m_Pools, nullptr, 0, 0, 0, 0, 0, 0, false, false, false);
  instance->SetInstanceBuffer(records, 0);
  // Room for two records is locked and none is added. The unlock must release the buffer even
  // then, or it would stay locked for its next user.
  ASSERT_NE(instance->LockInstances(2), nullptr);
  EXPECT_TRUE(dt::IsLocked(records->Buffer()));
  instance->UnlockInstances();  // nothing was written
  EXPECT_FALSE(dt::IsLocked(records->Buffer()));
  instance->Free();
  delete records;
}

// Going from primitives to elements and back must give the same count, since merging ranges adds
// up elements and then needs primitives again. Four primitives take 3 elements each in kind 0, 2
// each in kind 1 and 1 each in kind 3; kinds 4 and 7 take two extra in all, kind 5 one extra.
TEST(InstanceDrawerCounts, MergedCountsFollowThePrimitiveKind) {
  struct Case {
    uint32_t kind, primitives, elements;
  };
  const Case cases[] = {{0, 4, 12}, {1, 4, 8}, {3, 4, 4}, {4, 4, 6}, {5, 4, 5}, {7, 4, 6}};
  for (const Case& c : cases) {
    EXPECT_EQ(zev::ElementsFromPrimitives(c.kind, c.primitives), c.elements) << c.kind;
    EXPECT_EQ(zev::PrimitivesFromElements(c.kind, c.elements), c.primitives) << c.kind;
  }
  // 11 elements make three whole primitives of three; the two left over are dropped.
  EXPECT_EQ(zev::PrimitivesFromElements(0, 11), 3u);  // truncated
}

}  // namespace
}  // namespace zevtest
