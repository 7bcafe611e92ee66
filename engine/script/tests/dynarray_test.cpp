/*
 * Runs short assembled scripts against the dynamic array opcodes and checks the raw array
 * descriptor and the script stack afterwards. A script pushes the array id, then any index or
 * value, then names the opcode; most opcodes also carry an element size in bytes. The arrays sit
 * in the shared globals reached through g(), so what one script leaves in an array is the starting
 * point of the next script in that test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "script/code.h"
#include "scripttestsupport.h"

namespace {

using scriptdata::Assembler;
using namespace scripttest;

class DynArrayOpcodeTest : public ScriptEngineTest {
 protected:
  std::vector<int32_t> Elements(uint32_t which = 0) {
    const AIDynArray& array = g().ma_Arrays[which];
    const auto* storage = script::FromWordAs<int32_t>(array.mw_Storage);
    // The expectation does not end the function, so the return below still needs its own null
    // check to avoid building a range from a null pointer.
    if (array.mu32_Count > 0) {
      EXPECT_NE(storage, nullptr);
    }
    return storage ? std::vector<int32_t>(storage, storage + array.mu32_Count) : std::vector<int32_t>{};
  }
  // Appends values to array 0 with dynarray_add.
  void Fill(std::initializer_list<int32_t> values) {
    Assembler code;
    for (int32_t v : values) code.Id(ArrayId(0)).Int(v).Op("dynarray_add", {4});
    EXPECT_FALSE(AIIsExitCode(Run(code)));
  }
};

TEST_F(DynArrayOpcodeTest, AddGrowsByTheGranularityAndCountsAreExact) {
  g().ma_Arrays[0].mu32_Granularity = 2;
  Fill({5, 6, 7});
  EXPECT_EQ(Elements(), (std::vector<int32_t>{5, 6, 7}));
  // Capacity is in bytes: 5 and 6 fill the first 8, and 7 forces a second granule, giving 16.
  EXPECT_EQ(g().ma_Arrays[0].mu32_Capacity, 16u);  // two granules of two 4-byte elements
  EXPECT_EQ(AIStack::GetDepth(), 0u);              // each add ends its statement

  Assembler count;
  count.Id(ArrayId(0)).Op("dynarray_getnum").Id(ArrayId(0)).Int(1).Op("dynarray_getat", {4});
  Run(count);
  EXPECT_EQ(AIStack::GetDepth(), 2u);
  EXPECT_EQ(AIStack::GetTop(), 8u);
  EXPECT_EQ(Top<int32_t>(), 6);
  EXPECT_EQ(*static_cast<int32_t*>(AIStack::Peek(1)), 3);
  // getat pushes the element's own address.
  EXPECT_EQ(AIStack::Peek(), script::FromWordAs<int32_t>(g().ma_Arrays[0].mw_Storage) + 1);

  Assembler granularity;
  granularity.Id(ArrayId(0)).Int(50).Op("dynarray_setgran");
  Run(granularity);
  EXPECT_EQ(g().ma_Arrays[0].mu32_Granularity, 50u);

  Assembler clear;
  clear.Id(ArrayId(0)).Op("dynarray_clear");
  Run(clear);
  EXPECT_EQ(g().ma_Arrays[0].mu32_Count, 0u);
  EXPECT_EQ(AIStack::GetDepth(), 1u);  // the array stays
  Assembler release;
  release.Id(ArrayId(0)).Op("dynarray_free");
  Run(release);
  EXPECT_EQ(g().ma_Arrays[0].mw_Storage, 0u);
  EXPECT_EQ(g().ma_Arrays[0].mu32_Capacity, 0u);
}

TEST_F(DynArrayOpcodeTest, SetInsertAndRemoveFollowTheirRules) {
  Assembler set;
  set.Id(ArrayId(0)).Int(5).Int(9).Op("dynarray_setat", {4});
  Run(set);
  // Index 5 on an empty array makes the count 6, and the gap at 0 to 4 is filled with the same 9.
  EXPECT_EQ(Elements(), std::vector<int32_t>(6, 9));  // every new element gets the value
  EXPECT_EQ(g().ma_Arrays[0].mu32_Capacity, 4u * (5 + 100 + 1));

  Assembler overwrite;
  // The three statements build on each other: {9,9,1,9,9,9}, then 3 goes in front and shifts the
  // rest up to make seven elements, so index 7 equals the count and 4 lands at the end.
  overwrite.Id(ArrayId(0)).Int(2).Int(1).Op("dynarray_setat", {4});
  overwrite.Id(ArrayId(0)).Int(0).Int(3).Op("dynarray_insat", {4});
  overwrite.Id(ArrayId(0)).Int(7).Int(4).Op("dynarray_insat", {4});  // at the count: appends
  Run(overwrite);
  EXPECT_EQ(Elements(), (std::vector<int32_t>{3, 9, 9, 1, 9, 9, 9, 4}));

  Assembler remove;
  remove.Id(ArrayId(0)).Int(0).Op("dynarray_removeat", {4});
  Run(remove);
  EXPECT_EQ(Elements(), (std::vector<int32_t>{4, 9, 9, 1, 9, 9, 9}));  // the last moves into the hole
  EXPECT_EQ(AIStack::GetDepth(), 0u);
}

TEST_F(DynArrayOpcodeTest, RemoveOfTheFirstOfThreeKeepsTheLastInItsPlace) {
  Fill({1, 2, 3});
  Assembler remove;
  remove.Id(ArrayId(0)).Int(0).Op("dynarray_removeat", {4});
  Run(remove);
  // Shifting down would give {2, 3}; {3, 2} shows that removal does not preserve order.
  EXPECT_EQ(Elements(), (std::vector<int32_t>{3, 2}));
}

TEST_F(DynArrayOpcodeTest, IndexesOutsideTheArrayAndDamagedValuesAbort) {
  struct Case {
    const char* name;
    std::function<void(Assembler&)> program;
  };
  // Array 0 holds two elements here. Reading at 2 is already out of range, while inserting at 2
  // would append, so the insert case uses 3. Setting past the end normally grows the array, so
  // that case needs an index whose byte size cannot fit in 32 bits.
  const Case cases[] = {
      {"remove from empty", [](Assembler& a) { a.Id(ArrayId(1)).Int(0).Op("dynarray_removeat", {4}); }},
      {"get past the count", [](Assembler& a) { a.Id(ArrayId(0)).Int(2).Op("dynarray_getat", {4}); }},
      {"get negative", [](Assembler& a) { a.Id(ArrayId(0)).Int(-1).Op("dynarray_getat", {4}); }},
      {"insert past the count", [](Assembler& a) { a.Id(ArrayId(0)).Int(3).Int(0).Op("dynarray_insat", {4}); }},
      {"set negative", [](Assembler& a) { a.Id(ArrayId(0)).Int(-1).Int(0).Op("dynarray_setat", {4}); }},
      {"set too far", [](Assembler& a) { a.Id(ArrayId(0)).Int(0x7FFFFFFF).Int(0).Op("dynarray_setat", {4}); }},
      {"element size 0", [](Assembler& a) { a.Id(ArrayId(0)).Int(0).Op("dynarray_add", {0}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g().ma_Arrays[0] = AIDynArray{};
    Fill({1, 2});
    Assembler code;
    c.program(code);
    EXPECT_EQ(Run(code), kAIExitAbort);
    // A refused operation must leave the contents as they were, with no partial growth or write.
    EXPECT_EQ(Elements(), (std::vector<int32_t>{1, 2}));
    AIStack::Reset(0, 0);
    // The storage has to be freed before the descriptor is overwritten, since the descriptor holds
    // the pointer to it.
    if (void* storage = script::FromWord(g().ma_Arrays[0].mw_Storage)) mem::GetAllocator()->Free(storage);
  }
  g().ma_Arrays[0] = AIDynArray{};

  // A count larger than the storage is refused before any access.
  g().ma_Arrays[1].mu32_Count = 3;
  Assembler damaged;
  // Index 0 lies below the claimed count of 3, so an index check alone would let this read
  // through.
  damaged.Id(ArrayId(1)).Int(0).Op("dynarray_getat", {4});
  EXPECT_EQ(Run(damaged), kAIExitAbort);
  g().ma_Arrays[1] = AIDynArray{};
}

TEST_F(DynArrayOpcodeTest, SortCallsTheComparatorOfEachSort) {
  Assembler body;
  body.Id(kCompareInts);
  std::vector<uint32_t> words = body.Words();
  g().m_Procedure.mp_Cells = AICode_BuildCells(words.data(), words.size());
  AISignal signal{};
  // The signal points at the procedure, not at its cells, so replacing mp_Cells further down
  // changes the comparator without rebuilding the signal.
  signal.mw_Procedure = script::ToWord(&g().m_Procedure);

  for (int32_t stable : {0, 1}) {
    SCOPED_TRACE(stable);
    // Without this the second pass would append to the sorted result of the first and sort twelve
    // elements.
    g().ma_Arrays[0].mu32_Count = 0;
    Fill({4, -2, 9, 0, 4, 1});
    g().mu32_Counter = 0;
    Assembler sort;
    sort.Id(ArrayId(0)).Bytes(0x3C, &signal, sizeof(signal)).Int(stable).Op("dynarray_sort", {4});
    EXPECT_FALSE(AIIsExitCode(Run(sort)));
    EXPECT_EQ(Elements(), (std::vector<int32_t>{-2, 0, 1, 4, 4, 9}));
    EXPECT_GT(g().mu32_Counter, 0u);
    EXPECT_EQ(AIStack::GetDepth(), 0u);
    // Frame index 0 shows that every frame entered for a comparator call was left again.
    EXPECT_EQ(AIContext::Get()->mu32_FrameIndex, 0u);
  }

  // A comparator that aborts stops the sort and the code.
  Assembler aborting;
  aborting.Id(0x090000);
  words = aborting.Words();
  AICode_FreeCells(g().m_Procedure.mp_Cells);
  g().m_Procedure.mp_Cells = AICode_BuildCells(words.data(), words.size());
  Assembler sort;
  // The array still holds six elements, so the comparator is called. The trailing kCount is there
  // to show whether execution went on past the failed sort: the counter must stay 0.
  sort.Id(ArrayId(0)).Bytes(0x3C, &signal, sizeof(signal)).Int(0).Op("dynarray_sort", {4}).Id(kCount);
  g().mu32_Counter = 0;
  EXPECT_EQ(Run(sort), kAIExitAbort);
  EXPECT_EQ(g().mu32_Counter, 0u);
}

}  // namespace
