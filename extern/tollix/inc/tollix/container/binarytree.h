#pragma once
// An intrusive, unbalanced binary search tree on unique 32-bit keys: smaller
// keys to the left, larger to the right. Nodes are owned by the caller; the
// tree only links them.
//
//   struct Record : BinaryTreeNode { ... };
//   BinaryTree<Record> tree;  tree.Insert(r);  tree.Find(key).node;
#include <cstdint>

#include "tollix/core/assert.h"

namespace Tollix {

inline constexpr uint32_t BINARYTREELEVEL = 32;

class BinaryTreeNode {
 public:
  explicit BinaryTreeNode(uint32_t key = 0) : m_Key(key) {}
  uint32_t GetKey() const { return m_Key; }
  void SetKey(uint32_t key) { m_Key = key; }
  BinaryTreeNode* GetLeft() const { return m_pLeft; }
  BinaryTreeNode* GetRight() const { return m_pRight; }

 private:
  template <class>
  friend class BinaryTree;

  BinaryTreeNode* m_pLeft = nullptr;
  BinaryTreeNode* m_pRight = nullptr;
  uint32_t m_Key;
};

template <class Node = BinaryTreeNode>
class BinaryTree {
 public:
  struct FindResult {
    Node* node = nullptr;
    Node* parent = nullptr;
    bool Empty() const { return node == nullptr; }
  };

  // In-order walk with an explicit stack of BINARYTREELEVEL entries; a
  // deeper tree is reported and the walk skips what does not fit.
  class Iterator {
   public:
    explicit Iterator(const BinaryTree& tree) { PushLeft(tree.m_pRoot); Next(); }
    Node* Get() const { return static_cast<Node*>(this->m_pIndex); }
    bool IsValid() const { return m_pIndex != nullptr; }
    void Next() {
      if (m_CurrentStackLevel == 0) {
        m_pIndex = nullptr;
        return;
      }
      m_pIndex = m_Stack[--m_CurrentStackLevel];
      PushLeft(m_pIndex->m_pRight);
    }
    Iterator& operator++() {
      if (TOLLIX_ASSERT(this->m_pIndex)) Next();
      return *this;
    }

   private:
    void PushLeft(BinaryTreeNode* node) {
      for (; node != nullptr; node = node->m_pLeft) {
        if (!TOLLIX_ASSERT_MSG(this->m_CurrentStackLevel < BINARYTREELEVEL,
                               "Too much level in binary tree, the tree must be balance or auto-balanced before "
                               "calling this method, this will reduce greatly the number or level in the binary tree."))
          return;
        m_Stack[m_CurrentStackLevel++] = node;
      }
    }

    BinaryTreeNode* m_Stack[BINARYTREELEVEL];
    uint32_t m_CurrentStackLevel = 0;
    BinaryTreeNode* m_pIndex = nullptr;
  };

  Node* GetRoot() const { return static_cast<Node*>(m_pRoot); }
  bool IsEmpty() const { return m_pRoot == nullptr; }

  FindResult Find(uint32_t key) const {
    FindResult r;
    BinaryTreeNode* parent = nullptr;
    BinaryTreeNode* node = m_pRoot;
    while (node != nullptr && node->m_Key != key) {
      parent = node;
      node = key < node->m_Key ? node->m_pLeft : node->m_pRight;
    }
    r.node = static_cast<Node*>(node);
    r.parent = static_cast<Node*>(parent);
    return r;
  }

  // Refused when the key is already in the tree.
  bool Insert(Node& NewNode) {
    if (!TOLLIX_ASSERT_MSG((Find(NewNode.GetKey())).Empty(), "Cannot add the same node twice!\n")) return false;
    BinaryTreeNode* n = &NewNode;
    n->m_pLeft = nullptr;
    n->m_pRight = nullptr;
    BinaryTreeNode** link = &m_pRoot;
    while (*link != nullptr) link = n->m_Key < (*link)->m_Key ? &(*link)->m_pLeft : &(*link)->m_pRight;
    *link = n;
    return true;
  }

  // A node with two children is replaced by the rightmost node of its left
  // subtree, otherwise by its only child or nothing. False when the node is
  // not in the tree.
  bool Remove(Node& node) {
    const FindResult found = Find(node.GetKey());
    BinaryTreeNode* n = &node;
    if (found.node != &node) return false;
    BinaryTreeNode* replacement;
    if (n->m_pLeft != nullptr && n->m_pRight != nullptr) {
      BinaryTreeNode* parent = n;
      replacement = n->m_pLeft;
      while (replacement->m_pRight != nullptr) {
        parent = replacement;
        replacement = replacement->m_pRight;
      }
      if (parent != n) {
        parent->m_pRight = replacement->m_pLeft;
        replacement->m_pLeft = n->m_pLeft;
      }
      replacement->m_pRight = n->m_pRight;
    } else {
      replacement = n->m_pLeft != nullptr ? n->m_pLeft : n->m_pRight;
    }
    BinaryTreeNode* parent = found.parent;
    if (parent == nullptr) {
      m_pRoot = replacement;
    } else if (parent->m_pLeft == n) {
      parent->m_pLeft = replacement;
    } else {
      parent->m_pRight = replacement;
    }
    n->m_pLeft = nullptr;
    n->m_pRight = nullptr;
    return true;
  }

  // Unlinks every node (the nodes themselves stay with their owner).
  void Clear() {
    while (m_pRoot != nullptr) Remove(*static_cast<Node*>(m_pRoot));
  }

 private:
  BinaryTreeNode* m_pRoot = nullptr;
};

}  // namespace Tollix
