#pragma once
// A navlink: a connection between two places of the walkable surface that
// triangle adjacency does not give (a jump, a ladder, a door, a gap between
// meshes). A point link joins two points, an edge link two segments. Each end
// lies on a triangle of a mesh; its points are kept in that mesh's space.
#include <cstdint>

#include "sextan/core/endpointparams.h"
#include "sextan/core/navmath.h"
#include "sextan/core/navtypes.h"
#include "tollix/serialization/serializerinterface.h"

namespace Sextan {

// Navlink id: source MeshIndex in bits 48-63, destination in bits 32-47,
// link CRC in bits 0-31.
constexpr uint64_t MakeNavLinkId(MeshIndex source, MeshIndex destination, uint32_t crc) {
  return (uint64_t{source} << 48) | (uint64_t{destination} << 32) | crc;
}
constexpr MeshIndex NavLinkSource(uint64_t id) { return static_cast<MeshIndex>(id >> 48); }
constexpr MeshIndex NavLinkDestination(uint64_t id) { return static_cast<MeshIndex>(id >> 32); }
constexpr uint32_t NavLinkCrc(uint64_t id) { return static_cast<uint32_t>(id); }

// The navlink store keeps one client-id map per client map index 0-7.
inline constexpr uint32_t NavLinkClientMapCount = 8;

struct alignas(16) NavLinkEnd {
  NavVector m_PointA;  // the point, or the segment's first point
  NavVector m_PointB;  // zero for point links
  EndpointParams m_Params1;
  EndpointParams m_Params2;
  TriangleRef m_Triangle = InvalidRef;  // none while the end's mesh is not loaded

  // Points, both parameter blocks (their flag bits included) and the triangle.
  void CopyFrom(const NavLinkEnd& other);
  // The stored end: triangle, point A, point B, the two parameter blocks.
  void Serialize(Tollix::SerializerInterface& serializer);
};

// What a client asks for; a stored link rebuilds the same record.
struct alignas(16) NavLinkRequest {
  uint32_t m_Kind = 0;  // 0 point link, else edge link
  EndpointParams m_Blocks[4];
  uint64_t m_Type = 0;
  uint32_t m_State = 0;
  uint8_t m_OneWay = 0;  // bit 0
  uint64_t m_ClientId = 0;
  uint8_t m_ClientMapIndex = 0;
  uint32_t m_EdgeMode = 0;
};

struct alignas(16) NavLink {
  static constexpr uint32_t PointLink = 0;
  static constexpr uint32_t EdgeLink = 1;
  static constexpr uint8_t OneWay = 0x01;
  static constexpr uint8_t Enabled = 0x02;

  uint64_t m_Id = 0;
  uint64_t m_Type = 0;  // a query's type mask must share a bit
  uint64_t m_ClientId = 0;
  uint32_t m_Kind = PointLink;
  uint32_t m_EdgeMode = 0;  // edge links: 0, 1 closest fit, 2 projection
  uint32_t m_State = 0;     // a query's state bits must all be present
  uint8_t m_ClientMapIndex = 0;
  uint8_t m_StateBits = 0;
  NavLinkEnd m_Source;
  NavLinkEnd m_Destination;

  bool IsOneWay() const { return (m_StateBits & OneWay) != 0; }
  bool IsEnabled() const { return (m_StateBits & Enabled) != 0; }

  // A new, enabled link with the request's settings and copies of the ends.
  void Construct(uint64_t id, const NavLinkEnd& source, const NavLinkEnd& destination, const NavLinkRequest& request);
  // Point A (which 0) or B (which 1) of an end in world space, through the
  // current world matrix of the end's mesh.
  static NavVector GetWorldPoint(const NavLinkEnd& end, int which);
  // Box of the stored points A (and B for edge links), mesh space as stored.
  AxisBox GetBounds() const;
  // The box a link is tested with against query volumes.
  OrientedBox GetOrientedBox() const;
  // Squared distance between the link and the segment p-q.
  float SqDistanceToSegment(const NavVector& p, const NavVector& q) const;
  // The navlink record of a mesh: reading rebuilds the id's mesh slots from
  // the stored mesh ids.
  void Serialize(Tollix::SerializerInterface& serializer);
};

}  // namespace Sextan
