// The geometric visual's GPU build: vertex format, welding of the triangle
// corners into vertices, the vertex buffer, the index streams and the draw
// ranges.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/base/geometrypool.h"
#include "core/base/indexstreams.h"
#include "core/base/vertexformat.h"
#include "d3d9/d3dx9.h"
#include "materials/materiallist.h"
#include "visuals/geometricvisual.h"
#include "visuals/vertexmodifier.h"
#include "zev/visualhooks.h"

namespace geombits = zev::vertexbits;

namespace {

// The mask bits that choose a vertex format record. Masks that differ only in other bits share the
// same record.
constexpr uint32_t kGeomFormatSelect = 0x6000ceffu;
// Any one of these mask bits rules out the simple path; some of them lie outside the format bits
// above, so the path can change while the layout stays.
constexpr uint32_t kGeomNotSimple = 0x5ff00040u;
constexpr uint32_t kGeomSkinBits = geombits::kSkin | geombits::kTwoBoneSkin;

// One element as drawn: its triangles (merged with those of equal
// material and name), the material and the element it came from.
struct GeomDrawCopy {
  // Owned by the copy, like the array below, and released with free. Both come from malloc, calloc
  // or realloc, never from new.
  GeomTriangle* mp_Triangles;
  uint16_t* mp_UV1;  // null: texture coordinates 1 repeat set 0
  uint32_t mu32_TriangleCount;
  uint16_t mu16_Material;
  uint16_t mu16_Flags;
  const char* mp_Name;
  // After a merge this still names the element of the first copy only.
  uint32_t mu32_Source;
};

// Works on partly made copies as well, because their missing arrays are null and free accepts
// null.
void GeomFreeCopies(GeomDrawCopy* copies, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    std::free(copies[i].mp_Triangles);
    std::free(copies[i].mp_UV1);
  }
  std::free(copies);
}

// A null name equals any other, so the relation is not transitive and the order of the copies
// matters: a nameless first copy absorbs both "a" and "b", while a first copy "a" absorbs the
// nameless one but not "b".
bool GeomNamesEqual(const char* a, const char* b) { return !a || !b || std::strcmp(a, b) == 0; }

// Copies an element's triangles under the given material. The output is set with null arrays
// first, so after a failure it holds just what was allocated and the caller can free it as usual.
bool GeomCopyOf(const GeomElement& element, uint16_t material, uint32_t source, GeomDrawCopy& out) {
  out = GeomDrawCopy{nullptr, nullptr, element.mu32_TriangleCount, material, element.mu16_Flags, element.mp_Name,
                     source};
  const size_t n = element.mu32_TriangleCount;
  out.mp_Triangles = static_cast<GeomTriangle*>(std::malloc(sizeof(GeomTriangle) * n));
  if (!out.mp_Triangles) return false;
  std::memcpy(out.mp_Triangles, element.mp_Triangles, sizeof(GeomTriangle) * n);
  if (element.mp_UV1) {
    out.mp_UV1 = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * 3 * n));
    if (!out.mp_UV1) return false;
    std::memcpy(out.mp_UV1, element.mp_UV1, sizeof(uint16_t) * 3 * n);
  }
  return true;
}

// Appends b's triangles to a; a missing UV-1 array of a is made zero-filled.
bool GeomMergeCopy(GeomDrawCopy& a, const GeomDrawCopy& b) {
  const size_t total = size_t{a.mu32_TriangleCount} + b.mu32_TriangleCount;
  // The result goes into a local first: when realloc fails, the old block is still valid and still
  // owned by the copy.
  auto* triangles = static_cast<GeomTriangle*>(std::realloc(a.mp_Triangles, sizeof(GeomTriangle) * total));
  if (!triangles) return false;
  a.mp_Triangles = triangles;
  std::memcpy(triangles + a.mu32_TriangleCount, b.mp_Triangles, sizeof(GeomTriangle) * b.mu32_TriangleCount);
  if (a.mp_UV1 || b.mp_UV1) {
    auto* uv1 = static_cast<uint16_t*>(std::calloc(total * 3, sizeof(uint16_t)));
    if (!uv1) return false;
    if (a.mp_UV1) std::memcpy(uv1, a.mp_UV1, sizeof(uint16_t) * 3 * a.mu32_TriangleCount);
    if (b.mp_UV1) std::memcpy(uv1 + 3 * a.mu32_TriangleCount, b.mp_UV1, sizeof(uint16_t) * 3 * b.mu32_TriangleCount);
    std::free(a.mp_UV1);
    a.mp_UV1 = uv1;
  }
  a.mu32_TriangleCount = static_cast<uint32_t>(total);
  a.mu16_Flags |= b.mu16_Flags;
  return true;
}

// Entries drawn first: opaque-ordered materials (flag 0x40, none of
// 0x10000001) whose first layer sorts early.
bool GeomSortsFirst(const MultiMaterial* entry) {
  const uint32_t flags = entry->combinedFlags;
  return (flags & 0x40) && !(flags & 0x10000001u) && entry->spare[0] < 0x80 && entry->spare[1] == 1;
}

// Bubble sort by neighbours. Copies without a list entry gather at the front, then come the
// entries GeomSortsFirst accepts, then the rest; within a group the address of the entry decides,
// which brings copies of one material together. Equal entries are never swapped, so the loop ends.
void GeomOrderCopies(GeomDrawCopy* copies, uint32_t count, MaterialList* list) {
  auto entryOf = [list](const GeomDrawCopy& c) -> MultiMaterial* {
    return c.mu16_Material < list->entryCount && list->entries ? list->entries[c.mu16_Material] : nullptr;
  };
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (uint32_t i = 0; i + 1 < count; ++i) {
      MultiMaterial* current = entryOf(copies[i]);
      MultiMaterial* next = entryOf(copies[i + 1]);
      if (!current) continue;
      bool swap = !next;
      if (next) {
        const bool currentFirst = GeomSortsFirst(current), nextFirst = GeomSortsFirst(next);
        swap = nextFirst != currentFirst ? nextFirst : next < current;
      }
      if (swap) {
        std::swap(copies[i], copies[i + 1]);
        swapped = true;
      }
    }
  }
}

// Expands a 16-bit float: a normal value is (1024 + mantissa) * 2^(exponent - 25). 0x3C00 has
// exponent 15 and mantissa 0, hence 1024 * 2^-10 = 1. Exponent 0 covers zero and the denormals,
// exponent 31 infinity and NaN.
float GeomHalfToFloat(uint16_t h) {
  const float sign = (h & 0x8000) ? -1.0f : 1.0f;
  const int exponent = (h >> 10) & 0x1f;
  const int mantissa = h & 0x3ff;
  if (exponent == 0) return sign * std::ldexp(static_cast<float>(mantissa), -24);
  if (exponent == 31) return mantissa ? std::nanf("") : sign * INFINITY;
  return sign * std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
}

// Reads one coordinate pair, stored either as two floats (8 bytes) or as two halves (4 bytes). A
// missing array or an index out of range yields (0, 0), so callers can pass triangle indices
// unchecked.
void GeomReadUV(const void* array, uint32_t count, uint32_t index, bool half, float out[2]) {
  out[0] = out[1] = 0.0f;
  if (!array || index >= count) return;
  if (!half) {
    std::memcpy(out, static_cast<const uint8_t*>(array) + 8 * size_t{index}, 8);
    return;
  }
  d3d9::D3DXFLOAT16 h[2];
  std::memcpy(h, static_cast<const uint8_t*>(array) + 4 * size_t{index}, 4);
  out[0] = GeomHalfToFloat(h[0]);
  out[1] = GeomHalfToFloat(h[1]);
}

}  // namespace

void Zev_geometric::ReadUV0(uint32_t index, float out[2]) const {
  GeomReadUV(m_UV0, m_UV0Count, index, (m_GeomFlags & kHalfUV0) != 0, out);
}

// Finds the centre of the points' bounding box and its largest half extent, one scale for all
// three axes. A box from (0, 0, 0) to (4, 2, 2) gives centre (2, 1, 1) and half 2. Without points
// the frame keeps its defaults.
PackFrame Zev_geometric::ComputePackFrame() const {
  PackFrame frame;
  if (!m_Points || !m_PointCount) return frame;
  mth::Vector3 lo = m_Points[0], hi = m_Points[0];
  for (uint32_t i = 1; i < m_PointCount; ++i)
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::fmin(lo[a], m_Points[i][a]);
      hi[a] = std::fmax(hi[a], m_Points[i][a]);
    }
  frame.m_Centre = (hi + lo) * 0.5f;
  const mth::Vector3 half = (hi - lo) * 0.5f;
  frame.mf_Half = std::fmax(half.x, std::fmax(half.y, half.z));
  return frame;
}

// Fetches a new format record only when there is none yet or the layout bits differ. Without a
// cache the record stays as it is, but the simple path is still decided from the whole mask.
void Zev_geometric::ApplyFormatToRecord(uint32_t mask, zev::VertexFormatCache* formats) {
  if (formats && (!m_VertexFormat || ((m_VertexFormat->flags ^ mask) & kGeomFormatSelect)))
    m_VertexFormat = formats->Get(mask & kGeomFormatSelect);
  mu32_SimplePath = ((mask & kGeomNotSimple) || (m_GeomFlags & kSingleStream)) ? 0u : 1u;
}

// Derives the format mask from modifiers and arrays, then stores it with its record. While a
// vertex buffer with another layout exists, nothing is changed and the old mask is returned, so
// buffers have to be dropped before a new format can take effect.
uint32_t Zev_geometric::UpdateVertexFormat() {
  uint32_t mask = 0x801;
  mask |= ModifierFormatBits();
  if (m_UV0Count) mask |= geombits::kUV0;
  if (m_Normals && m_NormalCount) mask |= geombits::kNormal;
  // Tangents follow from texture coordinates and normals, so they are requested only when both are
  // present.
  if ((mask & geombits::kUV0) && (mask & geombits::kNormal)) mask |= geombits::kTangent;
  if (m_GeomFlags & kFormatFromContent) {
    if (m_ColorSets && m_ColorSets->Find(0)) mask |= geombits::kColor0;
    if (m_ColorSets && m_ColorSets->Find(1)) mask |= geombits::kColor1;
    if (m_UV1Count && m_UV1) mask |= geombits::kUV1;
  } else {
    // Without the content flag these bits are requested whatever the arrays hold. Streams the mesh
    // lacks are then filled from the default corner values of the build.
    mask |= 0x4038;
    if (!(mask & kGeomSkinBits)) mask |= 0x8004;
  }
  // A vertex buffer already made (or loaded from the file) holds the
  // record's layout: a record switched under it would make every draw read
  // the buffer through another layout. The new format waits for the next
  // build, which drops the buffer first.
  if (m_VertexBuffer && m_VertexFormat && ((m_VertexFormat->flags ^ mask) & kGeomFormatSelect))
    return vertexFormat ? vertexFormat : m_VertexFormat->flags;
  ApplyFormatToRecord(mask, BuildTarget().mp_Formats);
  vertexFormat = mask;
  return mask;
}

// Computes tangents and binormals per point from positions and UV set 0, unless they exist already
// or the flags say to leave them. It also rewrites the elements' own triangle indices, so it must
// run before triangles are copied for a build. False only when the arrays cannot be resized.
bool Zev_geometric::EnsureTangents() {
  if ((m_GeomFlags & 0x80400u) || (m_Tangents && m_TangentCount && m_Binormals && m_BinormalCount)) return true;
  if (!m_Points || !m_PointCount) return true;
  if (!ResizeTangents(m_PointCount) || !ResizeBinormals(m_PointCount)) return false;
  const bool half = (m_GeomFlags & kHalfUV0) != 0;
  for (uint32_t e = 0; e < m_ElementCount; ++e) {
    GeomElement& element = m_Elements[e];
    if (!element.mp_Triangles) continue;
    for (uint32_t t = 0; t < element.mu32_TriangleCount; ++t) {
      GeomTriangle& tri = element.mp_Triangles[t];
      mth::Vector3 p[3];
      float uv[3][2];
      bool valid = true;
      for (uint32_t j = 0; j < 3; ++j) {
        // One bad point index marks the whole triangle invalid. It then adds nothing to any point,
        // and its tangent indices are left as they were.
        valid = valid && tri.mu16_Points[j] < m_PointCount;
        p[j] = valid ? m_Points[tri.mu16_Points[j]] : mth::Vector3();
        GeomReadUV(m_UV0, m_UV0Count, tri.mu16_UV0[j], half, uv[j]);
      }
      // Texture-space axes of the triangle, added to its corners' points.
      const mth::Vector3 e1 = p[1] - p[0], e2 = p[2] - p[0];
      const float s1 = uv[1][0] - uv[0][0], t1 = uv[1][1] - uv[0][1];
      const float s2 = uv[2][0] - uv[0][0], t2 = uv[2][1] - uv[0][1];
      const float det = s1 * t2 - s2 * t1;
      // Triangles without area in texture space get a factor of 0 and add nothing. For UVs (0,0),
      // (1,0), (0,1) the determinant is 1, so the tangent is edge 1 and the binormal edge 2.
      const float r = det != 0.0f ? 1.0f / det : 0.0f;
      const mth::Vector3 tangent = (e1 * t2 - e2 * t1) * r;
      const mth::Vector3 binormal = (e2 * s1 - e1 * s2) * r;
      for (uint32_t j = 0; j < 3; ++j) {
        if (!valid) break;
        // The sums are kept per point, so the triangle's tangent and binormal indices become its
        // point indices.
        tri.mu16_Tangents[j] = tri.mu16_Binormals[j] = tri.mu16_Points[j];
        m_Tangents[tri.mu16_Points[j]] += tangent;
        m_Binormals[tri.mu16_Points[j]] += binormal;
      }
    }
  }
  // Turns the sums of all triangles around a point into unit directions.
  for (uint32_t i = 0; i < m_PointCount; ++i) {
    m_Tangents[i] = m_Tangents[i].Normalized();
    m_Binormals[i] = m_Binormals[i].Normalized();
  }
  return true;
}

// Releases the colour-set buffers, the vertex chunk and the index streams and nulls the pointers,
// so a second call does no harm. The source arrays are not touched, which is what lets a build
// follow directly.
void Zev_geometric::DropGpuBuffers() {
  m_GeomFlags &= ~kSourceReleased;
  gpuDataState = 0;
  DestroyColorSetBuffers();
  if (m_VertexBuffer && mp_BufferPool) mp_BufferPool->FreeVertexChunk(m_VertexBuffer);
  m_VertexBuffer = nullptr;
  delete m_IndexStreams;
  m_IndexStreams = nullptr;
}

// Despite its name this ends with fresh GPU data: it drops the buffers, works out the format again
// and builds from the source arrays. The drop must come first, because UpdateVertexFormat keeps
// the old format while a buffer of another layout exists.
void Zev_geometric::Unload(const GeometryBuildTarget& target) {
  m_GeomFlags &= ~kSourceReleased;
  mu32_SimplePath = 0;
  DropGpuBuffers();
  const uint32_t mask = UpdateVertexFormat();
  RefreshActiveModifier();
  // UpdateVertexFormat took the record from the default build target; this makes sure the record
  // suits the cache of the target given, if its layout bits still differ.
  ApplyFormatToRecord(mask, target.mp_Formats);
  ++version;
  // The packet bound the buffers just dropped.
  InvalidateDrawPacket();
  BuildGpuData(materials, target);
}

// Marks which of the list's opaque materials the elements use, one bit per index. Material 37
// becomes bit 5 of word 1. Indices from 128 on have no bit and are passed over; a null list leaves
// all bits clear.
void Zev_geometric::RecomputeMaterialBits(const MaterialList* list) {
  for (uint32_t& word : bitfield) word = 0;
  if (!list) return;
  auto mark = [&](uint32_t index) {
    if (index < 128 && list->opaqueMask.Test(index)) bitfield[index / 32] |= 1u << (index % 32);
  };
  for (uint32_t e = 0; e < m_ElementCount; ++e) {
    mark(m_Elements[e].mu16_Material);
    if (m_Elements[e].mu16_SecondMaterial != GeomElement::kNoMaterial) mark(m_Elements[e].mu16_SecondMaterial);
  }
}

// Rebuilds all GPU data from the source arrays: triangles are copied per material, merged and
// ordered, their corners welded, and vertices, indices and ranges written out. Old buffers go
// first, so a false result leaves the visual without GPU data and not with the former one. It is
// also false when there is nothing to draw.
bool Zev_geometric::BuildGpuData(MaterialList* list, const GeometryBuildTarget& target) {
  // The packing frame belongs to this build alone, so builds on the loading
  // and render threads cannot disturb each other.
  const PackFrame frame = ComputePackFrame();
  // Centre and scale must describe the frame the positions below are packed with, so they change
  // together with the vertex buffer.
  m_PackCentre = frame.m_Centre;
  m_PackScale = frame.mf_Half / (32767.0f * 32767.0f);
  mb_BuiltPackFrame = true;
  DropGpuBuffers();
  RecomputeMaterialBits(list);
  // Has to precede the working copies: it changes the tangent indices in the elements' triangles,
  // and the copies take those along.
  if (m_Normals && m_NormalCount && m_UV0 && m_UV0Count) EnsureTangents();
  // A mask decided earlier is kept as it is; only a zero mask is worked out here.
  const uint32_t mask = vertexFormat ? vertexFormat : UpdateVertexFormat();
  ApplyFormatToRecord(mask, target.mp_Formats);

  // Working copies: one per element with triangles, a second for a second material.
  uint32_t copyCapacity = 0, totalTriangles = 0;
  // Counts upper bounds before merging. An element of 10 triangles with a second material needs 2
  // copies and 20 triangles, hence room for 60 corners in the welder.
  for (uint32_t e = 0; e < m_ElementCount; ++e) {
    if (!m_Elements[e].mu32_TriangleCount || !m_Elements[e].mp_Triangles) continue;
    copyCapacity += m_Elements[e].mu16_SecondMaterial != GeomElement::kNoMaterial ? 2 : 1;
    totalTriangles += m_Elements[e].mu32_TriangleCount *
                      (m_Elements[e].mu16_SecondMaterial != GeomElement::kNoMaterial ? 2 : 1);
  }
  if (!copyCapacity) return false;
  // Zeroed, so slots not yet filled hold null arrays.
  auto* copies = static_cast<GeomDrawCopy*>(std::calloc(copyCapacity, sizeof(GeomDrawCopy)));
  if (!copies) return false;
  uint32_t copyCount = 0;
  bool ok = true;
  for (uint32_t e = 0; e < m_ElementCount && ok; ++e) {
    const GeomElement& element = m_Elements[e];
    if (!element.mu32_TriangleCount || !element.mp_Triangles) continue;
    // The count rises even if the copy fails, so that GeomFreeCopies reaches whatever was
    // allocated for it.
    ok = GeomCopyOf(element, element.mu16_Material, e, copies[copyCount++]);
    if (ok && element.mu16_SecondMaterial != GeomElement::kNoMaterial)
      ok = GeomCopyOf(element, element.mu16_SecondMaterial, e, copies[copyCount++]);
  }
  // Merge copies of equal material and name (a missing name matches any).
  for (uint32_t a = 0; a < copyCount && ok; ++a) {
    // The index does not advance after a merge, since the next copy has moved into the freed
    // place.
    for (uint32_t b = a + 1; b < copyCount && ok;) {
      if (copies[a].mu16_Material != copies[b].mu16_Material || !GeomNamesEqual(copies[a].mp_Name, copies[b].mp_Name)) {
        ++b;
        continue;
      }
      ok = GeomMergeCopy(copies[a], copies[b]);
      // The merged copy is freed and removed even when the merge failed; otherwise it would be
      // freed a second time with the rest.
      std::free(copies[b].mp_Triangles);
      std::free(copies[b].mp_UV1);
      std::memmove(&copies[b], &copies[b + 1], sizeof(GeomDrawCopy) * (copyCount - b - 1));
      --copyCount;
    }
  }
  // Ordering comes after merging and before welding, because the order of the copies becomes the
  // order of the indices and draw ranges.
  if (ok && list) GeomOrderCopies(copies, copyCount, list);

  VertexWelder welder;
  ok = ok && welder.Reset(3 * totalTriangles, mask);
  auto* ranges = static_cast<zev::IndexRange*>(std::calloc(copyCount ? copyCount : 1, sizeof(zev::IndexRange)));
  ok = ok && ranges;
  const ColorSet* colors0 = m_ColorSets ? m_ColorSets->Find(0) : nullptr;
  const ColorSet* colors1 = m_ColorSets ? m_ColorSets->Find(1) : nullptr;
  // A skin among the modifiers gives each corner its weights and bones.
  VertexModifier* skin = (mask & kGeomSkinBits) ? FindModifier(VertexModifier::kKindSkin, 0) : nullptr;
  // Corners are built five triangles at a time and welded together.
  WeldCorner chunk[15];
  uint32_t chunkCount = 0;
  for (uint32_t c = 0; c < copyCount && ok; ++c) {
    const GeomDrawCopy& copy = copies[c];
    // Together with the count after the last weld of this copy, this gives the copy's index range.
    const uint32_t firstIndex = welder.IndexCount();
    for (uint32_t t = 0; t < copy.mu32_TriangleCount; ++t) {
      const GeomTriangle& tri = copy.mp_Triangles[t];
      for (uint32_t j = 0; j < 3; ++j) {
        WeldCorner& corner = chunk[chunkCount++];
        // Streams the mesh lacks and indices out of range leave the default values of the fresh
        // corner in place.
        std::memcpy(&corner, &kFreshWeldCorner, sizeof(WeldCorner));
        const uint16_t point = tri.mu16_Points[j];
        corner.mu16_Point = point;
        if (point < m_PointCount && m_Points) corner.m_Position = m_Points[point];
        if (m_Normals && tri.mu16_Normals[j] < m_NormalCount) corner.m_Normal = m_Normals[tri.mu16_Normals[j]];
        if (m_Tangents && m_Binormals && tri.mu16_Tangents[j] < m_TangentCount &&
            tri.mu16_Binormals[j] < m_BinormalCount) {
          const mth::Vector3 tangent = m_Tangents[tri.mu16_Tangents[j]].Normalized();
          // The vertex stores no binormal, only the side it lies on. With normal (0, 0, 1) and
          // tangent (1, 0, 0) the cross product is (0, 1, 0); a binormal of (0, -1, 0) gives a
          // negative dot product and hand -1. The corner's normal must therefore be set before
          // this.
          const float hand =
              corner.m_Normal.Cross(tangent).Dot(m_Binormals[tri.mu16_Binormals[j]]) < 0.0f ? -1.0f : 1.0f;
          corner.mf_Tangent[0] = tangent.x;
          corner.mf_Tangent[1] = tangent.y;
          corner.mf_Tangent[2] = tangent.z;
          corner.mf_Tangent[3] = hand;
        }
        GeomReadUV(m_UV0, m_UV0Count, tri.mu16_UV0[j], (m_GeomFlags & kHalfUV0) != 0, corner.mf_UV0);
        if (copy.mp_UV1) {
          GeomReadUV(m_UV1, m_UV1Count, copy.mp_UV1[3 * t + j], (m_GeomFlags & kHalfUV1) != 0, corner.mf_UV1);
        } else {
          corner.mf_UV1[0] = corner.mf_UV0[0];
          corner.mf_UV1[1] = corner.mf_UV0[1];
        }
        corner.mu32_Color0 = colors0 ? colors0->ColorOf(point) : 0x80808080u;
        corner.mu32_Color1 = colors1 ? colors1->ColorOf(point) : 0x80808080u;
        if (m_PointWord0 && point < m_PointCount) corner.mu32_Word0 = m_PointWord0[point];
        if (m_PointWord1 && point < m_PointCount) corner.mu32_Word1 = m_PointWord1[point];
        if (skin) skin->GetPointSkin(point, m_PointCount, corner.mf_Weights, &corner.mu32_IndexWord);
      }
      // Corners arrive in threes, so the chunk of 15 fills exactly at a triangle's end and never
      // splits one.
      if (chunkCount == sizeof(chunk) / sizeof(chunk[0])) {
        welder.Weld(chunk, chunkCount);
        chunkCount = 0;
      }
    }
    // The remainder is welded before the next copy starts; otherwise its indices would fall into
    // the next copy's range. With 7 triangles, 15 corners went in above and 6 follow here.
    welder.Weld(chunk, chunkCount);
    chunkCount = 0;
    if (welder.VertexCount() > kMaxVertices) {
      ok = false;  // 16-bit indices cannot reach the vertices: no GPU data
      break;
    }
    ranges[c] = zev::IndexRange{copy.mu16_Material, copy.mu32_Source, firstIndex, welder.IndexCount() - firstIndex};
  }
  GeomFreeCopies(copies, copyCount);
  // Concerns the vertices written. Whether the source arrays hold halves is a separate flag, and
  // corners carry full floats in between.
  const bool halfUV = (mask & geombits::kCompact) != 0;
  if (ok && welder.VertexCount()) {
    ok = target.mp_Pool && m_VertexFormat;
    // The stride comes from the format record while the mask decides which fields are written, so
    // both must describe the same layout.
    const uint32_t stride = ok ? m_VertexFormat->mu32_Strides[0] : 0;
    if (ok) m_VertexBuffer = target.mp_Pool->CreateVertexChunk(welder.VertexCount() * stride, "Internal/geom", false);
    void* data = nullptr;
    ok = ok && m_VertexBuffer && target.mp_Pool->LockVertexChunk(m_VertexBuffer, &data, false);
    if (ok) {
      mp_BufferPool = target.mp_Pool;
      const zev::VertexFormat& f = *m_VertexFormat;
      auto* base = static_cast<uint8_t*>(data);
      // Bytes no stream writes stay zero: padding, and the skin fields when the mask asks for a
      // skin but no skin modifier was found.
      std::memset(base, 0, size_t{welder.VertexCount()} * stride);
      for (uint32_t v = 0; v < welder.VertexCount(); ++v) {
        const WeldCorner& w = welder.Vertices()[v];
        uint8_t* out = base + size_t{v} * stride;
        // A packed position takes 8 bytes, a plain one 12; the offsets of the other fields in the
        // record account for that.
        if (mask & geombits::kPackedPosition) {
          int16_t packed[4];
          PackPosition(w.m_Position, frame, packed);
          std::memcpy(out + f.mu8_PositionOffset, packed, 8);
        } else {
          std::memcpy(out + f.mu8_PositionOffset, &w.m_Position, 12);
        }
        const float* uvs[2] = {w.mf_UV0, w.mf_UV1};
        const uint32_t uvBits[2] = {geombits::kUV0, geombits::kUV1};
        const uint8_t uvOffsets[2] = {f.mu8_UV0Offset, f.mu8_UV1Offset};
        for (uint32_t s = 0; s < 2; ++s) {
          if (!(mask & uvBits[s])) continue;
          if (halfUV) {
            d3d9::D3DXFLOAT16 h[2];
            d3d9::D3DXFloat32To16Array(h, uvs[s], 2);
            std::memcpy(out + uvOffsets[s], h, 4);
          } else {
            std::memcpy(out + uvOffsets[s], uvs[s], 8);
          }
        }
        if (mask & geombits::kColor0) std::memcpy(out + f.mu8_Color0Offset, &w.mu32_Color0, 4);
        if (mask & geombits::kColor1) std::memcpy(out + f.mu8_Color1Offset, &w.mu32_Color1, 4);
        if (mask & geombits::kNormal) {
          const uint32_t n = zev::PackNormalRGB(w.m_Normal);
          std::memcpy(out + f.mu8_NormalOffset, &n, 4);
        }
        if (mask & geombits::kTangent) {
          const uint32_t t = zev::PackNormalRGBA({w.mf_Tangent[0], w.mf_Tangent[1], w.mf_Tangent[2], w.mf_Tangent[3]});
          std::memcpy(out + f.mu8_TangentOffset, &t, 4);
        }
        // Two-bone skinning wins over the general form when both bits are set. It packs weights
        // and bones into one word, whereas the general form writes weights and bone indices
        // separately.
        if ((mask & geombits::kTwoBoneSkin) && skin) {
          const uint32_t packed = PackTwoBoneSkin(w.mf_Weights, w.mu32_IndexWord);
          std::memcpy(out + f.mu8_WeightsOffset, &packed, 4);
        } else if ((mask & geombits::kSkin) && skin) {
          // The compact format stores the four weights in 4 bytes, the other in 16.
          if (halfUV) {
            const uint32_t weights = zev::PackBlendWeights(w.mf_Weights);
            std::memcpy(out + f.mu8_WeightsOffset, &weights, 4);
          } else {
            std::memcpy(out + f.mu8_WeightsOffset, w.mf_Weights, 16);
          }
          std::memcpy(out + f.mu8_SkinWordOffset, &w.mu32_IndexWord, 4);
        }
        if (mask & geombits::kPackedSkinWords) {
          const uint32_t words[2] = {w.mu32_Word0, w.mu32_Word1};
          std::memcpy(out + f.mu8_PackedSkinOffset, words, 8);
        }
      }
      target.mp_Pool->UnlockVertexChunk(m_VertexBuffer);
    }
  }
  if (ok && welder.IndexCount()) {
    // A single stream uses the sorted variant with one chunk holding the full indices. Otherwise
    // there are two chunks over the same number of indices, full ones in slot 0 and reduced ones
    // in slot 1, so a draw range fits either.
    const bool single = (m_GeomFlags & kSingleStream) != 0;
    m_IndexStreams = single ? new (std::nothrow) zev::SortedIndexStreams(target.mp_Pool)
                            : new (std::nothrow) zev::IndexStreams(target.mp_Pool);
    // Evaluated from left to right and stopped at the first failure: the range and chunk slots
    // have to exist before chunks are put into them.
    ok = m_IndexStreams && m_IndexStreams->AllocRanges(copyCount) && m_IndexStreams->AllocChunkSlots(single ? 1 : 2) &&
         m_IndexStreams->CreateChunk(0, welder.IndexCount(), 2, welder.FullIndices(), 0, false) &&
         (single ? m_IndexStreams->FillChunk(0, welder.FullIndices(), 0)
                 : m_IndexStreams->CreateChunk(1, welder.IndexCount(), 2, welder.ReducedIndices(), 0, false));
    for (uint32_t c = 0; c < copyCount && ok; ++c) ok = m_IndexStreams->SetRange(c, ranges[c]);
  }
  std::free(ranges);
  // Any failure since the copies were made ends here, so no vertex buffer is left without matching
  // index streams.
  if (!ok) {
    DropGpuBuffers();
    return false;
  }
  mu32_SplitCorners = welder.SplitCorners();
  // Records the source point of each welded vertex. Welding can split one point into several
  // vertices, so data kept per point needs this map to reach them.
  if (AllocVertexToPoint(welder.VertexCount()))
    for (uint32_t v = 0; v < welder.VertexCount(); ++v) m_VertexToPoint[v] = welder.Vertices()[v].mu16_Point;
  // Colour-set buffers are rebuilt on demand from the new map.
  DestroyColorSetBuffers();
  RebuildMaterialLinks(list);
  return welder.VertexCount() != 0;
}
