#pragma once
// A serializer over a caller's memory buffer: items are copied to or from
// the cursor in the machine's byte order, or reversed when swap is set. Keys
// and groups write nothing; strings have no byte form here and are skipped.
// The stream owns no memory; it never reads or writes past the size it was
// given.
#include <cstddef>
#include <cstdint>

#include "tollix/serialization/serializer.h"

namespace Sextan {

class MemByteStream : public Tollix::Serializer {
 public:
  MemByteStream(void* buffer, size_t size, bool writing, bool swap = false);

  size_t GetPosition() const { return static_cast<size_t>(m_Cursor - m_Begin); }
  // True once an item did not fit: it was not copied (a read item is zero).
  bool HasOverrun() const { return m_Overrun; }

  bool Open(const char*, uint32_t) override { return false; }
  void Close() override {}

  void Serialize(const Tollix::WChar*) override {}
  Tollix::WChar* Serialize(Tollix::WChar* buffer, uint32_t) override { return buffer; }
  void Serialize(const Tollix::Char*) override {}
  Tollix::Char* Serialize(Tollix::Char* buffer, uint32_t) override { return buffer; }

  void Serialize(bool& value) override;
  void Serialize(double& value) override;
  void Serialize(float& value) override;
  void Serialize(int64_t& value) override;
  void Serialize(uint64_t& value) override;
  void Serialize(int32_t& value) override;
  void Serialize(uint32_t& value) override;
  void Serialize(int16_t& value) override;
  void Serialize(uint16_t& value) override;
  void Serialize(int8_t& value) override;
  void Serialize(uint8_t& value) override;

  // The count as an unsigned 32-bit item, then the elements. A reader learns
  // the stored count; it fills at most the caller's count and skips the rest.
  void SerializeArray(bool* data, uint32_t count) override { Array(data, count); }
  void SerializeArray(double* data, uint32_t count) override { Array(data, count); }
  void SerializeArray(float* data, uint32_t count) override { Array(data, count); }
  void SerializeArray(int64_t* data, uint32_t count) override { Array(data, count); }
  void SerializeArray(uint64_t* data, uint32_t count) override { Array(data, count); }
  void SerializeArray(int32_t* data, uint32_t count) override { Array(data, count); }
  void SerializeArray(uint32_t* data, uint32_t count) override { Array(data, count); }
  void SerializeArray(int16_t* data, uint32_t count) override { Array(data, count); }
  void SerializeArray(uint16_t* data, uint32_t count) override { Array(data, count); }
  void SerializeArray(int8_t* data, uint32_t count) override { Array(data, count); }
  void SerializeArray(uint8_t* data, uint32_t count) override { Array(data, count); }
  void SerializeBytes(uint8_t* data, uint32_t count) override { Array(data, count); }

  void SetLabel(const Tollix::WChar*) override {}
  void SetLabel(const Tollix::Char*) override {}
  void BeginSubObject() override {}
  void EndSubObject() override {}

  // No object table: references pass through unchanged.
  void SetObject(uint32_t, uint32_t) override {}
  uint32_t GetObject(uint32_t key) override { return key; }
  bool HasObject(uint32_t) override { return false; }
  bool RegisterObject(uint32_t) override { return false; }
  uint32_t GetAllocatorId() override { return 0; }

 protected:
  // For byte forms built on this one that keep their own buffer.
  void MarkOverrun() { m_Overrun = true; }

 private:
  void Item(void* value, size_t size);

  template <class T>
  void Array(T* data, uint32_t count) {
    uint32_t stored = count;
    Serialize(stored);
    const uint32_t fill = stored < count ? stored : count;
    for (uint32_t i = 0; i < fill; ++i) Serialize(data[i]);
    // Elements beyond the caller's room are stepped over, keeping the layout.
    for (uint32_t i = fill; i < stored && !m_Overrun; ++i) {
      T skipped{};
      Serialize(skipped);
    }
  }

  unsigned char* m_Begin;
  unsigned char* m_Cursor;
  unsigned char* m_End;
  bool m_Swap;
  bool m_Overrun = false;
};

// The core serializer keeps no error state, so record readers ask the memory
// stream (and the byte forms built on it), which knows when a reader ran out
// of data: every value read after that is zero, and a count read from a
// damaged record must not make a reader read or allocate on and on. Any
// other serializer reports no failure.
bool HasReadFailed(const Tollix::SerializerInterface& serializer);

}  // namespace Sextan
