/*
 * Checks the entry reader on entries built in memory: how many bytes each version consumes, which
 * flag bits survive, and that a truncated entry is refused with the destination unchanged.
 */
#include <gtest/gtest.h>

#include "animation/actionitementry.h"
#include "soundsharedtestsupport.h"

namespace {

TEST(ActionItemEntry, LengthAndFlagsByVersionInBothByteOrders) {
  struct Case {
    uint16_t version;
    uint8_t storedFlags;
    uint8_t flags;
    uint32_t consumed;
  };
  const Case cases[] = {
      {0, 0xFF, 0xF9, 8},   // the oldest entries: eight bytes, bits 1 and 2 cleared
      {58, 0x06, 0x00, 6},  // still cleared
      {59, 0x06, 0x06, 6},  // kept as stored
  };
  for (bool big : sstest::kByteOrders) {
    for (const Case& c : cases) {
      sstest::Bytes b(big);
      b.W().U16(0x1234).U16(0xBEEF);
      const uint8_t tail[] = {0x7A, c.storedFlags, 0xEE, 0xEE};
      // Version 0 also gets the two 0xEE bytes that the reader has to pass over; later versions
      // end with the flags.
      b.W().Bytes(tail, c.version == 0 ? 4 : 2);
      b.W().U16(0x5555);  // the next entry
      sstest::Reading r(b.Take(), big);
      ActionItemEntry e{};
      ASSERT_TRUE(ActionItemEntry::Read(&e, r.reader, c.version));
      EXPECT_EQ(e.mu16_First, 0x1234);
      EXPECT_EQ(e.mu16_Second, 0xBEEF);
      EXPECT_EQ(e.mu8_Third, 0x7A);
      EXPECT_EQ(e.mu8_Flags, c.flags) << "version " << c.version;
      // The 0x5555 behind the entry must stay unread, which shows up a reader that takes eight
      // bytes where six are stored.
      EXPECT_EQ(r.Consumed(), c.consumed);
    }
  }
  // Big-endian data: the stored bytes 0x12 0x34 give 0x1234.
  std::vector<uint8_t> raw = {0x12, 0x34, 0, 1, 2, 3};
  sstest::Reading r(raw, true);
  ActionItemEntry e{};
  ASSERT_TRUE(ActionItemEntry::Read(&e, r.reader, 59));
  EXPECT_EQ(e.mu16_First, 0x1234);
}

TEST(ActionItemEntry, ShortEntryIsRefusedAndLeavesTheEntry) {
  for (uint16_t version : {uint16_t{0}, uint16_t{60}}) {
    std::vector<uint8_t> raw(version == 0 ? 8 : 6, 0x41);
    sstest::ExpectEveryTruncationRefused(raw, false, [&](StreamReader& reader) {
      // The starting values differ from anything the 0x41 fill could give, so a write to the first
      // field would show.
      ActionItemEntry e{1, 2, 3, 4};
      const bool ok = ActionItemEntry::Read(&e, reader, version);
      EXPECT_EQ(e.mu16_First, 1);  // untouched
      return ok;
    });
  }
}

}  // namespace
