/*
 * Packs groups of one to eight bits into a byte buffer supplied by the caller, highest bit first,
 * and reads them back in the same order. Writing collects bits in a one-byte cache that goes to
 * the buffer whenever it fills. Reading walks the stored bytes with its own pointer and bit index,
 * so Commit has to store a partly filled cache before the first read.
 */
#include "tollix/compression/bitstream.h"

#include "tollix/core/assert.h"

namespace Tollix {

BitStream::BitStream(uint8_t* buffer, uint32_t size)
    : m_pBuffer(buffer), m_BufferSize(buffer ? size : 0), m_pRead(buffer), m_pWrite(buffer) {}

bool BitStream::WriteBits(uint8_t value, uint32_t count) {
  if (!TOLLIX_ASSERT_TEXT(m_readOnly == 0, "m_readOnly == False", "") ||
      !TOLLIX_ASSERT_TEXT(count <= 8, "bitCount <= sizeof(T)*8", "") ||
      !TOLLIX_ASSERT_TEXT(count != 0, "bitCount != 0", ""))
    return false;
  // Cached bits are not in the buffer yet but will take up part of the byte at m_pWrite, so they
  // reduce the room.
  const uint32_t room = static_cast<uint32_t>(m_pBuffer + m_BufferSize - m_pWrite) * 8 - m_currentNbOfbitInCache;
  if (count > room) return false;
  const uint32_t bits = value & ((1u << count) - 1u);
  const uint32_t free = 8 - m_currentNbOfbitInCache;
  if (m_currentNbOfbitInCache == 0) {
    m_WriteCache = bits;
    m_currentNbOfbitInCache = count;
    if (count == 8) StoreCache();
  } else if (count < free) {
    m_WriteCache = (m_WriteCache << count) | bits;
    m_currentNbOfbitInCache += count;
  } else {
    // With 5 bits cached and 6 to write, free is 3 and rest is 3: the upper three bits complete
    // the byte and the lower three start the next cache. When count equals free, rest is 0 and the
    // cache ends up empty.
    const uint32_t rest = count - free;
    m_WriteCache = (m_WriteCache << free) | (bits >> rest);
    m_currentNbOfbitInCache = 8;
    StoreCache();
    m_WriteCache = bits & ((1u << rest) - 1u);
    m_currentNbOfbitInCache = rest;
  }
  TOLLIX_ASSERT_TEXT(m_currentNbOfbitInCache <= 8, "iib <= sizeof(T)*8", "");
  return true;
}

void BitStream::StoreCache() {
  // The cached bits move to the top of the byte, where reading starts: three bits 101 are stored
  // as 0xA0. Their number is kept so that the padding below them is not read as data.
  const uint32_t c = m_currentNbOfbitInCache;
  *m_pWrite++ = static_cast<uint8_t>(m_WriteCache << (8 - c));
  m_LastByteBitCount = c;
  m_WriteCache = 0;
  m_currentNbOfbitInCache = 0;
}

void BitStream::Commit() {
  if (!TOLLIX_ASSERT_TEXT(m_readOnly == 0, "m_readOnly == False", "")) return;
  if (m_currentNbOfbitInCache > 0) StoreCache();
}

uint32_t BitStream::GetReadableBits() const {
  if (m_pWrite == nullptr || m_pWrite == m_pRead) return 0;
  const int64_t bytes = m_pWrite - m_pRead;
  if (bytes == 1 && m_LastByteBitCount > 0 && m_LastByteBitCount == m_readIndex.currentBitIndex) return 0;
  // The last byte counts with its used bits instead of 8. Two bytes, 3 bits used in the last and a
  // read index of 5 give 16 + 3 - 5 - 8 = 6: three bits left in each byte.
  const int64_t bits = bytes * 8 + m_LastByteBitCount - m_readIndex.currentBitIndex - 8;
  return bits > 0 ? static_cast<uint32_t>(bits) : 0;
}

bool BitStream::HasBits(uint32_t count) {
  TOLLIX_ASSERT_TEXT(m_currentNbOfbitInCache == 0, "m_currentNbOfbitInCache == 0",
                     "You have to Commit() stream before reading it.");
  return GetReadableBits() >= count;
}

bool BitStream::ReadBits(uint8_t* value, uint32_t count) {
  *value = 0;
  if (!TOLLIX_ASSERT_TEXT(count <= 8, "bitCount <= sizeof(T)*8", "") ||
      !TOLLIX_ASSERT_TEXT(count != 0, "bitCount != 0", ""))
    return false;
  // The whole count is checked before anything moves, so a read that asks for too much leaves the
  // position unchanged and the value 0.
  if (!HasBits(count)) return false;
  const uint32_t index = m_readIndex.currentBitIndex;
  const uint32_t byte = *m_pRead;
  if (index > 0 && count >= 8 - index) {
    // The rest of this byte is the high part; the following bits come from
    // the next byte.
    const uint32_t head = 8 - index;
    const uint32_t high = byte & ((1u << head) - 1u);
    ++m_pRead;
    m_readIndex.currentBitIndex = 0;
    const uint32_t nextBitsLen = count - head;
    if (!TOLLIX_ASSERT_TEXT(nextBitsLen <= 8, "nextBitsLen <= sizeof(T)*8", "")) return false;
    if (nextBitsLen == 0) {
      *value = static_cast<uint8_t>(high);
      return true;
    }
    uint8_t low = 0;
    // The index is 0 by now, so this call takes the single-byte path and the recursion goes no
    // deeper. With index 6 and count 5, two bits come from the old byte and three from here.
    const bool ok = ReadBits(&low, nextBitsLen);
    *value = static_cast<uint8_t>((high << nextBitsLen) | low);
    return ok;
  }
  *value = static_cast<uint8_t>((byte >> (8 - index - count)) & ((1u << count) - 1u));
  m_readIndex.currentBitIndex = index + count;
  TOLLIX_ASSERT_TEXT(m_readIndex.currentBitIndex <= 8, "m_readIndex.currentBitIndex <= sizeof(T)*8", "");
  if (m_readIndex.currentBitIndex == 8) {
    ++m_pRead;
    m_readIndex.currentBitIndex = 0;
  }
  return true;
}

}  // namespace Tollix
