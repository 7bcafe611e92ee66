// Queries, stream frequencies, the extended creation path and the module's
// export table.
#include "support.h"

namespace d3d9test {
namespace {

TEST_F(DeviceTest, QueriesAnswerAsConfigured) {
  IDirect3DDevice9* dev = Make();
  IDirect3DQuery9* occlusion = nullptr;
  IDirect3DQuery9* event = nullptr;
  ASSERT_EQ(dev->CreateQuery(D3DQUERYTYPE_OCCLUSION, &occlusion), D3D_OK);
  ASSERT_EQ(dev->CreateQuery(D3DQUERYTYPE_EVENT, &event), D3D_OK);
  // The null out pointer turns the call into a support check for the type, and a refused one
  // creates nothing, so the live count below stays at two.
  EXPECT_EQ(dev->CreateQuery(7, nullptr), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(dt::LiveQueries(dev), 2u);
  DWORD value = 0;
  // Begun and not ended: nothing will come.
  dt::SetQueryResult(occlusion, 77, 2);
  ASSERT_EQ(occlusion->Issue(D3DISSUE_BEGIN), D3D_OK);
  EXPECT_EQ(occlusion->GetData(&value, 4, D3DGETDATA_FLUSH), D3DERR_INVALIDCALL);
  ASSERT_EQ(occlusion->Issue(D3DISSUE_END), D3D_OK);
  // The result set above was 77 with two pending answers: the first two reads after the end give
  // S_FALSE, the third gives S_OK and writes 77.
  EXPECT_EQ(occlusion->GetData(&value, 4, 0), S_FALSE);
  EXPECT_EQ(occlusion->GetData(&value, 4, 0), S_FALSE);
  EXPECT_EQ(occlusion->GetData(&value, 4, 0), S_OK);
  EXPECT_EQ(value, 77u);
  // A failure is reported once the pending answers are used up.
  dt::SetQueryResult(occlusion, 0, 0, D3DERR_DEVICELOST);
  // No new Issue is needed: the query has already ended, and with zero pending answers the
  // configured failure comes on the first read.
  EXPECT_EQ(occlusion->GetData(&value, 4, 0), D3DERR_DEVICELOST);
  EXPECT_EQ(event->Issue(D3DISSUE_BEGIN), D3DERR_INVALIDCALL);  // events have no begin
  ASSERT_EQ(event->Issue(D3DISSUE_END), D3D_OK);
  EXPECT_EQ(event->GetData(&value, 4, D3DGETDATA_FLUSH), S_OK);
  EXPECT_EQ(value, static_cast<DWORD>(TRUE));
  // Queries count as default-pool objects: no reset while one lives.
  D3DPRESENT_PARAMETERS pp = m_parameters;
  EXPECT_EQ(dev->Reset(&pp), D3DERR_INVALIDCALL);
  occlusion->Release();
  event->Release();
  EXPECT_EQ(dt::LiveQueries(dev), 0u);
  // Sets the level back after the refused Reset, so the next attempt starts from a working device
  // with both queries gone.
  dt::SetCooperativeLevel(dev, D3D_OK);
  EXPECT_EQ(dev->Reset(&pp), D3D_OK);
  // A creation limit.
  dt::LimitQueryCreation(dev, 1);
  IDirect3DQuery9* one = nullptr;
  IDirect3DQuery9* two = nullptr;
  // The two queries made and released earlier do not use up the limit of one: this creation passes
  // and the next is refused, leaving its pointer null.
  EXPECT_EQ(dev->CreateQuery(D3DQUERYTYPE_OCCLUSION, &one), D3D_OK);
  EXPECT_EQ(dev->CreateQuery(D3DQUERYTYPE_OCCLUSION, &two), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(two, nullptr);
  one->Release();
}

TEST_F(DeviceTest, StreamFrequenciesAreKeptPerStreamAndResetByReset) {
  IDirect3DDevice9* dev = Make();
  EXPECT_EQ(dt::State(dev).streams[3].frequency, 1u);
  // The flag sits in the high bits and the divider, here 1, in the low ones; the device must keep
  // the combined value whole.
  EXPECT_EQ(dev->SetStreamSourceFreq(3, D3DSTREAMSOURCE_INSTANCEDATA | 1), D3D_OK);
  EXPECT_EQ(dev->SetStreamSourceFreq(16, 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(dt::State(dev).streams[3].frequency, D3DSTREAMSOURCE_INSTANCEDATA | 1);
  D3DPRESENT_PARAMETERS pp = m_parameters;
  ASSERT_EQ(dev->Reset(&pp), D3D_OK);
  EXPECT_EQ(dt::State(dev).streams[3].frequency, 1u);
}

TEST_F(DeviceTest, ModuleExportsTheCreationEntries) {
  HMODULE module = LoadLibraryA("D3D9.DLL");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(LoadLibraryA("d3dx9.dll"), nullptr);
  EXPECT_NE(GetProcAddress(module, "Direct3DCreate9"), nullptr);
  auto create = reinterpret_cast<Direct3DCreate9ExProc>(GetProcAddress(module, "Direct3DCreate9Ex"));
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(GetProcAddress(module, "Direct3DCreate8"), nullptr);
  IDirect3D9Ex* extended = nullptr;
  ASSERT_EQ(create(D3D_SDK_VERSION, &extended), D3D_OK);
  EXPECT_TRUE(dt::IsExtended(extended));
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = 8, pp.BackBufferHeight = 8, pp.BackBufferFormat = D3DFMT_X8R8G8B8, pp.Windowed = TRUE;
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(extended->CreateDeviceEx(0, D3DDEVTYPE_HAL, nullptr, 0x54, &pp, nullptr, &device), D3D_OK);
  EXPECT_EQ(dt::Behaviour(device), 0x54u);
  EXPECT_EQ(device->Release(), 0u);
  extended->Release();
  EXPECT_TRUE(FreeLibrary(module));
  // Configured without the entry, and without Direct3D at all.
  dt::AdapterConfig config = dt::DefaultAdapter();
  config.exportsCreate9Ex = false;
  config.create9ExResult = D3DERR_NOTAVAILABLE;
  config.direct3dMissing = true;
  // The configuration would outlive this test body; TearDown puts the default adapter back for the
  // next test.
  dt::SetAdapter(config);
  EXPECT_EQ(GetProcAddress(module, "Direct3DCreate9Ex"), nullptr);
  EXPECT_EQ(Direct3DCreate9(D3D_SDK_VERSION), nullptr);
  // extended still holds the pointer released above, so the null check after this call shows that
  // a failed creation clears it.
  EXPECT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &extended), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(extended, nullptr);
}

TEST_F(DeviceTest, PresentLogsItsRectanglesAndWindow) {
  IDirect3DDevice9* dev = Make();
  const RECT area{0, 0, 40, 20};
  auto* window = reinterpret_cast<HWND>(0x99);
  ASSERT_EQ(dev->Present(&area, &area, window, nullptr), D3D_OK);
  size_t count = 0;
  const dt::CallRecord* calls = dt::Calls(dev, &count);
  // Guards the count - 1 below, which would wrap round on an empty log. Make turns on recordCalls
  // by default, which fills it.
  ASSERT_GT(count, 0u);
  const dt::CallRecord& last = calls[count - 1];
  EXPECT_EQ(last.call, dt::Call::Present);
  // With its corner at 0,0 the area is 40 wide and 20 high, the same values as its right and
  // bottom edges.
  EXPECT_EQ(last.a, 40u);
  EXPECT_EQ(last.b, 20u);
  EXPECT_EQ(last.object, window);
}

}  // namespace
}  // namespace d3d9test
