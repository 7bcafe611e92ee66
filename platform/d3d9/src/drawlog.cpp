/*
 * Stores draw states as differences and replays them on request. Append compares the marked pieces
 * with m_Newest and adds the differing ones to one shared list, where each entry notes its end.
 * Records walks that list forward from m_Base. An entry's fields must be filled in before Records
 * reaches it, because finished records are not refreshed.
 */
#include "drawlog.h"

#include <bit>
#include <cassert>
#include <cstring>

namespace d3d9::detail {

namespace {

const uint8_t* BytesOf(const testing::DeviceState& state) { return reinterpret_cast<const uint8_t*>(&state); }
uint8_t* BytesOf(testing::DeviceState& state) { return reinterpret_cast<uint8_t*>(&state); }

}  // namespace

// The last piece may be short: a 100-byte state would have pieces of 64 and 36 bytes. This keeps
// copies and compares inside the state.
size_t DrawLog::PieceSize(size_t index) {
  const size_t start = index * kPieceBytes;
  return sizeof(testing::DeviceState) - start < kPieceBytes ? sizeof(testing::DeviceState) - start : kPieceBytes;
}

void DrawLog::Apply(const Piece& piece, testing::DeviceState& state) {
  std::memcpy(BytesOf(state) + size_t{piece.index} * kPieceBytes, piece.bytes, PieceSize(piece.index));
}

DrawEntry& DrawLog::Append(testing::Call call, const testing::DeviceState& state) {
  // With 1000 entries this drops 750 and keeps 250, so trimming is not repeated at every draw.
  if (m_Entries.size() >= testing::kMaxDrawRecords) DropOldest(m_Entries.size() - m_Entries.size() / 4);
  if (m_Entries.empty()) {
    // A fresh log starts from the state as it is.
    m_Changes.clear();
    m_Base = state;
    m_Newest = state;
  } else {
    // Only the written pieces that differ from the previous draw's state
    // are kept. (Debug builds check that no write went unmarked.)
    const uint8_t* now = BytesOf(state);
    uint8_t* newest = BytesOf(m_Newest);
    for (size_t word = 0; word < kDirtyWords; ++word) {
      // Each pass clears the lowest set bit; bit 3 of word 1 is piece 67.
      for (uint64_t bits = m_Dirty[word]; bits != 0; bits &= bits - 1) {
        const size_t i = word * 64 + static_cast<size_t>(std::countr_zero(bits));
        const size_t offset = i * kPieceBytes, size = PieceSize(i);
        if (std::memcmp(now + offset, newest + offset, size) == 0) continue;
        Piece& piece = m_Changes.emplace_back();
        piece.index = static_cast<uint32_t>(i);
        std::memcpy(piece.bytes, now + offset, size);
        std::memcpy(newest + offset, now + offset, size);
      }
    }
    assert(std::memcmp(now, newest, sizeof(testing::DeviceState)) == 0 &&
           "a device state write was not marked for the draw log");
  }
  for (uint64_t& word : m_Dirty) word = 0;
  DrawEntry& entry = m_Entries.emplace_back();
  entry.call = call;
  entry.changesEnd = m_Changes.size();
  return entry;
}

void DrawLog::DropOldest(size_t count) {
  // The first kept entry's state becomes the base.
  const size_t end = m_Entries[count].changesEnd;
  // Applied oldest first, so the last write to a piece wins.
  for (size_t i = 0; i < end; ++i) Apply(m_Changes[i], m_Base);
  m_Changes.erase(m_Changes.begin(), m_Changes.begin() + static_cast<std::ptrdiff_t>(end));
  m_Entries.erase(m_Entries.begin(), m_Entries.begin() + static_cast<std::ptrdiff_t>(count));
  // Ends of 10 and 14 become 0 and 4 when 10 changes go.
  for (DrawEntry& entry : m_Entries) entry.changesEnd -= end;
  // The replay position counts from the old list start, so Records must begin again from the new
  // base.
  m_Records.clear();
}

const testing::DrawRecord* DrawLog::Records(size_t* count) {
  if (m_Records.empty()) {
    m_RecordState = m_Base;
    m_RecordChanges = 0;
  }
  m_Records.reserve(m_Entries.size());
  for (size_t i = m_Records.size(); i < m_Entries.size(); ++i) {
    const DrawEntry& entry = m_Entries[i];
    for (; m_RecordChanges < entry.changesEnd; ++m_RecordChanges) Apply(m_Changes[m_RecordChanges], m_RecordState);
    testing::DrawRecord& record = m_Records.emplace_back(entry.call, m_RecordState);
    record.type = entry.type;
    record.baseVertex = entry.baseVertex;
    record.startVertex = entry.startVertex;
    record.minIndex = entry.minIndex;
    record.vertexCount = entry.vertexCount;
    record.primitiveCount = entry.primitiveCount;
    record.userVertices = entry.userVertices;
  }
  *count = m_Records.size();
  return m_Records.data();
}

// The states and marks can stay, as the next Append finds no entries and resets them.
void DrawLog::Clear() {
  m_Entries.clear();
  m_Changes.clear();
  m_Records.clear();
}

}  // namespace d3d9::detail
