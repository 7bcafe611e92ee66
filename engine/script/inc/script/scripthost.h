#pragma once
// The host side of the native script libraries' interface
// (world::ScriptHostInterface), registered as "script::ScriptHost": the
// engine allocator, modifier owners, name records and the interpreter's
// context. The interface's other entries of the original native interface
// (the script global word, list counts, variable blocks by id, global
// library instances, instance words, the result of the call in progress)
// name script-engine state this engine does not keep in that form.
#include "world/scripthost.h"

namespace script {

class ScriptHost final : public world::ScriptHostInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;

  void* Alloc(size_t size) override;
  void Free(void* block) override;
  void* GetModifierOwner(Modifier* modifier) override;
  void SetName(world::ScriptNameRecord& record, const char* name) override;
  void SetNamedRecord(world::ScriptNamedRecord& record, const char* name, const uint32_t values[3]) override;
  void SaveContext(world::ScriptContextRecord& saved, Modifier* target) override;
  void RestoreContext(const world::ScriptContextRecord& saved) override;
};
extern com::ClassDescriptor g_ScriptHostDescriptor;

}  // namespace script
