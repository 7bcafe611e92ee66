#pragma once
// The host side of the native script libraries' interface
// (world::ScriptHostInterface), registered as "script::ScriptHost": the
// engine allocator, modifier owners, name records and the interpreter's
// context, list counts and the native instances of script instances.
#include "world/scripthost.h"

namespace script {

class ScriptHost final : public world::ScriptHostInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<world::ScriptHostInterface>(this, id); }

  void* Alloc(size_t size) override;
  void Free(void* block) override;
  void* GetModifierOwner(Modifier* modifier) override;
  void SetName(world::ScriptNameRecord& record, const char* name) override;
  void SetNamedRecord(world::ScriptNamedRecord& record, const char* name, const uint32_t values[3]) override;
  void SaveContext(world::ScriptContextRecord& saved, Modifier* target) override;
  void RestoreContext(const world::ScriptContextRecord& saved) override;
  uint32_t GetListCount(const void* list) override;
  void* GetInstanceWord(Modifier* instance) override;
  bool CallWithInstanceWord(Modifier* instance, void (*callback)(void* word, void* user), void* user) override;
  void* GetGlobalLibraryInstance(uint32_t key) override;
  int32_t GetIntResult() override;
  void SetIntResult(int32_t value) override;
  void SetFloatResult(float value) override;
  bool IsFloatResultAtLeastZero() override;
  bool IsFloatResultAtMostZero() override;
};
extern com::ClassDescriptor g_ScriptHostDescriptor;

}  // namespace script
