#pragma once
// Bounding-volume tree over the triangles of a mesh. Nodes keep no boxes:
// each stores 8-bit planes relative to its own box, so every box is derived
// top-down from the root box, the only one kept in floats.
#include <cstdint>

namespace motion {

class MotionDataReader;

struct MeshTreeNode {
  static constexpr uint8_t kFirstLeaf = 0x01;
  static constexpr uint8_t kSecondLeaf = 0x02;

  uint8_t lo[3];
  uint8_t flags;  // bits 2-4: low plane of x/y/z is the first child's; bits 5-7: high plane
  uint8_t hi[3];
  uint8_t pad;
  uint16_t first;
  uint16_t second;

  // Planes of the children's boxes l and r inside the parent box p
  // (min x, y, z, max x, y, z each).
  void Encode(const float l[6], const float r[6], const float p[6], uint8_t leafFlags, uint16_t firstChild,
              uint16_t secondChild);
};

// The builder's view of the triangles.
struct MeshTreeBuildItem {
  uint16_t triangle;
  uint16_t vertex[3];
  float centre[3];
  float min[3];
  float max[3];
};

struct MeshTreeBuildInput {
  const float* vertices = nullptr;  // 3 floats per point
  MeshTreeBuildItem* items = nullptr;
  uint16_t count = 0;
  uint16_t* order = nullptr;

  void ComputeItemBounds();
  void GetRangeBounds(uint32_t first, uint32_t end, float box[6]) const;
  void GetItemBounds(uint32_t i, float box[6]) const { GetRangeBounds(i, i + 1, box); }
  uint16_t GetTriangleIndex(uint32_t i) const { return items[order[i]].triangle; }
  uint16_t GetCount() const { return count; }
  void Release();
};

// Float x when y - x >= 0, else y (so y when either is not a number).
inline float PhysMinFloat(float x, float y) { return y - x >= 0.0f ? x : y; }

// Sort key of a float: follows the float order, -0.0 just after +0.0.
uint32_t MeshTreeSortKey(float value);

// Told of each triangle a near-first walk reaches; answers the distance
// beyond which the walk may stop (the closest hit so far).
class MeshTreeRayVisitor {
 public:
  virtual float Limit() const = 0;
  // The walk may visit the triangle soon (a chance to fetch its data).
  virtual void Approach(uint16_t triangle) = 0;
  virtual float Visit(uint16_t triangle) = 0;

 protected:
  ~MeshTreeRayVisitor() = default;
};

class MeshTree {
 public:
  static constexpr uint16_t kChunkHeader = 0x1EFA;
  static constexpr uint16_t kChunkNodes = 0x1EF9;
  static constexpr float kExtentGrowth = 1.0000009537f;

  MeshTree() = default;
  ~MeshTree() { Release(); }
  MeshTree(const MeshTree&) = delete;
  MeshTree& operator=(const MeshTree&) = delete;

  void Clear() {
    m_nodes = nullptr;
    m_nodeCount = 0;
    m_singleTriangle = false;
  }
  void Release();

  void BuildFromTriangles(const float* vertices, const uint16_t* indices, uint32_t indexCount, bool fast);
  void Build(MeshTreeBuildInput& input, bool fast);

  uint32_t QueryBox(const float box[6], uint16_t* out, uint32_t capacity) const;
  uint32_t CollectInBox(const float box[6], uint16_t* out, uint32_t capacity, const float rootExtent[3],
                        const float rootMin[3]) const;
  // segment: centre C, half vector H, inflation R (3 floats each).
  uint32_t CollectAlongSegment(const float segment[9], uint16_t* out, uint32_t capacity, const float rootExtent[3],
                               const float rootMin[3]) const;
  uint32_t QuerySweep(const float start[3], const float direction[3], float length, uint16_t* out, uint32_t capacity,
                      const float halfExtents[3], const float scale[3]) const;
  // The candidates QuerySweep gives for a ray (no half extents), boxes
  // nearest the start first, skipping boxes that start beyond the
  // visitor's limit. direction is a unit vector.
  void WalkRayNearFirst(const float start[3], const float direction[3], float length, const float scale[3],
                        MeshTreeRayVisitor& visitor) const;

  // The header chunk is optional; its node chunk is not. triangleCount,
  // when not 0xFFFFFFFF, bounds the leaf indices.
  void Read(MotionDataReader& reader, uint32_t triangleCount = 0xFFFFFFFFu);

  // Node children must point forward (parent < child < count) and leaves
  // below triangleCount; that also rules out cycles. Each node but the root
  // has one parent and each triangle is one leaf at most.
  bool IsValid(uint32_t triangleCount) const;

  float m_extent[3] = {0, 0, 0};
  float m_min[3] = {0, 0, 0};
  MeshTreeNode* m_nodes = nullptr;
  uint32_t m_nodeCount = 0;
  // A tree over one triangle has no node: the root box is that triangle's
  // box, and the queries answer triangle 0 when they touch it.
  bool m_singleTriangle = false;

 private:
  // A sweep in the tree's (possibly mirrored) scaled frame.
  struct SweepQuery {
    float start[3];
    float direction[3];
    float rootExtent[3];
    float rootMin[3];
    bool boxMode;  // nearly parallel to an axis: the swept box is tested
    float box[6];
    float segment[9];
  };
  SweepQuery PrepareSweep(const float start[3], const float direction[3], float length, const float halfExtents[3],
                          const float scale[3]) const;
  void BuildNodes(MeshTreeBuildInput& input, bool fast);
  template <typename Test>
  uint32_t Traverse(const Test& test, uint16_t* out, uint32_t capacity, const float rootExtent[3],
                    const float rootMin[3]) const;
};

}  // namespace motion
