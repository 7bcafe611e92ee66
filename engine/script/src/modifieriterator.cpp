/*
 * Finds the modifiers of one kind in the loaded worlds, one per call of Next. In a world it goes
 * through the objects first and then the world's own modifiers; the constructor's flags can switch
 * either part off. The position is kept in the members, so a call resumes where the last one
 * returned.
 */
#include "script/modifieriterator.h"

#include "world/gao.h"
#include "world/modifier.h"
#include "world/world.h"
#include "world/worldloading.h"

namespace script {

ModifierIterator::ModifierIterator(uint32_t kind, bool firstObjectList, bool /*secondObjectList*/, bool worldTables,
                                   bool /*objectTables*/)
    : mu32_Kind(kind), mb_Objects(firstObjectList), mb_WorldTables(worldTables) {}

// Moves to the next object of the current world's list; false at its end.
bool ModifierIterator::NextObject() {
  const WorldLoadingState* manager = WorldLoadingState::Get();
  const World* world = manager != nullptr ? manager->GetLoadedWorld(mu32_World) : nullptr;
  while (world != nullptr && mu32_Object < world->GetObjectCount()) {
    mp_Object = world->GetObjectAt(mu32_Object++);
    mu32_Modifier = 0;
    if (mp_Object != nullptr) return true;
  }
  mp_Object = nullptr;
  return false;
}

Modifier* ModifierIterator::Next() {
  const WorldLoadingState* manager = WorldLoadingState::Get();
  if (manager == nullptr) return nullptr;
  while (const World* world = manager->GetLoadedWorld(mu32_World)) {
    if (!mb_InTables) {
      while (mb_Objects && (mp_Object != nullptr || NextObject())) {
        while (mu32_Modifier < mp_Object->GetModifierCount()) {
          // The index moves on before the return. With modifiers of kinds 3, 5, 3 and a search for
          // 3, one call returns slot 0 and the next slot 2.
          Modifier* modifier = mp_Object->GetModifierAt(mu32_Modifier++);
          if (modifier != nullptr && modifier->mu32_Kind == mu32_Kind) return modifier;
        }
        mp_Object = nullptr;
      }
      mb_InTables = true;
      // The same index now counts the world's own modifiers, so it starts over.
      mu32_Modifier = 0;
    }
    while (mb_WorldTables && mu32_Modifier < world->GetModifierCount()) {
      Modifier* modifier = world->GetModifierAt(mu32_Modifier++);
      if (modifier != nullptr && modifier->mu32_Kind == mu32_Kind) return modifier;
    }
    ++mu32_World;
    mb_InTables = false;
    mu32_Object = 0;
    mu32_Modifier = 0;
  }
  return nullptr;
}

}  // namespace script
