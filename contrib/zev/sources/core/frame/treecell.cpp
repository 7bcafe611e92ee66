// The tree cell: a two-dimensional k-d tree over the cell's box whose
// leaves each own a content. Owners go into the contents of the leaves
// their rectangle overlaps, or into the overflow content when it overlaps
// none (the overflow content is searched but never culled). The tree is
// rebuilt from the owners themselves once enough edits have accumulated,
// at the next traversal or listing.
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "core/frame/bucketcells.h"
#include "core/base/viewowner.h"
#include "core/frame/visibilitymanager.h"

namespace zev {

using mth::Vector3;
using mth::Vector4;

namespace {

// Stands both for a failed NewLeaf() and for a leaf without a content. As the largest 32-bit value
// it also fails the check of an entry index against m_Entries.Count(), so such a leaf needs no
// test of its own.
constexpr uint32_t kNoLeaf = 0xffffffffu;

// The comparisons are inclusive, so a rectangle that just touches a split line overlaps the leaves
// on both sides. Split() files rectangles by the same rule.
bool Overlaps(const ObjectRect& r, float x0, float y0, float x1, float y1) {
  return r.mf_MinX <= x1 && r.mf_MaxX >= x0 && r.mf_MinY <= y1 && r.mf_MaxY >= y0;
}

// Shrinks the box by one percent, so a half extent of 10 becomes 9.9. Since Overlaps() counts
// touching edges, a box lying flush against a leaf would otherwise be filed in the leaf next door
// as well.
ObjectRect BoxRect(const Vector3& centre, const Vector3& half) {
  const Vector3 h = half * 0.99f;
  return ObjectRect{centre.x - h.x, centre.y - h.y, centre.x + h.x, centre.y + h.y, nullptr, nullptr};
}

}  // namespace

// ---------------------------------------------------------------- the k-d tree

CellKdTree::~CellKdTree() {
  FreeAll();
  ::operator delete[](mp_Blocks, std::align_val_t(alignof(Block)), std::nothrow);
}

// Each leaf's pointer array has to go before the array of leaves that holds it. The rectangles
// pointed to are not freed here: they come from the manager's TakeRect() and go back through
// GiveRect().
void CellKdTree::FreeAll() {
  for (uint32_t i = 0; i < m_Leaves.Count(); ++i) m_Leaves[i].m_Rects.Free();
  m_Leaves.Free();
  m_FreeLeaves.Free();
}

// Brings the tree back to a single undivided leaf over the whole box. On failure mu32_BlockCount
// stays 0, which ForLeaves(), CreateLeafContents() and Traverse() take to mean that there is no
// tree to walk.
bool CellKdTree::Reset() {
  for (uint32_t i = 0; i < m_Leaves.Count(); ++i) m_Leaves[i].m_Rects.Free();
  m_Leaves.mu32_Count = 0;
  m_FreeLeaves.mu32_Count = 0;
  // A block array that has grown is exchanged for one of the initial size, while one already at
  // that size is reused.
  if (mu32_BlockCapacity != kInitialBlocks) {
    ::operator delete[](mp_Blocks, std::align_val_t(alignof(Block)), std::nothrow);
    mp_Blocks = static_cast<Block*>(
        ::operator new[](kInitialBlocks * sizeof(Block), std::align_val_t(alignof(Block)), std::nothrow));
    mu32_BlockCapacity = mp_Blocks ? kInitialBlocks : 0;
  }
  mu32_BlockCount = 0;
  if (!mp_Blocks) return false;
  const uint32_t leaf = NewLeaf();
  if (leaf == kNoLeaf) return false;
  std::memset(mp_Blocks, 0, sizeof(Block));
  // A leaf's word keeps its index above two kind bits, so leaf 5 is stored as 20 | kLeafKind. In a
  // split node the same two bits hold the axis, 0 or 1.
  mp_Blocks[0].mu32_Words[0] = leaf << 2 | kLeafKind;
  mu32_BlockCount = 1;
  return true;
}

// Reuses a freed index before growing the array. The leaf comes back empty and without an entry;
// CreateLeafContents() gives it one later. Growing may move m_Leaves, so callers should keep the
// index and not a reference.
uint32_t CellKdTree::NewLeaf() {
  uint32_t index;
  if (m_FreeLeaves.Count()) {
    index = m_FreeLeaves[--m_FreeLeaves.mu32_Count];
  } else {
    // Leaf indices must fit the node word beside the kind bits.
    if (m_Leaves.Count() >= (1u << 30) || !m_Leaves.Append()) return kNoLeaf;
    index = m_Leaves.Count() - 1;
  }
  m_Leaves[index] = Leaf{{}, kNoLeaf, true};
  return index;
}

void CellKdTree::FreeLeaf(uint32_t index) {
  m_Leaves[index].m_Rects.Free();
  m_Leaves[index].mb_Live = false;
  // If the free list cannot grow, the index is merely not reused. Leaves are not compacted, so the
  // indices stored in node words stay valid.
  if (uint32_t* slot = m_FreeLeaves.Append()) *slot = index;
}

// A block holds seven nodes, a small binary tree three levels deep: slot 1 has its children in
// slots 3 and 4. Slots 3 to 6 continue in other blocks. Word 7 keeps the first child block above
// four bits that mark which of these slots have children, and the pairs lie in slot order. For
// slot 5 with first block 10 and marks 0101, one marked slot comes before it, so its children are
// the roots of blocks 12 and 13.
void CellKdTree::Children(const NodeRef& node, NodeRef& lower, NodeRef& upper) const {
  const uint32_t s = node.mu32_Slot;
  if (s < 3) {
    lower = NodeRef{node.mu32_Block, 2 * s + 1};
    upper = NodeRef{node.mu32_Block, 2 * s + 2};
    return;
  }
  const uint32_t header = mp_Blocks[node.mu32_Block].mu32_Words[7];
  const uint32_t p = static_cast<uint32_t>(std::popcount(header & ((1u << (s - 3)) - 1)));
  const uint32_t first = (header >> 4) + 2 * p;
  lower = NodeRef{first, 0};
  upper = NodeRef{first + 1, 0};
}

// Makes room for the two children of a node. Slots 0 to 2 have theirs in the same block and need
// nothing; a lower slot gets two new blocks. Returns false with the tree unchanged when memory
// runs out. On success blocks may have moved, so a NodeRef beyond the insertion point has to be
// fetched again with Children().
bool CellKdTree::AddChildren(const NodeRef& node) {
  const uint32_t s = node.mu32_Slot;
  if (s < 3) return true;
  if (mu32_BlockCount + 2 > mu32_BlockCapacity) {
    const uint32_t capacity = mu32_BlockCount + 2;
    auto* blocks = static_cast<Block*>(
        ::operator new[](capacity * sizeof(Block), std::align_val_t(alignof(Block)), std::nothrow));
    if (!blocks) return false;
    std::memcpy(blocks, mp_Blocks, mu32_BlockCount * sizeof(Block));
    ::operator delete[](mp_Blocks, std::align_val_t(alignof(Block)), std::nothrow);
    mp_Blocks = blocks;
    mu32_BlockCapacity = capacity;
  }
  const uint32_t k = s - 3;
  // Taken after the growth above, since the reference points into mp_Blocks and the old array may
  // just have been freed.
  uint32_t& header = mp_Blocks[node.mu32_Block].mu32_Words[7];
  uint32_t at;
  // Block 0 is the root and is nobody's child, so a child index of 0 can mean that no children
  // exist yet. Any real index makes the header at least 16.
  if (header >= 16) {
    const uint32_t p = static_cast<uint32_t>(std::popcount(header & ((1u << k) - 1)));
    at = (header >> 4) + 2 * p;
    // Child pairs of one block must stay adjacent and in slot order, so the new pair is opened in
    // the middle of the array. The node's own block lies before its child blocks and does not
    // move.
    std::memmove(mp_Blocks + at + 2, mp_Blocks + at, (mu32_BlockCount - at) * sizeof(Block));
    // Child indices at or past the insertion move with their blocks (the
    // node's own first index stays: its earlier children do not move).
    for (uint32_t b = 0; b < mu32_BlockCount + 2; ++b) {
      // The two opened blocks still hold stale copies of what moved and are zeroed below; the
      // moved blocks themselves, from at + 2 on, do get their indices corrected.
      if (b == node.mu32_Block || b == at || b == at + 1) continue;
      uint32_t& h = mp_Blocks[b].mu32_Words[7];
      if (h >= 16 && (h >> 4) >= at) h += 2u << 4;
    }
    mp_Blocks[node.mu32_Block].mu32_Words[7] |= 1u << k;
  } else {
    at = mu32_BlockCount;
    header = (at << 4) | (header & 0xf) | (1u << k);
  }
  // A zero header is what marks a new block as having no children. Split() writes the words of the
  // two new root nodes.
  std::memset(mp_Blocks + at, 0, 2 * sizeof(Block));
  mu32_BlockCount += 2;
  return true;
}

// Goes down depth first with the box of each node. Enter can refuse a box, which drops the whole
// subtree, and f receives the leaves that were let through, lower side before upper.
template <class Enter, class F>
void CellKdTree::Walk(NodeRef node, float x0, float y0, float x1, float y1, Enter&& enter, F&& f) {
  if (!enter(x0, y0, x1, y1)) return;
  const uint32_t word = Word(node);
  if (IsLeaf(word)) {
    f(LeafIndex(word), x0, y0, x1, y1);
    return;
  }
  // The axis bits are left in the lowest mantissa bits. Split() sorted the rectangles by this very
  // value, so masking it here would make lookups disagree with the filing.
  const float split = std::bit_cast<float>(word);
  NodeRef lower, upper;
  Children(node, lower, upper);
  if ((word & 3) == 0) {
    Walk(lower, x0, y0, split, y1, enter, f);
    Walk(upper, split, y0, x1, y1, enter, f);
  } else {
    Walk(lower, x0, y0, x1, split, enter, f);
    Walk(upper, x0, split, x1, y1, enter, f);
  }
}

// The same rectangle reaches the same leaves as long as neither it nor the tree changes, and
// insertion and removal depend on that. One lying wholly outside the cell's box reaches no leaf.
template <class F>
void CellKdTree::ForLeaves(const ObjectRect& rect, F&& f) {
  if (!mu32_BlockCount) return;
  Walk(
      NodeRef{0, 0}, mf_MinX, mf_MinY, mf_MaxX, mf_MaxY,
      [&rect](float x0, float y0, float x1, float y1) { return Overlaps(rect, x0, y0, x1, y1); },
      [&f](uint32_t leaf, float, float, float, float) { f(leaf); });
}

// Looks on both axes for a gap that no rectangle crosses and that best balances the two sides,
// then divides the leaf there and goes on with both halves. If no gap is good enough or memory
// runs out, the node stays a leaf with its rectangles.
void CellKdTree::Split(NodeRef node, float minX, float minY, float maxX, float maxY) {
  const uint32_t index = LeafIndex(Word(node));
  const uint32_t n = m_Leaves[index].m_Rects.Count();
  if (n < kMinimumLeafToSplit) return;

  struct Record {
    float mf_Value;
    uint32_t mu32_Tag;  // 2i: minimum of rectangle i, 2i + 1: its maximum
  };
  auto* records = new (std::nothrow) Record[2 * n];
  if (!records) return;
  const float lows[2] = {minX, minY}, highs[2] = {maxX, maxY};
  uint32_t bestBalance[2] = {0, 0};
  float gaps[2][2] = {};
  for (uint32_t axis = 0; axis < 2; ++axis) {
    // An axis that is already too short keeps a best balance of 0 and so loses to the other one.
    if (highs[axis] - lows[axis] < mf_MinimumSplitExtent) continue;
    for (uint32_t i = 0; i < n; ++i) {
      const ObjectRect& r = *m_Leaves[index].m_Rects[i];
      records[2 * i] = Record{axis ? r.mf_MinY : r.mf_MinX, 2 * i};
      records[2 * i + 1] = Record{axis ? r.mf_MaxY : r.mf_MaxX, 2 * i + 1};
    }
    // At equal values a maximum comes before a minimum: touching
    // rectangles do not count as overlapping.
    std::sort(records, records + 2 * n, [](const Record& a, const Record& b) {
      if (a.mf_Value != b.mf_Value) return a.mf_Value < b.mf_Value;
      return (a.mu32_Tag & 1) > (b.mu32_Tag & 1);
    });
    // While sweeping, left counts the rectangles already finished and right those not yet begun.
    // For the spans 0 to 1, 2 to 3 and 4 to 5, the step from 1 to 2 has left 1 and right 2, a
    // balance of 1. The later gap from 3 to 4 only equals it, so the first is kept and the split
    // falls at 1.5.
    uint32_t left = 0, right = n;
    for (uint32_t j = 1; j < 2 * n; ++j) {
      const Record& previous = records[j - 1];
      if (previous.mu32_Tag & 1)
        ++left;
      else
        --right;
      const uint32_t balance = std::min(left, right);
      const float v = records[j].mf_Value, pv = previous.mf_Value;
      // The gap must be wide relative to its coordinates, about 0.015 near 1000. This leaves room
      // for the midpoint to stay inside it after its two lowest bits are replaced by the axis.
      if (balance > bestBalance[axis] && (v - pv) * 131072.0f > std::fabs(v) + std::fabs(pv)) {
        bestBalance[axis] = balance;
        gaps[axis][0] = pv;
        gaps[axis][1] = v;
      }
    }
  }
  delete[] records;
  const uint32_t axis = bestBalance[1] >= bestBalance[0] ? 1 : 0;
  if (bestBalance[axis] < kMinimumBalance) return;

  // Everything that can fail is obtained before the node is touched, with AddChildren() last
  // because it changes the tree. A failure then just gives the new leaves back.
  const uint32_t lowerLeaf = NewLeaf(), upperLeaf = lowerLeaf == kNoLeaf ? kNoLeaf : NewLeaf();
  if (upperLeaf == kNoLeaf || !AddChildren(node)) {
    if (lowerLeaf != kNoLeaf) FreeLeaf(lowerLeaf);
    if (upperLeaf != kNoLeaf) FreeLeaf(upperLeaf);
    return;
  }
  const float middle = (gaps[axis][0] + gaps[axis][1]) * 0.5f;
  // Packs the axis into the split value, and the value is read back from the packed word so that
  // the filing below uses exactly what Walk() will see.
  const uint32_t word = (std::bit_cast<uint32_t>(middle) & ~3u) | axis;
  const float split = std::bit_cast<float>(word);
  for (uint32_t i = 0; i < n; ++i) {
    ObjectRect* r = m_Leaves[index].m_Rects[i];
    const float lo = axis ? r->mf_MinY : r->mf_MinX, hi = axis ? r->mf_MaxY : r->mf_MaxX;
    // Both tests include equality, so a rectangle on or across the split goes into both leaves,
    // just as Overlaps() will later look for it.
    if (lo <= split)
      if (ObjectRect** slot = m_Leaves[lowerLeaf].m_Rects.Append()) *slot = r;
    if (hi >= split)
      if (ObjectRect** slot = m_Leaves[upperLeaf].m_Rects.Append()) *slot = r;
  }
  FreeLeaf(index);
  Word(node) = word;
  NodeRef lower, upper;
  Children(node, lower, upper);
  Word(lower) = lowerLeaf << 2 | kLeafKind;
  Word(upper) = upperLeaf << 2 | kLeafKind;
  if (axis == 0)
    Split(lower, minX, minY, split, maxY);
  else
    Split(lower, minX, minY, maxX, split);
  // Splitting the lower side may have moved the upper child's block.
  Children(node, lower, upper);
  if (axis == 0)
    Split(upper, split, minY, maxX, maxY);
  else
    Split(upper, minX, split, maxX, maxY);
}

// ---------------------------------------------------------------- the cell

TreeCell::TreeCell(Zev_VisibilityManager* manager, uint16_t index, const visibility::TreeCellParams& params)
    : VisibilityCell(manager, index, kTree), mf_MinimumSplitExtent(params.mf_MinimumSplitExtent) {
  m_Tree.mf_MinimumSplitExtent = mf_MinimumSplitExtent;
}

TreeCell::~TreeCell() {
  ClearTree();
  m_Entries.Free();
  m_Overflow.Free();
  m_LayoutMin.Free();
  m_LayoutMax.Free();
}

// Deletes the leaf contents, which the cell owns, and empties the overflow content, which is a
// member. The owners' links and rectangles survive, and Rebuild() files them again from there.
// CreateLeafContents() has to follow before leaves can hold anything.
void TreeCell::ClearTree() {
  for (uint32_t i = 0; i < m_Entries.Count(); ++i) {
    m_Entries[i].mp_Content->Free();
    delete m_Entries[i].mp_Content;
  }
  m_Entries.mu32_Count = 0;
  m_Overflow.Free();
  m_Tree.Reset();
}

void TreeCell::CreateLeafContents() {
  uint32_t leaves = 0;
  auto all = [](float, float, float, float) { return true; };
  if (m_Tree.mu32_BlockCount)
    m_Tree.Walk(CellKdTree::NodeRef{0, 0}, m_Tree.mf_MinX, m_Tree.mf_MinY, m_Tree.mf_MaxX, m_Tree.mf_MaxY, all,
                [&leaves](uint32_t, float, float, float, float) { ++leaves; });
  // The first walk counted the leaves so that the appends below find their room reserved. If the
  // reservation fails, the leaves keep no entry and ForContents() turns to the overflow content.
  if (!m_Entries.Reserve(leaves)) return;
  uint32_t next = 0;
  if (m_Tree.mu32_BlockCount)
    m_Tree.Walk(CellKdTree::NodeRef{0, 0}, m_Tree.mf_MinX, m_Tree.mf_MinY, m_Tree.mf_MaxX, m_Tree.mf_MaxY, all,
                [this, &next](uint32_t leaf, float x0, float y0, float x1, float y1) {
                  auto* content = new (std::nothrow) CellContent();
                  if (!content) return;  // the leaf's owners go to the overflow content
                  Entry* entry = m_Entries.Append();
                  *entry = Entry{content, x0, y0, x1, y1};
                  // Advances only when a content was made, which keeps it equal to the position of
                  // the new entry in m_Entries.
                  m_Tree.m_Leaves[leaf].mu32_Entry = next++;
                });
}

// Calls f for the content of each leaf the rectangle overlaps, possibly several, or for the
// overflow content when there was none. Removal finds what insertion filed only if it is given the
// same rectangle on an unchanged tree.
template <class F>
void TreeCell::ForContents(const ObjectRect& rect, F&& f) {
  bool any = false;
  m_Tree.ForLeaves(rect, [this, &any, &f](uint32_t leaf) {
    const uint32_t entry = m_Tree.m_Leaves[leaf].mu32_Entry;
    if (entry >= m_Entries.Count()) return;
    any = true;
    f(*m_Entries[entry].mp_Content);
  });
  if (!any) f(m_Overflow);
}

// An owner whose rectangle spans several leaves turns up here once per content, so f must cope
// with repeats.
template <class F>
void TreeCell::ForEachContent(F&& f) {
  for (uint32_t i = 0; i < m_Entries.Count(); ++i) f(*m_Entries[i].mp_Content);
  f(m_Overflow);
}

void TreeCell::InsertRect(ObjectRect* rect) {
  m_Tree.ForLeaves(*rect, [this, rect](uint32_t leaf) {
    if (ObjectRect** slot = m_Tree.m_Leaves[leaf].m_Rects.Append()) *slot = rect;
  });
}

// Has to run while the rectangle still has the coordinates it was inserted with. The order within
// a leaf carries no meaning, so the last pointer fills the hole.
void TreeCell::RemoveRect(ObjectRect* rect) {
  m_Tree.ForLeaves(*rect, [this, rect](uint32_t leaf) {
    GrowArray<ObjectRect*>& rects = m_Tree.m_Leaves[leaf].m_Rects;
    for (uint32_t i = 0; i < rects.Count(); ++i)
      if (rects[i] == rect) {
        rects[i] = rects[rects.Count() - 1];
        --rects.mu32_Count;
        return;
      }
  });
}

void TreeCell::Finish() {
  ClearTree();
  mb_Finished = false;
  if (!mp_Volume) return;
  mp_Volume->GetBox(m_BoxCentre, m_BoxHalf);
  mf_MinX = m_Tree.mf_MinX = m_BoxCentre.x - m_BoxHalf.x;
  mf_MinY = m_Tree.mf_MinY = m_BoxCentre.y - m_BoxHalf.y;
  mf_MaxX = m_Tree.mf_MaxX = m_BoxCentre.x + m_BoxHalf.x;
  mf_MaxY = m_Tree.mf_MaxY = m_BoxCentre.y + m_BoxHalf.y;
  // The tree is a single leaf at this point, as Finish() does not split; that happens in
  // Rebuild(), once there are rectangles to divide.
  CreateLeafContents();
  mu32_Edits = kFinishedEdits;
  mb_Finished = true;
}

// Collects what the contents hold, throws the contents away, files the rectangles in the bare
// root, splits it, and then fills the new contents. The order matters: ClearTree() deletes the
// contents being read, and Split() needs the rectangles in place first.
void TreeCell::Rebuild() {
  mu32_Edits = 0;
  // Everything the contents hold, once each (sorted by address).
  GrowArray<ViewOwner*> owners;
  GrowArray<Occluder*> occluders;
  GrowArray<PortalLink> links;
  ForEachContent([&](CellContent& content) {
    for (uint32_t i = 0; i < content.m_Objects.Count(); ++i)
      if (ViewOwner** slot = owners.Append()) *slot = content.m_Objects[i];
    for (uint32_t i = 0; i < content.m_Occluders.Count(); ++i)
      if (Occluder** slot = occluders.Append()) *slot = content.m_Occluders[i];
    for (uint32_t i = 0; i < content.m_PortalLinks.Count(); ++i)
      if (PortalLink* slot = links.Append()) *slot = content.m_PortalLinks[i];
  });
  auto unique = [](auto& array, auto less, auto equal) {
    std::sort(array.mp_Items, array.mp_Items + array.Count(), less);
    array.mu32_Count = static_cast<uint32_t>(std::unique(array.mp_Items, array.mp_Items + array.Count(), equal) -
                                             array.mp_Items);
  };
  unique(owners, std::less<ViewOwner*>(), std::equal_to<ViewOwner*>());
  unique(occluders, std::less<Occluder*>(), std::equal_to<Occluder*>());
  unique(
      links,
      [](const PortalLink& a, const PortalLink& b) {
        return a.mp_Portal != b.mp_Portal ? a.mp_Portal < b.mp_Portal : a.mp_Cell < b.mp_Cell;
      },
      [](const PortalLink& a, const PortalLink& b) { return a.mp_Portal == b.mp_Portal && a.mp_Cell == b.mp_Cell; });

  ClearTree();
  // A link's value is the rectangle that AddObject() returned, so the rectangles are found through
  // their owners and reused without being computed again.
  for (uint32_t i = 0; i < owners.Count(); ++i)
    for (CellLink* link = owners[i]->mp_CellLinks; link; link = link->mp_Next)
      if (link->mp_Cell == this && link->mu_Value) InsertRect(reinterpret_cast<ObjectRect*>(link->mu_Value));
  if (m_Tree.mu32_BlockCount) m_Tree.Split(CellKdTree::NodeRef{0, 0}, mf_MinX, mf_MinY, mf_MaxX, mf_MaxY);
  // Contents are made after the split because each one belongs to a final leaf and its box.
  CreateLeafContents();
  for (uint32_t i = 0; i < owners.Count(); ++i)
    for (CellLink* link = owners[i]->mp_CellLinks; link; link = link->mp_Next)
      if (link->mp_Cell == this && link->mu_Value) {
        ViewOwner* owner = owners[i];
        ForContents(*reinterpret_cast<ObjectRect*>(link->mu_Value),
                    [owner](CellContent& content) { content.InsertByDistance(owner); });
      }
  for (uint32_t i = 0; i < occluders.Count(); ++i) AddOccluder(occluders[i]);
  // These links all have a portal, as they come from contents. Neighbours linked without one are
  // in m_Neighbours, which a rebuild leaves alone.
  for (uint32_t i = 0; i < links.Count(); ++i) Link(links[i].mp_Cell, links[i].mp_Portal);
  owners.Free();
  occluders.Free();
  links.Free();
}

// Fills arrays the cell owns and hands out pointers to them, so the result lasts until the next
// call or the end of the cell. The tree is flat, so every leaf gets the full height of the box.
bool TreeCell::GetLayout(visibility::TreeCellLayout& out) {
  if (!mb_Finished) return false;
  const uint32_t n = m_Entries.Count();
  if (!m_LayoutMin.Reserve(n) || !m_LayoutMax.Reserve(n)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    const Entry& e = m_Entries[i];
    m_LayoutMin.mp_Items[i] = Vector3(e.mf_MinX, e.mf_MinY, m_BoxCentre.z - m_BoxHalf.z);
    m_LayoutMax.mp_Items[i] = Vector3(e.mf_MaxX, e.mf_MaxY, m_BoxCentre.z + m_BoxHalf.z);
  }
  out.m_BoundsMin = Vector3(mf_MinX, mf_MinY, m_BoxCentre.z - m_BoxHalf.z);
  out.m_BoundsMax = Vector3(mf_MaxX, mf_MaxY, m_BoxCentre.z + m_BoxHalf.z);
  out.mu32_LeafCount = n;
  out.mp_LeafMin = m_LayoutMin.mp_Items;
  out.mp_LeafMax = m_LayoutMax.mp_Items;
  return true;
}

// The returned address of the rectangle is the value that RemoveObject(), MoveObject() and
// ResortObject() expect back. Zero means the object was not added, for want of a volume or of a
// free rectangle.
uintptr_t TreeCell::AddObject(ViewOwner* owner) {
  if (!mp_Volume) return 0;
  ObjectRect* rect = mp_Manager->TakeRect();
  if (!rect) return 0;
  rect->mp_Owner = owner;
  ComputeObjectRect(*owner, *rect);
  InsertRect(rect);
  ForContents(*rect, [owner](CellContent& content) { content.InsertByDistance(owner); });
  Edit();
  owner->mu32_OwnerFlags |= ViewOwner::kFlagInCells;
  return reinterpret_cast<uintptr_t>(rect);
}

void TreeCell::RemoveObject(ViewOwner* owner, uintptr_t value) {
  auto* rect = reinterpret_cast<ObjectRect*>(value);
  if (!rect) return;
  RemoveRect(rect);
  ForContents(*rect, [owner](CellContent& content) { content.RemoveObject(owner); });
  // Given back last, since both searches above still read its coordinates.
  mp_Manager->GiveRect(rect);
  Edit();
}

// The owner must be taken out under its old rectangle before the new one is computed, or the
// searches would visit the wrong leaves and leave stale pointers behind.
void TreeCell::MoveObject(ViewOwner* owner, uintptr_t value) {
  auto* rect = reinterpret_cast<ObjectRect*>(value);
  if (!rect) return;
  RemoveRect(rect);
  ForContents(*rect, [owner](CellContent& content) { content.RemoveObject(owner); });
  ComputeObjectRect(*owner, *rect);
  InsertRect(rect);
  ForContents(*rect, [owner](CellContent& content) { content.InsertByDistance(owner); });
  Edit();
}

void TreeCell::SortObjects() {
  ForEachContent([](CellContent& content) { content.Sort(); });
}

void TreeCell::ResortObject(ViewOwner* owner, uintptr_t value) {
  if (const auto* rect = reinterpret_cast<const ObjectRect*>(value))
    ForContents(*rect, [owner](CellContent& content) { content.Resort(owner); });
}

void TreeCell::Clear() {
  // Evict must see the contents before ClearTree() deletes them. The last step gives the remaining
  // root leaf a content again, so the cell can take objects at once.
  ForEachContent([this](CellContent& content) { content.Evict(*mp_Manager); });
  ClearTree();
  CreateLeafContents();
}

void TreeCell::AddOccluder(Occluder* occluder) {
  ForContents(BoxRect(occluder->m_Centre, occluder->m_Half),
              [occluder](CellContent& content) { content.AddOccluder(occluder); });
}

// Searches every content instead of going by the box, so removal does not depend on the occluder
// still having the box it was added with.
void TreeCell::RemoveOccluder(Occluder* occluder) {
  ForEachContent([occluder](CellContent& content) { content.RemoveOccluder(occluder); });
}

void TreeCell::Link(VisibilityCell* cell, Portal* portal) {
  if (!portal) {
    if (VisibilityCell** slot = m_Neighbours.Append()) *slot = cell;
    return;
  }
  ForContents(BoxRect(portal->m_BoxCentre, portal->m_BoxHalf),
              [cell, portal](CellContent& content) { content.AddLink(cell, portal); });
}

void TreeCell::UnlinkPortal(Portal* portal) {
  ForEachContent([portal](CellContent& content) { content.UnlinkPortal(portal); });
}

void TreeCell::ForgetCell(VisibilityCell* cell) {
  ForgetNeighbour(cell);
  ForEachContent([cell](CellContent& content) { content.ForgetCell(cell); });
}

void TreeCell::VisitByMask(visibility::ObjectQuery* query) {
  ForEachContent([this, query](CellContent& content) { content.VisitByMask(*mp_Manager, query); });
}

void TreeCell::VisitByVolume(const SphereBounds& sphere, visibility::ObjectQuery* query) {
  ForEachContent([this, &sphere, query](CellContent& content) { content.VisitByVolume(*mp_Manager, sphere, query); });
}

void TreeCell::TakeAll(ClipVolume* clip) {
  RebuildWhenDue();
  for (uint32_t i = 0; i < m_Entries.Count(); ++i) mp_Manager->PutOnCullList(m_Entries[i].mp_Content, clip);
}

// Reduces the clip volume to its footprint on the ground and walks the tree against the edges of
// that polygon. Leaves that pass and hold something become candidates, and TraverseCandidates()
// carries on with them.
void TreeCell::Traverse(ClipVolume* clip, bool throughNeighbours, Occluder* const* occluders, uint32_t count) {
  RebuildWhenDue();
  Zev_VisibilityManager& manager = *mp_Manager;
  manager.NextOccluderStamp();
  Vector3 footprint[Zev_VisibilityManager::kFootprintRoom];
  const uint32_t points = manager.GroundFootprint(*clip, footprint);
  if (points < 2) return;
  Vector4 planes[Zev_VisibilityManager::kFootprintRoom];
  Zev_VisibilityManager::FootprintEdgePlanes(footprint, points, planes);
  CellCandidate* candidates = manager.GetCandidates();
  uint32_t candidateCount = 0;
  if (candidates && m_Tree.mu32_BlockCount) {
    bool full = false;
    auto enter = [&](float x0, float y0, float x1, float y1) {
      // Once the candidate array is full each further box is refused, which ends the walk quickly.
      if (full) return false;
      const float cx = (x0 + x1) * 0.5f, cy = (y0 + y1) * 0.5f, hx = (x1 - x0) * 0.5f, hy = (y1 - y0) * 0.5f;
      for (uint32_t i = 0; i < points; ++i) {
        const Vector4& p = planes[i];
        // Measures the box's nearest point to the plane, whose positive side is outside. With the
        // plane x - 10, a box centred at 15 with half width 3 gives 2 and is dropped, while half
        // width 6 gives -1 and is kept.
        if (p.x * cx + p.y * cy + p.w - (std::fabs(p.x) * hx + std::fabs(p.y) * hy) > 0.0f) return false;
      }
      return true;
    };
    m_Tree.Walk(CellKdTree::NodeRef{0, 0}, mf_MinX, mf_MinY, mf_MaxX, mf_MaxY, enter,
                [&](uint32_t leaf, float x0, float y0, float x1, float y1) {
                  const uint32_t entry = m_Tree.m_Leaves[leaf].mu32_Entry;
                  // Leaves without a content, or with an empty one, are passed over so that they
                  // do not use up candidate room.
                  if (entry >= m_Entries.Count() || m_Entries[entry].mp_Content->IsEmpty()) return;
                  if (candidateCount == Zev_VisibilityManager::kCandidateRoom) {
                    manager.NoteCullCut();
                    full = true;
                    return;
                  }
                  candidates[candidateCount++] = CellCandidate{
                      m_Entries[entry].mp_Content, Vector3((x0 + x1) * 0.5f, (y0 + y1) * 0.5f, m_BoxCentre.z),
                      Vector3((x1 - x0) * 0.5f, (y1 - y0) * 0.5f, m_BoxHalf.z)};
                });
  }
  TraverseCandidates(clip, candidates, candidateCount, throughNeighbours, occluders, count);
}

}  // namespace zev
