/*
 * Serves reads at arbitrary byte positions from a raw source that is read block by block. Seek
 * moves only the logical position; the raw source is touched inside Read, when that position lies
 * outside the cached block. Read loops between copying from the block and refilling it until the
 * request is met, the data ends or the source fails.
 */
#include "videoplayer/filebuffered.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace videoplayer {

namespace {
constexpr uint64_t kNoOffset = ~uint64_t{0};
}

// The failing path sets m_Error and then calls Close, which leaves that flag alone, so HasError
// still reports the failed open.
bool File_Buffered::Open() {
  Close();
  uint64_t size = 0;
  // Read masks positions with alignment - 1, which needs a power of two. A capacity that is a
  // multiple of it keeps a capped request a whole number of aligned units.
  if (Imp_Open(&size) && Imp_CreateBuffer(&m_Buffer) && m_Buffer.memory && m_Buffer.capacity > 0 &&
      m_Buffer.alignment > 0 && (m_Buffer.alignment & (m_Buffer.alignment - 1)) == 0 &&
      m_Buffer.capacity % m_Buffer.alignment == 0) {
    m_Size = size;
    m_Position = m_RawPosition = 0;
    m_ValidBytes = 0;
    m_BlockOffset = 0;
    m_Error = false;
    m_Open = true;
    return true;
  }
  m_Error = true;
  Close();
  return false;
}

// Open calls this first even on a file that was never opened, so both hooks must accept a call
// with nothing to undo.
void File_Buffered::Close() {
  Imp_DestroyBuffer(&m_Buffer);
  m_Buffer = BufferRecord{};
  m_ValidBytes = 0;
  m_BlockOffset = 0;
  m_Size = m_Position = m_RawPosition = 0;
  Imp_Close();
  m_Open = false;
}

bool File_Buffered::Seek(uint64_t position) {
  m_Position = std::min(position, m_Size);
  return true;
}

bool File_Buffered::Read(void* buffer, int64_t length, int64_t* count) {
  int64_t copied = 0;
  if (count) *count = 0;
  // Reading at the end, or before a successful open, succeeds with a count of 0.
  if (!m_Open || m_Position >= m_Size || length <= 0) return true;
  uint64_t wanted = std::min(static_cast<uint64_t>(length), m_Size - m_Position);
  uint8_t* destination = static_cast<uint8_t*>(buffer);
  while (wanted > 0) {
    if (m_BlockOffset != kNoOffset && m_Position >= m_BlockOffset &&
        m_Position < m_BlockOffset + static_cast<uint64_t>(m_ValidBytes)) {
      const uint64_t available = m_BlockOffset + static_cast<uint64_t>(m_ValidBytes) - m_Position;
      const uint64_t take = std::min(available, wanted);
      std::memcpy(destination, static_cast<const uint8_t*>(m_Buffer.memory) + (m_Position - m_BlockOffset), take);
      destination += take;
      m_Position += take;
      wanted -= take;
      copied += static_cast<int64_t>(take);
      continue;
    }
    const uint64_t alignment = static_cast<uint64_t>(m_Buffer.alignment);
    // With an alignment of 2048, position 5000 gives 4096, and the wanted byte is at index 904 of
    // the block.
    const uint64_t aligned = m_Position & ~(alignment - 1);
    m_BlockOffset = aligned;
    bool ok = true;
    if (aligned != m_RawPosition) {
      m_RawPosition = aligned;
      ok = Imp_Seek(aligned);
    }
    const uint64_t blockLength = std::min(static_cast<uint64_t>(m_Buffer.capacity), m_Size - m_Position);
    const int64_t request = static_cast<int64_t>(RoundUp(m_Buffer.alignment, blockLength));
    int64_t got = -1;
    ok = ok && Imp_Read(m_Buffer.memory, std::min<int64_t>(request, m_Buffer.capacity), &got) && got >= 0;
    if (!ok) {
      // No aligned offset inside the file equals kNoOffset, so the next miss seeks again instead
      // of relying on an unknown raw position.
      m_RawPosition = kNoOffset;
      m_BlockOffset = kNoOffset;
      m_ValidBytes = 0;
      m_Error = true;
      if (count) *count = copied;
      return false;
    }
    got = std::min<int64_t>(got, m_Buffer.capacity);
    if (static_cast<uint64_t>(got) < blockLength) {
      std::printf("Warning. Read %i bytes instead of %i bytes.\n", static_cast<int>(got), static_cast<int>(blockLength));
    }
    m_ValidBytes = static_cast<int32_t>(got);
    m_RawPosition += static_cast<uint64_t>(got);
    if (got == 0 || m_Position >= m_BlockOffset + static_cast<uint64_t>(got)) {
      // A short block that does not reach the position: nothing more to serve.
      break;
    }
  }
  if (count) *count = copied;
  return true;
}

}  // namespace videoplayer
