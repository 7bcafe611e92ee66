// The physics modifier's MOTION_ names ("physics::MotionScripts"): every
// one is registered on one wrapper that takes no argument, leaves no result
// and goes on with the next instruction.
#include <cstdint>

#include "enginephysics/motionscripts.h"
#include "script/cell.h"
#include "script/functionregistry.h"
#include "scriptlib/calltarget.h"

namespace physics {

namespace {

// A call on a physics modifier ends the modifier prefix like any modifier
// function: left standing, the next member access would read the physics
// modifier as the script's instance and stop the script.
AIResult MotionNoOp(AICell* instruction) {
  SCR_TakeCurrentInstance();
  return AINext(instruction, 1);
}

class MotionScripts final : public MotionScriptInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<MotionScriptInterface>(this, id); }
  void RegisterLibrary(uint32_t kind) override {
    uint32_t count = 0;
    const MotionName* names = GetMotionNames(&count);
    for (uint32_t i = 0; i < count; ++i) {
      AIFunctionRecord record{};
      record.mp_Wrapper = &MotionNoOp;
      record.mu32_Id = AIFunctionId(names[i].mu32_Number, kind);
      record.mu32_Kind = kAIKindLibraryFunction;
      record.mpsz_Name = names[i].mpsz_Name;
      AIFunctionRegistry::Register(record);
    }
  }
};

com::ClassDescriptor g_MotionScriptsDescriptor = com::MakeDescriptor<MotionScripts>("physics::MotionScripts");
const com::ClassRegistration g_MotionScriptsRegistration(g_MotionScriptsDescriptor);

com::ClassDescriptor* MotionScripts::GetClassDescriptor() const { return &g_MotionScriptsDescriptor; }

}  // namespace

}  // namespace physics
