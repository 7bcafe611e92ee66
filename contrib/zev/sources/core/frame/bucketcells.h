#pragma once
// Cells split into regions on the horizontal plane (z is up), so that a cull
// lists only the regions the view reaches: the grid cell (equal buckets) and
// the tree cell (the leaves of a two-dimensional k-d tree rebuilt from the
// owners themselves). Owners are placed by their rectangle (ObjectRect);
// a traversal rasterises the clip volume's ground footprint.
#include <cstdint>

#include "core/frame/visibilityscene.h"

namespace zev {

class GridCell final : public VisibilityCell {
 public:
  // Bucket sizes below 1 are raised to 1.
  GridCell(Zev_VisibilityManager* manager, uint16_t index, const visibility::GridCellParams& params);
  ~GridCell() override;

  void Finish() override;
  uintptr_t AddObject(ViewOwner* owner) override;
  void RemoveObject(ViewOwner* owner, uintptr_t value) override;
  void MoveObject(ViewOwner* owner, uintptr_t value) override;
  void SortObjects() override;
  void ResortObject(ViewOwner* owner, uintptr_t value) override;
  void Clear() override;
  void AddOccluder(Occluder* occluder) override;
  void RemoveOccluder(Occluder* occluder) override;
  void Link(VisibilityCell* cell, Portal* portal) override;
  void UnlinkPortal(Portal* portal) override;
  void ForgetCell(VisibilityCell* cell) override;
  void VisitByMask(visibility::ObjectQuery* query) override;
  void VisitByVolume(const SphereBounds& sphere, visibility::ObjectQuery* query) override;
  void Traverse(ClipVolume* clip, bool throughNeighbours, Occluder* const* occluders, uint32_t count) override;
  void TakeAll(ClipVolume* clip) override;

  // False before the grid is built.
  bool GetLayout(visibility::GridCellLayout& out) const;
  uint32_t GetBucketCount() const { return mu32_BucketCount; }
  // The bucket at (column, row); null outside the grid.
  const CellContent* GetBucket(uint32_t column, uint32_t row) const;

 private:
  struct Range {
    uint32_t mu32_Column0, mu32_Row0, mu32_Column1, mu32_Row1;
    bool operator==(const Range&) const = default;
  };
  Range RangeOf(float minX, float minY, float maxX, float maxY) const;
  Range RangeOf(const ObjectRect& rect) const {
    return RangeOf(rect.mf_MinX, rect.mf_MinY, rect.mf_MaxX, rect.mf_MaxY);
  }
  template <class F>
  void ForRange(const Range& range, F&& f);
  template <class F>
  void ForEachBucket(F&& f);
  void DestroyBuckets();

  CellContent** mp_Buckets = nullptr;
  float mf_SizeX;
  float mf_SizeY;
  uint32_t mu32_Snap;
  mth::Vector3 m_BoxCentre;
  mth::Vector3 m_BoxHalf;
  float mf_BucketWidth = 1.0f, mf_BucketHeight = 1.0f;
  float mf_InverseWidth = 1.0f, mf_InverseHeight = 1.0f;
  float mf_HalfWidth = 0.5f, mf_HalfHeight = 0.5f;
  float mf_MinX = 0.0f, mf_MinY = 0.0f, mf_MaxX = 0.0f, mf_MaxY = 0.0f;
  uint32_t mu32_Columns = 0, mu32_Rows = 0, mu32_BucketCount = 0;
};

// The k-d tree of a tree cell: 32-byte blocks of seven node words and a
// header word. A node word's low two bits give its kind: 0 or 1 an inner
// node splitting along x or y (the word, with those bits, is the float
// split coordinate), 3 a leaf (the word is the leaf record's index shifted
// left by two). Slot s < 3 keeps its children in slots 2s + 1 and 2s + 2
// of its block; slots 3 to 6 keep theirs in slot 0 of blocks elsewhere: the
// header holds one bit per inner slot among 3 to 6 (bits 0 to 3) and the
// index of the first child block (bits 4 and up), and slot 3 + k's
// children are blocks first + 2p and first + 2p + 1, p the inner slots
// before it.
struct CellKdTree {
  static constexpr uint32_t kLeafKind = 3;
  static constexpr uint32_t kMinimumBalance = 4;
  static constexpr uint32_t kMinimumLeafToSplit = 12;
  static constexpr uint32_t kInitialBlocks = 16;

  struct alignas(32) Block {
    uint32_t mu32_Words[8];
  };
  static_assert(sizeof(Block) == 32);

  struct Leaf {
    GrowArray<ObjectRect*> m_Rects;
    uint32_t mu32_Entry;  // the leaf entry of the cell, once linked
    bool mb_Live;
  };

  // A node's place: block and slot.
  struct NodeRef {
    uint32_t mu32_Block;
    uint32_t mu32_Slot;
  };

  Block* mp_Blocks = nullptr;
  uint32_t mu32_BlockCount = 0;
  uint32_t mu32_BlockCapacity = 0;
  float mf_MinX = 3.4028235e38f, mf_MinY = 3.4028235e38f;
  float mf_MaxX = -3.4028235e38f, mf_MaxY = -3.4028235e38f;
  float mf_MinimumSplitExtent = 0.0f;
  GrowArray<Leaf> m_Leaves;
  GrowArray<uint32_t> m_FreeLeaves;

  ~CellKdTree();
  // One block whose root is an empty leaf; false when memory is short.
  bool Reset();
  void FreeAll();
  uint32_t& Word(const NodeRef& node) { return mp_Blocks[node.mu32_Block].mu32_Words[node.mu32_Slot]; }
  static bool IsLeaf(uint32_t word) { return (word & 3) == kLeafKind; }
  static uint32_t LeafIndex(uint32_t word) { return word >> 2; }
  // The two children of an inner node (blocks allocated by AddChildren).
  void Children(const NodeRef& node, NodeRef& lower, NodeRef& upper) const;
  // Leaf records; UINT32_MAX when none can be made.
  uint32_t NewLeaf();
  void FreeLeaf(uint32_t index);
  // Makes room for the children of an inner node; false when the blocks
  // cannot grow.
  bool AddChildren(const NodeRef& node);
  // Splits the leaf at the node recursively within the rectangle.
  void Split(NodeRef node, float minX, float minY, float maxX, float maxY);
  // Every leaf whose rectangle the given rectangle overlaps (touching
  // counts), depth first, lower child first.
  template <class F>
  void ForLeaves(const ObjectRect& rect, F&& f);
  // Every leaf with its rectangle, depth first, lower child first; the
  // visitor returns whether to descend when given an inner node's
  // rectangle.
  template <class Enter, class F>
  void Walk(NodeRef node, float minX, float minY, float maxX, float maxY, Enter&& enter, F&& f);
};

class TreeCell final : public VisibilityCell {
 public:
  static constexpr uint32_t kRebuildEdits = 10000;
  static constexpr uint32_t kFinishedEdits = 10000000;

  TreeCell(Zev_VisibilityManager* manager, uint16_t index, const visibility::TreeCellParams& params);
  ~TreeCell() override;

  void Finish() override;
  uintptr_t AddObject(ViewOwner* owner) override;
  void RemoveObject(ViewOwner* owner, uintptr_t value) override;
  void MoveObject(ViewOwner* owner, uintptr_t value) override;
  void SortObjects() override;
  void ResortObject(ViewOwner* owner, uintptr_t value) override;
  void Clear() override;
  void AddOccluder(Occluder* occluder) override;
  void RemoveOccluder(Occluder* occluder) override;
  void Link(VisibilityCell* cell, Portal* portal) override;
  void UnlinkPortal(Portal* portal) override;
  void ForgetCell(VisibilityCell* cell) override;
  void VisitByMask(visibility::ObjectQuery* query) override;
  void VisitByVolume(const SphereBounds& sphere, visibility::ObjectQuery* query) override;
  void Traverse(ClipVolume* clip, bool throughNeighbours, Occluder* const* occluders, uint32_t count) override;
  void TakeAll(ClipVolume* clip) override;

  // The bounds and the leaves' corners in leaf-entry order (valid until
  // the next change); false before the cell is finished.
  bool GetLayout(visibility::TreeCellLayout& out);
  void Rebuild();
  uint32_t GetEditCount() const { return mu32_Edits; }
  uint32_t GetLeafCount() const { return m_Entries.Count(); }
  const CellContent& GetLeafContent(uint32_t i) const { return *m_Entries[i].mp_Content; }
  const CellContent& GetOverflow() const { return m_Overflow; }

 private:
  struct Entry {
    CellContent* mp_Content;
    float mf_MinX, mf_MinY, mf_MaxX, mf_MaxY;
  };
  // The contents of the leaves the rectangle overlaps, or the overflow
  // content when there is none.
  template <class F>
  void ForContents(const ObjectRect& rect, F&& f);
  template <class F>
  void ForEachContent(F&& f);
  // Inserts the rectangle into the leaves it overlaps.
  void InsertRect(ObjectRect* rect);
  void RemoveRect(ObjectRect* rect);
  void ClearTree();
  void CreateLeafContents();
  void Edit() { ++mu32_Edits; }
  void RebuildWhenDue() {
    if (mu32_Edits > kRebuildEdits) Rebuild();
  }

  float mf_MinimumSplitExtent;
  mth::Vector3 m_BoxCentre;
  mth::Vector3 m_BoxHalf;
  float mf_MinX = 0.0f, mf_MinY = 0.0f, mf_MaxX = 0.0f, mf_MaxY = 0.0f;
  GrowArray<Entry> m_Entries;
  CellContent m_Overflow;
  CellKdTree m_Tree;
  uint32_t mu32_Edits = 0;
  bool mb_Finished = false;
  GrowArray<mth::Vector3> m_LayoutMin;
  GrowArray<mth::Vector3> m_LayoutMax;
};

}  // namespace zev
