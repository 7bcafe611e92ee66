// "physics::MeshService": the renderer's physics meshes (the collision
// meshes of geometric visuals) as physics::MeshHandle objects, bound to
// zev::PhysicsMeshInterface.
#include "kernel/com/registry.h"
#include "kernel/math/vector.h"
#include "runtime/meshhandle.h"
#include "zev/visualhooks.h"

namespace physics {

// Gives the renderer collision meshes as opaque pointers: both creators return a MeshHandle as
// void*, or null, and the renderer hands that pointer back to ReleaseMesh. The service keeps no
// record of them, so releasing each one is up to the caller.
extern com::ClassDescriptor g_MeshServiceDescriptor;

class MeshService final : public zev::PhysicsMeshInterface {
 public:
  uint32_t GetKind() const override { return 2; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_MeshServiceDescriptor; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<zev::PhysicsMeshInterface>(this, id); }

  void* CreateMesh(const mth::Vector3* points, uint32_t pointCount, const uint16_t* indices,
                   uint32_t triangleCount) override {
    if (!points || !indices || pointCount == 0 || triangleCount == 0) return nullptr;
    // The points are passed on as a bare float pointer, so point 2 must start at float 6; padding
    // would shift it.
    static_assert(sizeof(mth::Vector3) == 3 * sizeof(float), "points are three packed floats");
    MeshHandle* handle = MeshHandle::CreateFromTriangles("visual", &points[0].x, pointCount, indices, triangleCount,
                                                         0, 0);
    // A handle that holds no mesh is no mesh for the renderer.
    if (handle && !handle->GetMesh()) {
      // Destroyed here, since the null return leaves the caller nothing to release.
      MeshHandle::Destroy(handle);
      return nullptr;
    }
    return handle;
  }
  // The cast is unchecked, so the pointer must come from one of the two creators.
  void ReleaseMesh(void* mesh) override { MeshHandle::Destroy(static_cast<MeshHandle*>(mesh)); }
  void* CreateFromBuffer(const char* name, const void* data, uint32_t size) override {
    if (!data || size == 0) return nullptr;
    MeshHandle* handle = MeshHandle::CreateFromBuffer(name, data, size);
    if (handle && !handle->GetMesh()) {
      MeshHandle::Destroy(handle);
      return nullptr;
    }
    return handle;
  }
};

com::ClassDescriptor g_MeshServiceDescriptor = com::MakeDescriptor<MeshService>("physics::MeshService");
// Must stay below the descriptor: globals in one file are initialised in order of definition.
const com::ClassRegistration g_MeshServiceRegistration(g_MeshServiceDescriptor);

}  // namespace physics
