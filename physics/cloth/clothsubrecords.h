#pragma once
// The optional records a cloth owns beside its particles: name history,
// attachments, tear state with its edge map and neighbour fans, per-particle
// attributes, the table of triangles with additional vertices, the collider
// list, profiles, the reference motion and rigid particle clusters. Each is
// built with its cloth (or empty before a load), loads from its chunks,
// copies into a record of the same shape and frees what it owns.
#include <cstdint>

#include "cloth/clothrecords.h"
#include "runtime/physvector.h"

namespace motion {

class Collidable;

struct ClothHistory : PhysicsHeapObject {
  char* name = nullptr;
  uint8_t flag = 1;
  char* strings[3] = {};

  ~ClothHistory() { Release(); }
  void Load(MotionDataReader& reader);
  bool CopyTo(ClothHistory& target) const;
  void Release();
};

// What an attachment is built from: where its four output streams go, its
// vertex count word (bit 31: four streams) and the strides of the streams.
struct AttachmentDescription {
  void* streams[4];
  uint32_t countWord;
  uint16_t strides[4];
};

struct AttachmentRecord : PhysicsHeapObject {
  static constexpr uint32_t kMaxVertices = 65536;

  AttachmentDescription description = {};
  uint32_t referenceBlocks = 0;
  ClothBlockStorage storage;
  uint16_t* triangleIndices = nullptr;
  // Weights and distances of streams 0 to 3, interleaved.
  QuantizedArray arrays[8];
  char* name = nullptr;

  AttachmentRecord() = default;
  explicit AttachmentRecord(const AttachmentDescription& d);
  ~AttachmentRecord() { Release(); }
  uint32_t VertexCount() const { return description.countWord & 0x7FFFFFFFu; }
  bool HasFourStreams() const { return (description.countWord >> 31) != 0; }
  // Lays out the storage for the vertex count and stream count.
  bool SetUp();
  void Load(MotionDataReader& reader);
  bool CopyTo(AttachmentRecord& target) const;
  uint32_t GetMemorySize() const;
  void Release();
};

// Map of particle pairs (two 16-bit indices) to 32-bit values with buckets
// of three slots, probed linearly. Tearing uses it as its edge set (the
// value is the edge's tag).
class ClothEdgeMap {
 public:
  static constexpr uint32_t kMaxProbe = 64;
  static constexpr uint32_t kEmptySlot = 0xFFFFFFu;

  ~ClothEdgeMap() { Release(); }
  bool SizeFor(uint32_t entries);
  // False when the entry could not be kept.
  bool Insert(uint32_t key, uint32_t value);
  // Index of the entry with the key, or -1.
  int32_t Find(uint32_t key) const;
  bool CopyTo(ClothEdgeMap& target) const;
  void SetValueAt(uint32_t i, uint32_t value) { m_values[i] = value; }
  // No entries, every bucket empty; the arrays are kept.
  void Clear();
  void Release();
  static uint32_t Hash(uint32_t key);

  uint32_t Count() const { return m_count; }
  uint32_t Capacity() const { return m_capacity; }
  uint32_t BucketCount() const { return m_bucketCount; }
  uint32_t KeyAt(uint32_t i) const { return m_keys[i]; }
  uint32_t ValueAt(uint32_t i) const { return m_values[i]; }

 private:
  struct Bucket {
    uint32_t inserted;
    uint32_t slots[3];
  };
  bool Resize(uint32_t capacity);
  bool Place(uint32_t index);

  uint32_t* m_keys = nullptr;
  uint32_t* m_values = nullptr;
  Bucket* m_buckets = nullptr;
  uint32_t m_count = 0;
  uint32_t m_capacity = 0;
  uint32_t m_bucketCount = 0;
};

// Runs of 16-bit particle indices, one per particle, each ended by 0xFFFF.
using EdgeHashSet = ClothEdgeMap;

struct ClothNeighborFans : PhysicsHeapObject {
  ClothBlockStorage storage;
  uint32_t blockCount = 0;   // q
  uint32_t offsetCount = 0;  // n
  uint32_t listCount = 0;    // m
  uint16_t* offsets = nullptr;
  uint16_t* lists = nullptr;

  ~ClothNeighborFans() { storage.Release(); }
  // False when the chunks are missing (the fans are then dropped).
  bool Load(MotionDataReader& reader);
  bool Validate(uint32_t particleCount) const;
  // Fan i as {pointer, length}.
  const uint16_t* Fan(uint32_t i, uint32_t& length) const;
  bool CopyTo(ClothNeighborFans& target) const;
  bool Layout(uint32_t q, uint32_t n, uint32_t m);
};

struct ClothByteArray {
  uint8_t* bytes = nullptr;
  uint32_t count = 0;
  bool Resize(uint32_t n);
  void Release() { Resize(0); }
};

struct ClothTearState : PhysicsHeapObject {
  ClothByteArray triangleFlags;
  ClothByteArray restCopy;
  ClothByteArray particleFlags;
  ClothEdgeMap edges;
  uint8_t fans = 0;
  ClothNeighborFans* neighborFans = nullptr;
  uint8_t changed = 0;  // the last tearing run tore something

  ClothTearState() = default;
  ~ClothTearState() { Release(); }
  // Empty, before a load: a map sized for 256 entries, fans when asked.
  bool MakeEmpty(bool withFans);
  // For a cloth of n particles and T triangles with rest copies of x and y bytes.
  bool Build(uint32_t particles, uint32_t triangles, uint32_t restX, uint32_t restY, bool withFans);
  void Load(MotionDataReader& reader);
  bool Validate(uint32_t particleCount, uint32_t triangleCount) const;
  bool CopyTo(ClothTearState& target) const;
  uint32_t GetMemorySize() const;
  void Release();
};

// Six per-particle records: gravity scale, damping, thickness, friction,
// tear factor, reference blend.
struct ClothAttributeBlock : PhysicsHeapObject {
  ClothBlockStorage storage;
  QuantizedArray records[6];

  ~ClothAttributeBlock() { storage.Release(); }
  bool Build(const ClothFeatureFlags& flags, uint32_t capacity);
  void Load(MotionDataReader& reader);
  // Each record whose flag is set covers the particle capacity.
  bool Validate(const ClothFeatureFlags& flags, uint32_t capacity) const;
  bool CopyTo(ClothAttributeBlock& target) const;
};

struct AdditionalVertexTable : PhysicsHeapObject {
  ClothBlockStorage storage;
  uint32_t triangleCount = 0;
  uint32_t vertexCount = 0;
  uint8_t* counts = nullptr;  // one per triangle
  QuantizedArray weights;     // two bytes per additional vertex

  ~AdditionalVertexTable() { storage.Release(); }
  bool Build(uint32_t triangles, uint32_t vertices);
  void Load(MotionDataReader& reader);
  uint16_t FirstVertex(uint32_t t) const;
  bool Validate(uint32_t clothTriangles) const;
  bool CopyTo(AdditionalVertexTable& target) const;
  uint32_t GetMemorySize() const { return static_cast<uint32_t>(sizeof(*this)) + storage.capacity * 16u; }
};

struct ClothTransform {
  PhysVector4 rows[4];  // three axes and the translation, x y z used
};

struct ClothColliderList : PhysicsHeapObject {
  uint8_t hasTransforms = 0;
  PhysicsArray<Collidable*> colliders;
  PhysicsArray<ClothTransform> transforms;

  explicit ClothColliderList(uint8_t withTransforms) : hasTransforms(withTransforms) {}
  ~ClothColliderList() { Release(); }
  void Load(MotionDataReader& reader);
  bool CopyTo(ClothColliderList& target) const;
  void Release();
};

struct ClothProfile : PhysicsHeapObject {
  uint8_t flags[25] = {};
  ClothSettings settings;
  PhysicsArray<ClothLoopEntry> engineLoop;
  uint8_t* particleFlags = nullptr;
  uint32_t particleFlagCount = 0;
  QuantizedArray arrayA;
  QuantizedArray arrayB;
  QuantizedArray arrays[6];
  ClothBlockStorage storage;

  ~ClothProfile() {
    storage.Release();
    engineLoop.SetCapacity(0);
  }
  void Load(MotionDataReader& reader);
  bool CopyTo(ClothProfile& target) const;
};

// A list of item pointers with room for four in place.
class PointerList4 : public PhysicsHeapObject {
 public:
  PointerList4() = default;
  ~PointerList4();
  PointerList4(const PointerList4&) = delete;
  PointerList4& operator=(const PointerList4&) = delete;

  bool SetCapacity(uint32_t n);
  bool Append(void* item);
  void* operator[](uint32_t i) const { return m_items[i]; }
  uint16_t Count() const { return m_count; }
  uint16_t Capacity() const { return m_capacity; }
  bool IsInPlace() const { return m_items == m_inPlace; }
  void SetCount(uint16_t count) { m_count = count; }

 private:
  void** m_items = m_inPlace;
  uint16_t m_count = 0;
  uint16_t m_capacity = 4;
  void* m_inPlace[4] = {};
};

// The profile list: profiles owned through a PointerList4.
struct ClothProfileList : PhysicsHeapObject {
  PointerList4 items;
  ~ClothProfileList() { Release(); }
  ClothProfile* At(uint32_t i) const { return static_cast<ClothProfile*>(items[i]); }
  void Load(MotionDataReader& reader);
  bool CopyTo(ClothProfileList& target) const;
  void Release();
};

struct ReferenceMotion : PhysicsHeapObject {
  PhysicsArray<PhysVector4> positions;
  float followRatio = 0;
  float previousFollowRatio = 0;
  float motionMeasure = 0;

  ~ReferenceMotion() { positions.SetCapacity(0); }
  bool Build(uint32_t particles);
  void Load(MotionDataReader& reader);
  bool CopyTo(ReferenceMotion& target) const;
};

struct ClothClusterMember {
  float position[3];
  uint16_t particle;
  uint16_t weight;
  float Weight() const { return static_cast<float>(weight) * 1.5259022e-5f; }
  PhysVector4 Position() const { return PhysVector4::Make(position[0], position[1], position[2], 0.0f); }
};

struct ClothClusterTerm {
  uint16_t memberA;
  uint16_t memberB;
  float weight;
};

struct ClothClusterAxis {
  PhysVector4 reference;
  ClothClusterTerm terms[4];
};

static_assert(sizeof(ClothClusterMember) == 16 && sizeof(ClothClusterTerm) == 8 && sizeof(ClothClusterAxis) == 48,
              "cluster records keep their stored sizes");

struct ClothRigidCluster : PhysicsHeapObject {
  PhysicsArray<ClothClusterMember> members;
  PhysVector4 restCentre = PhysVector4::Zero();
  ClothClusterAxis axes[6] = {};
  int32_t chosenFirst = -1;
  int32_t chosenSecond = -1;

  ~ClothRigidCluster() { members.SetCapacity(0); }
  // Members must name particles of the cloth, terms members of the cluster.
  void Load(MotionDataReader& reader, uint32_t particleCount);
  bool CopyTo(ClothRigidCluster& target) const;
};

struct ClothRigidClusterList : PhysicsHeapObject {
  PhysicsArray<ClothRigidCluster*> clusters;
  ~ClothRigidClusterList() { Release(); }
  // Loads from 0x12B1 on; false when that chunk is absent.
  bool Load(MotionDataReader& reader, uint32_t particleCount);
  bool CopyTo(ClothRigidClusterList& target) const;
  void Release();
};

}  // namespace motion
