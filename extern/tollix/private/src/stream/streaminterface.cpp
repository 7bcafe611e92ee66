/*
 * Moves bytes between caller memory and a stream that exposes its storage as a window, m_pData
 * with m_WindowCount bytes left. Transfer is the general loop for reading, writing, filling and
 * skipping. Skip and WriteFill first try to finish inside the current window and fall back to it,
 * while the string writers measure their text and hand it to WriteBytes.
 */
#include "tollix/stream/streaminterface.h"

#include "tollix/core/assert.h"

namespace Tollix {
namespace {

bool Overlap(const void* a, const void* b, uint32_t n) {
  const auto x = reinterpret_cast<uintptr_t>(a);
  const auto y = reinterpret_cast<uintptr_t>(b);
  // Both ranges are half-open, so blocks that merely touch do not count as overlapping.
  return x < y + n && y < x + n;
}

}  // namespace

uint32_t StreamInterface::Transfer(Op op, uint8_t* destination, const uint8_t* source, uint32_t n) {
  if (n == 0) return 0;
  // An empty window gets its chance to refill here; if it stays empty the loop is not entered and
  // 0 is returned. A result below n therefore means a partial transfer.
  if (m_WindowCount == 0) OnBufferEnd();
  uint32_t moved = 0;
  while (moved < n && m_WindowCount > 0) {
    if (!TOLLIX_ASSERT(m_pData)) break;
    const uint32_t chunk = (n - moved) < m_WindowCount ? (n - moved) : m_WindowCount;
    switch (op) {
      case Op::Read:
        if (!TOLLIX_ASSERT(!Overlap(destination + moved, m_pData, chunk))) return moved;
        std::memcpy(destination + moved, m_pData, chunk);
        break;
      case Op::Write:
        if (!TOLLIX_ASSERT(!Overlap(m_pData, source + moved, chunk))) return moved;
        std::memcpy(m_pData, source + moved, chunk);
        break;
      case Op::Fill:
        std::memset(m_pData, *source, chunk);
        break;
      case Op::Skip:
        break;
    }
    moved += chunk;
    Advance(chunk);
  }
  return moved;
}

uint32_t StreamInterface::Skip(uint32_t n) {
  if (n == 0) return 0;
  if (m_WindowCount >= n && m_pData) {
    Advance(n);
    return n;
  }
  return Transfer(Op::Skip, nullptr, nullptr, n);
}

uint32_t StreamInterface::WriteString(const char* pString) {
  if (!TOLLIX_ASSERT(pString)) return 0;
  return WriteBytes(pString, static_cast<uint32_t>(std::strlen(pString)));
}

uint32_t StreamInterface::WriteWideString(const char16_t* pString) {
  if (!TOLLIX_ASSERT(pString)) return 0;
  uint32_t length = 0;
  while (pString[length]) ++length;
  // The length is in 16-bit units, so it is doubled to bytes; the terminator is not written.
  return WriteBytes(pString, length * 2);
}

uint32_t StreamInterface::WriteFill(const uint8_t* value, uint32_t n) {
  if (!TOLLIX_ASSERT(value) || n == 0) return 0;
  if (m_WindowCount >= n && m_pData) {
    std::memset(m_pData, *value, n);
    Advance(n);
    return n;
  }
  return Transfer(Op::Fill, nullptr, value, n);
}

}  // namespace Tollix
