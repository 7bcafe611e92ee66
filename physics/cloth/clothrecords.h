#pragma once
// Small records every cloth part shares: quantized byte arrays, the block
// storage they live in, the feature flags and the physical settings, and the
// chunk helpers the cloth readers use.
#include <cstdint>
#include <cstring>

#include "runtime/motiondatareader.h"

namespace motion {

// One unsigned byte per element, decoded as byte * scale + offset. Where the
// array is a unary constraint, a decoded value at or above magic (or the
// byte 255) means the particle is not constrained.
struct QuantizedArray {
  uint8_t* values = nullptr;
  uint32_t blocks = 0;  // size of values in 16-byte blocks
  float scale = 0.0f;
  float offset = 0.0f;
  float magic = 0.0f;

  float Get(uint32_t i) const { return static_cast<float>(values[i]) * scale + offset; }
  uint32_t ByteCount() const { return blocks * 16u; }
  // Reads the stored {scale, offset, magic} header at the cursor.
  void ReadHeader(MotionDataReader& reader) {
    scale = reader.ReadF32();
    offset = reader.ReadF32();
    magic = reader.ReadF32();
  }
  void CopyHeaderFrom(const QuantizedArray& source) {
    scale = source.scale;
    offset = source.offset;
    magic = source.magic;
  }
};

// Zeroes a run of six records (the attribute set, the constraint groups).
inline void ClearQuantizedArraySet(QuantizedArray* set) {
  for (int i = 0; i < 6; ++i) set[i] = QuantizedArray{};
}

// One buffer of 16-byte blocks handed out front to back. Arrays point into
// it, so it never grows once an array was taken: Take refuses what does not
// fit in the capacity reserved up front.
struct ClothBlockStorage {
  uint8_t* data = nullptr;
  uint32_t used = 0;
  uint32_t capacity = 0;

  // Drops the contents and allocates exactly n zeroed blocks (none for 0).
  bool Reset(uint32_t blocks, size_t alignment = 16);
  // Pointer to b fresh blocks, or null when they do not fit.
  uint8_t* Take(uint32_t b);
  void Release();
  // Same capacity and contents as source; false when refused.
  bool CopyFrom(const ClothBlockStorage& source, size_t alignment = 16);
  // Rebases an array of source's storage onto this copy.
  uint8_t* Rebase(const ClothBlockStorage& source, const uint8_t* p) const {
    return p == nullptr ? nullptr : data + (p - source.data);
  }
};

inline constexpr uint32_t BlocksFor(uint32_t bytes) { return (bytes + 15u) / 16u; }

// Feature flags: 36 byte slots; slots 16 to 19 hold the feature word.
struct ClothFeatureFlags {
  enum Slot : uint8_t {
    kKind0 = 0,
    kKind1 = 1,
    kKind2 = 2,
    kBackStop = 3,
    kMaxDistance = 4,
    kKind6 = 5,
    kTethers = 6,
    kTetherAnchorCount = 7,
    kCollision0 = 8,
    kCollision1 = 9,
    kCollision2 = 10,
    kSwitchF = 11,
    kAdditionalVertices = 12,
    kNormals = 20,
    kAerodynamics = 21,
    kFollowReference = 22,
    kAttachmentCount = 23,
    kSwitchC = 24,
    kTriangleTree = 25,
    kTearing = 26,
    kSwitchB = 27,
    kColliderList = 28,
    kAttributeGravity = 29,  // then damping, thickness, friction, tear factor, blend
    kAttributeBlend = 34,
    kGpu = 35,
  };
  uint8_t slot[36] = {};

  bool Has(Slot s) const { return slot[s] != 0; }
  uint32_t FeatureWord() const {
    uint32_t w;
    std::memcpy(&w, slot + 16, sizeof w);
    return w;
  }
  void SetFeatureWord(uint32_t w) { std::memcpy(slot + 16, &w, sizeof w); }
  bool AnyCollision() const { return Has(kCollision0) || Has(kCollision1) || Has(kCollision2); }
  bool AnyAttribute() const {
    for (int i = kAttributeGravity; i <= kAttributeBlend; ++i) {
      if (slot[i] != 0) return true;
    }
    return false;
  }
  bool NeedsTriangleTree() const { return Has(kTriangleTree) || Has(kAdditionalVertices); }
};

static_assert(sizeof(ClothFeatureFlags) == 36);

struct ClothSettings {
  uint8_t kindSwitch[7] = {};
  uint8_t collisionSwitch[3] = {};
  uint8_t normalsSwitch = 0;
  uint8_t switchB = 0;
  uint64_t attachmentMask = 0;
  uint8_t switchC = 0;
  float m_Stiffness[3] = {1, 1, 1};
  float gravity[3] = {0, 0, -10};
  float m_Damping = 0;
  float thickness = 0;
  float m_MaxSpeed = 1000;
  float blendFactor = 0;
  float valueD = 1;
  uint8_t aerodynamicsSwitch = 0;
  float aerodynamicVector[3] = {};
  float aerodynamicTriples[3][3] = {{0, 1, 1}, {0, 1, 1}, {0, 1, 1}};
  float valueE = 0;
  float m_EnvironmentDensity = 1.3f;
  float m_MassPerSurfaceUnit = 0.7f;
  uint8_t followSwitch = 0;
  float followLower = 5;
  float followUpper = 32;
  float followValues[6] = {10, 10, 8, 12, 14, 24};
  uint32_t followCount = 1;
  float m_MinCorrectionFactor[3] = {-2, 0, -2};
  float m_MaxCorrectionFactor[3] = {2, 2, 0};
  uint8_t switchF = 0;
  uint8_t switchG = 0;
  uint8_t tearSwitch = 0;
  uint8_t collisionOrder = 128;
  float friction = 0;
  float tearFactor = 2;
  float positionLimit = 10;

  // Values of a cloth built from a description with these flags.
  void SetFromFlags(const ClothFeatureFlags& flags, uint32_t attachmentCount);
  // Reads the settings chunks, from the required 0x1105 to the optional
  // attachment mask 0x112B.
  void Load(MotionDataReader& reader);
};

// Chunk reads of the cloth: every search looks at most three chunks ahead.
inline bool FindClothChunk(MotionDataReader& reader, uint16_t key, uint32_t minimum, bool required) {
  return reader.FindChunk(key, minimum, 3, required);
}
// A chunk holding count elements of size bytes.
inline bool FindClothArray(MotionDataReader& reader, uint16_t key, uint32_t count, uint32_t size, bool required) {
  return reader.FindCountedChunk(key, count, size, 0, 3, required);
}
// Whether count elements of size bytes can still come from the data: a count
// read from a chunk is checked with it before anything is allocated for it.
inline bool BlobCanHold(const MotionDataReader& reader, uint64_t count, uint64_t size) {
  return count * size <= reader.RemainingInBlob();
}
// Bulk read at the cursor; nothing to do (and no target needed) for 0 bytes.
inline void ReadClothBytes(MotionDataReader& reader, void* target, uint32_t size) {
  if (size != 0) reader.ReadBytes(target, size);
}

// Copies the NUL-ended text at the cursor into a new allocation; null, with
// the error flag set, when the chunk holds no NUL.
char* ReadClothString(MotionDataReader& reader);
char* CopyClothString(const char* text);
void FreeClothString(char*& text);

// One engine loop entry: two 32-bit words, kept as read.
struct ClothLoopEntry {
  uint32_t first;
  uint32_t second;
};
static_assert(sizeof(ClothLoopEntry) == 8);

// Chunks 0x1109 (count) and 0x110A (entries), both required.
void LoadEngineLoop(MotionDataReader& reader, PhysicsArray<ClothLoopEntry>& loop);
bool CopyEngineLoop(const PhysicsArray<ClothLoopEntry>& source, PhysicsArray<ClothLoopEntry>& target);

}  // namespace motion
