#pragma once
// Records that the queries of a navigation mesh hand out: border records,
// projection results, open edges and stitch-border segments, and the
// visitor interface of the border walk.
#include <cstdint>

#include "sextan/core/navarray.h"
#include "sextan/core/navmath.h"
#include "sextan/core/navtypes.h"

namespace Sextan {

class NavMesh;

// One open edge of the walkable outline, chained with its neighbours along
// the contour (possibly into other meshes after stitching).
struct NavMeshBorder {
  int32_t m_VertexA = -1;  // in the owning triangle's direction
  int32_t m_VertexB = -1;
  TriangleRef m_Owner = InvalidRef;
  uint32_t m_Edge = 0;  // only the low byte is stored
  BorderRef m_Previous = InvalidRef;
  BorderRef m_Next = InvalidRef;
  int32_t m_VisitorWords[2] = {0, 0};
  bool m_Free = false;
  bool m_Open = true;  // false only when both links exist inside the owner's mesh
  bool m_Side = false;
};

struct alignas(16) ProjectionResult {
  TriangleRef m_Triangle = InvalidRef;
  NavVector m_MeshPoint;
  NavVector m_WorldPoint;
  float m_Distance = 0.0f;
  uint8_t m_Direct = 0;
};

// An edge without neighbour, in its triangle's direction (mesh space).
struct alignas(16) OpenEdge {
  int32_t m_StartVertex = -1;
  int32_t m_EndVertex = -1;
  TriangleRef m_Triangle = InvalidRef;
  int32_t m_Edge = 0;
  NavVector m_Start;
  NavVector m_End;
};

// A segment along which a mesh may be stitched to a multistate's meshes.
struct alignas(16) StitchSegment {
  NavVector m_Start;
  NavVector m_End;
};
using StitchSegments = NavArray<StitchSegment>;

// Walks the border contours of meshes. The walk skips borders whose key is
// in m_Visited; VisitBorder adds the keys it has seen.
class BorderVisitor {
 public:
  virtual ~BorderVisitor() = default;
  virtual void BeginMesh(NavMesh& mesh) = 0;
  virtual void BeginContour(BorderRef key) = 0;
  // words: the border's two visitor words, stored back after the call.
  virtual void VisitBorder(NavMesh& mesh, BorderRef key, const NavMeshBorder& border, int32_t words[2]) = 0;
  virtual void EndContour(BorderRef key) = 0;
  virtual bool Finish() = 0;

  NavArray<BorderRef> m_Visited{MemStackContainer};
};

}  // namespace Sextan
