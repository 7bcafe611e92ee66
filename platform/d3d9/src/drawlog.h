#pragma once
// The device's draw log: every draw's parameters and the state it drew with.
// A full device state is about 10 KB, and a draw mostly changes a few
// constants or a binding, so the log keeps the state as what changed since
// the previous draw, in pieces of kPieceBytes: the device marks the bytes
// it writes (Touch), and a draw looks only at the marked pieces. The full
// records that tests read are put together only when asked for, and kept
// until the log moves on.
#include <cstddef>
#include <cstdint>

#include "d3d9/testing.h"
#include "win32/sysalloc.h"

namespace d3d9::detail {

// A draw as logged: the record's own fields, and where its state ends in
// the log's change list.
struct DrawEntry {
  testing::Call call{};
  D3DPRIMITIVETYPE type{};
  int baseVertex = 0;
  UINT startVertex = 0;
  UINT minIndex = 0;
  UINT vertexCount = 0;
  UINT primitiveCount = 0;
  win32::detail::SysVector<uint8_t> userVertices;
  size_t changesEnd = 0;
};

class DrawLog {
 public:
  // Small pieces: a draw mostly changes a register or two of 16 bytes, and
  // each changed piece is compared, copied into the change list and into
  // the newest state at every draw.
  static constexpr size_t kPieceBytes = 64;
  static constexpr size_t kPieces = (sizeof(testing::DeviceState) + kPieceBytes - 1) / kPieceBytes;
  static constexpr size_t kDirtyWords = (kPieces + 63) / 64;

  // The state's bytes [offset, offset + size) were written.
  void Touch(size_t offset, size_t size) {
    if (size == 0 || offset >= sizeof(testing::DeviceState)) return;
    const size_t first = offset / kPieceBytes, last = (offset + size - 1) / kPieceBytes;
    for (size_t i = first; i <= last && i < kPieces; ++i) m_Dirty[i / 64] |= uint64_t{1} << (i % 64);
  }
  void TouchAll() { Touch(0, sizeof(testing::DeviceState)); }

  // A new entry for a draw made with `state`. When the log is full its
  // newest quarter is kept.
  DrawEntry& Append(testing::Call call, const testing::DeviceState& state);
  // The full records, oldest first.
  const testing::DrawRecord* Records(size_t* count);
  void Clear();
  size_t Size() const { return m_Entries.size(); }
  // Pieces of state held for the logged draws.
  size_t ChangeCount() const { return m_Changes.size(); }

 private:
  struct Piece {
    uint32_t index;
    uint8_t bytes[kPieceBytes];
  };
  static size_t PieceSize(size_t index);
  static void Apply(const Piece& piece, testing::DeviceState& state);
  void DropOldest(size_t count);

  // Pieces written since the newest entry, a bit each.
  uint64_t m_Dirty[kDirtyWords] = {};
  win32::detail::SysVector<DrawEntry> m_Entries;
  win32::detail::SysVector<Piece> m_Changes;
  testing::DeviceState m_Base{};    // the state before the first change
  testing::DeviceState m_Newest{};  // the state of the newest entry
  // The records put together so far, and the state of the last of them.
  win32::detail::SysVector<testing::DrawRecord> m_Records;
  testing::DeviceState m_RecordState{};
  size_t m_RecordChanges = 0;
};

}  // namespace d3d9::detail
