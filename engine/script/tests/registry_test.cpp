/*
 * Tests the table that maps the ids of script functions and value types to records, and the
 * interpreter that runs code through it. Compiled code holds a record's index where the file had
 * its id, so an index has to stay right while records are replaced or added behind it. The fixture
 * fills the table with the value types before each test and shuts it down afterwards; in between,
 * tests register records of their own on top.
 */
#include <gtest/gtest.h>

#include "script/code.h"
#include "script/functionregistry.h"
#include "script/instanceexec.h"
#include "script/interpreter.h"
#include "script/photoalbum.h"
#include "script/valuetypes.h"
#include "scripttestsupport.h"
#include "world/gao.h"

namespace {

// This handler and the next do the same and differ only in address, which is how the replacement
// test tells whose record is in the table.
AIResult RegistryTestHandlerA(AICell* i) { return AINext(i, 1); }
AIResult RegistryTestHandlerB(AICell* i) { return AINext(i, 1); }

class FunctionRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(AIValueTypes_Register()); }
  void TearDown() override { AIValueTypes_Shutdown(); }
};

TEST_F(FunctionRegistryTest, ValueTypesFillTheRegistryInOrder) {
  ASSERT_EQ(AIFunctionRegistry::GetCount(), 88u);
  struct Row {
    // The type is the high half of a record's id: 0x14 here stands for id 0x140000.
    uint32_t type, size, flags;
    const char* name;
  };
  const Row rows[] = {
      {0x01, 0, 0, "SCR_eval_Void"},          {0x14, 4, 0x4, "SCR_eval_TYPE_4"},
      {0x16, 12, 0x10, "SCR_eval_TYPE_vector"}, {0x19, 4, 0x6, "SCR_eval_TYPE_4"},
      {0x1A, 4, 0x7, "SCR_eval_TYPE_4"},       {0x1D, 140, 0x10, "SCR_eval_TYPE_stock"},
      {0x31, 228, 0x10, "SCR_eval_TYPE_trigger"}, {0x4B, 1, 0, "SCR_eval_Void"},
      {0x61, 8, 0, "SCR_eval_Void"},           {0x6A, 8, 0x40, "SCR_eval_TYPE_8"},
      {0xCC, 4, 0x4, "SCR_eval_TYPE_4"},
  };
  for (const Row& row : rows) {
    const uint32_t index = AIFunctionRegistry::IndexOf(row.type << 16);
    const AIFunctionRecord* record = AIFunctionRegistry::At(index);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->mu32_Id, row.type << 16) << row.type;
    EXPECT_EQ(record->mu32_Size, row.size) << row.type;
    EXPECT_EQ(record->mu32_Flags, row.flags) << row.type;
    EXPECT_EQ(record->mu32_Kind, uint32_t{kAIKindValueType});
    EXPECT_STREQ(record->mpsz_Name, row.name);
  }
  // Strictly less, so the check covers duplicates as well as order.
  for (uint32_t i = 1; i < AIFunctionRegistry::GetCount(); ++i)
    EXPECT_LT(AIFunctionRegistry::At(i - 1)->mu32_Id, AIFunctionRegistry::At(i)->mu32_Id);
}

// The start-up step run again (an engine started anew) leaves nothing of
// the previous run's script state.
TEST_F(FunctionRegistryTest, StartingAgainClearsFlagsMainActorsContextAndAlbumLimit) {
  Gao actor;
  ASSERT_TRUE(ScriptGlobals::SetFlag(17, 1));
  ScriptGlobals::MainActors()[3] = &actor;
  AIContext::Get()->mp_CurrentObject = &actor;
  PhotoAlbum::SetMaxCount(5);

  // No shutdown comes in between, so this second call has to clear what was set above while the
  // table is already full.
  ASSERT_TRUE(AIValueTypes_Register());
  EXPECT_FALSE(ScriptGlobals::TestFlag(17));
  for (uint32_t i = 0; i < ScriptGlobals::kMainActorCount; ++i) EXPECT_EQ(ScriptGlobals::MainActors()[i], nullptr) << i;
  EXPECT_EQ(AIContext::Get()->mp_CurrentObject, nullptr);
  ASSERT_NE(PhotoAlbum::Get(), nullptr);
  EXPECT_EQ(PhotoAlbum::Get()->mu32_MaxCount, PhotoAlbum::kDefaultMaxCount);
  EXPECT_EQ(AIFunctionRegistry::GetCount(), 88u);  // the types replaced in place
}

TEST_F(FunctionRegistryTest, DeferredRegistrationIsSortedOnceAndUnknownIdsGiveIndexZero) {
  // While sorting is deferred a new record goes to the end, so the first of the three lands at
  // index 88, right behind the value types.
  AIFunctionRegistry::SetDeferredSort(true);
  const uint32_t ids[] = {AIFunctionId(9000, 0xFFFF), AIFunctionId(2601), AIFunctionId(7000, 5)};
  for (uint32_t id : ids) AIFunctionRegistry::Register(scripttest::TestFunctionRecord(id, RegistryTestHandlerA));
  // Appended unsorted while deferred.
  EXPECT_EQ(AIFunctionRegistry::At(88)->mu32_Id, ids[0]);
  // Ending the deferral does the sorting. Records move here, so the index lookups come after it.
  AIFunctionRegistry::SetDeferredSort(false);
  for (uint32_t i = 1; i < AIFunctionRegistry::GetCount(); ++i)
    EXPECT_LT(AIFunctionRegistry::At(i - 1)->mu32_Id, AIFunctionRegistry::At(i)->mu32_Id);
  for (uint32_t id : ids) EXPECT_EQ(AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(id))->mu32_Id, id);

  // Registering an id again in sorted mode replaces it in place.
  const uint32_t before = AIFunctionRegistry::IndexOf(ids[1]);
  AIFunctionRegistry::Register(scripttest::TestFunctionRecord(ids[1], RegistryTestHandlerB));
  EXPECT_EQ(AIFunctionRegistry::IndexOf(ids[1]), before);
  EXPECT_EQ(AIFunctionRegistry::At(before)->mp_Wrapper, &RegistryTestHandlerB);
  EXPECT_EQ(AIFunctionRegistry::GetCount(), 91u);

  // An unknown id yields index 0: the smallest id, a placeholder whose
  // handler aborts.
  EXPECT_EQ(AIFunctionRegistry::IndexOf(AIFunctionId(2008)), 0u);
  const AIFunctionRecord* first = AIFunctionRegistry::At(0);
  EXPECT_EQ(first->mu32_Id, 0x10000u);
  AICell cell{0, 0};
  EXPECT_EQ(first->mp_Wrapper(&cell), kAIExitAbort);
}

// Handlers get only the cell and no user pointer, so their counts live in globals, which the test
// sets to zero itself.
int g_RegistryTestCalls[2];
AIResult RegistryTestCountA(AICell* i) { return ++g_RegistryTestCalls[0], AINext(i, 1); }
AIResult RegistryTestCountB(AICell* i) { return ++g_RegistryTestCalls[1], AINext(i, 1); }

TEST_F(FunctionRegistryTest, CodeRunsTheHandlerRegisteredLastForItsIndex) {
  constexpr uint32_t kId = AIFunctionId(9661, kAINoOwner);
  constexpr uint32_t kLaterId = AIFunctionId(9662, kAINoOwner);
  g_RegistryTestCalls[0] = g_RegistryTestCalls[1] = 0;
  AIFunctionRegistry::Register(scripttest::TestFunctionRecord(kId, RegistryTestCountA));
  scriptdata::Assembler code;
  // Two one-cell instructions, so the end cell is cells[2]. The id has to be registered before
  // this, or it would turn into index 0.
  code.Id(kId).Id(kId);
  AICell* cells = code.Cells();
  ASSERT_NE(cells, nullptr);
  // Code that runs to its end returns the address of the end cell as its result.
  const auto end = reinterpret_cast<AIResult>(cells + 2);
  AIContext::Get()->BeginInstance(nullptr);
  EXPECT_EQ(AIInterpreter::RunCells(cells), end);
  // Replaced in place, and a record added after it: the same code runs the
  // new handler, and the added index runs too.
  AIFunctionRegistry::Register(scripttest::TestFunctionRecord(kId, RegistryTestCountB));
  AIFunctionRegistry::Register(scripttest::TestFunctionRecord(kLaterId, RegistryTestCountA));
  AICell later[2] = {{AIFunctionRegistry::IndexOf(kLaterId), 0}, {0, 0}};
  EXPECT_EQ(AIInterpreter::RunCells(cells), end);
  EXPECT_EQ(AIInterpreter::RunCells(later), reinterpret_cast<AIResult>(later + 1));
  // Two calls from the first run and one through the later index; the second run of cells went to
  // the other counter, giving it 2.
  EXPECT_EQ(g_RegistryTestCalls[0], 3);
  EXPECT_EQ(g_RegistryTestCalls[1], 2);
  // A record without a handler stops the code instead of calling nothing.
  AIFunctionRecord empty = scripttest::TestFunctionRecord(kId, nullptr);
  // Takes the place of the same id, so the index already stored in cells now leads to a record
  // with no handler.
  AIFunctionRegistry::Register(empty);
  EXPECT_EQ(AIInterpreter::RunCells(cells), kAIExitAbort);
  // An index past the registry's end is damaged code.
  AICell past[2] = {{AIFunctionRegistry::GetCount(), 0}, {0, 0}};
  EXPECT_EQ(AIInterpreter::RunCells(past), kAIExitAbort);
}

TEST_F(FunctionRegistryTest, UnknownIdsInLoadedCodeStopItAndPlaceholderTypesAbort) {
  scriptdata::Assembler code;
  // Int takes two cells, the type and its value, so the unknown id sits in cells[2] and the second
  // Int starts at cells[3].
  code.Int(1).Id(AIFunctionId(2008)).Int(2);
  AICell* cells = code.Cells();
  ASSERT_NE(cells, nullptr);
  EXPECT_EQ(cells[2].mu32_Word0, 0u);  // the unknown id became index 0
  AIContext::Get()->BeginInstance(nullptr);
  // Index 0 in a one-cell instruction is the end cell: the code stops there.
  EXPECT_EQ(AIInterpreter::RunCells(cells), reinterpret_cast<AIResult>(cells + 2));
  // Only the 1 was pushed; the push of 2 lies behind the stop.
  EXPECT_EQ(AIStack::GetDepth(), 1u);

  scriptdata::Assembler placeholder;
  // A registered type this time, so its id gets an index other than 0 and its own handler ends the
  // run with an abort.
  placeholder.Int(1).Id(0x2F0000).Int(2);
  AIContext::Get()->BeginInstance(nullptr);
  EXPECT_EQ(AIInterpreter::RunCells(placeholder.Cells()), kAIExitAbort);
  EXPECT_EQ(AIStack::GetDepth(), 1u);
}

}  // namespace
