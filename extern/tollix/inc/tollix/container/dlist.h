#pragma once
// Intrusive doubly linked lists. A node carries one {previous, next} pair per
// list it can belong to (NBLIST lists); a list is a ring through its nodes,
// so a node is linked exactly when both of its links are set.
//
//   struct Record : DListNode<2> { ... };
//   DList<Record, 0> freeList;  DList<Record, 1> busyList;
#include <cstdint>

#include "tollix/core/assert.h"

namespace Tollix {

template <uint32_t NBLIST = 1>
class DListNode {
 public:
  using DListBase = DListNode;

  DListNode() = default;
  DListNode(const DListNode&) = delete;
  DListNode& operator=(const DListNode&) = delete;
  // A node must leave every list before it dies.
  ~DListNode() {
    for (uint32_t i = 0; i < NBLIST; ++i) TOLLIX_ASSERT_TEXT(!IsLinked(i), "!IsLinked()", "");
  }

  bool IsLinked(uint32_t ListNb = 0) const {
    if (!TOLLIX_ASSERT(ListNb < NBLIST)) return false;
    return m_Links[ListNb].prev != nullptr && m_Links[ListNb].next != nullptr;
  }

 private:
  template <class, uint32_t>
  friend class DList;

  struct Link {
    DListNode* prev = nullptr;
    DListNode* next = nullptr;
  };
  Link m_Links[NBLIST];
};

// Node may still be incomplete where the list is declared (a member list of
// the nodes' owner); it must be complete where the list is used.
template <class Node, uint32_t LISTNB = 0>
class DList {
 public:
  DList() = default;
  DList(const DList&) = delete;
  DList& operator=(const DList&) = delete;

  static bool IsLinked(const Node& node, uint32_t list) { return node.IsLinked(list); }

  bool IsEmpty() const { return m_pFirst == nullptr; }
  uint32_t GetCount() const { return m_Count; }
  Node* GetFirst() const { return m_pFirst; }
  Node* GetLast() const { return m_pFirst ? Prev(m_pFirst) : nullptr; }
  // Null after the last node.
  Node* GetNext(const Node& node) const {
    Node* next = Next(&node);
    return next == m_pFirst ? nullptr : next;
  }
  Node* GetPrev(const Node& node) const { return &node == m_pFirst ? nullptr : Prev(&node); }

  bool PushBack(Node& NewNode) { return Insert(NewNode); }
  bool PushFront(Node& NewNode) {
    if (!Insert(NewNode)) return false;
    m_pFirst = &NewNode;
    return true;
  }
  // Null when empty.
  Node* PopFront() {
    Node* first = m_pFirst;
    if (first) Remove(*first);
    return first;
  }
  // False when the node is not linked in this list.
  bool Remove(Node& node) {
    if (!node.IsLinked(LISTNB)) return false;
    Node* n = &node;
    if (Next(n) == n) {
      m_pFirst = nullptr;
    } else {
      Link(Prev(n)).next = Link(n).next;
      Link(Next(n)).prev = Link(n).prev;
      if (m_pFirst == n) m_pFirst = Next(n);
    }
    Link(n).prev = nullptr;
    Link(n).next = nullptr;
    --m_Count;
    return true;
  }
  // Unlinks every node.
  void Clear() {
    while (m_pFirst != nullptr) Remove(*m_pFirst);
  }

 private:
  static auto& Link(const Node* n) {
    using Base = typename Node::DListBase;
    return const_cast<Base*>(static_cast<const Base*>(n))->m_Links[LISTNB];
  }
  static Node* Next(const Node* n) { return static_cast<Node*>(Link(n).next); }
  static Node* Prev(const Node* n) { return static_cast<Node*>(Link(n).prev); }

  // Links the node before the first one (that is, at the end of the ring).
  bool Insert(Node& NewNode) {
    if (!TOLLIX_ASSERT(!IsLinked(NewNode, LISTNB))) return false;
    Node* n = &NewNode;
    if (m_pFirst == nullptr) {
      Link(n).prev = n;
      Link(n).next = n;
      m_pFirst = n;
    } else {
      Node* last = Prev(m_pFirst);
      Link(n).prev = last;
      Link(n).next = m_pFirst;
      Link(last).next = n;
      Link(m_pFirst).prev = n;
    }
    ++m_Count;
    return true;
  }

  Node* m_pFirst = nullptr;
  uint32_t m_Count = 0;
};

}  // namespace Tollix
