// The display surface check: the back-buffer targets made by the first
// check, the colour format and its shader-generation advance, multisampled
// twins, a minimised window, resizes with their listeners and the device
// reset when the window outgrows the back buffer; clears and the screen
// helpers.
#include "coresupport.h"
#include "core/base/rendertargetmanager.h"
#include "core/base/viewport.h"
#include "core/base/texture.h"
#include "win32/windowsystem.h"
#include "../device/devicetestaccess.h"

namespace zevcoretest {
namespace {

class RecordingResize final : public zev::ResizeListener {
 public:
  void OnResize(uint32_t width, uint32_t height) override { m_Sizes.push_back({width, height}); }
  std::vector<std::pair<uint32_t, uint32_t>> m_Sizes;
};

class DisplayTargetsTest : public RendererOnDevice {
 protected:
  void SetUp() override {
    RendererOnDevice::SetUp();
    // A free aspect: the main viewport's target is the whole window.
    zev::g_pViewportState->mu32_AspectKind = 0;
  }
  void TearDown() override {
    if (m_Window) win32::DestroyWindow(m_Window);
    RendererOnDevice::TearDown();
  }
  // A window of the layer only (no caption, no screen window): its client
  // area is its rectangle.
  win32::HWND MakeWindow(int width, int height) {
    win32::WNDCLASSA wc{};
    wc.lpfnWndProc = &win32::DefWindowProcA;
    wc.lpszClassName = "ZevDisplayTargetsTestClass";
    win32::RegisterClassA(&wc);
    m_Window = win32::CreateWindowExA(0, "ZevDisplayTargetsTestClass", "Targets", 0, 0, 0, width, height, nullptr,
                                      nullptr, nullptr, nullptr);
    return m_Window;
  }
  const zev::DisplayTargets& Targets() const { return m_Renderer->GetDisplayTargets(); }
  const char* NameOf(const Texture* t) const {
    const zev::RenderTargetEntry* entry = m_Renderer->GetTargetManager()->FindEntry(t);
    return entry ? entry->mp_Name : "";
  }
  void RunGeneralList() { m_Renderer->ExecuteViewCommands(zev::Renderer::kGeneralList); }

  win32::HWND m_Window = nullptr;
};

TEST_F(DisplayTargetsTest, FirstCheckMakesTheBackBufferTargetsAndAFormatChangeAdvancesTheGenerationOnce) {
  ASSERT_TRUE(Attach(0));
  const zev::DisplayTargets& d = Targets();
  ASSERT_NE(d.mp_Colour, nullptr);
  ASSERT_NE(d.mp_Depth, nullptr);
  EXPECT_STREQ(NameOf(d.mp_Colour), "backbufferColorBuffer");
  EXPECT_STREQ(NameOf(d.mp_Depth), "backbufferDepthBuffer");
  EXPECT_EQ(d.mp_Colour->m_format, 15) << "high precision by default";
  EXPECT_EQ(d.mp_Colour->m_flags & 0x110000u, 0x10000u);
  EXPECT_EQ(d.mp_Depth->m_format, 13);
  EXPECT_EQ(d.mp_Colour->m_width, 64);
  EXPECT_EQ(d.mp_Colour->m_height, 32);
  ASSERT_NE(d.mp_Colour->m_gfxTexture, nullptr);
  EXPECT_NE(d.mp_Colour->m_gfxTexture->GetSurface(), nullptr);
  ASSERT_NE(d.mp_Depth->m_gfxTexture, nullptr) << "a depth surface even where depth textures are refused";
  EXPECT_NE(d.mp_Depth->m_gfxTexture->GetSurface(), nullptr);
  // Without multisampling the twins are the same targets.
  EXPECT_EQ(d.mp_MsaaColour, d.mp_Colour);
  EXPECT_EQ(d.mp_MsaaDepth, d.mp_Depth);
  EXPECT_EQ(m_Renderer->GetTargetManager()->GetEntryCount(), 2u);

  // High precision off: format 0, remade, one advance.
  zev::RendererSettings rendererSettings = m_Renderer->GetSettings();
  rendererSettings.mu32_HighPrecision = 0;
  m_Renderer->SetSettings(rendererSettings);
  const uint32_t generation = zev::GetShaderGeneration();
  ASSERT_EQ(m_Renderer->CheckDisplaySurface(0), 1u);
  RunGeneralList();
  EXPECT_EQ(zev::GetShaderGeneration(), generation + 1);
  ASSERT_NE(d.mp_Colour, nullptr);
  EXPECT_EQ(d.mp_Colour->m_format, 0);
  EXPECT_EQ(d.mp_Colour->m_flags & 0x110000u, 0x110000u);
  EXPECT_STREQ(NameOf(d.mp_Colour), "backbufferColorBuffer");
  EXPECT_EQ(d.mp_MsaaColour, d.mp_Colour);
  ASSERT_EQ(m_Renderer->CheckDisplaySurface(0), 1u);
  RunGeneralList();
  EXPECT_EQ(zev::GetShaderGeneration(), generation + 1) << "no change, no advance";
  // The device's linear output rules the high precision out as well.
  rendererSettings = m_Renderer->GetSettings();
  rendererSettings.mu32_HighPrecision = 1;
  m_Renderer->SetSettings(rendererSettings);
  zev::GraphicsDeviceTestAccess::mu32_DeviceFlags(*zev::g_pGfxDevice) |= zev::GraphicsDevice::kLinearSpace;
  ASSERT_EQ(m_Renderer->CheckDisplaySurface(0), 1u);
  EXPECT_EQ(d.mp_Colour->m_format, 0);
  zev::GraphicsDeviceTestAccess::mu32_DeviceFlags(*zev::g_pGfxDevice) &= ~zev::GraphicsDevice::kLinearSpace;
  ASSERT_EQ(m_Renderer->CheckDisplaySurface(0), 1u);
  RunGeneralList();
  EXPECT_EQ(d.mp_Colour->m_format, 15);
  EXPECT_EQ(zev::GetShaderGeneration(), generation + 2);
}

TEST_F(DisplayTargetsTest, MultisamplingMakesSeparateTwinsWithSamples) {
  zev::GraphicsDeviceTestAccess::m_Params(*zev::g_pGfxDevice).mu32_Multisample = 4;
  ASSERT_TRUE(Attach(0));
  const zev::DisplayTargets& d = Targets();
  ASSERT_NE(d.mp_MsaaColour, nullptr);
  ASSERT_NE(d.mp_MsaaDepth, nullptr);
  EXPECT_NE(d.mp_MsaaColour, d.mp_Colour);
  EXPECT_NE(d.mp_MsaaDepth, d.mp_Depth);
  EXPECT_STREQ(NameOf(d.mp_MsaaColour), "MSAAColorBuffer");
  EXPECT_STREQ(NameOf(d.mp_MsaaDepth), "MSAADepthBuffer");
  EXPECT_EQ(d.mp_Depth->m_format, 8);
  EXPECT_EQ(d.mp_MsaaDepth->m_format, 13);
  EXPECT_EQ(d.mp_MsaaColour->m_flags & 0x300u, 0x200u);
  for (const Texture* twin : {d.mp_MsaaColour, d.mp_MsaaDepth}) {
    ASSERT_NE(twin->m_gfxTexture, nullptr);
    d3d9::D3DSURFACE_DESC desc{};
    ASSERT_NE(twin->m_gfxTexture->GetSurface(), nullptr);
    twin->m_gfxTexture->GetSurface()->GetDesc(&desc);
    EXPECT_EQ(desc.MultiSampleType, d3d9::D3DMULTISAMPLE_4_SAMPLES);
  }
  m_Renderer->ReleaseDisplayTargets(false);
  EXPECT_EQ(d.mp_MsaaColour, nullptr);
  EXPECT_EQ(d.mp_Colour, nullptr);
}

// A screen ratio chosen while the window keeps its size letterboxes the
// main viewport's target at the next display check; an unknown kind gives
// the whole window back.
TEST_F(DisplayTargetsTest, AChosenScreenRatioLetterboxesTheTargetAtTheNextCheck) {
  ASSERT_NE(MakeWindow(64, 32), nullptr);
  ASSERT_TRUE(zev::RendererAttachWindow(m_Renderer, m_Window, 0, 0) == 1);
  ASSERT_EQ(m_Renderer->CheckDisplaySurface(0), 1u);
  const renderer::Viewport& main = zev::g_pViewportState->m_Main;
  ASSERT_EQ(main.mu32_TargetWidth, 64u);  // the fixture's free aspect
  const int32_t before = m_Renderer->GetScreenRatioKind();
  const struct {
    int32_t kind;
    uint32_t left, width;
  } cases[] = {{6, 16, 32}, {3, 4, 57}, {9, 0, 64}, {1, 11, 43}};
  for (const auto& c : cases) {
    m_Renderer->SetScreenRatioKind(c.kind);
    ASSERT_EQ(m_Renderer->CheckDisplaySurface(0), 1u);
    EXPECT_EQ(zev::g_pViewportState->mu32_AspectKind, uint32_t(c.kind));
    EXPECT_EQ(main.mu32_TargetLeft, c.left) << c.kind;
    EXPECT_EQ(main.mu32_TargetWidth, c.width) << c.kind;
    EXPECT_EQ(main.mu32_TargetHeight, 32u) << c.kind;
  }
  // Without a new choice the next check leaves a kind set by hand alone.
  zev::g_pViewportState->mu32_AspectKind = 0;
  ASSERT_EQ(m_Renderer->CheckDisplaySurface(0), 1u);
  EXPECT_EQ(zev::g_pViewportState->mu32_AspectKind, 0u);
  m_Renderer->SetScreenRatioKind(before);
}

TEST_F(DisplayTargetsTest, MinimisedResizedGrownAndDestroyedWindows) {
  ASSERT_NE(MakeWindow(64, 32), nullptr);
  ASSERT_TRUE(zev::RendererAttachWindow(m_Renderer, m_Window, 0, 0) == 1);
  RecordingResize listener;
  ASSERT_TRUE(m_Renderer->AddResizeListener(&listener));
  const zev::DisplayTargets& d = Targets();
  Texture* colour = d.mp_Colour;
  ASSERT_NE(colour, nullptr);

  // Minimised: nothing drawn, nothing released.
  ASSERT_TRUE(win32::MoveWindow(m_Window, 0, 0, 0, 0, win32::FALSE));
  EXPECT_EQ(m_Renderer->CheckDisplaySurface(0), 0u);
  EXPECT_EQ(d.mp_Colour, colour);
  EXPECT_TRUE(listener.m_Sizes.empty());

  // Smaller: targets remade at the new size, listeners told, no reset.
  const size_t resets = Count(dt::Call::Reset);
  ASSERT_TRUE(win32::MoveWindow(m_Window, 0, 0, 48, 24, win32::FALSE));
  ASSERT_EQ(m_Renderer->CheckDisplaySurface(0), 1u);
  ASSERT_NE(d.mp_Colour, nullptr);
  EXPECT_EQ(d.mp_Colour->m_width, 48);
  EXPECT_EQ(d.mp_Colour->m_height, 24);
  EXPECT_EQ(d.mp_Depth->m_width, 48);
  EXPECT_EQ(zev::g_pViewportState->mu32_WindowWidth, 48u);
  EXPECT_EQ(zev::g_pViewportState->m_Main.mu32_TargetWidth, 48u);
  ASSERT_EQ(listener.m_Sizes.size(), 1u);
  EXPECT_EQ(listener.m_Sizes[0], std::make_pair(48u, 24u));
  EXPECT_EQ(Count(dt::Call::Reset), resets);
  // The same size again changes nothing.
  ASSERT_EQ(m_Renderer->CheckDisplaySurface(0), 1u);
  EXPECT_EQ(listener.m_Sizes.size(), 1u);

  // Larger than the back buffer: the device is reset to the new size.
  ASSERT_TRUE(win32::MoveWindow(m_Window, 0, 0, 128, 64, win32::FALSE));
  ASSERT_EQ(m_Renderer->CheckDisplaySurface(0), 1u);
  EXPECT_EQ(Count(dt::Call::Reset), resets + 1);
  EXPECT_EQ(zev::g_pGfxDevice->GetPresentParams().BackBufferWidth, 128u);
  EXPECT_EQ(zev::g_pGfxDevice->GetPresentParams().BackBufferHeight, 64u);
  EXPECT_EQ(d.mp_Colour->m_width, 128);
  ASSERT_EQ(listener.m_Sizes.size(), 2u);
  EXPECT_EQ(listener.m_Sizes[1], std::make_pair(128u, 64u));

  // An offscreen frame resizes without telling the listeners.
  ASSERT_TRUE(win32::MoveWindow(m_Window, 0, 0, 100, 50, win32::FALSE));
  m_Renderer->SetOffscreen(1);
  ASSERT_EQ(m_Renderer->CheckDisplaySurface(0), 1u);
  m_Renderer->SetOffscreen(0);
  EXPECT_EQ(listener.m_Sizes.size(), 2u);
  EXPECT_EQ(d.mp_Colour->m_width, 100);

  // A window that went away: the frame is skipped.
  win32::DestroyWindow(m_Window);
  m_Window = nullptr;
  EXPECT_EQ(m_Renderer->CheckDisplaySurface(0), 0u);
  m_Renderer->RemoveResizeListener(&listener);
}

TEST_F(DisplayTargetsTest, ClearMasksAndScreenHelpers) {
  struct Row {
    uint32_t flags, mask;
  };
  for (const Row r : {Row{0x10 | 0x20, 63}, Row{0x20, 48}, Row{0x10, 15}, Row{0, 0}, Row{0x40, 0x20},
                      Row{0x10 | 0x40, 15 | 0x20}}) {
    EXPECT_EQ(zev::Renderer::ClearMask(r.flags), r.mask) << r.flags;
  }
  ASSERT_TRUE(Attach(0));
  const size_t clears = Count(dt::Call::Clear);
  m_Renderer->Clear(0, 0xFF00FF00u);
  EXPECT_EQ(Count(dt::Call::Clear), clears) << "a zero mask clears nothing";

  uint32_t width = 0, height = 0;
  m_Renderer->GetScreenSize(&width, &height);
  EXPECT_EQ(width, 64u);
  EXPECT_EQ(height, 32u);
  const mth::Vector4 full = m_Renderer->GetTexelOffsets(true);
  EXPECT_FLOAT_EQ(full.z, 0.5f + 1.0f / 64.0f);
  EXPECT_FLOAT_EQ(full.w, 0.5f + 1.0f / 32.0f);
  EXPECT_FLOAT_EQ(m_Renderer->GetTexelOffsets(false).z, 0.5f + 0.5f / 64.0f);
  EXPECT_FLOAT_EQ(full.y, -0.5f);

  // The right half, bottom quarter: y counts from the top.
  m_Renderer->SetViewportFraction(0.5f, 0.0f, 0.5f, 0.25f);
  const renderer::Viewport& main = zev::g_pViewportState->m_Main;
  EXPECT_EQ(main.mu32_Left, 32u);
  EXPECT_EQ(main.mu32_Width, 32u);
  EXPECT_EQ(main.mu32_Height, 8u);
  EXPECT_EQ(main.mu32_Top, 24u);
  // Rounding past the edge gives a pixel back.
  m_Renderer->SetViewportFraction(0.51f, 0.0f, 0.5f, 1.0f);
  EXPECT_EQ(main.mu32_Left + main.mu32_Width, 64u);
}

}  // namespace
}  // namespace zevcoretest
