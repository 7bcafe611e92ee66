#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "script/code.h"
#include "scripttestsupport.h"

namespace {

using scriptdata::Assembler;

class StoredCodeTest : public scripttest::ScriptEngineTest {};

int64_t CellValue(const AICell& cell) {
  int64_t value;
  std::memcpy(&value, &cell, 8);
  return value;
}

TEST_F(StoredCodeTest, JumpAndSwitchOffsetsFollowTheCellLayout) {
  Assembler a;
  a.Int(3);                                 // words 0-1
  a.Jump("jump", "end");                    // words 2-3
  a.Label("back");                          // word 4
  a.Switch({{1, "back"}, {7, "end"}}, "");  // words 4-11: three entries
  a.Jump("jumpfalse", "back");              // words 12-13
  a.Label("end");                           // word 14
  a.Switch({}, "end");                      // words 14-17: the default only
  const std::vector<uint32_t> w = a.Words();
  ASSERT_EQ(w.size(), 18u);
  EXPECT_EQ(w[2], 2101u << 16);
  EXPECT_EQ(static_cast<int32_t>(w[3]), 14 - 3);  // target = cell 1 + offset
  EXPECT_EQ(w[4], 2003u << 16);
  EXPECT_EQ(w[5], 3u);
  EXPECT_EQ(w[7], 0u);  // no default
  EXPECT_EQ(w[8], 1u);
  EXPECT_EQ(static_cast<int32_t>(w[9]), 4 - 6);  // switch offsets count from cell 2
  EXPECT_EQ(w[10], 7u);
  EXPECT_EQ(static_cast<int32_t>(w[11]), 14 - 6);
  EXPECT_EQ(w[12], 2102u << 16);
  EXPECT_EQ(static_cast<int32_t>(w[13]), 4 - 13);
  EXPECT_EQ(static_cast<int32_t>(w[17]), 14 - 16);

  // In cells every word of these instructions is widened with its sign, and
  // cell 0 holds the id's registry index.
  AICell* cells = a.Cells();
  ASSERT_NE(cells, nullptr);
  EXPECT_EQ(cells[0].mu32_Word0, AIFunctionRegistry::IndexOf(0x140000));
  EXPECT_EQ(CellValue(cells[9]), -2);
  EXPECT_EQ(CellValue(cells[13]), -9);
  EXPECT_TRUE(cells[18].IsEnd());
}

TEST_F(StoredCodeTest, ConstantsStringsAndNamesKeepTheirBytes) {
  Assembler a;
  a.Vector(1.0f, 2.0f, 3.0f);            // words 0-3, packed payload
  a.String("abcdefg");                   // words 4-7: id, n = 2, text
  a.Named("mcall", {11, 12}, "Proc");    // words 8-13: id, two fixed words, n = 2, name
  a.Constant(0x44, {0xFFFFFFFFu, 2, 3}); // words 14-17: one value per cell
  AICell* cells = a.Cells();
  ASSERT_NE(cells, nullptr);
  float v[3];
  std::memcpy(v, &cells[1], 12);
  EXPECT_EQ(v[2], 3.0f);
  EXPECT_EQ(cells[5].mu32_Word0, 2u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&cells[6]), "abcdefg");
  EXPECT_EQ(CellValue(cells[9]), 11);
  EXPECT_EQ(CellValue(cells[11]), 2);
  EXPECT_STREQ(reinterpret_cast<const char*>(&cells[12]), "Proc");
  EXPECT_EQ(CellValue(cells[15]), -1);
  EXPECT_EQ(cells[14].mu32_Word0, AIFunctionRegistry::IndexOf(0x440000));
  EXPECT_NE(cells[14].mu32_Word0, 0u);
}

TEST_F(StoredCodeTest, DamagedWordsAreRefusedWithoutReadingPastThem) {
  // Instructions that run past the stored words.
  const std::vector<std::vector<uint32_t>> truncated = {
      {0x140000},                    // a constant without its value
      {0x170000, 5, 1},              // a string longer than what is left
      {0x170000},                    // a string without its length
      {2003u << 16, 0x40000000, 0},  // a switch of a billion entries
      {2082u << 16, 1},              // a call without its name length
      {0x310000, 1, 2, 3},           // a trigger cut short
  };
  for (const auto& words : truncated) EXPECT_EQ(AICode_BuildCells(words.data(), words.size()), nullptr);

  // Random words: every result is either refused or whole and ended.
  std::mt19937 random(1234);
  const uint32_t ids[] = {0x140000, 0x170000, 0x160000, 2003u << 16, 2082u << 16, 2813u << 16, 0x310000, 3170u << 16, 7};
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint32_t> words(1 + random() % 40);
    for (uint32_t& word : words) word = random() % 3 == 0 ? ids[random() % 9] : random() % 8;
    AICell* cells = AICode_BuildCells(words.data(), words.size());
    if (cells != nullptr) {
      EXPECT_TRUE(cells[words.size()].IsEnd());
      AICode_FreeCells(cells);
    }
  }
}

}  // namespace
