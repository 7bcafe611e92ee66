// Material parameter commands on the recording device: the registers each
// kind uploads, the states it binds, the render-mask veto and the walk over
// the normal and late parts; the neutral colours and a fresh view block.
#include "device/materialcommands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "device/drawrecords.h"
#include "device/viewconstants.h"
#include "kernel/mem/allocatorinterface.h"
#include "support.h"

namespace zevtest {
namespace {

using zev::DrawCommandStream;
using zev::ViewConstants;

// Each test gets its own view block and one acquired instance at the origin, plays command records
// against the recording device and reads back the registers and states that result. Registers keep
// their values from one command to the next, so a test that expects no upload counts calls instead
// of looking at registers.
class MaterialCommandsTest : public DeviceFixture {
 protected:
  // Has to outlive m_instance, which TearDown frees while this member still exists.
  zev::DrawRecordPools m_Pools;  // the test's records' pools
  void SetUp() override {
    DeviceFixture::SetUp();
    m_instance = zev::DrawInstance::Acquire(&m_Pools, nullptr, 0, 0, 0, 0, 0, 0, false, false, true);
    ASSERT_NE(m_instance, nullptr);
    SetTranslation(0, 0, 0);
  }
  void TearDown() override {
    m_instance->Free();
    DeviceFixture::TearDown();
  }
  // The instance's world matrix: identity with a translation.
  void SetTranslation(float x, float y, float z) {
    // Row-vector layout, with the translation in row 3. After SetTransposed it lies in the last
    // column, so a world matrix upload shows x in the w lane of its first register.
    const float world[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {x, y, z, 1}};
    m_instance->SetTransposed(world);
  }
  // Stamps the header on its own copy of the record, so callers fill in only the payload and can
  // change and rerun the same record. The size goes both into the header and to the runner. The
  // runner's answer is passed on: false means the draw is vetoed.
  template <class Record>
  bool Run(Record record, uint32_t kind) {
    record.mu32_Header = DrawCommandStream::MakeHeader(kind, sizeof(Record), false);
    uint8_t bytes[sizeof(Record)];
    std::memcpy(bytes, &record, sizeof(Record));
    return zev::RunMaterialCommand(*m_device, bytes, sizeof(Record), m_view, *m_instance);
  }
  const float* VertexRegister(uint32_t r) const { return dt::State(D3D()).vertexF[r]; }
  const float* PixelRegister(uint32_t r) const { return dt::State(D3D()).pixelF[r]; }
  // With the default tolerance of 0 the lanes must match exactly; a tolerance is given where the
  // expected value is rounded.
  void ExpectRegister(const float* actual, float x, float y, float z, float w, float tolerance = 0.0f) const {
    const float expected[4] = {x, y, z, w};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(actual[k], expected[k], tolerance) << "lane " << k;
  }

  ViewConstants m_view;
  zev::DrawInstance* m_instance = nullptr;
};

// The three registers 43 to 45 go up as one staged range, and the mode bits decide what fills
// them. All source fields get distinct values where possible, so a lane filled from the wrong
// field shows up.
TEST_F(MaterialCommandsTest, ViewBlockModesFillTheirLanes) {
  m_view.mf_Vector[0] = 1, m_view.mf_Vector[1] = 2, m_view.mf_Vector[2] = 3;
  m_view.mf_Eye[0] = 7, m_view.mf_Eye[1] = 8, m_view.mf_Eye[2] = 9;
  m_view.mf_Scalar = 0.5f;
  m_instance->mf_Point[0] = 1, m_instance->mf_Point[1] = 1, m_instance->mf_Point[2] = 1;
  m_instance->mf_Size = 10.0f;
  SetTranslation(10, 20, 30);
  zev::ViewBlockCommand command{};
  command.mf_A = 4.0f, command.mf_B = 5.0f, command.mf_C = 6.0f;

  command.mu8_Mode = 0x3;  // bits 0 and 1: bit 0 decides
  Run(command, zev::kCmdViewBlock);
  ExpectRegister(VertexRegister(43), 1, 2, 3, 4);
  // The w lane of 44 matches 1 / mf_A = 1 / 4, and that of 45 is mf_Scalar unchanged.
  EXPECT_EQ(VertexRegister(44)[3], 0.25f);
  EXPECT_EQ(VertexRegister(45)[3], 0.5f);
  EXPECT_EQ(m_device->GetLastStagedFirst(), 43u);
  EXPECT_EQ(m_device->GetLastStagedCount(), 3u);

  command.mu8_Mode = 0x2;
  Run(command, zev::kCmdViewBlock);
  // 3.4641 is the square root of 12 cut to four decimals, hence the tolerance.
  ExpectRegister(VertexRegister(43), 1, 2, 3, 3.4641f, 1e-4f);
  ExpectRegister(VertexRegister(44), 7, 8, 9, 5);
  // The xyz lanes are mf_Point moved by the instance's translation: 1 + 10, 1 + 20, 1 + 30.
  ExpectRegister(VertexRegister(45), 11, 21, 31, 0.501f, 1e-6f);

  // Bit 2 alone puts mf_C into the w lane of register 45.
  command.mu8_Mode = 0x4;
  Run(command, zev::kCmdViewBlock);
  EXPECT_EQ(VertexRegister(45)[3], 6.0f);

  // Forgets the uploads of the earlier modes, so the count below belongs to mode 0, which must
  // upload nothing.
  Clear();
  command.mu8_Mode = 0;
  Run(command, zev::kCmdViewBlock);
  EXPECT_EQ(Count(dt::Call::SetVertexShaderConstantF), 0u);
}

// A draw passes when its mask holds every required bit and no excluded one. For example, 0x4
// against required 0x5 fails because bit 0 is missing, and 0x3 with excluded 0x2 fails although
// its required bit 0x1 is present.
TEST_F(MaterialCommandsTest, RenderMaskTestTable) {
  struct Case {
    uint32_t mask, required, excluded;
    bool draws;
  };
  const Case cases[] = {
      {0, 0, 0, true},   {0, 1, 0, false},        {0x3, 0x1, 0, true}, {0x3, 0x1, 0x2, false},
      {0x4, 0x5, 0, false}, {0x5, 0x5, 0x8, true},
  };
  for (const Case& c : cases) {
    m_view.mu32_RequiredMask = c.required;
    m_view.mu32_ExcludedMask = c.excluded;
    zev::RenderMaskCommand command{};
    command.mu32_Mask = c.mask;
    EXPECT_EQ(Run(command, zev::kCmdRenderMask), c.draws) << c.mask << " " << c.required << " " << c.excluded;
  }
}

// With no state in the command, the instance's pass flags pick an entry of the view's table:
// 0x4000 the second kind, 0x1000000 the third, both together the combined one. A null combined
// entry falls back to the second kind, a null third entry to the plain one.
TEST_F(MaterialCommandsTest, DepthStencilCommandChoosesByPassFlags) {
  zev::DepthStencilState* states[4];
  for (uint32_t i = 0; i < 4; ++i) {
    zev::DepthStencilStateDesc desc(1, i & 1);
    // A different stencil reference for each makes the four descriptions distinct, so the bound
    // pointer tells which entry was chosen.
    desc.mu8_StencilRef = static_cast<uint8_t>(i + 1);
    states[i] = m_device->DepthStencilStateFor(desc);
    m_view.mp_DepthStencil[i] = states[i];
  }
  struct Case {
    uint32_t passFlags;
    bool bothNull, thirdNull;
    uint32_t expected;
  };
  const Case cases[] = {
      {0x4000 | 0x1000000, false, false, ViewConstants::kBothKinds},
      {0x4000 | 0x1000000, true, false, ViewConstants::kSecondKind},
      {0x4000, false, false, ViewConstants::kSecondKind},
      {0x1000000, false, false, ViewConstants::kThirdKind},
      {0x1000000, false, true, ViewConstants::kPlain},
      {0, false, false, ViewConstants::kPlain},
  };
  for (const Case& c : cases) {
    // Set anew in every round, because an earlier case may have nulled the entry.
    m_view.mp_DepthStencil[ViewConstants::kBothKinds] = c.bothNull ? nullptr : states[3];
    m_view.mp_DepthStencil[ViewConstants::kThirdKind] = c.thirdNull ? nullptr : states[2];
    m_instance->mu32_PassFlags = c.passFlags;
    Run(zev::DepthStencilCommand{}, zev::kCmdDepthStencil);
    EXPECT_EQ(m_device->GetBoundDepthStencilState(), states[c.expected]) << c.passFlags;
  }
  zev::DepthStencilCommand given{};
  // A state carried by the command is bound in place of the table's choice for the flags.
  given.mp_State = states[1];
  m_instance->mu32_PassFlags = 0;
  Run(given, zev::kCmdDepthStencil);
  EXPECT_EQ(m_device->GetBoundDepthStencilState(), states[1]);
  // Gives back the four states obtained from DepthStencilStateFor, once the last check on them is
  // done.
  for (zev::DepthStencilState* state : states) zev::ReleaseState(state);
}

TEST_F(MaterialCommandsTest, RenderTargetSetCommandBindsOnlyAnotherSetOfTheTable) {
  // The view only points at this array, so it has to live as long as the commands that use it.
  zev::RenderTargetSet sets[2];
  sets[1].SetViewport(zev::Viewport{1, 2, 30, 20, 0.0f, 1.0f});
  m_view.mp_Sets = sets;
  m_view.mu8_SetCount = 2;
  // The command names the set that is already current, so not a single device call of any kind may
  // follow.
  m_view.mu8_CurrentSet = 1;
  zev::RegisterCommand command{};
  command.mu8_Register = 1;
  Clear();
  Run(command, zev::kCmdRenderTargetSet);
  size_t calls = 0;
  dt::Calls(D3D(), &calls);
  EXPECT_EQ(calls, 0u);

  command.mu8_Register = 5;  // past the table
  Run(command, zev::kCmdRenderTargetSet);
  EXPECT_EQ(m_view.mu8_CurrentSet, 1);

  // From another current set the same command must both update mu8_CurrentSet and apply the
  // viewport of sets[1].
  m_view.mu8_CurrentSet = 0;
  command.mu8_Register = 1;
  Run(command, zev::kCmdRenderTargetSet);
  EXPECT_EQ(m_view.mu8_CurrentSet, 1);
  EXPECT_EQ(dt::State(D3D()).viewport.Width, 30u);
  EXPECT_EQ(dt::State(D3D()).viewport.X, 1u);
}

// The record is passed as constructed, without Run. Each item holds two vectors and a first
// register; their products with the world matrix land in that register and the next. An empty
// record uploads nothing and still lets the draw go on.
TEST_F(MaterialCommandsTest, ProjectionItemsAreMultipliedByTheWorldMatrix) {
  zev::ProjectionCommand command;
  Clear();
  EXPECT_TRUE(zev::RunMaterialCommand(*m_device, reinterpret_cast<const uint8_t*>(&command), sizeof(command), m_view, *m_instance));
  EXPECT_EQ(Count(dt::Call::SetVertexShaderConstantF), 0u);

  const float a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8};
  for (uint32_t i = 0; i < 8; ++i) ASSERT_TRUE(command.AddItem(a, b, 100 + 2 * i));
  EXPECT_FALSE(command.AddItem(a, b, 130));  // room for eight
  // Cuts the full record back to its first item, so only registers 100 and 101 are written.
  command.mu8_Count = 1;
  SetTranslation(10, 20, 30);
  zev::RunMaterialCommand(*m_device, reinterpret_cast<const uint8_t*>(&command), sizeof(command), m_view, *m_instance);
  // Column 0 of world x item is (a.x, a.y, a.z, 10 a.x + 20 a.y + 30 a.z + a.w).
  ExpectRegister(VertexRegister(100), 1, 2, 3, 10 + 40 + 90 + 4);
  // The w lane is 10 * 5 + 20 * 6 + 30 * 7 + 8 = 388.
  ExpectRegister(VertexRegister(101), 5, 6, 7, 50 + 120 + 210 + 8);
}

TEST_F(MaterialCommandsTest, InstanceCommandsUploadColoursBlocksMatricesAndEye) {
  m_instance->mu32_Colors[0] = 0xFF336699u;
  m_instance->mu32_Colors[2] = 0x000000FFu;
  zev::InstanceColorsCommand colors{};
  colors.mu16_First = 20;
  // The count is cut to the instance's three colours, so registers 20 to 22 are written and no
  // more.
  colors.mu16_Count = 5;  // an instance has three
  Clear();
  Run(colors, zev::kCmdInstanceColors);
  // The lowest byte goes to x and the highest to w: 0xFF336699 gives 0x99, 0x66, 0x33, 0xFF, each
  // divided by 255. The colour left unset reads as 0, 0, 0, 1.
  ExpectRegister(PixelRegister(20), 0x99 / 255.0f, 0x66 / 255.0f, 0x33 / 255.0f, 1.0f);
  ExpectRegister(PixelRegister(21), 0, 0, 0, 1);
  ExpectRegister(PixelRegister(22), 1, 0, 0, 0);
  EXPECT_EQ(m_device->GetLastStagedCount(), 3u);

  zev::DrawInstanceBlock80* block = m_instance->Block80();
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 4; ++k) block->m_Vectors[i][k] = static_cast<float>(i + k);
  }
  m_instance->mf_Scale = 2.0f;
  zev::RegisterCommand reg{};
  reg.mu8_Register = 30;
  Run(reg, zev::kCmdInstanceBlock);
  // Row 3 of the block is 3, 4, 5, 6; mf_Scale doubles it on the way up, and register 30 + 3
  // receives it.
  ExpectRegister(PixelRegister(33), 6, 8, 10, 12);

  SetTranslation(1, 2, 3);
  m_view.mf_Eye[0] = 4, m_view.mf_Eye[1] = 6, m_view.mf_Eye[2] = 8;
  zev::ObjectEyeCommand eye{};
  eye.mu8_Register = 12;
  eye.mu8_Pixel = 1;
  Run(eye, zev::kCmdObjectEye);
  // The eye in the instance's own space: 4 - 1, 6 - 2, 8 - 3. mu8_Pixel sends it to the pixel
  // registers instead of the vertex ones.
  ExpectRegister(PixelRegister(12), 3, 4, 5, 1, 1e-3f);

  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 4; ++k) m_view.m_MatrixB.m[i][k] = static_cast<float>(10 * i + k);
  }
  reg.mu8_Register = 60;
  Run(reg, zev::kCmdViewMatrix);
  // The matrix goes up transposed, so register 60 + n holds column n: column 0 of 10 * i + k is 0,
  // 10, 20, 30.
  ExpectRegister(VertexRegister(60), 0, 10, 20, 30);
  ExpectRegister(VertexRegister(62), 2, 12, 22, 32);

  m_view.m_MatrixA = m_view.m_MatrixB;
  reg.mu8_Register = 70;
  Run(reg, zev::kCmdWorldView);
  ExpectRegister(VertexRegister(70), 1, 0, 0, 1);  // the first transposed row holds x of the translation
  ExpectRegister(VertexRegister(73), 0, 0, 0, 1);
  // The second matrix follows in registers 74 to 77 and is not transposed: 77 holds row 3 of
  // m_MatrixA as it stands.
  ExpectRegister(VertexRegister(77), 30, 31, 32, 33);
}

TEST_F(MaterialCommandsTest, ViewTextureCommandBindsFromTheTableAndRecordsTheSampler) {
  zev::SamplerStateDesc desc;
  desc.mu8_Filter = 2;
  zev::SamplerState* sampler = m_device->SamplerStateFor(desc);
  m_view.mp_Textures[3] = m_device->GetSubstituteTexture();
  zev::ViewTextureCommand command{};
  command.mu8_Stage = 5;
  command.mu8_Index = 3;
  command.mp_Sampler = sampler;
  Run(command, zev::kCmdViewTexture);
  EXPECT_EQ(m_device->GetPixelTextures()[5], m_device->GetSubstituteTexture());
  EXPECT_EQ(m_device->GetPixelSamplerObjects()[5], sampler);
  // Starts the count afresh, so the repeated command has to be recognised from the device's own
  // record of textures and samplers.
  Clear();
  Run(command, zev::kCmdViewTexture);  // already bound and recorded
  EXPECT_EQ(Count(dt::Call::SetSamplerState) + Count(dt::Call::SetTexture), 0u);
  command.mu8_Index = 200;  // past the table
  // Stage 6 has not been bound here, so the absence of a call comes from the index and not from a
  // texture already in place.
  command.mu8_Stage = 6;
  Run(command, zev::kCmdViewTexture);
  EXPECT_EQ(Count(dt::Call::SetTexture), 0u);
  zev::ReleaseState(sampler);
}

// The unknown kind comes first and must be stepped over by the size in its header. The late record
// sits between normal ones, which shows that each walk picks out its own part whatever the order
// of adding.
TEST_F(MaterialCommandsTest, TheWalkStopsAtAVetoAndRunsEachPartInOrder) {
  zev::DrawMaterial* material = zev::DrawMaterial::Acquire(&m_Pools, nullptr, 0, 0, 0, 0, 0, 0, nullptr, 128);
  ASSERT_NE(material, nullptr);
  Clear();
  EXPECT_TRUE(zev::RunMaterialCommands(*m_device, *material, m_view, *m_instance));  // empty
  EXPECT_TRUE(zev::RunLateMaterialCommands(*m_device, *material, m_view, *m_instance));

  zev::RegisterCommand first{};
  first.mu32_Header = DrawCommandStream::MakeHeader(zev::kCmdViewMatrix, sizeof(first), false);
  first.mu8_Register = 10;
  zev::RenderMaskCommand veto{};
  veto.mu32_Header = DrawCommandStream::MakeHeader(zev::kCmdRenderMask, sizeof(veto), false);
  veto.mu32_Mask = 0;
  zev::RegisterCommand after = first;
  after.mu8_Register = 20;
  zev::RegisterCommand late = first;
  // The last header argument puts the record into the late part.
  late.mu32_Header = DrawCommandStream::MakeHeader(zev::kCmdViewMatrix, sizeof(late), true);
  late.mu8_Register = 30;
  const uint32_t unknown[2] = {DrawCommandStream::MakeHeader(99, 8, false), 0};
  ASSERT_TRUE(material->AddCommand(unknown));
  ASSERT_TRUE(material->AddCommand(&first));
  ASSERT_TRUE(material->AddCommand(&late));
  ASSERT_TRUE(material->AddCommand(&veto));
  ASSERT_TRUE(material->AddCommand(&after));

  m_view.m_MatrixB.m[0][0] = 42.0f;
  // The veto record's mask is 0, so requiring any bit stops the walk at it.
  m_view.mu32_RequiredMask = 1;
  EXPECT_FALSE(zev::RunMaterialCommands(*m_device, *material, m_view, *m_instance));
  EXPECT_EQ(VertexRegister(10)[0], 42.0f);
  EXPECT_NE(VertexRegister(20)[0], 42.0f);  // after the veto
  EXPECT_NE(VertexRegister(30)[0], 42.0f);  // the late part runs on its own
  // The late walk does not remember the veto; a caller has to heed the first walk's result itself.
  EXPECT_TRUE(zev::RunLateMaterialCommands(*m_device, *material, m_view, *m_instance));
  EXPECT_EQ(VertexRegister(30)[0], 42.0f);
  // With nothing required the mask passes, and the walk reaches the record behind it.
  m_view.mu32_RequiredMask = 0;
  EXPECT_TRUE(zev::RunMaterialCommands(*m_device, *material, m_view, *m_instance));
  EXPECT_EQ(VertexRegister(20)[0], 42.0f);
  material->Release();
}

TEST_F(MaterialCommandsTest, NeutralColourFollowsTheBlendClass) {
  m_view.mf_Color[0] = 0.25f, m_view.mf_Color[3] = 0.75f;
  const float expected[4][4] = {{0.25f, 0, 0, 0.75f}, {0, 0, 0, 0}, {1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 0.5f}};
  for (uint32_t blendClass = 0; blendClass < 4; ++blendClass) {
    zev::BlendStateDesc desc;
    // The blend class is the three-bit field at bits 26 to 28; the other bits of the description
    // stay as they were.
    desc.mu32_Word0 = (desc.mu32_Word0 & ~(7u << 26)) | (blendClass << 26);
    zev::BlendState state(desc);
    ASSERT_EQ((state.mu32_Word0 >> 26) & 7, blendClass);
    zev::UploadNeutralColor(*m_device, &state, m_view);
    const float* e = expected[blendClass];
    ExpectRegister(PixelRegister(211), e[0], e[1], e[2], e[3]);
  }
  // Without a blend state there is no class to go by, and nothing is uploaded.
  Clear();
  zev::UploadNeutralColor(*m_device, nullptr, m_view);
  EXPECT_EQ(Count(dt::Call::SetPixelShaderConstantF), 0u);
}

TEST(ViewConstantsBlock, AFreshBlockHasItsBaseValues) {
  alignas(16) unsigned char storage[sizeof(ViewConstants)];
  // Fills the storage with ones first, so a member the constructor leaves unset cannot pass for
  // zero or null.
  std::memset(storage, 0xFF, sizeof(storage));
  auto* view = new (storage) ViewConstants(0xFFFFFFFFu);
  EXPECT_EQ(view->mu8_TransformMode, 2);
  // The low 13 bits are reset to the base value even though all of them were set in the argument.
  EXPECT_EQ(view->mu32_Flags & 0x1FFFu, ViewConstants::kDepthBiasShadow);
  EXPECT_EQ(view->mu32_Flags & ~0x1FFFu, ~0x1FFFu);  // the pass's bits are kept
  EXPECT_EQ(view->mu32_RenderMask, 0u);
  EXPECT_TRUE(view->m_View == mth::Matrix44::Identity());
  EXPECT_TRUE(view->m_Camera == mth::Matrix44::Identity());
  EXPECT_TRUE(view->m_Auxiliary == mth::Matrix44::Identity());
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(view->mu32_Allowed[i], 0xFFFFFFFFu);
    EXPECT_EQ(view->mu32_Requested[i], 0u);
    EXPECT_EQ(view->mp_DepthStencil[i], nullptr);
  }
  view->mp_Extra = mem::GetAllocator()->Alloc(32);
  view->FreeExtra();
  EXPECT_EQ(view->mp_Extra, nullptr);
  // Placement new leaves destruction to the caller; the storage itself is on the stack.
  view->~ViewConstants();
}

}  // namespace
}  // namespace zevtest
