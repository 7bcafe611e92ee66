#pragma once
// Ordered maps that live in one growable array each: a red-black tree whose
// nodes are addressed by 32-bit indices (-1 none), with freed slots kept on a
// doubly linked free list and reused first. The used region of the array
// stays contiguous: removing the node in the last used slot also gives back
// the free slots right before it. Used for the narrow phase's pair trees
// (keyed by PairKey), the world's body sets (keyed by body address) and the
// body driver set (keyed by the body's serial).
#include <cstdint>

#include "runtime/physicsallocator.h"

namespace motion {

template <typename Key, typename Value>
class ArrayRedBlackTree {
 public:
  static constexpr int32_t kNone = -1;

  struct Node {
    int32_t left;    // previous free node while free
    int32_t right;   // next free node while free
    int32_t parent;  // -1 for the root
    uint8_t red;
    uint8_t free;
    uint8_t spare[2];
    Value value;
    Key key;
  };

  ArrayRedBlackTree() = default;
  // The values are not owned: a tree that still holds nodes just drops them.
  ~ArrayRedBlackTree() {
    Clear();
    Reserve(0);
  }
  ArrayRedBlackTree(const ArrayRedBlackTree&) = delete;
  ArrayRedBlackTree& operator=(const ArrayRedBlackTree&) = delete;

  uint32_t Count() const { return m_live; }
  uint32_t FreeCount() const { return m_freeCount; }
  uint32_t Capacity() const { return m_capacity; }
  int32_t Root() const { return m_root; }
  const Node& At(int32_t i) const { return m_nodes[i]; }
  Value ValueAt(int32_t i) const { return m_nodes[i].value; }
  Key KeyAt(int32_t i) const { return m_nodes[i].key; }

  int32_t Find(Key key) const {
    int32_t n = m_root;
    while (n != kNone) {
      if (key == m_nodes[n].key) return n;
      n = key < m_nodes[n].key ? m_nodes[n].left : m_nodes[n].right;
    }
    return kNone;
  }

  // False when the key is present already, or the array could not grow
  // (nothing changes then).
  bool Insert(Key key, Value value) {
    int32_t parent = kNone;
    bool left = false;
    for (int32_t n = m_root; n != kNone;) {
      if (key == m_nodes[n].key) return false;
      parent = n;
      left = key < m_nodes[n].key;
      n = left ? m_nodes[n].left : m_nodes[n].right;
    }
    if (m_live == m_capacity && !Reserve(m_capacity == 0 ? 4 : m_capacity * 2)) return false;
    int32_t slot;
    if (m_freeHead != kNone) {
      slot = m_freeHead;
      m_freeHead = m_nodes[slot].right;
      if (m_freeHead != kNone) m_nodes[m_freeHead].left = kNone;
      --m_freeCount;
    } else {
      slot = static_cast<int32_t>(m_live);
    }
    Node& node = m_nodes[slot];
    node.left = node.right = kNone;
    node.parent = parent;
    node.red = 1;
    node.free = 0;
    node.value = value;
    node.key = key;
    ++m_live;
    if (parent == kNone) {
      m_root = slot;
    } else if (left) {
      m_nodes[parent].left = slot;
    } else {
      m_nodes[parent].right = slot;
    }
    InsertFixUp(slot);
    return true;
  }

  // Removes the node at index i (a live node).
  void Remove(int32_t i) {
    if (m_nodes[i].left != kNone && m_nodes[i].right != kNone) {
      int32_t p = m_nodes[i].left;
      while (m_nodes[p].right != kNone) p = m_nodes[p].right;
      m_nodes[i].key = m_nodes[p].key;
      m_nodes[i].value = m_nodes[p].value;
      i = p;
    }
    const int32_t child = m_nodes[i].left != kNone ? m_nodes[i].left : m_nodes[i].right;
    const int32_t parent = m_nodes[i].parent;
    if (child != kNone) m_nodes[child].parent = parent;
    Replace(i, parent, child);
    if (!m_nodes[i].red) RemoveFixUp(child, parent);
    FreeSlot(i);
  }

  bool RemoveKey(Key key) {
    const int32_t i = Find(key);
    if (i == kNone) return false;
    Remove(i);
    return true;
  }

  // Capacity := max(n, live nodes); 0 frees the array (an empty tree only).
  bool Reserve(uint32_t n) {
    const uint32_t used = m_live + m_freeCount;
    if (n < used) n = used;
    if (n == 0) {
      PhysicsFree(m_nodes);
      m_nodes = nullptr;
      m_capacity = 0;
      return true;
    }
    if (n == m_capacity) return true;
    Node* grown = static_cast<Node*>(m_nodes == nullptr ? PhysicsAlloc(sizeof(Node) * size_t{n}, 16)
                                                        : PhysicsRealloc(m_nodes, sizeof(Node) * size_t{n}, 16));
    if (grown == nullptr) return false;
    m_nodes = grown;
    m_capacity = n;
    return true;
  }

  // Forgets every node; the storage stays.
  void Clear() {
    m_live = m_freeCount = 0;
    m_root = m_freeHead = kNone;
  }

  // In-order walk: First, then Next until -1.
  int32_t First() const {
    int32_t n = m_root;
    if (n == kNone) return kNone;
    while (m_nodes[n].left != kNone) n = m_nodes[n].left;
    return n;
  }
  int32_t Next(int32_t n) const {
    if (m_nodes[n].right != kNone) {
      n = m_nodes[n].right;
      while (m_nodes[n].left != kNone) n = m_nodes[n].left;
      return n;
    }
    int32_t p = m_nodes[n].parent;
    while (p != kNone && n == m_nodes[p].right) {
      n = p;
      p = m_nodes[p].parent;
    }
    return p;
  }

 private:
  bool IsRed(int32_t n) const { return n != kNone && m_nodes[n].red; }

  void Replace(int32_t old, int32_t parent, int32_t with) {
    if (parent == kNone) {
      m_root = with;
    } else if (m_nodes[parent].left == old) {
      m_nodes[parent].left = with;
    } else {
      m_nodes[parent].right = with;
    }
  }

  void RotateLeft(int32_t x) {
    const int32_t y = m_nodes[x].right;
    m_nodes[x].right = m_nodes[y].left;
    if (m_nodes[y].left != kNone) m_nodes[m_nodes[y].left].parent = x;
    m_nodes[y].parent = m_nodes[x].parent;
    Replace(x, m_nodes[x].parent, y);
    m_nodes[y].left = x;
    m_nodes[x].parent = y;
  }

  void RotateRight(int32_t x) {
    const int32_t y = m_nodes[x].left;
    m_nodes[x].left = m_nodes[y].right;
    if (m_nodes[y].right != kNone) m_nodes[m_nodes[y].right].parent = x;
    m_nodes[y].parent = m_nodes[x].parent;
    Replace(x, m_nodes[x].parent, y);
    m_nodes[y].right = x;
    m_nodes[x].parent = y;
  }

  void InsertFixUp(int32_t n) {
    while (IsRed(m_nodes[n].parent)) {
      int32_t p = m_nodes[n].parent;
      const int32_t g = m_nodes[p].parent;
      const bool parentIsLeft = m_nodes[g].left == p;
      const int32_t uncle = parentIsLeft ? m_nodes[g].right : m_nodes[g].left;
      if (IsRed(uncle)) {
        m_nodes[p].red = 0;
        m_nodes[uncle].red = 0;
        m_nodes[g].red = 1;
        n = g;
        continue;
      }
      if (parentIsLeft) {
        if (n == m_nodes[p].right) {
          RotateLeft(p);
          n = p;
          p = m_nodes[n].parent;
        }
        m_nodes[p].red = 0;
        m_nodes[g].red = 1;
        RotateRight(g);
      } else {
        if (n == m_nodes[p].left) {
          RotateRight(p);
          n = p;
          p = m_nodes[n].parent;
        }
        m_nodes[p].red = 0;
        m_nodes[g].red = 1;
        RotateLeft(g);
      }
    }
    m_nodes[m_root].red = 0;
  }

  // x (possibly none) took the place of a removed black node under parent.
  void RemoveFixUp(int32_t x, int32_t parent) {
    while (x != m_root && !IsRed(x)) {
      if (x == m_nodes[parent].left) {
        int32_t w = m_nodes[parent].right;
        if (IsRed(w)) {
          m_nodes[w].red = 0;
          m_nodes[parent].red = 1;
          RotateLeft(parent);
          w = m_nodes[parent].right;
        }
        if (!IsRed(m_nodes[w].left) && !IsRed(m_nodes[w].right)) {
          m_nodes[w].red = 1;
          x = parent;
          parent = m_nodes[x].parent;
          continue;
        }
        if (!IsRed(m_nodes[w].right)) {
          m_nodes[m_nodes[w].left].red = 0;
          m_nodes[w].red = 1;
          RotateRight(w);
          w = m_nodes[parent].right;
        }
        m_nodes[w].red = m_nodes[parent].red;
        m_nodes[parent].red = 0;
        if (m_nodes[w].right != kNone) m_nodes[m_nodes[w].right].red = 0;
        RotateLeft(parent);
      } else {
        int32_t w = m_nodes[parent].left;
        if (IsRed(w)) {
          m_nodes[w].red = 0;
          m_nodes[parent].red = 1;
          RotateRight(parent);
          w = m_nodes[parent].left;
        }
        if (!IsRed(m_nodes[w].left) && !IsRed(m_nodes[w].right)) {
          m_nodes[w].red = 1;
          x = parent;
          parent = m_nodes[x].parent;
          continue;
        }
        if (!IsRed(m_nodes[w].left)) {
          m_nodes[m_nodes[w].right].red = 0;
          m_nodes[w].red = 1;
          RotateLeft(w);
          w = m_nodes[parent].left;
        }
        m_nodes[w].red = m_nodes[parent].red;
        m_nodes[parent].red = 0;
        if (m_nodes[w].left != kNone) m_nodes[m_nodes[w].left].red = 0;
        RotateRight(parent);
      }
      x = m_root;
      break;
    }
    if (x != kNone) m_nodes[x].red = 0;
  }

  void UnlinkFree(int32_t i) {
    const int32_t prev = m_nodes[i].left;
    const int32_t next = m_nodes[i].right;
    if (prev != kNone) m_nodes[prev].right = next; else m_freeHead = next;
    if (next != kNone) m_nodes[next].left = prev;
    m_nodes[i].free = 0;
    --m_freeCount;
  }

  void FreeSlot(int32_t i) {
    --m_live;
    int32_t last = static_cast<int32_t>(m_live + m_freeCount);  // the last used slot before this removal
    if (i != last) {
      Node& node = m_nodes[i];
      node.free = 1;
      node.left = kNone;
      node.right = m_freeHead;
      if (m_freeHead != kNone) m_nodes[m_freeHead].left = i;
      m_freeHead = i;
      ++m_freeCount;
      return;
    }
    // The used region shrinks past the free slots right before it.
    while (--last >= 0 && m_nodes[last].free) UnlinkFree(last);
  }

  Node* m_nodes = nullptr;
  uint32_t m_live = 0;
  uint32_t m_freeCount = 0;
  uint32_t m_capacity = 0;
  int32_t m_root = kNone;
  int32_t m_freeHead = kNone;
};

class BodyLink;
class Collidable;
// Contact pairs and overlap pairs by PairKey.
using PairTree = ArrayRedBlackTree<uint64_t, BodyLink*>;
// Bodies by address; the order depends on where bodies live in memory.
using BodySetTree = ArrayRedBlackTree<uintptr_t, Collidable*>;

}  // namespace motion
