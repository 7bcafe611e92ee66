// Script instances (kind 0) built from loaded models, and the data-access
// keywords that read and write their variables.
#include <gtest/gtest.h>

#include <cstring>

#include "script/aistack.h"
#include "script/varsdesc.h"
#include "scriptdatatestsupport.h"
#include "world/gao.h"

namespace {

using scriptdata::VarDesc;
using scriptdatatest::IntVar;

constexpr uint32_t kModelA = 0x2100, kModelB = 0x2101, kInstanceA = 0x2600, kInstanceB = 0x2601,
                   kInstanceOther = 0x2602, kRuleList = 0x2400;

// Members of model A: a (reset by partial resets), b, two dynamic arrays
// (the first reset by partial resets), a two-int structure, an int[4].
std::shared_ptr<VarDesc> MembersA() {
  auto members = std::make_shared<VarDesc>();
  scriptdata::VarEntry flagged = IntVar(2, "arr", 8, AIVarEntry::kFlagPartialReset);
  flagged.type = 0x4D0000;
  flagged.size = 20;
  scriptdata::VarEntry kept = IntVar(3, "arr2", 28);
  kept.type = 0x4D0000;
  kept.size = 20;
  scriptdata::VarEntry pair = IntVar(4, "pair", 48);
  pair.size = 8;
  scriptdata::VarEntry table = IntVar(5, "table", 56);
  table.size = 16;
  table.dims[0] = 4;
  members->entries = {IntVar(0, "a", 0, AIVarEntry::kFlagPartialReset), IntVar(1, "b", 4), flagged, kept, pair, table};
  members->bufferSize = 72;
  members->init = {1, 2};
  return members;
}

class ScriptInstanceTest : public scriptdatatest::ScriptFilesTest {
 protected:
  void SetUp() override {
    ScriptFilesTest::SetUp();
    scriptdata::Model a;
    a.members = MembersA();
    a.parts = {{kRuleList, 0, -3}};
    scriptdata::Rule paused("Paused", 0, 0xFFFF), running("Running", 0, 0xFFFF);
    Serve(kRuleList, scriptdata::RuleListFile(0, {paused, running}));
    Serve(kModelA, scriptdata::ModelFile(a));
    // Model B: b lies at another offset.
    scriptdata::Model b;
    b.members = std::make_shared<VarDesc>();
    b.members->entries = {IntVar(0, "pad", 0), IntVar(1, "b", 4), IntVar(2, "c", 8)};
    b.members->bufferSize = 12;
    b.members->init = {0, 500, 600};
    Serve(kModelB, scriptdata::ModelFile(b));
    Serve(kInstanceA, scriptdata::InstanceFile(kModelA, nullptr, 0, 1));
    Serve(kInstanceB, scriptdata::InstanceFile(kModelA, nullptr, 1, 2));
    Serve(kInstanceOther, scriptdata::InstanceFile(kModelB, nullptr));
  }

  int32_t Member(const Modifier_SCR* instance, uint32_t offset) const {
    int32_t value;
    std::memcpy(&value, instance->mp_Current + offset, 4);
    return value;
  }
  void SetMember(Modifier_SCR* instance, uint32_t offset, int32_t value) {
    std::memcpy(instance->mp_Current + offset, &value, 4);
  }
  AIDynArray* Array(Modifier_SCR* instance, uint32_t offset) {
    return reinterpret_cast<AIDynArray*>(instance->mp_Current + offset);
  }
  AIResult RunOn(Modifier_SCR* instance, scriptdata::Assembler& code, const AIFunction* function = nullptr) {
    AICell* cells = code.Cells();
    EXPECT_NE(cells, nullptr);
    AIContext::Get()->BeginInstance(instance);
    return AIInterpreter::Run(function, nullptr, nullptr, 0, cells);
  }
};

TEST_F(ScriptInstanceTest, ResetActivationCopyAndDuplicate) {
  Modifier_SCR* first = LoadInstance(kInstanceA);
  Modifier_SCR* second = LoadInstance(kInstanceB);
  Modifier_SCR* other = LoadInstance(kInstanceOther);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(other, nullptr);
  // Two instance files of one model share it.
  EXPECT_EQ(first->mp_Model, second->mp_Model);
  EXPECT_EQ(Member(first, 0), 1);
  EXPECT_EQ(Member(first, 4), 2);

  // A partial reset restores flagged members and empties flagged arrays.
  SetMember(first, 0, 10);
  SetMember(first, 4, 20);
  Array(first, 8)->mu32_Count = 3;
  Array(first, 28)->mu32_Count = 4;
  first->ResetVariables(true);
  EXPECT_EQ(Member(first, 0), 1);
  EXPECT_EQ(Member(first, 4), 20);
  EXPECT_EQ(Array(first, 8)->mu32_Count, 0u);
  EXPECT_EQ(Array(first, 28)->mu32_Count, 4u);

  // Copying values needs the same model; arrays are not copied.
  SetMember(other, 4, 900);
  first->CopyVariablesFrom(other);
  EXPECT_EQ(Member(first, 4), 20);
  SetMember(second, 4, 33);
  Array(second, 28)->mu32_Count = 9;
  first->CopyVariablesFrom(second);
  EXPECT_EQ(Member(first, 4), 33);
  EXPECT_EQ(Array(first, 28)->mu32_Count, 4u);

  // Activation clears the handed-over values and pauses exactly the rules
  // that start paused.
  first->SetInt(2, 7, 0);
  first->SetInt(4, 8, 0);  // outside 0 to 3: ignored
  first->SetFloat(1, 2.5f);
  first->SetVector(3, mth::Vector3{1, 2, 3});
  EXPECT_EQ(first->mai32_Values[2], 7);
  EXPECT_EQ(first->maf_Values[1], 2.5f);
  ASSERT_EQ(first->mu32_RuleCount, 2u);
  first->mp_Rules[0].mp_Rule->mu16_FirstId = AIRule::kFlagPauseWhenStopped;
  first->mp_Rules[1].mu32_Flags = Modifier_SCR::RuleRecord::kActive;
  first->Reinit();
  EXPECT_EQ(first->mai32_Values[2], 0);
  EXPECT_EQ(first->maf_Values[1], 0.0f);
  EXPECT_EQ(first->ma_Vectors[3].x, 0.0f);
  EXPECT_EQ(first->mp_Rules[0].mu32_Flags, Modifier_SCR::RuleRecord::kPaused);
  EXPECT_EQ(first->mp_Rules[1].mu32_Flags, 0u);
  EXPECT_EQ(Member(first, 4), 2);

  // A duplicate shares the model (one more reference), copies the initial
  // values and starts with zeroed current values.
  const int32_t references = loader_.GetRefCount(first->mp_Model);
  auto* copy = static_cast<Modifier_SCR*>(first->Duplicate(nullptr, 0, nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(loader_.GetRefCount(first->mp_Model), references + 1);
  ASSERT_EQ(copy->mu32_BufferSize, first->mu32_BufferSize);
  EXPECT_EQ(std::memcmp(copy->mp_Initial, first->mp_Initial, first->mu32_BufferSize), 0);
  EXPECT_EQ(Member(copy, 0), 0);
  EXPECT_EQ(copy->mu32_RuleCount, 2u);
  copy->Reinit();
  EXPECT_EQ(Member(copy, 0), 1);

  copy->Unregister(true);
  other->Unregister(true);
  second->Unregister(true);
  first->Unregister(true);
}

TEST_F(ScriptInstanceTest, MemberAccessIsBoundedAndUsesTheAddressedInstance) {
  Modifier_SCR* first = LoadInstance(kInstanceA);
  Modifier_SCR* other = LoadInstance(kInstanceOther);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(other, nullptr);
  {
    scriptdata::Assembler inside;
    inside.Op("globalvar", {4, 4}).Int(5).Op("affect4");
    inside.Int(3).Op("globalvar_a1", {56, 16, 4}).Int(9).Op("affect4");
    EXPECT_FALSE(AIIsExitCode(RunOn(first, inside)));
    EXPECT_EQ(Member(first, 4), 5);
    EXPECT_EQ(Member(first, 68), 9);
  }
  {
    // An offset word read as negative (widened to near 2^64) must not
    // wrap round into the buffer.
    scriptdata::Assembler past, before, index, negative;
    past.Op("globalvar", {70, 4});
    before.Op("globalvar", {0xFFFFFFFC, 4}).Int(1).Op("affect4");
    index.Int(4).Op("globalvar_a1", {56, 16, 4});
    negative.Int(-1).Op("globalvar_a1", {56, 16, 4});
    for (scriptdata::Assembler* code : {&past, &before, &index, &negative})
      EXPECT_EQ(RunOn(first, *code), kAIExitAbort);
  }
  {
    // The name is looked up once: the cached entry serves any instance.
    scriptdata::Assembler byName;
    byName.Named("globalvarEX", {0xFFFFFFFF}, "B").Int(61).Op("affect4");
    RunOn(first, byName);
    EXPECT_EQ(Member(first, 4), 61);
    SetMember(other, 4, 500);
    RunOn(other, byName);
    EXPECT_EQ(Member(other, 4), 61);  // A's entry: offset 4 of B's buffer
    scriptdata::Assembler unknown;
    unknown.Named("globalvarEX", {0xFFFFFFFF}, "nothing");
    EXPECT_EQ(RunOn(first, unknown), kAIExitAbort);
  }
  {
    // A field of a structure moves the top address, not the value top.
    scriptdata::Assembler field;
    field.Op("globalvar", {48, 8}).Op("field", {4});
    RunOn(first, field);
    EXPECT_EQ(AIStack::Peek(), first->mp_Current + 52);
    EXPECT_EQ(AIStack::GetTop(), 8u);
  }
  {
    // Prefixes: an encoded reference to the owner's second script modifier
    // serves one access; an object prefix leaves the instance alone.
    // Scripts hold objects as words: the object lies in engine memory.
    Gao* owner = ::new (mem::GetAllocator()->AllocAligned(sizeof(Gao), alignof(Gao))) Gao;
    owner->AddModifier(first);
    owner->AddModifier(other);
    first->mp_Owner = owner;
    const uint32_t second = (Modifier_SCR::kKind << 17) | (1 << 1) | 1;
    const uint32_t missing = (Modifier_SCR::kKind << 17) | (5 << 1) | 1;
    SetMember(other, 8, 600);
    scriptdata::Assembler prefixed;
    prefixed.Int(static_cast<int32_t>(second)).Op("ultramdf").Op("globalvar", {8, 4}).Int(1).Op("intplusaffect");
    prefixed.Op("globalvar", {8, 4}).Int(1).Op("intplusaffect");
    RunOn(first, prefixed);
    EXPECT_EQ(Member(other, 8), 601);
    EXPECT_EQ(Member(first, 8), 1);  // the second access used the home instance
    scriptdata::Assembler none;
    none.Int(static_cast<int32_t>(missing)).Op("ultramdf").Op("globalvar", {0, 4});
    EXPECT_EQ(RunOn(first, none), kAIExitAbort);
    EXPECT_EQ(AIContext::Get()->m_CurrentInstance, reinterpret_cast<uintptr_t>(static_cast<Modifier*>(first)));
    scriptdata::Assembler object;
    object.Int(static_cast<int32_t>(script::ToWord(owner))).Op("ultraobj").Op("globalvar", {4, 4}).Int(7).Op("affect4");
    RunOn(first, object);
    EXPECT_EQ(Member(first, 4), 7);
    scriptdata::Assembler ultras;
    ultras.Int(static_cast<int32_t>(script::ToWord(owner))).Op("ultras1", {0}).Op("globalvar", {0, 4}).Int(8).Op("affect4");
    RunOn(first, ultras);
    EXPECT_EQ(Member(other, 0), 8);
    owner->RemoveModifier(first);
    owner->RemoveModifier(other);
    owner->~Gao();
    mem::GetAllocator()->FreeAligned(owner);
    first->mp_Owner = nullptr;
  }
  other->Unregister(true);
  first->Unregister(true);
}

TEST_F(ScriptInstanceTest, LocalsAndIntegerAddressesStayInsideScriptMemory) {
  Modifier_SCR* instance = LoadInstance(kInstanceA);
  ASSERT_NE(instance, nullptr);
  // One by-reference local holding the address of member b.
  AIFunction function;
  AIVarsDesc locals{};
  AIVarEntry entry{};
  entry.mu32_Size = 4;
  entry.mu16_Flags = AIVarEntry::kFlagByReference;
  locals.mu32_Count = 1;
  locals.mu32_BufferSize = 4;
  locals.mp_Entries = &entry;
  function.mp_Locals = &locals;
  function.mu16_LocalSize = 4;
  const script::Word address = script::ToWord(instance->mp_Current + 4);
  std::memcpy(AIInterpreter::GetLocals(), &address, 4);
  scriptdata::Assembler byReference;
  byReference.Op("localvar", {0}).Int(77).Op("affect4").Op("localvar_intincaffect", {0});
  RunOn(instance, byReference, &function);
  EXPECT_EQ(Member(instance, 4), 78);
  scriptdata::Assembler badEntry;
  badEntry.Op("localvar", {1});
  EXPECT_EQ(RunOn(instance, badEntry, &function), kAIExitAbort);
  // An array passed by reference without its length: elements inside the
  // script's memory only (the int[4] member holds 16 bytes from 56).
  entry.mu16_Flags = AIVarEntry::kFlagArrayByReference;
  const script::Word table = script::ToWord(instance->mp_Current + 56);
  std::memcpy(AIInterpreter::GetLocals(), &table, 4);
  scriptdata::Assembler element;
  element.Int(2).Op("localvar_a1", {0}).Int(31).Op("affect4");
  RunOn(instance, element, &function);
  EXPECT_EQ(Member(instance, 64), 31);
  scriptdata::Assembler beyond;
  beyond.Int(4).Op("localvar_a1", {0});
  EXPECT_EQ(RunOn(instance, beyond, &function), kAIExitAbort);

  // Integer addresses: 16-bit reads widen with their sign; writes and sums
  // inside the instance's members work, anything outside stops the code.
  SetMember(instance, 0, 0x0000FFFF);
  const auto base = static_cast<int32_t>(script::ToWord(instance->mp_Current));
  scriptdata::Assembler reads;
  reads.Int(base).Int(0).Op("pint16_get");
  RunOn(instance, reads);
  EXPECT_EQ(Top<int32_t>(), -1);
  scriptdata::Assembler writes;
  writes.Int(base).Int(1).Op("pint_add").Int(1).Int(123).Op("pint_set");
  RunOn(instance, writes);
  EXPECT_EQ(Member(instance, 8), 123);
  scriptdata::Assembler takeAddress;
  takeAddress.Op("globalvar", {4, 4}).Op("makeaddress");
  RunOn(instance, takeAddress);
  EXPECT_EQ(Top<uint32_t>(), script::ToWord(instance->mp_Current + 4));
  auto* outside = static_cast<int32_t*>(mem::GetAllocator()->Alloc(8));
  const int32_t far = static_cast<int32_t>(script::ToWord(outside));
  scriptdata::Assembler past, elsewhere, before;
  past.Int(base).Int(18).Op("pint_get");  // 72 bytes of members: word 18 is past them
  elsewhere.Int(far).Int(0).Op("pint_get");
  before.Int(base).Int(-1).Op("pint_add").Int(0).Int(5).Op("pint16_set");
  for (scriptdata::Assembler* code : {&past, &elsewhere, &before}) EXPECT_EQ(RunOn(instance, *code), kAIExitAbort);
  scriptdata::Assembler sum;
  sum.Int(base).Int(-1).Op("pint_add");
  RunOn(instance, sum);
  EXPECT_EQ(Top<uint32_t>(), script::ToWord(instance->mp_Current) - 4);
  mem::GetAllocator()->Free(outside);
  instance->Unregister(true);
}

TEST_F(ScriptInstanceTest, InstanceFilesLoadThroughTheKindRegistry) {
  constexpr uint32_t kOldHeader = 0x2700, kWrongKind = 0x2701, kCut = 0x2702;
  Serve(kOldHeader, scriptdata::InstanceFile(kModelA, nullptr, 1, 3, true));
  Serve(kWrongKind, scriptdata::InstanceFile(kModelA, nullptr, 1, 0, false, 5));
  std::vector<uint8_t> cut = scriptdata::InstanceFile(kModelA, nullptr, 1);
  cut.resize(cut.size() - 6);
  Serve(kCut, cut);
  Modifier* slots[3] = {};
  const uint32_t keys[3] = {kOldHeader, kWrongKind, kCut};
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ModifierKindRegistry::LoadModifier(0, nullptr, keys[i], &slots[i], 0));
  loader_.ProcessRequests();
  ASSERT_NE(slots[0], nullptr);
  EXPECT_EQ(slots[1], nullptr);
  EXPECT_EQ(slots[2], nullptr);
  auto* loaded = static_cast<Modifier_SCR*>(slots[0]);
  EXPECT_EQ(loaded->mu32_Kind, Modifier_SCR::kKind);
  EXPECT_EQ(loaded->mu16_Id, 3u);
  EXPECT_EQ(loaded->m_InstanceKey, kOldHeader);
  ASSERT_NE(loaded->mp_Model, nullptr);
  loaded->ResolveReferences();
  loaded->Reinit();
  EXPECT_EQ(Member(loaded, 4), 2);

  // The universe prefix addresses the universe instance for one access.
  Modifier_SCR* universe = LoadInstance(kInstanceB);
  ASSERT_NE(universe, nullptr);
  AIUniverse_SetInstance(universe);
  scriptdata::Assembler code;
  code.Op("ultrauniv").Op("globalvar", {4, 4}).Int(9).Op("affect4").Op("globalvar", {4, 4}).Int(8).Op("affect4");
  RunOn(loaded, code);
  EXPECT_EQ(Member(universe, 4), 9);
  EXPECT_EQ(Member(loaded, 4), 8);
  AIUniverse_SetInstance(nullptr);

  // Saved 64-byte records come back last first.
  uint8_t first[64], second[64], out[64];
  std::memset(first, 1, 64);
  std::memset(second, 2, 64);
  ASSERT_TRUE(ScriptSaveStack_Push(first));
  ASSERT_TRUE(ScriptSaveStack_Push(second));
  ASSERT_TRUE(ScriptSaveStack_Pop(out));
  EXPECT_EQ(out[63], 2);
  ASSERT_TRUE(ScriptSaveStack_Pop(out));
  EXPECT_EQ(out[0], 1);
  EXPECT_FALSE(ScriptSaveStack_Pop(out));

  universe->Unregister(true);
  loaded->Unregister(true);
}

}  // namespace
