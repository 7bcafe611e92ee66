#pragma once
// The chained hash map of the navigation-mesh library: a bucket count fixed
// at construction, buckets allocated on the first insertion, bucket = key
// modulo the bucket count, new entries at the head of their chain, no
// rehashing. One node per entry.
#include <cstdint>
#include <type_traits>

#include "sextan/core/memory.h"

namespace Tollix {

template <class Key, class Value>
class SacHashMap {
  static_assert(std::is_unsigned_v<Key> && (sizeof(Key) == 2 || sizeof(Key) == 4 || sizeof(Key) == 8),
                "keys are unsigned 16-, 32- or 64-bit integers");

 public:
  struct Node {
    Key key;
    Value value;
    Node* next;
  };

  // {map, node}; both null at the end.
  struct Iterator {
    const SacHashMap* map = nullptr;
    Node* node = nullptr;

    bool IsEnd() const { return node == nullptr; }
    Key GetKey() const { return node->key; }
    Value& GetValue() const { return node->value; }
  };

  explicit SacHashMap(uint32_t bucketCount = 37, uint32_t category = Sextan::MemContainer)
      : m_BucketCount(bucketCount), m_MemCategory(category) {}
  ~SacHashMap() {
    Clear();
    if (m_Buckets) Sextan::FreeAligned(m_Buckets);
  }
  SacHashMap(const SacHashMap&) = delete;
  SacHashMap& operator=(const SacHashMap&) = delete;

  uint32_t GetCount() const { return m_Count; }
  uint32_t GetBucketCount() const { return m_BucketCount; }
  bool HasBuckets() const { return m_Buckets != nullptr; }

  // Address of the stored value (an existing key has its value replaced);
  // null when no memory could be had or the map has no buckets at all.
  Value* Insert(Key key, const Value& value) {
    if (!m_Buckets) {
      if (m_BucketCount == 0) return nullptr;
      // The bucket array always lives in the container category.
      m_Buckets = static_cast<Node**>(
          Sextan::AllocAligned(sizeof(Node*) * m_BucketCount, alignof(Node*), Sextan::MemContainer));
      if (!m_Buckets) return nullptr;
      for (uint32_t i = 0; i < m_BucketCount; ++i) m_Buckets[i] = nullptr;
    }
    Node*& head = m_Buckets[BucketOf(key)];
    for (Node* node = head; node; node = node->next) {
      if (node->key == key) {
        node->value = value;
        return &node->value;
      }
    }
    auto* node = static_cast<Node*>(
        Sextan::AllocAligned(sizeof(Node), alignof(Node), Sextan::ContainerCategory(m_MemCategory)));
    if (!node) return nullptr;
    new (node) Node{key, value, head};
    head = node;
    ++m_Count;
    return &node->value;
  }

  Value* Find(Key key) const {
    if (!m_Buckets) return nullptr;
    for (Node* node = m_Buckets[BucketOf(key)]; node; node = node->next) {
      if (node->key == key) return &node->value;
    }
    return nullptr;
  }

  bool Erase(Key key) {
    if (!m_Buckets) return false;
    for (Node** link = &m_Buckets[BucketOf(key)]; *link; link = &(*link)->next) {
      Node* node = *link;
      if (node->key != key) continue;
      *link = node->next;
      node->~Node();
      Sextan::FreeAligned(node);
      --m_Count;
      return true;
    }
    return false;
  }

  // Frees every node; the bucket array stays for the next insertion.
  void Clear() {
    if (m_Buckets) {
      for (uint32_t i = 0; i < m_BucketCount; ++i) {
        Node* node = m_Buckets[i];
        while (node) {
          Node* next = node->next;
          node->~Node();
          Sextan::FreeAligned(node);
          node = next;
        }
        m_Buckets[i] = nullptr;
      }
    }
    m_Count = 0;
  }

  // Ascending by bucket and, within a bucket, newest entry first. Inserting
  // or erasing while iterating is not supported.
  Iterator Begin() const { return FirstFrom(0); }

  void Next(Iterator& it) const {
    if (!it.node || !m_Buckets) {
      it = Iterator{};
      return;
    }
    if (it.node->next) {
      it.node = it.node->next;
      return;
    }
    it = FirstFrom(BucketOf(it.node->key) + 1);
  }

 private:
  uint32_t BucketOf(Key key) const { return static_cast<uint32_t>(static_cast<uint64_t>(key) % m_BucketCount); }

  Iterator FirstFrom(uint32_t bucket) const {
    if (!m_Buckets) return Iterator{};
    for (uint32_t i = bucket; i < m_BucketCount; ++i) {
      if (m_Buckets[i]) return Iterator{this, m_Buckets[i]};
    }
    return Iterator{};
  }

  uint32_t m_Count = 0;
  uint32_t m_BucketCount;
  Node** m_Buckets = nullptr;
  uint32_t m_MemCategory;
};

}  // namespace Tollix
