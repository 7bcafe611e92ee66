#pragma once
// Walks every modifier of one kind in the loaded worlds: first the objects
// of each world (each object's modifiers of the kind in the order of its
// modifier array), then, when asked, the world's own modifier tables, table
// by table. The world keeps one object list and no object-table modifier,
// so the second list and the object tables add nothing here.
#include <cstdint>

class Gao;
class Modifier;
class World;

namespace script {

class ModifierIterator {
 public:
  ModifierIterator(uint32_t kind, bool firstObjectList, bool secondObjectList, bool worldTables, bool objectTables);
  // The next modifier of the kind, or null past the last.
  Modifier* Next();

 private:
  bool NextObject();

  uint32_t mu32_Kind;
  bool mb_Objects;
  bool mb_WorldTables;
  uint32_t mu32_World = 0;
  bool mb_InTables = false;  // walking the current world's modifier table
  uint32_t mu32_Object = 0;
  Gao* mp_Object = nullptr;
  uint32_t mu32_Modifier = 0;
};

}  // namespace script
