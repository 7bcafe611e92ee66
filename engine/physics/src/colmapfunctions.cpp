/*
 * Gives scripts access to a collision map: its masks, its material records and its triangle
 * geometry. Calls on a map cast the modifier first and answer with zero, false or a fallback
 * record when the cast or a lookup fails. Triangles are named by one 64-bit reference that
 * ColmapTriangle decodes and checks against the geometry, and the corner, index and neighbour
 * calls all go through it. Neighbour lookup may first build the geometry's adjacency tables, so it
 * can change the geometry.
 */
#include "enginephysics/colmapfunctions.h"

#include <cstring>

#include "enginephysics/gamematerial.h"
#include "enginephysics/modifier_cob.h"
#include "kernel/math/transform.h"
#include "world/gao.h"
#include "zev/geometryquery.h"

namespace physics {

namespace {

// Script variables are only 4-byte aligned: 64-bit outputs are copied.
void StoreScriptInt(int64_t* out, int64_t value) { std::memcpy(out, &value, sizeof value); }

Zev_geometric* ColmapGeometryOf(Modifier* colmap) {
  Modifier_COB* m = Modifier::As<Modifier_COB>(colmap);
  return m ? m->mp_Geometry : nullptr;
}

// The triangle a reference names, or null.
const GeomTriangle* ColmapTriangle(const Zev_geometric* g, int64_t ref, uint32_t* element, uint32_t* triangle) {
  // The low 8 bits are the element and the rest the triangle: reference 1283 is 0x503, element 3,
  // triangle 5. Negative references are refused before decoding.
  if (!g || ref < 0) return nullptr;
  const zev::GeometryView v = zev::GeometryQuery::View(*g);
  if (!v.mp_Elements) return nullptr;
  const uint32_t e = static_cast<uint32_t>(ref & 0xFF);
  const uint64_t t = static_cast<uint64_t>(ref) >> 8;
  if (e >= v.mu32_ElementCount) return nullptr;
  const GeomElement& el = v.mp_Elements[e];
  // The triangle number is compared in 64 bits and narrowed only afterwards, so a huge reference
  // cannot wrap round to a valid triangle.
  if (!el.mp_Triangles || t >= el.mu32_TriangleCount) return nullptr;
  if (element) *element = e;
  if (triangle) *triangle = static_cast<uint32_t>(t);
  return &el.mp_Triangles[t];
}

bool ColmapCorners(Modifier* colmap, int64_t ref, mth::Vector3 out[3]) {
  const Zev_geometric* g = ColmapGeometryOf(colmap);
  const GeomTriangle* tri = ColmapTriangle(g, ref, nullptr, nullptr);
  if (!tri) return false;
  const zev::GeometryView v = zev::GeometryQuery::View(*g);
  if (!v.mp_Points) return false;
  // All three indices are checked before a corner is copied, so out is untouched on failure.
  for (int k = 0; k < 3; ++k)
    if (tri->mu16_Points[k] >= v.mu32_PointCount) return false;
  for (int k = 0; k < 3; ++k) out[k] = v.mp_Points[tri->mu16_Points[k]];
  return true;
}

// Callers dereference the result without a test, which is why a modifier of another type gets the
// fallback record rather than null. The sound flag picks which of the map's two material sets is
// searched.
const GameMaterial* ColmapRecord(Modifier* colmap, uint32_t id, bool sound) {
  Modifier_COB* m = Modifier::As<Modifier_COB>(colmap);
  if (!m) return &GameMaterialLibrary::Fallback();
  return GameMaterialLibrary::Find(sound ? m->mp_SoundMaterials : m->mp_GameMaterials, id);
}

}  // namespace

int32_t COB_GMATGetCrossable(Modifier* colmap, uint32_t id) {
  return static_cast<int32_t>(ColmapRecord(colmap, id, false)->crossable);
}
int32_t COB_GMATGetParam1(Modifier* colmap, uint32_t id) {
  return static_cast<int32_t>(ColmapRecord(colmap, id, false)->param1);
}
int32_t COB_GMATGetParam2(Modifier* colmap, uint32_t id) {
  return static_cast<int32_t>(ColmapRecord(colmap, id, false)->param2);
}
int32_t COB_GMATGetSound(Modifier* colmap, uint32_t id) {
  return static_cast<int32_t>(ColmapRecord(colmap, id, true)->sound);
}

int32_t COB_TypeGet(Modifier* colmap) {
  Modifier_COB* m = Modifier::As<Modifier_COB>(colmap);
  return m ? m->GetType() : 0;
}

// The ray cast type is set through the class, not on one map, and is cut to 16 bits: 0x10001
// becomes 1.
void COB_RayCastTypeSet(int32_t type) { Modifier_COB::SetRayCastType(static_cast<uint16_t>(type)); }

int32_t COB_CrossableGet(Modifier* colmap) {
  Modifier_COB* m = Modifier::As<Modifier_COB>(colmap);
  return m ? static_cast<int32_t>(m->mu32_CrossableMask) : 0;
}

void COB_CrossableSet(Modifier* colmap, uint32_t set, uint32_t clear) {
  // Bits are set before they are cleared, so a bit named in both ends up clear: mask 0101 with set
  // 0010 and clear 0011 gives 0100.
  if (Modifier_COB* m = Modifier::As<Modifier_COB>(colmap)) m->mu32_CrossableMask = (m->mu32_CrossableMask | set) & ~clear;
}

void COB_FlagsSet(Modifier* colmap, uint32_t set, uint32_t clear) {
  if (Modifier_COB* m = Modifier::As<Modifier_COB>(colmap)) m->mu32_Flags = (m->mu32_Flags | set) & ~clear;
}

bool COB_TriGetVertices(Modifier* colmap, int64_t triangle, mth::Vector3* a, mth::Vector3* b, mth::Vector3* c) {
  mth::Vector3 corners[3];
  // All three outputs are required; on failure none of them is written.
  if (!a || !b || !c || !ColmapCorners(colmap, triangle, corners)) return false;
  *a = corners[0];
  *b = corners[1];
  *c = corners[2];
  return true;
}

bool COB_TriGetGlobalVertices(Modifier* colmap, int64_t triangle, mth::Vector3* a, mth::Vector3* b,
                              mth::Vector3* c) {
  mth::Vector3 corners[3];
  if (!a || !b || !c || !ColmapCorners(colmap, triangle, corners)) return false;
  // The map cannot be null here, since its corners were found. Without an owner the corners stay
  // in local space.
  Gao* owner = colmap->GetOwnerGao();
  const Transform& frame = owner ? owner->GetGlobalMatrix() : mth::g_IdentityTransform;
  // Row vectors: the rotation rows (scaled when the frame scales), then
  // the translation.
  const mth::Matrix44& linear = frame.HasScale() ? frame.m_ScaledMatrix : frame.m_RotationMatrix;
  mth::Vector3* out[3] = {a, b, c};
  for (int k = 0; k < 3; ++k) {
    const mth::Vector3& p = corners[k];
    mth::Vector3 placed = frame.m_Translation;
    // With translation (10,0,0) and a first row of (0,1,0), the corner (1,0,0) lands on (10,1,0).
    for (int row = 0; row < 3; ++row) placed += linear.GetRow3(row) * p[row];
    *out[k] = placed;
  }
  return true;
}

int32_t COB_TriProximityGet(Modifier* colmap, int64_t triangle, int64_t* first, int64_t* second, int64_t* third) {
  Zev_geometric* g = ColmapGeometryOf(colmap);
  uint32_t e = 0, t = 0;
  int64_t* out[3] = {first, second, third};
  // The outputs are filled first, so each early return leaves kNoTriangle in them rather than
  // stale script values.
  for (int64_t* o : out)
    if (o) StoreScriptInt(o, kNoTriangle);
  if (!ColmapTriangle(g, triangle, &e, &t)) return 0;
  // The tables are built on the first request and found again through GetAdjacency later, so the
  // first call on a geometry costs more.
  if (!zev::GeometryQuery::GetAdjacency(*g) && !zev::GeometryQuery::BuildAdjacency(*g)) return 0;
  const ElementAdjacency& table = zev::GeometryQuery::GetAdjacency(*g)[e];
  if (!table.mp_Triangles || t >= table.mu32_TriangleCount) return 0;
  const TriangleNeighbours& n = table.mp_Triangles[t];
  int32_t count = 0;
  for (int k = 0; k < 3; ++k) {
    // Outputs keep their slot: if the first edge has no neighbour, first stays kNoTriangle while
    // second and third may be filled. The count alone does not tell which slots are valid.
    if (n.neighbour[k] < 0) continue;
    ++count;
    // A neighbour is counted even when the caller passed null for its slot.
    if (out[k]) StoreScriptInt(out[k], TriangleRef(n.neighbourElement[k], static_cast<uint32_t>(n.neighbour[k])));
  }
  return count;
}

int32_t COB_GeomElemNbGet(Modifier* colmap) {
  const Zev_geometric* g = ColmapGeometryOf(colmap);
  return g ? static_cast<int32_t>(zev::GeometryQuery::View(*g).mu32_ElementCount) : 0;
}

int32_t COB_GeomElemTriangleNbGet(Modifier* colmap, uint32_t element) {
  const Zev_geometric* g = ColmapGeometryOf(colmap);
  if (!g) return 0;
  const zev::GeometryView v = zev::GeometryQuery::View(*g);
  if (!v.mp_Elements || element >= v.mu32_ElementCount) return 0;
  return static_cast<int32_t>(v.mp_Elements[element].mu32_TriangleCount);
}

int32_t COB_GeomVertexNbGet(Modifier* colmap) {
  const Zev_geometric* g = ColmapGeometryOf(colmap);
  return g ? static_cast<int32_t>(zev::GeometryQuery::View(*g).mu32_PointCount) : 0;
}

mth::Vector3 COB_GeomVertexGet(Modifier* colmap, uint32_t vertex) {
  const Zev_geometric* g = ColmapGeometryOf(colmap);
  if (!g) return mth::Vector3(0, 0, 0);
  const zev::GeometryView v = zev::GeometryQuery::View(*g);
  // An index out of range gives the origin, which looks like a real vertex there; bound the index
  // with COB_GeomVertexNbGet.
  if (!v.mp_Points || vertex >= v.mu32_PointCount) return mth::Vector3(0, 0, 0);
  return v.mp_Points[vertex];
}

bool COB_GeomTriangleVertexIndexGet(Modifier* colmap, uint32_t element, uint32_t triangle, int64_t* i0, int64_t* i1,
                                    int64_t* i2) {
  const GeomTriangle* tri =
      ColmapTriangle(ColmapGeometryOf(colmap), TriangleRef(element, triangle), nullptr, nullptr);
  // A reference has just 8 bits for the element, so a larger number cannot come back from it
  // whole. Whatever the lookup found for such an element is refused here.
  if (!tri || element > 0xFF || !i0 || !i1 || !i2) return false;
  StoreScriptInt(i0, tri->mu16_Points[0]);
  StoreScriptInt(i1, tri->mu16_Points[1]);
  StoreScriptInt(i2, tri->mu16_Points[2]);
  return true;
}

}  // namespace physics
