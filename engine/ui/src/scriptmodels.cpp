#include "ui/scriptmodels.h"

#include "kernel/com/registry.h"

namespace ui {

namespace {
// Filled at static initialisation and by scoped registrations on the main
// thread, like the class registry itself.
ScriptModelRegistration* s_pModels = nullptr;
}  // namespace

ScriptModelRegistration::ScriptModelRegistration(com::ClassDescriptor& descriptor)
    : mp_Descriptor(&descriptor), mp_Next(s_pModels) {
  s_pModels = this;
}

ScriptModelRegistration::~ScriptModelRegistration() {
  for (ScriptModelRegistration** link = &s_pModels; *link != nullptr; link = &(*link)->mp_Next)
    if (*link == this) {
      *link = mp_Next;
      return;
    }
}

com::ClassDescriptor* ScriptModels_Find(const char* name) {
  com::ClassDescriptor* found = name != nullptr ? com::FindDescriptor(name) : nullptr;
  return ScriptModels_FindRecord(found) != nullptr ? found : nullptr;
}

ScriptModelRegistration* ScriptModels_FindRecord(const com::ClassDescriptor* descriptor) {
  if (descriptor == nullptr) return nullptr;
  // Registrations are pushed at the front: the latest is found first.
  for (ScriptModelRegistration* r = s_pModels; r != nullptr; r = r->mp_Next)
    if (r->mp_Descriptor == descriptor) return r;
  return nullptr;
}

}  // namespace ui
