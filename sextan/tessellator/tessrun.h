#pragma once
// One tessellation run: contours go in as loops of a half-edge mesh, the
// sweep splits the plane into regions of constant winding number, the
// regions inside under the positive rule are cut into triangles, and the
// triangles come out with their neighbours. Every record comes from the
// caller's allocator (the tessellator's bump pool), so a run is released by
// resetting the pool.
//
// Contours must run clockwise in x-y: the sweep plane is (s, t) = (x, -y),
// in which they run counter-clockwise and enclose winding +1.
#include <cstdint>

#include "sextan/tessellator/tessmesh.h"
#include "sextan/tessellator/tesssweepplane.h"

namespace Sextan {

class VertexPool;

struct TessRegion {
  TessHalfEdge* upperEdge;  // directed from right to left
  TessDictNode* node;
  int32_t windingNumber;
  bool inside;
  bool sentinel;
  bool dirty;
  bool upperEdgeTemporary;  // made for a vertex with no edge going right
};

class TessRun {
 public:
  // tagContours: compute which contour each triangle lies in. newVertices:
  // where vertices made at edge crossings are added (their ids are the pool
  // indices); null gives them id -1.
  TessRun(const TessAllocator& allocator, bool tagContours, VertexPool* newVertices);

  // Adds a contour (xyzw points); ids may be null, giving automatic ids
  // 0, 1, 2, ... False when an allocation failed.
  bool AddContour(const float* points, uint32_t stride, const int32_t* ids, uint32_t count);
  // Sweeps and triangulates. False on any failure; nothing is then output.
  bool Run();

  // Output of a successful run: 6 ints per element (three vertex numbers,
  // then the element across each edge or -1), vertex ids by number, and a
  // tag word per element when tagging.
  int32_t GetElementCount() const { return m_ElementCount; }
  const int32_t* GetElements() const { return m_Elements; }
  const int32_t* GetVertexIds() const { return m_VertexIds; }
  const uint32_t* GetElementTags() const { return m_ElementTags; }
  int32_t GetVertexCount() const { return m_VertexCount; }

  // The comparator of the edge dictionary.
  bool RegionBefore(const TessRegion* reg1, const TessRegion* reg2) const;

 private:
  // Front end.
  void GiveContourBitsToEdges();
  bool ProjectVertices();
  bool FillContourMembership();
  bool WalkContourOutline(uint32_t bit, TessHalfEdge* start, TessVertex** stack, int32_t capacity, int32_t& top);
  bool WriteTriangles();
  uint32_t FaceTag(TessFace* face) const;

  // Sweep.
  bool BuildInterior();
  bool DropDegenerateEdges();
  bool AddSentinel(float smin, float smax, float t);
  void DropRegion(TessRegion* region);
  void CloseRegion(TessRegion* region);
  bool ReplaceUpperEdge(TessRegion* region, TessHalfEdge* edge);
  TessRegion* InsertRegionUnder(TessRegion* above, TessHalfEdge* edge);
  void ComputeWinding(TessRegion* region);
  TessRegion* TopLeftRegion(TessRegion* region);
  TessRegion* TopRightRegion(TessRegion* region);
  bool CloseLeftRegions(TessRegion* first, TessRegion* last, TessHalfEdge** result);
  bool AttachRightGoingEdges(TessRegion* upperRegion, TessHalfEdge* firstOfChain, TessHalfEdge* lastEdge,
                             TessHalfEdge* topLeftEdge, bool cleanUp);
  bool ProcessEvent(TessVertex* v);
  bool JoinLeftVertex(TessVertex* v);
  bool JoinLeftCoincident(TessRegion* upperRegion, TessVertex* v);
  bool JoinRightVertex(TessRegion* upperRegion, TessHalfEdge* bottomLeftEdge);
  bool SettleDirtyRegions(TessRegion* upperRegion);
  bool RightJoinTest(TessRegion* upperRegion, bool& joined);
  bool LeftJoinTest(TessRegion* upperRegion, bool& joined);
  bool CrossingTest(TessRegion* upperRegion, bool& settled);
  void TakeEventPlace(TessVertex* v) const;
  void CrossingData(TessVertex* v, TessVertex* aboveOrigin, TessVertex* aboveDest, TessVertex* belowOrigin,
                    TessVertex* belowDest);
  bool TriangulateInsideFaces();
  bool TriangulateFace(TessFace* face);

  const TessAllocator& m_Allocator;
  VertexPool* m_NewVertices;
  TessMesh* m_Mesh = nullptr;
  float m_MinS = 0, m_MaxS = 0, m_MinT = 0, m_MaxT = 0;
  TessDict* m_Dict = nullptr;
  TessEventQueue* m_Queue = nullptr;
  TessVertex* m_Event = nullptr;
  int32_t* m_VertexIds = nullptr;
  int32_t* m_Elements = nullptr;
  uint32_t* m_ElementTags = nullptr;
  int32_t m_ElementCount = 0;
  int32_t m_VertexCount = 0;
  int32_t m_NextAutoId = 0;
  bool m_TagContours;
  uint32_t m_ContourBit = 0;
  bool m_OutOfMemory = false;
};

}  // namespace Sextan
