#pragma once
// Shared pieces of the core library tests: the library registered under
// the script modifier's kind as the engine registers it, and a typed pop
// of the value stack.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel/mem/allocatorinterface.h"
#include "script/aistack.h"
#include "script/functionregistry.h"
#include "script/modifier_scr.h"
#include "script/valuetypes.h"
#include "scriptlib/corelibrary.h"
#include "testsupport/scriptdata/assembler.h"

namespace corelibtest {

// Value types, keywords and the library's functions in the registry.
inline void RegisterLibrary(scriptlib::CoreLibrary* library) {
  ASSERT_TRUE(AIValueTypes_Register());
  script::g_pCoreLibrary.Set(library);
  AIFunctionRegistry::SetDeferredSort(true);
  Modifier_SCR prototype;
  prototype.RegisterAILibrary();
  AIFunctionRegistry::SetDeferredSort(false);
}

inline void UnregisterLibrary() {
  script::g_pCoreLibrary.Set(nullptr);
  AIValueTypes_Shutdown();
}

// Runs the wrapper of a function number on one instruction cell.
inline AIResult CallFunction(uint32_t number) {
  const AIFunctionRecord* record = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(AIFunctionId(number)));
  EXPECT_EQ(record->mu32_Id, AIFunctionId(number));
  static AICell cells[2];
  return record->mp_Wrapper(&cells[0]);
}

// A procedure (in the address window, as signals name it) whose code is
// one call of a test handler registered under id; the assembler owns the
// cells. Null without memory; the caller frees the procedure.
inline AIProcedure* MakeTestProcedure(uint32_t id, AIHandler handler, scriptdata::Assembler* body) {
  AIFunctionRecord record{};
  record.mp_Wrapper = handler;
  record.mu32_Id = id;
  record.mu32_Kind = kAIKindLibraryFunction;
  record.mpsz_Name = "TEST_Procedure";
  AIFunctionRegistry::Register(record);
  body->Id(id);
  auto* procedure = static_cast<AIProcedure*>(mem::GetAllocator()->Alloc(sizeof(AIProcedure)));
  if (procedure == nullptr) return nullptr;
  std::memset(static_cast<void*>(procedure), 0, sizeof(AIProcedure));
  procedure->mp_Cells = body->Cells();
  return procedure;
}

template <class T>
T PopStackValue() {
  T value{};
  const void* p = AIStack::Pop(sizeof(T));
  EXPECT_NE(p, nullptr);
  if (p != nullptr) std::memcpy(&value, p, sizeof(T));
  return value;
}

}  // namespace corelibtest
