/*
 * Keeps terrain as a row-major grid of heights and answers bounds, triangle and ray queries on it.
 * Samples come in through the constructor or Read, and UpdateBounds then derives the cell counts,
 * cell sizes and local box that the queries rely on; while the cell counts are zero, ray casts and
 * triangle collection find nothing. Triangles are not stored: a triangle number encodes a cell and
 * a half, and the corners are rebuilt from the grid on demand. Both ray casts share one grid walk.
 * Materials are reference-counted in a list that one byte per cell indexes.
 */
#include "runtime/heightfieldshape.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "runtime/motiondatakeys.h"
#include "runtime/motiondatareader.h"
#include "runtime/objectregistry.h"
#include "runtime/physicsmaterial.h"
#include "runtime/trianglemesh.h"

namespace motion {

namespace {

// Corner numbers as GetCellQuad lays them out, two triangles of three. kQuad0 splits the cell
// along corners 0 and 2, kQuad1 along 1 and 3. All four triangles wind the same way, so their
// normals point to positive height when the cell sizes are positive; CastRay's facing test depends
// on that.
constexpr uint8_t kQuad0[6] = {0, 1, 2, 2, 3, 0};
constexpr uint8_t kQuad1[6] = {0, 1, 3, 1, 2, 3};

}  // namespace

HeightFieldShape::HeightFieldShape() : Shape(kShapeHeightField) {}

HeightFieldShape::HeightFieldShape(uint16_t w, uint16_t d, const float* samples, float sx, float sy, float scale,
                                   uint8_t diagonal)
    : Shape(kShapeHeightField),
      diagonalFlag(diagonal != 0 ? 1 : 0),
      sizeX(sx),
      sizeY(sy),
      heightScale(scale),
      width(w),
      depth(d) {
  // Widened before multiplying: two 16-bit values would be multiplied as int, and 65535 * 65535 =
  // 4294836225 fits 32 unsigned bits but not a signed int.
  const uint32_t n = uint32_t{w} * d;
  heights.SetCapacity(n);
  heights.count = n;
  // The scale is applied once, here. Everything else reads heights as final values and must not
  // multiply by heightScale again.
  for (uint32_t i = 0; i < n; ++i) heights[i] = scale != 1.0f ? samples[i] * scale : samples[i];
  // A single sample on an axis would give zero cells and a division by zero, and none would wrap
  // the cell count to 65535. Such a grid keeps its zero cell counts instead.
  if (w >= 2 && d >= 2) UpdateBounds();
}

HeightFieldShape::~HeightFieldShape() {
  ClearMaterials();
  heights.SetCapacity(0);
}

// Must run after any change to the samples, dimensions or sizes, and needs at least two samples on
// both axes. Five samples across a sizeX of 8 give cellsX 4, cellSizeX 2 and a box from -4 to 4.
// Height is not centred: the box runs from the lowest to the highest sample.
void HeightFieldShape::UpdateBounds() {
  cellsX = static_cast<uint16_t>(width - 1);
  cellsY = static_cast<uint16_t>(depth - 1);
  // Seeded from a sample rather than zero, so terrain lying wholly above or below zero still gets
  // a tight height range.
  minHeight = maxHeight = heights.count != 0 ? heights[0] : 0.0f;
  for (uint32_t i = 0; i < heights.count; ++i) {
    minHeight = std::min(minHeight, heights[i]);
    maxHeight = std::max(maxHeight, heights[i]);
  }
  cellSizeX = sizeX / cellsX;
  cellSizeY = sizeY / cellsY;
  heightRange = maxHeight - minHeight;
  boundsMin[0] = -0.5f * sizeX;
  boundsMin[1] = -0.5f * sizeY;
  boundsMin[2] = minHeight;
  boundsMax[0] = 0.5f * sizeX;
  boundsMax[1] = 0.5f * sizeY;
  boundsMax[2] = maxHeight;
}

// Rotates the local box's centre and half extents instead of its eight corners. The absolute
// values make the half sizes independent of the axes' signs: half extents (4, 2, 1) turned a
// quarter about the height axis become (2, 4, 1).
void HeightFieldShape::ComputeAabb(float box[6], const PhysTransform& t) const {
  const float cz = (minHeight + maxHeight) * 0.5f;
  const float e[3] = {(boundsMax[0] - boundsMin[0]) * 0.5f, (boundsMax[1] - boundsMin[1]) * 0.5f,
                      (boundsMax[2] - boundsMin[2]) * 0.5f};
  for (int k = 0; k < 3; ++k) {
    // The local box is centred on zero in x and y, so the height axis alone shifts the centre away
    // from the translation in row 3.
    const float centre = cz * t.row[2].Lane(k) + t.row[3].Lane(k);
    const float half =
        std::fabs(t.row[0].Lane(k)) * e[0] + std::fabs(t.row[1].Lane(k)) * e[1] + std::fabs(t.row[2].Lane(k)) * e[2];
    box[k] = centre - half;
    box[k + 3] = centre + half;
  }
}

// Samples are indexed with width, while cells are indexed with cellsX, which is one less. Mixing
// the two strides shears the terrain by one column per row.
void HeightFieldShape::Corner(uint32_t col, uint32_t row, float out[3]) const {
  out[0] = static_cast<float>(col) * cellSizeX + boundsMin[0];
  out[1] = static_cast<float>(row) * cellSizeY + boundsMin[1];
  out[2] = heights[col + row * width];
}

// Reads the samples at col + 1 and row + 1 without a check, so col must be below cellsX and row
// below cellsY. The corners go round the cell, which is the order the index tables assume.
void HeightFieldShape::GetCellQuad(uint32_t col, uint32_t row, float corners[4][3], const uint8_t** quadIndices) const {
  Corner(col, row, corners[0]);
  Corner(col + 1, row, corners[1]);
  Corner(col + 1, row + 1, corners[2]);
  Corner(col, row + 1, corners[3]);
  if (quadIndices != nullptr) *quadIndices = diagonalFlag != 0 ? kQuad1 : kQuad0;
}

// Inverts the numbering used by CollectTriangles and CastRay. With cellsX 4, triangle 13 is half 1
// of cell 6, which is column 2, row 1. The field must have cells, because cellsX is a divisor
// here.
void HeightFieldShape::GetTriangleScalar(uint32_t triangle, float corners[3][3]) const {
  const uint32_t cell = triangle / 2;
  const uint32_t half = triangle & 1u;
  float quad[4][3];
  const uint8_t* table = nullptr;
  GetCellQuad(cell % cellsX, cell / cellsX, quad, &table);
  for (int i = 0; i < 3; ++i) std::memcpy(corners[i], quad[table[half * 3 + i]], sizeof(float) * 3);
}

void HeightFieldShape::GetTriangle(uint32_t triangle, PhysVector4 corners[3]) const {
  float c[3][3];
  GetTriangleScalar(triangle, c);
  for (int i = 0; i < 3; ++i) corners[i] = PhysVector4::Make(c[i][0], c[i][1], c[i][2], 0.0f);
}

// Works in the shape's local space and is conservative: it returns both triangles of the cells
// under the box and compares height with the whole field's range, not with the cell's own. A
// result equal to capacity may mean that the list was cut short.
uint32_t HeightFieldShape::CollectTriangles(const float boxMin[3], const float boxMax[3], uint32_t* out,
                                            uint32_t capacity) const {
  if (cellsX == 0 || cellsY == 0) return 0;
  // The two height intervals are disjoint when the lower of the tops is under the higher of the
  // bottoms. Touching intervals still count as overlap.
  if (std::min(boxMax[2], maxHeight) < std::max(minHeight, boxMin[2])) return 0;
  // The cells a box spans along one axis; none when it misses the field
  // (or a bound is NaN). Indices are clamped before the integer
  // conversion, so a box far away cannot wrap it.
  auto range = [](float lo, float hi, float minB, float maxB, float cell, int32_t cells, int32_t* first,
                  int32_t* last) {
    *first = 1;
    *last = 0;
    if (!(hi >= minB && lo <= maxB)) return;
    // A box reaching the far edge divides to exactly the cell count, one past the last cell. With
    // minB -4, cell size 2 and 4 cells, a span from -1 to 9 gives 1.5 and 4, which become cells 1
    // and 3.
    const float top = static_cast<float>(cells - 1);
    *first = static_cast<int32_t>(std::min(std::trunc((std::max(minB, lo) - minB) / cell), top));
    *last = static_cast<int32_t>(std::min(std::trunc((std::min(maxB, hi) - minB) / cell), top));
  };
  int32_t c0, c1, r0, r1;
  range(boxMin[0], boxMax[0], boundsMin[0], boundsMax[0], cellSizeX, cellsX, &c0, &c1);
  range(boxMin[1], boxMax[1], boundsMin[1], boundsMax[1], cellSizeY, cellsY, &r0, &r1);
  uint32_t written = 0;
  for (int32_t row = r0; row <= r1; ++row)
    for (int32_t col = c0; col <= c1; ++col)
      for (uint32_t half = 0; half < 2; ++half) {
        if (written == capacity) return written;
        out[written++] = 2u * static_cast<uint32_t>(col + row * cellsX) + half;
      }
  return written;
}

// Without cell bytes the whole field uses the shape's own material. Otherwise the byte picks from
// the list, and both triangles of a cell share the result. No reference is added for the caller.
PhysicsMaterial* HeightFieldShape::TriangleMaterial(uint32_t triangle) const {
  if (cellMaterials.count == 0) return m_material;
  const uint32_t cell = triangle / 2;
  if (cell >= cellMaterials.count) return nullptr;
  const uint8_t index = cellMaterials[cell];
  return index < materials.count ? materials[index] : nullptr;
}

// Clips the ray to the field's box, then steps from cell to cell and tests two triangles in each.
// Hits are passed on in walk order, and the two triangles of a cell come in index order, not by
// distance. With any set, the first accepted hit ends the walk.
template <typename OnHit>
bool HeightFieldShape::CastRay(const ShapeRay& ray, bool any, const OnHit& onHit) const {
  if (cellsX == 0 || cellsY == 0) return false;
  const float* o = ray.origin;
  const float* d = ray.direction;
  const float s[3] = {d[0] * ray.length, d[1] * ray.length, d[2] * ray.length};
  float u0 = 0.0f, u1 = 1.0f;
  for (int k = 0; k < 3; ++k) {
    // The ray hardly moves along this axis, so dividing by it would be meaningless. The origin
    // must already lie between the two faces, and the axis then puts no limit on the range.
    if (std::fabs(s[k]) < 1e-4f) {
      if (o[k] < boundsMin[k] || o[k] > boundsMax[k]) return false;
      continue;
    }
    float a = (boundsMin[k] - o[k]) / s[k];
    float b = (boundsMax[k] - o[k]) / s[k];
    // A ray going in the negative direction meets the far face first; the swap keeps a as the
    // entry and b as the exit.
    if (a > b) std::swap(a, b);
    u0 = std::max(u0, a);
    u1 = std::min(u1, b);
  }
  if (u0 > u1) return false;

  // Grid walk in cell units: x, y and the height axis.
  const float size[3] = {cellSizeX, cellSizeY, heightRange};
  float scale[3], start[3], end[3], perCell[3], next[3];
  int32_t low[3], high[3], step[3], cell[3];
  const int32_t top[3] = {cellsX - 1, cellsY - 1, 0};
  for (int k = 0; k < 3; ++k) {
    // A flat field has no height range. The zero scale then puts both ends of the height axis at 0
    // instead of dividing by zero.
    scale[k] = size[k] > 1e-6f ? 1.0f / size[k] : 0.0f;
    start[k] = (o[k] + s[k] * u0 - boundsMin[k]) * scale[k];
    end[k] = (o[k] + s[k] * u1 - boundsMin[k]) * scale[k];
    const int32_t a = static_cast<int32_t>(start[k]);
    const int32_t b = static_cast<int32_t>(end[k]);
    // The walk is confined to cells between entry and exit, so leaving that block on one axis ends
    // it. The height axis has a single layer, cell 0.
    low[k] = std::max(std::min(a, b), 0);
    high[k] = std::min(std::max(a, b), top[k]);
    step[k] = end[k] < start[k] ? -1 : 1;
    const float span = std::fabs(end[k] - start[k]);
    // Time along the walk is a fraction of the clipped segment. Going from 0.5 to 2.5 spans two
    // cells, so perCell is 0.5, and the first boundary, at 1, is reached at 0.25. FLT_MAX marks an
    // axis that never crosses one.
    perCell[k] = span > 1e-6f ? 1.0f / span : FLT_MAX;
    // The entry point lies on the field's box, but rounding can put it a
    // hair past the box's last boundary (a ray from far above the top):
    // the walk starts in the box's cell, not outside it.
    cell[k] = std::min(std::max(a, low[k]), high[k]);
    const float boundary = step[k] > 0 ? static_cast<float>(cell[k] + 1) : static_cast<float>(cell[k]);
    next[k] = perCell[k] == FLT_MAX ? FLT_MAX : std::fabs(boundary - start[k]) * perCell[k];
    // A start lying on the boundary it is heading for would make an empty first step, so the walk
    // begins one cell further: descending from exactly 3.0 starts in cell 2.
    if (next[k] < 1e-6f) {
      cell[k] += step[k];
      next[k] = perCell[k];
    }
  }
  // Normal of the plane that holds the ray and the horizontal line across it; its dot product with
  // the direction is zero. A cell with all four corners clearly on one side cannot be hit. For a
  // vertical ray the normal is zero, so no cell is discarded this way.
  const float plane[3] = {d[0] * d[2], d[1] * d[2], -(d[0] * d[0] + d[1] * d[1])};
  const MaterialFilter filter{ray.materialAnyOf, ray.materialAllOf};
  auto inside = [&] {
    for (int k = 0; k < 3; ++k)
      if (cell[k] < low[k] || cell[k] > high[k]) return false;
    return true;
  };
  bool found = false;
  // Bounded: a walk crosses at most every column and row once.
  for (uint32_t guard = 0; inside() && guard < uint32_t{cellsX} + cellsY + 4u; ++guard) {
    const uint32_t col = static_cast<uint32_t>(cell[0]);
    const uint32_t row = static_cast<uint32_t>(cell[1]);
    float quad[4][3];
    const uint8_t* table = nullptr;
    GetCellQuad(col, row, quad, &table);
    int above = 0, below = 0;
    for (const auto& q : quad) {
      const float side = (q[0] - o[0]) * plane[0] + (q[1] - o[1]) * plane[1] + (q[2] - o[2]) * plane[2];
      above += side > 1e-4f ? 1 : 0;
      below += side < -1e-4f ? 1 : 0;
    }
    if (above != 4 && below != 4) {
      const uint32_t cellIndex = col + row * cellsX;
      for (uint32_t half = 0; half < 2; ++half) {
        const uint32_t triangle = 2 * cellIndex + half;
        PhysicsMaterial* material = m_material;
        if (cellMaterials.count != 0) {
          material = TriangleMaterial(triangle);
          // This filter runs for fields with cell materials; the shape's own material is not
          // filtered here. A cell whose byte resolves to no material cannot be hit.
          if (material == nullptr || filter.Rejects(static_cast<uint32_t>(material->m_materialId))) continue;
        }
        const float* a = quad[table[half * 3]];
        const float* b = quad[table[half * 3 + 1]];
        const float* c = quad[table[half * 3 + 2]];
        float t;
        if (!RayTriangle::Intersect(o, d, ray.length, a, b, c, 1e-5f, &t)) continue;
        float e1[3], e2[3], n[3];
        for (int k = 0; k < 3; ++k) {
          e1[k] = b[k] - a[k];
          e2[k] = c[k] - b[k];
        }
        n[0] = e1[1] * e2[2] - e1[2] * e2[1];
        n[1] = e1[2] * e2[0] - e1[0] * e2[2];
        n[2] = e1[0] * e2[1] - e1[1] * e2[0];
        const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (len > 0.0f)
          for (float& x : n) x /= len;
        const float facing = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
        // A positive value means the ray travels along the normal and strikes the back. An any-hit
        // query treats an exactly edge-on triangle as a back face too. Accepted back faces report
        // a flipped normal, so it opposes the ray.
        if (facing > 0.0f || (any && facing == 0.0f)) {
          if ((ray.flags & ShapeRay::kBackFaces) == 0) continue;
          for (float& x : n) x = -x;
        }
        RayHit hit;
        for (int k = 0; k < 3; ++k) {
          hit.point[k] = o[k] + d[k] * t;
          hit.normal[k] = n[k];
        }
        hit.distance = t;
        hit.material = material;
        hit.feature = static_cast<int32_t>(triangle);
        onHit(hit);
        found = true;
        if (any) return true;
      }
    }
    // Advance to the nearest boundary. With next at 0.25 and 0.5 and perCell 0.5 on x, x steps and
    // restarts at 0.5 while y has 0.25 left. Equal values move together, so a ray through a cell
    // corner goes diagonally.
    float smallest = std::min({next[0], next[1], next[2]});
    if (smallest == FLT_MAX) break;
    for (int k = 0; k < 3; ++k) {
      const bool move = next[k] == smallest;
      // Subtracting such a small number leaves FLT_MAX unchanged in float arithmetic, so a
      // motionless axis stays marked.
      next[k] -= smallest;
      if (move) {
        cell[k] += step[k];
        next[k] = perCell[k];
      }
    }
  }
  return found;
}

// Earlier contents of hits are dropped even when the ray misses.
bool HeightFieldShape::RayCastAll(const ShapeRay& ray, RayHitList& hits) const {
  hits.Clear();
  CastRay(ray, false, [&](const RayHit& hit) { hits.Append(hit); });
  return hits.Count() != 0;
}

bool HeightFieldShape::RayCastAny(const ShapeRay& ray) const {
  return CastRay(ray, true, [](const RayHit&) {});
}

// New references are taken before the old ones are released, so a material in both lists cannot
// reach zero in between. Null entries are kept. Cell bytes stay as they are; those beyond a
// shorter list resolve to null in TriangleMaterial.
void HeightFieldShape::SetMaterials(PhysicsMaterial* const* list, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (list[i] != nullptr) list[i]->AddRef();
  for (uint32_t i = 0; i < materials.count; ++i)
    if (materials[i] != nullptr) materials[i]->Release();
  materials.count = 0;
  materials.SetCapacity(count);
  if (count != 0) std::memcpy(materials.data, list, sizeof(PhysicsMaterial*) * count);
  materials.count = count;
}

// Samples, dimensions and cell counts go together, because the queries test the cell counts and
// would otherwise index a freed array.
void HeightFieldShape::ClearGrid() {
  heights.SetCapacity(0);
  width = depth = 0;
  cellsX = cellsY = 0;
}

void HeightFieldShape::ClearMaterials() {
  for (uint32_t i = 0; i < materials.count; ++i)
    if (materials[i] != nullptr) materials[i]->Release();
  materials.count = 0;
  materials.SetCapacity(0);
  cellMaterials.SetCapacity(0);
}

// Stored heights are taken as final: heightScale is read and kept but not applied. Derived values
// are computed last, so a refused material table returns before a newly made shape has any cells.
void HeightFieldShape::Read(MotionDataReader& reader) {
  Shape::Read(reader);
  if (reader.FindChunk(kChunkHeader, 17, 3, true)) {
    diagonalFlag = reader.ReadU8() != 0 ? 1 : 0;
    sizeX = reader.ReadF32();
    sizeY = reader.ReadF32();
    heightScale = reader.ReadF32();
    width = reader.ReadU16();
    depth = reader.ReadU16();
  }
  // The grid is left empty unless every sample is read: the field then
  // never holds heights it did not read.
  const uint32_t n = uint32_t{width} * depth;
  heights.SetCapacity(0);
  const bool finiteHeader = std::isfinite(sizeX) && std::isfinite(sizeY) && std::isfinite(heightScale);
  // The chunk is found before anything is allocated, so the header's
  // dimensions cannot ask for more than the blob holds.
  if (!finiteHeader || !reader.FindCountedChunk(kChunkHeights, n, 4, 0, 3, true)) {
    ClearGrid();
    reader.SetError();
    return;
  }
  heights.SetCapacity(n);
  if (heights.capacity < n) {
    ClearGrid();
    reader.SetError();
    return;
  }
  heights.count = n;
  for (uint32_t i = 0; i < n; ++i) {
    heights[i] = reader.ReadF32();
    // Ray casts turn heights into cell indices: a NaN or an infinity has
    // no cell.
    if (!std::isfinite(heights[i])) {
      ClearGrid();
      reader.SetError();
      return;
    }
  }
  if (reader.FindChunk(kChunkMaterialCounts, 8, 3, true)) {
    const uint32_t byteCount = reader.ReadU32();
    const uint32_t materialCount = reader.ReadU32();
    // A grid of 5 by 3 samples has 4 * 2 = 8 cells, so the byte count must be 0 or 8.
    const uint32_t cells = width >= 2 && depth >= 2 ? uint32_t{width - 1u} * (depth - 1u) : 0;
    // One byte per cell and an 8-bit index, or the cell lookups read past
    // their arrays.
    if ((byteCount != 0 && byteCount != cells) || materialCount > 256u) {
      reader.SetError();
      return;
    }
    if (reader.FindCountedChunk(kChunkCellMaterials, byteCount, 1, 0, 3, true)) {
      cellMaterials.SetCapacity(0);
      cellMaterials.SetCapacity(byteCount);
      cellMaterials.count = byteCount;
      if (byteCount != 0) reader.ReadBytes(cellMaterials.data, byteCount);
      for (uint32_t i = 0; i < byteCount; ++i)
        if (cellMaterials[i] >= materialCount) reader.SetError();
    }
    if (reader.FindCountedChunk(kChunkMaterials, materialCount, 8, 0, 3, true)) {
      PhysicsArray<PhysicsMaterial*> previous = materials;
      materials = PhysicsArray<PhysicsMaterial*>();
      materials.SetCapacity(materialCount);
      materials.count = materialCount;
      for (uint32_t i = 0; i < materialCount; ++i) {
        // Cleared first and again on failure, so the release loops, which skip null, never meet an
        // unset pointer.
        materials[i] = nullptr;
        if (!reader.ReadObjectRefAddRef(&materials.data[i], kTypeMaterial)) {
          materials[i] = nullptr;
          reader.SetError();
        }
      }
      // The old references go after the new ones are taken, which keeps a material present in both
      // lists alive.
      for (uint32_t i = 0; i < previous.count; ++i)
        if (previous[i] != nullptr) previous[i]->Release();
      previous.SetCapacity(0);
    } else {
      ClearMaterials();
    }
  }
  if (width >= 2 && depth >= 2) UpdateBounds();
}

Shape* HeightFieldShape::Clone() const {
  // The samples are already scaled, so the copy is built with a scale of 1 and gets the real
  // heightScale afterwards. Passing it here would scale the heights twice.
  auto* copy = new HeightFieldShape(width, depth, heights.data, sizeX, sizeY, 1.0f, diagonalFlag);
  if (copy == nullptr) return nullptr;
  copy->heightScale = heightScale;
  if (cellMaterials.count != 0) {
    // The full count: an 8-bit copy would turn 256 materials into none.
    copy->SetMaterials(materials.data, materials.count);
    copy->cellMaterials.SetCapacity(cellMaterials.count);
    copy->cellMaterials.count = cellMaterials.count;
    std::memcpy(copy->cellMaterials.data, cellMaterials.data, cellMaterials.count);
  }
  CopyBaseTo(copy);
  return copy;
}

void InstallHeightFieldShapeMaker(MotionObjectRegistry& registry) {
  registry.SetShapeMaker(kShapeHeightField, [](MotionDataReader& r) -> Shape* {
    auto* shape = new HeightFieldShape();
    if (shape == nullptr) return nullptr;
    shape->DropMaterial();
    // The shape is returned even when the read fails; the failure is recorded in the reader, which
    // the caller has to check.
    shape->Read(r);
    return shape;
  });
}

}  // namespace motion
