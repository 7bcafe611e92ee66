#pragma once
// Game materials: how a surface behaves for the game (crossable bits for
// rays and characters, two game parameters, a sound value) and the
// coefficients of the physics material its collision shapes receive. They
// come in libraries, resources of their own loaded by key through the
// preloader and shared by reference count. Collision geometry names a
// record by its 16-bit id; Find never answers null but the fallback record.
#include <cstdint>

#include "kernel/big/key.h"

class ResourceStream;

namespace physics {

class PhysicsMaterialHandle;

// Eleven 32-bit words, the size and layout scripts read through their
// field keywords. physicsMaterial is the address-window offset of the
// record's PhysicsMaterialHandle (0 when there is none).
struct GameMaterial {
  uint32_t id;
  uint32_t sound;
  uint32_t param1;
  uint32_t param2;
  uint32_t crossable;
  float physicsValue1;
  float physicsValue2;
  int32_t physicsFlags;
  uint32_t physicsMaterial;
  float extraValue1;
  uint32_t extraValue2;
};
static_assert(sizeof(GameMaterial) == 44, "game material records are eleven words");

class GameMaterialLibrary {
 public:
  static constexpr uint32_t kNoId = 0xFFFFFFFFu;
  // Stored record sizes: version 2 and later, versions 0 and 1.
  static constexpr uint32_t kRecordSize = 112;
  static constexpr uint32_t kOldRecordSize = 156;

  // The preloader callback: opens the resource by key, reads it and makes
  // the physics material of every record. Null when the resource cannot be
  // opened or is damaged (nothing is kept then).
  static void* Load(const big::Key* key);
  // The same from an open stream positioned at the file header.
  static GameMaterialLibrary* Read(ResourceStream& stream);
  // The record of an id, or the fallback record (never null).
  static const GameMaterial* Find(const GameMaterialLibrary* library, uint32_t id);
  // Gives one preloader reference back; the last one destroys the physics
  // materials and frees the library.
  static void Release(GameMaterialLibrary* library);
  // The record every failed lookup answers: id 0xFFFFFFFF, extraValue1 1.0,
  // every other word 0.
  static const GameMaterial& Fallback();

  uint32_t GetCount() const { return mu32_Count; }
  const GameMaterial* GetRecords() const { return mp_Records; }
  // The physics material of a record found in this library, or null.
  PhysicsMaterialHandle* GetPhysicsMaterial(const GameMaterial* record) const;

  GameMaterialLibrary(const GameMaterialLibrary&) = delete;
  GameMaterialLibrary& operator=(const GameMaterialLibrary&) = delete;

 private:
  GameMaterialLibrary() = default;
  ~GameMaterialLibrary();

  GameMaterial* mp_Records = nullptr;
  // The handles themselves, beside their window offsets in the records: a
  // handle made outside the window (no engine allocator bound) has offset 0
  // and must still be destroyed.
  PhysicsMaterialHandle** mpp_Handles = nullptr;
  uint32_t mu32_Count = 0;
  // No id is stored twice (the usual case): lookups take a faster path
  // with the same answers.
  bool mb_UniqueIds = false;
};

}  // namespace physics
