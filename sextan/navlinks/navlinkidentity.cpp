/*
 * Turns the geometry of a link into forms that can be stored, compared and hashed. The end
 * builders keep points and blocks in the space of a mesh that moves, and WorldParams carries
 * blocks back out, so a request rebuilt from a stored link is in world space again. For the
 * identity, MakeCanonicalLinkRecord rounds the stored points and adds flags, owners and user
 * values; ComputeLinkCrc then sorts, serializes and hashes that record. Meshes are found through
 * g_NavMeshManager, and without it ends count as standing still and having no mesh.
 */
#include "sextan/navlinks/navlinkidentity.h"

#include <cmath>

#include "sextan/core/memstream.h"
#include "sextan/core/sextan.h"
#include "sextan/manager/navmeshmanager.h"
#include "sextan/navmesh/navmesh.h"
#include "tollix/math/hash.h"

namespace Sextan {

namespace {

// The mesh of the end when it moves, with its world matrix.
const NavMesh* MovingMesh(TriangleRef triangle, NavMatrix& world) {
  // Null means no conversion is needed: there is no manager, triangle or mesh, or the mesh stands
  // still. The matrix is filled in just when a mesh is returned, so callers test the result first.
  NavMeshManager* manager = g_NavMeshManager;
  const NavMesh* mesh = manager && triangle != InvalidRef ? manager->GetNavMeshOfTriangle(triangle) : nullptr;
  if (!mesh || !mesh->IsTransformed()) return nullptr;
  mesh->GetWorldMatrix(world);
  return mesh;
}

void CarryParams(EndpointParams& params, const NavMatrix& m) {
  params.m_Position = TransformPoint(m, params.m_Position);
  params.m_Direction = TransformDirection(m, params.m_Direction);
}

// Signed 32-bit arithmetic that wraps like the machine's.
int32_t Wrap(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

// 100x + 10y + z in hundredths: (1.5, 2, 0) gives 100 * 150 + 10 * 200 = 17000. Different
// positions can share a key, as the rounded (0, 1, 0) and (0, 0, 10) both give 10.
int32_t OrderKey(const EndpointParams& block) {
  const QuantizedPosition q = QuantizePosition(block.m_Position);
  return Wrap(int64_t{100} * q.x + int64_t{10} * q.y + q.z);
}

}  // namespace

// The point must already be in the mesh's space and is stored as given; the block comes in world
// space and is converted here. The second point and block are reset, so nothing of an earlier use
// of the end remains.
void BuildPointEnd(NavLinkEnd& end, TriangleRef triangle, const NavVector& meshPoint,
                   const EndpointParams& worldParams) {
  end.m_Params1 = EndpointParams();
  end.m_Params2 = EndpointParams();
  end.m_Triangle = triangle;
  end.m_PointA = meshPoint;
  end.m_PointB = NavVector{};
  end.m_Params1 = worldParams;
  NavMatrix world;
  if (MovingMesh(triangle, world)) CarryParams(end.m_Params1, CopyInverse(world));
}

// Unlike in BuildPointEnd, the points are in world space too. They are stored unchanged first,
// which is the final result for a mesh that stands still.
void BuildEdgeEnd(NavLinkEnd& end, TriangleRef triangle, const NavVector& worldPointA, const NavVector& worldPointB,
                  const EndpointParams& worldParams1, const EndpointParams& worldParams2) {
  end.m_Triangle = triangle;
  end.m_PointA = worldPointA;
  end.m_PointB = worldPointB;
  end.m_Params1 = worldParams1;
  end.m_Params2 = worldParams2;
  NavMatrix world;
  if (!MovingMesh(triangle, world)) return;
  const NavMatrix inverse = CopyInverse(world);
  end.m_PointA = TransformPoint(inverse, worldPointA);
  end.m_PointB = TransformPoint(inverse, worldPointB);
  CarryParams(end.m_Params1, inverse);
  CarryParams(end.m_Params2, inverse);
}

NavMesh* EndMesh(const NavLinkEnd& end) {
  NavMeshManager* manager = g_NavMeshManager;
  return manager && end.m_Triangle != InvalidRef ? manager->GetNavMeshOfTriangle(end.m_Triangle) : nullptr;
}

// Works on a copy, so the stored end keeps its mesh-space block. The result follows the mesh's
// current world matrix.
EndpointParams WorldParams(const NavLinkEnd& end, int which) {
  EndpointParams params(which == 0 ? end.m_Params1 : end.m_Params2);
  NavMatrix world;
  if (MovingMesh(end.m_Triangle, world)) CarryParams(params, world);
  return params;
}

NavLinkRequest MakeNavLinkRequest(uint8_t clientType, uint32_t kind, uint64_t flags, uint8_t oneWay,
                                  const EndpointParams params[4], uint64_t clientKey) {
  NavLinkRequest request;
  request.m_Kind = kind;
  request.m_Type = flags;
  request.m_OneWay = oneWay;
  request.m_ClientId = clientKey;
  request.m_ClientMapIndex = clientType;
  // Four blocks are read whatever the kind, so a point link's caller must pass a full array as
  // well.
  for (int i = 0; i < 4; ++i) request.m_Blocks[i] = params[i];
  request.m_State = 0xFFFFFFFFu;
  request.m_EdgeMode = 0;
  return request;
}

NavLinkRequest MakeNavLinkRequest(const NavLink& link, bool withParams) {
  NavLinkRequest request;
  request.m_Kind = link.m_Kind;
  request.m_Type = link.m_Type;
  request.m_State = link.m_State;
  request.m_OneWay = link.IsOneWay() ? 1 : 0;
  request.m_ClientId = link.m_ClientId;
  request.m_ClientMapIndex = link.m_ClientMapIndex;
  request.m_EdgeMode = link.m_EdgeMode;
  if (!withParams) return request;
  // The block layout depends on the kind: a point link has its destination in block 1, an edge
  // link has its source in blocks 0 and 1 and its destination in 2 and 3.
  if (link.m_Kind == NavLink::PointLink) {
    request.m_Blocks[0] = WorldParams(link.m_Source, 0);
    request.m_Blocks[1] = WorldParams(link.m_Destination, 0);
  } else {
    request.m_Blocks[0] = WorldParams(link.m_Source, 0);
    request.m_Blocks[1] = WorldParams(link.m_Source, 1);
    request.m_Blocks[2] = WorldParams(link.m_Destination, 0);
    request.m_Blocks[3] = WorldParams(link.m_Destination, 1);
  }
  return request;
}

void Canonicalize(NavLinkRequest& request) {
  for (int pair = 0; pair < 4; pair += 2) {
    // The block with the larger key comes first, and equal keys keep their order. Swapping stays
    // within a pair, so a source block of an edge link cannot end up on the destination side.
    if (OrderKey(request.m_Blocks[pair + 1]) > OrderKey(request.m_Blocks[pair])) {
      const EndpointParams first(request.m_Blocks[pair]);
      request.m_Blocks[pair] = request.m_Blocks[pair + 1];
      request.m_Blocks[pair + 1] = first;
    }
  }
}

// One-way, state and edge mode are not compared. Blocks are matched by position, so two requests
// naming the same segment from opposite ends differ unless both went through Canonicalize.
bool SameRequest(const NavLinkRequest& a, const NavLinkRequest& b) {
  if (a.m_ClientMapIndex != b.m_ClientMapIndex || a.m_ClientId != b.m_ClientId || a.m_Type != b.m_Type ||
      a.m_Kind != b.m_Kind) {
    return false;
  }
  for (int i = 0; i < 4; ++i) {
    if (!SameEndpoint(a.m_Blocks[i], b.m_Blocks[i])) return false;
  }
  return true;
}

QuantizedPosition QuantizePosition(const NavVector& position) {
  const double scale = std::pow(10.0, 2.0);
  // 1 - 100 * 0.0001 = 0.99. So 1.23999 becomes 123.999 and rounds to 124, 1.235 becomes 123.5 and
  // is cut to 123, and -1.23999 gives -124.
  const double threshold = 1.0 - scale * 0.0001;
  int32_t out[3];
  for (int k = 0; k < 3; ++k) {
    const double v = static_cast<double>(static_cast<float>(scale) * position[k]);
    double integral = 0.0;
    const double fraction = std::modf(v, &integral);
    if (std::fabs(fraction) > threshold) integral += fraction > 0.0 ? 1.0 : -1.0;
    // Out-of-range values saturate instead of overflowing the conversion.
    if (!(integral > -2147483648.0)) integral = -2147483648.0;
    // The negated comparisons also catch NaN: it fails the first test and becomes the lowest
    // integer.
    if (!(integral < 2147483647.0)) integral = 2147483647.0;
    out[k] = static_cast<int32_t>(integral);
  }
  return QuantizedPosition{out[0], out[1], out[2]};
}

// Negative when a sorts first; computes 100dx + 10dy + dz with wrapping. Zero does not prove
// equality: (1, 0, 0) against (0, 10, 0) gives 100 - 100 = 0.
int32_t CompareQuantized(const QuantizedPosition& a, const QuantizedPosition& b) {
  const int32_t x = Wrap(int64_t{a.x} - b.x);
  const int32_t y = Wrap(int64_t{a.y} - b.y);
  const int32_t z = Wrap(int64_t{a.z} - b.z);
  return Wrap(int64_t{Wrap(int64_t{x} * 10 + y)} * 10 + z);
}

CanonicalLinkRecord MakeCanonicalLinkRecord(const NavLinkRequest& request, const NavLinkEnd& source,
                                            const NavLinkEnd& destination) {
  CanonicalLinkRecord record;
  record.m_Positions[0] = QuantizePosition(source.m_PointA);
  record.m_Positions[1] = QuantizePosition(destination.m_PointA);
  // For other kinds the last two positions stay zero, and they still take part in the sort and the
  // CRC.
  if (request.m_Kind == NavLink::EdgeLink) {
    record.m_Positions[2] = QuantizePosition(source.m_PointB);
    record.m_Positions[3] = QuantizePosition(destination.m_PointB);
  }
  record.m_Flags = static_cast<int64_t>(request.m_Type);
  record.m_Kind = static_cast<int32_t>(request.m_Kind);
  record.m_OneWay = request.m_OneWay;
  record.m_ClientType = request.m_ClientMapIndex;
  const NavMesh* sourceMesh = EndMesh(source);
  const NavMesh* destinationMesh = EndMesh(destination);
  record.m_SourceOwner = sourceMesh ? sourceMesh->GetOwnerActorId() : -1;
  record.m_DestinationOwner = destinationMesh ? destinationMesh->GetOwnerActorId() : -1;
  record.m_SourceUserValue = sourceMesh ? sourceMesh->GetUserValue() : 0xFFFFFFFFu;
  record.m_DestinationUserValue = destinationMesh ? destinationMesh->GetUserValue() : 0xFFFFFFFFu;
  return record;
}

uint32_t ComputeLinkCrc(CanonicalLinkRecord& record, uint8_t* bytesOut) {
  // Insertion sort: the comparison is not a strict order for far-apart
  // positions, and any fixed order of equal keys will do.
  QuantizedPosition* p = record.m_Positions;
  for (int i = 1; i < 4; ++i) {
    for (int j = i; j > 0 && CompareQuantized(p[j], p[j - 1]) < 0; --j) {
      const QuantizedPosition swap = p[j];
      p[j] = p[j - 1];
      p[j - 1] = swap;
    }
  }
  // Four positions of 12 bytes, 8 for the flags, 4 for the kind, two single bytes and four 4-byte
  // values make 78. Writing field by field keeps struct padding out of the CRC; changing the order
  // or width of a field changes the ids derived from it.
  uint8_t bytes[CanonicalLinkRecord::Size] = {};
  MemByteStream stream(bytes, sizeof(bytes), true, false);
  for (QuantizedPosition& q : record.m_Positions) {
    stream.Serialize(q.x);
    stream.Serialize(q.y);
    stream.Serialize(q.z);
  }
  stream.Serialize(record.m_Flags);
  stream.Serialize(record.m_Kind);
  stream.Serialize(record.m_OneWay);
  stream.Serialize(record.m_ClientType);
  stream.Serialize(record.m_SourceOwner);
  stream.Serialize(record.m_DestinationOwner);
  stream.Serialize(record.m_SourceUserValue);
  stream.Serialize(record.m_DestinationUserValue);
  // The caller's buffer must hold all 78 bytes. The record itself is left with its positions
  // sorted.
  if (bytesOut) {
    for (uint32_t i = 0; i < CanonicalLinkRecord::Size; ++i) bytesOut[i] = bytes[i];
  }
  return Tollix::Hash::Crc32(bytes, sizeof(bytes));
}

}  // namespace Sextan
