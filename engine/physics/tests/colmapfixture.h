#pragma once
// Collision map tests: a file system and a preloader that records what is
// requested, the spatial registry, and a floor geometry in memory.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "enginephysics/gamematerial.h"
#include "enginephysics/modifier_cob.h"
#include "kernel/big/preloader.h"
#include "kernel/spatial/spatialregistry.h"
#include "testsupport/physicsint/gmatwriter.h"
#include "testsupport/resource/resourcetestutil.h"
#include "visuals/geometricvisual.h"
#include "world/gao.h"
#include "world/modifierkindregistry.h"

namespace physics_int_test {

class RecordingPreloader : public restest::FakePreloader {
 public:
  struct Requested {
    big::Key key;
    void** out;
    loa::LoadCallback callback;
    uintptr_t argument;
  };
  void RequestLoad(big::Key key, void** out, loa::LoadCallback callback, uint32_t, uintptr_t argument, bool,
                   big::Key) override {
    requests.push_back({key, out, callback, argument});
  }
  void ProcessRequests() override { ++processed; }
  std::vector<Requested> requests;
  int processed = 0;
};

// A 10 x 10 floor at z 0 of two triangles (points 0-3), one element; the
// first surface value of each triangle is its game material, the second
// its sound material.
inline Zev_geometric* MakeColmapFloor(uint16_t material0 = 3, uint16_t sound0 = 30, uint16_t material1 = 4,
                                      uint16_t sound1 = 40) {
  auto* g = new Zev_geometric();
  EXPECT_TRUE(g->Create(4, 0, 0, 1, 0, 0, 0, 0, 0, false, false));
  const float points[4][3] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
  for (uint32_t i = 0; i < 4; ++i) g->SetPoint(i, points[i][0], points[i][1], points[i][2]);
  EXPECT_TRUE(g->SetElement(0, 2, 6, GeomElement::kNoMaterial, false));
  GeomTriangle a{}, b{};
  a.mu16_Points[0] = 0, a.mu16_Points[1] = 1, a.mu16_Points[2] = 2;
  b.mu16_Points[0] = 0, b.mu16_Points[1] = 2, b.mu16_Points[2] = 3;
  g->SetTriangle(0, 0, a);
  g->SetTriangle(0, 1, b);
  const uint16_t words[] = {material0, sound0, material1, sound1};
  EXPECT_TRUE(g->SetSurfaceWords(0, 2, words));
  g->UpdateBounds(false, false);
  return g;
}

class ColmapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedType = physics::Modifier_COB::GetRayCastType();
    SpatialRegistry_Reset(1, 64, 0);
    ASSERT_NE(Registry(), nullptr);
  }
  void TearDown() override {
    physics::Modifier_COB::SetRayCastType(savedType);
    SpatialRegistry_Shutdown();
  }
  static SpatialRegistry* Registry() {
    SpatialRegistryList* list = SpatialRegistry_Get();
    return list && list->m_GroupCount ? list->m_ppGroups[0] : nullptr;
  }
  // The colmap loader for a key, as the preloader calls it for an owner.
  physics::Modifier_COB* ReadColmap(big::Key key, Gao* owner) {
    loa::Request request{key, reinterpret_cast<uintptr_t>(owner), nullptr, nullptr};
    return static_cast<physics::Modifier_COB*>(physics::Modifier_COB::ReadFile(&request.m_Key));
  }
  static physics::GameMaterialLibrary* Library(std::vector<testsupport::GameMaterialRecord> records) {
    std::vector<uint8_t> bytes = testsupport::WriteGameMaterials(2, records);
    MemoryStream stream = restest::StreamOver(bytes);
    return physics::GameMaterialLibrary::Read(stream);
  }

  restest::FakeFileSystem files;
  RecordingPreloader preloader;
  uint16_t savedType = 0;
};

}  // namespace physics_int_test
