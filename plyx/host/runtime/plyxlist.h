#pragma once
// An intrusive ordered list built as a red-black tree. Callers find the
// place of a new node by their own ordering and link it there; nodes live
// inside the listed objects.
#include <cstdint>

namespace plyx {

struct PlyxListNode {
  PlyxListNode* left = nullptr;
  PlyxListNode* right = nullptr;
  PlyxListNode* parent = nullptr;
  uint32_t colour = 1;  // 0 red, 1 black
};

// The header is shaped like a node: left is the first node, right the last
// (both the header itself when empty), parent the root.
struct PlyxList {
  PlyxListNode header;
  uint32_t count = 0;

  static constexpr uint32_t kRed = 0;
  static constexpr uint32_t kBlack = 1;

  PlyxList() { InitEmpty(); }
  PlyxList(const PlyxList&) = delete;
  PlyxList& operator=(const PlyxList&) = delete;

  void InitBase() { header = PlyxListNode{}; }
  void InitEmpty();

  PlyxListNode* First() const { return header.left; }
  PlyxListNode* Last() const { return header.right; }
  PlyxListNode* Root() const { return header.parent; }
  const PlyxListNode* End() const { return &header; }
  bool Empty() const { return header.parent == nullptr; }

  // Links node as the left or right child of parent (the header for an
  // empty list) and rebalances; the count grows by one.
  void InsertAt(PlyxListNode* node, PlyxListNode* parent, bool asLeftChild);
  // Removes node and rebalances; neither frees it nor changes the count.
  void Unlink(PlyxListNode* node);

  // In-order neighbours; the header follows the last node and precedes the
  // first.
  static PlyxListNode* Next(PlyxListNode* node);
  static PlyxListNode* Prev(PlyxListNode* node);
};

}  // namespace plyx
