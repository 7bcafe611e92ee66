// The TBL_ library as compiled code calls it: registered for the object
// table kind through "physics::TableServices", run through its wrappers on
// the script stacks.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>

#include "kernel/com/registry.h"
#include "kernel/mem/allocatorinterface.h"
#include "script/aistack.h"
#include "script/functionregistry.h"
#include "script/interpreter.h"
#include "script/modifier_tbl.h"
#include "script/scriptword.h"
#include "script/valuetypes.h"
#include "testsupport/resource/resourcetestutil.h"
#include "testsupport/scriptdata/librarycalls.h"

namespace {

using script::Modifier_TBL;

class TableCalls : public ::testing::Test, protected scriptdata::LibraryCalls {
 protected:
  void SetUp() override {
    restest::EnsureTables();
    ASSERT_NE(com::BindByName("physics::TableServices", "script::TableServicesInterface"), nullptr);
    ASSERT_TRUE(AIValueTypes_Register());
    Modifier_TBL prototype;
    prototype.RegisterAILibrary();
    AIContext::Get()->BeginInstance(nullptr);
    AIStack::Reset(0, 0);
    // Scripts name the table by its word: it lies in the engine's window.
    void* block = mem::GetAllocator()->AllocAligned(sizeof(Modifier_TBL), 16);
    ASSERT_NE(block, nullptr);
    table = ::new (block) Modifier_TBL();
  }
  void TearDown() override {
    table->~Modifier_TBL();
    mem::GetAllocator()->FreeAligned(table);
    AIStack::Reset(0, 0);
    AIValueTypes_Shutdown();
    if (com::ClassDescriptor* d = com::FindDescriptor("physics::TableServices")) com::Unbind(*d);
  }
  bool Run(uint32_t number) { return LibraryCalls::Run(number, Modifier_TBL::kKind, table); }

  Modifier_TBL* table = nullptr;
};

TEST_F(TableCalls, ShapesLinksAndTheObjectArrayThroughTheWrappers) {
  // TBL_SetShape(-1), then TBL_CurrentShapeGet.
  Push<int32_t>(-1);
  ASSERT_TRUE(Run(1));
  ASSERT_TRUE(Run(14));
  EXPECT_EQ(Pop<int32_t>(), -1);

  // TBL_LinkCreate on a channel no skeleton knows, and TBL_LinkExists of an
  // unknown link: both refused.
  Push<int32_t>(12);
  Push<script::Word>(0);
  ASSERT_TRUE(Run(8));
  EXPECT_EQ(Pop<int32_t>(), -1);
  Push<int32_t>(77);
  ASSERT_TRUE(Run(19));
  EXPECT_EQ(Pop<int32_t>(), 0);
  ASSERT_TRUE(Run(17));
  EXPECT_EQ(Pop<int32_t>(), 0) << "no linked objects";

  // TBL_ShapeObjsGet(array, 2) on the script's own three words: exactly
  // two are written (cleared, nothing linked), the third is left alone.
  const script::Word initial[3] = {0xDEAD, 0xDEAD, 0xDEAD};
  auto* words = static_cast<script::Word*>(AIStack::PushValue(initial, sizeof initial));
  ASSERT_NE(words, nullptr);
  EXPECT_TRUE(AIStack::PushReference(words, sizeof initial));
  Push<int32_t>(2);
  ASSERT_TRUE(Run(18));
  EXPECT_EQ(Pop<int32_t>(), 0);
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[1], 0u);
  EXPECT_EQ(words[2], 0xDEADu);
}

}  // namespace
