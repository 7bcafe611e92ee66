#pragma once
// The edges of actor patches: where a triangle covered by an actor's
// footprint meets an uncovered triangle of its mesh. Each mesh keeps the
// list of its patch edges, rebuilt after every footprint operation that
// changed it; a caller may be told of each edge and its answer is kept with
// the edge (what lies along it, for instance). Path points that bend round
// an end of a patch edge carry the edge's index. The list is rebuilt by the
// footprint operations (dynamic/patchedgerebuild.h).
#include <cstdint>

#include "sextan/core/navmath.h"

namespace Sextan {

class NavMesh;

// An edge as reported: its ends in world space, the mesh's agent radius and
// the height of the covering actor's footprint.
struct PatchEdgeReport {
  NavVector m_A;
  NavVector m_B;
  float m_Width = 0.0f;
  float m_Height = 0.0f;
};

class PatchEdgeCallback {
 public:
  // Called under the manager's write lock: the library must not be called
  // back. The answer is kept with the edge.
  virtual uint32_t OnPatchEdge(const PatchEdgeReport& edge) = 0;

 protected:
  ~PatchEdgeCallback() = default;
};

struct PatchEdge {
  uint16_t m_Triangle = 0;  // the covered triangle
  uint8_t m_Edge = 0;       // its edge, from vertex m_Edge to the next
  int32_t m_Actor = -1;     // the first actor covering the triangle
  uint32_t m_Answer = 0;    // the callback's answer (0 without callback)
};

// The index in the mesh's list of a patch edge with an end at the point
// (mesh space), or -1.
int32_t FindPatchEdgeAt(const NavMesh& mesh, const NavVector& point);

}  // namespace Sextan
