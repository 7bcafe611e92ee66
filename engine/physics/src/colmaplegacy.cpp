/*
 * Moves a stream past the navigation block stored by older resource versions, keeping none of its
 * content. SkipLegacyNavData puts a bounded cursor on the block and passes over its parts in
 * stored order, with sizes and optional fields chosen by version. The nested skippers share that
 * cursor, whose first failure sticks, so an error anywhere makes the whole call return false.
 * Success means the expected records were passed, not that the end of the block was reached.
 */
#include "enginephysics/colmaplegacy.h"

#include <vector>

#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"

namespace physics {

namespace {

constexpr uint64_t kNavVectorBytes = 12;

// A bounded cursor: every count is compared with the bytes left before the
// records it announces are passed over.
class NavBlockCursor {
 public:
  // The end is an absolute stream position. A stream already at or past it gets a budget of zero,
  // so the first real read fails. The reader must have a stream, which SkipLegacyNavData checks
  // beforehand.
  NavBlockCursor(StreamReader& reader, uint32_t end) : m_Reader(reader), m_Stream(*reader.GetStream()) {
    const uint32_t at = m_Stream.Tell();
    m_Left = end > at ? end - at : 0;
  }

  bool Ok() const { return m_Ok; }
  // Clears the flag and returns false through the assignment's value; nothing sets it back.
  bool Fail() { return m_Ok = false; }

  bool Skip(uint64_t bytes) {
    if (!m_Ok || bytes > m_Left) return Fail();
    m_Left -= bytes;
    while (bytes > 0) {
      // The stream's Skip takes a signed 32-bit distance, so large skips are cut up: 0x50000000
      // bytes go as 0x40000000 and then 0x10000000.
      const uint32_t step = bytes > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(bytes);
      if (!m_Stream.Skip(static_cast<int32_t>(step))) return Fail();
      bytes -= step;
    }
    return true;
  }
  bool U16(uint32_t& out) {
    uint16_t value = 0;
    // The budget is tested before the read, so a field is not read across the end of the block.
    if (!m_Ok || m_Left < 2 || m_Reader.ReadU16(&value, "nav") != 2) return Fail();
    m_Left -= 2;
    out = value;
    return true;
  }
  bool U32(uint32_t& out) {
    if (!m_Ok || m_Left < 4 || m_Reader.Read32(&out, "nav") != 4) return Fail();
    m_Left -= 4;
    return true;
  }
  bool U8(uint32_t& out) {
    uint8_t value = 0;
    if (!m_Ok || m_Left < 1 || m_Stream.Read(&value, 1) != 1) return Fail();
    m_Left -= 1;
    out = value;
    return true;
  }
  // count records of at least minBytes each can still be in the block.
  bool Fits(uint64_t count, uint64_t minBytes) {
    // Nothing is consumed here. The product is taken in 64 bits, so a 32-bit count times these
    // small record sizes cannot wrap.
    if (!m_Ok || count * minBytes > m_Left) return Fail();
    return true;
  }
  // A u16 count, then that many records of recordBytes.
  bool CountedRecords(uint64_t recordBytes) {
    uint32_t count = 0;
    return U16(count) && Skip(count * recordBytes);
  }

 private:
  StreamReader& m_Reader;
  ResourceStream& m_Stream;
  uint64_t m_Left = 0;
  bool m_Ok = true;
};

// One tree node is a box index and a tag; tag 1 nests a first child and a
// further tag, tag 2 a second child and an ignored word. Walked with an
// explicit stack, so a deep tree in a damaged file cannot overflow ours.
bool SkipNavTree(NavBlockCursor& cursor) {
  // What is left to do when a child ends: after a first child a further tag is read, after a
  // second child one word is skipped and the parent ends too.
  enum : uint8_t { kAfterFirst, kAfterSecond };
  std::vector<uint8_t> pending;
  bool startNode = true;
  // A root of tag 1 whose first child has tag 0, then a further tag 2 and a second child of tag 0,
  // reads 2 + 2 + 1 + 2 words and the ignored one: 32 bytes. The stack is then empty and the walk
  // succeeds.
  while (cursor.Ok()) {
    uint32_t tag = 0;
    if (startNode) {
      if (!cursor.Skip(4) || !cursor.U32(tag)) return false;
      if (tag == 1) {
        pending.push_back(kAfterFirst);
        continue;
      }
    } else {
      if (pending.empty()) return true;
      const uint8_t resume = pending.back();
      pending.pop_back();
      if (resume == kAfterSecond) {
        if (!cursor.Skip(4)) return false;
        continue;
      }
      if (!cursor.U32(tag)) return false;
    }
    if (tag == 2) {
      pending.push_back(kAfterSecond);
      startNode = true;
      continue;
    }
    startNode = false;  // the node ends; resume its parent
  }
  return false;
}

bool SkipNavQ3(NavBlockCursor& cursor, uint32_t v) {
  uint32_t boxes = 0;
  if (!cursor.U32(boxes)) return false;
  // Without boxes no tree is stored, so the tree walk must not run.
  if (boxes == 0) return true;
  // A box takes at least 26 bytes, or 30 before version 20, when two lists with their own counts
  // follow. Checking this first keeps a damaged count from driving a long loop.
  if (!cursor.Fits(boxes, 2 + 2 * kNavVectorBytes + (v < 20 ? 4 : 0))) return false;
  for (uint32_t i = 0; i < boxes; ++i) {
    uint32_t items = 0;
    if (!cursor.U16(items) || !cursor.Skip(2 * kNavVectorBytes + uint64_t{items} * 4)) return false;
    if (v < 20 && !(cursor.CountedRecords(2) && cursor.CountedRecords(2))) return false;
  }
  return SkipNavTree(cursor);
}

bool SkipNavGrid(NavBlockCursor& cursor, uint32_t v) {
  uint32_t rows = 0;
  if (!cursor.U32(rows) || !cursor.Fits(rows, 4)) return false;
  for (uint32_t r = 0; r < rows; ++r) {
    uint32_t columns = 0;
    if (!cursor.U32(columns) || !cursor.Fits(columns, 1)) return false;
    for (uint32_t c = 0; c < columns; ++c) {
      uint32_t present = 0;
      if (!cursor.U8(present)) return false;
      // An absent cell is the flag byte alone; a present one goes on with two lists, or three from
      // version 5.
      if (present == 0) continue;
      if (!cursor.CountedRecords(4)) return false;
      if (v >= 5 && !cursor.CountedRecords(4)) return false;
      if (!cursor.CountedRecords(2)) return false;
    }
  }
  return true;
}

bool SkipNavUnit(NavBlockCursor& cursor, uint32_t v) {
  // The fixed head is 42 bytes before version 5 and 74 from then on.
  if (!cursor.Skip(2 + 32 + (v >= 5 ? 32 : 0) + 4 + 4) || !SkipNavGrid(cursor, v)) return false;
  uint32_t items = 0;
  if (!cursor.U16(items)) return false;
  for (uint32_t i = 0; i < items; ++i) {
    if (v >= 5 && !cursor.Skip(4)) return false;
    if (v >= 6 && !cursor.Skip(2)) return false;
    uint32_t points = 0;
    if (!cursor.U16(points) || !cursor.Skip(uint64_t{points} * (2 + 4 + kNavVectorBytes))) return false;
    if (v < 19 && !cursor.CountedRecords(2)) return false;
    if (v < 22 && !cursor.CountedRecords(4)) return false;
  }
  uint32_t nodes = 0;
  if (!cursor.U16(nodes)) return false;
  for (uint32_t i = 0; i < nodes; ++i) {
    if (!cursor.Skip(8)) return false;
    // Before version 8 the two lists hold 12-byte records, afterwards 8-byte ones; version 21
    // stores neither list.
    if (v < 8) {
      if (!cursor.CountedRecords(12) || !cursor.CountedRecords(12)) return false;
    } else if (v != 21) {
      if (!cursor.CountedRecords(8) || !cursor.CountedRecords(8)) return false;
    }
  }
  uint32_t links = 0;
  if (!cursor.U16(links)) return false;
  for (uint32_t i = 0; i < links; ++i) {
    if (!cursor.Skip(4 + 8 + (v < 7 ? 32 : 0))) return false;
    uint32_t cells = 0;
    // Vectors lie between consecutive cells: 3 cells take 12 bytes plus 2 vectors of 12, 36 in
    // all. The test on cells keeps the unsigned cells - 1 from wrapping when there are none.
    if (!cursor.U16(cells) || !cursor.Skip(uint64_t{cells} * 4 + (cells > 1 ? (cells - 1) * kNavVectorBytes : 0)))
      return false;
    if (v >= 5 && !cursor.CountedRecords(2)) return false;
  }
  return true;
}

}  // namespace

bool SkipLegacyNavData(StreamReader& reader, uint32_t version, uint32_t end) {
  // These versions count as having no block: the call succeeds and the stream does not move.
  if (version < 4 || version > 26) return true;
  if (!reader.GetStream()) return false;
  const uint32_t v = version;
  NavBlockCursor cursor(reader, end);
  if (v >= 16 && !cursor.Skip(4)) return false;
  uint32_t units = 0;
  if (!cursor.U16(units)) return false;
  // The box tree belongs to the units and is absent when there are none, while the sections after
  // it are still read.
  if (units > 0) {
    if (!SkipNavQ3(cursor, v)) return false;
    // The smallest unit: id, words, float, word, empty grid and lists.
    if (!cursor.Fits(units, 2 + 32 + (v >= 5 ? 32 : 0) + 8 + 4 + 6)) return false;
    for (uint32_t i = 0; i < units; ++i)
      if (!SkipNavUnit(cursor, v)) return false;
  }
  if (v >= 14) {
    uint32_t zones = 0;
    if (!cursor.U16(zones)) return false;
    for (uint32_t i = 0; i < zones; ++i) {
      uint32_t indices = 0;
      if (!cursor.Skip(2) || !cursor.U16(indices) ||
          !cursor.Skip(2 * kNavVectorBytes + (v == 14 ? 4 : 0) + uint64_t{indices} * 2))
        return false;
    }
  }
  if (v == 24) {
    uint32_t rows = 0;
    // A row has one 32-bit word per started group of 16 rows, plus a full extra word at exact
    // multiples: 40 rows take 3 words each, 480 bytes.
    if (!cursor.U16(rows) || !cursor.Skip(uint64_t{rows} * (rows / 16 + 1) * 4)) return false;
  }
  return cursor.Ok();
}

}  // namespace physics
