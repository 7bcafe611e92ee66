/*
 * Builds a constrained Delaunay triangulation from points and segments, then keeps only the
 * enclosed faces. Points go in first, so that segments can refer to their vertices; floods from
 * the infinite face and from each hole point then mark what is carved away. The surviving faces
 * are numbered before the output is asked for room, and a second pass writes their corners and
 * neighbours using those numbers.
 */
#include "triangulate.h"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <vector>

namespace mth_triangulate {

namespace {

// An index of -1 means the face is not part of the result, which serves directly as the "no
// neighbour" value.
struct FaceState {
  bool mb_Outside = false;
  int32_t mi32_Index = -1;
};

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<int32_t, Kernel>;
using FaceInfoBase = CGAL::Triangulation_face_base_with_info_2<FaceState, Kernel>;
using FaceBase = CGAL::Constrained_triangulation_face_base_2<Kernel, FaceInfoBase>;
using DataStructure = CGAL::Triangulation_data_structure_2<VertexBase, FaceBase>;
// Exact intersections: crossing constraints are split at new vertices,
// which this function reports instead of using.
using Cdt = CGAL::Constrained_Delaunay_triangulation_2<Kernel, DataStructure, CGAL::Exact_predicates_tag>;

// Marks every face reachable from the seed across unconstrained edges.
void FloodOutside(Cdt& cdt, Cdt::Face_handle seed) {
  if (seed == Cdt::Face_handle() || seed->info().mb_Outside) return;
  std::vector<Cdt::Face_handle> stack{seed};
  seed->info().mb_Outside = true;
  while (!stack.empty()) {
    Cdt::Face_handle face = stack.back();
    stack.pop_back();
    for (int i = 0; i < 3; ++i) {
      Cdt::Face_handle next = face->neighbor(i);
      if (next->info().mb_Outside || cdt.is_constrained(Cdt::Edge(face, i))) continue;
      // Marked before being pushed, so no face enters the stack twice and the loop ends.
      next->info().mb_Outside = true;
      stack.push_back(next);
    }
  }
}

}  // namespace

int32_t Triangulate(const Input& input, Output& output) {
  if (input.mi32_PointCount < 3 || input.mp_Points == nullptr) return 0;
  Cdt cdt;
  std::vector<Cdt::Vertex_handle> handles(static_cast<size_t>(input.mi32_PointCount));
  for (int32_t i = 0; i < input.mi32_PointCount; ++i) {
    const size_t before = cdt.number_of_vertices();
    handles[size_t(i)] = cdt.insert(Cdt::Point(input.mp_Points[i].x, input.mp_Points[i].y));
    // A duplicate point returns the existing vertex and leaves the count alone: if point 4 repeats
    // point 0, the vertex keeps index 0.
    if (cdt.number_of_vertices() != before) handles[size_t(i)]->info() = i;
  }
  const size_t distinct = cdt.number_of_vertices();
  for (int32_t s = 0; s < input.mi32_SegmentCount; ++s) {
    Cdt::Vertex_handle a = handles[size_t(input.mp_Segments[2 * s])];
    Cdt::Vertex_handle b = handles[size_t(input.mp_Segments[2 * s + 1])];
    // A segment between duplicate points has no length and is skipped.
    if (a != b) cdt.insert_constraint(a, b);
  }
  // Any vertex beyond the distinct points comes from a crossing and has no input index to report.
  if (cdt.number_of_vertices() != distinct) return kCrossingSegments;

  // Without segments nothing stops this flood, so every face is carved and the result is 0.
  FloodOutside(cdt, cdt.infinite_face());
  for (int32_t h = 0; h < input.mi32_HoleCount && input.mp_Holes != nullptr; ++h)
    FloodOutside(cdt, cdt.locate(Cdt::Point(input.mp_Holes[h].x, input.mp_Holes[h].y)));

  int32_t count = 0;
  for (Cdt::Finite_faces_iterator f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f)
    if (!f->info().mb_Outside) f->info().mi32_Index = count++;
  if (count == 0) return 0;
  int32_t* corners = nullptr;
  int32_t* neighbours = nullptr;
  if (!output.Reserve(count, &corners, &neighbours) || corners == nullptr || neighbours == nullptr)
    return kOutputRefused;
  for (Cdt::Finite_faces_iterator f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
    const int32_t t = f->info().mi32_Index;
    if (t < 0) continue;
    for (int i = 0; i < 3; ++i) {
      // Triangle t fills elements 3t to 3t + 2: triangle 2 uses 6, 7 and 8.
      corners[3 * t + i] = f->vertex(i)->info();
      Cdt::Face_handle next = f->neighbor(i);
      neighbours[3 * t + i] = cdt.is_infinite(next) ? -1 : next->info().mi32_Index;
    }
  }
  return count;
}

}  // namespace mth_triangulate
