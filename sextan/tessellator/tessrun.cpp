// The front of a tessellation run: contours in, contour membership, and the
// triangles with their neighbours out.
#include "sextan/tessellator/tessrun.h"

namespace Sextan {

TessRun::TessRun(const TessAllocator& allocator, bool tagContours, VertexPool* newVertices)
    : m_Allocator(allocator), m_NewVertices(newVertices), m_TagContours(tagContours) {}

bool TessRun::AddContour(const float* points, uint32_t stride, const int32_t* ids, uint32_t count) {
  if (!m_Mesh) {
    m_Mesh = MeshCreate(m_Allocator);
    if (!m_Mesh) {
      m_OutOfMemory = true;
      return false;
    }
  }
  // Each contour takes the next bit, even an empty one, so the first gets 1 and the fourth 8.
  m_ContourBit = m_ContourBit ? m_ContourBit * 2 : 1;
  TessHalfEdge* e = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    if (!e) {
      // The first point is a loop of one edge at one vertex.
      e = MeshCreateEdge(*m_Mesh);
      if (!e || !MeshJoinRings(*m_Mesh, e, e->twin)) {
        m_OutOfMemory = true;
        return false;
      }
    } else {
      // Splitting the edge that leads back to the first point keeps the loop closed: after A and B
      // it holds A->B and B->A, and C turns B->A into B->C and C->A. leftNext is then the new
      // piece, which starts at the new vertex.
      if (!MeshSplitEdge(*m_Mesh, e)) {
        m_OutOfMemory = true;
        return false;
      }
      e = e->leftNext;
    }
    const float* point = points + size_t(i) * stride;
    TessVertex* v = e->origin;
    v->coords[0] = point[0];
    v->coords[1] = point[1];
    v->coords[2] = point[2];
    v->id = ids ? ids[i] : m_NextAutoId++;
    v->boundaryBits |= m_ContourBit;
    e->winding = 1;
    e->twin->winding = -1;
  }
  return true;
}

bool TessRun::ProjectVertices() {
  bool first = true;
  for (TessVertex* v = m_Mesh->vertexHead.next; v != &m_Mesh->vertexHead; v = v->next) {
    v->s = v->coords[0];
    // Negating y makes a clockwise contour counter-clockwise in the s-t plane, so its interior
    // lies to the left of its half-edges, the side where a winding of 1 counts up. (0,0), (0,1),
    // (1,1) becomes (0,0), (0,-1), (1,-1).
    v->t = -v->coords[1];
    if (first) {
      m_MinS = m_MaxS = v->s;
      m_MinT = m_MaxT = v->t;
      first = false;
      continue;
    }
    if (v->s < m_MinS) m_MinS = v->s;
    if (v->s > m_MaxS) m_MaxS = v->s;
    if (v->t < m_MinT) m_MinT = v->t;
    if (v->t > m_MaxT) m_MaxT = v->t;
  }
  return true;
}

// Before the sweep each contour is a loop of its own whose vertices carry a single bit, so one
// vertex's bits can label the whole loop. Only the halves that run along the contour get them,
// which lets later steps tell its inner side from its outer one.
void TessRun::GiveContourBitsToEdges() {
  TessHalfEdge* head = &m_Mesh->edgeHead.first;
  TessHalfEdge* pair = head->next;
  while (pair != head) {
    TessHalfEdge* e = pair->winding > 0 ? pair : pair->twin;
    if (e->origin && e->contourBits == 0) {
      const uint32_t bits = e->origin->boundaryBits;
      TessHalfEdge* walk = e;
      do {
        walk->contourBits = bits;
        walk = walk->leftNext;
      } while (walk != e);
    }
    pair = pair->next;
  }
}

// Follows one contour along the half-edges that carry its bit, marks their origins as boundary and
// pushes the vertices reached on the inner side as seeds for the flood in FillContourMembership.
// Returns false when the outline does not close or the stack is full.
bool TessRun::WalkContourOutline(uint32_t bit, TessHalfEdge* start, TessVertex** stack, int32_t capacity,
                                 int32_t& top) {
  int32_t halfEdgeCount = 0;
  for (TessHalfEdge* e = m_Mesh->edgeHead.first.next; e != &m_Mesh->edgeHead.first; e = e->next) halfEdgeCount += 2;
  // Every step moves along the outline or turns around a vertex, so a walk
  // longer than all half-edges twice over cannot close: the run fails.
  int32_t budget = halfEdgeCount * 2 + 4;
  TessVertex* startVertex = start->origin;
  TessHalfEdge* q = start;
  do {
    TessVertex* v = q->origin;
    v->boundaryBits |= bit;
    // Turning counter-clockwise from the outline goes into the contour.
    for (TessHalfEdge* u = q->originNext; u != q && !(u->twin->contourBits & bit); u = u->originNext) {
      if (--budget < 0) return false;
      TessVertex* d = u->Dest();
      if ((d->boundaryBits | d->insideBits) & bit) continue;
      if (top >= capacity) return false;
      d->insideBits |= bit;
      stack[top++] = d;
    }
    TessHalfEdge* next = q->leftNext;
    TessHalfEdge* first = next;
    // Other edges may start at this vertex, so turn until the outline continues. Coming back to
    // first means that it ends here.
    while (!(next->contourBits & bit)) {
      if (--budget < 0) return false;
      next = next->originNext;
      if (next == first) return false;
    }
    q = next;
    if (--budget < 0) return false;
  } while (q->origin != startVertex);
  return true;
}

bool TessRun::FillContourMembership() {
  int32_t vertexCount = 0;
  for (TessVertex* v = m_Mesh->vertexHead.next; v != &m_Mesh->vertexHead; v = v->next) ++vertexCount;
  // A vertex is pushed at most once per contour bit, so the vertex count
  // bounds the stack.
  TessVertex** stack = m_Allocator.AllocArray<TessVertex*>(size_t(vertexCount) + 1);
  if (!stack) return false;
  TessHalfEdge* head = &m_Mesh->edgeHead.first;
  for (uint32_t bit = 1; bit && bit < m_ContourBit; bit <<= 1) {
    TessHalfEdge* start = nullptr;
    for (TessHalfEdge* e = head->next; e != head && !start; e = e->next) {
      if (e->contourBits & bit) {
        start = e;
      } else if (e->twin->contourBits & bit) {
        start = e->twin;
      }
    }
    if (!start) continue;
    int32_t top = 0;
    if (!WalkContourOutline(bit, start, stack, vertexCount + 1, top)) return false;
    while (top > 0) {
      TessVertex* v = stack[--top];
      // A seed can turn out to lie on the outline further along the walk; boundary then replaces
      // inside.
      if (v->boundaryBits & bit) {
        v->insideBits &= ~bit;
        continue;
      }
      // The flood stops at boundary vertices, which is why the whole outline is marked before it
      // starts.
      TessHalfEdge* e = v->firstEdge;
      do {
        TessVertex* d = e->Dest();
        if (!((d->boundaryBits | d->insideBits) & bit)) {
          if (top >= vertexCount + 1) return false;
          d->insideBits |= bit;
          stack[top++] = d;
        }
        e = e->originNext;
      } while (e != v->firstEdge);
    }
  }
  return true;
}

uint32_t TessRun::FaceTag(TessFace* face) const {
  uint32_t bits = 0;
  uint32_t common = ~0u;
  TessHalfEdge* e = face->firstEdge;
  do {
    // A contour's inner side is to the left of its half-edges, so an edge of this face that
    // carries a bit puts the face inside that contour, as does a corner strictly inside it.
    bits |= e->origin->insideBits | e->contourBits;
    common &= e->origin->boundaryBits;
    e = e->leftNext;
  } while (e != face->firstEdge);
  // A triangle whose corners all lie on a contour, with no edge on it and no
  // corner strictly inside, is inside when the first contour edge met turning
  // from its first edge comes back to its corner.
  const uint32_t undecided = common & ~bits;
  // With common 6 and bits 2, only the contour with bit value 4 is left to decide.
  uint32_t added = 0;
  for (uint32_t bit = 1; bit && bit <= undecided; bit <<= 1) {
    if (!(undecided & bit)) continue;
    TessHalfEdge* first = face->firstEdge;
    TessHalfEdge* u = first->originNext;
    for (;;) {
      if (u->contourBits & bit) break;
      if (u->twin->contourBits & bit) {
        added |= bit;
        break;
      }
      if (u == first) break;
      u = u->originNext;
    }
  }
  bits |= added;
  return bits ? bits : 2u;
}

bool TessRun::WriteTriangles() {
  int32_t faceCount = 0;
  int32_t vertexCount = 0;
  for (TessVertex* v = m_Mesh->vertexHead.next; v != &m_Mesh->vertexHead; v = v->next) v->number = -1;
  // Numbering needs a pass of its own, because a triangle's neighbour may come later in the face
  // list. Vertices on no inside face keep -1 and are left out of the id table.
  for (TessFace* f = m_Mesh->faceHead.next; f != &m_Mesh->faceHead; f = f->next) {
    f->number = -1;
    if (!f->inside) continue;
    f->number = faceCount++;
    TessHalfEdge* e = f->firstEdge;
    do {
      if (e->origin->number == -1) e->origin->number = vertexCount++;
      e = e->leftNext;
    } while (e != f->firstEdge);
  }
  // The extra item keeps the request above zero, which the pool would refuse, so a run without
  // triangles still succeeds. Each array has to fit in one block: at the default 128 KB, 5461
  // triangles take 131068 bytes here and just fit.
  m_Elements = m_Allocator.AllocArray<int32_t>(size_t(faceCount) * 6 + 1);
  m_ElementTags = m_TagContours ? m_Allocator.AllocArray<uint32_t>(size_t(faceCount) + 1) : nullptr;
  m_VertexIds = m_Allocator.AllocArray<int32_t>(size_t(vertexCount) + 1);
  if (!m_Elements || !m_VertexIds || (m_TagContours && !m_ElementTags)) {
    m_OutOfMemory = true;
    return false;
  }
  for (TessVertex* v = m_Mesh->vertexHead.next; v != &m_Mesh->vertexHead; v = v->next) {
    if (v->number >= 0) m_VertexIds[v->number] = v->id;
  }
  int32_t* out = m_Elements;
  for (TessFace* f = m_Mesh->faceHead.next; f != &m_Mesh->faceHead; f = f->next) {
    if (!f->inside) continue;
    TessHalfEdge* e = f->firstEdge;
    int32_t corners = 0;
    do {
      // Triangulated inside faces have three edges; more would overrun.
      if (corners == 3) return false;
      // An element is three corner numbers, then three neighbours; slot 3 + i belongs to the edge
      // from corner i to the next corner.
      out[corners] = e->origin->number;
      const TessFace* across = e->RightFace();
      out[3 + corners] = (across && across->inside) ? across->number : -1;
      ++corners;
      e = e->leftNext;
    } while (e != f->firstEdge);
    if (corners != 3) return false;
    if (m_TagContours) m_ElementTags[f->number] = FaceTag(f);
    out += 6;
  }
  m_ElementCount = faceCount;
  m_VertexCount = vertexCount;
  return true;
}

bool TessRun::Run() {
  if (!m_Mesh || m_OutOfMemory) return false;
  // Set before the sweep, so that ReleasePair passes on the contour bits of the edges it removes.
  m_Mesh->tagContours = m_TagContours;
  // Moves one past the last contour's bit, which makes it the end bound of the loop in
  // FillContourMembership.
  m_ContourBit = m_ContourBit ? m_ContourBit * 2 : 1;
  if (m_TagContours) GiveContourBitsToEdges();
  ProjectVertices();
  if (!BuildInterior()) return false;
  if (m_TagContours && !FillContourMembership()) return false;
  if (!TriangulateInsideFaces()) return false;
  if (!WriteTriangles()) return false;
  m_Allocator.Free(m_Mesh);
  // Without a mesh, another Run fails until a contour is added. The result arrays stay readable
  // until the pool is reset.
  m_Mesh = nullptr;
  return !m_OutOfMemory;
}

}  // namespace Sextan
