#pragma once
// Object filters: five sections of conditions through which scripts and
// modifiers select objects, modifiers and collision masks, and the records
// of the world ray casts.
#include <cstdint>

#include "kernel/math/vector.h"

class Modifier;

struct FilterCondition {
  uint32_t mu32_Type;
  uint32_t mau32_Words[4];
};

struct ObjectFilter {
  static constexpr uint32_t kSectionCount = 5;
  static constexpr uint32_t kMaxConditions = 16;
  // Sections: conditions on an object, on a modifier, on a 16-bit mask, on
  // a 32-bit (physics) mask, and one the world does not test.
  static constexpr uint32_t kSectionObject = 0;
  static constexpr uint32_t kSectionModifier = 1;
  static constexpr uint32_t kSectionMask16 = 2;
  static constexpr uint32_t kSectionMask32 = 3;

  FilterCondition maa_Conditions[kSectionCount][kMaxConditions];
  uint32_t mau32_Counts[kSectionCount];
};

// The hit record of a ray cast, filled by the modifiers' ray tests.
struct RayCastResult {
  static constexpr uint32_t kStopAtFirstHit = 0x1;

  uint32_t mu32_Flags;
  float mf_Length;
  mth::Vector3 m_HitPoint;
  mth::Vector3 m_HitNormal;
  float mf_HitDistance;
  int32_t mai32_HitIndex[2];
  void* mp_HitPart;
  Modifier* mp_HitModifier;
  // The modifier hit by the previous cast, tried first by the next one.
  Modifier* mp_CachedModifier;
  int32_t mai32_CachedIndex[2];
  // Set by collision-map hits: the part index (-1), the hit element's tag
  // (-1 without an element table) and the game- and sound-material
  // records of the hit triangle (null without a library).
  int32_t mi32_PartIndex;
  int32_t mi32_ElementTag;
  const void* mp_GameMaterial;
  const void* mp_SoundMaterial;
  // The libraries of the collision map being tested (material filters
  // read them during its cast).
  const void* mp_GameMaterials;
  const void* mp_SoundMaterials;
  // The collision map tested last and the triangle it hit: tried first
  // when the same map is tested again.
  Modifier* mp_LastColmap;
  int32_t mi32_LastElement;
  int32_t mi32_LastTriangle;
};

// Parameters of the reaper casts: only the defaults belong to the world.
struct ReaperCastParams {
  uint32_t mau32_Cleared[6];
  float mf_Scale;
  float maf_Pairs[4][2];
  int32_t mi32_Index;
  uint32_t mu32_Limit;
};

// One record of the table of asynchronous world casts: the request as the
// script made it (origin, direction, cast flags, the colmaps' ray-cast
// type, its priority, a copy of the world's object filter and the script's
// signal value) and its answer. A handle is (generation << 12) | record.
struct AsyncRayCast {
  static constexpr int32_t kStateFree = 0;
  static constexpr int32_t kStatePending = 1;
  static constexpr int32_t kStateDone = 3;
  // What the script functions answer for a handle naming no record.
  static constexpr int32_t kStateInvalid = 5;
  static constexpr uint32_t kSignalBytes = 88;

  mth::Vector3 m_Origin;
  mth::Vector3 m_Direction;
  int32_t mi32_Handle;
  uint32_t mu32_Generation;
  int32_t mi32_State;
  uint32_t mu32_CastFlags;
  uint16_t mu16_RayCastType;
  float mf_Priority;
  ObjectFilter m_Filter;
  uint8_t mau8_Signal[kSignalBytes];
  RayCastResult m_Result;
};
