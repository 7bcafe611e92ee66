/*
 * Gives code a way to work with a mesh through virtual calls alone, with no data members and no
 * view of how triangles, vertices, borders or links are stored. Control passes from searches to
 * accessors: a search takes a probe, a sphere or a volume and fills an array the caller owns with
 * refs, indices, links or edge records, and those name what the per-triangle and per-border calls
 * then take. World placement, tile cell, multistate and owner are read through the same table, so
 * a caller needs no second object for them.
 */
#pragma once
// The abstract navigation mesh: every operation other parts of the library
// reach a mesh through, in table order. NavMesh is its one implementation.
// Tri is a triangle index of the mesh; "none" is null or false.
#include <cstdint>

#include "sextan/core/endpointparams.h"
#include "sextan/core/navarray.h"
#include "sextan/core/navmath.h"
#include "sextan/core/navtypes.h"
#include "sextan/navmesh/meshrecords.h"
#include "sextan/navmesh/triangle.h"
#include "sextan/navmesh/vertexpool.h"

namespace Sextan {

class Actor;
class ObjTextWriter;
struct NavLink;

class NavMeshInterface {
 public:
  virtual bool IsActive() const = 0;
  virtual MeshId GetMeshId() const = 0;
  virtual MeshIndex GetMeshIndex() const = 0;
  virtual uint8_t GetLayer() const = 0;
  virtual bool IsTransformed() const = 0;
  virtual void GetWorldMatrix(NavMatrix& out) const = 0;
  virtual int32_t GetOwnerActorId() const = 0;
  virtual Actor* GetOwnerActor() const = 0;
  virtual int32_t GetSurfaceType() const = 0;
  virtual uint32_t GetUserValue() const = 0;
  virtual void GetLocalBounds(OrientedBox& out) const = 0;
  virtual const AxisBox& GetLocalBox() const = 0;
  virtual void GetWorldBounds(OrientedBox& out) const = 0;
  virtual void GetWorldBox(AxisBox& out) const = 0;
  virtual bool GetPatchCleanup() const = 0;
  virtual bool HasPatches() const = 0;
  virtual bool IsInTileCell() const = 0;
  virtual bool GetTileCell(int32_t& column, int32_t& row) const = 0;
  virtual bool IsInMultiState() const = 0;
  virtual uint32_t CollectLinkedMeshIds(NavArray<MeshId>& ids) const = 0;
  virtual float GetAgentRadius() const = 0;
  virtual float GetHeightMargin() const = 0;
  virtual float GetRadiusStep() const = 0;
  virtual float GetUserFloat() const = 0;
  virtual float GetRoundedRadius() const = 0;
  virtual NavArray<NavTriangle>& GetTriangles() = 0;
  // The record reader takes at most 0xFFFF triangles, so the count fits in 16 bits and the highest
  // index is 0xFFFE. That keeps 0xFFFF free to mean none.
  virtual uint16_t GetTriangleCount() const = 0;
  virtual NavTriangle* GetTriangle(uint16_t tri) = 0;
  virtual bool GetNeighbour(uint16_t tri, int edge, MeshIndex& mesh, uint16_t& neighbour) const = 0;
  virtual void GetTriangleNormal(NavVector& out, uint16_t tri) const = 0;
  virtual void GetWorldTriangleNormal(NavVector& out, uint16_t tri) const = 0;
  virtual void GetTriangleVertices(uint16_t tri, NavVector out[3], bool toWorld) const = 0;
  virtual uint8_t GetAreaType(uint16_t tri) const = 0;
  // The probe comes by value because NavMesh moves its start and turns it into mesh space before
  // searching; the caller's own probe stays in world space.
  virtual bool ProjectPoint(EndpointParams query, ProjectionResult& result, bool allowFallback) const = 0;
  // NavMesh appends to out without clearing it and returns whether out holds anything at the end.
  // An array that already had entries therefore gives true even when nothing new was found.
  virtual bool FindTrianglesInSphere(const EndpointParams& query, NavArray<TriangleRef>& out) const = 0;
  virtual bool FindTrianglesInVolume(const QueryVolume& volume, NavArray<TriangleRef>& out) const = 0;
  virtual uint32_t GetNavLinkCount() const = 0;
  virtual NavLink* FindNavLink(uint64_t key) const = 0;
  virtual NavLink* GetNavLink(uint32_t i) const = 0;
  virtual bool FindNavLinksInVolume(const QueryVolume& volume, NavArray<NavLink*>& out) const = 0;
  virtual bool FindNavLinksInSphere(const EndpointParams& query, NavArray<NavLink*>& out) const = 0;
  virtual uint16_t GetBorderCount() const = 0;
  virtual NavMeshBorder* GetBorder(uint16_t border) = 0;
  virtual bool FindBordersInVolume(const QueryVolume& volume, NavArray<BorderRef>& out) const = 0;
  virtual bool FindBordersInSphere(const EndpointParams& query, NavArray<BorderRef>& out) const = 0;
  virtual bool FindBorderIndicesInVolume(const QueryVolume& volume, NavArray<uint16_t>& out) const = 0;
  virtual bool FindBorderIndicesInSphere(const EndpointParams& query, NavArray<uint16_t>& out) const = 0;
  virtual bool VisitBorderContours(BorderVisitor& visitor) = 0;
  virtual bool IsBorderTracking() const = 0;
  virtual bool GetUserFlag() const = 0;
  virtual bool SetBorderVisitorWords(uint16_t border, int32_t first, int32_t second) = 0;
  virtual bool GetBordersOfEdges(uint16_t tri, uint32_t edgeA, uint32_t edgeB, NavArray<uint16_t>& out) const = 0;
  virtual bool GetBordersOfEdge(uint16_t tri, uint32_t edge, NavArray<uint16_t>& out) const = 0;
  virtual bool GetBordersOfTriangle(uint16_t tri, NavArray<uint16_t>& out) const = 0;
  // Like the triangle searches, this and the sphere form append, and their result speaks of the
  // whole array, not of this call alone.
  virtual bool CollectOpenEdgesInVolume(const QueryVolume& volume, NavArray<OpenEdge>& out) const = 0;
  virtual bool CollectOpenEdgesInSphere(const EndpointParams& query, NavArray<OpenEdge>& out) const = 0;
  // Takes no region and no patch mask: the whole mesh is walked and only the area bits filter.
  virtual void CollectOpenEdges(uint8_t areaMask, NavArray<OpenEdge>& out) const = 0;
  virtual void WriteObj(ObjTextWriter& writer) const = 0;
  virtual uint32_t GetVertexCount() const = 0;
  virtual Vertex& GetVertex(uint32_t vertex) = 0;
  virtual bool CollectTileBorderVertices(NavArray<int32_t>& out) const = 0;
  virtual bool IsVertexOnTileBorder(int32_t vertex, uint16_t tri) const = 0;
  virtual bool IsVertexOnOpenEdge(int32_t vertex, uint16_t tri) const = 0;
  virtual bool IsVertexOnExternalEdge(int32_t vertex, uint16_t tri) const = 0;
  virtual bool IsVertexOnForeignEdge(int32_t vertex, uint16_t tri) const = 0;
  // The destructor takes its place in the table between two queries. Moving it, or putting a new
  // virtual above it, shifts the entries that follow for code built against the old order.
  virtual ~NavMeshInterface() = default;
  virtual void GetEdgeVertices(uint16_t tri, uint32_t edge, int32_t out[2]) const = 0;
};

}  // namespace Sextan
