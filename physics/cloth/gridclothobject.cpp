/*
 * Builds, loads and copies a cloth whose particles form a rectangular grid, so that its triangles
 * follow from width, height and wrap flags instead of an index list. Create and Load both
 * establish the base data first, then the grid word and height, then the constraint set, and the
 * trees after that. The order matters because later stages read what earlier ones stored. Clone
 * goes through Create to get an equal layout and then copies the contents across.
 */
#include "cloth/clothboundingtree.h"
#include "cloth/clothobject.h"
#include "cloth/gridtree.h"

namespace motion {

namespace {

// Grid triangle ids keep the cell row in 7 bits.
constexpr uint32_t kMaxTriangleRows = 128;

// A height of 129 gives 128 cell rows unwrapped but 129 wrapped, so wrapping alone can push a
// cloth past the limit checked in CreateTrees.
uint32_t TriangleRows(uint32_t height, bool wrapY) { return height == 0 ? 0 : height - 1 + (wrapY ? 1 : 0); }

}  // namespace

GridClothObject::~GridClothObject() {
  delete particleTree;
  delete triangleTree;
  particleTree = nullptr;
  triangleTree = nullptr;
  m_set.Release();
}

GridClothObject* GridClothObject::Create(uint32_t width, uint32_t height, const ClothDescription& description,
                                         bool wrapX, bool wrapY, const AttachmentDescription* attachments,
                                         uint32_t extraVertices) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return nullptr;
  auto* cloth = new GridClothObject();
  if (cloth == nullptr) return nullptr;
  // BuildGrid reads the flags, capacity and particle count, so the base is built first. Whatever a
  // failed stage leaves behind goes with the deleted cloth.
  if (!cloth->BuildBase(width * height, description, attachments) ||
      !cloth->BuildGrid(width, height, wrapX, wrapY, extraVertices)) {
    delete cloth;
    return nullptr;
  }
  return cloth;
}

bool GridClothObject::BuildGrid(uint32_t width, uint32_t h, bool wrapX, bool wrapY, uint32_t extraVertices) {
  // Width sits in the low 16 bits and the wrap flags in bits 16 and 17: 24 columns wrapped in x
  // only give 0x10018.
  gridWord = width | (wrapX ? 1u : 0u) << 16 | (wrapY ? 1u : 0u) << 17;
  height = static_cast<uint8_t>(h);
  if (!m_set.BuildGrid(width, h, Capacity(), flags) || !CreateTrees()) return false;
  const uint32_t triangles = GetTriangleCount();
  if (flags.Has(ClothFeatureFlags::kTearing)) {
    tear = new ClothTearState();
    if (tear == nullptr || !tear->Build(particleCount, triangles, m_set.groups[0].ByteCount(),
                                        m_set.groups[1].ByteCount(), flags.Has(ClothFeatureFlags::kTethers)))
      return false;
  }
  if (flags.Has(ClothFeatureFlags::kAdditionalVertices)) {
    additionalVertices = new AdditionalVertexTable();
    if (additionalVertices == nullptr || !additionalVertices->Build(triangles, extraVertices)) return false;
  }
  return true;
}

bool GridClothObject::CreateTrees() {
  if (flags.AnyCollision()) {
    particleTree = new GridParticleTree(Width(), Height());
    if (particleTree == nullptr || !particleTree->IsValid()) return false;
  }
  if (flags.NeedsTriangleTree()) {
    // One half bit, eight column bits and seven row bits fill a 16-bit triangle id, so a further
    // row would not fit.
    if (TriangleRows(Height(), WrapY()) > kMaxTriangleRows) return false;
    triangleTree = new GridTriangleTree(Width(), Height(), WrapX(), WrapY());
    if (triangleTree == nullptr || !triangleTree->IsValid()) return false;
  }
  return true;
}

uint32_t GridClothObject::GetTriangleCount() const {
  const uint32_t w = Width();
  const uint32_t h = Height();
  // Keeps the unsigned subtractions below from wrapping round. A 16 x 8 grid has 15 * 7 * 2 = 210
  // triangles, or 224 when wrapped in x.
  if (w == 0 || h == 0) return 0;
  return (WrapX() ? w : w - 1) * (WrapY() ? h : h - 1) * 2;
}

uint32_t GridClothObject::GetTriangle(uint32_t index, uint32_t& a, uint32_t& b, uint32_t& c) const {
  return GridTriangleVertices(Width(), Height(), WrapX(), index, a, b, c);
}

// With width 16 and height 8, id 1055 is half 1, column 15, row 2; the next column wraps to 0, so
// the vertices are 32, 48 and 63. The wrap is applied without looking at the cloth's flags, so the
// id must name a cell that exists, and neither side may be zero.
void GridClothObject::GetTriangleVertices(uint32_t width, uint32_t height, uint32_t id, uint16_t out[3]) {
  const uint32_t half = id & 1u;
  const uint32_t x = (id >> 1) & 0xFFu;
  const uint32_t y = id >> 9;
  const uint32_t x1 = (x + 1) % width;
  const uint32_t y1 = (y + 1) % height;
  const uint16_t a = static_cast<uint16_t>(y * width + x);
  const uint16_t b = static_cast<uint16_t>(y * width + x1);
  const uint16_t c = static_cast<uint16_t>(y1 * width + x);
  const uint16_t d = static_cast<uint16_t>(y1 * width + x1);
  out[0] = half == 0 ? a : b;
  out[1] = half == 0 ? b : d;
  out[2] = c;
}

// No triangle list is passed, since the grid layout gives the vertices. The dirty flag is cleared
// even when there is no tree.
void GridClothObject::RefreshTriangleTree() {
  if (triangleTree != nullptr) triangleTree->Refit(positions.data, particleCount, nullptr);
  triangleTreeDirty = 0;
}

void GridClothObject::Load(MotionDataReader& reader) {
  LoadBase(reader);
  if (reader.HasError()) return;
  if (!FindClothChunk(reader, 0x1114, 10, true)) return;
  const uint32_t width = reader.ReadU32();
  const uint32_t h = reader.ReadU32();
  const bool wrapX = reader.ReadBool();
  const bool wrapY = reader.ReadBool();
  // Width and height are kept as bytes and must describe every particle.
  // The constraint kernels walk rows in whole groups of eight particles, so
  // a width that is not a multiple of 8 is refused here rather than at the
  // first step.
  if (width == 0 || h == 0 || width > kMaxSide || h > kMaxSide || width * h != particleCount ||
      width % kWidthMultiple != 0) {
    reader.SetError();
    return;
  }
  // Has to be set before GetTriangleCount and CreateTrees run below, since both take the grid's
  // size and wrapping from the stored values.
  gridWord = width | (wrapX ? 1u : 0u) << 16 | (wrapY ? 1u : 0u) << 17;
  height = static_cast<uint8_t>(h);
  m_set.Load(reader);
  m_set.SetGridSize(width, h);
  if (reader.HasError() || !m_set.Validate(reader, particleCount, Capacity(), flags)) return;
  if (!ValidateBase(GetTriangleCount()) || !CreateTrees()) reader.SetError();
}

ClothObject* GridClothObject::Clone() const {
  AttachmentDescription* descriptions = CopyDescriptions();
  // Null is acceptable without attachments; only when there are some does it mean a failed copy.
  if (attachments.count != 0 && descriptions == nullptr) return nullptr;
  const ClothDescription description = {flags, settings};
  GridClothObject* copy =
      Create(Width(), Height(), description, WrapX(), WrapY(), descriptions,
             additionalVertices != nullptr ? additionalVertices->vertexCount : 0);
  PhysicsFree(descriptions);
  if (copy == nullptr) return nullptr;
  bool ok = CloneBase(*copy) && copy->m_set.CloneFrom(m_set);
  if (ok && particleTree != nullptr) ok = copy->particleTree != nullptr && particleTree->CopyTo(*copy->particleTree);
  if (ok && triangleTree != nullptr) ok = copy->triangleTree != nullptr && triangleTree->CopyTo(*copy->triangleTree);
  if (!ok) {
    delete copy;
    return nullptr;
  }
  copy->ActivateGpu();
  return copy;
}

uint32_t GridClothObject::GetMemorySize() const {
  return GetBaseMemorySize() + (particleTree != nullptr ? particleTree->GetMemorySize() : 0u) + m_set.GetMemorySize() +
         static_cast<uint32_t>(sizeof(*this));
}

}  // namespace motion

namespace motion {

bool GridClothObject::AttachmentTriangle(uint32_t code, uint32_t out[3]) const {
  const uint32_t w = Width();
  const uint32_t r = code >> 9 & 0x7Fu;
  const uint32_t x = code >> 1 & 0xFFu;
  // Nothing wraps here: cells starting in the last column or row are refused even on a wrapped
  // cloth. With width 16, code 1053 is half 1, column 14, row 2, which gives 47, 63 and 62.
  if (x + 1 >= w || r + 1 >= Height()) return false;
  const uint32_t base = r * w + x;
  if ((code & 1u) == 0) {
    out[0] = base;
    out[1] = base + 1;
    out[2] = base + w;
  } else {
    out[0] = base + 1;
    out[1] = base + w + 1;
    out[2] = base + w;
  }
  return true;
}

}  // namespace motion
