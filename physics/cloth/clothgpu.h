#pragma once
// The resources of the GPU cloth solver: the records its compute programs
// read (layouts fixed to the byte), the sub-allocator of GPU buffers and the
// set of compute shaders. The programs themselves are not part of the
// engine: the shader set only creates shaders for programs it is given.
#include <cstddef>
#include <cstdint>

#include "cloth/gpudevice.h"
#include "runtime/physicsallocator.h"
#include "runtime/physicsarray.h"

namespace motion {

struct BinaryConstraintsGpuProperties {
  uint32_t m_ConstraintsCount;
  uint32_t m_FirstConstraintOffset;
  float m_Stiffness;
  float m_MinCorrectionFactor;
  float m_MaxCorrectionFactor;
  float m_RestingDistanceOffset;
  float m_RestingDistanceScale;
};

struct UnaryConstraintsGpuProperties {
  uint32_t m_FirstConstraintOffset;
  float m_DistanceOffset;
  float m_DistanceScale;
  float m_DistanceMagicValue;
};

struct StretchingConstraintsGpuProperties {
  uint32_t m_ConstraintsCount;
  uint32_t m_FirstConstraintOffset;
  float m_DistanceOffset;
  float m_DistanceScale;
  uint32_t m_AttachedPointsCount;
};

struct ClothGpuDefinition {
  uint32_t m_VerticesCount;
  uint32_t m_FirstVertexOffset;
  uint32_t m_FirstPreviousVertexOffset;
  uint32_t m_FirstNormalOffset;
  uint32_t m_FirstNeighborsFansOffset;
  uint32_t m_FirstTriangleWithAdditionalVerticesOffset;
  float m_DeltaTime;
  float m_Damping;
  float m_Gravity[3];
  float m_MaxSpeed;
  BinaryConstraintsGpuProperties m_BinaryConstraints[3];
  UnaryConstraintsGpuProperties m_MaxDistanceConstraints;
  UnaryConstraintsGpuProperties m_BackStopConstraints;
  StretchingConstraintsGpuProperties m_StretchingConstraints;
  uint32_t m_TrianglesWithAdditionalVerticesCount;
  float m_MassPerSurfaceUnit;
  float m_EnvironmentDensity;
  float m_WindVelocity[3];
  uint32_t m_ClothEngineLoopOffset;
  uint32_t m_ClothEngineLoopSize;
  uint32_t m_ClothEngineLoopParamsOffset;
  uint32_t m_FirstColliderIndex;
  uint32_t m_CollidersCount;
  uint32_t m_FirstMappedMeshDataOffset;
  uint32_t m_MappedMeshesCount;
  uint32_t m_FirstReferenceVertexOffset;
  uint32_t m_FirstReferenceNormalOffset;
  float m_dummy[3];
};

struct ClothGpuCollider {
  float m_Center[3];
  uint32_t m_Type;
  float m_Orientation[2];
  float m_Dimension[2];
};

struct MappedMeshesGpuProperties {
  uint32_t m_VerticesCount;
  uint32_t m_FirstMappedMeshVertexOffset;
  float m_BarycentricCoordinatesOffset;
  float m_BarycentricCoordinatesScale;
  float m_VertexDistanceOffset;
  float m_VertexDistanceScale;
  float m_NormalBarycentricCoordinatesOffset;
  float m_NormalBarycentricCoordinatesScale;
  float m_NormalDistanceOffset;
  float m_NormalDistanceScale;
  uint32_t m_MappedVerticesOffset;
  uint32_t m_MappedNormalsOffset;
};

static_assert(sizeof(BinaryConstraintsGpuProperties) == 28 && sizeof(UnaryConstraintsGpuProperties) == 16 &&
              sizeof(StretchingConstraintsGpuProperties) == 20 && sizeof(ClothGpuCollider) == 32 &&
              sizeof(MappedMeshesGpuProperties) == 48 && sizeof(ClothGpuDefinition) == 256);
static_assert(offsetof(ClothGpuDefinition, m_BinaryConstraints) == 48 &&
              offsetof(ClothGpuDefinition, m_MaxDistanceConstraints) == 132 &&
              offsetof(ClothGpuDefinition, m_BackStopConstraints) == 148 &&
              offsetof(ClothGpuDefinition, m_StretchingConstraints) == 164 &&
              offsetof(ClothGpuDefinition, m_TrianglesWithAdditionalVerticesCount) == 184 &&
              offsetof(ClothGpuDefinition, m_WindVelocity) == 196 &&
              offsetof(ClothGpuDefinition, m_ClothEngineLoopOffset) == 208 &&
              offsetof(ClothGpuDefinition, m_FirstReferenceNormalOffset) == 240 &&
              offsetof(ClothGpuDefinition, m_dummy) == 244);

// Sub-allocates byte ranges of large GPU buffers. Each range is a record of
// 16 bytes; freed ranges merge with free neighbours of their block, and the
// blocks go back to the device when the last range is freed. Not locked:
// one thread at a time.
class ClothGpuBufferAllocator : public PhysicsHeapObject {
 public:
  static constexpr uint32_t kMinimumBlock = 1u << 20;
  static constexpr uint32_t kBufferFlags = 2;
  static constexpr uint32_t kNoRecord = 0xFFFFFFFFu;

  struct Record {
    uint8_t inUse;
    uint8_t unused[3];
    uint32_t block;
    uint32_t offset;
    uint32_t size;
  };
  static_assert(sizeof(Record) == 16);

  struct Range {
    GpuResource* buffer;
    uint32_t offset;
    uint32_t size;
  };

  ClothGpuBufferAllocator() = default;
  ~ClothGpuBufferAllocator();
  ClothGpuBufferAllocator(const ClothGpuBufferAllocator&) = delete;
  ClothGpuBufferAllocator& operator=(const ClothGpuBufferAllocator&) = delete;
  void OnCreate() {}

  // The record of a new range of n bytes; kNoRecord for 0 bytes, without a
  // device, or when the device refuses a block.
  uint32_t Allocate(uint32_t n);
  // Records that are not live ranges are ignored.
  void Free(uint32_t record);
  // Null buffer for a record that is not a live range.
  Range Get(uint32_t record) const;

  uint32_t BlockCount() const { return m_blocks.count; }
  uint32_t BlockSize(uint32_t b) const { return m_blocks[b].size; }
  uint32_t BlockFreeTail(uint32_t b) const { return m_blocks[b].freeTail; }
  uint32_t RecordCount() const { return m_records.count; }
  uint32_t FreeRangeCount() const { return m_free.count; }
  const Record& RecordAt(uint32_t r) const { return m_records[r]; }

 private:
  struct Block {
    GpuResource* buffer;
    uint32_t size;
    uint32_t freeTail;
  };
  bool IsLive(uint32_t r) const;
  bool IsFreeRange(uint32_t r) const;
  uint32_t NewRecord(uint32_t block, uint32_t offset, uint32_t size);
  void ReleaseRecord(uint32_t r);
  void TakeOffFreeList(uint32_t position);
  int32_t FindFree(uint32_t block, bool startingAt, uint32_t at) const;

  PhysicsArray<Block> m_blocks;
  PhysicsArray<Record> m_records;
  PhysicsArray<uint16_t> m_free;
};

// One compiled compute program of the GPU solver.
struct ClothGpuProgram {
  const char* name;
  const void* code;  // null: the program is not available
  uint32_t size;
};

// The GPU solver's programs as the engine knows them: the names and sizes
// of the four variants, without their byte code.
extern const ClothGpuProgram kClothGpuPrograms[4];

class ClothGpuShaderSet : public PhysicsHeapObject {
 public:
  static constexpr uint32_t kShaders = 4;
  // Request ids under which the shaders are registered with the GPU
  // module's singleton: kRequestBase + slot.
  static constexpr uint32_t kRequestBase = 0xC107'0000u;

  ClothGpuShaderSet() = default;
  ~ClothGpuShaderSet() { ReleaseShaders(); }
  ClothGpuShaderSet(const ClothGpuShaderSet&) = delete;
  ClothGpuShaderSet& operator=(const ClothGpuShaderSet&) = delete;
  void OnCreate() {}

  // Creates a shader for every program with byte code through the
  // installed device; nothing without a device. Returns the number made.
  uint32_t CreateShaders(const ClothGpuProgram (&programs)[kShaders] = kClothGpuPrograms);
  void ReleaseShaders();
  GpuResource* Shader(uint32_t slot) const { return slot < kShaders ? m_shaders[slot] : nullptr; }
  static const char* NullShaderName() { return "NullShader"; }

 private:
  GpuResource* m_shaders[kShaders] = {};
  GpuDevice* m_device = nullptr;  // the device the shaders came from
};

// Set between the cloth module's start and stop, null otherwise.
extern ClothGpuBufferAllocator* g_clothGpuBufferAllocator;
extern ClothGpuShaderSet* g_clothGpuShaderSet;

}  // namespace motion
