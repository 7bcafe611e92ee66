/*
 * Checks the host-side mesh handle: how it is made from triangles or a stored buffer, and how it
 * shares ownership of the library mesh. A handle owns one host reference, and a mesh leaves the
 * root's mesh list once its last reference goes. The tests therefore watch the reference counts
 * and the length of that list.
 */
#include <gtest/gtest.h>

#include "library_fixture.h"
#include "mesh_blob.h"
#include "runtime/meshhandle.h"
#include "runtime/motion.h"
#include "runtime/motionglobals.h"
#include "runtime/motionmodule.h"
#include "runtime/motionshapes.h"
#include "runtime/trianglemesh.h"

namespace {

class MeshHandleTest : public ::testing::Test {
 protected:
  // The allocator is set before MotionInit, so what the library allocates from then on is
  // recorded.
  void SetUp() override {
    MotionSetWorkerProcessors(0, nullptr);
    MotionSetAllocator(&m_Host);
    MotionInit();
  }
  void TearDown() override {
    // Shutdown must come first, since the library may hold blocks until then. Whatever is still
    // live afterwards is a leak.
    MotionShutdown();
    EXPECT_EQ(m_Host.LiveBlocks(), 0u);
  }
  physics_test::RecordingAllocator m_Host;
};

// Four corners of a 2 by 2 square in the plane y = 0, split into two triangles along the diagonal
// from corner 0 to corner 2.
const float kMeshVertices[] = {-1, 0, -1, 1, 0, -1, 1, 0, 1, -1, 0, 1};
const uint16_t kMeshIndices[] = {0, 1, 2, 0, 2, 3};

TEST_F(MeshHandleTest, AnUnreadableBufferGivesAHandleWithoutMesh) {
  const uint8_t junk[] = {9, 9, 9, 9, 1, 2, 3};
  // The null buffer is passed with a nonzero size, so the size alone must not lead to a read.
  for (const void* buffer : {static_cast<const void*>(junk), static_cast<const void*>(nullptr)}) {
    physics::MeshHandle* handle = physics::MeshHandle::CreateFromBuffer("junk", buffer, sizeof junk);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->GetMesh(), nullptr);
    EXPECT_EQ(motion::g_root->Meshes().Count(), 0u);
    physics::MeshHandle::Destroy(handle);  // only the handle goes
  }
  physics::MeshHandle::Destroy(nullptr);
}

TEST_F(MeshHandleTest, AHandleHoldsOneHostReferenceAndIsTheMeshsHostWord) {
  physics::MeshHandle* handle =
      physics::MeshHandle::CreateFromTriangles("quad", kMeshVertices, 4, kMeshIndices, 2, 0, 0);
  ASSERT_NE(handle, nullptr);
  motion::TriangleMesh* mesh = handle->GetMesh();
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->TriangleCount(), 2u);
  EXPECT_EQ(mesh->m_hostUserData, reinterpret_cast<uintptr_t>(handle));
  // The handle's single reference shows in both numbers, because host references are part of the
  // total.
  EXPECT_EQ(mesh->ReferenceCount(), 1);
  EXPECT_EQ(mesh->HostUserCount(), 1);
  // A library reference outlives the handle: the mesh stays, unlinked.
  mesh->AddRef();
  // The total drops from 2 to 1. The mesh's link to the handle must be cleared too, or it would
  // point at a destroyed handle.
  physics::MeshHandle::Destroy(handle);
  EXPECT_EQ(mesh->ReferenceCount(), 1);
  EXPECT_EQ(mesh->HostUserCount(), 0);
  EXPECT_EQ(mesh->m_hostUserData, 0u);
  mesh->Release();
  EXPECT_EQ(motion::g_root->Meshes().Count(), 0u);
}

TEST_F(MeshHandleTest, AStoredMeshReadsIntoAHandle) {
  motion::TriangleMesh* source = nullptr;
  MotionTriangleMeshCreate(&source, 0, kMeshVertices, 4, kMeshIndices, 2, 1, 1);
  ASSERT_NE(source, nullptr);
  MotionObjectAddRef(source);
  const testsupport::MotionBlobWriter blob = physics_test::WriteMesh(*source, false, false);
  // The source mesh goes before the load, so the new mesh can depend on the blob alone.
  MotionObjectRelease(source);
  physics::MeshHandle* handle = physics::MeshHandle::CreateFromBuffer("stored", blob.Data(), blob.Size());
  ASSERT_NE(handle, nullptr);
  ASSERT_NE(handle->GetMesh(), nullptr);
  EXPECT_EQ(handle->GetMesh()->TriangleCount(), 2u);
  EXPECT_EQ(handle->GetMesh()->HostUserCount(), 1);
  physics::MeshHandle::Destroy(handle);
  EXPECT_EQ(motion::g_root->Meshes().Count(), 0u);
}

}  // namespace
