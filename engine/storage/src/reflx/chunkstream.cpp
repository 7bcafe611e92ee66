/*
 * Reads and writes nested chunks, each an identifier and a length followed by its payload, in
 * either byte order. The writer appends to one byte vector, puts zeros where lengths and child
 * counts belong and patches them when the chunk is closed. The reader moves a position up to a
 * limit that EnterChunk narrows to the current chunk and LeaveChunk restores. Once m_Failed is
 * set, further reads and skips are refused.
 */
#include "storage/reflx/chunkstream.h"

#include <cstring>

namespace data {

namespace {

uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>(v >> 8 | v << 8); }
uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }

}  // namespace

bool ChunkReader::ReadBytes(void* destination, size_t count) {
  // Compares with the remaining room because m_Pos + count could overflow; this relies on m_Pos
  // not exceeding m_Limit. At position 10 with limit 16, 6 bytes pass and 7 fail without moving.
  if (m_Failed || count > m_Limit - m_Pos) return Fail();
  if (count) std::memcpy(destination, m_pBytes + m_Pos, count);
  m_Pos += count;
  return true;
}

bool ChunkReader::ReadU16(uint16_t* value) {
  uint8_t b[2];
  if (!ReadBytes(b, 2)) return false;
  *value = m_Swap ? static_cast<uint16_t>(b[0] << 8 | b[1]) : static_cast<uint16_t>(b[1] << 8 | b[0]);
  return true;
}

bool ChunkReader::ReadU32(uint32_t* value) {
  uint8_t b[4];
  if (!ReadBytes(b, 4)) return false;
  const uint32_t le = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
                      static_cast<uint32_t>(b[3]) << 24;
  *value = m_Swap ? Swap32(le) : le;
  return true;
}

bool ChunkReader::Skip(size_t count) {
  if (m_Failed || count > m_Limit - m_Pos) return Fail();
  m_Pos += count;
  return true;
}

bool ChunkReader::ReadHeader(ChunkHeader* header) {
  uint32_t first = 0, second = 0;
  // A swapped stream stores the 64-bit identifier big-endian: high word first.
  if (!ReadU32(&first) || !ReadU32(&second)) return false;
  header->m_Id = m_Swap ? MakeChunkId(second, first) : MakeChunkId(first, second);
  if (!ReadU32(&header->m_Size)) return false;
  header->m_ChildCount = 0;
  // Only object chunks carry the child count, so their header takes 16 bytes instead of 12.
  if (header->IsObject() && !ReadU32(&header->m_ChildCount)) return false;
  // A payload that runs past the enclosing chunk is a lying length.
  if (header->GetPayloadSize() > m_Limit - m_Pos) return Fail();
  return true;
}

// The caller must hand the returned limit back to LeaveChunk. The end must not lie before m_Pos,
// and a child can only narrow the limit, not widen it.
size_t ChunkReader::EnterChunk(size_t end) {
  const size_t outer = m_Limit;
  m_Limit = end < m_Limit ? end : m_Limit;
  if (++m_Depth > kMaxChunkDepth) Fail();
  return outer;
}

// Limit and depth are restored even after a failure. Moving to end skips whatever was left unread:
// a chunk ending at 40 and read up to 20 continues at 40.
bool ChunkReader::LeaveChunk(size_t end, size_t outerLimit) {
  m_Limit = outerLimit;
  if (m_Depth) --m_Depth;
  if (m_Failed || end > m_Limit) return Fail();
  m_Pos = end;
  return true;
}

void ChunkWriter::WriteBytes(const void* bytes, size_t count) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  m_Bytes.insert(m_Bytes.end(), b, b + count);
}

void ChunkWriter::WriteU16(uint16_t value) {
  if (m_Swap) value = Swap16(value);
  const uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  WriteBytes(b, 2);
}

void ChunkWriter::WriteU32(uint32_t value) {
  if (m_Swap) value = Swap32(value);
  const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 24)};
  WriteBytes(b, 4);
}

void ChunkWriter::WriteId(uint64_t id) {
  const uint32_t low = static_cast<uint32_t>(id), high = static_cast<uint32_t>(id >> 32);
  // Swapping the words as well as their bytes makes the whole identifier big-endian:
  // 0x1122334455667788 is written as 11 22 up to 88.
  WriteU32(m_Swap ? high : low);
  WriteU32(m_Swap ? low : high);
}

void ChunkWriter::PatchU32(size_t at, uint32_t value) {
  if (m_Swap) value = Swap32(value);
  for (int i = 0; i < 4; ++i) m_Bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

void ChunkWriter::CountChild() {
  // Only an object chunk counts the chunks written directly inside it.
  if (!m_Open.empty() && m_Open.back().m_Object) ++m_Open.back().m_Children;
}

void ChunkWriter::OpenChunk(uint64_t id) {
  WriteId(id);
  WriteU32(0);
  m_Open.push_back(OpenEntry{static_cast<uint32_t>(m_Bytes.size()), 0, false});
}

// Needs an open chunk, and must close the one opened last by OpenChunk. For a chunk started at
// offset 0 the payload begins at 12; with 32 bytes written, 20 is patched in at 8.
void ChunkWriter::CloseChunk() {
  const OpenEntry open = m_Open.back();
  m_Open.pop_back();
  PatchU32(open.m_Pos - 4, static_cast<uint32_t>(m_Bytes.size() - open.m_Pos));
  // Runs after the pop, so the child is credited to the enclosing chunk and not to itself.
  CountChild();
}

void ChunkWriter::BeginObjectChunk(uint64_t id) {
  WriteId(id);
  WriteU32(0);
  WriteU32(0);
  m_Open.push_back(OpenEntry{static_cast<uint32_t>(m_Bytes.size()), 0, true});
}

void ChunkWriter::EndObjectChunk() {
  const OpenEntry open = m_Open.back();
  m_Open.pop_back();
  // Two fields precede the payload, length at -8 and child count at -4. The length excludes the
  // count and must stay below kObjectChunkBit, which shares its word.
  PatchU32(open.m_Pos - 8, static_cast<uint32_t>(m_Bytes.size() - open.m_Pos) | kObjectChunkBit);
  PatchU32(open.m_Pos - 4, open.m_Children);
  CountChild();
}

}  // namespace data
