#pragma once
// Ordered maps that live in one growable array each: a red-black tree whose
// nodes are addressed by 32-bit indices (-1 none), with freed slots kept on a
// doubly linked free list and reused first. The used region of the array
// stays contiguous: removing the node in the last used slot also gives back
// the free slots right before it. Used for the narrow phase's pair trees and
// the collision world's body sets and driver set (simulation/pairtree.h),
// and for the GPU object map (PhysicsIndexMap).
#include <cstdint>

#include "runtime/physicsarray.h"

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

  uint32_t Count() const { return m_nodes.count - m_nodes.freeCount; }
  uint32_t FreeCount() const { return m_nodes.freeCount; }
  uint32_t Capacity() const { return m_nodes.capacity; }
  int32_t Root() const { return m_root; }
  const Node& At(int32_t i) const { return m_nodes.data[i]; }
  Value ValueAt(int32_t i) const { return m_nodes.data[i].value; }
  Key KeyAt(int32_t i) const { return m_nodes.data[i].key; }

  // Whether slot i is a live node holding key. A slot remembered from an
  // earlier search goes stale: removals free slots and move keys between
  // them, and past the used region a slot keeps its old contents.
  bool HoldsAt(int32_t i, Key key) const {
    return i >= 0 && static_cast<uint32_t>(i) < m_nodes.count && m_nodes.data[i].free == 0 &&
           m_nodes.data[i].key == key;
  }
  // Where slot i's node lives, to ask for it ahead of a HoldsAt.
  const Node* SlotAddress(int32_t i) const {
    return i >= 0 && static_cast<uint32_t>(i) < m_nodes.capacity ? m_nodes.data + i : nullptr;
  }

  int32_t Find(Key key) const {
    int32_t n = m_root;
    while (n != kNone) {
      if (key == m_nodes.data[n].key) return n;
      n = key < m_nodes.data[n].key ? m_nodes.data[n].left : m_nodes.data[n].right;
    }
    return kNone;
  }

  // False when the key is present already, or the array could not grow
  // (nothing changes then).
  bool Insert(Key key, Value value) {
    int32_t parent = kNone;
    bool left = false;
    for (int32_t n = m_root; n != kNone;) {
      if (key == m_nodes.data[n].key) return false;
      parent = n;
      left = key < m_nodes.data[n].key;
      n = left ? m_nodes.data[n].left : m_nodes.data[n].right;
    }
    const uint32_t capacity = m_nodes.capacity;
    if (Count() == capacity && !Reserve(capacity == 0 ? 4 : capacity * 2)) return false;
    int32_t slot;
    if (m_freeHead != kNone) {
      slot = m_freeHead;
      m_freeHead = m_nodes.data[slot].right;
      if (m_freeHead != kNone) m_nodes.data[m_freeHead].left = kNone;
      --m_nodes.freeCount;
    } else {
      slot = static_cast<int32_t>(m_nodes.count++);
    }
    Node& node = m_nodes.data[slot];
    node.left = node.right = kNone;
    node.parent = parent;
    node.red = 1;
    node.free = 0;
    node.value = value;
    node.key = key;
    if (parent == kNone) {
      m_root = slot;
    } else if (left) {
      m_nodes.data[parent].left = slot;
    } else {
      m_nodes.data[parent].right = slot;
    }
    InsertFixUp(slot);
    return true;
  }

  // Removes the node at index i (a live node).
  void Remove(int32_t i) {
    if (m_nodes.data[i].left != kNone && m_nodes.data[i].right != kNone) {
      int32_t p = m_nodes.data[i].left;
      while (m_nodes.data[p].right != kNone) p = m_nodes.data[p].right;
      m_nodes.data[i].key = m_nodes.data[p].key;
      m_nodes.data[i].value = m_nodes.data[p].value;
      i = p;
    }
    const int32_t child = m_nodes.data[i].left != kNone ? m_nodes.data[i].left : m_nodes.data[i].right;
    const int32_t parent = m_nodes.data[i].parent;
    if (child != kNone) m_nodes.data[child].parent = parent;
    Replace(i, parent, child);
    if (!m_nodes.data[i].red) RemoveFixUp(child, parent);
    FreeSlot(i);
  }

  bool RemoveKey(Key key) {
    const int32_t i = Find(key);
    if (i == kNone) return false;
    Remove(i);
    return true;
  }

  // Capacity := max(n, used slots); 0 frees the array (an empty tree only).
  // False when the array could not be resized (it stays as it was).
  bool Reserve(uint32_t n) {
    if (n < m_nodes.count) n = m_nodes.count;
    m_nodes.Reserve(n);
    return m_nodes.capacity == n;
  }

  // Forgets every node; the storage stays.
  void Clear() {
    m_nodes.count = m_nodes.freeCount = 0;
    m_root = m_freeHead = kNone;
  }

  // In-order walk: First, then Next until -1.
  int32_t First() const {
    int32_t n = m_root;
    if (n == kNone) return kNone;
    while (m_nodes.data[n].left != kNone) n = m_nodes.data[n].left;
    return n;
  }
  int32_t Next(int32_t n) const {
    if (m_nodes.data[n].right != kNone) {
      n = m_nodes.data[n].right;
      while (m_nodes.data[n].left != kNone) n = m_nodes.data[n].left;
      return n;
    }
    int32_t p = m_nodes.data[n].parent;
    while (p != kNone && n == m_nodes.data[p].right) {
      n = p;
      p = m_nodes.data[p].parent;
    }
    return p;
  }

 private:
  bool IsRed(int32_t n) const { return n != kNone && m_nodes.data[n].red; }

  void Replace(int32_t old, int32_t parent, int32_t with) {
    if (parent == kNone) {
      m_root = with;
    } else if (m_nodes.data[parent].left == old) {
      m_nodes.data[parent].left = with;
    } else {
      m_nodes.data[parent].right = with;
    }
  }

  void RotateLeft(int32_t x) {
    const int32_t y = m_nodes.data[x].right;
    m_nodes.data[x].right = m_nodes.data[y].left;
    if (m_nodes.data[y].left != kNone) m_nodes.data[m_nodes.data[y].left].parent = x;
    m_nodes.data[y].parent = m_nodes.data[x].parent;
    Replace(x, m_nodes.data[x].parent, y);
    m_nodes.data[y].left = x;
    m_nodes.data[x].parent = y;
  }

  void RotateRight(int32_t x) {
    const int32_t y = m_nodes.data[x].left;
    m_nodes.data[x].left = m_nodes.data[y].right;
    if (m_nodes.data[y].right != kNone) m_nodes.data[m_nodes.data[y].right].parent = x;
    m_nodes.data[y].parent = m_nodes.data[x].parent;
    Replace(x, m_nodes.data[x].parent, y);
    m_nodes.data[y].right = x;
    m_nodes.data[x].parent = y;
  }

  void InsertFixUp(int32_t n) {
    while (IsRed(m_nodes.data[n].parent)) {
      int32_t p = m_nodes.data[n].parent;
      const int32_t g = m_nodes.data[p].parent;
      const bool parentIsLeft = m_nodes.data[g].left == p;
      const int32_t uncle = parentIsLeft ? m_nodes.data[g].right : m_nodes.data[g].left;
      if (IsRed(uncle)) {
        m_nodes.data[p].red = 0;
        m_nodes.data[uncle].red = 0;
        m_nodes.data[g].red = 1;
        n = g;
        continue;
      }
      if (parentIsLeft) {
        if (n == m_nodes.data[p].right) {
          RotateLeft(p);
          n = p;
          p = m_nodes.data[n].parent;
        }
        m_nodes.data[p].red = 0;
        m_nodes.data[g].red = 1;
        RotateRight(g);
      } else {
        if (n == m_nodes.data[p].left) {
          RotateRight(p);
          n = p;
          p = m_nodes.data[n].parent;
        }
        m_nodes.data[p].red = 0;
        m_nodes.data[g].red = 1;
        RotateLeft(g);
      }
    }
    m_nodes.data[m_root].red = 0;
  }

  // x (possibly none) took the place of a removed black node under parent.
  void RemoveFixUp(int32_t x, int32_t parent) {
    while (x != m_root && !IsRed(x)) {
      if (x == m_nodes.data[parent].left) {
        int32_t w = m_nodes.data[parent].right;
        if (IsRed(w)) {
          m_nodes.data[w].red = 0;
          m_nodes.data[parent].red = 1;
          RotateLeft(parent);
          w = m_nodes.data[parent].right;
        }
        if (!IsRed(m_nodes.data[w].left) && !IsRed(m_nodes.data[w].right)) {
          m_nodes.data[w].red = 1;
          x = parent;
          parent = m_nodes.data[x].parent;
          continue;
        }
        if (!IsRed(m_nodes.data[w].right)) {
          m_nodes.data[m_nodes.data[w].left].red = 0;
          m_nodes.data[w].red = 1;
          RotateRight(w);
          w = m_nodes.data[parent].right;
        }
        m_nodes.data[w].red = m_nodes.data[parent].red;
        m_nodes.data[parent].red = 0;
        if (m_nodes.data[w].right != kNone) m_nodes.data[m_nodes.data[w].right].red = 0;
        RotateLeft(parent);
      } else {
        int32_t w = m_nodes.data[parent].left;
        if (IsRed(w)) {
          m_nodes.data[w].red = 0;
          m_nodes.data[parent].red = 1;
          RotateRight(parent);
          w = m_nodes.data[parent].left;
        }
        if (!IsRed(m_nodes.data[w].left) && !IsRed(m_nodes.data[w].right)) {
          m_nodes.data[w].red = 1;
          x = parent;
          parent = m_nodes.data[x].parent;
          continue;
        }
        if (!IsRed(m_nodes.data[w].left)) {
          m_nodes.data[m_nodes.data[w].right].red = 0;
          m_nodes.data[w].red = 1;
          RotateLeft(w);
          w = m_nodes.data[parent].left;
        }
        m_nodes.data[w].red = m_nodes.data[parent].red;
        m_nodes.data[parent].red = 0;
        if (m_nodes.data[w].left != kNone) m_nodes.data[m_nodes.data[w].left].red = 0;
        RotateRight(parent);
      }
      x = m_root;
      break;
    }
    if (x != kNone) m_nodes.data[x].red = 0;
  }

  void UnlinkFree(int32_t i) {
    const int32_t prev = m_nodes.data[i].left;
    const int32_t next = m_nodes.data[i].right;
    if (prev != kNone) m_nodes.data[prev].right = next; else m_freeHead = next;
    if (next != kNone) m_nodes.data[next].left = prev;
    m_nodes.data[i].free = 0;
    --m_nodes.freeCount;
  }

  void FreeSlot(int32_t i) {
    if (static_cast<uint32_t>(i) + 1 != m_nodes.count) {
      Node& node = m_nodes.data[i];
      node.free = 1;
      node.left = kNone;
      node.right = m_freeHead;
      if (m_freeHead != kNone) m_nodes.data[m_freeHead].left = i;
      m_freeHead = i;
      ++m_nodes.freeCount;
      return;
    }
    // The used region shrinks past the free slots right before it.
    --m_nodes.count;
    while (m_nodes.count != 0 && m_nodes.data[m_nodes.count - 1].free) {
      UnlinkFree(static_cast<int32_t>(m_nodes.count - 1));
      --m_nodes.count;
    }
  }

  // count is the used region (live and free slots), freeCount the free ones.
  PhysicsArray24<Node> m_nodes;
  int32_t m_root = kNone;
  int32_t m_freeHead = kNone;
};

}  // namespace motion
