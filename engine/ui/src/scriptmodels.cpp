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
  if (found == nullptr) return nullptr;
  for (const ScriptModelRegistration* r = s_pModels; r != nullptr; r = r->mp_Next)
    if (r->mp_Descriptor == found) return found;
  return nullptr;
}

}  // namespace ui
