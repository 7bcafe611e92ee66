/*
 * Presents a fixed memory block as a stream with one cursor shared by reads, writes, skips and
 * seeks. Reads and writes shorten to what is left and return the count, while Skip and Seek refuse
 * a target outside the block and leave the cursor alone. The checksums ignore the cursor.
 */
#include "kernel/stream/memorystream.h"

#include <cstring>

#include "kernel/mem/allocatorinterface.h"
#include "tollix/math/hash.h"

MemoryStream::~MemoryStream() { Init(nullptr, 0, false); }

// Frees an owned block first, so never pass in the block the stream already owns.
void MemoryStream::Init(void* data, uint32_t size, bool ownsData) {
  if (m_OwnsData && m_pData) mem::GetAllocator()->Free(m_pData);
  m_pData = static_cast<uint8_t*>(data);
  m_Size = data ? size : 0;
  m_Position = 0;
  m_OwnsData = ownsData && data;
}

uint32_t MemoryStream::Read(void* buffer, uint32_t bytes) {
  const uint32_t left = m_Position < m_Size ? m_Size - m_Position : 0;
  const uint32_t n = bytes < left ? bytes : left;
  // With a null buffer nothing is copied, but the cursor still advances.
  if (n && buffer) std::memcpy(buffer, m_pData + m_Position, n);
  m_Position += n;
  return n;
}

uint32_t MemoryStream::Write(const void* buffer, uint32_t bytes) {
  const uint32_t left = m_Position < m_Size ? m_Size - m_Position : 0;
  const uint32_t n = bytes < left ? bytes : left;
  if (n && buffer) std::memcpy(m_pData + m_Position, buffer, n);
  m_Position += n;
  return n;
}

bool MemoryStream::Skip(int32_t bytes) {
  const int64_t position = static_cast<int64_t>(m_Position) + bytes;
  if (position < 0 || position > static_cast<int64_t>(m_Size)) return false;
  m_Position = static_cast<uint32_t>(position);
  return true;
}

bool MemoryStream::Seek(uint32_t position) {
  if (position > m_Size) return false;
  m_Position = position;
  return true;
}

uint32_t MemoryStream::Crc32From(uint32_t offset) {
  if (offset >= m_Size) return 0;
  return Tollix::Hash::Crc32(m_pData + offset, m_Size - offset);
}

uint64_t MemoryStream::Crc64From(uint32_t offset) {
  if (offset >= m_Size) return Crc64We(nullptr, 0);
  return Crc64We(m_pData + offset, m_Size - offset);
}

// The table is built once, on the first call. Starting from all ones and inverting at the end
// makes empty input return 0, which is also what Crc64From gives past the end.
uint64_t Crc64We(const void* data, uint32_t bytes) {
  static const uint64_t* table = [] {
    static uint64_t t[256];
    for (uint64_t i = 0; i < 256; ++i) {
      uint64_t crc = i << 56;
      for (int bit = 0; bit < 8; ++bit) crc = (crc & (1ull << 63)) ? (crc << 1) ^ 0x42F0E1EBA9EA3693ull : crc << 1;
      t[i] = crc;
    }
    return t;
  }();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint64_t crc = ~0ull;
  for (uint32_t i = 0; i < bytes; ++i) crc = table[((crc >> 56) ^ p[i]) & 0xFF] ^ (crc << 8);
  return ~crc;
}
