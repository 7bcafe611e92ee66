#pragma once
// The constraint data of one cloth: quantized rest lengths of the three
// two-particle kinds, back-stop and max-distance distances, tether distances
// and their anchor table, all in one block storage. The grid form knows the
// grid size; the mesh form adds the explicit particle pairs of its kinds.
#include <cstdint>

#include "cloth/clothrecords.h"

namespace motion {

enum ClothConstraintGroup : uint32_t {
  kGroupKind0 = 0,
  kGroupKind1 = 1,
  kGroupKind2 = 2,
  kGroupBackStop = 3,
  kGroupMaxDistance = 4,
  kGroupTether = 5,
};

// Two 16-bit particle indices in one 32-bit word.
struct ClothPair {
  uint16_t first;
  uint16_t second;
};

static_assert(sizeof(ClothPair) == 4);

struct ClothPairList {
  ClothPair* pairs = nullptr;
  uint32_t count = 0;
  uint32_t batchedCount = 0;  // leading pairs processed in groups of eight
};

// Tether anchors per particle for the tether mode byte.
inline uint32_t TetherAnchorsPerParticle(const ClothFeatureFlags& flags) {
  return flags.slot[ClothFeatureFlags::kTetherAnchorCount] == 1 ? 1u : 2u;
}

class ClothConstraintSet {
 public:
  enum Form : uint8_t { kGrid, kMesh };

  explicit ClothConstraintSet(Form form) : m_form(form) {}
  ~ClothConstraintSet() { Release(); }
  ClothConstraintSet(const ClothConstraintSet&) = delete;
  ClothConstraintSet& operator=(const ClothConstraintSet&) = delete;

  // Grid form for a cloth of the given particle capacity: every present
  // group holds a byte per particle (two for the two-particle kinds, K per
  // tether) over the whole capacity, which the per-particle passes walk.
  bool BuildGrid(uint32_t width, uint32_t height, uint32_t capacity, const ClothFeatureFlags& flags);
  // Mesh form: c0, c1, c2 pairs of the two-particle kinds.
  bool BuildMesh(uint32_t capacity, const ClothFeatureFlags& flags, uint32_t c0, uint32_t c1, uint32_t c2);

  // The chunks shared by both forms, then (mesh form) the pair chunks.
  void Load(MotionDataReader& reader);
  // Checks what was loaded against the cloth it belongs to: every present
  // group covers what the passes read, every index names a particle.
  // Sets the reader's error flag and returns false otherwise.
  bool Validate(MotionDataReader& reader, uint32_t particleCount, uint32_t capacity,
                const ClothFeatureFlags& flags) const;
  // Into a set of the same layout; false when the layouts differ.
  bool CopyTo(ClothConstraintSet& target) const;
  // Takes the layout and every value of a set of the same form.
  bool CloneFrom(const ClothConstraintSet& source);
  uint32_t GetMemorySize() const;
  void Release();

  void SetGridSize(uint32_t width, uint32_t height) {
    gridWidth = width;
    gridHeight = height;
  }
  Form GetForm() const { return m_form; }
  uint32_t AnchorCount() const { return anchorWord & 0x7FFFFFFFu; }

  QuantizedArray groups[6];
  uint16_t* anchorTable = nullptr;
  uint32_t anchorWord = 0;
  ClothBlockStorage storage;
  // Grid form.
  uint32_t gridWidth = 0;
  uint32_t gridHeight = 0;
  // Mesh form.
  ClothPair* pairBuffer = nullptr;
  uint32_t pairBufferCount = 0;
  ClothPairList lists[3];

 private:
  // Storage for the given two-particle groups and the unary groups and
  // anchors the flags ask for, over the particle capacity.
  bool Build(const uint32_t kindBlocks[3], uint32_t capacity, const ClothFeatureFlags& flags);
  bool Append(uint32_t group, uint32_t blocks);
  bool AppendAnchors(uint32_t blocks, uint32_t word);
  bool SetPairCounts(uint32_t c0, uint32_t c1, uint32_t c2);
  void LoadPairs(MotionDataReader& reader);

  Form m_form;
};

}  // namespace motion
