#pragma once
// Packs values of 1 to 8 bits into a caller's byte buffer, most significant
// bit first, and reads them back in the same order. A value type used on
// the stack over a buffer the caller owns:
//   uint8_t bytes[4];
//   BitStream bits(bytes, sizeof(bytes));
//   bits.WriteBits(5, 3);  bits.Commit();   // commit once after the last write
//   uint8_t v;  bits.ReadBits(&v, 3);       // 5
#include <cstdint>

namespace Tollix {

class BitStream {
 public:
  BitStream(uint8_t* buffer, uint32_t size);

  // Appends the count (1 to 8) low bits of value; false, with nothing
  // written, when the buffer has no room for them.
  bool WriteBits(uint8_t value, uint32_t count);
  // Stores the bits still cached as one byte, padded with zeros below.
  void Commit();
  // Reads count (1 to 8) bits into the low bits of *value; false and 0 when
  // fewer are left. The stream must be committed first.
  bool ReadBits(uint8_t* value, uint32_t count);
  bool HasBits(uint32_t count);

  // Bits between the read position and the end of what was stored.
  uint32_t GetReadableBits() const;
  // Whole or partial bytes between the read and the write pointer.
  uint32_t GetBytesLeft() const { return static_cast<uint32_t>(m_pWrite - m_pRead); }
  // Valid bits of the last byte stored (8 for a full byte, 0 before any).
  uint32_t GetLastByteBitCount() const { return m_LastByteBitCount; }
  const uint8_t* GetBuffer() const { return m_pBuffer; }
  uint32_t GetBufferSize() const { return m_BufferSize; }

 private:
  struct ReadIndex {
    uint32_t currentBitIndex = 0;  // bits already taken from *m_pRead
  };

  void StoreCache();

  uint8_t* m_pBuffer;
  uint32_t m_BufferSize;
  uint32_t m_WriteCache = 0;  // right-aligned bits not yet stored
  uint32_t m_currentNbOfbitInCache = 0;
  uint8_t m_readOnly = 0;
  ReadIndex m_readIndex;
  uint8_t* m_pRead;
  uint32_t m_LastByteBitCount = 0;
  uint8_t* m_pWrite;
};

}  // namespace Tollix
