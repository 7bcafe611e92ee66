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
#include "world/gao.h"
#include "world/modifierkindregistry.h"
#include "zev/geometryquery.h"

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

// A `width` x 10 floor at z 0 of two triangles (points 0-3), one element;
// the first surface value of each triangle is its game material, the
// second its sound material.
inline Zev_geometric* MakeColmapFloor(uint16_t material0 = 3, uint16_t sound0 = 30, uint16_t material1 = 4,
                                      uint16_t sound1 = 40, float width = 10.0f) {
  const mth::Vector3 points[4] = {{0, 0, 0}, {width, 0, 0}, {width, 10, 0}, {0, 10, 0}};
  const uint16_t triangles[] = {0, 1, 2, 0, 2, 3};
  const uint16_t words[] = {material0, sound0, material1, sound1};
  zev::CollisionElementDesc element;
  element.mu32_TriangleCount = 2;
  element.mp_Points = triangles;
  element.mp_SurfaceWords = words;
  element.mu16_Material = 6;
  zev::CollisionGeometryDesc desc;
  desc.mp_Points = points;
  desc.mu32_PointCount = 4;
  desc.mp_Elements = &element;
  desc.mu32_ElementCount = 1;
  desc.mu32_Flags = zev::CollisionGeometryDesc::kBounds;
  Zev_geometric* g = zev::GeometryQuery::CreateCollisionGeometry(desc);
  EXPECT_NE(g, nullptr);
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
