#pragma once
// What the sound engine reads of world objects: the flags words, the
// global matrix and the bones of an object's skeleton. The world library
// implements this interface and binds it under "slib::WorldObjectsInterface";
// while it is unbound the sound engine treats every object as having no
// flags set, and positions and orientations bound to world objects keep
// their last values.
#include <cstdint>

#include "kernel/com/registry.h"

class Gao;

namespace slib {

// Rows of a world matrix: the first three components of rows 0 to 2 are
// the orientation, row 3 holds the translation.
struct ObjectMatrix {
  float m[4][4];
};

class WorldObjectsInterface : public com::Component {
 public:
  // Bits of the flags word.
  static constexpr uint32_t kFlagNoPausedOwnerTest = 0x40;
  // Bits of the control flags word.
  static constexpr uint32_t kControlBeingRemoved = 0x2;

  virtual uint32_t GetFlags(const Gao* object) = 0;
  virtual uint32_t GetControlFlags(const Gao* object) = 0;
  // The global matrix, recomputed first when it is marked dirty.
  virtual void GetGlobalMatrix(Gao* object, ObjectMatrix* out) = 0;
  // The world matrix of a bone of the object's skeleton; false (out
  // untouched) when the object has no skeleton or no such bone.
  virtual bool GetBoneMatrix(Gao* object, int32_t bone, ObjectMatrix* out) = 0;
};

extern com::InterfacePointer<WorldObjectsInterface> g_pWorldObjects;

// The flags word of a world object; 0 for null or without the interface.
uint32_t GetWorldObjectFlags(const Gao* object);

}  // namespace slib
