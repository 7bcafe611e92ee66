/*
 * Fills in, measures and stores navlinks. Construct copies a request's settings and two finished
 * ends into a link; the box and distance methods then work on those stored points, taking a point
 * link as a line between two points and an edge link as a band with four corners. Serialize makes
 * the same calls in the same order for reading and writing, so that order is the record's layout.
 * A link's id carries mesh indexes while its record carries mesh ids, and Serialize converts
 * between the two.
 */
#include "sextan/navlinks/navlink.h"

#include <cmath>

#include "sextan/core/geometry.h"
#include "sextan/core/meshref.h"
#include "sextan/core/navvectorio.h"
#include "sextan/navmesh/meshpositions.h"

namespace Sextan {

namespace {

// A stored flag byte; only its bit 0 counts.
void SerializeStateBit(Tollix::SerializerInterface& s, uint8_t& bits, uint8_t bit) {
  uint8_t stored = (bits & bit) ? 1 : 0;
  s.Serialize(stored);
  // Reading changes this one bit and leaves the others, so NavLink::Serialize can fill m_StateBits
  // with two calls in a row.
  if (!s.IsWriting()) bits = static_cast<uint8_t>((stored & 1) ? (bits | bit) : (bits & ~bit));
}

// Does the segment p-q pass through the triangle?
bool SegmentCrossesTriangle(const NavVector& p, const NavVector& q, const NavVector& v0, const NavVector& v1,
                            const NavVector& v2) {
  const NavVector normal = NormalizeIfNonZero(Cross(v2 - v1, v0 - v1));
  float t = 0.0f;
  // The direction is the unscaled q - p, so t = 1 is q itself and a hit beyond the segment's end
  // is refused.
  return RayTriangle(p, q - p, v0, v1, v2, normal, t, false) && t <= 1.0f;
}

}  // namespace

void NavLinkEnd::CopyFrom(const NavLinkEnd& other) {
  m_PointA = other.m_PointA;
  m_PointB = other.m_PointB;
  m_Params1 = other.m_Params1;
  m_Params2 = other.m_Params2;
  m_Triangle = other.m_Triangle;
}

void NavLinkEnd::Serialize(Tollix::SerializerInterface& s) {
  SerializeMeshRef(s, m_Triangle);
  SerializeNavPoint(s, m_PointA);
  SerializeNavPoint(s, m_PointB);
  m_Params1.Serialize(s);
  m_Params2.Serialize(s);
}

void NavLink::Construct(uint64_t id, const NavLinkEnd& source, const NavLinkEnd& destination,
                        const NavLinkRequest& request) {
  m_Id = id;
  m_Type = request.m_Type;
  m_ClientId = request.m_ClientId;
  m_Kind = request.m_Kind;
  m_EdgeMode = request.m_EdgeMode;
  m_State = request.m_State;
  m_ClientMapIndex = request.m_ClientMapIndex;
  // The mask keeps other request bits out of the flags: an m_OneWay of 3 gives 1 | 2, and 0 gives
  // Enabled alone.
  m_StateBits = static_cast<uint8_t>((request.m_OneWay & OneWay) | Enabled);
  m_Source = NavLinkEnd{};
  m_Destination = NavLinkEnd{};
  m_Source.CopyFrom(source);
  m_Destination.CopyFrom(destination);
}

NavVector NavLink::GetWorldPoint(const NavLinkEnd& end, int which) {
  return WorldPoint(end.m_Triangle, which == 0 ? end.m_PointA : end.m_PointB);
}

AxisBox NavLink::GetBounds() const {
  AxisBox box;
  box.Add(m_Source.m_PointA);
  box.Add(m_Destination.m_PointA);
  // A point link leaves m_PointB at zero, and adding that would stretch the box to the origin.
  if (m_Kind == EdgeLink) {
    box.Add(m_Source.m_PointB);
    box.Add(m_Destination.m_PointB);
  }
  return box;
}

OrientedBox NavLink::GetOrientedBox() const {
  OrientedBox box;
  const NavVector& sa = m_Source.m_PointA;
  const NavVector& da = m_Destination.m_PointA;
  if (m_Kind != EdgeLink) {
    const NavVector along = da - sa;
    const float length = std::sqrt(LengthSq4(along));
    // The second half size runs along the link: ends 4 apart give 0.5, 2, 0.5.
    box.FromDirection((sa + da) * 0.5f, NormalizeIfNonZero(along), MakeVector(0.5f, length / 2.0f, 0.5f));
    return box;
  }
  const NavVector& sb = m_Source.m_PointB;
  const NavVector& db = m_Destination.m_PointB;
  // Runs from the middle of the source side to the middle of the destination side; crossed with
  // the band's A-to-B direction it gives the normal.
  const NavVector axis = (db + da) * 0.5f - (sb + sa) * 0.5f;
  NavVector normal = NormalizeIfNonZero(Cross(axis, (sb + db) * 0.5f - (sa + da) * 0.5f));
  // A band without area has no normal of its own, so Z stands in.
  if (Abs(normal.x) <= 1e-6f && Abs(normal.y) <= 1e-6f && Abs(normal.z) <= 1e-6f && Abs(normal.w) <= 1e-6f) {
    normal = MakeVector(0, 0, 1);
  }
  NavVector axes[3];
  axes[1] = NormalizeIfNonZero(axis);
  axes[2] = normal;
  axes[0] = NormalizeIfNonZero(Cross(axes[1], axes[2]));
  const NavVector corners[4] = {sa, sb, db, da};
  NavVector centre, half;
  for (int k = 0; k < 3; ++k) {
    float lo = Dot3(corners[0], axes[k]), hi = lo;
    for (const NavVector& c : corners) {
      const float d = Dot3(c, axes[k]);
      if (d < lo) lo = d;
      if (d > hi) hi = d;
    }
    // Corners reaching from 1 to 5 along an axis add 3 to the centre and give a half size of 2.
    centre += axes[k] * ((lo + hi) / 2.0f);
    half[k] = (hi - lo) / 2.0f;
  }
  box.centre = WithW(centre, 0.0f);
  box.half = half;
  for (int k = 0; k < 3; ++k) box.axis[k] = axes[k];
  return box;
}

float NavLink::SqDistanceToSegment(const NavVector& p, const NavVector& q) const {
  float s = 0.0f, t = 0.0f;
  const NavVector& sa = m_Source.m_PointA;
  const NavVector& da = m_Destination.m_PointA;
  if (m_Kind != EdgeLink) return SqDistSegmentSegment(sa, da, p, q, s, t);
  const NavVector& sb = m_Source.m_PointB;
  const NavVector& db = m_Destination.m_PointB;
  // The band is split along the diagonal from sa to db. A segment through either half is at
  // distance zero, which the side distances below would not show.
  if (SegmentCrossesTriangle(p, q, sa, sb, db) || SegmentCrossesTriangle(p, q, sa, db, da)) return 0.0f;
  const NavVector quad[4] = {sa, sb, db, da};
  float best = SqDistSegmentSegment(quad[0], quad[1], p, q, s, t);
  for (int i = 1; i < 4; ++i) {
    const float d = SqDistSegmentSegment(quad[i], quad[(i + 1) % 4], p, q, s, t);
    if (d < best) best = d;
  }
  return best;
}

void NavLink::Serialize(Tollix::SerializerInterface& s) {
  MeshId sourceId = InvalidMeshId, destinationId = InvalidMeshId;
  if (s.IsWriting()) {
    const MeshIndex source = NavLinkSource(m_Id), destination = NavLinkDestination(m_Id);
    sourceId = source == InvalidMeshIndex ? InvalidMeshId : MeshIdOfIndex(source);
    destinationId = destination == InvalidMeshIndex ? InvalidMeshId : MeshIdOfIndex(destination);
  }
  s.Serialize(sourceId);
  s.Serialize(destinationId);
  uint32_t crc = NavLinkCrc(m_Id);
  s.Serialize(crc);
  int64_t type = static_cast<int64_t>(m_Type);
  s.Serialize(type);
  s.Serialize(m_State);
  SerializeStateBit(s, m_StateBits, OneWay);
  SerializeStateBit(s, m_StateBits, Enabled);
  m_Source.Serialize(s);
  m_Destination.Serialize(s);
  s.Serialize(m_Kind);
  s.Serialize(m_EdgeMode);
  s.Serialize(m_ClientId);
  s.Serialize(m_ClientMapIndex);
  if (!s.IsWriting()) {
    m_Type = static_cast<uint64_t>(type);
    const MeshIndex source = sourceId == InvalidMeshId ? InvalidMeshIndex : MeshIndexOfId(sourceId);
    const MeshIndex destination = destinationId == InvalidMeshId ? InvalidMeshIndex : MeshIndexOfId(destinationId);
    // The id can be put together only after both mesh ids and the CRC are read. Indexes 3 and 5
    // with CRC 7 give 0x0003000500000007.
    m_Id = MakeNavLinkId(source, destination, crc);
  }
}

}  // namespace Sextan
