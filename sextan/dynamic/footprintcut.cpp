// Cutting the triangles of a component along a footprint contour: regions
// that do not overlap themselves, polygons of one kind merged from their
// triangles, tessellation with the contour, and the result patched in.
#include <cmath>

#include "sextan/core/geometry.h"
#include "sextan/core/sachashmap.h"
#include "sextan/dynamic/dynamichandler.h"
#include "sextan/navmesh/navmesh.h"
#include "sextan/tessellator/contourreconciler.h"
#include "sextan/tessellator/tessellator.h"
#include "sextan/tessellator/trianglecleanup.h"

namespace Sextan {

// ids and points run in parallel, one entry per ring vertex. Elements are built by placement new
// and destroyed through ReleaseAll.
struct NavMeshDynamicHandler::Polygon {
  NavArray<int32_t> ids{MemStackContainer};
  NavArray<NavVector> points{MemStackContainer};
  ActorList actors{MemStackContainer};
  uint8_t areaType = 0;
};

namespace {

// Keeps the low 16 bits, the triangle index, and drops the mesh part. Callers test IsExternal
// first, because the index of an external link belongs to another mesh.
uint16_t TriangleOf(TriangleRef ref) { return static_cast<uint16_t>(ref & 0xFFFFu); }
// Drops the height so that containment and crossing tests work in the horizontal plane.
NavVector Flat(const NavVector& v) { return MakeVector(v.x, v.y, 0.0f); }

// Releases the inner arrays of an array of polygons or of arrays.
template <class T>
void ReleaseAll(NavArray<T>& list) {
  for (T& item : list) item.~T();
  list.Release();
}

// A triangle waiting to join the ring in MergePolygons. other is a corner number from 0 to 2
// within the triangle, not a vertex id.
struct MergeRecord {
  uint16_t triangle;
  uint32_t other;  // G's vertex not on the shared edge
  // 0 at first, 1 once the record has been put back in the queue.
  uint8_t retry;
};

}  // namespace

// Compares area type and actor set. The order of actors does not matter: equal counts plus
// containment mean equal sets as long as a list holds no actor twice. An unpatched triangle counts
// as having no actors, so the loop is then skipped and the null lists are not read.
bool NavMeshDynamicHandler::SameKind(uint16_t a, uint16_t b) const {
  const NavTriangle* ta = m_Mesh->GetTriangle(a);
  const NavTriangle* tb = m_Mesh->GetTriangle(b);
  if (!ta || !tb || ta->m_AreaType != tb->m_AreaType) return false;
  const ActorList* la = ta->IsPatched() ? ActorsOf(a) : nullptr;
  const ActorList* lb = tb->IsPatched() ? ActorsOf(b) : nullptr;
  const uint32_t ca = la ? la->GetCount() : 0, cb = lb ? lb->GetCount() : 0;
  if (ca != cb) return false;
  for (uint32_t i = 0; i < ca; ++i) {
    if (!lb->Contains((*la)[i])) return false;
  }
  return true;
}

// Turns the region into polygons by growing a vertex ring from one seed triangle at a time until
// region is empty. full stays unchanged and tells an already merged triangle from one outside the
// region. Links inside the region are cleared on the way, so the caller must afterwards either
// remove the triangles or relink them.
void NavMeshDynamicHandler::MergePolygons(IndexList& region, const IndexList& full, NavArray<Polygon>& polygons) {
  NavArray<NavTriangle>& triangles = m_Mesh->m_Triangles;
  Vertex* pool = m_Mesh->GetVertexPool().GetVertices();
  const MeshIndex self = m_Mesh->GetMeshIndex();
  while (region.GetCount() != 0) {
    const uint16_t seed = region[region.GetCount() - 1];
    region.SetCount(region.GetCount() - 1);
    // Counts, per vertex, the accepted triangle corners around it; compared with the vertex's
    // reference count to see when its fan is about to close.
    Tollix::SacHashMap<uint32_t, int32_t> usage(37, MemContainer);
    IndexList visited(MemStackContainer);
    NavArray<MergeRecord> pending(MemStackContainer);
    NavArray<int32_t> ring(MemStackContainer);
    for (int32_t v : triangles[seed].m_Vertices) ring.Append(v);

    // A triangle may join when no vertex it closes off would end up inside
    // the polygon: a vertex whose every other triangle is already merged.
    auto usageCheck = [&](uint16_t t) {
      const NavTriangle& tri = triangles[t];
      // Edge i joins corners i and i + 1, so corner i lies between edges i and i + 2. It matters
      // here only if both edges have a neighbour in this mesh.
      auto interior = [&](int i) {
        const int before = (i + 2) % 3;
        return tri.m_Neighbours[i] != InvalidRef && !tri.IsExternal(i) && tri.m_Neighbours[before] != InvalidRef &&
               !tri.IsExternal(before);
      };
      // Tests all corners before counting any, so a refused triangle leaves the counts untouched.
      for (int i = 0; i < 3; ++i) {
        if (!interior(i) || tri.m_Vertices[i] < 0) continue;
        const int32_t* count = usage.Find(static_cast<uint32_t>(tri.m_Vertices[i]));
        // With 6 triangles at a vertex and 5 counted, the sixth would close the fan and is
        // refused.
        if (count && pool[tri.m_Vertices[i]].m_RefCount == *count + 1) return false;
      }
      for (int i = 0; i < 3; ++i) {
        if (!interior(i) || tri.m_Vertices[i] < 0) continue;
        const int32_t* count = usage.Find(static_cast<uint32_t>(tri.m_Vertices[i]));
        usage.Insert(static_cast<uint32_t>(tri.m_Vertices[i]), count ? *count + 1 : 1);
      }
      return true;
    };
    // The map is still empty, so this cannot refuse; it is called to count the seed's own corners.
    usageCheck(seed);

    // Cyclic neighbours in the ring.
    auto adjacent = [&](int32_t a, int32_t b) {
      const uint32_t n = ring.GetCount();
      for (uint32_t i = 0; i < n; ++i) {
        if (ring[i] == a && (ring[(i + 1) % n] == b || ring[(i + n - 1) % n] == b)) return true;
      }
      return false;
    };

    uint16_t current = seed;
    bool walking = true;
    // Each step merges a triangle or retries a record once, so the region
    // size bounds the walk.
    uint32_t budget = 4 * (full.GetCount() + 4);
    while (walking && budget-- > 0) {
      for (uint32_t j = 0; j < 3; ++j) {
        const TriangleRef link = triangles[current].m_Neighbours[j];
        if (link == InvalidRef || triangles[current].IsExternal(static_cast<int>(j))) continue;
        const uint16_t g = TriangleOf(link);
        if (g >= triangles.GetCount()) continue;
        if (region.Contains(g)) {
          // The visited test comes first so that a triangle refused earlier is not counted again.
          const bool passed = !visited.Contains(g) && usageCheck(g);
          // Both halves of the link are cleared whether or not g joins, so the walk does not cross
          // this edge a second time.
          m_Mesh->LinkEdge(current, j, InvalidMeshIndex, 0xFFFF);
          for (uint32_t k = 0; k < 3; ++k) {
            if (triangles[g].m_Neighbours[k] == MakeRef(self, current)) m_Mesh->LinkEdge(g, k, InvalidMeshIndex, 0xFFFF);
          }
          if (passed && SameKind(current, g)) {
            region.RemoveAll(g);
            // G's vertex off the shared edge (current's edge j joins a and b).
            const int32_t a = triangles[current].m_Vertices[j], b = triangles[current].m_Vertices[(j + 1) % 3];
            uint32_t other = 0;
            for (uint32_t k = 0; k < 3; ++k) {
              if (triangles[g].m_Vertices[k] != a && triangles[g].m_Vertices[k] != b) other = k;
            }
            pending.Append(MergeRecord{g, other, 0});
          } else {
            visited.AppendUnique(g);
          }
        } else if (!full.Contains(g)) {
          // Same mesh but outside the region: remembered as a triangle that borders the area being
          // cut.
          m_CandidateNeighbours.AppendUnique(g);
        }
      }
      // The next record that can join the ring.
      walking = false;
      // Records are taken from the front and new ones added at the back, so the polygon grows
      // outwards evenly. The first record that joins becomes current, and its edges are explored
      // next.
      while (pending.GetCount() != 0) {
        const MergeRecord record = pending[0];
        for (uint32_t i = 1; i < pending.GetCount(); ++i) pending[i - 1] = pending[i];
        pending.SetCount(pending.GetCount() - 1);
        const NavTriangle& g = triangles[record.triangle];
        const int32_t o = g.m_Vertices[record.other];
        const int32_t q = g.m_Vertices[(record.other + 1) % 3], r = g.m_Vertices[(record.other + 2) % 3];
        const int64_t at = ring.Find(o);
        if (at < 0) {
          const int64_t qi = ring.Find(q);
          const uint32_t n = ring.GetCount();
          const bool rFollowsQ = qi >= 0 && ring[(static_cast<uint32_t>(qi) + 1) % n] == r;
          // A new vertex o goes between q and r, the ends of the shared edge. For ring 5, 7, 9 and
          // a triangle with o = 8, q = 9, r = 7, q is at index 2 and is not followed by r, so 8 is
          // inserted at 2, giving 5, 7, 8, 9.
          const uint32_t insertAt = qi < 0 ? n : (rFollowsQ ? static_cast<uint32_t>(qi) + 1 : static_cast<uint32_t>(qi));
          if (ring.OpenGap(n + 1, insertAt, false)) {
            ring[insertAt] = o;
            ring.SetCount(n + 1);
          }
        } else if (adjacent(o, q)) {
          // o is already next to q, so the triangle fills the notch at q and the edge from o to r
          // replaces the two through q. Ring 1, 2, 3, 4 with o = 1, q = 2, r = 3 becomes 1, 3, 4.
          // The next branch does the same for r.
          ring.RemoveAll(q);
        } else if (adjacent(o, r)) {
          ring.RemoveAll(r);
        } else {
          // o is on the ring but next to neither end, so joining would make the ring touch itself
          // at o. Other merges may change that, so the record gets one more try; after that the
          // triangle returns to region and ends up in another polygon.
          if (record.retry == 0) {
            pending.Append(MergeRecord{record.triangle, record.other, 1});
          } else {
            region.Append(record.triangle);
          }
          continue;
        }
        current = record.triangle;
        walking = true;
        break;
      }
    }

    polygons.Resize(polygons.GetCount() + 1);
    Polygon& polygon = polygons[polygons.GetCount() - 1];
    new (&polygon) Polygon();
    NavVector normal{};
    for (uint32_t i = 0; i < ring.GetCount(); ++i) {
      polygon.ids.Append(ring[i]);
      polygon.points.Append(pool[ring[i]].m_Position);
    }
    for (uint32_t i = 0; i < ring.GetCount(); ++i) {
      // Sums to twice the polygon's area vector; a flat unit square gives z = 2.
      normal += Cross(polygon.points[i], polygon.points[(i + 1) % ring.GetCount()]);
    }
    // A polygon with almost no horizontal area does not inherit the seed's actors. The seed can
    // speak for the whole polygon because SameKind held for each merge.
    if (Abs(normal.z) > 1e-4f && triangles[seed].IsPatched()) {
      if (const ActorList* actors = ActorsOf(seed)) polygon.actors.Assign(*actors);
    }
    polygon.areaType = triangles[seed].m_AreaType;
  }
}

// An edge without a neighbour on a tile or stitch border does not count as open, and neither does
// an edge of an invalid triangle.
bool NavMeshDynamicHandler::IsOpenEdge(uint16_t triangle, uint32_t edge) const {
  const NavTriangle* t = m_Mesh->GetTriangle(triangle);
  if (!t || t->m_Neighbours[edge] != InvalidRef) return false;
  return !m_Mesh->IsEdgeOnTileBorder(triangle, edge) && !m_Mesh->IsEdgeOnStitchBorder(triangle, edge);
}

// Removes marked triangles that hang on by at most one edge, or whose corner opposite their single
// open edge is almost straight. Needs the links in place, since openness is read from them.
void NavMeshDynamicHandler::SliverCheck(IndexList& marked) {
  Vertex* pool = m_Mesh->GetVertexPool().GetVertices();
  uint32_t i = 0;
  while (i < marked.GetCount()) {
    const uint16_t t = marked[i];
    const NavTriangle& tri = m_Mesh->m_Triangles[t];
    int open = 0, openEdge = -1;
    for (uint32_t e = 0; e < 3; ++e) {
      if (IsOpenEdge(t, e)) {
        ++open;
        openEdge = static_cast<int>(e);
      }
    }
    auto drop = [&]() {
      RemoveTriangle(t);
      for (uint32_t k = i; k + 1 < marked.GetCount(); ++k) marked[k] = marked[k + 1];
      marked.SetCount(marked.GetCount() - 1);
      // A removal can open edges of triangles that already passed, so the scan starts over.
      i = 0;
    };
    if (open >= 2) {
      drop();
      continue;
    }
    if (open == 1) {
      const int32_t a = tri.m_Vertices[openEdge], c = tri.m_Vertices[(openEdge + 1) % 3];
      const int32_t o = tri.m_Vertices[(openEdge + 2) % 3];
      const NavVector ao = pool[a].m_Position - pool[o].m_Position;
      const NavVector co = pool[c].m_Position - pool[o].m_Position;
      const float dot = Dot3(ao, co);
      // The dot product is negative and the squared cosine within 0.0012 of 1, which means an
      // angle at o of roughly 178 degrees or more. For a = (0, 0), c = (10, 0), o = (5, 0.05) the
      // squared cosine is about 0.9996, so the triangle goes.
      if (dot < 0.0f && Abs(dot * dot / (Dot3(ao, ao) * Dot3(co, co)) - 1.0f) <= 0.0012f) {
        if (!pool[o].IsFixed()) {
          // The edge from o to a is the one after the open edge's end.
          IndexList fan(MemStackContainer);
          CollectFan(t, static_cast<uint32_t>((openEdge + 2) % 3), fan);
          // The triangles around o change shape when it moves, so they leave the partition before
          // the move and return with new centroids after it.
          m_Mesh->UnpartitionTriangles(fan);
          const NavVector ac = pool[c].m_Position - pool[a].m_Position;
          const float length = std::sqrt(Dot3(ac, ac));
          if (length > 0.0f) {
            const NavVector unit = ac * (1.0f / length);
            if (Abs(unit.x) > 1e-6f || Abs(unit.y) > 1e-6f || Abs(unit.z) > 1e-6f) {
              const NavVector offset = pool[o].m_Position - pool[a].m_Position;
              // Projects o onto the line from a to c, so the remaining triangles at o close the
              // gap the sliver leaves; (5, 0.05) in the example above moves to (5, 0). A fixed o
              // stays put, yet the sliver is still dropped.
              pool[o].m_Position = WithW(pool[a].m_Position + unit * Dot3(offset, unit), 0.0f);
            }
          }
          RecomputeCentroids(fan);
          m_Mesh->PartitionTriangles(fan);
        }
        drop();
        continue;
      }
    }
    ++i;
  }
}

// Each row of triangles holds three vertex ids and a tag. Bit 0 of the tag means inside the
// contour, and the rest is the polygon number plus one; a negative tag is the complement of such a
// value and marks a sliver. Tag 5 is inside the contour in polygon 1, and -6 is the same as a
// sliver.
void NavMeshDynamicHandler::CreateResult(int32_t actor, const NavArray<int32_t>& triangles,
                                         const NavArray<int32_t>& adjacency, const NavArray<Polygon>& polygons,
                                         const NavArray<int32_t>& outside) {
  const uint32_t count = triangles.GetCount() / 4;
  IndexList created(MemStackContainer);
  IndexList marked(MemStackContainer);
  for (uint32_t k = 0; k < count; ++k) {
    // Skipped rows keep this placeholder, so created stays in step with the rows that adjacency
    // refers to.
    created.Append(0xFFFF);
    int32_t tag = triangles[k * 4 + 3];
    const bool sliver = tag < 0;
    if (sliver) tag = ~tag;
    if (tag < 2) continue;
    const int32_t v[3] = {triangles[k * 4], triangles[k * 4 + 1], triangles[k * 4 + 2]};
    // Contour vertices that stand off this region must not carry triangles of it.
    if (outside.Contains(v[0]) || outside.Contains(v[1]) || outside.Contains(v[2])) continue;
    const uint32_t polygon = static_cast<uint32_t>(tag >> 1) - 1;
    if (polygon >= polygons.GetCount()) continue;
    ActorList actors(MemStackContainer);
    // The new triangle keeps the actors of the polygon it came from; the current actor is added
    // only inside the contour.
    actors.Assign(polygons[polygon].actors);
    if (tag & 1) actors.AppendUnique(actor);
    created[k] = AddPatchTriangle(v, actors, polygons[polygon].areaType);
    if (sliver) marked.Append(created[k]);
  }
  LinkNewTriangles(created, adjacency);
  // Must follow the linking, because before it the new edges would look open.
  SliverCheck(marked);
}

// Cuts one region, which must not overlap itself horizontally. The old triangles are replaced only
// if the contour reaches a polygon or the region has external links. points is changed here, so
// the caller passes a copy.
void NavMeshDynamicHandler::CutRegion(int32_t actor, IndexList& region, bool external, NavArray<NavVector>& points,
                                      Tessellator& tessellator) {
  NavArray<int32_t>& contour = m_Mesh->m_ContourVertices;
  IndexList full(MemStackContainer);
  // MergePolygons empties region, so the complete list is kept for the height lookup, the removal
  // and the relinking.
  full.Assign(region);
  m_CandidateNeighbours.SetCount(0);
  m_OperationActive = 1;

  NavArray<Polygon> polygons(MemStackContainer);
  MergePolygons(region, full, polygons);

  // Where the contour stands on the region, its free vertices take the
  // region's height.
  VertexPool& vertexPool = m_Mesh->GetVertexPool();
  bool reached = false;
  NavArray<int32_t> outside(MemStackContainer);
  for (uint32_t k = 0; k < contour.GetCount() && k < points.GetCount(); ++k) {
    const int32_t id = contour[k];
    bool inside = false;
    for (uint16_t t : full) {
      NavVector c[3];
      m_Mesh->GetTriangleVertices(t, c, false);
      if (!PointInTriangle(Flat(c[0]), Flat(c[1]), Flat(c[2]), Flat(points[k]), 1e-6f)) continue;
      inside = true;
      reached = true;
      // A vertex already used by a triangle keeps its height, since moving it would bend that
      // triangle; the point still counts as inside.
      if (id < 0 || vertexPool.GetVertex(static_cast<uint32_t>(id)).m_RefCount > 0) break;
      const NavVector n = Cross(c[1] - c[0], c[2] - c[0]);
      float z = c[0].z;
      // Solves the triangle's plane for z. For (0, 0, 0), (1, 0, 1), (0, 1, 0) the normal is (-1,
      // 0, 1), so the point (0.5, 0) gets height 0.5. A nearly vertical triangle would divide by
      // almost zero, so its first corner's height is used.
      if (Abs(n.z) > 1e-4f) z = c[0].z - (n.x * (points[k].x - c[0].x) + n.y * (points[k].y - c[0].y)) / n.z;
      points[k].z = z;
      Vertex& v = vertexPool.GetVertex(static_cast<uint32_t>(id));
      if (!v.IsFixed()) v.m_Position.z = z;
      break;
    }
    if (!inside) outside.Append(id);
  }

  NavArray<NavArray<NavVector>> innerPoints(MemStackContainer);
  NavArray<NavArray<int32_t>> innerIds(MemStackContainer);
  innerPoints.Resize(polygons.GetCount());
  innerIds.Resize(polygons.GetCount());
  for (uint32_t p = 0; p < polygons.GetCount(); ++p) {
    new (&innerPoints[p]) NavArray<NavVector>(MemStackContainer);
    new (&innerIds[p]) NavArray<int32_t>(MemStackContainer);
    // Copies go to the reconciler and the tessellator. Their order must match polygons, because
    // the tags name a polygon by its position.
    innerPoints[p].Assign(polygons[p].points);
    innerIds[p].Assign(polygons[p].ids);
  }
  NavArray<int32_t> made(MemStackContainer), kept(MemStackContainer);
  ContourReconciler reconciler(*this);
  reconciler.Reconcile(innerPoints, innerIds, points, contour, made, kept);
  // No contour point stands on the region and made is empty, so there is no height to take from
  // it. The contour is then levelled to its lowest point: heights 3, 1, 2 all become 1.
  if (!reached && made.GetCount() == 0 && points.GetCount() != 0) {
    float lowest = points[0].z;
    for (const NavVector& p : points) lowest = p.z < lowest ? p.z : lowest;
    for (uint32_t k = 0; k < points.GetCount(); ++k) {
      points[k].z = lowest;
      if (k < contour.GetCount() && contour[k] >= 0) {
        Vertex& v = vertexPool.GetVertex(static_cast<uint32_t>(contour[k]));
        if (!v.IsFixed()) v.m_Position.z = lowest;
      }
    }
  }

  NavArray<int32_t> triangles(MemStackContainer), adjacency(MemStackContainer);
  tessellator.TessellateRegions(innerPoints, innerIds, points, contour, triangles, adjacency, m_Mesh);
  for (uint32_t k = 0; k < contour.GetCount() && k < points.GetCount(); ++k) {
    if (contour[k] >= 0) vertexPool.GetVertex(static_cast<uint32_t>(contour[k])).m_Position = points[k];
  }
  ReleaseAll(innerPoints);
  ReleaseAll(innerIds);

  bool insidePolygon = false;
  for (uint32_t k = 0; k * 4 + 3 < triangles.GetCount(); ++k) {
    const int32_t tag = triangles[k * 4 + 3];
    // Looks for a row that is both in the contour and in a polygon: tag 3 qualifies, tag 1 has no
    // polygon and tag 2 is outside the contour.
    insidePolygon = insidePolygon || ((tag & 1) != 0 && (tag >> 1) != 0);
  }
  if (insidePolygon || external) {
    for (uint16_t t : full) RemoveTriangle(t);
    TriangleListCleanup cleanup(vertexPool);
    cleanup.CollapseShortEdges(triangles, adjacency, contour);
    // Flipping and collapsing alternate, each working on the other's result, until one of them
    // returns false.
    while (cleanup.FlipEdges(triangles, adjacency, m_Mesh->GetPatchCleanup())) {
      if (!cleanup.CollapseShortEdges(triangles, adjacency, contour)) break;
    }
    CreateResult(actor, triangles, adjacency, polygons, outside);
    // The region was rebuilt only for its external links, so the actor is recorded against the
    // patch vertices still in use.
    if (!insidePolygon) {
      for (uint32_t v : m_PatchVertices) {
        if (vertexPool.GetVertex(v).m_RefCount > 0) m_ActorVertexPairs.Append(ActorVertex{actor, v});
      }
    }
  } else {
    // The old triangles stay, but MergePolygons has cleared the links between them, so these are
    // restored here.
    RelinkCandidates(full);
  }
  ReleaseAll(polygons);
}

// Flood-fills the component into regions and cuts each one by itself. Every pass takes at least
// the first triangle out of component, so the loop ends. m_ContourVertices must match
// contourPoints on entry and is empty on return.
void NavMeshDynamicHandler::CutComponent(int32_t actor, IndexList& component, NavArray<NavVector>& contourPoints,
                                         Tessellator& tessellator) {
  NavArray<NavTriangle>& triangles = m_Mesh->m_Triangles;
  while (component.GetCount() != 0) {
    IndexList region(MemStackContainer);
    IndexList stack(MemStackContainer);
    bool external = false;
    bool overlap = false;
    stack.Append(component[0]);
    while (stack.GetCount() != 0) {
      const uint16_t t = stack[stack.GetCount() - 1];
      stack.SetCount(stack.GetCount() - 1);
      region.Append(t);
      component.RemoveAll(t);
      for (uint32_t e = 0; e < 3; ++e) {
        const TriangleRef link = triangles[t].m_Neighbours[e];
        if (link == InvalidRef) continue;
        if (triangles[t].IsExternal(static_cast<int>(e))) {
          external = true;
          continue;
        }
        const uint16_t n = TriangleOf(link);
        // Triangles leave component when popped, so this test also keeps finished ones from being
        // visited again.
        if (!component.Contains(n) || stack.Contains(n)) continue;
        // A neighbour that would overlap a region triangle horizontally
        // starts a region of its own.
        bool overlaps = false;
        NavVector nc[3];
        m_Mesh->GetTriangleVertices(n, nc, false);
        for (uint16_t r : region) {
          const NavTriangle& rt = triangles[r];
          bool shares = false;
          for (int32_t v : rt.m_Vertices) {
            for (int32_t w : triangles[n].m_Vertices) shares = shares || v == w;
          }
          // Triangles with a common vertex meet there anyway, which is no overlap.
          if (shares) continue;
          NavVector rc[3];
          m_Mesh->GetTriangleVertices(r, rc, false);
          for (int i = 0; i < 3 && !overlaps; ++i) {
            for (int k = 0; k < 3 && !overlaps; ++k) {
              float tn, tr;
              if (IntersectSegments2D(Flat(nc[i]), Flat(nc[(i + 1) % 3]), Flat(rc[k]), Flat(rc[(k + 1) % 3]), tn, tr)) {
                // Only a crossing inside the neighbour's edge counts, not a touch at its ends. On
                // a spiral ramp the second turn crosses the first in plan view and is split off.
                overlaps = tn > 1e-4f && tn < 0.9999f;
              }
            }
          }
          if (overlaps) break;
        }
        if (overlaps) {
          overlap = true;
          const int32_t a = triangles[t].m_Vertices[e], b = triangles[t].m_Vertices[(e + 1) % 3];
          bool known = false;
          for (const SeparatingEdge& s : m_SeparatingEdges) known = known || s.Joins(a, b);
          if (!known) {
            SeparatingEdge edge;
            edge.a = a;
            edge.b = b;
            m_SeparatingEdges.Append(edge);
          }
          // The neighbour stays in component, so another edge or a later pass can still pick it
          // up.
          continue;
        }
        stack.Append(n);
      }
    }
    NavArray<NavVector> points(MemStackContainer);
    // A fresh copy per region, because CutRegion adapts the heights to the region it cuts.
    points.Assign(contourPoints);
    CutRegion(actor, region, external, points, tessellator);
    if (overlap) {
      for (SeparatingEdge& s : m_SeparatingEdges) s.overlap = 1;
    }
    m_Mesh->m_ContourVertices.SetCount(0);
    if (component.GetCount() != 0) {
      // The next region gets its own contour vertices at the original heights, as those just used
      // now belong to the region already cut.
      for (const NavVector& p : contourPoints) m_Mesh->m_ContourVertices.Append(static_cast<int32_t>(AddPatchVertex(p)));
    }
  }
}

}  // namespace Sextan
