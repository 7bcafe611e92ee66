/*
 * Copies plain values between variables and a caller's buffer, one byte at a time. The typed
 * Serialize overloads pass through Item, which checks the room left, copies in the direction set
 * at construction and moves the cursor. Once an item does not fit, the stream is spent, and
 * HasReadFailed lets record readers learn this through the serializer interface.
 */
#include "sextan/core/memstream.h"

#include <cstring>

namespace Sextan {

MemByteStream::MemByteStream(void* buffer, size_t size, bool writing, bool swap)
    : Tollix::Serializer(writing ? DIRECTION_WRITE : DIRECTION_READ, nullptr),
      m_Begin(static_cast<unsigned char*>(buffer)),
      m_Cursor(m_Begin),
      m_End(m_Begin + size),
      m_Swap(swap) {}

void MemByteStream::Item(void* value, size_t size) {
  auto* bytes = static_cast<unsigned char*>(value);
  if (static_cast<size_t>(m_End - m_Cursor) < size) {
    m_Overrun = true;
    if (!IsWriting()) std::memset(bytes, 0, size);
    // Moving to the end makes later items fail as well; otherwise a smaller one could still fit
    // and be read from the wrong place.
    m_Cursor = m_End;
    return;
  }
  for (size_t i = 0; i < size; ++i) {
    // With swap, bytes 0, 1, 2, 3 of a 4-byte value go to or come from buffer places 3, 2, 1, 0.
    const size_t at = m_Swap ? size - 1 - i : i;
    if (IsWriting()) {
      m_Cursor[at] = bytes[i];
    } else {
      bytes[i] = m_Cursor[at];
    }
  }
  m_Cursor += size;
}

void MemByteStream::Serialize(bool& value) {
  uint8_t byte = value ? 1 : 0;
  Item(&byte, 1);
  if (!IsWriting()) value = byte != 0;
}
void MemByteStream::Serialize(double& value) { Item(&value, sizeof(value)); }
void MemByteStream::Serialize(float& value) { Item(&value, sizeof(value)); }
void MemByteStream::Serialize(int64_t& value) { Item(&value, sizeof(value)); }
void MemByteStream::Serialize(uint64_t& value) { Item(&value, sizeof(value)); }
void MemByteStream::Serialize(int32_t& value) { Item(&value, sizeof(value)); }
void MemByteStream::Serialize(uint32_t& value) { Item(&value, sizeof(value)); }
void MemByteStream::Serialize(int16_t& value) { Item(&value, sizeof(value)); }
void MemByteStream::Serialize(uint16_t& value) { Item(&value, sizeof(value)); }
void MemByteStream::Serialize(int8_t& value) { Item(&value, sizeof(value)); }
void MemByteStream::Serialize(uint8_t& value) { Item(&value, sizeof(value)); }

bool HasReadFailed(const Tollix::SerializerInterface& serializer) {
  const auto* stream = dynamic_cast<const MemByteStream*>(&serializer);
  return stream && stream->HasOverrun();
}

}  // namespace Sextan
