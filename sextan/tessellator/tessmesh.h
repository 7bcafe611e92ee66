#pragma once
// The tessellator's half-edge mesh. Every edge is a pair of directed halves;
// a half knows its twin, the next half counter-clockwise around its origin
// and the next half counter-clockwise around its left face. Contours enter
// as loops of this mesh, the sweep reshapes it until every face has one
// winding number, and the inside faces become the output triangles.
//
// All records come from the run's allocator. An operation whose allocation
// fails returns null or false and may leave the mesh half changed: the run is
// abandoned at once.
#include <cstdint>

#include "sextan/tessellator/tessmempool.h"

namespace Sextan {

struct TessHalfEdge;
struct TessRegion;

struct TessVertex {
  TessVertex* next;
  TessVertex* prev;
  TessHalfEdge* firstEdge;
  float coords[3];
  float s, t;  // position in the sweep plane
  int32_t queueHandle;
  int32_t number;  // output number, -1 when not numbered
  int32_t id;      // vertex id in the navmesh's pool
  uint32_t insideBits;    // contours that contain the vertex strictly
  uint32_t boundaryBits;  // contours whose outline passes through it
};

struct TessFace {
  TessFace* next;
  TessFace* prev;
  TessHalfEdge* firstEdge;
  int32_t number;
  bool marked;
  bool inside;
};

struct TessHalfEdge {
  // First halves link to the first half of the next pair, second halves to
  // the second half of the previous pair.
  TessHalfEdge* next;
  TessHalfEdge* twin;
  TessHalfEdge* originNext;
  TessHalfEdge* leftNext;
  TessVertex* origin;
  TessFace* leftFace;
  TessRegion* ownerRegion;
  int32_t winding;  // change of winding number from the right face to the left
  uint32_t contourBits;

  TessVertex* Dest() const { return twin->origin; }
  TessFace* RightFace() const { return twin->leftFace; }
  TessHalfEdge* OriginPrev() const { return twin->leftNext; }
  TessHalfEdge* LeftPrev() const { return originNext->twin; }
  TessHalfEdge* RightPrev() const { return twin->originNext; }
  TessHalfEdge* DestNext() const { return twin->originNext->twin; }
};

// Both halves live in one record, the first half first.
struct TessEdgePair {
  TessHalfEdge first;
  TessHalfEdge second;
};

struct TessMesh {
  TessVertex vertexHead;
  TessFace faceHead;
  TessEdgePair edgeHead;
  const TessAllocator* allocator;
  bool tagContours;
};

TessMesh* MeshCreate(const TessAllocator& allocator);
// A new edge between two new vertices, bounding one new face.
TessHalfEdge* MeshCreateEdge(TessMesh& mesh);
// Splices the origin rings of the two halves: joins two vertices (and two
// faces) into one, or splits one ring (and loop) into two.
bool MeshJoinRings(TessMesh& mesh, TessHalfEdge* startEdge, TessHalfEdge* destEdge);
bool MeshRemoveEdge(TessMesh& mesh, TessHalfEdge* doomedEdge);
// A new edge from startEdge's destination to a new vertex.
TessHalfEdge* MeshExtendEdge(TessMesh& mesh, TessHalfEdge* startEdge);
// Splits startEdge at a new vertex; returns the piece from the new vertex to
// the old destination. Windings and contour bits carry over to both pieces.
TessHalfEdge* MeshSplitEdge(TessMesh& mesh, TessHalfEdge* startEdge);
// A new edge from startEdge's destination to destEdge's origin.
TessHalfEdge* MeshConnect(TessMesh& mesh, TessHalfEdge* startEdge, TessHalfEdge* destEdge);
// Removes every face bounded by two edges, adding its windings to the edge
// left in its place.
bool DropTwoEdgeFaces(TessMesh& mesh);

inline void AddEdgeWinding(TessHalfEdge* a, const TessHalfEdge* b) {
  a->winding += b->winding;
  a->twin->winding += b->twin->winding;
}

}  // namespace Sextan
