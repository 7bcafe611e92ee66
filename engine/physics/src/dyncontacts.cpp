// Contact gathering of the dynamics modifier: every shape swept from the
// owner's previous-frame placement to its current one, in the frame of each
// collision map the spatial registry reports near it.
#include <algorithm>
#include <cmath>
#include <vector>

#include "enginephysics/gamematerial.h"
#include "enginephysics/modifier_cob.h"
#include "enginephysics/modifier_dyn.h"
#include "world/worldmanager.h"
#include "enginephysics/registryentry.h"
#include "enginephysics/surfacewalk.h"
#include "kernel/geom/collision.h"
#include "kernel/spatial/spatialregistry.h"
#include "zev/geometryquery.h"
#include "win32/sync.h"
#include "world/gao.h"

namespace physics {

namespace {

using mth::Vector3;

// The scaled matrix carries rotation and scale together, so the translation is added last and
// stays unscaled.
Vector3 ApplyPoint(const Transform& t, const Vector3& p) { return t.m_ScaledMatrix.TransformVector(p) + t.m_Translation; }

// A scale that is not uniform is dropped from the colmap's frame.
void DropNonUniformScale(Transform& c) {
  if (!c.HasScale()) return;
  mth::Matrix44 s;
  c.GetScaleMatrix(s);
  // Uniform means no off-diagonal entry and three equal diagonal entries, within 1e-7. A scale of
  // (2, 2, 2) is kept, (1, 1, 2) is cleared. The sweeps need this because they divide a radius by
  // one number, and a sphere stays a sphere only under uniform scale.
  bool uniform = true;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (i != j && std::fabs(s.m[i][j]) > 1e-7f) uniform = false;
  if (std::fabs(s.m[0][0] - s.m[1][1]) > 1e-7f || std::fabs(s.m[0][0] - s.m[2][2]) > 1e-7f) uniform = false;
  if (!uniform) c.ClearScale();
}

// Pure rotation a x b; the scaled matrices multiply when either has a
// scale, else they take the pure product. Translations add.
Transform ComposeRotations(const Transform& a, const Transform& b) {
  Transform out;
  out.m_RotationMatrix.MultiplyAffine(a.m_RotationMatrix, b.m_RotationMatrix);
  if (a.HasScale() || b.HasScale())
    out.m_ScaledMatrix.MultiplyAffine(a.m_ScaledMatrix, b.m_ScaledMatrix);
  else
    out.m_ScaledMatrix = out.m_RotationMatrix;
  // Row 3 is cleared in both matrices so that the translation lives in m_Translation alone.
  out.m_RotationMatrix.SetRow3(3, Vector3());
  out.m_ScaledMatrix.SetRow3(3, Vector3());
  out.m_Translation = a.m_Translation + b.m_Translation;
  out.mu32_Flags = a.mu32_Flags | b.mu32_Flags;
  return out;
}

// Adds up the squared distance from the centre to the box, where an axis on which the centre lies
// within the box adds nothing. For a box from 0 to 1 and a centre at (2, 0.5, 0.5) the sum is 1,
// so a radius of 1 still counts as overlapping.
bool SphereOverlapsBox(const Vector3& centre, float radius, const Vector3& lo, const Vector3& hi) {
  float d = 0.0f;
  for (int i = 0; i < 3; ++i) {
    const float v = centre[i] < lo[i] ? lo[i] - centre[i] : (centre[i] > hi[i] ? centre[i] - hi[i] : 0.0f);
    d += v * v;
  }
  return d <= radius * radius;
}

// The last four game-material ids of one sweep and their records, most
// recent first.
struct MaterialCache {
  // Not initialised: only the first count entries may be read.
  uint32_t ids[4];
  const GameMaterial* records[4] = {};
  uint32_t count = 0;

  // A hit leaves the order alone; a miss goes to the front and pushes out the fourth entry. With
  // 7, 5, 3, 2 cached, looking up 9 leaves 9, 7, 5, 3.
  const GameMaterial* Find(const GameMaterialLibrary* library, uint32_t id) {
    for (uint32_t i = 0; i < count; ++i)
      if (ids[i] == id) return records[i];
    const GameMaterial* found = GameMaterialLibrary::Find(library, id);
    const uint32_t kept = std::min<uint32_t>(count, 3);
    for (uint32_t i = kept; i > 0; --i) {
      ids[i] = ids[i - 1];
      records[i] = records[i - 1];
    }
    ids[0] = id;
    records[0] = found;
    count = kept + 1;
    return found;
  }
};

}  // namespace

// Filters the partners before any geometry is touched. The owner's father is refused in the
// initial pass and in iteration 0, and accepted from iteration 1 of the normal pass. A null colmap
// is refused too, so callers may pass one.
bool Modifier_DYN::CanSweepColmap(Modifier_COB* colmap, bool initial, uint32_t iteration) const {
  Gao* owner = GetOwnerGao();
  Gao* other = colmap ? colmap->GetOwnerGao() : nullptr;
  if (!colmap || !other || other == owner) return false;
  if (!(colmap->mu32_Flags & kApplied) || colmap->GetType() != 0 || IsUnCollidable(other)) return false;
  // The object a character stands on is tested only once the first move
  // found nothing else.
  if (!(!initial && iteration != 0) && owner && owner->GetFather() == other) return false;
  return true;
}

// Widens the owner's registry entry to the whole move, brings the registry up to date, copies the
// partners and then sweeps each accepted one. The order matters: the bounds and the flush must
// come before the sort, and the sort before the partner list is read.
void Modifier_DYN::GatherContacts(bool initial, uint32_t iteration, uint32_t& gatherFlags) {
  SpatialRegistry* registry = PhysicsRegistry();
  Gao* owner = GetOwnerGao();
  if (!mp_SpatialEntry || !registry || !owner) return;
  RebindOwnerTransform();
  // The entry covers the whole move, so partners along the way are found.
  mth::Vector3 lo, hi;
  ComputeBounds(lo, hi);
  // Points from the current position back to the previous one, so the box grows only on the side
  // the owner came from. After a move of +3 in x, back.x is -3: lo.x drops by 3 and hi.x stays.
  const Vector3 back = owner->GetOldMatrix().m_Translation - owner->GetGlobalMatrix().m_Translation;
  for (int i = 0; i < 3; ++i) {
    lo[i] += std::min(0.0f, back[i]);
    hi[i] += std::max(0.0f, back[i]);
  }
  std::vector<Modifier_COB*> colmaps;
  SetOwnerEntryBounds(mp_SpatialEntry, lo, hi);
  // Objects moved since the last flush update their entries first, so
  // the partners below see where everything is now.
  if (WorldManager* world = WorldManager::Get()) world->FlushActivationQueue();
  registry->SortAxes();
  // The mutex covers only the copying of the partner list; the sweeps run on the local copy after
  // it is released.
  win32::WaitForSingleObject(registry->GetMutex(), win32::INFINITE);
  const TickItemList& partners = mp_SpatialEntry->m_Partners;
  colmaps.reserve(partners.m_Count);
  for (uint32_t i = 0; i < partners.m_Count; ++i) {
    SpatialRegistryEntry* e = partners.m_pItems[i];
    if (!e || (e->m_Flags & SpatialRegistryEntry::kRecycled) || !e->m_Links[0]) continue;
    colmaps.push_back(Modifier::As<Modifier_COB>(static_cast<Modifier*>(e->m_Links[1])));
  }
  win32::ReleaseMutex(registry->GetMutex());
  for (Modifier_COB* colmap : colmaps) {
    if (!CanSweepColmap(colmap, initial, iteration)) continue;
    // An owner whose sector is not applied still collides: static level
    // geometry asleep in an unapplied sector would let characters fall
    // through it. Paused or unapplied owners take no part.
    const Gao* other = colmap->GetOwnerGao();
    if (!other->IsApplied() || (other->mu32_StateFlags & (Gao::kStatePaused0 | Gao::kStatePaused1))) continue;
    TestColmap(colmap, initial, gatherFlags);
  }
}

// Sweeps the shapes against one colmap. The initial pass does so only if the colmap itself moved,
// and it rewrites the owner's old matrix, which stays rewritten after the call.
void Modifier_DYN::TestColmap(Modifier_COB* colmap, bool initial, uint32_t& gatherFlags) {
  Gao* owner = GetOwnerGao();
  Gao* other = colmap ? colmap->GetOwnerGao() : nullptr;
  if (!owner || !other) return;
  EnsureOldMatrix();
  if (initial) {
    // A moving colmap carries the character: the sweep starts where the
    // colmap's move would have put it.
    const Vector3 at = owner->GetGlobalMatrix().m_Translation;
    // If a lift rose by 0.2, the sweep starts 0.2 above the owner's current position and runs from
    // there to that position. A colmap that moved at most 0.001 on every axis has nothing to push
    // and is left out.
    const Vector3 p = at + (other->GetGlobalMatrix().m_Translation - other->GetOldMatrix().m_Translation);
    if (std::fabs(p.x - at.x) <= 0.001f && std::fabs(p.y - at.y) <= 0.001f && std::fabs(p.z - at.z) <= 0.001f) return;
    Transform old = owner->GetOldMatrix();
    old.m_Translation = p;
    owner->SetOldMatrix(old);
  }
  // The first shape flagged kEndOfCollision ends the list, and neither it nor those after it are
  // swept. Preparing must directly precede sweeping, since SweepShape reads its input from
  // m_Sweep.
  for (uint32_t i = 0; i < mpt_Shapes.size() && !(mpt_Shapes[i].mu8_Flags & ZDMShape::kEndOfCollision); ++i) {
    PrepareShapeSweep(i, colmap);
    SweepShape(i, gatherFlags);
  }
}

// Fills m_Sweep for one shape. Start, end and radius are brought into the colmap's own space, so
// the triangles can be tested as stored, without transforming each of them.
void Modifier_DYN::PrepareShapeSweep(uint32_t i, Modifier_COB* colmap) {
  Gao* owner = GetOwnerGao();
  if (!owner || !colmap || !colmap->GetOwnerGao() || i >= mpt_Shapes.size()) return;
  DynSweep& w = m_Sweep;
  // Matrices and inverses are shared by all shapes swept against one colmap. Shape 0 refreshes
  // them even for the same colmap, because the owner's old matrix may have changed since the last
  // pass. The owner's matrices are held by pointer, while the colmap's is a copy, as its scale may
  // be dropped.
  if (i == 0 || w.mp_Colmap != colmap) {
    w.mp_Global = &owner->GetGlobalMatrix();
    w.mp_Old = &owner->GetOldMatrix();
    w.m_Colmap = colmap->GetOwnerGao()->GetGlobalMatrix();
    DropNonUniformScale(w.m_Colmap);
    w.m_InverseGlobal.SetInverse(*w.mp_Global);
    w.m_InverseColmap.SetInverse(w.m_Colmap);
    w.mp_Colmap = colmap;
  }
  const Transform& G = *w.mp_Global;
  const Transform& O = *w.mp_Old;
  const ZDMShape& s = mpt_Shapes[i];
  Vector3 c = s.m_Centre;
  float r = 0.0f;
  switch (s.mu8_Type) {
    case ZDMShape::kSphere:
      r = s.Radius();
      break;
    case ZDMShape::kEllipse:
      // The largest radius gives a sphere that encloses the whole ellipse.
      r = std::max({s.maf_Data[0], s.maf_Data[1], s.maf_Data[2]});
      break;
    default: {
      // The box's own middle; its corners are relative to the centre.
      c = s.m_Centre + (s.Min() + s.Max()) * 0.5f;
      // Half the diagonal reaches the corners: half extents of 1, 2 and 2 give a radius of 3.
      const Vector3 half = (s.Max() - s.Min()) * 0.5f;
      r = half.Length();
      break;
    }
  }
  const bool unscaled = (s.mu8_Flags & ZDMShape::kUnscaled) != 0;
  // The same local centre goes through the current and the previous placement, so a turn of the
  // owner also moves a shape that sits off its axis.
  const Vector3 e = (unscaled ? G.m_RotationMatrix : G.m_ScaledMatrix).TransformVector(c) + G.m_Translation;
  const Vector3 st = (unscaled ? O.m_RotationMatrix : O.m_ScaledMatrix).TransformVector(c) + O.m_Translation;
  if (!unscaled) r *= LargestScale(G);
  w.m_ShapeCentreLocal = c;
  w.mf_WorldRadius = r;
  w.m_Start = ApplyPoint(w.m_InverseColmap, st);
  w.m_End = ApplyPoint(w.m_InverseColmap, e);
  w.m_Move = w.m_End - w.m_Start;
  w.mf_Length = w.m_Move.Length();
  // An owner that did not move gets a zero direction, which avoids dividing by a zero length.
  w.m_Direction = w.mf_Length > 0.0f ? w.m_Move * (1.0f / w.mf_Length) : Vector3();
  // The colmap's scale is uniform or cleared by now, so one division suffices: a world radius of 1
  // under a scale of 2 becomes 0.5.
  w.mf_Radius = r / LargestScale(w.m_Colmap);
  // This sphere encloses the shape over its whole path and serves for early rejection. A start at
  // 0, an end at 4 and a radius of 1 give centre 2 and radius 3, which covers -1 to 5.
  w.m_SphereCentre = (w.m_Start + w.m_End) * 0.5f;
  w.mf_SphereRadius = w.mf_Length * 0.5f + w.mf_Radius;
  // maf_Data holds the minimum in entries 0 to 2 and the maximum in 3 to 5, so -1 and 3 give a
  // half extent of 2. The axes use the current rotation, so the box does not turn during the
  // sweep.
  if (s.mu8_Type == ZDMShape::kBox || !s.IsKnown()) {
    for (int k = 0; k < 3; ++k) {
      w.m_BoxAxes[k] = w.m_InverseColmap.m_RotationMatrix.TransformVector(G.m_RotationMatrix.GetRow3(k));
      w.maf_BoxHalf[k] = (s.maf_Data[3 + k] - s.maf_Data[k]) * 0.5f;
    }
  }
  if (s.mu8_Type == ZDMShape::kEllipse) w.m_EllipseRadii = s.Radii();
}

// Finds the candidate triangles of the prepared colmap, through its cells where it has them, and
// passes each to TestTriangle.
void Modifier_DYN::SweepShape(uint32_t shape, uint32_t& gatherFlags) {
  Modifier_COB* colmap = m_Sweep.mp_Colmap;
  // One shared crossable bit lets the owner through the entire colmap. The material filter below
  // makes the same decision for single triangles.
  if (!colmap || (colmap->mu32_CrossableMask & mu32_CrossableMask)) return;
  const Vector3 radius{m_Sweep.mf_SphereRadius, m_Sweep.mf_SphereRadius, m_Sweep.mf_SphereRadius};
  const Vector3 sweepBox[2] = {m_Sweep.m_SphereCentre - radius, m_Sweep.m_SphereCentre + radius};
  Zev_geometric* geometry = colmap->mp_Geometry;
  if (!geometry) return;
  const zev::GeometryView v = zev::GeometryQuery::View(*geometry);
  if (!v.mp_Elements || !v.mp_Points) return;

  MaterialCache cache;
  // The per-triangle lookup is pointless when the owner can cross nothing or the colmap has no
  // material library.
  const bool filter = mu32_CrossableMask != 0 && colmap->mp_GameMaterials;
  const auto test = [&](uint32_t element, uint32_t triangle) {
    const GeomElement& el = v.mp_Elements[element];
    if (triangle >= el.mu32_TriangleCount || !el.mp_Triangles) return;
    if (filter) {
      ++mu32_MaterialLookups;
      const uint16_t id = zev::GeometryQuery::GetEntryWord(*geometry, 0, static_cast<int32_t>(element),
                                                           static_cast<int32_t>(triangle));
      if (cache.Find(colmap->mp_GameMaterials, id)->crossable & mu32_CrossableMask) return;
    }
    Vector3 p[3];
    for (int k = 0; k < 3; ++k) {
      // A point index outside the geometry drops the triangle, so the point array is not read past
      // its end.
      const uint16_t index = el.mp_Triangles[triangle].mu16_Points[k];
      if (index >= v.mu32_PointCount) return;
      p[k] = v.mp_Points[index];
    }
    // The winding decides the normal: points (0, 0, 0), (1, 0, 0), (0, 1, 0) give (0, 0, 1).
    TestTriangle(shape, p, (p[1] - p[0]).Cross(p[2] - p[0]).Normalized(), element, triangle, sweepBox, gatherFlags);
  };

  const uint32_t cells = zev::GeometryQuery::CellCount(*geometry);
  // Geometry without cells has no index to search, so every triangle is tried.
  if (cells == 0) {
    for (uint32_t e = 0; e < v.mu32_ElementCount; ++e)
      for (uint32_t t = 0; t < v.mp_Elements[e].mu32_TriangleCount; ++t) test(e, t);
    return;
  }
  // Each triangle is tested once per shape sweep, however many cells list
  // it: the scratch set holds one bit per triangle of this geometry.
  std::vector<uint32_t>& offsets = m_ElementOffsets;
  // Running totals give each triangle a number of its own across elements. Elements of 3 and 5
  // triangles give offsets 0, 3, 8, so triangle 2 of element 1 is bit 5.
  offsets.assign(v.mu32_ElementCount + 1, 0);
  for (uint32_t e = 0; e < v.mu32_ElementCount; ++e)
    offsets[e + 1] = offsets[e] + v.mp_Elements[e].mu32_TriangleCount;
  m_TestedTriangles.assign(offsets.back() / 32 + 1, 0);
  std::vector<uint32_t>& stack = m_CellStack;
  // The walk starts at cell 0. The stack, like the offsets and the bit set, is a member, so its
  // storage can be reused from one sweep to the next.
  stack.assign(1, 0);
  while (!stack.empty()) {
    const uint32_t index = stack.back();
    stack.pop_back();
    if (index >= cells) continue;
    Vector3 lo, hi;
    zev::GeometryQuery::CellBox(*geometry, index, lo, hi);
    // Skipping a cell skips its children as well, which relies on their lying inside its box.
    if (!SphereOverlapsBox(m_Sweep.m_SphereCentre, m_Sweep.mf_SphereRadius, lo, hi)) continue;
    const TriangleCell& cell = zev::GeometryQuery::Cell(*geometry, index);
    for (uint32_t l = 0; l < cell.ListCount(); ++l) {
      const TriangleList& list = cell.mp_Lists[l];
      if (list.mu16_Element >= v.mu32_ElementCount) continue;
      for (uint32_t k = 0; k < list.mu16_Count; ++k) {
        const uint32_t global = offsets[list.mu16_Element] + list.mp_Triangles[k];
        if (global >= offsets.back()) continue;
        uint32_t& bits = m_TestedTriangles[global / 32];
        if (bits & (1u << (global % 32))) continue;
        bits |= 1u << (global % 32);
        test(list.mu16_Element, list.mp_Triangles[k]);
      }
    }
    // Children are pushed last to first, so the first child is popped first.
    for (uint32_t c = cell.ChildCount(); c > 0; --c) stack.push_back(cell.FirstChild() + c - 1);
  }
}

// Rejects degenerate and distant triangles cheaply, then hands the rest to the sweep for the
// shape's type. A shape of any other type yields no contact.
void Modifier_DYN::TestTriangle(uint32_t shape, const Vector3 points[3], const Vector3& normal, uint32_t element,
                                uint32_t triangle, const Vector3 sweepBox[2], uint32_t& gatherFlags) {
  // Tiny components are set to zero so that nearly axis-aligned faces count as exactly aligned. If
  // nothing is left, the triangle has no usable normal and is dropped.
  Vector3 n = normal;
  for (int i = 0; i < 3; ++i)
    if (std::fabs(n[i]) < 1e-5f) n[i] = 0.0f;
  if (n.x == 0.0f && n.y == 0.0f && n.z == 0.0f) return;
  // A positive product means the move runs along the normal, away from the front face. The flag is
  // raised before the box test, so a triangle rejected there can raise it too.
  if (m_Sweep.m_Direction.Dot(n) > 1e-7f) gatherFlags |= kGatherFacingAway;
  for (int a = 0; a < 3; ++a) {
    const float lo = std::min({points[0][a], points[1][a], points[2][a]});
    const float hi = std::max({points[0][a], points[1][a], points[2][a]});
    // One separating axis is enough to reject; a triangle that just touches the box is kept.
    if (hi < sweepBox[0][a] || lo > sweepBox[1][a]) return;
  }
  switch (mpt_Shapes[shape].mu8_Type) {
    case ZDMShape::kSphere:
      SweepSphere(shape, points, n, element, triangle, gatherFlags);
      break;
    case ZDMShape::kBox:
      SweepBox(shape, points, n, element, triangle, gatherFlags);
      break;
    case ZDMShape::kEllipse:
      SweepEllipse(shape, points, n, element, triangle, gatherFlags);
      break;
    default:
      break;
  }
}

// Handles three outcomes: an overlap with the face, an overlap with an edge, and an ordinary hit
// on the way. The first two work out a centre that pushes the sphere clear; the last backs up
// along the move. Gather flags are merged only after FillReport accepts the contact.
void Modifier_DYN::SweepSphere(uint32_t shape, const Vector3 points[3], const Vector3& n, uint32_t element,
                               uint32_t triangle, uint32_t& gatherFlags) {
  const DynSweep& w = m_Sweep;
  mth::TriangleRecord tri;
  tri.Set(points[0], points[1], points[2]);
  mth::SphereContact hit;
  // The full displacement is passed with a limit of 1, so the hit time is a fraction of the move.
  if (!mth::SweepSphereTriangle(tri, w.m_Start, w.mf_Radius, w.m_Direction * w.mf_Length, 1.0f, hit)) return;
  float t = hit.m_Time;
  if (t > 1.0f) return;
  if (t > 0.0f && t < 0.001f) t = 0.0f;
  // Stops 0.001 short of the contact. A move of 2 with t = 0.5 travels 0.999, and a hit at t = 0
  // gives -0.001, a slight step back.
  const float h = w.mf_Length * t - 0.001f;
  DynReport report;
  if (hit.m_Kind == mth::kSweepStartsOnFace) {
    uint32_t mode = kGatherStartOverlap;
    // Places the centre one radius plus 0.001 from the face along its normal, so the sphere no
    // longer touches it.
    const Vector3 centre = hit.m_Point + n.Normalized() * (w.mf_Radius + 0.001f);
    if (!FillReport(report, shape, hit.m_Point, centre, n, triangle, element, h, &mode)) return;
    gatherFlags |= mode;
    report.mu32_Flags |= DynReport::kStartOverlap;
    AddReport(report);
    return;
  }
  if (hit.m_Kind == mth::kSweepStartsOnEdge) {
    const bool atStart = hit.m_Time == -1.0f;
    // The value is a set of bits that FillReport turns into report flags: 3 marks a start overlap
    // and an embedded edge, 2 the embedded edge alone.
    uint32_t mode = atStart ? 3u : 2u;
    const Vector3 base = atStart ? w.m_Start : w.m_End;
    const Vector3 rel = hit.m_Point - base;
    const float a = n.Dot(rel);
    // Finds how far to push the centre from base along n until the hit point is exactly one radius
    // away. It is the larger root of k² - 2ak + |rel|² - r² = 0. With r = 1, rel = (0.6, 0, 0) and
    // n = (0, 0, 1), a is 0 and k is 0.8.
    const float k = std::sqrt(w.mf_Radius * w.mf_Radius + a * a - rel.LengthSquared()) + a;
    // Written as a negated comparison so that the NaN from a negative square root is rejected as
    // well.
    if (!(k >= 0.0f) || !std::isfinite(k)) return;
    const Vector3 centre = base + n * (k + 0.001f);
    if (!FillReport(report, shape, hit.m_Point, centre, n, triangle, element, h, &mode)) return;
    gatherFlags |= mode;
    report.mu32_Flags |= DynReport::kEmbeddedEdge;
    AddReport(report);
    return;
  }
  uint32_t mode = 0;
  const Vector3 centre = w.m_Start + w.m_Direction * h;
  if (!FillReport(report, shape, hit.m_Point, centre, n, triangle, element, h, &mode)) return;
  AddReport(report);
  gatherFlags |= mode;
}

// Sweeps the box with the axes and half extents prepared in m_Sweep. It passes no mode, so it
// raises no gather flags.
void Modifier_DYN::SweepBox(uint32_t shape, const Vector3 points[3], const Vector3& n, uint32_t element,
                            uint32_t triangle, uint32_t&) {
  const DynSweep& w = m_Sweep;
  mth::TriangleRecord tri;
  tri.Set(points[0], points[1], points[2]);
  mth::OrientedBox box;
  box.m_Centre = w.m_Start;
  for (int k = 0; k < 3; ++k) {
    box.m_Axes[k] = w.m_BoxAxes[k];
    box.m_Half[k] = w.maf_BoxHalf[k];
  }
  mth::SweepContact hit;
  if (!mth::SweepBoxTriangle(tri, box, w.m_Direction * w.mf_Length, 1.0f, hit)) return;
  float t = hit.m_Time;
  if (t > 1.0f) return;
  if (t > 0.0f && t < 0.001f) t = 0.0f;
  const float h = w.mf_Length * t - 0.001f;
  const Vector3 centre = w.m_Start + w.m_Direction * h;
  DynReport report;
  if (FillReport(report, shape, hit.m_Point, centre, n, triangle, element, h, nullptr)) AddReport(report);
}

// Dividing all coordinates by the radii turns the ellipse into a unit sphere, so the sphere sweep
// can be reused. With radii (1, 1, 2) a point at z = 4 is tested at z = 2. The hit time needs no
// conversion, since scaling keeps fractions of the move; the hit point is multiplied back.
void Modifier_DYN::SweepEllipse(uint32_t shape, const Vector3 points[3], const Vector3& n, uint32_t element,
                                uint32_t triangle, uint32_t&) {
  const DynSweep& w = m_Sweep;
  const Vector3 radii = w.m_EllipseRadii;
  const auto scaleDown = [&](const Vector3& v) {
    Vector3 out;
    // A zero radius flattens that axis to 0 instead of dividing by zero.
    for (int i = 0; i < 3; ++i) out[i] = radii[i] != 0.0f ? v[i] / radii[i] : 0.0f;
    return out;
  };
  mth::TriangleRecord tri;
  tri.Set(scaleDown(points[0]), scaleDown(points[1]), scaleDown(points[2]));
  mth::SphereContact hit;
  if (!mth::SweepSphereTriangle(tri, scaleDown(w.m_Start), 1.0f, scaleDown(w.m_Direction * w.mf_Length), 1.0f, hit))
    return;
  // An overlap at the start carries no contact this sweep can place.
  if (hit.m_Kind == mth::kSweepStartsOnFace || hit.m_Kind == mth::kSweepStartsOnEdge) return;
  float t = hit.m_Time;
  if (t > 1.0f) return;
  // Both the snap to zero and the gap below are 0.01 here, ten times those of the sphere and box
  // sweeps.
  if (t > 0.0f && t < 0.01f) t = 0.0f;
  const float h = w.mf_Length * t - 0.01f;
  const Vector3 centre = w.m_Start + w.m_Direction * h;
  const Vector3 point{hit.m_Point.x * radii.x, hit.m_Point.y * radii.y, hit.m_Point.z * radii.z};
  DynReport report;
  if (FillReport(report, shape, point, centre, n, triangle, element, h, nullptr)) AddReport(report);
}

// Turns a hit in colmap space into a world-space report and works out where the owner should be
// placed. It returns false if the triangle must not block: a wall-only shape met something too
// flat, or the wall is low enough to step over. The mode is read for overlap bits and may come
// back with kGatherDidNotMove added.
bool Modifier_DYN::FillReport(DynReport& report, uint32_t shape, const Vector3& point, Vector3 centre,
                              const Vector3& normal, uint32_t triangle, uint32_t element, float travelled,
                              uint32_t* mode) {
  const DynSweep& w = m_Sweep;
  const Transform& C = w.m_Colmap;
  const Transform& G = *w.mp_Global;
  const Transform& O = *w.mp_Old;
  const ZDMShape& s = mpt_Shapes[shape];
  Modifier_COB* colmap = w.mp_Colmap;
  report = DynReport();
  report.mp_Colmap = colmap;
  report.m_TriangleNormal = C.m_RotationMatrix.TransformVector(normal).Normalized();
  report.m_ContactPoint = ApplyPoint(C, point);
  report.m_Speed = m_Speed;

  // Without gravity, z counts as up.
  const Vector3 up = m_Gravity == Vector3() ? Vector3{0.0f, 0.0f, 1.0f} : (-m_Gravity).Normalized();
  const float cosine = up.Dot(report.m_TriangleNormal);
  bool wall = false;
  // A wall-only shape compares the signed cosine, other shapes its absolute value. With a limit of
  // 0.5, a ceiling at -0.9 is a wall for the former and is flagged as ground for the latter.
  if (s.mu8_Flags & ZDMShape::kWallOnly) {
    if (!(mf_WallCosAngle > cosine)) return false;
    wall = true;
  } else {
    wall = mf_WallCosAngle > std::fabs(cosine);
  }
  report.mu32_Flags = wall ? DynReport::kWall : DynReport::kGround;

  if (wall && mf_MaxStep != 0.0f && colmap->mp_Geometry) {
    // A wall whose top lies within the maximum step above the shape's foot
    // is stepped over.
    SurfaceWalkParams params;
    params.stopOutOfRange = true;
    params.outOfRangeResult = true;
    params.maxHeight = w.mf_WorldRadius;
    params.heightResult = true;
    // Derives the cosine from the step value taken as a sine: 0.6 gives 0.8. The fmax keeps the
    // root real for values above 1.
    params.maxNormalZ = std::sqrt(std::fmax(0.0f, 1.0f - mf_MaxStep * mf_MaxStep));
    SurfaceWalkResult end;
    MeshSurfaceWalk(*colmap->mp_Geometry, C, report.m_ContactPoint, -report.m_TriangleNormal, up,
                    static_cast<int32_t>(element), static_cast<int32_t>(triangle), params, end);
    // The foot lies one world radius below the shape's centre at the start of the sweep. If the
    // walk ends 0.3 above it and the maximum step is 0.4, no contact is reported.
    const Vector3 foot = ApplyPoint(C, w.m_Start) - up * w.mf_WorldRadius;
    if (mf_MaxStep > (end.position - foot).Dot(up)) return false;
  }

  report.mu32_Element = element;
  report.mu32_Triangle = triangle;
  report.mu32_Shape = shape;
  report.mf_Travelled = travelled;
  report.mi32_NextApplied = -1;
  if (Zev_geometric* g = colmap->mp_Geometry) {
    // Entry word 0 of a triangle selects its game material and word 1 its sound material. Without
    // the matching library the pointer keeps its default.
    const int32_t e = static_cast<int32_t>(element), t = static_cast<int32_t>(triangle);
    if (colmap->mp_GameMaterials)
      report.mp_GameMaterial = GameMaterialLibrary::Find(colmap->mp_GameMaterials, zev::GeometryQuery::GetEntryWord(*g, 0, e, t));
    if (colmap->mp_SoundMaterials)
      report.mp_MaterialEntry =
          GameMaterialLibrary::Find(colmap->mp_SoundMaterials, zev::GeometryQuery::GetEntryWord(*g, 1, e, t));
  }
  if (mode) {
    if (*mode & 1) report.mu32_Flags |= DynReport::kStartOverlap;
    if (*mode & 2) report.mu32_Flags |= DynReport::kEmbeddedEdge;
    if (*mode & 4) report.mu32_Flags |= DynReport::kFacingAway;
  }

  bool turn = false;
  const Vector3 offset = G.m_ScaledMatrix.TransformVector(w.m_ShapeCentreLocal);
  if (mu32_GroundedInStep == 0) {
    const Vector3 u = w.m_InverseColmap.m_RotationMatrix.TransformVector(m_Speed).Normalized();
    const float cosine2 = u.Dot(w.m_Direction);
    // Turning applies only while the owner is not grounded in this step, its shape sits more than
    // 0.1 off the vertical axis, and the speed deviates from the sweep direction by more than
    // about 8 degrees.
    turn = (std::fabs(offset.x) > 0.1f || std::fabs(offset.y) > 0.1f) && cosine2 < 0.99f;
  }
  // The shift of the shape's centre from its start, still in colmap space.
  const Vector3 k = centre - w.m_Start;
  report.m_Placement = G;
  if (turn) {
    // A shape off the owner's axis meets the triangle while turning: the
    // owner is placed along its move where the shape reaches the contact
    // centre, and turned towards it about the vertical.
    report.mu32_Flags |= DynReport::kGround;
    const Vector3 W = ApplyPoint(C, centre);
    const Vector3 D = G.m_Translation - O.m_Translation;
    float c = 0.0f;
    const float dd = D.LengthSquared();
    if (dd > 1e-6f) {
      const Vector3 q = W - O.m_Translation;
      const float qd = q.Dot(D);
      // Solves for the fraction c of the owner's move at which its distance to W equals the length
      // of the offset. With D = (4, 0, 0), q = (3, 0, 0) and an offset of length 1, root is 8 and
      // c is 0.5: the owner stands at 2, one unit from the contact centre. The fmax covers the
      // case where that distance is never reached.
      const float root = std::sqrt(std::fmax(0.0f, 4.0f * qd * qd - 4.0f * dd * (q.LengthSquared() - offset.LengthSquared())));
      c = (2.0f * qd - root) / (2.0f * dd);
      // The earlier solution is preferred, then the later one. If neither lies within the move,
      // the owner stays at its previous position.
      if (c < 0.0f || c > 1.0f) c = (2.0f * qd + root) / (2.0f * dd);
      if (c < 0.0f || c > 1.0f) c = 0.0f;
    }
    report.m_Placement.m_Translation = O.m_Translation + D * c;
    // Both directions are flattened, so the turn is about the vertical only: u1 is where the shape
    // sits now, u2 where it has to point.
    const Vector3 u1 = Vector3{offset.x, offset.y, 0.0f}.Normalized();
    Vector3 u2 = W - report.m_Placement.m_Translation;
    u2.z = 0.0f;
    u2 = u2.Normalized();
    if (u1.Dot(u2) < 0.9999999f) {
      // The halfway vector supplies the half angle a quaternion needs: for a 90 degree turn,
      // u1.Dot(h) is cos 45, about 0.707.
      const Vector3 h = ((u1 + u2) * 0.5f).Normalized();
      const Vector3 axis = u1.Cross(h);
      mth::Matrix44 r;
      mth::Matrix44::FromQuaternion(r, {axis.x, axis.y, axis.z, u1.Dot(h)});
      Transform turnBy;
      turnBy.m_RotationMatrix = r;
      turnBy.m_ScaledMatrix = r;
      turnBy.m_RotationMatrix.SetRow3(3, Vector3());
      turnBy.m_ScaledMatrix.SetRow3(3, Vector3());
      turnBy.m_Translation = Vector3();
      const Transform turned = ComposeRotations(G, turnBy);
      report.m_Placement.SetRotationKeepScale(turned.m_RotationMatrix);
    }
  } else {
    // The placement keeps the rotation asked for this frame (G's, which the
    // box sweep used as well): taking the previous frame's would undo every
    // turn a script gives a character that touches something. Its
    // translation puts the shape's centre, turned by G, at the contact.
    const bool unscaled = (s.mu8_Flags & ZDMShape::kUnscaled) != 0;
    const Vector3 fromOld = (unscaled ? O.m_RotationMatrix : O.m_ScaledMatrix).TransformVector(w.m_ShapeCentreLocal);
    const Vector3 fromNew = (unscaled ? G.m_RotationMatrix : G.m_ScaledMatrix).TransformVector(w.m_ShapeCentreLocal);
    // A shift this small counts as not having moved, and the shape keeps its starting centre.
    // Start overlaps are exempt, because their shift is the push that frees the shape.
    if (k.Length() <= 0.001f && !(report.mu32_Flags & DynReport::kStartOverlap)) {
      centre = w.m_Start;
      report.mu32_Flags |= DynReport::kDidNotMove;
      if (mode) *mode |= kGatherDidNotMove;
      report.m_Placement.m_Translation = O.m_Translation + fromOld - fromNew;
    } else {
      // The old centre plus the shift, less the newly turned offset, gives the owner's position.
      // Along one axis, an old centre at 5, a shift of 2 and an offset of 1 put the owner at 6.
      report.m_Placement.m_Translation = O.m_Translation + fromOld - fromNew + C.m_ScaledMatrix.TransformVector(k);
    }
  }
  // Round shapes are pushed from the contact point towards their centre, which at an edge differs
  // from the triangle's normal. A box uses the triangle's normal.
  report.m_ContactNormal = s.mu8_Type == ZDMShape::kBox
                               ? report.m_TriangleNormal
                               : C.m_RotationMatrix.TransformVector(centre - point).Normalized();
  return true;
}

}  // namespace physics
