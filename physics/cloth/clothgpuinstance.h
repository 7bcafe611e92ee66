#pragma once
// The GPU side of one cloth: the counts and packed index lists the cloth
// data carries for the compute solver, the cloth's ranges in the GPU
// buffers with its uploaded definition, and the command list that holds
// changes made to the cloth while the GPU owns its particles.
//
// The instance only takes the particles over when a device is installed
// (gpudevice.h). Without one it stays inactive, and the cloth keeps running
// on the CPU solver; the first such cloth of the process says so on the
// debug channel.
#include <cstdint>

#include "cloth/clothcommandlist.h"
#include "cloth/clothgpu.h"
#include "runtime/physicsallocator.h"
#include "runtime/physicsarray.h"

namespace motion {

class ClothObject;
class MotionDataReader;
struct PhysVector4;

// Counts and switches of chunk 0x1261.
struct ClothGpuCounts {
  uint16_t particles = 0;
  uint16_t binary[3] = {};     // records of the three two-particle kinds
  uint16_t extraPairs = 0;     // records of the optional fourth list
  uint8_t switches[5] = {};
  uint16_t alignment = 0;      // the per-particle table is padded to a multiple of it
  uint16_t triangleCount = 0;  // records of the optional triangle list
  uint8_t appendedByte = 0;
  uint32_t appendedWord = 0;
};

// One entry of the per-particle table: 128 bits, least significant word first.
struct ClothGpuPacked10 {
  uint32_t word[4];
};
static_assert(sizeof(ClothGpuPacked10) == 16);

class ClothGpuInstance : public PhysicsHeapObject {
 public:
  static constexpr uint32_t kStateSuspended = 1;  // bit 0 of the state word
  static constexpr uint16_t kNoMarker = 0xFFFF;

  ClothGpuInstance() = default;
  ~ClothGpuInstance() { Release(); }
  ClothGpuInstance(const ClothGpuInstance&) = delete;
  ClothGpuInstance& operator=(const ClothGpuInstance&) = delete;

  // An instance for a cloth built in memory: counts for its particles and
  // no packed lists.
  void Build(uint32_t particles);
  // Chunks 0x1261 to 0x1269 for a cloth of the given particle count. Counts
  // are checked against the chunks before anything is allocated; a count
  // that disagrees with the cloth sets the reader's error flag.
  void Load(MotionDataReader& reader, uint32_t particleCount);
  // Counts, lists and pending commands; the target gets GPU storage of its
  // own when it is activated. False when memory or command nodes ran out.
  bool CopyTo(ClothGpuInstance& target) const;

  // Takes the cloth's particles over: places the definition and the data
  // in the GPU buffers and uploads them. False (and the cloth stays on the
  // CPU solver) without a device or buffer allocator, or when the device
  // refuses.
  bool Activate(ClothObject& cloth);
  // Gives the particles back to the CPU solver: reads positions and
  // previous positions back from the GPU buffer, applies the commands still
  // waiting in the list (oldest first), and frees the GPU ranges.
  void Deactivate(ClothObject& cloth);
  // Copies positions and previous positions from the GPU buffer into the
  // cloth's arrays; false (arrays untouched) while inactive or when the
  // device cannot give them.
  bool ReadParticles(ClothObject& cloth) const;
  // Frees the GPU ranges and the command nodes without reading anything back.
  void Release();

  // Changes to the cloth go to the command list while this holds.
  bool IsRecording() const { return activeWord != 0 && (stateWord & kStateSuspended) == 0; }
  // Appends a rotation command (three rows, x, y, z used); false when no
  // node could be had.
  bool PostRotation(const PhysVector4* rows);

  uint32_t DefinitionRecord() const { return m_definitionRecord; }
  uint32_t DataRecord() const { return m_dataRecord; }
  // Byte offsets inside the data range, as uploaded.
  uint32_t PositionsOffset() const { return m_positionsOffset; }
  uint32_t PreviousOffset() const { return m_previousOffset; }

  ClothGpuCounts counts;
  PhysicsArray<uint32_t> binary[3];  // packed pairs of the three two-particle kinds
  PhysicsArray<uint32_t> extraPairs;
  PhysicsArray<ClothGpuPacked10> particleTable;
  PhysicsArray<uint64_t> triangles;
  bool keepsExtraPairs = false;
  bool keepsParticleTable = false;
  bool keepsTriangles = false;
  uint16_t markers[2] = {kNoMarker, kNoMarker};
  uint32_t activeWord = 0;
  uint32_t stateWord = 0;
  ClothCommandList commands;

 private:
  void FreeRanges();

  uint32_t m_definitionRecord = ClothGpuBufferAllocator::kNoRecord;
  uint32_t m_dataRecord = ClothGpuBufferAllocator::kNoRecord;
  uint32_t m_positionsOffset = 0;
  uint32_t m_previousOffset = 0;
  uint32_t m_particleCapacity = 0;
};

// Applies one command to the cloth's CPU arrays (rotations turn positions
// and previous positions; other types carry nothing the CPU arrays hold).
void ApplyClothCommand(ClothObject& cloth, const ClothCommandNode& node);

// Number of times a GPU cloth found no device and stayed on the CPU solver.
uint32_t ClothGpuFallbackCount();

}  // namespace motion
