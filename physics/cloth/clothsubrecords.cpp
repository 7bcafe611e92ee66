/*
 * Reads, builds, copies and frees the variable-sized parts of a cloth's saved data, from
 * attachments and tear state to profiles and rigid clusters. The Load methods look up numbered
 * chunks in a MotionDataReader, take the counts first, size memory from them and then read the
 * payload; bad counts and failed allocations are reported through reader.SetError(), so callers
 * have to look at the reader afterwards. Several records carve one storage of 16-byte blocks into
 * slices, so the order of Take calls fixes the layout, and a copy clones the storage and rebases
 * its pointers. Where a Validate method exists, it checks loaded sizes or indices against the
 * cloth and belongs between Load and use. A CopyTo that returns false can leave a partly filled
 * target.
 */
#include "cloth/clothsubrecords.h"

#include "runtime/motiondatakeys.h"

namespace motion {

// --- history ---------------------------------------------------------------

void ClothHistory::Load(MotionDataReader& reader) {
  // This name is read before the 0x1231 test, so a stream without that chunk still yields a name
  // and leaves the other fields as they were.
  if (reader.FindStringChunk(0x1103, 1, false)) name = ReadClothString(reader);
  if (!FindClothChunk(reader, 0x1231, 0, false)) return;
  if (reader.FindStringChunk(0x1232, 3, false)) {
    // The later chunk wins over the name read above; freeing first keeps that earlier string from
    // leaking.
    FreeClothString(name);
    name = ReadClothString(reader);
  }
  if (FindClothChunk(reader, 0x1233, 1, true)) flag = reader.ReadBool() ? 1 : 0;
  // The three strings have consecutive keys, 0x1234 to 0x1236. A missing one keeps its current
  // value and the loop goes on to the next.
  for (uint16_t i = 0; i < 3; ++i) {
    if (!FindClothChunk(reader, static_cast<uint16_t>(0x1234 + i), 1, false)) continue;
    FreeClothString(strings[i]);
    strings[i] = ReadClothString(reader);
  }
}

// Carries on after a failed string copy, so the target gets whatever could be copied and the
// result reports whether anything was lost.
bool ClothHistory::CopyTo(ClothHistory& target) const {
  target.Release();
  target.flag = flag;
  target.name = CopyClothString(name);
  // A null copy counts as a failure only when the source had a string; a null source is a valid
  // empty value.
  bool ok = name == nullptr || target.name != nullptr;
  for (int i = 0; i < 3; ++i) {
    target.strings[i] = CopyClothString(strings[i]);
    ok = ok && (strings[i] == nullptr || target.strings[i] != nullptr);
  }
  return ok;
}

void ClothHistory::Release() {
  FreeClothString(name);
  for (char*& s : strings) FreeClothString(s);
}

// --- attachments -----------------------------------------------------------

namespace {

// Chunk keys of one stream. The weights pair fills arrays[2 * s] and the distances pair fills
// arrays[2 * s + 1], so the row order of the table must match the slice order in
// AttachmentRecord::SetUp.
struct StreamKeys {
  uint16_t weightsHeader, weightsData, distancesHeader, distancesData;
};
constexpr StreamKeys kStreamKeys[4] = {{0x1118, 0x1125, 0x1119, 0x1126},
                                       {0x111B, 0x1127, 0x111C, 0x1128},
                                       {0x1133, 0x1134, 0x1135, 0x1136},
                                       {0x1137, 0x1138, 0x1139, 0x113A}};

// A quantization header (required) and its data (optional, the array's
// blocks).
void LoadQuantized(MotionDataReader& reader, uint16_t headerKey, uint16_t dataKey, QuantizedArray& array) {
  // The array must already have its values pointer and block count from SetUp, because the data
  // chunk is looked up with array.blocks and read straight into that slice. The header chunk does
  // not change the size.
  if (FindClothChunk(reader, headerKey, 12, true)) array.ReadHeader(reader);
  if (FindClothArray(reader, dataKey, array.blocks, 16, false)) ReadClothBytes(reader, array.values, array.ByteCount());
}

}  // namespace

// A constructor has no result to return, so a failed allocation shows up as a null
// triangleIndices.
AttachmentRecord::AttachmentRecord(const AttachmentDescription& d) : description(d) { SetUp(); }

// Sizes the storage from description, which therefore has to be set first. Indices and weights
// take two bytes per vertex, distances one. With 32 vertices, a is 4 blocks and b is 2, so two
// streams need 4 + 2 * (4 + 2) = 16 blocks, or 256 bytes.
bool AttachmentRecord::SetUp() {
  storage.Release();
  const uint32_t v = VertexCount();
  const uint32_t a = BlocksFor(2 * v);
  const uint32_t b = BlocksFor(v);
  const uint32_t streams = HasFourStreams() ? 4 : 2;
  // Pointers are cleared before the allocation is tried, so a failure leaves none aimed at the
  // released storage.
  for (QuantizedArray& q : arrays) q = QuantizedArray{};
  triangleIndices = nullptr;
  if (!storage.Reset(a + streams * (a + b), 128)) return false;
  triangleIndices = reinterpret_cast<uint16_t*>(storage.Take(a));
  // These Take calls add up to exactly the total passed to Reset. With two streams, arrays 4 to 7
  // stay empty.
  for (uint32_t s = 0; s < streams; ++s) {
    arrays[2 * s].values = storage.Take(a);
    arrays[2 * s].blocks = a;
    arrays[2 * s + 1].values = storage.Take(b);
    arrays[2 * s + 1].blocks = b;
  }
  return true;
}

void AttachmentRecord::Load(MotionDataReader& reader) {
  if (!FindClothChunk(reader, 0x1116, 8, true)) return;
  // The top bit is dropped because description.countWord uses it for the four-stream flag, which
  // arrives here as a separate bool. The bool may be absent, and then two streams are assumed.
  const uint32_t vertices = reader.ReadU32() & 0x7FFFFFFFu;
  const uint32_t references = reader.ReadU32();
  const bool four = reader.RemainingInChunk() >= 1 && reader.ReadBool();
  if (vertices > kMaxVertices) {
    reader.SetError();
    return;
  }
  // Must come before SetUp, which derives both the vertex count and the number of streams from the
  // description.
  description.countWord = vertices | (four ? 0x80000000u : 0u);
  if (!SetUp()) {
    reader.SetError();
    return;
  }
  // The reference blocks go to the start of the storage, so they must fit in it.
  if (FindClothArray(reader, 0x1117, references, 16, false)) {
    // SetUp divides the whole storage into slices, so these blocks share bytes with the indices
    // and possibly the stream arrays. They are read first; index and stream chunks that follow
    // overwrite the shared part.
    if (references > storage.capacity) {
      reader.SetError();
      return;
    }
    referenceBlocks = references;
    ReadClothBytes(reader, storage.data, references * 16u);
  }
  if (FindClothArray(reader, 0x1129, vertices, 2, false)) {
    for (uint32_t i = 0; i < vertices; ++i) triangleIndices[i] = reader.ReadU16();
  }
  const uint32_t streams = four ? 4 : 2;
  for (uint32_t s = 0; s < streams; ++s) {
    LoadQuantized(reader, kStreamKeys[s].weightsHeader, kStreamKeys[s].weightsData, arrays[2 * s]);
    LoadQuantized(reader, kStreamKeys[s].distancesHeader, kStreamKeys[s].distancesData, arrays[2 * s + 1]);
  }
  if (reader.FindStringChunk(0x1122, 1, false)) name = ReadClothString(reader);
}

// The old target is released first, since its name and storage are about to be replaced.
bool AttachmentRecord::CopyTo(AttachmentRecord& target) const {
  target.Release();
  target.description = description;
  target.referenceBlocks = referenceBlocks;
  if (!target.storage.CopyFrom(storage, 128)) return false;
  // Rebase turns a pointer into the source storage into the matching pointer in the target's.
  // Copying the pointer unchanged would tie the copy to the source's lifetime.
  target.triangleIndices = reinterpret_cast<uint16_t*>(target.storage.Rebase(storage, reinterpret_cast<const uint8_t*>(triangleIndices)));
  for (int i = 0; i < 8; ++i) {
    target.arrays[i] = arrays[i];
    target.arrays[i].values = target.storage.Rebase(storage, arrays[i].values);
  }
  target.name = CopyClothString(name);
  return name == nullptr || target.name != nullptr;
}

// An estimate, not the allocated size: a flat 16 bytes per vertex for either stream count, plus
// the name with its terminator. For 100 vertices and a four-letter name that is sizeof + 1600 + 5.
uint32_t AttachmentRecord::GetMemorySize() const {
  return static_cast<uint32_t>(sizeof(AttachmentRecord)) + 16u * VertexCount() +
         (name == nullptr ? 0u : static_cast<uint32_t>(std::strlen(name)) + 1u);
}

// The description and referenceBlocks are left alone, so SetUp can still size a new storage from
// the description.
void AttachmentRecord::Release() {
  storage.Release();
  triangleIndices = nullptr;
  for (QuantizedArray& q : arrays) q = QuantizedArray{};
  FreeClothString(name);
}

// --- edge map --------------------------------------------------------------

uint32_t ClothEdgeMap::Hash(uint32_t x) {
  // Mixes the bits so that the low ones depend on the whole key. Place and Find keep only low
  // bits, while edge keys carry one of their two numbers in the high half. The first line equals
  // ~x + (x << 15) in wrapping arithmetic.
  x = (x << 15) - x - 1;
  x = (x ^ (x >> 12)) * 5u;
  x = (x ^ (x >> 4)) * 2057u;
  return x ^ (x >> 16);
}

void ClothEdgeMap::Release() {
  PhysicsFree(m_keys);
  PhysicsFree(m_values);
  PhysicsFree(m_buckets);
  m_keys = m_values = nullptr;
  m_buckets = nullptr;
  m_count = m_capacity = m_bucketCount = 0;
}

// Keys and values need no wiping: an entry is reachable only through a bucket slot, and all slots
// are emptied here. The arrays keep their capacity for reuse.
void ClothEdgeMap::Clear() {
  m_count = 0;
  for (uint32_t i = 0; i < m_bucketCount; ++i) m_buckets[i] = {0, {kEmptySlot, kEmptySlot, kEmptySlot}};
}

// Capacity must be a power of two of at least 2, because bucket lookup masks with bucketCount - 1,
// and must not be below the current count. A bucket has three slots, so capacity 8 gives 4 buckets
// and 12 slots for at most 8 entries.
bool ClothEdgeMap::Resize(uint32_t capacity) {
  auto* keys = static_cast<uint32_t*>(PhysicsAlloc(sizeof(uint32_t) * capacity, 16));
  auto* values = static_cast<uint32_t*>(PhysicsAlloc(sizeof(uint32_t) * capacity, 16));
  const uint32_t bucketCount = capacity / 2;
  auto* buckets = static_cast<Bucket*>(PhysicsAlloc(sizeof(Bucket) * bucketCount, 16));
  // The current arrays are still untouched at this point, so a failed growth leaves the map usable
  // at its old size.
  if (keys == nullptr || values == nullptr || buckets == nullptr) {
    PhysicsFree(keys);
    PhysicsFree(values);
    PhysicsFree(buckets);
    return false;
  }
  // Saved because Release below resets m_count to zero.
  const uint32_t kept = m_count;
  if (kept != 0) {
    std::memcpy(keys, m_keys, sizeof(uint32_t) * kept);
    std::memcpy(values, m_values, sizeof(uint32_t) * kept);
  }
  Release();
  m_keys = keys;
  m_values = values;
  m_buckets = buckets;
  m_capacity = capacity;
  m_bucketCount = bucketCount;
  for (uint32_t i = 0; i < bucketCount; ++i) m_buckets[i] = {0, {kEmptySlot, kEmptySlot, kEmptySlot}};
  // Every entry again, compacting any that find no slot.
  m_count = 0;
  // m_count never runs ahead of i, so moving an entry down cannot overwrite one that is still to
  // be read. Dropped entries shift the indices of those after them.
  for (uint32_t i = 0; i < kept; ++i) {
    m_keys[m_count] = m_keys[i];
    m_values[m_count] = m_values[i];
    if (Place(m_count)) ++m_count;
  }
  return true;
}

// Discards all entries, then picks the smallest power of two, from 8 up, that reaches entries - 1.
// Zero entries give 8 and 256 give 256, but 9 also gives 8; the ninth Insert then doubles the map.
bool ClothEdgeMap::SizeFor(uint32_t entries) {
  Release();
  const uint32_t wanted = (entries < 8 ? 8 : entries) - 1;
  uint32_t capacity = 8;
  while (capacity < wanted) {
    // Stops before doubling could wrap the 32-bit capacity to zero and loop forever.
    if (capacity >= 0x40000000u) return false;
    capacity *= 2;
  }
  return Resize(capacity);
}

// Finds a slot for an entry whose key is already stored at index, trying the home bucket and then
// its neighbours with wrap-around. It leaves m_count to the caller. False means that every slot
// within the probe range is taken.
bool ClothEdgeMap::Place(uint32_t index) {
  const uint32_t home = Hash(m_keys[index]) & (m_bucketCount - 1);
  for (uint32_t d = 0; d < kMaxProbe && d < m_bucketCount; ++d) {
    Bucket& bucket = m_buckets[(home + d) & (m_bucketCount - 1)];
    for (uint32_t& slot : bucket.slots) {
      if ((slot & kEmptySlot) != kEmptySlot) continue;
      // The low 24 bits hold the entry index and the high 8 the distance from home: entry 5 placed
      // one bucket on is stored as 0x01000005. kEmptySlot doubles as the index mask, so an index
      // equal to it cannot be stored.
      slot = index | d << 24;
      // Counted on the home bucket, even when the entry landed in a later one.
      ++m_buckets[home].inserted;
      return true;
    }
  }
  return false;
}

// Appends without looking for an equal key. A duplicate becomes a second entry, and Find returns
// the earlier one because slots fill in probe order. An empty map starts at capacity 2 and doubles
// from there.
bool ClothEdgeMap::Insert(uint32_t key, uint32_t value) {
  if (m_count == m_capacity && !Resize(m_capacity < 2 ? 2 : 2 * m_capacity)) return false;
  m_keys[m_count] = key;
  m_values[m_count] = value;
  // m_count has not moved yet, so a failed placement leaves the key and value outside the live
  // range, to be overwritten by the next Insert.
  if (!Place(m_count)) return false;
  ++m_count;
  return true;
}

// Returns the entry's index in the key and value arrays, not its value, or -1 if the key is
// absent. The index holds until the map is resized, cleared or released.
int32_t ClothEdgeMap::Find(uint32_t key) const {
  if (m_bucketCount == 0) return -1;
  const uint32_t home = Hash(key) & (m_bucketCount - 1);
  for (uint32_t d = 0; d < kMaxProbe && d < m_bucketCount; ++d) {
    const Bucket& bucket = m_buckets[(home + d) & (m_bucketCount - 1)];
    for (uint32_t slot : bucket.slots) {
      const uint32_t index = slot & kEmptySlot;
      // An entry with this key has this home, so its stored distance must equal d. The test skips
      // entries that spilled over from other buckets before their keys are read.
      if (index != kEmptySlot && (slot >> 24) == d && m_keys[index] == key) return static_cast<int32_t>(index);
    }
  }
  return -1;
}

// Reinserts the entries in order instead of cloning buckets, so the target is sized by count, not
// by the source's capacity: 5 entries in a map of 256 are copied into a map of 8.
bool ClothEdgeMap::CopyTo(ClothEdgeMap& target) const {
  if (!target.SizeFor(m_count)) return false;
  for (uint32_t i = 0; i < m_count; ++i) {
    if (!target.Insert(m_keys[i], m_values[i])) return false;
  }
  return true;
}

// --- neighbour fans and tear state ------------------------------------------

bool ClothNeighborFans::Layout(uint32_t q, uint32_t n, uint32_t m) {
  // One storage holds q 16-byte blocks, then n offsets, then m list entries. For q = 2, n = 5, m =
  // 20 the offsets start at byte 32 and the lists at byte 42, 82 bytes in all. The sum is taken in
  // 64 bits so that large counts cannot wrap, and the limit leaves room for rounding up to whole
  // blocks.
  const uint64_t bytes = uint64_t{q} * 16 + uint64_t{n} * 2 + uint64_t{m} * 2;
  if (bytes > 0xFFFFFFF0ull || !storage.Reset(BlocksFor(static_cast<uint32_t>(bytes)))) return false;
  blockCount = q;
  offsetCount = n;
  listCount = m;
  offsets = reinterpret_cast<uint16_t*>(storage.data + size_t{q} * 16);
  lists = offsets + n;
  return true;
}

// False means only that the chunk is absent, which makes ClothTearState::Load drop the fans. Bad
// counts return true and set the reader's error instead.
bool ClothNeighborFans::Load(MotionDataReader& reader) {
  if (!FindClothChunk(reader, 0x1196, 12, false)) return false;
  const uint32_t q = reader.ReadU32();
  const uint32_t n = reader.ReadU32();
  const uint32_t m = reader.ReadU32();
  // The counts are held against the data before Layout allocates for them.
  if (!BlobCanHold(reader, uint64_t{q} * 16 + uint64_t{n} * 2 + uint64_t{m} * 2, 1) || !Layout(q, n, m)) {
    reader.SetError();
    return true;
  }
  if (FindClothArray(reader, 0x1197, q, 16, true)) ReadClothBytes(reader, storage.data, q * 16u);
  if (FindClothArray(reader, 0x1198, n, 2, true)) {
    for (uint32_t i = 0; i < n; ++i) offsets[i] = reader.ReadU16();
  }
  if (FindClothArray(reader, 0x1199, m, 2, true)) {
    for (uint32_t i = 0; i < m; ++i) lists[i] = reader.ReadU16();
  }
  return true;
}

// Fan relies on this check: with every offset inside the lists and a terminator in the last entry,
// its scan has to stop within the array. Entries other than 0xFFFF must be particle indices.
bool ClothNeighborFans::Validate(uint32_t particleCount) const {
  // Every fan starts inside the list area and ends there with 0xFFFF.
  if (offsetCount != 0 && (listCount == 0 || lists[listCount - 1] != 0xFFFF)) return false;
  for (uint32_t i = 0; i < offsetCount; ++i) {
    if (offsets[i] >= listCount) return false;
  }
  for (uint32_t i = 0; i < listCount; ++i) {
    if (lists[i] != 0xFFFF && lists[i] >= particleCount) return false;
  }
  return true;
}

// Returns a view into lists, with length not counting the terminator. For lists {3, 7, 0xFFFF, 2,
// 0xFFFF} and offsets {0, 3}, fan 0 has length 2 and fan 1 has length 1. The index must be below
// offsetCount, and Validate must have passed.
const uint16_t* ClothNeighborFans::Fan(uint32_t i, uint32_t& length) const {
  const uint16_t* start = lists + offsets[i];
  length = 0;
  while (start[length] != 0xFFFF) ++length;
  return start;
}

bool ClothNeighborFans::CopyTo(ClothNeighborFans& target) const {
  if (!target.Layout(blockCount, offsetCount, listCount)) return false;
  // Equal counts give both sides the same capacity, so the whole storage fits. Layout has already
  // pointed the target's offsets and lists into its own memory.
  if (storage.capacity != 0) std::memcpy(target.storage.data, storage.data, size_t{storage.capacity} * 16u);
  return true;
}

// Added bytes are zeroed and existing ones kept. The members change only after the allocation
// succeeds, so a failure leaves count as it was.
bool ClothByteArray::Resize(uint32_t n) {
  if (n == count) return true;
  if (n == 0) {
    PhysicsFree(bytes);
    bytes = nullptr;
    count = 0;
    return true;
  }
  auto* grown = static_cast<uint8_t*>(bytes == nullptr ? PhysicsAlloc(n, 16) : PhysicsRealloc(bytes, n, 16));
  if (grown == nullptr) return false;
  if (n > count) std::memset(grown + count, 0, n - count);
  bytes = grown;
  count = n;
  return true;
}

// Prepares an object for Load. The fans object made here, though empty, is what tells Load to look
// for the fan chunks; without it they are not read.
bool ClothTearState::MakeEmpty(bool withFans) {
  Release();
  if (!edges.SizeFor(256)) return false;
  if (withFans) neighborFans = new ClothNeighborFans();
  return !withFans || neighborFans != nullptr;
}

bool ClothTearState::Build(uint32_t particles, uint32_t triangles, uint32_t restX, uint32_t restY, bool withFans) {
  Release();
  // Both rest arrays are rounded up to whole blocks separately, so the second starts on a 16-byte
  // boundary. Sizes of 32 and 48 bytes give 2 + 3 blocks, or 80 bytes.
  const uint32_t rest = (BlocksFor(restX) + BlocksFor(restY)) * 16u;
  if (!triangleFlags.Resize(triangles) || !particleFlags.Resize(particles) || !restCopy.Resize(rest) ||
      !edges.SizeFor(0))
    return false;
  if (withFans) neighborFans = new ClothNeighborFans();
  return !withFans || neighborFans != nullptr;
}

void ClothTearState::Load(MotionDataReader& reader) {
  if (!FindClothChunk(reader, 0x1191, 13, true)) return;
  const uint32_t a = reader.ReadU32();
  const uint32_t b = reader.ReadU32();
  fans = reader.ReadBool() ? 1 : 0;
  const uint32_t p = reader.ReadU32();
  // The particle flag count is optional in the chunk; zero selects the fallback further down.
  const uint32_t c = reader.RemainingInChunk() >= 4 ? reader.ReadU32() : 0;
  // Each count needs its own chunk's bytes later on.
  if (!BlobCanHold(reader, uint64_t{a} + b + c + uint64_t{p} * 8, 1)) {
    reader.SetError();
    return;
  }
  if (!triangleFlags.Resize(a) || !restCopy.Resize(b)) {
    reader.SetError();
    return;
  }
  if (FindClothArray(reader, 0x1192, a, 1, true)) {
    for (uint32_t i = 0; i < a; ++i) triangleFlags.bytes[i] = reader.ReadBool() ? 1 : 0;
  }
  if (FindClothArray(reader, 0x1193, b, 1, true)) ReadClothBytes(reader, restCopy.bytes, b);
  if (p > 0 && FindClothArray(reader, 0x1194, p, 8, true)) {
    // SizeFor empties the map, so loaded edges replace the existing ones. With p = 0 the map is
    // left as it is.
    if (!edges.SizeFor(p)) {
      reader.SetError();
      return;
    }
    for (uint32_t i = 0; i < p; ++i) {
      const uint32_t first = reader.ReadU16();
      const uint32_t second = reader.ReadU16();
      const uint32_t v0 = reader.ReadU16();
      const uint32_t v1 = reader.ReadU16();
      // The key has its first number in the high half, while the value has v0 in the low half. The
      // record 2, 5, 7, 9 becomes key 0x00020005 and value 0x00090007.
      edges.Insert(first << 16 | second, v0 | v1 << 16);
    }
  }
  if (c > 0) {
    if (!particleFlags.Resize(c)) {
      reader.SetError();
      return;
    }
    if (FindClothArray(reader, 0x1195, c, 1, true)) {
      for (uint32_t i = 0; i < c; ++i) particleFlags.bytes[i] = reader.ReadBool() ? 1 : 0;
    }
  } else {
    // Without stored flags, room is made for three particles per triangle, the most that many
    // triangles can refer to: 10 triangles give 30 flags. Releasing first matters because Resize
    // zeroes only added bytes, and old flags would otherwise survive.
    particleFlags.Release();
    if (uint64_t{a} * 3 > 0xFFFFFFFFull || !particleFlags.Resize(a * 3)) reader.SetError();
  }
  if (neighborFans != nullptr && !neighborFans->Load(reader)) {
    delete neighborFans;
    neighborFans = nullptr;
  }
}

bool ClothTearState::Validate(uint32_t particleCount, uint32_t triangleCount) const {
  // Larger arrays are accepted, since the fallback in Load can make more particle flags than there
  // are particles.
  if (triangleFlags.count < triangleCount || particleFlags.count < particleCount) return false;
  return neighborFans == nullptr || neighborFans->Validate(particleCount);
}

bool ClothTearState::CopyTo(ClothTearState& target) const {
  if (!target.triangleFlags.Resize(triangleFlags.count) || !target.restCopy.Resize(restCopy.count) ||
      !target.particleFlags.Resize(particleFlags.count))
    return false;
  if (triangleFlags.count) std::memcpy(target.triangleFlags.bytes, triangleFlags.bytes, triangleFlags.count);
  if (restCopy.count) std::memcpy(target.restCopy.bytes, restCopy.bytes, restCopy.count);
  if (particleFlags.count) std::memcpy(target.particleFlags.bytes, particleFlags.bytes, particleFlags.count);
  target.fans = fans;
  if (!edges.CopyTo(target.edges)) return false;
  delete target.neighborFans;
  // Nulled at once, so that an early return below cannot leave a pointer to the deleted fans.
  target.neighborFans = nullptr;
  if (neighborFans != nullptr) {
    target.neighborFans = new ClothNeighborFans();
    if (target.neighborFans == nullptr || !neighborFans->CopyTo(*target.neighborFans)) return false;
  }
  return true;
}

uint32_t ClothTearState::GetMemorySize() const {
  // Each unit of edge capacity costs a 4-byte key and a 4-byte value, and each bucket 16 bytes.
  // Capacity 256 with 128 buckets adds 2048 + 2048 = 4096 bytes.
  uint32_t size = static_cast<uint32_t>(sizeof(*this)) + triangleFlags.count + restCopy.count + particleFlags.count +
                  8u * edges.Capacity() + 16u * edges.BucketCount();
  if (neighborFans != nullptr) size += static_cast<uint32_t>(sizeof(ClothNeighborFans)) + 16u * neighborFans->storage.capacity;
  return size;
}

void ClothTearState::Release() {
  delete neighborFans;
  neighborFans = nullptr;
  edges.Release();
  triangleFlags.Release();
  restCopy.Release();
  particleFlags.Release();
}

// --- attribute block -------------------------------------------------------

bool ClothAttributeBlock::Build(const ClothFeatureFlags& flags, uint32_t capacity) {
  // Each enabled attribute gets capacity / 16 blocks, one byte per particle. Capacity should be a
  // multiple of 16, because the division rounds down and Validate asks for the full number of
  // bytes. Capacity 64 with two attributes enabled takes 8 blocks.
  uint32_t total = 0;
  for (int i = 0; i < 6; ++i) total += flags.slot[ClothFeatureFlags::kAttributeGravity + i] ? capacity / 16 : 0;
  ClearQuantizedArraySet(records);
  if (!storage.Reset(total)) return false;
  // This loop must test the same flags as the sum above, or the slices would no longer match the
  // storage.
  for (int i = 0; i < 6; ++i) {
    if (flags.slot[ClothFeatureFlags::kAttributeGravity + i] == 0) continue;
    records[i].blocks = capacity / 16;
    records[i].values = storage.Take(capacity / 16);
  }
  return true;
}

void ClothAttributeBlock::Load(MotionDataReader& reader) {
  if (!FindClothChunk(reader, 0x11B2, 8, true)) return;
  const uint32_t k = reader.ReadU32();
  const uint32_t g = reader.ReadU32();
  if (!FindClothArray(reader, 0x11B3, k, 16, true)) return;
  if (!storage.Reset(k)) {
    reader.SetError();
    return;
  }
  // The bytes of all groups arrive as one run. The group headers below then claim consecutive
  // slices of it, so their order decides which bytes belong to which record.
  ReadClothBytes(reader, storage.data, k * 16u);
  if (!FindClothArray(reader, 0x11B4, g, 16, true)) return;
  // A group is 16 bytes: its block count and a 12-byte header. Groups past the sixth are ignored,
  // and records without a group keep what they had.
  for (uint32_t i = 0; i < g && i < 6; ++i) {
    const uint32_t blocks = reader.ReadU32();
    QuantizedArray& record = records[i];
    record.ReadHeader(reader);
    uint8_t* values = storage.Take(blocks);
    if (values == nullptr && blocks != 0) {
      reader.SetError();  // the groups claim more than the storage holds
      return;
    }
    record.values = blocks == 0 ? nullptr : values;
    record.blocks = blocks;
  }
}

bool ClothAttributeBlock::Validate(const ClothFeatureFlags& flags, uint32_t capacity) const {
  for (int i = 0; i < 6; ++i) {
    // Disabled attributes may be empty; an enabled one needs a byte for each unit of capacity.
    if (flags.slot[ClothFeatureFlags::kAttributeGravity + i] != 0 && records[i].ByteCount() < capacity) return false;
  }
  return true;
}

bool ClothAttributeBlock::CopyTo(ClothAttributeBlock& target) const {
  if (!target.storage.CopyFrom(storage)) return false;
  for (int i = 0; i < 6; ++i) {
    target.records[i] = records[i];
    target.records[i].values = target.storage.Rebase(storage, records[i].values);
  }
  return true;
}

// --- triangles with additional vertices ------------------------------------

bool AdditionalVertexTable::Build(uint32_t triangles, uint32_t vertices) {
  // The first part holds one count byte and a two-byte first vertex per triangle, the second two
  // weight bytes per vertex, each rounded up to 16. For 10 triangles and 20 vertices that is 32 +
  // 48 = 80 bytes, with first vertices from byte 10 and weights from byte 32.
  const uint64_t r3 = (uint64_t{triangles} * 3 + 15) / 16 * 16;
  const uint64_t r2 = (uint64_t{vertices} * 2 + 15) / 16 * 16;
  if (r3 + r2 > 0xFFFFFFF0ull || !storage.Reset(static_cast<uint32_t>((r3 + r2) / 16))) return false;
  triangleCount = triangles;
  vertexCount = vertices;
  counts = storage.data;
  weights = QuantizedArray{};
  weights.blocks = static_cast<uint32_t>(r2 / 16);
  weights.values = r2 == 0 ? nullptr : storage.data + r3;
  return true;
}

uint16_t AdditionalVertexTable::FirstVertex(uint32_t t) const {
  uint16_t v;
  // The values start right after triangleCount count bytes, which is an odd address when that
  // count is odd, so they are copied out instead of read through a uint16_t pointer.
  std::memcpy(&v, storage.data + triangleCount + 2 * size_t{t}, sizeof v);
  return v;
}

void AdditionalVertexTable::Load(MotionDataReader& reader) {
  if (!FindClothChunk(reader, 0x11D1, 8, true)) return;
  const uint32_t t = reader.ReadU32();
  const uint32_t w = reader.ReadU32();
  // Build sets counts and the weights slice, so it has to succeed before the reads below use them.
  if (!BlobCanHold(reader, uint64_t{t} * 3 + uint64_t{w} * 2, 1) || !Build(t, w)) {
    reader.SetError();
    return;
  }
  if (FindClothArray(reader, 0x11D2, t, 1, true)) ReadClothBytes(reader, counts, t);
  if (FindClothArray(reader, 0x11D3, t, 2, true)) ReadClothBytes(reader, storage.data + t, 2 * t);
  if (w > 0) {
    if (FindClothChunk(reader, 0x11D4, 12, true)) weights.ReadHeader(reader);
    if (FindClothArray(reader, 0x11D5, w, 2, true)) ReadClothBytes(reader, weights.values, 2 * w);
  }
}

bool AdditionalVertexTable::Validate(uint32_t clothTriangles) const {
  if (triangleCount < clothTriangles) return false;
  for (uint32_t i = 0; i < triangleCount; ++i) {
    // Widened to 32 bits so that the sum cannot wrap. A range may end exactly at vertexCount:
    // first 18 with count 2 passes for 20 vertices. Rows beyond the cloth's own triangles are
    // checked too.
    if (uint32_t{FirstVertex(i)} + counts[i] > vertexCount) return false;
  }
  return true;
}

bool AdditionalVertexTable::CopyTo(AdditionalVertexTable& target) const {
  if (!target.Build(triangleCount, vertexCount)) return false;
  if (storage.capacity != 0) std::memcpy(target.storage.data, storage.data, size_t{storage.capacity} * 16u);
  // Build has reset the weights header, and the bytes copied above do not include it.
  target.weights.CopyHeaderFrom(weights);
  return true;
}

// --- collider list ---------------------------------------------------------

void ClothColliderList::Load(MotionDataReader& reader) {
  if (!FindClothChunk(reader, 0x1171, 5, true)) return;
  const uint32_t n = reader.ReadU32();
  hasTransforms = reader.ReadBool() ? 1 : 0;
  if (!BlobCanHold(reader, n, kObjectRefSize)) {
    reader.SetError();
    return;
  }
  // An empty list is sized to exactly n; otherwise the capacity doubles until it fits, so 4
  // becomes 16 for n = 9. Starting at n rather than zero also keeps the doubling from sticking at
  // zero.
  uint32_t capacity = colliders.capacity == 0 ? n : colliders.capacity;
  while (capacity < n) capacity *= 2;
  colliders.SetCapacity(capacity);
  if (hasTransforms) transforms.SetCapacity(capacity);
  if (colliders.capacity < n || (hasTransforms && transforms.capacity < n)) {
    reader.SetError();
    return;
  }
  colliders.count = 0;
  transforms.count = 0;
  // Slots are nulled before the references are read, so if the reference chunk is not found, the
  // list holds nulls and not stale pointers.
  for (uint32_t i = 0; i < n; ++i) colliders[i] = nullptr;
  colliders.count = n;
  if (n == 0) return;
  if (FindClothArray(reader, 0x1172, n, kObjectRefSize, true)) {
    for (uint32_t i = 0; i < n; ++i) {
      if (!reader.ReadObjectRef(&colliders[i], kTypeBody)) reader.SetError();
    }
  }
  if (!hasTransforms) return;
  for (uint32_t i = 0; i < n; ++i) {
    // Zeroed first for the case where the transform chunk is not found. transforms.count stays 0
    // when the list has no transforms.
    for (PhysVector4& row : transforms[i].rows) row = PhysVector4::Zero();
  }
  transforms.count = n;
  // An entry is 48 bytes, four rows of three floats; the fourth component is not stored and is set
  // to zero.
  if (FindClothArray(reader, 0x1173, n, 48, true)) {
    for (uint32_t i = 0; i < n; ++i) {
      for (PhysVector4& row : transforms[i].rows) {
        const float x = reader.ReadF32();
        const float y = reader.ReadF32();
        const float z = reader.ReadF32();
        row = PhysVector4::Make(x, y, z, 0.0f);
      }
    }
  }
}

bool ClothColliderList::CopyTo(ClothColliderList& target) const {
  target.hasTransforms = hasTransforms;
  target.colliders.SetCapacity(colliders.count);
  target.transforms.SetCapacity(transforms.count);
  if (target.colliders.capacity < colliders.count || target.transforms.capacity < transforms.count) return false;
  target.colliders.count = colliders.count;
  target.transforms.count = transforms.count;
  // Copies the pointers, not the bodies, so both lists refer to the same collidables.
  if (colliders.count) std::memcpy(target.colliders.data, colliders.data, sizeof(Collidable*) * colliders.count);
  if (transforms.count) std::memcpy(static_cast<void*>(target.transforms.data), transforms.data, sizeof(ClothTransform) * transforms.count);
  return true;
}

void ClothColliderList::Release() {
  colliders.SetCapacity(0);
  transforms.SetCapacity(0);
}

// --- profiles --------------------------------------------------------------

namespace {

// An array whose block count and header come from one chunk and whose data
// from the next; its blocks are taken from the profile's storage.
void LoadProfileArray(MotionDataReader& reader, uint16_t headerKey, uint16_t dataKey, ClothBlockStorage& storage,
                      QuantizedArray& array) {
  // The 16 bytes are the block count and the 12-byte header. The storage must have been sized
  // already, and arrays get their slices in the order in which they are loaded.
  if (!FindClothChunk(reader, headerKey, 16, true)) return;
  const uint32_t blocks = reader.ReadU32();
  array.ReadHeader(reader);
  uint8_t* values = storage.Take(blocks);
  if (values == nullptr && blocks != 0) {
    reader.SetError();  // more than the storage the profile declared
    return;
  }
  array.values = blocks == 0 ? nullptr : values;
  array.blocks = blocks;
  if (FindClothArray(reader, dataKey, blocks, 16, true)) ReadClothBytes(reader, array.values, blocks * 16u);
}

}  // namespace

void ClothProfile::Load(MotionDataReader& reader) {
  // Maps the position in the chunk to the flag slot: the first byte goes to flags[5], the twelfth
  // to flags[24] and the last to flags[0]. Slots 1 to 4 follow only if bytes remain and otherwise
  // keep their values.
  static constexpr uint8_t kFlagOrder[15] = {5, 6, 7, 8, 9, 10, 13, 14, 15, 16, 17, 24, 11, 12, 0};
  if (FindClothChunk(reader, 0x1153, 15, true)) {
    for (uint8_t slot : kFlagOrder) flags[slot] = reader.ReadBool() ? 1 : 0;
    for (uint8_t slot = 1; slot <= 4; ++slot) {
      if (reader.RemainingInChunk() >= 1) flags[slot] = reader.ReadBool() ? 1 : 0;
    }
  }
  // Cleared because their chunk is optional and may be short. These flags decide below which
  // arrays are read, so a stale one would ask for chunks that are not there.
  for (int i = 18; i <= 23; ++i) flags[i] = 0;
  if (FindClothChunk(reader, 0x115B, 5, false)) {
    for (int i = 18; i <= 23 && reader.RemainingInChunk() >= 1; ++i) flags[i] = reader.ReadBool() ? 1 : 0;
  }
  settings.Load(reader);
  if (FindClothChunk(reader, 0x1154, 4, true)) {
    const uint32_t blocks = reader.ReadU32();
    // The declared total is the budget for every Take that follows in this profile.
    if (!BlobCanHold(reader, blocks, 16) || !storage.Reset(blocks)) {
      reader.SetError();
      return;
    }
  }
  if (flags[15] && FindClothChunk(reader, 0x1155, 4, true)) {
    const uint32_t c = reader.ReadU32();
    uint8_t* bytes = storage.Take(BlocksFor(c));
    if (bytes == nullptr && c != 0) {
      reader.SetError();
      return;
    }
    particleFlags = bytes;
    particleFlagCount = c;
    if (FindClothArray(reader, 0x1158, c, 1, true)) {
      for (uint32_t i = 0; i < c; ++i) particleFlags[i] = reader.ReadBool() ? 1 : 0;
    }
  }
  if (flags[16]) LoadProfileArray(reader, 0x1156, 0x1159, storage, arrayA);
  if (flags[17]) LoadProfileArray(reader, 0x1157, 0x115A, storage, arrayB);
  // All six arrays use the same pair of keys, so only their order tells them apart. With flags[18]
  // and flags[21] set, the first pair fills arrays[0] and the second arrays[3].
  for (int i = 0; i < 6; ++i) {
    if (flags[18 + i]) LoadProfileArray(reader, 0x115C, 0x115D, storage, arrays[i]);
  }
  if (flags[24]) LoadEngineLoop(reader, engineLoop);
}

bool ClothProfile::CopyTo(ClothProfile& target) const {
  std::memcpy(target.flags, flags, sizeof flags);
  target.settings = settings;
  if (!target.storage.CopyFrom(storage) || !CopyEngineLoop(engineLoop, target.engineLoop)) return false;
  // The slices all lie in the cloned storage, so each pointer is moved to the same place in the
  // target's.
  target.particleFlags = target.storage.Rebase(storage, particleFlags);
  target.particleFlagCount = particleFlagCount;
  target.arrayA = arrayA;
  target.arrayA.values = target.storage.Rebase(storage, arrayA.values);
  target.arrayB = arrayB;
  target.arrayB.values = target.storage.Rebase(storage, arrayB.values);
  for (int i = 0; i < 6; ++i) {
    target.arrays[i] = arrays[i];
    target.arrays[i].values = target.storage.Rebase(storage, arrays[i].values);
  }
  return true;
}

PointerList4::~PointerList4() {
  // The first four items live inside the object, so only a separate array is freed.
  if (!IsInPlace()) PhysicsFree(m_items);
}

// Up to four items are held in the object and larger lists on the heap. The capacity never drops
// below 4, so SetCapacity(2) on a longer list gives capacity 4 but cuts the count to 2. Sizes
// above 0xFFFF are refused because the count and capacity are 16-bit.
bool PointerList4::SetCapacity(uint32_t n) {
  if (n > 0xFFFF) return false;
  if (n == m_capacity) return true;
  if (n <= 4) {
    if (!IsInPlace()) {
      // Copies no more than survives the cut, and does so before the heap array is freed.
      std::memcpy(m_inPlace, m_items, sizeof(void*) * (n < m_count ? n : m_count));
      PhysicsFree(m_items);
      m_items = m_inPlace;
    }
    m_capacity = 4;
  } else {
    void** items;
    if (IsInPlace()) {
      items = static_cast<void**>(PhysicsAlloc(sizeof(void*) * n, 16));
      if (items != nullptr) std::memcpy(items, m_inPlace, sizeof(void*) * m_count);
    } else {
      items = static_cast<void**>(PhysicsRealloc(m_items, sizeof(void*) * n, 16));
    }
    if (items == nullptr) return false;
    m_items = items;
    m_capacity = static_cast<uint16_t>(n);
  }
  if (m_count > n) m_count = static_cast<uint16_t>(n);
  return true;
}

bool PointerList4::Append(void* item) {
  // Doubling from 4 goes up to 32768; the next step, 65536, is refused by SetCapacity and the
  // append fails.
  if (m_count == m_capacity && !SetCapacity(uint32_t{m_capacity} * 2)) return false;
  m_items[m_count++] = item;
  return true;
}

// Adds to whatever the list already holds, so a caller that wants a replacement has to release the
// list first.
void ClothProfileList::Load(MotionDataReader& reader) {
  if (!FindClothChunk(reader, 0x1152, 4, true)) return;
  const uint32_t count = reader.ReadU32();
  // Each profile needs several chunks of its own.
  if (count > 0xFFFF || !BlobCanHold(reader, count, 8)) {
    reader.SetError();
    return;
  }
  uint32_t capacity = items.Capacity();
  while (capacity < count) capacity *= 2;
  if (!items.SetCapacity(capacity)) {
    reader.SetError();
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    auto* profile = new ClothProfile();
    // The list takes ownership before the profile is loaded, so a profile that fails halfway is
    // still freed by Release. One that could not be appended is deleted here.
    if (profile == nullptr || !items.Append(profile)) {
      delete profile;
      reader.SetError();
      return;
    }
    profile->Load(reader);
    if (reader.HasError()) return;
  }
}

bool ClothProfileList::CopyTo(ClothProfileList& target) const {
  target.Release();
  for (uint32_t i = 0; i < items.Count(); ++i) {
    auto* profile = new ClothProfile();
    if (profile == nullptr || !target.items.Append(profile)) {
      delete profile;
      return false;
    }
    if (!At(i)->CopyTo(*profile)) return false;
  }
  return true;
}

void ClothProfileList::Release() {
  for (uint32_t i = 0; i < items.Count(); ++i) delete At(i);
  // The count goes to zero first, so shrinking back to the in-object slots copies none of the
  // deleted pointers.
  items.SetCount(0);
  items.SetCapacity(4);
}

// --- reference motion ------------------------------------------------------

bool ReferenceMotion::Build(uint32_t particles) {
  positions.SetCapacity(particles);
  // Asks for an exact capacity, so a failed allocation, or a leftover array of another size, is
  // reported as failure.
  if (positions.capacity != particles) return false;
  positions.count = particles;
  for (uint32_t i = 0; i < particles; ++i) positions[i] = PhysVector4::Zero();
  return true;
}

void ReferenceMotion::Load(MotionDataReader& reader) {
  if (FindClothChunk(reader, 0x1291, 4, true)) {
    const uint32_t r = reader.ReadU32();
    // Build runs only once the data chunk is found; without it the existing positions are kept.
    if (FindClothArray(reader, 0x1292, r, 16, true)) {
      if (!Build(r)) {
        reader.SetError();
        return;
      }
      for (uint32_t i = 0; i < r; ++i) {
        float f[4];
        for (float& v : f) v = reader.ReadF32();
        positions[i] = PhysVector4::Make(f[0], f[1], f[2], f[3]);
      }
    }
  }
  if (FindClothChunk(reader, 0x1293, 8, true)) {
    followRatio = reader.ReadF32();
    previousFollowRatio = reader.ReadF32();
  }
  if (FindClothChunk(reader, 0x1294, 4, true)) motionMeasure = reader.ReadF32();
}

bool ReferenceMotion::CopyTo(ReferenceMotion& target) const {
  if (!target.Build(positions.count)) return false;
  if (positions.count) std::memcpy(static_cast<void*>(target.positions.data), positions.data, sizeof(PhysVector4) * positions.count);
  target.followRatio = followRatio;
  target.previousFollowRatio = previousFollowRatio;
  target.motionMeasure = motionMeasure;
  return true;
}

// --- rigid clusters --------------------------------------------------------

void ClothRigidCluster::Load(MotionDataReader& reader, uint32_t particleCount) {
  // The choice is not stored in the stream, so -1 marks both as not yet made.
  chosenFirst = chosenSecond = -1;
  if (!FindClothChunk(reader, 0x12B2, 4, true)) return;
  const uint32_t m = reader.ReadU32();
  if (!FindClothArray(reader, 0x12B3, m, 16, true)) return;
  members.SetCapacity(m);
  if (members.capacity != m) {
    reader.SetError();
    return;
  }
  members.count = m;
  for (uint32_t i = 0; i < m; ++i) {
    ClothClusterMember& member = members[i];
    for (float& f : member.position) f = reader.ReadF32();
    member.particle = reader.ReadU16();
    member.weight = reader.ReadU16();
    // particle refers to the cloth's particles. A bad index sets the error but the loop continues,
    // so a filled cluster is not proof of a good one.
    if (member.particle >= particleCount) reader.SetError();
  }
  // The 304 bytes are the centre, 16, plus six axes of 48: a 16-byte reference and four 8-byte
  // terms.
  if (!FindClothChunk(reader, 0x12B4, 304, true)) return;
  float c[4];
  for (float& f : c) f = reader.ReadF32();
  restCentre = PhysVector4::Make(c[0], c[1], c[2], c[3]);
  for (ClothClusterAxis& axis : axes) {
    float r[4];
    for (float& f : r) f = reader.ReadF32();
    axis.reference = PhysVector4::Make(r[0], r[1], r[2], r[3]);
    for (ClothClusterTerm& term : axis.terms) {
      term.memberA = reader.ReadU16();
      term.memberB = reader.ReadU16();
      term.weight = reader.ReadF32();
      // Terms refer to positions in this cluster's member array, not to cloth particles, hence the
      // test against m.
      if (term.memberA >= m || term.memberB >= m) reader.SetError();
    }
  }
}

bool ClothRigidCluster::CopyTo(ClothRigidCluster& target) const {
  target.members.SetCapacity(members.count);
  if (target.members.capacity != members.count) return false;
  target.members.count = members.count;
  if (members.count) std::memcpy(target.members.data, members.data, sizeof(ClothClusterMember) * members.count);
  target.restCentre = restCentre;
  for (int i = 0; i < 6; ++i) target.axes[i] = axes[i];
  target.chosenFirst = chosenFirst;
  target.chosenSecond = chosenSecond;
  return true;
}

// False means the chunk is absent, and the clusters already held are kept. Errors also return
// true, so the reader has to be checked.
bool ClothRigidClusterList::Load(MotionDataReader& reader, uint32_t particleCount) {
  if (!FindClothChunk(reader, 0x12B1, 4, false)) return false;
  const uint32_t count = reader.ReadU32();
  // Each cluster needs at least its three chunks.
  if (!BlobCanHold(reader, count, 8 + 4 + 8 + 8 + 304)) {
    reader.SetError();
    return true;
  }
  Release();
  clusters.SetCapacity(count);
  if (clusters.capacity != count) {
    reader.SetError();
    return true;
  }
  for (uint32_t i = 0; i < count; ++i) {
    auto* cluster = new ClothRigidCluster();
    if (cluster == nullptr) {
      reader.SetError();
      return true;
    }
    // Stored and counted before loading, so Release frees the cluster even if its data turns out
    // bad.
    clusters.data[clusters.count++] = cluster;
    cluster->Load(reader, particleCount);
  }
  return true;
}

bool ClothRigidClusterList::CopyTo(ClothRigidClusterList& target) const {
  target.Release();
  target.clusters.SetCapacity(clusters.count);
  if (target.clusters.capacity != clusters.count) return false;
  for (uint32_t i = 0; i < clusters.count; ++i) {
    auto* cluster = new ClothRigidCluster();
    if (cluster == nullptr) return false;
    // Owned by the target before its contents are copied, so a failed copy is freed with the rest
    // of the list.
    target.clusters.data[target.clusters.count++] = cluster;
    if (!clusters[i]->CopyTo(*cluster)) return false;
  }
  return true;
}

void ClothRigidClusterList::Release() {
  // The list owns its clusters, so they are deleted before the pointer array goes.
  for (uint32_t i = 0; i < clusters.count; ++i) delete clusters[i];
  clusters.count = 0;
  clusters.SetCapacity(0);
}

}  // namespace motion
