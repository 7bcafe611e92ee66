#pragma once
// The byte form of the navigation library's records as the engine's
// navigation bridge reads and writes them: values in the writer's byte order
// (reversed when the swap flag is set), booleans as 4 bytes (0 or 1 written,
// any non-zero read as true), arrays without a count, keys and groups as
// nothing. A writer grows its own byte vector. A reader never reads past its
// bytes: a value that does not fit reads as zero and marks the stream
// failed, as the memory stream it builds on does.
#include <cstdint>
#include <cstring>
#include <vector>

#include "sextan/core/memstream.h"

namespace testsupport {

class NavByteSerializer : public Sextan::MemByteStream {
 public:
  // A writer.
  explicit NavByteSerializer(bool swap = false) : MemByteStream(nullptr, 0, true, swap), m_Swap(swap) {}
  // A reader over a copy of the bytes.
  NavByteSerializer(const std::vector<uint8_t>& bytes, bool swap)
      : MemByteStream(nullptr, 0, false, swap), m_Bytes(bytes), m_Swap(swap) {}

  const std::vector<uint8_t>& Bytes() const { return m_Bytes; }
  size_t Position() const { return m_Position; }
  bool HasFailed() const { return HasOverrun(); }

  void Serialize(bool& v) override {
    uint32_t word = v ? 1 : 0;
    Item(&word, 4);
    if (!IsWriting()) v = word != 0;
  }
  void Serialize(double& v) override { Item(&v, 8); }
  void Serialize(float& v) override { Item(&v, 4); }
  void Serialize(int64_t& v) override { Item(&v, 8); }
  void Serialize(uint64_t& v) override { Item(&v, 8); }
  void Serialize(int32_t& v) override { Item(&v, 4); }
  void Serialize(uint32_t& v) override { Item(&v, 4); }
  void Serialize(int16_t& v) override { Item(&v, 2); }
  void Serialize(uint16_t& v) override { Item(&v, 2); }
  void Serialize(int8_t& v) override { Item(&v, 1); }
  void Serialize(uint8_t& v) override { Item(&v, 1); }
  using MemByteStream::Serialize;

  void SerializeArray(bool* d, uint32_t n) override { Array(d, n); }
  void SerializeArray(double* d, uint32_t n) override { Array(d, n); }
  void SerializeArray(float* d, uint32_t n) override { Array(d, n); }
  void SerializeArray(int64_t* d, uint32_t n) override { Array(d, n); }
  void SerializeArray(uint64_t* d, uint32_t n) override { Array(d, n); }
  void SerializeArray(int32_t* d, uint32_t n) override { Array(d, n); }
  void SerializeArray(uint32_t* d, uint32_t n) override { Array(d, n); }
  void SerializeArray(int16_t* d, uint32_t n) override { Array(d, n); }
  void SerializeArray(uint16_t* d, uint32_t n) override { Array(d, n); }
  void SerializeArray(int8_t* d, uint32_t n) override { Array(d, n); }
  void SerializeArray(uint8_t* d, uint32_t n) override { Array(d, n); }
  void SerializeBytes(uint8_t* d, uint32_t n) override { Array(d, n); }

 private:
  template <class T>
  void Array(T* data, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) Serialize(data[i]);
  }

  void Item(void* value, size_t size) {
    auto* bytes = static_cast<uint8_t*>(value);
    if (IsWriting()) {
      for (size_t i = 0; i < size; ++i) m_Bytes.push_back(bytes[m_Swap ? size - 1 - i : i]);
      return;
    }
    if (HasOverrun() || m_Bytes.size() - m_Position < size) {
      MarkOverrun();
      std::memset(bytes, 0, size);
      return;
    }
    for (size_t i = 0; i < size; ++i) bytes[m_Swap ? size - 1 - i : i] = m_Bytes[m_Position + i];
    m_Position += size;
  }

  std::vector<uint8_t> m_Bytes;
  size_t m_Position = 0;
  bool m_Swap;
};

}  // namespace testsupport
