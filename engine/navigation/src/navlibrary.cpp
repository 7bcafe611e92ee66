// The NAV_ script library: each function takes the navigation modifier as
// its first argument (popped last, as a modifier word).
#include <cstring>

#include "navigation/modifier_nav.h"
#include "script/aistack.h"
#include "script/cell.h"
#include "script/functionregistry.h"

void NAV_BuildNavmesh(Modifier*) {}

void NAV_enableNavlink(Modifier*, int32_t high, int32_t low, bool enable) {
  // The low word counts as signed: (1, -1) names 2^32 - 1.
  const uint64_t id = (uint64_t{static_cast<uint32_t>(high)} << 32) + static_cast<uint64_t>(int64_t{low});
  if (navigation::Interface* bridge = navigation::g_pInterface.Get()) bridge->SetNavLinkEnabled(id, enable);
}

namespace {

template <class T>
bool NavPop(T* value) {
  const void* p = AIStack::Pop(sizeof(T));
  if (p == nullptr) return false;
  std::memcpy(value, p, sizeof(T));
  return true;
}

AIResult NavRunBuild(AICell* instruction) {
  if (AIStack::Peek(0) == nullptr) return kAIExitAbort;
  NAV_BuildNavmesh(AIStack::PopModifier());
  return AINext(instruction, 1);
}

AIResult NavRunEnableLink(AICell* instruction) {
  bool enable = false;
  int32_t low = 0, high = 0;
  if (!NavPop(&enable) || !NavPop(&low) || !NavPop(&high)) return kAIExitAbort;
  if (AIStack::Peek(0) == nullptr) return kAIExitAbort;
  NAV_enableNavlink(AIStack::PopModifier(), high, low, enable);
  return AINext(instruction, 1);
}

struct NavRow {
  uint32_t mu32_Number;
  const char* mpsz_Name;
  void* mp_Native;
  AIHandler mp_Wrapper;
};

template <class F>
void* NavNative(F* entry) {
  return reinterpret_cast<void*>(entry);
}

const NavRow kNavRows[] = {
    {0, "NAV_BuildNavmesh", NavNative(&NAV_BuildNavmesh), &NavRunBuild},
    {1, "NAV_enableNavlink", NavNative(&NAV_enableNavlink), &NavRunEnableLink},
};

}  // namespace

void NAV_RegisterLibrary(uint32_t kind) {
  for (const NavRow& row : kNavRows) {
    AIFunctionRecord record{};
    record.mp_Wrapper = row.mp_Wrapper;
    record.mp_Implementation = row.mp_Native;
    record.mu32_Id = AIFunctionId(row.mu32_Number, kind);
    record.mu32_Kind = kAIKindLibraryFunction;
    record.mpsz_Name = row.mpsz_Name;
    AIFunctionRegistry::Register(record);
  }
}
