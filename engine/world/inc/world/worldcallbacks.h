#pragma once
// The engine world's global callbacks and reference handles: what the
// script functions, the UI's script objects and the signal functions use
// of the world, declared without the rest of it. The engine world
// (WorldManager) is one; WorldCallbacks::Get() reaches its part.
#include <cstdint>

#include "world/globalcallback.h"

class Gao;
class Modifier;

class WorldCallbacks {
 public:
  static constexpr uint32_t kCallbackBuckets = 64;

  // The engine world's callbacks and handles, or null without one.
  static WorldCallbacks* Get();

  // Global callbacks (globalcallbacks.cpp). A record is pushed at the head
  // of its bucket (0 to 63), so each bucket calls its newest first.
  GlobalCallback* AddGlobalCallback(Modifier* owner, uint32_t bucket, void (*function)(GlobalCallback*, void*),
                                    uint32_t kind, const uintptr_t data[4], uint32_t ownership);
  // Links a record the caller owns (it is unlinked, never freed).
  bool LinkGlobalCallback(GlobalCallback* record, uint32_t bucket);
  // Calls every record of the kind; kinds 1, 2 and 6 only while their
  // owner is applied and awake; kinds 3 and 4 are removed afterwards.
  void CallGlobalCallbacks(uint32_t kind, void* argument);
  void RemoveGlobalCallback(GlobalCallback* record);
  void RemoveGlobalCallbacksOf(Modifier* owner);
  void RemoveGlobalCallbacksOfKind(uint32_t kind);
  uint32_t CountGlobalCallbacks(uint32_t kind) const;
  // Whether the record is linked (and not being removed).
  bool HasGlobalCallback(const GlobalCallback* record) const;

  // Reference handles. Create gives the target a new handle (0 when the
  // table is full); Set places it at a fixed index of the first page (0
  // when done, else the kind already there).
  uint32_t CreateObjectRef(Gao* object);
  uint32_t CreateModifierRef(Modifier* modifier);
  uint32_t SetObjectRef(Gao* object, uint32_t index);
  uint32_t SetModifierRef(Modifier* modifier, uint32_t index);
  Gao* ResolveObjRef(uint32_t handle) const;
  Modifier* ResolveModifierRef(uint32_t handle) const;
  void ReleaseObjectRef(Gao* object);
  void ReleaseModifierRef(Modifier* modifier);
  void FreeRefPages() { m_References.FreePages(); }
  const ReferenceTable& GetReferences() const { return m_References; }

 protected:
  // Only the engine world holds this part.
  WorldCallbacks() = default;
  ~WorldCallbacks() = default;

  template <class Match>
  void RemoveGlobalCallbacksWhere(Match match);
  GlobalCallback* map_CallbackBuckets[kCallbackBuckets] = {};
  static constexpr uint32_t kRemovalPending = 0x40000000;
  uint32_t mu32_CallbackPassDepth = 0;
  bool mb_RemovalsPending = false;
  ReferenceTable m_References;
};
