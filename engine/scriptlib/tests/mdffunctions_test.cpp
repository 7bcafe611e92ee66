// The world's MDF_ functions in the script function registry: their ids,
// names and native entries, and calls through the interpreter with the
// modifier and object prefixes of compiled code.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <new>

#include "kernel/mem/allocatorinterface.h"
#include "script/aistack.h"
#include "script/functionregistry.h"
#include "script/interpreter.h"
#include "script/modifier_scr.h"
#include "script/scriptword.h"
#include "script/valuetypes.h"
#include "scriptlib/corelibrary.h"
#include "testsupport/scriptdata/assembler.h"
#include "corelibrarytestsupport.h"
#include "world/gao.h"
#include "world/mdflibrary.h"
#include "world/modifier.h"

namespace {

// A modifier keeping the typed parameters scripts set.
class MdfParamModifier final : public Modifier {
 public:
  void SetInt(uint64_t key, uint32_t value, uint32_t) override { m_Ints[key] = value; }
  // The count check keeps a read of an unset key from inserting an entry through operator[], which
  // would spoil the tests' checks on the size of the map.
  uint32_t GetInt(uint64_t key) override { return m_Ints.count(key) ? m_Ints[key] : 0; }
  void SetVector(uint64_t key, const mth::Vector3& value) override { m_Vectors[key] = value; }
  // The pointer leads into the map itself, so it holds only while that entry exists; an unset key
  // gives null.
  const mth::Vector3* GetVector(uint64_t key) override { return m_Vectors.count(key) ? &m_Vectors[key] : nullptr; }
  std::map<uint64_t, uint32_t> m_Ints;
  std::map<uint64_t, mth::Vector3> m_Vectors;
};

// Constructs a T in storage taken from the mem allocator, so it must be released with
// MdfDeleteInWindow and not with delete.
template <class T>
T* MdfNewInWindow() {
  return ::new (mem::GetAllocator()->AllocAligned(sizeof(T), alignof(T))) T;
}
template <class T>
void MdfDeleteInWindow(T* p) {
  // FreeAligned only takes back raw memory, so the destructor has to run first. p must not be
  // null.
  p->~T();
  mem::GetAllocator()->FreeAligned(p);
}

class MdfFunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    corelibtest::RegisterLibrary(&library_);
    object_ = MdfNewInWindow<Gao>();
    // Taken by reference to fill modifiers_ itself. The order of adding decides the rank:
    // modifiers_[0] is rank 0 and modifiers_[1] is rank 1.
    for (MdfParamModifier*& m : modifiers_) {
      m = MdfNewInWindow<MdfParamModifier>();
      // Both share the kind the tests encode, so only the rank tells them apart.
      m->mu32_Kind = 9;
      object_->AddModifier(m);
    }
    AIStack::Reset(0, 0);
  }
  void TearDown() override {
    // Each modifier leaves the object before it is freed, and the object goes last, so it never
    // holds a pointer to a freed modifier.
    for (MdfParamModifier* m : modifiers_) {
      object_->RemoveModifier(m);
      MdfDeleteInWindow(m);
    }
    MdfDeleteInWindow(object_);
    corelibtest::UnregisterLibrary();
  }
  AIResult RunCode(scriptdata::Assembler& code) {
    AICell* cells = code.Cells();
    EXPECT_NE(cells, nullptr);
    // A gtest ASSERT cannot be used in a function that returns a value, so the failure is recorded
    // above and the run is given up here.
    if (cells == nullptr) return kAIExitAbort;
    AIContext* context = AIContext::Get();
    context->BeginInstance(nullptr);
    // Set after BeginInstance, which starts the context afresh with no instance; unprefixed object
    // calls then act on object_.
    context->mp_CurrentObject = context->mp_HomeObject = object_;
    return AIInterpreter::Run(nullptr, nullptr, nullptr, 0, cells);
  }
  template <class T>
  static T PopMdfValue() {
    return corelibtest::PopStackValue<T>();
  }
  // The encoded reference of the rank-th modifier of a kind on the object.
  static int32_t MdfEncoded(uint32_t kind, uint32_t rank) {
    // Bit 0 is set, the rank starts at bit 1 and the kind at bit 17. Kind 9, rank 1 gives 0x120000
    // | 2 | 1 = 0x120003. A rank of 65536 or more would run into the kind.
    return static_cast<int32_t>((kind << 17) | (rank << 1) | 1);
  }

  scriptlib::CoreLibrary library_;
  Gao* object_ = nullptr;
  MdfParamModifier* modifiers_[2] = {};
};

TEST_F(MdfFunctionsTest, AllThirtyAreRegisteredAtTheWorldsIdsWithTheirNativeEntries) {
  uint32_t count = 0;
  const mdf::FunctionEntry* natives = mdf::GetFunctions(&count);
  ASSERT_EQ(count, mdf::kFunctionCount);
  for (uint32_t k = 0; k < count; ++k) {
    SCOPED_TRACE(natives[k].mpsz_Name);
    const uint32_t index = AIFunctionRegistry::IndexOf(mdf::FunctionId(k));
    // Index 0 stands for an id that is not registered.
    ASSERT_NE(index, 0u);
    const AIFunctionRecord* record = AIFunctionRegistry::At(index);
    EXPECT_EQ(record->mu32_Id, mdf::FunctionId(k));
    EXPECT_EQ(record->mu32_Kind, kAIKindLibraryFunction);
    EXPECT_STREQ(record->mpsz_Name, natives[k].mpsz_Name);
    EXPECT_EQ(record->mp_Implementation, natives[k].mp_Native);
    EXPECT_NE(record->mp_Wrapper, nullptr);
  }
  // Literal ids check what the loop cannot, since it takes its ids from FunctionId on both sides.
  // From 0x3A9A to 0x3AB7 there are thirty numbers.
  EXPECT_STREQ(AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(0x3A9AFFFF))->mpsz_Name, "MDF_ControlApplySet");
  EXPECT_STREQ(AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(0x3AB7FFFF))->mpsz_Name, "WOR_GetMdfWorScript");
}

TEST_F(MdfFunctionsTest, ScriptsSetAndReadParametersOfThePrefixedModifier) {
  scriptdata::Assembler a;
  // rank 1: key (7, 2) := 42, then read back; rank 0: vector key (1, 0).
  a.Int(MdfEncoded(9, 1)).Op("ultramdf").Int(7).Int(2).Int(42).Id(mdf::FunctionId(2));
  a.Int(MdfEncoded(9, 1)).Op("ultramdf").Int(7).Int(2).Id(mdf::FunctionId(3));
  a.Int(MdfEncoded(9, 0)).Op("ultramdf").Int(1).Int(0).Vector(1.5f, -2.0f, 3.0f).Id(mdf::FunctionId(6));
  a.Int(MdfEncoded(9, 0)).Op("ultramdf").Int(1).Int(0).Id(mdf::FunctionId(7));
  // An unprefixed call works on the home instance (none here): reads 0.
  a.Int(7).Int(2).Id(mdf::FunctionId(3));
  // The object's second modifier of kind 9, and its kind.
  a.Int(static_cast<int32_t>(script::ToWord(object_))).Op("ultraobj").Int(9).Int(1).Id(mdf::FunctionId(19));
  a.Int(MdfEncoded(9, 1)).Op("ultramdf").Id(mdf::FunctionId(10));
  // Run to the end cell: no exit code.
  ASSERT_FALSE(AIIsExitCode(RunCode(a)));

  EXPECT_EQ(modifiers_[1]->m_Ints.at(mdf::MakeKey(7, 2)), 42u);
  // The write reached rank 1 alone, although both modifiers have the same kind.
  EXPECT_EQ(modifiers_[0]->m_Ints.size(), 0u);
  const mth::Vector3 set = modifiers_[0]->m_Vectors.at(mdf::MakeKey(1, 0));
  EXPECT_EQ(set.x, 1.5f);
  EXPECT_EQ(set.z, 3.0f);
  // The run leaves its results on the stack, so they come off in reverse order of the calls: the
  // kind first, the 42 last.
  EXPECT_EQ(PopMdfValue<int32_t>(), 9);
  EXPECT_EQ(PopMdfValue<script::Word>(), script::ToWord(modifiers_[1]));
  EXPECT_EQ(PopMdfValue<int32_t>(), 0);
  const mth::Vector3 read = PopMdfValue<mth::Vector3>();
  EXPECT_EQ(read.y, -2.0f);
  EXPECT_EQ(PopMdfValue<int32_t>(), 42);
  // Each call ended its prefix.
  EXPECT_EQ(AIContext::Get()->m_CurrentInstance, AIContext::Get()->m_HomeInstance);
  EXPECT_EQ(AIContext::Get()->mp_CurrentObject, object_);
}

TEST_F(MdfFunctionsTest, TooFewArgumentsStopTheCodeAndChangeNothing) {
  scriptdata::Assembler a;
  // The setter needs two key parts and a value, but only one integer is pushed.
  a.Int(MdfEncoded(9, 1)).Op("ultramdf").Int(42).Id(mdf::FunctionId(2));
  EXPECT_EQ(RunCode(a), kAIExitAbort);
  EXPECT_TRUE(modifiers_[1]->m_Ints.empty());
}

}  // namespace
