// The ocean drawn for real: a flat sea under a camera looking obliquely
// down, simulated and drawn through the water service, its pixels read
// back and compared with the grid's own vertices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "../core/coresupport.h"
#include "../device/createdsupport.h"
#include "../lighting/postchainsupport.h"
#include "core/base/displaytargets.h"
#include "d3d9/testing.h"
#include "device/gfxbuffers.h"
#include "effects/oceandraw.h"
#include "effects/oceansimulation.h"
#include "visuals/visualinstance.h"
#include "../device/devicetestaccess.h"

namespace {

using namespace zev;

constexpr uint32_t kOceanClear = 0xFF000000u;
constexpr uint32_t kOceanGrid = 32;

class OceanPixels : public zevtest::PostChain {
 protected:
  void SetUp() override {
    PostChain::SetUp();
    if (HasFatalFailure()) return;
    zev::g_pOceanContent.Set(&m_Content);
    RenderTargetManager* targets = m_Renderer->GetTargetManager();
    targets->Create("OceanTestWhite", 4, 4, 0, DisplayTargets::kUsageColour, &m_White);
    ASSERT_NE(m_White, nullptr);
    FillWhite();
    // A still sea: every wave of amplitude 0, so the grid lies on the water
    // plane and its grey follows the angle the camera sees it at.
    ASSERT_TRUE(m_Simulation.Create(4, 0, kOceanGrid, kOceanGrid));
    m_Ocean = static_cast<Zev_Ocean*>(OceanVisualClass::s_Class.Create());
    ASSERT_NE(m_Ocean, nullptr);
    ASSERT_TRUE(OceanCreateGrid(zev::g_pGfxDevice, *m_Ocean, kOceanGrid));
    m_Ocean->simulation = &m_Simulation;
    m_Ocean->levelSource = &mf_Level;
    m_Ocean->simulate = 1;
    m_Ocean->params[11] = 1.0f;
    m_Ocean->params[12] = 1.0f;
    m_Ocean->params[13] = 0.1f;
    m_Ocean->params[14] = 1.0f;
    m_Ocean->params[15] = 1.0f;
    m_Ocean->gridTextures[0] = m_White;  // the sky the rays reflect
    m_Ocean->gridTextures[2] = m_White;  // the foam
    m_Instance.SetVisual(m_Ocean);
  }
  void TearDown() override {
    m_Instance.SetVisual(nullptr);
    if (m_Ocean) m_Ocean->Release();
    zev::g_pOceanContent.Set(nullptr);
    if (m_White) m_Renderer->GetTargetManager()->Release(&m_White);
    PostChain::TearDown();
  }
  void FillWhite() { FillTarget(m_White, 0xFFFFFFFFu); }
  // A camera at height 10 looking 30 degrees below the horizon along +y,
  // with 45-degree half angles both ways (the frustum the visible area is
  // clipped by). The ocean takes the camera of one frame in the next, and
  // the first run of a technique compiles it: three frames.
  std::vector<uint32_t> Frames(int count) {
    GraphicsDevice* device = m_Renderer->GetDevice();
    const float c = std::cos(0.5235988f), s = std::sin(0.5235988f);
    mth::Matrix44 camera = mth::Matrix44::Identity();
    camera.SetRow3(0, {1, 0, 0});
    camera.SetRow3(1, {0, s, c});
    camera.SetRow3(2, {0, c, -s});
    camera.SetRow3(3, {0, 0, 10});
    m_View.SetInverseRigid(camera);
    m_Projection = mth::Matrix44::Identity();
    m_Projection.m[2][2] = 1000.0f / 999.0f;
    m_Projection.m[2][3] = 1.0f;
    m_Projection.m[3][2] = -1000.0f / 999.0f;
    m_Projection.m[3][3] = 0.0f;
    for (int frame = 0; frame < count; ++frame) {
      device->BeginFrame();
      PassState* state = m_Renderer->PushState();
      if (!state) break;
      state->SetColourTarget(0, m_Scene, 0, 0);
      state->SetDepthTarget(m_Renderer->GetDisplayTargets().mp_Depth);
      state->SetProjection(m_Projection, m_Projection);
      state->SetView(m_View);
      m_Renderer->RestoreState();
      const uint32_t colours[4] = {kOceanClear, kOceanClear, kOceanClear, kOceanClear};
      device->Clear(63, colours, 1.0f, 0);
      {
        // The ocean draws in a pass of the renderer it is handed.
        zevcoretest::WithoutProcessRenderer none;
        m_Instance.m_Visual->RenderDirect(&m_Instance, &m_Renderer->GetContext());
      }
      m_Renderer->PopState();
      device->EndFrame();
      m_Renderer->Shaders()->FrameStep();
    }
    return ReadScene();
  }
  // Where a world point lands on the scene, in texels from the top left;
  // false behind the camera.
  bool Project(const mth::Vector3& p, float* x, float* y) const {
    mth::Matrix44 clip;
    clip.Multiply(m_View, m_Projection);
    const float h[4] = {p.x * clip.m[0][0] + p.y * clip.m[1][0] + p.z * clip.m[2][0] + clip.m[3][0],
                        p.x * clip.m[0][1] + p.y * clip.m[1][1] + p.z * clip.m[2][1] + clip.m[3][1], 0.0f,
                        p.x * clip.m[0][3] + p.y * clip.m[1][3] + p.z * clip.m[2][3] + clip.m[3][3]};
    if (!(h[3] > 0.0f)) return false;
    *x = (h[0] / h[3] * 0.5f + 0.5f) * static_cast<float>(m_Scene->m_width);
    *y = (0.5f - h[1] / h[3] * 0.5f) * static_cast<float>(m_Scene->m_height);
    return true;
  }

  OceanContent m_Content;
  OceanSimulation m_Simulation;
  float mf_Level = 0.0f;
  Texture* m_White = nullptr;
  Zev_Ocean* m_Ocean = nullptr;
  VisualInstance m_Instance;
  mth::Matrix44 m_View, m_Projection;
};

// Every grid vertex that lands well inside the screen shows its own grey
// there (within what its neighbours differ by); the sky above the horizon
// stays clear.
TEST_F(OceanPixels, TheCpuGridShowsEachVertexGreyWhereTheVertexLands) {
  const std::vector<uint32_t> texels = Frames(3);
  ASSERT_EQ(m_Simulation.colors.size(), size_t{kOceanGrid} * kOceanGrid);
  const uint32_t width = m_Scene->m_width, height = m_Scene->m_height;
  uint32_t checked = 0, lightest = 0, darkest = 255;
  for (uint32_t r = 1; r + 1 < kOceanGrid; ++r) {
    for (uint32_t col = 1; col + 1 < kOceanGrid; ++col) {
      const uint32_t k = r * kOceanGrid + col;
      float x = 0.0f, y = 0.0f;
      if (!Project(m_Simulation.positions[k], &x, &y)) continue;
      if (x < 2 || y < 2 || x > static_cast<float>(width) - 3 || y > static_cast<float>(height) - 3) continue;
      const int grey = static_cast<int>(m_Simulation.colors[k] & 0xFF);
      int spread = 0;
      // Far rows crowd into one texel row: only vertices with a texel of
      // their own are compared.
      float gap = 1e9f;
      for (uint32_t n : {k - 1, k + 1, k - kOceanGrid, k + kOceanGrid}) {
        spread = std::max(spread, std::abs(static_cast<int>(m_Simulation.colors[n] & 0xFF) - grey));
        float nx = 0.0f, ny = 0.0f;
        if (Project(m_Simulation.positions[n], &nx, &ny)) gap = std::min(gap, std::hypot(nx - x, ny - y));
      }
      if (gap < 1.5f) continue;
      const uint32_t texel = texels[static_cast<uint32_t>(y) * width + static_cast<uint32_t>(x)];
      SCOPED_TRACE(testing::Message() << "vertex " << r << ", " << col << " at " << x << ", " << y);
      EXPECT_NEAR(static_cast<int>((texel >> 16) & 0xFF), grey, spread + 3) << std::hex << texel;
      EXPECT_EQ(texel & 0xFF, (texel >> 16) & 0xFF) << "grey: red and blue alike";
      lightest = std::max<uint32_t>(lightest, grey);
      darkest = std::min<uint32_t>(darkest, grey);
      ++checked;
    }
  }
  EXPECT_GT(checked, 50u) << "the near rows of the grid are on the screen";
  EXPECT_GT(lightest, darkest + 40) << "the grey changes with the angle the water is seen at";
  // The horizon lies tan(30 deg) of the half height above the centre.
  EXPECT_EQ(texels[(height / 8) * width + width / 2], kOceanClear) << "sky";
  EXPECT_NE(texels[(height * 7 / 8) * width + width / 2], kOceanClear) << "water";
}

// The chunk written in a frame is the one drawn; the next frame writes the
// other. Without a simulation nothing is drawn.
TEST_F(OceanPixels, TheTwoChunksTakeTurnsAndNoSimulationDrawsNothing) {
  d3d9::IDirect3DDevice9* d3d = m_Renderer->GetDevice()->GetD3DDevice();
  std::vector<const void*> streams;
  for (int frame = 0; frame < 4; ++frame) {
    d3d9::testing::ClearDraws(d3d);
    const uint32_t before = m_Ocean->cpuChunk;
    Frames(1);
    EXPECT_EQ(m_Ocean->cpuChunk, before ^ 1u);
    size_t count = 0;
    const d3d9::testing::DrawRecord* draws = d3d9::testing::Draws(d3d, &count);
    const d3d9::testing::DrawRecord* grid = nullptr;
    for (size_t i = 0; i < count; ++i)
      if (draws[i].call == d3d9::testing::Call::DrawIndexedPrimitive) grid = &draws[i];
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->type, d3d9::D3DPT_TRIANGLESTRIP);
    EXPECT_EQ(grid->primitiveCount, m_Ocean->stripPrimitives);
    EXPECT_EQ(grid->vertexCount, kOceanGrid * kOceanGrid);
    EXPECT_EQ(grid->state.streams[0].stride, 44u);
    EXPECT_EQ(grid->state.streams[0].buffer, m_Ocean->cpuVertices[before]->Buffer());
    EXPECT_EQ(grid->state.indices, m_Ocean->indexStream->Buffer());
    EXPECT_EQ(grid->state.renderStates[d3d9::D3DRS_CULLMODE], static_cast<d3d9::DWORD>(d3d9::D3DCULL_NONE));
  }
  m_Ocean->simulation = nullptr;
  const std::vector<uint32_t> texels = Frames(1);
  EXPECT_EQ(std::count(texels.begin(), texels.end(), kOceanClear), static_cast<std::ptrdiff_t>(texels.size()));
}

// A reset drops the vertex chunks' device buffers and makes them again;
// the index strip and the GPU grid's chunk survive it. The same sea is drawn
// after it.
TEST_F(OceanPixels, TheSeaIsTheSameAfterADeviceReset) {
  const std::vector<uint32_t> before = Frames(3);
  GraphicsDevice* device = m_Renderer->GetDevice();
  zevtest::RecordingTimer timer;
  zev::DeviceTimer* const kept = device->GetTimer();
  zev::GraphicsDeviceTestAccess::mp_Timer(*device) = &timer;
  d3d9::testing::SetCooperativeLevel(device->GetD3DDevice(), d3d9::D3DERR_DEVICENOTRESET);
  const uint32_t checked = device->CheckDevice(0);
  d3d9::testing::SetCooperativeLevel(device->GetD3DDevice(), d3d9::D3D_OK);
  zev::GraphicsDeviceTestAccess::mp_Timer(*device) = kept;
  ASSERT_EQ(checked, 1u);
  ASSERT_EQ(d3d9::testing::CountCalls(device->GetD3DDevice(), d3d9::testing::Call::Reset), 1u);
  for (GfxVertexBuffer* chunk : m_Ocean->cpuVertices) EXPECT_NE(chunk->Buffer(), nullptr) << "made again";
  // Targets lose what they held.
  m_Scene = m_Renderer->GetDisplayTargets().mp_Colour;
  FillWhite();
  EXPECT_EQ(Frames(2), before);
}

}  // namespace

namespace {

// The GPU path draws what the CPU path draws: the same sea under the same
// camera, once from vertices written by the render thread and once from
// the float targets its passes fill, agree texel by texel.
class OceanPaths : public OceanPixels {
 protected:
  void SetUp() override {
    OceanPixels::SetUp();
    if (HasFatalFailure()) return;
    for (Texture*& texture : m_Displacement) {
      texture = new Texture;
      texture->SetLoadState(Texture::kBlank, 0);
      texture->m_width = texture->m_height = 16;
      texture->m_format = OceanContent::kTargetFormat;
      ASSERT_TRUE(texture->CreateDeviceTexture(m_Renderer->GetDevice()));
    }
    std::copy(m_Displacement, m_Displacement + 3, m_Ocean->displacementTextures);
    // One still wave along x (angular frequency 0: the same heights at any
    // clock time), high enough to show in the grey.
    m_Simulation.waves[1] = {0.05f, 0.0f};
  }
  void TearDown() override {
    for (Texture*& texture : m_Displacement)
      if (texture) texture->Destroy();
    OceanPixels::TearDown();
  }
  Texture* m_Displacement[3] = {};
};

TEST_F(OceanPaths, TheGpuPathDrawsWhatTheCpuPathDraws) {
  const std::vector<uint32_t> cpu = Frames(3);
  m_Ocean->gpuPath = 1;
  const std::vector<uint32_t> gpu = Frames(3);
  ASSERT_EQ(cpu.size(), gpu.size());
  uint32_t water = 0, differing = 0;
  for (size_t i = 0; i < cpu.size(); ++i) {
    if (cpu[i] != kOceanClear) ++water;
    const int a = static_cast<int>(cpu[i] >> 16 & 0xFF), b = static_cast<int>(gpu[i] >> 16 & 0xFF);
    if (std::abs(a - b) > 8) ++differing;
  }
  EXPECT_GT(water, cpu.size() / 2) << "the sea covers the lower part of the scene";
  // Texels on the edge of a triangle may fall either way.
  EXPECT_LT(differing, cpu.size() / 50) << differing << " of " << cpu.size();
  for (Texture* target : m_Ocean->targets) EXPECT_EQ(target, nullptr) << "targets are held within a frame only";
}

// The passes' targets hold, texel by grid vertex, what the CPU path
// computes: displaced positions, and greys from them, with the texture
// places and the ground-map places beside them; blurred, the rays
// and greys went twice through a mean of the 3 x 3 around each.
TEST_F(OceanPaths, TheGridTargetsHoldTheCpuGridAndTheBlurAveragesIt) {
  Frames(2);  // the camera taken, the CPU grid built from it
  const std::vector<mth::Vector3> positions = m_Simulation.positions;
  const std::vector<uint32_t> colours = m_Simulation.colors;
  m_Ocean->gpuPath = 1;
  GraphicsDevice* device = m_Renderer->GetDevice();
  std::vector<float> sharp;
  for (uint32_t blur : {0u, 1u}) {
    SCOPED_TRACE(blur ? "normals blurred" : "normals sharp");
    m_Ocean->blurNormals = blur;
    std::vector<float> read[4];
    for (int compiled = 0; compiled < 2; ++compiled) {
      device->BeginFrame();
      PassState* state = m_Renderer->PushState();
      ASSERT_NE(state, nullptr);
      state->SetColourTarget(0, m_Scene, 0, 0);
      m_Renderer->RestoreState();
      ASSERT_TRUE(OceanContent::EnsureTargets(*m_Ocean, &m_Renderer->GetContext()));
      OceanContent::Simulate(*m_Ocean, 0.0f);
      ASSERT_EQ(OceanContent::UpdateVisibleArea(*m_Ocean), 1u);
      OceanContent::ComputeGridTargets(*m_Ocean, &m_Renderer->GetContext());
      const uint32_t kinds[4] = {Zev_Ocean::kPositionAndFoam, Zev_Ocean::kNormalsAndColor, Zev_Ocean::kUVs,
                                 Zev_Ocean::kDryPosition};
      for (int k = 0; k < 4; ++k) {
        read[k].assign(size_t{kOceanGrid} * kOceanGrid * 4, -1.0f);
        ASSERT_TRUE(d3d9::testing::ReadGlSurface(m_Ocean->targets[kinds[k]]->m_gfxTexture->GetSurface(), false,
                                                 reinterpret_cast<uint8_t*>(read[k].data()), read[k].size() * 4));
      }
      OceanContent::ReleaseTargets(*m_Ocean, &m_Renderer->GetContext());
      m_Renderer->PopState();
      device->EndFrame();
      m_Renderer->Shaders()->FrameStep();
    }
    for (uint32_t k = 0; k < kOceanGrid * kOceanGrid; ++k) {
      const float* p = &read[0][4 * k];
      const mth::Vector3& want = positions[k];
      const float scale = std::max(1.0f, want.Length());
      ASSERT_NEAR(p[0], want.x, 2e-3f * scale) << "vertex " << k;
      ASSERT_NEAR(p[1], want.y, 2e-3f * scale) << "vertex " << k;
      ASSERT_NEAR(p[2], want.z, 2e-3f * scale) << "vertex " << k;
    }
    // The still sea moves no point sideways: the plane point is the
    // position's x and y. Texture places: (x + 4) T / 2^n with T = 0.1 x 16,
    // the turned place 4 T / 2^n with k3 = 0. The ground map through the
    // identity projector: x and y halved, y flipped, moved by half.
    for (uint32_t k = 0; k < kOceanGrid * kOceanGrid; ++k) {
      const mth::Vector3& q = positions[k];
      const float places[4] = {(q.x + 4) * 0.1f, (q.y + 4) * 0.1f, 0.4f, 0.4f};
      const float dry[4] = {q.x, q.y, 0.5f * q.x + 0.5f, 0.5f - 0.5f * q.y};
      for (int i = 0; i < 4; ++i) {
        const float scale = std::max(1.0f, std::fabs(places[i]));
        ASSERT_NEAR(read[2][4 * k + i], places[i], 2e-3f * scale) << "vertex " << k << " place " << i;
        ASSERT_NEAR(read[3][4 * k + i], dry[i], 2e-3f * std::max(1.0f, std::fabs(dry[i])))
            << "vertex " << k << " dry " << i;
      }
    }
    if (!blur) {
      sharp = read[1];
      for (uint32_t k = 0; k < kOceanGrid * kOceanGrid; ++k)
        ASSERT_NEAR(sharp[4 * k + 3] * 255.0f, static_cast<float>(colours[k] & 0xFF), 2.0f) << "vertex " << k;
      continue;
    }
    // Two passes, each the mean of the 3 x 3 texels around (edges clamped).
    std::vector<float> want = sharp;
    for (int pass = 0; pass < 2; ++pass) {
      const std::vector<float> from = want;
      for (int r = 0; r < static_cast<int>(kOceanGrid); ++r)
        for (int c = 0; c < static_cast<int>(kOceanGrid); ++c)
          for (int i = 0; i < 4; ++i) {
            float sum = 0.0f;
            for (int dr = -1; dr <= 1; ++dr)
              for (int dc = -1; dc <= 1; ++dc) {
                const int rr = std::clamp(r + dr, 0, static_cast<int>(kOceanGrid) - 1);
                const int cc = std::clamp(c + dc, 0, static_cast<int>(kOceanGrid) - 1);
                sum += from[4 * (rr * kOceanGrid + cc) + i];
              }
            want[4 * (r * kOceanGrid + c) + i] = sum / 9.0f;
          }
    }
    for (size_t k = 0; k < want.size(); ++k) ASSERT_NEAR(read[1][k], want[k], 1e-3f) << "texel " << k / 4;
  }
}

}  // namespace
