#pragma once
// Writes a convex-polyhedron shape as physics data: the shape chunks (class
// id 5, host word, material reference), then chunks 0x1401 to 0x140E in
// their stored order, little-endian, field by field. A fault writes the
// malformed twin of the same shape.
#include <cstdint>
#include <optional>
#include <vector>

#include "testsupport/physics/motionblobwriter.h"

namespace testsupport {

struct ConvexShapeBlob {
  struct HullFace {
    float plane[4];
    uint16_t count;
    uint16_t first;
  };

  uint64_t userData = 0;
  std::optional<uint32_t> materialIndex;  // reference to a material object
  std::vector<float> vertices;            // x, y, z each
  std::vector<uint16_t> triangles;        // three indices each
  std::vector<float> planes;              // normal x, y, z, point x, y, z each
  float volume = 0;
  float centre[3] = {};
  float inertia[9] = {};
  float box[6] = {};
  float diameter = 0;
  uint32_t lastCell = 0;
  uint32_t cellsPerAxis = 0;
  float halfCells = 0;
  std::vector<uint32_t> supportEntries;
  std::vector<uint32_t> candidates;
  std::vector<float> hullVertices;
  std::vector<HullFace> hullFaces;
  std::vector<uint16_t> hullEdges;  // first vertex, second vertex, first face, second face
  std::vector<uint16_t> hullIndices;
};

enum class ConvexBlobFault {
  kNone,
  kNoCounts,                 // 0x1401 missing
  kNoMass,                   // 0x1402 missing
  kShortVertices,            // 0x1404 one vertex short
  kTriangleBeyondVertices,   // a triangle names vertex V
  kEntryBeyondVertices,      // a support cell names vertex V
  kEntryBeyondCandidates,    // a support cell starts a list past the array
  kCandidateBeyondVertices,  // a candidate names vertex V
  kUnterminatedCandidates,   // the last candidate ends no list
  kWrongLastCell,            // N - 1 field disagrees with N
  kTooManyCells,             // N = 1025
  kHullFaceBeyondIndices,    // first + count > I
  kHullFaceTooLong,          // a face of 129 vertices
  kHullIndexBeyondVertices,  // an index names vertex Vh
  kHullEdgeBeyondFaces,      // an edge names face F
  kNoHullFaces,              // 0x140C missing
  kHugeHullIndexCount,       // I far beyond what the blob holds
};

inline void WriteConvexShape(MotionBlobWriter& w, ConvexShapeBlob s, ConvexBlobFault fault = ConvexBlobFault::kNone) {
  using F = ConvexBlobFault;
  const auto vertexCount = static_cast<uint32_t>(s.vertices.size() / 3);
  switch (fault) {
    case F::kTriangleBeyondVertices:
      s.triangles.back() = static_cast<uint16_t>(vertexCount);
      break;
    case F::kEntryBeyondVertices:
      s.supportEntries.back() = vertexCount << 1;
      break;
    case F::kEntryBeyondCandidates:
      s.supportEntries.back() = (static_cast<uint32_t>(s.candidates.size()) << 1) | 1;
      break;
    case F::kCandidateBeyondVertices:
      s.candidates.front() = (vertexCount << 1) | (s.candidates.front() & 1);
      break;
    case F::kUnterminatedCandidates:
      s.candidates.back() &= ~1u;
      break;
    case F::kWrongLastCell:
      s.lastCell = s.cellsPerAxis;
      break;
    case F::kTooManyCells:
      s.cellsPerAxis = 1025, s.lastCell = 1024;
      break;
    case F::kHullFaceBeyondIndices:
      s.hullFaces.back().count = static_cast<uint16_t>(s.hullFaces.back().count + 1);
      break;
    case F::kHullFaceTooLong:
      s.hullFaces.back().first = static_cast<uint16_t>(s.hullIndices.size());
      s.hullFaces.back().count = 129;
      s.hullIndices.insert(s.hullIndices.end(), 129, 0);
      break;
    case F::kHullIndexBeyondVertices:
      s.hullIndices.back() = static_cast<uint16_t>(s.hullVertices.size() / 3);
      break;
    case F::kHullEdgeBeyondFaces:
      s.hullEdges.back() = static_cast<uint16_t>(s.hullFaces.size());
      break;
    default:
      break;
  }

  w.Begin(0x1201).U16(5).End();
  w.Begin(0x0301).U64(s.userData).End();
  if (s.materialIndex) w.Begin(0x1202).Ref(0x9FB8, *s.materialIndex).End();
  if (fault != F::kNoCounts) {
    w.Begin(0x1401)
        .U32(vertexCount)
        .U32(static_cast<uint32_t>(s.triangles.size() / 3))
        .U32(static_cast<uint32_t>(s.planes.size() / 6))
        .End();
  }
  if (fault != F::kNoMass) {
    w.Begin(0x1402).F32(s.volume);
    for (float c : s.centre) w.F32(c);
    for (float i : s.inertia) w.F32(i);
    w.End();
  }
  w.Begin(0x1403);
  for (float b : s.box) w.F32(b);
  w.F32(s.diameter).End();
  w.Begin(0x1404);
  const size_t vertexFloats = fault == F::kShortVertices ? s.vertices.size() - 3 : s.vertices.size();
  for (size_t i = 0; i < vertexFloats; ++i) w.F32(s.vertices[i]);
  w.End();
  w.Begin(0x1405);
  for (uint16_t i : s.triangles) w.U16(i);
  w.End();
  w.Begin(0x1406);
  for (float p : s.planes) w.F32(p);
  w.End();
  w.Begin(0x1407)
      .U32(s.lastCell)
      .U32(s.cellsPerAxis)
      .F32(s.halfCells)
      .U32(static_cast<uint32_t>(s.candidates.size()))
      .End();
  w.Begin(0x1408);
  for (uint32_t e : s.supportEntries) w.U32(e);
  w.End();
  w.Begin(0x1409);
  for (uint32_t c : s.candidates) w.U32(c);
  w.End();
  const auto indexCount = fault == F::kHugeHullIndexCount ? 0x7FFFFFF0u : static_cast<uint32_t>(s.hullIndices.size());
  w.Begin(0x140A)
      .U16(static_cast<uint16_t>(s.hullVertices.size() / 3))
      .U16(static_cast<uint16_t>(s.hullFaces.size()))
      .U16(static_cast<uint16_t>(s.hullEdges.size() / 4))
      .U32(indexCount)
      .End();
  w.Begin(0x140B);
  for (float v : s.hullVertices) w.F32(v);
  w.End();
  if (fault != F::kNoHullFaces) {
    w.Begin(0x140C);
    for (const ConvexShapeBlob::HullFace& f : s.hullFaces) {
      for (float p : f.plane) w.F32(p);
      w.U16(f.count).U16(f.first);
    }
    w.End();
  }
  w.Begin(0x140D);
  for (uint16_t e : s.hullEdges) w.U16(e);
  w.End();
  w.Begin(0x140E);
  for (uint16_t i : s.hullIndices) w.U16(i);
  w.End();
}

}  // namespace testsupport
