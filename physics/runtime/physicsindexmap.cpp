/*
 * Keeps a map from 32-bit keys to 32-bit values as a red-black tree whose nodes sit in one array
 * and refer to each other by index, with -1 for no node. Insert and Erase first change the tree as
 * a plain search tree, then recolour and rotate until no red node has a red parent and all paths
 * hold equally many black nodes. Erased slots form a list threaded through their right field,
 * which Insert draws on before taking a new slot.
 */
#include "runtime/physicsindexmap.h"

namespace motion {

int32_t PhysicsIndexMap::Find(uint32_t key) const {
  int32_t i = m_root;
  while (i >= 0) {
    const Node& n = m_nodes.data[i];
    if (key < n.key) {
      i = n.left;
    } else if (key > n.key) {
      i = n.right;
    } else {
      return i;
    }
  }
  return -1;
}

// Only the link from above and newChild's parent change; the caller rewires the children and
// oldChild's own parent field.
void PhysicsIndexMap::Replace(int32_t oldChild, int32_t newChild) {
  const int32_t p = At(oldChild).parent;
  if (p < 0) {
    m_root = newChild;
  } else if (At(p).left == oldChild) {
    At(p).left = newChild;
  } else {
    At(p).right = newChild;
  }
  if (newChild >= 0) At(newChild).parent = p;
}

void PhysicsIndexMap::RotateLeft(int32_t x) {
  const int32_t y = At(x).right;
  At(x).right = At(y).left;
  if (At(y).left >= 0) At(At(y).left).parent = x;
  // Replace reads x's parent, so it must run before that field is set to y.
  Replace(x, y);
  At(y).left = x;
  At(x).parent = y;
}

void PhysicsIndexMap::RotateRight(int32_t x) {
  const int32_t y = At(x).left;
  At(x).left = At(y).right;
  if (At(y).right >= 0) At(At(y).right).parent = x;
  Replace(x, y);
  At(y).right = x;
  At(x).parent = y;
}

// False means either a duplicate key, whose stored value is kept, or a refused growth.
bool PhysicsIndexMap::Insert(uint32_t key, uint32_t value) {
  // Search, remembering the last node visited.
  int32_t last = -1;
  for (int32_t i = m_root; i >= 0;) {
    last = i;
    const Node& n = m_nodes.data[i];
    if (key == n.key) return false;
    i = key < n.key ? n.left : n.right;
  }

  if (m_nodes.count == m_nodes.capacity) {
    m_nodes.SetCapacity(m_nodes.capacity == 0 ? 4 : m_nodes.capacity * 2);
  }
  int32_t z;
  if (m_freeList >= 0) {
    z = m_freeList;
    m_freeList = At(z).right;
    --m_nodes.freeCount;
  } else {
    if (m_nodes.count == m_nodes.capacity) return false;  // growth refused
    z = static_cast<int32_t>(m_nodes.count++);
  }
  // Taken only after the growth, which may move the node array.
  Node& n = At(z);
  n.left = -1;
  n.right = -1;
  n.parent = last;
  n.colour = 1;
  n.key = key;
  n.value = value;
  if (last < 0) {
    m_root = z;
  } else if (key < At(last).key) {
    At(last).left = z;
  } else {
    At(last).right = z;
  }

  // The new node is red, so only a red parent breaks the rules. A red parent is never the root,
  // hence the grandparent exists.
  while (IsRed(At(z).parent)) {
    int32_t p = At(z).parent;
    const int32_t g = At(p).parent;
    if (p == At(g).left) {
      const int32_t uncle = At(g).right;
      if (IsRed(uncle)) {
        At(p).colour = 0;
        At(uncle).colour = 0;
        At(g).colour = 1;
        z = g;
        continue;
      }
      if (z == At(p).right) {
        z = p;
        RotateLeft(z);
        p = At(z).parent;
      }
      At(p).colour = 0;
      At(g).colour = 1;
      RotateRight(g);
    } else {
      const int32_t uncle = At(g).left;
      if (IsRed(uncle)) {
        At(p).colour = 0;
        At(uncle).colour = 0;
        At(g).colour = 1;
        z = g;
        continue;
      }
      // Inserting 10, 20, 15 arrives here: turning 20 right puts 15 above it, and the left turn of
      // 10 below makes 15 the root over 10 and 20.
      if (z == At(p).left) {
        z = p;
        RotateRight(z);
        p = At(z).parent;
      }
      At(p).colour = 0;
      At(g).colour = 1;
      RotateLeft(g);
    }
  }
  At(m_root).colour = 0;
  return true;
}

bool PhysicsIndexMap::Erase(uint32_t key) {
  int32_t z = Find(key);
  if (z < 0) return false;
  // A node with two children takes the key and value of the rightmost node
  // of its left subtree, which is removed instead.
  if (At(z).left >= 0 && At(z).right >= 0) {
    int32_t y = At(z).left;
    while (At(y).right >= 0) y = At(y).right;
    // The entry changes slot, so an index from an earlier Find may be stale after an Erase.
    At(z).key = At(y).key;
    At(z).value = At(y).value;
    z = y;
  }
  const int32_t child = At(z).left >= 0 ? At(z).left : At(z).right;
  // Saved because child may be -1, which has no parent field for EraseFixup to read.
  const int32_t parent = At(z).parent;
  const bool removedBlack = At(z).colour == 0;
  Replace(z, child);
  // Removing a black node leaves one path short: restore the colouring so
  // the tree stays balanced.
  if (removedBlack) EraseFixup(child, parent);

  At(z).left = -1;
  At(z).parent = -1;
  At(z).right = m_freeList;
  m_freeList = z;
  ++m_nodes.freeCount;
  return true;
}

void PhysicsIndexMap::EraseFixup(int32_t x, int32_t parent) {
  while (x != m_root && !IsRed(x)) {
    if (x == At(parent).left) {
      int32_t w = At(parent).right;
      if (IsRed(w)) {
        At(w).colour = 0;
        At(parent).colour = 1;
        RotateLeft(parent);
        w = At(parent).right;
      }
      if (!IsRed(At(w).left) && !IsRed(At(w).right)) {
        At(w).colour = 1;
        x = parent;
        parent = At(x).parent;
      } else {
        // The final rotation needs the far child red, so a red near child is rotated outwards
        // first.
        if (!IsRed(At(w).right)) {
          At(At(w).left).colour = 0;
          At(w).colour = 1;
          RotateRight(w);
          w = At(parent).right;
        }
        At(w).colour = At(parent).colour;
        At(parent).colour = 0;
        At(At(w).right).colour = 0;
        RotateLeft(parent);
        x = m_root;
      }
    } else {
      int32_t w = At(parent).left;
      if (IsRed(w)) {
        At(w).colour = 0;
        At(parent).colour = 1;
        RotateRight(parent);
        w = At(parent).left;
      }
      if (!IsRed(At(w).left) && !IsRed(At(w).right)) {
        At(w).colour = 1;
        x = parent;
        parent = At(x).parent;
      } else {
        if (!IsRed(At(w).left)) {
          At(At(w).right).colour = 0;
          At(w).colour = 1;
          RotateLeft(w);
          w = At(parent).left;
        }
        At(w).colour = At(parent).colour;
        At(parent).colour = 0;
        At(At(w).left).colour = 0;
        RotateRight(parent);
        x = m_root;
      }
    }
  }
  // A red x turned black makes up for the missing black node; x is -1 when the last node was
  // erased.
  if (x >= 0) At(x).colour = 0;
}

}  // namespace motion
