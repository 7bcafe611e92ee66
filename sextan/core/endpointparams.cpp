/*
 * Stores, compares and converts the description of an endpoint: a position with a direction, a
 * reach before and behind it, a radius and a set of filters. MakeQueryVolume turns it into a pair
 * of boxes, one oriented and one axis-aligned, and MakeEndpointParams goes the other way.
 * VolumeInMeshSpace moves a volume by a matrix and rebuilds the pair through SetAxisBox or
 * SetOrientedBox, which derive one box from the other so that the two stay in step.
 */
#include "sextan/core/endpointparams.h"

#include "sextan/core/meshref.h"
#include "sextan/core/navvectorio.h"

namespace Sextan {

namespace {

// The float just below 0.05: the smallest length and radius of a volume.
constexpr float kMinimumExtent = 0.049999997f;

void SerializeVector(Tollix::SerializerInterface& s, const char* key, NavVector& v) {
  s.SetLabel(key);
  s.BeginSubObject();
  SerializeNavPoint(s, v);
  s.EndSubObject();
}

// A flag field travels through a byte; only its own bits change on reading.
void SerializeFlag(Tollix::SerializerInterface& s, const char* key, uint8_t& flags, uint8_t bit) {
  bool value = (flags & bit) != 0;
  s.SetLabel(key);
  s.Serialize(value);
  if (!s.IsWriting()) flags = static_cast<uint8_t>(value ? (flags | bit) : (flags & ~bit));
}

}  // namespace

EndpointParams::EndpointParams(const NavVector& position, const NavVector& direction, float length, float radius)
    : m_Position(position), m_Direction(direction), m_Length(length), m_Radius(radius) {}

EndpointParams& EndpointParams::operator=(const EndpointParams& other) {
  m_Position = other.m_Position;
  m_Direction = other.m_Direction;
  m_Surface = other.m_Surface;
  m_BackLength = other.m_BackLength;
  m_Length = other.m_Length;
  m_Radius = other.m_Radius;
  m_NavlinkType = other.m_NavlinkType;
  m_NavlinkState = other.m_NavlinkState;
  m_HintTriangle = other.m_HintTriangle;
  m_MinHeight = other.m_MinHeight;
  m_Layer = other.m_Layer;
  m_PatchType = other.m_PatchType;
  m_AreaType = other.m_AreaType;
  // Only the low four flag bits are copied and the target keeps its high four: 0xA3 assigned from
  // 0x5C becomes 0xAC.
  m_Flags = static_cast<uint8_t>((m_Flags & 0xF0) | (other.m_Flags & 0x0F));
  return *this;
}

// One routine serves both directions, so fields are read in the order they are written. Each label
// must be set just before its value, and moving a field changes the stored form.
void EndpointParams::Serialize(Tollix::SerializerInterface& s) {
  SerializeVector(s, "Position", m_Position);
  SerializeVector(s, "Direction", m_Direction);
  s.SetLabel("Surface");
  s.Serialize(m_Surface);
  s.SetLabel("Backlength");
  s.Serialize(m_BackLength);
  s.SetLabel("Length");
  s.Serialize(m_Length);
  s.SetLabel("Radius");
  s.Serialize(m_Radius);
  SerializeFlag(s, "InactiveMesh", m_Flags, AcceptInactiveMesh);
  s.SetLabel("HintNavIndex");
  SerializeMeshRef(s, m_HintTriangle);
  s.SetLabel("Layer");
  s.Serialize(m_Layer);
  s.SetLabel("NavlinkType");
  s.Serialize(m_NavlinkType);
  s.SetLabel("NavLinkState");
  s.Serialize(m_NavlinkState);
  s.SetLabel("PatchType");
  s.Serialize(m_PatchType);
  s.SetLabel("AreaType");
  s.Serialize(m_AreaType);
  s.SetLabel("MinHeight");
  s.Serialize(m_MinHeight);
  SerializeFlag(s, "RejectBackface", m_Flags, RejectBackface);
  uint8_t side = GetHintTriSide();
  s.SetLabel("HintTriSide");
  s.Serialize(side);
  if (!s.IsWriting()) {
    // The old side bits are cleared first, and the mask keeps a side value that is too large from
    // spilling into other flags.
    m_Flags = static_cast<uint8_t>((m_Flags & ~HintTriSideMask) | ((side << HintTriSideShift) & HintTriSideMask));
  }
}

// Lengths, radius, flags, hint and type filters do not count, so endpoints that differ only there
// compare as the same.
bool SameEndpoint(const EndpointParams& a, const EndpointParams& b) {
  return a.m_Layer == b.m_Layer && a.m_Surface == b.m_Surface && NearlyEqual(a.m_Direction, b.m_Direction) &&
         NearlyEqual(a.m_Position, b.m_Position);
}

QueryVolume MakeQueryVolume(const EndpointParams& params) {
  QueryVolume volume;
  float total = params.m_BackLength + params.m_Length;
  float radius = params.m_Radius;
  if (total < kMinimumExtent) total = kMinimumExtent;
  if (radius < kMinimumExtent) radius = kMinimumExtent;
  // With m_BackLength 1 and m_Length 3 the total is 4: the start lies 1 behind the position and
  // the centre 1 ahead of it, so the box spans -1 to 3. m_Direction needs unit length for these
  // distances to hold. A total raised to the minimum grows the box forwards, as the start does not
  // move.
  const NavVector start = params.m_Position - params.m_Direction * params.m_BackLength;
  const NavVector centre = start + params.m_Direction * (total / 2.0f);
  volume.m_OrientedBox.FromDirection(centre, params.m_Direction, MakeVector(radius, total / 2.0f, radius));
  volume.m_AxisBox.FromOrientedBox(volume.m_OrientedBox);
  volume.m_Layer = params.m_Layer;
  volume.m_Surface = params.m_Surface;
  volume.m_AreaType = params.m_AreaType;
  volume.m_NavlinkType = params.m_NavlinkType;
  volume.m_NavlinkState = params.m_NavlinkState;
  volume.m_PatchType = params.m_PatchType;
  volume.m_AcceptInactiveMesh = params.GetAcceptInactiveMesh() ? 1 : 0;
  return volume;
}

// The split between back and forward length is not recovered: an oriented volume made from lengths
// 1 and 3 comes back as 2 and 2 around the box centre.
EndpointParams MakeEndpointParams(const QueryVolume& volume) {
  EndpointParams params;
  if (volume.m_Kind == 0) {
    const NavVector& m = volume.m_AxisBox.minimum;
    const NavVector& M = volume.m_AxisBox.maximum;
    params.m_Position = WithW((m + M) / 2.0f, 0.0f);
    params.m_Direction = MakeVector(0, 0, 1);
    const NavVector half = (M - m) / 2.0f;
    params.m_Length = params.m_BackLength = half.z;
    // The larger side half is taken so that the radius covers both: a box from 0,0,0 to 4,2,6
    // gives position 2,1,3, both lengths 3 and radius 2.
    params.m_Radius = half.x > half.y ? half.x : half.y;
  } else {
    const OrientedBox& box = volume.m_OrientedBox;
    params.m_Position = box.centre;
    params.m_Direction = box.axis[1];
    params.m_Length = params.m_BackLength = box.half.y;
    params.m_Radius = box.half.x > box.half.z ? box.half.x : box.half.z;
  }
  params.m_Layer = volume.m_Layer;
  params.m_Surface = volume.m_Surface;
  params.m_AreaType = volume.m_AreaType;
  params.m_NavlinkType = volume.m_NavlinkType;
  params.m_NavlinkState = volume.m_NavlinkState;
  params.m_PatchType = volume.m_PatchType;
  if (volume.m_AcceptInactiveMesh) params.m_Flags |= EndpointParams::AcceptInactiveMesh;
  return params;
}

QueryVolume VolumeInMeshSpace(const QueryVolume& volume, const NavMatrix& inverse) {
  // Copying first brings the filters and m_Kind along; only the boxes are replaced.
  QueryVolume local = volume;
  if (volume.m_Kind != 0) {
    OrientedBox box = volume.m_OrientedBox;
    box.Transform(inverse);
    SetOrientedBox(local, box);
  } else {
    AxisBox box;
    box.Add(TransformPoint(inverse, volume.m_AxisBox.minimum));
    box.Add(TransformPoint(inverse, volume.m_AxisBox.maximum));
    SetAxisBox(local, box);
  }
  return local;
}

// m_Kind is left as it is, so the caller picks the setter that matches it.
void SetAxisBox(QueryVolume& volume, const AxisBox& box) {
  volume.m_AxisBox = box;
  volume.m_OrientedBox.FromAxisBox(box.minimum, box.maximum);
}

void SetOrientedBox(QueryVolume& volume, const OrientedBox& box) {
  volume.m_OrientedBox = box;
  volume.m_AxisBox.FromOrientedBox(box);
}

}  // namespace Sextan
