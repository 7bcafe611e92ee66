#pragma once
// Ordered map from 32-bit keys to 32-bit values: a red-black tree whose
// nodes live in one array and link to each other by index.
#include <cstdint>

#include "runtime/physicsarray.h"

namespace motion {

class PhysicsIndexMap {
 public:
  struct Node {
    int32_t left;
    int32_t right;  // also the free-list link of a freed node
    int32_t parent;
    int32_t colour;  // 1 red, 0 black
    uint32_t value;
    uint32_t key;
  };
  static_assert(sizeof(Node) == 24);

  PhysicsIndexMap() = default;
  PhysicsIndexMap(const PhysicsIndexMap&) = delete;
  PhysicsIndexMap& operator=(const PhysicsIndexMap&) = delete;
  ~PhysicsIndexMap() { m_nodes.SetCapacity(0); }

  // Node index of the key, or -1.
  int32_t Find(uint32_t key) const;
  // False (map unchanged) when the key is already present.
  bool Insert(uint32_t key, uint32_t value);
  // False when the key is absent.
  bool Erase(uint32_t key);

  uint32_t Size() const { return m_nodes.count - m_nodes.freeCount; }
  const Node& NodeAt(int32_t i) const { return m_nodes.data[i]; }
  int32_t Root() const { return m_root; }

 private:
  Node& At(int32_t i) { return m_nodes.data[i]; }
  bool IsRed(int32_t i) const { return i >= 0 && m_nodes.data[i].colour == 1; }
  void RotateLeft(int32_t x);
  void RotateRight(int32_t x);
  void Replace(int32_t oldChild, int32_t newChild);  // in the parent of oldChild
  void EraseFixup(int32_t x, int32_t parent);

  PhysicsArray24<Node> m_nodes;
  int32_t m_root = -1;
  int32_t m_freeList = -1;
};

}  // namespace motion
