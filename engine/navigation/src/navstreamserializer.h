#pragma once
// The byte form in which the bridge reads the navigation library's records
// from a resource stream: values in the stream's byte order (reversed when
// the stream says so), booleans as 32-bit words, arrays without a count,
// keys and groups as nothing. A value the stream cannot deliver reads as
// zero and marks the serializer failed, which the library's readers check,
// so a short or damaged stream never makes them read on.
#include <cstdint>
#include <cstring>

#include "kernel/stream/resourcestream.h"
#include "sextan/core/memstream.h"

namespace navigation {

class NavStreamSerializer final : public Sextan::MemByteStream {
 public:
  NavStreamSerializer(ResourceStream* stream, bool swap)
      : MemByteStream(nullptr, 0, false, swap), mp_Stream(stream), mb_Swap(swap) {}

  bool HasFailed() const { return HasOverrun(); }

  void Serialize(bool& v) override {
    uint32_t word = 0;
    Item(&word, 4);
    v = word != 0;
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
    for (uint32_t i = 0; i < n && !HasOverrun(); ++i) Serialize(data[i]);
  }

  void Item(void* value, uint32_t size) {
    auto* bytes = static_cast<uint8_t*>(value);
    uint8_t read[8] = {};
    if (HasOverrun() || mp_Stream == nullptr || mp_Stream->Read(read, size) != size) {
      MarkOverrun();
      std::memset(bytes, 0, size);
      return;
    }
    for (uint32_t i = 0; i < size; ++i) bytes[mb_Swap ? size - 1 - i : i] = read[i];
  }

  ResourceStream* mp_Stream;
  bool mb_Swap;
};

}  // namespace navigation
