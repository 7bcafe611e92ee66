#pragma once
// Turning a client's navlink request into build items before registration:
// a point link gives one item from its two located points; an edge link is
// matched against the triangles around its source and destination segments,
// and its edge mode picks which pairs of projected pieces become links.
#include <cstdint>

#include "sextan/core/navarray.h"
#include "sextan/navlinks/navlink.h"

namespace Sextan {

class NavMeshManager;

struct alignas(16) NavLinkBuildItem {
  NavLinkEnd m_Source;
  NavLinkEnd m_Destination;
  NavLinkRequest m_Request;
  // All ones: registration derives the id from the CRC and the mesh slots.
  uint64_t m_NavLinkId = ~uint64_t{0};
  MeshIndex m_PresentMesh = InvalidMeshIndex;
  uint32_t m_LinkCrc = 0;  // 0 until computed
};

// One projected piece of a requested segment on one triangle (world space).
struct alignas(16) NavLinkCandidate {
  TriangleRef m_Triangle = InvalidRef;
  NavVector m_PointA;
  NavVector m_PointB;
  NavVector m_Normal;
  NavVector m_Up;
  NavVector m_Centre;  // of the carrying triangle
  float m_SqDistance = -1.0f;
  uint8_t m_OnActor = 0;
};

class NavLinkBuildContext {
 public:
  NavLinkBuildContext(NavMeshManager& manager, uint32_t reserve);

  // True when the request produced at least one item; acceptNearest is for
  // point links.
  bool AddRequest(const NavLinkRequest& request, bool acceptNearest);
  uint32_t ComputeCrc(const NavLinkBuildItem& item) const;
  // False (nothing added) when an item with the same CRC is listed.
  bool AddItem(NavLinkBuildItem& item);

  NavArray<NavLinkBuildItem>& GetItems() { return m_Items; }
  bool GetCheckActors() const { return m_CheckActors != 0; }

  // The pieces of one side, from blocks first and second of the request;
  // a piece farther than keepRadius from the segment's middle is dropped.
  void CollectCandidates(const EndpointParams& first, const EndpointParams& second, float keepRadius,
                         NavArray<NavLinkCandidate>& out) const;

 private:
  bool AddPointLink(const NavLinkRequest& request, bool acceptNearest);
  bool AddEdgeLink(const NavLinkRequest& request);
  bool MakeLink(const NavLinkRequest& request, const NavLinkCandidate& source, const NavLinkCandidate& destination);

  NavArray<NavLinkBuildItem> m_Items{MemUseMemStack};
  NavMeshManager& m_Manager;
  uint8_t m_CheckActors = 1;
};

// Whether two segments share more than touching ends.
bool SegmentsOverlap(const NavVector& a0, const NavVector& a1, const NavVector& b0, const NavVector& b1);

}  // namespace Sextan
