#pragma once
// A resource stream over a block of memory. When it owns the block it frees
// it through the engine allocator.
#include "kernel/stream/resourcestream.h"

class MemoryStream : public ResourceStream {
 public:
  MemoryStream() = default;
  MemoryStream(void* data, uint32_t size, bool ownsData = false) { Init(data, size, ownsData); }
  ~MemoryStream() override;

  // Releases an owned block first.
  void Init(void* data, uint32_t size, bool ownsData = false);

  using ResourceStream::Read;
  using ResourceStream::Write;
  bool IsOpen() const override { return m_pData != nullptr; }
  uint32_t GetAccessMode() const override { return IsOpen() ? 7u : 0u; }
  // At most size - position bytes; a null buffer only advances.
  uint32_t Read(void* buffer, uint32_t bytes) override;
  uint32_t Write(const void* buffer, uint32_t bytes) override;
  bool Skip(int32_t bytes) override;
  bool Seek(uint32_t position) override;
  uint32_t Tell() const override { return m_Position; }
  bool IsAtEnd() const override { return m_Position >= m_Size; }
  uint32_t GetSize() const override { return m_Size; }
  uint32_t Crc32From(uint32_t offset) override;
  uint64_t Crc64From(uint32_t offset) override;

  uint8_t* GetData() const { return m_pData; }
  bool OwnsData() const { return m_OwnsData; }

 private:
  uint8_t* m_pData = nullptr;
  uint32_t m_Size = 0;
  uint32_t m_Position = 0;
  bool m_OwnsData = false;
};

// CRC-64/WE of a byte range (the checksum of Crc64From).
uint64_t Crc64We(const void* data, uint32_t bytes);
