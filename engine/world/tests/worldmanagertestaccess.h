#pragma once
// What the world tests set up in a world manager that no engine operation
// sets on its own: list contents placed directly, the apply pass's timing
// state, the render-all switch and the version numbers read from outside.
#include <cstdint>

#include "world/worldmanager.h"

class WorldManagerTestAccess {
 public:
  static PtrArray<Gao>& PlaceholderList(WorldManager& world) { return world.m_PlaceholderList; }
  static PtrArray<Gao>& DestroyList(WorldManager& world) { return world.m_DestroyList; }
  static PtrArray<Gao>& PreviousTransformList(WorldManager& world) { return world.m_PreviousTransformList; }
  static PtrArray<Gao>& ActivatedNewList(WorldManager& world) { return world.m_ActivatedNewList; }
  static void SetApplyStep(WorldManager& world, float step) { world.mf_ApplyStep = step; }
  static void SetApplyRemainder(WorldManager& world, float remainder) { world.mf_ApplyRemainder = remainder; }
  static void SetRenderAll(WorldManager& world, bool on) { world.mi32_RenderAll = on ? 1 : 0; }
  static void SetChangeLists(WorldManager& world, uint32_t script, uint32_t data) {
    world.mu32_ScriptChangeList = script;
    world.mu32_DataChangeList = data;
  }
  static void SetModuleVersion(WorldManager& world, uint32_t version) { world.mu32_ModuleVersion = version; }
};
