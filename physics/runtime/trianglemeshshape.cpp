/*
 * Places a shared triangle mesh in a body: it scales the mesh's tree bounds into a world box,
 * hands ray casts to the mesh and maps triangles to materials. The mesh does the geometric work
 * and receives this shape with every cast, so that scale and materials stay per shape while the
 * triangles are shared. The shape holds one reference on the mesh and one on each non-null entry
 * of its material list. A cast needs a mesh to hit anything, and SetTriangleMaterials needs one to
 * know the triangle count.
 */
#include "runtime/trianglemeshshape.h"

#include <cmath>
#include <cstring>

#include "runtime/motiondatakeys.h"
#include "runtime/motiondatareader.h"
#include "runtime/objectregistry.h"
#include "runtime/physicsmaterial.h"
#include "runtime/trianglemesh.h"

namespace motion {

TriangleMeshShape::TriangleMeshShape() : Shape(kShapeTriangleMesh) {}

// The reference added here is the one the destructor releases. Clone passes 1 to keep the default
// material.
TriangleMeshShape::TriangleMeshShape(TriangleMesh* mesh, int32_t /*unused*/, int32_t defaultMaterial)
    : Shape(kShapeTriangleMesh), m_mesh(mesh) {
  if (defaultMaterial != 1) DropMaterial();
  if (m_mesh != nullptr) m_mesh->AddRef();
}

TriangleMeshShape::~TriangleMeshShape() {
  ClearMaterials();
  if (m_mesh != nullptr) m_mesh->Release();
  m_mesh = nullptr;
}

// Works from centre and half extents, so a negative scale needs no swap of minimum and maximum. On
// one unrotated axis, minimum -1, extent 4 and scale -2 give half 4 and centre -2, hence -6 to 2.
// Without a mesh the box shrinks to the transform's translation.
void TriangleMeshShape::ComputeAabb(float box[6], const PhysTransform& transform) const {
  float h[3] = {0, 0, 0};
  float c[3] = {0, 0, 0};
  if (m_mesh != nullptr) {
    for (int k = 0; k < 3; ++k) {
      h[k] = std::fabs(m_scale[k] * m_mesh->m_tree.m_extent[k] * 0.5f);
      c[k] = m_scale[k] * (m_mesh->m_tree.m_min[k] + m_mesh->m_tree.m_extent[k] * 0.5f);
    }
  }
  for (int k = 0; k < 3; ++k) {
    const float centre = c[0] * transform.row[0].Lane(k) + c[1] * transform.row[1].Lane(k) +
                         c[2] * transform.row[2].Lane(k) + transform.row[3].Lane(k);
    // Absolute rotation terms add up the farthest reach of the rotated box along each world axis,
    // so the result encloses it in any orientation.
    const float half = std::fabs(transform.row[0].Lane(k)) * h[0] + std::fabs(transform.row[1].Lane(k)) * h[1] +
                       std::fabs(transform.row[2].Lane(k)) * h[2];
    box[k] = centre - half;
    box[k + 3] = centre + half;
  }
}

bool TriangleMeshShape::RayCastAll(const ShapeRay& ray, RayHitList& hits) const {
  if (m_mesh == nullptr) {
    // The caller's list may hold earlier hits, so it is emptied even though nothing is cast.
    hits.Clear();
    return false;
  }
  return m_mesh->RayCastAll(ray, hits, this);
}

bool TriangleMeshShape::RayCastClosest(const ShapeRay& ray, RayHit& closest) const {
  return m_mesh != nullptr && m_mesh->RayCastClosest(ray, closest, this);
}

bool TriangleMeshShape::RayCastAny(const ShapeRay& ray) const {
  return m_mesh != nullptr && m_mesh->RayCastAny(ray, this);
}

// Without per-triangle bytes every triangle has the shape's own material; with them, the byte is
// an index into m_materials.
PhysicsMaterial* TriangleMeshShape::TriangleMaterial(uint32_t triangle) const {
  if (m_triangleMaterials.count == 0) return m_material;
  if (triangle >= m_triangleMaterials.count) return nullptr;
  const uint8_t index = m_triangleMaterials[triangle];
  return index < m_materials.count ? m_materials[index] : nullptr;
}

void TriangleMeshShape::SetMaterials(PhysicsMaterial* const* materials, uint32_t count) {
  // New references are taken before the old ones are released, so a material in both lists never
  // drops to zero in between.
  for (uint32_t i = 0; i < count; ++i)
    if (materials[i] != nullptr) materials[i]->AddRef();
  for (uint32_t i = 0; i < m_materials.count; ++i)
    if (m_materials[i] != nullptr) m_materials[i]->Release();
  m_materials.count = 0;
  m_materials.SetCapacity(count);
  if (count != 0) std::memcpy(m_materials.data, materials, sizeof(PhysicsMaterial*) * count);
  m_materials.count = count;
}

void TriangleMeshShape::SetTriangleMaterials(const uint32_t* words) {
  if (m_mesh == nullptr) return;
  const uint32_t n = m_mesh->TriangleCount();
  if (m_triangleMaterials.count == 0) {
    m_triangleMaterials.SetCapacity(n);
    m_triangleMaterials.count = n;
  }
  for (uint32_t i = 0; i < n && i < m_triangleMaterials.count; ++i) {
    // words is in the order of the source triangles, while the mesh may store them in another;
    // m_sourceIndex leads from stored to source. The array must therefore reach the largest source
    // index, and only the low 8 bits of each word are kept.
    const uint32_t source = m_mesh->m_sourceIndex.count != 0 ? m_mesh->m_sourceIndex[i] : i;
    m_triangleMaterials[i] = static_cast<uint8_t>(words[source]);
  }
}

void TriangleMeshShape::ClearMaterials() {
  for (uint32_t i = 0; i < m_materials.count; ++i)
    if (m_materials[i] != nullptr) m_materials[i]->Release();
  m_materials.count = 0;
  m_materials.SetCapacity(0);
  m_triangleMaterials.SetCapacity(0);
}

void TriangleMeshShape::Read(MotionDataReader& reader) {
  Shape::Read(reader);
  if (reader.FindChunk(kChunkMesh, 8, 3, true)) {
    if (m_mesh != nullptr) m_mesh->Release();
    m_mesh = nullptr;
    if (!reader.ReadObjectRefAddRef(&m_mesh, kTypeTriangleMesh)) {
      m_mesh = nullptr;
      reader.SetError();
    }
    if (reader.RemainingInChunk() >= 12) {
      for (float& s : m_scale) s = reader.ReadF32();
    } else {
      // A chunk with fewer than 12 bytes left carries no scale, and the mesh keeps its own size.
      m_scale[0] = m_scale[1] = m_scale[2] = 1.0f;
    }
  }
  if (!reader.FindChunk(kChunkMaterialCounts, 8, 3, true)) return;
  const uint32_t byteCount = reader.ReadU32();
  const uint32_t materialCount = reader.ReadU32();
  // One byte per triangle and an 8-bit index: larger counts cannot be right.
  if (byteCount > 0xFFFFu || materialCount > 256u) {
    reader.SetError();
    return;
  }
  if (reader.FindCountedChunk(kChunkTriangleMaterials, byteCount, 1, 0, 3, true)) {
    m_triangleMaterials.SetCapacity(0);
    m_triangleMaterials.SetCapacity(byteCount);
    m_triangleMaterials.count = byteCount;
    if (byteCount != 0) reader.ReadBytes(m_triangleMaterials.data, byteCount);
    // Each byte must name an entry of the list to come: with 3 materials, 0 to 2 pass and 3 fails
    // the load.
    for (uint32_t i = 0; i < byteCount; ++i)
      if (m_triangleMaterials[i] >= materialCount) {
        reader.SetError();
        return;
      }
  }
  if (!reader.FindCountedChunk(kChunkMaterials, materialCount, 8, 0, 3, true)) {
    ClearMaterials();
    return;
  }
  // The old list is set aside and released only after the new references are read, which keeps
  // materials common to both alive.
  PhysicsArray<PhysicsMaterial*> previous = m_materials;
  m_materials = PhysicsArray<PhysicsMaterial*>();
  m_materials.SetCapacity(materialCount);
  m_materials.count = materialCount;
  for (uint32_t i = 0; i < materialCount; ++i) {
    m_materials[i] = nullptr;
    if (!reader.ReadObjectRefAddRef(&m_materials.data[i], kTypeMaterial)) {
      // A failed slot ends as null, which the release loops skip.
      m_materials[i] = nullptr;
      reader.SetError();
    }
  }
  for (uint32_t i = 0; i < previous.count; ++i)
    if (previous[i] != nullptr) previous[i]->Release();
  previous.SetCapacity(0);
}

// The copy shares the mesh through its own reference and takes its own references on the
// materials.
Shape* TriangleMeshShape::Clone() const {
  auto* copy = new TriangleMeshShape(m_mesh, 0, 1);
  if (copy == nullptr) return nullptr;
  // The full count: an 8-bit copy would turn 256 materials into none.
  if (m_materials.count != 0) copy->SetMaterials(m_materials.data, m_materials.count);
  if (m_triangleMaterials.count != 0 && m_mesh != nullptr) {
    const uint32_t n = m_mesh->TriangleCount();
    copy->m_triangleMaterials.SetCapacity(n);
    copy->m_triangleMaterials.count = n;
    // Triangles beyond the copied bytes get index 0: with 5 triangles and 3 bytes, the last two
    // use the first material.
    std::memset(copy->m_triangleMaterials.data, 0, n);
    std::memcpy(copy->m_triangleMaterials.data, m_triangleMaterials.data,
                n < m_triangleMaterials.count ? n : m_triangleMaterials.count);
  }
  std::memcpy(copy->m_scale, m_scale, sizeof m_scale);
  CopyBaseTo(copy);
  return copy;
}

void InstallTriangleMeshShapeMaker(MotionObjectRegistry& registry) {
  registry.SetShapeMaker(kShapeTriangleMesh, [](MotionDataReader& r) -> Shape* {
    auto* shape = new TriangleMeshShape();
    shape->DropMaterial();
    shape->Read(r);
    return shape;
  });
}

}  // namespace motion
