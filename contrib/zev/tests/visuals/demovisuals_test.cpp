// The demo data's stored visuals: loaded by key through the game's own
// preloader and data-folder file system, with the renderer up, and drawn
// from their prebuilt GPU data.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "../core/coresupport.h"
#include "core/indexstreams.h"
#include "core/vertexformat.h"
#include "storage/big/implementationlinfsz.h"
#include "storage/big/preloader.h"
#include "testsupport/vazizir/worldresources.h"
#include "visuals/geometricvisual.h"
#include "visuals/lodvisual.h"
#include "visuals/trianglecelltree.h"
#include "visuals/visualhooks.h"

namespace {

namespace dt = d3d9::testing;

class DemoVisuals : public zevcoretest::RendererOnDevice {
 protected:
  void SetUp() override {
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
    m_Base = std::filesystem::temp_directory_path() / ("tarsk_visuals_" + std::to_string(std::random_device()()));
    ASSERT_TRUE(vazizirtest::WriteDemoData(m_Base.string(), &m_Demo));
    m_Files.SetBasePath(m_Base.string().c_str());
    ASSERT_TRUE(m_Files.Open("Data"));
    m_PreviousFiles = big::g_pInterface;
    big::g_pInterface = &m_Files;
    ASSERT_TRUE(loa::Init());
    m_PreviousLoader = loa::g_pInterface;
    loa::g_pInterface = &m_Loader;
  }
  void TearDown() override {
    loa::g_pInterface = m_PreviousLoader;
    loa::Shutdown();
    big::g_pInterface = m_PreviousFiles;
    m_Files.Close();
    std::error_code ignored;
    std::filesystem::remove_all(m_Base, ignored);
    RendererOnDevice::TearDown();
  }
  Zev_geometric* Request(big::Key key) {
    void* slot = nullptr;
    m_Loader.RequestLoad(key, &slot, zev::VisualResource_Load, 0, 0, true, big::InvalidKey);
    m_Loader.ProcessRequests();
    auto* visual = static_cast<Visual*>(slot);
    return visual && visual->kind == Visual::kKindGeometric ? static_cast<Zev_geometric*>(visual) : nullptr;
  }

  std::filesystem::path m_Base;
  vazizirtest::DemoData m_Demo;
  big::ImplementationLinFSZ m_Files;
  big::Interface* m_PreviousFiles = nullptr;
  loa::Implementation m_Loader;
  loa::Interface* m_PreviousLoader = nullptr;
};

TEST_F(DemoVisuals, TheBoxAndTheGroundLoadByKeyAndDrawFromTheirStoredBuffers) {
  Zev_geometric* box = Request(m_Demo.m_BoxKey);
  Zev_geometric* ground = Request(m_Demo.m_GroundKey);
  ASSERT_NE(box, nullptr);
  ASSERT_NE(ground, nullptr);
  EXPECT_EQ(m_Loader.GetObject(m_Demo.m_BoxKey), box) << "registered with the preloader";
  EXPECT_EQ(m_Loader.GetRefCount(box), 1);

  ASSERT_EQ(box->m_ElementCount, 2u);
  EXPECT_EQ(box->m_PointCount, 8u);
  ASSERT_NE(box->m_IndexStreams, nullptr);
  ASSERT_EQ(box->m_IndexStreams->GetRangeCount(), 3u);
  EXPECT_EQ(box->m_IndexStreams->GetRanges()[2].mu32_Material, 2u) << "the last element's material";
  ASSERT_NE(box->m_VertexFormat, nullptr);
  ASSERT_NE(box->m_VertexBuffer, nullptr);
  EXPECT_EQ(box->mp_BufferPool, &m_Renderer->GetGeometryPool());
  ASSERT_NE(box->FindColorLayer(1), nullptr);
  ASSERT_NE(box->GetBoundsHelper(), nullptr);
  EXPECT_EQ(box->instanceable, 1);

  zev::GraphicsDevice* device = m_Renderer->GetDevice();
  dt::ClearDraws(m_D3D);
  device->BeginFrame();
  m_Renderer->DrawVisualMesh(ground);
  m_Renderer->DrawVisualMesh(box);
  m_Renderer->DrawVisualMeshStreams(box, box->m_VertexFormat, 1);
  device->EndFrame();
  size_t count = 0;
  const dt::DrawRecord* draws = dt::Draws(m_D3D, &count);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(draws[0].primitiveCount, 2u);
  EXPECT_EQ(draws[0].vertexCount, 4u);
  EXPECT_EQ(draws[0].state.streams[0].buffer, ground->m_VertexBuffer->mp_Buffer->Buffer());
  EXPECT_EQ(draws[1].primitiveCount, 2u) << "the box's first part: its top";
  EXPECT_EQ(draws[1].vertexCount, 8u);
  EXPECT_EQ(draws[1].state.indices, box->m_IndexStreams->GetChunk(0)->mp_Buffer->Buffer());
  // The colour layer as a second stream, built on demand from the remap.
  ASSERT_NE(box->FindColorLayer(1)->mp_Buffer, nullptr);
  EXPECT_EQ(draws[2].state.streams[1].buffer, box->FindColorLayer(1)->mp_Buffer->mp_Buffer->Buffer());

  box->Release();
  ground->Release();
  EXPECT_EQ(m_Loader.GetObject(m_Demo.m_BoxKey), nullptr);
}

TEST_F(DemoVisuals, TheSpheresLevelOfDetailLoadsItsThreeLevelsAndChoosesByDistance) {
  void* slot = nullptr;
  m_Loader.RequestLoad(m_Demo.m_LodKey, &slot, zev::VisualResource_Load, 0, 0, true, big::InvalidKey);
  for (int pass = 0; pass < 4; ++pass) m_Loader.ProcessRequests();
  auto* lod = static_cast<Visual*>(slot);
  ASSERT_NE(lod, nullptr);
  ASSERT_EQ(lod->kind, Visual::kKindLod);
  auto& levels = *static_cast<Zev_lod*>(lod);
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_NE(levels.m_Levels[i], nullptr) << i;
    EXPECT_EQ(levels.m_Levels[i], m_Loader.GetObject(m_Demo.m_SphereKeys[i])) << "shared through the preloader";
    EXPECT_EQ(levels.m_Levels[i]->kind, Visual::kKindGeometric);
  }
  EXPECT_EQ(levels.m_Levels[3], nullptr);
  levels.Prepare();
  EXPECT_EQ(levels.m_LevelCount, 3);
  EXPECT_EQ(levels.IsAnimated(), 1u) << "the level choice runs every frame";
  EXPECT_EQ(levels.bounds, levels.m_Levels[0]->bounds);
  const struct {
    float distance;
    uint32_t level;
  } choices[] = {{5.0f, 0}, {10.5f, 1}, {29.0f, 1}, {31.0f, 2}, {1000.0f, 2}};
  for (const auto& c : choices) EXPECT_EQ(levels.ChooseLevel(c.distance), c.level) << c.distance;

  // Each level builds its GPU data from its own source data.
  const uint32_t triangles[3] = {24 * 2 * 11, 12 * 2 * 5, 6 * 2 * 2};
  for (uint32_t i = 0; i < 3; ++i) {
    auto* sphere = static_cast<Zev_geometric*>(levels.m_Levels[i]);
    sphere->Unload(GeometryBuildTarget::Renderer());
    ASSERT_NE(sphere->m_VertexBuffer, nullptr) << i;
    ASSERT_NE(sphere->m_IndexStreams, nullptr) << i;
    ASSERT_GE(sphere->m_IndexStreams->GetRangeCount(), 1u) << i;
    EXPECT_EQ(sphere->m_IndexStreams->GetRanges()[0].mu32_IndexCount, 3 * triangles[i]) << i;
  }
  lod->Release();
  for (uint32_t key : m_Demo.m_SphereKeys) EXPECT_EQ(m_Loader.GetObject(key), nullptr) << "levels released with it";
}

}  // namespace
