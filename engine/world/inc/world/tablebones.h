#pragma once
// What the world asks of the object-table modifier (kind 7), the kind that
// binds objects to the bones of a skeleton. That kind is not part of this
// engine yet: its provider implements this interface, bound as
// "world::TableBoneInterface". While it is absent no object is bound to a
// bone, and the steps that follow a bone are skipped.
#include "kernel/com/registry.h"
#include "kernel/math/matrix44.h"

class Gao;
class Modifier;

namespace world {

class TableBoneInterface : public com::Component {
 public:
  // The matrix of the bone that the table modifier binds the object to;
  // false when it binds the object to no bone its skeleton knows.
  virtual bool GetBoundBoneMatrix(Modifier* table, const Gao* object, mth::Matrix44* bone) = 0;
};
extern com::InterfacePointer<TableBoneInterface> g_pTableBones;

}  // namespace world
