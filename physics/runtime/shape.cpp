/*
 * Holds the growable hit list that ray tests fill and the part of a shape common to its kinds. The
 * list starts in its inline array, and Reserve alone moves it between that array and an allocated
 * block, while Append and SetCount go through it. A shape owns one reference on its material, and
 * SetMaterial, Read and the destructor give it up through DropMaterial.
 */
#include "runtime/shape.h"

#include <cstring>

#include "runtime/motiondatakeys.h"
#include "runtime/motiondatareader.h"
#include "runtime/physicsmaterial.h"

namespace motion {

RayHitList::~RayHitList() {
  if (!IsInline()) PhysicsFree(m_items);
}

void RayHitList::Reserve(int32_t n) {
  if (n < 0) n = 0;
  if (n <= kInlineCount) {
    if (!IsInline()) {
      const int32_t keep = m_count < n ? m_count : n;
      std::memcpy(m_inline, m_items, sizeof(RayHit) * static_cast<size_t>(keep));
      PhysicsFree(m_items);
      m_items = m_inline;
    }
    m_capacity = kInlineCount;
  } else {
    auto* items = static_cast<RayHit*>(PhysicsAlloc(sizeof(RayHit) * static_cast<size_t>(n), 16));
    if (items == nullptr) return;  // refused: the list stays as it was
    const int32_t keep = m_count < n ? m_count : n;
    std::memcpy(items, m_items, sizeof(RayHit) * static_cast<size_t>(keep));
    if (!IsInline()) PhysicsFree(m_items);
    m_items = items;
    m_capacity = n;
  }
  if (m_count > n) m_count = n;
}

void RayHitList::Append(const RayHit& hit) {
  if (m_count == m_capacity) Reserve(m_capacity * 2);
  // Still full means the allocation was refused, so the hit is dropped and the list stays valid.
  if (m_count == m_capacity) return;
  m_items[m_count++] = hit;
}

void RayHitList::SetCount(int32_t n) {
  if (n > m_capacity) {
    // From capacity 16, a request for 40 steps through 32 to 64.
    int32_t capacity = m_capacity;
    while (capacity < n) capacity *= 2;
    Reserve(capacity);
    if (n > m_capacity) return;
  }
  m_count = n < 0 ? 0 : n;
}

Shape::Shape(uint16_t kind) : m_material(PhysicsMaterial::AcquireDefault()), m_kind(kind) {}

Shape::~Shape() { DropMaterial(); }

bool Shape::IsKind(uint32_t classId) const {
  return classId == ClassId() || (classId == kShapeAnyConvex && IsConvex());
}

void Shape::SetMaterial(PhysicsMaterial* material) {
  // Taken before the old reference is released, so setting the same material again cannot destroy
  // it in between.
  if (material != nullptr) material->AddRef();
  DropMaterial();
  m_material = material;
}

void Shape::DropMaterial() {
  PhysicsMaterial* material = m_material;
  m_material = nullptr;
  if (material != nullptr) material->Release();
}

void Shape::CopyBaseTo(Shape* other) const {
  other->m_kind = m_kind;
  // Without a material here, the other shape keeps the one it has.
  if (m_material != nullptr) other->SetMaterial(m_material);
}

void Shape::Read(MotionDataReader& reader) {
  reader.RegisterObject(this, kTypeShape);
  m_userData = reader.FindChunk(kChunkHostUserData, 8, 3, false) ? static_cast<uint32_t>(reader.ReadU64()) : 0;
  if (reader.FindChunk(kChunkMaterial, 8, 3, true)) {
    // The reference held since construction must go first, because the read overwrites the
    // pointer.
    DropMaterial();
    if (!reader.ReadObjectRefAddRef(&m_material, kTypeMaterial)) {
      m_material = nullptr;
      reader.SetError();
    }
  }
}

}  // namespace motion
