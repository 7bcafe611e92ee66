/*
 * Builds the expected bytes of a navmesh record from a plain description of the mesh. A test fills
 * a NavRecordMesh, may call AddOpenEdgeBorders once the triangles, links and mesh id are final,
 * and passes it to NavMeshRecordWriter::Write. Write derives what the description leaves out, such
 * as neighbours, vertex use counts and triangle centres, and appends fields in stream order
 * through small chained helpers that all end in Raw. Indices are not checked against the mesh, so
 * inconsistent records can be written too.
 */
#pragma once
// Writes navmesh records for tests, independently of the library: a mesh is
// given as vertices and counter-clockwise triangles; neighbours come from
// shared edges (the same two vertices in opposite directions); a tile set,
// multistate data with stitch segments, links into other meshes, navlinks,
// the handler's lists, border triangles and border records are optional.
// Records come out in any version the format has had (130 and later) and in
// either byte order, version word first.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace testsupport {

// Stored as three floats, 12 bytes, in the order x, y, z.
struct NavRecordVec3 {
  float x = 0, y = 0, z = 0;
};

// A triangle or border reference as stored: element index and mesh id.
struct NavRecordRef {
  // The default pair means "no reference". Border records reuse this type for their previous and
  // next links, where the element is an index into the border list rather than a triangle.
  uint16_t element = 0xFFFF;
  uint64_t meshId = ~uint64_t{0};
};

// The 78-byte parameter block of a navlink end.
struct NavRecordEndpoint {
  NavRecordVec3 position;
  NavRecordVec3 direction{0, 0, -1};
  int32_t surface = -1;
  float backLength = 1, length = 2, radius = 0.5f;
  bool inactiveMesh = false;
  NavRecordRef hint;
  uint8_t layer = 0;
  int64_t navlinkType = -1;
  uint32_t navlinkState = 0xFFFFFFFFu;
  uint8_t patchType = 0xFF, areaType = 0xFF;
  float minHeight = 0;
  bool rejectBackface = false;
  uint8_t hintTriSide = 3;
};

// Takes 190 bytes: the reference (10), two points (24) and two parameter blocks of 78.
struct NavRecordLinkEnd {
  NavRecordRef triangle;
  NavRecordVec3 pointA, pointB;
  NavRecordEndpoint params1, params2;
};

struct NavRecordLink {
  uint64_t sourceMeshId = ~uint64_t{0}, destinationMeshId = ~uint64_t{0};
  uint32_t crc = 0;
  int64_t type = 1;
  uint32_t state = 0;
  // These two are stored as single bytes, unlike the bool fields, which take four bytes each.
  uint8_t oneWay = 0, enabled = 1;
  NavRecordLinkEnd source, destination;
  uint32_t kind = 0, edgeMode = 0;
  uint64_t clientId = 0;
  uint8_t clientMapIndex = 0;
};

// Describes one directed edge, from vertexA to vertexB, in the winding of the owning triangle. It
// takes 59 bytes from version 133 and 83 before, when both vertex positions were stored as well.
struct NavRecordBorder {
  uint32_t vertexA = 0, vertexB = 0;
  NavRecordRef owner;
  uint8_t edge = 0;
  NavRecordRef previous, next;
  bool free = false, open = true;
  // Stored together as one 64-bit value with word1 in the upper half.
  uint32_t word0 = 0, word1 = 0;
  bool side = false;
};

struct NavRecordMesh {
  uint64_t meshId = ~uint64_t{0};
  uint32_t areaTypeSize = 1;
  std::vector<uint64_t> stitchedIds;
  // Tile set (id 0xFFFFFFFF: none).
  uint32_t tileSetId = 0xFFFFFFFFu;
  uint32_t columns = 0, rows = 0;
  NavRecordVec3 origin;
  float cellSize = 0;
  // Written only along with a tile set, like the other grid fields above.
  uint32_t column = 0xFFFFFFFFu, row = 0xFFFFFFFFu;
  // Multistate.
  uint16_t multiStateId = 0, multiStateStage = 0xFFFF;
  // Written, count included, only when the id is non-zero and the stage is not 0xFFFF; otherwise
  // the pairs are silently left out.
  std::vector<std::pair<uint16_t, uint16_t>> pairs;
  std::vector<std::pair<uint16_t, std::vector<std::pair<NavRecordVec3, NavRecordVec3>>>> stitchLists;
  // Geometry.
  std::vector<NavRecordVec3> vertices;
  // A list shorter than the vertices is allowed: those past its end get the computed count.
  std::vector<int32_t> refCounts;  // empty: each vertex's number of triangles
  std::vector<uint32_t> freeVertices;
  std::vector<std::array<uint32_t, 3>> triangles;
  std::vector<uint8_t> areaTypes;   // empty: 0xFF each
  std::vector<uint8_t> patchTypes;  // empty: 0 each
  // Edges linked into other meshes: (triangle, edge) -> (mesh id, triangle).
  std::map<std::pair<uint16_t, int>, std::pair<uint64_t, uint16_t>> externalLinks;
  // Internal links written as given (to write damaged records).
  std::map<std::pair<uint16_t, int>, uint16_t> internalLinks;
  std::vector<NavRecordLink> links;
  std::vector<uint16_t> freeTriangleSlots;
  std::vector<std::pair<uint16_t, std::vector<int32_t>>> triangleActors;
  int32_t ownerActorId = -1;
  int32_t surfaceType = 1;
  float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // row-major, element r * 4 + c
  uint32_t userValue = 0xFFFFFFFFu;
  // Written as given; neither AddOpenEdgeBorders nor Write derives this list from the borders.
  std::vector<uint16_t> borderTriangles;
  std::vector<NavRecordBorder> borders;
  float agentRadius = 0, heightMargin = 0, radiusStep = 0, userFloat = 0;
  bool patchCleanup = true;
  uint8_t layer = 0;
  bool borderTracking = false, userFlag = false;

  // Neighbour of each triangle edge: the triangle holding the reversed edge,
  // unless the edge is linked into another mesh or given in internalLinks.
  std::vector<std::array<NavRecordRef, 3>> Neighbours() const {
    // Maps each directed edge to its triangle. If two triangles hold the same edge in the same
    // direction, the later one wins.
    std::map<std::pair<uint32_t, uint32_t>, uint16_t> owners;
    for (size_t t = 0; t < triangles.size(); ++t) {
      for (int e = 0; e < 3; ++e) owners[{triangles[t][e], triangles[t][(e + 1) % 3]}] = static_cast<uint16_t>(t);
    }
    // Edges that match nothing below keep the default reference, element 0xFFFF, which
    // AddOpenEdgeBorders takes as open.
    std::vector<std::array<NavRecordRef, 3>> result(triangles.size());
    for (size_t t = 0; t < triangles.size(); ++t) {
      for (int e = 0; e < 3; ++e) {
        const std::pair<uint16_t, int> key{static_cast<uint16_t>(t), e};
        // The order of these tests sets the precedence: an external link beats a given internal
        // link, which beats the shared edge.
        if (auto link = externalLinks.find(key); link != externalLinks.end()) {
          result[t][e] = NavRecordRef{link->second.second, link->second.first};
        } else if (auto given = internalLinks.find(key); given != internalLinks.end()) {
          // The given triangle is not checked, and a given 0xFFFF makes the edge count as open.
          result[t][e] = NavRecordRef{given->second, meshId};
        } else if (auto n = owners.find({triangles[t][(e + 1) % 3], triangles[t][e]}); n != owners.end()) {
          // Looks up the edge with its ends swapped. With triangles {0,1,2} and {2,1,3}, edge 1 of
          // the first is (1,2); the lookup of (2,1) finds triangle 1.
          result[t][e] = NavRecordRef{n->second, meshId};
        }
      }
    }
    return result;
  }

  // Open edges (no neighbour, no external link) as border records owned by
  // their triangles, chained around each contour.
  void AddOpenEdgeBorders() {
    // A snapshot of the current mesh that replaces any borders already present; later changes to
    // triangles, links or mesh id are not followed.
    const auto neighbours = Neighbours();
    borders.clear();
    for (size_t t = 0; t < triangles.size(); ++t) {
      for (int e = 0; e < 3; ++e) {
        if (neighbours[t][e].element != 0xFFFF) continue;
        NavRecordBorder b;
        b.vertexA = triangles[t][e];
        b.vertexB = triangles[t][(e + 1) % 3];
        b.owner = NavRecordRef{static_cast<uint16_t>(t), meshId};
        b.edge = static_cast<uint8_t>(e);
        borders.push_back(b);
      }
    }
    // Chaining needs a second pass because a border's successor may come later in the list. A lone
    // triangle {0,1,2} gives borders (0,1), (1,2), (2,0) with next indices 1, 2, 0. Where several
    // borders start or end at one vertex, the last match overwrites the earlier ones.
    for (size_t i = 0; i < borders.size(); ++i) {
      for (size_t j = 0; j < borders.size(); ++j) {
        if (borders[i].vertexB == borders[j].vertexA) {
          borders[i].next = NavRecordRef{static_cast<uint16_t>(j), meshId};
          borders[j].previous = NavRecordRef{static_cast<uint16_t>(i), meshId};
        }
      }
    }
    // A border stays open while either end of its chain is missing, so every border of a closed
    // contour is marked not open.
    for (NavRecordBorder& b : borders) b.open = !(b.previous.element != 0xFFFF && b.next.element != 0xFFFF);
  }
};

// The order in which records before version 132 hand their border triangles
// back: a table of 37 buckets (index mod 37) walked in ascending order, the
// latest entry of a bucket first; a repeated index keeps its first place.
inline std::vector<uint16_t> OldBorderTriangleOrder(const std::vector<uint16_t>& stored) {
  std::vector<std::vector<uint16_t>> buckets(37);
  for (uint16_t tri : stored) {
    auto& bucket = buckets[tri % 37];
    if (std::find(bucket.begin(), bucket.end(), tri) == bucket.end()) bucket.insert(bucket.begin(), tri);
  }
  std::vector<uint16_t> order;
  for (const auto& bucket : buckets) order.insert(order.end(), bucket.begin(), bucket.end());
  return order;
}

// Holds one byte buffer that both public methods clear first, so a writer can be reused; each call
// returns its own copy.
class NavMeshRecordWriter {
 public:
  explicit NavMeshRecordWriter(bool bigEndian) : m_BigEndian(bigEndian) {}

  // The whole record, version word first.
  std::vector<uint8_t> Write(const NavRecordMesh& m, uint32_t version) {
    m_Bytes.clear();
    U32(version);
    U64(m.meshId);
    U32(m.areaTypeSize);
    U32(static_cast<uint32_t>(m.stitchedIds.size()));
    for (uint64_t id : m.stitchedIds) U64(id);
    U32(m.tileSetId);
    // Without a tile set these 32 bytes are absent altogether, not zeroed.
    if (m.tileSetId != 0xFFFFFFFFu) {
      U32(m.columns);
      U32(m.rows);
      Vec(m.origin);
      F32(m.cellSize);
      U32(m.column);
      U32(m.row);
    }
    U16(m.multiStateId);
    U16(m.multiStateStage);
    if (m.multiStateId != 0 && m.multiStateStage != 0xFFFF) {
      U32(static_cast<uint32_t>(m.pairs.size()));
      for (auto [id, stages] : m.pairs) U16(id).U16(stages);
    }
    // This count is always present, even for a mesh without multistate data.
    U32(static_cast<uint32_t>(m.stitchLists.size()));
    for (const auto& [key, segments] : m.stitchLists) {
      U16(key);
      U32(static_cast<uint32_t>(segments.size()));
      for (const auto& [a, b] : segments) Vec(a).Vec(b);
    }

    // Counts how often triangles name each vertex, for meshes that give no counts. Indices beyond
    // the vertices are skipped here but still written with their triangle.
    std::vector<int32_t> uses(m.vertices.size(), 0);
    for (const auto& t : m.triangles) {
      for (uint32_t v : t) {
        if (v < uses.size()) ++uses[v];
      }
    }
    U32(static_cast<uint32_t>(m.vertices.size()));
    for (size_t v = 0; v < m.vertices.size(); ++v) {
      Vec(m.vertices[v]);
      I32(v < m.refCounts.size() ? m.refCounts[v] : uses[v]);
    }
    U32(static_cast<uint32_t>(m.freeVertices.size()));
    for (uint32_t v : m.freeVertices) U32(v);

    const auto neighbours = m.Neighbours();
    U32(static_cast<uint32_t>(m.triangles.size()));
    // Each triangle takes 68 bytes: vertices (12), neighbour references (30), external flags (12),
    // centre (12), patch type and area type.
    for (size_t t = 0; t < m.triangles.size(); ++t) {
      for (uint32_t v : m.triangles[t]) U32(v);
      for (const NavRecordRef& n : neighbours[t]) Ref(n);
      for (int e = 0; e < 3; ++e) Bool(m.externalLinks.count({static_cast<uint16_t>(t), e}) != 0);
      NavRecordVec3 centre;
      for (uint32_t v : m.triangles[t]) {
        // A missing vertex adds nothing to the sum, yet the sum is still scaled by a third.
        if (v >= m.vertices.size()) continue;
        centre.x += m.vertices[v].x;
        centre.y += m.vertices[v].y;
        centre.z += m.vertices[v].z;
      }
      // Multiplies by a rounded third rather than dividing by 3, which can differ in the last bit;
      // a byte-for-byte comparison depends on it.
      centre.x *= 1.0f / 3.0f;
      centre.y *= 1.0f / 3.0f;
      centre.z *= 1.0f / 3.0f;
      Vec(centre);
      U8(t < m.patchTypes.size() ? m.patchTypes[t] : 0);
      U8(t < m.areaTypes.size() ? m.areaTypes[t] : 0xFF);
    }

    U32(static_cast<uint32_t>(m.links.size()));
    for (const NavRecordLink& l : m.links) Link(l);

    U32(static_cast<uint32_t>(m.freeTriangleSlots.size()));
    for (uint16_t slot : m.freeTriangleSlots) U16(slot);
    U32(static_cast<uint32_t>(m.triangleActors.size()));
    for (const auto& [tri, actors] : m.triangleActors) {
      U16(tri);
      U32(static_cast<uint32_t>(actors.size()));
      for (int32_t a : actors) I32(a);
    }

    I32(m.ownerActorId);
    I32(m.surfaceType);
    // The matrix is held by rows but stored by columns, so the elements go out as 0, 4, 8, 12, 1,
    // 5 and so on.
    for (int c = 0; c < 4; ++c) {
      for (int r = 0; r < 4; ++r) F32(m.matrix[r * 4 + c]);
    }
    // Version 130 has no such word, and its border triangle count follows the matrix directly.
    if (version >= 131) U32(m.userValue);

    U32(static_cast<uint32_t>(m.borderTriangles.size()));
    for (uint16_t tri : m.borderTriangles) {
      U16(tri);
      // From version 132 an entry is the 2-byte index alone. Before, three mesh ids follow, 26
      // bytes in all, with all ones for an edge that has no external link.
      if (version >= 132) continue;
      for (int e = 0; e < 3; ++e) {
        auto link = m.externalLinks.find({tri, e});
        U64(link == m.externalLinks.end() ? ~uint64_t{0} : link->second.first);
      }
    }

    U32(static_cast<uint32_t>(m.borders.size()));
    for (const NavRecordBorder& b : m.borders) {
      // Version 133 moved the owner and edge ahead of the vertex indices and dropped the
      // positions. In the older form an index outside the mesh is written with a zero position.
      if (version >= 133) {
        Ref(b.owner).U8(b.edge).U32(b.vertexA).U32(b.vertexB);
      } else {
        U32(b.vertexA).U32(b.vertexB);
        Vec(b.vertexA < m.vertices.size() ? m.vertices[b.vertexA] : NavRecordVec3{});
        Vec(b.vertexB < m.vertices.size() ? m.vertices[b.vertexB] : NavRecordVec3{});
        Ref(b.owner).U8(b.edge);
      }
      Ref(b.previous).Ref(b.next).Bool(b.free).Bool(b.open);
      // Being one 64-bit value, the pair changes places with the byte order: word0 comes first in
      // little-endian, word1 in big-endian.
      U64((uint64_t{b.word1} << 32) | b.word0);
      Bool(b.side);
    }

    F32(m.agentRadius).F32(m.heightMargin).F32(m.radiusStep).F32(m.userFloat);
    Bool(m.patchCleanup).U8(m.layer).Bool(m.borderTracking).Bool(m.userFlag);
    return m_Bytes;
  }

  // One navlink record (431 bytes).
  std::vector<uint8_t> WriteLink(const NavRecordLink& l) {
    m_Bytes.clear();
    Link(l);
    return m_Bytes;
  }

 private:
  // Emits the low `size` bytes of the value, 8 at most. For 0x0102 and size 2, big-endian shifts
  // by 8 then 0 and gives 01 02; little-endian gives 02 01.
  NavMeshRecordWriter& Raw(uint64_t v, int size) {
    for (int i = 0; i < size; ++i) {
      const int shift = 8 * (m_BigEndian ? size - 1 - i : i);
      m_Bytes.push_back(static_cast<uint8_t>(v >> shift));
    }
    return *this;
  }
  NavMeshRecordWriter& U8(uint8_t v) { return Raw(v, 1); }
  NavMeshRecordWriter& U16(uint16_t v) { return Raw(v, 2); }
  NavMeshRecordWriter& U32(uint32_t v) { return Raw(v, 4); }
  NavMeshRecordWriter& I32(int32_t v) { return Raw(static_cast<uint32_t>(v), 4); }
  NavMeshRecordWriter& U64(uint64_t v) { return Raw(v, 8); }
  NavMeshRecordWriter& Bool(bool v) { return U32(v ? 1 : 0); }
  // Copies the bit pattern instead of converting the value, so negative zero and NaN bits are
  // kept.
  NavMeshRecordWriter& F32(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return U32(bits);
  }
  NavMeshRecordWriter& Vec(const NavRecordVec3& v) { return F32(v.x).F32(v.y).F32(v.z); }
  NavMeshRecordWriter& Ref(const NavRecordRef& r) { return U16(r.element).U64(r.meshId); }
  // The calls must add up to the 78 bytes of the block: 40 in the first line, 27 in the second, 11
  // in the third.
  NavMeshRecordWriter& Endpoint(const NavRecordEndpoint& p) {
    Vec(p.position).Vec(p.direction).I32(p.surface).F32(p.backLength).F32(p.length).F32(p.radius);
    Bool(p.inactiveMesh).Ref(p.hint).U8(p.layer).U64(static_cast<uint64_t>(p.navlinkType)).U32(p.navlinkState);
    return U8(p.patchType).U8(p.areaType).F32(p.minHeight).Bool(p.rejectBackface).U8(p.hintTriSide);
  }
  NavMeshRecordWriter& End(const NavRecordLinkEnd& e) {
    return Ref(e.triangle).Vec(e.pointA).Vec(e.pointB).Endpoint(e.params1).Endpoint(e.params2);
  }
  // Fixed at 431 bytes: 34 before the two ends, 380 for them and 17 after.
  NavMeshRecordWriter& Link(const NavRecordLink& l) {
    U64(l.sourceMeshId).U64(l.destinationMeshId).U32(l.crc).U64(static_cast<uint64_t>(l.type)).U32(l.state);
    U8(l.oneWay).U8(l.enabled).End(l.source).End(l.destination);
    return U32(l.kind).U32(l.edgeMode).U64(l.clientId).U8(l.clientMapIndex);
  }

  bool m_BigEndian;
  std::vector<uint8_t> m_Bytes;
};

}  // namespace testsupport
