/*
 * Moves a cloth between the CPU solver's arrays and GPU buffers. Loading fills the record lists,
 * and activation packs them with the particles and constraints into one data range, described by a
 * separate definition record. While the cloth is active, rotations can be queued as commands.
 * Deactivation reads the particles back, applies the queue to them and frees both ranges. The
 * installed device and the global buffer allocator are shared by all instances, and activeWord
 * tells whether this one holds GPU data.
 */
#include "cloth/clothgpuinstance.h"

#include <atomic>
#include <cstring>

#include "cloth/clothobject.h"
#include "runtime/motiondatareader.h"
#include "win32/debug.h"

namespace motion {

namespace {

// Counts activations turned away for want of a device or allocator; other failures are not
// included. It is atomic so that cloths on several threads can count at once.
std::atomic<uint32_t> s_fallbacks{0};

// A failed allocation shows only as a capacity other than n, so that is what is tested. The
// elements are not given values here, and callers fill them.
template <typename T>
bool SizeArray(PhysicsArray<T>& array, uint32_t n) {
  array.SetCapacity(n);
  if (array.capacity != n) return false;
  array.count = n;
  return true;
}

// Copies raw bytes, so T must be trivially copyable. An empty source skips the copy, as its data
// pointer may be null.
template <typename T>
bool CopyArray(const PhysicsArray<T>& source, PhysicsArray<T>& target) {
  if (!SizeArray(target, source.count)) return false;
  if (source.count != 0) std::memcpy(static_cast<void*>(target.data), source.data, sizeof(T) * source.count);
  return true;
}

// Reads count records of size bytes from the chunk into the array; false
// when the chunk is absent or anything failed (the error flag then says
// which). Nothing is read once the reader has an error.
template <typename T, typename ReadOne>
bool ReadRecordList(MotionDataReader& reader, uint16_t key, uint32_t count, uint32_t size, bool required,
                    PhysicsArray<T>& array, ReadOne readOne) {
  if (reader.HasError() || !FindClothArray(reader, key, count, size, required)) return false;
  if (!SizeArray(array, count)) {
    reader.SetError();
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) readOne(reader, array[i]);
  return true;
}

// Rounds up to a multiple of 16: 16 stays 16, 17 becomes 32 and 0 stays 0.
uint32_t Align16(uint32_t n) { return (n + 15u) & ~15u; }

// One piece of the data range: where it goes and what it holds.
struct UploadPiece {
  uint32_t offset;
  const void* data;
  uint32_t size;
};

}  // namespace

uint32_t ClothGpuFallbackCount() { return s_fallbacks.load(); }

// The count is kept in 16 bits, so it must not exceed 65535. The record lists are left alone.
void ClothGpuInstance::Build(uint32_t particles) {
  counts = ClothGpuCounts{};
  counts.particles = static_cast<uint16_t>(particles);
  markers[0] = markers[1] = kNoMarker;
}

// Parses the counts into a local copy first, so a particle count that does not match the cloth
// leaves the present counts untouched. The lists follow, each sized by those counts.
void ClothGpuInstance::Load(MotionDataReader& reader, uint32_t particleCount) {
  if (!FindClothChunk(reader, 0x1261, 19, true)) return;
  // Taken before any field is read, because it decides below whether the appended fields exist.
  const uint32_t size = reader.RemainingInChunk();
  ClothGpuCounts c;
  c.particles = reader.ReadU16();
  for (uint16_t& k : c.binary) k = reader.ReadU16();
  c.extraPairs = reader.ReadU16();
  for (int i = 0; i < 3; ++i) c.switches[i] = reader.ReadBool() ? 1 : 0;
  c.alignment = reader.ReadU16();
  c.triangleCount = reader.ReadU16();
  c.switches[3] = reader.ReadBool() ? 1 : 0;
  c.switches[4] = reader.ReadBool() ? 1 : 0;
  // The basic fields fill 19 bytes. Two more bring the first appended value, of which the low byte
  // is kept, and another four bring the word.
  if (size >= 21) c.appendedByte = static_cast<uint8_t>(reader.ReadU16());
  if (size >= 25) c.appendedWord = reader.ReadU32();
  // The records index particles of this cloth.
  if (c.particles != particleCount) {
    reader.SetError();
    return;
  }
  counts = c;
  for (int k = 0; k < 3; ++k) {
    // The three lists have consecutive keys, 0x1262 to 0x1264. The result is not tested because a
    // failure stays in the reader and makes the later list reads return at once.
    ReadRecordList(reader, static_cast<uint16_t>(0x1262 + k), c.binary[k], 5, true, binary[k],
                   [](MotionDataReader& r, uint32_t& out) { out = ReadPacked2(r); });
  }
  // The optional lists are kept when the data carries them.
  keepsExtraPairs = ReadRecordList(reader, 0x1265, c.extraPairs, 5, false, extraPairs,
                                   [](MotionDataReader& r, uint32_t& out) { out = ReadPacked2(r); });
  // An alignment of 0 pads nothing.
  const uint32_t align = c.alignment != 0 ? c.alignment : 1u;
  // Rounds the particle count up to the alignment: 100 particles with an alignment of 32 give 131
  // / 32 = 4 groups, so 128 entries.
  const uint32_t entries = (c.particles + align - 1) / align * align;
  keepsParticleTable = ReadRecordList(reader, 0x1266, entries, 21, false, particleTable,
                                      [](MotionDataReader& r, ClothGpuPacked10& out) { ReadPacked10(r, out.word); });
  keepsTriangles = ReadRecordList(reader, 0x1269, c.triangleCount, 13, false, triangles,
                                  [](MotionDataReader& r, uint64_t& out) { out = ReadPacked3(r); });
  markers[0] = markers[1] = kNoMarker;
}

// Copies the loaded lists, state and queued commands, but neither the GPU ranges nor activeWord,
// so the target does not share buffers with this instance. A false result may leave the target
// partly copied.
bool ClothGpuInstance::CopyTo(ClothGpuInstance& target) const {
  target.counts = counts;
  for (int k = 0; k < 3; ++k) {
    if (!CopyArray(binary[k], target.binary[k])) return false;
  }
  if (!CopyArray(extraPairs, target.extraPairs) || !CopyArray(particleTable, target.particleTable) ||
      !CopyArray(triangles, target.triangles)) {
    return false;
  }
  target.keepsExtraPairs = keepsExtraPairs;
  target.keepsParticleTable = keepsParticleTable;
  target.keepsTriangles = keepsTriangles;
  target.markers[0] = markers[0];
  target.markers[1] = markers[1];
  target.stateWord = stateWord;
  return target.commands.CopyFrom(commands);
}

// Collects the pieces, allocates both ranges, then fills the definition and uploads. activeWord is
// set only at the very end, so a failure at any step leaves the instance inactive with its ranges
// freed. A call on an active instance changes nothing.
bool ClothGpuInstance::Activate(ClothObject& cloth) {
  if (activeWord != 0) return true;
  GpuDevice* device = ClothGpuDevice();
  ClothGpuBufferAllocator* allocator = g_clothGpuBufferAllocator;
  if (device == nullptr || allocator == nullptr) {
    // Said once: every GPU cloth of the process takes the same way.
    if (s_fallbacks.fetch_add(1) == 0) {
      win32::OutputDebugStringA("cloth: no GPU device is installed; GPU cloths run on the CPU solver\n");
    }
    return false;
  }
  const ClothConstraintSet& set = cloth.GetTopology();
  const uint32_t capacity = cloth.Capacity();
  const uint32_t vectors = 16u * capacity;

  // The data range: particle arrays, constraint lists and tables, each
  // starting on a 16-byte boundary.
  UploadPiece pieces[16];
  uint32_t pieceCount = 0;
  uint32_t local = 0;
  // Assigns the next offset and notes the piece; nothing is written yet. A piece of 40 bytes at
  // offset 0 puts the next at 48. Empty data gets an offset but no piece. The twelve calls below
  // fit the sixteen entries, and further ones must stay within that bound.
  auto place = [&](const void* data, uint32_t bytes) {
    const uint32_t at = local;
    if (bytes != 0) pieces[pieceCount++] = UploadPiece{at, data, bytes};
    local += Align16(bytes);
    return at;
  };
  const uint32_t positions = place(cloth.positions.data, vectors);
  const uint32_t previous = place(cloth.previousPositions.data, vectors);
  const uint32_t normals = place(cloth.normals.data, cloth.normals.data != nullptr ? vectors : 0);
  uint32_t binaryAt[3];
  for (int k = 0; k < 3; ++k) binaryAt[k] = place(binary[k].data, 4u * binary[k].count);
  const QuantizedArray& maxDistance = set.groups[kGroupMaxDistance];
  const QuantizedArray& backStop = set.groups[kGroupBackStop];
  const QuantizedArray& tethers = set.groups[kGroupTether];
  const uint32_t maxDistanceAt = place(maxDistance.values, maxDistance.values != nullptr ? maxDistance.ByteCount() : 0);
  const uint32_t backStopAt = place(backStop.values, backStop.values != nullptr ? backStop.ByteCount() : 0);
  const uint32_t tethersAt = place(tethers.values, tethers.values != nullptr ? tethers.ByteCount() : 0);
  const uint32_t fansAt = place(particleTable.data, 16u * particleTable.count);
  const uint32_t trianglesAt = place(triangles.data, 8u * triangles.count);
  const uint32_t loopAt = place(cloth.engineLoop.data, 8u * cloth.engineLoop.count);

  // Both sizes are multiples of 16, the definition being 256 bytes and each piece being padded, so
  // the allocator's offsets stay aligned for other cloths too.
  const uint32_t definitionRecord = allocator->Allocate(sizeof(ClothGpuDefinition));
  const uint32_t dataRecord = definitionRecord != ClothGpuBufferAllocator::kNoRecord ? allocator->Allocate(local)
                                                                                     : ClothGpuBufferAllocator::kNoRecord;
  if (dataRecord == ClothGpuBufferAllocator::kNoRecord) {
    // Also reached when the definition itself got no range; the allocator ignores kNoRecord.
    allocator->Free(definitionRecord);
    return false;
  }
  const ClothGpuBufferAllocator::Range data = allocator->Get(dataRecord);
  const ClothGpuBufferAllocator::Range definitionRange = allocator->Get(definitionRecord);
  // The data range may start anywhere in a shared buffer, so the offsets in the definition include
  // this base.
  const uint32_t base = data.offset;

  // Members not assigned below stay zero, among them the time step and the collider and mapped
  // mesh counts.
  ClothGpuDefinition d = {};
  d.m_VerticesCount = cloth.particleCount;
  d.m_FirstVertexOffset = base + positions;
  d.m_FirstPreviousVertexOffset = base + previous;
  d.m_FirstNormalOffset = base + normals;
  d.m_FirstNeighborsFansOffset = base + fansAt;
  d.m_FirstTriangleWithAdditionalVerticesOffset = base + trianglesAt;
  d.m_TrianglesWithAdditionalVerticesCount = triangles.count;
  const ClothSettings& s = cloth.settings;
  d.m_Damping = s.m_Damping;
  for (int i = 0; i < 3; ++i) d.m_Gravity[i] = s.gravity[i];
  d.m_MaxSpeed = s.m_MaxSpeed;
  for (int k = 0; k < 3; ++k) {
    BinaryConstraintsGpuProperties& b = d.m_BinaryConstraints[k];
    b.m_ConstraintsCount = binary[k].count;
    b.m_FirstConstraintOffset = base + binaryAt[k];
    b.m_Stiffness = s.m_Stiffness[k];
    b.m_MinCorrectionFactor = s.m_MinCorrectionFactor[k];
    b.m_MaxCorrectionFactor = s.m_MaxCorrectionFactor[k];
    b.m_RestingDistanceOffset = set.groups[k].offset;
    b.m_RestingDistanceScale = set.groups[k].scale;
  }
  d.m_MaxDistanceConstraints = {base + maxDistanceAt, maxDistance.offset, maxDistance.scale, maxDistance.magic};
  d.m_BackStopConstraints = {base + backStopAt, backStop.offset, backStop.scale, backStop.magic};
  // Tether distances take one byte each, so the byte count serves as the number of constraints.
  d.m_StretchingConstraints = {tethers.ByteCount(), base + tethersAt, tethers.offset, tethers.scale,
                               TetherAnchorsPerParticle(cloth.flags)};
  d.m_MassPerSurfaceUnit = s.m_MassPerSurfaceUnit;
  d.m_EnvironmentDensity = s.m_EnvironmentDensity;
  for (int i = 0; i < 3; ++i) d.m_WindVelocity[i] = s.aerodynamicVector[i];
  d.m_ClothEngineLoopOffset = base + loopAt;
  d.m_ClothEngineLoopSize = cloth.engineLoop.count;

  bool ok = device->WriteBuffer(definitionRange.buffer, definitionRange.offset, &d, sizeof d);
  for (uint32_t i = 0; ok && i < pieceCount; ++i) {
    ok = device->WriteBuffer(data.buffer, base + pieces[i].offset, pieces[i].data, pieces[i].size);
  }
  // Stored before the outcome is tested, because FreeRanges finds the ranges through these
  // members.
  m_definitionRecord = definitionRecord;
  m_dataRecord = dataRecord;
  if (!ok) {
    FreeRanges();
    return false;
  }
  // Kept relative to the data range; ReadParticles adds the start of the range again.
  m_positionsOffset = positions;
  m_previousOffset = previous;
  m_particleCapacity = capacity;
  activeWord = 1;
  return true;
}

// Copies positions and previous positions back into the cloth. The capacity must still equal the
// one uploaded, since it sets how many bytes are written into the cloth's arrays.
bool ClothGpuInstance::ReadParticles(ClothObject& cloth) const {
  GpuDevice* device = ClothGpuDevice();
  ClothGpuBufferAllocator* allocator = g_clothGpuBufferAllocator;
  if (activeWord == 0 || device == nullptr || allocator == nullptr || m_particleCapacity != cloth.Capacity()) {
    return false;
  }
  const ClothGpuBufferAllocator::Range data = allocator->Get(m_dataRecord);
  if (data.buffer == nullptr) return false;
  const uint32_t bytes = 16u * m_particleCapacity;
  // Read into a staging copy so that a refused read leaves both arrays as
  // they were.
  PhysicsArray<PhysVector4> staging;
  // The first half of the staging array takes the positions and the second half the previous ones.
  // With capacity 64 that is 128 vectors, read as two runs of 1024 bytes.
  bool ok = SizeArray(staging, 2 * m_particleCapacity) &&
            device->ReadBuffer(data.buffer, data.offset + m_positionsOffset, staging.data, bytes) &&
            device->ReadBuffer(data.buffer, data.offset + m_previousOffset, staging.data + m_particleCapacity, bytes);
  if (ok) {
    std::memcpy(static_cast<void*>(cloth.positions.data), staging.data, bytes);
    std::memcpy(static_cast<void*>(cloth.previousPositions.data), staging.data + m_particleCapacity, bytes);
  }
  staging.SetCapacity(0);
  return ok;
}

// The order matters: the particles are read while activeWord is still set and the ranges still
// exist, and the commands come after that because the copied particles would overwrite their
// effect.
void ClothGpuInstance::Deactivate(ClothObject& cloth) {
  // The particles stay as they were on the CPU when the device cannot give
  // them back.
  ReadParticles(cloth);
  activeWord = 0;
  // Commands the GPU never saw are applied here, oldest first.
  const uint32_t n = commands.Count();
  PhysicsArray<const ClothCommandNode*> order;
  if (SizeArray(order, n)) {
    uint32_t i = n;
    // The list is walked from its newest node, so the array is filled from the back. For a list C,
    // B, A the slots become A, B, C.
    for (const ClothCommandNode* node = commands.Head(); node != nullptr && i > 0; node = node->next) order[--i] = node;
    for (uint32_t k = 0; k < n; ++k) ApplyClothCommand(cloth, *order[k]);
  }
  order.SetCapacity(0);
  commands.Clear();
  FreeRanges();
  // The particles may have changed, so the bounds and triangle tree are marked for renewal.
  cloth.boundsDirty = 1;
  cloth.triangleTreeDirty = 1;
}

// Can be called repeatedly: the members go back to kNoRecord, which the allocator ignores.
void ClothGpuInstance::FreeRanges() {
  if (g_clothGpuBufferAllocator != nullptr) {
    g_clothGpuBufferAllocator->Free(m_dataRecord);
    g_clothGpuBufferAllocator->Free(m_definitionRecord);
  }
  m_dataRecord = ClothGpuBufferAllocator::kNoRecord;
  m_definitionRecord = ClothGpuBufferAllocator::kNoRecord;
  m_particleCapacity = 0;
}

// Drops the queued commands and does not read the particles back. Call Deactivate first when the
// GPU results are to be kept.
void ClothGpuInstance::Release() {
  FreeRanges();
  activeWord = 0;
  commands.Clear();
  for (PhysicsArray<uint32_t>& list : binary) list.SetCapacity(0);
  extraPairs.SetCapacity(0);
  particleTable.SetCapacity(0);
  triangles.SetCapacity(0);
}

// Only queues the rotation, leaving the particles on the CPU as they are until Deactivate applies
// it. The nine floats are stored row by row and take 36 of the 48 payload bytes. Returns false
// when no node could be had.
bool ClothGpuInstance::PostRotation(const PhysVector4* rows) {
  ClothCommandNode* node = commands.Push(kClothCommandRotation);
  if (node == nullptr) return false;
  float m[9];
  for (int r = 0; r < 3; ++r) {
    m[3 * r] = rows[r].X();
    m[3 * r + 1] = rows[r].Y();
    m[3 * r + 2] = rows[r].Z();
  }
  std::memcpy(node->payload, m, sizeof m);
  return true;
}

// Types other than a rotation are ignored. The payload is a byte array, so the floats are copied
// out rather than read in place, and the fourth component of each row is set to 0.
void ApplyClothCommand(ClothObject& cloth, const ClothCommandNode& node) {
  if (node.type != kClothCommandRotation) return;
  float m[9];
  std::memcpy(m, node.payload, sizeof m);
  const PhysVector4 rows[3] = {PhysVector4::Make(m[0], m[1], m[2], 0.0f), PhysVector4::Make(m[3], m[4], m[5], 0.0f),
                               PhysVector4::Make(m[6], m[7], m[8], 0.0f)};
  cloth.RotateParticles(rows);
}

}  // namespace motion
