#pragma once
// EndpointParams: how a position is put onto the navigation meshes (where,
// along which direction, how far and wide, which triangles and navlinks
// qualify). QueryVolume is its box form, used to collect candidates.
#include <cstdint>

#include "sextan/core/navmath.h"
#include "sextan/core/navtypes.h"
#include "tollix/serialization/serializerinterface.h"

namespace Sextan {

struct alignas(16) EndpointParams {
  // Flag bits.
  static constexpr uint8_t RejectBackface = 0x01;
  static constexpr uint8_t AcceptInactiveMesh = 0x02;
  static constexpr uint8_t HintTriSideShift = 2;
  static constexpr uint8_t HintTriSideMask = 0x0C;
  static constexpr uint8_t DefaultFlags = 3 << HintTriSideShift;

  NavVector m_Position = MakeVector(0, 0, 0);
  NavVector m_Direction = MakeVector(0, 0, -1);
  int32_t m_Surface = -1;
  float m_BackLength = 1.0f;
  float m_Length = 2.0f;
  float m_Radius = 0.5f;
  int64_t m_NavlinkType = -1;
  uint32_t m_NavlinkState = 0xFFFFFFFFu;
  TriangleRef m_HintTriangle = InvalidRef;
  float m_MinHeight = 0.0f;
  uint8_t m_Layer = 0;
  uint8_t m_PatchType = 0xFF;
  uint8_t m_AreaType = 0xFF;
  uint8_t m_Flags = DefaultFlags;

  EndpointParams() = default;
  // Back length 1.0 and every other field at its default.
  EndpointParams(const NavVector& position, const NavVector& direction, float length, float radius);
  // Copies every field; bits 4 to 7 of the destination's flags stay.
  EndpointParams(const EndpointParams& other) { *this = other; }
  EndpointParams& operator=(const EndpointParams& other);

  bool GetRejectBackface() const { return (m_Flags & RejectBackface) != 0; }
  bool GetAcceptInactiveMesh() const { return (m_Flags & AcceptInactiveMesh) != 0; }
  uint8_t GetHintTriSide() const { return (m_Flags & HintTriSideMask) >> HintTriSideShift; }

  void Serialize(Tollix::SerializerInterface& serializer);
};

// Same layer, same surface, positions and directions within 1e-6 per lane.
bool SameEndpoint(const EndpointParams& a, const EndpointParams& b);

struct alignas(16) QueryVolume {
  uint32_t m_Kind = 0;  // 0: the axis box is the volume; else the oriented box
  int32_t m_Surface = -1;
  uint8_t m_AcceptInactiveMesh = 0;
  uint8_t m_Layer = 0;
  int64_t m_NavlinkType = -1;
  uint32_t m_NavlinkState = 0xFFFFFFFFu;
  uint8_t m_PatchType = 0xFF;
  uint8_t m_AreaType = 0xFF;
  AxisBox m_AxisBox;
  OrientedBox m_OrientedBox;
};

QueryVolume MakeQueryVolume(const EndpointParams& params);
EndpointParams MakeEndpointParams(const QueryVolume& volume);
// The volume carried into mesh space: an oriented box by the inverse world
// matrix, an axis box as the box around its two carried corners.
QueryVolume VolumeInMeshSpace(const QueryVolume& volume, const NavMatrix& inverse);
// Both set the other box to match; the kind is not changed.
void SetAxisBox(QueryVolume& volume, const AxisBox& box);
void SetOrientedBox(QueryVolume& volume, const OrientedBox& box);

}  // namespace Sextan
