// The physics modifier's MOTION_ names ("physics::MotionScripts"): every
// one is registered on one wrapper that takes no argument, leaves no result
// and goes on with the next instruction.
#include <cstdint>

#include "enginephysics/motionscripts.h"
#include "script/cell.h"
#include "script/functionregistry.h"

namespace physics {

namespace {

AIResult MotionNoOp(AICell* instruction) { return AINext(instruction, 1); }

class MotionScripts final : public MotionScriptInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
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
