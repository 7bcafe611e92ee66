#pragma once
// Chunk keys and object type ids of physics data. A chunk's tag is
// kChunkTagPrefix | key; a reference's tag is kObjectRefTagPrefix | type id.
#include <cstdint>

namespace motion {

inline constexpr uint32_t kChunkTagPrefix = 0xECD70000u;
inline constexpr uint32_t kObjectRefTagPrefix = 0x73CB0000u;
inline constexpr uint32_t kNullObjectIndex = 0xFFFFEEEEu;
inline constexpr uint32_t kChunkHeaderSize = 8;
inline constexpr uint32_t kObjectRefSize = 8;

// Object type ids: the id under which an object registers itself with the
// reader, and the low 16 bits of a reference to it.
enum MotionTypeId : uint16_t {
  kTypeScene = 0x9FB3,
  kTypeCollisionWorld = 0x9FB4,
  kTypePhysicsWorld = 0x9FB5,
  kTypeBody = 0x9FB6,
  kTypeShape = 0x9FB7,
  kTypeMaterial = 0x9FB8,
  kTypeJoint = 0x9FB9,
  kTypeIsland = 0x9FBA,
  kTypeContactPair = 0x9FBB,
  kTypeTriangleMesh = 0x9FBC,
};

// Chunk keys read by the runtime itself; each object kind names its own
// keys beside its read routine.
enum MotionChunkKey : uint16_t {
  kChunkHostUserData = 0x0301,
  kChunkHostCount = 0x0501,
  kChunkSceneHeader = 0x0601,
  kChunkWorldSettings = 0x0805,
  kChunkBodyKind = 0x0C01,
  kChunkShapeKind = 0x1201,
  kChunkMaterial = 0x2201,
  kChunkJointKind = 0x2601,
  kChunkNarrowPhase = 0x3001,
};

// How a chunk of fixed size is searched for: its minimum payload, the
// number of chunks examined and whether it must be present.
struct MotionChunkRule {
  uint16_t key;
  uint32_t minimumPayload;
  uint32_t window;
  bool required;
};

inline constexpr MotionChunkRule kMotionChunkRules[] = {
    {kChunkHostUserData, 8, 3, false},  // u64, the low 32 bits are kept
    {kChunkHostCount, 4, 1, false},     // host reference count of a shared object
    {kChunkSceneHeader, 36, 3, true},   // nine u32 counts
    {kChunkWorldSettings, 51, 3, true},
    {kChunkBodyKind, 4, 3, true},   // u16 body kind, 2 unused bytes
    {kChunkShapeKind, 2, 3, true},  // u16 shape class id
    {kChunkMaterial, 12, 3, true},
    {kChunkJointKind, 2, 3, true},  // u16 joint template kind
    {kChunkNarrowPhase, 4, 3, true},
};

// The rule of a key, or null when its size depends on the data.
constexpr const MotionChunkRule* FindChunkRule(uint16_t key) {
  for (const MotionChunkRule& rule : kMotionChunkRules) {
    if (rule.key == key) return &rule;
  }
  return nullptr;
}

}  // namespace motion
