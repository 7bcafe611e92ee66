#pragma once
// The engine world's object filters: the default filter that queries
// without one use, the physics filter and the tests of objects, modifiers
// and masks against a filter, declared without the rest of the world. The
// engine world (WorldManager) is one; WorldFilters::Get() reaches its part.
#include <cstdint>

#include "world/objectfilter.h"

class Gao;
class Modifier;

class WorldFilters {
 public:
  // The engine world's filters, or null without one.
  static WorldFilters* Get();

  // A null filter is the default one. AddFilterEntry appends a condition
  // (its type's low 16 bits name the section) with its four operands;
  // false for a section past 4 or a full section.
  bool AddFilterEntry(uint32_t type, const uint32_t words[4], ObjectFilter* filter);
  uint32_t ClearRayFilter(ObjectFilter* filter);
  void CopyRayFilter(ObjectFilter* destination, const ObjectFilter* source);
  bool FilterAcceptsObject(Gao* object, const ObjectFilter* filter) const;
  bool FilterAcceptsModifier(Modifier* modifier, const ObjectFilter* filter) const;
  bool FilterAcceptsMask16(const uint16_t* mask, const ObjectFilter* filter) const;
  bool FilterAcceptsPhysicsMask(uint32_t mask) const;
  uint32_t FilterObjectArray(Gao** objects, uint32_t count) const;
  ObjectFilter* GetDefaultFilter() { return &m_DefaultFilter; }
  ObjectFilter* GetPhysicsFilter() { return &m_PhysicsFilter; }
  // The 32-bit word by which filters name an object (its offset in the
  // engine's address window); false for an address outside it.
  static bool FilterWordOf(const void* object, uint32_t* word);

 protected:
  // Only the engine world holds this part.
  WorldFilters() = default;
  ~WorldFilters() = default;

  ObjectFilter m_DefaultFilter = {};
  ObjectFilter m_PhysicsFilter = {};
  uint16_t mu16_FilterStamp = 0;
};
