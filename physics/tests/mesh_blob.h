/*
 * Turns a built triangle mesh into the chunked byte form, so tests can feed it to the code that
 * loads stored meshes. Counts come first, then vertices, triangles, face groups and edges, then
 * the bounding tree, and last the optional link back to the source triangles. The mesh is only
 * read, and the writer is returned by value.
 */
#pragma once
// The stored form of a triangle mesh, written from a built mesh.
#include "runtime/meshtree.h"
#include "runtime/trianglemesh.h"
#include "testsupport/physics/motionblobwriter.h"

namespace physics_test {

// Writes a mesh blob the way the stored form lays it out.
inline testsupport::MotionBlobWriter WriteMesh(const motion::TriangleMesh& m, bool oldSourceIndex, bool newSourceIndex) {
  using namespace motion;
  testsupport::MotionBlobWriter w;
  // The element counts go first, in the order vertices, triangles, edges. The later chunks carry
  // no count of their own.
  w.Begin(TriangleMesh::kChunkCounts).U32(m.m_vertices.count).U32(m.m_triangles.count).U32(m.m_edges.count).End();
  w.Begin(TriangleMesh::kChunkVertices);
  for (uint32_t i = 0; i < m.m_vertices.count; ++i)
    w.F32(m.m_vertices[i].x).F32(m.m_vertices[i].y).F32(m.m_vertices[i].z);
  w.End().Begin(TriangleMesh::kChunkTriangles);
  for (uint32_t i = 0; i < m.m_triangles.count; ++i)
    w.U16(m.m_triangles[i].v[0]).U16(m.m_triangles[i].v[1]).U16(m.m_triangles[i].v[2]);
  w.End().Begin(TriangleMesh::kChunkFaceGroups);
  for (uint32_t i = 0; i < m.m_faceGroups.count; ++i) w.U16(m.m_faceGroups[i]);
  w.End();
  if (m.m_cornerEdges.count != 0) {  // absent without an edge table
    w.Begin(TriangleMesh::kChunkCornerEdges);
    for (uint32_t i = 0; i < m.m_cornerEdges.count; ++i) w.U32(m.m_cornerEdges[i]);
    w.End();
  }
  w.Begin(TriangleMesh::kChunkEdges);
  for (uint32_t i = 0; i < m.m_edges.count; ++i) w.U16(m.m_edges[i].triangle).U16(m.m_edges[i].neighbour);
  w.End().Begin(MeshTree::kChunkHeader);
  // The tree header holds the extent, then the minimum, then the node count that sizes the next
  // chunk.
  for (float f : m.m_tree.m_extent) w.F32(f);
  for (float f : m.m_tree.m_min) w.F32(f);
  w.U32(m.m_tree.m_nodeCount).End().Begin(MeshTree::kChunkNodes);
  for (uint32_t i = 0; i < m.m_tree.m_nodeCount; ++i) {
    const MeshTreeNode& n = m.m_tree.m_nodes[i];
    // Fields are written one by one, so padding in the in-memory node never reaches the blob: six
    // bounds bytes, two 16 bit values and one flag byte.
    w.U8(n.lo[0]).U8(n.lo[1]).U8(n.lo[2]).U8(n.hi[0]).U8(n.hi[1]).U8(n.hi[2]).U16(n.first).U16(n.second).U8(n.flags);
  }
  w.End();
  // A mesh without a source index gets none of the source chunks, whatever the two flags say.
  if (m.m_sourceIndex.count != 0) {
    w.Begin(TriangleMesh::kChunkSourceCount).U32(m.m_sourceTriangles.count).End();
    w.Begin(TriangleMesh::kChunkSourceTriangles);
    for (uint32_t i = 0; i < m.m_sourceTriangles.count; ++i)
      w.U16(m.m_sourceTriangles[i].v[0]).U16(m.m_sourceTriangles[i].v[1]).U16(m.m_sourceTriangles[i].v[2]);
    w.End();
    // The old form stores three times the triangle index, so triangle 5 is written as 15. This
    // fits 16 bits up to index 21845. With both flags set both forms are written, the old one
    // first.
    if (oldSourceIndex) {
      w.Begin(TriangleMesh::kChunkSourceIndexOld);
      for (uint32_t i = 0; i < m.m_sourceIndex.count; ++i) w.U16(uint16_t(m.m_sourceIndex[i] * 3));
      w.End();
    }
    if (newSourceIndex) {
      w.Begin(TriangleMesh::kChunkSourceIndex);
      for (uint32_t i = 0; i < m.m_sourceIndex.count; ++i) w.U16(m.m_sourceIndex[i]);
      w.End();
    }
  }
  return w;
}

}  // namespace physics_test
