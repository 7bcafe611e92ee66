// The renderer's physics meshes through zev::PhysicsMeshInterface: built
// from triangles, read from stored mesh data, and refused (null, nothing
// left behind) for damaged data.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "../physicsfixture.h"
#include "kernel/math/vector.h"
#include "physics/tests/mesh_blob.h"
#include "runtime/meshhandle.h"
#include "runtime/motion.h"
#include "runtime/motionglobals.h"
#include "runtime/motionmodule.h"
#include "runtime/motionshapes.h"
#include "zev/visualhooks.h"

namespace physics_int_test {
namespace {

// Runs the mesh service through the renderer's interface and uses the library's mesh count to see
// that nothing stays behind. The fixture binds the service, the tests build a small square, write
// its mesh out as a blob and read that back, first intact and then damaged. A mesh has to be
// written out before it is released, because the writer reads from the live mesh.
const mth::Vector3 kPoints[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
// Two triangles share the diagonal from point 0 to point 2. CreateMesh takes the number of
// triangles, 2, not the number of indices, 6.
const uint16_t kIndices[] = {0, 1, 2, 0, 2, 3};

class MeshServiceTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    // Binding comes first, since the interface pointer fetched below is answered by the bound
    // service.
    ASSERT_NE(com::BindByName("physics::MeshService", "zev::PhysicsMeshInterface"), nullptr);
    meshes = zev::g_pPhysicsMeshes.Get();
    ASSERT_NE(meshes, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when there may be no descriptor to unbind.
    if (com::ClassDescriptor* d = com::FindDescriptor("physics::MeshService")) com::Unbind(*d);
    ComponentTest::TearDown();
  }
  zev::PhysicsMeshInterface* meshes = nullptr;
};

TEST_F(MeshServiceTest, TrianglesAndStoredDataMakeMeshes) {
  void* mesh = meshes->CreateMesh(kPoints, 4, kIndices, 2);
  ASSERT_NE(mesh, nullptr);
  motion::TriangleMesh* built = static_cast<physics::MeshHandle*>(mesh)->GetMesh();
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->TriangleCount(), 2u);
  EXPECT_EQ(motion::g_root->Meshes().Count(), 1u);

  const testsupport::MotionBlobWriter blob = physics_test::WriteMesh(*built, false, false);
  meshes->ReleaseMesh(mesh);
  EXPECT_EQ(motion::g_root->Meshes().Count(), 0u);
  void* stored = meshes->CreateFromBuffer("stored", blob.Data(), blob.Size());
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(static_cast<physics::MeshHandle*>(stored)->GetMesh()->TriangleCount(), 2u);
  meshes->ReleaseMesh(stored);
  // Releasing null is allowed and leaves the count alone.
  meshes->ReleaseMesh(nullptr);
  EXPECT_EQ(motion::g_root->Meshes().Count(), 0u);

  EXPECT_EQ(meshes->CreateMesh(nullptr, 4, kIndices, 2), nullptr);
  EXPECT_EQ(meshes->CreateMesh(kPoints, 4, kIndices, 0), nullptr);
  EXPECT_EQ(meshes->CreateFromBuffer("none", nullptr, 16), nullptr);
}

TEST_F(MeshServiceTest, DamagedStoredDataIsRefused) {
  void* mesh = meshes->CreateMesh(kPoints, 4, kIndices, 2);
  ASSERT_NE(mesh, nullptr);
  const testsupport::MotionBlobWriter blob =
      physics_test::WriteMesh(*static_cast<physics::MeshHandle*>(mesh)->GetMesh(), false, false);
  meshes->ReleaseMesh(mesh);
  const std::vector<uint8_t> good(blob.Data(), blob.Data() + blob.Size());
  // The fixed seed repeats the same damage on every run, so a reported round can be reproduced.
  std::mt19937 random(1234);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bad = good;
    if (round % 3 == 0) {
      // The remainder is at most size - 1, so the data is always shorter than the original and may
      // be empty.
      bad.resize(random() % good.size());  // truncated
    } else {
      const int flips = 1 + static_cast<int>(random() % 8);
      // Overwrites one to eight bytes. A random byte can equal the old one or fall where the
      // reader accepts it, which is why a successful read is allowed too.
      for (int f = 0; f < flips; ++f) bad[random() % bad.size()] = static_cast<uint8_t>(random());
    }
    void* read = meshes->CreateFromBuffer("damaged", bad.data(), static_cast<uint32_t>(bad.size()));
    // Either refused or a whole mesh; never anything left behind.
    if (read) {
      EXPECT_NE(static_cast<physics::MeshHandle*>(read)->GetMesh(), nullptr);
      meshes->ReleaseMesh(read);
    }
    // Checked after a refusal as well as after a release, so a mesh registered before the refusal
    // would be noticed.
    EXPECT_EQ(motion::g_root->Meshes().Count(), 0u) << "round " << round;
  }
}

}  // namespace
}  // namespace physics_int_test
