#pragma once
// The component classes that are script models: a script data object makes
// an instance only of a class registered here, however its data names it.
// The registrations are the model table: one record per registration, the
// latest first.
#include <cstdint>

#include "kernel/com/component.h"

namespace ui {

class ScriptDataInstance;

// Marks a registered class as a script model for its lifetime (a static
// registration beside the class's com::ClassRegistration, or a scoped one
// in a test). A model with something to run on its instances derives from
// it and gives Run.
class ScriptModelRegistration {
 public:
  explicit ScriptModelRegistration(com::ClassDescriptor& descriptor);
  virtual ~ScriptModelRegistration();
  ScriptModelRegistration(const ScriptModelRegistration&) = delete;
  ScriptModelRegistration& operator=(const ScriptModelRegistration&) = delete;

  // The model's run operation on one of its instances: the instance's
  // index word, the instance with the data it was made from, and the
  // caller's flag. Runs nothing unless the model has something to run.
  virtual void Run(int32_t /*index*/, ScriptDataInstance* /*instance*/, const uint8_t* /*data*/, uint32_t /*size*/,
                   uint8_t /*flag*/) {}
  com::ClassDescriptor* GetDescriptor() const { return mp_Descriptor; }

 private:
  friend com::ClassDescriptor* ScriptModels_Find(const char* name);
  friend ScriptModelRegistration* ScriptModels_FindRecord(const com::ClassDescriptor* descriptor);
  com::ClassDescriptor* mp_Descriptor;
  ScriptModelRegistration* mp_Next;
};

// The class registered under the implementation name when it is a script
// model; null otherwise (and for a null name).
com::ClassDescriptor* ScriptModels_Find(const char* name);
// The model record of a class, searched from the latest registration; null
// for a class that is no script model.
ScriptModelRegistration* ScriptModels_FindRecord(const com::ClassDescriptor* descriptor);

}  // namespace ui
