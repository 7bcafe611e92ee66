/*
 * Creates engine handles over physics meshes: both factories pass their mesh, or null when there
 * is none, to Wrap, which takes a host reference and links mesh and handle both ways, and Destroy
 * undoes this.
 */
#include "runtime/meshhandle.h"

#include <new>

#include "runtime/motionshapes.h"
#include "runtime/trianglemesh.h"

namespace physics {

MeshHandle* MeshHandle::Wrap(motion::TriangleMesh* mesh) {
  if (mesh) motion::AddHostReference(mesh);
  auto* handle = new (std::nothrow) MeshHandle();
  if (!handle) {
    // Nobody would hold the reference just taken.
    if (mesh) motion::ReleaseHostReference(mesh);
    return nullptr;
  }
  if (mesh) mesh->m_hostUserData = reinterpret_cast<uintptr_t>(handle);
  handle->mp_Mesh = mesh;
  return handle;
}

MeshHandle* MeshHandle::CreateFromBuffer(const char*, const void* buffer, uint32_t size) {
  motion::TriangleMesh* mesh = nullptr;
  if (buffer) MotionTriangleMeshCreateFromData(&mesh, buffer, size);
  return Wrap(mesh);
}

MeshHandle* MeshHandle::CreateFromTriangles(const char*, const float* vertices, uint32_t vertexCount,
                                            const uint16_t* indices, uint32_t triangleCount, uint32_t option,
                                            uint32_t flag) {
  motion::TriangleMesh* mesh = nullptr;
  MotionTriangleMeshCreate(&mesh, 0, vertices, vertexCount, indices, triangleCount, option, flag ? 0 : 1);
  return Wrap(mesh);
}

void MeshHandle::Destroy(MeshHandle* handle) {
  if (!handle) return;
  if (motion::TriangleMesh* mesh = handle->mp_Mesh) {
    // The mesh can outlive this handle while other references hold it, so its back pointer is
    // cleared first; after the release the mesh may no longer exist and must not be touched.
    mesh->m_hostUserData = 0;
    handle->mp_Mesh = nullptr;
    motion::ReleaseHostReference(mesh);
  }
  delete handle;
}

}  // namespace physics
