#pragma once
// A cloth: particles (Verlet positions with the weight in w; a negative
// weight marks a fixed particle), feature flags, settings, the constraint
// set and the optional records its features need. Two kinds: the grid cloth,
// whose particles form a width x height grid, and the mesh cloth, whose
// particles are the vertices of a triangle list.
#include <cstdint>

#include "cloth/clothboundingtree.h"
#include "cloth/clothconstraintset.h"
#include "cloth/clothrecords.h"
#include "cloth/clothsubrecords.h"
#include "runtime/physvector.h"

namespace motion {

class ClothGpuInstance;

// What a cloth is built from besides its size.
struct ClothDescription {
  ClothFeatureFlags flags;
  ClothSettings settings;
};

// A particle array padded to a multiple of 16 particles, 128-byte aligned.
struct ClothParticleArray {
  PhysVector4* data = nullptr;
  uint32_t capacity = 0;
  // Reallocates to the capacity (contents kept, new particles zero).
  bool Resize(uint32_t n);
  void Release() { Resize(0); }
};

class ClothObject : public PhysicsHeapObject {
 public:
  enum Kind : uint32_t { kGrid = 0, kMesh = 1 };
  static constexpr uint32_t kMaxParticles = 65536;

  virtual ~ClothObject();
  ClothObject(const ClothObject&) = delete;
  ClothObject& operator=(const ClothObject&) = delete;

  virtual uint32_t GetTriangleCount() const = 0;
  // Writes the three particles of a triangle; returns the index used.
  virtual uint32_t GetTriangle(uint32_t index, uint32_t& a, uint32_t& b, uint32_t& c) const = 0;
  virtual ClothConstraintSet& GetTopology() = 0;
  // The particles (A, B, C) of an attachment vertex's triangle code; false
  // when the code names no triangle of this cloth.
  virtual bool AttachmentTriangle(uint32_t code, uint32_t out[3]) const = 0;
  virtual void RefreshTriangleTree() = 0;
  // Triangles whose boxes overlap the query box (a triangle tree is needed).
  uint32_t QueryTriangles(const TreeNodeBox& box, uint16_t* out, uint32_t capacity);
  virtual void Load(MotionDataReader& reader) = 0;
  virtual ClothObject* Clone() const = 0;
  virtual uint32_t GetMemorySize() const = 0;

  uint32_t GetBaseMemorySize() const;
  void RefreshBounds();
  // Minimum x, y, z and maximum x, y, z, refreshed when stale.
  const float* GetBounds();
  bool IsOutOfRange();
  // Particles at or beyond the position limit (or not a number) become fixed
  // particles at the origin and are flagged in flags and in the tear state.
  void ResetOutOfRangeParticles(uint8_t* flags);
  // Rotates positions and previous positions by the rows of a 3x3 matrix;
  // while the GPU instance records, the rotation is posted to it instead.
  void Rotate(const PhysVector4* rows);
  // The rotation on the CPU arrays, whoever owns the particles.
  void RotateParticles(const PhysVector4* rows);
  // Hands the particles of a GPU cloth to its GPU instance when a device is
  // installed; false (the cloth stays on the CPU solver) otherwise.
  bool ActivateGpu();
  // Whether the GPU instance holds the particles (the CPU arrays are then
  // stale until it hands them back).
  bool OnGpu() const;
  bool UsesParticleTearFactor() const { return flags.slot[33] != 0; }
  uint32_t AttachmentCount() const { return attachments.count; }
  uint32_t Capacity() const { return positions.capacity; }

  Kind kind;
  uint32_t particleCount = 0;
  ClothParticleArray positions;
  ClothParticleArray previousPositions;
  ClothParticleArray normals;
  // Supplied from outside; never owned.
  PhysVector4* referencePositions = nullptr;
  PhysVector4* referenceNormals = nullptr;
  ClothFeatureFlags flags;
  ClothSettings settings;
  PhysicsArray<ClothLoopEntry> engineLoop;
  PhysicsArray<AttachmentRecord*> attachments;
  ClothTearState* tear = nullptr;
  ClothAttributeBlock* attributes = nullptr;
  ClothHistory* history = nullptr;
  AdditionalVertexTable* additionalVertices = nullptr;
  ClothColliderList* colliders = nullptr;
  ClothProfileList* profiles = nullptr;
  ReferenceMotion* referenceMotion = nullptr;
  ClothRigidClusterList* clusters = nullptr;
  ClothGpuInstance* gpu = nullptr;  // with the GPU flag
  float bounds[6] = {};
  uint8_t boundsDirty = 1;
  uint8_t triangleTreeDirty = 1;
  ClothBoundingTree* particleTree = nullptr;
  ClothBoundingTree* triangleTree = nullptr;

 protected:
  // Empty, ready for a load.
  explicit ClothObject(Kind k);
  // The base part from a description; false when something was refused.
  bool BuildBase(uint32_t particles, const ClothDescription& description, const AttachmentDescription* descriptions);
  void LoadBase(MotionDataReader& reader);
  // Checks the records against each other once the kind part is loaded.
  bool ValidateBase(uint32_t triangleCount) const;
  bool CloneBase(ClothObject& target) const;
  void Release();
  // Copies the attachment descriptions (for Clone); the caller frees them.
  AttachmentDescription* CopyDescriptions() const;
};

class GridClothObject final : public ClothObject {
 public:
  static constexpr uint32_t kMaxSide = 255;
  // Loaded grids are this many particles wide, or a multiple of it.
  static constexpr uint32_t kWidthMultiple = 8;

  GridClothObject() : ClothObject(kGrid), m_set(ClothConstraintSet::kGrid) {}
  ~GridClothObject() override;
  // Null when the grid cannot be built.
  static GridClothObject* Create(uint32_t width, uint32_t height, const ClothDescription& description, bool wrapX,
                                 bool wrapY, const AttachmentDescription* attachments, uint32_t extraVertices);

  uint32_t GetTriangleCount() const override;
  uint32_t GetTriangle(uint32_t index, uint32_t& a, uint32_t& b, uint32_t& c) const override;
  ClothConstraintSet& GetTopology() override { return m_set; }
  // Row in bits 9 to 15, column in bits 1 to 8, the cell's half in bit 0;
  // the cell must lie inside the grid.
  bool AttachmentTriangle(uint32_t code, uint32_t out[3]) const override;
  void RefreshTriangleTree() override;
  void Load(MotionDataReader& reader) override;
  ClothObject* Clone() const override;
  uint32_t GetMemorySize() const override;
  // Particles of triangle id ((y * 256 + x) * 2 + half): (a, b, c) or (b, d, c).
  static void GetTriangleVertices(uint32_t width, uint32_t height, uint32_t id, uint16_t out[3]);

  uint32_t Width() const { return gridWord & 0xFFu; }
  uint32_t Height() const { return height; }
  bool WrapX() const { return (gridWord >> 16 & 1u) != 0; }
  bool WrapY() const { return (gridWord >> 17 & 1u) != 0; }

  uint32_t gridWord = 0;  // width in the low byte, wrap-in-x bit 16, wrap-in-y bit 17
  uint8_t height = 0;

 private:
  bool BuildGrid(uint32_t width, uint32_t h, bool wrapX, bool wrapY, uint32_t extraVertices);
  bool CreateTrees();
  ClothConstraintSet m_set;
};

class MeshClothObject final : public ClothObject {
 public:
  MeshClothObject() : ClothObject(kMesh), m_set(ClothConstraintSet::kMesh) {}
  ~MeshClothObject() override;
  static MeshClothObject* Create(uint32_t particles, uint32_t triangles, uint32_t c0, uint32_t c1, uint32_t c2,
                                 const ClothDescription& description, const AttachmentDescription* attachments,
                                 uint32_t extraVertices);

  uint32_t GetTriangleCount() const override { return triangleCount; }
  uint32_t GetTriangle(uint32_t index, uint32_t& a, uint32_t& b, uint32_t& c) const override;
  ClothConstraintSet& GetTopology() override { return m_set; }
  // The code is an index into the triangle list.
  bool AttachmentTriangle(uint32_t code, uint32_t out[3]) const override;
  void RefreshTriangleTree() override;
  void Load(MotionDataReader& reader) override;
  ClothObject* Clone() const override;
  uint32_t GetMemorySize() const override;

  uint16_t* triangles = nullptr;  // three particle indices per triangle
  uint32_t triangleCount = 0;

 private:
  ClothConstraintSet m_set;
};

// Reads one cloth (chunk 0x1101 and what follows); null for an unknown kind,
// a missing kind chunk or data the reader refuses (its error flag is set).
ClothObject* ClothObjectReader(MotionDataReader& reader);

}  // namespace motion
