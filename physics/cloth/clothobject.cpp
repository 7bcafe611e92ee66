/*
 * Holds the part of a cloth that grid and mesh cloths share: particle arrays, flags, settings and
 * the optional blocks hung on them. A cloth is filled either from a description by BuildBase or
 * from chunks by LoadBase, and CloneBase copies one filled cloth into another of the same size.
 * The flags decide which optional blocks exist, so they are set before any block is made. Bounds
 * and the triangle tree are refreshed lazily through two dirty flags, which code that moves
 * particles has to raise. ClothObjectReader ties loading together and hands the particles to the
 * GPU last, after which rotations are queued instead of applied here.
 */
#include "cloth/clothobject.h"
#include "cloth/clothsolver.h"

#include <cmath>

#include "cloth/clothboundingtree.h"
#include "cloth/clothgpuinstance.h"

namespace motion {

// Sets the capacity to exactly n, growing or shrinking. When the allocation fails, data and
// capacity keep their old values, so the array still describes the block it had.
bool ClothParticleArray::Resize(uint32_t n) {
  if (n == capacity) return true;
  if (n == 0) {
    PhysicsFree(data);
    data = nullptr;
    capacity = 0;
    return true;
  }
  auto* grown = static_cast<PhysVector4*>(data == nullptr ? PhysicsAlloc(sizeof(PhysVector4) * n, 128)
                                                          : PhysicsRealloc(data, sizeof(PhysVector4) * n, 128));
  if (grown == nullptr) return false;
  // Only the added elements are cleared: growing from 16 to 32 zeroes 16 to 31 and keeps the first
  // 16. When shrinking, the loop does not run.
  for (uint32_t i = capacity; i < n; ++i) grown[i] = PhysVector4::Zero();
  data = grown;
  capacity = n;
  return true;
}

// These default slots last until BuildBase replaces the whole set or LoadFeatureFlags overwrites
// the slots its chunk covers. The history is made here because BuildBase and CloneBase expect it
// to exist and fail without it.
ClothObject::ClothObject(Kind k) : kind(k) {
  for (uint8_t s : {0, 1, 2, 7, 25}) flags.slot[s] = 1;
  history = new ClothHistory();
}

ClothObject::~ClothObject() { Release(); }

// Frees what the cloth owns and resets each pointer and array, so the destructor can run after an
// explicit Release without freeing anything twice. Particles still held by the GPU are not read
// back.
void ClothObject::Release() {
  for (uint32_t i = 0; i < attachments.count; ++i) delete attachments[i];
  attachments.count = 0;
  delete tear;
  delete attributes;
  delete additionalVertices;
  delete colliders;
  delete history;
  delete profiles;
  delete referenceMotion;
  delete clusters;
  delete gpu;
  gpu = nullptr;
  tear = nullptr;
  attributes = nullptr;
  additionalVertices = nullptr;
  colliders = nullptr;
  history = nullptr;
  profiles = nullptr;
  referenceMotion = nullptr;
  clusters = nullptr;
  attachments.SetCapacity(0);
  engineLoop.SetCapacity(0);
  normals.Release();
  previousPositions.Release();
  positions.Release();
}

// Builds the shared part for a cloth made in memory. False can leave it half built; the blocks
// already made stay attached to the cloth, and Release frees them.
bool ClothObject::BuildBase(uint32_t particles, const ClothDescription& description,
                            const AttachmentDescription* descriptions) {
  if (particles == 0 || particles > kMaxParticles) return false;
  flags = description.flags;
  particleCount = particles;
  // The arrays are padded to a multiple of 16 while particleCount keeps the true number: 20
  // particles get 32 elements, and Resize leaves the 12 extra ones zero.
  const uint32_t capacity = RoundUp16(particles);
  if (!positions.Resize(capacity) || !previousPositions.Resize(capacity)) return false;
  if (flags.Has(ClothFeatureFlags::kNormals) && !normals.Resize(capacity)) return false;
  settings = description.settings;
  const uint32_t count = flags.slot[ClothFeatureFlags::kAttachmentCount];
  attachments.SetCapacity(count);
  if (attachments.capacity != count) return false;
  for (uint32_t i = 0; i < count; ++i) {
    // Without descriptions the cloth still gets the number of records its flags ask for, each in
    // its default state.
    auto* record = descriptions != nullptr ? new AttachmentRecord(descriptions[i]) : new AttachmentRecord();
    if (record == nullptr) return false;
    attachments.data[attachments.count++] = record;
  }
  if (flags.AnyAttribute()) {
    attributes = new ClothAttributeBlock();
    if (attributes == nullptr || !attributes->Build(flags, capacity)) return false;
  }
  if (flags.Has(ClothFeatureFlags::kColliderList)) {
    colliders = new ClothColliderList(0);
    if (colliders == nullptr) return false;
  }
  if (history == nullptr) return false;
  if (flags.Has(ClothFeatureFlags::kFollowReference)) {
    referenceMotion = new ReferenceMotion();
    if (referenceMotion == nullptr || !referenceMotion->Build(particles)) return false;
  }
  if (flags.Has(ClothFeatureFlags::kGpu)) {
    gpu = new ClothGpuInstance();
    if (gpu == nullptr) return false;
    gpu->Build(particles);
  }
  // No bounds or tree match the new particles yet, so both are marked for a refresh at first use.
  boundsDirty = 1;
  triangleTreeDirty = 1;
  return true;
}

namespace {

// Payload byte -> feature slot of the flags chunk (-1: not a slot).
constexpr int8_t kFlagSlotOfByte[30] = {0,  1,  2,  3,  4,  5,  8,  20, 21, -1, -1, 6,  -1, 25, 11,
                                        9,  10, 26, 12, 28, -1, -1, -1, -1, -1, 35, 22, -1, 27, 24};

// Turns the bytes of the flags chunk into feature slots through kFlagSlotOfByte; byte 6, for
// example, sets slot 8. Bytes marked -1 are skipped by the loop, and some of them are read
// separately below it.
void LoadFeatureFlags(MotionDataReader& reader, ClothFeatureFlags& flags) {
  if (FindClothChunk(reader, 0x1104, 18, true)) {
    uint8_t p[30] = {};
    const uint32_t size = reader.RemainingInChunk();
    // The copy is capped at 30 bytes and p starts as zeros, so a short chunk leaves zeros behind
    // and a longer one cannot overrun the buffer.
    std::memcpy(p, reader.Cursor(), size < 30 ? size : 30);
    for (uint32_t i = 0; i < 30; ++i) {
      if (kFlagSlotOfByte[i] < 0) continue;
      // Appended bytes keep their default (0) when the chunk ends before them.
      flags.slot[kFlagSlotOfByte[i]] = i < size && p[i] != 0 ? 1 : 0;
    }
    uint32_t word = 0;
    if (size >= 24) std::memcpy(&word, p + 20, sizeof word);
    flags.SetFeatureWord(word);
    // Older layouts are told apart by size alone. A chunk of 20 bytes has no count at byte 24, so
    // byte 9 acts as a yes or no and gives one attachment or none; its feature word is 0 and its
    // tether anchor count 1.
    flags.slot[ClothFeatureFlags::kAttachmentCount] = size >= 25 ? p[24] : (p[9] != 0 ? 1 : 0);
    flags.slot[ClothFeatureFlags::kTetherAnchorCount] = size >= 28 ? p[27] : 1;
  }
  if (FindClothChunk(reader, 0x11B1, 4, false)) {
    const uint32_t size = reader.RemainingInChunk();
    for (uint32_t i = 0; i < 6 && i < size; ++i) {
      flags.slot[ClothFeatureFlags::kAttributeGravity + i] = reader.ReadBool() ? 1 : 0;
    }
  }
}

}  // namespace

// Reads the shared part from the chunks. It reports failure only through the reader's error flag,
// and whatever was made before the error stays attached to the cloth, to be freed with it.
void ClothObject::LoadBase(MotionDataReader& reader) {
  if (!FindClothChunk(reader, 0x1102, 4, true)) return;
  const uint32_t n = reader.ReadU32();
  const uint32_t capacity = RoundUp16(n);
  // The positions chunk must be able to follow.
  if (n == 0 || n > kMaxParticles || !BlobCanHold(reader, capacity, 16)) {
    reader.SetError();
    return;
  }
  particleCount = n;
  if (history != nullptr) history->Load(reader);
  if (FindClothChunk(reader, 0x1115, 25, true)) {
    for (float& b : bounds) b = reader.ReadF32();
    boundsDirty = reader.ReadBool() ? 1 : 0;
  }
  // The flags must be read before the blocks below, since they decide which of those are created
  // and how many attachment records are read.
  LoadFeatureFlags(reader, flags);
  settings.Load(reader);
  LoadEngineLoop(reader, engineLoop);
  if (reader.HasError()) return;

  const uint32_t count = flags.slot[ClothFeatureFlags::kAttachmentCount];
  attachments.SetCapacity(count);
  if (attachments.capacity != count) {
    reader.SetError();
    return;
  }
  for (uint32_t i = 0; i < count && !reader.HasError(); ++i) {
    auto* record = new AttachmentRecord();
    if (record == nullptr) {
      reader.SetError();
      return;
    }
    // The record joins the list before it is loaded, so Release also frees one whose load fails.
    attachments.data[attachments.count++] = record;
    record->Load(reader);
  }
  if (flags.Has(ClothFeatureFlags::kTearing)) {
    tear = new ClothTearState();
    if (tear == nullptr || !tear->MakeEmpty(flags.Has(ClothFeatureFlags::kTethers))) {
      reader.SetError();
      return;
    }
    tear->Load(reader);
  }
  if (flags.AnyAttribute()) {
    attributes = new ClothAttributeBlock();
    if (attributes == nullptr) {
      reader.SetError();
      return;
    }
    attributes->Load(reader);
  }
  if (flags.Has(ClothFeatureFlags::kAdditionalVertices)) {
    additionalVertices = new AdditionalVertexTable();
    if (additionalVertices == nullptr) {
      reader.SetError();
      return;
    }
    additionalVertices->Load(reader);
  }
  if (flags.Has(ClothFeatureFlags::kColliderList)) {
    colliders = new ClothColliderList(0);
    if (colliders == nullptr) {
      reader.SetError();
      return;
    }
    colliders->Load(reader);
  }
  if (FindClothChunk(reader, 0x1151, 0, false)) {
    profiles = new ClothProfileList();
    if (profiles == nullptr) {
      reader.SetError();
      return;
    }
    profiles->Load(reader);
  }
  if (reader.HasError()) return;

  // The chunk is checked for the padded number of entries, not just for particleCount, because the
  // loop below reads the padding from the file too.
  if (!FindClothArray(reader, 0x110B, capacity, 16, true)) return;
  if (!positions.Resize(capacity) || !previousPositions.Resize(capacity) ||
      (flags.Has(ClothFeatureFlags::kNormals) && !normals.Resize(capacity))) {
    reader.SetError();
    return;
  }
  for (uint32_t i = 0; i < capacity; ++i) {
    float f[4];
    for (float& v : f) v = reader.ReadF32();
    positions.data[i] = PhysVector4::Make(f[0], f[1], f[2], f[3]);
    // Previous positions start equal to the positions, so a loaded cloth begins with no
    // displacement between the two.
    previousPositions.data[i] = positions.data[i];
  }
  if (flags.Has(ClothFeatureFlags::kGpu)) {
    gpu = new ClothGpuInstance();
    if (gpu == nullptr) {
      reader.SetError();
      return;
    }
    gpu->Load(reader, n);
    if (reader.HasError()) return;
  }
  if (flags.Has(ClothFeatureFlags::kFollowReference)) {
    referenceMotion = new ReferenceMotion();
    if (referenceMotion == nullptr || !referenceMotion->Build(n)) {
      reader.SetError();
      return;
    }
    referenceMotion->Load(reader);
  }
  clusters = new ClothRigidClusterList();
  if (clusters == nullptr) {
    reader.SetError();
    return;
  }
  // A false result drops the cluster list without failing the load by itself; only an error flag
  // set on the reader makes ClothObjectReader refuse the cloth.
  if (!clusters->Load(reader, n)) {
    delete clusters;
    clusters = nullptr;
  }
}

// Checks indices and sizes of the loaded blocks against this cloth. Blocks that are absent pass,
// since the flags may leave them out.
bool ClothObject::ValidateBase(uint32_t triangleCount) const {
  // Every attachment vertex names a triangle of this cloth (grid codes
  // carry a row and a column, mesh codes an index).
  uint32_t corners[3];
  for (uint32_t i = 0; i < attachments.count; ++i) {
    const AttachmentRecord& a = *attachments[i];
    for (uint32_t v = 0; v < a.VertexCount(); ++v) {
      if (!AttachmentTriangle(a.triangleIndices[v], corners)) return false;
    }
  }
  if (tear != nullptr && !tear->Validate(particleCount, triangleCount)) return false;
  // Attributes are checked against the padded capacity, the size BuildBase builds them with, while
  // the reference positions below need to cover only the real particles.
  if (attributes != nullptr && !attributes->Validate(flags, Capacity())) return false;
  if (additionalVertices != nullptr && !additionalVertices->Validate(triangleCount)) return false;
  if (referenceMotion != nullptr && referenceMotion->positions.count < particleCount) return false;
  return true;
}

// Returns a new block that the caller has to free. Null means either that there are no attachments
// or that the allocation failed, so a caller that must tell them apart has to look at
// attachments.count.
AttachmentDescription* ClothObject::CopyDescriptions() const {
  if (attachments.count == 0) return nullptr;
  auto* copy = static_cast<AttachmentDescription*>(PhysicsAlloc(sizeof(AttachmentDescription) * attachments.count, 16));
  for (uint32_t i = 0; copy != nullptr && i < attachments.count; ++i) copy[i] = attachments[i]->description;
  return copy;
}

// Copies into a target that already has the same particle count, capacity and number of
// attachments; optional blocks it lacks are created here. On false the target may be partly
// overwritten and should not be used as a copy.
bool ClothObject::CloneBase(ClothObject& target) const {
  if (target.particleCount != particleCount || target.Capacity() != Capacity()) return false;
  target.settings = settings;
  const size_t bytes = sizeof(PhysVector4) * Capacity();
  std::memcpy(static_cast<void*>(target.positions.data), positions.data, bytes);
  std::memcpy(static_cast<void*>(target.previousPositions.data), previousPositions.data, bytes);
  if (flags.Has(ClothFeatureFlags::kNormals) && normals.data != nullptr && target.normals.capacity == normals.capacity) {
    std::memcpy(static_cast<void*>(target.normals.data), normals.data, bytes);
  }
  target.referencePositions = referencePositions;
  target.referenceNormals = referenceNormals;
  if (!CopyEngineLoop(engineLoop, target.engineLoop)) return false;
  // Attachment records are filled in place, so the target must already own one for each of the
  // source's.
  if (target.attachments.count != attachments.count) return false;
  for (uint32_t i = 0; i < attachments.count; ++i) {
    if (!attachments[i]->CopyTo(*target.attachments[i])) return false;
  }
  if (tear != nullptr) {
    if (target.tear == nullptr) target.tear = new ClothTearState();
    if (target.tear == nullptr || !tear->CopyTo(*target.tear)) return false;
  }
  if (attributes != nullptr) {
    if (target.attributes == nullptr) target.attributes = new ClothAttributeBlock();
    if (target.attributes == nullptr || !attributes->CopyTo(*target.attributes)) return false;
  }
  if (additionalVertices != nullptr) {
    if (target.additionalVertices == nullptr) target.additionalVertices = new AdditionalVertexTable();
    if (target.additionalVertices == nullptr || !additionalVertices->CopyTo(*target.additionalVertices)) return false;
  }
  if (colliders != nullptr) {
    if (target.colliders == nullptr) target.colliders = new ClothColliderList(0);
    if (target.colliders == nullptr || !colliders->CopyTo(*target.colliders)) return false;
  }
  if (profiles != nullptr) {
    target.profiles = new ClothProfileList();
    if (target.profiles == nullptr || !profiles->CopyTo(*target.profiles)) return false;
  }
  std::memcpy(target.bounds, bounds, sizeof bounds);
  target.boundsDirty = boundsDirty;
  target.triangleTreeDirty = triangleTreeDirty;
  if (history != nullptr && (target.history == nullptr || !history->CopyTo(*target.history))) return false;
  if (referenceMotion != nullptr) {
    if (target.referenceMotion == nullptr) target.referenceMotion = new ReferenceMotion();
    if (target.referenceMotion == nullptr || !referenceMotion->CopyTo(*target.referenceMotion)) return false;
  }
  if (clusters != nullptr) {
    target.clusters = new ClothRigidClusterList();
    if (target.clusters == nullptr || !clusters->CopyTo(*target.clusters)) return false;
  }
  if (gpu != nullptr) {
    if (target.gpu == nullptr) target.gpu = new ClothGpuInstance();
    if (target.gpu == nullptr || !gpu->CopyTo(*target.gpu)) return false;
    // While the GPU owns this cloth's particles the copy starts from them.
    gpu->ReadParticles(target);
  }
  return true;
}

// Attachment records are not summed: each adds the size of one pointer, and only the largest adds
// its own size. Records of 100, 300 and 200 bytes add 300 plus three pointers.
uint32_t ClothObject::GetBaseMemorySize() const {
  uint32_t size = 16u * (positions.capacity + previousPositions.capacity + normals.capacity) + 8u * engineLoop.count;
  if (tear != nullptr) size += tear->GetMemorySize();
  if (attributes != nullptr) size += static_cast<uint32_t>(sizeof(ClothAttributeBlock)) + 16u * attributes->storage.capacity;
  if (additionalVertices != nullptr) size += additionalVertices->GetMemorySize();
  size += static_cast<uint32_t>(sizeof(AttachmentRecord*)) * attachments.count;
  uint32_t largest = 0;
  for (uint32_t i = 0; i < attachments.count; ++i) {
    const uint32_t s = attachments[i]->GetMemorySize();
    if (s > largest) largest = s;
  }
  return size + largest;
}

// Recomputes the box from the particle tree when there is one, otherwise by scanning the
// particles, then widens it by the thickness. With x from 0 to 2 and a thickness of 0.1, the box
// runs from -0.1 to 2.1.
void ClothObject::RefreshBounds() {
  if (particleTree != nullptr) {
    particleTree->Refit(positions.data, particleCount, nullptr);
    for (int i = 0; i < 3; ++i) {
      bounds[i] = particleTree->rootMin.Lane(i);
      bounds[3 + i] = particleTree->rootMax.Lane(i);
    }
  } else {
    for (int i = 0; i < 3; ++i) {
      // The box starts inside out, so the first ordinary coordinate replaces both the minimum and
      // the maximum.
      bounds[i] = 3.4028235e38f;
      bounds[3 + i] = -3.4028235e38f;
    }
    for (uint32_t p = 0; p < particleCount; ++p) {
      for (int i = 0; i < 3; ++i) {
        const float v = positions.data[p].Lane(i);
        if (v < bounds[i]) bounds[i] = v;
        if (v > bounds[3 + i]) bounds[3 + i] = v;
      }
    }
  }
  for (int i = 0; i < 3; ++i) {
    bounds[i] -= settings.thickness;
    bounds[3 + i] += settings.thickness;
  }
  boundsDirty = 0;
}

const float* ClothObject::GetBounds() {
  if (boundsDirty) RefreshBounds();
  return bounds;
}

bool ClothObject::IsOutOfRange() {
  const float* b = GetBounds();
  const float limit = settings.positionLimit;
  for (int i = 0; i < 3; ++i) {
    // The test is negated so that a bound that is not a number counts as out of range. The box
    // includes the thickness: with a limit of 100 and a thickness of 0.5, a particle at 99.8
    // reaches 100.3 and the cloth is reported.
    if (!(b[i] >= -limit && b[3 + i] <= limit)) return true;
  }
  return false;
}

// Tests bare positions without the thickness, so the particle at 99.8 from the case above is kept,
// while one exactly at the limit is reset. Each reset particle is marked in out, if given, and in
// the tear flags when they reach that far.
void ClothObject::ResetOutOfRangeParticles(uint8_t* out) {
  const float limit = settings.positionLimit;
  for (uint32_t p = 0; p < particleCount; ++p) {
    const PhysVector4& v = positions.data[p];
    // A coordinate that is not a number fails the comparison too.
    if (std::fabs(v.X()) < limit && std::fabs(v.Y()) < limit && std::fabs(v.Z()) < limit) continue;
    positions.data[p] = PhysVector4::Make(0.0f, 0.0f, 0.0f, -1.0f);
    if (out != nullptr) out[p] = 1;
    if (tear != nullptr && p < tear->particleFlags.count) tear->particleFlags.bytes[p] = 1;
  }
}

void ClothObject::Rotate(const PhysVector4* rows) {
  if (gpu != nullptr && flags.Has(ClothFeatureFlags::kGpu) && gpu->IsRecording()) {
    if (gpu->PostRotation(rows)) return;
    // No command node left: the particles come back to the CPU, which
    // turns them now, so the rotation is not lost.
    gpu->Deactivate(*this);
  }
  RotateParticles(rows);
}

bool ClothObject::ActivateGpu() {
  return gpu != nullptr && flags.Has(ClothFeatureFlags::kGpu) && gpu->Activate(*this);
}

// Stays true while the GPU instance is suspended, unlike IsRecording, which also requires the
// suspended bit to be clear.
bool ClothObject::OnGpu() const { return gpu != nullptr && gpu->activeWord != 0; }

// Each result is x times row 0 plus y times row 1 plus z times row 2. With rows (0,1,0), (-1,0,0)
// and (0,0,1), the point (1,0,0) becomes (0,1,0). Previous positions turn as well; otherwise the
// rotation would look like movement between the two arrays.
void ClothObject::RotateParticles(const PhysVector4* rows) {
  for (uint32_t p = 0; p < particleCount; ++p) {
    // The sum also fills the fourth lane, so w is saved first and written back. Both arrays
    // receive the w of the current position.
    const float w = positions.data[p].W();
    for (ClothParticleArray* array : {&positions, &previousPositions}) {
      const PhysVector4 v = array->data[p];
      PhysVector4 r = PhysVector4::Add(
          PhysVector4::Add(PhysVector4::Mul(PhysVector4::Splat(v.X()), rows[0]),
                           PhysVector4::Mul(PhysVector4::Splat(v.Y()), rows[1])),
          PhysVector4::Mul(PhysVector4::Splat(v.Z()), rows[2]));
      array->data[p] = PhysVector4::Make(r.X(), r.Y(), r.Z(), w);
    }
  }
  boundsDirty = 1;
  triangleTreeDirty = 1;
}

// Gives 0 when no tree was built. A stale tree is refreshed first, so a query after Rotate sees
// the turned particles. Grid cloths pass a null triangle list with a count of 0.
uint32_t ClothObject::QueryTriangles(const TreeNodeBox& box, uint16_t* out, uint32_t capacity) {
  if (triangleTree == nullptr) return 0;
  if (triangleTreeDirty) RefreshTriangleTree();
  const MeshClothObject* mesh = kind == kMesh ? static_cast<const MeshClothObject*>(this) : nullptr;
  const ClothTriangles triangles = {mesh != nullptr ? mesh->triangles : nullptr,
                                    mesh != nullptr ? mesh->triangleCount : 0};
  return triangleTree->QueryBox(positions.data, particleCount, box, out, capacity, &triangles);
}

// --- reader ----------------------------------------------------------------

ClothObject* ClothObjectReader(MotionDataReader& reader) {
  if (!FindClothChunk(reader, 0x1101, 4, true)) return nullptr;
  const uint32_t kind = reader.ReadU32();
  ClothObject* cloth = nullptr;
  if (kind == ClothObject::kGrid) cloth = new GridClothObject();
  if (kind == ClothObject::kMesh) cloth = new MeshClothObject();
  if (cloth == nullptr) return nullptr;
  // Remembered so that the failure path can tell whether this cloth queued any references of its
  // own.
  const uint32_t pendingBefore = reader.FixUpCount();
  cloth->Load(reader);
  if (!reader.HasError()) {
    // Normals are handled before activation, while the CPU arrays still own the particles. The
    // result of ActivateGpu is ignored because a refusal just leaves the cloth on the CPU solver.
    ClothNormalsAtLoad(cloth);
    cloth->ActivateGpu();
    return cloth;
  }
  // References queued into the refused cloth must not be written later.
  if (reader.FixUpCount() != pendingBefore) reader.ForgetObjects();
  delete cloth;
  return nullptr;
}

}  // namespace motion
