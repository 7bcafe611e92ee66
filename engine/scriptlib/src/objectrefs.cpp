// Reference numbers of world objects (OBJ_ObjRefGet, OBJ_ObjRefSet): a
// number by which scripts and saved data name the current object. An
// object keeps the first number it gets.
#include "scriptlib/autowrap.h"
#include "scriptlib/calltarget.h"
#include "world/gao.h"
#include "world/worldcallbacks.h"

namespace obj_refs {

int64_t ObjRefGet() {
  Gao* object = SCR_TakeCurrentObject();
  WorldCallbacks* world = WorldCallbacks::Get();
  if (object == nullptr) return 0;
  if (object->mi32_RegistrationId == 0 && world != nullptr) world->CreateObjectRef(object);
  return object->mi32_RegistrationId;
}

// A number whose fixed entry is held by another object leaves the object
// without one (0).
int64_t ObjRefSet(int64_t number) {
  Gao* object = SCR_TakeCurrentObject();
  WorldCallbacks* world = WorldCallbacks::Get();
  if (object == nullptr) return 0;
  if (object->mi32_RegistrationId == 0 && world != nullptr)
    world->SetObjectRef(object, static_cast<uint32_t>(number));
  return object->mi32_RegistrationId;
}

}  // namespace obj_refs

const AILibraryEntry* SCR_ObjectRefs_GetTable(uint32_t* count) {
  using scriptlib::Row;
  static const AILibraryEntry entries[] = {
      Row<obj_refs::ObjRefGet>(8752, "OBJ_ObjRefGet"),
      Row<obj_refs::ObjRefSet>(8754, "OBJ_ObjRefSet"),
  };
  *count = sizeof(entries) / sizeof(entries[0]);
  return entries;
}
