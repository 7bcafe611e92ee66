// The pass-state stack: binding once per apply, re-binding what lies below,
// clip planes, matrices, and the refusals at both ends of the stack.
#include "core/base/texture.h"
#include "coresupport.h"
#include "device/gfxtexture.h"
#include "lighting/renderstatetables.h"

namespace zevcoretest {
namespace {

// Fixture holding two textures backed by device targets of different sizes, 32x16 and 8x8. A
// state's target can therefore be told from the one below it by what the device ends up bound to.
class PassStateOnDevice : public RendererOnDevice {
 protected:
  void SetUp() override {
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
    m_TargetA.SetDeviceTexture(Target(32, 16));
    m_TargetB.SetDeviceTexture(Target(8, 8));
  }
  // The textures are members and outlive this call, so their device textures are dropped while the
  // base fixture's device still stands. This also runs when an ASSERT ends SetUp early.
  void TearDown() override {
    m_TargetA.DropDeviceTexture();
    m_TargetB.DropDeviceTexture();
    RendererOnDevice::TearDown();
  }
  // Every binding of a set ends with its sRGB-write state (sent whatever
  // the device's shadow holds), so these count the bindings.
  size_t Binds() const {
    // The count runs over the whole recorded log, so callers compare a value taken before a step
    // with one taken after it.
    size_t binds = 0;
    for (const auto& call : CallsOf(dt::Call::SetRenderState)) binds += call.a == kSrgbWriteState;
    return binds;
  }
  static constexpr uint32_t kSrgbWriteState = 194;

  Texture m_TargetA;
  Texture m_TargetB;
};

// Each pass of the loop empties the stack again, so the second restore method starts from the same
// position as the first.
TEST_F(PassStateOnDevice, ApplyingTwiceBindsOnceAndRestoringAfterAPopBindsTheEntryBelow) {
  // The G-buffer fill's direct route binds the same state under the same
  // rules.
  for (void (zev::Renderer::*restore)() : {&zev::Renderer::RestoreState, &zev::Renderer::RestoreStateDirect}) {
    SCOPED_TRACE(restore == &zev::Renderer::RestoreState ? "RestoreState" : "RestoreStateDirect");
    zev::PassState* bottom = m_Renderer->PushState();
    ASSERT_NE(bottom, nullptr);
    EXPECT_EQ(bottom->mu16_Flags, zev::PassState::kFresh);
    bottom->SetColourTarget(0, &m_TargetA, 0, 0);
    bottom->SetDepthTarget(nullptr);
    // Taken after the setters, so a rise can only come from the restore that follows.
    const size_t before = Binds();
    (m_Renderer->*restore)();
    const size_t once = Binds();
    EXPECT_GT(once, before);
    (m_Renderer->*restore)();
    m_Renderer->ApplyState(0, 0);
    EXPECT_EQ(Binds(), once) << "an applied state is not bound again";

    // At depth 1 nothing clears the bottom entry's flag: only an upper entry
    // restored, or an invalidation, binds it again.
    zev::PassState* upper = m_Renderer->PushStateCopy();
    // The copy takes over the bottom entry's contents but not kApplied. With that flag kept, the
    // next restore would skip binding m_TargetB.
    ASSERT_NE(upper, nullptr);
    EXPECT_EQ(upper->mu16_Flags & zev::PassState::kApplied, 0) << "a copy is not applied yet";
    upper->SetColourTarget(0, &m_TargetB, 0, 0);
    upper->SetViewport(1, 2, 3, 4, 0.0f, 1.0f);
    (m_Renderer->*restore)();
    EXPECT_EQ(dt::CountCalls(m_D3D, dt::Call::SetViewport) > 0, true);
    const auto viewports = CallsOf(dt::Call::SetViewport);
    ASSERT_FALSE(viewports.empty());
    // The last recorded viewport must be the upper entry's (1, 2, 3, 4): the first argument is its
    // x, the third its width.
    EXPECT_EQ(viewports.back().a, 1u);
    EXPECT_EQ(viewports.back().c, 3u);
    const size_t afterUpper = Binds();
    // After the pop the device still has m_TargetB bound, so skipping the bind here would send
    // draws to the popped entry's target.
    ASSERT_TRUE(m_Renderer->PopState());
    (m_Renderer->*restore)();
    EXPECT_GT(Binds(), afterUpper) << "restoring the upper entry cleared the lower one's flag";
    EXPECT_EQ(zev::g_pGfxDevice->GetCurrentSet().m_Color[0].mp_Texture, m_TargetA.m_gfxTexture);

    const size_t settled = Binds();
    // The entry is unchanged and already applied, so only the invalidation can make this restore
    // bind again.
    m_Renderer->InvalidateState();
    (m_Renderer->*restore)();
    EXPECT_GT(Binds(), settled);
    ASSERT_TRUE(m_Renderer->PopState());
    EXPECT_EQ(m_Renderer->GetPassStates().Current(), nullptr);
  }
}

TEST_F(PassStateOnDevice, ClipPlanesTargetsAndMatricesOfAState) {
  zev::PassState* state = m_Renderer->PushStateCopy();  // empty stack: a fresh entry
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->mu16_Flags, zev::PassState::kFresh);
  const float planes[3][4] = {{1, 0, 0, 1}, {0, 1, 0, 2}, {0, 0, 1, 3}};
  for (uint32_t i = 0; i < 3; ++i) state->SetClipPlane(i, planes[i]);
  state->SetColourTarget(0, &m_TargetA, 0, 0);
  state->SetColourTarget(2, &m_TargetB, 0, 0);
  // The count is the highest used slot plus one: slots 0 and 2 give 3 although slot 1 is empty.
  EXPECT_EQ(state->m_Targets.mu8_ColorCount, 3);
  state->SetColourTarget(0, nullptr, 0, 0);
  EXPECT_EQ(state->m_Targets.mu8_ColorCount, 0) << "a null slot 0 leaves no colour target bound";
  state->SetColourTarget(0, &m_TargetA, 0, 0);

  mth::Matrix44 projection, projection2, view;
  projection.SetIdentity();
  // The 2 marks the first projection. Had the identity projection2 been used in its place, the
  // checks below would read 1.
  projection.m[0][0] = 2.0f;
  projection2.SetIdentity();
  view.SetIdentity();
  view.SetRow3(3, {1, 2, 3});
  state->SetProjection(projection, projection2);
  state->SetView(view);
  m_Renderer->RestoreState();

  bool sawMask = false;
  // Each write of the enable mask overwrites the result, so the last one decides: 1 + 2 + 4 = 7.
  for (const auto& call : CallsOf(dt::Call::SetRenderState))
    if (call.a == d3d9::D3DRS_CLIPPLANEENABLE) sawMask = call.b == 7u;
  EXPECT_TRUE(sawMask) << "three planes enable clip planes 0-2";
  EXPECT_EQ(CallsOf(dt::Call::SetClipPlane).size(), 3u);
  const zev::TransformBlock& t = m_Renderer->GetTransforms();
  EXPECT_FLOAT_EQ(t.m_Projection.m[0][0], 2.0f);
  EXPECT_FLOAT_EQ(t.m_Camera.m[3][0], -1.0f) << "the camera is the view's rigid inverse";
  // The view's translation x of 1 is scaled by the projection's 2. Multiplied the other way round,
  // this element would be 1.
  EXPECT_FLOAT_EQ(t.m_ViewProjection.m[3][0], 2.0f) << "view x projection";
  EXPECT_FLOAT_EQ(t.m_ViewProjection.m[3][1], 2.0f);
  m_Renderer->PopState();
}

TEST_F(PassStateOnDevice, PushBeyondTenAndPopOfAnEmptyStackAreRefusedAndReported) {
  CoreLogCapture log;
  EXPECT_FALSE(m_Renderer->PopState());
  EXPECT_TRUE(log.Contains("pop of an empty pass-state stack"));
  EXPECT_EQ(m_Renderer->GetPassStates().Depth(), 0u);

  zev::PassState* top = nullptr;
  for (uint32_t i = 0; i < zev::PassStateStack::kDepth; ++i) {
    // Fresh pushes and copies take turns, as both use up the same kDepth entries.
    top = (i % 2) ? m_Renderer->PushStateCopy() : m_Renderer->PushState();
    ASSERT_NE(top, nullptr) << i;
  }
  // A copy by value, so PushStateFrom is given a state that lies outside the stack.
  const zev::PassState before = *top;
  for (auto push : {0, 1, 2}) {
    zev::PassState* refused = push == 0   ? m_Renderer->PushState()
                              : push == 1 ? m_Renderer->PushStateCopy()
                                          : m_Renderer->PushStateFrom(before);
    EXPECT_EQ(refused, nullptr) << push;
  }
  EXPECT_TRUE(log.Contains("pass-state stack full"));
  EXPECT_EQ(m_Renderer->GetPassStates().Depth(), zev::PassStateStack::kDepth);
  EXPECT_EQ(m_Renderer->GetPassStates().Current(), top) << "the top is unchanged";
  // Exactly kDepth pops succeed and the next one fails, so the refused pushes left no entry
  // behind.
  for (uint32_t i = 0; i < zev::PassStateStack::kDepth; ++i) ASSERT_TRUE(m_Renderer->PopState());
  EXPECT_FALSE(m_Renderer->PopState());
}

// The state tables bind geometry by the current state's draw flags and
// declaration slot: every push, apply and pop hands them the new top's.
TEST_F(PassStateOnDevice, TheStateTablesFollowTheDrawFlagsAndSlotOfTheCurrentState) {
  RenderStateTables* tables = m_Renderer->GetStateTables();
  ASSERT_NE(tables, nullptr);
  // Reads the tables' own copy of the two values, not the stack entry, so each step shows what was
  // handed over.
  auto expectCopy = [&](uint8_t flags, uint8_t slot, const char* step) {
    EXPECT_EQ(tables->m_PassState.mu8_Flags, flags) << step;
    EXPECT_EQ(tables->m_PassState.mu8_DeclarationSlot, slot) << step;
  };
  zev::PassState* bottom = m_Renderer->PushState();
  ASSERT_NE(bottom, nullptr);
  expectCopy(0, 0, "fresh push");
  // These are plain writes into the entry. The tables are checked after RestoreState, which passes
  // the values on.
  bottom->mu8_DrawFlags = 0x20;
  bottom->mu8_DeclarationSlot = 3;
  m_Renderer->RestoreState();
  expectCopy(0x20, 3, "restore");

  zev::PassState* copy = m_Renderer->PushStateCopy();
  ASSERT_NE(copy, nullptr);
  expectCopy(0x20, 3, "a copy carries them");
  // Values unlike the bottom's, so the later pops show which entry the tables were given.
  copy->mu8_DrawFlags = 0x02;
  copy->mu8_DeclarationSlot = 5;
  m_Renderer->ApplyState(0, 0);
  expectCopy(0x02, 5, "apply");
  zev::PassState* fresh = m_Renderer->PushState();
  ASSERT_NE(fresh, nullptr);
  expectCopy(0, 0, "a fresh state over them");
  const zev::PassState given = *copy;
  ASSERT_NE(m_Renderer->PushStateFrom(given), nullptr);
  expectCopy(0x02, 5, "a given state");

  ASSERT_TRUE(m_Renderer->PopState());
  // The first pop uncovers the fresh state with zeros, so 0x02 and 5 can only come from this
  // second one.
  ASSERT_TRUE(m_Renderer->PopState());
  expectCopy(0x02, 5, "pop to the copy");
  ASSERT_TRUE(m_Renderer->PopState());
  expectCopy(0x20, 3, "pop to the bottom");
  ASSERT_TRUE(m_Renderer->PopState());
  // With no top left the tables return to zeros instead of keeping the bottom's 0x20 and 3.
  expectCopy(0, 0, "empty stack");
}

}  // namespace
}  // namespace zevcoretest
