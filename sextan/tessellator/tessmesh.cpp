/*
 * Builds and edits the half-edge mesh. Splice rewires rings and loops, while the create and kill
 * helpers keep the vertex and face records in step with them. Those helpers walk a ring or loop as
 * it is linked at that moment, so an operation kills the records a splice makes obsolete before
 * that splice and creates the new ones after it. Vertices, faces and edge pairs sit in circular
 * lists closed by heads inside TessMesh, so linking and unlinking need no null checks.
 */
#include "sextan/tessellator/tessmesh.h"

namespace Sextan {

namespace {

// Exchanges the origin-ring successors of a and b, which joins two rings or
// splits one, and splits or joins their left loops to match.
void Splice(TessHalfEdge* a, TessHalfEdge* b) {
  // Both successors are read before anything is overwritten. The links keep the rule that
  // e->originNext->twin->leftNext is e, which OriginPrev and LeftPrev depend on. A second call
  // with the same two edges undoes the first.
  TessHalfEdge* aOriginNext = a->originNext;
  TessHalfEdge* bOriginNext = b->originNext;
  aOriginNext->twin->leftNext = b;
  bOriginNext->twin->leftNext = a;
  a->originNext = bOriginNext;
  b->originNext = aOriginNext;
}

// Both halves lie in one record with the first at the lower address, so comparing addresses finds
// it.
TessHalfEdge* FirstHalf(TessHalfEdge* e) { return e->twin < e ? e->twin : e; }

// A new pair, alone in its own ring and loop, inserted in the edge list
// before the pair of edge.
TessHalfEdge* CreatePair(TessMesh& mesh, TessHalfEdge* edge) {
  TessEdgePair* pair = mesh.allocator->New<TessEdgePair>();
  if (!pair) return nullptr;
  TessHalfEdge* e = &pair->first;
  TessHalfEdge* twin = &pair->second;
  TessHalfEdge* next = FirstHalf(edge);
  // Second halves link backwards, so prev is the second half of the pair before next, and
  // prev->twin is the first half that has to lead to e.
  TessHalfEdge* prev = next->twin->next;
  twin->next = prev;
  prev->twin->next = e;
  e->next = next;
  next->twin->next = twin;
  e->twin = twin;
  e->originNext = e;
  e->leftNext = twin;
  twin->twin = e;
  twin->originNext = twin;
  twin->leftNext = e;
  return e;
}

void CreateVertex(TessVertex* vertex, TessHalfEdge* edge, TessVertex* before) {
  TessVertex* prev = before->prev;
  vertex->prev = prev;
  prev->next = vertex;
  vertex->next = before;
  before->prev = vertex;
  vertex->firstEdge = edge;
  vertex->insideBits = 0;
  vertex->boundaryBits = 0;
  vertex->number = -1;
  TessHalfEdge* e = edge;
  do {
    e->origin = vertex;
    e = e->originNext;
  } while (e != edge);
}

void CreateFace(TessFace* face, TessHalfEdge* edge, TessFace* before) {
  TessFace* prev = before->prev;
  face->prev = prev;
  prev->next = face;
  face->next = before;
  before->prev = face;
  face->firstEdge = edge;
  face->number = -1;
  face->marked = false;
  // When a face is split, both parts keep its inside flag.
  face->inside = before->inside;
  TessHalfEdge* e = edge;
  do {
    e->leftFace = face;
    e = e->leftNext;
  } while (e != edge);
}

void KillVertex(TessMesh& mesh, TessVertex* vertex, TessVertex* replacement) {
  TessHalfEdge* start = vertex->firstEdge;
  TessHalfEdge* e = start;
  do {
    e->origin = replacement;
    e = e->originNext;
  } while (e != start);
  vertex->prev->next = vertex->next;
  vertex->next->prev = vertex->prev;
  mesh.allocator->Free(vertex);
}

void KillFace(TessMesh& mesh, TessFace* face, TessFace* replacement) {
  TessHalfEdge* start = face->firstEdge;
  TessHalfEdge* e = start;
  do {
    e->leftFace = replacement;
    e = e->leftNext;
  } while (e != start);
  face->prev->next = face->next;
  face->next->prev = face->prev;
  mesh.allocator->Free(face);
}

// When the sweep merges duplicate edges, the contour membership of the one
// going away moves to the edge that joins the same two vertex ids.
void TransferContourBits(TessHalfEdge* e) {
  // MeshRemoveEdge clears the origin of an end that had no other edge, and then no duplicate can
  // exist.
  if (!e->origin || !e->twin->origin) return;
  if ((e->contourBits | e->twin->contourBits) == 0) return;
  const int32_t destId = e->twin->origin->id;
  TessHalfEdge* first = e->origin->firstEdge;
  TessHalfEdge* u = first->originNext;
  for (;;) {
    if (u != e && u->twin->origin && u->twin->origin->id == destId) {
      u->contourBits |= e->contourBits;
      u->twin->contourBits |= e->twin->contourBits;
      return;
    }
    if (u == first) return;
    u = u->originNext;
  }
}

void ReleasePair(TessMesh& mesh, TessHalfEdge* edge) {
  TessHalfEdge* e = FirstHalf(edge);
  if (mesh.tagContours) TransferContourBits(e);
  TessHalfEdge* next = e->next;
  TessHalfEdge* prev = e->twin->next;
  next->twin->next = prev;
  prev->twin->next = next;
  mesh.allocator->Free(e);
}

}  // namespace

TessMesh* MeshCreate(const TessAllocator& allocator) {
  TessMesh* mesh = allocator.New<TessMesh>();
  if (!mesh) return nullptr;
  TessVertex* v = &mesh->vertexHead;
  TessFace* f = &mesh->faceHead;
  TessHalfEdge* e = &mesh->edgeHead.first;
  TessHalfEdge* twin = &mesh->edgeHead.second;
  v->next = v->prev = v;
  f->next = f->prev = f;
  f->inside = false;
  e->next = e;
  e->twin = twin;
  twin->next = twin;
  twin->twin = e;
  // Only the address is kept, so the allocator has to outlive the mesh.
  mesh->allocator = &allocator;
  mesh->tagContours = false;
  return mesh;
}

TessHalfEdge* MeshCreateEdge(TessMesh& mesh) {
  TessVertex* v1 = mesh.allocator->New<TessVertex>();
  TessVertex* v2 = mesh.allocator->New<TessVertex>();
  TessFace* face = mesh.allocator->New<TessFace>();
  if (!v1 || !v2 || !face) return nullptr;
  TessHalfEdge* e = CreatePair(mesh, &mesh.edgeHead.first);
  if (!e) return nullptr;
  CreateVertex(v1, e, &mesh.vertexHead);
  CreateVertex(v2, e->twin, &mesh.vertexHead);
  CreateFace(face, e, &mesh.faceHead);
  return e;
}

// Different origins merge into startEdge's vertex; a shared origin is split, and destEdge's ring
// gets a new vertex with zero coordinates. Faces follow the same rule. For the two halves of a
// fresh edge the vertices merge and the single face splits, which leaves one vertex with a loop
// edge between two faces.
bool MeshJoinRings(TessMesh& mesh, TessHalfEdge* startEdge, TessHalfEdge* destEdge) {
  if (startEdge == destEdge) return true;
  bool joiningVertices = false;
  bool joiningLoops = false;
  if (destEdge->origin != startEdge->origin) {
    joiningVertices = true;
    KillVertex(mesh, destEdge->origin, startEdge->origin);
  }
  if (destEdge->leftFace != startEdge->leftFace) {
    joiningLoops = true;
    KillFace(mesh, destEdge->leftFace, startEdge->leftFace);
  }
  Splice(destEdge, startEdge);
  if (!joiningVertices) {
    TessVertex* vertex = mesh.allocator->New<TessVertex>();
    if (!vertex) return false;
    CreateVertex(vertex, destEdge, startEdge->origin);
    startEdge->origin->firstEdge = startEdge;
  }
  if (!joiningLoops) {
    TessFace* face = mesh.allocator->New<TessFace>();
    if (!face) return false;
    CreateFace(face, destEdge, startEdge->leftFace);
    startEdge->leftFace->firstEdge = startEdge;
  }
  return true;
}

bool MeshRemoveEdge(TessMesh& mesh, TessHalfEdge* doomedEdge) {
  TessHalfEdge* twin = doomedEdge->twin;
  bool joiningLoops = false;
  if (doomedEdge->leftFace != doomedEdge->RightFace()) {
    joiningLoops = true;
    KillFace(mesh, doomedEdge->leftFace, doomedEdge->RightFace());
  }
  if (doomedEdge->originNext == doomedEdge) {
    KillVertex(mesh, doomedEdge->origin, nullptr);
  } else {
    // The face and the vertex may be anchored at the doomed edge, so both move to a neighbour
    // while the links still lead to one; after the splice OriginPrev is the edge itself.
    doomedEdge->RightFace()->firstEdge = doomedEdge->OriginPrev();
    doomedEdge->origin->firstEdge = doomedEdge->originNext;
    Splice(doomedEdge, doomedEdge->OriginPrev());
    if (!joiningLoops) {
      TessFace* face = mesh.allocator->New<TessFace>();
      if (!face) return false;
      CreateFace(face, doomedEdge, doomedEdge->leftFace);
    }
  }
  // The origin end is detached by now. If the far end has no other edge either, the edge is all
  // that remains of its loop, so that face goes too, even one just created above for a dangling
  // edge.
  if (twin->originNext == twin) {
    KillVertex(mesh, twin->origin, nullptr);
    KillFace(mesh, twin->leftFace, nullptr);
  } else {
    doomedEdge->leftFace->firstEdge = twin->OriginPrev();
    twin->origin->firstEdge = twin->originNext;
    Splice(twin, twin->OriginPrev());
  }
  ReleasePair(mesh, doomedEdge);
  return true;
}

TessHalfEdge* MeshExtendEdge(TessMesh& mesh, TessHalfEdge* startEdge) {
  TessVertex* vertex = mesh.allocator->New<TessVertex>();
  if (!vertex) return nullptr;
  TessHalfEdge* e = CreatePair(mesh, startEdge);
  if (!e) return nullptr;
  TessHalfEdge* twin = e->twin;
  Splice(e, startEdge->leftNext);
  e->origin = startEdge->Dest();
  CreateVertex(vertex, twin, e->origin);
  e->leftFace = twin->leftFace = startEdge->leftFace;
  return e;
}

TessHalfEdge* MeshSplitEdge(TessMesh& mesh, TessHalfEdge* startEdge) {
  TessHalfEdge* extended = MeshExtendEdge(mesh, startEdge);
  if (!extended) return nullptr;
  // Splitting A->B at X: the extension runs B->X, so its twin e is X->B. The next two splices move
  // startEdge's far end from B to X, and e becomes startEdge->leftNext, which TessRun::AddContour
  // relies on.
  TessHalfEdge* e = extended->twin;
  Splice(startEdge->twin, startEdge->twin->OriginPrev());
  Splice(startEdge->twin, e);
  startEdge->twin->origin = e->origin;
  // The old destination may have been anchored at startEdge's twin, which now starts at the new
  // vertex.
  e->Dest()->firstEdge = e->twin;
  e->twin->leftFace = startEdge->RightFace();
  e->winding = startEdge->winding;
  e->twin->winding = startEdge->twin->winding;
  e->contourBits = startEdge->contourBits;
  e->twin->contourBits = startEdge->twin->contourBits;
  return e;
}

TessHalfEdge* MeshConnect(TessMesh& mesh, TessHalfEdge* startEdge, TessHalfEdge* destEdge) {
  TessFace* face = mesh.allocator->New<TessFace>();
  if (!face) return nullptr;
  TessHalfEdge* e = CreatePair(mesh, startEdge);
  if (!e) return nullptr;
  TessHalfEdge* twin = e->twin;
  bool joiningLoops = false;
  if (destEdge->leftFace != startEdge->leftFace) {
    joiningLoops = true;
    KillFace(mesh, destEdge->leftFace, startEdge->leftFace);
  }
  Splice(e, startEdge->leftNext);
  Splice(twin, destEdge);
  e->origin = startEdge->Dest();
  twin->origin = destEdge->origin;
  e->leftFace = twin->leftFace = startEdge->leftFace;
  // The old face record is anchored at twin before CreateFace gives startEdge's side to the new
  // one. In a quad A, B, C, D, connecting A->B to D->A adds B->D: the new face gets A, B, D and
  // the old one keeps B, C, D.
  startEdge->leftFace->firstEdge = twin;
  if (!joiningLoops) CreateFace(face, e, startEdge->leftFace);
  return e;
}

bool DropTwoEdgeFaces(TessMesh& mesh) {
  TessFace* next;
  for (TessFace* f = mesh.faceHead.next; f != &mesh.faceHead; f = next) {
    // Read first, because removing e takes f out of the list.
    next = f->next;
    TessHalfEdge* e = f->firstEdge;
    if (e->leftNext->leftNext == e) {
      // The other edge of the face, taken as originNext, runs the same way as e, so the windings
      // add without a sign change: 1 and -1 leave 0.
      AddEdgeWinding(e->originNext, e);
      if (!MeshRemoveEdge(mesh, e)) return false;
    }
  }
  return true;
}

}  // namespace Sextan
