// The render-pass base and the passes of the frame pipeline on a renderer
// over a recording device: the drawing loop (owners that draw themselves,
// null records, occlusion queries), Begin and End of the small passes, the
// bloom factor, the smog constants and buffer, the passes that stop in
// mirrored views, and the transparency pass's scene texture.
#include "coresupport.h"
#include "core/frame/framepipeline.h"
#include "core/frame/renderpass.h"
#include "core/frame/renderpasses.h"
#include "core/base/rendertargetmanager.h"
#include "device/drawrecords.h"
#include "lighting/renderstatetables.h"
#include "lighting/rendersettings.h"
#include "core/base/texture.h"
#include "lighting/forwardlighting.h"

namespace zevcoretest {
namespace {

// An owner with a fixed set of draw records (none: it draws itself).
class PassesOwner final : public ViewOwner {
 public:
  explicit PassesOwner(std::vector<zev::DrawInstance*> records) : ViewOwner(0x20), m_Records(std::move(records)) {}
  // The first argument is ignored, so whatever the caller asks for gets the same records. The
  // array handed out is the vector's own storage and stays valid only while the owner lives and
  // m_Records is unchanged. An empty set gives null and 0, the case in which a pass calls
  // DrawSelf.
  uint32_t GetDrawRecords(uint32_t, zev::DrawInstance* const** records) override {
    *records = m_Records.empty() ? nullptr : m_Records.data();
    return static_cast<uint32_t>(m_Records.size());
  }
  void DrawSelf(zev::RenderPass&, zev::RenderContext*) override { ++mu32_SelfDraws; }

  std::vector<zev::DrawInstance*> m_Records;
  uint32_t mu32_SelfDraws = 0;
};

// A pass with a context that counts its Begin and End.
class PassesProbe final : public zev::RenderPass {
 public:
  // Pass bit 0x20 is the same value PassesOwner hands to its base. The context is created here
  // because the tests read and set flags on it; the renderer's default pass, by contrast, has
  // none.
  explicit PassesProbe(zev::Renderer* renderer) : RenderPass(0xFFFFFFFFu, renderer) {
    SetPassBit(0x20);
    CreateContext();
  }
  uint32_t Init() override { return 1; }
  // Begin and End count and then call the base, so the base's effects on the renderer, such as
  // clearing the forced defines, still take place.
  void Begin() override {
    ++mu32_Begins;
    RenderPass::Begin();
  }
  void End() override {
    ++mu32_Ends;
    RenderPass::End();
  }
  uint32_t mu32_Begins = 0;
  uint32_t mu32_Ends = 0;
};

// Each test runs inside an open frame on an attached device, with the pipeline and state tables
// fetched once from the renderer.
class RenderPassesTest : public RendererOnDevice {
 protected:
  // The base fixture and the device come first, since the pipeline is looked up on the attached
  // renderer. The frame is opened last, and its step is what the smog clock test measures.
  void SetUp() override {
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
    m_Pipeline = m_Renderer->GetFramePipeline();
    ASSERT_NE(m_Pipeline, nullptr);
    m_Tables = m_Renderer->GetStateTables();
    m_Renderer->BeginFrame(kFrameStep);
  }
  // The frame is closed while the renderer still exists, before the base fixture takes everything
  // down.
  void TearDown() override {
    m_Renderer->EndFrame();
    RendererOnDevice::TearDown();
  }
  // This is a reference into the renderer's own settings, so a test's change is seen by the next
  // Begin or upload without any further call.
  RenderSettings& Settings() { return *m_Renderer->GetRenderSettings(0); }
  // Points at the four floats of one register as the recording device holds them.
  const float* VertexConstant(uint32_t reg) const { return dt::State(m_D3D).vertexF[reg]; }
  const float* PixelConstant(uint32_t reg) const { return dt::State(m_D3D).pixelF[reg]; }

  zev::FramePipeline* m_Pipeline = nullptr;
  RenderStateTables* m_Tables = nullptr;
};

TEST_F(RenderPassesTest, HasWorkNeedsADrawRecordAndEmptyListsRunNeitherBeginNorEnd) {
  PassesProbe pass(m_Renderer);
  PassesOwner self({});
  PassesOwner nulls({nullptr, nullptr});
  zev::RenderList list;
  EXPECT_FALSE(pass.HasWork(list));
  pass.Render(list);
  EXPECT_EQ(pass.mu32_Begins + pass.mu32_Ends, 0u) << "an empty list draws nothing";
  list.Append(&self);
  // This owner reports two records, both null. Because its count is not zero it does not draw
  // itself either, so Render passes over it entirely.
  list.Append(&nulls);
  EXPECT_FALSE(pass.HasWork(list)) << "owners that draw themselves, null records";
  zev::DrawInstance record{};
  // The null before the real record checks that the search goes on past it instead of stopping at
  // the first entry.
  PassesOwner one({nullptr, &record});
  list.Append(&one);
  EXPECT_TRUE(pass.HasWork(list));
  // Both slots get nonzero bits first; otherwise the zero expected after Render would hold even if
  // nothing cleared them.
  m_Renderer->SetForcedDefines(0, 0xF0);
  m_Renderer->SetForcedDefines(1, 0xF0);
  pass.Render(list);
  EXPECT_EQ(pass.mu32_Begins, 1u);
  EXPECT_EQ(pass.mu32_Ends, 1u);
  EXPECT_EQ(self.mu32_SelfDraws, 1u);
  EXPECT_EQ(nulls.mu32_SelfDraws, 0u);
  // The base Render leaves its pass current, unlike the transparency pass, which puts the default
  // pass back.
  EXPECT_EQ(m_Renderer->GetCurrentPass(), &pass);
  EXPECT_EQ(m_Renderer->GetForcedDefines(0) | m_Renderer->GetForcedDefines(1), 0u);
}

TEST_F(RenderPassesTest, AnOcclusionPassQueriesOnlyTheRecordsThatAskForIt) {
  PassesProbe pass(m_Renderer);
  pass.SetContextFlag(zev::ViewConstants::kOcclusionPass, true);
  zev::DrawInstance asks{};
  asks.mu32_Flags = zev::RenderPass::kRecordQuery;
  zev::DrawInstance silent{};
  // A leftover query index: the pass must overwrite it with kNoQuery, or a later reader would take
  // 5 for a query of this record.
  silent.mu16_Query = 5;
  PassesOwner owner({&asks, &silent});
  zev::RenderList list;
  list.Append(&owner);
  pass.Render(list);
  EXPECT_NE(asks.mu16_Query, zev::DrawInstance::kNoQuery) << "a query from the device's pool";
  EXPECT_EQ(silent.mu16_Query, zev::DrawInstance::kNoQuery) << "no query, not drawn";
}

TEST_F(RenderPassesTest, APassWithoutAContextStillClearsTheForcedDefines) {
  m_Renderer->SetForcedDefines(0, 1);
  m_Renderer->SetForcedDefines(1, 2);
  // This is the precondition of the test: with a null context, Begin has to clear both slots
  // without relying on one.
  ASSERT_EQ(m_Renderer->GetDefaultPass()->GetContext(), nullptr);
  m_Renderer->GetDefaultPass()->Begin();
  EXPECT_EQ(m_Renderer->GetForcedDefines(0), 0u);
  EXPECT_EQ(m_Renderer->GetForcedDefines(1), 0u);
}

TEST_F(RenderPassesTest, PostLightingEndLeavesInstancingWhereTheBaseEndClearsIt) {
  // The flag is set once for both halves, so the order matters. The post-lighting pass must run
  // first, because the base End clears the flag and would leave nothing to keep.
  m_Tables->mb_InstancingActive = true;
  m_Pipeline->mp_PostLighting->Begin();
  m_Pipeline->mp_PostLighting->End();
  EXPECT_TRUE(m_Tables->mb_InstancingActive);
  PassesProbe base(m_Renderer);
  base.Begin();
  base.End();
  EXPECT_FALSE(m_Tables->mb_InstancingActive);
}

TEST_F(RenderPassesTest, TheExtraDepthListTurnsColourWritesOffOnlyWithItsSwitch) {
  zev::ZColorListPass* pass = m_Pipeline->mp_ZColorList;
  // A known blend state is bound first, so that both the change to state 20 and the return to
  // state 0 can be seen.
  m_Tables->SetBlendStateByIndex(0);
  pass->SetColorWriteSwitch(0);
  // Cleared after the setup, so the calls made for the blend state above do not count against the
  // pass.
  dt::ClearCalls(m_D3D);
  pass->Begin();
  pass->End();
  size_t count = 0;
  dt::Calls(m_D3D, &count);
  EXPECT_EQ(count, 0u) << "no state changes with the switch at 0";
  pass->SetColorWriteSwitch(1);
  pass->Begin();
  EXPECT_EQ(m_Renderer->GetDevice()->GetBoundBlendState(), m_Tables->GetBlendStateByIndex(20));
  pass->End();
  EXPECT_EQ(m_Renderer->GetDevice()->GetBoundBlendState(), m_Tables->GetBlendStateByIndex(0));
}

TEST_F(RenderPassesTest, TheBloomBatchUploadsTheFourthPowerOfItsFactor) {
  const struct {
    float factor, uploaded;
  } cases[] = {{0.0f, 0.0f}, {0.5f, 0.0625f}, {1.0f, 1.0f}, {2.0f, 16.0f}};
  for (const auto& c : cases) {
    EXPECT_EQ(zev::BloomBatchPass::BatchFactor(c.factor), c.uploaded) << c.factor;
    // The factor is read from the settings at Begin, so it must be set before, and the result goes
    // into all four components of the register.
    Settings().m_hdr.m_value3 = c.factor;
    m_Pipeline->mp_BloomBatch->Begin();
    const float* reg = VertexConstant(zev::BloomBatchPass::kFactorRegister);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(reg[i], c.uploaded) << c.factor << " component " << i;
    m_Pipeline->mp_BloomBatch->End();
  }
}

TEST_F(RenderPassesTest, TheDepthFillAndTransparencyUploadTheSunConstants) {
  ASSERT_NE(m_Renderer->GetForwardLighting(), nullptr) << "the pipeline makes its forward lighting";
  // Without a lighting subsystem there is no sun: a dark colour and the
  // default direction (1, 0, 0) in vertex registers 99 and 100.
  const float stale[8] = {5, 5, 5, 5, 5, 5, 5, 5};
  zev::RenderPass* passes[] = {m_Pipeline->mp_FillZPos, m_Pipeline->mp_Transparency};
  for (zev::RenderPass* pass : passes) {
    // Both registers are overwritten before each pass. Without this the second pass would find the
    // values left by the first and succeed even if it uploaded nothing.
    m_Renderer->GetDevice()->SetVertexShaderConstants(99, stale, 2);
    ASSERT_EQ(VertexConstant(100)[0], 5.0f);
    pass->Begin();
    EXPECT_EQ(VertexConstant(99)[0], 0.0f);
    EXPECT_EQ(VertexConstant(100)[0], 1.0f);
    EXPECT_EQ(VertexConstant(100)[1], 0.0f);
    pass->End();
  }
}

TEST_F(RenderPassesTest, SmogConstantsAdvanceTheClockAtEachUpload) {
  zev::SmogPass* smog = m_Pipeline->mp_Smog;
  EXPECT_EQ(smog->LoadShaders(), 1u);
  EXPECT_EQ(smog->LoadShaders(), 1u) << "also once the effect is resolved";
  Settings().m_fog.m_density = 0.0f;
  smog->mf_Clock = 1.0f;
  // Every upload adds one frame step, even within the same frame, so two calls move the clock from
  // 1 to 1 + 2 * kFrameStep.
  smog->UploadConstants();
  smog->UploadConstants();
  EXPECT_FLOAT_EQ(smog->mf_Clock, 1.0f + 2.0f * kFrameStep) << "the step of the frame the fixture opened";
  // Another smog pass (another renderer's) keeps its own clock.
  zev::SmogPass other(*m_Renderer);
  // The clock belongs to the pass object, so a new pass starts at 0 although the other has already
  // advanced.
  EXPECT_EQ(other.mf_Clock, 0.0f);
  EXPECT_EQ(VertexConstant(101)[0], 0.0f) << "no density, no fall-off";
  EXPECT_EQ(PixelConstant(211)[3], 0.0f);
  // A density of 5000 counts as 0.5 in the fall-off, and log2(0.5) is -1. The density of 0 above
  // gives log2(1) = 0.
  Settings().m_fog.m_density = 5000.0f;
  smog->UploadConstants();
  EXPECT_FLOAT_EQ(VertexConstant(101)[0], -1.0f) << "log2(1 - 0.5)";
}

TEST_F(RenderPassesTest, TheSmogDebugImageKeepsTheSmogBuffer) {
  zev::SmogPass* smog = m_Pipeline->mp_Smog;
  // The pool gets the address of mp_Buffer as the holder, so the member is filled in by Create and
  // is null again once the target is released.
  m_Renderer->GetTargetManager()->Create("smogBuffer", 16, 16, 3, 0x10000, &smog->mp_Buffer);
  ASSERT_NE(smog->mp_Buffer, nullptr);
  // Flag 0x40 turns ReleaseBuffer into a call without effect. The flag is then cleared on its own,
  // and the same call gives the buffer back.
  Settings().m_fog.m_flags |= 0x40;
  smog->ReleaseBuffer();
  EXPECT_NE(smog->mp_Buffer, nullptr);
  Settings().m_fog.m_flags &= ~0x40u;
  smog->ReleaseBuffer();
  EXPECT_EQ(smog->mp_Buffer, nullptr);
}

TEST_F(RenderPassesTest, DecalPassesDrawNothingInAMirroredView) {
  PassesOwner owner({});
  zev::RenderList list;
  list.Append(&owner);
  m_Renderer->SetMirrored(1);
  m_Pipeline->mp_GBufferDecal->Render(list);
  m_Pipeline->mp_CrackDirt->Render(list);
  EXPECT_EQ(owner.mu32_SelfDraws, 0u);
  // The same list is drawn again without mirroring. The count of 2, one from each pass, shows that
  // mirroring held the owner back and not its lack of records.
  m_Renderer->SetMirrored(0);
  m_Pipeline->mp_GBufferDecal->Render(list);
  m_Pipeline->mp_CrackDirt->Render(list);
  EXPECT_EQ(owner.mu32_SelfDraws, 2u);
}

TEST_F(RenderPassesTest, FillBackgroundWithTheSwitchOffDoesNothing) {
  m_Pipeline->mu32_FillSwitch = 0;
  // One state is pushed so that a stray push or pop in FillBackground would show as a depth other
  // than 1. The recorded calls are cleared only afterwards.
  ASSERT_NE(m_Renderer->PushState(), nullptr);
  dt::ClearCalls(m_D3D);
  m_Pipeline->mp_FillZPos->FillBackground(0);
  EXPECT_EQ(m_Renderer->GetPassStates().Depth(), 1u);
  size_t count = 0;
  dt::Calls(m_D3D, &count);
  EXPECT_EQ(count, 0u);
  m_Renderer->PopState();
}

TEST_F(RenderPassesTest, TheDepthPrepassMakesTheNormalTargetOnce) {
  zev::RenderList empty;
  ASSERT_EQ(m_Pipeline->mp_NormalPosition, nullptr);
  // Even an empty list makes the target. The second Render must find the pointer set and reuse it,
  // so the pool's entry count stays the same.
  m_Pipeline->mp_ZPrepass->Render(empty);
  Texture* made = m_Pipeline->mp_NormalPosition;
  ASSERT_NE(made, nullptr);
  const uint32_t entries = m_Renderer->GetTargetManager()->GetEntryCount();
  m_Pipeline->mp_ZPrepass->Render(empty);
  EXPECT_EQ(m_Pipeline->mp_NormalPosition, made);
  EXPECT_EQ(m_Renderer->GetTargetManager()->GetEntryCount(), entries);
  EXPECT_EQ(m_Renderer->GetPassStates().Depth(), 0u);
}

TEST_F(RenderPassesTest, TheShadowPassTakesItsCullSwitchAtBegin) {
  zev::ShadowMapPass pass(m_Renderer);
  ASSERT_NE(pass.GetContext(), nullptr);
  EXPECT_EQ(pass.GetContext()->mu32_Flags & zev::ViewConstants::kDirectionalShadow, 0u);
  // Setting the field alone does nothing to the context: Begin turns it into the
  // kDirectionalShadow flag, so a change takes effect at the next Begin.
  pass.mu32_CullSwitch = 1;
  EXPECT_EQ(pass.GetContext()->mu32_Flags & zev::ViewConstants::kDirectionalShadow, 0u) << "not before Begin";
  pass.Begin();
  EXPECT_NE(pass.GetContext()->mu32_Flags & zev::ViewConstants::kDirectionalShadow, 0u);
  pass.End();
}

TEST_F(RenderPassesTest, TransparencyUsesTheDefaultTextureWithoutACopyAndLeavesStateOnEmptyLists) {
  zev::TransparencyPass* pass = m_Pipeline->mp_Transparency;
  zev::RenderList empty;
  // The current pass is set to null so that any switch made by rendering the empty list would be
  // visible.
  m_Renderer->SetCurrentPass(nullptr);
  pass->Render(empty);
  EXPECT_EQ(m_Renderer->GetCurrentPass(), nullptr);
  EXPECT_EQ(m_Renderer->GetFlags() & zev::Renderer::kFlagTransparency, 0u);
  // Without a copy of the back buffer the pass has no scene texture to bind, so slot 0 must hold
  // the device's default texture instead of null.
  ASSERT_EQ(m_Renderer->GetBackBufferCopy(), nullptr);
  pass->Begin();
  EXPECT_EQ(pass->GetContext()->mp_Textures[0], m_Renderer->GetDevice()->GetDefaultTexture());
  pass->End();
  PassesOwner owner({});
  zev::RenderList list;
  list.Append(&owner);
  pass->Render(list);
  EXPECT_EQ(m_Renderer->GetCurrentPass(), m_Renderer->GetDefaultPass()) << "the default pass after drawing";
  EXPECT_EQ(m_Renderer->GetFlags() & zev::Renderer::kFlagTransparency, 0u);
}

}  // namespace
}  // namespace zevcoretest
