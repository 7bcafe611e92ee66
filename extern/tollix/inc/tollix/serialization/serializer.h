#pragma once
// The common base of the text and XML serializers: direction, file version,
// object table and allocator.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "tollix/container/binarytree.h"
#include "tollix/memory/meminterface.h"
#include "tollix/serialization/serializerinterface.h"

namespace Tollix {

class Serializer : public SerializerInterface {
 public:
  // Major version of the files written; readers accept every version below
  // the text format's limit (see TextFormatReader).
  static constexpr uint8_t MAJOR_VERSION = 3;

  ~Serializer() override;

  // The minor version writers put into new files (0 unless changed).
  static void SetMinorVersion(uint32_t minor) { s_MinorVersion.store(minor, std::memory_order_relaxed); }
  static uint32_t GetProcessMinorVersion() { return s_MinorVersion.load(std::memory_order_relaxed); }

  void SetObject(uint32_t key, uint32_t value) override;
  uint32_t GetObject(uint32_t key) override;
  bool HasObject(uint32_t key) override;
  bool RegisterObject(uint32_t key) override;
  uint32_t GetAllocatorId() override { return m_Allocator->GetId(); }

  uint32_t GetDirection() const override { return m_Direction; }
  uint8_t GetMajorVersion() const override { return m_MajorVersion; }
  uint32_t GetMinorVersion() const override { return m_MinorVersion; }
  MemInterface* GetAllocator() const { return m_Allocator; }

 protected:
  // A null allocator takes the library's default allocator.
  Serializer(uint32_t direction, MemInterface* allocator);

  // Buffers for the serializer's own use and for callers, from its allocator.
  void* AllocBuffer(size_t bytes) const;
  void FreeBuffer(void* block) const;

  uint32_t m_Direction;
  uint8_t m_MajorVersion = 0;
  uint32_t m_MinorVersion = 0;

 private:
  struct ObjectRecord : BinaryTreeNode {
    explicit ObjectRecord(uint32_t key) : BinaryTreeNode(key) {}
    uint32_t value = 0;
  };

  BinaryTree<ObjectRecord> m_Objects;
  MemInterface* m_Allocator;

  static inline std::atomic<uint32_t> s_MinorVersion{0};
};

}  // namespace Tollix
