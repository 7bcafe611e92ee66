#pragma once
// The engine's handle on a physics triangle mesh, used by the renderer and
// the physics glue. The handle holds one host reference on its mesh, and
// the mesh's host word points back to the handle.
#include <cstdint>

namespace motion {
class TriangleMesh;
}

namespace physics {

class MeshHandle {
 public:
  virtual ~MeshHandle() = default;

  // A handle over the mesh read from a physics data buffer; the handle is
  // made (holding no mesh) when the buffer does not read. Null only when
  // the handle cannot be allocated.
  static MeshHandle* CreateFromBuffer(const char* name, const void* buffer, uint32_t size);
  // The same over a mesh built from vertices (three floats each) and
  // triangleCount triangles of three 16-bit indices. option selects the
  // build mode; flag asks for the fast tree (the physics engine takes its
  // "precise" setting inverted).
  static MeshHandle* CreateFromTriangles(const char* name, const float* vertices, uint32_t vertexCount,
                                         const uint16_t* indices, uint32_t triangleCount, uint32_t option,
                                         uint32_t flag);
  // Releases the mesh's host reference (when there is a mesh) and deletes
  // the handle. Null does nothing.
  static void Destroy(MeshHandle* handle);

  motion::TriangleMesh* GetMesh() const { return mp_Mesh; }

 private:
  MeshHandle() = default;
  static MeshHandle* Wrap(motion::TriangleMesh* mesh);

  motion::TriangleMesh* mp_Mesh = nullptr;
};

}  // namespace physics
