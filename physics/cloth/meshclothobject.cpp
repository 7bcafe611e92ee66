/*
 * Implements a cloth made of a free triangle list: creation, loading from a data reader, cloning
 * and release. Create builds the parts in steps, the base first; Load replaces the triangles and
 * reads trees if the data holds them; Clone calls Create and then copies the state into the
 * result. Create and Clone rely on the destructor to free a partly built cloth. A triangle is
 * three 16-bit particle indices, six bytes, and triangleCount must match the array.
 */
#include "cloth/clothboundingtree.h"
#include "cloth/clothobject.h"

namespace motion {

namespace {

// Copies a tree into the clone's, making or dropping the clone's tree so
// that both cloths have the same trees.
template <typename Make>
bool CopyTree(const ClothBoundingTree* from, ClothBoundingTree*& to, Make make) {
  // Create picks trees from the flags while Load picks them from the data, so the two cloths can
  // differ in which trees they have. A tree made here is stored through the reference before it is
  // filled, so it is deleted along with the clone if CopyTo fails.
  if (from == nullptr) {
    delete to;
    to = nullptr;
    return true;
  }
  if (to == nullptr) to = make();
  return to != nullptr && from->CopyTo(*to);
}

}  // namespace

MeshClothObject::~MeshClothObject() {
  delete particleTree;
  delete triangleTree;
  particleTree = nullptr;
  triangleTree = nullptr;
  PhysicsFree(triangles);
  triangles = nullptr;
  triangleCount = 0;
  m_set.Release();
}

// Each step runs only if the ones before it succeeded, and a failure ends in one delete that frees
// whatever was built, with null returned. BuildBase comes first because later steps read the
// cloth's Capacity() and flags.
MeshClothObject* MeshClothObject::Create(uint32_t particles, uint32_t triangleTotal, uint32_t c0, uint32_t c1,
                                         uint32_t c2, const ClothDescription& description,
                                         const AttachmentDescription* attachmentDescriptions,
                                         uint32_t extraVertices) {
  if (triangleTotal > IndexListTree::kMaxElements) return nullptr;
  auto* cloth = new MeshClothObject();
  if (cloth == nullptr) return nullptr;
  bool ok = cloth->BuildBase(particles, description, attachmentDescriptions) &&
            cloth->m_set.BuildMesh(cloth->Capacity(), cloth->flags, c0, c1, c2);
  if (ok && triangleTotal != 0) {
    cloth->triangles = static_cast<uint16_t*>(PhysicsAlloc(6u * triangleTotal, 16));
    ok = cloth->triangles != nullptr;
    // Until real triangles are filled in, each triple reads 0, 0, 0 instead of stray indices.
    if (ok) std::memset(cloth->triangles, 0, 6u * triangleTotal);
  }
  cloth->triangleCount = ok ? triangleTotal : 0;
  const ClothFeatureFlags& flags = cloth->flags;
  if (ok && flags.AnyCollision()) {
    cloth->particleTree = new IndexListParticleTree(particles);
    ok = cloth->particleTree != nullptr && cloth->particleTree->IsValid();
  }
  if (ok && flags.NeedsTriangleTree()) {
    cloth->triangleTree = new IndexListTriangleTree(triangleTotal);
    ok = cloth->triangleTree != nullptr && cloth->triangleTree->IsValid();
  }
  if (ok && flags.Has(ClothFeatureFlags::kTearing)) {
    cloth->tear = new ClothTearState();
    ok = cloth->tear != nullptr &&
         cloth->tear->Build(particles, triangleTotal, c0, c1, flags.Has(ClothFeatureFlags::kTethers));
  }
  if (ok && flags.Has(ClothFeatureFlags::kAdditionalVertices)) {
    cloth->additionalVertices = new AdditionalVertexTable();
    ok = cloth->additionalVertices != nullptr && cloth->additionalVertices->Build(triangleTotal, extraVertices);
  }
  if (!ok) {
    delete cloth;
    return nullptr;
  }
  return cloth;
}

// Only the low 16 bits of index count, so 0x10002 means triangle 2, stored at entries 6 to 8. The
// masked index is returned even when it is out of range.
uint32_t MeshClothObject::GetTriangle(uint32_t index, uint32_t& a, uint32_t& b, uint32_t& c) const {
  const uint32_t i = index & 0xFFFFu;
  if (i >= triangleCount) {
    a = b = c = 0;  // no such triangle
    return i;
  }
  a = triangles[3 * i];
  b = triangles[3 * i + 1];
  c = triangles[3 * i + 2];
  return i;
}

void MeshClothObject::RefreshTriangleTree() {
  const ClothTriangles list = {triangles, triangleCount};
  if (triangleTree != nullptr) triangleTree->Refit(positions.data, particleCount, &list);
  triangleTreeDirty = 0;
}

// The order matters: triangle indices are checked against the particleCount that LoadBase sets up,
// and trees are made only once the triangles have been read without error.
void MeshClothObject::Load(MotionDataReader& reader) {
  LoadBase(reader);
  if (reader.HasError()) return;
  m_set.Load(reader);
  if (reader.HasError()) return;
  if (!FindClothChunk(reader, 0x1112, 4, true)) return;
  const uint32_t count = reader.ReadU32();
  if (count > IndexListTree::kMaxElements) {
    reader.SetError();
    return;
  }
  if (!FindClothArray(reader, 0x1113, count, 6, true)) return;
  // The count and the array chunk have been checked by now, so an error before this point leaves
  // the old triangles in place. The count stays 0 until the new array exists.
  PhysicsFree(triangles);
  triangles = nullptr;
  triangleCount = 0;
  if (count != 0) {
    triangles = static_cast<uint16_t*>(PhysicsAlloc(6u * count, 16));
    if (triangles == nullptr) {
      reader.SetError();
      return;
    }
  }
  triangleCount = count;
  for (uint32_t i = 0; i < 3 * count; ++i) {
    triangles[i] = reader.ReadU16();
    if (triangles[i] >= particleCount) reader.SetError();
  }
  if (reader.HasError()) return;
  if (FindClothChunk(reader, 0x1120, 1, true) && reader.ReadBool()) {
    auto* tree = new IndexListParticleTree(particleCount);
    // Stored before loading, so the destructor frees the tree even if its Load fails.
    particleTree = tree;
    if (tree == nullptr || !tree->Load(reader)) reader.SetError();
  }
  if (reader.HasError()) return;
  if (FindClothChunk(reader, 0x1121, 1, true) && reader.ReadBool()) {
    auto* tree = new IndexListTriangleTree(triangleCount);
    triangleTree = tree;
    if (tree == nullptr || !tree->Load(reader)) reader.SetError();
  }
  if (reader.HasError() || !m_set.Validate(reader, particleCount, Capacity(), flags)) return;
  if (!ValidateBase(triangleCount)) reader.SetError();
}

ClothObject* MeshClothObject::Clone() const {
  AttachmentDescription* descriptions = CopyDescriptions();
  if (attachments.count != 0 && descriptions == nullptr) return nullptr;
  ClothDescription description = {flags, settings};
  // Passing this cloth's own counts gives the copy arrays of equal size, which the memcpy of the
  // triangles below depends on.
  MeshClothObject* copy = Create(particleCount, triangleCount, m_set.lists[0].count, m_set.lists[1].count,
                                 m_set.lists[2].count, description, descriptions,
                                 additionalVertices != nullptr ? additionalVertices->vertexCount : 0);
  PhysicsFree(descriptions);
  if (copy == nullptr) return nullptr;
  bool ok = CloneBase(*copy) && copy->m_set.CloneFrom(m_set);
  if (ok && triangleCount != 0) std::memcpy(copy->triangles, triangles, 6u * triangleCount);
  // The copy's trees follow this cloth's, whatever its flags say.
  if (ok) ok = CopyTree(particleTree, copy->particleTree, [&] { return new IndexListParticleTree(particleCount); });
  if (ok) ok = CopyTree(triangleTree, copy->triangleTree, [&] { return new IndexListTriangleTree(triangleCount); });
  if (!ok) {
    delete copy;
    return nullptr;
  }
  copy->ActivateGpu();
  return copy;
}

uint32_t MeshClothObject::GetMemorySize() const {
  return GetBaseMemorySize() + static_cast<uint32_t>(sizeof(*this)) + m_set.GetMemorySize() + 6u * triangleCount +
         (particleTree != nullptr ? particleTree->GetMemorySize() : 0u);
}

}  // namespace motion

namespace motion {

// Unlike GetTriangle, this does not mask the number and reports a bad one by returning false. In
// that case out may already hold some of the indices.
bool MeshClothObject::AttachmentTriangle(uint32_t code, uint32_t out[3]) const {
  if (code >= triangleCount || triangles == nullptr) return false;
  for (int k = 0; k < 3; ++k) {
    out[k] = triangles[3 * code + k];
    if (out[k] >= particleCount) return false;
  }
  return true;
}

}  // namespace motion
