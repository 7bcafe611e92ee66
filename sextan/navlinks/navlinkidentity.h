#pragma once
// Navlink ends between world space and their mesh's space, creation requests
// (construction, rebuilding from a link, canonical order, equality) and the
// link CRC: the identity of a link computed from its rounded geometry, so
// that a link created twice from one description gets one id.
#include <cstdint>

#include "sextan/core/endpointparams.h"
#include "sextan/navlinks/navlink.h"

namespace Sextan {

class NavMesh;

// --- ends ---
// Block 1 and its point are carried into the mesh's space when it moves.
void BuildPointEnd(NavLinkEnd& end, TriangleRef triangle, const NavVector& meshPoint,
                   const EndpointParams& worldParams);
void BuildEdgeEnd(NavLinkEnd& end, TriangleRef triangle, const NavVector& worldPointA, const NavVector& worldPointB,
                  const EndpointParams& worldParams1, const EndpointParams& worldParams2);
NavMesh* EndMesh(const NavLinkEnd& end);
// Block 1 (which 0) or 2 in world space.
EndpointParams WorldParams(const NavLinkEnd& end, int which);

// --- requests ---
NavLinkRequest MakeNavLinkRequest(uint8_t clientType, uint32_t kind, uint64_t flags, uint8_t oneWay,
                                  const EndpointParams params[4], uint64_t clientKey);
// The request a stored link was made from, its blocks in world space when
// withParams is set.
NavLinkRequest MakeNavLinkRequest(const NavLink& link, bool withParams);
// Each pair of blocks in a fixed order of their rounded positions.
void Canonicalize(NavLinkRequest& request);
bool SameRequest(const NavLinkRequest& a, const NavLinkRequest& b);

// --- identity ---
struct QuantizedPosition {
  int32_t x = 0, y = 0, z = 0;
};

// Hundredths, truncated toward zero, except that a value within 0.01 of
// the next hundredth away from zero is rounded to it.
QuantizedPosition QuantizePosition(const NavVector& position);
int32_t CompareQuantized(const QuantizedPosition& a, const QuantizedPosition& b);

// The 78-byte canonical description of a link.
struct CanonicalLinkRecord {
  static constexpr uint32_t Size = 78;

  QuantizedPosition m_Positions[4];
  int64_t m_Flags = 0;
  int32_t m_Kind = 0;
  uint8_t m_OneWay = 0;
  uint8_t m_ClientType = 0;
  int32_t m_SourceOwner = -1;
  int32_t m_DestinationOwner = -1;
  uint32_t m_SourceUserValue = 0;
  uint32_t m_DestinationUserValue = 0;
};

// From a request and the two ends of its link (both on loaded meshes; a
// missing mesh counts with no owner and no user value).
CanonicalLinkRecord MakeCanonicalLinkRecord(const NavLinkRequest& request, const NavLinkEnd& source,
                                            const NavLinkEnd& destination);
// Sorts the positions, writes the record's 78 bytes and returns their CRC-32.
uint32_t ComputeLinkCrc(CanonicalLinkRecord& record, uint8_t* bytesOut = nullptr);

}  // namespace Sextan
