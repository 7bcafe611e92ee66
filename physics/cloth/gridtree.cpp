/*
 * Builds bounding-box quadtrees over a grid's particles or triangles, refits them, and answers box
 * and segment queries with 16-bit ids. The constructors lay out the levels with BuildShape, leaves
 * first, in one shared node array. A refit fills the leaf boxes from the positions, and RefitUpper
 * merges them upward to the root. Queries test the root box, walk down with Descend, and then
 * examine the leaves that are left. Node boxes date from the last refit, so a query should pass
 * the positions that refit saw.
 */
#include "cloth/gridtree.h"

namespace motion {

namespace {

uint32_t Half(uint32_t n) { return (n + 1) / 2; }
uint32_t AtLeastOne(uint32_t n) { return n == 0 ? 1 : n; }

}  // namespace

// Leaves span 2 x 2 cells, and each level above halves the node counts, rounding up. For 10 x 6
// cells the levels hold 5 x 3, 3 x 2 and 2 x 1 nodes, 23 in total. Levels are appended at
// levelCount, so this must run once per tree. When allocation fails, levelCount is already set but
// the node pointers are null, so such a tree must not be refitted or queried.
bool GridTree::BuildShape(uint32_t cellsW, uint32_t cellsH) {
  m_cellsW = cellsW;
  m_cellsH = cellsH;
  if (cellsW == 0 || cellsH == 0) return true;  // no cells: queries find nothing
  // Rounds down, so an odd column joins the last leaf: 7 cells give 3 leaves of 2, 2 and 3
  // columns. A single cell still gets a leaf.
  uint32_t nx = AtLeastOne(cellsW / 2);
  uint32_t ny = AtLeastOne(cellsH / 2);
  uint32_t cx = 2;
  uint32_t cy = 2;
  uint32_t total = 0;
  for (;;) {
    GridTreeLevel& level = levels[levelCount++];
    level.nodesX = static_cast<uint16_t>(nx);
    level.nodesY = static_cast<uint16_t>(ny);
    level.cellsX = static_cast<uint16_t>(cx);
    level.cellsY = static_cast<uint16_t>(cy);
    level.count = nx * ny;
    total += level.count;
    const uint32_t nextX = AtLeastOne(Half(nx));
    const uint32_t nextY = AtLeastOne(Half(ny));
    // A single node above this level is the root box itself.
    if (nextX == 1 && nextY == 1) break;
    nx = nextX;
    ny = nextY;
    cx = 2 * cx < cellsW ? 2 * cx : cellsW;
    cy = 2 * cy < cellsH ? 2 * cy : cellsH;
    // Keeps levels[] within bounds. The top level may then have more than 2 x 2 nodes, which
    // Descend allows because it starts from all of them.
    if (levelCount == kMaxLevels) break;
  }
  if (!AllocateNodes(total)) return false;
  uint32_t at = 0;
  for (uint32_t l = 0; l < levelCount; ++l) {
    levels[l].nodes = nodes + at;
    at += levels[l].count;
  }
  return true;
}

// Gives a half-open rectangle clipped to the limits. With 7 columns and leaves of 2, node 2 starts
// at 4 and, being the last, ends at 7 rather than 6.
void GridTree::NodeCells(const GridTreeLevel& level, uint32_t x, uint32_t y, uint32_t limitW, uint32_t limitH,
                         uint32_t& x0, uint32_t& x1, uint32_t& y0, uint32_t& y1) const {
  x0 = level.cellsX * x;
  y0 = level.cellsY * y;
  // The last node of a row or column reaches the end of the grid.
  x1 = x + 1 == level.nodesX ? limitW : (x0 + level.cellsX < limitW ? x0 + level.cellsX : limitW);
  y1 = y + 1 == level.nodesY ? limitH : (y0 + level.cellsY < limitH ? y0 + level.cellsY : limitH);
}

// Works from the finest level up, since each parent merges up to 2 x 2 boxes below it, so the leaf
// boxes must be filled first. With an odd count below, the last parent has one child in that
// direction.
void GridTree::RefitUpper() {
  if (levelCount == 0) return;
  for (uint32_t l = 1; l < levelCount; ++l) {
    const GridTreeLevel& below = levels[l - 1];
    GridTreeLevel& level = levels[l];
    for (uint32_t py = 0; py < level.nodesY; ++py) {
      for (uint32_t px = 0; px < level.nodesX; ++px) {
        TreeNodeBox box = treebox::Empty();
        for (uint32_t y = 2 * py; y < 2 * py + 2 && y < below.nodesY; ++y) {
          for (uint32_t x = 2 * px; x < 2 * px + 2 && x < below.nodesX; ++x) {
            treebox::Grow(box, below.nodes[y * below.nodesX + x]);
          }
        }
        level.nodes[py * level.nodesX + px] = box;
      }
    }
  }
  SetRoot(levels[levelCount - 1].nodes, levels[levelCount - 1].count);
}

// ---------------------------------------------------------------------------

GridParticleTree::GridParticleTree(uint32_t width, uint32_t height) {
  gridWidth = width;
  gridHeight = height;
  m_valid = BuildShape(width, height);
}

// A leaf box covers the current positions and, when previous is given, the earlier ones too, so it
// encloses both ends of each path. Indices beyond either count are skipped, and a leaf left
// without particles keeps the Empty box.
void GridParticleTree::RefitSwept(const PhysVector4* positions, uint32_t positionCount, const PhysVector4* previous,
                                  uint32_t previousCount) {
  if (levelCount == 0) return;
  const GridTreeLevel& leaves = levels[0];
  for (uint32_t y = 0; y < leaves.nodesY; ++y) {
    for (uint32_t x = 0; x < leaves.nodesX; ++x) {
      uint32_t x0, x1, y0, y1;
      LeafParticles(x, y, x0, x1, y0, y1);
      TreeNodeBox box = treebox::Empty();
      for (uint32_t j = y0; j < y1; ++j) {
        for (uint32_t i = x0; i < x1; ++i) {
          const uint32_t p = j * gridWidth + i;
          if (p < positionCount) treebox::Grow(box, positions[p]);
          if (previous != nullptr && p < previousCount) treebox::Grow(box, previous[p]);
        }
      }
      leaves.nodes[y * leaves.nodesX + x] = box;
    }
  }
  RefitUpper();
}

// A level of kMaxLevels stands for the whole grid instead of a node. The result is also false when
// the last particle just fills the output, so the caller stops instead of walking on with no room.
bool GridParticleTree::Emit(uint32_t level, uint32_t x, uint32_t y, uint16_t* out, uint32_t capacity,
                            uint32_t& written) const {
  uint32_t x0 = 0, x1 = gridWidth, y0 = 0, y1 = gridHeight;
  if (level < levelCount && level < kMaxLevels) NodeCells(levels[level], x, y, gridWidth, gridHeight, x0, x1, y0, y1);
  for (uint32_t j = y0; j < y1; ++j) {
    for (uint32_t i = x0; i < x1; ++i) {
      if (written == capacity) return false;
      out[written++] = static_cast<uint16_t>(j * gridWidth + i);
    }
  }
  return written < capacity;
}

// Nodes wholly inside the box are written during the descent without testing their particles;
// leaves kept by the descent are tested particle by particle afterwards. The ids are therefore not
// in ascending order, but none repeats, because a written node is not entered again and leaves
// share no particles.
uint32_t GridParticleTree::Query(const PhysVector4* positions, uint32_t positionCount, const PhysVector4* previous,
                                 uint32_t previousCount, const ClothBox& query, uint16_t* out, uint32_t capacity) {
  // The leaf loop writes before it compares with capacity, so zero room must be caught here.
  if (levelCount == 0 || capacity == 0) return 0;
  const TreeNodeBox box = treebox::ZeroW(query);
  uint32_t written = 0;
  if (treebox::Inside4(RootBox(), box)) {
    Emit(kMaxLevels, 0, 0, out, capacity, written);  // the whole grid
    return written;
  }
  TreeElementList lists[2];
  TreeElementList* candidates = &lists[0];
  TreeElementList* next = &lists[1];
  const bool complete = Descend(candidates, next, [&](uint32_t level, uint32_t x, uint32_t y, const TreeNodeBox& node) {
    if (!treebox::Overlap4(node, box)) return Visit::kSkip;
    if (!treebox::Inside4(node, box)) return Visit::kKeep;
    return Emit(level, x, y, out, capacity, written) ? Visit::kSkip : Visit::kStop;
  });
  if (!complete) return written;
  for (uint32_t c = 0; c < candidates->Count(); ++c) {
    uint32_t x0, x1, y0, y1;
    LeafParticles((*candidates)[c] & 0xFFFFu, (*candidates)[c] >> 16, x0, x1, y0, y1);
    for (uint32_t j = y0; j < y1; ++j) {
      for (uint32_t i = x0; i < x1; ++i) {
        const uint32_t p = j * gridWidth + i;
        if (p >= positionCount) continue;
        bool hit;
        if (previous == nullptr) {
          hit = treebox::PointInside4(positions[p], box);
        } else {
          // The box around both end points represents the path, so a particle that crosses the
          // query between them is found, and a near miss may be reported too.
          TreeNodeBox swept = {positions[p], positions[p]};
          if (p < previousCount) treebox::Grow(swept, previous[p]);
          hit = treebox::Overlap4(swept, box);
        }
        if (!hit) continue;
        out[written++] = static_cast<uint16_t>(p);
        if (written == capacity) return written;
      }
    }
  }
  return written;
}

// ---------------------------------------------------------------------------

GridTriangleTree::GridTriangleTree(uint32_t width, uint32_t height, bool wrapInX, bool wrapInY) {
  gridWidth = width;
  gridHeight = height;
  wrapX = wrapInX ? 1 : 0;
  wrapY = wrapInY ? 1 : 0;
  const uint32_t qx = width == 0 ? 0 : width - 1 + wrapX;
  const uint32_t qy = height == 0 ? 0 : height - 1 + wrapY;
  // The factor 2 makes each 2 x 2 leaf of BuildShape stand for one grid cell. Without cells in
  // either direction levelCount stays 0, and refits and queries return at once.
  m_valid = BuildShape(2 * qx, 2 * qy);
}

// Packs cell and half into a 16-bit id: cell (3, 2), half 1 becomes (2 * 256 + 3) * 2 + 1 = 1031.
// That leaves 8 bits for x and 7 for y, so x must stay below 256 and y below 128.
TreeNodeBox GridTriangleTree::HalfBox(const PhysVector4* positions, uint32_t positionCount, uint32_t x, uint32_t y,
                                      uint32_t half) const {
  uint32_t a, b, c;
  TriangleVertices(((y * 256 + x) * 2 + half) & 0xFFFFu, a, b, c);
  return TriangleBox(positions, positionCount, a, b, c);
}

void GridTriangleTree::Refit(const PhysVector4* positions, uint32_t positionCount, const ClothTriangles*) {
  if (levelCount == 0) return;
  const GridTreeLevel& leaves = levels[0];
  for (uint32_t y = 0; y < leaves.nodesY; ++y) {
    // The modulo matters for the closing cells of a wrapped grid, whose far corners lie in row or
    // column 0. The levelCount test above rules out a zero divisor.
    const uint32_t y1 = (y + 1) % gridHeight;
    for (uint32_t x = 0; x < leaves.nodesX; ++x) {
      const uint32_t x1 = (x + 1) % gridWidth;
      // The cell's four corners.
      TreeNodeBox box = TriangleBox(positions, positionCount, y * gridWidth + x, y * gridWidth + x1, y1 * gridWidth + x);
      treebox::Grow(box, TriangleBox(positions, positionCount, y1 * gridWidth + x1, y1 * gridWidth + x1,
                                     y1 * gridWidth + x1));
      leaves.nodes[y * leaves.nodesX + x] = box;
    }
  }
  RefitUpper();
}

uint32_t GridTriangleTree::QueryBox(const PhysVector4* positions, uint32_t positionCount, const ClothBox& query,
                                    uint16_t* out, uint32_t capacity, const ClothTriangles*) {
  if (levelCount == 0) return 0;
  const TreeNodeBox box = treebox::ZeroW(query);
  if (!treebox::Overlap3(RootBox(), box)) return 0;
  TreeElementList lists[2];
  TreeElementList* candidates = &lists[0];
  TreeElementList* next = &lists[1];
  Descend(candidates, next, [&](uint32_t, uint32_t, uint32_t, const TreeNodeBox& node) {
    return treebox::Overlap3(node, box) ? Visit::kKeep : Visit::kSkip;
  });
  const GridTreeLevel& leaves = levels[0];
  uint32_t written = 0;
  for (uint32_t c = 0; c < candidates->Count(); ++c) {
    const uint32_t x = (*candidates)[c] & 0xFFFFu;
    const uint32_t y = (*candidates)[c] >> 16;
    const uint16_t t = static_cast<uint16_t>((y * 256 + x) * 2);
    const uint32_t room = capacity - written;
    if (room == 0) return written;
    if (room == 1) {
      // One slot left: the first triangle when it overlaps, else the second.
      out[written++] = treebox::Overlap4(HalfBox(positions, positionCount, x, y, 0), box) ? t : uint16_t(t + 1);
      return written;
    }
    if (treebox::Inside4(leaves.nodes[y * leaves.nodesX + x], box)) {
      out[written++] = t;
      out[written++] = static_cast<uint16_t>(t + 1);
      continue;
    }
    for (uint32_t half = 0; half < 2; ++half) {
      if (treebox::Overlap4(HalfBox(positions, positionCount, x, y, half), box)) {
        out[written++] = static_cast<uint16_t>(t + half);
      }
    }
  }
  return written;
}

// Writes both triangles of each leaf kept, without testing them singly, so the caller gets
// candidates rather than confirmed hits. It ends early when the output is full.
uint32_t GridTriangleTree::QuerySegment(const PhysVector4& start, const PhysVector4& direction, float length,
                                        uint16_t* out, uint32_t capacity) {
  if (levelCount == 0) return 0;
  const TreeSegment segment = TreeSegment::Make(start, direction, length);
  if (!segment.MayTouch(RootBox())) return 0;
  TreeElementList lists[2];
  TreeElementList* candidates = &lists[0];
  TreeElementList* next = &lists[1];
  Descend(candidates, next, [&](uint32_t, uint32_t, uint32_t, const TreeNodeBox& node) {
    return segment.MayTouch(node) ? Visit::kKeep : Visit::kSkip;
  });
  uint32_t written = 0;
  for (uint32_t c = 0; c < candidates->Count() && written < capacity; ++c) {
    const uint32_t x = (*candidates)[c] & 0xFFFFu;
    const uint32_t y = (*candidates)[c] >> 16;
    const uint16_t t = static_cast<uint16_t>((y * 256 + x) * 2);
    out[written++] = t;
    if (written < capacity) out[written++] = static_cast<uint16_t>(t + 1);
  }
  return written;
}

// The flat index counts 2 * width triangles per row when wrapped in x and 2 * width - 2 otherwise.
// On a 4 x 4 grid, id 1027 is cell (1, 2), half 1: its corners are 14, 13 and 10, and its index is
// 15, or 19 with wrapX. The two halves run along their shared diagonal b-c in opposite directions,
// which gives them the same winding.
uint32_t GridTriangleVertices(uint32_t width, uint32_t height, bool wrapX, uint32_t id, uint32_t& a, uint32_t& b,
                              uint32_t& c) {
  const uint32_t half = id & 1u;
  const uint32_t x = (id >> 1) & 0xFFu;
  const uint32_t y = (id >> 9) & 0x7Fu;
  const uint32_t w = width;
  const uint32_t x1 = x + 1 >= w ? 0 : x + 1;
  const uint32_t y1 = y + 1 >= height ? 0 : y + 1;
  if (half == 0) {
    a = y * w + x;
    b = y * w + x1;
    c = y1 * w + x;
  } else {
    a = y1 * w + x1;
    b = y1 * w + x;
    c = y * w + x1;
  }
  return wrapX ? 2 * w * y + 2 * x + half : (2 * w - 2) * y + 2 * x + half;
}

}  // namespace motion
