#pragma once
// The byte form of the navigation library's records as the engine's
// navigation bridge reads and writes them: values in the writer's byte order
// (reversed when the swap flag is set), booleans as 4 bytes (0 or 1 written,
// any non-zero read as true), keys and groups as nothing. A reader never
// reads past its bytes: a value that does not fit reads as zero and marks
// the serializer failed.
#include <cstdint>
#include <cstring>
#include <vector>

#include "sextan/core/coreservices.h"

namespace testsupport {

class NavByteSerializer : public Sextan::CoreServices::Serializer {
 public:
  // A writer.
  explicit NavByteSerializer(bool swap = false) : Serializer(1), m_Swap(swap) {}
  // A reader over a copy of the bytes.
  NavByteSerializer(const std::vector<uint8_t>& bytes, bool swap) : Serializer(0), m_Bytes(bytes), m_Swap(swap) {}

  const std::vector<uint8_t>& Bytes() const { return m_Bytes; }
  size_t Position() const { return m_Position; }
  bool HasFailed() const override { return m_Failed; }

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

  void SetLabel(const char*) override {}
  void BeginSubObject() override {}
  void EndSubObject() override {}
  void SetObject(uint32_t, uint32_t) override {}
  uint32_t GetObject(uint32_t key) override { return key; }
  bool HasObject(uint32_t) override { return false; }
  void RegisterObject(uint32_t) override {}
  uint32_t GetAllocatorId() override { return 0; }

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
    if (m_Failed || m_Bytes.size() - m_Position < size) {
      m_Failed = true;
      std::memset(bytes, 0, size);
      return;
    }
    for (size_t i = 0; i < size; ++i) bytes[m_Swap ? size - 1 - i : i] = m_Bytes[m_Position + i];
    m_Position += size;
  }

  std::vector<uint8_t> m_Bytes;
  size_t m_Position = 0;
  bool m_Swap;
  bool m_Failed = false;
};

}  // namespace testsupport
