// Creation of the device from the window: adapter identity, vendor formats,
// the extended creation path, presentation parameters, failures, default
// resources, the first black frame, and destruction.
#include <cstdlib>
#include <cstring>
#include <string>

#include "createdsupport.h"
#include "win32/windowsystem.h"

namespace zevtest {
namespace {

using namespace d3d9;
using zev::GraphicsDevice;

// Only vendor and description differ from the default adapter, so a test result can be put down to
// these two and to the rules the test adds itself.
dt::AdapterConfig Adapter(DWORD vendor, const char* description = "Tarsk software adapter") {
  dt::AdapterConfig config = dt::DefaultAdapter();
  config.identifier.VendorId = vendor;
  std::strcpy(config.identifier.Description, description);
  return config;
}

TEST_F(CreatedDevice, VendorDecidesTheDepthTextureAndShadowFormats) {
  struct Case {
    const char* name;
    DWORD vendor;
    // Unused places hold 0, which the loop below skips.
    D3DFORMAT accepted[3];
    D3DFORMAT depthTexture;
    bool shadowMaps;
    D3DFORMAT oneChannel, twoChannel;
  };
  // INTZ, RAWZ or DF16 is taken only for the vendor it belongs to: the last case accepts INTZ and
  // still ends on D24S8. Shadow maps also need a known vendor, plus D24S8 for the first and D16
  // for the second. So RAWZ alone gives none, and the last case gets none although its D24S8 is
  // accepted.
  const Case cases[] = {
      {"nvidia with INTZ", 0x10DE, {FOURCC_INTZ, D3DFMT_D24S8, 0}, FOURCC_INTZ, true, D3DFMT_DXT1, D3DFMT_DXT5},
      {"nvidia with RAWZ only", 0x10DE, {FOURCC_RAWZ, 0, 0}, FOURCC_RAWZ, false, D3DFMT_DXT1, D3DFMT_DXT5},
      {"ati falls to DF16, shadows on D16", 0x1002, {FOURCC_DF16, D3DFMT_D16, 0}, FOURCC_DF16, true, D3DFMT_DXT1,
       D3DFMT_DXT5},
      {"other vendor keeps D24S8 but gets ATI1/ATI2", 0x5333, {FOURCC_INTZ, D3DFMT_D24S8, 0}, D3DFMT_D24S8, false,
       FOURCC_ATI1, FOURCC_ATI2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dt::AdapterConfig config = Adapter(c.vendor);
    for (D3DFORMAT format : c.accepted) {
      // These rules go in before the refusals below. The first case has D24S8 in both, and its
      // shadow maps come out true only if the earlier rule decides.
      if (format) dt::AddFormatRule(&config, format, D3DRTYPE_TEXTURE, D3DUSAGE_DEPTHSTENCIL, D3D_OK);
    }
    // Depth-stencil textures of D24S8 and D16 are refused unless listed.
    dt::AddFormatRule(&config, D3DFMT_D24S8, D3DRTYPE_TEXTURE, D3DUSAGE_DEPTHSTENCIL, D3DERR_NOTAVAILABLE);
    dt::AddFormatRule(&config, D3DFMT_D16, D3DRTYPE_TEXTURE, D3DUSAGE_DEPTHSTENCIL, D3DERR_NOTAVAILABLE);
    // The other cases add no rule for ATI1 and ATI2, and they expect the DXT1 and DXT5 fallbacks.
    if (c.oneChannel == FOURCC_ATI1) {
      dt::AddFormatRule(&config, FOURCC_ATI1, D3DRTYPE_TEXTURE, 0, D3D_OK);
      dt::AddFormatRule(&config, FOURCC_ATI2, D3DRTYPE_TEXTURE, 0, D3D_OK);
    }
    dt::SetAdapter(config);
    GraphicsDevice* device = Create();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetDepthTextureFormat(), c.depthTexture);
    EXPECT_EQ(device->SupportsCaps1(), c.shadowMaps ? 1u : 0u);
    EXPECT_EQ(device->SupportsCaps2(), c.shadowMaps ? 1u : 0u);
    EXPECT_EQ(device->GetShadowFilterKind(), c.shadowMaps ? 4 : 1);
    EXPECT_EQ(device->GetOneChannelFormat(), c.oneChannel);
    EXPECT_EQ(device->GetTwoChannelFormat(), c.twoChannel);
    EXPECT_EQ(device->SupportsCaps3(), 0u);
    EXPECT_EQ(device->GetVendorId(), c.vendor);
    // The format table hands the choice to every texture made later.
    EXPECT_EQ(device->FormatOfKind(zev::TextureFormat::kDepthTexture), c.depthTexture);
    // Each case needs a device of its own. TearDown destroys this one and checks its last
    // reference. SetUp then clears the process-wide pointer again, so that the framework's own
    // TearDown finds a matching state. Both also put the default adapter back, which is why each
    // pass sets its adapter again before Create.
    TearDown();
    SetUp();
  }
}

TEST_F(CreatedDevice, RemoteDisplayAdapterGetsTheExtendedDevice) {
  struct Case {
    const char* description;
    bool exported;
    bool extended;
  };
  // The match ignores case and accepts text after the name, but "RDPD" is one letter short. A
  // matching name is not enough either: without the exported entry, creation falls back to the
  // plain device instead of failing.
  const Case cases[] = {{"rdpdd chained display", true, true},
                        {"RDPDD", true, true},
                        {"RDPD", true, false},
                        {"rdpdd without the entry", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    dt::AdapterConfig config = Adapter(0x10DE, c.description);
    config.exportsCreate9Ex = c.exported;
    dt::SetAdapter(config);
    GraphicsDevice* device = Create();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(dt::IsExtended(device->GetD3D()), c.extended);
    EXPECT_EQ((device->GetCapsFlags() & GraphicsDevice::kCapsDeviceEx) != 0, c.extended);
    // Direct3D 9Ex devices do not accept the managed pool, so resources go to the default pool
    // there. Dynamic usage keeps default-pool textures lockable.
    EXPECT_EQ(device->GetDefaultPool(), c.extended ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED);
    EXPECT_EQ(device->GetDefaultUsage(), c.extended ? D3DUSAGE_DYNAMIC : 0u);
    // The behaviour flags are the same on both creation paths.
    EXPECT_EQ(dt::Behaviour(m_D3D), 0x54u);
    TearDown();
    SetUp();
  }
}

TEST_F(CreatedDevice, PresentationParametersFollowTheCreationFlags) {
  struct Case {
    uint32_t flags, interval;
    UINT presentation, backBuffers, swapEffect;
  };
  // Direct3D allows an interval of two only in full screen, so the windowed request for 2 becomes
  // immediate. The copy swap effect permits a single back buffer, while full screen flips between
  // two.
  const Case cases[] = {
      {zev::DeviceCreationParams::kWindowed, 2, D3DPRESENT_INTERVAL_IMMEDIATE, 1, D3DSWAPEFFECT_COPY},
      {zev::DeviceCreationParams::kWindowed, 1, D3DPRESENT_INTERVAL_ONE, 1, D3DSWAPEFFECT_COPY},
      {0, 2, D3DPRESENT_INTERVAL_TWO, 2, D3DSWAPEFFECT_FLIP},
      {0, 0, D3DPRESENT_INTERVAL_IMMEDIATE, 2, D3DSWAPEFFECT_FLIP},
  };
  for (const Case& c : cases) {
    zev::DeviceCreationParams params = Params(320, 200, c.flags);
    params.mu32_PresentInterval = c.interval;
    params.mu32_RefreshRate = 75;
    GraphicsDevice* device = Create(params);
    ASSERT_NE(device, nullptr);
    const D3DPRESENT_PARAMETERS& pp = dt::Parameters(m_D3D);
    EXPECT_EQ(pp.PresentationInterval, c.presentation);
    EXPECT_EQ(pp.BackBufferCount, c.backBuffers);
    EXPECT_EQ(pp.SwapEffect, c.swapEffect);
    // Direct3D requires a refresh rate of 0 for a windowed device, so the requested 75 reaches the
    // parameters only in full screen, where flags is 0.
    EXPECT_EQ(pp.FullScreen_RefreshRateInHz, c.flags ? 0u : 75u);
    EXPECT_EQ(pp.BackBufferFormat, D3DFMT_X8R8G8B8);
    EXPECT_EQ(pp.BackBufferWidth, 320u);
    // The device makes and binds its own depth target, as part of its default set.
    EXPECT_FALSE(pp.EnableAutoDepthStencil);
    EXPECT_FLOAT_EQ(device->GetAspect(), 1.6f);
    // The reported rate stays at 60 even where 75 was requested, so it does not come from the
    // creation parameters.
    EXPECT_FLOAT_EQ(device->GetRefreshRate(), 60.0f);
    EXPECT_EQ(device->GetMaxTextureWidth(), 4096u);
    EXPECT_TRUE(device->SupportsAutoGenMipmaps());
    TearDown();
    SetUp();
  }
}

// Creation never goes on without a Direct3D object or a device: each
// failure leaves no device and nothing allocated.
TEST_F(CreatedDevice, EveryCreationFailureLeavesNoDevice) {
  struct Case {
    const char* name;
    void (*configure)(dt::AdapterConfig*);
  };
  const Case cases[] = {
      {"no Direct3D", [](dt::AdapterConfig* c) { c->direct3dMissing = true; }},
      {"extended creation fails", [](dt::AdapterConfig* c) {
         // The failing result matters only on the extended path, and this description is what
         // leads there.
         std::strcpy(c->identifier.Description, "RDPDD");
         c->create9ExResult = D3DERR_NOTAVAILABLE;
       }},
      {"adapter without capabilities", [](dt::AdapterConfig* c) { c->capsResult = D3DERR_NOTAVAILABLE; }},
      {"device creation refused", [](dt::AdapterConfig* c) { c->createDeviceResult = D3DERR_OUTOFVIDEOMEMORY; }},
      {"no back-buffer format", [](dt::AdapterConfig* c) {
         // No colour format is refused here: losing the D24S8 depth surface is enough to leave no
         // usable back-buffer format.
         dt::AddFormatRule(c, D3DFMT_D24S8, D3DRTYPE_SURFACE, D3DUSAGE_DEPTHSTENCIL, D3DERR_NOTAVAILABLE);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dt::AdapterConfig config = dt::DefaultAdapter();
    c.configure(&config);
    dt::SetAdapter(config);
    // CreateGlobal is called directly, so the fixture holds no reference to a device. With nothing
    // created, the next case needs no TearDown in between and only replaces the adapter.
    EXPECT_FALSE(GraphicsDevice::CreateGlobal(Params()));
    EXPECT_EQ(zev::g_pGfxDevice, nullptr);
  }
}

TEST_F(CreatedDevice, LargestDisplayModePrefersWidthThenHeight) {
  struct Case {
    D3DDISPLAYMODE modes[2];
    uint32_t width, height;
  };
  // Width decides before height and area: 2048 x 768 wins over 1920 x 1200 although it has fewer
  // pixels. Only X8R8G8B8 modes count, so the 4000 x 3000 mode in the other format loses to 640 x
  // 480.
  const Case cases[] = {{{{1920, 1080, 60, D3DFMT_X8R8G8B8}, {1920, 1200, 60, D3DFMT_X8R8G8B8}}, 1920, 1200},
                        {{{2048, 768, 60, D3DFMT_X8R8G8B8}, {1920, 1200, 60, D3DFMT_X8R8G8B8}}, 2048, 768},
                        {{{4000, 3000, 60, D3DFMT_A8R8G8B8}, {640, 480, 60, D3DFMT_X8R8G8B8}}, 640, 480}};
  for (const Case& c : cases) {
    dt::AdapterConfig config = dt::DefaultAdapter();
    config.modeCount = 2;
    config.modes[0] = c.modes[0];
    config.modes[1] = c.modes[1];
    dt::SetAdapter(config);
    uint32_t width = 0, height = 0;
    GraphicsDevice::GetLargestDisplayMode(&width, &height);  // without a device
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    ASSERT_NE(Create(), nullptr);
    // Either output may be null when the caller wants just the other.
    GraphicsDevice::GetLargestDisplayMode(nullptr, &height);  // through the device
    EXPECT_EQ(height, c.height);
    TearDown();
    SetUp();
  }
  dt::AdapterConfig none = dt::DefaultAdapter();
  none.modeCount = 0;
  dt::SetAdapter(none);
  // The starting 7s show that zeros are really written when the adapter has no modes, rather than
  // the outputs being left alone.
  uint32_t width = 7, height = 7;
  GraphicsDevice::GetLargestDisplayMode(&width, &height);
  EXPECT_EQ(width, 0u);
  EXPECT_EQ(height, 0u);
}

TEST_F(CreatedDevice, DefaultResourcesAreMadeAndReadable) {
  GraphicsDevice* device = Create();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->GetDeviceReady(), 1);
  EXPECT_EQ(device->GetShadersReady(), 0);
  EXPECT_EQ(Texel(device->GetSubstituteTexture()), 0xFFFFFFFFu);
  EXPECT_EQ(Texel(device->GetDefaultTexture()), 0xFFFF0000u);
  // The quad buffer holds the four corners at depth 0.5.
  const dt::Memory quad = dt::BufferMemory(device->GetQuadBuffer()->m_pD3DObject);
  // Four vertices of five floats make 4 x 5 x 4 = 80 bytes. This is asserted because the loop
  // below reads 20 floats straight from the memory.
  ASSERT_EQ(quad.size, 80u);
  const float* v = reinterpret_cast<const float*>(quad.bytes);
  // Each vertex is x, y, z, u, v, with u and v equal to x and y. The corners come as (0,0), (1,0),
  // (0,1), (1,1), the order in which a triangle strip covers the square.
  const float expected[20] = {0, 0, 0.5f, 0, 0, 1, 0, 0.5f, 1, 0, 0, 1, 0.5f, 0, 1, 1, 1, 0.5f, 1, 1};
  for (int i = 0; i < 20; ++i) EXPECT_EQ(v[i], expected[i]) << i;
  EXPECT_EQ(device->GetReadbackTarget(2), device->GetReadbackTarget(0));
  ASSERT_NE(device->GetReadbackTarget(0), nullptr);
  EXPECT_EQ(device->GetReadbackTarget(0)->m_Desc.mu16_Width, 16u);
  // The default set: the back buffer (written with gamma) and a depth
  // target of the back buffer's size.
  ASSERT_NE(device->GetDefaultSet().m_Color[0].mp_Texture, nullptr);
  EXPECT_TRUE(device->GetDefaultSet().m_Color[0].mp_Texture->mu32_Flags & zev::TextureDesc::kSRGBLinear);
  ASSERT_NE(device->GetDefaultSet().mp_Depth, nullptr);
  // 64 is the default width of Params.
  EXPECT_EQ(device->GetDefaultSet().mp_Depth->m_Desc.mu16_Width, 64u);
  EXPECT_EQ(dt::State(m_D3D).depthStencil, device->GetDefaultSet().mp_Depth->GetSurface());
  EXPECT_NE(device->GetEventQuery(), nullptr);
  EXPECT_NE(device->GetIdlePresenter(), nullptr);
  EXPECT_TRUE(device->SupportsVolumeTextures());
  EXPECT_TRUE(device->SupportsMRTIndependentBitDepths());
}

class CreatedDeviceWithWindow : public CreatedDevice {
 protected:
  // The driver must be chosen before SDL starts its video, so it is set ahead of the base SetUp
  // and any window. The old value is copied into a string because setenv may invalidate the
  // pointer getenv returned. The flag keeps an unset variable apart from an empty one, so that
  // TearDown can restore either.
  void SetUp() override {
    const char* previous = std::getenv("SDL_VIDEODRIVER");
    m_HadDriver = previous != nullptr;
    m_Driver = previous ? previous : "";
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    CreatedDevice::SetUp();
  }
  void TearDown() override {
    // The device goes before the window it presents into, and the driver variable is restored
    // last, once the window no longer needs it.
    CreatedDevice::TearDown();
    if (m_Window) win32::DestroyWindow(m_Window);
    if (m_HadDriver) {
      setenv("SDL_VIDEODRIVER", m_Driver.c_str(), 1);
    } else {
      unsetenv("SDL_VIDEODRIVER");
    }
  }
  win32::HWND MakeWindow(int width, int height) {
    win32::WNDCLASSA wc{};
    wc.lpfnWndProc = &win32::DefWindowProcA;
    wc.lpszClassName = "ZevCreationTestClass";
    win32::RegisterClassA(&wc);
    // A popup has no frame, so the client area is the full width by height and pixel (31, 15) of a
    // 32 x 16 window exists. TearDown destroys the one window held in m_Window, so a test should
    // make only one.
    m_Window = win32::CreateWindowExA(0, "ZevCreationTestClass", "Device", win32::WS_POPUP | win32::WS_VISIBLE, 0, 0,
                                      width, height, nullptr, nullptr, nullptr, nullptr);
    return m_Window;
  }
  win32::HWND m_Window = nullptr;
  bool m_HadDriver = false;
  std::string m_Driver;
};

// The first frame is cleared to black, depth to 1 and stencil to 0, and
// presented into the window.
TEST_F(CreatedDeviceWithWindow, FirstPresentedFrameIsBlack) {
  win32::HWND window = MakeWindow(32, 16);
  ASSERT_NE(window, nullptr);
  // Paint the window white first, so that black can only come from the device.
  {
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 32, pp.BackBufferHeight = 16, pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.Windowed = TRUE, pp.hDeviceWindow = window;
    IDirect3DDevice9* painter = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, 0, &pp, &painter), D3D_OK);
    painter->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0);
    painter->Present(nullptr, nullptr, nullptr, nullptr);
    // The painter is released before the device under test is created, so the two never share the
    // window.
    painter->Release();
    d3d->Release();
  }
  DWORD pixel = 0;
  ASSERT_TRUE(dt::ReadWindowPixel(window, 5, 5, &pixel));
  // Confirms the starting point, without which the black checks below would prove nothing. The
  // mask drops the top byte, which carries no colour in X8R8G8B8.
  ASSERT_EQ(pixel & 0xFFFFFF, 0xFFFFFFu);
  GraphicsDevice* device = Create(Params(32, 16, zev::DeviceCreationParams::kWindowed, window));
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(dt::PresentCount(m_D3D), 1u);
  ASSERT_TRUE(dt::ReadWindowPixel(window, 5, 5, &pixel));
  EXPECT_EQ(pixel & 0xFFFFFF, 0u);
  // The opposite corner shows that the present covered the window and not just a part near the
  // origin.
  ASSERT_TRUE(dt::ReadWindowPixel(window, 31, 15, &pixel));
  EXPECT_EQ(pixel & 0xFFFFFF, 0u);
  // The call log covers creation itself, because Create turns recording on in the parameters
  // before the device exists.
  const std::vector<dt::CallRecord> clears = CallsOf(dt::Call::Clear);
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ(clears[0].a, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL);
  // Depth 1.0 over stencil 0 in the default depth target.
  const dt::Memory depth = dt::SurfaceMemory(device->GetDefaultSet().mp_Depth->GetSurface());
  uint32_t word = 0;
  std::memcpy(&word, depth.bytes, 4);
  // In a D24S8 word the upper 24 bits are depth and the low byte is stencil: all ones is depth
  // 1.0, and 00 is stencil 0.
  EXPECT_EQ(word, 0xFFFFFF00u);
  EXPECT_FALSE(dt::InScene(m_D3D));
  EXPECT_EQ(Count(dt::Call::BeginScene), 1u);
  EXPECT_EQ(Count(dt::Call::EndScene), 1u);
}

TEST_F(CreatedDevice, DestructionReleasesEveryDirect3DObject) {
  GraphicsDevice* device = Create();
  ASSERT_NE(device, nullptr);
  // Queries and registered targets live until the device goes.
  EXPECT_GE(device->AllocOcclusionQuery(), 0);
  zev::GfxTexture* target = Target(32, 32);
  ASSERT_NE(target, nullptr);
  target->Release();
  // Checks that queries exist beforehand, so that the zero after destruction means they were
  // released.
  EXPECT_GT(dt::LiveQueries(m_D3D), 0u);
  // The fixture's own reference keeps the Direct3D device alive past this call, so its counters
  // can still be read. TearDown then drops that reference and expects it to be the last.
  GraphicsDevice::DestroyGlobal();
  EXPECT_EQ(zev::g_pGfxDevice, nullptr);
  EXPECT_EQ(dt::LiveQueries(m_D3D), 0u);
  EXPECT_EQ(dt::DefaultPoolResources(m_D3D), 0u);
  GraphicsDevice::DestroyGlobal();  // nothing left: nothing happens
}

}  // namespace
}  // namespace zevtest
