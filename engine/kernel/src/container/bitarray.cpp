/*
 * Stores bits in zeroed 32-bit words, where Resize discards earlier contents and the bit calls do
 * nothing without storage.
 */
#include "kernel/container/bitarray.h"

#include <cstring>

#include "kernel/mem/allocatorinterface.h"

bool BitArray::Resize(uint32_t bits) {
  Free();
  // Always one word beyond the full ones: 31 bits take 4 bytes, 32 take 8.
  const uint32_t bytes = (bits / 32) * 4 + 4;
  m_pWords = static_cast<uint32_t*>(mem::GetAllocator()->Alloc(bytes));
  if (!m_pWords) return false;
  m_ByteSize = bytes;
  std::memset(m_pWords, 0, bytes);
  return true;
}

void BitArray::Free() {
  if (m_pWords) mem::GetAllocator()->Free(m_pWords);
  m_pWords = nullptr;
  m_ByteSize = 0;
}

void BitArray::ClearAll() {
  if (m_pWords) std::memset(m_pWords, 0, m_ByteSize);
}

// The index is not checked; callers keep it within the size.
void BitArray::SetBit(uint32_t n) {
  if (m_pWords) m_pWords[n / 32] |= 1u << (n % 32);
}

void BitArray::ClearBit(uint32_t n) {
  if (m_pWords) m_pWords[n / 32] &= ~(1u << (n % 32));
}

bool BitArray::TestBit(uint32_t n) const { return m_pWords && (m_pWords[n / 32] >> (n % 32) & 1u) != 0; }
