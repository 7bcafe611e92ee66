// The touch-point overlay: nothing without its option, spots placed from
// the touch contacts and aged by the engine clock, the spot texture, and
// one aspect-corrected quad per spot drawn over the frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "../device/shadersupport.h"
#include "core/base/touchpointoverlay.h"
#include "device/gfxtexture.h"
#include "kernel/app/options.h"
#include "kernel/services/storage.h"
#include "kernel/time/timer.h"
#include "testsupport/vazizir/demotext.h"
#include "../device/devicetestaccess.h"

namespace zevtest {
namespace {

// Touch input the test sets: the two sets' indices and the contacts of set 0.
class TouchInput final : public io::Interface {
 public:
  void UpdateTextInput() override {}
  bool GetJoystickInt(int32_t, int32_t, int32_t*) override { return false; }
  bool GetJoystickFloat(int32_t, int32_t, float*) override { return false; }
  bool GetJoystickFloat2(int32_t, int32_t, float*, float*) override { return false; }
  bool GetJoystickFloat3(int32_t, int32_t, float*, float*, float*) override { return false; }
  bool SetJoystickInt(int32_t, int32_t, int32_t) override { return false; }
  bool SetJoystickFloat(int32_t, int32_t, float) override { return false; }
  bool SetJoystickFloat2(int32_t, int32_t, float, float) override { return false; }
  bool SetJoystickFloat3(int32_t, int32_t, float, float, float) override { return false; }
  void SetGyroAngles(int32_t, float, float, float) override {}
  void SetGyroBase(int32_t) override {}
  uint32_t GetDeviceCount() override { return 0; }
  int32_t GetDeviceState(uint32_t) override { return -1; }
  bool GetDeviceProperty(uint32_t, uint32_t, float*) override { return false; }
  uint32_t GetKind() const override { return 19; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<io::Interface>(this, id); }
  int32_t GetPrimaryTouchSet() override { return m_Sets[0]; }
  int32_t GetSecondaryTouchSet() override { return m_Sets[1]; }
  uint32_t ReadTouchContacts(int32_t set, io::TouchContact* out, uint32_t maximum) override {
    if (set != 0) return 0;
    uint32_t n = 0;
    for (; n < maximum && n < m_Contacts.size(); ++n) out[n] = m_Contacts[n];
    return n;
  }
  int32_t m_Sets[2] = {0, -1};
  std::vector<io::TouchContact> m_Contacts;
};

int64_t g_OverlayMs = 0;
int64_t OverlayCounter() { return g_OverlayMs; }

// The option, the input and the clock of the test, each put back after it.
class OverlayState {
 public:
  explicit OverlayState(bool shown) {
    app::g_Options.m_ShowTextProjectorInputs = shown ? 1 : 0;
    io::g_pInterface.Set(&m_Input);
    g_OverlayMs = 0;
    TIM_SetCounterSource(&OverlayCounter, 1000);
    TIM_Init();
  }
  ~OverlayState() {
    app::g_Options.m_ShowTextProjectorInputs = m_Option;
    io::g_pInterface.Set(m_Previous);
    TIM_SetCounterSource(nullptr, 0);
    TIM_Init();
  }
  TouchInput m_Input;

 private:
  int32_t m_Option = app::g_Options.m_ShowTextProjectorInputs;
  io::Interface* m_Previous = io::g_pInterface.Get();
};

TEST(TouchPointOverlay, WithoutTheOptionNoSpotIsEverMade) {
  OverlayState state(false);
  state.m_Input.m_Contacts = {{0.5f, 0.5f}};
  zev::TouchPointOverlay overlay(nullptr);  // no device: no texture either
  for (int frame = 0; frame < 3; ++frame) {
    g_OverlayMs += 100;
    overlay.Update();
    overlay.Draw();
  }
  EXPECT_TRUE(overlay.GetSpots().empty());
  EXPECT_EQ(overlay.GetTotalTime(), 0.0f) << "the update returned at once";
}

TEST(TouchPointOverlay, ContactsArePlacedOnTheScreenAndNoSetsMeanNoSpots) {
  OverlayState state(true);
  zev::TouchPointOverlay overlay(nullptr);
  // The platform's input has no touch sets.
  state.m_Input.m_Sets[0] = state.m_Input.m_Sets[1] = -1;
  state.m_Input.m_Contacts = {{0.5f, 0.5f}};
  overlay.Update();
  EXPECT_TRUE(overlay.GetSpots().empty());
  state.m_Input.m_Sets[0] = 0;
  state.m_Input.m_Contacts = {{1.25f, 0.5f}, {-0.25f, -0.1f}, {0.3f, 1.2f}, {0.6f, 0.7f}};
  overlay.Update();
  const std::vector<zev::TouchPointOverlay::Spot>& spots = overlay.GetSpots();
  ASSERT_EQ(spots.size(), 4u);
  const float expected[4][2] = {{0.25f, 0.5f}, {0.75f, 1.0f}, {0.3f, 0.0f}, {0.6f, 0.7f}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(spots[i].mf_X, expected[i][0]) << i;
    EXPECT_FLOAT_EQ(spots[i].mf_Y, expected[i][1]) << i;
  }
  // More than 32 contacts in a set: 32 are read.
  state.m_Input.m_Contacts.assign(40, io::TouchContact{0.5f, 0.5f});
  overlay.Update();
  EXPECT_EQ(overlay.GetSpots().size(), 4u + zev::TouchPointOverlay::kMaxContacts);
}

TEST(TouchPointOverlay, ASpotLivesOneAndAHalfSecondsAndAHeldContactAddsOnePerFrame) {
  OverlayState state(true);
  zev::TouchPointOverlay overlay(nullptr);
  state.m_Input.m_Contacts = {{0.5f, 0.5f}};
  for (int frame = 0; frame < 3; ++frame) {
    overlay.Update();
    EXPECT_EQ(overlay.GetSpots().size(), size_t(frame + 1));
    g_OverlayMs += 100;
  }
  state.m_Input.m_Contacts.clear();
  overlay.Update();  // t = 0.3: the first spot is 0.3 s old
  ASSERT_EQ(overlay.GetSpots().size(), 3u);
  EXPECT_NEAR(overlay.GetSpots()[0].mf_Life, 1.2f, 1e-4f);
  EXPECT_NEAR(overlay.GetSpots()[0].mf_Fraction, 0.8f, 1e-4f);
  g_OverlayMs = 1450;
  overlay.Update();
  EXPECT_EQ(overlay.GetSpots().size(), 3u) << "all still alive at 1.45 s";
  g_OverlayMs = 1500;
  overlay.Update();
  // A spot ages from the start of the frame that made it: the spots of the
  // first two frames both went at 1.5 s.
  EXPECT_EQ(overlay.GetSpots().size(), 1u);
  g_OverlayMs = 1700;
  overlay.Update();
  EXPECT_TRUE(overlay.GetSpots().empty());
  EXPECT_NEAR(overlay.GetTotalTime(), 1.7f, 1e-4f);
}

class TouchPointOverlayDraw : public ShaderFolders {
 protected:
  static uint32_t Texel(zev::GfxTexture* texture, uint32_t x, uint32_t y) {
    const dt::Memory memory = dt::SurfaceMemory(texture->GetSurface());
    uint32_t value = 0;
    std::memcpy(&value, memory.bytes + static_cast<size_t>(y) * memory.pitch + 4 * x, 4);
    return value;
  }
  void SetUp() override {
    ShaderFolders::SetUp();
    for (const vazizirtest::DemoShaderFile& f : vazizirtest::DemoShaderFiles())
      Write(std::string("Shaders/") + f.m_Path, f.m_Text);
    ASSERT_NE(Start(), nullptr);
    zev::GraphicsDeviceTestAccess::mu8_DeviceReady(*m_device) = 1;
    zev::GraphicsDeviceTestAccess::mu32_RequestedWidth(*m_device) = 64;
    zev::GraphicsDeviceTestAccess::mu32_RequestedHeight(*m_device) = 32;
    ASSERT_TRUE(m_device->CreateDefaultRenderTargets());
    ASSERT_TRUE(m_device->CreateQuadGeometry());
  }
};

TEST_F(TouchPointOverlayDraw, TheSpotTextureFadesFromItsCentreAndEachSpotIsAnAspectCorrectedQuad) {
  OverlayState state(true);
  {
    zev::TouchPointOverlay overlay(m_device);
    ASSERT_NE(overlay.GetTexture(), nullptr);
    zev::TextureLock lock;
    lock.mu32_Access = 1;
    ASSERT_TRUE(overlay.GetTexture()->Lock(&lock));
    auto alpha = [&](uint32_t x, uint32_t y) {
      const auto* line = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(lock.mp_Bits) + y * lock.ms32_Pitch);
      return line[x] >> 24;
    };
    EXPECT_EQ(alpha(64, 64), 127u);
    EXPECT_EQ(alpha(0, 0), 0u);
    EXPECT_EQ(alpha(127, 127), 0u);
    EXPECT_EQ(alpha(64, 32), uint32_t(zev::TouchPointOverlay::SpotAlpha(64, 32, 128, 128)));
    EXPECT_EQ(zev::TouchPointOverlay::SpotAlpha(64, 32, 128, 128), 63) << "a quarter side out: half the centre's";
    overlay.GetTexture()->Unlock(0, 0);

    state.m_Input.m_Contacts = {{0.25f, 0.5f}, {0.75f, 0.25f}};
    overlay.Update();
    dt::ClearDraws(D3D());
    // Over a dark grey frame (0x20), inside the scene as at the renderer's
    // frame end.
    zev::GfxTexture* screen = m_device->GetBackBufferTexture(0);
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(D3D()->BeginScene(), d3d9::D3D_OK);
    const uint32_t grey[4] = {0xFF202020u, 0, 0, 0};
    m_device->BindDefaultTargetWithoutDepth();
    m_device->Clear(1, grey, 1.0f, 0);
    overlay.Draw();
    D3D()->EndScene();
    size_t count = 0;
    const dt::DrawRecord* draws = dt::Draws(D3D(), &count);
    ASSERT_EQ(count, 2u);
    // 64 x 32: the spot is 0.1 of the height and 0.05 of the width,
    // centred on the spot (screen fractions from the top left).
    const float centres[2][2] = {{0.25f, 0.5f}, {0.75f, 0.25f}};
    for (size_t d = 0; d < count; ++d) {
      EXPECT_EQ(draws[d].call, dt::Call::DrawPrimitiveUP);
      ASSERT_EQ(draws[d].userVertices.size(), 64u);
      std::vector<float> v(16);
      std::memcpy(v.data(), draws[d].userVertices.data(), 64);
      EXPECT_NEAR(v[0], centres[d][0] - 0.025f, 1e-5f);
      EXPECT_NEAR(v[1], centres[d][1] + 0.05f, 1e-5f);
      EXPECT_NEAR(v[12], centres[d][0] + 0.025f, 1e-5f);
      EXPECT_NEAR(v[13], centres[d][1] - 0.05f, 1e-5f);
      EXPECT_FLOAT_EQ(draws[d].state.pixelF[0][3], 1.0f) << "the new spots' fraction";
    }
    if (dt::DrawsWithGl()) {
      // The spot's middle blends white at its alpha (127 of 255) over the
      // frame; away from the spots the frame stays as it was.
      const uint32_t middle = Texel(screen, 16, 16) & 0xFF, away = Texel(screen, 40, 30) & 0xFF;
      EXPECT_NEAR(double(middle), 0x20 + (255.0 - 0x20) * 127.0 / 255.0, 3.0);
      EXPECT_EQ(away, 0x20u);
    }
    // Without spots nothing is drawn.
    g_OverlayMs = 2000;
    state.m_Input.m_Contacts.clear();
    overlay.Update();
    dt::ClearDraws(D3D());
    D3D()->BeginScene();
    overlay.Draw();
    D3D()->EndScene();
    dt::Draws(D3D(), &count);
    EXPECT_EQ(count, 0u);
  }
  m_device->DropDefaultRenderTargets();
}

}  // namespace
}  // namespace zevtest
