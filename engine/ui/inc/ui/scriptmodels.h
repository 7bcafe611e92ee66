#pragma once
// The component classes that are script models: a script data object makes
// an instance only of a class registered here, however its data names it.
#include "kernel/com/component.h"

namespace ui {

// Marks a registered class as a script model for its lifetime (a static
// registration beside the class's com::ClassRegistration, or a scoped one
// in a test).
class ScriptModelRegistration {
 public:
  explicit ScriptModelRegistration(com::ClassDescriptor& descriptor);
  ~ScriptModelRegistration();
  ScriptModelRegistration(const ScriptModelRegistration&) = delete;
  ScriptModelRegistration& operator=(const ScriptModelRegistration&) = delete;

 private:
  friend com::ClassDescriptor* ScriptModels_Find(const char* name);
  com::ClassDescriptor* mp_Descriptor;
  ScriptModelRegistration* mp_Next;
};

// The class registered under the implementation name when it is a script
// model; null otherwise (and for a null name).
com::ClassDescriptor* ScriptModels_Find(const char* name);

}  // namespace ui
